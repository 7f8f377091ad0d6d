#include "cvhpc/hpc_resize_area.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cvhpc/neon.h"
#include "cvhpc/neon_interleave.h"

namespace {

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
// partial pixel; *step receives k (1, 2 or 4), 0 when the table has no such prefix.
int RegularPrefix(const int16_t* table, int dstWidth, int* step) {
  *step = 0;
  if (dstWidth <= 0 || table[0] != -1 || table[1] != 0 || table[3] != -1) return 0;
  const int k = table[2] - table[1];
  if (k != 1 && k != 2 && k != 4) return 0;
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
void AddRow(const uint8_t* src, int16_t* acc, int n, int16_t w, bool first) {
  int i = 0;
  for (; i <= n - 16; i += 16) {
    const uint8x16_t v = vld1q_u8(src + i);
    const int16x8_t lo =
        vqdmulhq_n_s16(vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(v), 2)), w);
    const int16x8_t hi =
        vqdmulhq_n_s16(vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(v), 2)), w);
    if (first) {
      vst1q_s16(acc + i, lo);
      vst1q_s16(acc + i + 8, hi);
    } else {
      vst1q_s16(acc + i, vqaddq_s16(vld1q_s16(acc + i), lo));
      vst1q_s16(acc + i + 8, vqaddq_s16(vld1q_s16(acc + i + 8), hi));
    }
  }
  for (; i < n; ++i) {
    const int term = (src[i] * w) >> 13;
    const int sum = (first ? 0 : acc[i]) + term;
    acc[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
  }
}

// min(255, max(0, (F x wx + 32767) >> 15)) for 8 run sums.
inline uint8x8_t FinishFull(int16x8_t f, int16_t wx) {
  const int32x4_t bias = vdupq_n_s32(32767);
  const int32x4_t lo = vshrq_n_s32(vaddq_s32(vmull_n_s16(vget_low_s16(f), wx), bias), 15);
  const int32x4_t hi = vshrq_n_s32(vaddq_s32(vmull_n_s16(vget_high_s16(f), wx), bias), 15);
  return vqmovn_u16(vcombine_u16(vqmovun_s32(lo), vqmovun_s32(hi)));
}

// The column formula for one sample: channels cn, channel c.
inline uint8_t AreaSample(const int16_t* acc, const int16_t* t, const int16_t* wt, int wx,
                          int cn, int c) {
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
// regular column prefix (served 8 columns at a time by pairwise adds).
void HorizontalC1(const int16_t* acc, uint8_t* d, const int16_t* table, const int16_t* weights,
                  int dstWidth, int wx, int regular, int step) {
  int x = 0;
  const int16_t w16 = static_cast<int16_t>(wx);
  if (step == 1) {
    for (; x <= regular - 8; x += 8) vst1_u8(d + x, FinishFull(vld1q_s16(acc + x), w16));
  } else if (step == 2) {
    for (; x <= regular - 8; x += 8) {
      const int16_t* a = acc + 2 * x;
      vst1_u8(d + x, FinishFull(vpaddq_s16(vld1q_s16(a), vld1q_s16(a + 8)), w16));
    }
  } else if (step == 4) {
    for (; x <= regular - 8; x += 8) {
      const int16_t* a = acc + 4 * x;
      const int16x8_t p0 = vpaddq_s16(vld1q_s16(a), vld1q_s16(a + 8));
      const int16x8_t p1 = vpaddq_s16(vld1q_s16(a + 16), vld1q_s16(a + 24));
      vst1_u8(d + x, FinishFull(vpaddq_s16(p0, p1), w16));
    }
  }
  for (; x < dstWidth; ++x) d[x] = AreaSample(acc, table + 4 * x, weights + 2 * x, wx, 1, 0);
}

void HorizontalC3(const int16_t* acc, uint8_t* d, const int16_t* table, const int16_t* weights,
                  int dstWidth, int wx, int regular, int step) {
  const cvhpc::internal::Packed3Splitter split;
  int x = 0;
  const int16_t w16 = static_cast<int16_t>(wx);
  if (step == 1 || step == 2 || step == 4) {
    for (; x <= regular - 8; x += 8) {
      const int16_t* a = acc + 3 * step * x;
      int16x8x3_t f = split.Split16(a);
      if (step >= 2) {
        const int16x8x3_t b = split.Split16(a + 24);
        for (int c = 0; c < 3; ++c) f.val[c] = vpaddq_s16(f.val[c], b.val[c]);
      }
      if (step == 4) {
        const int16x8x3_t p = split.Split16(a + 48);
        const int16x8x3_t q = split.Split16(a + 72);
        // f holds the pair sums of pixels 0..15; add those of 16..31 and pair again.
        for (int c = 0; c < 3; ++c) {
          f.val[c] = vpaddq_s16(f.val[c], vpaddq_s16(p.val[c], q.val[c]));
        }
      }
      uint8x8x3_t out;
      for (int c = 0; c < 3; ++c) out.val[c] = FinishFull(f.val[c], w16);
      vst3_u8(d + 3 * x, out);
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
  HorizontalC1(acc, dstRow, colTable, colWeights, dstWidth, FullWeight(dstWidth, srcWidth),
               regular, step);
}

void resizeAreaRowC3WithNeon(const int16_t* acc, uint8_t* dstRow, const int16_t* colTable,
                             const int16_t* colWeights, int dstWidth, int srcWidth) {
  int step = 0;
  const int regular = RegularPrefix(colTable, dstWidth, &step);
  HorizontalC3(acc, dstRow, colTable, colWeights, dstWidth, FullWeight(dstWidth, srcWidth),
               regular, step);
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
  const bool servable = src.depth() == CV_8U && (cn == 1 || cn == 3) &&
                        src.cols <= kMaxTableSize && src.rows <= kMaxTableSize;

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

  const int rowLen = ws * cn;
  const int fullX = FullWeight(wd, ws);
  int step = 0;
  const int regular = RegularPrefix(cols.index.data(), wd, &step);
  const int16_t* colIndex = cols.index.data();
  const int16_t* colWeight = cols.weight.data();
  const int16_t* rowIndex = rows.index.data();
  const int16_t* rowWeight = rows.weight.data();

  const std::function<void(const cv::Range&)> band = [&](const cv::Range& range) {
    std::vector<int16_t> acc(static_cast<size_t>(rowLen));
    for (int i = range.start; i < range.end; ++i) {
      const int16_t* idx = rowIndex + 4 * i;
      const int16_t* wt = rowWeight + 2 * i;
      bool first = true;
      for (int r = idx[1]; r < idx[2]; ++r) {
        AddRow(src.ptr<uint8_t>(r), acc.data(), rowLen, static_cast<int16_t>(fullY), first);
        first = false;
      }
      if (idx[0] >= 0) {
        AddRow(src.ptr<uint8_t>(idx[0]), acc.data(), rowLen, wt[0], first);
        first = false;
      }
      if (idx[3] >= 0) {
        AddRow(src.ptr<uint8_t>(idx[3]), acc.data(), rowLen, wt[1], first);
        first = false;
      }
      if (first) std::fill(acc.begin(), acc.end(), static_cast<int16_t>(0));
      uint8_t* out = work.ptr<uint8_t>(i);
      if (cn == 1) {
        HorizontalC1(acc.data(), out, colIndex, colWeight, wd, fullX, regular, step);
      } else {
        HorizontalC3(acc.data(), out, colIndex, colWeight, wd, fullX, regular, step);
      }
    }
  };
  cv::parallel_for_(cv::Range(0, hd), band);
  dst = work;
}
