// The OpenCL program of the correction warp (kernels
// "warp_bilinear_and_correction_rectify" and
// "warp_nearest_neighbour_and_correction"), kept as opencl/stereo.cl and
// scrambled into the library at build time (src/rectification/sources.cmake).
// Its version, written at the head of the program cache file "stereo.bin",
// is taken from the digest of the text, so it changes whenever the text does.
//
// Constants and pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "base/embedded_text.h"

namespace zq {
namespace internal {

extern const EmbeddedText kStereoProgramText;

}  // namespace internal

// Cache file name of the program.
constexpr char kStereoProgramName[] = "stereo.bin";
// Kernel names.
constexpr char kWarpBilinearKernelName[] = "warp_bilinear_and_correction_rectify";
constexpr char kWarpNearestKernelName[] = "warp_nearest_neighbour_and_correction";

// The program version: the first seven hex digits of the text's MD5 (a
// positive int32).
int32_t StereoProgramVersion();

}  // namespace zq
