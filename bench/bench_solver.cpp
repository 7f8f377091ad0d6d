// The Levenberg-Marquardt solver (zq::Optimizer::Solve, as the geometry code
// calls it: evaluation budget 10 x n, tolerances 1e-4, residual functions that
// clamp and record their mean error) next to Eigen's MINPACK port
// (unsupported/Eigen/NonLinearOptimization with Eigen::NumericalDiff forward
// differences) with the same settings, on the same problems. Both run on one
// thread. Counters: Jacobians (outer iterations), residual evaluations as
// lmdif counts them (Eigen's NumericalDiff makes one more per Jacobian, which
// the time includes), and "result": the verdict of ours (0 success), Eigen's
// stop reason (MINPACK's info, 1 to 8).
//
// Both sides do the same arithmetic steps, but ours keeps MINPACK's order of
// summation (one running sum in enorm and in every dot product), where Eigen
// vectorises norms and Householder products: with many residuals that order
// costs ours time, with few ours is the faster.

#include <vector>

#include "bench_common.h"
#include "solver/optimizer.h"
#include "solver/solve_lever.h"
#include "support/least_squares_problems.h"

namespace {

using zqtest::LeastSquaresProblem;

const std::vector<LeastSquaresProblem>& Problems() {
  static const std::vector<LeastSquaresProblem> problems = {
      zqtest::ExpDecayProblem(40), zqtest::ExpDecayProblem(400), zqtest::LinearProblem(20),
      zqtest::LinearProblem(400),  zqtest::RosenbrockProblem(1), zqtest::RosenbrockProblem(3),
  };
  return problems;
}

void BM_Ours(benchmark::State& state, int index) {
  const LeastSquaresProblem& p = Problems()[index];
  zqtest::SolveContext ctx;
  int verdict = -1;
  for (auto _ : state) {
    std::vector<double> x = p.start;
    ctx = zqtest::SolveContext();
    ctx.problem = &p;
    zq::Optimizer optimizer;
    verdict = optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, nullptr, nullptr, &ctx);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["jacobians"] = ctx.Jacobians();
  state.counters["evaluations"] = ctx.Calls();
  state.counters["result"] = verdict;
}

void BM_Eigen(benchmark::State& state, int index) {
  const LeastSquaresProblem& p = Problems()[index];
  zqtest::EigenSettings settings;
  settings.ftol = settings.xtol = settings.gtol = zq::SolveLever::kTolerance;
  settings.epsfcn = zq::SolveLever::kEpsfcn;
  settings.factor = zq::SolveLever::kFactor;
  settings.maxfev = zq::SolveLever::kEvaluationsPerParameter * p.n;
  zqtest::EigenResult result;
  for (auto _ : state) {
    result = zqtest::RunEigenLm(p, settings);
    benchmark::DoNotOptimize(result.x.data());
  }
  state.counters["jacobians"] = result.jacobians;
  state.counters["evaluations"] = result.nfev;
  state.counters["result"] = result.status;
}

const bool kRegistered = [] {
  for (int i = 0; i < static_cast<int>(Problems().size()); ++i) {
    const std::string name = "LevenbergMarquardt/" + Problems()[i].name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Ours, i)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/eigen").c_str(), BM_Eigen, i)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

ZQ_BENCH_MAIN();
