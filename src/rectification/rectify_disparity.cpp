// The disparity range of the optimised pair: the refinement of its smallest
// disparity on the textured dense-flow matches, and the horizontal shift of
// the rectified views that places that disparity.

#include <cmath>

#include <opencv2/core.hpp>

#include "imgproc/img_process.h"
#include "mapper/mapper.h"
#include "rectification/rectify_optimizer.h"

namespace zq {

namespace {

// Pairs whose rows differ by this much or more sort to the end.
constexpr double kBadRow = 2.0;
constexpr double kBadDisparity = 100000.0;
// Depth limits (in baseline units) of the refinement: a textured minimum
// within the disparity of this distance below the inlier minimum is taken...
constexpr double kTakeRatio = 240.0;
// ...a larger gap lowers the minimum by the disparity of this distance.
constexpr float kStepDistance = 480.0f;
// Where the plain shift puts the smallest disparity.
constexpr float kMinTarget = 0.25f;

double SumAbs(const cv::Mat& m) { return m.empty() ? 0.0 : cv::sum(cv::abs(m))[0]; }

cv::Mat Inverse64(const cv::Mat& m) { return Mapper::ConvertType(m, CV_64F).inv(cv::DECOMP_LU); }

}  // namespace

void RefineMinDisparity(const RectifyOptimizeData& data, CameraPairParams& pair) {
  const RectifyWarpParams w = data.warp_params_;
  const cv::Mat& ka = pair.camera_aux_;
  if (w.flow_points_main_.empty() || w.flow_points_aux_.empty()) return;

  cv::Mat p;
  cv::Mat q;
  ImgProcess::FilterPointsByTexture(w.gray_aux_, w.flow_points_main_, w.flow_points_aux_, p, q);
  if (p.rows < 3 || q.rows != p.rows) return;

  p = Mapper::TransformPoints(
      p, Mapper::ConvertType(pair.turn_, CV_64F) * Inverse64(w.warp_map_main_));
  if (SumAbs(w.coeffs_aux_) >= 0.001) {
    q = Mapper::TransformPoints(q, Inverse64(w.warp_map_aux_));
    if (SumAbs(w.prev_coeffs_aux_) > 0.001) q = Mapper::DistortPoints(q, ka, w.prev_coeffs_aux_);
    q = Mapper::UndistortPoints(q, ka, w.coeffs_aux_);
    q = Mapper::TransformPoints(q, pair.rectify_aux_);
  } else {
    q = Mapper::TransformPoints(
        q, Mapper::ConvertType(pair.rectify_aux_, CV_64F) * Inverse64(w.warp_map_aux_));
  }
  const cv::Mat p64 = Mapper::ConvertType(p, CV_64F);
  const cv::Mat q64 = Mapper::ConvertType(q, CV_64F);
  cv::Mat d = p64.col(0) - q64.col(0);
  const cv::Mat g = cv::abs(p64.col(1) - q64.col(1));
  d.setTo(kBadDisparity, g >= kBadRow);
  cv::Mat sorted;
  cv::sort(d, sorted, cv::SORT_EVERY_COLUMN | cv::SORT_ASCENDING);
  const double m = (sorted.at<double>(1) + sorted.at<double>(2)) / 2.0;

  const float a = std::abs(pair.focal_length_ * pair.baseline_);
  const double ratio = a / (static_cast<double>(pair.min_disparity_) - m);
  if (ratio >= kTakeRatio) {
    pair.min_disparity_ = static_cast<float>(m);
  } else if (ratio > 0.0 && ratio < kTakeRatio) {
    pair.min_disparity_ = pair.min_disparity_ - a / kStepDistance;
  }
}

void ShiftDisparity(CameraPairParams& pair, bool nearRule) {
  const float mn = pair.min_disparity_;
  float s = mn - kMinTarget;
  if (mn > 0.0f && nearRule) {
    s = 0.0f;
    const float nd = pair.near_disparity_;
    if (mn > 0.25f * nd) s = nd * (nd * -0.0028f + 0.3185f) - 1.0f;
  }
  const cv::Mat shift =
      (cv::Mat_<float>(3, 3) << 1.0f, 0.0f, s, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  // Products into new matrices: assigning a product to a matrix of the same
  // size and type would write into its buffer, which other records may share.
  const cv::Mat main = shift * Mapper::ConvertType(pair.opt_camera_main_, CV_32F);
  const cv::Mat aux = shift * Mapper::ConvertType(pair.rectify_aux_, CV_32F);
  pair.opt_camera_main_ = main;
  pair.rectify_aux_ = aux;
  pair.max_disparity_ = pair.max_disparity_ - s;
  pair.min_disparity_ = pair.min_disparity_ - s;
}

}  // namespace zq
