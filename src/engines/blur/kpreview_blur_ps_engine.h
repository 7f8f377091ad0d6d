// zq::KPreviewBlurPSEngine: the blur engine of blur version 1, the shell of
// zq::internal::BlurEngineShell over one zq::PoissonSample (luma on OpenCL,
// chroma on the CPU). Codes: those of zq::PoissonSample::Run, and 1218 for a
// record of the wrong type.
//
// Ownership and threading: those of the shell (engines/blur/blur_engine_shell.h).
#pragma once

#include "engines/blur/blur_engine_shell.h"
#include "engines/blur/poisson_sample.h"

namespace zq {

inline constexpr char kKPreviewBlurPSEngineName[] = "KPreviewBlurPSEngine";

class KPreviewBlurPSEngine final
    : public internal::BlurEngineShell<PoissonSample, kKPreviewBlurPSEngineName> {};

}  // namespace zq
