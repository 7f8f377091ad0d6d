/*
 * Starts a camera pair in a neutral state: each 3 x 3 member, translation_ included, gets its own
 * identity from a separate Eye() call, so writing into one leaves the others alone, and
 * undistorting with the zero vectors moves nothing.
 */
#include "rectification/camera_pair_params.h"

namespace zq {

namespace {

cv::Mat Eye() { return cv::Mat::eye(3, 3, CV_32F); }

}  // namespace

CameraPairParams::CameraPairParams()
    : camera_main_(Eye()),
      camera_aux_(Eye()),
      calib_camera_main_(Eye()),
      calib_camera_aux_(Eye()),
      dist_main_(cv::Mat::zeros(1, 8, CV_32F)),
      dist_aux_(cv::Mat::zeros(1, 8, CV_32F)),
      rotation_(Eye()),
      translation_(Eye()),
      turn_(Eye()),
      turn_scale_(Eye()),
      map_scale_(Eye()),
      init_turn_main_(Eye()),
      init_turn_aux_(Eye()),
      init_uncalib_(Eye()),
      init_calib_(Eye()),
      opt_camera_main_(Eye()),
      opt_camera_aux_(Eye()),
      opt_rotation_(Eye()),
      rectify_main_(Eye()),
      rectify_aux_(Eye()) {}

}  // namespace zq
