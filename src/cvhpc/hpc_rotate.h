// Quarter-turn rotations and flips of OpenCV matrices with 128-bit vector
// code for the common pixel types; every other type goes to OpenCV.
//
// Destination rule of the rotations: the destination comes back with as many
// rows as the source has columns, as many columns as it has rows, and the
// source's type. A destination that already has that shape and type keeps its
// buffer (a sub-matrix included: its row pitch is honoured); one of another
// shape or type is re-created as cv::Mat::create does; one whose memory
// overlaps the source (rotating a matrix into itself) gets a new buffer while
// the source's header keeps the old one alive for the reads.
//
// Source rule: the row pitch of a sub-matrix source is honoured by every path.
//
// Stateless and reentrant: calls on different matrices may run concurrently.
// Errors raised by OpenCV (allocation, unsupported types on the OpenCV path)
// reach the caller as cv::Exception.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace cvhpc {

// dst(r, c) = src(H - 1 - c, r) for a source of H rows and W columns.
// Vector paths: CV_8UC1, CV_8UC3; other types: cv::transpose then cv::flip(1).
void rotate90Clockwise(cv::InputArray src, cv::OutputArray dst);

// dst(r, c) = src(c, W - 1 - r). Vector paths as above; others:
// cv::transpose then cv::flip(0).
void rotate90CounterClockwise(cv::InputArray src, cv::OutputArray dst);

// cv::flip with OpenCV's flip codes (0 rows reversed, > 0 columns reversed,
// < 0 both). The destination gets the source's size and type (cv::Mat::create
// rule). When the destination is the source itself and the code is negative,
// CV_8UC3 and CV_32FC1 images are turned by 180 degrees in place without a
// second buffer; every other case is cv::flip.
void flip(cv::InputArray src, cv::OutputArray dst, int flipCode);

// 8-bit single-channel kernels. The source is height rows of width bytes laid
// end to end; the destination is width rows of height bytes laid end to end.
void rotate90ClockwiseWithNeon(uint8_t* dst, const uint8_t* src, int width, int height);
void rotate90CounterClockwiseWithNeon(uint8_t* dst, const uint8_t* src, int width, int height);

// The same kernels with explicit row pitches in bytes (source rows srcStep
// apart, destination rows dstStep apart).
void rotate90ClockwiseWithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep,
                               int width, int height);
void rotate90CounterClockwiseWithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src,
                                      size_t srcStep, int width, int height);

// 8-bit three-channel kernels (pixels of 3 interleaved bytes), row pitches in bytes.
void rotate90ClockwiseC3WithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep,
                                 int width, int height);
void rotate90CounterClockwiseC3WithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src,
                                        size_t srcStep, int width, int height);

// In-place 180-degree rotations of an image of height rows, step bytes apart.
void rotate180InPlaceC3WithNeon(uint8_t* data, size_t step, int width, int height);
void rotate180InPlaceF32WithNeon(float* data, size_t step, int width, int height);

}  // namespace cvhpc
