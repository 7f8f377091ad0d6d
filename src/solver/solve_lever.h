// zq::SolveLever: the Levenberg-Marquardt solver behind zq::Optimizer.
//
// Lmdif is MINPACK's lmdif (forward-difference Jacobian, QR factorisation with
// column pivoting, trust-region Levenberg-Marquardt parameter) with its
// subroutines fdjac2, qrfac, lmpar, qrsolv, enorm and dpmpar, in MINPACK's
// argument order with every scalar passed by pointer and arrays 0-based
// (fjac column-major with leading dimension ldfjac, ipvt holding 0-based column
// indices). Lmdif also hands every residual call the solve's error record and
// seven user pointers.
//
// Solve runs one bounded solve with the fixed settings below and then gives its
// own verdict, taken from the errors the residual function recorded through
// zq::Optimizer::RecordError, not from MINPACK's termination code:
//   0  success: the recorded error did not grow by more than kVerdictMargin
//      over the error recorded at the start point (sum of both groups when
//      both recorded, else the recorded group); also when nothing was recorded;
//   1  failure, both groups recorded; 2  failure, group 1 only;
//   3  failure, group 2 only.
// Invalid input (n < 1 or m < n) evaluates nothing, leaves x unchanged and the
// record at 100.0, and so also returns 0, with both final errors 100.0: callers
// recognise it only by those errors.
//
// Ownership: all work arrays belong to one Solve call and are freed before it
// returns; the lever keeps only the two final errors. Not thread-safe; solves
// on different levers (different threads) are independent.
#pragma once

#include "solver/residual_callback.h"
#include "solver/solve_error_record.h"

namespace zq {

class SolveLever {
 public:
  // Settings of Solve. The tolerances and the step factor are single-precision
  // values widened to double.
  static constexpr double kTolerance = 9.999999747378752e-05;  // ftol, xtol and gtol
  static constexpr double kEpsfcn = 9.999999974752427e-07;
  static constexpr double kFactor = 100.0;
  static constexpr int kEvaluationsPerParameter = 10;  // maxfev = 10 x n
  static constexpr int kMode = 1;                      // scaling from the Jacobian column norms
  static constexpr double kVerdictMargin = 0.05000000074505806;

  SolveLever();
  virtual ~SolveLever();

  // One solve of the m residuals of fcn over the n parameters x (in: start,
  // out: result). Returns the verdict described above.
  int Solve(ResidualCallback fcn, double* x, int m, int n, void* user1 = nullptr,
            void* user2 = nullptr, void* user3 = nullptr, void* user4 = nullptr,
            void* user5 = nullptr, void* user6 = nullptr, void* user7 = nullptr);

  // Final errors of the last Solve: the smaller of the last two recorded
  // evaluations of group 1 and group 2 (100.0 when not recorded).
  double FinalError1() const { return final_error1_; }
  double FinalError2() const { return final_error2_; }

  // MINPACK lmdif. Writes info (1 to 8, 0 for invalid input, the negative
  // flag of a stop asked by fcn) and nfev; returns info.
  int Lmdif(ResidualCallback fcn, int* m, int* n, double* x, double* fvec, const double* ftol,
            const double* xtol, const double* gtol, const int* maxfev, const double* epsfcn,
            double* diag, const int* mode, const double* factor, const int* nprint, int* info,
            int* nfev, double* fjac, const int* ldfjac, int* ipvt, double* qtf, double* wa1,
            double* wa2, double* wa3, double* wa4, SolveErrorRecord* record, void* user1,
            void* user2, void* user3, void* user4, void* user5, void* user6, void* user7);

  // MINPACK fdjac2: forward-difference Jacobian of fcn at x into fjac; wa
  // holds m doubles of work. Calls fcn with *iflag as it finds it (2 inside
  // Lmdif) and stops at once when fcn leaves it negative.
  void Fdjac2(ResidualCallback fcn, int* m, int* n, double* x, const double* fvec, double* fjac,
              const int* ldfjac, int* iflag, const double* epsfcn, double* wa,
              SolveErrorRecord* record, void* user1, void* user2, void* user3, void* user4,
              void* user5, void* user6, void* user7);

  // MINPACK qrfac (pivot is a logical: non-zero asks for column pivoting).
  void Qrfac(const int* m, const int* n, double* a, const int* lda, const int* pivot, int* ipvt,
             double* rdiag, double* acnorm, double* wa);

  // MINPACK lmpar: the Levenberg-Marquardt parameter par (in: estimate, out:
  // result) and the step x for the trust-region radius delta.
  void Lmpar(const int* n, double* r, const int* ldr, const int* ipvt, const double* diag,
             const double* qtb, const double* delta, double* par, double* x, double* sdiag,
             double* wa1, double* wa2);

  // MINPACK qrsolv: least-squares solution of A x = b, D x = 0 from the QR
  // factorisation of A.
  void Qrsolv(const int* n, double* r, const int* ldr, const int* ipvt, const double* diag,
              const double* qtb, double* x, double* sdiag, double* wa);

  // MINPACK enorm: Euclidean norm of the n values of x, safe from overflow
  // and underflow. 0 for n <= 0.
  double Enorm(const int* n, const double* x) const;

  // MINPACK dpmpar for IEEE double: 1 machine precision, 2 smallest positive
  // normalised magnitude, 3 largest magnitude; 0.0 for any other index.
  double Dpmpar(const int* i) const;

 private:
  double final_error1_ = SolveErrorRecord::kUnset;
  double final_error2_ = SolveErrorRecord::kUnset;
  int precision_index_ = 1;  // machine constant of Lmdif, Fdjac2 and Qrfac
  int dwarf_index_ = 2;      // machine constant of Lmpar
};

}  // namespace zq
