// zq::Optimizer: the bounded least-squares fitter held by the geometry code.
//
// Solve runs one Levenberg-Marquardt solve (zq::SolveLever) of a residual
// function over a vector of double parameters and keeps the two final errors
// of it; the static helpers are what residual functions use: ClampToBounds
// before evaluating, RecordError after filling the residuals, ParamsToMat to
// view parts of the parameter vector as matrices.
//
// Solve returns the lever's verdict: 0 when the recorded error did not grow by
// more than 0.05 over the error at the start point, 2 (one residual group), 1
// or 3 (two groups) when it did. Invalid input (n < 1 or m < n) evaluates
// nothing and also returns 0, with both errors at 100.0; GetError is the only
// way to tell it apart. Errors read 100.0 until the first solve.
//
// Ownership: each Solve builds its own lever, work arrays and error record;
// only the two errors outlive it. An Optimizer is not thread-safe, but solves
// on different Optimizers (different threads) are independent.
#pragma once

#include <opencv2/core.hpp>

#include "solver/residual_callback.h"
#include "solver/solve_error_record.h"

namespace zq {

class Optimizer {
 public:
  Optimizer() = default;
  ~Optimizer() = default;

  // Minimises the m residuals of fcn over the n parameters x (in: start, out:
  // result). user1 .. user7 reach every call of fcn unchanged; by convention
  // user1 and user2 are the lower and upper bounds.
  int Solve(ResidualCallback fcn, double* x, int m, int n, void* user1 = nullptr,
            void* user2 = nullptr, void* user3 = nullptr, void* user4 = nullptr,
            void* user5 = nullptr, void* user6 = nullptr, void* user7 = nullptr);

  // Error 1 (residual group 1) for which == 0, error 2 for any other value.
  float GetError(int which) const;

  // Mean error of one evaluation, shifted into record. count residuals form
  // k = count / (groups x dims) entries. groups == 1: one error, the mean
  // |value| (dims == 1) or the mean length of consecutive pairs (other dims);
  // error 2 is 100.0. Other groups: two errors from interleaved entries
  // (values 2i and 2i+1 for dims == 1, pairs 4i..4i+1 and 4i+2..4i+3
  // otherwise). The first evaluation fills the first slots, the second the
  // last-but-one slots, every later one becomes the last and pushes the
  // previous last down. Nothing is recorded when count, groups or dims is
  // below 1 or count < groups x dims (no complete entry to average).
  static void RecordError(const double* values, int count, int groups, int dims,
                          SolveErrorRecord* record);

  // For i < n: x[i] raised to lower[i], then lowered to upper[i] (upper wins
  // when lower > upper). Does nothing when either bound is null.
  static void ClampToBounds(double* x, int n, const double* lower, const double* upper);

  // out = rows x cols CV_64FC1 (its buffer reused when it already has that
  // size and type), filled row by row from x[offset] on.
  static void ParamsToMat(const double* x, int offset, int rows, int cols, cv::Mat& out);

  // out = K [R | t] X for homogeneous points X (one per column, X.rows >= 3):
  // the 3 x X.rows middle matrix has K's type, R in its first three columns and
  // t in its last column. For floating-point K, rows 0 and 1 of every column
  // of out are then divided by its row 2. X must have K's type.
  static void ProjectPoints(const cv::Mat& X, const cv::Mat& K, const cv::Mat& R, const cv::Mat& t,
                            cv::Mat& out);

 private:
  float error1_ = static_cast<float>(SolveErrorRecord::kUnset);
  float error2_ = static_cast<float>(SolveErrorRecord::kUnset);
};

}  // namespace zq
