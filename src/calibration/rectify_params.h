// Rectification settings of one algorithm section of "Rectify_Params". The
// rectify mode is 0 calibrated, 1 uncalibrated, 2 automatic; the calibration
// data mode selects the format of the caller's calibration bytes (0 and 1 the
// packed record, 2 ZEFT, 3 RAXO, 4 customer offset table, 5 plug-in).
// `epipolar_flag` and `spare_flag` have no document key.
//
// Plain data. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

struct RectifyParams {
  std::string VERSION_NAME = "dof";
  int32_t RECT_RECTIFY_MODE = 0;
  int32_t RECT_CORRECTION_MODE = 1;
  int32_t RECT_UNDISTORTED_MODE = 2;
  int32_t RECT_CALIB_DATA_MODE = 0;
  int32_t RECT_LKFLOW_MODE = 1;
  int32_t RECT_TEXTURE_MODE = 1;
  int32_t RECT_DISFLOW_SIZE = 480;
  float RECT_RANSAC_FPOLAR = 2.0f;
  float RECT_RANSAC_HPOLAR = 3.0f;
  float RECT_ERROR = 2.0f;
  float RECT_OUTPUT_MAPS = 1.0f;
  float RECT_LAST_PARAMS = 0.0f;
  float RECT_CHECK_SALES = 1.0f;
  float RECT_MODEL_ANGLE = -1.0f;
  int32_t RECT_MAIN_UNDISTORT_ADJUSTMANT = -1;
  int32_t epipolar_flag = 1;
  int32_t spare_flag = 1;
};

}  // namespace zq
