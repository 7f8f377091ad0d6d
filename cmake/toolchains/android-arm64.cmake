# Android build for 64-bit Arm devices (arm64-v8a) with the Android NDK: the
# NDK's own toolchain file with the settings of this library. See "Android
# build" in README.md:
#
#   cmake -S . -B build-android -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/android-arm64.cmake \
#     -DANDROID_NDK=<ndk> -DZQ_ANDROID_PREFIX=<arm64 prefix> \
#     -DOpenCV_DIR=<OpenCV-android-sdk>/sdk/native/jni -DZQ_OPENCL_INCLUDE_DIR=<CL headers> \
#     -DZQ_DC_BASE_ROOT=<libzyr_dc_base> -DZQ_HOST_SCRAMBLE_BUILTIN=<host build>/scramble_builtin
#
# The NDK comes from ANDROID_NDK, else from the environment (ANDROID_NDK_HOME,
# ANDROID_NDK_ROOT). Only the library is built: the tests, benchmarks and
# tools need the host's stand-ins.

if(NOT ANDROID_NDK)
  if(DEFINED ENV{ANDROID_NDK_HOME})
    set(ANDROID_NDK $ENV{ANDROID_NDK_HOME})
  elseif(DEFINED ENV{ANDROID_NDK_ROOT})
    set(ANDROID_NDK $ENV{ANDROID_NDK_ROOT})
  endif()
endif()
if(NOT ANDROID_NDK OR NOT EXISTS "${ANDROID_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "Android build: set ANDROID_NDK (or ANDROID_NDK_HOME) to an Android NDK "
                      "(r23 or newer); \"${ANDROID_NDK}\" has no build/cmake/android.toolchain.cmake")
endif()
set(ANDROID_NDK "${ANDROID_NDK}" CACHE PATH "Android NDK")

# ANDROID_PLATFORM (the lowest API level) is the NDK's default unless given.
set(ANDROID_ABI arm64-v8a CACHE STRING "Android ABI (the library targets 64-bit Arm)")
# One C++ runtime for the library and its outside libraries (OpenCV's Android
# SDK is built against the shared one).
set(ANDROID_STL c++_shared CACHE STRING "C++ runtime")
if(NOT ANDROID_ABI STREQUAL "arm64-v8a")
  message(FATAL_ERROR "Android build: ANDROID_ABI must be arm64-v8a, not ${ANDROID_ABI}")
endif()

# The tests, benchmarks and tools run on the build machine only.
set(ZQ_BUILD_TESTS OFF CACHE BOOL "Build the unit tests")
set(ZQ_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
set(ZQ_BUILD_TOOLS OFF CACHE BOOL "Build the command-line tools")

# Install prefix of the arm64-v8a builds of the outside libraries (cJSON,
# libyuv, Eigen; OpenCV too unless OpenCV_DIR names its SDK): searched before the
# NDK's sysroot, which the NDK's toolchain makes the only other root.
set(ZQ_ANDROID_PREFIX "" CACHE PATH "Install prefix of the arm64-v8a outside libraries")

# Try-compile projects read the same toolchain file and need the same NDK.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_NDK ZQ_ANDROID_PREFIX)

include("${ANDROID_NDK}/build/cmake/android.toolchain.cmake")

if(ZQ_ANDROID_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${ZQ_ANDROID_PREFIX}")
endif()
