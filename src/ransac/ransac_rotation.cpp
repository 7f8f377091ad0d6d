// zq::RansacPoint::RansacKRK: the rotation-homography filter of matched pairs.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "ransac/ransac_point.h"
#include "solver/optimizer.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// f, cx, cy and the rotation vector.
constexpr int kKrkParams = 6;
// Inlier threshold: the mean residual of the fit times this, clamped into
// [t, kMaxThresholdFactor x t].
constexpr float kThresholdScale = 1.25f;
constexpr float kMaxThresholdFactor = 3.0f;

bool IsSingle3x3(const cv::Mat& m) {
  return m.dims == 2 && m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

// H = E K R^-1 Kb^-1 for x = (f, cx, cy, rx, ry, rz): maps an auxiliary point
// into the main view.
cv::Matx33d RotationHomography(const double* x, const cv::Matx33d& E, const cv::Matx33d& auxK) {
  const cv::Matx33d K(x[0], 0.0, x[1], 0.0, x[0], x[2], 0.0, 0.0, 1.0);
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(x[3], x[4], x[5]), R);
  return E * K * R.inv(cv::DECOMP_LU) * auxK.inv(cv::DECOMP_LU);
}

// Row of the auxiliary point (x, y) mapped by H.
double MappedRow(const cv::Matx33d& H, double x, double y) {
  return (H(1, 0) * x + H(1, 1) * y + H(1, 2)) / (H(2, 0) * x + H(2, 1) * y + H(2, 2));
}

// The rows as contiguous doubles, 3 per pair, as the residual reads them.
cv::Mat Contiguous(const cv::Mat& points) {
  return points.isContinuous() ? points : points.clone();
}

}  // namespace

bool RansacPoint::RansacKRK(const cv::Mat& mainK, const cv::Mat& auxK, const cv::Mat& mainPoints,
                            const cv::Mat& auxPoints, cv::Mat& mainInliers, cv::Mat& auxInliers,
                            const cv::Mat& E, float threshold) {
  // E joins the two camera matrices in the 9 x 3 model the residual reads, so
  // it must be 3 x 3 as well.
  if (!IsSingle3x3(mainK) || !IsSingle3x3(auxK) || !IsSingle3x3(E)) {
    ZQ_LOGE(kTag, "[RP][%d] input K error.\n", __LINE__);
    return false;
  }
  if (mainPoints.size() != auxPoints.size() || mainPoints.rows < kMinPoints ||
      auxPoints.cols != 3 || mainPoints.type() != CV_64FC1 || auxPoints.type() != CV_64FC1) {
    ZQ_LOGE(kTag, "[RP][%d] input points error.\n", __LINE__);
    return false;
  }
  const int n = mainPoints.rows;
  const cv::Mat mainK64 = AsDoubleMat(mainK);
  const cv::Mat auxK64 = AsDoubleMat(auxK);

  const double f0 = mainK64.at<double>(0, 0);
  const double cx0 = mainK64.at<double>(0, 2);
  const double cy0 = mainK64.at<double>(1, 2);
  double x[kKrkParams] = {f0, cx0, cy0, 0.0, 0.0, 0.0};
  const double lo = 1.0 - kKrkIntrinsicRange;
  const double hi = 1.0 + kKrkIntrinsicRange;
  double lower[kKrkParams] = {lo * f0,          lo * cx0,         lo * cy0,
                              -kKrkMaxRotation, -kKrkMaxRotation, -kKrkMaxRotation};
  double upper[kKrkParams] = {hi * f0,         hi * cx0,        hi * cy0,
                              kKrkMaxRotation, kKrkMaxRotation, kKrkMaxRotation};

  // Rows 0-2 E, 3-5 the main and 6-8 the auxiliary camera matrix.
  cv::Mat model = AsDoubleMat(E);
  model.push_back(mainK64);
  model.push_back(auxK64);
  int counts[2] = {1, n};
  const cv::Mat mainData = Contiguous(mainPoints);
  const cv::Mat auxData = Contiguous(auxPoints);

  Optimizer optimizer;
  const int code =
      optimizer.Solve(&RansacPoint::KRKResidual, x, n, kKrkParams, lower, upper, counts,
                      model.ptr<double>(), const_cast<double*>(mainData.ptr<double>()),
                      const_cast<double*>(auxData.ptr<double>()), nullptr);
  const float error = optimizer.GetError(0);
  // A fit that met a non-finite residual may still pass the solver's verdict
  // (an infinite error does not grow); it is no fit.
  bool finite = std::isfinite(error);
  for (double v : x) finite = finite && std::isfinite(v);
  if (code != 0 || !finite) {
    ZQ_LOGD(kTag, "[RP][%d] ransac KRK opt fail.\n", __LINE__);
    return false;
  }

  const float limit =
      std::max(threshold, std::min(kMaxThresholdFactor * threshold, kThresholdScale * error));
  const cv::Matx33d H =
      RotationHomography(x, cv::Matx33d(model.ptr<double>(0)), cv::Matx33d(model.ptr<double>(6)));

  std::vector<int> kept;
  kept.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* p1 = mainData.ptr<double>(i);
    const double* p2 = auxData.ptr<double>(i);
    const double residual = std::fabs(p1[1] - MappedRow(H, p2[0], p2[1]));
    if (residual < static_cast<double>(limit)) kept.push_back(i);
  }

  // Assembled apart from the inputs, so that the outputs may be the inputs.
  cv::Mat keptMain(static_cast<int>(kept.size()), 3, CV_64FC1);
  cv::Mat keptAux(static_cast<int>(kept.size()), 3, CV_64FC1);
  const size_t rowBytes = 3 * sizeof(double);
  for (size_t k = 0; k < kept.size(); ++k) {
    std::memcpy(keptMain.ptr(static_cast<int>(k)), mainData.ptr(kept[k]), rowBytes);
    std::memcpy(keptAux.ptr(static_cast<int>(k)), auxData.ptr(kept[k]), rowBytes);
  }
  mainInliers = keptMain;
  auxInliers = keptAux;
  if (keptMain.rows >= kMinPoints) return true;
  ZQ_LOGD(kTag, "[RP][%d] ransac KRK points number < 9.\n", __LINE__);
  return false;
}

void RansacPoint::KRKResidual(int* m, int* n, double* x, double* fvec, int* iflag,
                              SolveErrorRecord* record, void* user1, void* user2, void* user3,
                              void* user4, void* user5, void* user6, void* /*user7*/) {
  *iflag = *n;
  Optimizer::ClampToBounds(x, *n, static_cast<const double*>(user1),
                           static_cast<const double*>(user2));
  const double* model = static_cast<const double*>(user4);
  const cv::Matx33d H = RotationHomography(x, cv::Matx33d(model), cv::Matx33d(model + 18));
  const int count = std::min(static_cast<const int*>(user3)[1], *m);
  const double* mainData = static_cast<const double*>(user5);
  const double* auxData = static_cast<const double*>(user6);
  for (int i = 0; i < count; ++i) {
    const double* p1 = mainData + 3 * static_cast<size_t>(i);
    const double* p2 = auxData + 3 * static_cast<size_t>(i);
    fvec[i] = p1[1] - MappedRow(H, p2[0], p2[1]);
  }
  Optimizer::RecordError(fvec, *m, 1, 1, record);
}

cv::Mat RansacPoint::AsDoubleMat(const cv::Mat& m) {
  const cv::Mat copy = m.clone();
  cv::Mat out;
  copy.convertTo(out, CV_64F);
  return out;
}

}  // namespace zq
