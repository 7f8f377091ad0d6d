// Shared pieces of the Transform sources: camera blocks of the other makers'
// formats into camera matrices and distortion vectors, and the marks every
// converter of another maker's format leaves on its record.
//
// Stateless and reentrant.
#pragma once

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "calibration/cali_params.h"

namespace zq {
namespace internal {

// Module id of a record that names no module.
constexpr uint8_t kNoModuleId = 255;
constexpr char kZeftTag[] = "0x201905";
constexpr char kConvertedTag[] = "0x201909";

// A camera block of ten floats: fx fy cx cy k1 k2 k3 k4 p1 p2.
inline cv::Mat BlockCameraMatrix(const float* b) {
  return (cv::Mat_<float>(3, 3) << b[0], 0.0f, b[2], 0.0f, b[1], b[3], 0.0f, 0.0f, 1.0f);
}

// Its distortion in the system's order k1 k2 p1 p2 k3 k4 k5 k6 (k5, k6: 0).
inline cv::Mat BlockDistortion(const float* b) {
  return (cv::Mat_<float>(1, 8) << b[4], b[5], b[8], b[9], b[6], b[7], 0.0f, 0.0f);
}

inline bool AllFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Module id 255, after-sales 0, quality elements 2 and 3 at 0.1 and the
// version tag (eight characters and the terminator).
inline void MarkConverted(const char (&tag)[CCaliParams::kVersionTagBytes], CCaliParams* cali) {
  cali->module_params.MODULE_SUPPLIER_ID = kNoModuleId;
  cali->control_params.after_sales = 0;
  cali->quality[2] = 0.1f;
  cali->quality[3] = 0.1f;
  std::memcpy(cali->version_tag, tag, CCaliParams::kVersionTagBytes);
}

// The turn of a record calibrated in the sensor's orientation into the
// module's: 180 for a module direction other than 0, plus 90 for a portrait
// main image.
inline int ModuleTurn(const ModuleParams& module) {
  return (module.MODULE_DIRCTION != 0 ? 180 : 0) +
         (module.IMG_WID_MAIN < module.IMG_HEI_MAIN ? 90 : 0);
}

// Half the difference of two image extents, as the principal point moves for
// a centred crop or pad (computed wide: extents come from outside data).
inline float HalfDifference(int64_t to, int64_t from) {
  return static_cast<float>(to - from) * 0.5f;
}

}  // namespace internal
}  // namespace zq
