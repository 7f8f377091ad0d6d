// Algorithm settings of the real-time configuration section "ALGO_CONFIG".
// The field names are the document keys. A plain value, copied whole; all
// zero until a document has been read. Missing keys read -1 or -1.0.
#pragma once

#include <cstdint>

struct AlgoConfig {
  int32_t BLUR_VERSION = 0;  // 1 Poisson sample, 2 Poisson down-sample, else CPU
  int32_t RECTIFICATION_MODE = 0;
  int32_t CALIBRATION_MODE = 0;
  int32_t DISTANCE_MEASURE_MODE = 0;
  int32_t CORRECTION_MODE = 0;
  int32_t STEREO_MATCH_VERSION = 0;
  int32_t MAX_DEPTH_SIDE = 0;
  int32_t MAX_DISTANCE_MEASURE_SIDE = 0;
  float BLUR_LEVEL = 0.0f;
  float DIST_FAR_TIP = 0.0f;   // metres
  float DIST_NEAR_TIP = 0.0f;  // metres
  float DEPTH_WID_RATIO = 0.0f;
  float DEPTH_HEI_RATIO = 0.0f;
  int32_t KFRAME_START_FRAME = 0;
  int32_t KFRAME_WAIT_FRAME = 0;
  int32_t KFRAME_SMALL_FRAME = 0;
  int32_t KFRAME_FEATURES_COUNT = 0;
  float KFRAME_IMAGE_RATIO = 0.0f;
  float KFRAME_MOVE_DISTANCE = 0.0f;
};
