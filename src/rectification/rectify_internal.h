// Helpers shared by the sources of the rectification manager and its engine
// state: the log tag, the rounding of float settings, matrix sums and reads
// that do not trust the matrix type, and the reset of the process-wide
// smoothed transform.
//
// Stateless and reentrant except ResetSmoothedRectifyAux (locked).
#pragma once

#include <opencv2/core.hpp>

namespace zq {
namespace internal {

constexpr char kRectifyTag[] = "dc_rectification";

// `value` rounded to the nearest integer, halves to even; values beyond the
// int range (and NaN) answer INT_MIN or INT_MAX, which every decoder of a
// setting reads as out of range.
int RoundHalfEven(float value);
// Rounded to the nearest integer, halves away from zero, with the same range
// rule.
int RoundHalfAway(float value);
// Sum of the absolute values of a matrix's elements (0 for an empty one).
double SumAbs(const cv::Mat& m);
// Element (r, c) of a single-channel matrix as double; 0 when it does not exist.
double ValueAt(const cv::Mat& m, int r, int c);
// LU inverse of a 3 x 3 matrix, in its type.
cv::Mat Inverse(const cv::Mat& m);

// Forgets the smoothed auxiliary transform of the continuous mode.
void ResetSmoothedRectifyAux();

}  // namespace internal
}  // namespace zq
