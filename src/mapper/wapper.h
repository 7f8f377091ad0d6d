// zq::Wapper: the warp templates behind the warps of zq::Mapper, over the
// sample type T (instances for uint8_t and uint16_t), and the row-band plane
// samplers they run.
//
// A static utility class, never instantiated; no state, reentrant. A warp
// cuts its rectangle into at most 16 row bands and runs them as one OpenMP
// loop with a static schedule and the default team; bands write disjoint
// destination rows and only read the source. Images are addressed as
// continuous arrays (element (x, y) of a plane of n columns is y * n + x); the
// callers in zq::Mapper make copies of images that are not.
//
// Positions are generated incrementally: the target pixel (x, y) is carried
// through the 3x3 matrix M by forward differences, along a row and from row
// to row, never recomputed from M. A position is used only when it lies in
// [0, cols - 1) x [0, rows - 1) (not-a-number fails); other destination
// elements are left untouched. Bilinear sampling (interpolation 1) uses 8-bit
// fixed-point weights, truncated; any other interpolation samples the nearest
// element.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {

class Wapper {
 public:
  Wapper() = delete;

  // Rectangle warp through K, the lens model D and H (camera-matrix form):
  // M = K^-1 H^-1 maps a target pixel to homogeneous normalised source
  // coordinates. k, d (eight values) and h are CV_32F; src and dst are
  // continuous, of one type with T samples and one or three channels, dst of
  // the rectangle's size. Returns true.
  template <typename T>
  static bool WarpRectBGR(const cv::Mat& src, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                          const cv::Rect& rect, cv::Mat& dst, int interpolation);
  // The one-matrix form: M = H^-1 maps a target pixel to homogeneous source
  // pixel coordinates.
  template <typename T>
  static bool WarpRectBGR(const cv::Mat& src, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst,
                          int interpolation);

  // Samples the rows and columns of `band` (target-frame coordinates) of one
  // plane into dst element dstCols * (y - originY) + (x - originX). The target
  // coordinates are multiplied by `scale` before M; the lens model with K
  // (row-major 3x3; fx, cx, fy, cy are read) and D (k1 k2 p1 p2 k3 k4 k5 k6)
  // then gives the source position, which is not divided by `scale`.
  // Returns 1.
  template <typename T>
  static int WarpPlaneRowsDistort(const T* src, T* dst, int srcCols, int srcRows, int dstCols,
                                  int originX, int originY, const float* k, const float* d,
                                  const float* m, const cv::Rect& band, int scale,
                                  int interpolation);
  // The same with M alone; here the position is divided by W * scale.
  template <typename T>
  static int WarpPlaneRows(const T* src, T* dst, int srcCols, int srcRows, int dstCols, int originX,
                           int originY, const float* m, const cv::Rect& band, int scale,
                           int interpolation);
};

// Defined in wapper.cpp for these sample types only.
extern template bool Wapper::WarpRectBGR<uint8_t>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                                  const cv::Mat&, const cv::Rect&, cv::Mat&, int);
extern template bool Wapper::WarpRectBGR<uint16_t>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                                   const cv::Mat&, const cv::Rect&, cv::Mat&, int);
extern template bool Wapper::WarpRectBGR<uint8_t>(const cv::Mat&, const cv::Mat&, const cv::Rect&,
                                                  cv::Mat&, int);
extern template bool Wapper::WarpRectBGR<uint16_t>(const cv::Mat&, const cv::Mat&, const cv::Rect&,
                                                   cv::Mat&, int);
extern template int Wapper::WarpPlaneRowsDistort<uint8_t>(const uint8_t*, uint8_t*, int, int, int,
                                                          int, int, const float*, const float*,
                                                          const float*, const cv::Rect&, int, int);
extern template int Wapper::WarpPlaneRowsDistort<uint16_t>(const uint16_t*, uint16_t*, int, int,
                                                           int, int, int, const float*,
                                                           const float*, const float*,
                                                           const cv::Rect&, int, int);
extern template int Wapper::WarpPlaneRows<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int,
                                                   int, const float*, const cv::Rect&, int, int);
extern template int Wapper::WarpPlaneRows<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int,
                                                    int, const float*, const cv::Rect&, int, int);

}  // namespace zq
