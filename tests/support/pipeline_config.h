// Packed configuration buffers for the pipeline tests and benchmarks: the
// real-time configuration with the switches a test chooses, the built-in
// camera-module document (optionally edited) and the built-in preview
// parameters, all three in one buffer (a buffer replaces every built-in
// document, so it carries all of them).
//
//   zqtest::PipelineConfig config;
//   config.stageRunMode = 1;
//   zqtest::ScopedPipelineConfig scope(config);   // installed until the end of the scope
//
// Header-only apart from zqtest::MecpWriter (tests/support/mecp_writer.cpp).
// Not thread-safe: install configurations on the test's main thread.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/dual_cam_params.h"
#include "config/camera_params_wrapper.h"
#include "config/mecp_buffer.h"
#include "config/mecp_helper.h"
#include "config/preview_config_wrapper.h"
#include "config/rt_config.h"
#include "config/wrapper_registry.h"
#include "engines/kestrin_preview_params.h"
#include "support/mecp_writer.h"

namespace zqtest {

struct PipelineConfig {
  // VUR_CONFIG
  int stageRunMode = 1;  // 1 synchronous, else parallel
  int rtdofVersion = 1;
  int detectMode = 0;
  bool useEnvCtrlPause = false;
  bool outputMask = true;
  // ALGO_CONFIG
  int blurVersion = 1;
  int kframeStartFrame = 30;
  int kframeWaitFrame = 10;
  int kframeSmallFrame = 5;
  // Edits of the parsed built-in camera-module document (may be empty).
  std::function<void(cJSON* root)> editCamera;
  // Further camera-module documents, by entry label ("<module>_v2"), each the
  // edited built-in document with its own edit applied after editCamera.
  std::vector<std::pair<std::string, std::function<void(cJSON* root)>>> extraCameras;
};

// The built-in text of a registered document, comments removed.
inline std::string BuiltinText(const std::string& tag, const char* name) {
  const char* text = zq::internal::GetConfig(zq::internal::WrapperRegistry(), tag, name);
  std::string copy = text != nullptr ? text : "";
  std::vector<char> buffer(copy.begin(), copy.end());
  buffer.push_back('\0');
  cJSON_Minify(buffer.data());
  return std::string(buffer.data());
}

// The section "RTDOF_Rectify" of a parsed camera-module document.
inline cJSON* RtdofRectify(cJSON* root) {
  return cJSON_GetObjectItem(cJSON_GetObjectItem(root, "Rectify_Params"), "RTDOF_Rectify");
}

inline void SetNumber(cJSON* object, const char* key, double value) {
  cJSON* item = cJSON_GetObjectItem(object, key);
  if (item != nullptr) {
    cJSON_SetNumberValue(item, value);
  } else {
    cJSON_AddNumberToObject(object, key, value);
  }
}

inline std::string RtDocument(const PipelineConfig& c) {
  return "{\"Product\": \"ZQ RTDOF\", \"id\": \"rt_vur_config\", \"version\": \"5.0.0\", "
         "\"VUR_CONFIG\": {\"USE_ENV_CTRL_PAUSE\": " +
         std::to_string(c.useEnvCtrlPause ? 1 : 0) +
         ", \"WORK_DEPENDSON_DISTANCE\": 0, \"IMG_ROTATE_WITH_PHONE\": 1, "
         "\"KESTRIN_STAGE_RUN_MODE\": " +
         std::to_string(c.stageRunMode) + ", \"RTDOF_VERSION\": " +
         std::to_string(c.rtdofVersion) +
         ", \"WORK_INTERVAL_FRAMES\": 1, \"HUMAN_SCENE_THRESHOLD\": 0.5, \"BLUR_THRESHOLD\": 0.3, "
         "\"DEPTH_MODE\": 0, \"DETECT_MODE\": " +
         std::to_string(c.detectMode) + ", \"OUTPUT_MASK\": " + std::to_string(c.outputMask ? 1 : 0) +
         "}, \"ALGO_CONFIG\": {\"BLUR_VERSION\": " + std::to_string(c.blurVersion) +
         ", \"RECTIFICATION_MODE\": 2, \"CALIBRATION_MODE\": 0, \"DISTANCE_MEASURE_MODE\": 0, "
         "\"CORRECTION_MODE\": 1, \"STEREO_MATCH_VERSION\": 1, \"MAX_DEPTH_SIDE\": 640, "
         "\"MAX_DISTANCE_MEASURE_SIDE\": 320, \"BLUR_LEVEL\": 1.0, \"DIST_FAR_TIP\": 3.0, "
         "\"DIST_NEAR_TIP\": 0.3, \"DEPTH_WID_RATIO\": 1.0, \"DEPTH_HEI_RATIO\": 1.0, "
         "\"KFRAME_START_FRAME\": " +
         std::to_string(c.kframeStartFrame) +
         ", \"KFRAME_WAIT_FRAME\": " + std::to_string(c.kframeWaitFrame) +
         ", \"KFRAME_SMALL_FRAME\": " + std::to_string(c.kframeSmallFrame) +
         ", \"KFRAME_FEATURES_COUNT\": 100, \"KFRAME_IMAGE_RATIO\": 0.6, "
         "\"KFRAME_MOVE_DISTANCE\": 2.0}}";
}

inline std::string CameraDocument(const PipelineConfig& c,
                                  const std::function<void(cJSON* root)>& extra = nullptr) {
  const std::string text =
      BuiltinText(GetCameraParamsConfigTag(), zq::DualCamParams::kDefaultConfigName);
  if (!c.editCamera && !extra) return text;
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return text;
  if (c.editCamera) c.editCamera(root);
  if (extra) extra(root);
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed != nullptr ? printed : text;
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

inline std::vector<uint8_t> PipelineBuffer(const PipelineConfig& c) {
  MecpWriter writer;
  const size_t rt = writer.AddSection(MecpWriter::TypeCode(6), 0x0600);
  writer.AddEntry(rt, "rt_vur_config", RtDocument(c));
  const size_t camera = writer.AddSection(MecpWriter::TypeCode(0), 0x0600);
  writer.AddEntry(camera, "s0_S5K3L6XX03_GC2375H_v2", CameraDocument(c));
  for (const auto& extra : c.extraCameras) {
    writer.AddEntry(camera, extra.first, CameraDocument(c, extra.second));
  }
  const size_t preview = writer.AddSection(MecpWriter::TypeCode(18), 0x0600);
  writer.AddEntry(preview, "preview_params",
                  BuiltinText(GetPreviewConfigTag(), "preview_params"));
  return writer.Build();
}

// Forgets every loaded configuration document (buffer, real-time, camera and
// preview documents).
inline void ResetConfiguration() {
  MecpHelper::Instance().Reset();
  RtConfig::Instance().Reset();
  zq::rtdofparams::KestrinPreviewParams::Instance().Reset();
  zq::DualCamParams::GetInstance().Reset();
}

// Installs the buffer of `config` for the life of the scope.
class ScopedPipelineConfig {
 public:
  explicit ScopedPipelineConfig(const PipelineConfig& config) : bytes_(PipelineBuffer(config)) {
    ResetConfiguration();
    const MecpBuffer buffer{bytes_.data(), static_cast<int32_t>(bytes_.size())};
    ok_ = MecpHelper::Instance().SetData(&buffer);
  }
  ~ScopedPipelineConfig() { ResetConfiguration(); }
  ScopedPipelineConfig(const ScopedPipelineConfig&) = delete;
  ScopedPipelineConfig& operator=(const ScopedPipelineConfig&) = delete;

  bool ok() const { return ok_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  bool ok_ = false;
};

}  // namespace zqtest
