/*
 * Starts both coefficient vectors as zeros, each with its own buffer.
 */
#include "rectification/rectify_warp_params.h"

namespace zq {

RectifyWarpParams::RectifyWarpParams()
    : prev_coeffs_aux_(cv::Mat::zeros(1, 8, CV_32F)), coeffs_aux_(cv::Mat::zeros(1, 8, CV_32F)) {}

}  // namespace zq
