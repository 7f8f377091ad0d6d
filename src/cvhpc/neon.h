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

// SIMDe 0.7 lacks the A64 lane-wise division; IEEE division per lane, as on
// Arm.
#if !defined(vdivq_f32)
inline simde_float32x4_t zq_vdivq_f32(simde_float32x4_t a, simde_float32x4_t b) {
#if defined(SIMDE_X86_SSE_NATIVE)
  return simde_float32x4_from_m128(
      _mm_div_ps(simde_float32x4_to_m128(a), simde_float32x4_to_m128(b)));
#else
  float x[4], y[4];
  simde_vst1q_f32(x, a);
  simde_vst1q_f32(y, b);
  for (int i = 0; i < 4; ++i) x[i] = x[i] / y[i];
  return simde_vld1q_f32(x);
#endif
}
#define vdivq_f32(a, b) zq_vdivq_f32((a), (b))
#endif
#endif
