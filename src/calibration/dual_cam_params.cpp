#include "calibration/dual_cam_params.h"

#include <dlfcn.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "config/camera_params_wrapper.h"
#include "config/json_parser.h"
#include "config/mecp_helper.h"
#include "config/wrapper_registry.h"

namespace zq {
namespace {

constexpr char kTag[] = "NDCamera";
// Data-type index of the module parameters in the packed configuration buffer.
constexpr int32_t kMecpModuleType = 0;

// The process-wide CALIB_SAVE_TO_FILE value.
std::atomic<int> g_calibSaveToFile{0};

const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Document numbers narrowed the way the system reads them; values beyond the
// target range saturate instead of being undefined.
float NarrowToFloat(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

int32_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool IsLandscape(int width, int height) { return width > height; }

double KeyNumber(const char* key) { return key != nullptr ? std::strtod(key, nullptr) : 0.0; }

// False, with "ERROR: null <what> params obj." logged, for a null output record.
bool OutputGiven(const void* params, const char* what) {
  if (params != nullptr) return true;
  ZQ_LOGE(kTag, "ERROR: null %s params obj.", what);
  return false;
}

}  // namespace

DualCamParams& DualCamParams::GetInstance() {
  static DualCamParams instance;
  return instance;
}

DualCamParams::DualCamParams() {
  g_calibSaveToFile.store(0);
  LoadConfig(kDefaultConfigName);
  ParseCalibSettings();
}

DualCamParams::~DualCamParams() {
  if (plugin_handle_ != nullptr) {
    dlclose(plugin_handle_);
    plugin_handle_ = nullptr;
  }
}

int DualCamParams::GetCalibSaveToFile() { return g_calibSaveToFile.load(); }

// ---- Document loading --------------------------------------------------------

std::string DualCamParams::ResolveConfigName(const char* moduleName) {
  if (moduleName == nullptr || std::strcmp(moduleName, "default") == 0) {
    ZQ_LOGD(kTag, "Load default(%s) config", kDefaultConfigName);
    return kDefaultConfigName;
  }
  return moduleName;
}

bool DualCamParams::GetModuleConfigText(const std::string& docName, std::string* text) {
  bool isDefault = false;
  std::vector<char> copy;
  const MecpHelper::CopyResult copied = MecpHelper::Instance().CopyDecodedData(
      docName.c_str(), kMecpModuleType, true, &isDefault, &copy);
  if (copied != MecpHelper::CopyResult::kNoBuffer) {
    if (copied != MecpHelper::CopyResult::kCopied || copy.empty()) {
      ZQ_LOGE(kTag, "[Parse] get mecp module (%s) params failed!", docName.c_str());
      return false;
    }
    text->assign(copy.data());
    return true;
  }
  const char* builtin =
      internal::GetConfig(internal::WrapperRegistry(), GetCameraParamsConfigTag(), docName.c_str());
  if (builtin == nullptr) return false;
  text->assign(builtin);
  return true;
}

bool DualCamParams::LoadConfig(const std::string& docName) {
  if (text_loaded_.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!parser_) parser_ = std::make_shared<JsonParser>();

  const bool mecpPresent = !MecpHelper::Instance().IsEmpty();
  if (!(mecpPresent && !mecp_loaded_) && docName == doc_name_) {
    if (parser_->IsEmpty()) {
      ZQ_LOGE(kTag, "Error: invalid json data");
      return false;
    }
    return true;
  }

  std::string text;
  if (!GetModuleConfigText(docName, &text)) {
    ZQ_LOGE(kTag, "Do not match params for module: %s", docName.c_str());
    return false;
  }
  if (mecpPresent) mecp_loaded_ = true;
  // The parser blanks comments in place: hand it a copy.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  if (!parser_->Reparse(buffer.data())) return false;
  doc_name_ = docName;
  return true;
}

bool DualCamParams::LoadConfigText(const char* text) {
  if (text == nullptr) {
    ZQ_LOGE(kTag, "null data for init");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!parser_) parser_ = std::make_shared<JsonParser>();
  std::vector<char> buffer(text, text + std::strlen(text) + 1);
  const bool parsed = parser_->Reparse(buffer.data());
  text_loaded_.store(parsed, std::memory_order_release);
  return parsed;
}

bool DualCamParams::HasDocument() const { return parser_ && !parser_->IsEmpty(); }

void DualCamParams::ReadCalibSettings(const cJSON* calibParams) {
  g_calibSaveToFile.store(std::max(0, parser_->GetInt(calibParams, "CALIB_SAVE_TO_FILE")));
  const char* path = parser_->GetString(calibParams, "CALIB_DUALCAM_DATA_PATH");
  calib_path_ = path != nullptr ? path : "";
}

void DualCamParams::ParseCalibSettings() {
  if (!HasDocument()) {
    ZQ_LOGW(kTag, "WARNING: json data has not been loaded yet.");
    return;
  }
  const cJSON* calib = parser_->GetObject("Calib_Params");
  if (calib == nullptr) {
    ZQ_LOGW(kTag, "WARNING: calib params not be found, use default one.");
    return;
  }
  ReadCalibSettings(calib);
}

// ---- Section readers -----------------------------------------------------------

bool DualCamParams::LoadModuleDocument(const char* moduleName, std::string* name) {
  *name = ResolveConfigName(moduleName);
  if (!LoadConfig(*name)) {
    ZQ_LOGW(kTag, "WARNING: find module(%s) config failure", name->c_str());
    return false;
  }
  return true;
}

const cJSON* DualCamParams::LoadSection(const char* moduleName, const char* section,
                                        const char* missing) {
  std::string name;
  if (!LoadModuleDocument(moduleName, &name)) return nullptr;
  const cJSON* object = parser_->GetObject(section);
  if (object == nullptr) ZQ_LOGW(kTag, "%s", missing);
  return object;
}

bool DualCamParams::GetModuleParams(ModuleParams* params, const char* moduleName) {
  if (!OutputGiven(params, "module")) return false;
  if (board_type_ == 4) {
    *params = module_params_;
    module_direction_ = module_params_.MODULE_DIRCTION;
    ZQ_LOGD(kTag, "4 board calib, use module params stored in calib data. main(%d/%d), aux(%d/%d).",
            module_params_.IMG_WID_MAIN, module_params_.IMG_HEI_MAIN, module_params_.IMG_WID_AUX,
            module_params_.IMG_HEI_AUX);
    return true;
  }
  std::string name;
  if (!LoadModuleDocument(moduleName, &name)) return false;
  const JsonParser& p = *parser_;
  ZQ_LOGD(kTag, "Module '%s' desc: %s, %s, %s, %s, %s, %s, %s, %s", name.c_str(),
          OrNull(p.GetString("Product")), OrNull(p.GetString("Module_Type")),
          OrNull(p.GetString("Main_Module_Name")), OrNull(p.GetString("Aux_Module_Name")),
          OrNull(p.GetString("Module_Level")), OrNull(p.GetString("id")),
          OrNull(p.GetString("version")), OrNull(p.GetString("Timestamp")));
  const cJSON* module = p.GetObject("Module_Params");
  const cJSON* calib = p.GetObject("Calib_Params");
  if (module == nullptr || calib == nullptr) {
    ZQ_LOGW(kTag, "WARNING: module/calib params not be found, use default one.");
    return false;
  }
  ReadCalibSettings(calib);

  params->MODULE_SUPPLIER_ID = static_cast<uint8_t>(p.GetInt(module, "MODULE_SUPPLIER_ID") & 0xFF);
  const char* moduleText = p.GetString(module, "MODULE_NAME");
  params->MODULE_NAME = moduleText != nullptr ? moduleText : "phone(default)";
  params->FOCUS_MAIN = NarrowToFloat(p.GetDouble(module, "FOCUS_MAIN"));
  params->CCD_MAIN = NarrowToFloat(p.GetDouble(module, "CCD_MAIN"));
  params->ORDER_MAIN = p.GetInt(module, "ORDER_MAIN");
  params->SHARP_MAIN = NarrowToFloat(p.GetDouble(module, "SHARP_MAIN"));
  params->IMG_WID_MAIN = p.GetInt(module, "IMG_WID_MAIN");
  params->IMG_HEI_MAIN = p.GetInt(module, "IMG_HEI_MAIN");
  params->FOCUS_AUX = NarrowToFloat(p.GetDouble(module, "FOCUS_AUX"));
  params->CCD_AUX = NarrowToFloat(p.GetDouble(module, "CCD_AUX"));
  params->ORDER_AUX = p.GetInt(module, "ORDER_AUX");
  params->SHARP_AUX = NarrowToFloat(p.GetDouble(module, "SHARP_AUX"));
  params->IMG_WID_AUX = p.GetInt(module, "IMG_WID_AUX");
  params->IMG_HEI_AUX = p.GetInt(module, "IMG_HEI_AUX");
  params->MODULE_DIRCTION = p.GetInt(module, "MODULE_DIRCTION");
  module_direction_ = params->MODULE_DIRCTION;
  params->BASELINE_X = NarrowToFloat(p.GetDouble(module, "BASELINE_X"));
  params->BASELINE_Y = NarrowToFloat(p.GetDouble(module, "BASELINE_Y"));
  params->BASELINE_Z = NarrowToFloat(p.GetDouble(module, "BASELINE_Z"));
  return true;
}

bool DualCamParams::GetGoldenParams(GoldenParams* params, const char* moduleName) {
  if (!OutputGiven(params, "golden")) return false;
  if (board_type_ == 4) {
    ZQ_LOGD(kTag, "4 board calib, use default golden params.");
    return true;
  }
  const cJSON* golden =
      LoadSection(moduleName, "Golden_Params", "WARNING: golden params not found");
  if (golden == nullptr) return false;
  static const char* const kKeys[24] = {
      "GOLDEN_MAIN_FX", "GOLDEN_MAIN_FY", "GOLDEN_MAIN_U",  "GOLDEN_MAIN_V",  "GOLDEN_MAIN_K1",
      "GOLDEN_MAIN_K2", "GOLDEN_MAIN_K3", "GOLDEN_MAIN_K4", "GOLDEN_MAIN_K5", "GOLDEN_MAIN_K6",
      "GOLDEN_MAIN_P1", "GOLDEN_MAIN_P2", "GOLDEN_AUX_FX",  "GOLDEN_AUX_FY",  "GOLDEN_AUX_U",
      "GOLDEN_AUX_V",   "GOLDEN_AUX_K1",  "GOLDEN_AUX_K2",  "GOLDEN_AUX_K3",  "GOLDEN_AUX_K4",
      "GOLDEN_AUX_K5",  "GOLDEN_AUX_K6",  "GOLDEN_AUX_P1",  "GOLDEN_AUX_P2"};
  float* values = &params->GOLDEN_MAIN_FX;
  for (int k = 0; k < 24; ++k) values[k] = NarrowToFloat(parser_->GetDouble(golden, kKeys[k]));
  return true;
}

bool DualCamParams::GetCalibBoardParams(CalibBoardParams* params, const char* moduleName) {
  if (!OutputGiven(params, "calib board")) return false;
  const cJSON* calib = LoadSection(moduleName, "Calib_params",
                                   "WARNING: calib params not be founded, use default one.");
  if (calib == nullptr) return false;
  const JsonParser& p = *parser_;
  params->BOARD_TYPE = p.GetInt(calib, "BOARD_TYPE");
  params->BOARD_LEN = NarrowToFloat(p.GetDouble(calib, "BOARD_LEN"));
  params->BOARD_COL = p.GetInt(calib, "BOARD_COL");
  params->BOARD_ROW = p.GetInt(calib, "BOARD_ROW");
  params->CALIB_DIST = NarrowToFloat(p.GetDouble(calib, "CALIB_DIST"));
  params->CALIB_IMG_WID = p.GetInt(calib, "CALIB_IMG_WID");
  params->CALIB_IMG_HEI = p.GetInt(calib, "CALIB_IMG_HEI");
  params->SPACE_A = NarrowToFloat(p.GetDouble(calib, "SPACE_A"));
  params->SPACE_B = NarrowToFloat(p.GetDouble(calib, "SPACE_B"));
  params->SPACE_C = NarrowToFloat(p.GetDouble(calib, "SPACE_C"));
  return true;
}

bool DualCamParams::GetCalibControlParams(CalibControlParams* params, const char* moduleName) {
  if (!OutputGiven(params, "calib control")) return false;
  const cJSON* calib = LoadSection(moduleName, "Calib_params",
                                   "WARNING: calib params not be founded, use default one.");
  if (calib == nullptr) return false;
  const JsonParser& p = *parser_;
  params->after_sales = 0;
  params->ROTATION_FLAG = p.GetInt(calib, "ROTATION_FLAG");
  params->SPACE_D = p.GetInt(calib, "SPACE_D");
  params->CALIB_IMG_SIZE_FLAG = p.GetInt(calib, "CALIB_IMG_SIZE_FLAG");
  params->INPUT_CALIB_IMG_WID_MAIN = p.GetInt(calib, "INPUT_CALIB_IMG_WID_MAIN");
  params->INPUT_CALIB_IMG_HEI_MAIN = p.GetInt(calib, "INPUT_CALIB_IMG_HEI_MAIN");
  params->INPUT_CALIB_IMG_WID_AUX = p.GetInt(calib, "INPUT_CALIB_IMG_WID_AUX");
  params->INPUT_CALIB_IMG_HEI_AUX = p.GetInt(calib, "INPUT_CALIB_IMG_HEI_AUX");
  params->CALIB_CROP_FLAG = p.GetInt(calib, "CALIB_CROP_FLAG");
  params->CROP_IMG_WID_MAIN = p.GetInt(calib, "CROP_IMG_WID_MAIN");
  params->CROP_IMG_HEI_MAIN = p.GetInt(calib, "CROP_IMG_HEI_MAIN");
  params->CROP_IMG_WID_AUX = p.GetInt(calib, "CROP_IMG_WID_AUX");
  params->CROP_IMG_HEI_AUX = p.GetInt(calib, "CROP_IMG_HEI_AUX");
  params->OPTICAL_ANGLE = NarrowToFloat(p.GetDouble(calib, "OPTICAL_ANGLE"));
  params->BLIND_AREAS = NarrowToFloat(p.GetDouble(calib, "BLIND_AREAS"));
  params->OC_SHIFT = NarrowToFloat(p.GetDouble(calib, "OC_SHIFT"));
  params->PHONE_SLANT_ANGLE = NarrowToFloat(p.GetDouble(calib, "PHONE_SLANT_ANGLE"));
  params->PROJECT_RESID = NarrowToFloat(p.GetDouble(calib, "PROJECT_RESID"));
  params->DIST_RANGE = NarrowToFloat(p.GetDouble(calib, "DIST_RANGE"));
  params->LINEAR_CONTROL = NarrowToFloat(p.GetDouble(calib, "LINEAR_CONTROL"));
  params->LINE_POLAR_CONTROL = NarrowToFloat(p.GetDouble(calib, "LINE_POLAR_CONTROL"));
  params->BOARD_RATIO_CONTROL = NarrowToFloat(p.GetDouble(calib, "BOARD_RATIO_CONTROL"));
  return true;
}

bool DualCamParams::LoadRectifySection(const char* moduleName, int algoType, bool allowSat,
                                       const cJSON** rectifyParams, const cJSON** algoSection) {
  const cJSON* rectify = LoadSection(moduleName, "Rectify_Params",
                                     "WARNING: rectify params not be founded, use default one.");
  if (rectify == nullptr) return false;
  const char* sectionName = "DOF_Rectify";
  if (allowSat && algoType == 2) {
    sectionName = "SAT_Rectify";
  } else if (algoType == 1) {
    sectionName = "RTDOF_Rectify";
  } else if (algoType != 0) {
    ZQ_LOGW(kTag, "WARNING: not a support rectify algo type, use default one.");
  }
  const cJSON* section = parser_->GetObject(rectify, sectionName);
  if (section == nullptr) {
    ZQ_LOGW(kTag, "WARNING: child rect params not be founded, use default one.");
    return false;
  }
  *rectifyParams = rectify;
  *algoSection = section;
  return true;
}

bool DualCamParams::GetRectifyParams(RectifyParams* params, const char* moduleName, int algoType) {
  if (!OutputGiven(params, "rectify")) return false;
  const cJSON* rectify = nullptr;
  const cJSON* s = nullptr;
  if (!LoadRectifySection(moduleName, algoType, false, &rectify, &s)) return false;
  const JsonParser& p = *parser_;
  const char* version = p.GetString(s, "VERSION_NAME");
  params->VERSION_NAME = version != nullptr ? version : "rectify";
  params->RECT_RECTIFY_MODE = p.GetInt(s, "RECT_RECTIFY_MODE");
  params->RECT_CORRECTION_MODE = p.GetInt(s, "RECT_CORRECTION_MODE");
  params->RECT_UNDISTORTED_MODE = p.GetInt(s, "RECT_UNDISTORTED_MODE");
  params->RECT_CALIB_DATA_MODE = p.GetInt(s, "RECT_CALIB_DATA_MODE");
  params->RECT_LKFLOW_MODE = p.GetInt(s, "RECT_LKFLOW_MODE");
  params->RECT_TEXTURE_MODE = p.GetInt(s, "RECT_TEXTURE_MODE");
  params->RECT_DISFLOW_SIZE = TruncToInt(NarrowToFloat(p.GetDouble(s, "RECT_DISFLOW_SIZE")));
  params->RECT_RANSAC_FPOLAR = NarrowToFloat(p.GetDouble(s, "RECT_RANSAC_FPOLAR"));
  params->RECT_RANSAC_HPOLAR = NarrowToFloat(p.GetDouble(s, "RECT_RANSAC_HPOLAR"));
  params->RECT_ERROR = NarrowToFloat(p.GetDouble(s, "RECT_ERROR"));
  params->RECT_OUTPUT_MAPS = NarrowToFloat(p.GetDouble(s, "RECT_OUTPUT_MAPS"));
  params->RECT_LAST_PARAMS = NarrowToFloat(p.GetDouble(s, "RECT_LAST_PARAMS"));
  params->RECT_CHECK_SALES = NarrowToFloat(p.GetDouble(s, "RECT_CHECK_SALES"));
  params->RECT_MODEL_ANGLE = NarrowToFloat(p.GetDouble(s, "RECT_MODEL_ANGLE"));
  params->RECT_MAIN_UNDISTORT_ADJUSTMANT =
      TruncToInt(p.GetDouble(s, "RECT_MAIN_UNDISTORT_ADJUSTMANT"));
  return true;
}

const char* DualCamParams::FindRatioEntry(const char* ratioKey, const cJSON* rectifyParams) const {
  if (!parser_) return nullptr;
  const cJSON* map = parser_->GetObject(rectifyParams, "IMAGE_RATIO_MAP");
  if (map == nullptr) {
    ZQ_LOGW(kTag, "WARNING: image ratio map not be founded.");
    return nullptr;
  }
  if (ratioKey == nullptr || std::strcmp(ratioKey, "default") == 0) ratioKey = kDefaultRatioKey;
  return parser_->GetString(map, ratioKey);
}

void DualCamParams::ReadCropObject(RatioParams* params, const cJSON* crop) {
  const JsonParser& p = *parser_;
  params->RECT_CROP_FLAG = p.GetInt(crop, "RECT_CROP_FLAG");
  params->CROP_IMG_WID_MAIN = p.GetInt(crop, "CROP_IMG_WID_MAIN");
  params->CROP_IMG_HEI_MAIN = p.GetInt(crop, "CROP_IMG_HEI_MAIN");
  params->CROP_IMG_WID_AUX = p.GetInt(crop, "CROP_IMG_WID_AUX");
  params->CROP_IMG_HEI_AUX = p.GetInt(crop, "CROP_IMG_HEI_AUX");
  params->RECT_IMG_WID = p.GetInt(crop, "RECT_IMG_WID");
  params->RECT_IMG_HEI = p.GetInt(crop, "RECT_IMG_HEI");
  rect_size_ = cv::Size(params->RECT_IMG_WID, params->RECT_IMG_HEI);
  float wr = NarrowToFloat(p.GetDouble(crop, "RECT_IMG_WID_RATIO"));
  float hr = NarrowToFloat(p.GetDouble(crop, "RECT_IMG_HEI_RATIO"));
  if (!(wr > 0.0f) || !(hr > 0.0f)) wr = hr = 1.0f;
  params->RECT_IMG_WID_RATIO = wr;
  params->RECT_IMG_HEI_RATIO = hr;
  rect_ratio_ = cv::Size2f(wr, hr);
  params->DEPTH_DIVISOR_WID = p.GetInt(crop, "DEPTH_DIVISOR_WID");
  params->DEPTH_DIVISOR_HEI = p.GetInt(crop, "DEPTH_DIVISOR_HEI");
}

bool DualCamParams::GetRatioParams(RatioParams* params, const char* moduleName,
                                   const char* ratioKey, int algoType) {
  if (!OutputGiven(params, "rectify")) return false;
  const cJSON* rectify = nullptr;
  const cJSON* section = nullptr;
  if (!LoadRectifySection(moduleName, algoType, true, &rectify, &section)) return false;

  const char* entry = FindRatioEntry(ratioKey, rectify);
  const char* fallback = FindRatioEntry(kDefaultRatioKey, rectify);
  if (entry == nullptr && fallback == nullptr) {
    ZQ_LOGW(kTag, "WARNING: real and default image ratio not be founded, use default one.");
    return false;
  }
  const cJSON* crop = entry != nullptr ? parser_->GetObject(section, entry) : nullptr;
  if (crop != nullptr) {
    ReadCropObject(params, crop);
    params->name = entry;
  } else {
    ZQ_LOGW(kTag, "WARNING: ratio params not be founded, find the default ratio params.");
    crop = fallback != nullptr ? parser_->GetObject(section, fallback) : nullptr;
    if (crop == nullptr) {
      ZQ_LOGW(kTag, "WARNING: default ratio params not be founded too, use default one.");
      return false;
    }
    ReadCropObject(params, crop);
    params->name = kAutoRatioName;
    params->RECT_CROP_FLAG = -1;
    const double r = KeyNumber(ratioKey);
    cv::Size mainCrop =
        FitSizeToRatio(cv::Size(params->CROP_IMG_WID_MAIN, params->CROP_IMG_HEI_MAIN), r);
    cv::Size auxCrop =
        FitSizeToRatio(cv::Size(params->CROP_IMG_WID_AUX, params->CROP_IMG_HEI_AUX), r);
    cv::Size rect = FitSizeToRatio(cv::Size(params->RECT_IMG_WID, params->RECT_IMG_HEI), r);
    params->CROP_IMG_WID_MAIN = mainCrop.width;
    params->CROP_IMG_HEI_MAIN = mainCrop.height;
    params->CROP_IMG_WID_AUX = auxCrop.width;
    params->CROP_IMG_HEI_AUX = auxCrop.height;
    params->RECT_IMG_WID = rect.width;
    params->RECT_IMG_HEI = rect.height;
    rect_size_ = rect;
    ZQ_LOGD(kTag,
            "auto ratio calculate. update crop size with ratio(%s), flag(-1), main(%d/%d), "
            "aux(%d/%d), rect size(%d/%d).",
            OrNull(ratioKey), mainCrop.width, mainCrop.height, auxCrop.width, auxCrop.height,
            rect.width, rect.height);
  }

  if (board_type_ == 4) {
    const CalibControlParams& c = control_params_;
    int flag = c.CALIB_CROP_FLAG;
    cv::Size mainCrop(c.CROP_IMG_WID_MAIN, c.CROP_IMG_HEI_MAIN);
    cv::Size auxCrop(c.CROP_IMG_WID_AUX, c.CROP_IMG_HEI_AUX);
    if (rotation_ == 90 || rotation_ == 270) {
      std::swap(mainCrop.width, mainCrop.height);
      std::swap(auxCrop.width, auxCrop.height);
    }
    const bool mainLandscape =
        IsLandscape(module_params_.IMG_WID_MAIN, module_params_.IMG_HEI_MAIN);
    const bool rectLandscape = IsLandscape(params->RECT_IMG_WID, params->RECT_IMG_HEI);
    if (mainLandscape != rectLandscape) {
      std::swap(params->RECT_IMG_WID, params->RECT_IMG_HEI);
      rect_size_ = cv::Size(params->RECT_IMG_WID, params->RECT_IMG_HEI);
      ZQ_LOGD(kTag, "4 board calib, org main(%d/%d), out rect size(%d/%d).",
              module_params_.IMG_WID_MAIN, module_params_.IMG_HEI_MAIN, params->RECT_IMG_WID,
              params->RECT_IMG_HEI);
    }
    params->RECT_CROP_FLAG = flag;
    params->CROP_IMG_WID_MAIN = mainCrop.width;
    params->CROP_IMG_HEI_MAIN = mainCrop.height;
    params->CROP_IMG_WID_AUX = auxCrop.width;
    params->CROP_IMG_HEI_AUX = auxCrop.height;
    ZQ_LOGD(kTag,
            "4 board calib, use crop params stored in calib data. r(%d), crop flag(%d), "
            "main(%d/%d), aux(%d/%d).",
            rotation_, flag, mainCrop.width, mainCrop.height, auxCrop.width, auxCrop.height);
    const double r = KeyNumber(ratioKey);
    if (ratioKey != nullptr && r > 0.0 && mainCrop.width >= 1 && mainCrop.height >= 1 &&
        auxCrop.width >= 1 && auxCrop.height >= 1) {
      mainCrop = FitSizeToRatio(mainCrop, r);
      auxCrop = FitSizeToRatio(auxCrop, r);
      params->RECT_CROP_FLAG = -1;
      params->CROP_IMG_WID_MAIN = mainCrop.width;
      params->CROP_IMG_HEI_MAIN = mainCrop.height;
      params->CROP_IMG_WID_AUX = auxCrop.width;
      params->CROP_IMG_HEI_AUX = auxCrop.height;
      ZQ_LOGD(kTag,
              "4 board calib, update crop size with ratio(%s), flag(-1), main(%d/%d), aux(%d/%d).",
              ratioKey, mainCrop.width, mainCrop.height, auxCrop.width, auxCrop.height);
    }
  }
  return true;
}

cv::Size DualCamParams::FitSizeToRatio(cv::Size size, double ratio) {
  const int w = size.width;
  const int h = size.height;
  if (w < 1 || h < 1 || ratio > 1.0 || !(ratio > 0.0)) {
    ZQ_LOGW(kTag, "WARNING: size or ratio invalid.");
    return size;
  }
  if (ratio == 1.0) {
    const int s = std::min(w, h);
    return cv::Size(s, s);
  }
  int longer = w > h ? w : h;
  const int shorter = w > h ? h : w;
  if (longer % 2 != 0) longer -= 1;
  int side = std::min(static_cast<int>(std::trunc(longer * ratio)), shorter);
  if (side % 2 != 0) side += 1;
  return h < w ? cv::Size(longer, side) : cv::Size(side, longer);
}

// ---- Module helpers --------------------------------------------------------------

bool DualCamParams::MatchModuleName(int moduleId, const std::vector<std::string>& entryNames,
                                    std::string* name) {
  for (const std::string& entry : entryNames) {
    const size_t underscore = entry.find('_');
    if (entry.empty() || entry[0] != 's' || (underscore != 2 && underscore != 3)) continue;
    int number = 0;
    for (size_t k = 1; k < underscore && entry[k] >= '0' && entry[k] <= '9'; ++k) {
      number = number * 10 + (entry[k] - '0');
    }
    if (number != moduleId) continue;
    const std::string rest = entry.substr(underscore + 1);
    *name = rest.size() < 3 ? rest : rest.substr(0, rest.size() - 3);
    ZQ_LOGD(kTag, "[Parse] Matched module id: %d, name: %s", moduleId, name->c_str());
    return true;
  }
  return false;
}

bool DualCamParams::MatchModuleId(int moduleId, std::string* name) {
  const std::vector<std::string> names =
      internal::GetConfigList(internal::WrapperRegistry(), GetCameraParamsConfigTag());
  if (names.empty()) {
    ZQ_LOGW(kTag, "[Parse] Match module name, module params lists empty.");
    return false;
  }
  return MatchModuleName(moduleId, names, name);
}

std::string DualCamParams::GetModuleName(uint8_t moduleId) {
  std::string name;
  if (!MatchModuleId(moduleId, &name)) return std::string();
  return name;
}

std::string DualCamParams::FormatImageRatio(int width, int height) {
  if (width < 1 || height < 1) return std::string();
  const int64_t shorter = std::min(width, height);
  const int64_t longer = std::max(width, height);
  const int64_t r = shorter * 10000 / longer;
  char text[16];
  std::snprintf(text, sizeof(text), "%.4f", static_cast<double>(static_cast<float>(r) / 10000.0f));
  return text;
}

// ---- Holder values ------------------------------------------------------------------

void DualCamParams::ResetRectInfo() {
  rect_size_ = cv::Size(0, 0);
  rect_ratio_ = cv::Size2f(1.0f, 1.0f);
  g_calibSaveToFile.store(0);
}

void DualCamParams::TakeCalibrationIn(const CCaliParams& calibration) {
  module_params_ = calibration.module_params;
  control_params_ = calibration.control_params;
  board_type_ = calibration.board_params.BOARD_TYPE;
  rotation_ = calibration.rotation;
  ZQ_LOGD(kTag, "calib data board type: %d, r: %d", board_type_, rotation_);
}

cv::Mat DualCamParams::GetFocalScaleMatrix() const {
  if (!HasDocument()) return cv::Mat();
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Mat();
  const JsonParser& p = *parser_;
  const float a =
      NarrowToFloat(p.GetDouble(m, "FOCUS_L") / p.GetDouble(m, "CCD_L")) *
      (static_cast<float>(p.GetInt(m, "IMG_R_WID")) / static_cast<float>(p.GetInt(m, "IMG_L_WID")));
  const float b = NarrowToFloat(p.GetDouble(m, "FOCUS_R") / p.GetDouble(m, "CCD_R"));
  const cv::Mat left = (cv::Mat_<float>(3, 3) << a, 0.f, 0.f, 0.f, a, 0.f, 0.f, 0.f, 1.f);
  const cv::Mat right = (cv::Mat_<float>(3, 3) << b, 0.f, 0.f, 0.f, b, 0.f, 0.f, 0.f, 1.f);
  try {
    return cv::Mat(left * right.inv());
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

cv::Size DualCamParams::GetLeftImageSize() const {
  if (!HasDocument()) return cv::Size(0, 0);
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Size(0, 0);
  if (parser_->GetInt(m, "CROP_FLAG") == -1) {
    return cv::Size(parser_->GetInt(m, "IMG_L_CROP_WID"), parser_->GetInt(m, "IMG_L_CROP_HEI"));
  }
  return cv::Size(parser_->GetInt(m, "IMG_L_WID"), parser_->GetInt(m, "IMG_L_HEI"));
}

cv::Size DualCamParams::GetRightImageSize() const {
  if (!HasDocument()) return cv::Size(0, 0);
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Size(0, 0);
  if (parser_->GetInt(m, "CROP_FLAG") == -1) {
    return cv::Size(parser_->GetInt(m, "IMG_R_CROP_WID"), parser_->GetInt(m, "IMG_R_CROP_HEI"));
  }
  return cv::Size(parser_->GetInt(m, "IMG_R_WID"), parser_->GetInt(m, "IMG_R_HEI"));
}

int DualCamParams::GetModuleOrientation() const {
  if (!HasDocument()) return -1;
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return -1;
  const int d = parser_->GetInt(m, "MODULE_DIRCTION");
  const int w = parser_->GetInt(m, "IMG_L_WID");
  const int h = parser_->GetInt(m, "IMG_L_HEI");
  if (d == 0) return h < w ? 2 : 0;
  if (d == 1) return h < w ? 3 : 1;
  ZQ_LOGE(kTag, "ERROR: invalid module direction(%d).", d);
  return -1;
}

void DualCamParams::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  rect_size_ = cv::Size(0, 0);
  rect_ratio_ = cv::Size2f(1.0f, 1.0f);
  g_calibSaveToFile.store(0);
  mecp_loaded_ = false;
  doc_name_.clear();
  calib_path_.clear();
  module_direction_ = 0;
  if (parser_) parser_->Clear();
  board_type_ = 1;
}

}  // namespace zq
