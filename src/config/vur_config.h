// Pipeline switches of the real-time configuration section "VUR_CONFIG". The
// field names are the document keys. A plain value, copied whole; all zero
// until a document has been read.
#pragma once

#include <cstdint>

struct VurConfig {
  bool USE_ENV_CTRL_PAUSE = false;       // missing key: true
  bool WORK_DEPENDSON_DISTANCE = false;  // missing key: true
  bool IMG_ROTATE_WITH_PHONE = false;    // missing key: true
  int32_t KESTRIN_STAGE_RUN_MODE = 0;    // 1: every stage on the publishing thread
  int32_t RTDOF_VERSION = 0;             // 1: dual-camera pipeline, 0: single-camera
  int32_t WORK_INTERVAL_FRAMES = 0;
  float HUMAN_SCENE_THRESHOLD = 0.0f;
  float BLUR_THRESHOLD = 0.0f;
  int32_t DEPTH_MODE = 0;
  int32_t DETECT_MODE = 0;   // 0 no checks, 1 distance, 2 occlusion, 3 both
  bool OUTPUT_MASK = false;  // missing key: false
};
