/*
 * Builds a fresh calibration record with identity cameras and rotation and no distortion or
 * translation; its scalars come from the reset that unpacking also uses.
 */
#include "calibration/cali_params.h"

#include <cstring>

CCaliParams::CCaliParams()
    : rotation(0),
      k_main(cv::Mat::eye(3, 3, CV_32F)),
      k_aux(cv::Mat::eye(3, 3, CV_32F)),
      d_main(cv::Mat::zeros(1, 8, CV_32F)),
      d_aux(cv::Mat::zeros(1, 8, CV_32F)),
      r_main_aux(cv::Mat::eye(3, 3, CV_32F)),
      t_main_aux(cv::Mat::zeros(3, 1, CV_32F)),
      checksum(0) {
  // Fills quality too, which the initialiser list leaves unset.
  ResetScalars();
  std::memset(version_tag, 0, sizeof(version_tag));
}

void CCaliParams::ResetScalars() {
  rotation = 0;
  quality[0] = 0.0f;
  quality[1] = 0.0f;
  for (int i = 2; i < kQualityCount; ++i) quality[i] = -1.0f;
  module_params = zq::ModuleParams();
  board_params = zq::CalibBoardParams();
  control_params = zq::CalibControlParams();
}
