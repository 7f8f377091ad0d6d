// Known least-squares problems for the solver tests and benchmark, with the
// adapters that run them on the system's solver (a residual function in the
// system's convention) and on Eigen's MINPACK port
// (unsupported/Eigen/NonLinearOptimization, forward differences through
// Eigen::NumericalDiff).
//
// Header-only; the problems are immutable after construction, every solve
// keeps its counters in its own context.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include "solver/optimizer.h"
#include "solver/solve_error_record.h"

namespace zqtest {

struct LeastSquaresProblem {
  enum class Kind { kExpDecay, kRosenbrock, kLinear };

  std::string name;
  Kind kind = Kind::kExpDecay;
  int m = 0;
  int n = 0;
  std::vector<double> start;
  std::vector<double> t;  // abscissae (decay) or the row-major m x n matrix (linear)
  std::vector<double> y;  // observations

  void Residuals(const double* x, double* f) const {
    switch (kind) {
      case Kind::kExpDecay:
        // y ~ a exp(-k t) + c
        for (int i = 0; i < m; ++i) f[i] = x[0] * std::exp(-x[1] * t[i]) + x[2] - y[i];
        break;
      case Kind::kRosenbrock:
        // Pairs (10 (x1 - x0^2), 1 - x0): minimum 0 at all ones.
        for (int p = 0; p < n / 2; ++p) {
          const double x0 = x[2 * p];
          const double x1 = x[2 * p + 1];
          f[2 * p] = 10.0 * (x1 - x0 * x0);
          f[2 * p + 1] = 1.0 - x0;
        }
        break;
      case Kind::kLinear:
        for (int i = 0; i < m; ++i) {
          double s = -y[i];
          for (int j = 0; j < n; ++j) s += t[static_cast<size_t>(i) * n + j] * x[j];
          f[i] = s;
        }
        break;
    }
  }

  double Cost(const double* x) const {
    std::vector<double> f(m);
    Residuals(x, f.data());
    double s = 0.0;
    for (double v : f) s += v * v;
    return 0.5 * s;
  }
};

// Uniform noise in [-amplitude, amplitude], the same on every platform.
inline std::vector<double> Noise(int count, double amplitude, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<double> out(count);
  for (double& v : out) v = amplitude * (2.0 * (static_cast<double>(gen()) / 4294967295.0) - 1.0);
  return out;
}

// Exponential decay 5 exp(-0.7 t) + 1 sampled at t = 0, 0.25, ... with noise.
inline LeastSquaresProblem ExpDecayProblem(int m = 40,
                                           std::vector<double> start = {4.0, 0.4, 0.5}) {
  LeastSquaresProblem p;
  p.name = "ExpDecay_m" + std::to_string(m) + "n3";
  p.kind = LeastSquaresProblem::Kind::kExpDecay;
  p.m = m;
  p.n = 3;
  p.start = std::move(start);
  const std::vector<double> noise = Noise(m, 0.05, 7);
  for (int i = 0; i < m; ++i) {
    const double ti = 0.25 * i;
    p.t.push_back(ti);
    p.y.push_back(5.0 * std::exp(-0.7 * ti) + 1.0 + noise[i]);
  }
  return p;
}

// Rosenbrock's function as residuals, `pairs` independent copies started at
// the classic point (-1.2, 1).
inline LeastSquaresProblem RosenbrockProblem(int pairs = 1) {
  LeastSquaresProblem p;
  p.name = "Rosenbrock_n" + std::to_string(2 * pairs);
  p.kind = LeastSquaresProblem::Kind::kRosenbrock;
  p.m = 2 * pairs;
  p.n = 2 * pairs;
  for (int i = 0; i < pairs; ++i) {
    p.start.push_back(-1.2);
    p.start.push_back(1.0);
  }
  return p;
}

// An overdetermined linear system A x = b (m x 4) with noise on b.
inline LeastSquaresProblem LinearProblem(int m = 20) {
  LeastSquaresProblem p;
  p.name = "Linear_m" + std::to_string(m) + "n4";
  p.kind = LeastSquaresProblem::Kind::kLinear;
  p.m = m;
  p.n = 4;
  p.start = {0.5, 0.5, 0.5, 0.5};
  const std::vector<double> a = Noise(m * 4, 2.0, 11);
  const std::vector<double> noise = Noise(m, 0.1, 13);
  const double truth[4] = {1.5, -2.0, 0.25, 3.0};
  p.t = a;
  for (int i = 0; i < m; ++i) {
    double s = noise[i];
    for (int j = 0; j < 4; ++j) s += a[static_cast<size_t>(i) * 4 + j] * truth[j];
    p.y.push_back(s);
  }
  return p;
}

// Closed-form least-squares solution of a linear problem (normal equations).
inline std::vector<double> LinearClosedForm(const LeastSquaresProblem& p) {
  Eigen::MatrixXd a(p.m, p.n);
  Eigen::VectorXd b(p.m);
  for (int i = 0; i < p.m; ++i) {
    for (int j = 0; j < p.n; ++j) a(i, j) = p.t[static_cast<size_t>(i) * p.n + j];
    b[i] = p.y[i];
  }
  const Eigen::VectorXd x = (a.transpose() * a).ldlt().solve(a.transpose() * b);
  return std::vector<double>(x.data(), x.data() + x.size());
}

// ---- The system's solver ---------------------------------------------------

// Calls of one solve by flag, and an optional stop.
struct SolveContext {
  const LeastSquaresProblem* problem = nullptr;
  int baseCalls = 0;    // flag 1: base and trial points
  int probeCalls = 0;   // any other positive flag: Jacobian probes (see below)
  int printCalls = 0;   // flag 0
  int stopAtCall = -1;  // 1-based call that leaves a negative flag (-1: never)
  int stopFlag = -1;
  bool keepFlag = false;  // leave the flag as found instead of storing n
  bool record = true;

  int Calls() const { return baseCalls + probeCalls + printCalls; }
  int Jacobians() const { return problem->n > 0 ? probeCalls / problem->n : 0; }
};

// Residual function in the system's convention: stores n into the flag,
// clamps into the bounds (user1, user2), evaluates, records the mean absolute
// residual. user3 is the SolveContext. The solver sets the flag to 2 once per
// Jacobian, so the later probes of one Jacobian find n there: every flag other
// than 0 and 1 counts as a probe (the problems have n >= 2).
inline void ProblemResiduals(int* m, int* n, double* x, double* f, int* flag,
                             zq::SolveErrorRecord* record, void* lower, void* upper, void* user3,
                             void*, void*, void*, void*) {
  SolveContext* ctx = static_cast<SolveContext*>(user3);
  if (*flag == 1) {
    ++ctx->baseCalls;
  } else if (*flag == 0) {
    ++ctx->printCalls;
  } else {
    ++ctx->probeCalls;
  }
  if (!ctx->keepFlag) *flag = *n;
  zq::Optimizer::ClampToBounds(x, *n, static_cast<const double*>(lower),
                               static_cast<const double*>(upper));
  ctx->problem->Residuals(x, f);
  if (ctx->record) zq::Optimizer::RecordError(f, *m, 1, 1, record);
  if (ctx->Calls() == ctx->stopAtCall) *flag = ctx->stopFlag;
}

// ---- Eigen's MINPACK port --------------------------------------------------

struct EigenResiduals {
  using Scalar = double;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;

  const LeastSquaresProblem* problem = nullptr;

  int inputs() const { return problem->n; }
  int values() const { return problem->m; }
  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
    problem->Residuals(x.data(), f.data());
    return 0;
  }
};

// Eigen's forward differences, counted as lmdif counts them: NumericalDiff
// evaluates the base point again for every Jacobian (n + 1 calls), lmdif
// reuses the residuals it has (n calls), so the evaluation budget means the
// same on both sides.
struct EigenLmdifDiff : Eigen::NumericalDiff<EigenResiduals> {
  EigenLmdifDiff(const EigenResiduals& f, double epsfcn)
      : Eigen::NumericalDiff<EigenResiduals>(f, epsfcn) {}
  int df(const InputType& x, JacobianType& jac) const {
    ++jacobians;
    const int calls = Eigen::NumericalDiff<EigenResiduals>::df(x, jac);
    return calls > 0 ? calls - 1 : calls;
  }
  mutable int jacobians = 0;
};

struct EigenSettings {
  double ftol = 0.0;
  double xtol = 0.0;
  double gtol = 0.0;
  double epsfcn = 0.0;
  int maxfev = 0;
  double factor = 100.0;
};

struct EigenResult {
  std::vector<double> x;
  int status = 0;
  int nfev = 0;
  int jacobians = 0;
  int iter = 0;
};

inline EigenResult RunEigenLm(const LeastSquaresProblem& p, const EigenSettings& s) {
  EigenResiduals residuals;
  residuals.problem = &p;
  EigenLmdifDiff diff(residuals, s.epsfcn);
  Eigen::LevenbergMarquardt<EigenLmdifDiff> lm(diff);
  lm.parameters.ftol = s.ftol;
  lm.parameters.xtol = s.xtol;
  lm.parameters.gtol = s.gtol;
  lm.parameters.maxfev = s.maxfev;
  lm.parameters.factor = s.factor;
  Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(p.start.data(), p.n);
  EigenResult r;
  r.status = static_cast<int>(lm.minimize(x));
  r.x.assign(x.data(), x.data() + x.size());
  r.nfev = static_cast<int>(lm.nfev);
  r.jacobians = diff.jacobians;
  r.iter = static_cast<int>(lm.iter);
  return r;
}

}  // namespace zqtest
