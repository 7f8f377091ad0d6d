// zq::RectifyMapTable: the remap tables of a rectification run. The two
// tables are two-channel 32-bit float position maps (one entry per output
// pixel) that cv::remap takes without a second map.
//
// Copies share the matrix buffers. Not thread-safe.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

struct RectifyMapTable {
  cv::Mat map_main_;          // remap table of the main view
  cv::Mat map_aux_;           // remap table of the auxiliary view
  cv::Mat inverse_map_main_;  // source pixel to rectified position, main view
};

}  // namespace zq
