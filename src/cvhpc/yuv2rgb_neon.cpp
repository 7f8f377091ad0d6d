#include "cvhpc/yuv2rgb_neon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"

namespace {

// Q14 coefficients: U to B, V to R, U to G, V to G (the luma weight 16384 is implicit).
constexpr int16_t kQ14Coefficients[4] = {29147, 23060, -5661, -11746};

// Q20 video-range (BT.601) coefficients.
constexpr int32_t kQ20Y = 1220542;
constexpr int32_t kQ20UB = 2116026;
constexpr int32_t kQ20UG = -409993;
constexpr int32_t kQ20VG = -852492;
constexpr int32_t kQ20VR = 1673527;
constexpr int32_t kQ20BlockRound = 524288;  // 2^19
constexpr int32_t kQ20TailRound = 524416;   // 2^19 + 128

// Q8 video-range coefficients.
constexpr int16_t kQ8VideoY = 298;
constexpr int16_t kQ8VideoUB = 516;
constexpr int16_t kQ8VideoUG = -100;
constexpr int16_t kQ8VideoVG = -208;
constexpr int16_t kQ8VideoVR = 409;

// Q8 full-range coefficients, rounded (NV12 high precision) and unrounded (BGRA).
constexpr int kQ8FullUB = 455;
constexpr int kQ8FullUG = -89;
constexpr int kQ8FullVG = -184;
constexpr int kQ8FullVR = 360;
constexpr int kBgraUB = 454;
constexpr int kBgraUG = 88;   // subtracted
constexpr int kBgraVG = 183;  // subtracted
constexpr int kBgraVR = 359;

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int ClampU16(int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); }

// Effective converted area after the zero defaults.
struct Area {
  int width;   // converted columns: min(width, stride)
  int rows;    // converted rows: min(height, slice height)
  int stride;  // luma row distance in bytes
  int slice;   // rows of the luma plane
};

inline Area EffectiveArea(int width, int height, int stride, int sliceHeight) {
  Area a;
  a.stride = stride == 0 ? width : stride;
  a.slice = sliceHeight == 0 ? height : sliceHeight;
  a.width = std::min(width, a.stride);
  a.rows = std::min(height, a.slice);
  return a;
}

inline ptrdiff_t Offset(int a, int b) { return static_cast<ptrdiff_t>(a) * b; }

// ---- Chroma samples -------------------------------------------------------

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the chroma loads below read byte pairs as little-endian 16-bit lanes"
#endif

// Eight bytes widened to 16-bit lanes (interleaving with zero bytes).
inline int16x8_t Widen(uint8x8_t c) {
  const uint8x16_t zero = vdupq_n_u8(0);
  return vreinterpretq_s16_u8(vzip1q_u8(vcombine_u8(c, vget_low_u8(zero)), zero));
}

// c - 128 on 16-bit lanes.
inline int16x8_t Centred(uint8x8_t c) { return vsubq_s16(Widen(c), vdupq_n_s16(128)); }

// Sample k of a chroma row: its U and V; LoadCentred8 gives U' and V' of
// samples k..k+7 on 16-bit lanes.
template <bool kVFirst>
struct InterleavedChroma {
  const uint8_t* row;

  int U(int k) const { return row[2 * k + (kVFirst ? 1 : 0)]; }
  int V(int k) const { return row[2 * k + (kVFirst ? 0 : 1)]; }
  void LoadCentred8(int k, int16x8_t* u, int16x8_t* v) const {
    // Each pair is one 16-bit lane: first byte low, second byte high. With the
    // sign bits flipped, arithmetic shifts give the centred, sign-extended bytes.
    const int16x8_t pairs = vreinterpretq_s16_u8(veorq_u8(vld1q_u8(row + 2 * k), vdupq_n_u8(0x80)));
    const int16x8_t first = vshrq_n_s16(vshlq_n_s16(pairs, 8), 8);
    const int16x8_t second = vshrq_n_s16(pairs, 8);
    *u = kVFirst ? second : first;
    *v = kVFirst ? first : second;
  }
};

struct PlanarChroma {
  const uint8_t* u_row;
  const uint8_t* v_row;

  int U(int k) const { return u_row[k]; }
  int V(int k) const { return v_row[k]; }
  void LoadCentred8(int k, int16x8_t* u, int16x8_t* v) const {
    *u = Centred(vld1_u8(u_row + k));
    *v = Centred(vld1_u8(v_row + k));
  }
};

// ---- Q14 ------------------------------------------------------------------

// Formula 2 (scalar): the chroma sums with the rounding constant.
struct Q14ScalarTerms {
  int b, g, r;
};

inline Q14ScalarTerms Q14Scalar(int u, int v) {
  const int cu = u - 128;
  const int cv = v - 128;
  Q14ScalarTerms t;
  t.b = kQ14Coefficients[0] * cu + 8192;
  t.g = kQ14Coefficients[2] * cu + kQ14Coefficients[3] * cv + 8192;
  t.r = kQ14Coefficients[1] * cv + 8192;
  return t;
}

inline void Q14Pixel(int y, const Q14ScalarTerms& t, uint8_t* d) {
  const int l = 16384 * y;
  d[0] = Clamp255((l + t.b) >> 14);
  d[1] = Clamp255((l + t.g) >> 14);
  d[2] = Clamp255((l + t.r) >> 14);
}

// Chroma terms of eight chroma samples in luma units: channel = sat(Y + term).
struct Q14VectorTerms {
  int16x8_t b, g, r;
};

// The chroma products m(c, k) = floor(c k / 32768) of the vector formulas, with
// c = 2^p U' (p = 2: c = 4U - 512 in the x2 formula; p = 3: c = 8U - 1024 in the
// x4 one), i.e. floor(U' k / 2^(15 - p)), on 16-bit lanes without overflow:
// with k = 128 kh + kl (0 <= kl < 128), U' k = 128 U' kh + U' kl and
//   floor(U' k / 2^(15 - p)) = (U' kh + ((U' kl) >> 7)) >> (8 - p).
// For |U'| <= 128 the partial products, and their sum with a bias of at most
// 64, fit 16 bits (checked below). The G term sums two such floors, so it is
// computed this way; B and R have a shorter exact form (Q14Vector).
struct SplitCoefficient {
  int16_t high;  // floor(k / 128)
  int16_t low;   // k - 128 floor(k / 128)
};

constexpr SplitCoefficient Split(int k) {
  return {static_cast<int16_t>(k >= 0 ? k / 128 : -((-k + 127) / 128)),
          static_cast<int16_t>(k - 128 * (k >= 0 ? k / 128 : -((-k + 127) / 128)))};
}

// The two G coefficients (U to G, V to G), split.
constexpr SplitCoefficient kQ14SplitG[2] = {Split(kQ14Coefficients[2]), Split(kQ14Coefficients[3])};

constexpr bool FitsSixteenBits(SplitCoefficient k) {
  const int high = k.high < 0 ? -k.high : k.high;
  return k.low >= 0 && k.low < 128 && 128 * high + 128 + 64 <= 32767;
}
static_assert(FitsSixteenBits(kQ14SplitG[0]) && FitsSixteenBits(kQ14SplitG[1]),
              "a split Q14 product would overflow 16-bit lanes");

// bias + U' kh + ((U' kl) >> 7): the product scaled by 2^-7, plus a bias.
inline int16x8_t ScaledProduct(int16x8_t centred, SplitCoefficient k, int16_t bias) {
  return vsraq_n_s16(vmlaq_n_s16(vdupq_n_s16(bias), centred, k.high), vmulq_n_s16(centred, k.low),
                     7);
}

// The vector formulas once the chroma terms are known: the x2 formula
// clamp(floor((2Y + 1 + t) / 2)) is clamp(Y + ((t + 1) >> 1)) and the x4 formula
// clamp((4Y + 2 + t) >> 2) is clamp(Y + ((t + 2) >> 2)), so the rounding shift
// is taken once per chroma sample. For the single-product B and R terms both
// reduce to floor((U' k + 8192) / 16384), which is the rounding doubling
// multiply high half of 2U' and k: floor((2 (2U') k + 2^15) / 2^16).
template <int kPrecision>
inline Q14VectorTerms Q14Vector(int16x8_t cu, int16x8_t cv) {
  constexpr int16_t kRound = 1 << (kPrecision - 2);
  Q14VectorTerms t;
  t.b = vqrdmulhq_s16(vaddq_s16(cu, cu), vdupq_n_s16(kQ14Coefficients[0]));
  t.r = vqrdmulhq_s16(vaddq_s16(cv, cv), vdupq_n_s16(kQ14Coefficients[1]));
  const int16x8_t gu = vshrq_n_s16(ScaledProduct(cu, kQ14SplitG[0], 0), 8 - kPrecision);
  const int16x8_t gv =
      vshrq_n_s16(ScaledProduct(cv, kQ14SplitG[1], kRound << (8 - kPrecision)), 8 - kPrecision);
  t.g = vshrq_n_s16(vaddq_s16(gu, gv), kPrecision - 1);
  return t;
}

// A chroma term t added to luma with saturation in two byte steps:
// clamp(Y + t) = (Y +sat max(t, 0)) -sat max(-t, 0). Every chroma term of the
// converters lies within [-255, 255] (at most 228 in magnitude), so both parts
// fit a byte.
struct ByteTerm {
  uint8x8_t add;
  uint8x8_t sub;
};

inline ByteTerm ToByteTerm(int16x8_t t) {
  const int16x8_t zero = vdupq_n_s16(0);
  return {vmovn_u16(vreinterpretq_u16_s16(vmaxq_s16(t, zero))),
          vmovn_u16(vreinterpretq_u16_s16(vmaxq_s16(vnegq_s16(t), zero)))};
}

inline uint8x8_t ApplyTerm(uint8x8_t y, const ByteTerm& t) {
  return vqsub_u8(vqadd_u8(y, t.add), t.sub);
}

// The same over sixteen pixels, each of eight chroma samples serving two
// neighbours: a 16-bit lane v <= 255 times 257 holds v in both of its bytes.
struct ByteTerm16 {
  uint8x16_t add;
  uint8x16_t sub;
};

inline ByteTerm16 SpreadTerm(int16x8_t t) {
  const int16x8_t add_part = vmaxq_s16(t, vdupq_n_s16(0));
  const uint16x8_t add = vreinterpretq_u16_s16(add_part);
  const uint16x8_t sub = vreinterpretq_u16_s16(vsubq_s16(add_part, t));  // max(-t, 0)
  return {vreinterpretq_u8_u16(vmulq_n_u16(add, 257)), vreinterpretq_u8_u16(vmulq_n_u16(sub, 257))};
}

inline uint8x16_t ApplyTerm(uint8x16_t y, const ByteTerm16& t) {
  return vqsubq_u8(vqaddq_u8(y, t.add), t.sub);
}

// Stores 16 pixels given as even and odd lanes of each channel.
inline void StoreBgr16(uint8_t* d, uint8x8_t be, uint8x8_t bo, uint8x8_t ge, uint8x8_t go,
                       uint8x8_t re, uint8x8_t ro) {
  const uint8x8x2_t b = vzip_u8(be, bo);
  const uint8x8x2_t g = vzip_u8(ge, go);
  const uint8x8x2_t r = vzip_u8(re, ro);
  uint8x16x3_t px;
  px.val[0] = vcombine_u8(b.val[0], b.val[1]);
  px.val[1] = vcombine_u8(g.val[0], g.val[1]);
  px.val[2] = vcombine_u8(r.val[0], r.val[1]);
  vst3q_u8(d, px);
}

// The chroma terms of a 16-pixel block.
struct Q14BlockTerms {
  ByteTerm16 b, g, r;
};

inline Q14BlockTerms Spread(const Q14VectorTerms& t) {
  return {SpreadTerm(t.b), SpreadTerm(t.g), SpreadTerm(t.r)};
}

// Sixteen pixels of one luma row.
inline void Q14Row16(const uint8_t* y, const Q14BlockTerms& t, uint8_t* d) {
  const uint8x16_t l = vld1q_u8(y);
  uint8x16x3_t px;
  px.val[0] = ApplyTerm(l, t.b);
  px.val[1] = ApplyTerm(l, t.g);
  px.val[2] = ApplyTerm(l, t.r);
  vst3q_u8(d, px);
}

// One row pair of 4:2:0 data: floor(w / 16) vector blocks (kPrecision 2: the x2
// formula, 3: the x4 formula), then the remaining pixel pairs by formula 2.
// With odd_column, an odd last column takes the chroma of the last full pair.
template <int kPrecision, class Chroma>
void Q14RowPair(const uint8_t* y0, const uint8_t* y1, const Chroma& c, uint8_t* d0, uint8_t* d1,
                int w, bool odd_column) {
  int x = 0;
  for (; x <= w - 16; x += 16) {
    int16x8_t u, v;
    c.LoadCentred8(x >> 1, &u, &v);
    const Q14BlockTerms t = Spread(Q14Vector<kPrecision>(u, v));
    Q14Row16(y0 + x, t, d0 + 3 * x);
    Q14Row16(y1 + x, t, d1 + 3 * x);
  }
  const int pairs_end = w & ~1;
  for (; x < pairs_end; x += 2) {
    const int k = x >> 1;
    const Q14ScalarTerms t = Q14Scalar(c.U(k), c.V(k));
    Q14Pixel(y0[x], t, d0 + 3 * x);
    Q14Pixel(y0[x + 1], t, d0 + 3 * x + 3);
    Q14Pixel(y1[x], t, d1 + 3 * x);
    Q14Pixel(y1[x + 1], t, d1 + 3 * x + 3);
  }
  if (odd_column && (w & 1)) {
    const int k = w >= 2 ? (w >> 1) - 1 : 0;
    const Q14ScalarTerms t = Q14Scalar(c.U(k), c.V(k));
    Q14Pixel(y0[w - 1], t, d0 + 3 * (w - 1));
    Q14Pixel(y1[w - 1], t, d1 + 3 * (w - 1));
  }
}

// NV21 row pair i with the x2 formula.
inline void Nv21Q14RowPair(uint8_t* dst, const uint8_t* y, const uint8_t* vu, const Area& a,
                           int width, int i) {
  const uint8_t* y0 = y + Offset(a.stride, 2 * i);
  const InterleavedChroma<true> c{vu + Offset(a.stride, i)};
  uint8_t* d0 = dst + Offset(width * 3, 2 * i);
  Q14RowPair<2>(y0, y0 + a.stride, c, d0, d0 + Offset(width, 3), a.width, false);
}

// Planar row pairs (chroma rows stride / 2 apart) with the x4 formula.
void Yuv420Q14X4(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                 int w, int r, int stride) {
  if (r < 2 || w < 1) return;
  const int chroma_stride = stride >> 1;
  const int pairs = r / 2;
  cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * static_cast<int64_t>(w)), [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const uint8_t* y0 = y + Offset(stride, 2 * i);
      const PlanarChroma c{u + Offset(chroma_stride, i), v + Offset(chroma_stride, i)};
      uint8_t* d0 = dst + Offset(width * 3, 2 * i);
      Q14RowPair<3>(y0, y0 + stride, c, d0, d0 + Offset(width, 3), w, false);
    }
  });
}

void I420LikeToBgr(const uint8_t* src, uint8_t* dst, int width, int height, int stride,
                   int sliceHeight, bool v_first) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.rows < 2 || a.width < 1) return;
  const size_t luma = static_cast<size_t>(a.stride) * static_cast<size_t>(a.slice);
  const uint8_t* first = src + luma;
  const uint8_t* second = src + (luma * 5) / 4;
  const uint8_t* u = v_first ? second : first;
  const uint8_t* v = v_first ? first : second;
  Yuv420Q14X4(src, u, v, dst, width, a.width, a.rows, a.stride);
}

bool Yuv420Q14X2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                 int height, int stride, int sliceHeight, bool parallel) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.rows < 2 || a.width < 1) return true;
  const int chroma_stride = a.stride >> 1;
  const int pairs = a.rows / 2;
  const auto rows = [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const uint8_t* y0 = y + Offset(a.stride, 2 * i);
      const PlanarChroma c{u + Offset(chroma_stride, i), v + Offset(chroma_stride, i)};
      uint8_t* d0 = dst + Offset(width * 3, 2 * i);
      Q14RowPair<2>(y0, y0 + a.stride, c, d0, d0 + Offset(width, 3), a.width, true);
    }
  };
  if (parallel) {
    cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * static_cast<int64_t>(a.width)), rows);
  } else {
    rows(0, pairs);
  }
  return true;
}

// ---- Q20 video range -------------------------------------------------------

inline int32x4_t Q20Luma(uint16x4_t y) {
  return vmlaq_n_s32(vdupq_n_s32(kQ20BlockRound), vreinterpretq_s32_u32(vmovl_u16(y)), kQ20Y);
}

inline uint8x8_t Q20Channel(int32x4_t l_lo, int32x4_t l_hi, int32x4_t t_lo, int32x4_t t_hi) {
  const uint16x4_t lo = vqmovun_s32(vshrq_n_s32(vaddq_s32(l_lo, t_lo), 20));
  const uint16x4_t hi = vqmovun_s32(vshrq_n_s32(vaddq_s32(l_hi, t_hi), 20));
  return vqmovn_u16(vcombine_u16(lo, hi));
}

struct Q20Terms {
  int32x4_t b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
};

inline void Q20Row16(const uint8_t* y, const Q20Terms& t, uint8_t* d) {
  const uint8x8x2_t l = vld2_u8(y);
  const uint8x8_t sixteen = vdup_n_u8(16);
  const uint16x8_t ye = vmovl_u8(vqsub_u8(l.val[0], sixteen));
  const uint16x8_t yo = vmovl_u8(vqsub_u8(l.val[1], sixteen));
  const int32x4_t le_lo = Q20Luma(vget_low_u16(ye));
  const int32x4_t le_hi = Q20Luma(vget_high_u16(ye));
  const int32x4_t lo_lo = Q20Luma(vget_low_u16(yo));
  const int32x4_t lo_hi = Q20Luma(vget_high_u16(yo));
  StoreBgr16(d, Q20Channel(le_lo, le_hi, t.b_lo, t.b_hi), Q20Channel(lo_lo, lo_hi, t.b_lo, t.b_hi),
             Q20Channel(le_lo, le_hi, t.g_lo, t.g_hi), Q20Channel(lo_lo, lo_hi, t.g_lo, t.g_hi),
             Q20Channel(le_lo, le_hi, t.r_lo, t.r_hi), Q20Channel(lo_lo, lo_hi, t.r_lo, t.r_hi));
}

inline void Q20Pixel(int y, int tb, int tg, int tr, uint8_t* d) {
  const int l = kQ20Y * std::max(y - 16, 0) + kQ20TailRound;
  d[0] = Clamp255((l + tb) >> 20);
  d[1] = Clamp255((l + tg) >> 20);
  d[2] = Clamp255((l + tr) >> 20);
}

void Q20RowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                uint8_t* d0, uint8_t* d1, int half_width) {
  int j = 0;
  const uint8x8_t bias = vdup_n_u8(128);
  for (; j + 8 <= half_width; j += 8) {
    const int16x8_t cu = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(u + j), bias));
    const int16x8_t cv = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(v + j), bias));
    const int32x4_t u_lo = vmovl_s16(vget_low_s16(cu));
    const int32x4_t u_hi = vmovl_s16(vget_high_s16(cu));
    const int32x4_t v_lo = vmovl_s16(vget_low_s16(cv));
    const int32x4_t v_hi = vmovl_s16(vget_high_s16(cv));
    Q20Terms t;
    t.b_lo = vmulq_n_s32(u_lo, kQ20UB);
    t.b_hi = vmulq_n_s32(u_hi, kQ20UB);
    t.g_lo = vmlaq_n_s32(vmulq_n_s32(u_lo, kQ20UG), v_lo, kQ20VG);
    t.g_hi = vmlaq_n_s32(vmulq_n_s32(u_hi, kQ20UG), v_hi, kQ20VG);
    t.r_lo = vmulq_n_s32(v_lo, kQ20VR);
    t.r_hi = vmulq_n_s32(v_hi, kQ20VR);
    Q20Row16(y0 + 2 * j, t, d0 + 6 * j);
    Q20Row16(y1 + 2 * j, t, d1 + 6 * j);
  }
  for (; j < half_width; ++j) {
    const int cu = u[j] - 128;
    const int cv = v[j] - 128;
    const int tb = kQ20UB * cu;
    const int tg = kQ20UG * cu + kQ20VG * cv;
    const int tr = kQ20VR * cv;
    const int x = 2 * j;
    Q20Pixel(y0[x], tb, tg, tr, d0 + 3 * x);
    Q20Pixel(y0[x + 1], tb, tg, tr, d0 + 3 * x + 3);
    Q20Pixel(y1[x], tb, tg, tr, d1 + 3 * x);
    Q20Pixel(y1[x + 1], tb, tg, tr, d1 + 3 * x + 3);
  }
}

// ---- Q8 -------------------------------------------------------------------

// Eight chroma samples for eight pixels: four interleaved pairs, each sample
// duplicated to its two pixels.
template <bool kVFirst>
inline void LoadChroma4Dup(const uint8_t* c, uint8x8_t* u, uint8x8_t* v) {
  const uint8x8_t p = vld1_u8(c);
  const uint8x8x2_t s = vuzp_u8(p, p);
  const uint8x8_t first = vzip_u8(s.val[0], s.val[0]).val[0];
  const uint8x8_t second = vzip_u8(s.val[1], s.val[1]).val[0];
  *u = kVFirst ? second : first;
  *v = kVFirst ? first : second;
}

// Q8 video range: (298 max(Y - 16, 0) + chroma + 128) saturated to 16 bits, >> 8.
struct Q8VideoTerms {
  int32x4_t b_lo, b_hi, g_lo, g_hi, r_lo, r_hi;
};

inline uint8x8_t Q8VideoChannel(int32x4_t l_lo, int32x4_t l_hi, int32x4_t t_lo, int32x4_t t_hi) {
  const uint16x8_t s =
      vcombine_u16(vqmovun_s32(vaddq_s32(l_lo, t_lo)), vqmovun_s32(vaddq_s32(l_hi, t_hi)));
  return vshrn_n_u16(s, 8);
}

template <bool kRgb>
inline void Q8VideoRow8(const uint8_t* y, const Q8VideoTerms& t, uint8_t* d) {
  const uint16x8_t ys = vmovl_u8(vqsub_u8(vld1_u8(y), vdup_n_u8(16)));
  const int32x4_t round = vdupq_n_s32(128);
  const int32x4_t l_lo =
      vaddq_s32(vreinterpretq_s32_u32(vmull_n_u16(vget_low_u16(ys), kQ8VideoY)), round);
  const int32x4_t l_hi =
      vaddq_s32(vreinterpretq_s32_u32(vmull_n_u16(vget_high_u16(ys), kQ8VideoY)), round);
  const uint8x8_t b = Q8VideoChannel(l_lo, l_hi, t.b_lo, t.b_hi);
  const uint8x8_t g = Q8VideoChannel(l_lo, l_hi, t.g_lo, t.g_hi);
  const uint8x8_t r = Q8VideoChannel(l_lo, l_hi, t.r_lo, t.r_hi);
  uint8x8x3_t px;
  px.val[0] = kRgb ? r : b;
  px.val[1] = g;
  px.val[2] = kRgb ? b : r;
  vst3_u8(d, px);
}

template <bool kRgb>
inline void Q8VideoPixel(int y, int tb, int tg, int tr, uint8_t* d) {
  const int l = kQ8VideoY * std::max(y - 16, 0) + 128;
  const uint8_t b = static_cast<uint8_t>(ClampU16(l + tb) >> 8);
  const uint8_t g = static_cast<uint8_t>(ClampU16(l + tg) >> 8);
  const uint8_t r = static_cast<uint8_t>(ClampU16(l + tr) >> 8);
  d[0] = kRgb ? r : b;
  d[1] = g;
  d[2] = kRgb ? b : r;
}

// One row pair: floor(w / 8) blocks of 8 pixels, then (with tail) the remaining
// pixel pairs through the same sums.
template <bool kVFirst, bool kRgb>
void Q8VideoRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* c, uint8_t* d0,
                    uint8_t* d1, int w, bool tail) {
  int x = 0;
  for (; x <= w - 8; x += 8) {
    uint8x8_t u, v;
    LoadChroma4Dup<kVFirst>(c + x, &u, &v);
    const int16x8_t cu = Centred(u);
    const int16x8_t cv = Centred(v);
    Q8VideoTerms t;
    t.b_lo = vmull_n_s16(vget_low_s16(cu), kQ8VideoUB);
    t.b_hi = vmull_n_s16(vget_high_s16(cu), kQ8VideoUB);
    t.g_lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(cu), kQ8VideoUG), vget_low_s16(cv), kQ8VideoVG);
    t.g_hi = vmlal_n_s16(vmull_n_s16(vget_high_s16(cu), kQ8VideoUG), vget_high_s16(cv), kQ8VideoVG);
    t.r_lo = vmull_n_s16(vget_low_s16(cv), kQ8VideoVR);
    t.r_hi = vmull_n_s16(vget_high_s16(cv), kQ8VideoVR);
    Q8VideoRow8<kRgb>(y0 + x, t, d0 + 3 * x);
    Q8VideoRow8<kRgb>(y1 + x, t, d1 + 3 * x);
  }
  if (!tail) return;
  const InterleavedChroma<kVFirst> chroma{c};
  const int pairs_end = w & ~1;
  for (; x < pairs_end; x += 2) {
    const int k = x >> 1;
    const int cu = chroma.U(k) - 128;
    const int cv = chroma.V(k) - 128;
    const int tb = kQ8VideoUB * cu;
    const int tg = kQ8VideoUG * cu + kQ8VideoVG * cv;
    const int tr = kQ8VideoVR * cv;
    Q8VideoPixel<kRgb>(y0[x], tb, tg, tr, d0 + 3 * x);
    Q8VideoPixel<kRgb>(y0[x + 1], tb, tg, tr, d0 + 3 * x + 3);
    Q8VideoPixel<kRgb>(y1[x], tb, tg, tr, d1 + 3 * x);
    Q8VideoPixel<kRgb>(y1[x + 1], tb, tg, tr, d1 + 3 * x + 3);
  }
}

template <bool kVFirst, bool kRgb>
bool Q8VideoFrame(uint8_t* dst, const uint8_t* src, int width, int height) {
  if (width < 2 || height < 2) return true;
  const uint8_t* chroma = src + Offset(width, height);
  const int pairs = height / 2;
  cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * static_cast<int64_t>(width)),
                     [&](int begin, int end) {
                       for (int i = begin; i < end; ++i) {
                         const uint8_t* y0 = src + Offset(width, 2 * i);
                         uint8_t* d0 = dst + Offset(width * 3, 2 * i);
                         Q8VideoRowPair<kVFirst, kRgb>(y0, y0 + width, chroma + Offset(width, i),
                                                       d0, d0 + Offset(width, 3), width, true);
                       }
                     });
  return true;
}

// Q8 full range, rounded: (256 Y + chroma + 128) >> 8, saturated, which is
// clamp(Y + t) with t = (chroma + 128) >> 8. The coefficients are split into
// 256 + a remainder so that 16-bit lanes stay exact:
//   (455 U' + 128) >> 8 = U' + ((199 U' + 128) >> 8),
//   (-89 U' - 184 V' + 128) >> 8 = ((-89 U' + 72 V' + 128) >> 8) - V',
//   (360 V' + 128) >> 8 = V' + ((104 V' + 128) >> 8).
struct Q8FullTerms {
  ByteTerm16 b, g, r;
};

inline Q8FullTerms Q8FullVector(int16x8_t cu, int16x8_t cv) {
  const int16x8_t round = vdupq_n_s16(128);
  const int16x8_t tb = vaddq_s16(cu, vshrq_n_s16(vmlaq_n_s16(round, cu, kQ8FullUB - 256), 8));
  const int16x8_t tg = vsubq_s16(
      vshrq_n_s16(vmlaq_n_s16(vmlaq_n_s16(round, cu, kQ8FullUG), cv, kQ8FullVG + 256), 8), cv);
  const int16x8_t tr = vaddq_s16(cv, vshrq_n_s16(vmlaq_n_s16(round, cv, kQ8FullVR - 256), 8));
  return {SpreadTerm(tb), SpreadTerm(tg), SpreadTerm(tr)};
}

inline void Q8FullRow16(const uint8_t* y, const Q8FullTerms& t, uint8_t* d) {
  const uint8x16_t l = vld1q_u8(y);
  uint8x16x3_t px;
  px.val[0] = ApplyTerm(l, t.b);
  px.val[1] = ApplyTerm(l, t.g);
  px.val[2] = ApplyTerm(l, t.r);
  vst3q_u8(d, px);
}

inline void Q8FullPixel(int y, int tb, int tg, int tr, uint8_t* d) {
  const int l = 256 * y + 128;
  d[0] = static_cast<uint8_t>(ClampU16(l + tb) >> 8);
  d[1] = static_cast<uint8_t>(ClampU16(l + tg) >> 8);
  d[2] = static_cast<uint8_t>(ClampU16(l + tr) >> 8);
}

inline void Q8FullPixelPair(const uint8_t* y0, const uint8_t* y1, InterleavedChroma<false> c, int k,
                            int x, int count, uint8_t* d0, uint8_t* d1) {
  const int cu = c.U(k) - 128;
  const int cv = c.V(k) - 128;
  const int tb = kQ8FullUB * cu;
  const int tg = kQ8FullUG * cu + kQ8FullVG * cv;
  const int tr = kQ8FullVR * cv;
  for (int n = 0; n < count; ++n) {
    Q8FullPixel(y0[x + n], tb, tg, tr, d0 + 3 * (x + n));
    Q8FullPixel(y1[x + n], tb, tg, tr, d1 + 3 * (x + n));
  }
}

// A row pair of NV12: vector blocks of 16 pixels, then the remaining pairs, then
// an odd last column with the chroma of the last full pair (w >= 2). Blocks and
// tail compute the same values.
void Q8FullRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* uv, uint8_t* d0,
                   uint8_t* d1, int w) {
  const InterleavedChroma<false> c{uv};
  int x = 0;
  for (; x <= w - 16; x += 16) {
    int16x8_t cu, cv;
    c.LoadCentred8(x >> 1, &cu, &cv);
    const Q8FullTerms t = Q8FullVector(cu, cv);
    Q8FullRow16(y0 + x, t, d0 + 3 * x);
    Q8FullRow16(y1 + x, t, d1 + 3 * x);
  }
  const int pairs_end = w & ~1;
  for (; x < pairs_end; x += 2) Q8FullPixelPair(y0, y1, c, x >> 1, x, 2, d0, d1);
  if (w & 1) Q8FullPixelPair(y0, y1, c, (w >> 1) - 1, w - 1, 1, d0, d1);
}

bool Nv12HighPrecision(uint8_t* dst, const uint8_t* y, const uint8_t* uv, int width, int height,
                       int stride, int sliceHeight) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.width < 2 || a.rows < 2) return false;
  // Iteration i converts rows 2i and 2i + 1 with chroma row i; for an odd row
  // count the last iteration converts the last row alone (written twice with
  // the same values) with the chroma row of the pair above it.
  const int full_pairs = a.rows / 2;
  const int iterations = (a.rows + 1) / 2;
  cvhpc::parallelFor(iterations, cvhpc::grainFor(2 * static_cast<int64_t>(a.width)),
                     [&](int begin, int end) {
                       for (int i = begin; i < end; ++i) {
                         const int row0 = 2 * i;
                         const int row1 = std::min(row0 + 1, a.rows - 1);
                         const int chroma_row = std::min(i, full_pairs - 1);
                         uint8_t* d0 = dst + Offset(width * 3, row0);
                         uint8_t* d1 = dst + Offset(width * 3, row1);
                         Q8FullRowPair(y + Offset(a.stride, row0), y + Offset(a.stride, row1),
                                       uv + Offset(a.stride, chroma_row), d0, d1, a.width);
                       }
                     });
  return true;
}

// Q8 video range on the calling thread, blocks only.
bool Nv21ToRgbBlocks(uint8_t* dst, const uint8_t* y, const uint8_t* vu, int width, int height) {
  if (dst == nullptr || y == nullptr || vu == nullptr) return false;
  if (width < 2 || (width & 1) || height < 2 || (height & 1)) return false;
  for (int i = 0; i < height / 2; ++i) {
    const uint8_t* y0 = y + Offset(width, 2 * i);
    uint8_t* d0 = dst + Offset(width * 3, 2 * i);
    Q8VideoRowPair<true, true>(y0, y0 + width, vu + Offset(width, i), d0, d0 + Offset(width, 3),
                               width, false);
  }
  return true;
}

// ---- YUYV -----------------------------------------------------------------

void YuyvRow(const uint8_t* s, uint8_t* d, int w) {
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8x8x4_t p = vld4_u8(s + 2 * x);
    const Q14VectorTerms t = Q14Vector<2>(Centred(p.val[1]), Centred(p.val[3]));
    const ByteTerm b = ToByteTerm(t.b), g = ToByteTerm(t.g), r = ToByteTerm(t.r);
    StoreBgr16(d + 3 * x, ApplyTerm(p.val[0], b), ApplyTerm(p.val[2], b), ApplyTerm(p.val[0], g),
               ApplyTerm(p.val[2], g), ApplyTerm(p.val[0], r), ApplyTerm(p.val[2], r));
  }
  for (; x < w; ++x) {
    int u, v;
    if ((x & 1) == 0) {
      u = s[2 * x + 1];
      // The last pixel of an odd width has no V after it: take the previous one.
      v = (x == w - 1) ? s[2 * x - 1] : s[2 * x + 3];
    } else {
      u = s[2 * x - 1];
      v = s[2 * x + 1];
    }
    Q14Pixel(s[2 * x], Q14Scalar(u, v), d + 3 * x);
  }
}

}  // namespace

// ---- Q14 entries --------------------------------------------------------------

bool nv21_to_bgr_neon_s16(unsigned char* dst, const unsigned char* src, int width, int height,
                          int stride, int sliceHeight) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.rows < 2 || a.width < 1) return true;
  const uint8_t* vu = src + Offset(a.stride, a.slice);
  cv::parallel_for_(
      cv::Range(0, a.rows / 2),
      [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) Nv21Q14RowPair(dst, src, vu, a, width, i);
      },
      -1);
  return true;
}

bool nv21_to_bgr_neon(unsigned char* dst, const unsigned char* src, int width, int height,
                      int stride, int sliceHeight) {
  nv21_to_bgr_neon_s16(dst, src, width, height, stride, sliceHeight);
  return true;
}

bool nv21_to_bgr_neon_s16_y_uv(unsigned char* dst, const unsigned char* y, const unsigned char* vu,
                               int width, int height, int stride, int sliceHeight) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.rows < 2 || a.width < 1) return true;
  const int pairs = a.rows / 2;
  cvhpc::parallelFor(pairs, cvhpc::grainFor(2 * static_cast<int64_t>(a.width)),
                     [&](int begin, int end) {
                       for (int i = begin; i < end; ++i) Nv21Q14RowPair(dst, y, vu, a, width, i);
                     });
  return true;
}

void i420_to_bgr_neon(const unsigned char* src, unsigned char* dst, int width, int height,
                      int stride, int sliceHeight) {
  I420LikeToBgr(src, dst, width, height, stride, sliceHeight, false);
}

void yv12_to_bgr_neon(const unsigned char* src, unsigned char* dst, int width, int height,
                      int stride, int sliceHeight) {
  I420LikeToBgr(src, dst, width, height, stride, sliceHeight, true);
}

void yuv420_2_bgr_neon(const unsigned char* y, const unsigned char* u, const unsigned char* v,
                       unsigned char* dst, int stride, int sliceHeight, int width, int height) {
  Yuv420Q14X4(y, u, v, dst, width, std::min(width, stride), std::min(height, sliceHeight), stride);
}

bool yuv_to_bgr_neon_s16(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                         const unsigned char* v, int width, int height, int stride,
                         int sliceHeight) {
  return Yuv420Q14X2(dst, y, u, v, width, height, stride, sliceHeight, true);
}

bool yuv_to_bgr_neon_s16_serial(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                                const unsigned char* v, int width, int height, int stride,
                                int sliceHeight) {
  return Yuv420Q14X2(dst, y, u, v, width, height, stride, sliceHeight, false);
}

bool yuyv_to_bgr_neon_high_precision(unsigned char* dst, const unsigned char* src, int width,
                                     int height, int stride, int sliceHeight) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  if (a.width < 2 || a.rows < 1) return true;
  const int rows = a.rows;
  cvhpc::parallelFor(rows, cvhpc::grainFor(a.width), [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      YuyvRow(src + Offset(2 * a.width, i), dst + Offset(width * 3, i), a.width);
    }
  });
  return true;
}

// ---- Q20 entries --------------------------------------------------------------

bool yuv_to_bgr(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                const unsigned char* v, int width, int height, bool coarseStripes) {
  const int pairs = height / 2;
  if (pairs < 1 || width < 2) return true;
  const int half_width = width / 2;
  const double stripes = coarseStripes
                             ? static_cast<double>(pairs / std::max(1, cv::getNumThreads()))
                             : static_cast<double>(pairs);
  cv::parallel_for_(
      cv::Range(0, pairs),
      [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
          const uint8_t* y0 = y + Offset(width, 2 * i);
          uint8_t* d0 = dst + Offset(width * 3, 2 * i);
          Q20RowPair(y0, y0 + width, u + Offset(half_width, i), v + Offset(half_width, i), d0,
                     d0 + Offset(width, 3), half_width);
        }
      },
      stripes);
  return true;
}

bool yuv_to_bgr_neon(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                     const unsigned char* v, int width, int height, int mode, int /*reserved0*/,
                     int /*reserved1*/) {
  bool coarse;
  if (mode == 1) {
    coarse = false;
  } else if (mode == 0) {
    coarse = height >= 9 && static_cast<int64_t>(width) * height >= 0x40000;
  } else {
    coarse = true;
  }
  yuv_to_bgr(dst, y, u, v, width, height, coarse);
  return true;
}

// ---- Q8 entries ---------------------------------------------------------------

bool nv21_to_rgb(unsigned char* dst, const unsigned char* src, int width, int height) {
  return Q8VideoFrame<true, true>(dst, src, width, height);
}

bool nv12_to_rgb(unsigned char* dst, const unsigned char* src, int width, int height) {
  return Q8VideoFrame<false, true>(dst, src, width, height);
}

bool nv21_to_bgr(unsigned char* dst, const unsigned char* src, int width, int height) {
  return Q8VideoFrame<true, false>(dst, src, width, height);
}

bool nv21_to_rgb_neon(unsigned char* dst, const unsigned char* src, int width, int height) {
  if (src == nullptr) return false;
  return Nv21ToRgbBlocks(dst, src, src + Offset(width, height), width, height);
}

bool nv21_to_rgb_neon_y_uv(unsigned char* dst, const unsigned char* y, const unsigned char* vu,
                           int width, int height) {
  return Nv21ToRgbBlocks(dst, y, vu, width, height);
}

bool nv12_to_bgr_neon_high_precision(unsigned char* dst, const unsigned char* src, int width,
                                     int height, int stride, int sliceHeight) {
  const Area a = EffectiveArea(width, height, stride, sliceHeight);
  return Nv12HighPrecision(dst, src, src + Offset(a.stride, a.slice), width, height, stride,
                           sliceHeight);
}

bool nv12_to_bgr_neon_high_precision_y_uv(unsigned char* dst, const unsigned char* y,
                                          const unsigned char* uv, int width, int height,
                                          int stride, int sliceHeight) {
  return Nv12HighPrecision(dst, y, uv, width, height, stride, sliceHeight);
}

void nv21_to_bgra_neon(const unsigned char* src, unsigned char* dst, int width, int height) {
  if (width < 2 || height < 1) return;
  const uint8_t* chroma_plane = src + Offset(width, height);
  const uint8x8_t alpha = vdup_n_u8(255);
  for (int row = 0; row < height; ++row) {
    const uint8_t* y = src + Offset(width, row);
    const uint8_t* c = chroma_plane + Offset(width, row / 2);
    uint8_t* d = dst + Offset(width * 4, row);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      uint8x8_t u8, v8;
      LoadChroma4Dup<true>(c + x, &u8, &v8);
      const int16x8_t cu = Centred(u8);
      const int16x8_t cv = Centred(v8);
      // (k c) >> 8 with k = 256 + remainder, exact on 16-bit lanes.
      const int16x8_t tr = vaddq_s16(cv, vshrq_n_s16(vmulq_n_s16(cv, kBgraVR - 256), 8));
      const int16x8_t tg =
          vsubq_s16(vshrq_n_s16(vmlsq_n_s16(vmulq_n_s16(cv, 256 - kBgraVG), cu, kBgraUG), 8), cv);
      const int16x8_t tb = vaddq_s16(cu, vshrq_n_s16(vmulq_n_s16(cu, kBgraUB - 256), 8));
      const int16x8_t l = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y + x)));
      uint8x8x4_t px;
      px.val[0] = vqmovun_s16(vaddq_s16(l, tb));
      px.val[1] = vqmovun_s16(vaddq_s16(l, tg));
      px.val[2] = vqmovun_s16(vaddq_s16(l, tr));
      px.val[3] = alpha;
      vst4_u8(d + 4 * x, px);
    }
    for (; x < width; ++x) {
      int k = x >> 1;
      // An odd width has no U for its last column: use the last full pair.
      if ((width & 1) && x == width - 1) k -= 1;
      const int cv = c[2 * k] - 128;
      const int cu = c[2 * k + 1] - 128;
      const int yy = y[x];
      d[4 * x + 0] = Clamp255(yy + ((kBgraUB * cu) >> 8));
      d[4 * x + 1] = Clamp255(yy - ((kBgraVG * cv + kBgraUG * cu) >> 8));
      d[4 * x + 2] = Clamp255(yy + ((kBgraVR * cv) >> 8));
      d[4 * x + 3] = 255;
    }
  }
}
