#include "cvhpc/rgb2yuv_neon.h"

#include <algorithm>
#include <cstddef>

#include <opencv2/core.hpp>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"
#include "cvhpc/neon_portable.h"

namespace {

using cvhpc::internal::MulHighQ15;

using cvhpc::internal::Packed3Splitter;
using cvhpc::internal::StoreInterleaved2x8;

// ---------------------------------------------------------------------------
// Coefficient sets. Q20: value = clamp((kR R + kG G + kB B + offset) >> 20).

struct Q20Weights {
  int32_t r, g, b, offset;
};

constexpr Q20Weights kFullRangeY{315392, 614400, 118784, 524288};
constexpr Q20Weights kFullRangeU{-176128, -348160, 524288, 134742016};
constexpr Q20Weights kFullRangeV{522248, -438272, -86016, 134742016};
constexpr Q20Weights kVideoRangeY{269484, 528482, 102760, 17301504};
constexpr Q20Weights kVideoRangeU{-155188, -305135, 460324, 134742016};
constexpr Q20Weights kVideoRangeV{460324, -385875, -74448, 134742016};

inline uint8_t ClampU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t Q20Value(const Q20Weights& k, int r, int g, int b) {
  // Every sum of the sets above is non-negative and fits in 32 bits.
  return ClampU8((k.r * r + k.g * g + k.b * b + k.offset) >> 20);
}

// How one Q20 set is evaluated in vectors, decided at compile time from its
// values. When the weights and the offset are whole multiples of 4096,
// (4096 x X) >> 20 equals X >> 8 for X = (kR R + kG G + kB B + offset) / 4096, and X
// can be formed in 16-bit lanes (modulo 2^16):
// - k16: X never exceeds 65535, so X >> 8 is the value;
// - k16ZeroIsFull: X lies in [256, 65791]; only X >= 65536 wraps, and exactly those
//   give 0 after the shift, so a 0 stands for the saturated 255;
// - kFullRangeV: the full-range V set in 16-bit lanes (see Q20Eval::Lanes);
// otherwise the sum is formed in 32-bit lanes, clamped only when the set can leave
// [0, 255] (k32Clamp) and narrowed directly when it cannot (k32).
enum class Q20Mode { k16, k16ZeroIsFull, kFullRangeV, k32, k32Clamp };

constexpr int64_t Q20Low(const Q20Weights& k) {
  return k.offset + 255LL * ((k.r < 0 ? k.r : 0) + (k.g < 0 ? k.g : 0) + (k.b < 0 ? k.b : 0));
}
constexpr int64_t Q20High(const Q20Weights& k) {
  return k.offset + 255LL * ((k.r > 0 ? k.r : 0) + (k.g > 0 ? k.g : 0) + (k.b > 0 ? k.b : 0));
}

constexpr Q20Mode ModeOf(const Q20Weights& k) {
  if (&k == &kFullRangeV) return Q20Mode::kFullRangeV;
  const bool whole = k.r % 4096 == 0 && k.g % 4096 == 0 && k.b % 4096 == 0 && k.offset % 4096 == 0;
  const int64_t lo = Q20Low(k), hi = Q20High(k);
  if (whole && lo >= 0 && hi / 4096 <= 65535) return Q20Mode::k16;
  if (whole && lo / 4096 >= 256 && hi / 4096 <= 65791) return Q20Mode::k16ZeroIsFull;
  if (lo >= 0 && (hi >> 20) <= 255 && hi <= INT32_MAX && lo >= INT32_MIN) return Q20Mode::k32;
  return Q20Mode::k32Clamp;
}

// The vectors of one set. Lanes() maps 8 pixels (16-bit lanes holding bytes) to
// their values, also in 16-bit lanes.
template <const Q20Weights& K>
struct Q20Eval {
  static constexpr Q20Mode kMode = ModeOf(K);
  static_assert(kMode != Q20Mode::k32Clamp || (Q20High(K) <= INT32_MAX && Q20Low(K) >= INT32_MIN),
                "sums must fit in 32 bits");

  Q20Eval()
      : r16(vdupq_n_u16(static_cast<uint16_t>((K.r / 4096) & 0xFFFF))),
        g16(vdupq_n_u16(static_cast<uint16_t>((K.g / 4096) & 0xFFFF))),
        b16(vdupq_n_u16(static_cast<uint16_t>((K.b / 4096) & 0xFFFF))),
        offset16(vdupq_n_u16(static_cast<uint16_t>((K.offset / 4096) & 0xFFFF))),
        r32(vdupq_n_s32(K.r)),
        g32(vdupq_n_s32(K.g)),
        b32(vdupq_n_s32(K.b)),
        offset32(vdupq_n_s32(K.offset)),
        w214(vdupq_n_u16(214)),
        w42(vdupq_n_u16(42)) {}

  uint16x8_t Lanes(uint16x8_t r, uint16x8_t g, uint16x8_t b) const {
    if constexpr (kMode == Q20Mode::k16 || kMode == Q20Mode::k16ZeroIsFull) {
      // Weights modulo 2^16: the products and sums wrap consistently.
      uint16x8_t s = vmlaq_u16(offset16, r, r16);
      s = vmlaq_u16(s, g, g16);
      s = vshrq_n_u16(vmlaq_u16(s, b, b16), 8);
      if constexpr (kMode == Q20Mode::k16ZeroIsFull) {
        s = vorrq_u16(s, vandq_u16(vceqq_u16(s, vdupq_n_u16(0)), vdupq_n_u16(0x00FF)));
      }
      return s;
    } else if constexpr (kMode == Q20Mode::kFullRangeV) {
      // V = (522248 R - 438272 G - 86016 B + 134742016) >> 20. All four constants are
      // multiples of 8, and 65281 R = 65536 R - 255 R, 16842752 = 257 x 65536, so
      // V = floor((A - T / 65536) / 2) with A = R + 257, T = 255 R + 54784 G + 10752 B,
      // which equals (A - ceil(T / 65536)) >> 1. With Z = R + 214 G + 42 B (at most
      // 65535), T = 256 Z - R and 0 <= R < 256, so ceil(T / 65536) = ceil(Z / 256).
      // The result never exceeds 255, so no clamp is needed.
      const uint16x8_t z = vmlaq_u16(vmlaq_u16(r, g, w214), b, w42);
      const uint16x8_t c =
          vaddq_u16(vshrq_n_u16(z, 8), vminq_u16(vandq_u16(z, vdupq_n_u16(0xFF)), vdupq_n_u16(1)));
      return vshrq_n_u16(vsubq_u16(vaddq_u16(r, vdupq_n_u16(257)), c), 1);
    } else {
      // Even and odd 16-bit lanes as 32-bit lanes, then back into place.
      const uint32x4_t mask = vdupq_n_u32(0xFFFF);
      const int32x4_t re = vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_u16(r), mask));
      const int32x4_t ge = vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_u16(g), mask));
      const int32x4_t be = vreinterpretq_s32_u32(vandq_u32(vreinterpretq_u32_u16(b), mask));
      const int32x4_t ro = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_u16(r), 16));
      const int32x4_t go = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_u16(g), 16));
      const int32x4_t bo = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_u16(b), 16));
      int32x4_t se = vmlaq_s32(vmlaq_s32(vmlaq_s32(offset32, re, r32), ge, g32), be, b32);
      int32x4_t so = vmlaq_s32(vmlaq_s32(vmlaq_s32(offset32, ro, r32), go, g32), bo, b32);
      se = vshrq_n_s32(se, 20);
      so = vshrq_n_s32(so, 20);
      if constexpr (kMode == Q20Mode::k32Clamp) {
        se = vminq_s32(vmaxq_s32(se, vdupq_n_s32(0)), vdupq_n_s32(255));
        so = vminq_s32(vmaxq_s32(so, vdupq_n_s32(0)), vdupq_n_s32(255));
      }
      return vreinterpretq_u16_s32(vorrq_s32(se, vshlq_n_s32(so, 16)));
    }
  }

  uint16x8_t r16, g16, b16, offset16;
  int32x4_t r32, g32, b32, offset32;
  uint16x8_t w214, w42;
};

// The even bytes (pixels 0, 2, ... 14) of 16, and the odd ones, as 16-bit lanes.
inline uint16x8_t EvenLanes(uint8x16_t v) {
  return vandq_u16(vreinterpretq_u16_u8(v), vdupq_n_u16(0x00FF));
}
inline uint16x8_t OddLanes(uint8x16_t v) { return vshrq_n_u16(vreinterpretq_u16_u8(v), 8); }

// 16 values from the even and the odd pixels: the even results go to the low
// bytes, the odd ones to the high bytes.
inline uint8x16_t JoinEvenOdd(uint16x8_t even, uint16x8_t odd) {
  return vreinterpretq_u8_u16(vorrq_u16(even, vshlq_n_u16(odd, 8)));
}

// Luma, first chroma and second chroma sets of a converter.
template <const Q20Weights& Y, const Q20Weights& C1, const Q20Weights& C2>
struct Q20Sets {
  Q20Eval<Y> y;
  Q20Eval<C1> c1;
  Q20Eval<C2> c2;

  uint8x16_t Luma16(const uint8x16x3_t& p) const {  // p: B, G, R planes
    return JoinEvenOdd(y.Lanes(EvenLanes(p.val[2]), EvenLanes(p.val[1]), EvenLanes(p.val[0])),
                       y.Lanes(OddLanes(p.val[2]), OddLanes(p.val[1]), OddLanes(p.val[0])));
  }
  static uint8_t LumaAt(const uint8_t* px) { return Q20Value(Y, px[2], px[1], px[0]); }
  static uint8_t FirstAt(const uint8_t* px) { return Q20Value(C1, px[2], px[1], px[0]); }
  static uint8_t SecondAt(const uint8_t* px) { return Q20Value(C2, px[2], px[1], px[0]); }
};

// ---------------------------------------------------------------------------
// Q20 row-pair kernel: two source rows (B, G, R) to two luma rows and one chroma
// row, chroma taken from the even pixels of the top row (those with a partner).
// kInterleaved stores the chroma as pairs (first, second) at c1; otherwise c1 and
// c2 are two planes. The planar instance is the shared kernel of the planar
// members (bgr2yuv420p_rows_neon).

// The weight vectors come from the caller: built once per call outside the row
// loops, they stay multiplications (a weight the compiler can see may be turned
// into longer chains of shifts and adds).
template <typename Sets, bool kInterleaved>
void ConvertRowPairQ20(const uint8_t* s0, const uint8_t* s1, int w, uint8_t* y0, uint8_t* y1,
                       uint8_t* c1, uint8_t* c2, const Sets& k) {
  const Packed3Splitter split;
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p0 = split.Split(s0 + 3 * x);
    const uint8x16x3_t p1 = split.Split(s1 + 3 * x);
    vst1q_u8(y0 + x, k.Luma16(p0));
    vst1q_u8(y1 + x, k.Luma16(p1));
    const uint16x8_t er = EvenLanes(p0.val[2]);
    const uint16x8_t eg = EvenLanes(p0.val[1]);
    const uint16x8_t eb = EvenLanes(p0.val[0]);
    const uint16x8_t first = k.c1.Lanes(er, eg, eb);
    const uint16x8_t second = k.c2.Lanes(er, eg, eb);
    if constexpr (kInterleaved) {
      vst1q_u8(c1 + x, JoinEvenOdd(first, second));
    } else {
      vst1_u8(c1 + x / 2, vmovn_u16(first));
      vst1_u8(c2 + x / 2, vmovn_u16(second));
    }
  }
  for (; x < w; ++x) {
    const uint8_t* a = s0 + 3 * x;
    y0[x] = Sets::LumaAt(a);
    y1[x] = Sets::LumaAt(s1 + 3 * x);
    if ((x & 1) == 0 && x + 1 < w) {
      if constexpr (kInterleaved) {
        c1[x] = Sets::FirstAt(a);
        c1[x + 1] = Sets::SecondAt(a);
      } else {
        c1[x / 2] = Sets::FirstAt(a);
        c2[x / 2] = Sets::SecondAt(a);
      }
    }
  }
}

using FullRangeUV = Q20Sets<kFullRangeY, kFullRangeU, kFullRangeV>;
using FullRangeVU = Q20Sets<kFullRangeY, kFullRangeV, kFullRangeU>;
using VideoRangeUV = Q20Sets<kVideoRangeY, kVideoRangeU, kVideoRangeV>;
using VideoRangeVU = Q20Sets<kVideoRangeY, kVideoRangeV, kVideoRangeU>;

// Applies the defaults of stride and slice height.
inline void EffectiveSize(int width, int height, int* stride, int* sliceHeight, int* w, int* r) {
  if (*stride == 0) *stride = width;
  if (*sliceHeight == 0) *sliceHeight = height;
  *w = std::min(width, *stride);
  *r = std::min(height, *sliceHeight);
}

// Runs body(pair) for the row pairs [0, pairs) on OpenCV's parallel loop, one
// stripe per pair: a stripe always starts on an even row.
template <typename Body>
void ForRowPairsCv(int pairs, Body body) {
  if (pairs <= 0) return;
  cv::parallel_for_(
      cv::Range(0, pairs),
      [&](const cv::Range& range) {
        for (int p = range.start; p < range.end; ++p) body(p);
      },
      static_cast<double>(pairs));
}

// Planar high-precision members: luma rows lumaPitch apart; chroma row k of the
// first and second planes at chromaRow(k).
template <typename Sets, typename ChromaRow>
void PlanarHighPrecision(const uint8_t* src, int width, int w, int r, uint8_t* y,
                         ptrdiff_t lumaPitch, uint8_t* c1, uint8_t* c2, ChromaRow chromaRow) {
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const Sets k;
  ForRowPairsCv(r / 2, [&](int p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    const ptrdiff_t off = chromaRow(p);
    ConvertRowPairQ20<Sets, false>(src + srcPitch * i, src + srcPitch * (i + 1), w,
                                   y + lumaPitch * i, y + lumaPitch * (i + 1), c1 + off, c2 + off,
                                   k);
  });
}

// The closing pair of the three-plane members for an odd height of 3 or more: rows
// h - 3 and h - 1 as one pair, so the last row shares the chroma of the pair above.
template <typename Sets, typename ChromaRow>
void ClosingPair(const uint8_t* src, int width, int w, int h, uint8_t* y, ptrdiff_t lumaPitch,
                 uint8_t* c1, uint8_t* c2, ChromaRow chromaRow) {
  if (h < 3 || (h & 1) == 0) return;
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const ptrdiff_t top = h - 3;
  const ptrdiff_t off = chromaRow(static_cast<int>(top / 2));
  const Sets k;
  ConvertRowPairQ20<Sets, false>(src + srcPitch * top, src + srcPitch * (h - 1), w,
                                 y + lumaPitch * top, y + lumaPitch * (h - 1), c1 + off, c2 + off,
                                 k);
}

// NV layouts: luma rows and chroma rows pitch apart.
template <typename Sets>
void SemiPlanarHighPrecision(const uint8_t* src, int width, int w, int r, uint8_t* y,
                             uint8_t* chroma, ptrdiff_t pitch) {
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const Sets k;
  ForRowPairsCv(r / 2, [&](int p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    ConvertRowPairQ20<Sets, true>(src + srcPitch * i, src + srcPitch * (i + 1), w, y + pitch * i,
                                  y + pitch * (i + 1), chroma + pitch * p, nullptr, k);
  });
}

// ---------------------------------------------------------------------------
// Q14 doubling-multiply kernel (bgr2nv21_neon_v2_y_uv).

inline int32_t MulQ14(int32_t x4, int32_t k) { return (x4 * k) >> 15; }

inline uint8_t LumaQ14(int r, int g, int b) {
  return ClampU8((MulQ14(4 * r, 4899) + MulQ14(4 * g, 9618) + MulQ14(4 * b, 1868) + 1) >> 1);
}
inline uint8_t VQ14(int r, int g, int b) {
  return ClampU8((MulQ14(4 * r, 8160) + MulQ14(4 * g, -6833) + MulQ14(4 * b, -1327) + 257) >> 1);
}
inline uint8_t UQ14(int r, int g, int b) {
  return ClampU8((MulQ14(4 * r, -2754) + MulQ14(4 * g, -5406) + MulQ14(4 * b, 8160) + 257) >> 1);
}

inline int16x8_t Times4(uint16x8_t v) { return vshlq_n_s16(vreinterpretq_s16_u16(v), 2); }

inline uint8x8_t Q14Lanes8(int16x8_t r4, int16x8_t g4, int16x8_t b4, int16_t kr, int16_t kg,
                           int16_t kb, int16_t add) {
  int16x8_t s = vaddq_s16(MulHighQ15(r4, kr), MulHighQ15(g4, kg));
  s = vaddq_s16(s, MulHighQ15(b4, kb));
  return vqshrun_n_s16(vaddq_s16(s, vdupq_n_s16(add)), 1);
}

inline uint8x16_t LumaQ14x16(uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  using cvhpc::internal::WidenHigh;
  using cvhpc::internal::WidenLow;
  const uint8x8_t lo =
      Q14Lanes8(Times4(WidenLow(r)), Times4(WidenLow(g)), Times4(WidenLow(b)), 4899, 9618, 1868, 1);
  const uint8x8_t hi = Q14Lanes8(Times4(WidenHigh(r)), Times4(WidenHigh(g)), Times4(WidenHigh(b)),
                                 4899, 9618, 1868, 1);
  return vcombine_u8(lo, hi);
}

void ConvertRowPairQ14(const uint8_t* s0, const uint8_t* s1, int w, uint8_t* y0, uint8_t* y1,
                       uint8_t* vu) {
  const Packed3Splitter split;
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p0 = split.Split(s0 + 3 * x);
    const uint8x16x3_t p1 = split.Split(s1 + 3 * x);
    vst1q_u8(y0 + x, LumaQ14x16(p0.val[2], p0.val[1], p0.val[0]));
    vst1q_u8(y1 + x, LumaQ14x16(p1.val[2], p1.val[1], p1.val[0]));
    const int16x8_t r4 = Times4(EvenLanes(p0.val[2]));
    const int16x8_t g4 = Times4(EvenLanes(p0.val[1]));
    const int16x8_t b4 = Times4(EvenLanes(p0.val[0]));
    StoreInterleaved2x8(vu + x, Q14Lanes8(r4, g4, b4, 8160, -6833, -1327, 257),
                        Q14Lanes8(r4, g4, b4, -2754, -5406, 8160, 257));
  }
  for (; x < w; ++x) {
    const uint8_t* a = s0 + 3 * x;
    const uint8_t* b = s1 + 3 * x;
    y0[x] = LumaQ14(a[2], a[1], a[0]);
    y1[x] = LumaQ14(b[2], b[1], b[0]);
    if ((x & 1) == 0 && x + 1 < w) {
      vu[x] = VQ14(a[2], a[1], a[0]);
      vu[x + 1] = UQ14(a[2], a[1], a[0]);
    }
  }
}

// ---------------------------------------------------------------------------
// YUYV row kernel (full range Q20).

void ConvertRowYuyv(const uint8_t* s, int w, uint8_t* d, const FullRangeUV& k) {
  const Packed3Splitter split;
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p = split.Split(s + 3 * x);
    const uint16x8_t er = EvenLanes(p.val[2]);
    const uint16x8_t eg = EvenLanes(p.val[1]);
    const uint16x8_t eb = EvenLanes(p.val[0]);
    uint8x16x2_t out;
    out.val[0] = k.Luma16(p);
    out.val[1] = JoinEvenOdd(k.c1.Lanes(er, eg, eb), k.c2.Lanes(er, eg, eb));  // U0 V0 U2 V2 ...
    vst2q_u8(d + 2 * x, out);
  }
  uint8_t pendingV = 0;
  for (; x < w; ++x) {
    const uint8_t* a = s + 3 * x;
    d[2 * x] = FullRangeUV::LumaAt(a);
    if ((x & 1) == 0) {
      d[2 * x + 1] = FullRangeUV::FirstAt(a);
      pendingV = FullRangeUV::SecondAt(a);
    } else {
      d[2 * x + 1] = pendingV;
    }
  }
}

// ---------------------------------------------------------------------------
// Video-range Q8 kernels (bgr2nv_neon and its siblings).

inline uint8_t LumaQ8(int r, int g, int b) {
  return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline uint8_t ChromaQ8(int kr, int kg, int kb, int r, int g, int b) {
  int v = (kr * r + kg * g + kb * b + 128) >> 8;
  v = v < -128 ? -128 : (v > 127 ? 127 : v);
  return static_cast<uint8_t>(v + 128);
}

inline uint8x8_t LumaQ8Lanes8(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
  uint16x8_t s = vmlal_u8(vdupq_n_u16(128), r, vdup_n_u8(66));
  s = vmlal_u8(s, g, vdup_n_u8(129));
  s = vmlal_u8(s, b, vdup_n_u8(25));
  return vadd_u8(vshrn_n_u16(s, 8), vdup_n_u8(16));
}

inline uint8x8_t ChromaQ8Lanes8(int16x8_t r, int16x8_t g, int16x8_t b, int16_t kr, int16_t kg,
                                int16_t kb) {
  int16x8_t s = vmlaq_n_s16(vdupq_n_s16(128), r, kr);
  s = vmlaq_n_s16(s, g, kg);
  s = vmlaq_n_s16(s, b, kb);
  return veor_u8(vreinterpret_u8_s8(vqshrn_n_s16(s, 8)), vdup_n_u8(0x80));
}

// kBytes: 3 or 4 bytes per pixel; kRgb: R first instead of B.
template <int kBytes, bool kRgb>
void ConvertNvQ8(uint8_t* dst, const uint8_t* src, int width, int height, int order) {
  if (width <= 0 || height <= 0) return;
  uint8_t* chroma = dst + static_cast<ptrdiff_t>(width) * height;
  const int ri = kRgb ? 0 : 2;
  const int bi = kRgb ? 2 : 0;
  const Packed3Splitter split;
  for (int yrow = 0; yrow < height; ++yrow) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(width) * kBytes * yrow;
    uint8_t* yd = dst + static_cast<ptrdiff_t>(width) * yrow;
    // Chroma only for rows that start a complete row pair.
    const bool withChroma = (yrow & 1) == 0 && yrow + 1 < height;
    int x = 0;
    for (; x <= width - 16; x += 16) {
      uint8x16_t r, g, b;
      if (kBytes == 3) {
        const uint8x16x3_t p = split.Split(s + 3 * x);
        r = p.val[ri];
        g = p.val[1];
        b = p.val[bi];
      } else {
        const uint8x16x4_t p = vld4q_u8(s + 4 * x);
        r = p.val[ri];
        g = p.val[1];
        b = p.val[bi];
      }
      vst1q_u8(yd + x,
               vcombine_u8(LumaQ8Lanes8(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                           LumaQ8Lanes8(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b))));
      if (withChroma) {
        const int16x8_t er = vreinterpretq_s16_u16(EvenLanes(r));
        const int16x8_t eg = vreinterpretq_s16_u16(EvenLanes(g));
        const int16x8_t eb = vreinterpretq_s16_u16(EvenLanes(b));
        const uint8x8_t u = ChromaQ8Lanes8(er, eg, eb, -38, -74, 112);
        const uint8x8_t v = ChromaQ8Lanes8(er, eg, eb, 112, -94, -18);
        StoreInterleaved2x8(chroma, order == 0 ? u : v, order == 0 ? v : u);
        chroma += 16;
      }
    }
    for (; x < width; ++x) {
      const uint8_t* p = s + kBytes * x;
      const int r = p[ri], g = p[1], b = p[bi];
      yd[x] = LumaQ8(r, g, b);
      if (withChroma && (x & 1) == 0 && x + 1 < width) {
        const uint8_t u = ChromaQ8(-38, -74, 112, r, g, b);
        const uint8_t v = ChromaQ8(112, -94, -18, r, g, b);
        chroma[0] = order == 0 ? u : v;
        chroma[1] = order == 0 ? v : u;
        chroma += 2;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Full-range semi-planar members.

bool bgr2nv21_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int /*stride*/, int /*sliceHeight*/) {
  if (width <= 0 || height <= 0) return true;
  SemiPlanarHighPrecision<FullRangeVU>(src, width, width, height, dst,
                                       dst + static_cast<ptrdiff_t>(width) * height, width);
  return true;
}

bool bgr2nv12_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  SemiPlanarHighPrecision<FullRangeUV>(src, width, w, r, dst,
                                       dst + static_cast<ptrdiff_t>(stride) * sliceHeight, stride);
  return false;
}

bool bgr2nv12_neon_high_precision_y_uv(const uint8_t* src, int width, int height, uint8_t* y,
                                       uint8_t* uv, int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  SemiPlanarHighPrecision<FullRangeUV>(src, width, w, r, y, uv, stride);
  return false;
}

// ---------------------------------------------------------------------------
// Full-range planar members.

namespace {

// YV12 (vFirst) or I420 in one buffer.
void Planar420HighPrecision(const uint8_t* src, int width, int height, uint8_t* dst, int stride,
                            int sliceHeight, bool vFirst) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return;
  const ptrdiff_t size = static_cast<ptrdiff_t>(stride) * sliceHeight;
  uint8_t* firstPlane = dst + size;
  uint8_t* secondPlane = dst + size + size / 4;
  const ptrdiff_t pitch = stride;
  auto chromaRow = [pitch](int k) { return (pitch * k) / 2; };
  if (vFirst) {
    PlanarHighPrecision<FullRangeVU>(src, width, w, r, dst, pitch, firstPlane, secondPlane,
                                     chromaRow);
  } else {
    PlanarHighPrecision<FullRangeUV>(src, width, w, r, dst, pitch, firstPlane, secondPlane,
                                     chromaRow);
  }
}

}  // namespace

bool bgr2YV12_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  Planar420HighPrecision(src, width, height, dst, stride, sliceHeight, true);
  return false;
}

bool bgr2I420_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  Planar420HighPrecision(src, width, height, dst, stride, sliceHeight, false);
  return false;
}

bool bgr2yuv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* u,
                                 uint8_t* v, int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  const ptrdiff_t pitch = stride;
  const ptrdiff_t chromaPitch = stride / 2;
  auto chromaRow = [chromaPitch](int k) { return chromaPitch * k; };
  PlanarHighPrecision<FullRangeUV>(src, width, w, r, y, pitch, u, v, chromaRow);
  ClosingPair<FullRangeUV>(src, width, w, r, y, pitch, u, v, chromaRow);
  return false;
}

bool bgr2yuyv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const ptrdiff_t dstPitch = 2 * static_cast<ptrdiff_t>(stride);
  const FullRangeUV k;
  cv::parallel_for_(cv::Range(0, r), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      ConvertRowYuyv(src + srcPitch * i, w, dst + dstPitch * i, k);
    }
  });
  return false;
}

// ---------------------------------------------------------------------------
// Video-range planar members (row pairs over the kernel team).

namespace {

template <typename Sets, typename ChromaRow>
void PlanarVideoRange(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* c1,
                      uint8_t* c2, ChromaRow chromaRow) {
  const ptrdiff_t pitch = width;
  const ptrdiff_t srcPitch = pitch * 3;
  const int pairs = height / 2;
  const Sets k;
  cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * pitch), [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
      const ptrdiff_t off = chromaRow(p);
      ConvertRowPairQ20<Sets, false>(src + srcPitch * i, src + srcPitch * (i + 1), width,
                                     y + pitch * i, y + pitch * (i + 1), c1 + off, c2 + off, k);
    }
  });
}

void Planar420VideoRange(const uint8_t* src, int width, int height, uint8_t* dst, bool vFirst) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t size = static_cast<ptrdiff_t>(width) * height;
  const ptrdiff_t pitch = width;
  auto chromaRow = [pitch](int k) { return (pitch * k) / 2; };
  if (vFirst) {
    PlanarVideoRange<VideoRangeVU>(src, width, height, dst, dst + size, dst + size + size / 4,
                                   chromaRow);
  } else {
    PlanarVideoRange<VideoRangeUV>(src, width, height, dst, dst + size, dst + size + size / 4,
                                   chromaRow);
  }
}

}  // namespace

bool bgr2YV12_neon(const uint8_t* src, int width, int height, uint8_t* dst) {
  Planar420VideoRange(src, width, height, dst, true);
  return false;
}

bool bgr2I420_neon(const uint8_t* src, int width, int height, uint8_t* dst) {
  Planar420VideoRange(src, width, height, dst, false);
  return false;
}

bool bgr2yuv_neon(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (width <= 0 || height <= 0) return false;
  const ptrdiff_t chromaPitch = width / 2;
  auto chromaRow = [chromaPitch](int k) { return chromaPitch * k; };
  PlanarVideoRange<VideoRangeUV>(src, width, height, y, u, v, chromaRow);
  ClosingPair<VideoRangeUV>(src, width, width, height, y, width, u, v, chromaRow);
  return false;
}

// ---------------------------------------------------------------------------

bool bgr2nv21_neon_v2_y_uv(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* vu,
                           int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r < 2) return true;
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const ptrdiff_t pitch = stride;
  const int pairs = r / 2;
  cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * static_cast<int64_t>(w)), [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
      ConvertRowPairQ14(src + srcPitch * i, src + srcPitch * (i + 1), w, y + pitch * i,
                        y + pitch * (i + 1), vu + pitch * p);
    }
  });
  return true;
}

void bgr2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order) {
  ConvertNvQ8<3, false>(dst, src, width, height, order);
}

void bgra2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order) {
  ConvertNvQ8<4, false>(dst, src, width, height, order);
}

void rgb2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order) {
  ConvertNvQ8<3, true>(dst, src, width, height, order);
}

void rgba2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order) {
  ConvertNvQ8<4, true>(dst, src, width, height, order);
}
