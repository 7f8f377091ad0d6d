// zq::RectifyWarpParams: the working images, warps, flows and correction
// coefficients of one rectification run. A fresh record holds eight empty
// matrices and the two coefficient vectors as 1 x 8 32-bit float zeros.
//
// Copies (and copy assignment, member by member in order) share the matrix
// buffers. Not thread-safe.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

struct RectifyWarpParams {
  RectifyWarpParams();

  cv::Mat gray_main_;         // rectified 8-bit grey main view (image step)
  cv::Mat gray_aux_;          // rectified 8-bit grey auxiliary view
  cv::Mat warp_map_main_;     // 3 x 3 warp of the main grey view
  cv::Mat warp_map_aux_;      // 3 x 3 warp of the auxiliary grey view
  cv::Mat flow_main_;         // dense flow, main to auxiliary (feature step)
  cv::Mat flow_aux_;          // dense flow, auxiliary to main
  cv::Mat flow_points_main_;  // main points of the dense-flow matching
  cv::Mat flow_points_aux_;   // auxiliary points of the dense-flow matching
  cv::Mat prev_coeffs_aux_;   // 1 x 8 float, auxiliary coefficients before this frame
  cv::Mat coeffs_aux_;        // 1 x 8 float, auxiliary coefficients after this frame
};

}  // namespace zq
