// Rectangle and whole-image warps of gray and BGR images and their row-band
// samplers.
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
#include "mapper/image_checks.h"
#include "mapper/wapper_bands.h"

namespace zq {

namespace {

using wapper_internal::ForEachBand;
using wapper_internal::StartWalk;
using wapper_internal::TruncInRange;
using wapper_internal::Walk;

// Columns per vector pass before the gathers.
constexpr int kChunk = 64;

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
inline uint16_t LoadPair16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Rows of a 4 x 4 block of 32-bit values given as its four columns.
inline void Transpose4(const uint32x4_t* in, uint32x4_t* out) {
  const uint32x4_t t0 = vzip1q_u32(in[0], in[1]);
  const uint32x4_t t1 = vzip2q_u32(in[0], in[1]);
  const uint32x4_t t2 = vzip1q_u32(in[2], in[3]);
  const uint32x4_t t3 = vzip2q_u32(in[2], in[3]);
  out[0] = vreinterpretq_u32_u64(vzip1q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
  out[1] = vreinterpretq_u32_u64(vzip2q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
  out[2] = vreinterpretq_u32_u64(vzip1q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
  out[3] = vreinterpretq_u32_u64(vzip2q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
}

// Per sample of the 8-bit one-channel path: the source offset of the top-left
// tap (0 when the position is not used) and ax | ay << 8 | used << 16.
constexpr uint32_t kUsed = 1u << 16;

// Four neighbouring pixels of one row from their offsets (every fourth value
// from `offsets`) and weights, with the scalar form's unsigned 32-bit
// arithmetic; pixels not used keep the destination's bytes.
inline void BilinearU8x4(const uint8_t* src, size_t below, const uint32_t* offsets,
                         uint32x4_t weights, uint8_t* dst) {
  // Pairs of the upper row in the even 16-bit lanes, of the lower row in the
  // odd ones.
  const uint8_t* upper = src;
  const uint8_t* lower = src + below;
  uint16x8_t pairs = vdupq_n_u16(0);
  pairs = vsetq_lane_u16(LoadPair16(upper + offsets[0]), pairs, 0);
  pairs = vsetq_lane_u16(LoadPair16(lower + offsets[0]), pairs, 1);
  pairs = vsetq_lane_u16(LoadPair16(upper + offsets[4]), pairs, 2);
  pairs = vsetq_lane_u16(LoadPair16(lower + offsets[4]), pairs, 3);
  pairs = vsetq_lane_u16(LoadPair16(upper + offsets[8]), pairs, 4);
  pairs = vsetq_lane_u16(LoadPair16(lower + offsets[8]), pairs, 5);
  pairs = vsetq_lane_u16(LoadPair16(upper + offsets[12]), pairs, 6);
  pairs = vsetq_lane_u16(LoadPair16(lower + offsets[12]), pairs, 7);
  // Little-endian lanes: S00 | S01 << 8 | S10 << 16 | S11 << 24 per pixel.
  const uint32x4_t taps = vreinterpretq_u32_u16(pairs);
  const uint32x4_t mask8 = vdupq_n_u32(255);
  const uint32x4_t full = vdupq_n_u32(256);
  const uint32x4_t ax = vandq_u32(weights, mask8);
  const uint32x4_t ay = vandq_u32(vshrq_n_u32(weights, 8), mask8);
  const uint32x4_t s00 = vandq_u32(taps, mask8);
  const uint32x4_t s01 = vandq_u32(vshrq_n_u32(taps, 8), mask8);
  const uint32x4_t s10 = vandq_u32(vshrq_n_u32(taps, 16), mask8);
  const uint32x4_t s11 = vshrq_n_u32(taps, 24);
  const uint32x4_t bx = vsubq_u32(full, ax);
  const uint32x4_t by = vsubq_u32(full, ay);
  const uint32x4_t top = vaddq_u32(vmulq_u32(bx, s00), vmulq_u32(ax, s01));
  const uint32x4_t bottom = vaddq_u32(vmulq_u32(bx, s10), vmulq_u32(ax, s11));
  const uint32x4_t values = vshrq_n_u32(vaddq_u32(vmulq_u32(top, by), vmulq_u32(bottom, ay)), 16);
  // The low byte of each value and the "used" flags (byte 2 of each weight),
  // four bytes each.
  static const uint8_t kLowBytes[16] = {0,   4,   8,   12,  255, 255, 255, 255,
                                        255, 255, 255, 255, 255, 255, 255, 255};
  static const uint8_t kUsedBytes[16] = {2,   6,   10,  14,  255, 255, 255, 255,
                                         255, 255, 255, 255, 255, 255, 255, 255};
  const uint32_t v = vgetq_lane_u32(
      vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(values), vld1q_u8(kLowBytes))), 0);
  const uint32_t m = vgetq_lane_u32(
      vreinterpretq_u32_u8(vqtbl1q_u8(vreinterpretq_u8_u32(weights), vld1q_u8(kUsedBytes))), 0);
  if (m == 0) return;
  if (m == 0x01010101u) {
    std::memcpy(dst, &v, 4);
    return;
  }
  const uint32_t keep = m * 0xFFu;
  uint32_t old;
  std::memcpy(&old, dst, 4);
  const uint32_t merged = (old & ~keep) | (v & keep);
  std::memcpy(dst, &merged, 4);
}

// Byte tables of the three-channel sampler (255: a zero byte).
constexpr uint8_t Z = 255;
// Taps in output order: vector j holds samples 4j .. 4j + 3 of the four
// pixels' twelve (pixel k, channel c is sample 3k + c), one per 32-bit lane.
// Pixels 0, 1 come from `lo` (at bytes 0 and 8), pixels 2, 3 from `hi`; the
// left tap of channel c is byte c of the pixel, the right one byte 3 + c.
alignas(16) constexpr uint8_t kLeft0[16] = {0, Z, Z, Z, 1, Z, Z, Z, 2, Z, Z, Z, 8, Z, Z, Z};
alignas(16) constexpr uint8_t kRight0[16] = {3, Z, Z, Z, 4, Z, Z, Z, 5, Z, Z, Z, 11, Z, Z, Z};
alignas(16) constexpr uint8_t kLeft1Lo[16] = {9, Z, Z, Z, 10, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
alignas(16) constexpr uint8_t kLeft1Hi[16] = {Z, Z, Z, Z, Z, Z, Z, Z, 0, Z, Z, Z, 1, Z, Z, Z};
alignas(16) constexpr uint8_t kRight1Lo[16] = {12, Z, Z, Z, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
alignas(16) constexpr uint8_t kRight1Hi[16] = {Z, Z, Z, Z, Z, Z, Z, Z, 3, Z, Z, Z, 4, Z, Z, Z};
alignas(16) constexpr uint8_t kLeft2[16] = {2, Z, Z, Z, 8, Z, Z, Z, 9, Z, Z, Z, 10, Z, Z, Z};
alignas(16) constexpr uint8_t kRight2[16] = {5, Z, Z, Z, 11, Z, Z, Z, 12, Z, Z, Z, 13, Z, Z, Z};
// Weights ax (byte 4k of the weights) of the samples of vector j; ay is the
// next byte.
alignas(16) constexpr uint8_t kAx0[16] = {0, Z, Z, Z, 0, Z, Z, Z, 0, Z, Z, Z, 4, Z, Z, Z};
alignas(16) constexpr uint8_t kAx1[16] = {4, Z, Z, Z, 4, Z, Z, Z, 8, Z, Z, Z, 8, Z, Z, Z};
alignas(16) constexpr uint8_t kAx2[16] = {8, Z, Z, Z, 12, Z, Z, Z, 12, Z, Z, Z, 12, Z, Z, Z};
alignas(16) constexpr uint8_t kAy0[16] = {1, Z, Z, Z, 1, Z, Z, Z, 1, Z, Z, Z, 5, Z, Z, Z};
alignas(16) constexpr uint8_t kAy1[16] = {5, Z, Z, Z, 5, Z, Z, Z, 9, Z, Z, Z, 9, Z, Z, Z};
alignas(16) constexpr uint8_t kAy2[16] = {9, Z, Z, Z, 13, Z, Z, Z, 13, Z, Z, Z, 13, Z, Z, Z};
// The low bytes of vector j's lanes at output bytes 4j .. 4j + 3.
alignas(16) constexpr uint8_t kPack0[16] = {0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
alignas(16) constexpr uint8_t kPack1[16] = {Z, Z, Z, Z, 0, 4, 8, 12, Z, Z, Z, Z, Z, Z, Z, Z};
alignas(16) constexpr uint8_t kPack2[16] = {Z, Z, Z, Z, Z, Z, Z, Z, 0, 4, 8, 12, Z, Z, Z, Z};

inline uint8x16_t Pick(uint8x16_t v, const uint8_t* table) {
  return vqtbl1q_u8(v, vld1q_u8(table));
}

// Two neighbouring BGR pixels (six bytes) in the low bytes of a 64-bit value;
// eight bytes are read where the source holds them.
inline uint64_t LoadTwoPixels(const uint8_t* p, bool eight) {
  if (eight) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  uint32_t a;
  uint16_t b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + 4, 2);
  return a | static_cast<uint64_t>(b) << 32;
}

// One vector of the three-channel sampler: samples with left taps `l0`,
// right taps `r0` (upper row), `l1`, `r1` (lower row) and weights ax, ay.
inline uint32x4_t Weigh(uint32x4_t l0, uint32x4_t r0, uint32x4_t l1, uint32x4_t r1, uint32x4_t ax,
                        uint32x4_t ay) {
  const uint32x4_t full = vdupq_n_u32(256);
  const uint32x4_t bx = vsubq_u32(full, ax);
  const uint32x4_t by = vsubq_u32(full, ay);
  const uint32x4_t top = vaddq_u32(vmulq_u32(bx, l0), vmulq_u32(ax, r0));
  const uint32x4_t bottom = vaddq_u32(vmulq_u32(bx, l1), vmulq_u32(ax, r1));
  return vshrq_n_u32(vaddq_u32(vmulq_u32(top, by), vmulq_u32(bottom, ay)), 16);
}

inline uint32x4_t AsU32(uint8x16_t v) { return vreinterpretq_u32_u8(v); }

// BilinearU8x4 for three channels: the four pixels' taps are read as byte
// vectors and sorted into output order by table look-ups. Pixel pairs at
// byte offsets below `eightBelow` are read as eight bytes (the lower row's
// stays inside the source), the others as six.
inline void BilinearU8C3x4(const uint8_t* src, size_t below, const uint32_t* offsets,
                           uint32x4_t weights, uint8_t* dst, size_t eightBelow) {
  uint64_t upper[4], lower[4];
  for (int k = 0; k < 4; ++k) {
    const size_t o = static_cast<size_t>(offsets[4 * k]) * 3;
    const bool eight = o < eightBelow;
    upper[k] = LoadTwoPixels(src + o, eight);
    lower[k] = LoadTwoPixels(src + o + below, eight);
  }
  // Lane inserts (not 64-bit halves through memory) build the byte vectors.
  const auto pair = [](uint64_t a, uint64_t b) {
    return vreinterpretq_u8_u64(vsetq_lane_u64(b, vdupq_n_u64(a), 1));
  };
  const uint8x16_t u01 = pair(upper[0], upper[1]);
  const uint8x16_t u23 = pair(upper[2], upper[3]);
  const uint8x16_t d01 = pair(lower[0], lower[1]);
  const uint8x16_t d23 = pair(lower[2], lower[3]);
  const uint8x16_t w = vreinterpretq_u8_u32(weights);

  const uint32x4_t v0 =
      Weigh(AsU32(Pick(u01, kLeft0)), AsU32(Pick(u01, kRight0)), AsU32(Pick(d01, kLeft0)),
            AsU32(Pick(d01, kRight0)), AsU32(Pick(w, kAx0)), AsU32(Pick(w, kAy0)));
  const uint32x4_t v1 = Weigh(AsU32(vorrq_u8(Pick(u01, kLeft1Lo), Pick(u23, kLeft1Hi))),
                              AsU32(vorrq_u8(Pick(u01, kRight1Lo), Pick(u23, kRight1Hi))),
                              AsU32(vorrq_u8(Pick(d01, kLeft1Lo), Pick(d23, kLeft1Hi))),
                              AsU32(vorrq_u8(Pick(d01, kRight1Lo), Pick(d23, kRight1Hi))),
                              AsU32(Pick(w, kAx1)), AsU32(Pick(w, kAy1)));
  const uint32x4_t v2 =
      Weigh(AsU32(Pick(u23, kLeft2)), AsU32(Pick(u23, kRight2)), AsU32(Pick(d23, kLeft2)),
            AsU32(Pick(d23, kRight2)), AsU32(Pick(w, kAx2)), AsU32(Pick(w, kAy2)));
  const uint8x16_t packed = vorrq_u8(
      vorrq_u8(Pick(vreinterpretq_u8_u32(v0), kPack0), Pick(vreinterpretq_u8_u32(v1), kPack1)),
      Pick(vreinterpretq_u8_u32(v2), kPack2));

  static const uint8_t kUsedBytes[16] = {2, 6, 10, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
  const uint32_t m = vgetq_lane_u32(AsU32(Pick(w, kUsedBytes)), 0);
  if (m == 0) return;
  if (m == 0x01010101u) {
    const uint64_t first = vgetq_lane_u64(vreinterpretq_u64_u8(packed), 0);
    const uint32_t last = vgetq_lane_u32(vreinterpretq_u32_u8(packed), 2);
    std::memcpy(dst, &first, 8);
    std::memcpy(dst + 8, &last, 4);
    return;
  }
  uint8_t bytes[16];
  vst1q_u8(bytes, packed);
  for (int k = 0; k < 4; ++k) {
    if ((m >> (8 * k)) & 1u) std::memcpy(dst + 3 * k, bytes + 3 * k, 3);
  }
}

// VectorRows for one-channel 8-bit bilinear sampling, the live path. Per
// chunk the position pass stores offsets and weights (lane = row); the
// sample pass then takes four pixels of a row at a time, gathering and
// weighting them in vector lanes with the scalar form's arithmetic. Needs a
// source of at least 2 x 2 (positions are used only inside such a source, and
// unused ones read its first two rows).
template <int CN, typename Position>
void VectorRowsU8Bilinear(const Plane<uint8_t>& p, const Position& pos, const Walk& walk,
                          const float* sx, const float* sy, const float* sw, int row,
                          const cv::Rect& band) {
  alignas(16) uint32_t offsets[4 * kChunk];
  alignas(16) uint32_t weights[4 * kChunk];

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
  const uint32x4_t cols = vdupq_n_u32(static_cast<uint32_t>(p.srcCols));
  const uint32x4_t mask8 = vdupq_n_u32(255);
  const uint32x4_t used = vdupq_n_u32(kUsed);
  const size_t below = static_cast<size_t>(p.srcCols);

  const size_t belowBytes = below * CN;
  const size_t total = static_cast<size_t>(p.srcCols) * p.srcRows * CN;
  // Pixel pairs read as eight bytes stay inside the source.
  const size_t eightBelow = total >= belowBytes + 8 ? total - belowBytes - 7 : 0;

  uint8_t* out[4];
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
      // px * 256 is exact; for px >= 0 its truncation holds trunc(px) above
      // the eight fraction bits.
      const int32x4_t fx = TruncInRange(vmulq_f32(px, fixed));
      const int32x4_t fy = TruncInRange(vmulq_f32(py, fixed));
      // Unused lanes may hold anything: their offsets (wrapping unsigned
      // arithmetic) are replaced by 0.
      const uint32x4_t ix = vreinterpretq_u32_s32(vshrq_n_s32(fx, 8));
      const uint32x4_t iy = vreinterpretq_u32_s32(vshrq_n_s32(fy, 8));
      const uint32x4_t ax = vandq_u32(vreinterpretq_u32_s32(fx), mask8);
      const uint32x4_t ay = vandq_u32(vreinterpretq_u32_s32(fy), mask8);
      vst1q_u32(offsets + 4 * c, vandq_u32(vaddq_u32(vmulq_u32(iy, cols), ix), inside));
      vst1q_u32(weights + 4 * c,
                vorrq_u32(vorrq_u32(ax, vshlq_n_u32(ay, 8)), vandq_u32(inside, used)));
    }
    int c = 0;
    for (; c + 4 <= n; c += 4) {
      uint32x4_t in[4], wt[4];
      for (int k = 0; k < 4; ++k) in[k] = vld1q_u32(weights + 4 * (c + k));
      Transpose4(in, wt);
      for (int l = 0; l < 4; ++l) {
        if constexpr (CN == 1) {
          BilinearU8x4(p.src, below, offsets + 4 * c + l, wt[l], out[l] + c0 + c);
        } else {
          BilinearU8C3x4(p.src, belowBytes, offsets + 4 * c + l, wt[l],
                         out[l] + static_cast<size_t>(c0 + c) * 3, eightBelow);
        }
      }
    }
    for (; c < n; ++c) {
      for (int l = 0; l < 4; ++l) {
        const uint32_t wt = weights[4 * c + l];
        if ((wt & kUsed) == 0) continue;
        const uint8_t* p0 = p.src + static_cast<size_t>(offsets[4 * c + l]) * CN;
        Bilinear<uint8_t, CN>(p0, p0 + belowBytes, wt & 255u, (wt >> 8) & 255u,
                              out[l] + static_cast<size_t>(c0 + c) * CN);
      }
    }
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
        if constexpr (std::is_same<T, uint8_t>::value) {
          // Nothing lies inside a source narrower or lower than 2.
          if (p.srcCols >= 2 && p.srcRows >= 2) {
            VectorRowsU8Bilinear<CN>(p, pos, walk, sx, sy, sw, row, band);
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

// The bands of `rect` (target-frame coordinates) into dst element
// dst.cols * (y - origin.y) + (x - origin.x).
template <typename T, int CN, typename Position>
void WarpRect(const cv::Mat& src, const cv::Rect& rect, cv::Mat& dst, int interpolation,
              const Position& pos, const float* m, cv::Point origin) {
  const Plane<T> plane{src.ptr<T>(), dst.ptr<T>(), src.cols, src.rows,
                       dst.cols,     origin.x,     origin.y, interpolation == 1};
  ForEachBand(rect, [&](const cv::Rect& band) { SampleBand<T, CN>(plane, pos, m, band, 1); });
}

template <typename T, typename Position>
void WarpRectChannels(const cv::Mat& src, const cv::Rect& rect, cv::Mat& dst, int interpolation,
                      const Position& pos, const float* m, cv::Point origin) {
  if (src.channels() == 3) {
    WarpRect<T, 3>(src, rect, dst, interpolation, pos, m, origin);
  } else {
    WarpRect<T, 1>(src, rect, dst, interpolation, pos, m, origin);
  }
}

// The whole-image warps write frame pixel (x, y) to dst pixel (x, y): the
// rectangle is clipped to dst's frame, so no write leaves it.
template <typename T, typename Position>
void WarpFull(const cv::Mat& src, const cv::Rect& rect, cv::Mat& dst, const Position& pos,
              const float* m) {
  const cv::Rect inside = mapper_internal::Clip(rect, cv::Rect(0, 0, dst.cols, dst.rows));
  if (inside.empty()) return;
  WarpRectChannels<T>(src, inside, dst, 1, pos, m, cv::Point(0, 0));
}

}  // namespace

template <typename T>
bool Wapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                         const cv::Rect& rect, cv::Mat& dst, int interpolation) {
  const cv::Mat m = k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU);
  const DistortPosition pos(k.ptr<float>(), d.ptr<float>());
  WarpRectChannels<T>(src, rect, dst, interpolation, pos, m.ptr<float>(), rect.tl());
  return true;
}

template <typename T>
bool Wapper::WarpRectBGR(const cv::Mat& src, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst,
                         int interpolation) {
  const cv::Mat m = h.inv(cv::DECOMP_LU);
  WarpRectChannels<T>(src, rect, dst, interpolation, PlainPosition(1), m.ptr<float>(), rect.tl());
  return true;
}

template <typename T>
bool Wapper::WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& h, cv::Mat& dst) {
  const cv::Mat m = h.inv(cv::DECOMP_LU);
  WarpFull<T>(src, rect, dst, PlainPosition(1), m.ptr<float>());
  return true;
}

template <typename T>
bool Wapper::WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& k,
                         const cv::Mat& d, const cv::Mat& h, cv::Mat& dst) {
  const cv::Mat m = k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU);
  WarpFull<T>(src, rect, dst, DistortPosition(k.ptr<float>(), d.ptr<float>()), m.ptr<float>());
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
template bool Wapper::WarpFullBGR<uint8_t>(const cv::Mat&, const cv::Rect&, const cv::Mat&,
                                           cv::Mat&);
template bool Wapper::WarpFullBGR<uint16_t>(const cv::Mat&, const cv::Rect&, const cv::Mat&,
                                            cv::Mat&);
template bool Wapper::WarpFullBGR<uint8_t>(const cv::Mat&, const cv::Rect&, const cv::Mat&,
                                           const cv::Mat&, const cv::Mat&, cv::Mat&);
template bool Wapper::WarpFullBGR<uint16_t>(const cv::Mat&, const cv::Rect&, const cv::Mat&,
                                            const cv::Mat&, const cv::Mat&, cv::Mat&);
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
