// zq::RectifyJacobianManager::rectifyV2, the last step of a run: the
// rectification optimiser refines a copy of the engine's camera pair on the
// matched points of the feature step; the output stage (finishRectification)
// accepts or rejects the result against RECT_ERROR and, on acceptance, stores
// the pair in the engine and fills the output record.
#include <cmath>
#include <memory>

#include "base/logging.h"
#include "mapper/mapper.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_optimize_data.h"
#include "rectification/rectify_optimizer.h"
#include "solver/optimizer.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;
// Degrees per radian of the reported baseline angle.
constexpr float kDegreesPerRadian = 57.3f;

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

bool RectifyJacobianManager::AcceptsRectification(const RectifyParams& settings, float error) {
  // A non-finite error is no measure of the rows at all: rejected whatever
  // the output maps ask.
  if (!std::isfinite(error)) return false;
  return !(error > settings.RECT_ERROR && internal::RoundHalfAway(settings.RECT_OUTPUT_MAPS) == 0);
}

int RectifyJacobianManager::rectifyV2(const RectifyInputImages* input,
                                      RectifyOutputParams* output) {
  StartTimer(1);
  RectifyOptimizeData data;
  data.images_ = *input;
  data.warp_params_ = output->warp_params_;
  data.points_main_ = output->points_main_;
  data.points_aux_ = output->points_aux_;
  const RectifyParams settings = camera_info_.GetRectifyParams();
  // The optimiser works on a copy; it gives every matrix it writes data of
  // its own, so the engine's pair changes only when the result is accepted.
  CameraPairParams pair = camera_info_.GetCameraPair();
  {
    const std::shared_ptr<Optimizer> optimizer = std::make_shared<Optimizer>();
    OptimizeRectify(optimizer, data, settings, pair);
  }
  ZQ_LOGD(kTag, "rectify v2 %.2f < %.2f, time %.2f ms.\n",
          static_cast<double>(pair.epipolar_error_), static_cast<double>(settings.RECT_ERROR),
          LapTimer(1));
  const int code = finishRectification(settings, pair, output);
  if (code != 0) return code;
  // Writes only while the rectification dumps are switched on.
  CameraInfo::DumpRectifyImages(*output, input->main_, input->aux_, settings.VERSION_NAME);
  return 0;
}

int RectifyJacobianManager::finishRectification(const RectifyParams& settings,
                                                CameraPairParams pair,
                                                RectifyOutputParams* output) {
  if (!AcceptsRectification(settings, pair.epipolar_error_)) return kRectifyError;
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
