// Builders shared by the CoC engine tests: synthetic 3-D points under a known
// camera motion, a textured image with a planar disparity moved by a known
// camera motion, and the Android tag of a component.
//
// Header-only; every builder is deterministic (fixed seeds).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "engines/coc/motion_point.h"

namespace coctest {

inline std::string LogTag(const std::string& component) {
  std::string tag = "zqlog";
  const std::string module = zq::logging::GetLogModuleName();
  if (!module.empty()) tag += "/" + module;
  if (!component.empty()) tag += "/" + component;
  return tag;
}

// (wx, wy, wz, tx, ty, tz): small rotation in radians, translation in the
// unit of Z.
struct Motion {
  float wx = 0.0f, wy = 0.0f, wz = 0.0f, tx = 0.0f, ty = 0.0f, tz = 0.0f;
};

struct Camera {
  float fu = 250.0f, fv = 250.0f, cx = 160.0f, cy = 120.0f;
  int width = 320, height = 240;

  cv::Mat K() const { return (cv::Mat_<float>(3, 3) << fu, 0, cx, 0, fv, cy, 0, 0, 1); }
};

// The point (X, Y, Z) moved by the small-motion model and projected.
inline cv::Point2f MoveLinear(const Camera& c, const Motion& m, float X, float Y, float Z) {
  const float x = X - m.wz * Y + m.wy * Z + m.tx;
  const float y = Y + m.wz * X - m.wx * Z + m.ty;
  const float z = Z + m.wx * Y - m.wy * X + m.tz;
  return {c.fu * x / z + c.cx, c.fv * y / z + c.cy};
}

// Points spread over a volume in front of the camera that move exactly by
// `m` (inliers), in a fixed order.
inline std::vector<zq::MotionPoint> ExactPoints(const Camera& c, const Motion& m, int count,
                                                uint64_t seed = 11) {
  cv::RNG rng(seed);
  std::vector<zq::MotionPoint> points;
  for (int i = 0; i < count; ++i) {
    zq::MotionPoint p;
    p.Z = rng.uniform(40.0f, 120.0f);
    p.X = (rng.uniform(10.0f, c.width - 10.0f) - c.cx) * p.Z / c.fu;
    p.Y = (rng.uniform(10.0f, c.height - 10.0f) - c.cy) * p.Z / c.fv;
    p.u = c.fu * p.X / p.Z + c.cx;
    p.v = c.fv * p.Y / p.Z + c.cy;
    const cv::Point2f moved = MoveLinear(c, m, p.X, p.Y, p.Z);
    p.u_cur = moved.x;
    p.v_cur = moved.y;
    points.push_back(p);
  }
  return points;
}

// `p` with its tracked pixel thrown off by 10 to 40 pixels.
inline zq::MotionPoint Disturbed(zq::MotionPoint p, cv::RNG& rng) {
  const float angle = rng.uniform(0.0f, 6.2831855f);
  const float distance = rng.uniform(10.0f, 40.0f);
  p.u_cur += distance * std::cos(angle);
  p.v_cur += distance * std::sin(angle);
  return p;
}

// A deterministic texture with corners at two scales.
inline cv::Mat Texture(int width, int height, uint64_t seed = 5) {
  cv::RNG rng(seed);
  cv::Mat coarse(height / 8 + 1, width / 8 + 1, CV_8UC1);
  rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
  cv::Mat out;
  cv::resize(coarse, out, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  cv::Mat fine(height, width, CV_8UC1);
  rng.fill(fine, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.5);
  cv::addWeighted(out, 0.7, fine, 0.3, 0.0, out);
  cv::normalize(out, out, 0, 255, cv::NORM_MINMAX);
  return out;
}

// A scene of one plane seen by `camera`: its disparity a + b u + c v (8-bit,
// depth Z = fb / disparity for fb = (fu + fv) / 2 x baseline), a texture on
// it, and the view after a camera motion.
struct PlaneScene {
  Camera camera;
  float baseline = 10.0f;
  float a = 60.0f, b = 0.1f, c = 0.05f;  // disparity a + b u + c v
  cv::Mat reference;                     // texture
  cv::Mat disparity;                     // 8-bit
  cv::Mat current;                       // the texture seen after the motion
  cv::Mat homography;                    // 3 x 3 double, reference pixels to current pixels

  float fb() const { return (camera.fu + camera.fv) * 0.5f * baseline; }

  // The plane n . X = 1 of the disparity.
  cv::Vec3d Normal() const {
    const double f = fb();
    return {b * camera.fu / f, c * camera.fv / f, (a + b * camera.cx + c * camera.cy) / f};
  }

  // The current view after the rigid motion: rotation vector (wx, wy, wz),
  // translation (tx, ty, tz).
  void Move(const Motion& m) {
    cv::Mat R;
    cv::Rodrigues(cv::Vec3d(m.wx, m.wy, m.wz), R);
    const cv::Mat t = (cv::Mat_<double>(3, 1) << m.tx, m.ty, m.tz);
    const cv::Vec3d n = Normal();
    const cv::Mat nT = (cv::Mat_<double>(1, 3) << n[0], n[1], n[2]);
    cv::Mat K;
    camera.K().convertTo(K, CV_64F);
    homography = K * (R + t * nT) * K.inv();
    homography /= homography.at<double>(2, 2);
    cv::warpPerspective(reference, current, homography, reference.size(), cv::INTER_LINEAR,
                        cv::BORDER_REFLECT);
  }
};

// The default camera sees 320 x 240 pixels; another camera scales the
// disparity slopes with its width.
inline PlaneScene MakePlaneScene(const Camera& camera = Camera()) {
  PlaneScene s;
  s.camera = camera;
  s.b *= 320.0f / static_cast<float>(camera.width);
  s.c *= 320.0f / static_cast<float>(camera.width);
  s.reference = Texture(s.camera.width, s.camera.height);
  s.disparity.create(s.camera.height, s.camera.width, CV_8UC1);
  for (int v = 0; v < s.camera.height; ++v) {
    for (int u = 0; u < s.camera.width; ++u) {
      s.disparity.at<uint8_t>(v, u) = cv::saturate_cast<uint8_t>(s.a + s.b * u + s.c * v);
    }
  }
  return s;
}

// Largest distance between the images of the pixel grid (every 8th pixel)
// under two homographies.
inline double HomographyDistance(const cv::Mat& h1, const cv::Mat& h2, int width, int height) {
  std::vector<cv::Point2f> grid;
  for (int y = 0; y < height; y += 8) {
    for (int x = 0; x < width; x += 8) grid.emplace_back(float(x), float(y));
  }
  std::vector<cv::Point2f> a, b;
  cv::perspectiveTransform(grid, a, h1);
  cv::perspectiveTransform(grid, b, h2);
  double worst = 0.0;
  for (size_t i = 0; i < grid.size(); ++i) worst = std::max(worst, double(cv::norm(a[i] - b[i])));
  return worst;
}

}  // namespace coctest
