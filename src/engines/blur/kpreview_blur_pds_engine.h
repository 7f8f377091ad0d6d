// zq::KPreviewBlurPDSEngine: the blur engine of blur version 2, the shell of
// zq::internal::BlurEngineShell over one zq::PoissonDownSample (luma on
// OpenGL ES 3, chroma copied). Codes: those of zq::PoissonDownSample::Run,
// and 1218 for a record of the wrong type.
//
// Ownership and threading: those of the shell (engines/blur/blur_engine_shell.h).
#pragma once

#include "engines/blur/blur_engine_shell.h"
#include "engines/blur/poisson_down_sample.h"

namespace zq {

inline constexpr char kKPreviewBlurPDSEngineName[] = "KPreviewBlurPDSEngine";

class KPreviewBlurPDSEngine final
    : public internal::BlurEngineShell<PoissonDownSample, kKPreviewBlurPDSEngineName> {};

}  // namespace zq
