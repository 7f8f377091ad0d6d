// The CoC map of the aloe frame for the blur tests: the CoC engine on the
// ground-truth disparity (as the depth map, at 320 x 277) focused at a point
// of the frame, at the size the blur engine takes (half the frame for the
// GPU blurs, the whole frame for the CPU blur). A few frames of the still
// scene let the running blend settle.
//
// Header-only; each call makes its own engine.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/coc/preview_compute_coc_nn_engine.h"

namespace zqtest {
namespace aloe {

inline cv::Mat CocMap(const cv::Mat& gt, const cv::Mat& luma, cv::Point focus, bool blurFg,
                      cv::Size cocSize) {
  const cv::Size depthSize(320, 277);
  cv::Mat depth, small;
  cv::resize(gt, depth, depthSize, 0, 0, cv::INTER_NEAREST);
  cv::resize(luma, small, depthSize, 0, 0, cv::INTER_LINEAR);
  zq::KRTBokehInitParams init;
  init.max_blur_size = 255;
  init.edge_filter_size = 5;
  init.track_motion = 1;
  init.bg_cut_ratio = 0.88f;
  init.bg_pow_ratio = 0.5f;
  init.last_coc_ratio = 0.75f;
  init.max_weight = 1.0f;
  init.b_smooth_coc = true;
  init.b_blur_fg = blurFg;
  init.downsample_ratio = gt.cols / cocSize.width;
  zq::PreviewComputeCocNNEngine engine;
  EXPECT_EQ(engine.Init(&init), 0);
  zq::KRTBokehInputImgs in;
  in.depth_img = depth;
  in.depth_main_img = small;
  in.cur_main_img = small;
  zq::KRTBokehRuntimeParams rt;
  rt.baseline = 10.0f;
  rt.tpos = cv::Point(focus.x * depthSize.width / gt.cols, focus.y * depthSize.height / gt.rows);
  rt.valid_roi_y = cv::Rect(0, 0, cocSize.width, cocSize.height);
  zq::KRTBokehOutputImgs out;
  out.coc_img = cv::Mat::zeros(cocSize, CV_8UC1);
  for (int frame = 0; frame < 3; ++frame) {
    rt.frame_idx = frame;
    rt.disp_update = frame == 0;
    EXPECT_EQ(engine.Run(&in, &rt, &out), 0);
  }
  return out.coc_img;
}

}  // namespace aloe
}  // namespace zqtest
