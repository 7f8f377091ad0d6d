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

int RectifyJacobianManager::finishRectification(const RectifyParams& settings,
                                                CameraPairParams pair,
                                                RectifyOutputParams* output) {
  if (pair.epipolar_error_ > settings.RECT_ERROR &&
      internal::RoundHalfAway(settings.RECT_OUTPUT_MAPS) == 0) {
    return kRectifyError;
  }
  const bool buildMaps = camera_info_.AdjustOutputMaps(&pair.rectify_aux_);
  camera_info_.SetCameraPair(pair);
  const int epipolar = settings.epipolar_flag;
  cv::Mat m = Product(pair.map_scale_, pair.turn_scale_);

  RectifyCameraParams& camera = output->camera_params_;
  camera.epipolar_flag_ = epipolar;
  camera.intrinsic_warp_main_ =
      Product(pair.opt_camera_main_, internal::Inverse(pair.calib_camera_main_));
  camera.intrinsic_warp_aux_ =
      Product(pair.opt_camera_aux_, internal::Inverse(pair.calib_camera_aux_));
  camera.camera_main_ = pair.opt_camera_main_;
  camera.camera_aux_ = pair.opt_camera_aux_;
  camera.rotation_vector_ = Mapper::EulerToMatrix(pair.opt_rotation_, CV_32F);
  camera.translation_ = pair.translation_;
  camera.turn_ = Product(pair.turn_scale_, pair.turn_);
  camera.map_scale_ = pair.map_scale_;
  if (epipolar == 1) m = Product(pair.map_scale_, internal::Inverse(pair.turn_));
  camera.rectify_main_ = Product(m, pair.rectify_main_);
  camera.rectify_aux_ = Product(m, pair.rectify_aux_);

  RectifyMapTable& table = output->map_table_;
  table.inverse_map_main_ = camera_info_.GetInverseMapMain();
  if (buildMaps) {
    camera_info_.CreateRectifyMaps(camera_info_.GetMapSize(), camera.rectify_main_,
                                   camera.rectify_aux_, &table.map_main_, &table.map_aux_,
                                   coeffs_main_.clone(), coeffs_aux_.clone());
  }

  const float m00 = m.at<float>(0, 0);
  output->run_count_ += 1;
  output->focal_length_ = pair.focal_length_ * m00;
  output->baseline_ = pair.baseline_;
  output->baseline_angle_ = pair.baseline_angle_ * kDegreesPerRadian;
  output->epipolar_error_ = pair.epipolar_error_ * m.at<float>(1, 1);
  output->min_disparity_ = pair.min_disparity_ * m00;
  output->max_disparity_ = pair.max_disparity_ * m00;
  // The main points come back from the turned frame to the camera's, where
  // the auxiliary points already are.
  if (!output->points_main_.empty()) {
    output->points_main_ =
        FloatOf(Mapper::TransformPoints(output->points_main_, internal::Inverse(pair.turn_)));
  }
  output->points_aux_ = FloatOf(output->points_aux_);
  ZQ_LOGD(kTag, "output maps = %d, time %.2f ms.\n",
          internal::RoundHalfEven(settings.RECT_OUTPUT_MAPS), LapTimer(1));
  return 0;
}

}  // namespace zq
