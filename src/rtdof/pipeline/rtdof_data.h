// zq::RTDofData: the frame record of the dual-camera pipeline, passed between
// the stages through StageSubject<zq::RTDofData>.
//
// A plain value: scalar header fields, then the image list. Copying copies
// the scalars and the matrix headers; pixel data are shared (reference-counted
// cv::Mat), never copied. The publisher of a channel builds a record, the
// channel keeps a shared copy, and nobody changes a record once published.
// A default-constructed record is all zero with no images.
//
// Images per channel:
//   "RTDOF_INPUT": [0] main frame, [1] auxiliary frame, each one 8-bit matrix
//                  of real width columns and real height * 3 / 2 rows (YUV 4:2:0)
//   "DEPTH_STAGE": [0] main luma at the rectification size, [1] depth map,
//                  [2] rectification camera matrix, [3] subject mask (or zeros)
//   "COC_STAGE":   [0] CoC map, [1] subject mask (may be empty)
//   "OUTPUT":      [0] blurred main frame in the input layout, [1] subject mask
//
// Thread-safety: none of its own; published records are only read.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

struct RTDofData {
  bool stop_depth = false;  // the depth stage skips this frame (pause)
  bool mask_valid = false;  // the depth engine produced a valid subject mask
  int frame_count = 0;      // the manager's frame number
  int rotation = 0;         // rotation of the main image in degrees
  float f_number = 0.0f;    // already limited to [1, 16]
  float baseline = 0.0f;    // of the rectified camera pair (depth stage)
  int focus_x = 0;          // focus point in pixels of the main image
  int focus_y = 0;
  int main_stride_w = 0;  // stored size of the main image
  int main_stride_h = 0;
  int main_real_w = 0;  // real size of the main image
  int main_real_h = 0;
  int aux_real_w = 0;  // real size of the auxiliary image
  int aux_real_h = 0;
  int out_stride_w = 0;  // stored size of the caller's output image
  int out_stride_h = 0;
  int out_real_w = 0;  // real size of the caller's output image
  int out_real_h = 0;
  int rect_w = 0;  // working size of the rectified views
  int rect_h = 0;
  int main_type = 0;  // zq::Image::ImageType of the main frame
  int aux_type = 0;   // zq::Image::ImageType of the auxiliary frame
  // 0 normal, 2 auxiliary camera occluded, 3 subject farther than DIST_FAR_TIP,
  // 4 subject nearer than DIST_NEAR_TIP.
  int detect_status = 0;
  std::vector<cv::Mat> images;
};

}  // namespace zq
