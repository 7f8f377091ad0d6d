// A synthetic camera module and calibration for the rectification tests, and
// the views and settings of a run on them.
//
// Module: main camera 4000 x 3000 with a 4 mm lens on 2 um pixels (2000
// pixels of focal length), auxiliary camera 1600 x 1200 with 2 mm on 2 um
// (1000 pixels); baseline (10, 2) mm, so the turn that levels it is
// atan(0.2). Calibration: focal lengths and principal points near the
// nominal ones, a small rotation, a baseline Tx of 10.2 mm, mild distortion,
// a projection residual of 0.3. Run settings: no crop, rectified size
// 640 x 480, remap tables of the same size.
//
// Render() draws views that agree with a camera pair: a textured plane
// facing the main camera, seen through both calibrated cameras.
//
// Header-only; every call builds fresh records.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "rectification/camera_pair_params.h"
#include "rectification/rectify_jacobian_manager.h"

#include "rectification/rectify_config.h"
#include "rectification/rectify_input_images.h"
#include "rectification/rectify_run_params.h"

namespace zqtest {
namespace rect {

inline zq::ModuleParams Module() {
  zq::ModuleParams m;
  m.MODULE_NAME = "SYNTH";
  m.FOCUS_MAIN = 4.0f;
  m.CCD_MAIN = 0.002f;
  m.IMG_WID_MAIN = 4000;
  m.IMG_HEI_MAIN = 3000;
  m.FOCUS_AUX = 2.0f;
  m.CCD_AUX = 0.002f;
  m.IMG_WID_AUX = 1600;
  m.IMG_HEI_AUX = 1200;
  m.BASELINE_X = 10.0f;
  m.BASELINE_Y = 2.0f;
  return m;
}

// The calibration's rotation main to auxiliary.
inline cv::Mat Rotation() {
  cv::Mat r;
  cv::Rodrigues(cv::Vec3d(0.01, -0.02, 0.005), r);
  r.convertTo(r, CV_32F);
  return r;
}

inline CCaliParams Calibration() {
  CCaliParams c;
  c.k_main = (cv::Mat_<float>(3, 3) << 2010, 0, 2005, 0, 1990, 1495, 0, 0, 1);
  c.k_aux = (cv::Mat_<float>(3, 3) << 1005, 0, 802, 0, 995, 598, 0, 0, 1);
  c.d_main = (cv::Mat_<float>(1, 8) << -0.05f, 0.01f, 0.001f, -0.001f, 0, 0, 0, 0);
  c.d_aux = (cv::Mat_<float>(1, 8) << 0.03f, -0.02f, 0, 0.0005f, 0, 0, 0, 0);
  c.r_main_aux = Rotation();
  c.t_main_aux = (cv::Mat_<float>(3, 1) << 10.2f, 2.0f, 0.1f);
  c.quality[CCaliParams::kQualityProjErr] = 0.3f;
  c.module_params = Module();
  return c;
}

inline zq::RectifyConfig Config() {
  zq::RectifyConfig config;
  config.module_params_ = Module();
  config.cali_params_ = Calibration();
  return config;
}

inline zq::RectifyRunParams RunParams(int width = 640, int height = 480) {
  zq::RectifyRunParams p;
  zq::RatioParams& r = p.ratio_params_;
  r.RECT_CROP_FLAG = 0;
  r.CROP_IMG_WID_MAIN = 4000;
  r.CROP_IMG_HEI_MAIN = 3000;
  r.CROP_IMG_WID_AUX = 1600;
  r.CROP_IMG_HEI_AUX = 1200;
  r.RECT_IMG_WID = width;
  r.RECT_IMG_HEI = height;
  r.RECT_IMG_WID_RATIO = 1.0f;
  r.RECT_IMG_HEI_RATIO = 1.0f;
  p.rectify_params_.VERSION_NAME = "synth";
  return p;
}

// Textured views of the size (BGR main, grey auxiliary, as the depth stage
// hands them).
inline zq::RectifyInputImages Views(int width = 640, int height = 480) {
  zq::RectifyInputImages in;
  in.main_.create(height, width, CV_8UC3);
  in.aux_.create(height, width, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(in.main_, cv::RNG::UNIFORM, 0, 256);
  rng.fill(in.aux_, cv::RNG::UNIFORM, 0, 256);
  return in;
}

// A camera pair in which both cameras are the same: equal camera matrices
// (the module's nominal ones), no distortion, no rotation, a horizontal
// baseline.
inline zq::RectifyConfig IdentityPairConfig() {
  zq::RectifyConfig config;
  config.module_params_ = Module();
  config.module_params_.FOCUS_AUX = 4.0f;
  config.module_params_.IMG_WID_AUX = 4000;
  config.module_params_.IMG_HEI_AUX = 3000;
  config.module_params_.BASELINE_Y = 0.0f;
  CCaliParams& c = config.cali_params_;
  c.k_main = (cv::Mat_<float>(3, 3) << 2000, 0, 2000, 0, 2000, 1500, 0, 0, 1);
  c.k_aux = c.k_main.clone();
  c.t_main_aux = (cv::Mat_<float>(3, 1) << 10.0f, 0.0f, 0.0f);
  c.quality[CCaliParams::kQualityProjErr] = 0.2f;
  c.module_params = config.module_params_;
  return config;
}

inline zq::RectifyRunParams IdentityPairRunParams(int width = 640, int height = 480) {
  zq::RectifyRunParams p = RunParams(width, height);
  p.ratio_params_.CROP_IMG_WID_AUX = 4000;
  p.ratio_params_.CROP_IMG_HEI_AUX = 3000;
  return p;
}

// The CV_32FC2 map whose every element is its own position.
inline cv::Mat IdentityMap(const cv::Size& size) {
  cv::Mat map(size, CV_32FC2);
  for (int y = 0; y < size.height; ++y) {
    auto* row = map.ptr<cv::Vec2f>(y);
    for (int x = 0; x < size.width; ++x) row[x] = cv::Vec2f(float(x), float(y));
  }
  return map;
}

// Views of a textured plane parallel to the main image plane, seen through
// the working cameras of `pair` (camera matrices, distortion, the
// calibration's rotation and translation main to auxiliary), at the depth
// that gives the plane `disparity` pixels of disparity along the baseline.
// BGR main, grey auxiliary, as the depth stage hands them over.
inline zq::RectifyInputImages Render(const zq::CameraPairParams& pair, const cv::Size& size,
                                     double disparity = 4.0, uint32_t seed = 3) {
  cv::Mat km, ka, dm, da, r, t;
  pair.camera_main_.convertTo(km, CV_64F);
  pair.camera_aux_.convertTo(ka, CV_64F);
  pair.dist_main_.convertTo(dm, CV_64F);
  pair.dist_aux_.convertTo(da, CV_64F);
  pair.rotation_.convertTo(r, CV_64F);
  pair.translation_.convertTo(t, CV_64F);
  const double f = km.at<double>(0, 0);
  const double z = f * cv::norm(t) / disparity;
  // Texture in the main camera's pinhole pixels, with a margin all round.
  const int margin = size.width / 4;
  cv::Mat cells(size.height / 3 + margin, size.width / 3 + margin, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(cells, cv::RNG::UNIFORM, cv::Scalar(40), cv::Scalar(230));
  cv::Mat texture;
  cv::resize(cells, texture, cv::Size(), 3, 3, cv::INTER_NEAREST);
  cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0);

  std::vector<cv::Point2d> pixels;
  pixels.reserve(static_cast<size_t>(size.area()));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) pixels.emplace_back(x, y);
  }
  const cv::Mat rt = r.t();
  const cv::Mat centre = -rt * t;  // auxiliary centre in the main frame
  auto view = [&](const cv::Mat& k, const cv::Mat& d, bool aux) {
    std::vector<cv::Point2d> rays;
    cv::undistortPoints(pixels, rays, k, d);
    cv::Mat map(size, CV_32FC2);
    for (int i = 0; i < size.area(); ++i) {
      cv::Mat dir = (cv::Mat_<double>(3, 1) << rays[i].x, rays[i].y, 1.0);
      cv::Mat origin = cv::Mat::zeros(3, 1, CV_64F);
      if (aux) {
        dir = rt * dir;
        origin = centre;
      }
      const double s = (z - origin.at<double>(2)) / dir.at<double>(2);
      const double px = (origin.at<double>(0) + s * dir.at<double>(0)) / z;
      const double py = (origin.at<double>(1) + s * dir.at<double>(1)) / z;
      map.at<cv::Vec2f>(i / size.width, i % size.width) =
          cv::Vec2f(static_cast<float>(f * px + km.at<double>(0, 2) + margin),
                    static_cast<float>(f * py + km.at<double>(1, 2) + margin));
    }
    cv::Mat out;
    cv::remap(texture, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
  };
  zq::RectifyInputImages in;
  cv::cvtColor(view(km, dm, false), in.main_, cv::COLOR_GRAY2BGR);
  in.aux_ = view(ka, da, true);
  return in;
}

// Views that agree with the camera pair the manager sets up for `config` and
// `params` (its working cameras, found by one run of a manager of its own on
// the rig's random views), at the rectified size of `params`.
inline zq::RectifyInputImages RenderFor(const zq::RectifyConfig& config,
                                        const zq::RectifyRunParams& params,
                                        double disparity = 4.0) {
  zq::RectifyJacobianManager manager;
  manager.init(&config);
  const cv::Size size(params.ratio_params_.RECT_IMG_WID, params.ratio_params_.RECT_IMG_HEI);
  const zq::RectifyInputImages blank = Views(size.width, size.height);
  zq::RectifyOutputParams out;
  manager.run(&blank, &params, &out);
  return Render(manager.cameraInfo().GetCameraPair(), size, disparity);
}

}  // namespace rect
}  // namespace zqtest
