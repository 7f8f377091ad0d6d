// zq::Wapper: the warp templates behind the warps and remaps of zq::Mapper,
// over the sample type T (instances for uint8_t and uint16_t), and the
// row-band samplers they run.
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
// element. The chroma of YUV 4:2:0 frames whose U and V share one area is
// taken from the nearest sample, never interpolated.
//
// YUV 4:2:0 frames are single-channel matrices of packed rows in one of three
// layouts: one buffer (luma rows, then the chroma area: 3H/2 rows of W); a Y
// plane and a chroma matrix of H/2 rows of W; Y, U and V planes (U and V
// H/2 x W/2). In the first two the format code tells the chroma arrangement:
// 23 (I420) and 24 (YV12) are two planes one after the other, any other value
// (21 NV12, 22 NV21) interleaved pairs. Warp rectangles are in luma pixels;
// their chroma rectangle is ((x + 1) / 2, (y + 1) / 2, width / 2, height / 2).
// Every pass is clipped to its destination plane: nothing is written outside
// it, whatever the rectangle.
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

  // Whole-image warps: dst (already of src's size and type) receives the
  // pixels of `rect`, frame pixel (x, y) at dst pixel (x, y), bilinear; the
  // rectangle is clipped to the frame. One-matrix form: M = H^-1 on pixel
  // coordinates; camera-matrix form: M = K^-1 H^-1 and the lens model.
  template <typename T>
  static bool WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& h, cv::Mat& dst);
  template <typename T>
  static bool WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, cv::Mat& dst);

  // Full-frame YUV warps (wapper_yuv.cpp): the destinations have the sources'
  // geometry and receive the pixels of `rect` at their frame positions. Luma,
  // and separate U and V planes, are bilinear; U and V planes are sampled at
  // plane scale 2 (with the camera model, through K with its first two rows
  // halved). m, k, d (eight values) and h are CV_32F; the frames are packed.
  // Returns true.
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& m,
                          cv::Mat& dst);
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, cv::Mat& dst);
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                          const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstUV);
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                          const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, cv::Mat& dstY, cv::Mat& dstUV);
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstU,
                          cv::Mat& dstV);
  template <typename T>
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);

  // Rectangle YUV warps: the same samples, written into destinations that
  // hold the rectangle only (its corner, and the chroma rectangle's, at their
  // origin).
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& m, const cv::Rect& rect,
                          cv::Mat& dst);
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst);
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& m,
                          const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV);
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dstY,
                          cv::Mat& dstUV);
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& m, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                          cv::Mat& dstV);
  template <typename T>
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                          const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);

  // Chroma band samplers of the YUV warps (wapper_yuv.cpp). `band` is in
  // chroma coordinates of the destination frame; chroma sample (x, y) stands
  // for luma point (2x, 2y), which M carries to a source position, and takes
  // the nearest source chroma sample when its index lies inside the source
  // area (srcWidth x srcHeight: samples per plane row, or pairs per row when
  // interleaved); the destination keeps its value otherwise. It lands at
  // (y - originY) * dstWidth + (x - originX) of the destination area; a
  // planar area holds its second plane dstWidth * dstHeight samples after the
  // first (srcWidth * srcHeight in the source). The band must lie inside the
  // destination area. One-matrix form: the position is (X, Y) / W; camera
  // form: M = K^-1 H^-1, then the lens model with D and K (fx, cx, fy, cy).
  // Returns 1.
  template <typename T>
  static int WarpUVPlanarRows(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,
                              int dstHeight, int originX, int originY, const float* m,
                              const cv::Rect& band);
  template <typename T>
  static int WarpUVInterleavedRows(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,
                                   int originX, int originY, const float* m, const cv::Rect& band);
  template <typename T>
  static int WarpUVPlanarRowsDistort(const T* src, T* dst, int srcWidth, int srcHeight,
                                     int dstWidth, int dstHeight, int originX, int originY,
                                     const float* k, const float* d, const float* m,
                                     const cv::Rect& band);
  template <typename T>
  static int WarpUVInterleavedRowsDistort(const T* src, T* dst, int srcWidth, int srcHeight,
                                          int dstWidth, int originX, int originY, const float* k,
                                          const float* d, const float* m, const cv::Rect& band);

  // Chroma of a remap by a CV_32FC2 position map (wapper_yuv.cpp): chroma
  // sample (j, i) is the nearest source chroma sample of the map entry at
  // (2j, 2i), truncating (x / 2 + 1/2, y / 2 + 1/2), written at chroma
  // (offsetX + j, offsetY + i) of dst when that lies inside dst's chroma area;
  // entries outside the source chroma area leave dst as it was. hasLuma: src
  // and dst are whole one-buffer frames, else chroma matrices. src and dst
  // are packed. Returns true.
  template <typename T>
  static bool RemapUV(const cv::Mat& src, bool hasLuma, int format, const cv::Mat& map,
                      cv::Mat& dst, int offsetX, int offsetY);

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

// Defined in wapper.cpp and wapper_yuv.cpp for these sample types only.
#define ZQ_WAPPER_EXTERN(T)                                                                        \
  extern template bool Wapper::WarpFullBGR<T>(const cv::Mat&, const cv::Rect&, const cv::Mat&,     \
                                              cv::Mat&);                                           \
  extern template bool Wapper::WarpFullBGR<T>(const cv::Mat&, const cv::Rect&, const cv::Mat&,     \
                                              const cv::Mat&, const cv::Mat&, cv::Mat&);           \
  extern template bool Wapper::WarpFullYUV<T>(const cv::Mat&, int, const cv::Rect&,                \
                                              const cv::Mat&, cv::Mat&);                           \
  extern template bool Wapper::WarpFullYUV<T>(const cv::Mat&, int, const cv::Rect&,                \
                                              const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              cv::Mat&);                                           \
  extern template bool Wapper::WarpFullYUV<T>(                                                     \
      const cv::Mat&, const cv::Mat&, int, const cv::Rect&, const cv::Mat&, cv::Mat&, cv::Mat&);   \
  extern template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, int,                 \
                                              const cv::Rect&, const cv::Mat&, const cv::Mat&,     \
                                              const cv::Mat&, cv::Mat&, cv::Mat&);                 \
  extern template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              const cv::Rect&, const cv::Mat&, cv::Mat&, cv::Mat&, \
                                              cv::Mat&);                                           \
  extern template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              const cv::Rect&, const cv::Mat&, const cv::Mat&,     \
                                              const cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&);       \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, int, const cv::Mat&,                 \
                                              const cv::Rect&, cv::Mat&);                          \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, int, const cv::Mat&, const cv::Mat&, \
                                              const cv::Mat&, const cv::Rect&, cv::Mat&);          \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Mat&, \
                                              const cv::Rect&, cv::Mat&, cv::Mat&);                \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Mat&, \
                                              const cv::Mat&, const cv::Mat&, const cv::Rect&,     \
                                              cv::Mat&, cv::Mat&);                                 \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              const cv::Mat&, const cv::Rect&, cv::Mat&, cv::Mat&, \
                                              cv::Mat&);                                           \
  extern template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              const cv::Mat&, const cv::Mat&, const cv::Mat&,      \
                                              const cv::Rect&, cv::Mat&, cv::Mat&, cv::Mat&);      \
  extern template int Wapper::WarpUVPlanarRows<T>(const T*, T*, int, int, int, int, int, int,      \
                                                  const float*, const cv::Rect&);                  \
  extern template int Wapper::WarpUVInterleavedRows<T>(const T*, T*, int, int, int, int, int,      \
                                                       const float*, const cv::Rect&);             \
  extern template int Wapper::WarpUVPlanarRowsDistort<T>(const T*, T*, int, int, int, int, int,    \
                                                         int, const float*, const float*,          \
                                                         const float*, const cv::Rect&);           \
  extern template int Wapper::WarpUVInterleavedRowsDistort<T>(const T*, T*, int, int, int, int,    \
                                                              int, const float*, const float*,     \
                                                              const float*, const cv::Rect&);      \
  extern template bool Wapper::RemapUV<T>(const cv::Mat&, bool, int, const cv::Mat&, cv::Mat&,     \
                                          int, int);
ZQ_WAPPER_EXTERN(uint8_t)
ZQ_WAPPER_EXTERN(uint16_t)
#undef ZQ_WAPPER_EXTERN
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
