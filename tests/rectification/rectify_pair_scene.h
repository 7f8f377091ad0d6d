// A camera-pair record and optimiser data built from the synthetic matched
// points of zqtest::CameraPairScene, for the tests of the rectification
// optimiser: the record's calibration is the scene's, with its rotation
// optionally perturbed, so the start model rectify_aux_ = turn K R^-1 Ka^-1
// puts the pairs on common rows only when the perturbation is zero.
//
// Header-only; every call builds fresh records.
#pragma once

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "rectification/camera_pair_params.h"
#include "rectification/rectify_optimize_data.h"
#include "support/camera_pair_scene.h"

namespace zqtest {
namespace rect {

inline cv::Mat ToFloat(const cv::Matx33d& m) {
  cv::Mat f;
  cv::Mat(m).convertTo(f, CV_32F);
  return f;
}

// The record of `scene` with its rotation turned further by `perturb`
// (rotation vector, radians) applied after the scene's rotation.
inline zq::CameraPairParams ScenePair(const CameraPairScene& scene,
                                      cv::Vec3d perturb = cv::Vec3d()) {
  cv::Matx33d dr;
  cv::Rodrigues(perturb, dr);
  const cv::Matx33d r = dr * scene.R();
  zq::CameraPairParams p;
  p.camera_main_ = ToFloat(scene.mainK);
  p.camera_aux_ = ToFloat(scene.auxK);
  p.calib_camera_main_ = ToFloat(scene.mainK);
  p.calib_camera_aux_ = ToFloat(scene.auxK);
  p.rotation_ = ToFloat(r);
  p.turn_ = ToFloat(scene.Turn());
  p.init_turn_main_ = p.turn_.clone();
  p.init_turn_aux_ = p.turn_.clone();
  p.init_calib_ = ToFloat(scene.Turn() * scene.mainK * r.inv() * scene.auxK.inv());
  p.focal_length_ = static_cast<float>(scene.mainK(0, 0));
  p.baseline_ = static_cast<float>(scene.baseline);
  return p;
}

inline zq::RectifyOptimizeData SceneData(const ScenePairs& pairs) {
  zq::RectifyOptimizeData d;
  d.points_main_ = pairs.main;
  d.points_aux_ = pairs.aux;
  return d;
}

// Mean |dy| of the pairs under the homography h of the auxiliary points.
inline double MeanAbsDy(const ScenePairs& pairs, const cv::Mat& h) {
  cv::Mat hd;
  h.convertTo(hd, CV_64F);
  const cv::Matx33d g(hd.ptr<double>());
  double sum = 0.0;
  for (int i = 0; i < pairs.main.rows; ++i) {
    const cv::Vec3d a = g * cv::Vec3d(pairs.aux.at<double>(i, 0), pairs.aux.at<double>(i, 1), 1.0);
    sum += std::abs(pairs.main.at<double>(i, 1) - a[1] / a[2]);
  }
  return pairs.main.rows > 0 ? sum / pairs.main.rows : 0.0;
}

}  // namespace rect
}  // namespace zqtest
