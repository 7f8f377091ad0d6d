// zq::RectifyRunParams: the settings handed to every rectification run: the
// image-ratio entry in force (crop and rectified sizes) followed by the
// rectification settings.
//
// Plain data, copied member by member. Not thread-safe.
#pragma once

#include "calibration/ratio_params.h"
#include "calibration/rectify_params.h"

namespace zq {

struct RectifyRunParams {
  RatioParams ratio_params_;
  RectifyParams rectify_params_;
};

}  // namespace zq
