// zq::MotionFitModel: the six-parameter small-motion model of the camera
// between a reference frame and the current frame, fitted to three
// MotionPoint records. A reference point (X, Y, Z) moves to
//   X' = X - wz Y + wy Z + tx,  Y' = Y + wz X - wx Z + ty,  Z' = Z + wx Y - wy X + tz
// and projects to (fu X' / Z' + cx, fv Y' / Z' + cy); p = (wx, wy, wz, tx, ty,
// tz) is a small rotation (radians) and a translation in the unit of Z.
//
// The fit solves the 6 x 6 linear system of the three points with Eigen's
// column-pivoting Householder QR and uses its answer as it is, also for a
// degenerate sample (such a model simply scores low).
//
// A value object; const methods may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engines/coc/motion_point.h"

namespace zq {

class MotionFitModel {
 public:
  // Inlier ratio and count of one evaluation.
  struct Score {
    float ratio = 0.0f;  // inliers / points (0 for no points)
    int32_t inliers = 0;
  };

  // Builds K and fits the model to the three points.
  MotionFitModel(const MotionPoint& p1, const MotionPoint& p2, const MotionPoint& p3, float fu,
                 float fv, float cx, float cy, float baseline);

  // Solves the parameters from the three points (done by the constructor).
  void Fit();

  // Appends every point (in input order) to `inliers` when its reprojection
  // error is below `threshold`, otherwise to `outliers` (either may be null).
  Score Evaluate(const std::vector<MotionPoint>& points, std::vector<MotionPoint>* inliers,
                 std::vector<MotionPoint>* outliers, float threshold) const;

  // Distance between the projection of the moved point and (u', v'),
  // computed in double precision and rounded to float.
  float GetError(const MotionPoint& point) const;

  // (wx, wy, wz, tx, ty, tz).
  std::vector<float> GetParams() const;

  // The intrinsic matrix [[fu, 0, cx], [0, fv, cy], [0, 0, 1]], row-major.
  const std::array<float, 9>& K() const { return k_; }
  // The stereo baseline of the depths the points were lifted with.
  float baseline() const { return baseline_; }

 private:
  std::array<MotionPoint, 3> sample_;
  float fu_, fv_, cx_, cy_, baseline_;
  std::array<float, 36> a_{};  // system matrix, row-major
  std::array<float, 6> b_{};   // right-hand side
  std::array<float, 6> p_{};   // wx, wy, wz, tx, ty, tz
  std::array<float, 9> k_{};
};

}  // namespace zq
