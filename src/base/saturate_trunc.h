// Truncating conversion of a floating-point value to int that stays defined
// for every input: NaN gives 0 and values beyond the int range give the
// nearest limit. Inside the range it is the plain C++ conversion (the fraction
// dropped toward zero).
#pragma once

#include <climits>

namespace zq {
namespace internal {

inline int SaturateTrunc(double v) {
  if (v != v) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace internal
}  // namespace zq
