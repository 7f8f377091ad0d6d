/*
 * Finds a camera parameter document by name, parses it, and copies its sections into
 * caller-supplied records through the constant key tables. A getter resolves the name, LoadConfig
 * fetches and parses the text unless the parsed document still applies, and ReadDocFields then
 * fills the record. The packed configuration buffer takes precedence over the built-in registry,
 * and text given to LoadConfigText takes precedence over both. TakeCalibrationIn must run before
 * the module, golden and ratio getters if its calibration is to count: with board type 4 they use
 * or keep other values than the document's. The parser, the rectification size and ratio, and the
 * save flag are shared by the whole process through one instance.
 */
#include "calibration/dual_cam_params.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/doc_field.h"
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

// Passing a null pointer to a %s conversion is undefined, so optional texts go through here before
// they are logged.
const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// A square image counts as not landscape, which matters where two orientations are compared.
bool IsLandscape(int width, int height) { return width > height; }

// Reads the leading number of a ratio key: "0.7500" gives 0.75. A null key or a text without a
// number gives 0, which FitSizeToRatio refuses as a ratio.
double KeyNumber(const char* key) { return key != nullptr ? std::strtod(key, nullptr) : 0.0; }

// False, with "ERROR: null <what> params obj." logged, for a null output record.
bool OutputGiven(const void* params, const char* what) {
  if (params != nullptr) return true;
  ZQ_LOGE(kTag, "ERROR: null %s params obj.", what);
  return false;
}

// ---- Section tables ---------------------------------------------------------------

// "Module_Params".
constexpr DocField<ModuleParams> kModuleKeys[] = {
    DocKey("MODULE_SUPPLIER_ID", &ModuleParams::MODULE_SUPPLIER_ID),
    DocKey("MODULE_NAME", &ModuleParams::MODULE_NAME, "phone(default)"),
    DocKey("FOCUS_MAIN", &ModuleParams::FOCUS_MAIN),
    DocKey("CCD_MAIN", &ModuleParams::CCD_MAIN),
    DocKey("ORDER_MAIN", &ModuleParams::ORDER_MAIN),
    DocKey("SHARP_MAIN", &ModuleParams::SHARP_MAIN),
    DocKey("IMG_WID_MAIN", &ModuleParams::IMG_WID_MAIN),
    DocKey("IMG_HEI_MAIN", &ModuleParams::IMG_HEI_MAIN),
    DocKey("FOCUS_AUX", &ModuleParams::FOCUS_AUX),
    DocKey("CCD_AUX", &ModuleParams::CCD_AUX),
    DocKey("ORDER_AUX", &ModuleParams::ORDER_AUX),
    DocKey("SHARP_AUX", &ModuleParams::SHARP_AUX),
    DocKey("IMG_WID_AUX", &ModuleParams::IMG_WID_AUX),
    DocKey("IMG_HEI_AUX", &ModuleParams::IMG_HEI_AUX),
    DocKey("MODULE_DIRCTION", &ModuleParams::MODULE_DIRCTION),
    DocKey("BASELINE_X", &ModuleParams::BASELINE_X),
    DocKey("BASELINE_Y", &ModuleParams::BASELINE_Y),
    DocKey("BASELINE_Z", &ModuleParams::BASELINE_Z),
};

// "Golden_Params".
constexpr DocField<GoldenParams> kGoldenKeys[] = {
    DocKey("GOLDEN_MAIN_FX", &GoldenParams::GOLDEN_MAIN_FX),
    DocKey("GOLDEN_MAIN_FY", &GoldenParams::GOLDEN_MAIN_FY),
    DocKey("GOLDEN_MAIN_U", &GoldenParams::GOLDEN_MAIN_U),
    DocKey("GOLDEN_MAIN_V", &GoldenParams::GOLDEN_MAIN_V),
    DocKey("GOLDEN_MAIN_K1", &GoldenParams::GOLDEN_MAIN_K1),
    DocKey("GOLDEN_MAIN_K2", &GoldenParams::GOLDEN_MAIN_K2),
    DocKey("GOLDEN_MAIN_K3", &GoldenParams::GOLDEN_MAIN_K3),
    DocKey("GOLDEN_MAIN_K4", &GoldenParams::GOLDEN_MAIN_K4),
    DocKey("GOLDEN_MAIN_K5", &GoldenParams::GOLDEN_MAIN_K5),
    DocKey("GOLDEN_MAIN_K6", &GoldenParams::GOLDEN_MAIN_K6),
    DocKey("GOLDEN_MAIN_P1", &GoldenParams::GOLDEN_MAIN_P1),
    DocKey("GOLDEN_MAIN_P2", &GoldenParams::GOLDEN_MAIN_P2),
    DocKey("GOLDEN_AUX_FX", &GoldenParams::GOLDEN_AUX_FX),
    DocKey("GOLDEN_AUX_FY", &GoldenParams::GOLDEN_AUX_FY),
    DocKey("GOLDEN_AUX_U", &GoldenParams::GOLDEN_AUX_U),
    DocKey("GOLDEN_AUX_V", &GoldenParams::GOLDEN_AUX_V),
    DocKey("GOLDEN_AUX_K1", &GoldenParams::GOLDEN_AUX_K1),
    DocKey("GOLDEN_AUX_K2", &GoldenParams::GOLDEN_AUX_K2),
    DocKey("GOLDEN_AUX_K3", &GoldenParams::GOLDEN_AUX_K3),
    DocKey("GOLDEN_AUX_K4", &GoldenParams::GOLDEN_AUX_K4),
    DocKey("GOLDEN_AUX_K5", &GoldenParams::GOLDEN_AUX_K5),
    DocKey("GOLDEN_AUX_K6", &GoldenParams::GOLDEN_AUX_K6),
    DocKey("GOLDEN_AUX_P1", &GoldenParams::GOLDEN_AUX_P1),
    DocKey("GOLDEN_AUX_P2", &GoldenParams::GOLDEN_AUX_P2),
};

// "Calib_params", the board record.
constexpr DocField<CalibBoardParams> kBoardKeys[] = {
    DocKey("BOARD_TYPE", &CalibBoardParams::BOARD_TYPE),
    DocKey("BOARD_LEN", &CalibBoardParams::BOARD_LEN),
    DocKey("BOARD_COL", &CalibBoardParams::BOARD_COL),
    DocKey("BOARD_ROW", &CalibBoardParams::BOARD_ROW),
    DocKey("CALIB_DIST", &CalibBoardParams::CALIB_DIST),
    DocKey("CALIB_IMG_WID", &CalibBoardParams::CALIB_IMG_WID),
    DocKey("CALIB_IMG_HEI", &CalibBoardParams::CALIB_IMG_HEI),
    DocKey("SPACE_A", &CalibBoardParams::SPACE_A),
    DocKey("SPACE_B", &CalibBoardParams::SPACE_B),
    DocKey("SPACE_C", &CalibBoardParams::SPACE_C),
};

// "Calib_params", the control record (after_sales and reserved have no key).
constexpr DocField<CalibControlParams> kControlKeys[] = {
    DocKey("ROTATION_FLAG", &CalibControlParams::ROTATION_FLAG),
    DocKey("SPACE_D", &CalibControlParams::SPACE_D),
    DocKey("CALIB_IMG_SIZE_FLAG", &CalibControlParams::CALIB_IMG_SIZE_FLAG),
    DocKey("INPUT_CALIB_IMG_WID_MAIN", &CalibControlParams::INPUT_CALIB_IMG_WID_MAIN),
    DocKey("INPUT_CALIB_IMG_HEI_MAIN", &CalibControlParams::INPUT_CALIB_IMG_HEI_MAIN),
    DocKey("INPUT_CALIB_IMG_WID_AUX", &CalibControlParams::INPUT_CALIB_IMG_WID_AUX),
    DocKey("INPUT_CALIB_IMG_HEI_AUX", &CalibControlParams::INPUT_CALIB_IMG_HEI_AUX),
    DocKey("CALIB_CROP_FLAG", &CalibControlParams::CALIB_CROP_FLAG),
    DocKey("CROP_IMG_WID_MAIN", &CalibControlParams::CROP_IMG_WID_MAIN),
    DocKey("CROP_IMG_HEI_MAIN", &CalibControlParams::CROP_IMG_HEI_MAIN),
    DocKey("CROP_IMG_WID_AUX", &CalibControlParams::CROP_IMG_WID_AUX),
    DocKey("CROP_IMG_HEI_AUX", &CalibControlParams::CROP_IMG_HEI_AUX),
    DocKey("OPTICAL_ANGLE", &CalibControlParams::OPTICAL_ANGLE),
    DocKey("BLIND_AREAS", &CalibControlParams::BLIND_AREAS),
    DocKey("OC_SHIFT", &CalibControlParams::OC_SHIFT),
    DocKey("PHONE_SLANT_ANGLE", &CalibControlParams::PHONE_SLANT_ANGLE),
    DocKey("PROJECT_RESID", &CalibControlParams::PROJECT_RESID),
    DocKey("DIST_RANGE", &CalibControlParams::DIST_RANGE),
    DocKey("LINEAR_CONTROL", &CalibControlParams::LINEAR_CONTROL),
    DocKey("LINE_POLAR_CONTROL", &CalibControlParams::LINE_POLAR_CONTROL),
    DocKey("BOARD_RATIO_CONTROL", &CalibControlParams::BOARD_RATIO_CONTROL),
};

// One algorithm section of "Rectify_Params" (epipolar_flag and spare_flag
// have no key).
constexpr DocField<RectifyParams> kRectifyKeys[] = {
    DocKey("VERSION_NAME", &RectifyParams::VERSION_NAME, "rectify"),
    DocKey("RECT_RECTIFY_MODE", &RectifyParams::RECT_RECTIFY_MODE),
    DocKey("RECT_CORRECTION_MODE", &RectifyParams::RECT_CORRECTION_MODE),
    DocKey("RECT_UNDISTORTED_MODE", &RectifyParams::RECT_UNDISTORTED_MODE),
    DocKey("RECT_CALIB_DATA_MODE", &RectifyParams::RECT_CALIB_DATA_MODE),
    DocKey("RECT_LKFLOW_MODE", &RectifyParams::RECT_LKFLOW_MODE),
    DocKey("RECT_TEXTURE_MODE", &RectifyParams::RECT_TEXTURE_MODE),
    DocKeyViaFloat("RECT_DISFLOW_SIZE", &RectifyParams::RECT_DISFLOW_SIZE),
    DocKey("RECT_RANSAC_FPOLAR", &RectifyParams::RECT_RANSAC_FPOLAR),
    DocKey("RECT_RANSAC_HPOLAR", &RectifyParams::RECT_RANSAC_HPOLAR),
    DocKey("RECT_ERROR", &RectifyParams::RECT_ERROR),
    DocKey("RECT_OUTPUT_MAPS", &RectifyParams::RECT_OUTPUT_MAPS),
    DocKey("RECT_LAST_PARAMS", &RectifyParams::RECT_LAST_PARAMS),
    DocKey("RECT_CHECK_SALES", &RectifyParams::RECT_CHECK_SALES),
    DocKey("RECT_MODEL_ANGLE", &RectifyParams::RECT_MODEL_ANGLE),
    DocKeyOfDouble("RECT_MAIN_UNDISTORT_ADJUSTMANT",
                   &RectifyParams::RECT_MAIN_UNDISTORT_ADJUSTMANT),
};

// A crop entry of an algorithm section (name and ratio are not keys; the two
// size ratios are checked after reading).
constexpr DocField<RatioParams> kCropKeys[] = {
    DocKey("RECT_CROP_FLAG", &RatioParams::RECT_CROP_FLAG),
    DocKey("CROP_IMG_WID_MAIN", &RatioParams::CROP_IMG_WID_MAIN),
    DocKey("CROP_IMG_HEI_MAIN", &RatioParams::CROP_IMG_HEI_MAIN),
    DocKey("CROP_IMG_WID_AUX", &RatioParams::CROP_IMG_WID_AUX),
    DocKey("CROP_IMG_HEI_AUX", &RatioParams::CROP_IMG_HEI_AUX),
    DocKey("RECT_IMG_WID", &RatioParams::RECT_IMG_WID),
    DocKey("RECT_IMG_HEI", &RatioParams::RECT_IMG_HEI),
    DocKey("RECT_IMG_WID_RATIO", &RatioParams::RECT_IMG_WID_RATIO),
    DocKey("RECT_IMG_HEI_RATIO", &RatioParams::RECT_IMG_HEI_RATIO),
    DocKey("DEPTH_DIVISOR_WID", &RatioParams::DEPTH_DIVISOR_WID),
    DocKey("DEPTH_DIVISOR_HEI", &RatioParams::DEPTH_DIVISOR_HEI),
};

// ReadDocFields writes in table order, so with a field listed twice the later key would silently
// win. This check turns such a slip into a build error.
static_assert(DocFieldsDistinct(kModuleKeys) && DocFieldsDistinct(kGoldenKeys) &&
                  DocFieldsDistinct(kBoardKeys) && DocFieldsDistinct(kControlKeys) &&
                  DocFieldsDistinct(kRectifyKeys) && DocFieldsDistinct(kCropKeys),
              "every key once, every field from one key");
// The 24 entries of 4 bytes make 96 bytes. Together with the distinctness check this means that a
// float added to GoldenParams without a key stops the build.
static_assert(sizeof(kGoldenKeys) / sizeof(kGoldenKeys[0]) * sizeof(float) == sizeof(GoldenParams),
              "a key for every golden value");

}  // namespace

// The instance is built on the first call, and the language makes concurrent first callers wait
// until the constructor has finished. That first call therefore also bears the cost of loading the
// default document.
DualCamParams& DualCamParams::GetInstance() {
  static DualCamParams instance;
  return instance;
}

// The load has to come first, because ParseCalibSettings reads only what is already parsed. A
// failed load is not fatal: the flag stays 0, a warning is logged, and later getters try to load
// again by name.
DualCamParams::DualCamParams() {
  g_calibSaveToFile.store(0);
  LoadConfig(kDefaultConfigName);
  ParseCalibSettings();
}

// Unloading the library invalidates every function pointer taken from it, so no plug-in call may
// still be running or follow this.
DualCamParams::~DualCamParams() {
  if (plugin_handle_ != nullptr) {
    dlclose(plugin_handle_);
    plugin_handle_ = nullptr;
  }
}

int DualCamParams::GetCalibSaveToFile() { return g_calibSaveToFile.load(); }

// ---- Document loading --------------------------------------------------------

std::string DualCamParams::ResolveConfigName(const char* moduleName) {
  // Null and the literal text "default" both select the built-in default name. Any other text,
  // even an empty one, is passed on unchanged.
  if (moduleName == nullptr || std::strcmp(moduleName, "default") == 0) {
    ZQ_LOGD(kTag, "Load default(%s) config", kDefaultConfigName);
    return kDefaultConfigName;
  }
  return moduleName;
}

// Fetches the raw text of one document without parsing it. `text` is written only on success.
// LoadConfig calls this while it holds the mutex.
bool DualCamParams::GetModuleConfigText(const std::string& docName, std::string* text) {
  bool isDefault = false;
  std::vector<char> copy;
  const MecpHelper::CopyResult copied = MecpHelper::Instance().CopyDecodedData(
      docName.c_str(), kMecpModuleType, true, &isDefault, &copy);
  // Only kNoBuffer leads on to the built-in registry. If a buffer exists but does not deliver this
  // document, the call fails, so built-in values never stand in for a module that the buffer
  // lacks.
  if (copied != MecpHelper::CopyResult::kNoBuffer) {
    if (copied != MecpHelper::CopyResult::kCopied || copy.empty()) {
      ZQ_LOGE(kTag, "[Parse] get mecp module (%s) params failed!", docName.c_str());
      return false;
    }
    // The copied bytes are read as a C string: they must contain a terminating NUL, and whatever
    // follows the first NUL is dropped.
    text->assign(copy.data());
    return true;
  }
  const char* builtin =
      internal::GetConfig(internal::WrapperRegistry(), GetCameraParamsConfigTag(), docName.c_str());
  // An unknown name yields null here, and assigning a null pointer to a std::string is undefined,
  // so the test must stay ahead of the assignment.
  if (builtin == nullptr) return false;
  text->assign(builtin);
  return true;
}

// Makes parser_ hold the named document, reusing the current one where possible. The name is
// compared as given, so callers resolve null and "default" with ResolveConfigName first.
bool DualCamParams::LoadConfig(const std::string& docName) {
  // Once LoadConfigText has succeeded, that text answers for every document name and no lookup
  // takes place. The acquire load pairs with the release store there, so a thread that sees true
  // also sees the parsed document.
  if (text_loaded_.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!parser_) parser_ = std::make_shared<JsonParser>();

  // Every successful decode counts: a second buffer replaces the document
  // taken from the first.
  MecpHelper& mecp = MecpHelper::Instance();
  // The generation is read before the text is fetched. If the buffer is replaced in between, the
  // older number is recorded, the next call sees a difference, and the document is loaded again.
  const uint64_t generation = mecp.Generation();
  const bool mecpPresent = !mecp.IsEmpty();
  // With generation 3 in the helper and 2 recorded here, the document is fetched again even under
  // an unchanged name. While the helper is empty, its generation is ignored and only the name
  // decides.
  const bool newBuffer = mecpPresent && generation != mecp_generation_;
  if (!newBuffer && docName == doc_name_) {
    // A matching name alone does not prove that a document is there, because the parser can be
    // empty. Callers dereference the parser after a true result, so this case has to report
    // failure.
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
  // Recorded only after the fetch succeeded: a buffer that did not deliver this document still
  // counts as new, and the next call tries it again.
  if (mecpPresent) mecp_generation_ = generation;
  // The parser blanks comments in place: hand it a copy.
  std::vector<char> buffer(text.begin(), text.end());
  // The iterator range of a std::string leaves out its terminator, and the parser takes a C
  // string, so the NUL is added by hand.
  buffer.push_back('\0');
  // The name is stored only after a successful parse. A document that failed to parse is therefore
  // not recorded as the loaded one.
  if (!parser_->Reparse(buffer.data())) return false;
  doc_name_ = docName;
  return true;
}

// Parses a document given directly by the caller and, on success, makes it the one all later
// getters use. The text is copied, so the caller may release it once this returns.
bool DualCamParams::LoadConfigText(const char* text) {
  if (text == nullptr) {
    ZQ_LOGE(kTag, "null data for init");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!parser_) parser_ = std::make_shared<JsonParser>();
  // The added 1 copies the terminating NUL along with the text; the parser then changes this
  // private copy and not the caller's string.
  std::vector<char> buffer(text, text + std::strlen(text) + 1);
  const bool parsed = parser_->Reparse(buffer.data());
  // Stored after the parse, with release order, so the flag never announces a document that is
  // still being built. A failed parse stores false, which sends LoadConfig back to loading by
  // name.
  text_loaded_.store(parsed, std::memory_order_release);
  return parsed;
}

bool DualCamParams::HasDocument() const { return parser_ && !parser_->IsEmpty(); }

// Needs a non-null parser_, which its callers have already ensured. It replaces both settings
// together, so the flag and the path come from the same document.
void DualCamParams::ReadCalibSettings(const cJSON* calibParams) {
  // Negative values become 0, so a document value of -1 reads as 0 while 1 and 2 are kept as they
  // are.
  g_calibSaveToFile.store(std::max(0, parser_->GetInt(calibParams, "CALIB_SAVE_TO_FILE")));
  const char* path = parser_->GetString(calibParams, "CALIB_DUALCAM_DATA_PATH");
  calib_path_ = path != nullptr ? path : "";
}

// Works on the document already in the parser and loads nothing. Without a document or without the
// section, the flag and the path keep their previous values.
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
  // `name` is filled before the load is attempted, so the caller can use the resolved name even
  // when this returns false.
  if (!LoadConfig(*name)) {
    ZQ_LOGW(kTag, "WARNING: find module(%s) config failure", name->c_str());
    return false;
  }
  return true;
}

// Null means either that the document could not be loaded or that the section is absent; `missing`
// is logged only in the second case. The returned node belongs to the parser's tree, so the caller
// must not free it or keep it across a reload.
const cJSON* DualCamParams::LoadSection(const char* moduleName, const char* section,
                                        const char* missing) {
  std::string name;
  if (!LoadModuleDocument(moduleName, &name)) return nullptr;
  const cJSON* object = parser_->GetObject(section);
  // The message is passed as an argument and not as the format, so a percent sign in it would be
  // printed literally.
  if (object == nullptr) ZQ_LOGW(kTag, "%s", missing);
  return object;
}

// Fills the module record from one of two sources, the calibration taken in earlier or the
// document, and in both cases remembers the module direction. On failure the caller's record is
// left untouched.
bool DualCamParams::GetModuleParams(ModuleParams* params, const char* moduleName) {
  if (!OutputGiven(params, "module")) return false;
  // For board type 4 the record stored with the calibration wins. The module name is ignored, no
  // document is loaded, and the save flag and path are not refreshed.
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
  // These keys are read without a section argument, and each may be absent, hence the OrNull
  // around every value.
  ZQ_LOGD(kTag, "Module '%s' desc: %s, %s, %s, %s, %s, %s, %s, %s", name.c_str(),
          OrNull(p.GetString("Product")), OrNull(p.GetString("Module_Type")),
          OrNull(p.GetString("Main_Module_Name")), OrNull(p.GetString("Aux_Module_Name")),
          OrNull(p.GetString("Module_Level")), OrNull(p.GetString("id")),
          OrNull(p.GetString("version")), OrNull(p.GetString("Timestamp")));
  const cJSON* module = p.GetObject("Module_Params");
  const cJSON* calib = p.GetObject("Calib_Params");
  // Both sections are required although only one fills the record, because the save settings are
  // refreshed in the same call. The test stands before any write, so no half-filled record
  // results.
  if (module == nullptr || calib == nullptr) {
    ZQ_LOGW(kTag, "WARNING: module/calib params not be found, use default one.");
    return false;
  }
  ReadCalibSettings(calib);

  ReadDocFields(p, module, kModuleKeys, params);
  module_direction_ = params->MODULE_DIRCTION;
  return true;
}

bool DualCamParams::GetGoldenParams(GoldenParams* params, const char* moduleName) {
  if (!OutputGiven(params, "golden")) return false;
  // This returns true without writing anything, so for board type 4 the caller must have filled
  // the record with its own defaults beforehand.
  if (board_type_ == 4) {
    ZQ_LOGD(kTag, "4 board calib, use default golden params.");
    return true;
  }
  const cJSON* golden =
      LoadSection(moduleName, "Golden_Params", "WARNING: golden params not found");
  if (golden == nullptr) return false;
  ReadDocFields(*parser_, golden, kGoldenKeys, params);
  return true;
}

// Unlike the module and golden getters, this one has no special case for board type 4 and always
// reads the document.
bool DualCamParams::GetCalibBoardParams(CalibBoardParams* params, const char* moduleName) {
  if (!OutputGiven(params, "calib board")) return false;
  const cJSON* calib = LoadSection(moduleName, "Calib_params",
                                   "WARNING: calib params not be founded, use default one.");
  if (calib == nullptr) return false;
  ReadDocFields(*parser_, calib, kBoardKeys, params);
  return true;
}

bool DualCamParams::GetCalibControlParams(CalibControlParams* params, const char* moduleName) {
  if (!OutputGiven(params, "calib control")) return false;
  const cJSON* calib = LoadSection(moduleName, "Calib_params",
                                   "WARNING: calib params not be founded, use default one.");
  if (calib == nullptr) return false;
  // No key fills after_sales, so it is cleared here to keep an old value in a reused record from
  // surviving. The reserved field is not touched and keeps what the caller put there.
  params->after_sales = 0;
  ReadDocFields(*parser_, calib, kControlKeys, params);
  return true;
}

// Finds the rectification section and the algorithm section inside it. Both are handed back
// because the ratio map lives in the outer one and the crop entries in the inner one. The two
// outputs are written only on success.
bool DualCamParams::LoadRectifySection(const char* moduleName, int algoType, bool allowSat,
                                       const cJSON** rectifyParams, const cJSON** algoSection) {
  const cJSON* rectify = LoadSection(moduleName, "Rectify_Params",
                                     "WARNING: rectify params not be founded, use default one.");
  if (rectify == nullptr) return false;
  // Type 0 keeps this name, 1 selects RTDOF_Rectify, and 2 selects SAT_Rectify only if allowSat is
  // set. Any other value, including 2 without allowSat, logs a warning and also uses DOF_Rectify.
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
  // With allowSat false, algorithm type 2 reads the DOF_Rectify values here, whereas
  // GetRatioParams reads SAT_Rectify for the same type.
  if (!LoadRectifySection(moduleName, algoType, false, &rectify, &s)) return false;
  ReadDocFields(*parser_, s, kRectifyKeys, params);
  return true;
}

// Translates a ratio key into the name of a crop entry; it does not return the entry itself. The
// caller must still look that name up in the algorithm section, where it can be missing. The
// string belongs to the parser.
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

// Reads one crop entry and mirrors its rectified size and ratio in the holder. A caller that
// changes the size in the record afterwards has to update rect_size_ as well, or the two disagree.
void DualCamParams::ReadCropObject(RatioParams* params, const cJSON* crop) {
  ReadDocFields(*parser_, crop, kCropKeys, params);
  rect_size_ = cv::Size(params->RECT_IMG_WID, params->RECT_IMG_HEI);
  // Written as a negated comparison so that NaN fails too. One bad value resets both: 0.5 and 0
  // become 1 and 1, which avoids scaling the two axes by unrelated factors.
  if (!(params->RECT_IMG_WID_RATIO > 0.0f) || !(params->RECT_IMG_HEI_RATIO > 0.0f)) {
    params->RECT_IMG_WID_RATIO = params->RECT_IMG_HEI_RATIO = 1.0f;
  }
  rect_ratio_ = cv::Size2f(params->RECT_IMG_WID_RATIO, params->RECT_IMG_HEI_RATIO);
}

// Works in up to three stages: take the crop entry for the key, else reshape the default entry to
// the key's ratio, then for board type 4 replace the crop sizes with those of the calibration.
// rect_size_ follows the record through all of them.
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
  // There are two ways to miss: the map has no such key, or the section has no entry of the mapped
  // name. Both lead to the default entry.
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
    // This entry describes the default ratio, so its sizes are only a starting point. The name and
    // flag are set after the read because the read fills the flag from the document.
    ReadCropObject(params, crop);
    params->name = kAutoRatioName;
    params->RECT_CROP_FLAG = -1;
    // A null or "default" key does not get this far, since both lookups then give the same entry
    // and it was already missing. For a key of "0.5625", a main crop of 4000x3000 becomes
    // 4000x2250.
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
    // ReadCropObject stored the size before it was reshaped, so the holder needs the new one. The
    // two size ratios stay as read.
    rect_size_ = rect;
    ZQ_LOGD(kTag,
            "auto ratio calculate. update crop size with ratio(%s), flag(-1), main(%d/%d), "
            "aux(%d/%d), rect size(%d/%d).",
            OrNull(ratioKey), mainCrop.width, mainCrop.height, auxCrop.width, auxCrop.height,
            rect.width, rect.height);
  }

  // This applies after either path above. The crops are worked on in local copies, so the stored
  // calibration stays unchanged for the next call.
  if (board_type_ == 4) {
    const CalibControlParams& c = control_params_;
    int flag = c.CALIB_CROP_FLAG;
    cv::Size mainCrop(c.CROP_IMG_WID_MAIN, c.CROP_IMG_HEI_MAIN);
    cv::Size auxCrop(c.CROP_IMG_WID_AUX, c.CROP_IMG_HEI_AUX);
    // A quarter turn exchanges width and height, so a stored 4000x3000 crop becomes 3000x4000.
    // Rotations of 0 and 180 keep the sizes as stored.
    if (rotation_ == 90 || rotation_ == 270) {
      std::swap(mainCrop.width, mainCrop.height);
      std::swap(auxCrop.width, auxCrop.height);
    }
    const bool mainLandscape =
        IsLandscape(module_params_.IMG_WID_MAIN, module_params_.IMG_HEI_MAIN);
    const bool rectLandscape = IsLandscape(params->RECT_IMG_WID, params->RECT_IMG_HEI);
    // The output rectangle follows the orientation of the main module image, not that of the
    // rotated crop. With a 4000x3000 main image, a 768x1024 rectangle turns into 1024x768.
    if (mainLandscape != rectLandscape) {
      std::swap(params->RECT_IMG_WID, params->RECT_IMG_HEI);
      rect_size_ = cv::Size(params->RECT_IMG_WID, params->RECT_IMG_HEI);
      ZQ_LOGD(kTag, "4 board calib, org main(%d/%d), out rect size(%d/%d).",
              module_params_.IMG_WID_MAIN, module_params_.IMG_HEI_MAIN, params->RECT_IMG_WID,
              params->RECT_IMG_HEI);
    }
    // The flag and sizes of the calibration are written first and stand unless the key below gives
    // a usable ratio, in which case the flag becomes -1.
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
    // Without a positive number in the key, or with an empty crop, the calibration's own sizes and
    // flag remain. The rectangle is not refitted here; only the two crops are.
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

// `ratio` is the shorter side divided by the longer, above 0 and up to 1. The longer side is kept,
// the shorter is cut to match, and the orientation is preserved.
cv::Size DualCamParams::FitSizeToRatio(cv::Size size, double ratio) {
  const int w = size.width;
  const int h = size.height;
  // The negated comparison also rejects NaN. Invalid input comes back unchanged, so the caller
  // receives the original size and not an empty one.
  if (w < 1 || h < 1 || ratio > 1.0 || !(ratio > 0.0)) {
    ZQ_LOGW(kTag, "WARNING: size or ratio invalid.");
    return size;
  }
  // A ratio of exactly 1 gives a square on the shorter side without the rounding to even numbers
  // used below: 4000x3001 becomes 3001x3001.
  if (ratio == 1.0) {
    const int s = std::min(w, h);
    return cv::Size(s, s);
  }
  int longer = w > h ? w : h;
  const int shorter = w > h ? h : w;
  // Rounded down before the multiplication, so the other side is derived from the length that is
  // really returned: 4001 counts as 4000.
  if (longer % 2 != 0) longer -= 1;
  // The cap keeps a ratio larger than the image's own from stretching it: 4000x2000 with 0.75 asks
  // for 3000 and gets 2000.
  int side = std::min(static_cast<int>(std::trunc(longer * ratio)), shorter);
  // An odd result is rounded up to even: 1004x800 with 0.75 gives 753, so 1004x754 is returned.
  if (side % 2 != 0) side += 1;
  // A square input counts as upright: 3000x3000 with 0.75 becomes 2250x3000.
  return h < w ? cv::Size(longer, side) : cv::Size(side, longer);
}

// ---- Module helpers --------------------------------------------------------------

bool DualCamParams::MatchModuleName(int moduleId, const std::vector<std::string>& entryNames,
                                    std::string* name) {
  // The first entry whose number fits wins, so the order of the list decides between duplicates.
  // If none fits, `name` is left as it was.
  for (const std::string& entry : entryNames) {
    const size_t underscore = entry.find('_');
    // Accepts an 's', one or two characters, and then the first underscore. A name without an
    // underscore fails as well, because npos is neither 2 nor 3.
    if (entry.empty() || entry[0] != 's' || (underscore != 2 && underscore != 3)) continue;
    int number = 0;
    // "s12_" is read as 1, then 1 * 10 + 2 = 12. At most two digits fit before the underscore, so
    // the sum cannot overflow and an id above 99 matches nothing.
    for (size_t k = 1; k < underscore && entry[k] >= '0' && entry[k] <= '9'; ++k) {
      number = number * 10 + (entry[k] - '0');
    }
    if (number != moduleId) continue;
    // The last three characters are cut from the part behind the underscore: "s12_alphaxyz" gives
    // "alpha". A rest shorter than three characters is kept whole, since the length subtraction
    // would otherwise wrap around.
    const std::string rest = entry.substr(underscore + 1);
    *name = rest.size() < 3 ? rest : rest.substr(0, rest.size() - 3);
    ZQ_LOGD(kTag, "[Parse] Matched module id: %d, name: %s", moduleId, name->c_str());
    return true;
  }
  return false;
}

// The candidates come from the built-in registry only; the packed configuration buffer is not
// searched for module names.
bool DualCamParams::MatchModuleId(int moduleId, std::string* name) {
  const std::vector<std::string> names =
      internal::GetConfigList(internal::WrapperRegistry(), GetCameraParamsConfigTag());
  if (names.empty()) {
    ZQ_LOGW(kTag, "[Parse] Match module name, module params lists empty.");
    return false;
  }
  return MatchModuleName(moduleId, names, name);
}

// An empty string tells the caller that no entry matched. It should be tested before use, because
// ResolveConfigName does not turn an empty name into the default.
std::string DualCamParams::GetModuleName(uint8_t moduleId) {
  std::string name;
  if (!MatchModuleId(moduleId, &name)) return std::string();
  return name;
}

// Gives the same text for both orientations, since the shorter side is always divided by the
// longer. The result lies between "0.0000" and "1.0000"; a non-positive side gives an empty
// string.
std::string DualCamParams::FormatImageRatio(int width, int height) {
  if (width < 1 || height < 1) return std::string();
  // 64 bits are needed because the product with 10000 leaves the int32 range once the shorter side
  // exceeds 214748.
  const int64_t shorter = std::min(width, height);
  const int64_t longer = std::max(width, height);
  // Integer division cuts the digits off and does not round: 2000x3000 gives 6666 and so "0.6666",
  // not "0.6667". A key meant to equal this text must be cut the same way.
  const int64_t r = shorter * 10000 / longer;
  char text[16];
  std::snprintf(text, sizeof(text), "%.4f", static_cast<double>(static_cast<float>(r) / 10000.0f));
  return text;
}

// ---- Holder values ------------------------------------------------------------------

void DualCamParams::ResetRectInfo() {
  // Only the rectification values and the save flag go back to their defaults. The document, the
  // board type and the stored calibration stay in force, unlike in Reset.
  rect_size_ = cv::Size(0, 0);
  rect_ratio_ = cv::Size2f(1.0f, 1.0f);
  g_calibSaveToFile.store(0);
}

// Copies what the getters need, so the calibration object need not outlive the call. Board type 4
// switches GetModuleParams, GetGoldenParams and GetRatioParams to their special branches until
// another calibration is taken in or Reset runs.
void DualCamParams::TakeCalibrationIn(const CCaliParams& calibration) {
  module_params_ = calibration.module_params;
  control_params_ = calibration.control_params;
  board_type_ = calibration.board_params.BOARD_TYPE;
  rotation_ = calibration.rotation;
  ZQ_LOGD(kTag, "calib data board type: %d, r: %d", board_type_, rotation_);
}

// Returns diag(a/b, a/b, 1), where a is the left focal length over its CCD value, scaled to the
// right image width, and b is the same quotient for the right. With a left quotient of 4, widths
// of 4000 left and 2000 right, and b = 4, a is 2 and the factor 0.5. It uses the document already
// loaded.
cv::Mat DualCamParams::GetFocalScaleMatrix() const {
  if (!HasDocument()) return cv::Mat();
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Mat();
  const JsonParser& p = *parser_;
  // Both widths are converted before dividing; as integers, 2000 / 4000 would give 0 and wipe out
  // the left focal length.
  const float a =
      NarrowToFloat(p.GetDouble(m, "FOCUS_L") / p.GetDouble(m, "CCD_L")) *
      (static_cast<float>(p.GetInt(m, "IMG_R_WID")) / static_cast<float>(p.GetInt(m, "IMG_L_WID")));
  const float b = NarrowToFloat(p.GetDouble(m, "FOCUS_R") / p.GetDouble(m, "CCD_R"));
  const cv::Mat left = (cv::Mat_<float>(3, 3) << a, 0.f, 0.f, 0.f, a, 0.f, 0.f, 0.f, 1.f);
  const cv::Mat right = (cv::Mat_<float>(3, 3) << b, 0.f, 0.f, 0.f, b, 0.f, 0.f, 0.f, 1.f);
  try {
    // The product is a lazy OpenCV expression that is evaluated here, inside the try, so its
    // exceptions end as an empty matrix. A singular right matrix does not throw: the default
    // inverse is then filled with zeros.
    return cv::Mat(left * right.inv());
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

cv::Size DualCamParams::GetLeftImageSize() const {
  if (!HasDocument()) return cv::Size(0, 0);
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Size(0, 0);
  // A crop flag of -1 selects the cropped size; every other value selects the full image size. The
  // caller cannot tell from the result which one it got.
  if (parser_->GetInt(m, "CROP_FLAG") == -1) {
    return cv::Size(parser_->GetInt(m, "IMG_L_CROP_WID"), parser_->GetInt(m, "IMG_L_CROP_HEI"));
  }
  return cv::Size(parser_->GetInt(m, "IMG_L_WID"), parser_->GetInt(m, "IMG_L_HEI"));
}

// Follows the same rule as the left image with the right image's keys. The crop flag is shared, so
// both sides switch to cropped sizes together.
cv::Size DualCamParams::GetRightImageSize() const {
  if (!HasDocument()) return cv::Size(0, 0);
  const cJSON* m = parser_->GetObject("Module_Params");
  if (m == nullptr) return cv::Size(0, 0);
  if (parser_->GetInt(m, "CROP_FLAG") == -1) {
    return cv::Size(parser_->GetInt(m, "IMG_R_CROP_WID"), parser_->GetInt(m, "IMG_R_CROP_HEI"));
  }
  return cv::Size(parser_->GetInt(m, "IMG_R_WID"), parser_->GetInt(m, "IMG_R_HEI"));
}

// The result is the direction, plus 2 if the left image is landscape: direction 1 with 4000x3000
// gives 3, with 3000x4000 it gives 1. A square image counts as upright, and -1 stands for a
// missing document, a missing section or another direction.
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

// Takes the mutex that the loaders use, so it cannot run in the middle of a parse. It must not be
// called with that mutex already held, as std::mutex is not recursive.
void DualCamParams::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  rect_size_ = cv::Size(0, 0);
  rect_ratio_ = cv::Size2f(1.0f, 1.0f);
  g_calibSaveToFile.store(0);
  // Clearing the generation and the name removes what LoadConfig compares against, so emptied
  // contents are not mistaken for the named document.
  mecp_generation_ = 0;
  doc_name_.clear();
  calib_path_.clear();
  module_direction_ = 0;
  // The parser is emptied but not replaced, so every holder of the shared pointer sees the cleared
  // document.
  if (parser_) parser_->Clear();
  // Any value other than 4 turns the calibration branches off. The stored module and control
  // records remain in memory but are not consulted until a new calibration sets the type again.
  board_type_ = 1;
}

}  // namespace zq
