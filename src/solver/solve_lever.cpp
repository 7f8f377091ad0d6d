/*
 * Minimises a sum of squared residuals with MINPACK's Levenberg-Marquardt scheme and judges the
 * outcome by the errors the residual function recorded. Solve allocates the work arrays and hands
 * them to Lmdif, which alternates a finite-difference Jacobian (Fdjac2), its pivoted QR
 * factorisation (Qrfac) and trial steps from Lmpar, which calls Qrsolv for each damping value it
 * tries. The steps share work arrays whose meaning changes along the way, so their order matters.
 * Matrices are stored column by column, and ipvt maps a factor's column to the original parameter.
 */
#include "solver/solve_lever.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zq {

namespace {

// MINPACK's factors. Those that are not exact binary fractions are
// single-precision values widened to double.
constexpr double kP1 = 0.10000000149011612;
constexpr double kP5 = 0.5;
constexpr double kP25 = 0.25;
constexpr double kP75 = 0.75;
constexpr double kP0001 = 9.999999747378752e-05;
constexpr double kP05 = 0.05000000074505806;
constexpr double kP001 = 0.0010000000474974513;
constexpr double kRdwarf = 3.833999910641756e-20;
constexpr double kRgiant = 1.304000009772571e+19;

// A mistyped digit in one of the widened constants stops the build here instead of quietly
// shifting a threshold.
static_assert(kP1 == static_cast<double>(0.1f), "p1 is 0.1 in single precision");
static_assert(kP0001 == static_cast<double>(1.0e-4f), "p0001 is 1e-4 in single precision");
static_assert(kP05 == static_cast<double>(0.05f), "p05 is 0.05 in single precision");
static_assert(kP001 == static_cast<double>(0.001f), "p001 is 0.001 in single precision");
static_assert(kRdwarf == static_cast<double>(3.834e-20f), "rdwarf in single precision");
static_assert(kRgiant == static_cast<double>(1.304e19f), "rgiant in single precision");
static_assert(SolveLever::kTolerance == static_cast<double>(1.0e-4f), "tolerance");
static_assert(SolveLever::kEpsfcn == static_cast<double>(1.0e-6f), "epsfcn");
static_assert(SolveLever::kVerdictMargin == static_cast<double>(0.05f), "verdict margin");

}  // namespace

SolveLever::SolveLever() = default;

SolveLever::~SolveLever() = default;

// Lmdif's info code is dropped; the return value rests on the error record alone. Refused sizes
// leave the record untouched, so both final errors stay unset and the result is 0.
int SolveLever::Solve(ResidualCallback fcn, double* x, int m, int n, void* user1, void* user2,
                      void* user3, void* user4, void* user5, void* user6, void* user7) {
  assert(fcn != nullptr && (n < 1 || x != nullptr));
  // Lmdif refuses such sizes before touching any array; allocate nothing
  // meaningful for them (and never a negative size).
  const bool sized = n >= 1 && m >= n;
  // One element more than needed, so data() points at real storage even for refused sizes. The
  // Jacobian uses the first m x n elements, with m as its column stride.
  const size_t nArr = sized ? static_cast<size_t>(n) + 1 : 1;
  const size_t mArr = sized ? static_cast<size_t>(m) + 1 : 1;
  std::vector<int> ipvt(nArr, 0);
  std::vector<double> diag(nArr, 0.0);
  std::vector<double> qtf(nArr, 0.0);
  std::vector<double> wa1(nArr, 0.0);
  std::vector<double> wa2(nArr, 0.0);
  std::vector<double> wa3(nArr, 0.0);
  std::vector<double> fvec(mArr, 0.0);
  std::vector<double> wa4(mArr, 0.0);
  std::vector<double> fjac(nArr * mArr, 0.0);

  const double ftol = kTolerance;
  const double xtol = kTolerance;
  const double gtol = kTolerance;
  const double epsfcn = kEpsfcn;
  const double factor = kFactor;
  const int maxfev = kEvaluationsPerParameter * n;
  const int mode = kMode;
  const int nprint = 0;
  int info = 0;
  int nfev = 0;
  const int ldfjac = m;
  SolveErrorRecord record;

  Lmdif(fcn, &m, &n, x, fvec.data(), &ftol, &xtol, &gtol, &maxfev, &epsfcn, diag.data(), &mode,
        &factor, &nprint, &info, &nfev, fjac.data(), &ldfjac, ipvt.data(), qtf.data(), wa1.data(),
        wa2.data(), wa3.data(), wa4.data(), &record, user1, user2, user3, user4, user5, user6,
        user7);

  // The better of the last two errors counts, since the last evaluation may have been a rejected
  // trial point. A slot still at 100.0 loses to any smaller error.
  final_error1_ = std::min(record[SolveErrorRecord::kPrevious1], record[SolveErrorRecord::kLast1]);
  final_error2_ = std::min(record[SolveErrorRecord::kPrevious2], record[SolveErrorRecord::kLast2]);

  const double unset = SolveErrorRecord::kUnset;
  if (final_error1_ == unset && final_error2_ == unset) return 0;
  if (final_error1_ == unset) {
    return final_error2_ <= record[SolveErrorRecord::kFirst2] + kVerdictMargin ? 0 : 3;
  }
  if (final_error2_ == unset) {
    // With a first error of 2.00, a previous one of 2.03 and a last one of 2.10, the final error
    // 2.03 is within 2.05 and gives 0; a final error of 2.06 would give 2.
    return final_error1_ <= record[SolveErrorRecord::kFirst1] + kVerdictMargin ? 0 : 2;
  }
  return final_error1_ + final_error2_ <= record[SolveErrorRecord::kFirst1] +
                                              record[SolveErrorRecord::kFirst2] + kVerdictMargin
             ? 0
             : 1;
}

// Drives the solve and returns info: 0 for refused input, a negative iflag when fcn stopped it, 1
// to 4 for convergence, 5 to 8 for a limit. On return x holds the last accepted point unless fcn
// stopped the solve during a Jacobian probe.
int SolveLever::Lmdif(ResidualCallback fcn, int* m, int* n, double* x, double* fvec,
                      const double* ftol, const double* xtol, const double* gtol, const int* maxfev,
                      const double* epsfcn, double* diag, const int* mode, const double* factor,
                      const int* nprint, int* info, int* nfev, double* fjac, const int* ldfjac,
                      int* ipvt, double* qtf, double* wa1, double* wa2, double* wa3, double* wa4,
                      SolveErrorRecord* record, void* user1, void* user2, void* user3, void* user4,
                      void* user5, void* user6, void* user7) {
  const double epsmch = Dpmpar(&precision_index_);
  *info = 0;
  *nfev = 0;
  int iflag = 0;
  const int mm = *m;
  const int nn = *n;
  const int ld = *ldfjac;

  bool inputValid = nn > 0 && mm >= nn && ld >= mm && *ftol >= 0.0 && *xtol >= 0.0 &&
                    *gtol >= 0.0 && *maxfev > 0 && *factor > 0.0;
  // Scale factors supplied by the caller must be positive, because Lmpar divides by them.
  if (inputValid && *mode == 2) {
    for (int j = 0; j < nn; ++j) {
      if (diag[j] <= 0.0) inputValid = false;
    }
  }

  auto call = [&](double* xv, double* fv) {
    fcn(m, n, xv, fv, &iflag, record, user1, user2, user3, user4, user5, user6, user7);
  };

  // A lambda, so that each early return still reaches the common ending below, which turns a
  // negative iflag into info.
  auto iterate = [&]() {
    // Residuals at the starting point and their norm.
    iflag = 1;
    call(x, fvec);
    *nfev = 1;
    if (iflag < 0) return;
    double fnorm = Enorm(m, fvec);

    double par = 0.0;
    int iter = 1;
    double delta = 0.0;
    double xnorm = 0.0;

    // Outer loop: one Jacobian per pass.
    for (;;) {
      iflag = 2;
      Fdjac2(fcn, m, n, x, fvec, fjac, ldfjac, &iflag, epsfcn, wa4, record, user1, user2, user3,
             user4, user5, user6, user7);
      *nfev += nn;
      if (iflag < 0) return;

      if (*nprint > 0) {
        iflag = 0;
        if ((iter - 1) % *nprint == 0) call(x, fvec);
        if (iflag < 0) return;
      }

      // QR factorisation of the Jacobian with column pivoting.
      const int pivot = 1;
      // From here wa1 holds R's diagonal and wa2 the column norms of the Jacobian in original
      // parameter order. Lmpar overwrites both, so they must be used before the inner loop.
      Qrfac(m, n, fjac, ldfjac, &pivot, ipvt, wa1, wa2, wa3);

      // First pass: scale by the column norms of the Jacobian and set the
      // initial step bound.
      if (iter == 1) {
        if (*mode != 2) {
          for (int j = 0; j < nn; ++j) {
            diag[j] = wa2[j];
            // A parameter without influence on the residuals gets scale 1, which keeps diag free
            // of zeros for the divisions in Lmpar.
            if (wa2[j] == 0.0) diag[j] = 1.0;
          }
        }
        for (int j = 0; j < nn; ++j) wa3[j] = diag[j] * x[j];
        xnorm = Enorm(n, wa3);
        delta = *factor * xnorm;
        // A start at the origin has no length to scale, so the bound falls back to the plain
        // factor.
        if (delta == 0.0) delta = *factor;
      }

      // (Q transpose) fvec, first n components into qtf.
      for (int i = 0; i < mm; ++i) wa4[i] = fvec[i];
      for (int j = 0; j < nn; ++j) {
        double* col = fjac + static_cast<size_t>(j) * ld;
        // Qrfac left the Householder vector from the diagonal downwards; a zero there means that
        // column had no reflection.
        if (col[j] != 0.0) {
          double sum = 0.0;
          for (int i = j; i < mm; ++i) sum += col[i] * wa4[i];
          const double temp = -sum / col[j];
          for (int i = j; i < mm; ++i) wa4[i] += col[i] * temp;
        }
        // R's diagonal may replace the vector's first element only after the reflection has been
        // applied. After this loop the upper triangle of fjac is R.
        col[j] = wa1[j];
        qtf[j] = wa4[j];
      }

      // Norm of the scaled gradient.
      double gnorm = 0.0;
      if (fnorm != 0.0) {
        for (int j = 0; j < nn; ++j) {
          const int l = ipvt[j];
          if (wa2[l] == 0.0) continue;
          const double* col = fjac + static_cast<size_t>(j) * ld;
          double sum = 0.0;
          // Gives the cosine of the angle between the residual vector and one Jacobian column, so
          // gnorm does not depend on the units of a parameter. Zero columns are skipped to avoid a
          // division by zero.
          for (int i = 0; i <= j; ++i) sum += col[i] * (qtf[i] / fnorm);
          gnorm = std::max(gnorm, std::fabs(sum / wa2[l]));
        }
      }
      // A residual norm of exactly zero leaves gnorm at 0 and ends here too, before any step
      // divides by fnorm.
      if (gnorm <= *gtol) *info = 4;
      if (*info != 0) return;

      if (*mode != 2) {
        // The scales only grow, so a column that becomes small later does not suddenly allow large
        // steps in its parameter.
        for (int j = 0; j < nn; ++j) diag[j] = std::max(diag[j], wa2[j]);
      }

      // Inner loop: trial steps until one is accepted.
      double ratio = 0.0;
      // A rejected step leaves x, fvec, qtf and R as they were, so the next pass needs no new
      // Jacobian, only a step for the changed delta and par.
      do {
        Lmpar(n, fjac, ldfjac, ipvt, diag, qtf, &delta, &par, wa1, wa2, wa3, wa4);

        for (int j = 0; j < nn; ++j) {
          // Lmpar solves for J p = f, so the step that reduces the residuals is -p.
          wa1[j] = -wa1[j];
          wa2[j] = x[j] + wa1[j];
          wa3[j] = diag[j] * wa1[j];
        }
        const double pnorm = Enorm(n, wa3);
        // The initial bound was a guess from the size of x; the first steps pull it down to the
        // length really used.
        if (iter == 1) delta = std::min(delta, pnorm);

        iflag = 1;
        // fcn may clamp wa2 in place, and an accepted step copies wa2 into x, so the clamped
        // values are the ones kept.
        call(wa2, wa4);
        *nfev += 1;
        if (iflag < 0) return;
        const double fnorm1 = Enorm(m, wa4);

        // Scaled actual reduction.
        double actred = -1.0;
        // A norm that grew tenfold or more keeps -1, which avoids squaring a huge quotient; NaN
        // fails the test as well. For fnorm 10 and fnorm1 8 the result is 1 - 0.64 = 0.36.
        if (kP1 * fnorm1 < fnorm) {
          const double q = fnorm1 / fnorm;
          actred = 1.0 - q * q;
        }

        // Scaled predicted reduction and directional derivative.
        for (int j = 0; j < nn; ++j) {
          wa3[j] = 0.0;
          const double temp = wa1[ipvt[j]];
          const double* col = fjac + static_cast<size_t>(j) * ld;
          // Builds R times the permuted step, whose norm equals that of J p because Q preserves
          // length. The sign of the step does not matter for it.
          for (int i = 0; i <= j; ++i) wa3[i] += col[i] * temp;
        }
        const double temp1 = Enorm(n, wa3) / fnorm;
        const double temp2 = (std::sqrt(par) * pnorm) / fnorm;
        // What the linear model promises, with the damping term counted twice. With par 0 and
        // temp1 0.8 it is 0.64, so an actual reduction of 0.36 gives a ratio of 0.5625.
        const double prered = temp1 * temp1 + temp2 * temp2 / kP5;
        const double dirder = -(temp1 * temp1 + temp2 * temp2);

        ratio = 0.0;
        if (prered != 0.0) ratio = actred / prered;

        // Step bound update.
        if (ratio <= kP25) {
          double temp = kP5;
          if (actred < 0.0) temp = kP5 * dirder / (dirder + kP5 * actred);
          if (kP1 * fnorm1 >= fnorm || temp < kP1) temp = kP1;
          delta = temp * std::min(delta, pnorm / kP1);
          par = par / temp;
        } else if (par == 0.0 || ratio >= kP75) {
          delta = pnorm / kP5;
          par = kP5 * par;
        }

        // Successful step: take it.
        if (ratio >= kP0001) {
          for (int j = 0; j < nn; ++j) {
            x[j] = wa2[j];
            wa2[j] = diag[j] * x[j];
          }
          for (int i = 0; i < mm; ++i) fvec[i] = wa4[i];
          xnorm = Enorm(n, wa2);
          fnorm = fnorm1;
          ++iter;
        }

        // Convergence.
        const bool reductionSmall =
            std::fabs(actred) <= *ftol && prered <= *ftol && kP5 * ratio <= 1.0;
        if (reductionSmall) *info = 1;
        if (delta <= *xtol * xnorm) *info = 2;
        // The second test overwrites info 1, so reductionSmall has to be remembered to tell 3
        // (both tests met) from 2.
        if (reductionSmall && *info == 2) *info = 3;
        if (*info != 0) return;

        // Termination and tolerances too small to reach.
        if (*nfev >= *maxfev) *info = 5;
        if (std::fabs(actred) <= epsmch && prered <= epsmch && kP5 * ratio <= 1.0) *info = 6;
        if (delta <= epsmch * xnorm) *info = 7;
        if (gnorm <= epsmch) *info = 8;
        if (*info != 0) return;
      } while (ratio < kP0001);
    }
  };

  if (inputValid) {
    iterate();
    if (iflag < 0) *info = iflag;
    iflag = 0;
    if (*nprint > 0) call(x, fvec);
  }
  return *info;
}

// Fills one Jacobian column per parameter by forward differences, calling fcn once for each. fvec
// must hold the residuals at the unshifted x.
void SolveLever::Fdjac2(ResidualCallback fcn, int* m, int* n, double* x, const double* fvec,
                        double* fjac, const int* ldfjac, int* iflag, const double* epsfcn,
                        double* wa, SolveErrorRecord* record, void* user1, void* user2, void* user3,
                        void* user4, void* user5, void* user6, void* user7) {
  const double epsmch = Dpmpar(&precision_index_);
  const double eps = std::sqrt(std::max(*epsfcn, epsmch));
  const int mm = *m;
  const int nn = *n;
  for (int j = 0; j < nn; ++j) {
    const double temp = x[j];
    // The shift is relative to the parameter: with epsfcn 1e-6 above epsmch, x = 2 moves by about
    // 0.002. A parameter at zero moves by eps itself, since a zero shift would divide by zero
    // below.
    double h = eps * std::fabs(temp);
    if (h == 0.0) h = eps;
    x[j] = temp + h;
    fcn(m, n, x, wa, iflag, record, user1, user2, user3, user4, user5, user6, user7);
    if (*iflag < 0) return;
    x[j] = temp;
    double* col = fjac + static_cast<size_t>(j) * *ldfjac;
    for (int i = 0; i < mm; ++i) col[i] = (wa[i] - fvec[i]) / h;
  }
}

// Factors a in place: R's strict upper triangle stays above the diagonal, the Householder vectors
// take the diagonal and below, and R's diagonal goes to rdiag. acnorm keeps the norms from before
// any swap.
void SolveLever::Qrfac(const int* m, const int* n, double* a, const int* lda, const int* pivot,
                       int* ipvt, double* rdiag, double* acnorm, double* wa) {
  const double epsmch = Dpmpar(&precision_index_);
  const int mm = *m;
  const int nn = *n;
  const size_t ld = static_cast<size_t>(*lda);
  auto col = [&](int j) { return a + static_cast<size_t>(j) * ld; };

  // Initial column norms.
  for (int j = 0; j < nn; ++j) {
    acnorm[j] = Enorm(m, col(j));
    rdiag[j] = acnorm[j];
    // rdiag is updated cheaply as columns shrink; wa remembers the norm at its last full
    // computation, to show when the updates have lost accuracy.
    wa[j] = rdiag[j];
    if (*pivot) ipvt[j] = j;
  }

  // Householder reduction of a to r.
  const int minmn = std::min(mm, nn);
  for (int j = 0; j < minmn; ++j) {
    if (*pivot) {
      // Bring the column of largest remaining norm into the pivot position.
      int kmax = j;
      for (int k = j; k < nn; ++k) {
        if (rdiag[k] > rdiag[kmax]) kmax = k;
      }
      if (kmax != j) {
        double* cj = col(j);
        double* ck = col(kmax);
        for (int i = 0; i < mm; ++i) std::swap(cj[i], ck[i]);
        // One-way copies are enough, because rdiag[j] is rewritten at the end of this pass and
        // wa[j] is not read again.
        rdiag[kmax] = rdiag[j];
        wa[kmax] = wa[j];
        std::swap(ipvt[j], ipvt[kmax]);
      }
    }

    double* cj = col(j);
    const int len = mm - j;
    double ajnorm = Enorm(&len, cj + j);
    if (ajnorm != 0.0) {
      // Taking the sign of the diagonal element keeps the addition of 1 free of cancellation. The
      // column (3, 4) has norm 5, becomes the vector (1.6, 0.8) and leaves -5 in rdiag.
      if (cj[j] < 0.0) ajnorm = -ajnorm;
      for (int i = j; i < mm; ++i) cj[i] /= ajnorm;
      cj[j] += 1.0;

      // Apply the reflection to the remaining columns and update their norms.
      for (int k = j + 1; k < nn; ++k) {
        double* ck = col(k);
        double sum = 0.0;
        for (int i = j; i < mm; ++i) sum += cj[i] * ck[i];
        const double temp = sum / cj[j];
        for (int i = j; i < mm; ++i) ck[i] -= temp * cj[i];
        if (!*pivot || rdiag[k] == 0.0) continue;
        const double t = ck[j] / rdiag[k];
        // Removes from the remaining norm the component that has just moved into R. The max guards
        // against a slightly negative value from rounding.
        rdiag[k] *= std::sqrt(std::max(0.0, 1.0 - t * t));
        const double s = rdiag[k] / wa[k];
        // After strong shrinking the updated norm is mostly rounding error and could mislead the
        // pivot choice, so it is computed afresh from the rows below.
        if (kP05 * (s * s) <= epsmch) {
          const int below = mm - j - 1;
          rdiag[k] = Enorm(&below, ck + j + 1);
          wa[k] = rdiag[k];
        }
      }
    }
    rdiag[j] = -ajnorm;
  }
}

// Looks for the damping par at which the scaled step is within a tenth of delta in length, or
// returns par 0 when the undamped step is short enough. The step, not yet negated, goes to x.
// delta and the entries of diag must be positive.
void SolveLever::Lmpar(const int* n, double* r, const int* ldr, const int* ipvt, const double* diag,
                       const double* qtb, const double* delta, double* par, double* x,
                       double* sdiag, double* wa1, double* wa2) {
  const double dwarf = Dpmpar(&dwarf_index_);
  const int nn = *n;
  const size_t ld = static_cast<size_t>(*ldr);
  auto R = [&](int i, int j) -> double& { return r[i + static_cast<size_t>(j) * ld]; };

  // Gauss-Newton direction; for a rank-deficient Jacobian a least-squares
  // solution with the singular tail zeroed.
  int nsing = nn;
  for (int j = 0; j < nn; ++j) {
    wa1[j] = qtb[j];
    if (R(j, j) == 0.0 && nsing == nn) nsing = j;
    if (nsing < nn) wa1[j] = 0.0;
  }
  for (int k = 0; k < nsing; ++k) {
    const int j = nsing - 1 - k;
    wa1[j] = wa1[j] / R(j, j);
    const double temp = wa1[j];
    for (int i = 0; i < j; ++i) wa1[i] -= R(i, j) * temp;
  }
  // Undoes the column pivoting, so x is in the caller's parameter order.
  for (int j = 0; j < nn; ++j) x[ipvt[j]] = wa1[j];

  // Accept the Gauss-Newton direction when it lies close enough to the
  // trust-region radius.
  int iter = 0;
  for (int j = 0; j < nn; ++j) wa2[j] = diag[j] * x[j];
  double dxnorm = Enorm(n, wa2);
  double fp = dxnorm - *delta;
  // With delta 2, an undamped step of scaled length up to about 2.2 is accepted without any
  // iteration.
  if (fp > kP1 * *delta) {
    // Lower bound parl from the Newton step (zero for a rank-deficient R).
    double parl = 0.0;
    // The bound needs a solve with R transposed, which divides by each diagonal element, so it
    // exists only at full rank.
    if (nsing >= nn) {
      for (int j = 0; j < nn; ++j) {
        const int l = ipvt[j];
        wa1[j] = diag[l] * (wa2[l] / dxnorm);
      }
      for (int j = 0; j < nn; ++j) {
        double sum = 0.0;
        for (int i = 0; i < j; ++i) sum += R(i, j) * wa1[i];
        wa1[j] = (wa1[j] - sum) / R(j, j);
      }
      const double temp = Enorm(n, wa1);
      // Dividing twice by temp avoids forming its square, which could overflow or underflow.
      parl = ((fp / *delta) / temp) / temp;
    }

    // Upper bound paru.
    for (int j = 0; j < nn; ++j) {
      double sum = 0.0;
      for (int i = 0; i <= j; ++i) sum += R(i, j) * qtb[i];
      wa1[j] = sum / diag[ipvt[j]];
    }
    const double gnorm = Enorm(n, wa1);
    double paru = gnorm / *delta;
    // A zero gradient would make the upper bound zero; a tiny positive one keeps the search
    // interval usable.
    if (paru == 0.0) paru = dwarf / std::min(*delta, kP1);

    // Start inside (parl, paru).
    *par = std::max(*par, parl);
    *par = std::min(*par, paru);
    if (*par == 0.0) *par = gnorm / dxnorm;

    for (;;) {
      ++iter;
      if (*par == 0.0) *par = std::max(dwarf, kP001 * paru);
      const double sp = std::sqrt(*par);
      for (int j = 0; j < nn; ++j) wa1[j] = sp * diag[j];
      // Leaves the diagonal of the damped factor S in sdiag and the rest of S, transposed, below
      // R's diagonal. The correction further down reads both.
      Qrsolv(n, r, ldr, ipvt, wa1, qtb, x, sdiag, wa2);
      for (int j = 0; j < nn; ++j) wa2[j] = diag[j] * x[j];
      dxnorm = Enorm(n, wa2);
      const double fpOld = fp;
      fp = dxnorm - *delta;

      // Ends at a length within 10% of delta, after ten tries, or when the step is already too
      // short, no lower bound exists and the length is not growing.
      if (std::fabs(fp) <= kP1 * *delta || (parl == 0.0 && fp <= fpOld && fpOld < 0.0) ||
          iter == 10) {
        break;
      }

      // Newton correction.
      for (int j = 0; j < nn; ++j) {
        const int l = ipvt[j];
        wa1[j] = diag[l] * (wa2[l] / dxnorm);
      }
      for (int j = 0; j < nn; ++j) {
        wa1[j] = wa1[j] / sdiag[j];
        const double temp = wa1[j];
        // Forward substitution with S transposed; R(i, j) with i > j is an element of S here, not
        // of R.
        for (int i = j + 1; i < nn; ++i) wa1[i] -= R(i, j) * temp;
      }
      const double temp = Enorm(n, wa1);
      const double parc = ((fp / *delta) / temp) / temp;

      // More damping gives a shorter step, so a step that is too long makes par the new lower
      // bound and one that is too short makes it the upper bound.
      if (fp > 0.0) parl = std::max(parl, *par);
      if (fp < 0.0) paru = std::min(paru, *par);
      *par = std::max(parl, *par + parc);
    }
  }
  // par still carries the value of the previous call, so it has to be cleared when the undamped
  // step was taken.
  if (iter == 0) *par = 0.0;
}

// Solves the least-squares system of R with the diagonal matrix diag appended below it, using the
// factors from Qrfac. It works on a copy in the lower triangle, so R survives and Lmpar can call
// it again with another damping.
void SolveLever::Qrsolv(const int* n, double* r, const int* ldr, const int* ipvt,
                        const double* diag, const double* qtb, double* x, double* sdiag,
                        double* wa) {
  const int nn = *n;
  const size_t ld = static_cast<size_t>(*ldr);
  auto R = [&](int i, int j) -> double& { return r[i + static_cast<size_t>(j) * ld]; };

  // Copy R and (Q transpose) b; keep R's diagonal in x.
  for (int j = 0; j < nn; ++j) {
    for (int i = j; i < nn; ++i) R(i, j) = R(j, i);
    x[j] = R(j, j);
    wa[j] = qtb[j];
  }

  // Eliminate the diagonal matrix D by Givens rotations.
  for (int j = 0; j < nn; ++j) {
    const int l = ipvt[j];
    if (diag[l] != 0.0) {
      for (int k = j; k < nn; ++k) sdiag[k] = 0.0;
      sdiag[j] = diag[l];
      // The appended diagonal rows have zero on the right-hand side; this holds what the rotations
      // mix into that zero.
      double qtbpj = 0.0;
      for (int k = j; k < nn; ++k) {
        // There is nothing to rotate away, and skipping also avoids 0 / 0 when both elements are
        // zero.
        if (sdiag[k] == 0.0) continue;
        double sinv;
        double cosv;
        // Dividing by the larger element keeps the quotient at most 1 in size. For R(k, k) = 3 and
        // sdiag[k] = 4, cotan is 0.75, sinv 0.8 and cosv 0.6, and the new diagonal element is 5.
        if (std::fabs(R(k, k)) < std::fabs(sdiag[k])) {
          const double cotan = R(k, k) / sdiag[k];
          sinv = kP5 / std::sqrt(kP25 + kP25 * (cotan * cotan));
          cosv = sinv * cotan;
        } else {
          const double tanv = sdiag[k] / R(k, k);
          cosv = kP5 / std::sqrt(kP25 + kP25 * (tanv * tanv));
          sinv = cosv * tanv;
        }
        R(k, k) = cosv * R(k, k) + sinv * sdiag[k];
        const double temp = cosv * wa[k] + sinv * qtbpj;
        qtbpj = -sinv * wa[k] + cosv * qtbpj;
        wa[k] = temp;
        for (int i = k + 1; i < nn; ++i) {
          const double t = cosv * R(i, k) + sinv * sdiag[i];
          sdiag[i] = -sinv * R(i, k) + cosv * sdiag[i];
          R(i, k) = t;
        }
      }
    }
    // Hands out S's diagonal and puts back R's own, saved in x; later passes touch only columns
    // after j.
    sdiag[j] = R(j, j);
    R(j, j) = x[j];
  }

  // Solve the triangular system; a singular one gets its tail zeroed.
  int nsing = nn;
  for (int j = 0; j < nn; ++j) {
    if (sdiag[j] == 0.0 && nsing == nn) nsing = j;
    if (nsing < nn) wa[j] = 0.0;
  }
  for (int k = 0; k < nsing; ++k) {
    const int j = nsing - 1 - k;
    double sum = 0.0;
    // S is stored transposed, so element (j, i) of S is read from R(i, j).
    for (int i = j + 1; i < nsing; ++i) sum += R(i, j) * wa[i];
    wa[j] = (wa[j] - sum) / sdiag[j];
  }

  for (int j = 0; j < nn; ++j) x[ipvt[j]] = wa[j];
}

// Euclidean norm with separate sums for tiny, ordinary and huge components, so that squaring
// neither overflows nor loses small values. An empty vector gives 0.
double SolveLever::Enorm(const int* n, const double* x) const {
  const int nn = *n;
  if (nn <= 0) return 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double s3 = 0.0;
  double x1max = 0.0;
  double x3max = 0.0;
  // Dividing by the length keeps the sum of up to nn ordinary squares below kRgiant squared.
  const double agiant = kRgiant / static_cast<double>(nn);
  for (int i = 0; i < nn; ++i) {
    const double xabs = std::fabs(x[i]);
    if (xabs > kRdwarf && xabs < agiant) {
      s2 += xabs * xabs;  // intermediate components
    } else if (xabs <= kRdwarf) {
      // Small components, scaled by their running maximum.
      if (xabs > x3max) {
        const double q = x3max / xabs;
        s3 = 1.0 + s3 * (q * q);
        x3max = xabs;
      } else if (xabs != 0.0) {
        const double q = xabs / x3max;
        s3 += q * q;
      }
    } else {
      // Large components, scaled by their running maximum.
      if (xabs > x1max) {
        const double q = x1max / xabs;
        // Earlier terms are rescaled to the new maximum. For 3e19 and then 4e19, s1 goes from 1 to
        // 1.5625 and the norm is 4e19 x 1.25 = 5e19.
        s1 = 1.0 + s1 * (q * q);
        x1max = xabs;
      } else {
        const double q = xabs / x1max;
        s1 += q * q;
      }
    }
  }
  // Beside huge components the tiny ones are left out, as they are too small to change the result.
  if (s1 != 0.0) return x1max * std::sqrt(s1 + (s2 / x1max) / x1max);
  if (s2 != 0.0) {
    // The larger of s2 and x3max is factored out, so the quotient of the two cannot overflow.
    if (s2 >= x3max) return std::sqrt(s2 * (1.0 + (x3max / s2) * (x3max * s3)));
    return std::sqrt(x3max * ((s2 / x3max) + (x3max * s3)));
  }
  return x3max * std::sqrt(s3);
}

// Index 1 gives the gap between 1.0 and the next double, 2 the smallest normal double, 3 the
// largest finite one, and any other index 0.
double SolveLever::Dpmpar(const int* i) const {
  switch (*i) {
    case 1:
      return 2.220446049250313e-16;  // 2^-52
    case 2:
      return 2.2250738585072014e-308;  // 2^-1022
    case 3:
      return 1.7976931348623157e+308;
    default:
      return 0.0;
  }
}

}  // namespace zq
