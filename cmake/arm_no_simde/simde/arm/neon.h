// First on the include path of every Arm build (cmake/CompileOptions.cmake):
// there the kernels use the compiler's own NEON intrinsics, and a source that
// still includes the portable implementation stops the build here.
#pragma once

#error "SIMDe included in an Arm build: include cvhpc/neon.h, which uses <arm_neon.h> on Arm"
