// zq::PoissonDownSample: the Poisson down-sample blur behind
// zq::KPreviewBlurPDSEngine. Per frame it blurs the luma plane of a YUV 4:2:0
// frame on the GPU with the OpenGL ES 3 depth-of-field filter
// (engines/blur/gles/possion_dof_filter.h) by the CoC map (down-sampled
// against the luma) and copies the chroma rows unchanged.
//
// The filter is set up on the first frame, for that frame's luma and CoC
// size, with the radius scale 1 / (downsample_ratio * 0.6) and that frame's
// blur size as the maximum CoC radius; a later frame of another luma or CoC
// size sets it up again for the new size. When the filter cannot blur a
// frame, the output holds the sharp luma and the chroma and Run answers
// blur::kLumaBlurFailed; a region that is not the whole luma plane makes Run
// copy the input frame and answer blur::kRoiOutside. Either way the output
// never holds unwritten rows under a success code.
//
// Ownership: owns the filter and with it the EGL context and the GL objects;
// the records are borrowed for one call.
// Thread-safety: one caller at a time; the filter binds its context to the
// calling thread for each frame, so consecutive frames may come from
// different threads.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engines/blur/gles/possion_dof_filter.h"
#include "engines/engine_records.h"

namespace zq {

class PoissonDownSample {
 public:
  PoissonDownSample() = default;
  ~PoissonDownSample() = default;

  PoissonDownSample(const PoissonDownSample&) = delete;
  PoissonDownSample& operator=(const PoissonDownSample&) = delete;

  // Stores b_blur_uv, downsample_ratio and blur_level modulo 3 (a negative
  // level folded into 0..2); answers 0.
  int setRefocusParams(const KRTBokehInitParams& params);

  // 0 or the first failing check's code (engines/blur/blur_codes.h): 1205,
  // 1206, 1208, 1209, 1211, 1207 in that order.
  int CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                 const cv::Rect& roi, int32_t layout, float fNumber);

  // One frame: 0, a code of CheckInput (output untouched), blur::kRoiOutside
  // (input copied) or blur::kLumaBlurFailed (sharp luma, chroma copied).
  int Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime, KRTBokehOutputImgs& output);

  // The luma of `frame` through the filter into `output`, the chroma copied;
  // `ratio` is not used (the object's downsample_ratio_ is). Codes as Run's.
  int DoBlur(const cv::Mat& frame, const cv::Mat& coc, int32_t blurSize, int32_t ratio,
             const cv::Rect& roi, cv::Mat& output);

  // The luma blur size of a blur level (0..2) and an f-number.
  static int32_t YBlurSize(int32_t level, float fNumber);

  // Views for tests.
  bool blurUV() const { return b_blur_uv; }
  bool glInitialised() const { return gl_init_; }
  int32_t blurLevel() const { return blur_level; }
  int32_t yblurSize() const { return yblur_size_; }
  int32_t downsampleRatio() const { return downsample_ratio_; }
  const PossionDofFilter& filter() const { return dof_filter_; }

 private:
  bool b_blur_uv = false;
  bool gl_init_ = false;
  int32_t blur_level = 1;
  int32_t yblur_size_ = 1;
  int32_t downsample_ratio_ = 2;
  cv::Size filter_luma_;  // the sizes the filter was last set up for
  cv::Size filter_coc_;
  PossionDofFilter dof_filter_;
};

}  // namespace zq
