#include "cvhpc/hpc_remap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"

namespace cvhpc {

int16_t bilinearTableQ15[kInterTabSize2 * 4];
float bilinearTableF32[kInterTabSize2 * 4];
int16_t lanczos4TableQ15[kInterTabSize2 * 64];
float lanczos4TableF32[kInterTabSize2 * 64];

namespace {

// ---------------------------------------------------------------------------
// Interpolation tables

void bilinearCoeffs(float t, float* c) {
  c[0] = 1.f - t;
  c[1] = t;
}

// Lanczos window of radius 4 at the eight taps around sub-position t, through
// one sine and one cosine and the angle-addition rule, normalised to sum 1.
void lanczos4Coeffs(float t, float* c) {
  if (t < FLT_EPSILON) {
    for (int i = 0; i < 8; ++i) c[i] = 0.f;
    c[3] = 1.f;
    return;
  }
  static const double s45 = 0.70710678118654752440084436210485;
  static const double cs[8][2] = {{1, 0},  {-s45, -s45}, {0, 1},  {s45, -s45},
                                  {-1, 0}, {s45, s45},   {0, -1}, {-s45, s45}};
  float sum = 0.f;
  const double y0 = -(t + 3) * CV_PI * 0.25;
  const double s0 = std::sin(y0);
  const double c0 = std::cos(y0);
  for (int i = 0; i < 8; ++i) {
    const double y = -(t + 3 - i) * CV_PI * 0.25;
    c[i] = static_cast<float>((cs[i][0] * s0 + cs[i][1] * c0) / (y * y));
    sum += c[i];
  }
  const float inv = 1.f / sum;
  for (int i = 0; i < 8; ++i) c[i] *= inv;
}

int16_t saturateQ15(float v) {
  const long r = std::lrint(v);  // nearest, ties to even
  return static_cast<int16_t>(std::min<long>(std::max<long>(r, SHRT_MIN), SHRT_MAX));
}

// Fills one pair of tables with n x n weights per entry.
void buildTables2D(int n, void (*coeffs)(float, float*), int16_t* itab, float* ftab) {
  float c1d[kInterTabSize][8];
  for (int i = 0; i < kInterTabSize; ++i) {
    coeffs(static_cast<float>(i) / kInterTabSize, c1d[i]);
  }
  const int n2 = n * n;
  for (int i = 0; i < kInterTabSize; ++i) {
    for (int j = 0; j < kInterTabSize; ++j) {
      int16_t* it = itab + (i * kInterTabSize + j) * n2;
      float* ft = ftab + (i * kInterTabSize + j) * n2;
      int isum = 0;
      for (int k1 = 0; k1 < n; ++k1) {
        const float vy = c1d[i][k1];
        for (int k2 = 0; k2 < n; ++k2) {
          const float v = vy * c1d[j][k2];
          ft[k1 * n + k2] = v;
          it[k1 * n + k2] = saturateQ15(v * kInterRemapCoefScale);
          isum += it[k1 * n + k2];
        }
      }
      if (isum == kInterRemapCoefScale) continue;
      // Put the rounding error on one tap of the central 2 x 2 block (for the
      // bilinear kernel only its bottom-right tap lies inside the kernel).
      const int diff = isum - kInterRemapCoefScale;
      const int half = n / 2;
      const int lim = std::min(half + 2, n);
      int mk1 = half, mk2 = half, Mk1 = half, Mk2 = half;
      for (int k1 = half; k1 < lim; ++k1) {
        for (int k2 = half; k2 < lim; ++k2) {
          if (it[k1 * n + k2] < it[mk1 * n + mk2]) {
            mk1 = k1;
            mk2 = k2;
          } else if (it[k1 * n + k2] > it[Mk1 * n + Mk2]) {
            Mk1 = k1;
            Mk2 = k2;
          }
        }
      }
      if (diff < 0) {
        it[Mk1 * n + Mk2] = static_cast<int16_t>(it[Mk1 * n + Mk2] - diff);
      } else {
        it[mk1 * n + mk2] = static_cast<int16_t>(it[mk1 * n + mk2] - diff);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Map conversion: (x, y) floats to 16-bit integer parts and a 10-bit fraction.

inline int32_t truncSat(float v) {
  // The vector unit's float-to-int conversion: toward zero, saturating, NaN 0.
  if (!(v == v)) return 0;
  if (v >= 2147483648.f) return INT32_MAX;
  if (v < -2147483648.f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(v, SHRT_MIN), SHRT_MAX));
}

void convertMapRow(const float* m, int w, int16_t* xs, int16_t* ys, uint16_t* fs) {
  int x = 0;
  const float32x4_t scale = vdupq_n_f32(static_cast<float>(kInterTabSize));
  const uint32x4_t signMask = vdupq_n_u32(0x80000000u);
  const uint32x4_t halfBits = vreinterpretq_u32_f32(vdupq_n_f32(0.5f));
  const int32x4_t fracMask = vdupq_n_s32(kInterTabSize - 1);
  for (; x <= w - 4; x += 4) {
    const float32x4x2_t v = vld2q_f32(m + 2 * x);
    const float32x4_t tx = vmulq_f32(v.val[0], scale);
    const float32x4_t ty = vmulq_f32(v.val[1], scale);
    const float32x4_t hx =
        vreinterpretq_f32_u32(vorrq_u32(vandq_u32(vreinterpretq_u32_f32(tx), signMask), halfBits));
    const float32x4_t hy =
        vreinterpretq_f32_u32(vorrq_u32(vandq_u32(vreinterpretq_u32_f32(ty), signMask), halfBits));
    const int32x4_t X = vcvtq_s32_f32(vaddq_f32(tx, hx));
    const int32x4_t Y = vcvtq_s32_f32(vaddq_f32(ty, hy));
    vst1_s16(xs + x, vqmovn_s32(vshrq_n_s32(X, kInterTabBits)));
    vst1_s16(ys + x, vqmovn_s32(vshrq_n_s32(Y, kInterTabBits)));
    const int32x4_t f =
        vaddq_s32(vandq_s32(X, fracMask), vshlq_n_s32(vandq_s32(Y, fracMask), kInterTabBits));
    vst1_u16(fs + x, vmovn_u32(vreinterpretq_u32_s32(f)));
  }
  for (; x < w; ++x) {
    const float tx = m[2 * x] * static_cast<float>(kInterTabSize);
    const float ty = m[2 * x + 1] * static_cast<float>(kInterTabSize);
    const int32_t X = truncSat(tx + std::copysign(0.5f, tx));
    const int32_t Y = truncSat(ty + std::copysign(0.5f, ty));
    xs[x] = sat16(X >> kInterTabBits);
    ys[x] = sat16(Y >> kInterTabBits);
    fs[x] = static_cast<uint16_t>((X & (kInterTabSize - 1)) +
                                  ((Y & (kInterTabSize - 1)) << kInterTabBits));
  }
}

// ---------------------------------------------------------------------------
// Per-row workers

// Destination pixels are visited in tiles of kTileRows rows by kTileCols
// columns, so that the source samples a tile reads stay in the cache.
constexpr int kTileRows = 8;
constexpr int kTileCols = 256;

struct RowArgs {
  const cv::Mat* src;
  uint8_t* dst;
  const int16_t* xs;
  const int16_t* ys;
  const uint16_t* fs;
  int width;
  int borderMode;
  const void* border;  // CN samples of the destination type
};

template <typename T>
inline T castQ15(int32_t s) {
  const int32_t v = (s + (1 << (kInterRemapCoefBits - 1))) >> kInterRemapCoefBits;
  const int32_t hi = std::numeric_limits<T>::max();
  return static_cast<T>(v < 0 ? 0 : (v > hi ? hi : v));
}

// What a row worker reads of the source: its size, the exclusive bounds of
// the top-left tap of a window of `taps` x `taps` lying wholly inside
// (compared unsigned, so negative taps fail too), its row step and first byte.
struct SourceGeometry {
  int ws, hs;
  unsigned lw, lh;
  size_t step;
  const uint8_t* base;
};

inline SourceGeometry sourceGeometry(const cv::Mat& src, int taps) {
  return {src.cols,
          src.rows,
          static_cast<unsigned>(std::max(src.cols - (taps - 1), 0)),
          static_cast<unsigned>(std::max(src.rows - (taps - 1), 0)),
          src.step[0],
          src.data};
}

// Points rows[0..7] at `block`, filled with the 8 x 8 Lanczos window of CN
// interleaved channels whose top-left tap is (x0, y0): the taps inside the
// source, zeros for the rest.
template <typename T, int CN>
inline void gatherLanczosWindow(const uint8_t* base, size_t step, int ws, int hs, int x0, int y0,
                                T (&block)[8][8 * CN], const T** rows) {
  for (int k = 0; k < 8; ++k) {
    const int yy = y0 + k;
    for (int t = 0; t < 8 * CN; ++t) block[k][t] = T(0);
    if (yy >= 0 && yy < hs) {
      const T* row = reinterpret_cast<const T*>(base + yy * step);
      for (int t = 0; t < 8; ++t) {
        const int xx = x0 + t;
        if (xx < 0 || xx >= ws) continue;
        for (int c = 0; c < CN; ++c) block[k][t * CN + c] = row[xx * CN + c];
      }
    }
    rows[k] = block[k];
  }
}

// 8-bit one channel, bilinear, four inside pixels a time.
inline void bilinearU8C1Inside4(const uint8_t* base, size_t step, const int16_t* xs,
                                const int16_t* ys, const uint16_t* fs, uint8_t* out) {
  // The 2 x 2 neighbourhoods as 16 bytes (p00 p01 p10 p11 per pixel) and the
  // four weight quadruples as two 8-lane vectors.
  uint32x4_t q = vdupq_n_u32(0);
  uint16_t a, b;
  const uint8_t* p = base + ys[0] * step + xs[0];
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + step, 2);
  q = vsetq_lane_u32(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16), q, 0);
  p = base + ys[1] * step + xs[1];
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + step, 2);
  q = vsetq_lane_u32(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16), q, 1);
  p = base + ys[2] * step + xs[2];
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + step, 2);
  q = vsetq_lane_u32(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16), q, 2);
  p = base + ys[3] * step + xs[3];
  std::memcpy(&a, p, 2);
  std::memcpy(&b, p + step, 2);
  q = vsetq_lane_u32(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16), q, 3);
  const uint8x16_t px = vreinterpretq_u8_u32(q);
  const int16x8_t p01 = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(px)));
  const int16x8_t p23 = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(px)));
  const int16x8_t w01 =
      vcombine_s16(vld1_s16(bilinearTableQ15 + fs[0] * 4), vld1_s16(bilinearTableQ15 + fs[1] * 4));
  const int16x8_t w23 =
      vcombine_s16(vld1_s16(bilinearTableQ15 + fs[2] * 4), vld1_s16(bilinearTableQ15 + fs[3] * 4));
  const int32x4_t m0 = vmull_s16(vget_low_s16(p01), vget_low_s16(w01));
  const int32x4_t m1 = vmull_s16(vget_high_s16(p01), vget_high_s16(w01));
  const int32x4_t m2 = vmull_s16(vget_low_s16(p23), vget_low_s16(w23));
  const int32x4_t m3 = vmull_s16(vget_high_s16(p23), vget_high_s16(w23));
  // Pairwise sums: pixel i's four products add up in lane i.
  const int32x4_t s = vpaddq_s32(vpaddq_s32(m0, m1), vpaddq_s32(m2, m3));
  const int32x4_t r =
      vshrq_n_s32(vaddq_s32(s, vdupq_n_s32(1 << (kInterRemapCoefBits - 1))), kInterRemapCoefBits);
  const uint16x4_t r16 = vqmovun_s32(r);
  const uint8x8_t r8 = vqmovn_u16(vcombine_u16(r16, r16));
  const uint32_t v = vget_lane_u32(vreinterpret_u32_u8(r8), 0);
  std::memcpy(out, &v, 4);
}

// 8-bit two or three channels, bilinear, one inside pixel: the channels of
// the two taps of a row side by side in 16-bit lanes, each tap's lanes
// multiplied by its weight. Reads 8 bytes from each row.
template <int CN>
inline void bilinearU8CnInside(const uint8_t* p0, const uint8_t* p1, const int16_t* wt,
                               uint8_t* out) {
  const int16x8_t a16 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p0)));
  const int16x8_t b16 = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p1)));
  int32x4_t acc = vmull_n_s16(vget_low_s16(a16), wt[0]);
  acc = vmlal_n_s16(acc, vget_low_s16(vextq_s16(a16, a16, CN)), wt[1]);
  acc = vmlal_n_s16(acc, vget_low_s16(b16), wt[2]);
  acc = vmlal_n_s16(acc, vget_low_s16(vextq_s16(b16, b16, CN)), wt[3]);
  const int32x4_t r =
      vshrq_n_s32(vaddq_s32(acc, vdupq_n_s32(1 << (kInterRemapCoefBits - 1))), kInterRemapCoefBits);
  const uint16x4_t r16 = vqmovun_s32(r);
  const uint8x8_t r8 = vqmovn_u16(vcombine_u16(r16, r16));
  const uint32_t v = vget_lane_u32(vreinterpret_u32_u8(r8), 0);
  std::memcpy(out, &v, CN);
}

// Four inside pixels of 8-bit three channels. The 12 samples (4 pixels x 3
// channels, in output order) sit in three 32-bit vectors; each is the sum of
// one product per tap. Reads 8 bytes at each tap row.
inline void bilinearU8C3Inside4(const uint8_t* base, size_t step, const int16_t* xs,
                                const int16_t* ys, const uint16_t* fs, uint8_t* out) {
  const uint8_t* p0 = base + ys[0] * step + xs[0] * 3;
  const uint8_t* p1 = base + ys[1] * step + xs[1] * 3;
  const uint8_t* p2 = base + ys[2] * step + xs[2] * 3;
  const uint8_t* p3 = base + ys[3] * step + xs[3] * 3;
  // Each row: pixels (0, 1), (1, 2) and (2, 3) side by side, 8 bytes each.
  const uint8x16_t t01 = vcombine_u8(vld1_u8(p0), vld1_u8(p1));
  const uint8x16_t t23 = vcombine_u8(vld1_u8(p2), vld1_u8(p3));
  const uint8x16_t t12 = vextq_u8(t01, t23, 8);
  const uint8x16_t b01 = vcombine_u8(vld1_u8(p0 + step), vld1_u8(p1 + step));
  const uint8x16_t b23 = vcombine_u8(vld1_u8(p2 + step), vld1_u8(p3 + step));
  const uint8x16_t b12 = vextq_u8(b01, b23, 8);
  // The weight quadruples the same way, as bytes.
  const uint8x16_t w01 = vreinterpretq_u8_s16(
      vcombine_s16(vld1_s16(bilinearTableQ15 + fs[0] * 4), vld1_s16(bilinearTableQ15 + fs[1] * 4)));
  const uint8x16_t w23 = vreinterpretq_u8_s16(
      vcombine_s16(vld1_s16(bilinearTableQ15 + fs[2] * 4), vld1_s16(bilinearTableQ15 + fs[3] * 4)));
  const uint8x16_t w12 = vextq_u8(w01, w23, 8);

  // Byte picks that widen to 32-bit lanes (255 gives 0). Samples: lanes 0-3
  // are pixel 0 channels 0-2 and pixel 1 channel 0, from the (0, 1) vector;
  // lanes 4-7 from (1, 2); lanes 8-11 from (2, 3). The right tap is 3 bytes on.
#define ZQ_P(a, b, c, d) \
  { a, 255, 255, 255, b, 255, 255, 255, c, 255, 255, 255, d, 255, 255, 255 }
  static const uint8_t kPix[6][16] = {ZQ_P(0, 1, 2, 8),   ZQ_P(3, 4, 5, 11), ZQ_P(1, 2, 8, 9),
                                      ZQ_P(4, 5, 11, 12), ZQ_P(2, 8, 9, 10), ZQ_P(5, 11, 12, 13)};
#undef ZQ_P
  // Weights are non-negative, so the low and high bytes widen unsigned. Tap
  // k's weight of the pixels of each lane: (0 0 0 1), (1 1 2 2), (2 3 3 3).
#define ZQ_W(a, b, c, d) \
  { a, a + 1, 255, 255, b, b + 1, 255, 255, c, c + 1, 255, 255, d, d + 1, 255, 255 }
#define ZQ_WK(k)                                                                  \
  ZQ_W(2 * k, 2 * k, 2 * k, 8 + 2 * k), ZQ_W(2 * k, 2 * k, 8 + 2 * k, 8 + 2 * k), \
      ZQ_W(2 * k, 8 + 2 * k, 8 + 2 * k, 8 + 2 * k)
  static const uint8_t kWt[12][16] = {ZQ_WK(0), ZQ_WK(1), ZQ_WK(2), ZQ_WK(3)};
#undef ZQ_WK
#undef ZQ_W
  const uint8x16_t src[3][2] = {{t01, b01}, {t12, b12}, {t23, b23}};
  const uint8x16_t wsrc[3] = {w01, w12, w23};
  const int32x4_t half = vdupq_n_s32(1 << (kInterRemapCoefBits - 1));
  uint32x4_t r[3];
  for (int v = 0; v < 3; ++v) {
    int32x4_t acc = half;
    for (int row = 0; row < 2; ++row) {
      for (int tap = 0; tap < 2; ++tap) {
        const int k = row * 2 + tap;
        const int32x4_t px =
            vreinterpretq_s32_u8(vqtbl1q_u8(src[v][row], vld1q_u8(kPix[v * 2 + tap])));
        const int32x4_t wt = vreinterpretq_s32_u8(vqtbl1q_u8(wsrc[v], vld1q_u8(kWt[k * 3 + v])));
        acc = vaddq_s32(acc, vmulq_s32(px, wt));
      }
    }
    // The weights sum to 1 << 15, so each sample lies in [0, 255].
    r[v] = vreinterpretq_u32_s32(vshrq_n_s32(acc, kInterRemapCoefBits));
  }
  // Lane l holds samples l, 4 + l and 8 + l in its three low bytes.
  const uint32x4_t packed = vorrq_u32(vorrq_u32(r[0], vshlq_n_u32(r[1], 8)), vshlq_n_u32(r[2], 16));
  static const uint8_t kOrder[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 255, 255, 255, 255};
  const uint8x16_t o = vqtbl1q_u8(vreinterpretq_u8_u32(packed), vld1q_u8(kOrder));
  vst1_u8(out, vget_low_u8(o));
  const uint32_t tail = vgetq_lane_u32(vreinterpretq_u32_u8(o), 2);
  std::memcpy(out + 8, &tail, 4);
}

// Marks with 0xFF the pixels of a row whose whole 2 x 2 window is inside and
// whose 8-byte reads at each tap row of 3-channel samples stay inside the
// source buffer: below the last row pair, or left of the last three columns.
void markU8C3Inside(const int16_t* xs, const int16_t* ys, int width, unsigned lw, unsigned lh,
                    uint8_t* fast) {
  // Compared as unsigned 16-bit lanes: negative positions come out at 32768
  // or more, so the limits stop there.
  const auto lim = [](unsigned v) { return static_cast<uint16_t>(std::min(v, 32768u)); };
  const uint16_t xw = lim(lw), xn = lim(lw > 0 ? lw - 1 : 0);
  const uint16_t yh = lim(lh), yn = lim(lh > 0 ? lh - 1 : 0);
  int x = 0;
  const uint16x8_t vxw = vdupq_n_u16(xw), vxn = vdupq_n_u16(xn);
  const uint16x8_t vyh = vdupq_n_u16(yh), vyn = vdupq_n_u16(yn);
  for (; x <= width - 8; x += 8) {
    const uint16x8_t X = vreinterpretq_u16_s16(vld1q_s16(xs + x));
    const uint16x8_t Y = vreinterpretq_u16_s16(vld1q_s16(ys + x));
    const uint16x8_t m = vorrq_u16(vandq_u16(vcltq_u16(X, vxn), vcltq_u16(Y, vyh)),
                                   vandq_u16(vcltq_u16(X, vxw), vcltq_u16(Y, vyn)));
    vst1_u8(fast + x, vmovn_u16(m));
  }
  for (; x < width; ++x) {
    const uint16_t X = static_cast<uint16_t>(xs[x]), Y = static_cast<uint16_t>(ys[x]);
    fast[x] = ((X < xn && Y < yh) || (X < xw && Y < yn)) ? 0xFF : 0;
  }
}

template <typename T, int CN>
void bilinearIntRow(const RowArgs& a) {
  const auto [ws, hs, lw, lh, step, base] = sourceGeometry(*a.src, 2);
  const uint8_t* end = a.src->dataend;
  const T* bv = static_cast<const T*>(a.border);
  // Locals, so that the byte stores below do not make the compiler reload them.
  const int16_t* const xs = a.xs;
  const int16_t* const ys = a.ys;
  const uint16_t* const fs = a.fs;
  const int width = a.width;
  const int borderMode = a.borderMode;
  T* const d = reinterpret_cast<T*>(a.dst);
  // Three channels: which pixels may start or join a run of four, with four
  // zeros past the end so that no run leaves the row.
  uint8_t fast[(sizeof(T) == 1 && CN == 3) ? kTileCols + 4 : 1];
  if constexpr (sizeof(T) == 1 && CN == 3) {
    assert(width <= kTileCols);
    markU8C3Inside(xs, ys, width, lw, lh, fast);
    std::memset(fast + width, 0, 4);
  }
  for (int x = 0; x < width; ++x) {
    const int sx = xs[x], sy = ys[x];
    const int16_t* wt = bilinearTableQ15 + fs[x] * 4;
    T* out = d + x * CN;
    if (static_cast<unsigned>(sx) < lw && static_cast<unsigned>(sy) < lh) {
      if constexpr (sizeof(T) == 1 && (CN == 1 || CN == 3)) {
        // Take a run of four inside pixels at once (three channels: when the
        // 8-byte tap reads stay inside the source buffer).
        bool run;
        if constexpr (CN == 1) {
          run = x + 4 <= width;
          for (int i = 0; run && i < 4; ++i) {
            run = static_cast<unsigned>(xs[x + i]) < lw && static_cast<unsigned>(ys[x + i]) < lh;
          }
        } else {
          uint32_t f;
          std::memcpy(&f, fast + x, 4);
          run = f == 0xFFFFFFFFu;
        }
        if (run) {
          if constexpr (CN == 1) {
            bilinearU8C1Inside4(base, step, xs + x, ys + x, fs + x, out);
          } else {
            bilinearU8C3Inside4(base, step, xs + x, ys + x, fs + x, out);
          }
          x += 3;
          continue;
        }
      }
      const T* p0 = reinterpret_cast<const T*>(base + sy * step) + sx * CN;
      const T* p1 = reinterpret_cast<const T*>(base + (sy + 1) * step) + sx * CN;
      if constexpr (CN > 1 && sizeof(T) == 1) {
        if (reinterpret_cast<const uint8_t*>(p1) + 8 <= end) {
          bilinearU8CnInside<CN>(p0, p1, wt, out);
          continue;
        }
      }
      for (int c = 0; c < CN; ++c) {
        const int32_t s = p0[c] * wt[0] + p0[c + CN] * wt[1] + p1[c] * wt[2] + p1[c + CN] * wt[3];
        out[c] = castQ15<T>(s);
      }
    } else if (sx >= -1 && sx < ws && sy >= -1 && sy < hs) {
      for (int c = 0; c < CN; ++c) {
        int32_t s = 0;
        for (int k1 = 0; k1 < 2; ++k1) {
          const int yy = sy + k1;
          if (yy < 0 || yy >= hs) continue;
          const T* row = reinterpret_cast<const T*>(base + yy * step);
          for (int k2 = 0; k2 < 2; ++k2) {
            const int xx = sx + k2;
            if (xx < 0 || xx >= ws) continue;
            s += row[xx * CN + c] * wt[k1 * 2 + k2];
          }
        }
        out[c] = castQ15<T>(s);
      }
    } else if (borderMode == cv::BORDER_CONSTANT) {
      for (int c = 0; c < CN; ++c) out[c] = bv[c];
    } else {
      for (int c = 0; c < CN; ++c) out[c] = castQ15<T>(0);
    }
  }
}

void bilinearF32Row(const RowArgs& a) {
  const auto [ws, hs, lw, lh, step, base] = sourceGeometry(*a.src, 2);
  const float bv = *static_cast<const float*>(a.border);
  float* d = reinterpret_cast<float*>(a.dst);
  for (int x = 0; x < a.width; ++x) {
    const int sx = a.xs[x], sy = a.ys[x];
    const float* wt = bilinearTableF32 + a.fs[x] * 4;
    float p00 = 0.f, p01 = 0.f, p10 = 0.f, p11 = 0.f;
    if (static_cast<unsigned>(sx) < lw && static_cast<unsigned>(sy) < lh) {
      const float* r0 = reinterpret_cast<const float*>(base + sy * step) + sx;
      const float* r1 = reinterpret_cast<const float*>(base + (sy + 1) * step) + sx;
      p00 = r0[0];
      p01 = r0[1];
      p10 = r1[0];
      p11 = r1[1];
    } else if (sx >= -1 && sx < ws && sy >= -1 && sy < hs) {
      // Taps outside the source count as 0.
      const bool x0 = sx >= 0, x1 = sx + 1 < ws, y0 = sy >= 0, y1 = sy + 1 < hs;
      const float* r0 = y0 ? reinterpret_cast<const float*>(base + sy * step) : nullptr;
      const float* r1 = y1 ? reinterpret_cast<const float*>(base + (sy + 1) * step) : nullptr;
      if (y0 && x0) p00 = r0[sx];
      if (y0 && x1) p01 = r0[sx + 1];
      if (y1 && x0) p10 = r1[sx];
      if (y1 && x1) p11 = r1[sx + 1];
    } else if (a.borderMode == cv::BORDER_CONSTANT) {
      d[x] = bv;
      continue;
    }
    d[x] = (wt[0] * p00 + wt[2] * p10) + (wt[1] * p01 + wt[3] * p11);
  }
}

// Lanczos-4 weighted sum of an 8 x 8 window of 8-bit samples, channel c of
// CN interleaved channels; rows[k] points at the window's first pixel.
template <int CN>
inline void lanczosU8Window(const uint8_t* const* rows, const int16_t* wt, int32_t* sums) {
  int32x4_t acc[CN][2];
  for (int c = 0; c < CN; ++c) acc[c][0] = acc[c][1] = vdupq_n_s32(0);
  for (int k = 0; k < 8; ++k) {
    const int16x8_t w = vld1q_s16(wt + k * 8);
    uint8x8_t ch[CN];
    if constexpr (CN == 1) {
      ch[0] = vld1_u8(rows[k]);
    } else if constexpr (CN == 2) {
      const uint8x8x2_t v = vld2_u8(rows[k]);
      ch[0] = v.val[0];
      ch[1] = v.val[1];
    } else {
      const uint8x8x3_t v = vld3_u8(rows[k]);
      ch[0] = v.val[0];
      ch[1] = v.val[1];
      ch[2] = v.val[2];
    }
    for (int c = 0; c < CN; ++c) {
      const int16x8_t p = vreinterpretq_s16_u16(vmovl_u8(ch[c]));
      acc[c][0] = vmlal_s16(acc[c][0], vget_low_s16(p), vget_low_s16(w));
      acc[c][1] = vmlal_s16(acc[c][1], vget_high_s16(p), vget_high_s16(w));
    }
  }
  for (int c = 0; c < CN; ++c) {
    const int32x4_t s = vaddq_s32(acc[c][0], acc[c][1]);
    const int32x2_t s2 = vpadd_s32(vget_low_s32(s), vget_high_s32(s));
    sums[c] = vget_lane_s32(vpadd_s32(s2, s2), 0);
  }
}

template <int CN>
void lanczosU8Row(const RowArgs& a) {
  const auto [ws, hs, lw, lh, step, base] = sourceGeometry(*a.src, 8);
  const uint8_t* bv = static_cast<const uint8_t*>(a.border);
  uint8_t block[8][8 * CN];
  const uint8_t* rows[8];
  int32_t sums[CN];
  // Locals, so that the byte stores below do not make the compiler reload them.
  const int16_t* const xs = a.xs;
  const int16_t* const ys = a.ys;
  const uint16_t* const fs = a.fs;
  const int width = a.width;
  const int borderMode = a.borderMode;
  uint8_t* const d = a.dst;
  for (int x = 0; x < width; ++x) {
    const int sx = xs[x], sy = ys[x];
    const int16_t* wt = lanczos4TableQ15 + fs[x] * 64;
    uint8_t* out = d + x * CN;
    if (static_cast<unsigned>(sx - 3) < lw && static_cast<unsigned>(sy - 3) < lh) {
      for (int k = 0; k < 8; ++k) rows[k] = base + (sy - 3 + k) * step + (sx - 3) * CN;
    } else if (sx >= -4 && sx - 3 < ws && sy >= -4 && sy - 3 < hs) {
      // The taps inside the source in a zeroed window.
      gatherLanczosWindow<uint8_t, CN>(base, step, ws, hs, sx - 3, sy - 3, block, rows);
    } else if (borderMode == cv::BORDER_CONSTANT) {
      for (int c = 0; c < CN; ++c) out[c] = bv[c];
      continue;
    } else {
      for (int c = 0; c < CN; ++c) out[c] = castQ15<uint8_t>(0);
      continue;
    }
    lanczosU8Window<CN>(rows, wt, sums);
    for (int c = 0; c < CN; ++c) out[c] = castQ15<uint8_t>(sums[c]);
  }
}

// Weighted sum of an 8 x 8 float window: two 4-lane accumulators over the
// rows, added lane by lane and then pairwise.
inline float lanczosF32Window(const float* const* rows, const float* wt) {
  float32x4_t lo = vdupq_n_f32(0.f), hi = vdupq_n_f32(0.f);
  for (int k = 0; k < 8; ++k) {
    lo = vaddq_f32(lo, vmulq_f32(vld1q_f32(wt + k * 8), vld1q_f32(rows[k])));
    hi = vaddq_f32(hi, vmulq_f32(vld1q_f32(wt + k * 8 + 4), vld1q_f32(rows[k] + 4)));
  }
  const float32x4_t s = vaddq_f32(lo, hi);
  const float32x2_t p = vpadd_f32(vget_low_f32(s), vget_high_f32(s));
  return vget_lane_f32(vpadd_f32(p, p), 0);
}

void lanczosF32Row(const RowArgs& a) {
  const auto [ws, hs, lw, lh, step, base] = sourceGeometry(*a.src, 8);
  const float bv = *static_cast<const float*>(a.border);
  float* d = reinterpret_cast<float*>(a.dst);
  float block[8][8];
  const float* rows[8];
  for (int x = 0; x < a.width; ++x) {
    const int sx = a.xs[x], sy = a.ys[x];
    const float* wt = lanczos4TableF32 + a.fs[x] * 64;
    if (static_cast<unsigned>(sx - 3) < lw && static_cast<unsigned>(sy - 3) < lh) {
      for (int k = 0; k < 8; ++k) {
        rows[k] = reinterpret_cast<const float*>(base + (sy - 3 + k) * step) + (sx - 3);
      }
    } else if (sx >= -4 && sx - 3 < ws && sy >= -4 && sy - 3 < hs) {
      gatherLanczosWindow<float, 1>(base, step, ws, hs, sx - 3, sy - 3, block, rows);
    } else if (a.borderMode == cv::BORDER_CONSTANT) {
      d[x] = bv;
      continue;
    } else {
      d[x] = 0.f + 0.5f;
      continue;
    }
    d[x] = lanczosF32Window(rows, wt) + 0.5f;
  }
}

using RowFn = void (*)(const RowArgs&);

// A chunk of fewer pixels costs more to hand to another thread than to remap.
constexpr int64_t kChunkMinPixels = 16 * 1024;

struct RowScratch {
  RowScratch() : xs(kTileCols), ys(kTileCols), fs(kTileCols) {}
  std::vector<int16_t> xs, ys;
  std::vector<uint16_t> fs;
};

// Destination rows [y0, y1), tile by tile.
void processBand(int y0, int y1, RowFn fn, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                 int borderMode, const void* border, RowScratch& s) {
  const size_t esz = dst.elemSize();
  for (int x0 = 0; x0 < dst.cols; x0 += kTileCols) {
    const int w = std::min(kTileCols, dst.cols - x0);
    for (int y = y0; y < y1; ++y) {
      convertMapRow(map.ptr<float>(y) + 2 * x0, w, s.xs.data(), s.ys.data(), s.fs.data());
      RowArgs a{&src,        dst.ptr<uint8_t>(y) + x0 * esz,
                s.xs.data(), s.ys.data(),
                s.fs.data(), w,
                borderMode,  border};
      fn(a);
    }
  }
}

void runOnTeam(RowFn fn, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int borderMode,
               const void* border) {
  const int h = dst.rows;
  const int bands = (h + kTileRows - 1) / kTileRows;
  const int64_t bandPixels = static_cast<int64_t>(kTileRows) * dst.cols;
  parallelFor(bands, static_cast<int>((kChunkMinPixels + bandPixels - 1) / bandPixels),
              [&](int begin, int end) {
                RowScratch s;
                for (int b = begin; b < end; ++b) {
                  processBand(b * kTileRows, std::min(h, (b + 1) * kTileRows), fn, src, dst, map,
                              borderMode, border, s);
                }
              });
}

void runCvParallel(RowFn fn, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int borderMode,
                   const void* border) {
  const int h = dst.rows;
  const int bands = (h + kTileRows - 1) / kTileRows;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
    RowScratch s;
    processBand(r.start * kTileRows, std::min(h, r.end * kTileRows), fn, src, dst, map, borderMode,
                border, s);
  });
}

// Border value: each channel truncated toward zero and kept in the low bits of
// an integer sample, or rounded to single precision for a float sample.
int32_t truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct BorderSamples {
  alignas(16) unsigned char bytes[16];
};

BorderSamples makeBorder(const cv::Scalar& v, int depth) {
  BorderSamples b{};
  for (int c = 0; c < 4; ++c) {
    if (depth == CV_8U) {
      b.bytes[c] = static_cast<uint8_t>(truncToInt(v[c]) & 0xFF);
    } else if (depth == CV_16U) {
      const uint16_t s = static_cast<uint16_t>(truncToInt(v[c]) & 0xFFFF);
      std::memcpy(b.bytes + 2 * c, &s, 2);
    } else {
      const float f = static_cast<float>(v[c]);
      std::memcpy(b.bytes + 4 * c, &f, 4);
    }
  }
  return b;
}

struct InterTablesInit {
  InterTablesInit() {
    initInterTables(cv::INTER_LINEAR, true);
    initInterTables(cv::INTER_LANCZOS4, true);
    initInterTables(cv::INTER_LANCZOS4, false);
  }
};
const InterTablesInit kInterTablesInit;

}  // namespace

const void* initInterTables(int method, bool fixedPoint) {
  if (method == cv::INTER_LINEAR) {
    buildTables2D(2, bilinearCoeffs, bilinearTableQ15, bilinearTableF32);
    return fixedPoint ? static_cast<const void*>(bilinearTableQ15) : bilinearTableF32;
  }
  if (method == cv::INTER_LANCZOS4) {
    buildTables2D(8, lanczos4Coeffs, lanczos4TableQ15, lanczos4TableF32);
    return fixedPoint ? static_cast<const void*>(lanczos4TableQ15) : lanczos4TableF32;
  }
  return nullptr;
}

void remap(cv::InputArray _src, cv::OutputArray _dst, cv::InputArray _map1, cv::InputArray _map2,
           int interpolation, int borderMode, const cv::Scalar& borderValue) {
  if (interpolation != cv::INTER_LINEAR && interpolation != cv::INTER_LANCZOS4) {
    cv::remap(_src, _dst, _map1, _map2, interpolation, borderMode, borderValue);
    return;
  }
  const cv::Mat src = _src.getMat();
  const cv::Mat map1 = _map1.getMat();
  const cv::Mat map2 = _map2.getMat();

  const bool lanczos = interpolation == cv::INTER_LANCZOS4;
  const int type = src.type();
  RowFn fn = nullptr;
  bool onTeam = true;
  if (!lanczos) {
    switch (type) {
      case CV_8UC1:
        fn = bilinearIntRow<uint8_t, 1>;
        break;
      case CV_8UC2:
        fn = bilinearIntRow<uint8_t, 2>;
        break;
      case CV_8UC3:
        fn = bilinearIntRow<uint8_t, 3>;
        break;
      case CV_16UC1:
        fn = bilinearIntRow<uint16_t, 1>;
        break;
      case CV_32FC1:
        fn = bilinearF32Row;
        onTeam = false;
        break;
      default:
        break;
    }
  } else {
    switch (type) {
      case CV_8UC1:
        fn = lanczosU8Row<1>;
        break;
      case CV_8UC2:
        fn = lanczosU8Row<2>;
        onTeam = false;
        break;
      case CV_8UC3:
        fn = lanczosU8Row<3>;
        onTeam = false;
        break;
      case CV_32FC1:
        fn = lanczosF32Row;
        break;
      default:
        break;
    }
  }
  const bool mapServed = map1.dims == 2 && map1.type() == CV_32FC2 && map2.empty();
  if (fn == nullptr || !mapServed) {
    // Not a form this kernel serves: hand back no image rather than an
    // uninitialised one.
    _dst.release();
    return;
  }

  _dst.create(map1.size(), type);
  cv::Mat dst = _dst.getMat();
  if (dst.data == src.data) {
    // In place: write into a new buffer; `src` keeps the old one alive.
    _dst.release();
    _dst.create(map1.size(), type);
    dst = _dst.getMat();
  }
  if (dst.empty()) return;

  const BorderSamples border = makeBorder(borderValue, src.depth());
  if (onTeam) {
    runOnTeam(fn, src, dst, map1, borderMode, border.bytes);
  } else {
    runCvParallel(fn, src, dst, map1, borderMode, border.bytes);
  }
}

}  // namespace cvhpc
