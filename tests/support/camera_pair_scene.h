// Synthetic matched points of a calibrated camera pair, for the tests of the
// rotation-homography filter and the self-calibration.
//
// Scene points X (main camera frame, depths 1 to 6 m) are seen by the main
// camera as turn x Km x X and by the auxiliary camera, displaced by
// `baseline` along the in-plane direction `baselineAngle` of the main frame
// and turned by the main-to-aux rotation R, as Ka x distort(R (X - t)) with
// the radial coefficients k1, k2 applied in normalised coordinates. `turn`
// rotates the image plane about the main principal point so that the
// baseline becomes horizontal: every pair then shares its row under the model
// H = turn K R^-1 Ka^-1 (K = Km), up to the noise. Rows (x, y, id) of
// CV_64F, ids 0, 1, 2 ...
//
// Header-only; every call draws from its own seeded generator.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace zqtest {

struct CameraPairScene {
  cv::Matx33d mainK{1000.0, 0.0, 640.0, 0.0, 1000.0, 360.0, 0.0, 0.0, 1.0};
  cv::Matx33d auxK{1012.0, 0.0, 646.0, 0.0, 1012.0, 355.0, 0.0, 0.0, 1.0};
  cv::Vec3d rotation{0.012, -0.02, 0.015};  // main-to-aux rotation vector, radians
  double baseline = 20.0;                   // mm
  double baselineAngle = 0.0;               // radians, in the main image plane
  double k1 = 0.0;                          // auxiliary radial distortion
  double k2 = 0.0;
  cv::Size frame{1280, 720};

  // The in-plane turn about the main principal point that takes the baseline
  // direction to the x axis.
  cv::Matx33d Turn() const {
    const double c = std::cos(baselineAngle);
    const double s = std::sin(baselineAngle);
    const double px = mainK(0, 2);
    const double py = mainK(1, 2);
    const cv::Matx33d toCentre(1, 0, -px, 0, 1, -py, 0, 0, 1);
    const cv::Matx33d back(1, 0, px, 0, 1, py, 0, 0, 1);
    const cv::Matx33d r(c, s, 0, -s, c, 0, 0, 0, 1);
    return back * r * toCentre;
  }

  cv::Matx33d R() const {
    cv::Matx33d r;
    cv::Rodrigues(rotation, r);
    return r;
  }
};

struct ScenePairs {
  cv::Mat main;  // N x 3 CV_64F
  cv::Mat aux;
};

// `count` pairs whose main points lie inside `region` (default: the frame
// with a 20 pixel margin) and whose auxiliary points lie inside the frame,
// each coordinate moved by uniform noise in [-noise, noise].
inline ScenePairs MakeScenePairs(const CameraPairScene& s, int count, double noise, uint32_t seed,
                                 cv::Rect region = cv::Rect()) {
  if (region.area() == 0) region = cv::Rect(20, 20, s.frame.width - 40, s.frame.height - 40);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(region.x, region.x + region.width);
  std::uniform_real_distribution<double> uy(region.y, region.y + region.height);
  std::uniform_real_distribution<double> depth(1000.0, 6000.0);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  const cv::Matx33d kmInv = s.mainK.inv();
  const cv::Matx33d turn = s.Turn();
  const cv::Matx33d r = s.R();
  const cv::Vec3d t(s.baseline * std::cos(s.baselineAngle), s.baseline * std::sin(s.baselineAngle),
                    0.0);
  ScenePairs out;
  out.main.create(0, 3, CV_64F);
  out.aux.create(0, 3, CV_64F);
  while (out.main.rows < count) {
    const cv::Vec3d pixel(ux(rng), uy(rng), 1.0);
    const cv::Vec3d X = kmInv * pixel * depth(rng);
    const cv::Vec3d m = turn * (s.mainK * X);
    const cv::Vec3d c = r * (X - t);
    const double xn = c[0] / c[2];
    const double yn = c[1] / c[2];
    const double r2 = xn * xn + yn * yn;
    const double radial = 1.0 + s.k1 * r2 + s.k2 * r2 * r2;
    const cv::Vec3d a = s.auxK * cv::Vec3d(xn * radial, yn * radial, 1.0);
    if (a[0] < 0 || a[1] < 0 || a[0] >= s.frame.width || a[1] >= s.frame.height) continue;
    const double id = out.main.rows;
    const cv::Mat mainRow =
        (cv::Mat_<double>(1, 3) << m[0] / m[2] + jitter(rng), m[1] / m[2] + jitter(rng), id);
    const cv::Mat auxRow = (cv::Mat_<double>(1, 3) << a[0] + jitter(rng), a[1] + jitter(rng), id);
    out.main.push_back(mainRow);
    out.aux.push_back(auxRow);
  }
  return out;
}

}  // namespace zqtest
