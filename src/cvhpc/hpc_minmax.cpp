/*
 * Finds the value range of float images, stretches them linearly into a requested range, and
 * builds byte masks by equality. normalize takes the range from minMaxIdx, turns it into a scale
 * and a shift, and runs the row converter of the destination depth; requests its own loops do not
 * cover go to OpenCV. The converters work in single precision on blocks of 16 samples and in
 * double on the rest of the row. The mask routine stands alone, and no state is kept between
 * calls.
 */
#include "cvhpc/hpc_minmax.h"

#include <cfloat>
#include <cmath>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

// Float to 8- or 16-bit: v truncated toward zero and limited to [0, maxv].
inline int truncClamp(double v, int maxv) {
  // Written as a negation so that NaN also gives 0. Both limits are tested before the cast, since
  // converting an out-of-range double to int is undefined.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(maxv)) return maxv;
  return static_cast<int>(v);
}

void scaleRowF32(const float* s, float* d, int n, double scale, double shift) {
  const float32x4_t vs = vdupq_n_f32(static_cast<float>(scale));
  const float32x4_t vb = vdupq_n_f32(static_cast<float>(shift));
  int k = 0;
  for (; k <= n - 16; k += 16) {
    for (int i = 0; i < 16; i += 4) {
      vst1q_f32(d + k + i, vaddq_f32(vb, vmulq_f32(vs, vld1q_f32(s + k + i))));
    }
  }
  for (; k < n; ++k) d[k] = static_cast<float>(shift + scale * static_cast<double>(s[k]));
}

// The conversion truncates toward zero, so callers put the rounding 0.5 into vb. The narrowing
// then limits to 0 .. 65535: -3 becomes 0.
inline uint16x8_t toU16x8(const float* s, float32x4_t vs, float32x4_t vb) {
  const int32x4_t a = vcvtq_s32_f32(vaddq_f32(vmulq_f32(vld1q_f32(s), vs), vb));
  const int32x4_t b = vcvtq_s32_f32(vaddq_f32(vmulq_f32(vld1q_f32(s + 4), vs), vb));
  return vcombine_u16(vqmovun_s32(a), vqmovun_s32(b));
}

void scaleRowU16(const float* s, uint16_t* d, int n, double scale, double shift) {
  const float32x4_t vs = vdupq_n_f32(static_cast<float>(scale));
  const float32x4_t vb = vdupq_n_f32(static_cast<float>(shift + 0.5));
  int k = 0;
  for (; k <= n - 16; k += 16) {
    vst1q_u16(d + k, toU16x8(s + k, vs, vb));
    vst1q_u16(d + k + 8, toU16x8(s + k + 8, vs, vb));
  }
  for (; k < n; ++k) {
    d[k] =
        static_cast<uint16_t>(truncClamp(shift + scale * static_cast<double>(s[k]) + 0.5, 65535));
  }
}

void scaleRowU8(const float* s, uint8_t* d, int n, double scale, double shift) {
  const float32x4_t vs = vdupq_n_f32(static_cast<float>(scale));
  const float32x4_t vb = vdupq_n_f32(static_cast<float>(shift + 0.5));
  int k = 0;
  for (; k <= n - 16; k += 16) {
    // A second saturating step brings 16 bits down to 8: a scaled 300.2 arrives as 300 and is
    // stored as 255.
    const uint8x8_t lo = vqmovn_u16(toU16x8(s + k, vs, vb));
    const uint8x8_t hi = vqmovn_u16(toU16x8(s + k + 8, vs, vb));
    vst1q_u8(d + k, vcombine_u8(lo, hi));
  }
  for (; k < n; ++k) {
    d[k] = static_cast<uint8_t>(truncClamp(shift + scale * static_cast<double>(s[k]) + 0.5, 255));
  }
}

}  // namespace

void minMaxIdx(cv::InputArray _src, double* minVal, double* maxVal, int* minIdx, int* maxIdx,
               cv::InputArray mask) {
  const cv::Mat src = _src.getMat();
  // An empty source leaves the caller's outputs untouched.
  if (src.data == nullptr || src.dims == 0 || src.total() == 0) return;
  if (src.type() != CV_32FC1 || !mask.empty() || src.dims != 2) {
    cv::minMaxIdx(src, minVal, maxVal, minIdx, maxIdx, mask);
    return;
  }
  // These start values are also the answer for an image holding nothing but NaN.
  double mn = FLT_MAX, mx = -FLT_MAX;
  // Four running minima and maxima of four lanes each, so that the steps do
  // not wait for each other; minimum and maximum do not depend on the order.
  float32x4_t vmn = vdupq_n_f32(FLT_MAX), vmx = vdupq_n_f32(-FLT_MAX);
  float32x4_t vmn1 = vmn, vmn2 = vmn, vmn3 = vmn, vmx1 = vmx, vmx2 = vmx, vmx3 = vmx;
  const int w = src.cols;
  for (int y = 0; y < src.rows; ++y) {
    const float* p = src.ptr<float>(y);
    int x = 0;
    // The "number" forms skip NaN lanes.
    for (; x <= w - 16; x += 16) {
      const float32x4_t v0 = vld1q_f32(p + x), v1 = vld1q_f32(p + x + 4);
      const float32x4_t v2 = vld1q_f32(p + x + 8), v3 = vld1q_f32(p + x + 12);
      vmn = vminnmq_f32(vmn, v0);
      vmx = vmaxnmq_f32(vmx, v0);
      vmn1 = vminnmq_f32(vmn1, v1);
      vmx1 = vmaxnmq_f32(vmx1, v1);
      vmn2 = vminnmq_f32(vmn2, v2);
      vmx2 = vmaxnmq_f32(vmx2, v2);
      vmn3 = vminnmq_f32(vmn3, v3);
      vmx3 = vmaxnmq_f32(vmx3, v3);
    }
    for (; x <= w - 4; x += 4) {
      const float32x4_t v = vld1q_f32(p + x);
      vmn = vminnmq_f32(vmn, v);
      vmx = vmaxnmq_f32(vmx, v);
    }
    // Comparisons with NaN are false, so the tail skips NaN as the vector steps do.
    for (; x < w; ++x) {
      const double v = p[x];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
  }
  // Accumulators that saw no data, as in rows under 16 wide, still hold the start values and
  // cannot displace a finite sample.
  vmn = vminnmq_f32(vminnmq_f32(vmn, vmn1), vminnmq_f32(vmn2, vmn3));
  vmx = vmaxnmq_f32(vmaxnmq_f32(vmx, vmx1), vmaxnmq_f32(vmx2, vmx3));
  float lanes[4];
  vst1q_f32(lanes, vmn);
  for (float v : lanes) {
    if (v < mn) mn = v;
  }
  vst1q_f32(lanes, vmx);
  for (float v : lanes) {
    if (v > mx) mx = v;
  }
  if (minVal != nullptr) *minVal = mn;
  if (maxVal != nullptr) *maxVal = mx;
}

void normalize(cv::InputArray _src, cv::InputOutputArray _dst, double alpha, double beta,
               int normType, int dtype, cv::InputArray mask) {
  // Taken before the create below: if source and destination are one matrix and the type changes,
  // this header keeps the old samples alive.
  const cv::Mat src = _src.getMat();
  const int rtype = dtype >= 0 ? dtype : src.type();
  // A destination of another size or type is made anew; one that matches is
  // used as it is (in place when it is the source).
  _dst.create(src.dims, src.size.p, rtype);
  cv::Mat dst = _dst.getMat();

  const int rdepth = CV_MAT_DEPTH(rtype);
  // A dtype naming just a depth counts as one channel, so with a 3-channel source it fails the
  // channel test and goes to cv::normalize.
  const bool fast = normType == cv::NORM_MINMAX && src.depth() == CV_32F && src.dims == 2 &&
                    CV_MAT_CN(rtype) == src.channels() &&
                    (rdepth == CV_32F || rdepth == CV_16U || rdepth == CV_8U);
  if (!fast) {
    cv::normalize(src, _dst, alpha, beta, normType, dtype, mask);
    return;
  }
  if (src.empty()) return;

  const double dmin = std::min(alpha, beta), dmax = std::max(alpha, beta);
  double smin = 0, smax = 0;
  // Several channels share one range, found by cv::minMaxIdx.
  cvhpc::minMaxIdx(src, &smin, &smax, nullptr, nullptr, mask);
  const double d = smax - smin;
  // For a source of 2 .. 12 and a target of 0 .. 255, scale is 25.5 and shift is -51, so 2 gives
  // 0, 12 gives 255 and 7 gives 127.5, stored as 128 in 8 bits. A constant image gets scale 0 and
  // becomes dmin throughout.
  const double scale = (dmax - dmin) * (d > DBL_EPSILON ? 1.0 / d : 0.0);
  const double shift = dmin - smin * scale;

  const int n = dst.cols * dst.channels();
  for (int y = 0; y < dst.rows; ++y) {
    const float* s = src.ptr<float>(y);
    if (rdepth == CV_32F) {
      scaleRowF32(s, dst.ptr<float>(y), n, scale, shift);
    } else if (rdepth == CV_16U) {
      scaleRowU16(s, dst.ptr<uint16_t>(y), n, scale, shift);
    } else {
      scaleRowU8(s, dst.ptr<uint8_t>(y), n, scale, shift);
    }
  }
}

// A null pointer answers false even for a zero count; a non-zero flag answers true and leaves dst
// unwritten.
bool maskEqualWithNeon(const uint8_t* src, uint8_t value, uint8_t setValue, int flag, size_t count,
                       uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return false;
  if (flag != 0) return true;
  const uint8x16_t vv = vdupq_n_u8(value);
  const uint8x16_t vs = vdupq_n_u8(setValue);
  size_t i = 0;
  // Adding to i instead of subtracting from count avoids unsigned wrap-around when count is below
  // 16.
  for (; i + 16 <= count; i += 16) {
    // Equal bytes compare to all ones, so the AND leaves setValue there and 0 elsewhere.
    vst1q_u8(dst + i, vandq_u8(vceqq_u8(vld1q_u8(src + i), vv), vs));
  }
  for (; i < count; ++i) dst[i] = src[i] == value ? setValue : 0;
  return true;
}

}  // namespace cvhpc
