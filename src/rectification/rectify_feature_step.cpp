// zq::RectifyJacobianManager::detectFeatures: the feature step of a run. It
// matches points between the two warped grey views (dense inverse search
// flow, densified by tracked corners when the flow points are few or badly
// spread), cleans them with RANSAC over the fundamental matrix and the
// homography, maps them back into the camera coordinates of the pair (main
// points into the turned frame), estimates the auxiliary lens distortion
// online when the calibration carries none, and filters the pairs with the
// rotation-homography model. Results: points_main_ / points_aux_ of the
// output record and, with self-calibration, the correction coefficients.
#include <cmath>

#include "base/logging.h"
#include "features/feature_module.h"
#include "imgproc/img_process.h"
#include "mapper/mapper.h"
#include "ransac/ransac_point.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/self_calibration.h"

namespace zq {

namespace {

constexpr const char* kTag = internal::kRectifyTag;
// Base count of the dense matcher's samples, grown with the in-plane turn.
constexpr float kFlowPoints = 400.0f;
// Corners the densification may add.
constexpr int kMaxCorners = 200;
// Lower bound of the rotation-homography inlier threshold, pixels.
constexpr float kKrkThreshold = 0.99f;

bool NonEmpty(const cv::Mat& m) { return m.data != nullptr && m.total() != 0; }

}  // namespace

// Timing messages lap stopwatch slot 1; their arguments are evaluated only
// when the message is written, so with debug logging off the slot keeps the
// start of the step.
int RectifyJacobianManager::detectFeatures(RectifyOutputParams* output) {
  StartTimer(1);
  FeatureModule features;
  const CameraPairParams pair = camera_info_.GetCameraPair();
  const cv::Mat turn = pair.turn_;
  const cv::Mat km = pair.camera_main_;
  const cv::Mat ka = pair.camera_aux_;
  const RectifyParams settings = camera_info_.GetRectifyParams();
  const char* version = settings.VERSION_NAME.c_str();
  const float thrF = settings.RECT_RANSAC_FPOLAR;
  const float thrH = settings.RECT_RANSAC_HPOLAR;
  const int continuous = internal::RoundHalfEven(settings.RECT_LAST_PARAMS) % 2;
  const int mode = settings.RECT_RECTIFY_MODE;

  RectifyWarpParams& warp = output->warp_params_;
  const float h01 = static_cast<float>(internal::ValueAt(warp.warp_map_main_, 0, 1));
  const int count = static_cast<int>(std::nearbyint(std::fabs(h01) * kFlowPoints + kFlowPoints));
  const int level = mode + 10 * continuous;
  const bool useInitialFlow = NonEmpty(warp.flow_main_) && NonEmpty(warp.flow_aux_);

  // Stage 1: dense matching.
  const int matched = features.MatchByDisFlow(warp.gray_main_, warp.gray_aux_, warp.flow_main_,
                                              warp.flow_aux_, warp.flow_points_main_,
                                              warp.flow_points_aux_, count, level, useInitialFlow);
  if (matched >= 1) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian D-feature error!\n", __LINE__, version);
    return kDenseFeatureError;
  }
  const bool leftFlow = matched < 0;
  ZQ_LOGD(kTag, "feature1 %d, time %.2f ms.\n", warp.flow_points_main_.rows, LapTimer(1));

  // Stage 2: RANSAC over the fundamental matrix and the homography.
  cv::Mat& pointsMain = output->points_main_;
  cv::Mat& pointsAux = output->points_aux_;
  if (!RansacPoint::Ransac(warp.flow_points_main_, warp.flow_points_aux_, pointsMain, pointsAux,
                           RANSAC_FH, true, leftFlow, thrF, thrH)) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian ransac1 < 9!\n", __LINE__, version);
    return kRansacError;
  }
  ZQ_LOGD(kTag, "ransac1 %d, time %.2f ms.\n", pointsMain.rows, LapTimer(1));

  // Stage 3: corners where the flow points are few or badly spread.
  if (settings.RECT_LKFLOW_MODE != 0 &&
      ImgProcess::CheckPointsDistribution(
          pointsMain, cv::Size(warp.gray_main_.cols, warp.gray_main_.rows)) != 0) {
    cv::Mat cornersMain = pointsMain.clone();
    cv::Mat cornersAux;
    features.TrackCorners(warp.gray_main_, warp.gray_aux_, cornersMain, cornersAux, kMaxCorners);
    ZQ_LOGD(kTag, "feature2 %d, time %.2f ms.\n", cornersMain.rows, LapTimer(1));
    if (RansacPoint::Ransac(cornersMain, cornersAux, cornersMain, cornersAux, RANSAC_FH, true,
                            leftFlow, thrF, thrH)) {
      pointsMain.push_back(cornersMain);
      pointsAux.push_back(cornersAux);
    }
    ZQ_LOGD(kTag, "ransac2 %d, time %.2f ms.\n", pointsMain.rows, LapTimer(1));
  }

  // Back into the cameras' coordinates: the main points into the turned
  // frame of the model, the auxiliary points unturned.
  cv::Mat toMain = turn * internal::Inverse(warp.warp_map_main_);
  if (toMain.type() != CV_32F) toMain.convertTo(toMain, CV_32F);
  pointsMain = Mapper::TransformPoints(pointsMain, toMain);
  pointsAux = Mapper::TransformPoints(pointsAux, internal::Inverse(warp.warp_map_aux_));

  // Self-calibration of the auxiliary distortion when the calibration has
  // none.
  if (continuous == 1 && camera_info_.IsDistortionOff()) {
    // The image step undistorted the auxiliary view with these: put the
    // points back where the lens saw them.
    coeffs_aux_.copyTo(warp.prev_coeffs_aux_);
    pointsAux = Mapper::DistortPoints(pointsAux, ka, coeffs_aux_);
  }
  if (camera_info_.IsDistortionOff()) {
    SelfCalibData calib;
    SelfCalibrate(calib, turn, km, ka, pointsMain, pointsAux, coeffs_main_, coeffs_aux_);
    coeffs_aux_ = camera_info_.UpdateCamera(coeffs_aux_, false);
    coeffs_aux_.copyTo(warp.coeffs_aux_);
    pointsAux = Mapper::UndistortPoints(pointsAux, ka, coeffs_aux_);
    ZQ_LOGD(kTag, "self calibration, time %.2f ms.\n", LapTimer(1));
  }

  // Stage 4: the rotation-homography model of the pair.
  if (!RansacPoint::RansacKRK(km, ka, pointsMain, pointsAux, pointsMain, pointsAux, turn,
                              kKrkThreshold)) {
    ZQ_LOGE(kTag, "[ERROR][%d] %s Jacobian rk_ransac < 9!\n", __LINE__, version);
    return kRotationRansacError;
  }
  ZQ_LOGD(kTag, "rk_ransac %d, time %.2f ms.\n", pointsMain.rows, LapTimer(1));
  return 0;
}

}  // namespace zq
