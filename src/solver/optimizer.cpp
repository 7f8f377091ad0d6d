/*
 * Runs a least-squares solve through a temporary SolveLever and supplies the helpers that residual
 * functions call while it runs. During a solve the residual function clamps its parameters, turns
 * slices of them into matrices, projects points and reports its mean error into the record it was
 * handed. The lever judges the solve from that record, and only two errors are copied back here.
 */
#include "solver/optimizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "solver/solve_lever.h"

namespace zq {

int Optimizer::Solve(ResidualCallback fcn, double* x, int m, int n, void* user1, void* user2,
                     void* user3, void* user4, void* user5, void* user6, void* user7) {
  SolveLever lever;
  const int code = lever.Solve(fcn, x, m, n, user1, user2, user3, user4, user5, user6, user7);
  // Both errors are replaced on every solve, so GetError never mixes two solves. They are narrowed
  // from double to float here.
  error1_ = static_cast<float>(lever.FinalError1());
  error2_ = static_cast<float>(lever.FinalError2());
  return code;
}

float Optimizer::GetError(int which) const { return which == 0 ? error1_ : error2_; }

void Optimizer::RecordError(const double* values, int count, int groups, int dims,
                            SolveErrorRecord* record) {
  if (count < 1 || groups < 1 || dims < 1) return;
  const int64_t perEntry = static_cast<int64_t>(groups) * dims;
  // Integer division drops an incomplete last entry: 10 values with 2 groups of 2 dims give k = 2,
  // and values 8 and 9 are ignored.
  const int64_t k = count / perEntry;
  if (k < 1) return;

  double e1 = 0.0;
  double e2 = SolveErrorRecord::kUnset;
  if (groups == 1) {
    double sum = 0.0;
    if (dims == 1) {
      for (int64_t i = 0; i < k; ++i) sum += std::fabs(values[i]);
    } else {
      for (int64_t i = 0; i < k; ++i) {
        sum += std::sqrt(values[2 * i] * values[2 * i] + values[2 * i + 1] * values[2 * i + 1]);
      }
    }
    e1 = sum / static_cast<double>(k);
  } else {
    double sum1 = 0.0;
    double sum2 = 0.0;
    if (dims == 1) {
      for (int64_t i = 0; i < k; ++i) {
        sum1 += std::fabs(values[2 * i]);
        sum2 += std::fabs(values[2 * i + 1]);
      }
    } else {
      for (int64_t i = 0; i < k; ++i) {
        const double* v = values + 4 * i;
        sum1 += std::sqrt(v[0] * v[0] + v[1] * v[1]);
        sum2 += std::sqrt(v[2] * v[2] + v[3] * v[3]);
      }
    }
    e1 = sum1 / static_cast<double>(k);
    e2 = sum2 / static_cast<double>(k);
  }

  SolveErrorRecord& r = *record;
  const double unset = SolveErrorRecord::kUnset;
  if (r[SolveErrorRecord::kFirst1] == unset) {
    r[SolveErrorRecord::kFirst1] = e1;
    r[SolveErrorRecord::kFirst2] = e2;
  } else if (r[SolveErrorRecord::kPrevious1] == unset) {
    r[SolveErrorRecord::kPrevious1] = e1;
    r[SolveErrorRecord::kPrevious2] = e2;
  } else {
    // On the third evaluation the last slot is still empty, so nothing is pushed down. Errors 5,
    // 4, 3, 2 end as first 5, previous 3, last 2; the 4 is pushed out by the fourth evaluation.
    if (r[SolveErrorRecord::kLast1] != unset) {
      r[SolveErrorRecord::kPrevious1] = r[SolveErrorRecord::kLast1];
      r[SolveErrorRecord::kPrevious2] = r[SolveErrorRecord::kLast2];
    }
    r[SolveErrorRecord::kLast1] = e1;
    r[SolveErrorRecord::kLast2] = e2;
  }
}

void Optimizer::ClampToBounds(double* x, int n, const double* lower, const double* upper) {
  if (lower == nullptr || upper == nullptr) return;
  for (int i = 0; i < n; ++i) {
    if (x[i] < lower[i]) x[i] = lower[i];
    if (x[i] > upper[i]) x[i] = upper[i];
  }
}

void Optimizer::ParamsToMat(const double* x, int offset, int rows, int cols, cv::Mat& out) {
  out.create(rows, cols, CV_64FC1);
  const double* src = x + offset;
  for (int r = 0; r < rows; ++r) {
    // Copied row by row because a reused out may be a view whose rows are not contiguous in
    // memory.
    std::memcpy(out.ptr<double>(r), src + static_cast<size_t>(r) * cols,
                static_cast<size_t>(cols) * sizeof(double));
  }
}

void Optimizer::ProjectPoints(const cv::Mat& X, const cv::Mat& K, const cv::Mat& R,
                              const cv::Mat& t, cv::Mat& out) {
  cv::Mat rt = cv::Mat::zeros(3, X.rows, K.type());
  // convertTo writes into rt through these temporary headers only because size and type already
  // match; otherwise it would allocate a new buffer and leave rt zero. With X.rows == 3 the
  // translation then overwrites R's third column, giving K [r1 r2 t] for points on the plane z =
  // 0.
  R.convertTo(rt.colRange(0, 3), K.type());
  t.reshape(1, 3).convertTo(rt.col(X.rows - 1), K.type());
  out = K * rt * X;
  const int depth = K.depth();
  if (depth != CV_32F && depth != CV_64F) return;
  for (int c = 0; c < out.cols; ++c) {
    if (depth == CV_32F) {
      const float w = out.at<float>(2, c);
      out.at<float>(0, c) /= w;
      out.at<float>(1, c) /= w;
    } else {
      const double w = out.at<double>(2, c);
      out.at<double>(0, c) /= w;
      out.at<double>(1, c) /= w;
    }
  }
}

}  // namespace zq
