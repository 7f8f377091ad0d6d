/*
 * Softens each chroma plane by blending it with its own Gaussian blur, weighted pixel by pixel by
 * the CoC map resized to that plane. DoBlurUV chooses the path from the layout code: a plain copy,
 * four quarter planes, or interleaved pairs that are split, blurred and merged again. Both
 * blurring paths meet in MergeBlur, which checks the three images and passes runs of pixels to
 * MergeRun. The blurred image is input and output of that step, so the Gaussian has to fill it
 * first.
 */
#include "engines/blur/chroma_blur.h"

#include <cstddef>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "cvhpc/neon.h"
#include "engines/blur/blur_codes.h"

namespace zq {
namespace blur {
namespace {

// One run of n pixels: blocks of eight with the rounding term, the rest
// without.
void MergeRun(const uint8_t* s, const uint8_t* w, uint8_t* b, size_t n) {
  // The two weights add up to 255 while the shift divides by 256, so s = 100, b = 200, w = 128
  // gives (12700 + 25600 + 128) >> 8 = 150. The largest sum, 255 x 255 + 128 = 65153, still fits
  // the 16-bit lanes. The rounding term matters for flat areas: where both inputs are 100, a block
  // yields 25628 >> 8 = 100 and the tail 25500 >> 8 = 99.
  const uint8x8_t full = vdup_n_u8(255);
  const uint16x8_t half = vdupq_n_u16(128);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8x8_t vw = vld1_u8(w + i);
    uint16x8_t acc = vmull_u8(vsub_u8(full, vw), vld1_u8(s + i));
    acc = vmlal_u8(acc, vw, vld1_u8(b + i));
    vst1_u8(b + i, vshrn_n_u16(vaddq_u16(acc, half), 8));
  }
  for (; i < n; ++i) {
    b[i] = static_cast<uint8_t>(((255 - w[i]) * s[i] + w[i] * b[i]) >> 8);
  }
}

bool Plain8u(const cv::Mat& m, const cv::Size& size) {
  return m.type() == CV_8UC1 && m.size() == size;
}

// The blend of one plane: `sharp` with its Gaussian blur by `weight`, into
// `out` (a new image).
void BlendPlane(const cv::Mat& sharp, const cv::Mat& weight, int k, double sigma, cv::Mat& out,
                const char* tag) {
  // k has to be odd, since OpenCV rejects even kernel sizes; the sigmaY of 0 makes it use sigma in
  // both directions.
  cv::GaussianBlur(sharp, out, cv::Size(k, k), sigma, 0.0, cv::BORDER_REFLECT_101);
  MergeBlur(sharp, weight, out, tag);
}

void LogExit(const char* tag, ExitLog exitLog) {
  if (exitLog == ExitLog::kOpt) {
    ZQ_LOGD(tag, "[exit %s opt]", "DoBlurUV");
  } else {
    ZQ_LOGD(tag, "[exit %s]", "DoBlurUV");
  }
}

}  // namespace

void MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred, const char* tag) {
  ZQ_LOGD(tag, "[enter %s opt]", "MergeBlur");
  const cv::Size size = weight.size();
  if (weight.type() != CV_8UC1 || !Plain8u(sharp, size) || !Plain8u(blurred, size)) {
    ZQ_LOGE(tag, "MergeBlur: images differ, sharp(%d,%d,%d), weight(%d,%d,%d), blur(%d,%d,%d)",
            sharp.cols, sharp.rows, sharp.type(), weight.cols, weight.rows, weight.type(),
            blurred.cols, blurred.rows, blurred.type());
    return;
  }
  if (sharp.isContinuous() && weight.isContinuous() && blurred.isContinuous()) {
    MergeRun(sharp.ptr<uint8_t>(), weight.ptr<uint8_t>(), blurred.ptr<uint8_t>(),
             static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
  } else {
    for (int y = 0; y < size.height; ++y) {
      MergeRun(sharp.ptr<uint8_t>(y), weight.ptr<uint8_t>(y), blurred.ptr<uint8_t>(y),
               static_cast<size_t>(size.width));
    }
  }
  ZQ_LOGD(tag, "[exit %s opt]", "MergeBlur");
}

void DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout, int32_t blurSize,
              cv::Mat& dst, cv::Mat& uvOdd, cv::Mat& uvEven, const char* tag, ExitLog exitLog) {
  ZQ_LOGD(tag, "[enter %s]", "DoBlurUV");
  if (src.type() != CV_8UC1 || !Plain8u(dst, src.size())) {
    ZQ_LOGE(tag, "DoBlurUV: src(%d,%d,%d) and dst(%d,%d,%d) differ", src.cols, src.rows, src.type(),
            dst.cols, dst.rows, dst.type());
    return;
  }
  if (layout == kLayoutRefused || blurSize == 1) {
    ZQ_LOGD(tag, "didn't blur uv!");
    // dst already has the size and type of src, so copyTo writes into its existing memory, which
    // also works when dst is a view into a larger frame. Unlike the blurring paths, this copy
    // includes an odd last row or column.
    src.copyTo(dst);
    LogExit(tag, exitLog);
    return;
  }
  const int rows = src.rows;
  const int cols = src.cols;
  const int k = blurSize;
  const double sigma = k / 3.0;

  if (layout != 0 && layout != 1) {
    // Planar: each plane takes rows / 2 rows of the part, two plane rows side
    // by side in each of them, so the part is four quarters.
    const int qw = cols / 2;
    // For a 1920 x 1080 frame the part is 1920 x 540 and a quarter 960 x 270. The top left quarter
    // then holds rows 0, 2, 4 ... of the first plane and the top right one rows 1, 3, 5 ..., so
    // one weight image fits all four.
    const int qh = rows / 2;
    if (qw < 1 || qh < 1) {
      LogExit(tag, exitLog);
      return;
    }
    cv::Mat weight;
    cv::resize(coc, weight, cv::Size(qw, qh), 0.0, 0.0, cv::INTER_LINEAR);
    const cv::Rect quarters[4] = {cv::Rect(0, 0, qw, qh), cv::Rect(qw, 0, qw, qh),
                                  cv::Rect(0, qh, qw, qh), cv::Rect(qw, qh, qw, qh)};
    cv::Mat sharp[4];
    cv::Mat blurred[4];
    // The quarters are copied out before filtering because OpenCV reads real pixels beyond the
    // edge of a view; blurring the views directly would mix neighbouring quarters at their seams
    // instead of reflecting at the border.
    for (int q = 0; q < 4; ++q) src(quarters[q]).copyTo(sharp[q]);
    for (int q = 0; q < 4; ++q) {
      cv::GaussianBlur(sharp[q], blurred[q], cv::Size(k, k), sigma, 0.0, cv::BORDER_REFLECT_101);
    }
    for (int q = 0; q < 4; ++q) MergeBlur(sharp[q], weight, blurred[q], tag);
    for (int q = 0; q < 4; ++q) {
      cv::Mat target = dst(quarters[q]);
      blurred[q].copyTo(target);
    }
    LogExit(tag, exitLog);
    return;
  }

  // Semi-planar: interleaved pairs; which plane is U does not matter.
  const int pairs = cols / 2;
  const int evenRows = rows & ~1;
  if (pairs < 1 || evenRows < 1) {
    LogExit(tag, exitLog);
    return;
  }
  uvOdd.create(evenRows, pairs, CV_8UC1);
  uvEven.create(evenRows, pairs, CV_8UC1);
  cv::Mat weight;
  cv::resize(coc, weight, cv::Size(pairs, evenRows), 0.0, 0.0, cv::INTER_LINEAR);
  // The pairs seen as two-channel pixels: channel 0 the even columns,
  // channel 1 the odd ones.
  const cv::Mat srcPairs(evenRows, pairs, CV_8UC2, const_cast<uint8_t*>(src.ptr<uint8_t>()),
                         src.step);
  // These headers share the memory of uvEven and uvOdd, which already have the right size and
  // type, so split fills the caller's matrices without allocating.
  cv::Mat planes[2] = {uvEven, uvOdd};
  cv::split(srcPairs, planes);
  cv::Mat blurredOdd;
  cv::Mat blurredEven;
  BlendPlane(uvOdd, weight, k, sigma, blurredOdd, tag);
  BlendPlane(uvEven, weight, k, sigma, blurredEven, tag);
  cv::Mat dstPairs(evenRows, pairs, CV_8UC2, dst.ptr<uint8_t>(), dst.step);
  // The order must match that of planes, even columns first; swapping the two would exchange U and
  // V in the output.
  const cv::Mat blended[2] = {blurredEven, blurredOdd};
  cv::merge(blended, 2, dstPairs);
  LogExit(tag, exitLog);
}

}  // namespace blur
}  // namespace zq
