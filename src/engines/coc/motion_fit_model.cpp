/*
 * Turns three pairs of a 3-D point and its tracked pixel into a camera motion and measures how
 * well other points obey it. The constructor stores the sample and the intrinsics, then calls Fit,
 * which fills the linear system and leaves its solution in p_. GetError and Evaluate only read p_
 * and the intrinsics, so one fitted model can score a list of any length.
 */
#include "engines/coc/motion_fit_model.h"

#include <cmath>

#include <Eigen/Dense>

namespace zq {
namespace {

using Matrix6f = Eigen::Matrix<float, 6, 6, Eigen::RowMajor>;
using Vector6f = Eigen::Matrix<float, 6, 1>;

}  // namespace

MotionFitModel::MotionFitModel(const MotionPoint& p1, const MotionPoint& p2, const MotionPoint& p3,
                               float fu, float fv, float cx, float cy, float baseline)
    : sample_{p1, p2, p3}, fu_(fu), fv_(fv), cx_(cx), cy_(cy), baseline_(baseline) {
  k_ = {fu, 0.0f, cx, 0.0f, fv, cy, 0.0f, 0.0f, 1.0f};
  Fit();
}

// Multiplying each projection equation by its denominator Z' makes it linear in the six unknowns:
// du Z' = fu X' yields the u row and dv Z' = fv Y' the v row. Three points with two rows each give
// exactly six equations; point 1, for example, fills rows 2 and 3 of a_ (offsets 12 and 18).
void MotionFitModel::Fit() {
  for (size_t i = 0; i < sample_.size(); ++i) {
    const MotionPoint& q = sample_[i];
    const float du = q.u_cur - cx_;
    const float dv = q.v_cur - cy_;
    float* uRow = &a_[(2 * i) * 6];
    float* vRow = &a_[(2 * i + 1) * 6];
    // u row: (du Y, -(du X + fu Z), fu Y, -fu, 0, du) p = fu X - du Z
    uRow[0] = du * q.Y;
    uRow[1] = -(du * q.X + fu_ * q.Z);
    uRow[2] = fu_ * q.Y;
    uRow[3] = -fu_;
    uRow[4] = 0.0f;
    uRow[5] = du;
    b_[2 * i] = fu_ * q.X - du * q.Z;
    // v row: (dv Y + fv Z, -dv X, -fv X, 0, -fv, dv) p = fv Y - dv Z
    vRow[0] = dv * q.Y + fv_ * q.Z;
    vRow[1] = -dv * q.X;
    vRow[2] = -fv_ * q.X;
    vRow[3] = 0.0f;
    vRow[4] = -fv_;
    vRow[5] = dv;
    b_[2 * i + 1] = fv_ * q.Y - dv * q.Z;
  }
  const Eigen::Map<const Matrix6f> a(a_.data());
  const Eigen::Map<const Vector6f> b(b_.data());
  const Vector6f p = a.colPivHouseholderQr().solve(b);
  for (int i = 0; i < 6; ++i) p_[static_cast<size_t>(i)] = p(i);
}

float MotionFitModel::GetError(const MotionPoint& q) const {
  const float wx = p_[0], wy = p_[1], wz = p_[2], tx = p_[3], ty = p_[4], tz = p_[5];
  const float x = q.X - wz * q.Y + wy * q.Z + tx;
  const float y = q.Y + wz * q.X - wx * q.Z + ty;
  const float z = q.Z + wx * q.Y - wy * q.X + tz;
  const float u = fu_ * x / z + cx_;
  const float v = fv_ * y / z + cy_;
  const double du = static_cast<double>(u) - static_cast<double>(q.u_cur);
  const double dv = static_cast<double>(v) - static_cast<double>(q.v_cur);
  return static_cast<float>(std::sqrt(du * du + dv * dv));
}

// The two lists are not cleared here, so a caller that reuses them must empty them first. With 20
// of 50 points below the threshold the ratio is 0.4.
MotionFitModel::Score MotionFitModel::Evaluate(const std::vector<MotionPoint>& points,
                                               std::vector<MotionPoint>* inliers,
                                               std::vector<MotionPoint>* outliers,
                                               float threshold) const {
  Score score;
  for (const MotionPoint& q : points) {
    // A NaN error (degenerate model) compares false: an outlier.
    if (GetError(q) < threshold) {
      ++score.inliers;
      if (inliers != nullptr) inliers->push_back(q);
    } else if (outliers != nullptr) {
      outliers->push_back(q);
    }
  }
  if (!points.empty()) {
    score.ratio = static_cast<float>(score.inliers) / static_cast<float>(points.size());
  }
  return score;
}

std::vector<float> MotionFitModel::GetParams() const { return {p_.begin(), p_.end()}; }

}  // namespace zq
