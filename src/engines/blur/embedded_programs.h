// The OpenCL program of the real-time luma blur (kernel "doRtBlur"), kept as
// opencl/rt_blur.cl and scrambled into the library at build time
// (src/engines/sources.cmake). Its version, written at the head of the
// program cache file "rt_blur.bin", is taken from the digest of the text, so
// it changes whenever the text does.
//
// Constants and pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "base/embedded_text.h"

namespace zq {
namespace internal {

extern const EmbeddedText kRtBlurProgramText;

}  // namespace internal

// Cache file name of the program.
constexpr char kRtBlurProgramName[] = "rt_blur.bin";
// Kernel name.
constexpr char kRtBlurKernelName[] = "doRtBlur";

// The program version: the first seven hex digits of the text's MD5 (a
// positive int32).
int32_t RtBlurProgramVersion();

}  // namespace zq
