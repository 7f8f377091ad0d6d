// zq::SolveErrorRecord: the mean errors that a residual function reports to
// the Levenberg-Marquardt solver through zq::Optimizer::RecordError.
//
// Six doubles, three per residual group: the error of the first recorded
// evaluation, of the last-but-one and of the last. 100.0 (kUnset) means that
// nothing was recorded in that slot. The solver owns one record per solve and
// hands it to every residual evaluation; the verdict of the solve is taken from
// it. Plain value, not thread-safe.
#pragma once

namespace zq {

struct SolveErrorRecord {
  static constexpr double kUnset = 100.0;
  // Slots of group 1 and group 2.
  static constexpr int kFirst1 = 0;
  static constexpr int kPrevious1 = 1;
  static constexpr int kLast1 = 2;
  static constexpr int kFirst2 = 3;
  static constexpr int kPrevious2 = 4;
  static constexpr int kLast2 = 5;

  double& operator[](int i) { return values[i]; }
  const double& operator[](int i) const { return values[i]; }

  double values[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
};

}  // namespace zq
