// zq::singlert::RTDofData: the frame record of the single-camera pipeline,
// passed between its stages through StageSubject<zq::singlert::RTDofData>.
//
// A plain value like zq::RTDofData: scalar header fields, then the image list
// (shared cv::Mat headers). A default-constructed record is all zero with no
// images.
//
// Images per channel:
//   "RTDOF_INPUT": [0] main frame, one 8-bit matrix of real width columns and
//                  real height * 3 / 2 rows (YUV 4:2:0)
//   "DEPTH_STAGE": [0] main luma at the model input size, [1] depth map
//   "COC_STAGE":   [0] CoC map, [1] empty
//   "OUTPUT":      [0] blurred main frame in the input layout, [1] empty
//
// Thread-safety: none of its own; published records are only read.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {
namespace singlert {

struct RTDofData {
  bool stop_depth = false;  // the depth stage skips this frame
  int frame_count = 0;      // the server's frame number
  int rotation = 0;         // phone angle of the frame, in degrees
  float f_number = 0.0f;    // in [1, 16]
  int main_stride_w = 0;    // stored size of the main image
  int main_stride_h = 0;
  int main_real_w = 0;  // real size of the main image
  int main_real_h = 0;
  int out_stride_w = 0;  // stored size of the caller's output image
  int out_stride_h = 0;
  int out_real_w = 0;  // real size of the caller's output image
  int out_real_h = 0;
  int focus_x = 0;  // focus point in pixels of the main image
  int focus_y = 0;
  int main_type = 0;  // zq::Image::ImageType of the main frame
  std::vector<cv::Mat> images;
};

}  // namespace singlert
}  // namespace zq
