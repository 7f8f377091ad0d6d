/*
 * Runs the rectification as a chain of steps in which the first non-zero code ends the run. The
 * input check comes first because it also passes the run's settings to the engine state
 * camera_info_ and sets up the cameras that the later steps build on. Results travel from step to
 * step through the caller's output record. Stopwatch slot 0 restarts at each lap, so a debug line
 * gives the time of its own step, not of the run so far.
 */
#include "rectification/rectify_jacobian_manager.h"

#include "base/logging.h"
#include "rectification/rectify_internal.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;

}  // namespace

RectifyJacobianManager::RectifyJacobianManager()
    : coeffs_main_(cv::Mat::zeros(1, 8, CV_32F)), coeffs_aux_(cv::Mat::zeros(1, 8, CV_32F)) {}

RectifyJacobianManager::~RectifyJacobianManager() {
  // The warp's buffers, kernel, program and device user go first, then the
  // object itself.
  if (warp_) warp_->release();
  warp_.reset();
  coeffs_main_.release();
  coeffs_aux_.release();
}

// The slot indexes arrays of three without a check, so it must be 0, 1 or 2.
void RectifyJacobianManager::StartTimer(int slot) {
  timer_start_[slot] = static_cast<double>(cv::getTickCount());
}

// The tick difference is divided by the ticks per second: 2,500,000 ticks at a frequency of 1e9
// give 2.5 ms. One clock reading serves as stop and as new start, so no time is lost between laps.
double RectifyJacobianManager::LapTimer(int slot) {
  timer_stop_[slot] = static_cast<double>(cv::getTickCount());
  const double ms = (timer_stop_[slot] - timer_start_[slot]) * 1000.0 / cv::getTickFrequency();
  timer_start_[slot] = timer_stop_[slot];
  return ms;
}

int RectifyJacobianManager::init(const RectifyConfig* config) {
  StartTimer(0);
  // A null configuration is accepted: the engine keeps what it had, the coefficients are still
  // zeroed and the result is 0.
  if (config != nullptr) camera_info_.SetConfig(*config);
  coeffs_main_ = cv::Mat::zeros(1, 8, CV_32F);
  coeffs_aux_ = cv::Mat::zeros(1, 8, CV_32F);
  ZQ_LOGD(kTag, "run() - Jacobian init, time %.2f ms.\n", LapTimer(0));
  return 0;
}

int RectifyJacobianManager::run(const RectifyInputImages* input, const RectifyRunParams* params,
                                RectifyOutputParams* output) {
  StartTimer(0);
  const int checked = checkInput(input, params, output);
  if (checked != 0) return checked;
  ZQ_LOGD(kTag, "run() - %s checkInput, time %.2f ms.\n",
          camera_info_.GetRectifyParams().VERSION_NAME.c_str(), LapTimer(0));

  // The answer needs no test, because a failing OpenCL warp is replaced inside the step.
  processImage(input, output);
  ZQ_LOGD(kTag, "run() - process image, time %.2f ms.\n", LapTimer(0));

  const int detected = detectFeatures(output);
  if (detected != 0) return detected;
  ZQ_LOGD(kTag, "run() - detect features, time %.2f ms.\n", LapTimer(0));

  const int rectified = rectifyV2(input, output);
  if (rectified != 0) return rectified;
  ZQ_LOGD(kTag, "run() - rectification, time %.2f ms.\n", LapTimer(0));
  return 0;
}

int RectifyJacobianManager::checkInput(const RectifyInputImages* input,
                                       const RectifyRunParams* params,
                                       RectifyOutputParams* output) {
  // Fetched ahead of the null tests because their messages print it; params may still be null
  // here.
  const char* version = params != nullptr ? params->rectify_params_.VERSION_NAME.c_str() : "";
  // Tested first, so a call with all three pointers null answers 18 and not 5.
  if (output == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian output is nullptr!\n", __LINE__, version);
    return kNoOutputError;
  }
  if (input == nullptr || params == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian input is nullptr!\n", __LINE__, version);
    return kMainImageError;
  }
  CameraInfo::DumpInputImages(input->main_, input->aux_, params->rectify_params_.VERSION_NAME);
  // The main view must match this size exactly: a setting of 640 x 480 refuses a 640 x 360 view
  // with 5.
  const int rectW = params->ratio_params_.RECT_IMG_WID;
  const int rectH = params->ratio_params_.RECT_IMG_HEI;
  const cv::Mat& main = input->main_;
  const cv::Mat& aux = input->aux_;
  // Empty views and a rectified size of nothing are refused here: no later
  // step has anything to work on.
  if (main.empty() || rectW <= 0 || rectH <= 0 || main.cols != rectW || main.rows != rectH) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian main(%d, %d), Init(%d, %d)!\n", __LINE__, version,
            main.cols, main.rows, rectW, rectH);
    return kMainImageError;
  }
  if (aux.empty()) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian aux(%d, %d), Init(%d, %d)!\n", __LINE__, version,
            aux.cols, aux.rows, rectW, rectH);
    return kMainImageError;
  }
  // main already has the rectified size here, so this ties the auxiliary view to that size as
  // well.
  if (aux.cols != main.cols || aux.rows != main.rows) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian aux(%d, %d), Init(%d, %d)!\n", __LINE__, version,
            aux.cols, aux.rows, rectW, rectH);
    return kAuxImageError;
  }
  // Codes of the engine's checks go back unchanged, so run can answer values that have no constant
  // in this class.
  int code = camera_info_.CheckEngine();
  if (code != 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian camera params!\n", __LINE__, version);
    return code;
  }
  code = camera_info_.SwitchResolution(*params);
  if (code != 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian run params!\n", __LINE__, version);
    return code;
  }
  code = camera_info_.CheckCalibration();
  if (code != 0) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian calibration params!\n", __LINE__, version);
    return code;
  }
  camera_info_.SetupCameras();
  const CCaliParams cali = camera_info_.GetCaliParams();
  // cali prints 1 when IsDistortionOff is false, and mass prints 1 when after_sales is 0 or less.
  ZQ_LOGD(kTag, "CAC[%d]: %s, cali(%d), board(%d), mass(%d), epipolar(%d).\n", __LINE__,
          camera_info_.GetRectifyParams().VERSION_NAME.c_str(),
          camera_info_.IsDistortionOff() ? 0 : 1, cali.board_params.BOARD_TYPE,
          cali.control_params.after_sales > 0 ? 0 : 1,
          camera_info_.GetRectifyParams().epipolar_flag);
  return 0;
}

}  // namespace zq
