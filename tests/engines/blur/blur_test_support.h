// Inputs of the blur tests: a textured luma, a CoC map that covers the whole
// range (0 sharp, 255 fully blurred, every value between), YUV 4:2:0 frames
// made of them, and sentinel frames around a region.
//
// Header-only; plain functions with fixed seeds.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/kernel/random_mat.h"

namespace zqtest {
namespace blurtest {

// Noise on a diagonal ramp with a few hard edges: every gather sees detail.
inline cv::Mat TexturedLuma(cv::Size size, uint64_t seed) {
  cv::Mat noise = RandomMat(size.height, size.width, CV_8UC1, seed, 0, 96);
  cv::Mat luma(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int ramp = (x + y) * 120 / (size.width + size.height);
      const int box = ((x / 37) + (y / 29)) % 2 == 0 ? 40 : 0;
      luma.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(noise.at<uint8_t>(y, x) + ramp + box);
    }
  }
  return luma;
}

// A CoC map: 0 in a left band, 255 in a right band, a ramp in between and a
// sharp disc in the middle.
inline cv::Mat RangeCoc(cv::Size size) {
  cv::Mat coc(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int v = (x - size.width / 4) * 255 / std::max(size.width / 2, 1);
      coc.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  }
  cv::circle(coc, cv::Point(size.width / 2, size.height / 2), std::max(size.height / 6, 1),
             cv::Scalar(0), -1);
  return coc;
}

// A YUV 4:2:0 frame (luma rows, then width x height / 2 chroma rows) with
// the given luma and random chroma.
inline cv::Mat Frame420(const cv::Mat& luma, uint64_t seed) {
  const int rows = luma.rows + luma.rows / 2;
  cv::Mat frame(rows, luma.cols, CV_8UC1);
  luma.copyTo(frame.rowRange(0, luma.rows));
  RandomMat(rows - luma.rows, luma.cols, CV_8UC1, seed, 16, 240)
      .copyTo(frame.rowRange(luma.rows, rows));
  return frame;
}

}  // namespace blurtest
}  // namespace zqtest
