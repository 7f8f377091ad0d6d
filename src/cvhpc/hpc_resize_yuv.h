// Bilinear resize of YUV 4:2:0 frames held in one 8-bit single-channel matrix
// (luma rows, then the chroma rows: a frame of luma W x H is a matrix of W
// columns and H * 3 / 2 rows).
//
// Sample positions are sx * x and sy * y with sx = srcWidth / dstWidth and
// sy = srcHeight / dstHeight in float (no half-pixel offset); weights and
// samples are combined in 32-bit float in a fixed order and the result is
// truncated toward zero, so the vector code gives exactly the bytes of the
// plain formula.
//
// Stateless and reentrant. Contract violations of the semi-planar path raise
// cv::Exception with code -215 (cv::Error::StsAssert); the planar path raises
// what cv::resize raises.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace cvhpc {

// YUV format codes: the frame's zq::Image::ImageType plus 16.
enum YuvFormatCode : int {
  kYuvNV12 = 21,
  kYuvNV21 = 22,
  kYuvI420 = 23,
  kYuvYV12 = 24,
};

// Scales the frame src into dst, keeping the layout given by code.
// dsize is the destination matrix's size (width = destination width, height =
// destination luma height * 3 / 2). dst is (re)created with dsize rows and
// columns of CV_8UC1 as cv::Mat::create does: a destination that already has
// them keeps its buffer (a sub-matrix's row pitch is honoured), any other is
// re-created. Row pitches of a sub-matrix source are honoured.
//   21, 22 (NV12, NV21): one pass of the semi-planar kernel; luma height of
//       the source (2 * src.rows) / 3, of the destination 2 * (dsize.height / 3).
//       The source must be CV_8UC1 with at least 2 columns and 3 rows.
//   23, 24 (I420, YV12): cv::resize (INTER_LINEAR) of the luma rows and of
//       each chroma plane's rows (two chroma rows side by side per matrix
//       row) into fixed views of dst; a destination luma height that is not a
//       multiple of 4 makes the second chroma band raise OpenCV's -215 error.
//   any other code: nothing is scaled (dst is only created).
void resizeYUV420(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int code);

// The semi-planar kernel over continuous frames: luma rows are width bytes
// apart and the chroma rows start at width * luma height. Heights are luma
// heights. Chroma: dstHeight / 2 rows of dstWidth / 2 byte pairs, each pair
// scaled as two bytes (NV12 and NV21 alike).
void resizeYUV420SemiPlanar(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight,
                            int dstWidth, int dstHeight);

// The same kernel with separate plane starts and row pitches in bytes (both
// planes of a frame share its pitch). Needs srcWidth >= 2 and srcHeight >= 2.
void resizeYUV420SemiPlanar(const uint8_t* srcY, const uint8_t* srcUV, size_t srcStep,
                            uint8_t* dstY, uint8_t* dstUV, size_t dstStep, int srcWidth,
                            int srcHeight, int dstWidth, int dstHeight);

}  // namespace cvhpc
