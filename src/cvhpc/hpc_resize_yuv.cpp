#include "cvhpc/hpc_resize_yuv.h"

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

// Horizontal plan of one plane's rows: for every output byte the left and
// right source byte offsets and the horizontal weight; for every full group of
// 8 output bytes whether a 16-byte window of the source row holds all their
// samples (then one table lookup gathers them).
struct RowPlan {
  int outBytes = 0;
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  std::vector<float> weight;
  // Per group of 8 outputs: window start in the source row, or -1 for the
  // scalar path; 16 lookup indices (8 left samples, then 8 right samples);
  // whether all 8 weights are zero.
  std::vector<int32_t> base;
  std::vector<uint8_t> index;
  std::vector<uint8_t> zeroWeight;
  // Set when every group takes the vector path with the same 16 indices and
  // windows that advance by baseStep bytes from group to group (the column
  // pattern repeats every 8 outputs, as for ratios such as 2 or 3/2).
  bool uniform = false;
  int32_t baseStep = 0;
  bool allZeroWeight = false;

  void resize(int n) {
    outBytes = n;
    left.resize(n);
    right.resize(n);
    weight.resize(n);
  }

  // rowBytes: bytes of a source row that may be read.
  void buildGroups(int rowBytes) {
    const int groups = outBytes / 8;
    base.assign(groups, -1);
    index.assign(static_cast<size_t>(groups) * 16, 0);
    zeroWeight.assign(groups, 0);
    for (int g = 0; g < groups; ++g) {
      const int x = g * 8;
      // Both tables grow with the output position.
      const int lo = left[x];
      const int hi = right[x + 7];
      bool zero = true;
      for (int k = 0; k < 8; ++k) zero = zero && weight[x + k] == 0.0f;
      zeroWeight[g] = zero ? 1 : 0;
      if (rowBytes < 16) continue;
      const int start = std::min(lo, rowBytes - 16);
      if (start < 0 || hi - start > 15) continue;
      base[g] = start;
      for (int k = 0; k < 8; ++k) {
        index[g * 16 + k] = static_cast<uint8_t>(left[x + k] - start);
        index[g * 16 + 8 + k] = static_cast<uint8_t>(right[x + k] - start);
      }
    }
    uniform = groups >= 2 && base[0] >= 0;
    allZeroWeight = true;
    baseStep = groups >= 2 ? base[1] - base[0] : 0;
    for (int g = 0; g < groups && uniform; ++g) {
      uniform = base[g] >= 0 && base[g] == base[0] + g * baseStep &&
                std::equal(&index[g * 16], &index[g * 16] + 16, &index[0]);
      allZeroWeight = allZeroWeight && zeroWeight[g] != 0;
    }
    allZeroWeight = allZeroWeight && uniform;
  }
};

// One output sample: the weights and the sum in this order, truncated.
inline uint8_t interpolate(const uint8_t* top, const uint8_t* bottom, int l, int r, float wx,
                           float fy) {
  const float h = fy * wx;
  const float g = wx - h;
  const float w00 = (1.0f - fy) - g;
  const float w10 = fy - h;
  const float v = ((w00 * static_cast<float>(top[l]) + g * static_cast<float>(top[r])) +
                   w10 * static_cast<float>(bottom[l])) +
                  h * static_cast<float>(bottom[r]);
  return static_cast<uint8_t>(static_cast<int>(v));
}

// The vector path uses only 128-bit operations (one to one on the Arm vector
// unit, SSE through SIMDe on x86 hosts).

// Widens 16 bytes to four vectors of 4 floats (bytes 0-3, 4-7, 8-11, 12-15).
inline void bytesToFloat(uint8x16_t t, float32x4_t f[4]) {
  const uint8x16_t z8 = vdupq_n_u8(0);
  const uint16x8_t z16 = vdupq_n_u16(0);
  const uint16x8_t lo = vreinterpretq_u16_u8(vzip1q_u8(t, z8));
  const uint16x8_t hi = vreinterpretq_u16_u8(vzip2q_u8(t, z8));
  f[0] = vcvtq_f32_s32(vreinterpretq_s32_u16(vzip1q_u16(lo, z16)));
  f[1] = vcvtq_f32_s32(vreinterpretq_s32_u16(vzip2q_u16(lo, z16)));
  f[2] = vcvtq_f32_s32(vreinterpretq_s32_u16(vzip1q_u16(hi, z16)));
  f[3] = vcvtq_f32_s32(vreinterpretq_s32_u16(vzip2q_u16(hi, z16)));
}

// Truncation toward zero of sums in (-1, 256): the truncated value plus 2^23
// holds the integer in its low byte (exact: every such float is an integer
// below 2^23).
inline uint32x4_t truncToLowByte(float32x4_t v) {
  return vreinterpretq_u32_f32(vaddq_f32(vrndq_f32(v), vdupq_n_f32(8388608.0f)));
}

// Packs the low bytes of four vectors of 32-bit lanes into 16 bytes.
inline uint8x16_t packLowBytes(uint32x4_t a, uint32x4_t b, uint32x4_t c, uint32x4_t d) {
  const uint16x8_t ab = vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
  const uint16x8_t cd = vuzp1q_u16(vreinterpretq_u16_u32(c), vreinterpretq_u16_u32(d));
  return vuzp1q_u8(vreinterpretq_u8_u16(ab), vreinterpretq_u8_u16(cd));
}

// Eight outputs of one group whose samples lie in the 16-byte windows at
// top + start and bottom + start. r[0], r[1]: outputs 0-3 and 4-7.
template <bool kFlat>
inline void interpolateGroup(const uint8_t* top, const uint8_t* bottom, int32_t start,
                             uint8x16_t idx, const float* weight, float32x4_t fyv, float32x4_t omf,
                             uint32x4_t r[2]) {
  float32x4_t t[4];  // P00 (outputs 0-3, 4-7), then P01
  bytesToFloat(vqtbl1q_u8(vld1q_u8(top + start), idx), t);
  const float32x4_t wx[2] = {vld1q_f32(weight), vld1q_f32(weight + 4)};
  if (kFlat) {
    // fy == 0: h = 0, g = wx, w00 = 1 - wx, and the bottom terms are exact zeros.
    const float32x4_t one = vdupq_n_f32(1.0f);
    for (int i = 0; i < 2; ++i) {
      const float32x4_t v =
          vaddq_f32(vmulq_f32(vsubq_f32(one, wx[i]), t[i]), vmulq_f32(wx[i], t[2 + i]));
      r[i] = truncToLowByte(v);
    }
    return;
  }
  float32x4_t b[4];  // P10, then P11
  bytesToFloat(vqtbl1q_u8(vld1q_u8(bottom + start), idx), b);
  for (int i = 0; i < 2; ++i) {
    const float32x4_t h = vmulq_f32(fyv, wx[i]);
    const float32x4_t g = vsubq_f32(wx[i], h);
    const float32x4_t w00 = vsubq_f32(omf, g);
    const float32x4_t w10 = vsubq_f32(fyv, h);
    const float32x4_t v = vaddq_f32(
        vaddq_f32(vaddq_f32(vmulq_f32(w00, t[i]), vmulq_f32(g, t[2 + i])), vmulq_f32(w10, b[i])),
        vmulq_f32(h, b[2 + i]));
    r[i] = truncToLowByte(v);
  }
}

// Rows of a uniform plan: the indices stay in a register and the windows
// advance by a fixed step.
template <bool kFlat>
void interpolateRowUniform(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                           const RowPlan& plan, float fy) {
  const int groups = plan.outBytes / 8;
  const float32x4_t fyv = vdupq_n_f32(fy);
  const float32x4_t omf = vdupq_n_f32(1.0f - fy);
  const uint8x16_t idx = vld1q_u8(plan.index.data());
  const size_t step = static_cast<size_t>(plan.baseStep);
  const uint8_t* t = top + plan.base[0];
  const uint8_t* b = bottom + plan.base[0];
  int g = 0;
  if (kFlat && plan.allZeroWeight) {
    for (; g + 2 <= groups; g += 2, t += 2 * step) {
      const uint8x16_t p0 = vqtbl1q_u8(vld1q_u8(t), idx);
      const uint8x16_t p1 = vqtbl1q_u8(vld1q_u8(t + step), idx);
      vst1q_u8(out + g * 8, vreinterpretq_u8_u64(
                                vzip1q_u64(vreinterpretq_u64_u8(p0), vreinterpretq_u64_u8(p1))));
    }
  } else {
    for (; g + 2 <= groups; g += 2, t += 2 * step, b += 2 * step) {
      uint32x4_t r0[2], r1[2];
      interpolateGroup<kFlat>(t, b, 0, idx, &plan.weight[g * 8], fyv, omf, r0);
      interpolateGroup<kFlat>(t + step, b + step, 0, idx, &plan.weight[g * 8 + 8], fyv, omf, r1);
      vst1q_u8(out + g * 8, packLowBytes(r0[0], r0[1], r1[0], r1[1]));
    }
  }
  for (int k = g * 8; k < plan.outBytes; ++k) {
    out[k] = interpolate(top, bottom, plan.left[k], plan.right[k], plan.weight[k], fy);
  }
}

// Rows of any other plan, 16 outputs (two groups) per step; a pair with a
// group outside a 16-byte window is done sample by sample.
template <bool kFlat>
void interpolateRowGroups(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                          const RowPlan& plan, float fy) {
  const int groups = plan.outBytes / 8;
  const float32x4_t fyv = vdupq_n_f32(fy);
  const float32x4_t omf = vdupq_n_f32(1.0f - fy);
  int g = 0;
  for (; g + 2 <= groups; g += 2) {
    const int x = g * 8;
    const int32_t s0 = plan.base[g];
    const int32_t s1 = plan.base[g + 1];
    if (s0 < 0 || s1 < 0) {
      for (int k = x; k < x + 16; ++k) {
        out[k] = interpolate(top, bottom, plan.left[k], plan.right[k], plan.weight[k], fy);
      }
      continue;
    }
    const uint8x16_t idx0 = vld1q_u8(&plan.index[static_cast<size_t>(g) * 16]);
    const uint8x16_t idx1 = vld1q_u8(&plan.index[static_cast<size_t>(g + 1) * 16]);
    if (kFlat && plan.zeroWeight[g] && plan.zeroWeight[g + 1]) {
      const uint8x16_t a = vqtbl1q_u8(vld1q_u8(top + s0), idx0);
      const uint8x16_t b = vqtbl1q_u8(vld1q_u8(top + s1), idx1);
      vst1q_u8(out + x,
               vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b))));
      continue;
    }
    uint32x4_t r0[2], r1[2];
    interpolateGroup<kFlat>(top, bottom, s0, idx0, &plan.weight[x], fyv, omf, r0);
    interpolateGroup<kFlat>(top, bottom, s1, idx1, &plan.weight[x + 8], fyv, omf, r1);
    vst1q_u8(out + x, packLowBytes(r0[0], r0[1], r1[0], r1[1]));
  }
  for (int k = g * 8; k < plan.outBytes; ++k) {
    out[k] = interpolate(top, bottom, plan.left[k], plan.right[k], plan.weight[k], fy);
  }
}

// Interpolates one output row. With fy == 0 the vertical terms are exact
// zeros (w10 = h = 0), so the bottom row is not read; with fy == 0 and zero
// horizontal weights the sum is exactly the left sample. Both shortcuts give
// the bytes of the full formula.
__attribute__((always_inline)) inline void interpolateRow(const uint8_t* top, const uint8_t* bottom,
                                                          uint8_t* out, const RowPlan& plan,
                                                          float fy) {
  const bool flat = fy == 0.0f;
  if (plan.uniform) {
    if (flat) {
      interpolateRowUniform<true>(top, bottom, out, plan, fy);
    } else {
      interpolateRowUniform<false>(top, bottom, out, plan, fy);
    }
  } else if (flat) {
    interpolateRowGroups<true>(top, bottom, out, plan, fy);
  } else {
    interpolateRowGroups<false>(top, bottom, out, plan, fy);
  }
}

}  // namespace

void resizeYUV420SemiPlanar(const uint8_t* srcY, const uint8_t* srcUV, size_t srcStep,
                            uint8_t* dstY, uint8_t* dstUV, size_t dstStep, int srcWidth,
                            int srcHeight, int dstWidth, int dstHeight) {
  CV_Assert(srcWidth >= 2 && srcHeight >= 2 && dstWidth >= 0 && dstHeight >= 0);
  if (dstWidth == 0 || dstHeight == 0) return;

  const float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);

  // Column tables of the luma plane.
  RowPlan luma;
  luma.resize(dstWidth);
  for (int x = 0; x < dstWidth; ++x) {
    const float t = sx * static_cast<float>(x);
    const int i0 = static_cast<int>(t);
    luma.left[x] = i0 < srcWidth ? i0 : srcWidth - 1;
    luma.right[x] = i0 + 1 < srcWidth ? i0 + 1 : srcWidth - 1;
    luma.weight[x] = t - static_cast<float>(i0);
  }
  luma.buildGroups(srcWidth);

  // Chroma: pair x uses the luma column's tables, both pairs limited to the
  // row's last pair; each byte of a pair is scaled on its own.
  const int dstPairs = dstWidth / 2;
  const int lastPair = srcWidth / 2 - 1;
  RowPlan chroma;
  chroma.resize(dstPairs * 2);
  for (int x = 0; x < dstPairs; ++x) {
    const int l = std::min(luma.left[x], lastPair);
    const int r = std::min(luma.right[x], lastPair);
    for (int c = 0; c < 2; ++c) {
      chroma.left[2 * x + c] = 2 * l + c;
      chroma.right[2 * x + c] = 2 * r + c;
      chroma.weight[2 * x + c] = luma.weight[x];
    }
  }
  chroma.buildGroups(2 * (lastPair + 1));

  const int chromaRows = dstHeight / 2;
  const int lastChromaRow = srcHeight / 2 - 1;
  for (int y = 0; y < dstHeight; ++y) {
    const float t = sy * static_cast<float>(y);
    const int y0 = static_cast<int>(t);
    const float fy = t - static_cast<float>(y0);
    const int top = y0 < srcHeight ? y0 : srcHeight - 1;
    const int bottom = top + 1 < srcHeight ? top + 1 : srcHeight - 1;
    interpolateRow(srcY + static_cast<size_t>(top) * srcStep,
                   srcY + static_cast<size_t>(bottom) * srcStep,
                   dstY + static_cast<size_t>(y) * dstStep, luma, fy);
    if (y < chromaRows && dstPairs > 0) {
      const int ct = std::min(top, lastChromaRow);
      const int cb = std::min(bottom, lastChromaRow);
      interpolateRow(srcUV + static_cast<size_t>(ct) * srcStep,
                     srcUV + static_cast<size_t>(cb) * srcStep,
                     dstUV + static_cast<size_t>(y) * dstStep, chroma, fy);
    }
  }
}

void resizeYUV420SemiPlanar(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight,
                            int dstWidth, int dstHeight) {
  resizeYUV420SemiPlanar(src, src + static_cast<size_t>(srcWidth) * srcHeight,
                         static_cast<size_t>(srcWidth), dst,
                         dst + static_cast<size_t>(dstWidth) * dstHeight,
                         static_cast<size_t>(dstWidth), srcWidth, srcHeight, dstWidth, dstHeight);
}

void resizeYUV420(const cv::Mat& src, cv::Mat& dst, const cv::Size& dsize, int code) {
  // A header of its own keeps the source buffer when dst is the source matrix.
  const cv::Mat s = src;
  dst.create(dsize.height, dsize.width, CV_8UC1);

  if (code == kYuvNV12 || code == kYuvNV21) {
    CV_Assert(s.dims == 2 && s.type() == CV_8UC1 && s.cols >= 2 && s.rows >= 3);
    const int srcHeight = (2 * s.rows) / 3;
    const int dstHeight = 2 * (dsize.height / 3);
    const size_t srcStep = s.step[0];
    const size_t dstStep = dst.step[0];
    resizeYUV420SemiPlanar(s.data, s.data + static_cast<size_t>(srcHeight) * srcStep, srcStep,
                           dst.data, dst.data + static_cast<size_t>(dstHeight) * dstStep, dstStep,
                           s.cols, srcHeight, dsize.width, dstHeight);
    return;
  }
  if (code == kYuvI420 || code == kYuvYV12) {
    const int qs = s.rows / 3;
    const int qd = dsize.height / 3;
    // Const views: cv::resize must write into them, with their size and type fixed.
    const cv::Mat lumaDst = dst.rowRange(0, 2 * qd);
    const cv::Mat firstDst = dst.rowRange(2 * qd, 2 * qd + qd / 2);
    const cv::Mat secondDst = dst.rowRange(2 * qd + qd / 2, 3 * qd);
    cv::resize(s.rowRange(0, 2 * qs), lumaDst, cv::Size(dsize.width, 2 * qd), 0, 0,
               cv::INTER_LINEAR);
    cv::resize(s.rowRange(2 * qs, 2 * qs + qs / 2), firstDst, cv::Size(dsize.width, qd / 2), 0, 0,
               cv::INTER_LINEAR);
    cv::resize(s.rowRange(2 * qs + qs / 2, s.rows), secondDst, cv::Size(dsize.width, qd / 2), 0, 0,
               cv::INTER_LINEAR);
  }
}

}  // namespace cvhpc
