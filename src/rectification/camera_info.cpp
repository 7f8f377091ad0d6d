// zq::CameraInfo: configuration, adoption of the run settings, golden
// fallback and the plausibility checks run before every rectification.
#include <cmath>

#include "base/logging.h"
#include "calibration/transform.h"
#include "imgproc/img_process.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_internal.h"

namespace zq {

namespace {

// Holds the engine's settings and decides whether a run may use them. SetConfig stores the module,
// golden and calibration records; SwitchResolution then adopts a run's ratio and rectification
// settings, lets the golden record replace the calibration, and keeps the verdict of CheckParams.
// CheckEngine and CheckCalibration compare the stored records with each other. The checks also
// write: CheckParams repairs rectify_ and ratio_, and CheckCalibration resolves mode 2 in rectify_
// and may refill the calibration. CheckParams belongs before CheckCalibration, because it can set
// the undistortion mode to the 2 that CheckCalibration resolves.
constexpr const char* kTag = internal::kRectifyTag;
constexpr int kFourBoardType = 4;

// Sum of the nine elements of a camera matrix.
double ElementSum(const cv::Mat& k) {
  // An empty matrix sums to 0, below the lower bound in ApplyGolden, so an absent k_main counts as
  // implausible there.
  if (k.empty()) return 0.0;
  return cv::sum(k)[0];
}

// The record with matrices of its own: the golden and nominal replacements
// write into them, and they must not reach the caller's buffers.
void OwnMatrices(CCaliParams* cali) {
  // Assigning a cv::Mat shares its pixel buffer, so copying the record alone would leave all six
  // matrices pointing at the caller's data.
  for (cv::Mat* m : {&cali->k_main, &cali->k_aux, &cali->d_main, &cali->d_aux, &cali->r_main_aux,
                     &cali->t_main_aux}) {
    *m = m->clone();
  }
}

}  // namespace

CameraInfo::CameraInfo() = default;

// Leaves ratio_, rectify_ and the stored verdict as they are; only SwitchResolution changes those
// through a run record.
int CameraInfo::SetConfig(const RectifyConfig& config) {
  state_ = 1;
  config_.module_params_ = config.module_params_;
  config_.golden_params_ = config.golden_params_;
  config_.cali_params_ = config.cali_params_;
  OwnMatrices(&config_.cali_params_);
  // Must follow both copies above: it overwrites the module record just taken with the one carried
  // inside the calibration.
  if (config_.cali_params_.board_params.BOARD_TYPE == kFourBoardType) {
    config_.module_params_ = config_.cali_params_.module_params;
  }
  // A transform smoothed under another configuration must not blend into
  // this one's.
  internal::ResetSmoothedRectifyAux();
  return 0;
}

int CameraInfo::SwitchResolution(const RectifyRunParams& params) {
  const RatioParams& ratio = params.ratio_params_;
  if (ratio.RECT_IMG_WID == ratio_.RECT_IMG_WID && ratio.RECT_IMG_HEI == ratio_.RECT_IMG_HEI) {
    // The settings in force stay, and so does the verdict on them.
    return params_result_;
  }
  // Logged before ratio_ is overwritten, so that the message can show the old size next to the new
  // one.
  ZQ_LOGD(kTag, "[%d] %s switch (%d, %d) to (%d, %d).\n", __LINE__,
          params.rectify_params_.VERSION_NAME.c_str(), ratio_.RECT_IMG_WID, ratio_.RECT_IMG_HEI,
          ratio.RECT_IMG_WID, ratio.RECT_IMG_HEI);
  state_ = 2;
  ratio_ = params.ratio_params_;
  rectify_ = params.rectify_params_;
  // The smoothed transform is process-wide, so this reset reaches every other engine in the
  // process too.
  internal::ResetSmoothedRectifyAux();
  // Both dumps run before ApplyGolden and CheckParams, so the text files show the calibration and
  // settings as received, not as replaced or repaired.
  DumpCameraText(config_.module_params_, config_.golden_params_, ratio_, rectify_,
                 rectify_.VERSION_NAME);
  DumpCaliText(config_.cali_params_, rectify_.VERSION_NAME);
  // Needs the new rectify_, whose RECT_CHECK_SALES selects the test used to judge the calibration.
  ApplyGolden();
  params_result_ = CheckParams();
  return params_result_;
}

// Two ways to decide. With RECT_CHECK_SALES rounding to 0, the element sum of k_main is judged;
// otherwise only the after_sales flag counts, and a calibration without it is kept however odd its
// matrix.
int CameraInfo::ApplyGolden() {
  CCaliParams& cali = config_.cali_params_;
  if (internal::RoundHalfEven(rectify_.RECT_CHECK_SALES) == 0) {
    const double sum = ElementSum(cali.k_main);
    // A matrix with fx = fy = 3000, cx = 2000, cy = 1500 sums to 9501 and is kept; an identity
    // sums to 3 and goes on to the golden record.
    if (sum > 9.0 && sum < 90000.0) return 0;
  } else if (cali.control_params.after_sales == 0) {
    return 0;
  }
  const GoldenParams& golden = config_.golden_params_;
  // Both focal lengths must be set. With either at zero the calibration stays as it was, and the
  // caller sees the same 0 as after a replacement.
  if (golden.GOLDEN_MAIN_FX != 0.0f && golden.GOLDEN_AUX_FX != 0.0f) {
    Transform::CvtGoldenToCCaliParams(&config_.module_params_, &golden, &cali);
  } else {
    ZQ_LOGD(kTag, "[WARNNING][%d] golden do not exist!\n", __LINE__);
  }
  return 0;
}

// Refusals come first and return at once, so the repairs at the end touch only settings whose
// modes and sizes passed.
int CameraInfo::CheckParams() {
  const char* version = rectify_.VERSION_NAME.c_str();
  const ModuleParams& module = config_.module_params_;
  // The unsigned cast folds both range ends into one test: -1 becomes a huge value and is refused
  // just like 3.
  if (static_cast<unsigned>(rectify_.RECT_RECTIFY_MODE) >= 3u) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s rectify mode %d != [0-2].\n", __LINE__, version,
            rectify_.RECT_RECTIFY_MODE);
    return kRectifyModeError;
  }
  if (static_cast<unsigned>(rectify_.RECT_CORRECTION_MODE) >= 4u) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s correct mode %d != [0-3].\n", __LINE__, version,
            rectify_.RECT_CORRECTION_MODE);
    return kCorrectionModeError;
  }
  const cv::Size mainSize(module.IMG_WID_MAIN, module.IMG_HEI_MAIN);
  const cv::Size auxSize(module.IMG_WID_AUX, module.IMG_HEI_AUX);
  if (!ImgProcess::IsSameOrientation(mainSize, auxSize)) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s main res(%d, %d), aux res(%d, %d).\n", __LINE__, version,
            mainSize.width, mainSize.height, auxSize.width, auxSize.height);
    return kSizeError;
  }
  const cv::Size cropMain(ratio_.CROP_IMG_WID_MAIN, ratio_.CROP_IMG_HEI_MAIN);
  const cv::Size cropAux(ratio_.CROP_IMG_WID_AUX, ratio_.CROP_IMG_HEI_AUX);
  if (ratio_.RECT_CROP_FLAG == 0) {
    if (mainSize != cropMain && auxSize != cropAux) {
      ZQ_LOGE(kTag, "[ERROR][%d] %s crop flag = 0, crop size != origin size.\n", __LINE__, version);
      return kSizeError;
    }
  } else {
    if (!ImgProcess::IsSameOrientation(cropMain, cropAux)) {
      ZQ_LOGE(kTag, "[ERROR][%d] %s crop main res(%d, %d), aux res(%d, %d).\n", __LINE__, version,
              cropMain.width, cropMain.height, cropAux.width, cropAux.height);
      return kSizeError;
    }
    // The auxiliary crop needs no test of its own against the full image: the check above ties it
    // to the main crop, which is tied to the main image here.
    if (!ImgProcess::IsSameOrientation(cropMain, mainSize)) {
      ZQ_LOGE(kTag, "[ERROR][%d] %s crop main res(%d, %d), main res(%d, %d).\n", __LINE__, version,
              cropMain.width, cropMain.height, mainSize.width, mainSize.height);
      return kSizeError;
    }
  }
  const cv::Size rectSize = GetRectifySize();
  if (!ImgProcess::IsSameOrientation(rectSize, mainSize)) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s rectify res(%d, %d), main res(%d, %d).\n", __LINE__, version,
            rectSize.width, rectSize.height, mainSize.width, mainSize.height);
    return kSizeError;
  }
  // The feature views are RECT_DISFLOW_SIZE - 16 pixels on their long side
  // (rounded down to a multiple of 16): below 32 they would be empty.
  if (rectify_.RECT_DISFLOW_SIZE < kMinDisflowSize) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s feature size %d < %d.\n", __LINE__, version,
            rectify_.RECT_DISFLOW_SIZE, kMinDisflowSize);
    return kSizeError;
  }

  // An unknown mode is not refused but becomes 2, the automatic mode, which CheckCalibration turns
  // into 0 or 1 depending on whether a calibration exists.
  if (static_cast<unsigned>(rectify_.RECT_UNDISTORTED_MODE) >= 4u) {
    rectify_.RECT_UNDISTORTED_MODE = 2;
  }
  for (float* threshold :
       {&rectify_.RECT_RANSAC_FPOLAR, &rectify_.RECT_RANSAC_HPOLAR, &rectify_.RECT_ERROR}) {
    if (*threshold < 0.3f) *threshold = 0.3f;
  }
  // The output remap tables are ratio x rectified size: bounded.
  for (float* ratio : {&ratio_.RECT_IMG_WID_RATIO, &ratio_.RECT_IMG_HEI_RATIO}) {
    // Written as a negated comparison so that a NaN ratio, for which every ordered comparison is
    // false, is replaced by the limit as well.
    if (!(*ratio <= kMaxMapRatio)) {
      ZQ_LOGD(kTag, "[TIP][%d] %s map ratio %.2f > %.2f.\n", __LINE__, version,
              static_cast<double>(*ratio), static_cast<double>(kMaxMapRatio));
      *ratio = kMaxMapRatio;
    }
  }
  ZQ_LOGD(kTag, "[TIP][%d] %s UM %d, RF %.2f, RH %.2f, RE %.2f, CO %.2f.\n", __LINE__, version,
          rectify_.RECT_UNDISTORTED_MODE, static_cast<double>(rectify_.RECT_RANSAC_FPOLAR),
          static_cast<double>(rectify_.RECT_RANSAC_HPOLAR),
          static_cast<double>(rectify_.RECT_ERROR), static_cast<double>(rectify_.RECT_LAST_PARAMS));
  return 0;
}

int CameraInfo::CheckEngine() const {
  const char* version = rectify_.VERSION_NAME.c_str();
  if (state_ == 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s engine do not init!\n", __LINE__, version);
    return kEngineError;
  }
  const ModuleParams& module = config_.module_params_;
  // Focal lengths below 0.2 are taken as a module record that was never filled in.
  if (module.FOCUS_MAIN < 0.2f || module.FOCUS_AUX < 0.2f) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s cameraInfo is init number!\n", __LINE__, version);
    return kEngineError;
  }
  // The nominal focal lengths are FOCUS / CCD pixels.
  if (module.CCD_MAIN <= 0.0f || module.CCD_AUX <= 0.0f) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s pixel size (%f, %f) <= 0!\n", __LINE__, version,
            static_cast<double>(module.CCD_MAIN), static_cast<double>(module.CCD_AUX));
    return kEngineError;
  }
  return 0;
}

// Works on the stored settings themselves, so the resolved modes persist: once mode 2 has become 0
// or 1, a later call sees an explicit choice.
int CameraInfo::CheckCalibration() {
  const char* version = rectify_.VERSION_NAME.c_str();
  CCaliParams& cali = config_.cali_params_;
  const ModuleParams& module = config_.module_params_;
  // A negative projection error marks a calibration that was never filled in. Mode 0 explicitly
  // asks for calibrated data and fails; the remaining modes continue on nominal values derived
  // from the module.
  if (cali.quality[CCaliParams::kQualityProjErr] < 0.0f) {
    if (rectify_.RECT_RECTIFY_MODE == 0 || rectify_.RECT_UNDISTORTED_MODE == 0) {
      ZQ_LOGE(kTag, "[ERROR][%d] %s caliInfo is init number!\n", __LINE__, version);
      return kCaliInitialError;
    }
    if (rectify_.RECT_RECTIFY_MODE == 2) rectify_.RECT_RECTIFY_MODE = 1;
    if (rectify_.RECT_UNDISTORTED_MODE == 2) rectify_.RECT_UNDISTORTED_MODE = 1;
    rectify_.RECT_CORRECTION_MODE = 2;
    Transform::CvtModuleToCCaliParams(&module, &cali);
  } else {
    if (rectify_.RECT_RECTIFY_MODE == 2) rectify_.RECT_RECTIFY_MODE = 0;
    if (rectify_.RECT_UNDISTORTED_MODE == 2) rectify_.RECT_UNDISTORTED_MODE = 0;
  }
  // Must come after the nominal replacement above, since it reads the calibration in force. Pixel
  // size times focal length in pixels gives the unit of FOCUS_MAIN: 0.001 x 4000 = 4.0.
  const float computeFl =
      module.CCD_MAIN * static_cast<float>(internal::ValueAt(cali.k_main, 0, 0));
  const float computeFr = module.CCD_AUX * static_cast<float>(internal::ValueAt(cali.k_aux, 0, 0));
  const float stdFl = module.FOCUS_MAIN;
  const float stdFr = module.FOCUS_AUX;
  const char* name = module.MODULE_NAME.c_str();
  if (rectify_.RECT_CALIB_DATA_MODE != 0) {
    // Compares how far each camera departs from its own nominal focal length, so a scale common to
    // both cancels: 1.5 against 1.5 gives 0. A mismatch is only logged, and this mode skips the
    // baseline check too.
    if (std::fabs(computeFl / stdFl - computeFr / stdFr) > 0.5f) {
      ZQ_LOGE(kTag,
              "[ERROR][%d][%s] %s 3rd : std_fl = %.2f, compute_fl = %.2f, std_fr = %.2f, "
              "cpmpute_fr = %.2f.\n",
              __LINE__, name, version, static_cast<double>(stdFl), static_cast<double>(computeFl),
              static_cast<double>(stdFr), static_cast<double>(computeFr));
    }
    return 0;
  }
  // Absolute tolerance per camera: against a nominal 4.0, a computed 3.5 passes and 3.3 is
  // refused.
  if (std::fabs(stdFl - computeFl) > 0.6f || std::fabs(stdFr - computeFr) > 0.6f) {
    ZQ_LOGE(kTag,
            "[ERROR][%d][%s] %s std_fl = %.2f, compute_fl = %.2f, std_fr = %.2f, cpmpute_fr = "
            "%.2f.\n",
            __LINE__, name, version, static_cast<double>(stdFl), static_cast<double>(computeFl),
            static_cast<double>(stdFr), static_cast<double>(computeFr));
    return kFocalError;
  }
  const float tx = static_cast<float>(internal::ValueAt(cali.t_main_aux, 0, 0));
  // The difference is signed, so direction matters as well as length: a nominal 10 against a
  // calibrated -10 differs by 20 and is refused.
  if (std::fabs(module.BASELINE_X - tx) > 1.0f) {
    ZQ_LOGE(kTag, "[ERROR][%d][%s] %s std_baseline = %.2f, calc_baseline = %.2f.\n", __LINE__, name,
            version, static_cast<double>(module.BASELINE_X), static_cast<double>(tx));
    return kBaselineError;
  }
  return 0;
}

bool CameraInfo::IsDistortionOff() const {
  // Only mode 1 decides alone. Any other mode, including a still unresolved 2, depends on the
  // calibrated vectors, and both must be near zero.
  if (rectify_.RECT_UNDISTORTED_MODE == 1) return true;
  const CCaliParams& cali = config_.cali_params_;
  return internal::SumAbs(cali.d_main) <= 1e-5 && internal::SumAbs(cali.d_aux) <= 1e-5;
}

// Leaves state_ unchanged, so storing a pair does not by itself stop the camera set-up from
// building another.
int CameraInfo::SetCameraPair(const CameraPairParams& pair) {
  pair_ = pair;
  return 0;
}

}  // namespace zq
