// NEON intrinsics for every target: the compiler's own on Arm, SIMDe's
// portable implementation (with the native vXxx names) elsewhere. Kernels
// include this header instead of <arm_neon.h> so one source builds for both.
#pragma once

#if defined(__aarch64__) || defined(__ARM_NEON) || defined(__ARM_NEON__)
#if !defined(__ARM_NEON)
#error "Arm target without Advanced SIMD: the kernels need NEON (-mfpu=neon on 32-bit Arm)"
#endif
#include <arm_neon.h>
#define ZQ_NATIVE_NEON 1
#else
// Arm builds set ZQ_REQUIRE_NATIVE_NEON (cmake/CompileOptions.cmake): an Arm
// compiler that reached this branch would test the portable code, not the
// code that ships.
#if defined(ZQ_REQUIRE_NATIVE_NEON)
#error "ZQ_REQUIRE_NATIVE_NEON is set but the compiler offers no NEON intrinsics"
#endif
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define ZQ_NATIVE_NEON 0

// On x86 with FMA, SIMDe implements the float multiply-accumulate forms with a
// fused multiply-add, which rounds once where NEON's vmla/vmls round twice.
// Keep the Arm results: multiply, then add or subtract.
#undef vmlaq_f32
#define vmlaq_f32(a, b, c) simde_vaddq_f32((a), simde_vmulq_f32((b), (c)))
#undef vmlsq_f32
#define vmlsq_f32(a, b, c) simde_vsubq_f32((a), simde_vmulq_f32((b), (c)))
#undef vmlaq_f64
#define vmlaq_f64(a, b, c) simde_vaddq_f64((a), simde_vmulq_f64((b), (c)))
#undef vmlsq_f64
#define vmlsq_f64(a, b, c) simde_vsubq_f64((a), simde_vmulq_f64((b), (c)))
#endif
