// zq::RectifyInputImages: the two views of one rectification run, 8-bit, both
// of the rectified size of the run settings (width RECT_IMG_WID, height
// RECT_IMG_HEI). The main view is BGR or grey, the auxiliary view grey.
//
// Copies share the pixel buffers (cv::Mat headers). Not thread-safe.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

struct RectifyInputImages {
  cv::Mat main_;
  cv::Mat aux_;
};

}  // namespace zq
