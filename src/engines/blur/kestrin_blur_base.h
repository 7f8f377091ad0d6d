// zq::KestrinBlurBase: the CPU blur behind zq::KPreviewBlurBaseEngine. Per
// frame it down-samples the luma region valid_roi_y (cv::pyrDown for the
// ratio 2, a box filter for 3 and more), optionally smooths it along the
// edge of the in-focus region, blurs it with a Gaussian or box kernel whose
// size follows the blur level and the f-number, up-samples it and blends it
// with the sharp luma by the CoC map (at the region's full size); with
// b_blur_uv the chroma planes go through zq::blur::DoBlurUV on a second
// thread, otherwise they are copied unchanged.
//
// Kernel sizes (blur level 0..5 by f-number step 0..8, BlurSize):
//   level 0:  3  3  3  3  3  1  1  1  1
//   level 5: 13 13 11 11  9  7  5  3  1
// the chroma kernel is half the luma kernel with the lowest bit set.
//
// Ownership: owns its two chroma work planes; the records are borrowed for
// one call. No GPU resource.
// Thread-safety: one caller at a time (the blur stage); inside Run the luma
// item runs on the calling thread and the chroma item on a second one, each
// writing its own rows of the output.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engines/engine_records.h"

namespace zq {

class KestrinBlurBase {
 public:
  static constexpr int kLevels = 6;
  static constexpr int kSteps = 9;

  KestrinBlurBase() = default;
  ~KestrinBlurBase() = default;

  KestrinBlurBase(const KestrinBlurBase&) = delete;
  KestrinBlurBase& operator=(const KestrinBlurBase&) = delete;

  // Stores b_blur_uv, erode_fg, downsample_ratio (at least 2), blur_level
  // modulo 6 (a negative level folded into 0..5) and blur_version; answers 0.
  int setRefocusParams(const KRTBokehInitParams& params);

  // 0 or the first failing check's code (engines/blur/blur_codes.h): 1205,
  // 1206, 1208 (also an output not of the input's size), 1209, 1210 (the
  // region not of the CoC map's size), 1211, 1207 in that order.
  int CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                 const cv::Rect& roi, int32_t layout, float fNumber);

  // One frame: 0 or a code of CheckInput (output untouched).
  int Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime, KRTBokehOutputImgs& output);

  // Luma blur of `src` by `coc` (same size) into `dst` (same size) with the
  // kernel size `k` and the down-sampling mode `ratio`.
  void DoBlurY(const cv::Mat& src, const cv::Mat& coc, int32_t k, int32_t ratio, cv::Mat& dst);
  // In-place smoothing of `img` where `mask` (at least img's size) is above
  // 128: the mean of the 4 x 4 block from (r - 2, c - 2), scanning in order,
  // so later pixels see the values already written. The two outermost rows
  // and columns are left as they are.
  static void ErodeY(const cv::Mat& mask, cv::Mat& img);
  // Chroma blur (zq::blur::DoBlurUV with this engine's work planes).
  void DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout, int32_t blurSize,
                cv::Mat& dst);
  // The CoC blend (zq::blur::MergeBlur).
  static void MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred);
  // Writes `image` as the dump "%04d_blur_<name>" of frame_no_ when the
  // stage dumps are on.
  void DumpBlurImage(int32_t frameNo, const char* name, const cv::Mat& image) const;

  // The luma kernel size of a blur level and an f-number.
  static int32_t BlurSize(int32_t level, float fNumber);

  // Views for tests.
  bool blurUV() const { return b_blur_uv; }
  bool erodeFg() const { return b_erode_fg; }
  int32_t blurLevel() const { return blur_level; }
  int32_t yblurSize() const { return yblur_size_; }
  int32_t downsampleRatio() const { return downsample_ratio_; }
  int32_t frameNo() const { return frame_no_; }
  int32_t blurVersion() const { return blur_version; }

 private:
  bool b_blur_uv = false;
  bool b_erode_fg = true;
  int32_t blur_level = 1;
  int32_t yblur_size_ = 1;
  int32_t downsample_ratio_ = 2;
  int32_t frame_no_ = 0;
  int32_t blur_version = 0;
  cv::Mat uv_odd_;
  cv::Mat uv_even_;
};

}  // namespace zq
