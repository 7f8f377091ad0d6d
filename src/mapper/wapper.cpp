// Rectangle warps and their row-band samplers.
//
// A band is sampled four rows at a time, one row per vector lane: each lane
// walks its row with the same forward differences as the scalar form, so
// the positions (and so the samples) are bit for bit those of the scalar
// form, which runs the rows left over. Per chunk of columns the vector pass
// turns the positions into source offsets and weights; the samples are then
// gathered row by row. A three-channel image is sampled in place, each
// position serving the three channels: the result is that of warping the
// split planes one by one and merging them.

#include "mapper/wapper.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "cvhpc/neon.h"

namespace zq {

namespace {

constexpr int kMaxBands = 16;
// Columns per vector pass before the gathers.
constexpr int kChunk = 64;

// Truncation toward zero of the lanes that hold values inside the int range;
// other lanes come out unspecified (the callers mask them). Off Arm this is
// the bare x86 conversion, without the saturation SIMDe adds for NEON's
// out-of-range results.
inline int32x4_t TruncInRange(float32x4_t v) {
#if !ZQ_NATIVE_NEON && defined(SIMDE_X86_SSE2_NATIVE)
  return simde_int32x4_from_m128i(_mm_cvttps_epi32(simde_float32x4_to_m128(v)));
#else
  return vcvtq_s32_f32(v);
#endif
}

// Column and row steps of M (times the scale) and the homogeneous position at
// the band's first pixel.
struct Walk {
  float stepX, stepY, stepW;
  float rowX, rowY, rowW;
  float x, y, w;
};

Walk StartWalk(const float* m, const cv::Rect& band, float s) {
  Walk r;
  r.stepX = m[0] * s;
  r.stepY = m[3] * s;
  r.stepW = m[6] * s;
  r.rowX = m[1] * s;
  r.rowY = m[4] * s;
  r.rowW = m[7] * s;
  const float x0 = static_cast<float>(band.x);
  const float y0 = static_cast<float>(band.y);
  r.x = m[2] + (r.stepX * x0 + r.rowX * y0);
  r.y = m[5] + (r.stepY * x0 + r.rowY * y0);
  r.w = (r.stepW * x0 + r.rowW * y0) + m[8];
  return r;
}

// Source position through the lens model: the homogeneous position is
// normalised, distorted and projected with K (not divided by the scale).
class DistortPosition {
 public:
  DistortPosition(const float* k, const float* d) : fx_(k[0]), cx_(k[2]), fy_(k[4]), cy_(k[5]) {
    std::copy_n(d, 8, d_);
  }

  void operator()(float x, float y, float w, float* px, float* py) const {
    const float k1 = d_[0], k2 = d_[1], p1 = d_[2], p2 = d_[3];
    const float k3 = d_[4], k4 = d_[5], k5 = d_[6], k6 = d_[7];
    const float q = 1.0f / w;
    const float xn = x * q;
    const float yn = y * q;
    const float x2 = xn * xn;
    const float y2 = yn * yn;
    const float rr = x2 + y2;
    const float radial =
        (rr * (k1 + rr * (k2 + rr * k3)) + 1.0f) / (rr * (k4 + rr * (k5 + rr * k6)) + 1.0f);
    const float xy2 = 2.0f * xn * yn;
    const float yd = ((2.0f * y2 + rr) * p1 + radial * yn) + xy2 * p2;
    *py = cy_ + fy_ * yd;
    const float xd = (rr + 2.0f * x2) * p2 + (xy2 * p1 + radial * xn);
    *px = cx_ + fx_ * xd;
  }

  void operator()(float32x4_t x, float32x4_t y, float32x4_t w, float32x4_t* px,
                  float32x4_t* py) const {
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t two = vdupq_n_f32(2.0f);
    const float32x4_t q = vdivq_f32(one, w);
    const float32x4_t xn = vmulq_f32(x, q);
    const float32x4_t yn = vmulq_f32(y, q);
    const float32x4_t x2 = vmulq_f32(xn, xn);
    const float32x4_t y2 = vmulq_f32(yn, yn);
    const float32x4_t rr = vaddq_f32(x2, y2);
    const float32x4_t num = vaddq_f32(
        vmulq_f32(rr, vaddq_f32(vdupq_n_f32(d_[0]),
                                vmulq_f32(rr, vaddq_f32(vdupq_n_f32(d_[1]),
                                                        vmulq_f32(rr, vdupq_n_f32(d_[4])))))),
        one);
    const float32x4_t den = vaddq_f32(
        vmulq_f32(rr, vaddq_f32(vdupq_n_f32(d_[5]),
                                vmulq_f32(rr, vaddq_f32(vdupq_n_f32(d_[6]),
                                                        vmulq_f32(rr, vdupq_n_f32(d_[7])))))),
        one);
    const float32x4_t radial = vdivq_f32(num, den);
    const float32x4_t p1 = vdupq_n_f32(d_[2]);
    const float32x4_t p2 = vdupq_n_f32(d_[3]);
    const float32x4_t xy2 = vmulq_f32(vmulq_f32(two, xn), yn);
    const float32x4_t yd = vaddq_f32(
        vaddq_f32(vmulq_f32(vaddq_f32(vmulq_f32(two, y2), rr), p1), vmulq_f32(radial, yn)),
        vmulq_f32(xy2, p2));
    *py = vaddq_f32(vdupq_n_f32(cy_), vmulq_f32(vdupq_n_f32(fy_), yd));
    const float32x4_t xd = vaddq_f32(vmulq_f32(vaddq_f32(rr, vmulq_f32(two, x2)), p2),
                                     vaddq_f32(vmulq_f32(xy2, p1), vmulq_f32(radial, xn)));
    *px = vaddq_f32(vdupq_n_f32(cx_), vmulq_f32(vdupq_n_f32(fx_), xd));
  }

 private:
  float fx_, cx_, fy_, cy_;
  float d_[8];
};

// Source position through M alone, divided by W times the scale.
class PlainPosition {
 public:
  explicit PlainPosition(int scale) : s_(static_cast<float>(scale)) {}

  void operator()(float x, float y, float w, float* px, float* py) const {
    const float q = 1.0f / (w * s_);
    *px = x * q;
    *py = y * q;
  }

  void operator()(float32x4_t x, float32x4_t y, float32x4_t w, float32x4_t* px,
                  float32x4_t* py) const {
    const float32x4_t q = vdivq_f32(vdupq_n_f32(1.0f), vmulq_f32(w, vdupq_n_f32(s_)));
    *px = vmulq_f32(x, q);
    *py = vmulq_f32(y, q);
  }

 private:
  float s_;
};

// Bilinear sample of the CN channels at integer position (ix, iy) with the
// weights ax, ay in 1/256: unsigned 32-bit arithmetic, truncated.
template <typename T, int CN>
inline void Bilinear(const T* p0, const T* p1, uint32_t ax, uint32_t ay, T* out) {
  const uint32_t bx = 256u - ax;
  const uint32_t by = 256u - ay;
  for (int c = 0; c < CN; ++c) {
    const uint32_t top = bx * p0[c] + ax * p0[c + CN];
    const uint32_t bottom = bx * p1[c] + ax * p1[c + CN];
    out[c] = static_cast<T>((top * by + bottom * ay) >> 16);
  }
}

// One channel of 8-bit samples: each pair of neighbours in one 16-bit load.
template <>
inline void Bilinear<uint8_t, 1>(const uint8_t* p0, const uint8_t* p1, uint32_t ax, uint32_t ay,
                                 uint8_t* out) {
  uint16_t a, b;
  std::memcpy(&a, p0, 2);
  std::memcpy(&b, p1, 2);
  const uint32_t bx = 256u - ax;
  const uint32_t by = 256u - ay;
  // Little-endian pairs: element 0 in the low byte.
  const uint32_t top = bx * (a & 0xFFu) + ax * (a >> 8);
  const uint32_t bottom = bx * (b & 0xFFu) + ax * (b >> 8);
  *out = static_cast<uint8_t>((top * by + bottom * ay) >> 16);
}

template <typename T, int CN>
inline void Copy(const T* p, T* out) {
  for (int c = 0; c < CN; ++c) out[c] = p[c];
}

// The geometry every row of a band shares.
template <typename T>
struct Plane {
  const T* src;
  T* dst;
  int srcCols, srcRows, dstCols, originX, originY;
  bool bilinear;
};

// One row in the scalar form: position by position, left to right.
template <typename T, int CN, typename Position>
void ScalarRow(const Plane<T>& p, const Position& pos, const Walk& walk, float x, float y, float w,
               int row, const cv::Rect& band) {
  const float maxX = static_cast<float>(p.srcCols - 1);
  const float maxY = static_cast<float>(p.srcRows - 1);
  T* out = p.dst + (static_cast<size_t>(p.dstCols) * (row - p.originY) + (band.x - p.originX)) * CN;
  for (int c = 0; c < band.width; ++c, out += CN) {
    float px, py;
    pos(x, y, w, &px, &py);
    x += walk.stepX;
    y += walk.stepY;
    w += walk.stepW;
    if (!(px >= 0.0f && px < maxX && py >= 0.0f && py < maxY)) continue;
    if (p.bilinear) {
      const int ix = static_cast<int>(px);
      const int iy = static_cast<int>(py);
      const uint32_t ax = static_cast<uint32_t>(static_cast<int>(px * 256.0f) & 255);
      const uint32_t ay = static_cast<uint32_t>(static_cast<int>(py * 256.0f) & 255);
      const T* p0 = p.src + (static_cast<size_t>(iy) * p.srcCols + ix) * CN;
      Bilinear<T, CN>(p0, p0 + static_cast<size_t>(p.srcCols) * CN, ax, ay, out);
    } else {
      const int ix = static_cast<int>(px + 0.5f);
      const int iy = static_cast<int>(py + 0.5f);
      Copy<T, CN>(p.src + (static_cast<size_t>(iy) * p.srcCols + ix) * CN, out);
    }
  }
}

// Four rows, one per lane, starting at the homogeneous positions (sx, sy, sw)
// of their first pixels.
template <typename T, int CN, bool kBilinear, typename Position>
void VectorRows(const Plane<T>& p, const Position& pos, const Walk& walk, const float* sx,
                const float* sy, const float* sw, int row, const cv::Rect& band) {
  // Per pixel c and lane l at [4 c + l]: the source element offset of the
  // (top-left) sample, -1 when the position is not used; the weights.
  int32_t offsets[4 * kChunk];
  uint32_t weights[4 * kChunk];

  float32x4_t x = vld1q_f32(sx);
  float32x4_t y = vld1q_f32(sy);
  float32x4_t w = vld1q_f32(sw);
  const float32x4_t stepX = vdupq_n_f32(walk.stepX);
  const float32x4_t stepY = vdupq_n_f32(walk.stepY);
  const float32x4_t stepW = vdupq_n_f32(walk.stepW);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t maxX = vdupq_n_f32(static_cast<float>(p.srcCols - 1));
  const float32x4_t maxY = vdupq_n_f32(static_cast<float>(p.srcRows - 1));
  const float32x4_t fixed = vdupq_n_f32(256.0f);
  const float32x4_t half = vdupq_n_f32(0.5f);
  const int32x4_t cols = vdupq_n_s32(p.srcCols);
  const int32x4_t unused = vdupq_n_s32(-1);
  const int32x4_t mask8 = vdupq_n_s32(255);

  T* out[4];
  for (int l = 0; l < 4; ++l) {
    out[l] = p.dst +
             (static_cast<size_t>(p.dstCols) * (row + l - p.originY) + (band.x - p.originX)) * CN;
  }

  for (int c0 = 0; c0 < band.width; c0 += kChunk) {
    const int n = std::min(kChunk, band.width - c0);
    for (int c = 0; c < n; ++c) {
      float32x4_t px, py;
      pos(x, y, w, &px, &py);
      x = vaddq_f32(x, stepX);
      y = vaddq_f32(y, stepY);
      w = vaddq_f32(w, stepW);
      const uint32x4_t inside = vandq_u32(vandq_u32(vcgeq_f32(px, zero), vcltq_f32(px, maxX)),
                                          vandq_u32(vcgeq_f32(py, zero), vcltq_f32(py, maxY)));
      int32x4_t ix, iy;
      if (kBilinear) {
        // px * 256 is exact; for px >= 0 its truncation holds trunc(px) above
        // the eight fraction bits.
        const int32x4_t fx = TruncInRange(vmulq_f32(px, fixed));
        const int32x4_t fy = TruncInRange(vmulq_f32(py, fixed));
        ix = vshrq_n_s32(fx, 8);
        iy = vshrq_n_s32(fy, 8);
        const int32x4_t ax = vandq_s32(fx, mask8);
        const int32x4_t ay = vandq_s32(fy, mask8);
        vst1q_u32(weights + 4 * c, vreinterpretq_u32_s32(vorrq_s32(ax, vshlq_n_s32(ay, 16))));
      } else {
        ix = TruncInRange(vaddq_f32(px, half));
        iy = TruncInRange(vaddq_f32(py, half));
      }
      // Lanes not used may hold anything: they are zeroed before the offset
      // (which then stays in range) and marked -1 after it.
      ix = vbslq_s32(inside, ix, vdupq_n_s32(0));
      iy = vbslq_s32(inside, iy, vdupq_n_s32(0));
      const int32x4_t offset = vaddq_s32(vmulq_s32(iy, cols), ix);
      vst1q_s32(offsets + 4 * c, vbslq_s32(inside, offset, unused));
    }
    for (int l = 0; l < 4; ++l) {
      T* o = out[l] + static_cast<size_t>(c0) * CN;
      if (kBilinear) {
        const size_t below = static_cast<size_t>(p.srcCols) * CN;
        for (int c = 0; c < n; ++c) {
          const int32_t offset = offsets[4 * c + l];
          if (offset < 0) continue;
          const uint32_t wt = weights[4 * c + l];
          const T* p0 = p.src + static_cast<size_t>(offset) * CN;
          Bilinear<T, CN>(p0, p0 + below, wt & 0xFFFFu, wt >> 16, o + static_cast<size_t>(c) * CN);
        }
      } else {
        for (int c = 0; c < n; ++c) {
          const int32_t offset = offsets[4 * c + l];
          if (offset < 0) continue;
          Copy<T, CN>(p.src + static_cast<size_t>(offset) * CN, o + static_cast<size_t>(c) * CN);
        }
      }
    }
  }
}

// Two neighbouring 8-bit samples as one 16-bit value (the left one low).
inline uint32_t LoadPair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The four bilinear taps of the lane's offset: S00 | S01 << 8 | S10 << 16 |
// S11 << 24.
template <int kLane>
inline uint32x4_t GatherTaps(const uint8_t* src, size_t below, int32x4_t offsets, uint32x4_t taps) {
  const uint8_t* p = src + vgetq_lane_s32(offsets, kLane);
  return vsetq_lane_u32(LoadPair(p) | LoadPair(p + below) << 16, taps, kLane);
}

template <int kLane>
inline void StoreLane(uint32x4_t values, uint32x4_t inside, uint8_t* const* out, int c) {
  if (vgetq_lane_u32(inside, kLane) != 0) {
    out[kLane][c] = static_cast<uint8_t>(vgetq_lane_u32(values, kLane));
  }
}

// VectorRows for one-channel 8-bit bilinear sampling, the live path: the taps
// of the four lanes are gathered right after their positions and weighted in
// vector lanes, with the scalar form's unsigned 32-bit arithmetic. Needs a
// source of at least 2 x 2 (positions are used only inside such a source, and
// unused lanes read its first two rows).
template <typename Position>
void VectorRowsU8Bilinear(const Plane<uint8_t>& p, const Position& pos, const Walk& walk,
                          const float* sx, const float* sy, const float* sw, int row,
                          const cv::Rect& band) {
  float32x4_t x = vld1q_f32(sx);
  float32x4_t y = vld1q_f32(sy);
  float32x4_t w = vld1q_f32(sw);
  const float32x4_t stepX = vdupq_n_f32(walk.stepX);
  const float32x4_t stepY = vdupq_n_f32(walk.stepY);
  const float32x4_t stepW = vdupq_n_f32(walk.stepW);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t maxX = vdupq_n_f32(static_cast<float>(p.srcCols - 1));
  const float32x4_t maxY = vdupq_n_f32(static_cast<float>(p.srcRows - 1));
  const float32x4_t fixed = vdupq_n_f32(256.0f);
  const int32x4_t cols = vdupq_n_s32(p.srcCols);
  const int32x4_t none = vdupq_n_s32(0);
  const uint32x4_t mask8 = vdupq_n_u32(255);
  const uint32x4_t full = vdupq_n_u32(256);
  const size_t below = static_cast<size_t>(p.srcCols);

  uint8_t* out[4];
  for (int l = 0; l < 4; ++l) {
    out[l] = p.dst + static_cast<size_t>(p.dstCols) * (row + l - p.originY) + (band.x - p.originX);
  }
  for (int c = 0; c < band.width; ++c) {
    float32x4_t px, py;
    pos(x, y, w, &px, &py);
    x = vaddq_f32(x, stepX);
    y = vaddq_f32(y, stepY);
    w = vaddq_f32(w, stepW);
    const uint32x4_t inside = vandq_u32(vandq_u32(vcgeq_f32(px, zero), vcltq_f32(px, maxX)),
                                        vandq_u32(vcgeq_f32(py, zero), vcltq_f32(py, maxY)));
    if (vmaxvq_u32(inside) == 0) continue;
    // px * 256 is exact; for px >= 0 its truncation holds trunc(px) above the
    // eight fraction bits.
    const int32x4_t fx = TruncInRange(vmulq_f32(px, fixed));
    const int32x4_t fy = TruncInRange(vmulq_f32(py, fixed));
    const int32x4_t ix = vbslq_s32(inside, vshrq_n_s32(fx, 8), none);
    const int32x4_t iy = vbslq_s32(inside, vshrq_n_s32(fy, 8), none);
    const uint32x4_t ax = vandq_u32(vreinterpretq_u32_s32(fx), mask8);
    const uint32x4_t ay = vandq_u32(vreinterpretq_u32_s32(fy), mask8);
    const int32x4_t offsets = vaddq_s32(vmulq_s32(iy, cols), ix);

    uint32x4_t taps = vdupq_n_u32(0);
    taps = GatherTaps<0>(p.src, below, offsets, taps);
    taps = GatherTaps<1>(p.src, below, offsets, taps);
    taps = GatherTaps<2>(p.src, below, offsets, taps);
    taps = GatherTaps<3>(p.src, below, offsets, taps);
    const uint32x4_t s00 = vandq_u32(taps, mask8);
    const uint32x4_t s01 = vandq_u32(vshrq_n_u32(taps, 8), mask8);
    const uint32x4_t s10 = vandq_u32(vshrq_n_u32(taps, 16), mask8);
    const uint32x4_t s11 = vshrq_n_u32(taps, 24);
    const uint32x4_t bx = vsubq_u32(full, ax);
    const uint32x4_t by = vsubq_u32(full, ay);
    const uint32x4_t top = vaddq_u32(vmulq_u32(bx, s00), vmulq_u32(ax, s01));
    const uint32x4_t bottom = vaddq_u32(vmulq_u32(bx, s10), vmulq_u32(ax, s11));
    const uint32x4_t values = vshrq_n_u32(vaddq_u32(vmulq_u32(top, by), vmulq_u32(bottom, ay)), 16);
    StoreLane<0>(values, inside, out, c);
    StoreLane<1>(values, inside, out, c);
    StoreLane<2>(values, inside, out, c);
    StoreLane<3>(values, inside, out, c);
  }
}

// Samples one band of a plane with CN interleaved channels.
template <typename T, int CN, typename Position>
void SampleBand(const Plane<T>& p, const Position& pos, const float* m, const cv::Rect& band,
                int scale) {
  if (band.height <= 0 || band.width <= 0) return;
  const Walk walk = StartWalk(m, band, static_cast<float>(scale));
  float x = walk.x;
  float y = walk.y;
  float w = walk.w;
  int row = band.y;
  const int end = band.y + band.height;
  // Source offsets are held in 32-bit lanes.
  const bool lanes = static_cast<int64_t>(p.srcCols) * p.srcRows <= INT32_MAX;
  if (lanes) {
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
      if (p.bilinear) {
        if constexpr (std::is_same<T, uint8_t>::value && CN == 1) {
          // Nothing lies inside a source narrower or lower than 2.
          if (p.srcCols >= 2 && p.srcRows >= 2) {
            VectorRowsU8Bilinear(p, pos, walk, sx, sy, sw, row, band);
          }
        } else {
          VectorRows<T, CN, true>(p, pos, walk, sx, sy, sw, row, band);
        }
      } else {
        VectorRows<T, CN, false>(p, pos, walk, sx, sy, sw, row, band);
      }
    }
  }
  for (; row < end; ++row) {
    ScalarRow<T, CN>(p, pos, walk, x, y, w, row, band);
    x += walk.rowX;
    y += walk.rowY;
    w += walk.rowW;
  }
}

// The band loop of a rectangle: min(height, 16) bands, the first n - 1 of
// height / (n - 1) rows and the last with the rest (possibly none).
template <typename Body>
void ForEachBand(const cv::Rect& rect, const Body& body) {
  const int h = rect.height;
  if (h < 1) return;
  const int n = std::min(h, kMaxBands);
  const int b = n > 1 ? h / (n - 1) : h;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const int first = rect.y + i * b;
    const int rows = i < n - 1 ? b : rect.y + h - first;
    body(cv::Rect(rect.x, first, rect.width, rows));
  }
}

template <typename T, int CN, typename Position>
void WarpRect(const cv::Mat& src, const cv::Rect& rect, cv::Mat& dst, int interpolation,
              const Position& pos, const float* m) {
  const Plane<T> plane{src.ptr<T>(), dst.ptr<T>(), src.cols, src.rows,
                       dst.cols,     rect.x,       rect.y,   interpolation == 1};
  ForEachBand(rect, [&](const cv::Rect& band) { SampleBand<T, CN>(plane, pos, m, band, 1); });
}

template <typename T, typename Position>
void WarpRectChannels(const cv::Mat& src, const cv::Rect& rect, cv::Mat& dst, int interpolation,
                      const Position& pos, const float* m) {
  if (src.channels() == 3) {
    WarpRect<T, 3>(src, rect, dst, interpolation, pos, m);
  } else {
    WarpRect<T, 1>(src, rect, dst, interpolation, pos, m);
  }
}

}  // namespace

template <typename T>
bool Wapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         const cv::Rect& rect, cv::Mat& dst, int interpolation) {
  const cv::Mat m = k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU);
  const DistortPosition pos(k.ptr<float>(), d.ptr<float>());
  WarpRectChannels<T>(src, rect, dst, interpolation, pos, m.ptr<float>());
  return true;
}

template <typename T>
bool Wapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst,
                         int interpolation) {
  const cv::Mat m = h.inv(cv::DECOMP_LU);
  WarpRectChannels<T>(src, rect, dst, interpolation, PlainPosition(1), m.ptr<float>());
  return true;
}

template <typename T>
int Wapper::WarpPlaneRowsDistort(const T* src, T* dst, int srcCols, int srcRows, int dstCols,
                                 int originX, int originY, const float* k, const float* d,
                                 const float* m, const cv::Rect& band, int scale,
                                 int interpolation) {
  const Plane<T> plane{src, dst, srcCols, srcRows, dstCols, originX, originY, interpolation == 1};
  SampleBand<T, 1>(plane, DistortPosition(k, d), m, band, scale);
  return 1;
}

template <typename T>
int Wapper::WarpPlaneRows(const T* src, T* dst, int srcCols, int srcRows, int dstCols, int originX,
                          int originY, const float* m, const cv::Rect& band, int scale,
                          int interpolation) {
  const Plane<T> plane{src, dst, srcCols, srcRows, dstCols, originX, originY, interpolation == 1};
  SampleBand<T, 1>(plane, PlainPosition(scale), m, band, scale);
  return 1;
}

template bool Wapper::WarpRectBGR<uint8_t>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                           const cv::Mat&, const cv::Rect&, cv::Mat&, int);
template bool Wapper::WarpRectBGR<uint16_t>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                            const cv::Mat&, const cv::Rect&, cv::Mat&, int);
template bool Wapper::WarpRectBGR<uint8_t>(const cv::Mat&, const cv::Mat&, const cv::Rect&,
                                           cv::Mat&, int);
template bool Wapper::WarpRectBGR<uint16_t>(const cv::Mat&, const cv::Mat&, const cv::Rect&,
                                            cv::Mat&, int);
template int Wapper::WarpPlaneRowsDistort<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int,
                                                   int, const float*, const float*, const float*,
                                                   const cv::Rect&, int, int);
template int Wapper::WarpPlaneRowsDistort<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int,
                                                    int, const float*, const float*, const float*,
                                                    const cv::Rect&, int, int);
template int Wapper::WarpPlaneRows<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int, int,
                                            const float*, const cv::Rect&, int, int);
template int Wapper::WarpPlaneRows<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int,
                                             const float*, const cv::Rect&, int, int);

}  // namespace zq
