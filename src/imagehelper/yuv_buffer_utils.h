// Plain-buffer YUV utilities: split, merge and re-layout of YUV 4:2:0 and
// packed 4:2:2 frames held in contiguous byte buffers, a 4:2:0 resize, a
// fixed-point I420 to BGR conversion, a double-precision per-pixel YUV to RGB
// and a one-matrix NV21 to BGR built on it, and the conversion of disparity
// buffers between data types.
//
// Layouts are zq::Image::ImageType codes: 5 NV12, 6 NV21, 7 I420, 8 YV12 (Y
// plane, then chroma; each chroma component (width / 2) x (height / 2)
// samples, the frame width x height x 3 / 2 bytes) and 9 YUYV, 10 YVYU,
// 11 UYVY, 12 VYUY (packed, width x height x 2 bytes). Buffers have no row
// padding; the caller gives output buffers of the output layout's full size.
// Widths and heights are expected even; for odd ones the results are not
// meaningful but nothing outside those buffer sizes is read or written.
// Disparity data types are zq::Image::DataType codes: 0 8-bit unsigned,
// 1 32-bit float, 2 16-bit unsigned.
//
// A static utility class: no state, reentrant, runs on the caller's thread.
// Messages use the empty tag; START / END marks are debug messages, refusals
// severity 6. Nothing throws: OpenCV failures become a false result.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {

class YuvBufferUtils {
 public:
  YuvBufferUtils() = delete;

  // Planar 4:2:0 (Y, U, V planes) to packed B, G, R bytes (rows of width x 3)
  // in 8-bit fixed point. False, writing nothing, for a width or height below 2
  // or odd, or a null pointer.
  static bool i420ToBGR_noCV(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             int height, uint8_t* bgr);

  // One pixel, double precision, each result truncated toward zero and clamped
  // to 0..255.
  static void yuvPixelToRGB(uint8_t y, uint8_t u, uint8_t v, int& r, int& g, int& b);

  // A one-matrix 8-bit NV21 frame (3h/2 rows) to a new 8-bit BGR matrix of h
  // rows. An empty matrix for a source that is not continuous 8-bit
  // single-channel or too small to hold the chroma it needs.
  static cv::Mat nv21ToBGR(const cv::Mat& src);

  // Semi-planar frame <-> Y plane and chroma bytes (n = width x height bytes of
  // Y, n / 2 of chroma).
  static void splitYUV420SP(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* uv);
  static void mergeYUV420SP(const uint8_t* y, const uint8_t* uv, int width, int height,
                            uint8_t* dst);

  // Y, U and V planes into one 4:2:0 frame of the layout (5 to 8); any other
  // layout writes nothing.
  static void yuvMergePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int layout,
                             int width, int height, uint8_t* dst);

  // Planar to semi-planar: I420 becomes NV12, YV12 becomes NV21.
  static void yuv420PlanarToSemiPlanar(const uint8_t* src, int width, int height, uint8_t* dst);

  // Packed 4:2:2 (9 to 12) to 4:2:0 (5 to 8): even rows give U, odd rows V, no
  // averaging. A refused output layout leaves the Y plane written.
  static bool yuv422ToYuv420(const uint8_t* src, int inLayout, int width, int height, uint8_t* dst,
                             int outLayout);

  // Between the 4:2:0 layouts 5 to 8; equal layouts copy the frame.
  static bool yuv420Convert(const uint8_t* src, int inLayout, int width, int height, uint8_t* dst,
                            int outLayout);

  // Resizes a 4:2:0 frame (layouts 5 to 8): bilinear when the output is at
  // least as wide and as high as the input, else area averaging. Equal sizes
  // copy the frame. A refused layout writes nothing.
  static bool yuv420Resize(const uint8_t* src, int layout, int inWidth, int inHeight, uint8_t* dst,
                           int outWidth, int outHeight);

  // A disparity buffer of one data type to another: to 16-bit with saturation,
  // to float exactly, to 8-bit after a min-max normalisation to 0..255 (of a
  // copy: the source is only read). False, writing nothing, for equal types,
  // unknown types, null buffers or a size below 1 x 1.
  static bool dispDataTypeConvert(const void* src, int inType, int width, int height, void* dst,
                                  int outType);
};

}  // namespace zq
