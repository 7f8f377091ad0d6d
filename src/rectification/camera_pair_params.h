// zq::CameraPairParams: the camera models of the rectified pair at the
// working (rectified) resolution: camera matrices of both views, their
// calibration matrices and distortion, the rotation and translation of the
// calibration, the in-plane turn that levels the baseline with its shrinking
// scale, the scale to the output remap tables, the optimiser's start and
// result transforms, and the baseline, disparity and error figures.
//
// Built by the camera set-up of zq::CameraInfo, refined by the rectification
// optimiser, turned into remap tables by the map builders. A fresh record
// holds 3 x 3 CV_32F identities in every matrix except the two distortion
// vectors (1 x 8 CV_32F zeros).
//
// Copies (construction and assignment) share the matrix buffers and copy the
// scalars: whoever changes a matrix of a copy assigns it a new matrix rather
// than writing into the shared one. Not thread-safe.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {

struct CameraPairParams {
  CameraPairParams();

  cv::Mat camera_main_;        // main camera matrix, working resolution
  cv::Mat camera_aux_;         // auxiliary camera matrix, working resolution
  cv::Mat calib_camera_main_;  // main camera matrix of the calibration, working resolution
  cv::Mat calib_camera_aux_;   // auxiliary camera matrix of the calibration
  cv::Mat dist_main_;          // 1 x 8, k1 k2 p1 p2 k3 k4 k5 k6
  cv::Mat dist_aux_;           // 1 x 8
  cv::Mat rotation_;           // main to auxiliary rotation of the calibration
  cv::Mat translation_;        // translation of the calibration (3 x 1 once set)
  cv::Mat turn_;               // in-plane turn about the image centre levelling the baseline
  cv::Mat turn_scale_;         // scale (at most 1) about the centre keeping the turned image in
  cv::Mat map_scale_;          // working resolution to the output remap tables
  cv::Mat init_turn_main_;     // copy of turn_: optimiser start of the main view
  cv::Mat init_turn_aux_;      // copy of turn_: optimiser start of the auxiliary view
  cv::Mat init_uncalib_;       // turn_ x nominal main x inverse nominal auxiliary matrix
  cv::Mat init_calib_;         // turn_ x calibrated main x R^-1 x inverse calibrated auxiliary
  cv::Mat opt_camera_main_;    // optimised main camera matrix
  cv::Mat opt_camera_aux_;     // optimised auxiliary camera matrix
  cv::Mat opt_rotation_;       // optimised main to auxiliary rotation (3 x 3)
  cv::Mat rectify_main_;       // rectifying transform of the main view
  cv::Mat rectify_aux_;        // rectifying transform of the auxiliary view

  int32_t after_sales_ = 0;       // after-sales mark of the calibration
  float focal_length_ = 10.0f;    // fx of camera_main_, pixels
  float baseline_ = 10.0f;        // in-plane baseline length (module units)
  float baseline_angle_ = 0.0f;   // angle of the in-plane turn, radians
  float epipolar_error_ = 10.0f;  // mean absolute vertical residual, pixels
  float max_disparity_ = 16.0f;   // robust largest horizontal disparity
  float min_disparity_ = 0.0f;    // robust smallest horizontal disparity
  float near_disparity_ = 30.0f;  // baseline x nominal main focal length / 300
};

}  // namespace zq
