// Pieces of the camera model shared by the sources of zq::Mapper: the shape
// checks, the working copy of a distortion vector and the eight-coefficient
// lens model in the evaluation order the maps and point mappings rely on.
//
// Internal to src/mapper. Stateless inline helpers, reentrant.
#pragma once

#include <opencv2/core.hpp>

namespace zq {
namespace mapper_internal {

constexpr char kTag[] = "dc_common";

// Number of lens coefficients the model reads: k1 k2 p1 p2 k3 k4 k5 k6.
constexpr int kLensCoefficients = 8;

// A two-dimensional single-channel 3x3 matrix.
inline bool Is3x3(const cv::Mat& m) {
  return m.dims == 2 && m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

// The working copy of a distortion vector: a new continuous single-channel
// matrix of `depth` holding D's values in storage order, zero-padded to eight
// values when D holds fewer (an empty D gives eight zeros). It keeps D's
// orientation (a column stays a column) and every value of a longer D.
inline cv::Mat DistortionCopy(const cv::Mat& d, int depth) {
  const cv::Mat flat = d.empty() ? cv::Mat() : (d.isContinuous() ? d : d.clone()).reshape(1, 1);
  const int n = static_cast<int>(flat.total());
  const int count = n < kLensCoefficients ? kLensCoefficients : n;
  cv::Mat out = cv::Mat::zeros(1, count, CV_MAKETYPE(depth, 1));
  if (n > 0) {
    cv::Mat head = out.colRange(0, n);
    flat.convertTo(head, CV_MAKETYPE(depth, 1));
  }
  if (!d.empty() && d.cols == 1 && d.rows > 1) out = out.reshape(1, count);
  return out;
}

// The lens model for a normalised point (x, y): radial factor, then the
// tangential terms, with the grouping below as the order of evaluation.
template <typename F>
inline void DistortNormalized(F x, F y, const F* d, F* xd, F* yd) {
  const F k1 = d[0], k2 = d[1], p1 = d[2], p2 = d[3], k3 = d[4], k4 = d[5], k5 = d[6], k6 = d[7];
  const F r2 = x * x + y * y;
  const F radial =
      (F(1) + r2 * (k1 + r2 * (k2 + r2 * k3))) / (F(1) + r2 * (k4 + r2 * (k5 + r2 * k6)));
  const F t = (x + x) * y;
  *xd = (t * p1 + x * radial) + ((x * x + x * x) + r2) * p2;
  *yd = (y * radial + (r2 + (y * y + y * y)) * p1) + t * p2;
}

}  // namespace mapper_internal
}  // namespace zq
