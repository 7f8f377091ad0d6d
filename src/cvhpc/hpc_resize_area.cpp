#include "cvhpc/hpc_resize_area.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cvhpc/hpc_halve.h"
#include "cvhpc/neon.h"
#include "cvhpc/neon_portable.h"

namespace {

using cvhpc::internal::MulHighQ15;

constexpr int kMaxTableSize = 32767;  // table entries are signed 16-bit
constexpr int kOne = 16384;           // 1.0 in Q14

// Coverage table of one direction: per destination index four entries (partial
// before or -1, run start, run end (exclusive), partial after or -1) and two Q14
// weights (of the two partial pixels).
struct CoverageTable {
  std::vector<int16_t> index;
  std::vector<int16_t> weight;
};

void BuildCoverageTable(int ns, int nd, CoverageTable* t) {
  t->index.assign(static_cast<size_t>(nd) * 4, 0);
  t->weight.assign(static_cast<size_t>(nd) * 2, 0);
  const double scale = static_cast<double>(ns) / nd;
  const double w = kOne / scale;
  for (int d = 0; d < nd; ++d) {
    const double a = scale * d;
    const double b = a + scale;
    int e = static_cast<int>(std::floor(b));
    e = std::min(e, ns - 1);
    int s = static_cast<int>(std::ceil(a));
    s = std::min(s, e);
    int16_t* idx = &t->index[static_cast<size_t>(d) * 4];
    int16_t* wt = &t->weight[static_cast<size_t>(d) * 2];
    double c = s - a;
    if (c > 0.001) {
      idx[0] = static_cast<int16_t>(s - 1);
      wt[0] = static_cast<int16_t>(static_cast<int>(c * w + 0.5));
    } else {
      idx[0] = -1;
      wt[0] = 0;
    }
    idx[1] = static_cast<int16_t>(s);
    idx[2] = static_cast<int16_t>(e);
    c = b - e;
    if (c > 0.001) {
      idx[3] = static_cast<int16_t>(e);
      wt[1] = static_cast<int16_t>(static_cast<int>(std::min(c, 1.0) * w + 0.5));
    } else {
      idx[3] = -1;
      wt[1] = 0;
    }
  }
}

// trunc(nd / ns x 16384 + 0.5): the weight of a wholly covered pixel.
int FullWeight(int nd, int ns) {
  return static_cast<int>(static_cast<double>(nd) / ns * kOne + 0.5);
}

// A bound of the accumulator: the largest sum of floor(255 x w / 8192) over the
// source rows of any destination row.
int64_t AccumulatorBound(const CoverageTable& rows, int nd, int fullWeight) {
  const int64_t full = (255LL * fullWeight) >> 13;
  int64_t bound = 0;
  for (int d = 0; d < nd; ++d) {
    const int16_t* idx = &rows.index[static_cast<size_t>(d) * 4];
    const int16_t* wt = &rows.weight[static_cast<size_t>(d) * 2];
    int64_t sum = full * std::max(0, idx[2] - idx[1]);
    if (idx[0] >= 0) sum += (255LL * wt[0]) >> 13;
    if (idx[3] >= 0) sum += (255LL * wt[1]) >> 13;
    bound = std::max(bound, sum);
  }
  return bound;
}

int LongestRun(const CoverageTable& cols, int nd) {
  int run = 0;
  for (int d = 0; d < nd; ++d) {
    run = std::max(run, cols.index[static_cast<size_t>(d) * 4 + 2] -
                            cols.index[static_cast<size_t>(d) * 4 + 1]);
  }
  return run;
}

// Leading destination columns that cover exactly source pixels [k x, k x + k) with no
// partial pixel; *step receives k (1 to 4), 0 when the table has no such prefix.
int RegularPrefix(const int16_t* table, int dstWidth, int* step) {
  *step = 0;
  if (dstWidth <= 0 || table[0] != -1 || table[1] != 0 || table[3] != -1) return 0;
  const int k = table[2] - table[1];
  if (k < 1 || k > 4) return 0;
  int x = 0;
  for (; x < dstWidth; ++x) {
    const int16_t* t = table + 4 * x;
    if (t[0] != -1 || t[3] != -1 || t[1] != k * x || t[2] != k * x + k) break;
  }
  *step = k;
  return x;
}

// acc[i] (+)= floor(src[i] x w / 8192), saturating; the first row of a destination
// row sets instead of adding (a saturating add onto 0 is the value itself).
// kShift >= 0: w = 8192 << kShift, where floor(sample x w / 8192) is sample << kShift
// exactly; kShift < 0: any weight, through the multiply.
template <bool kFirst, int kShift>
void AddRowT(const uint8_t* src, int16_t* acc, int n, int16_t w) {
  using cvhpc::internal::WidenHigh;
  using cvhpc::internal::WidenLow;
  const int16x8_t wv = vdupq_n_s16(w);
  int i = 0;
  for (; i <= n - 16; i += 16) {
    const uint8x16_t v = vld1q_u8(src + i);
    int16x8_t lo, hi;
    if constexpr (kShift >= 0) {
      lo = vreinterpretq_s16_u16(vshlq_n_u16(WidenLow(v), kShift));
      hi = vreinterpretq_s16_u16(vshlq_n_u16(WidenHigh(v), kShift));
    } else {
      // 4 x sample, then the doubling high-half multiply: floor(sample x w / 8192).
      lo = MulHighQ15(vreinterpretq_s16_u16(vshlq_n_u16(WidenLow(v), 2)), wv);
      hi = MulHighQ15(vreinterpretq_s16_u16(vshlq_n_u16(WidenHigh(v), 2)), wv);
    }
    if (kFirst) {
      vst1q_s16(acc + i, lo);
      vst1q_s16(acc + i + 8, hi);
    } else {
      vst1q_s16(acc + i, vqaddq_s16(vld1q_s16(acc + i), lo));
      vst1q_s16(acc + i + 8, vqaddq_s16(vld1q_s16(acc + i + 8), hi));
    }
  }
  for (; i < n; ++i) {
    const int term = (src[i] * w) >> 13;
    const int sum = (kFirst ? 0 : acc[i]) + term;
    acc[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
  }
}

template <bool kFirst>
void AddRowW(const uint8_t* src, int16_t* acc, int n, int16_t w) {
  if (w == 8192) {
    AddRowT<kFirst, 0>(src, acc, n, w);
  } else if (w == 16384) {
    AddRowT<kFirst, 1>(src, acc, n, w);
  } else {
    AddRowT<kFirst, -1>(src, acc, n, w);
  }
}

void AddRow(const uint8_t* src, int16_t* acc, int n, int16_t w, bool first) {
  if (first) {
    AddRowW<true>(src, acc, n, w);
  } else {
    AddRowW<false>(src, acc, n, w);
  }
}

// Two rows in one pass: acc = sat(sat(acc + t0) + t1), as two AddRow calls give.
template <bool kFirst, bool kHalves>
void AddTwoRowsT(const uint8_t* s0, int16_t w0, const uint8_t* s1, int16_t w1, int16_t* acc,
                 int n) {
  using cvhpc::internal::WidenHigh;
  using cvhpc::internal::WidenLow;
  const int16x8_t wv0 = vdupq_n_s16(w0);
  const int16x8_t wv1 = vdupq_n_s16(w1);
  auto term = [&](uint16x8_t v, int16x8_t wv) {
    if constexpr (kHalves) {
      return vreinterpretq_s16_u16(v);  // w = 8192: the sample itself
    } else {
      return MulHighQ15(vreinterpretq_s16_u16(vshlq_n_u16(v, 2)), wv);
    }
  };
  int i = 0;
  for (; i <= n - 16; i += 16) {
    const uint8x16_t a = vld1q_u8(s0 + i);
    const uint8x16_t b = vld1q_u8(s1 + i);
    int16x8_t lo = term(WidenLow(a), wv0);
    int16x8_t hi = term(WidenHigh(a), wv0);
    if (!kFirst) {
      lo = vqaddq_s16(vld1q_s16(acc + i), lo);
      hi = vqaddq_s16(vld1q_s16(acc + i + 8), hi);
    }
    vst1q_s16(acc + i, vqaddq_s16(lo, term(WidenLow(b), wv1)));
    vst1q_s16(acc + i + 8, vqaddq_s16(hi, term(WidenHigh(b), wv1)));
  }
  for (; i < n; ++i) {
    int sum = (kFirst ? 0 : acc[i]) + ((s0[i] * w0) >> 13);
    sum = std::min(32767, std::max(-32768, sum));
    sum = std::min(32767, std::max(-32768, sum + ((s1[i] * w1) >> 13)));
    acc[i] = static_cast<int16_t>(sum);
  }
}

void AddTwoRows(const uint8_t* s0, int16_t w0, const uint8_t* s1, int16_t w1, int16_t* acc, int n,
                bool first) {
  const bool halves = w0 == 8192 && w1 == 8192;
  if (first) {
    halves ? AddTwoRowsT<true, true>(s0, w0, s1, w1, acc, n)
           : AddTwoRowsT<true, false>(s0, w0, s1, w1, acc, n);
  } else {
    halves ? AddTwoRowsT<false, true>(s0, w0, s1, w1, acc, n)
           : AddTwoRowsT<false, false>(s0, w0, s1, w1, acc, n);
  }
}

// min(255, (F x wx + 32767) >> 15) for 8 run sums F >= 0, as 16-bit lanes. The
// products are formed in 32-bit lanes from the even and the odd lanes.
inline uint16x8_t FinishFullMul(int16x8_t f, int32x4_t wx) {
  const uint32x4_t u = vreinterpretq_u32_s16(f);
  const int32x4_t fe = vreinterpretq_s32_u32(vandq_u32(u, vdupq_n_u32(0xFFFF)));
  const int32x4_t fo = vreinterpretq_s32_u32(vshrq_n_u32(u, 16));
  const int32x4_t bias = vdupq_n_s32(32767);
  const int32x4_t top = vdupq_n_s32(255);
  const int32x4_t e = vminq_s32(vshrq_n_s32(vaddq_s32(vmulq_s32(fe, wx), bias), 15), top);
  const int32x4_t o = vminq_s32(vshrq_n_s32(vaddq_s32(vmulq_s32(fo, wx), bias), 15), top);
  return vreinterpretq_u16_s32(vorrq_s32(e, vshlq_n_s32(o, 16)));
}

// The same for a full weight wx = 2^(15 - s): (F x 2^(15 - s) + 2^15 - 1) >> 15 is
// (F + 2^s - 1) >> s exactly, formed in unsigned 16-bit lanes (F <= 32767).
template <int kShift>
inline uint16x8_t FinishFullShift(int16x8_t f) {
  const uint16x8_t sum = vaddq_u16(vreinterpretq_u16_s16(f), vdupq_n_u16((1u << kShift) - 1));
  return vminq_u16(vshrq_n_u16(sum, kShift), vdupq_n_u16(255));
}

// kShift > 0: the full weight is 2^(15 - kShift); otherwise any weight.
template <int kShift>
struct FullFinisher {
  explicit FullFinisher(int wx) : w32(vdupq_n_s32(wx)) {}
  uint16x8_t operator()(int16x8_t f) const {
    if constexpr (kShift > 0) {
      return FinishFullShift<kShift>(f);
    } else {
      return FinishFullMul(f, w32);
    }
  }
  int32x4_t w32;
};

// Calls fn with the step (1, 2 or 4) and the shift of the full weight (0 when it is
// not a power of two) as compile-time constants.
template <typename Fn>
void DispatchRegular(int step, int wx, Fn fn) {
  auto withStep = [&](auto stepConst) {
    constexpr int k = decltype(stepConst)::value;
    if (wx == 16384) {
      fn(std::integral_constant<int, k>(), std::integral_constant<int, 1>());
    } else if (wx == 8192) {
      fn(std::integral_constant<int, k>(), std::integral_constant<int, 2>());
    } else if (wx == 4096) {
      fn(std::integral_constant<int, k>(), std::integral_constant<int, 3>());
    } else {
      fn(std::integral_constant<int, k>(), std::integral_constant<int, 0>());
    }
  };
  if (step == 1) withStep(std::integral_constant<int, 1>());
  if (step == 2) withStep(std::integral_constant<int, 2>());
  if (step == 3) withStep(std::integral_constant<int, 3>());
  if (step == 4) withStep(std::integral_constant<int, 4>());
}

// Run sums of 8 destination columns of one channel covering k source values each,
// read from consecutive values at a (k = 1 to 4).
__attribute__((always_inline)) inline int16x8_t RunSums(
    const cvhpc::internal::Packed3Splitter& split, const int16_t* a, int k) {
  if (k == 1) return vld1q_s16(a);
  if (k == 3) {
    const int16x8x3_t t = split.Split16(a);
    return vaddq_s16(vaddq_s16(t.val[0], t.val[1]), t.val[2]);
  }
  const int16x8_t p0 = vpaddq_s16(vld1q_s16(a), vld1q_s16(a + 8));
  if (k == 2) return p0;
  const int16x8_t p1 = vpaddq_s16(vld1q_s16(a + 16), vld1q_s16(a + 24));
  return vpaddq_s16(p0, p1);
}

// The column formula for one sample: channels cn, channel c.
inline uint8_t AreaSample(const int16_t* acc, const int16_t* t, const int16_t* wt, int wx, int cn,
                          int c) {
  int32_t f = 0;
  for (int j = t[1]; j < t[2]; ++j) f += acc[j * cn + c];
  const int16_t f16 = static_cast<int16_t>(f);  // a 16-bit sum, as in the vector adds
  int64_t s = static_cast<int64_t>(f16) * wx;
  if (t[0] >= 0) s += static_cast<int64_t>(acc[t[0] * cn + c]) * wt[0];
  if (t[3] >= 0) s += static_cast<int64_t>(acc[t[3] * cn + c]) * wt[1];
  s = std::min<int64_t>(s + 32767, INT32_MAX);
  const int64_t v = s >> 15;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Horizontal passes with the per-call values precomputed: the full weight and the
// regular column prefix (served 16 columns at a time by pairwise adds or splits).
// Every destination column as a fixed number of (source index, Q14 weight) taps:
// the partial pixel before the run, the run (each pixel with the full weight) and
// the partial pixel after it, padded with zero-weight taps. Summing the products in
// 32 bits gives exactly F x wx plus the partial terms (the run sum F fits in 16
// bits). Built when no column has more than kMaxTaps taps, for columns served 8 at
// a time with gathered lanes.
struct ColumnTaps {
  static constexpr int kMaxTaps = 4;
  int count = 0;                // taps per column, 0 when the table needs more
  std::vector<int16_t> index;   // count x dstWidth, tap-major
  std::vector<int16_t> weight;  // count x dstWidth, tap-major
};

ColumnTaps BuildColumnTaps(const int16_t* table, const int16_t* weights, int dstWidth, int wx) {
  ColumnTaps t;
  int most = 0;
  for (int x = 0; x < dstWidth; ++x) {
    const int16_t* e = table + 4 * x;
    most = std::max(most, (e[0] >= 0) + std::max(0, e[2] - e[1]) + (e[3] >= 0));
  }
  if (most == 0 || most > ColumnTaps::kMaxTaps) return t;
  t.count = most;
  t.index.assign(static_cast<size_t>(most) * dstWidth, 0);
  t.weight.assign(static_cast<size_t>(most) * dstWidth, 0);
  for (int x = 0; x < dstWidth; ++x) {
    const int16_t* e = table + 4 * x;
    int k = 0;
    auto add = [&](int index, int w) {
      t.index[static_cast<size_t>(k) * dstWidth + x] = static_cast<int16_t>(index);
      t.weight[static_cast<size_t>(k) * dstWidth + x] = static_cast<int16_t>(w);
      ++k;
    };
    if (e[0] >= 0) add(e[0], weights[2 * x]);
    for (int j = e[1]; j < e[2]; ++j) add(j, wx);
    if (e[3] >= 0) add(e[3], weights[2 * x + 1]);
  }
  return t;
}

// Columns x .. x + 7 of channel c (of cn) through their taps, as 16-bit lanes:
// min(255, (sum of acc x weight + 32767) >> 15). Values and weights are
// non-negative, so the products are formed in unsigned 32-bit lanes from the even
// and the odd 16-bit lanes.
uint16x8_t TapBlock(const int16_t* acc, const ColumnTaps& t, int dstWidth, int x, int cn, int c) {
  const uint32x4_t mask = vdupq_n_u32(0xFFFF);
  uint32x4_t se = vdupq_n_u32(0), so = vdupq_n_u32(0);
  for (int k = 0; k < t.count; ++k) {
    const int16_t* idx = t.index.data() + static_cast<size_t>(k) * dstWidth + x;
    int16x8_t g = vdupq_n_s16(0);
    g = vsetq_lane_s16(acc[idx[0] * cn + c], g, 0);
    g = vsetq_lane_s16(acc[idx[1] * cn + c], g, 1);
    g = vsetq_lane_s16(acc[idx[2] * cn + c], g, 2);
    g = vsetq_lane_s16(acc[idx[3] * cn + c], g, 3);
    g = vsetq_lane_s16(acc[idx[4] * cn + c], g, 4);
    g = vsetq_lane_s16(acc[idx[5] * cn + c], g, 5);
    g = vsetq_lane_s16(acc[idx[6] * cn + c], g, 6);
    g = vsetq_lane_s16(acc[idx[7] * cn + c], g, 7);
    const uint32x4_t gv = vreinterpretq_u32_s16(g);
    const uint32x4_t wv =
        vreinterpretq_u32_s16(vld1q_s16(t.weight.data() + static_cast<size_t>(k) * dstWidth + x));
    se = vmlaq_u32(se, vandq_u32(gv, mask), vandq_u32(wv, mask));
    so = vmlaq_u32(so, vshrq_n_u32(gv, 16), vshrq_n_u32(wv, 16));
  }
  const uint32x4_t bias = vdupq_n_u32(32767), top = vdupq_n_u32(255);
  const uint32x4_t e = vminq_u32(vshrq_n_u32(vaddq_u32(se, bias), 15), top);
  const uint32x4_t o = vminq_u32(vshrq_n_u32(vaddq_u32(so, bias), 15), top);
  return vreinterpretq_u16_u32(vorrq_u32(e, vshlq_n_u32(o, 16)));
}

void HorizontalC1(const int16_t* acc, uint8_t* d, const int16_t* table, const int16_t* weights,
                  int dstWidth, int wx, int regular, int step, const ColumnTaps& taps) {
  using cvhpc::internal::NarrowPair;
  const cvhpc::internal::Packed3Splitter split;
  int x = 0;
  DispatchRegular(step, wx, [&](auto stepConst, auto shiftConst) {
    constexpr int k = decltype(stepConst)::value;
    const FullFinisher<decltype(shiftConst)::value> finish(wx);
    for (; x <= regular - 16; x += 16) {
      const int16_t* a = acc + k * x;
      const uint16x8_t lo = finish(RunSums(split, a, k));
      const uint16x8_t hi = finish(RunSums(split, a + 8 * k, k));
      vst1q_u8(d + x, NarrowPair(lo, hi));
    }
  });
  if (taps.count > 0) {
    for (; x <= dstWidth - 16; x += 16) {
      const uint16x8_t lo = TapBlock(acc, taps, dstWidth, x, 1, 0);
      vst1q_u8(d + x, NarrowPair(lo, TapBlock(acc, taps, dstWidth, x + 8, 1, 0)));
    }
  }
  for (; x < dstWidth; ++x) d[x] = AreaSample(acc, table + 4 * x, weights + 2 * x, wx, 1, 0);
}

// Run sums of 8 destination pixels (3 channels) covering k source pixels each.
__attribute__((always_inline)) inline int16x8x3_t RunSums3(
    const cvhpc::internal::Packed3Splitter& split, const int16_t* a, int k) {
  const int16x8x3_t f0 = split.Split16(a);  // pixels 0..7, one vector per channel
  if (k == 1) return f0;
  const int16x8x3_t f1 = split.Split16(a + 24);  // pixels 8..15
  int16x8x3_t f;
  if (k == 2) {
    for (int c = 0; c < 3; ++c) f.val[c] = vpaddq_s16(f0.val[c], f1.val[c]);
    return f;
  }
  const int16x8x3_t f2 = split.Split16(a + 48);  // pixels 16..23
  if (k == 3) {
    // The 24 pixels of each channel split again by three: the three pixels of
    // every destination column land in the three planes.
    for (int c = 0; c < 3; ++c) {
      const int16x8x3_t t = split.Split16(f0.val[c], f1.val[c], f2.val[c]);
      f.val[c] = vaddq_s16(vaddq_s16(t.val[0], t.val[1]), t.val[2]);
    }
    return f;
  }
  const int16x8x3_t f3 = split.Split16(a + 72);  // pixels 24..31
  for (int c = 0; c < 3; ++c) {
    f.val[c] = vpaddq_s16(vpaddq_s16(f0.val[c], f1.val[c]), vpaddq_s16(f2.val[c], f3.val[c]));
  }
  return f;
}

void HorizontalC3(const int16_t* acc, uint8_t* d, const int16_t* table, const int16_t* weights,
                  int dstWidth, int wx, int regular, int step, const ColumnTaps& taps) {
  using cvhpc::internal::NarrowPair;
  const cvhpc::internal::Packed3Splitter split;
  int x = 0;
  DispatchRegular(step, wx, [&](auto stepConst, auto shiftConst) {
    constexpr int k = decltype(stepConst)::value;
    const FullFinisher<decltype(shiftConst)::value> finish(wx);
    for (; x <= regular - 16; x += 16) {
      const int16_t* a = acc + 3 * k * x;
      const int16x8x3_t f0 = RunSums3(split, a, k);
      const int16x8x3_t f1 = RunSums3(split, a + 24 * k, k);
      uint8x16x3_t out;
      for (int c = 0; c < 3; ++c) out.val[c] = NarrowPair(finish(f0.val[c]), finish(f1.val[c]));
      vst3q_u8(d + 3 * x, out);
    }
  });
  if (taps.count > 0) {
    for (; x <= dstWidth - 16; x += 16) {
      uint8x16x3_t out;
      for (int c = 0; c < 3; ++c) {
        const uint16x8_t lo = TapBlock(acc, taps, dstWidth, x, 3, c);
        out.val[c] = NarrowPair(lo, TapBlock(acc, taps, dstWidth, x + 8, 3, c));
      }
      vst3q_u8(d + 3 * x, out);
    }
  }
  for (; x < dstWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      d[3 * x + c] = AreaSample(acc, table + 4 * x, weights + 2 * x, wx, 3, c);
    }
  }
}

}  // namespace

void resizeAreaRowC1WithNeon(const int16_t* acc, uint8_t* dstRow, const int16_t* colTable,
                             const int16_t* colWeights, int dstWidth, int srcWidth) {
  int step = 0;
  const int regular = RegularPrefix(colTable, dstWidth, &step);
  const int wx = FullWeight(dstWidth, srcWidth);
  HorizontalC1(acc, dstRow, colTable, colWeights, dstWidth, wx, regular, step,
               BuildColumnTaps(colTable, colWeights, dstWidth, wx));
}

void resizeAreaRowC3WithNeon(const int16_t* acc, uint8_t* dstRow, const int16_t* colTable,
                             const int16_t* colWeights, int dstWidth, int srcWidth) {
  int step = 0;
  const int regular = RegularPrefix(colTable, dstWidth, &step);
  const int wx = FullWeight(dstWidth, srcWidth);
  HorizontalC3(acc, dstRow, colTable, colWeights, dstWidth, wx, regular, step,
               BuildColumnTaps(colTable, colWeights, dstWidth, wx));
}

void resizeAreaWithNeon(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, bool /*flag*/) {
  if (src.empty() || src.dims == 0 || src.total() == 0) return;

  cv::Mat work;
  if (!dst.empty() && dst.data != src.data && dst.type() == src.type()) {
    work = dst;
    dsize = dst.size();
  } else {
    // An empty destination, one sharing the source's data, or one of another type
    // (whose buffer the kernel must not write with this type) gets a new matrix.
    if (dsize.width < 1 || dsize.height < 1) return;
    work.create(dsize, src.type());
  }

  const int cn = src.channels();
  const bool servable = src.depth() == CV_8U && (cn == 1 || cn == 3) && src.cols <= kMaxTableSize &&
                        src.rows <= kMaxTableSize;

  if (dsize.width > src.cols || dsize.height > src.rows) {
    cv::resize(src, work, dsize, 0, 0, cv::INTER_AREA);
    dst = work;
    return;
  }
  if (dsize == src.size()) {
    src.copyTo(dst);
    return;
  }

  const int ws = src.cols, hs = src.rows, wd = dsize.width, hd = dsize.height;
  CoverageTable cols, rows;
  int longestRun = 0;
  int64_t accBound = 0;
  const int fullY = FullWeight(hd, hs);
  if (servable) {
    BuildCoverageTable(ws, wd, &cols);
    BuildCoverageTable(hs, hd, &rows);
    longestRun = LongestRun(cols, wd);
    accBound = AccumulatorBound(rows, hd, fullY);
  }
  // The run sums are held in 16 bits; past that (width ratios above about 64) the
  // vector arithmetic would wrap, so OpenCV serves the request.
  if (!servable || accBound > 32767 || std::max(longestRun, 1) * accBound > 32767) {
    cv::resize(src, work, dsize, 0, 0, cv::INTER_AREA);
    dst = work;
    return;
  }

  if (ws == 2 * wd && hs == 2 * hd) {
    // Exact halving: every weight is 8192, so each sample is the rounded-up mean of
    // its 2 x 2 block.
    cv::parallel_for_(cv::Range(0, hd), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) {
        cvhpc::internal::Halve2x2Row<3>(src.ptr<uint8_t>(2 * i), src.ptr<uint8_t>(2 * i + 1),
                                        work.ptr<uint8_t>(i), wd, cn);
      }
    });
    dst = work;
    return;
  }

  const int rowLen = ws * cn;
  const int fullX = FullWeight(wd, ws);
  int step = 0;
  const int regular = RegularPrefix(cols.index.data(), wd, &step);
  const ColumnTaps taps = BuildColumnTaps(cols.index.data(), cols.weight.data(), wd, fullX);
  const int16_t* colIndex = cols.index.data();
  const int16_t* colWeight = cols.weight.data();
  const int16_t* rowIndex = rows.index.data();
  const int16_t* rowWeight = rows.weight.data();

  const std::function<void(const cv::Range&)> band = [&](const cv::Range& range) {
    std::vector<int16_t> acc(static_cast<size_t>(rowLen));
    std::vector<const uint8_t*> rowsOf(static_cast<size_t>(hs) + 2);
    std::vector<int16_t> weightsOf(static_cast<size_t>(hs) + 2);
    for (int i = range.start; i < range.end; ++i) {
      const int16_t* idx = rowIndex + 4 * i;
      const int16_t* wt = rowWeight + 2 * i;
      // The rows in their order (full rows, then the partial rows before and after),
      // added two at a time.
      int count = 0;
      for (int r = idx[1]; r < idx[2]; ++r) {
        rowsOf[count] = src.ptr<uint8_t>(r);
        weightsOf[count++] = static_cast<int16_t>(fullY);
      }
      if (idx[0] >= 0) {
        rowsOf[count] = src.ptr<uint8_t>(idx[0]);
        weightsOf[count++] = wt[0];
      }
      if (idx[3] >= 0) {
        rowsOf[count] = src.ptr<uint8_t>(idx[3]);
        weightsOf[count++] = wt[1];
      }
      int r = 0;
      for (; r + 1 < count; r += 2) {
        AddTwoRows(rowsOf[r], weightsOf[r], rowsOf[r + 1], weightsOf[r + 1], acc.data(), rowLen,
                   r == 0);
      }
      if (r < count) AddRow(rowsOf[r], acc.data(), rowLen, weightsOf[r], r == 0);
      if (count == 0) std::fill(acc.begin(), acc.end(), static_cast<int16_t>(0));
      uint8_t* out = work.ptr<uint8_t>(i);
      if (cn == 1) {
        HorizontalC1(acc.data(), out, colIndex, colWeight, wd, fullX, regular, step, taps);
      } else {
        HorizontalC3(acc.data(), out, colIndex, colWeight, wd, fullX, regular, step, taps);
      }
    }
  };
  cv::parallel_for_(cv::Range(0, hd), band);
  dst = work;
}
