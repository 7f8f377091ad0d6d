// zq::KPreviewBlurBaseEngine: the blur engine of every blur version other
// than 1 and 2, the shell of zq::internal::BlurEngineShell over one
// zq::KestrinBlurBase (luma and chroma on the CPU). Codes: those of
// zq::KestrinBlurBase::Run, and 1218 for a record of the wrong type.
//
// Ownership and threading: those of the shell (engines/blur/blur_engine_shell.h).
#pragma once

#include "engines/blur/blur_engine_shell.h"
#include "engines/blur/kestrin_blur_base.h"

namespace zq {

inline constexpr char kKPreviewBlurBaseEngineName[] = "KPreviewBlurBaseEngine";

class KPreviewBlurBaseEngine final
    : public internal::BlurEngineShell<KestrinBlurBase, kKPreviewBlurBaseEngineName> {};

}  // namespace zq
