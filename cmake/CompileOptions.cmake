# Compiler settings shared by every target of the project.
#
# Many formulas must be bit-exact with their scalar references, so the code is
# compiled with -ffp-contract=off and never with -ffast-math.

if(CMAKE_CXX_COMPILER_LAUNCHER STREQUAL "")
  unset(CMAKE_CXX_COMPILER_LAUNCHER)
endif()
find_program(ZQ_CCACHE ccache)
if(ZQ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZQ_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZQ_CCACHE})
endif()

# x86 hosts run the NEON kernels through SIMDe; give it a vector ISA to map to.
set(ZQ_X86_ARCH "x86-64-v3" CACHE STRING "-march level for x86_64 hosts (empty: compiler default)")

# Arm targets compile the kernels against the compiler's own NEON intrinsics.
# There cvhpc/neon.h refuses to build without them (ZQ_REQUIRE_NATIVE_NEON), and
# cmake/arm_no_simde/ comes first on the include path: its simde/arm/neon.h stops
# the build of any source that would still pull in the portable implementation.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64|arm)")
  set(ZQ_NATIVE_NEON_TARGET ON)
else()
  set(ZQ_NATIVE_NEON_TARGET OFF)
endif()

set(ZQ_WARNINGS -Wall -Wextra)
set(ZQ_FP_FLAGS -ffp-contract=off -fno-fast-math)

function(zq_target_options target)
  target_compile_options(${target} PRIVATE ${ZQ_WARNINGS} ${ZQ_FP_FLAGS})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND ZQ_X86_ARCH)
    target_compile_options(${target} PRIVATE -march=${ZQ_X86_ARCH})
  endif()
  if(ZQ_NATIVE_NEON_TARGET)
    target_compile_definitions(${target} PRIVATE ZQ_REQUIRE_NATIVE_NEON=1)
    target_include_directories(${target} BEFORE PRIVATE ${ZQ_ROOT}/cmake/arm_no_simde)
  endif()
endfunction()

if(ZQ_SANITIZE)
  set(ZQ_SAN_FLAGS -fsanitize=${ZQ_SANITIZE} -fno-omit-frame-pointer)
  if(ZQ_SANITIZE MATCHES "undefined")
    list(APPEND ZQ_SAN_FLAGS -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${ZQ_SAN_FLAGS})
  add_link_options(${ZQ_SAN_FLAGS})
  add_compile_definitions(ZQ_SANITIZER_BUILD=1)
  if(ZQ_SANITIZE MATCHES "thread")
    add_compile_definitions(ZQ_TSAN_BUILD=1)
  endif()
endif()

# Links a shared library with -Wl,--no-undefined: every symbol it uses must
# resolve when it is linked. Left out when clang builds with sanitizers: clang
# puts the sanitizer runtime into executables only, so a shared library leaves
# the runtime's symbols to the program that loads it (GCC links the shared
# runtime into the library and keeps the check).
function(zq_link_no_undefined target)
  if(APPLE)
    return()
  endif()
  if(ZQ_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
