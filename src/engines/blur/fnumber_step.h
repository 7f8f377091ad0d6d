// The f-number step of the blur size tables: the number of whole steps of
// 1.4 between F and 1, trunc(ln F / ln 1.4) in single precision, so that
// 1.0, 1.4, 2.0, 2.8, 4.0, 5.6, 8, 11 and 16 give 0 to 8 in that order.
// Values outside [1, 16] (the engines refuse them before) are held to 0..8.
//
// Pure function; thread-safe.
#pragma once

#include <cmath>

namespace zq {
namespace blur {

constexpr int kFNumberSteps = 9;

inline int FNumberStep(float fNumber) {
  const float step = std::log(fNumber) / 0.33647221f;
  if (!(step >= 0.0f)) return 0;  // also NaN
  const int column = static_cast<int>(step);
  return column < kFNumberSteps ? column : kFNumberSteps - 1;
}

// `value` modulo `rows`, folded into 0 .. rows - 1 for negative values.
inline int FoldBlurLevel(int value, int rows) {
  const int r = value % rows;
  return r < 0 ? r + rows : r;
}

}  // namespace blur
}  // namespace zq
