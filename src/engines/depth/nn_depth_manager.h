// zq::NNDepthManager: the implementation behind the depth engine
// zq::RTNNdepthEngine. Per frame it runs the segmentation binding
// (zq::NNStereoHelper, always the preview model set) on the rectified main
// (left) and auxiliary (right) views and shapes the binding's mask map into
// the 8-bit depth map the CoC stage consumes: power, min-max normalisation,
// 5 x 5 median, an elliptical erosion (two pixels wider in a green-plant
// scene); when the score says a subject is present, a subject mask from the
// hole map and one flat depth over the subject; a remap through the caller's
// table last.
//
// Messages go out under the tag "RT_DEPTH"; debug images under the dump
// feature kDumpDepthEngine (520). Codes: 1001 a needed input empty, 2005 the binding gave no
// mask map, otherwise the binding's codes (2002, 2004, 2005, 2006, 2008, 2009,
// -1). `out` is written only by a successful Run.
//
// Ownership: the manager alone owns its binding.
// Thread-safety: one manager is used by one thread at a time (its engine's
// stage); no lock. Timing values are local to each call.
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "engines/depth/nn_stereo_helper.h"
#include "engines/engine_params.h"

namespace zq {

class NNDepthManager {
 public:
  NNDepthManager();
  ~NNDepthManager();

  NNDepthManager(const NNDepthManager&) = delete;
  NNDepthManager& operator=(const NNDepthManager&) = delete;

  // Initialises the binding with a copy of `params` and the preview model
  // set; the binding's code. The model description changes only on success.
  int32_t Init(const NNDepthInitParams& params);
  // Copies the model description (four times -1 before a successful Init); 0.
  int32_t GetModelInfo(NNModelInfo* info) const;
  // One frame; 0, 1001 or the binding's code.
  int32_t Run(const NNDepthInputImgs& in, const NNDepthRuntimeParams& rt, NNDepthOutputImgs& out);
  // 1001 when a needed input is empty (left always, right unless the input
  // count is 1), else 0.
  int32_t CheckInput(const NNDepthInputImgs& in, const NNDepthRuntimeParams& rt) const;

  // Whether more than `threshold` of the middle half of the rows (shrunk to
  // an eighth of each side) is green. Anything but an 8-bit three-channel
  // image of at least 8 columns and 16 rows is not green.
  static bool DetectGreenPlantScene(const cv::Mat& image, float threshold);
  // With the dump feature kDumpDepthEngine (520) on, writes `image` as "%04d_depth_<name>"; a float
  // image is min-max normalised to 8 bits first.
  static void DumpDepth(int32_t frame, const char* name, const cv::Mat& image);

 private:
  std::shared_ptr<NNStereoHelper> nn_stereo_;
  int32_t subject_thresh_ = 150;  // threshold on the 8-bit subject mask
  NNModelInfo model_info_;        // -1 until Init succeeds
  NNDepthInitParams init_params_;
};

}  // namespace zq
