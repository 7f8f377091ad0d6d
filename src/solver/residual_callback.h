// zq::ResidualCallback: the residual function type of the Levenberg-Marquardt
// solver (zq::Optimizer, zq::SolveLever).
//
// Arguments, in order:
//   m, n    pointers to the number of residuals and of parameters (read only
//           by convention);
//   x       the n parameters; the function may change them in place (clamping
//           into bounds) and the solver keeps what it leaves;
//   fvec    the m residuals to fill;
//   iflag   1 for an evaluation at a base or trial point, 2 for a Jacobian
//           probe, 0 for a print call; a negative value left by the function
//           stops the solve;
//   record  the solve's error record, for zq::Optimizer::RecordError;
//   user1 .. user7  passed through unchanged. By convention user1 and user2 are
//           the lower and upper bound vectors (n doubles each, or null) for
//           zq::Optimizer::ClampToBounds; the others carry the caller's data.
// Called on the solving thread only, one call at a time.
#pragma once

#include "solver/solve_error_record.h"

namespace zq {

using ResidualCallback = void (*)(int* m, int* n, double* x, double* fvec, int* iflag,
                                  SolveErrorRecord* record, void* user1, void* user2, void* user3,
                                  void* user4, void* user5, void* user6, void* user7);

}  // namespace zq
