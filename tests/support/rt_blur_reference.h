// The plain CPU form of the real-time luma blur kernel ("doRtBlur"): the same
// CoC lookup (16.16 factor cocCols / width, rows clamped), the same clamped
// gather weighted by each sample's CoC + 1, the same integer rounding and
// blend. Tests compare the OpenCL kernel with it; the aloe checks use it as
// the blur of record.
//
// Header-only; a plain function.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>

#include "engines/common/poisson_disc_pattern.h"

namespace zqtest {

// `src` and `coc` 8-bit single channel, coc.cols <= src.cols; the result has
// src's size.
inline cv::Mat RtBlurReference(const cv::Mat& src, const cv::Mat& coc,
                               const zq::LevelPattern& pattern) {
  const int width = src.cols;
  const int height = src.rows;
  const int64_t scale = (static_cast<int64_t>(coc.cols) << 16) / width;
  const int lastRow = std::max(static_cast<int>((height * scale) >> 16) - 1, 0);
  auto cocAt = [&](int x, int y) -> int {
    const int cy = std::min(static_cast<int>((y * scale) >> 16), lastRow);
    return coc.at<uint8_t>(cy, static_cast<int>((x * scale) >> 16));
  };
  cv::Mat dst(src.size(), CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int s = src.at<uint8_t>(y, x);
      const int c = cocAt(x, y);
      if (c == 0 || pattern.count == 0) {
        dst.at<uint8_t>(y, x) = static_cast<uint8_t>(s);
        continue;
      }
      int sum = 0;
      int weight = 0;
      for (int i = 0; i < pattern.count; ++i) {
        const int sy = std::clamp(y + pattern.offsets[2 * i], 0, height - 1);
        const int sx = std::clamp(x + pattern.offsets[2 * i + 1], 0, width - 1);
        const int w = cocAt(sx, sy) + 1;
        sum += src.at<uint8_t>(sy, sx) * w;
        weight += w;
      }
      const int mean = (sum + weight / 2) / weight;
      dst.at<uint8_t>(y, x) = static_cast<uint8_t>((s * (255 - c) + mean * c + 127) / 255);
    }
  }
  return dst;
}

}  // namespace zqtest
