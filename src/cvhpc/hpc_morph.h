// Erosion and dilation of 8-bit images with a full rectangular structuring
// element anchored at its centre; only the size of the kernel argument counts.
//
// One- and three-channel images of at least 33 x 33 pixels with kernel widths
// 3, 5 and 7 go through separable square minimum / maximum filters;
// one-channel dilation with any other width through a running maximum (van
// Herk / Gil-Werman) along the columns of the image and of its transpose.
// Everything else goes to cv::erode / cv::dilate. Pixels outside the image
// never take part. Stateless and reentrant; runs on the calling thread.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace cvhpc {

void dilate(cv::InputArray src, cv::OutputArray dst, cv::InputArray kernel);
void erode(cv::InputArray src, cv::OutputArray dst, cv::InputArray kernel);

void dilateWithNeon(cv::InputArray src, cv::OutputArray dst, const cv::Size& ksize);
void erodeWithNeon(cv::InputArray src, cv::OutputArray dst, const cv::Size& ksize);

// Square k x k filters over rows of width x cn bytes (cn = 1, or srcStep /
// width for the C3 members). borderMode 0 mirrors positions before the first
// row / column with the edge repeated, any other value without it; both give
// the extreme over the window's pixels inside the image.
void dilate3x3C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void dilate5x5C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void dilate7x7C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void dilate3x3C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void dilate5x5C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void dilate7x7C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode);
void erode3x3C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);
void erode5x5C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);
void erode7x7C1WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);
void erode3x3C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);
void erode5x5C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);
void erode7x7C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                        int dstStep, uint32_t borderMode);

// Running maximum over 2 * radius + 1 rows down each column; both buffers are
// height rows of width bytes end to end. Returns 1 when dst was written, 0
// for null buffers, empty sizes, a negative radius, 2 * radius > height or a
// failed allocation.
int maxFilterVerticalWithNeon(const uint8_t* src, uint8_t* dst, int width, int height, int radius);

// dst (width rows of height bytes) receives the transpose of src (height rows
// of width bytes).
void transposeU8WithNeon(uint8_t* dst, const uint8_t* src, int width, int height);

// Position p of a range of len elements with ofsLeft / ofsRight more around
// it, mapped back by mirroring (borderMode 0 with the edge repeated, 1
// without); positions inside, and any position for borderMode 2 or more, are
// answered unchanged.
int morphBorderInterpolate(int p, int len, uint32_t borderMode, int ofsLeft, int ofsRight);

}  // namespace cvhpc
