// Calibration control values (section "Calib_params"), embedded in every
// calibration record. `after_sales` 1 marks an after-sales calibration;
// `after_sales` and `reserved` have no document key.
//
// Plain data (92 bytes, no padding), copied bytewise. Not thread-safe.
#pragma once

#include <cstdint>

namespace zq {

struct CalibControlParams {
  int32_t after_sales = 0;
  int32_t ROTATION_FLAG = 0;
  int32_t SPACE_D = -1;
  int32_t CALIB_IMG_SIZE_FLAG = 0;
  int32_t INPUT_CALIB_IMG_WID_MAIN = 0;
  int32_t INPUT_CALIB_IMG_HEI_MAIN = 0;
  int32_t INPUT_CALIB_IMG_WID_AUX = 0;
  int32_t INPUT_CALIB_IMG_HEI_AUX = 0;
  int32_t CALIB_CROP_FLAG = 0;
  int32_t CROP_IMG_WID_MAIN = 0;
  int32_t CROP_IMG_HEI_MAIN = 0;
  int32_t CROP_IMG_WID_AUX = 0;
  int32_t CROP_IMG_HEI_AUX = 0;
  float OPTICAL_ANGLE = 2.0f;
  float BLIND_AREAS = 0.08f;
  float OC_SHIFT = 200.0f;
  float PHONE_SLANT_ANGLE = 5.0f;
  float PROJECT_RESID = 0.6f;
  float DIST_RANGE = 60.0f;
  float LINEAR_CONTROL = 0.3f;
  float LINE_POLAR_CONTROL = 0.6f;
  float reserved = 5.0f;
  float BOARD_RATIO_CONTROL = 0.4f;
};

static_assert(sizeof(CalibControlParams) == 92, "CalibControlParams is 92 plain bytes");

}  // namespace zq
