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
      int lo = left[x];
      int hi = right[x];
      bool zero = true;
      for (int k = 0; k < 8; ++k) {
        lo = std::min(lo, left[x + k]);
        hi = std::max(hi, right[x + k]);
        zero = zero && weight[x + k] == 0.0f;
      }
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

inline float32x4_t lowToFloat(uint16x8_t v) {
  return vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v))));
}
inline float32x4_t highToFloat(uint16x8_t v) {
  return vcvtq_f32_s32(vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(v))));
}

// Truncates two vectors of 4 non-negative sums below 256 to 8 bytes.
inline uint8x8_t truncToBytes(float32x4_t v0, float32x4_t v1) {
  const int16x8_t s = vcombine_s16(vqmovn_s32(vcvtq_s32_f32(v0)), vqmovn_s32(vcvtq_s32_f32(v1)));
  return vqmovun_s16(s);
}

// Interpolates one output row. With fy == 0 the vertical terms are exact
// zeros (w10 = h = 0), so the bottom row is not needed; with fy == 0 and a
// group of zero horizontal weights the sum is exactly the left sample. Both
// shortcuts give the bytes of the full formula.
void interpolateRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, const RowPlan& plan,
                    float fy) {
  const int groups = plan.outBytes / 8;
  const bool flat = fy == 0.0f;
  const float32x4_t fyv = vdupq_n_f32(fy);
  const float32x4_t omf = vdupq_n_f32(1.0f - fy);
  const float32x4_t one = vdupq_n_f32(1.0f);
  for (int g = 0; g < groups; ++g) {
    const int x = g * 8;
    const int32_t start = plan.base[g];
    if (start < 0) {
      for (int k = x; k < x + 8; ++k) {
        out[k] = interpolate(top, bottom, plan.left[k], plan.right[k], plan.weight[k], fy);
      }
      continue;
    }
    const uint8x16_t idx = vld1q_u8(&plan.index[static_cast<size_t>(g) * 16]);
    const uint8x16_t t = vqtbl1q_u8(vld1q_u8(top + start), idx);
    if (flat && plan.zeroWeight[g]) {
      vst1_u8(out + x, vget_low_u8(t));
      continue;
    }
    const float32x4_t wx0 = vld1q_f32(&plan.weight[x]);
    const float32x4_t wx1 = vld1q_f32(&plan.weight[x + 4]);
    const uint16x8_t p00 = vmovl_u8(vget_low_u8(t));
    const uint16x8_t p01 = vmovl_u8(vget_high_u8(t));
    float32x4_t v0, v1;
    if (flat) {
      // h = 0, g = wx, w00 = 1 - wx.
      v0 = vaddq_f32(vmulq_f32(vsubq_f32(one, wx0), lowToFloat(p00)),
                     vmulq_f32(wx0, lowToFloat(p01)));
      v1 = vaddq_f32(vmulq_f32(vsubq_f32(one, wx1), highToFloat(p00)),
                     vmulq_f32(wx1, highToFloat(p01)));
    } else {
      const uint8x16_t b = vqtbl1q_u8(vld1q_u8(bottom + start), idx);
      const uint16x8_t p10 = vmovl_u8(vget_low_u8(b));
      const uint16x8_t p11 = vmovl_u8(vget_high_u8(b));
      const float32x4_t h0 = vmulq_f32(fyv, wx0);
      const float32x4_t h1 = vmulq_f32(fyv, wx1);
      const float32x4_t g0 = vsubq_f32(wx0, h0);
      const float32x4_t g1 = vsubq_f32(wx1, h1);
      const float32x4_t w00a = vsubq_f32(omf, g0);
      const float32x4_t w00b = vsubq_f32(omf, g1);
      const float32x4_t w10a = vsubq_f32(fyv, h0);
      const float32x4_t w10b = vsubq_f32(fyv, h1);
      v0 = vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w00a, lowToFloat(p00)),
                                         vmulq_f32(g0, lowToFloat(p01))),
                               vmulq_f32(w10a, lowToFloat(p10))),
                     vmulq_f32(h0, lowToFloat(p11)));
      v1 = vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w00b, highToFloat(p00)),
                                         vmulq_f32(g1, highToFloat(p01))),
                               vmulq_f32(w10b, highToFloat(p10))),
                     vmulq_f32(h1, highToFloat(p11)));
    }
    vst1_u8(out + x, truncToBytes(v0, v1));
  }
  for (int k = groups * 8; k < plan.outBytes; ++k) {
    out[k] = interpolate(top, bottom, plan.left[k], plan.right[k], plan.weight[k], fy);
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
    cv::resize(s.rowRange(2 * qs, 2 * qs + qs / 2), firstDst, cv::Size(dsize.width, qd / 2), 0,
               0, cv::INTER_LINEAR);
    cv::resize(s.rowRange(2 * qs + qs / 2, s.rows), secondDst, cv::Size(dsize.width, qd / 2), 0,
               0, cv::INTER_LINEAR);
  }
}

}  // namespace cvhpc
