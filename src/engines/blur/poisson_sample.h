// zq::PoissonSample: the Poisson-sample blur behind zq::KPreviewBlurPSEngine.
// Per frame it blurs the luma region valid_roi_y of a YUV 4:2:0 frame on the
// GPU (HpcRtBlur: a Poisson-disc gather that reads the CoC map itself) and,
// with b_blur_uv, the chroma planes on the CPU (zq::blur::DoBlurUV), the two
// side by side on a two-thread OpenMP team; without b_blur_uv the chroma rows
// are copied unchanged.
//
// The OpenCL blur is set up by the first frame that reaches the luma blur
// and not tried again. When the luma cannot be blurred (no set-up, a failed
// transfer or launch) Run copies the sharp luma region into the output,
// still writes the chroma, and answers blur::kLumaBlurFailed, so the caller
// never takes an unwritten luma for a blurred one. A frame larger than the
// first makes the OpenCL buffers again.
//
// Ownership: owns its OpenCL blur (released by the destructor), the chroma
// work planes and its pattern list; the records are borrowed for one call.
// Thread-safety: one caller at a time (the blur stage); inside Run the luma
// item runs on the calling thread, the chroma item on a second thread, each
// writing its own rows of the output.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/blur/frame_layout.h"
#include "engines/blur/hpc_rt_blur.h"
#include "engines/common/poisson_disc_pattern.h"
#include "engines/engine_records.h"

namespace zq {

class PoissonSample {
 public:
  PoissonSample() = default;
  ~PoissonSample();

  PoissonSample(const PoissonSample&) = delete;
  PoissonSample& operator=(const PoissonSample&) = delete;

  // Stores b_blur_uv, blur_level % 3, downsample_ratio and sample_num;
  // answers 0 (nothing is validated here).
  int setRefocusParams(const KRTBokehInitParams& params);

  // Rebuilds the engine's own pattern list: entry 0 empty, entries
  // 1 .. sample_levels_ the patterns of those levels for `sampleCount`.
  void InitSamplePattern(int32_t sampleCount);

  // 0 or the first failing check's code (engines/blur/blur_codes.h).
  int CheckInput(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output,
                 const cv::Rect& roi, int32_t layout, float fNumber);

  // One frame: 0, a code of CheckInput (output untouched) or
  // blur::kLumaBlurFailed (sharp luma, processed chroma).
  int Run(KRTBokehInputImgs& input, KRTBokehRuntimeParams& runtime, KRTBokehOutputImgs& output);

  // Luma blur of `src` by `coc` into `dst` (same size) with pattern level
  // `blurSize`; `ratio` is not used (the kernel maps the CoC map itself).
  // True when dst holds the blurred luma.
  bool DoBlurY(const cv::Mat& src, const cv::Mat& coc, int32_t blurSize, int32_t ratio,
               cv::Mat& dst);
  // Chroma blur (zq::blur::DoBlurUV with this engine's work planes).
  void DoBlurUV(const cv::Mat& src, const cv::Mat& coc, int32_t layout, int32_t blurSize,
                cv::Mat& dst);
  // The CoC blend (zq::blur::MergeBlur).
  static void MergeBlur(const cv::Mat& sharp, const cv::Mat& weight, cv::Mat& blurred);

  // Rows of the luma plane of a YUV 4:2:0 frame of `frameRows` rows (the
  // chroma rows start there): 2/3 of them, rounded up for odd luma heights.
  static int LumaRows(int frameRows) { return blur::LumaRows(frameRows); }

  // Views for tests.
  bool blurUV() const { return b_blur_uv; }
  bool clInitialised() const { return cl_init_; }
  int32_t blurLevel() const { return blur_level; }
  int32_t yblurSize() const { return yblur_size_; }
  int32_t downsampleRatio() const { return downsample_ratio_; }
  int32_t sampleNum() const { return sample_num; }
  const std::vector<LevelPattern>& samplePatterns() const { return sample_patterns_; }
  const HpcRtBlur& hpcBlur() const { return hpc_blur_; }

 private:
  bool b_blur_uv = false;
  bool cl_init_ = false;
  bool cl_ready_ = false;  // the OpenCL set-up of the first luma blur succeeded
  int32_t blur_level = 1;
  int32_t yblur_size_ = 1;
  int32_t downsample_ratio_ = 2;
  int32_t sample_num = 30;
  int32_t sample_levels_ = 10;
  cv::Mat uv_odd_;
  cv::Mat uv_even_;
  HpcRtBlur hpc_blur_;
  std::vector<LevelPattern> sample_patterns_;
};

}  // namespace zq
