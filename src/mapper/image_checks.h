// Destination and buffer helpers of the warps and remaps of zq::Mapper:
// overlapping buffers, packed working copies and destinations that read 0
// where nothing is written.
//
// Internal to src/mapper. Stateless inline helpers, reentrant.
#pragma once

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

}  // namespace mapper_internal
}  // namespace zq
