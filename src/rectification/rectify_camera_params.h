// zq::RectifyCameraParams: the camera model of the rectified pair, written by
// a rectification run. Matrices are 3 x 3 32-bit float unless noted; a fresh
// record holds empty matrices and a zero flag.
//
// Copies share the matrix buffers. Not thread-safe.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {

struct RectifyCameraParams {
  int32_t epipolar_flag_ = 0;    // epipolar flag of the settings in force
  cv::Mat intrinsic_warp_main_;  // optimised main camera matrix x inverse calibrated one
  cv::Mat intrinsic_warp_aux_;   // the same for the auxiliary camera
  cv::Mat camera_main_;          // optimised main camera matrix
  cv::Mat camera_aux_;           // optimised auxiliary camera matrix
  cv::Mat rotation_vector_;      // 3 x 1, optimised relative rotation
  cv::Mat translation_;          // 3 x 1, translation of the calibration
  cv::Mat turn_;                 // shrinking scale x in-plane turn
  cv::Mat map_scale_;            // working resolution to remap-table size
  cv::Mat rectify_main_;         // homography of the main remap table
  cv::Mat rectify_aux_;          // homography of the auxiliary remap table
};

}  // namespace zq
