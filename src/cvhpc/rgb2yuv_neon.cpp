#include "cvhpc/rgb2yuv_neon.h"

#include <algorithm>
#include <cstddef>

#include <opencv2/core.hpp>

#include "cvhpc/neon.h"
#include "cvhpc/neon_interleave.h"

namespace {

using cvhpc::internal::LoadPacked3x16;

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

inline uint8_t ClampU8(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline uint8_t Q20Value(const Q20Weights& k, int r, int g, int b) {
  // Every sum of the sets above is non-negative and fits in 32 bits.
  return ClampU8((k.r * r + k.g * g + k.b * b + k.offset) >> 20);
}

// The vector form of one Q20 weight set, plus the 16-bit shortcut for luma: when
// the three weights and the offset are whole multiples of 4096 and the weights add
// up to at most 256, (4096 x S) >> 20 equals S >> 8 and the sum S fits in 16 bits.
struct Q20Vec {
  int32x4_t r, g, b, offset;
};

inline Q20Vec MakeQ20Vec(const Q20Weights& k) {
  return Q20Vec{vdupq_n_s32(k.r), vdupq_n_s32(k.g), vdupq_n_s32(k.b), vdupq_n_s32(k.offset)};
}

inline bool FitsLuma16(const Q20Weights& k) {
  const bool whole = (k.r % 4096) == 0 && (k.g % 4096) == 0 && (k.b % 4096) == 0 &&
                     (k.offset % 4096) == 0;
  return whole && k.r >= 0 && k.g >= 0 && k.b >= 0 && k.offset >= 0 &&
         (k.r + k.g + k.b) / 4096 <= 256 && k.offset / 4096 <= 255;
}

// Coefficients handed from an entry to the row kernels: the twelve vectors of the
// luma and the two chroma sets (first chroma plane, second chroma plane), and the
// 16-bit luma weights when the shortcut applies.
struct Q20Coeffs {
  Q20Weights y, c1, c2;
  Q20Vec vy, vc1, vc2;
  bool luma16;
  uint8_t y16r, y16g, y16b;
  uint16_t y16offset;
};

Q20Coeffs MakeQ20Coeffs(const Q20Weights& y, const Q20Weights& c1, const Q20Weights& c2) {
  Q20Coeffs c{};
  c.y = y;
  c.c1 = c1;
  c.c2 = c2;
  c.vy = MakeQ20Vec(y);
  c.vc1 = MakeQ20Vec(c1);
  c.vc2 = MakeQ20Vec(c2);
  c.luma16 = FitsLuma16(y);
  if (c.luma16) {
    c.y16r = static_cast<uint8_t>(y.r / 4096);
    c.y16g = static_cast<uint8_t>(y.g / 4096);
    c.y16b = static_cast<uint8_t>(y.b / 4096);
    c.y16offset = static_cast<uint16_t>(y.offset / 4096);
  }
  return c;
}

// ---------------------------------------------------------------------------
// Vector helpers.

// The even pixels (0, 2, ... 14) of 16 bytes, widened to 16 bits.
inline uint16x8_t EvenLanes(uint8x16_t v) {
  return vandq_u16(vreinterpretq_u16_u8(v), vdupq_n_u16(0x00FF));
}

// Q20 values of 4 pixels given as 32-bit lanes.
inline uint16x4_t Q20Lanes4(const Q20Vec& k, int32x4_t r, int32x4_t g, int32x4_t b) {
  int32x4_t s = vmlaq_s32(k.offset, r, k.r);
  s = vmlaq_s32(s, g, k.g);
  s = vmlaq_s32(s, b, k.b);
  return vqmovun_s32(vshrq_n_s32(s, 20));
}

// Q20 values of 8 pixels given as 16-bit lanes.
inline uint8x8_t Q20Lanes8(const Q20Vec& k, uint16x8_t r, uint16x8_t g, uint16x8_t b) {
  const int32x4_t rl = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(r)));
  const int32x4_t gl = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(g)));
  const int32x4_t bl = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(b)));
  const int32x4_t rh = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(r)));
  const int32x4_t gh = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(g)));
  const int32x4_t bh = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(b)));
  return vqmovn_u16(vcombine_u16(Q20Lanes4(k, rl, gl, bl), Q20Lanes4(k, rh, gh, bh)));
}

// Luma of 16 pixels.
inline uint8x16_t LumaQ20x16(const Q20Coeffs& k, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  if (k.luma16) {
    const uint16x8_t offset = vdupq_n_u16(k.y16offset);
    uint16x8_t lo = vmlal_u8(offset, vget_low_u8(r), vdup_n_u8(k.y16r));
    lo = vmlal_u8(lo, vget_low_u8(g), vdup_n_u8(k.y16g));
    lo = vmlal_u8(lo, vget_low_u8(b), vdup_n_u8(k.y16b));
    uint16x8_t hi = vmlal_u8(offset, vget_high_u8(r), vdup_n_u8(k.y16r));
    hi = vmlal_u8(hi, vget_high_u8(g), vdup_n_u8(k.y16g));
    hi = vmlal_u8(hi, vget_high_u8(b), vdup_n_u8(k.y16b));
    return vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8));
  }
  return vcombine_u8(Q20Lanes8(k.vy, vmovl_u8(vget_low_u8(r)), vmovl_u8(vget_low_u8(g)),
                               vmovl_u8(vget_low_u8(b))),
                     Q20Lanes8(k.vy, vmovl_u8(vget_high_u8(r)), vmovl_u8(vget_high_u8(g)),
                               vmovl_u8(vget_high_u8(b))));
}

inline uint8_t LumaQ20(const Q20Coeffs& k, int r, int g, int b) { return Q20Value(k.y, r, g, b); }

// ---------------------------------------------------------------------------
// Q20 row-pair kernel: two source rows (B, G, R) to two luma rows and one chroma
// row, chroma taken from the even pixels of the top row. kInterleaved stores the
// chroma as pairs (first, second) at c1; otherwise c1 and c2 are two planes.

template <bool kInterleaved>
void ConvertRowPairQ20(const uint8_t* s0, const uint8_t* s1, int w, uint8_t* y0, uint8_t* y1,
                       uint8_t* c1, uint8_t* c2, const Q20Coeffs& k) {
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p0 = LoadPacked3x16(s0 + 3 * x);
    const uint8x16x3_t p1 = LoadPacked3x16(s1 + 3 * x);
    vst1q_u8(y0 + x, LumaQ20x16(k, p0.val[2], p0.val[1], p0.val[0]));
    vst1q_u8(y1 + x, LumaQ20x16(k, p1.val[2], p1.val[1], p1.val[0]));
    const uint16x8_t er = EvenLanes(p0.val[2]);
    const uint16x8_t eg = EvenLanes(p0.val[1]);
    const uint16x8_t eb = EvenLanes(p0.val[0]);
    const uint8x8_t first = Q20Lanes8(k.vc1, er, eg, eb);
    const uint8x8_t second = Q20Lanes8(k.vc2, er, eg, eb);
    if (kInterleaved) {
      uint8x8x2_t pair;
      pair.val[0] = first;
      pair.val[1] = second;
      vst2_u8(c1 + x, pair);
    } else {
      vst1_u8(c1 + x / 2, first);
      vst1_u8(c2 + x / 2, second);
    }
  }
  for (; x < w; ++x) {
    const uint8_t* a = s0 + 3 * x;
    const uint8_t* b = s1 + 3 * x;
    y0[x] = LumaQ20(k, a[2], a[1], a[0]);
    y1[x] = LumaQ20(k, b[2], b[1], b[0]);
    if ((x & 1) == 0 && x + 1 < w) {
      const uint8_t first = Q20Value(k.c1, a[2], a[1], a[0]);
      const uint8_t second = Q20Value(k.c2, a[2], a[1], a[0]);
      if (kInterleaved) {
        c1[x] = first;
        c1[x + 1] = second;
      } else {
        c1[x / 2] = first;
        c2[x / 2] = second;
      }
    }
  }
}

// The shared planar kernel: one row pair into luma rows and two chroma plane rows.
void bgr2yuv420p_rows_neon(const uint8_t* s0, const uint8_t* s1, int w, uint8_t* y0,
                           uint8_t* y1, uint8_t* c1, uint8_t* c2, const Q20Coeffs& k) {
  ConvertRowPairQ20<false>(s0, s1, w, y0, y1, c1, c2, k);
}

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
template <typename ChromaRow>
void PlanarHighPrecision(const uint8_t* src, int width, int w, int r, uint8_t* y,
                         ptrdiff_t lumaPitch, uint8_t* c1, uint8_t* c2, ChromaRow chromaRow,
                         const Q20Coeffs& k) {
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  ForRowPairsCv(r / 2, [&](int p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    const ptrdiff_t off = chromaRow(p);
    bgr2yuv420p_rows_neon(src + srcPitch * i, src + srcPitch * (i + 1), w, y + lumaPitch * i,
                          y + lumaPitch * (i + 1), c1 + off, c2 + off, k);
  });
}

// The closing pair of the three-plane members for an odd height of 3 or more: rows
// h - 3 and h - 1 as one pair, so the last row shares the chroma of the pair above.
template <typename ChromaRow>
void ClosingPair(const uint8_t* src, int width, int w, int h, uint8_t* y, ptrdiff_t lumaPitch,
                 uint8_t* c1, uint8_t* c2, ChromaRow chromaRow, const Q20Coeffs& k) {
  if (h < 3 || (h & 1) == 0) return;
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const ptrdiff_t top = h - 3;
  const ptrdiff_t off = chromaRow(static_cast<int>(top / 2));
  bgr2yuv420p_rows_neon(src + srcPitch * top, src + srcPitch * (h - 1), w, y + lumaPitch * top,
                        y + lumaPitch * (h - 1), c1 + off, c2 + off, k);
}

// NV layouts: luma rows and chroma rows pitch apart; firstIsV picks NV21.
void SemiPlanarHighPrecision(const uint8_t* src, int width, int w, int r, uint8_t* y,
                             uint8_t* vu, ptrdiff_t pitch, bool firstIsV) {
  const Q20Coeffs k = firstIsV ? MakeQ20Coeffs(kFullRangeY, kFullRangeV, kFullRangeU)
                               : MakeQ20Coeffs(kFullRangeY, kFullRangeU, kFullRangeV);
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  ForRowPairsCv(r / 2, [&](int p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    ConvertRowPairQ20<true>(src + srcPitch * i, src + srcPitch * (i + 1), w, y + pitch * i,
                            y + pitch * (i + 1), vu + pitch * p, nullptr, k);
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
  int16x8_t s = vaddq_s16(vqdmulhq_n_s16(r4, kr), vqdmulhq_n_s16(g4, kg));
  s = vaddq_s16(s, vqdmulhq_n_s16(b4, kb));
  return vqshrun_n_s16(vaddq_s16(s, vdupq_n_s16(add)), 1);
}

inline uint8x16_t LumaQ14x16(uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  const uint8x8_t lo = Q14Lanes8(Times4(vmovl_u8(vget_low_u8(r))), Times4(vmovl_u8(vget_low_u8(g))),
                                 Times4(vmovl_u8(vget_low_u8(b))), 4899, 9618, 1868, 1);
  const uint8x8_t hi =
      Q14Lanes8(Times4(vmovl_u8(vget_high_u8(r))), Times4(vmovl_u8(vget_high_u8(g))),
                Times4(vmovl_u8(vget_high_u8(b))), 4899, 9618, 1868, 1);
  return vcombine_u8(lo, hi);
}

void ConvertRowPairQ14(const uint8_t* s0, const uint8_t* s1, int w, uint8_t* y0, uint8_t* y1,
                       uint8_t* vu) {
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p0 = LoadPacked3x16(s0 + 3 * x);
    const uint8x16x3_t p1 = LoadPacked3x16(s1 + 3 * x);
    vst1q_u8(y0 + x, LumaQ14x16(p0.val[2], p0.val[1], p0.val[0]));
    vst1q_u8(y1 + x, LumaQ14x16(p1.val[2], p1.val[1], p1.val[0]));
    const int16x8_t r4 = Times4(EvenLanes(p0.val[2]));
    const int16x8_t g4 = Times4(EvenLanes(p0.val[1]));
    const int16x8_t b4 = Times4(EvenLanes(p0.val[0]));
    uint8x8x2_t pair;
    pair.val[0] = Q14Lanes8(r4, g4, b4, 8160, -6833, -1327, 257);
    pair.val[1] = Q14Lanes8(r4, g4, b4, -2754, -5406, 8160, 257);
    vst2_u8(vu + x, pair);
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

void ConvertRowYuyv(const uint8_t* s, int w, uint8_t* d, const Q20Coeffs& k) {
  int x = 0;
  for (; x <= w - 16; x += 16) {
    const uint8x16x3_t p = LoadPacked3x16(s + 3 * x);
    const uint16x8_t er = EvenLanes(p.val[2]);
    const uint16x8_t eg = EvenLanes(p.val[1]);
    const uint16x8_t eb = EvenLanes(p.val[0]);
    const uint8x8x2_t uv = vzip_u8(Q20Lanes8(k.vc1, er, eg, eb), Q20Lanes8(k.vc2, er, eg, eb));
    uint8x16x2_t out;
    out.val[0] = LumaQ20x16(k, p.val[2], p.val[1], p.val[0]);
    out.val[1] = vcombine_u8(uv.val[0], uv.val[1]);
    vst2q_u8(d + 2 * x, out);
  }
  uint8_t pendingV = 0;
  for (; x < w; ++x) {
    const uint8_t* a = s + 3 * x;
    d[2 * x] = LumaQ20(k, a[2], a[1], a[0]);
    if ((x & 1) == 0) {
      d[2 * x + 1] = Q20Value(k.c1, a[2], a[1], a[0]);
      pendingV = Q20Value(k.c2, a[2], a[1], a[0]);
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
  for (int yrow = 0; yrow < height; ++yrow) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(width) * kBytes * yrow;
    uint8_t* yd = dst + static_cast<ptrdiff_t>(width) * yrow;
    // Chroma only for rows that start a complete row pair.
    const bool withChroma = (yrow & 1) == 0 && yrow + 1 < height;
    int x = 0;
    for (; x <= width - 16; x += 16) {
      uint8x16_t r, g, b;
      if (kBytes == 3) {
        const uint8x16x3_t p = LoadPacked3x16(s + 3 * x);
        r = p.val[ri];
        g = p.val[1];
        b = p.val[bi];
      } else {
        const uint8x16x4_t p = vld4q_u8(s + 4 * x);
        r = p.val[ri];
        g = p.val[1];
        b = p.val[bi];
      }
      vst1q_u8(yd + x, vcombine_u8(LumaQ8Lanes8(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)),
                                   LumaQ8Lanes8(vget_high_u8(r), vget_high_u8(g),
                                                vget_high_u8(b))));
      if (withChroma) {
        const int16x8_t er = vreinterpretq_s16_u16(EvenLanes(r));
        const int16x8_t eg = vreinterpretq_s16_u16(EvenLanes(g));
        const int16x8_t eb = vreinterpretq_s16_u16(EvenLanes(b));
        const uint8x8_t u = ChromaQ8Lanes8(er, eg, eb, -38, -74, 112);
        const uint8x8_t v = ChromaQ8Lanes8(er, eg, eb, 112, -94, -18);
        uint8x8x2_t pair;
        pair.val[0] = order == 0 ? u : v;
        pair.val[1] = order == 0 ? v : u;
        vst2_u8(chroma, pair);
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
  SemiPlanarHighPrecision(src, width, width, height, dst,
                          dst + static_cast<ptrdiff_t>(width) * height, width, true);
  return true;
}

bool bgr2nv12_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  SemiPlanarHighPrecision(src, width, w, r, dst,
                          dst + static_cast<ptrdiff_t>(stride) * sliceHeight, stride, false);
  return false;
}

bool bgr2nv12_neon_high_precision_y_uv(const uint8_t* src, int width, int height, uint8_t* y,
                                       uint8_t* uv, int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  SemiPlanarHighPrecision(src, width, w, r, y, uv, stride, false);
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
  const Q20Coeffs k = vFirst ? MakeQ20Coeffs(kFullRangeY, kFullRangeV, kFullRangeU)
                             : MakeQ20Coeffs(kFullRangeY, kFullRangeU, kFullRangeV);
  const ptrdiff_t pitch = stride;
  PlanarHighPrecision(src, width, w, r, dst, pitch, firstPlane, secondPlane,
                      [pitch](int k2) { return (pitch * k2) / 2; }, k);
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

bool bgr2yuv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* y,
                                 uint8_t* u, uint8_t* v, int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  const Q20Coeffs k = MakeQ20Coeffs(kFullRangeY, kFullRangeU, kFullRangeV);
  const ptrdiff_t pitch = stride;
  const ptrdiff_t chromaPitch = stride / 2;
  auto chromaRow = [chromaPitch](int k2) { return chromaPitch * k2; };
  PlanarHighPrecision(src, width, w, r, y, pitch, u, v, chromaRow, k);
  ClosingPair(src, width, w, r, y, pitch, u, v, chromaRow, k);
  return false;
}

bool bgr2yuyv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight) {
  int w = 0, r = 0;
  EffectiveSize(width, height, &stride, &sliceHeight, &w, &r);
  if (w <= 0 || r <= 0) return false;
  const Q20Coeffs k = MakeQ20Coeffs(kFullRangeY, kFullRangeU, kFullRangeV);
  const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(width) * 3;
  const ptrdiff_t dstPitch = 2 * static_cast<ptrdiff_t>(stride);
  cv::parallel_for_(cv::Range(0, r), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      ConvertRowYuyv(src + srcPitch * i, w, dst + dstPitch * i, k);
    }
  });
  return false;
}

// ---------------------------------------------------------------------------
// Video-range planar members (OpenMP over row pairs).

namespace {

template <typename ChromaRow>
void PlanarVideoRange(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* c1,
                      uint8_t* c2, ChromaRow chromaRow, const Q20Coeffs& k) {
  const ptrdiff_t pitch = width;
  const ptrdiff_t srcPitch = pitch * 3;
  const int pairs = height / 2;
#pragma omp parallel for schedule(static)
  for (int p = 0; p < pairs; ++p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    const ptrdiff_t off = chromaRow(p);
    bgr2yuv420p_rows_neon(src + srcPitch * i, src + srcPitch * (i + 1), width, y + pitch * i,
                          y + pitch * (i + 1), c1 + off, c2 + off, k);
  }
}

void Planar420VideoRange(const uint8_t* src, int width, int height, uint8_t* dst, bool vFirst) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t size = static_cast<ptrdiff_t>(width) * height;
  const Q20Coeffs k = vFirst ? MakeQ20Coeffs(kVideoRangeY, kVideoRangeV, kVideoRangeU)
                             : MakeQ20Coeffs(kVideoRangeY, kVideoRangeU, kVideoRangeV);
  const ptrdiff_t pitch = width;
  PlanarVideoRange(src, width, height, dst, dst + size, dst + size + size / 4,
                   [pitch](int k2) { return (pitch * k2) / 2; }, k);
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

bool bgr2yuv_neon(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* u,
                  uint8_t* v) {
  if (width <= 0 || height <= 0) return false;
  const Q20Coeffs k = MakeQ20Coeffs(kVideoRangeY, kVideoRangeU, kVideoRangeV);
  const ptrdiff_t chromaPitch = width / 2;
  auto chromaRow = [chromaPitch](int k2) { return chromaPitch * k2; };
  PlanarVideoRange(src, width, height, y, u, v, chromaRow, k);
  ClosingPair(src, width, width, height, y, width, u, v, chromaRow, k);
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
#pragma omp parallel for schedule(static)
  for (int p = 0; p < pairs; ++p) {
    const ptrdiff_t i = 2 * static_cast<ptrdiff_t>(p);
    ConvertRowPairQ14(src + srcPitch * i, src + srcPitch * (i + 1), w, y + pitch * i,
                      y + pitch * (i + 1), vu + pitch * p);
  }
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
