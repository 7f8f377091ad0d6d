// zq::PivotManagerHigh: parameter reload and calibration intake.
#include <cmath>
#include <string>

#include "base/logging.h"
#include "calibration/cali_extract_params.h"
#include "calibration/dual_cam_params.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "engines/engine_records.h"
#include "engines/kestrin_preview_params.h"
#include "rtdof/pipeline/blur_stage.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"
#include "rtdof/pipeline/coc_stage.h"
#include "rtdof/pipeline/depth_stage.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/module_document.h"
#include "rtdof/pipeline/pivot_manager_high.h"

namespace zq {
namespace {

constexpr char kTag[] = "KestrinHighMgr";

}  // namespace

// Reloads everything that depends on the module document, in a fixed order: the four parameter
// groups, the rectification modes, the depth stage, then the blur engine with the CoC and blur
// stages. Each later step reads what the earlier ones settled. A failing step returns false
// without undoing the earlier ones, so the parameter members may already hold values from the new
// document.
bool PivotManagerHigh::updateParams(const char* moduleName) {
  const std::string name = internal::ModuleDocumentName(moduleName, module_name_);
  ZQ_LOGD(kTag, "update params. name: %s", name.c_str());
  DualCamParams& holder = DualCamParams::GetInstance();
  RatioParams& ratio = run_params_.ratio_params_;
  RectifyParams& rectify = run_params_.rectify_params_;
  const bool moduleOk = holder.GetModuleParams(&rectify_config_.module_params_, name.c_str());
  // Recorded as soon as the module block is read, even if one of the other three reads then fails.
  // setCalibData uses this name to note which module parameters a conversion ran with.
  if (moduleOk) module_doc_ = name;
  const bool goldenOk = holder.GetGoldenParams(&rectify_config_.golden_params_, name.c_str());
  const bool ratioOk = holder.GetRatioParams(&ratio, name.c_str(), ratio_key_.c_str(), 1);
  const bool rectifyOk = holder.GetRectifyParams(&rectify, name.c_str(), 1);
  if (DualCamParams::IsCalibFileEnabled()) uncalibrated_ = false;
  if (!(moduleOk && goldenOk && ratioOk && rectifyOk)) {
    ZQ_LOGE(kTag, "get rectify config and params failed!");
    return false;
  }
  // A third-party conversion takes the module parameters as input, so the kept bytes are converted
  // again when the document differs from the one last used. This must come before the mode choice
  // below, because it can replace cali_params_, where BOARD_TYPE is read, and can raise
  // uncalibrated_.
  if (rectify.RECT_CALIB_DATA_MODE >= 2 && !calib_bytes_.empty() && name != calib_module_doc_) {
    reconvertCalibBytes(name);
  }

  const ModuleParams& module = rectify_config_.module_params_;
  // Both baselines count by magnitude: X = -12 with Y = 0.002 sets the flag, while X = 0.5 leaves
  // the loaded value as it is.
  if (std::fabs(module.BASELINE_X) > 1.0f && std::fabs(module.BASELINE_Y) > 0.001f) {
    rectify.epipolar_flag = 1;
  }
  if (ratio.DEPTH_DIVISOR_WID != 0 || ratio.DEPTH_DIVISOR_HEI != 0) {
    ZQ_LOGW(kTag, "Wrong resolution divisor params, re-set it.");
    ratio.DEPTH_DIVISOR_WID = 0;
    ratio.DEPTH_DIVISOR_HEI = 0;
  }
  // uncalibrated_ outlives this call: once a document asks for mode 1, later reloads are forced to
  // mode 1 too, until setCalibData or an enabled calibration file clears the flag. Otherwise mode
  // 3, for example, only switches RECT_UNDISTORTED_MODE to 1, while modes 0 and 2 switch it to 0
  // and take the data mode from the board type.
  if (rectify.RECT_RECTIFY_MODE == 1) {
    uncalibrated_ = true;
    rectify.RECT_UNDISTORTED_MODE = 1;
  } else if (uncalibrated_) {
    rectify.RECT_RECTIFY_MODE = 1;
    rectify.RECT_UNDISTORTED_MODE = 1;
  } else if (rectify.RECT_RECTIFY_MODE != 0 && rectify.RECT_RECTIFY_MODE != 2) {
    rectify.RECT_UNDISTORTED_MODE = 1;
  } else {
    rectify.RECT_UNDISTORTED_MODE = 0;
    rectify.RECT_CALIB_DATA_MODE =
        rectify_config_.cali_params_.board_params.BOARD_TYPE == 4 ? 1 : 0;
  }

  // The stage receives the parameters only now, so that it sees the overridden modes and not the
  // raw ones from the document.
  depth_stage_->updateRectifyParams(run_params_);
  if (!depth_stage_->initRectify(rectify_config_)) {
    ZQ_LOGE(kTag, "init recitify config failed!");
    return false;
  }

  rtdofparams::KestrinPreviewParams& preview = rtdofparams::KestrinPreviewParams::Instance();
  NNDepthRuntimeParams runtime;  // the record's defaults, then the preview keys
  const bool initOk = preview.GetDepthInitParams(&depth_init_params_, name.c_str());
  const bool runtimeOk = preview.GetDepthRuntimeParams(&runtime);
  if (!initOk || !runtimeOk) {
    ZQ_LOGE(kTag, "get depth config and param failed!");
    return false;
  }
  depth_stage_->setDepthParams(runtime);

  KRTBokehInitParams bokeh;
  if (!preview.GetBlurInitParams(&bokeh, name.c_str(), ratio_key_.c_str())) {
    ZQ_LOGE(kTag, "get bokeh config failed!");
    return false;
  }

  AlgoConfig algo;
  RtConfig::Instance().GetAlgoConfig(&algo, "default");
  // A new engine for another version, and for another frame or CoC size: an
  // engine keeps the buffers and the set-up of the frames it has blurred.
  internal::BlurEngineKey next;
  next.version = algo.BLUR_VERSION;
  // Without a main image the two sizes keep the key's defaults, so a reload after an image has
  // arrived can lead to a different key and a new engine.
  if (!main_image_.empty()) {
    next.stored = cv::Size(main_image_.width(), main_image_.height());
    next.real = cv::Size(main_image_.realWidth(), main_image_.realHeight());
  }
  next.downsampleRatio = bokeh.downsample_ratio;
  if (internal::TakeBlurEngineKey(&blur_key_, next)) {
    blur_version_ = algo.BLUR_VERSION;
    ZQ_LOGD(kTag, "new blur engine: version %d, frame %dx%d, ratio %d", blur_version_,
            blur_key_.stored.width, blur_key_.stored.height, blur_key_.downsampleRatio);
    factory::KestrinEngineFactory factory;
    // The factory gets the address of blur_version_, so the CoC stage is told the version after
    // this call and picks up any value written there.
    blur_stage_->resetEngine(
        std::unique_ptr<IRealtimeBokehEngine>(factory.createBlurEngine(&blur_version_)));
    coc_stage_->setBlurVersion(blur_version_);
  }

  // Both stages are initialised on each reload that gets this far, even when the engine was kept,
  // and always after resetEngine, so a new engine gets its parameters. Both calls run before the
  // check, so a failure in one does not skip the other.
  const bool cocOk = coc_stage_->init(&bokeh);
  const bool blurOk = blur_stage_->init(&bokeh);
  if (!cocOk || !blurOk) {
    ZQ_LOGE(kTag, "set bokeh config to engine failed!");
    return false;
  }
  return true;
}

void PivotManagerHigh::reconvertCalibBytes(const std::string& docName) {
  ZQ_LOGD(kTag, "convert 3rd-party calib data again for %s.", docName.c_str());
  // Noted before the conversion, so a failed attempt is not repeated when the same document is
  // loaded again. The previous cali_params_ then stays in use.
  calib_module_doc_ = docName;
  CCaliParams calibration;
  const CaliExtractParams extract;
  if (!DualCamParams::GetInstance().ConvertCalibData(
          calib_bytes_.data(), static_cast<int>(calib_bytes_.size()), calib_bytes_mode_,
          &rectify_config_.module_params_, &extract, &calibration)) {
    ZQ_LOGE(kTag, "convert calib data for the new module failed!");
    return;
  }
  rectify_config_.cali_params_ = calibration;
  if (calibration.control_params.after_sales == 1) uncalibrated_ = true;
}

// Needs cali_params_ to be stored already, since the supplier id is read from it. module_name_
// changes before the reload because updateParams passes it to ModuleDocumentName as well.
void PivotManagerHigh::switchModule() {
  const std::string name = DualCamParams::GetInstance().GetModuleName(
      rectify_config_.cali_params_.module_params.MODULE_SUPPLIER_ID);
  if (name.empty() || name == module_name_) return;
  module_name_ = name;
  updateParams(name.c_str());
}

// Takes the calibration from the file when that is enabled, ignoring the arguments, and otherwise
// from the caller's bytes. uncalibrated_ is cleared first and raised again only by an after-sales
// record or by the reload in switchModule.
bool PivotManagerHigh::setCalibData(char* data, int size) {
  uncalibrated_ = false;
  ZQ_LOGD(kTag, "set calib data, size(%d).", size);
  DualCamParams& holder = DualCamParams::GetInstance();
  // Converted into a fresh record: the stages share the matrix buffers of the
  // one they were given, and a failed conversion leaves the last good one.
  CCaliParams calibration;
  if (DualCamParams::IsCalibFileEnabled()) {
    if (!holder.LoadCalibFile(&calibration)) {
      ZQ_LOGE(kTag, "read default calib data failed!");
      return false;
    }
    if (calibration.checksum == 0) {
      ZQ_LOGE(kTag, "calib data is invalid which read form default!");
      return false;
    }
    rectify_config_.cali_params_ = calibration;
    switchModule();
    ZQ_LOGD(kTag, "read default calib data successfully!");
    return true;
  }

  // This is the mode left by the last updateParams, after its overrides, so parameters have to be
  // loaded before the calibration is handed in.
  const int mode = run_params_.rectify_params_.RECT_CALIB_DATA_MODE;
  ZQ_LOGD(kTag, "calibration data mode: %d", mode);
  bool ok = false;
  if (mode == 0 || mode == 1) {
    ok = holder.ParseCaliData(data, size, &calibration);
  } else {
    ZQ_LOGD(kTag, "3rd-party calib data.");
    if (data != nullptr && size > 0) {
      // The bytes are copied because reconvertCalibBytes may need them long after this call. They
      // are kept even if the conversion below fails, so a later reload with another module
      // document can still try them.
      calib_bytes_.assign(data, data + size);
    } else {
      calib_bytes_.clear();
    }
    calib_bytes_mode_ = mode;
    calib_module_doc_ = module_doc_;
    const CaliExtractParams extract;
    ok = holder.ConvertCalibData(data, size, mode, &rectify_config_.module_params_, &extract,
                                 &calibration);
  }
  if (!ok) {
    ZQ_LOGE(kTag, "set calibration data failed!");
    return false;
  }
  rectify_config_.cali_params_ = calibration;
  if (calibration.control_params.after_sales == 1) uncalibrated_ = true;
  // Comes last because the reload it may start reads both cali_params_ and uncalibrated_.
  switchModule();
  ZQ_LOGD(kTag, "set calibration data successfully!");
  return true;
}

}  // namespace zq
