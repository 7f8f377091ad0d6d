// The size rules of the library's rectification manager, for the test doubles
// that stand in for it: a pipeline test must not pass on views the manager
// refuses.
//
//   0   the views have exactly the rectified size of the run record, in the
//       orientation of the module's main image size;
//   5   an empty view, a rectified size of nothing, or a main view of
//       another size;
//   6   an auxiliary view of another size than the main view;
//   19  a rectified size across the module's image size (or no module size).
//
// Header-only and stateless.
#pragma once

#include <opencv2/core.hpp>

#include "calibration/module_params.h"
#include "imgproc/img_process.h"
#include "rectification/rectify_config.h"
#include "rectification/rectify_input_images.h"
#include "rectification/rectify_run_params.h"

namespace zqtest {

// The module record the manager works with: a four-board calibration brings
// its own.
inline zq::ModuleParams EffectiveModule(const zq::RectifyConfig& config) {
  return config.cali_params_.board_params.BOARD_TYPE == 4 ? config.cali_params_.module_params
                                                          : config.module_params_;
}

inline int RectifySizeCode(const zq::RectifyInputImages& in, const zq::RectifyRunParams& params,
                           const zq::ModuleParams& module) {
  const int w = params.ratio_params_.RECT_IMG_WID;
  const int h = params.ratio_params_.RECT_IMG_HEI;
  if (in.main_.empty() || in.aux_.empty() || w <= 0 || h <= 0 || in.main_.cols != w ||
      in.main_.rows != h) {
    return 5;
  }
  if (in.aux_.size() != in.main_.size()) return 6;
  if (!zq::ImgProcess::IsSameOrientation(cv::Size(w, h),
                                         cv::Size(module.IMG_WID_MAIN, module.IMG_HEI_MAIN))) {
    return 19;
  }
  return 0;
}

}  // namespace zqtest
