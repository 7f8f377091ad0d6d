// Colour-conversion entry with OpenCV's argument list.
//
// A YV12 or I420 frame held in one single-channel 8-bit matrix (luma rows, then
// the chroma rows: height x 3 / 2 rows) becomes packed BGR through the vector
// converters yv12_to_bgr_neon and i420_to_bgr_neon (Q14 full range, not OpenCV's
// video-range coefficients). Every other request goes to cv::cvtColor.
//
// Stateless, reentrant, no logging. Failures are raised as cv::Exception: the
// depth assertion below with code -215 in function "cvtColor", and whatever
// cv::cvtColor raises for the requests it serves.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace cvhpc {

// Asserts "depth == CV_8U || depth == CV_16U || depth == CV_32F" before anything
// is created. Codes 99 (COLOR_YUV2BGR_YV12) and 101 (COLOR_YUV2BGR_I420) on an
// 8-bit single-channel source with an even number of columns and a multiple of 3
// rows create the destination as (2 x rows / 3) x cols 8UC3 and convert; a source
// ROI is first made continuous, a non-continuous destination receives a copy.
// Other depths, channel counts and sizes of these codes, and all other codes, are
// cv::cvtColor's (which raises its own errors for invalid frames).
void cvtColor(cv::InputArray src, cv::OutputArray dst, int code);

}  // namespace cvhpc
