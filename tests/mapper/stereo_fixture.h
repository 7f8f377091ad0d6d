// The calibrated and rectified camera pair of the opencv-doc chessboard
// samples (tests/data/stereo_calib_opencv_sample.yml), as the rectification
// hands it to the maps: per camera K, D (eight values) and the homography
// H = P[:, 0:3] R K^-1 from undistorted camera pixels to rectified pixels,
// next to OpenCV's R and P for cv::initUndistortRectifyMap.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace maptest {

struct StereoCamera {
  cv::Mat k, d;  // CV_64F
  cv::Mat r, p;  // rectifying rotation, 3x4 projection
  cv::Mat h;     // CV_64F homography
};

struct StereoPair {
  cv::Size size;
  StereoCamera main, aux;
};

inline bool LoadStereoPair(StereoPair* pair) {
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  if (!fs.isOpened()) return false;
  pair->size = cv::Size(static_cast<int>(fs["image_width"]), static_cast<int>(fs["image_height"]));
  auto camera = [&](const char* k, const char* d, const char* r, const char* p, StereoCamera* c) {
    fs[k] >> c->k;
    fs[d] >> c->d;
    fs[r] >> c->r;
    fs[p] >> c->p;
    if (c->k.empty() || c->d.total() != 8 || c->r.empty() || c->p.empty()) return false;
    c->h = c->p.colRange(0, 3) * c->r * c->k.inv();
    return true;
  };
  return camera("K_main", "D_main", "R1", "P1", &pair->main) &&
         camera("K_aux", "D_aux", "R2", "P2", &pair->aux);
}

}  // namespace maptest
