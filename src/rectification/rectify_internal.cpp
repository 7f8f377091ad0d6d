/*
 * Small numeric helpers: float rounding that saturates at the int limits, and matrix reads that
 * answer 0 for an empty matrix or an index outside it.
 */
#include "rectification/rectify_internal.h"

#include <climits>
#include <cmath>

namespace zq {
namespace internal {

namespace {

// NaN fails both range tests and the sign test, so it yields INT_MIN.
int ToIntClamped(double r, float value) {
  if (r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX)) {
    return static_cast<int>(r);
  }
  return value > 0.0f ? INT_MAX : INT_MIN;
}

}  // namespace

int RoundHalfEven(float value) {
  // The default floating-point rounding mode rounds halves to even.
  return ToIntClamped(std::nearbyint(static_cast<double>(value)), value);
}

// Halves move away from zero: 2.5 gives 3 here but 2 in RoundHalfEven.
int RoundHalfAway(float value) {
  return ToIntClamped(std::round(static_cast<double>(value)), value);
}

double SumAbs(const cv::Mat& m) {
  if (m.empty()) return 0.0;
  return cv::norm(m, cv::NORM_L1);
}

double ValueAt(const cv::Mat& m, int r, int c) {
  if (m.empty() || m.channels() != 1 || r < 0 || c < 0 || r >= m.rows || c >= m.cols) return 0.0;
  switch (m.depth()) {
    case CV_32F:
      return m.at<float>(r, c);
    case CV_64F:
      return m.at<double>(r, c);
    default: {
      cv::Mat one;
      // Converts just the one element, so other depths need no case of their own.
      m(cv::Rect(c, r, 1, 1)).convertTo(one, CV_64F);
      return one.at<double>(0, 0);
    }
  }
}

// For a singular matrix, LU inversion gives all zeros rather than an error.
cv::Mat Inverse(const cv::Mat& m) { return m.inv(cv::DECOMP_LU); }

}  // namespace internal
}  // namespace zq
