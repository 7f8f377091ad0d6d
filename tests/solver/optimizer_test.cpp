// zq::Optimizer: the verdict of a solve from the recorded errors, invalid
// input, bounds kept by the residual function, the error recording, clamping,
// the parameter-to-matrix copy and the point projection.

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "solver/optimizer.h"
#include "solver/solve_error_record.h"
#include "support/least_squares_problems.h"

namespace {

using zq::Optimizer;
using zq::SolveErrorRecord;

// A small well-posed problem whose recorded errors are scripted: call i
// records script[min(i, size - 1)] (nothing when that entry is empty), with
// the given number of groups.
struct Script {
  std::vector<std::vector<double>> values;
  int groups = 1;
  int calls = 0;
  // Or, when step is not 0, call i records base + step x i.
  double base = 0.0;
  double step = 0.0;
};

void ScriptedResiduals(int* m, int* n, double* x, double* f, int* flag, SolveErrorRecord* record,
                       void*, void*, void* user3, void*, void*, void*, void*) {
  *flag = *n;
  f[0] = x[0] - 1.0;
  f[1] = x[1] - 2.0;
  f[2] = x[0] + x[1] - 3.5;
  (void)m;
  Script* s = static_cast<Script*>(user3);
  const int call = s->calls++;
  if (s->step != 0.0) {
    const double v = s->base + s->step * call;
    Optimizer::RecordError(&v, 1, 1, 1, record);
    return;
  }
  const std::vector<double>& v = s->values[std::min<size_t>(call, s->values.size() - 1)];
  if (!v.empty())
    Optimizer::RecordError(v.data(), static_cast<int>(v.size()), s->groups, 1, record);
}

int SolveScript(Script* script, Optimizer* optimizer) {
  std::vector<double> x = {0.0, 0.0};
  return optimizer->Solve(ScriptedResiduals, x.data(), 3, 2, nullptr, nullptr, script);
}

struct VerdictCase {
  const char* label;
  int groups;
  std::vector<std::vector<double>> values;  // first call, then every later call
  int verdict;
  float error1;
  float error2;
};

TEST(OptimizerVerdict, FromTheRecordedErrors) {
  const VerdictCase cases[] = {
      {"nothing recorded", 1, {{}}, 0, 100.0f, 100.0f},
      {"only the start recorded", 1, {{1.0}, {}}, 0, 100.0f, 100.0f},
      {"one group improved", 1, {{1.0}, {0.2}}, 0, 0.2f, 100.0f},
      {"one group grew by the margin", 1, {{1.0}, {1.05}}, 0, 1.05f, 100.0f},
      {"one group grew past the margin", 1, {{1.0}, {1.0501}}, 2, 1.0501f, 100.0f},
      {"two groups within the margin", 2, {{1.0, 2.0}, {1.02, 2.02}}, 0, 1.02f, 2.02f},
      {"two groups past the margin", 2, {{1.0, 2.0}, {1.1, 2.0}}, 1, 1.1f, 2.0f},
      {"two groups judged by their sum", 2, {{1.0, 2.0}, {0.5, 2.5}}, 0, 0.5f, 2.5f},
      // Slots are taken by group 1: once the start is recorded, evaluations
      // whose group-1 error reads 100 keep landing in the last-but-one slot,
      // so only group 2 is judged.
      {"group 2 only within the margin", 2, {{1.0, 2.0}, {100.0, 2.04}}, 0, 100.0f, 2.04f},
      {"group 2 only past the margin", 2, {{1.0, 2.0}, {100.0, 2.2}}, 3, 100.0f, 2.2f},
      // Without a group-1 start every evaluation rewrites the first slot.
      {"group 1 never recorded", 2, {{100.0, 2.0}, {100.0, 2.2}}, 0, 100.0f, 100.0f},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    script.values = c.values;
    script.groups = c.groups;
    Optimizer optimizer;
    EXPECT_EQ(SolveScript(&script, &optimizer), c.verdict);
    EXPECT_GT(script.calls, 3);
    EXPECT_EQ(optimizer.GetError(0), c.error1);
    EXPECT_EQ(optimizer.GetError(1), c.error2);
  }
}

// The final error is the smaller of the last two recorded evaluations.
TEST(OptimizerVerdict, FinalErrorIsTheSmallerOfTheLastTwo) {
  {
    SCOPED_TRACE("growing: the last-but-one");
    Script script;
    script.base = 1.0;
    script.step = 0.01;
    Optimizer optimizer;
    const int verdict = SolveScript(&script, &optimizer);
    const double finalError = 1.0 + 0.01 * (script.calls - 2);
    EXPECT_EQ(optimizer.GetError(0), static_cast<float>(finalError));
    EXPECT_EQ(verdict, finalError <= 1.0 + 0.05000000074505806 ? 0 : 2);
  }
  {
    SCOPED_TRACE("shrinking: the last");
    Script script;
    script.base = 2.0;
    script.step = -0.01;
    Optimizer optimizer;
    EXPECT_EQ(SolveScript(&script, &optimizer), 0);
    EXPECT_EQ(optimizer.GetError(0), static_cast<float>(2.0 - 0.01 * (script.calls - 1)));
  }
}

TEST(OptimizerVerdict, GetErrorSelectsErrorTwoForAnyOtherIndex) {
  Script script;
  script.values = {{1.0, 2.0}, {0.5, 1.5}};
  script.groups = 2;
  Optimizer optimizer;
  EXPECT_EQ(optimizer.GetError(0), 100.0f);  // before any solve
  EXPECT_EQ(optimizer.GetError(1), 100.0f);
  ASSERT_EQ(SolveScript(&script, &optimizer), 0);
  EXPECT_EQ(optimizer.GetError(0), 0.5f);
  for (int which : {1, 2, -1}) EXPECT_EQ(optimizer.GetError(which), 1.5f) << which;
}

// Invalid sizes: nothing evaluated, x unchanged, verdict 0 with both errors
// 100 (also after an earlier solve on the same optimizer).
TEST(OptimizerInvalidInput, EvaluatesNothingAndReportsZeroWithErrorsOfHundred) {
  struct Case {
    int m;
    int n;
  };
  const Case cases[] = {{1, 2}, {3, 0}, {3, -2}, {-1, -1}, {0, 0}, {-5, 1}};
  const zqtest::LeastSquaresProblem p = zqtest::LinearProblem();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "m " << c.m << " n " << c.n);
    Optimizer optimizer;
    std::vector<double> x = p.start;
    zqtest::SolveContext ctx;
    ctx.problem = &p;
    ASSERT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, nullptr, nullptr, &ctx),
              0);
    ASSERT_LT(optimizer.GetError(0), 100.0f);
    const int before = ctx.Calls();
    x = p.start;
    EXPECT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), c.m, c.n, nullptr, nullptr, &ctx),
              0);
    EXPECT_EQ(ctx.Calls(), before);
    EXPECT_EQ(x, p.start);
    EXPECT_EQ(optimizer.GetError(0), 100.0f);
    EXPECT_EQ(optimizer.GetError(1), 100.0f);
  }
}

// The residual function clamps the parameters in place and the solver keeps
// what it leaves: with x0 bounded to 1 the others converge to the least-
// squares solution for x0 = 1.
TEST(OptimizerBounds, SolverKeepsTheClampedParameters) {
  const zqtest::LeastSquaresProblem p = zqtest::LinearProblem();
  std::vector<double> lower = {-10.0, -10.0, -10.0, -10.0};
  std::vector<double> upper = {1.0, 10.0, 10.0, 10.0};
  std::vector<double> x = p.start;
  zqtest::SolveContext ctx;
  ctx.problem = &p;
  Optimizer optimizer;
  EXPECT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, lower.data(),
                            upper.data(), &ctx),
            0);
  EXPECT_EQ(x[0], 1.0);

  // Least squares of the remaining three columns with x0 = 1.
  zqtest::LeastSquaresProblem reduced;
  reduced.kind = zqtest::LeastSquaresProblem::Kind::kLinear;
  reduced.m = p.m;
  reduced.n = 3;
  for (int i = 0; i < p.m; ++i) {
    for (int j = 1; j < 4; ++j) reduced.t.push_back(p.t[static_cast<size_t>(i) * 4 + j]);
    reduced.y.push_back(p.y[i] - p.t[static_cast<size_t>(i) * 4]);
  }
  const std::vector<double> expected = zqtest::LinearClosedForm(reduced);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j + 1], expected[j], 1e-6) << j;
}

// Solves on different threads share nothing: each matches the serial result
// bit for bit.
TEST(OptimizerConcurrency, ConcurrentSolvesMatchTheSerialResult) {
  const std::vector<zqtest::LeastSquaresProblem> problems = {
      zqtest::ExpDecayProblem(), zqtest::RosenbrockProblem(3), zqtest::LinearProblem()};
  auto solve = [](const zqtest::LeastSquaresProblem& p, std::vector<double>* x, float* error) {
    *x = p.start;
    zqtest::SolveContext ctx;
    ctx.problem = &p;
    Optimizer optimizer;
    const int verdict =
        optimizer.Solve(zqtest::ProblemResiduals, x->data(), p.m, p.n, nullptr, nullptr, &ctx);
    *error = optimizer.GetError(0);
    return verdict;
  };
  std::vector<std::vector<double>> serialX(problems.size());
  std::vector<float> serialError(problems.size());
  for (size_t i = 0; i < problems.size(); ++i) solve(problems[i], &serialX[i], &serialError[i]);

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const size_t i = static_cast<size_t>(t + r) % problems.size();
        std::vector<double> x;
        float error = 0.0f;
        solve(problems[i], &x, &error);
        if (x != serialX[i] || error != serialError[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// ---- RecordError ----------------------------------------------------------

struct RecordCase {
  const char* label;
  std::vector<double> values;
  int count;
  int groups;
  int dims;
  double e1;
  double e2;
};

TEST(OptimizerRecordError, MeanErrorOfOneEvaluation) {
  const RecordCase cases[] = {
      {"one group, absolute values", {1.0, -2.0, 3.0, -6.0}, 4, 1, 1, 3.0, 100.0},
      {"one group, count 5 in pairs uses two pairs",
       {3.0, 4.0, -6.0, 8.0, 50.0},
       5,
       1,
       2,
       7.5,
       100.0},
      {"one group, dims 3 still pairs", {3.0, 4.0, 0.0, 0.0, 0.0, 0.0, 99.0}, 7, 1, 3, 2.5, 100.0},
      {"two groups interleaved", {1.0, -10.0, -3.0, 20.0, 7.0}, 5, 2, 1, 2.0, 15.0},
      {"two groups of pairs", {3.0, 4.0, 0.0, 1.0, 0.0, 0.0, 6.0, 8.0}, 8, 2, 2, 2.5, 5.5},
      {"groups above 2 read as two groups", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 6, 3, 1, 2.0, 3.0},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    SolveErrorRecord record;
    Optimizer::RecordError(c.values.data(), c.count, c.groups, c.dims, &record);
    EXPECT_DOUBLE_EQ(record[0], c.e1);
    EXPECT_DOUBLE_EQ(record[3], c.e2);
    for (int i : {1, 2, 4, 5}) EXPECT_EQ(record[i], 100.0) << i;
  }
}

// First, last-but-one, last; later evaluations push the last one down.
TEST(OptimizerRecordError, ShiftsEvaluationsThroughTheRecord) {
  SolveErrorRecord record;
  const double expected[][6] = {
      {1, 100, 100, 11, 100, 100}, {1, 2, 100, 11, 12, 100}, {1, 2, 3, 11, 12, 13},
      {1, 3, 4, 11, 13, 14},       {1, 4, 5, 11, 14, 15},
  };
  for (int step = 0; step < 5; ++step) {
    const double values[2] = {1.0 + step, 11.0 + step};
    Optimizer::RecordError(values, 2, 2, 1, &record);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record[i], expected[step][i]) << step << "/" << i;
  }
}

// No complete entry to average: the record is left as it was (instead of a
// 0/0 mean or reads outside the values).
TEST(OptimizerRecordError, IncompleteInputRecordsNothing) {
  const double values[4] = {1.0, 2.0, 3.0, 4.0};
  struct Case {
    int count;
    int groups;
    int dims;
  };
  const Case cases[] = {{0, 1, 1},  {-4, 1, 1},  {4, 0, 1}, {4, 1, 0},
                        {4, -1, 1}, {4, -1, -1}, {1, 1, 2}, {3, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " " << c.groups << " " << c.dims);
    SolveErrorRecord record;
    Optimizer::RecordError(values, c.count, c.groups, c.dims, &record);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record[i], 100.0) << i;
  }
}

// ---- ClampToBounds ----------------------------------------------------------

TEST(OptimizerClamp, RaisesThenLowers) {
  const double lower[4] = {0.0, 0.0, 0.0, 5.0};
  const double upper[4] = {1.0, 1.0, 1.0, 2.0};  // the last pair is crossed
  struct Case {
    const char* label;
    const double* lower;
    const double* upper;
    std::vector<double> expected;
  };
  const std::vector<double> start = {-1.0, 0.5, 3.0, 0.0};
  const Case cases[] = {
      {"both bounds", lower, upper, {0.0, 0.5, 1.0, 2.0}},
      {"no upper bound", lower, nullptr, start},
      {"no lower bound", nullptr, upper, start},
      {"no bounds", nullptr, nullptr, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> x = start;
    Optimizer::ClampToBounds(x.data(), 4, c.lower, c.upper);
    EXPECT_EQ(x, c.expected);
  }
  std::vector<double> x = start;
  Optimizer::ClampToBounds(x.data(), 2, lower, upper);  // only the first n
  EXPECT_EQ(x, (std::vector<double>{0.0, 0.5, 3.0, 0.0}));
}

// ---- ParamsToMat ------------------------------------------------------------

TEST(OptimizerParamsToMat, CopiesRowByRowAndReusesAMatchingBuffer) {
  std::vector<double> x(12);
  for (int i = 0; i < 12; ++i) x[i] = i;
  const cv::Mat expected = (cv::Mat_<double>(2, 3) << 2, 3, 4, 5, 6, 7);

  cv::Mat fresh;
  Optimizer::ParamsToMat(x.data(), 2, 2, 3, fresh);
  EXPECT_EQ(fresh.type(), CV_64FC1);
  EXPECT_EQ(cv::norm(fresh, expected, cv::NORM_INF), 0.0);

  cv::Mat same(2, 3, CV_64FC1, cv::Scalar(-1));
  const uchar* data = same.data;
  Optimizer::ParamsToMat(x.data(), 2, 2, 3, same);
  EXPECT_EQ(same.data, data);
  EXPECT_EQ(cv::norm(same, expected, cv::NORM_INF), 0.0);

  // A window of a larger matrix has the size and type: written in place,
  // row by row over its stride.
  cv::Mat parent(4, 5, CV_64FC1, cv::Scalar(-1));
  cv::Mat window = parent(cv::Rect(1, 1, 3, 2));
  Optimizer::ParamsToMat(x.data(), 2, 2, 3, window);
  EXPECT_EQ(window.data, parent.ptr<uchar>(1) + sizeof(double));
  EXPECT_EQ(cv::norm(parent(cv::Rect(1, 1, 3, 2)), expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(parent.at<double>(0, 0), -1.0);
  EXPECT_EQ(parent.at<double>(1, 4), -1.0);

  for (cv::Mat other : {cv::Mat(3, 2, CV_64FC1), cv::Mat(2, 3, CV_32FC1)}) {
    Optimizer::ParamsToMat(x.data(), 2, 2, 3, other);
    EXPECT_EQ(other.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(other, expected, cv::NORM_INF), 0.0);
  }
}

// ---- ProjectPoints ----------------------------------------------------------

// K [R | t] X against OpenCV's projection, for float and double matrices;
// row 2 keeps the depth times the homogeneous weight.
TEST(OptimizerProjectPoints, MatchesOpenCvProjection) {
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 800, 0, 320, 0, 780, 240, 0, 0, 1);
  const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.1, -0.2, 0.05);
  const cv::Mat t = (cv::Mat_<double>(3, 1) << 0.3, -0.1, 2.0);
  cv::Mat r;
  cv::Rodrigues(rvec, r);
  const std::vector<cv::Point3d> points = {{0, 0, 1}, {0.5, -0.3, 2}, {-1, 1, 4}, {0.2, 0.2, 0.5}};
  const double weights[] = {1.0, 2.0, 0.5, 1.0};
  std::vector<cv::Point2d> expected;
  cv::projectPoints(points, rvec, t, k, cv::noArray(), expected);

  for (int type : {CV_64F, CV_32F}) {
    SCOPED_TRACE(type == CV_64F ? "double" : "float");
    cv::Mat x(4, static_cast<int>(points.size()), CV_64F);
    for (int c = 0; c < x.cols; ++c) {
      const double w = weights[c];
      x.at<double>(0, c) = points[c].x * w;
      x.at<double>(1, c) = points[c].y * w;
      x.at<double>(2, c) = points[c].z * w;
      x.at<double>(3, c) = w;
    }
    cv::Mat kt, rt, tt, xt, out;
    k.convertTo(kt, type);
    r.convertTo(rt, type);
    t.convertTo(tt, type);
    x.convertTo(xt, type);
    Optimizer::ProjectPoints(xt, kt, rt, tt, out);
    ASSERT_EQ(out.type(), type);
    ASSERT_EQ(out.size(), cv::Size(x.cols, 3));
    cv::Mat out64;
    out.convertTo(out64, CV_64F);
    const double tol = type == CV_64F ? 1e-9 : 1e-3;
    for (int c = 0; c < x.cols; ++c) {
      EXPECT_NEAR(out64.at<double>(0, c), expected[c].x, tol) << c;
      EXPECT_NEAR(out64.at<double>(1, c), expected[c].y, tol) << c;
      const cv::Mat cam = r * cv::Mat(points[c]) + t;
      EXPECT_NEAR(out64.at<double>(2, c), cam.at<double>(2) * weights[c], tol) << c;
    }
  }
}

}  // namespace
