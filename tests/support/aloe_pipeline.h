// The aloe stereo pair of the OpenCV samples (aloeL.jpg / aloeR.jpg, a
// rectified pair of 1282 x 1110 pictures: focal length 3740 pixels, baseline
// 160 mm) set up for the whole dual-camera pipeline at any frame size: NV21
// frames of the pair (the largest centred region of the frame's ratio,
// resized), the packed configuration buffer (the built-in real-time
// configuration with the chosen stage mode and blur version, the built-in
// preview parameters, and a camera-module document "s255_ALOE_v2" of the
// frame size) and the packed calibration record of module 255 for that size.
// Handed to zq::RTDof::init or the function table's init, these run every
// engine of the library on the pair (ScopedConfigBuffer installs the buffer
// before the server exists, for a stage mode other than the built-in one).
//
//   zqtest::aloe::PipelineSetup setup;           // 640 x 480, parallel, blur 1
//   zqtest::aloe::PipelineInputs in;
//   ASSERT_TRUE(zqtest::aloe::MakePipelineInputs(setup, modelDir, &in));
//   YRTDofConfig config = in.Config();
//
// Header-only apart from zqtest::MecpWriter (tests/support/mecp_writer.cpp);
// reentrant (the built-in documents are only read).
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <dc_base/image.h>
#include <zq/rtdof_types.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"
#include "config/camera_params_wrapper.h"
#include "config/local_config_wrapper.h"
#include "config/preview_config_wrapper.h"
#include "support/mecp_writer.h"
#include "support/pipeline_config.h"

namespace zqtest {
namespace aloe {

// The pair's own geometry at its full size.
constexpr double kPairFocalPx = 3740.0;
constexpr double kPairBaselineMm = 160.0;

struct PipelineSetup {
  int width = 640;  // frame size of both cameras (even)
  int height = 480;
  int stageRunMode = 0;  // 1 synchronous, else parallel
  int blurVersion = 1;   // BLUR_VERSION
  // Side of the rectified views: the longer side (0: half the frame's longer
  // side, at most 640).
  int rectLongSide = 0;
};

// NV21 bytes (w * h * 3 / 2) of a BGR picture of even size.
inline std::vector<uint8_t> BgrToNv21(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const size_t w = static_cast<size_t>(bgr.cols);
  const size_t h = static_cast<size_t>(bgr.rows);
  std::vector<uint8_t> nv21(w * h * 3 / 2);
  std::memcpy(nv21.data(), i420.data, w * h);
  const uint8_t* u = i420.data + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  uint8_t* vu = nv21.data() + w * h;
  for (size_t k = 0; k < (w / 2) * (h / 2); ++k) {
    vu[2 * k] = v[k];
    vu[2 * k + 1] = u[k];
  }
  return nv21;
}

// The largest centred region of the picture with the ratio width : height.
inline cv::Rect CentredRegion(const cv::Size& picture, int width, int height) {
  int w = picture.width;
  int h = static_cast<int>(static_cast<int64_t>(w) * height / width);
  if (h > picture.height) {
    h = picture.height;
    w = static_cast<int>(static_cast<int64_t>(h) * width / height);
  }
  w &= ~1;
  h &= ~1;
  return cv::Rect((picture.width - w) / 2, (picture.height - h) / 2, w, h);
}

// Scale from the pair's full-size pixels to the frame's.
inline double FrameScale(const PipelineSetup& s) {
  const cv::Rect r = CentredRegion(cv::Size(1282, 1110), s.width, s.height);
  return static_cast<double>(s.width) / r.width;
}

inline cv::Size RectSize(const PipelineSetup& s) {
  const int longer = std::max(s.width, s.height);
  int side = s.rectLongSide > 0 ? s.rectLongSide : std::min(longer / 2, 640);
  side = std::max(side & ~7, 8);
  const int shorter =
      static_cast<int>(static_cast<int64_t>(side) * std::min(s.width, s.height) / longer) & ~1;
  return s.width >= s.height ? cv::Size(side, shorter) : cv::Size(shorter, side);
}

// The frames of the pair at the setup's size; false when the samples are
// missing.
inline bool LoadFrames(const PipelineSetup& s, std::vector<uint8_t>* main,
                       std::vector<uint8_t>* aux) {
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  const cv::Mat left = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(dir + "/aloeR.jpg", cv::IMREAD_COLOR);
  if (left.empty() || right.empty() || left.size() != right.size()) return false;
  const cv::Rect region = CentredRegion(left.size(), s.width, s.height);
  const cv::Size size(s.width, s.height);
  const int interp = size.width < region.width ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::Mat l, r;
  cv::resize(left(region), l, size, 0, 0, interp);
  cv::resize(right(region), r, size, 0, 0, interp);
  *main = BgrToNv21(l);
  *aux = BgrToNv21(r);
  return true;
}

namespace internal {

inline void SetText(cJSON* object, const char* key, const char* value) {
  cJSON_DeleteItemFromObject(object, key);
  cJSON_AddStringToObject(object, key, value);
}

// The built-in real-time configuration with the setup's stage mode and blur
// version.
inline std::string RtDocument(const PipelineSetup& s) {
  const std::string text = BuiltinText(GetLocalConfigTag(), "rt_vur_config");
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return std::string();
  SetNumber(cJSON_GetObjectItem(root, "VUR_CONFIG"), "KESTRIN_STAGE_RUN_MODE", s.stageRunMode);
  SetNumber(cJSON_GetObjectItem(root, "ALGO_CONFIG"), "BLUR_VERSION", s.blurVersion);
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed != nullptr ? printed : std::string();
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

// The built-in camera-module document made the aloe module 255 of the
// frame's size: two equal cameras of 1 um pixels, 160 mm apart, no crop, the
// rectified size of the setup for both ratio entries.
inline std::string CameraDocument(const PipelineSetup& s) {
  const std::string text =
      BuiltinText(GetCameraParamsConfigTag(), zq::DualCamParams::kDefaultConfigName);
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return std::string();
  SetText(root, "id", "s255_ALOE_v2");
  const double focusMm = kPairFocalPx * FrameScale(s) * 0.001;
  cJSON* module = cJSON_GetObjectItem(root, "Module_Params");
  if (module != nullptr) {
    SetNumber(module, "MODULE_SUPPLIER_ID", 255);
    SetText(module, "MODULE_NAME", "ALOE");
    for (const char* side : {"MAIN", "AUX"}) {
      const std::string k(side);
      SetNumber(module, ("FOCUS_" + k).c_str(), focusMm);
      SetNumber(module, ("CCD_" + k).c_str(), 0.001);
      SetNumber(module, ("IMG_WID_" + k).c_str(), s.width);
      SetNumber(module, ("IMG_HEI_" + k).c_str(), s.height);
    }
    SetNumber(module, "BASELINE_X", -kPairBaselineMm);
    SetNumber(module, "BASELINE_Y", 0.0);
    SetNumber(module, "BASELINE_Z", 0.0);
  }
  const cv::Size rect = RectSize(s);
  cJSON* rectify = cJSON_GetObjectItem(root, "Rectify_Params");
  for (cJSON* section = rectify != nullptr ? rectify->child : nullptr; section != nullptr;
       section = section->next) {
    if (!cJSON_IsObject(section)) continue;
    for (const char* entry : {"4:3", "16:9"}) {
      cJSON* crop = cJSON_GetObjectItem(section, entry);
      if (crop == nullptr) continue;
      SetNumber(crop, "RECT_CROP_FLAG", 0);
      SetNumber(crop, "CROP_IMG_WID_MAIN", s.width);
      SetNumber(crop, "CROP_IMG_HEI_MAIN", s.height);
      SetNumber(crop, "CROP_IMG_WID_AUX", s.width);
      SetNumber(crop, "CROP_IMG_HEI_AUX", s.height);
      SetNumber(crop, "RECT_IMG_WID", rect.width);
      SetNumber(crop, "RECT_IMG_HEI", rect.height);
      SetNumber(crop, "RECT_IMG_WID_RATIO", 1.0);
      SetNumber(crop, "RECT_IMG_HEI_RATIO", 1.0);
    }
  }
  char* printed = cJSON_PrintUnformatted(root);
  std::string out = printed != nullptr ? printed : std::string();
  cJSON_free(printed);
  cJSON_Delete(root);
  return out;
}

}  // namespace internal

// The packed configuration buffer of the setup; empty when a built-in
// document is missing.
inline std::vector<uint8_t> ConfigBuffer(const PipelineSetup& s) {
  const std::string rt = internal::RtDocument(s);
  const std::string camera = internal::CameraDocument(s);
  const std::string preview = BuiltinText(GetPreviewConfigTag(), "preview_params");
  if (rt.empty() || camera.empty() || preview.empty()) return {};
  MecpWriter writer;
  writer.AddEntry(writer.AddSection(MecpWriter::TypeCode(6), 0x0600), "rt_vur_config", rt);
  writer.AddEntry(writer.AddSection(MecpWriter::TypeCode(0), 0x0600), "s255_ALOE_v2", camera);
  writer.AddEntry(writer.AddSection(MecpWriter::TypeCode(18), 0x0600), "preview_params", preview);
  return writer.Build();
}

// The packed calibration record (419 bytes) of the pair at the setup's size:
// principal point in the middle, no distortion, identity rotation, the
// auxiliary camera 160 mm to the right; empty when packing fails.
inline std::vector<char> CalibrationRecord(const PipelineSetup& s) {
  const float focal = static_cast<float>(kPairFocalPx * FrameScale(s));
  CCaliParams c;
  for (cv::Mat* k : {&c.k_main, &c.k_aux}) {
    k->at<float>(0, 0) = focal;
    k->at<float>(1, 1) = focal;
    k->at<float>(0, 2) = s.width / 2.0f;
    k->at<float>(1, 2) = s.height / 2.0f;
  }
  c.t_main_aux.at<float>(0) = static_cast<float>(-kPairBaselineMm);
  c.rotation = 0;
  c.quality[0] = 1.0f;  // equal fields of view
  c.quality[1] = 1.0f;
  c.quality[2] = 0.1f;  // projection residual, pixels
  zq::ModuleParams& m = c.module_params;
  m.MODULE_SUPPLIER_ID = 255;
  m.MODULE_NAME = "ALOE";
  m.FOCUS_MAIN = focal * 0.001f;
  m.CCD_MAIN = 0.001f;
  m.FOCUS_AUX = focal * 0.001f;
  m.CCD_AUX = 0.001f;
  m.IMG_WID_MAIN = s.width;
  m.IMG_HEI_MAIN = s.height;
  m.IMG_WID_AUX = s.width;
  m.IMG_HEI_AUX = s.height;
  m.BASELINE_X = static_cast<float>(kPairBaselineMm);
  c.board_params.CALIB_IMG_WID = s.width;
  c.board_params.CALIB_IMG_HEI = s.height;
  zq::OursCaliData record{};
  if (!zq::DualCamParams::PackCaliData(&c, &record)) return {};
  return std::vector<char>(record.bytes, record.bytes + sizeof(record.bytes));
}

// Everything a caller hands over, kept alive for the pointers of Config().
struct PipelineInputs {
  std::vector<uint8_t> main;  // NV21 frames
  std::vector<uint8_t> aux;
  std::vector<uint8_t> config;
  std::vector<char> calib;
  std::string modelDir;
  int width = 0;
  int height = 0;

  YRTDofConfig Config() {
    YRTDofConfig c{};
    c.mecpData = config.data();
    c.mecpSize = static_cast<int32_t>(config.size());
    c.calibData = calib.data();
    c.calibSize = static_cast<int32_t>(calib.size());
    c.modelPath = modelDir.c_str();
    return c;
  }
  // zq::Image headers over the stored frames (the bytes stay owned here).
  zq::Image MainImage() { return Header(main.data()); }
  zq::Image AuxImage() { return Header(aux.data()); }
  zq::Image Header(uint8_t* data) const {
    return zq::Image(width, height, data, nullptr, nullptr, zq::Image::NV21, zq::Image::DATA_U8,
                     zq::Image::ROTATION_0);
  }
};

// The frames, configuration and calibration of the setup with the model set
// directory `modelDir` (made by the caller); false when the samples or a
// built-in document are missing.
inline bool MakePipelineInputs(const PipelineSetup& s, const std::string& modelDir,
                               PipelineInputs* in) {
  if (!LoadFrames(s, &in->main, &in->aux)) return false;
  in->config = ConfigBuffer(s);
  in->calib = CalibrationRecord(s);
  in->modelDir = modelDir;
  in->width = s.width;
  in->height = s.height;
  return !in->config.empty() && !in->calib.empty();
}

// Installs a configuration buffer before any zq::RTDof exists, for the life
// of the scope: the server reads the stage mode when it builds its pipeline,
// and a later init only reloads the parameters of that pipeline (it is
// rebuilt only for another RTDOF_VERSION). Not thread-safe: on the main
// thread, with no server alive.
class ScopedConfigBuffer {
 public:
  explicit ScopedConfigBuffer(const std::vector<uint8_t>& bytes) {
    ResetConfiguration();
    const MecpBuffer buffer{bytes.data(), static_cast<int32_t>(bytes.size())};
    ok_ = MecpHelper::Instance().SetData(&buffer);
  }
  ~ScopedConfigBuffer() { ResetConfiguration(); }
  ScopedConfigBuffer(const ScopedConfigBuffer&) = delete;
  ScopedConfigBuffer& operator=(const ScopedConfigBuffer&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The model set size for a setup: 320 on the longer side, the frame's ratio.
inline cv::Size ModelSize(const PipelineSetup& s) {
  const int longer = std::max(s.width, s.height);
  const int shorter =
      static_cast<int>(static_cast<int64_t>(320) * std::min(s.width, s.height) / longer) & ~1;
  return s.width >= s.height ? cv::Size(320, shorter) : cv::Size(shorter, 320);
}

}  // namespace aloe
}  // namespace zqtest
