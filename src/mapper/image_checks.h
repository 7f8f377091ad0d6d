// Destination and buffer helpers of the warps and remaps of zq::Mapper and
// zq::Wapper: overlapping buffers, packed working copies, destinations that
// read 0 where nothing is written, and rectangles clipped to a destination.
//
// Internal to src/mapper. Stateless inline helpers, reentrant.
#pragma once

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>

namespace zq {
namespace mapper_internal {

// Whether the buffers of a and b share bytes.
inline bool Overlap(const cv::Mat& a, const cv::Mat& b) {
  return a.data != nullptr && b.data != nullptr && a.datastart < b.dataend &&
         b.datastart < a.dataend;
}

// `m` itself when its rows are packed, else a packed copy.
inline cv::Mat Packed(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

// cv::Mat::create of a rows x cols destination of `type`; one that had to be
// allocated is zero-filled (a reused one keeps its content).
inline void CreateCleared(cv::Mat& dst, int rows, int cols, int type) {
  const bool reused = dst.dims == 2 && dst.rows == rows && dst.cols == cols && dst.type() == type;
  dst.create(rows, cols, type);
  if (!reused) dst.setTo(cv::Scalar::all(0));
}

// The part of the rectangle (x, y, width, height) that lies inside `window`,
// in 64-bit arithmetic so that no corner overflows; empty when they do not
// meet.
inline cv::Rect Clip(int64_t x, int64_t y, int64_t width, int64_t height, const cv::Rect& window) {
  const int64_t x0 = std::max<int64_t>(x, window.x);
  const int64_t y0 = std::max<int64_t>(y, window.y);
  const int64_t x1 = std::min<int64_t>(x + width, static_cast<int64_t>(window.x) + window.width);
  const int64_t y1 = std::min<int64_t>(y + height, static_cast<int64_t>(window.y) + window.height);
  if (x1 <= x0 || y1 <= y0) return cv::Rect();
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                  static_cast<int>(y1 - y0));
}

inline cv::Rect Clip(const cv::Rect& r, const cv::Rect& window) {
  return Clip(r.x, r.y, r.width, r.height, window);
}

// Half of a luma coordinate, rounded up ((v + 1) / 2, truncating toward
// zero), without overflowing.
inline int HalfUp(int v) { return static_cast<int>((static_cast<int64_t>(v) + 1) / 2); }

}  // namespace mapper_internal
}  // namespace zq
