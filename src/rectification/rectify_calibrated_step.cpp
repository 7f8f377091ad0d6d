// zq::RectifyJacobianManager: the calibrated rectification, and the output
// stage that accepts a camera pair and fills the output record with its
// camera record, remap tables, scalars and point sets.
#include "base/logging.h"
#include "calibration/mat_convert.h"
#include "mapper/mapper.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_jacobian_manager.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;
// Degrees per radian of the reported baseline angle.
constexpr float kDegreesPerRadian = 57.3f;
// Smallest usable focal length of the calibrated main camera, pixels.
constexpr double kMinFocalLength = 10.0;

cv::Mat Product(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat out = a * b;
  if (out.type() != CV_32F) out.convertTo(out, CV_32F);
  return out;
}

cv::Mat FloatOf(const cv::Mat& m) {
  cv::Mat out;
  if (!m.empty()) m.convertTo(out, CV_32F);
  return out;
}

}  // namespace

int RectifyJacobianManager::rectifyCalibrated(const RectifyInputImages* /*input*/,
                                              RectifyOutputParams* output) {
  StartTimer(1);
  const RectifyParams settings = camera_info_.GetRectifyParams();
  CameraPairParams pair = camera_info_.GetCameraPair();
  if (internal::ValueAt(pair.calib_camera_main_, 0, 0) < kMinFocalLength) {
    // No usable calibrated camera: nothing to start from.
    pair.epipolar_error_ = settings.RECT_ERROR + 0.01f;
  } else {
    // The calibrated transforms, as values of their own (the engine's pair
    // still shares the set-up's matrices).
    pair.opt_camera_main_ = pair.calib_camera_main_.clone();
    pair.opt_camera_aux_ = pair.calib_camera_aux_.clone();
    pair.opt_rotation_ = CvtToFloatMat(pair.rotation_);
    pair.rectify_main_ = pair.init_turn_aux_.clone();
    pair.rectify_aux_ = pair.init_calib_.clone();
    // Unrefined: the marker of a pair taken without correction.
    pair.epipolar_error_ = settings.RECT_ERROR - 0.01f;
  }
  ZQ_LOGD(kTag, "rectify calibrated %.2f < %.2f, time %.2f ms.\n",
          static_cast<double>(pair.epipolar_error_), static_cast<double>(settings.RECT_ERROR),
          LapTimer(1));
  return finishRectification(settings, pair, output);
}

}  // namespace zq
