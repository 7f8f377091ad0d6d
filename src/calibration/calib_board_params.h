// Calibration board of a calibration (section "Calib_params"). BOARD_TYPE 4
// marks a four-board calibration, whose module and crop values replace the
// document's.
//
// Plain data (40 bytes, no padding), copied bytewise. Not thread-safe.
#pragma once

#include <cstdint>

namespace zq {

struct CalibBoardParams {
  int32_t BOARD_TYPE = 1;
  float BOARD_LEN = 25.0f;  // grid length, mm
  int32_t BOARD_COL = 23;
  int32_t BOARD_ROW = 31;
  float CALIB_DIST = 500.0f;
  int32_t CALIB_IMG_WID = 1200;
  int32_t CALIB_IMG_HEI = 1600;
  float SPACE_A = -1.0f;
  float SPACE_B = -1.0f;
  float SPACE_C = -1.0f;
};

static_assert(sizeof(CalibBoardParams) == 40, "CalibBoardParams is 40 plain bytes");

}  // namespace zq
