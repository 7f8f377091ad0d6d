// zq::RectifyConfig: what the rectification manager is initialised with on
// every parameter reload: the camera-module record, the nominal (golden)
// calibration and the calibration record of the pair.
//
// Plain data, copied member by member (the calibration record with its own
// assignment, which shares its matrix buffers). Not thread-safe; a record is
// used by one thread at a time.
#pragma once

#include "calibration/cali_params.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"

namespace zq {

struct RectifyConfig {
  ModuleParams module_params_;
  GoldenParams golden_params_;
  CCaliParams cali_params_;
};

}  // namespace zq
