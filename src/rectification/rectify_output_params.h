// zq::RectifyOutputParams: the result of one rectification run. The depth
// stage constructs a fresh record right before every run and reads, after a
// run that returned 0, the two remap tables, the inverse main map, the
// optimised main camera matrix and the baseline.
//
// A fresh record: every matrix empty except the two coefficient vectors of
// the warp record (1 x 8 float zeros); every scalar 0 except max_disparity_
// 8.0. Members are released in reverse order. Copies share the matrix
// buffers. Not thread-safe.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "rectification/rectify_camera_params.h"
#include "rectification/rectify_map_table.h"
#include "rectification/rectify_warp_params.h"

namespace zq {

struct RectifyOutputParams {
  RectifyCameraParams camera_params_;
  RectifyMapTable map_table_;
  RectifyWarpParams warp_params_;
  int32_t run_count_ = 0;        // rectification passes that reached the output stage
  float focal_length_ = 0.0f;    // main focal length, pixels of the output maps
  float baseline_ = 0.0f;        // baseline length in the image plane (module units)
  float baseline_angle_ = 0.0f;  // in-plane angle of the baseline, degrees
  float epipolar_error_ = 0.0f;  // mean vertical residual, pixels of the output maps
  float min_disparity_ = 0.0f;   // robust smallest horizontal disparity
  float max_disparity_ = 8.0f;   // robust largest horizontal disparity
  cv::Mat points_main_;          // N x 3 (x, y, id), 32-bit float after a run
  cv::Mat points_aux_;
};

}  // namespace zq
