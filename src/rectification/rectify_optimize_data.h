// zq::RectifyOptimizeData: what the rectification step hands to the
// rectification optimiser: copies of the run's input images, of the output's
// warp record and of its two point sets, all sharing pixel data with their
// sources. Members are released in reverse order.
//
// Not thread-safe.
#pragma once

#include <opencv2/core.hpp>

#include "rectification/rectify_input_images.h"
#include "rectification/rectify_warp_params.h"

namespace zq {

struct RectifyOptimizeData {
  RectifyInputImages images_;
  RectifyWarpParams warp_params_;
  cv::Mat points_main_;
  cv::Mat points_aux_;
};

}  // namespace zq
