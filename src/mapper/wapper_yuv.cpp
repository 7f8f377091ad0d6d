// YUV 4:2:0 warps (full frame and rectangle, three layouts, two transforms),
// the chroma band samplers they run on a shared chroma area, and the chroma
// copy of the position-map remap.
//
// The chroma samplers follow the plane samplers' scheme: a band is walked four
// rows at a time, one row per vector lane, with the forward differences of
// the scalar form, so every position and every index is bit for bit the
// scalar one; the rows left over run in the scalar form. The copies are
// gathered row by row after each chunk of positions. The remap's chroma copy
// reads four map entries per vector and likewise leaves the copies scalar.

#include <algorithm>
#include <climits>
#include <cstring>

#include "cvhpc/neon.h"
#include "mapper/camera_model.h"
#include "mapper/image_checks.h"
#include "mapper/wapper.h"
#include "mapper/wapper_bands.h"

namespace zq {

namespace {

using mapper_internal::Clip;
using mapper_internal::HalfUp;
using wapper_internal::ForEachBand;
using wapper_internal::StartWalk;
using wapper_internal::TruncInRange;
using wapper_internal::Walk;

// Columns per vector pass before the copies.
constexpr int kChunk = 64;
// Sizes up to which a float holds w - 0.5 and every index exactly, and a
// source offset fits a 32-bit lane.
constexpr int kMaxLaneSide = 1 << 22;

inline bool LanesFit(int width, int height) {
  return width < kMaxLaneSide && height < kMaxLaneSide &&
         static_cast<int64_t>(width) * height <= INT32_MAX;
}

// Lanes whose value, truncated toward zero, lies in [0, size): v > -1 and
// v < size (not-a-number fails both).
inline uint32x4_t TruncatesInto(float32x4_t v, float32x4_t size) {
  return vandq_u32(vcgtq_f32(v, vdupq_n_f32(-1.0f)), vcltq_f32(v, size));
}

// Source chroma index through one matrix: q = (X, Y) * (0.5 / W), then the
// integer part of q + 0.5 with the addition in double precision.
class PlainIndex {
 public:
  PlainIndex(int srcWidth, int srcHeight)
      : width_(srcWidth),
        height_(srcHeight),
        maxX_(static_cast<float>(srcWidth) - 0.5f),
        maxY_(static_cast<float>(srcHeight) - 0.5f) {}

  bool operator()(float x, float y, float w, int* ix, int* iy) const {
    const float f = 0.5f / w;
    const double tx = static_cast<double>(x * f) + 0.5;
    const double ty = static_cast<double>(y * f) + 0.5;
    if (!(tx > -1.0 && tx < width_ && ty > -1.0 && ty < height_)) return false;
    *ix = static_cast<int>(tx);
    *iy = static_cast<int>(ty);
    return true;
  }

  // The same in single precision, exactly: for a float q the double sum
  // q + 0.5 is exact, so it truncates into [0, n) when -1.5 < q < n - 0.5,
  // and its integer part is then max(0, trunc(q) + (frac(q) >= 0.5)), frac(q)
  // being q - trunc(q), which is exact as well.
  uint32x4_t operator()(float32x4_t x, float32x4_t y, float32x4_t w, int32x4_t* ix,
                        int32x4_t* iy) const {
    const float32x4_t f = vdivq_f32(vdupq_n_f32(0.5f), w);
    const float32x4_t qx = vmulq_f32(x, f);
    const float32x4_t qy = vmulq_f32(y, f);
    const float32x4_t low = vdupq_n_f32(-1.5f);
    const uint32x4_t inside =
        vandq_u32(vandq_u32(vcgtq_f32(qx, low), vcltq_f32(qx, vdupq_n_f32(maxX_))),
                  vandq_u32(vcgtq_f32(qy, low), vcltq_f32(qy, vdupq_n_f32(maxY_))));
    *ix = RoundHalfUp(qx);
    *iy = RoundHalfUp(qy);
    return inside;
  }

 private:
  static int32x4_t RoundHalfUp(float32x4_t q) {
    const int32x4_t t = TruncInRange(q);
    const float32x4_t frac = vsubq_f32(q, vcvtq_f32_s32(t));
    // The comparison's all-ones lanes are -1: subtracting them adds 1.
    const int32x4_t up = vreinterpretq_s32_u32(vcgeq_f32(frac, vdupq_n_f32(0.5f)));
    return vmaxq_s32(vsubq_s32(t, up), vdupq_n_s32(0));
  }

  int width_, height_;
  float maxX_, maxY_;
};

// Source chroma index through the camera model: the homogeneous position is
// normalised, distorted and projected with K to a luma position, which is
// halved and rounded: (int)(u * 0.5 + 0.5).
class DistortIndex {
 public:
  DistortIndex(const float* k, const float* d, int srcWidth, int srcHeight)
      : fx_(k[0]),
        cx_(k[2]),
        fy_(k[4]),
        cy_(k[5]),
        width_(static_cast<float>(srcWidth)),
        height_(static_cast<float>(srcHeight)) {
    std::copy_n(d, mapper_internal::kLensCoefficients, d_);
  }

  bool operator()(float x, float y, float w, int* ix, int* iy) const {
    const float q = 1.0f / w;
    float xd = 0.0f;
    float yd = 0.0f;
    mapper_internal::DistortNormalized(x * q, y * q, d_, &xd, &yd);
    const float u = cx_ + fx_ * xd;
    const float v = cy_ + fy_ * yd;
    const float tx = u * 0.5f + 0.5f;
    const float ty = v * 0.5f + 0.5f;
    if (!(tx > -1.0f && tx < width_ && ty > -1.0f && ty < height_)) return false;
    *ix = static_cast<int>(tx);
    *iy = static_cast<int>(ty);
    return true;
  }

  // DistortNormalized of four points, the same operations in the same order.
  uint32x4_t operator()(float32x4_t x, float32x4_t y, float32x4_t w, int32x4_t* ix,
                        int32x4_t* iy) const {
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t q = vdivq_f32(one, w);
    const float32x4_t xn = vmulq_f32(x, q);
    const float32x4_t yn = vmulq_f32(y, q);
    const float32x4_t xx = vmulq_f32(xn, xn);
    const float32x4_t yy = vmulq_f32(yn, yn);
    const float32x4_t r2 = vaddq_f32(xx, yy);
    const auto c = [this](int i) { return vdupq_n_f32(d_[i]); };
    const float32x4_t num = vaddq_f32(
        one, vmulq_f32(r2, vaddq_f32(c(0), vmulq_f32(r2, vaddq_f32(c(1), vmulq_f32(r2, c(4)))))));
    const float32x4_t den = vaddq_f32(
        one, vmulq_f32(r2, vaddq_f32(c(5), vmulq_f32(r2, vaddq_f32(c(6), vmulq_f32(r2, c(7)))))));
    const float32x4_t radial = vdivq_f32(num, den);
    const float32x4_t t = vmulq_f32(vaddq_f32(xn, xn), yn);
    const float32x4_t xd = vaddq_f32(vaddq_f32(vmulq_f32(t, c(2)), vmulq_f32(xn, radial)),
                                     vmulq_f32(vaddq_f32(vaddq_f32(xx, xx), r2), c(3)));
    const float32x4_t yd = vaddq_f32(
        vaddq_f32(vmulq_f32(yn, radial), vmulq_f32(vaddq_f32(r2, vaddq_f32(yy, yy)), c(2))),
        vmulq_f32(t, c(3)));
    const float32x4_t u = vaddq_f32(vdupq_n_f32(cx_), vmulq_f32(vdupq_n_f32(fx_), xd));
    const float32x4_t v = vaddq_f32(vdupq_n_f32(cy_), vmulq_f32(vdupq_n_f32(fy_), yd));
    const float32x4_t half = vdupq_n_f32(0.5f);
    const float32x4_t tx = vaddq_f32(vmulq_f32(u, half), half);
    const float32x4_t ty = vaddq_f32(vmulq_f32(v, half), half);
    *ix = TruncInRange(tx);
    *iy = TruncInRange(ty);
    return vandq_u32(TruncatesInto(tx, vdupq_n_f32(width_)),
                     TruncatesInto(ty, vdupq_n_f32(height_)));
  }

 private:
  float fx_, cx_, fy_, cy_;
  float width_, height_;
  float d_[mapper_internal::kLensCoefficients];
};

// The geometry every row of a chroma band shares: areas of packed rows,
// widths in samples per plane row (planar) or pairs per row (interleaved).
template <typename T>
struct ChromaArea {
  const T* src;
  T* dst;
  int srcWidth, srcHeight, dstWidth, dstHeight, originX, originY;
};

// Copies source chroma element s to destination element d: one sample of
// each plane, or one pair.
template <typename T, bool kPlanar>
inline void CopyChroma(const ChromaArea<T>& a, size_t s, size_t d) {
  if (kPlanar) {
    a.dst[d] = a.src[s];
    a.dst[static_cast<size_t>(a.dstWidth) * a.dstHeight + d] =
        a.src[static_cast<size_t>(a.srcWidth) * a.srcHeight + s];
  } else {
    T pair[2];
    std::memcpy(pair, a.src + 2 * s, sizeof(pair));
    std::memcpy(a.dst + 2 * d, pair, sizeof(pair));
  }
}

template <typename T>
inline size_t ChromaRowStart(const ChromaArea<T>& a, int row, const cv::Rect& band) {
  return static_cast<size_t>(a.dstWidth) * (row - a.originY) + (band.x - a.originX);
}

// One row in the scalar form.
template <typename T, bool kPlanar, typename Index>
void ChromaScalarRow(const ChromaArea<T>& a, const Index& index, const Walk& walk, float x, float y,
                     float w, int row, const cv::Rect& band) {
  const size_t d0 = ChromaRowStart(a, row, band);
  for (int c = 0; c < band.width; ++c) {
    int ix, iy;
    const bool inside = index(x, y, w, &ix, &iy);
    x += walk.stepX;
    y += walk.stepY;
    w += walk.stepW;
    if (!inside) continue;
    CopyChroma<T, kPlanar>(a, static_cast<size_t>(iy) * a.srcWidth + ix, d0 + c);
  }
}

// Four rows, one per lane, from the homogeneous positions of their first
// samples.
template <typename T, bool kPlanar, typename Index>
void ChromaVectorRows(const ChromaArea<T>& a, const Index& index, const Walk& walk, const float* sx,
                      const float* sy, const float* sw, int row, const cv::Rect& band) {
  // Per sample c and lane l at [4 c + l]: the source element, -1 when the
  // sample is not copied.
  alignas(16) int32_t offsets[4 * kChunk];
  float32x4_t x = vld1q_f32(sx);
  float32x4_t y = vld1q_f32(sy);
  float32x4_t w = vld1q_f32(sw);
  const float32x4_t stepX = vdupq_n_f32(walk.stepX);
  const float32x4_t stepY = vdupq_n_f32(walk.stepY);
  const float32x4_t stepW = vdupq_n_f32(walk.stepW);
  const int32x4_t width = vdupq_n_s32(a.srcWidth);
  const int32x4_t zero = vdupq_n_s32(0);
  const int32x4_t unused = vdupq_n_s32(-1);
  size_t d0[4];
  for (int l = 0; l < 4; ++l) d0[l] = ChromaRowStart(a, row + l, band);

  for (int c0 = 0; c0 < band.width; c0 += kChunk) {
    const int n = std::min(kChunk, band.width - c0);
    for (int c = 0; c < n; ++c) {
      int32x4_t ix, iy;
      const uint32x4_t inside = index(x, y, w, &ix, &iy);
      x = vaddq_f32(x, stepX);
      y = vaddq_f32(y, stepY);
      w = vaddq_f32(w, stepW);
      // Lanes not copied may hold anything: zeroed before the offset, marked
      // -1 after it.
      ix = vbslq_s32(inside, ix, zero);
      iy = vbslq_s32(inside, iy, zero);
      vst1q_s32(offsets + 4 * c, vbslq_s32(inside, vaddq_s32(vmulq_s32(iy, width), ix), unused));
    }
    for (int l = 0; l < 4; ++l) {
      const size_t d = d0[l] + c0;
      for (int c = 0; c < n; ++c) {
        const int32_t s = offsets[4 * c + l];
        if (s >= 0) CopyChroma<T, kPlanar>(a, static_cast<size_t>(s), d + c);
      }
    }
  }
}

template <typename T, bool kPlanar, typename Index>
void SampleChromaBand(const ChromaArea<T>& a, const Index& index, const float* m,
                      const cv::Rect& band) {
  if (band.height < 1 || band.width < 1) return;
  // Chroma sample (x, y) stands for luma point (2x, 2y).
  const Walk walk = StartWalk(m, band, 2.0f);
  float x = walk.x;
  float y = walk.y;
  float w = walk.w;
  int row = band.y;
  const int end = band.y + band.height;
  if (LanesFit(a.srcWidth, a.srcHeight)) {
    for (; row + 4 <= end; row += 4) {
      float sx[4], sy[4], sw[4];
      for (int l = 0; l < 4; ++l) {
        sx[l] = x;
        sy[l] = y;
        sw[l] = w;
        x += walk.rowX;
        y += walk.rowY;
        w += walk.rowW;
      }
      ChromaVectorRows<T, kPlanar>(a, index, walk, sx, sy, sw, row, band);
    }
  }
  for (; row < end; ++row) {
    ChromaScalarRow<T, kPlanar>(a, index, walk, x, y, w, row, band);
    x += walk.rowX;
    y += walk.rowY;
    w += walk.rowW;
  }
}

// ---- The YUV warps ----------------------------------------------------------------------

// One frame as the warps see it: the luma plane and either a shared chroma
// area or separate U and V planes (u non-null), all packed.
template <typename T>
struct YuvView {
  T* y = nullptr;
  int yCols = 0, yRows = 0;
  T* c = nullptr;  // shared chroma area
  int cWidth = 0, cHeight = 0;
  T* u = nullptr;  // separate planes, of one size
  T* v = nullptr;
  int uCols = 0, uRows = 0;
};

template <typename T>
T* Samples(const cv::Mat& m) {
  return const_cast<T*>(m.ptr<T>());
}

// One buffer: luma rows, then the chroma area at (rows * cols * 2) / 3,
// cols / 2 wide and rows / 3 high.
template <typename T>
YuvView<T> OneBuffer(const cv::Mat& m) {
  YuvView<T> v;
  v.y = Samples<T>(m);
  v.yCols = m.cols;
  v.yRows = (m.rows * 2) / 3;
  v.c = v.y + (static_cast<size_t>(m.rows) * m.cols * 2) / 3;
  v.cWidth = m.cols / 2;
  v.cHeight = m.rows / 3;
  return v;
}

template <typename T>
YuvView<T> LumaAndChroma(const cv::Mat& y, const cv::Mat& uv) {
  YuvView<T> v;
  v.y = Samples<T>(y);
  v.yCols = y.cols;
  v.yRows = y.rows;
  v.c = Samples<T>(uv);
  v.cWidth = uv.cols / 2;
  v.cHeight = uv.rows;
  return v;
}

template <typename T>
YuvView<T> ThreePlanes(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  YuvView<T> f;
  f.y = Samples<T>(y);
  f.yCols = y.cols;
  f.yRows = y.rows;
  f.u = Samples<T>(u);
  f.v = Samples<T>(v);
  f.uCols = u.cols;
  f.uRows = u.rows;
  return f;
}

// The transform of a warp: mi = M^-1 (one matrix) or K^-1 H^-1 (camera
// model, with K and D kept for the lens model).
struct Transform {
  cv::Mat mi;
  const float* k = nullptr;
  const float* d = nullptr;
};

Transform OneMatrix(const cv::Mat& m) {
  Transform t;
  t.mi = m.inv(cv::DECOMP_LU);
  return t;
}

Transform CameraModel(const cv::Mat& k, const cv::Mat& d, const cv::Mat& h) {
  Transform t;
  t.mi = cv::Mat(k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU));
  t.k = k.ptr<float>();
  t.d = d.ptr<float>();
  return t;
}

// Warps `rect` (luma pixels of the frame) of s into t, whose luma plane starts
// at frame pixel `origin` (the chroma planes at ((x + 1) / 2, (y + 1) / 2) of
// it). Luma first, then chroma, each in its own band loop over the part of
// its rectangle that lies on its destination plane.
template <typename T>
void WarpYuv(const YuvView<T>& s, const YuvView<T>& t, int format, const cv::Rect& rect,
             cv::Point origin, const Transform& tf) {
  const float* mi = tf.mi.ptr<float>();
  const cv::Rect luma = Clip(rect, cv::Rect(origin.x, origin.y, t.yCols, t.yRows));
  if (!luma.empty()) {
    ForEachBand(luma, [&](const cv::Rect& band) {
      if (tf.k != nullptr) {
        Wapper::WarpPlaneRowsDistort<T>(s.y, t.y, s.yCols, s.yRows, t.yCols, origin.x, origin.y,
                                        tf.k, tf.d, mi, band, 1, 1);
      } else {
        Wapper::WarpPlaneRows<T>(s.y, t.y, s.yCols, s.yRows, t.yCols, origin.x, origin.y, mi, band,
                                 1, 1);
      }
    });
  }

  const cv::Point co(HalfUp(origin.x), HalfUp(origin.y));
  const auto chroma = [&](int cols, int rows) {
    return Clip(HalfUp(rect.x), HalfUp(rect.y), rect.width / 2, rect.height / 2,
                cv::Rect(co.x, co.y, cols, rows));
  };
  if (t.u == nullptr) {
    const cv::Rect part = chroma(t.cWidth, t.cHeight);
    if (part.empty()) return;
    const bool planar = format == 23 || format == 24;
    ForEachBand(part, [&](const cv::Rect& band) {
      if (planar && tf.k != nullptr) {
        Wapper::WarpUVPlanarRowsDistort<T>(s.c, t.c, s.cWidth, s.cHeight, t.cWidth, t.cHeight, co.x,
                                           co.y, tf.k, tf.d, mi, band);
      } else if (planar) {
        Wapper::WarpUVPlanarRows<T>(s.c, t.c, s.cWidth, s.cHeight, t.cWidth, t.cHeight, co.x, co.y,
                                    mi, band);
      } else if (tf.k != nullptr) {
        Wapper::WarpUVInterleavedRowsDistort<T>(s.c, t.c, s.cWidth, s.cHeight, t.cWidth, co.x, co.y,
                                                tf.k, tf.d, mi, band);
      } else {
        Wapper::WarpUVInterleavedRows<T>(s.c, t.c, s.cWidth, s.cHeight, t.cWidth, co.x, co.y, mi,
                                         band);
      }
    });
    return;
  }

  const cv::Rect part = chroma(t.uCols, t.uRows);
  if (part.empty()) return;
  // With plane scale 2 the sampler starts from luma point (2x, 2y); a camera
  // matrix with its first two rows halved projects to the chroma position.
  float kc[9];
  if (tf.k != nullptr) {
    for (int i = 0; i < 9; ++i) kc[i] = i < 6 ? tf.k[i] * 0.5f : tf.k[i];
  }
  // U, then V, through the U plane's geometry (V has the same).
  const T* const from[2] = {s.u, s.v};
  T* const to[2] = {t.u, t.v};
  ForEachBand(part, [&](const cv::Rect& band) {
    for (int p = 0; p < 2; ++p) {
      if (tf.k != nullptr) {
        Wapper::WarpPlaneRowsDistort<T>(from[p], to[p], s.uCols, s.uRows, t.uCols, co.x, co.y, kc,
                                        tf.d, mi, band, 2, 1);
      } else {
        Wapper::WarpPlaneRows<T>(from[p], to[p], s.uCols, s.uRows, t.uCols, co.x, co.y, mi, band, 2,
                                 1);
      }
    }
  });
}

// ---- The remap's chroma copy ----------------------------------------------------------

// The source chroma area of a remap: the planes (u, v; planar) or the pairs
// (u), of w x h.
template <typename T>
struct RemapChroma {
  const T* u;
  const T* v;
  int w, h;
};

// Copies source chroma element (sx, sy) to destination element j.
template <typename T, bool kPlanar>
inline void CopyRemapped(const RemapChroma<T>& c, int sx, int sy, int j, T* du, T* dv) {
  const size_t s = static_cast<size_t>(sy) * c.w + sx;
  if (kPlanar) {
    du[j] = c.u[s];
    dv[j] = c.v[s];
  } else {
    T pair[2];
    std::memcpy(pair, c.u + 2 * s, sizeof(pair));
    std::memcpy(du + 2 * static_cast<size_t>(j), pair, sizeof(pair));
  }
}

// Chroma columns [j0, j1) of one row: column j takes the nearest source
// sample of map entry 2j (e: the map row), truncating (x / 2 + 1/2, y / 2 +
// 1/2) after testing it in float; du, dv: the destination row's column 0
// (planar: of each plane; else of the pairs).
template <typename T, bool kPlanar>
void RemapChromaRow(const RemapChroma<T>& c, const float* e, int j0, int j1, bool lanes, T* du,
                    T* dv) {
  const float width = static_cast<float>(c.w);
  const float height = static_cast<float>(c.h);
  int j = j0;
  if (lanes) {
    const float32x4_t half = vdupq_n_f32(0.5f);
    const float32x4_t vw = vdupq_n_f32(width);
    const float32x4_t vh = vdupq_n_f32(height);
    const int32x4_t stride = vdupq_n_s32(c.w);
    const int32x4_t zero = vdupq_n_s32(0);
    const int32x4_t unused = vdupq_n_s32(-1);
    // Four columns from eight map entries (2j .. 2j + 7; the odd ones
    // unused): the low halves of four loads hold (x, y) of the even ones.
    for (; j + 4 <= j1; j += 4) {
      const float* p = e + 4 * static_cast<size_t>(j);
      const float32x4_t a = vcombine_f32(vld1_f32(p), vld1_f32(p + 4));
      const float32x4_t b = vcombine_f32(vld1_f32(p + 8), vld1_f32(p + 12));
      const float32x4_t tx = vaddq_f32(vmulq_f32(vuzp1q_f32(a, b), half), half);
      const float32x4_t ty = vaddq_f32(vmulq_f32(vuzp2q_f32(a, b), half), half);
      const uint32x4_t inside = vandq_u32(TruncatesInto(tx, vw), TruncatesInto(ty, vh));
      const int32x4_t ix = vbslq_s32(inside, TruncInRange(tx), zero);
      const int32x4_t iy = vbslq_s32(inside, TruncInRange(ty), zero);
      alignas(16) int32_t at[4];
      vst1q_s32(at, vbslq_s32(inside, vaddq_s32(vmulq_s32(iy, stride), ix), unused));
      for (int l = 0; l < 4; ++l) {
        if (at[l] < 0) continue;
        const int k = j + l;
        if (kPlanar) {
          du[k] = c.u[at[l]];
          dv[k] = c.v[at[l]];
        } else {
          T pair[2];
          std::memcpy(pair, c.u + 2 * static_cast<size_t>(at[l]), sizeof(pair));
          std::memcpy(du + 2 * static_cast<size_t>(k), pair, sizeof(pair));
        }
      }
    }
  }
  for (; j < j1; ++j) {
    const float tx = e[4 * static_cast<size_t>(j)] * 0.5f + 0.5f;
    const float ty = e[4 * static_cast<size_t>(j) + 1] * 0.5f + 0.5f;
    if (!(tx > -1.0f && tx < width && ty > -1.0f && ty < height)) continue;
    CopyRemapped<T, kPlanar>(c, static_cast<int>(tx), static_cast<int>(ty), j, du, dv);
  }
}

}  // namespace

// ---- Chroma band samplers ---------------------------------------------------------------

template <typename T>
int Wapper::WarpUVPlanarRows(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,
                             int dstHeight, int originX, int originY, const float* m,
                             const cv::Rect& band) {
  const ChromaArea<T> a{src, dst, srcWidth, srcHeight, dstWidth, dstHeight, originX, originY};
  SampleChromaBand<T, true>(a, PlainIndex(srcWidth, srcHeight), m, band);
  return 1;
}

template <typename T>
int Wapper::WarpUVInterleavedRows(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,
                                  int originX, int originY, const float* m, const cv::Rect& band) {
  const ChromaArea<T> a{src, dst, srcWidth, srcHeight, dstWidth, 0, originX, originY};
  SampleChromaBand<T, false>(a, PlainIndex(srcWidth, srcHeight), m, band);
  return 1;
}

template <typename T>
int Wapper::WarpUVPlanarRowsDistort(const T* src, T* dst, int srcWidth, int srcHeight, int dstWidth,
                                    int dstHeight, int originX, int originY, const float* k,
                                    const float* d, const float* m, const cv::Rect& band) {
  const ChromaArea<T> a{src, dst, srcWidth, srcHeight, dstWidth, dstHeight, originX, originY};
  SampleChromaBand<T, true>(a, DistortIndex(k, d, srcWidth, srcHeight), m, band);
  return 1;
}

template <typename T>
int Wapper::WarpUVInterleavedRowsDistort(const T* src, T* dst, int srcWidth, int srcHeight,
                                         int dstWidth, int originX, int originY, const float* k,
                                         const float* d, const float* m, const cv::Rect& band) {
  const ChromaArea<T> a{src, dst, srcWidth, srcHeight, dstWidth, 0, originX, originY};
  SampleChromaBand<T, false>(a, DistortIndex(k, d, srcWidth, srcHeight), m, band);
  return 1;
}

// ---- Full-frame YUV warps ---------------------------------------------------------------

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& m,
                         cv::Mat& dst) {
  WarpYuv<T>(OneBuffer<T>(src), OneBuffer<T>(dst), format, rect, cv::Point(0, 0), OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, cv::Mat& dst) {
  WarpYuv<T>(OneBuffer<T>(src), OneBuffer<T>(dst), format, rect, cv::Point(0, 0),
             CameraModel(k, d, h));
  return true;
}

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                         const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstUV) {
  WarpYuv<T>(LumaAndChroma<T>(srcY, srcUV), LumaAndChroma<T>(dstY, dstUV), format, rect,
             cv::Point(0, 0), OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                         const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         cv::Mat& dstY, cv::Mat& dstUV) {
  WarpYuv<T>(LumaAndChroma<T>(srcY, srcUV), LumaAndChroma<T>(dstY, dstUV), format, rect,
             cv::Point(0, 0), CameraModel(k, d, h));
  return true;
}

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstU,
                         cv::Mat& dstV) {
  WarpYuv<T>(ThreePlanes<T>(srcY, srcU, srcV), ThreePlanes<T>(dstY, dstU, dstV), 0, rect,
             cv::Point(0, 0), OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  WarpYuv<T>(ThreePlanes<T>(srcY, srcU, srcV), ThreePlanes<T>(dstY, dstU, dstV), 0, rect,
             cv::Point(0, 0), CameraModel(k, d, h));
  return true;
}

// ---- Rectangle YUV warps ----------------------------------------------------------------

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& m, const cv::Rect& rect,
                         cv::Mat& dst) {
  WarpYuv<T>(OneBuffer<T>(src), OneBuffer<T>(dst), format, rect, rect.tl(), OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& k, const cv::Mat& d,
                         const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst) {
  WarpYuv<T>(OneBuffer<T>(src), OneBuffer<T>(dst), format, rect, rect.tl(), CameraModel(k, d, h));
  return true;
}

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& m,
                         const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV) {
  WarpYuv<T>(LumaAndChroma<T>(srcY, srcUV), LumaAndChroma<T>(dstY, dstUV), format, rect, rect.tl(),
             OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dstY,
                         cv::Mat& dstUV) {
  WarpYuv<T>(LumaAndChroma<T>(srcY, srcUV), LumaAndChroma<T>(dstY, dstUV), format, rect, rect.tl(),
             CameraModel(k, d, h));
  return true;
}

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Mat& m, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                         cv::Mat& dstV) {
  WarpYuv<T>(ThreePlanes<T>(srcY, srcU, srcV), ThreePlanes<T>(dstY, dstU, dstV), 0, rect, rect.tl(),
             OneMatrix(m));
  return true;
}

template <typename T>
bool Wapper::WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                         const cv::Mat& k, const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect,
                         cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  WarpYuv<T>(ThreePlanes<T>(srcY, srcU, srcV), ThreePlanes<T>(dstY, dstU, dstV), 0, rect, rect.tl(),
             CameraModel(k, d, h));
  return true;
}

// ---- Chroma of the remap ----------------------------------------------------------------

template <typename T>
bool Wapper::RemapUV(const cv::Mat& src, bool hasLuma, int format, const cv::Mat& map, cv::Mat& dst,
                     int offsetX, int offsetY) {
  // Source and destination geometry in samples; sizes in 64 bits.
  const int64_t r = src.rows, q = src.cols;
  const int64_t su = hasLuma ? (2 * r * q) / 3 : 0;
  const int64_t sv = hasLuma ? (su * 5) / 4 : (r * q) / 2;
  const int sh = static_cast<int>(hasLuma ? r / 3 : r);
  const int sw = static_cast<int>(q / 2);
  const int64_t m = dst.rows, n = dst.cols;
  const int64_t du = hasLuma ? (2 * m * n) / 3 : 0;
  const int64_t plane = hasLuma ? (m * n) / 6 : (m * n) / 2;
  const int dh = static_cast<int>(hasLuma ? m / 3 : m);
  const int dw = static_cast<int>(n / 2);

  const RemapChroma<T> c{src.ptr<T>() + su, src.ptr<T>() + sv, sw, sh};
  T* const d = dst.ptr<T>() + du;
  const int rows = (map.rows + 1) / 2;
  const int cols = (map.cols + 1) / 2;
  // Chroma columns j whose destination column offsetX + j lies in [0, dw).
  const int j0 = static_cast<int>(std::max<int64_t>(0, -static_cast<int64_t>(offsetX)));
  const int j1 = static_cast<int>(std::min<int64_t>(cols, static_cast<int64_t>(dw) - offsetX));
  const bool planar = format == 23 || format == 24;
  const bool lanes = LanesFit(sw, sh);

#pragma omp parallel for schedule(static)
  for (int i = 0; i < rows; ++i) {
    const int64_t row = static_cast<int64_t>(offsetY) + i;
    if (row < 0 || row >= dh || j0 >= j1) continue;
    // The map entries of the 2x2 blocks' top-left luma pixels, and the
    // destination samples of chroma column 0 of this row.
    const float* e = map.ptr<float>(2 * i);
    const int64_t at = static_cast<int64_t>(dw) * row + offsetX;
    if (planar) {
      RemapChromaRow<T, true>(c, e, j0, j1, lanes, d + at, d + at + plane);
    } else {
      RemapChromaRow<T, false>(c, e, j0, j1, lanes, d + 2 * at, nullptr);
    }
  }
  return true;
}

// ---- Instances --------------------------------------------------------------------------

#define ZQ_WAPPER_YUV_INSTANCES(T)                                                                \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, int, const cv::Rect&, const cv::Mat&,      \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, int, const cv::Rect&, const cv::Mat&,      \
                                       const cv::Mat&, const cv::Mat&, cv::Mat&);                 \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Rect&,      \
                                       const cv::Mat&, cv::Mat&, cv::Mat&);                       \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Rect&,      \
                                       const cv::Mat&, const cv::Mat&, const cv::Mat&, cv::Mat&,  \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,            \
                                       const cv::Rect&, const cv::Mat&, cv::Mat&, cv::Mat&,       \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpFullYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,            \
                                       const cv::Rect&, const cv::Mat&, const cv::Mat&,           \
                                       const cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&);             \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, int, const cv::Mat&, const cv::Rect&,      \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, int, const cv::Mat&, const cv::Mat&,       \
                                       const cv::Mat&, const cv::Rect&, cv::Mat&);                \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Mat&,       \
                                       const cv::Rect&, cv::Mat&, cv::Mat&);                      \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, int, const cv::Mat&,       \
                                       const cv::Mat&, const cv::Mat&, const cv::Rect&, cv::Mat&, \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,            \
                                       const cv::Mat&, const cv::Rect&, cv::Mat&, cv::Mat&,       \
                                       cv::Mat&);                                                 \
  template bool Wapper::WarpRectYUV<T>(const cv::Mat&, const cv::Mat&, const cv::Mat&,            \
                                       const cv::Mat&, const cv::Mat&, const cv::Mat&,            \
                                       const cv::Rect&, cv::Mat&, cv::Mat&, cv::Mat&);            \
  template int Wapper::WarpUVPlanarRows<T>(const T*, T*, int, int, int, int, int, int,            \
                                           const float*, const cv::Rect&);                        \
  template int Wapper::WarpUVInterleavedRows<T>(const T*, T*, int, int, int, int, int,            \
                                                const float*, const cv::Rect&);                   \
  template int Wapper::WarpUVPlanarRowsDistort<T>(const T*, T*, int, int, int, int, int, int,     \
                                                  const float*, const float*, const float*,       \
                                                  const cv::Rect&);                               \
  template int Wapper::WarpUVInterleavedRowsDistort<T>(const T*, T*, int, int, int, int, int,     \
                                                       const float*, const float*, const float*,  \
                                                       const cv::Rect&);                          \
  template bool Wapper::RemapUV<T>(const cv::Mat&, bool, int, const cv::Mat&, cv::Mat&, int, int);

ZQ_WAPPER_YUV_INSTANCES(uint8_t)
ZQ_WAPPER_YUV_INSTANCES(uint16_t)
#undef ZQ_WAPPER_YUV_INSTANCES

}  // namespace zq
