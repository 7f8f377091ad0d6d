// The Levenberg-Marquardt solver: its MINPACK core against Eigen's MINPACK
// port (unsupported/Eigen/NonLinearOptimization) on known least-squares
// problems with the solver's own settings on both sides (Eigen factors with
// its own QR and norms, so the two agree in stop reason and evaluation counts,
// and in the result up to rounding), stops asked by the residual function,
// and the subroutines on their own.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "solver/optimizer.h"
#include "solver/solve_lever.h"
#include "support/least_squares_problems.h"

namespace {

using zq::SolveLever;
using zqtest::EigenResult;
using zqtest::EigenSettings;
using zqtest::LeastSquaresProblem;
using zqtest::SolveContext;

struct LmdifRun {
  std::vector<double> x;
  int info = -100;
  int nfev = 0;
  int jacobians = 0;
  int printCalls = 0;
  int calls = 0;
};

// Lmdif with the settings of SolveLever::Solve except the evaluation budget.
LmdifRun RunLmdif(const LeastSquaresProblem& p, int maxfev, int nprint = 0, bool keepFlag = false,
                  int stopAtCall = -1) {
  SolveLever lever;
  int m = p.m;
  int n = p.n;
  std::vector<double> fvec(m), diag(n), fjac(static_cast<size_t>(m) * n), qtf(n), wa1(n), wa2(n),
      wa3(n), wa4(m);
  std::vector<int> ipvt(n);
  const double tol = SolveLever::kTolerance;
  const double epsfcn = SolveLever::kEpsfcn;
  const double factor = SolveLever::kFactor;
  const int mode = SolveLever::kMode;
  const int ldfjac = m;
  LmdifRun run;
  run.x = p.start;
  zq::SolveErrorRecord record;
  SolveContext ctx;
  ctx.problem = &p;
  ctx.keepFlag = keepFlag;
  ctx.stopAtCall = stopAtCall;
  ctx.stopFlag = -7;
  lever.Lmdif(zqtest::ProblemResiduals, &m, &n, run.x.data(), fvec.data(), &tol, &tol, &tol,
              &maxfev, &epsfcn, diag.data(), &mode, &factor, &nprint, &run.info, &run.nfev,
              fjac.data(), &ldfjac, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(),
              wa4.data(), &record, nullptr, nullptr, &ctx, nullptr, nullptr, nullptr, nullptr);
  run.jacobians = ctx.Jacobians();
  run.printCalls = ctx.printCalls;
  run.calls = ctx.Calls();
  if (stopAtCall < 0) {
    EXPECT_EQ(ctx.baseCalls + ctx.probeCalls, run.nfev) << "nfev counts every residual evaluation";
  }
  return run;
}

EigenSettings SolverSettings(int maxfev) {
  EigenSettings s;
  s.ftol = s.xtol = s.gtol = SolveLever::kTolerance;
  s.epsfcn = SolveLever::kEpsfcn;
  s.factor = SolveLever::kFactor;
  s.maxfev = maxfev;
  return s;
}

double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

struct PeerCase {
  const char* label;
  LeastSquaresProblem problem;
  int maxfev;            // 0: the solver's own budget, 10 x n
  int expectedInfo;      // MINPACK's stop reason, the same on both sides
  double peerTolerance;  // largest |ours - Eigen| per parameter
  bool atMinimum;        // the stop is at the known minimum of the problem
};

// Tolerances: where both stop at a converged point they agree to rounding;
// where the budget stops them halfway (Rosenbrock at 10 x n) the different QR
// rounding has been amplified over the iterations, still below 1e-8.
std::vector<PeerCase> PeerCases() {
  return {
      {"ExpDecay", zqtest::ExpDecayProblem(), 0, 3, 1e-12, true},
      {"ExpDecayFarStart", zqtest::ExpDecayProblem(40, {1.0, 2.0, 0.0}), 400, 4, 1e-10, true},
      {"Linear", zqtest::LinearProblem(), 0, 4, 1e-12, true},
      {"Rosenbrock2Budget", zqtest::RosenbrockProblem(1), 0, 5, 1e-7, false},
      {"Rosenbrock2", zqtest::RosenbrockProblem(1), 400, 2, 1e-12, true},
      {"Rosenbrock6Budget", zqtest::RosenbrockProblem(3), 0, 5, 1e-7, false},
      {"Rosenbrock6", zqtest::RosenbrockProblem(3), 400, 2, 1e-12, true},
  };
}

class LmdifVersusEigen : public ::testing::TestWithParam<PeerCase> {};

TEST_P(LmdifVersusEigen, SameStopSameCountsSameResult) {
  const PeerCase& c = GetParam();
  const LeastSquaresProblem& p = c.problem;
  const int maxfev = c.maxfev > 0 ? c.maxfev : SolveLever::kEvaluationsPerParameter * p.n;
  const LmdifRun ours = RunLmdif(p, maxfev);
  const EigenResult peer = zqtest::RunEigenLm(p, SolverSettings(maxfev));
  std::printf(
      "[ solver  ] %-18s ours: info %d, %d evaluations, %d Jacobians | "
      "eigen: status %d, %d evaluations, %d Jacobians | max |dx| %.2g\n",
      c.label, ours.info, ours.nfev, ours.jacobians, peer.status, peer.nfev, peer.jacobians,
      MaxAbsDiff(ours.x, peer.x));

  EXPECT_EQ(ours.info, c.expectedInfo);
  EXPECT_EQ(peer.status, c.expectedInfo);
  EXPECT_EQ(ours.nfev, peer.nfev);
  EXPECT_EQ(ours.jacobians, peer.jacobians);
  EXPECT_LE(MaxAbsDiff(ours.x, peer.x), c.peerTolerance);
  if (c.maxfev == 0 && c.expectedInfo == 5) {
    // The budget is tested after trial evaluations only: a Jacobian and a
    // trial can pass it by up to n.
    EXPECT_GE(ours.nfev, maxfev);
    EXPECT_LE(ours.nfev, maxfev + p.n);
  }
  if (c.atMinimum) {
    // The minimum itself, from Eigen run to tight tolerances.
    EigenSettings tight;
    tight.ftol = tight.xtol = 1e-15;
    tight.maxfev = 100000;
    const EigenResult best = zqtest::RunEigenLm(p, tight);
    EXPECT_LE(MaxAbsDiff(ours.x, best.x), 1e-4);
    EXPECT_LE(p.Cost(ours.x.data()) - p.Cost(best.x.data()), 1e-6 * p.Cost(best.x.data()) + 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(KnownProblems, LmdifVersusEigen, ::testing::ValuesIn(PeerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.label);
                         });

// The linear problem has a closed-form answer; the solve through the
// system's entry point reaches it.
TEST(SolverMinimum, LinearProblemMeetsTheClosedForm) {
  const LeastSquaresProblem p = zqtest::LinearProblem();
  const std::vector<double> exact = zqtest::LinearClosedForm(p);
  std::vector<double> x = p.start;
  SolveContext ctx;
  ctx.problem = &p;
  zq::Optimizer optimizer;
  EXPECT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, nullptr, nullptr, &ctx),
            0);
  EXPECT_LE(MaxAbsDiff(x, exact), 1e-8);
  // Error 1 is the smaller mean |residual| of the last two evaluations, here
  // Jacobian probes a relative 1e-3 away from the minimum.
  std::vector<double> f(p.m);
  p.Residuals(exact.data(), f.data());
  double mean = 0.0;
  for (double v : f) mean += std::fabs(v) / p.m;
  EXPECT_NEAR(optimizer.GetError(0), mean, 1e-2 * mean);
  EXPECT_EQ(optimizer.GetError(1), 100.0f);
}

// The noisy exponential fit through the system's entry point: the same
// parameters as Eigen with the same settings, within 1e-5 of the minimum.
TEST(SolverMinimum, ExponentialFitMatchesEigen) {
  const LeastSquaresProblem p = zqtest::ExpDecayProblem();
  std::vector<double> x = p.start;
  SolveContext ctx;
  ctx.problem = &p;
  zq::Optimizer optimizer;
  EXPECT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, nullptr, nullptr, &ctx),
            0);
  const EigenResult peer = zqtest::RunEigenLm(p, SolverSettings(10 * p.n));
  EXPECT_LE(MaxAbsDiff(x, peer.x), 1e-12);
  EXPECT_EQ(ctx.Calls(), peer.nfev);
  EXPECT_NEAR(x[0], 5.0, 0.1);
  EXPECT_NEAR(x[1], 0.7, 0.02);
  EXPECT_NEAR(x[2], 1.0, 0.02);
  EXPECT_LT(optimizer.GetError(0), 0.05f);  // the noise amplitude bounds the mean residual
}

// A parameter that no residual depends on gives a zero Jacobian column: qrfac
// moves it last, lmpar and qrsolv solve around the singular tail, and the
// parameter keeps its start value while the others converge.
void UnusedParameterResiduals(int* m, int*, double* x, double* f, int*, zq::SolveErrorRecord*,
                              void*, void*, void*, void*, void*, void*, void*) {
  for (int i = 0; i < *m; ++i) {
    const double t = 0.5 * i;
    f[i] = x[0] * t + x[2] - (2.0 * t - 1.0);
  }
}

TEST(SolverMinimum, UnusedParameterStaysWhileTheOthersConverge) {
  std::vector<double> x = {0.3, 7.0, 0.1};
  zq::SolveLever lever;
  EXPECT_EQ(lever.Solve(UnusedParameterResiduals, x.data(), 6, 3), 0);
  EXPECT_EQ(x[1], 7.0);
  EXPECT_NEAR(x[0], 2.0, 1e-9);
  EXPECT_NEAR(x[2], -1.0, 1e-9);
}

// A negative flag left by the residual function ends the solve at that call
// with info = the flag: x keeps the last accepted parameters, or, during a
// Jacobian, the perturbed value of the probed one.
TEST(SolverLmdif, NegativeFlagStopsAtThatCall) {
  const LeastSquaresProblem p = zqtest::ExpDecayProblem();
  const double h = std::sqrt(SolveLever::kEpsfcn);
  struct Case {
    const char* label;
    int stopAtCall;
    std::vector<double> expectedX;
  };
  std::vector<double> probed0 = p.start;
  probed0[0] += h * std::fabs(p.start[0]);
  std::vector<double> probed2 = p.start;
  probed2[2] += h * std::fabs(p.start[2]);
  const Case cases[] = {
      {"start point", 1, p.start},
      {"first probe", 2, probed0},
      {"last probe", 1 + p.n, probed2},
      {"first trial", 2 + p.n, p.start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const LmdifRun run = RunLmdif(p, 30, 0, false, c.stopAtCall);
    EXPECT_EQ(run.info, -7);
    EXPECT_EQ(run.calls, c.stopAtCall);
    EXPECT_EQ(run.x, c.expectedX);
  }

  // Through Solve: the verdict comes from what was recorded before the stop
  // (three evaluations of about the start error: success).
  std::vector<double> x = p.start;
  SolveContext ctx;
  ctx.problem = &p;
  ctx.stopAtCall = 3;
  zq::Optimizer optimizer;
  EXPECT_EQ(optimizer.Solve(zqtest::ProblemResiduals, x.data(), p.m, p.n, nullptr, nullptr, &ctx),
            0);
  EXPECT_EQ(ctx.Calls(), 3);
  EXPECT_LT(optimizer.GetError(0), 100.0f);
}

// Print calls: flag 0 once per Jacobian and once at the end, when nprint is 1.
// A residual function that leaves the flag alone sees only 0, 1 and 2.
TEST(SolverLmdif, PrintCallsOncePerIterationAndAtTheEnd) {
  const LeastSquaresProblem p = zqtest::ExpDecayProblem();
  const LmdifRun quiet = RunLmdif(p, 30, 0, true);
  const LmdifRun loud = RunLmdif(p, 30, 1, true);
  EXPECT_EQ(quiet.printCalls, 0);
  EXPECT_EQ(loud.printCalls, loud.jacobians + 1);
  EXPECT_EQ(loud.nfev, quiet.nfev);
  EXPECT_EQ(loud.x, quiet.x);

  // Refused input makes no call at all, not even the closing print call.
  LeastSquaresProblem tooFew = p;
  tooFew.m = p.n - 1;
  const LmdifRun refused = RunLmdif(tooFew, 30, 1, true);
  EXPECT_EQ(refused.info, 0);
  EXPECT_EQ(refused.nfev, 0);
  EXPECT_EQ(refused.calls, 0);
  EXPECT_EQ(refused.x, p.start);
}

// Lmdif's input check: any refused setting means info 0 and no evaluation.
TEST(SolverLmdif, RefusedSettingsEvaluateNothing) {
  const LeastSquaresProblem p = zqtest::ExpDecayProblem();
  struct Case {
    const char* label;
    double ftol, xtol, gtol;
    int maxfev;
    double factor;
    int mode;
    int ldfjacLess;
    double diagValue;
    int expectedInfo;
  };
  const double tol = SolveLever::kTolerance;
  const Case cases[] = {
      {"accepted", tol, tol, tol, 30, 100.0, 1, 0, 0.0, 3},
      {"negative ftol", -1e-9, tol, tol, 30, 100.0, 1, 0, 0.0, 0},
      {"negative xtol", tol, -1e-9, tol, 30, 100.0, 1, 0, 0.0, 0},
      {"negative gtol", tol, tol, -1e-9, 30, 100.0, 1, 0, 0.0, 0},
      {"no budget", tol, tol, tol, 0, 100.0, 1, 0, 0.0, 0},
      {"zero factor", tol, tol, tol, 30, 0.0, 1, 0, 0.0, 0},
      {"short leading dimension", tol, tol, tol, 30, 100.0, 1, 1, 0.0, 0},
      {"mode 2 with a zero scale", tol, tol, tol, 30, 100.0, 2, 0, 0.0, 0},
      {"mode 2 with positive scales", tol, tol, tol, 30, 100.0, 2, 0, 1.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int m = p.m;
    int n = p.n;
    std::vector<double> x = p.start, fvec(m), diag(n, c.diagValue), fjac(m * n), qtf(n), wa1(n),
                        wa2(n), wa3(n), wa4(m);
    std::vector<int> ipvt(n);
    const double epsfcn = SolveLever::kEpsfcn;
    const int nprint = 0;
    const int ldfjac = m - c.ldfjacLess;
    int info = -100;
    int nfev = -100;
    zq::SolveErrorRecord record;
    SolveContext ctx;
    ctx.problem = &p;
    SolveLever lever;
    lever.Lmdif(zqtest::ProblemResiduals, &m, &n, x.data(), fvec.data(), &c.ftol, &c.xtol, &c.gtol,
                &c.maxfev, &epsfcn, diag.data(), &c.mode, &c.factor, &nprint, &info, &nfev,
                fjac.data(), &ldfjac, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(),
                wa4.data(), &record, nullptr, nullptr, &ctx, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(info, c.expectedInfo);
    if (c.expectedInfo == 0) {
      EXPECT_EQ(nfev, 0);
      EXPECT_EQ(ctx.Calls(), 0);
      EXPECT_EQ(x, p.start);
      EXPECT_EQ(record[0], 100.0);
    } else {
      EXPECT_GT(ctx.Calls(), 0);
    }
  }
}

// fdjac2 is the forward difference of Eigen::NumericalDiff, bit for bit.
TEST(SolverLmdif, Fdjac2EqualsEigensForwardDifference) {
  const LeastSquaresProblem p = zqtest::ExpDecayProblem();
  int m = p.m;
  int n = p.n;
  std::vector<double> x = p.start;
  std::vector<double> fvec(m), wa(m), fjac(static_cast<size_t>(m) * n);
  p.Residuals(x.data(), fvec.data());
  SolveContext ctx;
  ctx.problem = &p;
  ctx.record = false;
  int flag = 2;
  const double epsfcn = SolveLever::kEpsfcn;
  zq::SolveErrorRecord record;
  SolveLever lever;
  lever.Fdjac2(zqtest::ProblemResiduals, &m, &n, x.data(), fvec.data(), fjac.data(), &m, &flag,
               &epsfcn, wa.data(), &record, nullptr, nullptr, &ctx, nullptr, nullptr, nullptr,
               nullptr);
  EXPECT_EQ(x, p.start);
  EXPECT_EQ(ctx.probeCalls, n);

  zqtest::EigenResiduals residuals;
  residuals.problem = &p;
  Eigen::NumericalDiff<zqtest::EigenResiduals> diff(residuals, epsfcn);
  Eigen::MatrixXd jac(m, n);
  diff.df(Eigen::Map<const Eigen::VectorXd>(p.start.data(), n), jac);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      ASSERT_EQ(fjac[static_cast<size_t>(j) * m + i], jac(i, j)) << "row " << i << " col " << j;
    }
  }
}

// qrfac with pivoting: R^T R equals the pivoted A^T A, |R| diagonal does not
// grow, a zero column goes last with a zero diagonal, and acnorm holds the
// column norms of A in the original order.
TEST(SolverLmdif, QrfacFactorsWithColumnPivoting) {
  const int m = 7;
  const int n = 4;
  std::vector<double> a = zqtest::Noise(m * n, 3.0, 5);
  for (int i = 0; i < m; ++i) a[static_cast<size_t>(1) * m + i] = 0.0;  // column 1 is zero
  const std::vector<double> original = a;
  std::vector<double> rdiag(n), acnorm(n), wa(n);
  std::vector<int> ipvt(n, -1);
  const int pivot = 1;
  SolveLever lever;
  lever.Qrfac(&m, &n, a.data(), &m, &pivot, ipvt.data(), rdiag.data(), acnorm.data(), wa.data());

  std::vector<int> sorted = ipvt;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ipvt[n - 1], 1);
  EXPECT_EQ(rdiag[n - 1], 0.0);
  for (int j = 0; j + 1 < n; ++j) EXPECT_GE(std::fabs(rdiag[j]), std::fabs(rdiag[j + 1]));

  auto A = [&](int i, int j) { return original[static_cast<size_t>(j) * m + i]; };
  auto R = [&](int i, int j) {
    if (i == j) return rdiag[j];
    return i < j ? a[static_cast<size_t>(j) * m + i] : 0.0;
  };
  for (int j = 0; j < n; ++j) {
    double norm = 0.0;
    for (int i = 0; i < m; ++i) norm += A(i, j) * A(i, j);
    EXPECT_NEAR(acnorm[j], std::sqrt(norm), 1e-12);
    for (int k = 0; k < n; ++k) {
      double rtr = 0.0;
      double ata = 0.0;
      for (int i = 0; i < n; ++i) rtr += R(i, j) * R(i, k);
      for (int i = 0; i < m; ++i) ata += A(i, ipvt[j]) * A(i, ipvt[k]);
      EXPECT_NEAR(rtr, ata, 1e-10) << j << "," << k;
    }
  }
}

// qrsolv: the least-squares solution of [A; D] x = [b; 0] from A's QR
// factorisation, against the normal equations (A^T A + D^2) x = A^T b.
TEST(SolverLmdif, QrsolvSolvesTheDampedSystem) {
  const int m = 9;
  const int n = 4;
  std::vector<double> a = zqtest::Noise(m * n, 2.0, 21);
  const std::vector<double> b = zqtest::Noise(m, 1.0, 22);
  const std::vector<double> d = {0.5, 0.0, 1.5, 0.25};
  Eigen::MatrixXd ea = Eigen::Map<Eigen::MatrixXd>(a.data(), m, n);
  const Eigen::VectorXd eb = Eigen::Map<const Eigen::VectorXd>(b.data(), m);
  Eigen::VectorXd ed = Eigen::Map<const Eigen::VectorXd>(d.data(), n);
  const Eigen::MatrixXd normal = ea.transpose() * ea + Eigen::MatrixXd(ed.cwiseAbs2().asDiagonal());
  const Eigen::VectorXd expected = normal.ldlt().solve(ea.transpose() * eb);

  std::vector<double> rdiag(n), acnorm(n), wa(n);
  std::vector<int> ipvt(n);
  const int pivot = 1;
  SolveLever lever;
  lever.Qrfac(&m, &n, a.data(), &m, &pivot, ipvt.data(), rdiag.data(), acnorm.data(), wa.data());
  // Q^T b as lmdif forms it, then R's diagonal back in place.
  std::vector<double> qtb = b;
  for (int j = 0; j < n; ++j) {
    double* col = a.data() + static_cast<size_t>(j) * m;
    double sum = 0.0;
    for (int i = j; i < m; ++i) sum += col[i] * qtb[i];
    const double temp = -sum / col[j];
    for (int i = j; i < m; ++i) qtb[i] += col[i] * temp;
    col[j] = rdiag[j];
  }
  std::vector<double> x(n), sdiag(n);
  lever.Qrsolv(&n, a.data(), &m, ipvt.data(), d.data(), qtb.data(), x.data(), sdiag.data(),
               wa.data());
  for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], expected[j], 1e-12) << j;
}

// lmpar against Eigen's translation of MINPACK's lmpar (same steps; Eigen's
// own norms and Givens rotations): the same parameter and step for trust
// regions from "Gauss-Newton step accepted" (par 0) down to a tight one, on a
// full-rank and on a rank-deficient R.
TEST(SolverLmdif, LmparAgreesWithEigensMinpackLmpar) {
  const int m = 8;
  const int n = 4;
  for (bool deficient : {false, true}) {
    std::vector<double> a = zqtest::Noise(m * n, 2.0, 31);
    if (deficient) {
      for (int i = 0; i < m; ++i) a[static_cast<size_t>(2) * m + i] = 0.0;
    }
    std::vector<double> rdiag(n), acnorm(n), wa(n);
    std::vector<int> ipvt(n);
    const int pivot = 1;
    SolveLever lever;
    lever.Qrfac(&m, &n, a.data(), &m, &pivot, ipvt.data(), rdiag.data(), acnorm.data(), wa.data());
    // R as n x n, leading dimension n.
    std::vector<double> r(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < j; ++i)
        r[static_cast<size_t>(j) * n + i] = a[static_cast<size_t>(j) * m + i];
      r[static_cast<size_t>(j) * n + j] = rdiag[j];
    }
    const std::vector<double> qtb = zqtest::Noise(n, 1.0, 32);
    std::vector<double> diag(n);
    for (int j = 0; j < n; ++j) diag[j] = acnorm[j] == 0.0 ? 1.0 : acnorm[j];

    for (double delta : {1e3, 1.0, 0.3, 0.05, 1e-3}) {
      SCOPED_TRACE(::testing::Message()
                   << (deficient ? "rank-deficient" : "full rank") << ", delta " << delta);
      std::vector<double> rOurs = r, x(n), sdiag(n), wa1(n), wa2(n);
      double par = 0.0;
      lever.Lmpar(&n, rOurs.data(), &n, ipvt.data(), diag.data(), qtb.data(), &delta, &par,
                  x.data(), sdiag.data(), wa1.data(), wa2.data());

      Eigen::MatrixXd rEigen = Eigen::Map<const Eigen::MatrixXd>(r.data(), n, n);
      const Eigen::VectorXi ipvtEigen = Eigen::Map<const Eigen::VectorXi>(ipvt.data(), n);
      const Eigen::VectorXd diagEigen = Eigen::Map<const Eigen::VectorXd>(diag.data(), n);
      const Eigen::VectorXd qtbEigen = Eigen::Map<const Eigen::VectorXd>(qtb.data(), n);
      Eigen::VectorXd xEigen(n);
      double parEigen = 0.0;
      Eigen::internal::lmpar<double>(rEigen, ipvtEigen, diagEigen, qtbEigen, delta, parEigen,
                                     xEigen);

      EXPECT_NEAR(par, parEigen, 1e-10 * std::max(1.0, parEigen));
      for (int j = 0; j < n; ++j)
        EXPECT_NEAR(x[j], xEigen[j], 1e-10 * (1.0 + std::fabs(xEigen[j])));
      if (delta == 1e3) {
        EXPECT_EQ(par, 0.0);  // the Gauss-Newton step fits
      } else {
        EXPECT_GT(par, 0.0);
      }
    }
  }
}

// enorm: exact for ordinary values, safe where the plain sum of squares
// underflows or overflows.
TEST(SolverLmdif, EnormAcrossMagnitudes) {
  struct Case {
    const char* label;
    std::vector<double> v;
    double expected;
  };
  const Case cases[] = {
      {"ordinary", {3.0, -4.0, 12.0}, 13.0},
      {"tiny", {3e-200, 4e-200}, 5e-200},
      {"huge", {3e200, -4e200}, 5e200},
      {"huge and ordinary", {3e200, 4e200, 1.0}, 5e200},
      {"tiny and ordinary", {1e-300, 2.0}, 2.0},
      {"zeros", {0.0, 0.0}, 0.0},
      {"empty", {}, 0.0},
  };
  SolveLever lever;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int n = static_cast<int>(c.v.size());
    EXPECT_NEAR(lever.Enorm(&n, c.v.data()), c.expected, 1e-15 * c.expected);
  }
  const double v = 1.0;
  const int negative = -3;
  EXPECT_EQ(lever.Enorm(&negative, &v), 0.0);
}

TEST(SolverLmdif, DpmparConstants) {
  SolveLever lever;
  const int one = 1, two = 2, three = 3, four = 4, zero = 0;
  EXPECT_EQ(lever.Dpmpar(&one), 2.220446049250313e-16);
  EXPECT_EQ(lever.Dpmpar(&one), std::ldexp(1.0, -52));
  EXPECT_EQ(lever.Dpmpar(&two), std::ldexp(1.0, -1022));
  EXPECT_EQ(lever.Dpmpar(&three), 1.7976931348623157e+308);
  EXPECT_EQ(lever.Dpmpar(&four), 0.0);
  EXPECT_EQ(lever.Dpmpar(&zero), 0.0);
}

TEST(SolverLmdif, SettingsAreSinglePrecisionValues) {
  EXPECT_EQ(SolveLever::kTolerance, static_cast<double>(1e-4f));
  EXPECT_EQ(SolveLever::kEpsfcn, static_cast<double>(1e-6f));
  EXPECT_EQ(SolveLever::kVerdictMargin, static_cast<double>(0.05f));
  EXPECT_EQ(SolveLever::kFactor, 100.0);
}

}  // namespace
