// NEON intrinsics for every target: the compiler's own on Arm, SIMDe's
// portable implementation (with the native vXxx names) elsewhere. Kernels
// include this header instead of <arm_neon.h> so one source builds for both.
#pragma once

#if defined(__aarch64__) || defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define ZQ_NATIVE_NEON 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define ZQ_NATIVE_NEON 0
#endif
