# Kernel-only build (-DZQ_KERNELS_ONLY=ON): the cvhpc kernel library
# (zq_cvhpc, the sources of src/cvhpc/), its tests (test_cvhpc) and the kernel
# hash program, with OpenCV core and imgproc, OpenMP and GoogleTest only.
# Nothing else of the library is configured, so no other outside library, no
# platform stand-in and no host generator is needed. `make test-arm64` builds
# it for the host and, with cmake/toolchains/aarch64-linux-gnu.cmake, for
# arm64 under qemu.

find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)

# OpenCV core and imgproc as imported targets. Searched by file rather than
# through OpenCV's package files: Debian's arm64 packages that install beside
# the host's OpenCV (libopencv-core-dev:arm64, libopencv-imgproc-dev:arm64)
# carry no package file and no unversioned library link; those come with
# libopencv-dev, of which one architecture at a time can be installed. Shared
# objects only: the -dev packages also carry static archives.
find_path(ZQ_OPENCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4 REQUIRED)
file(STRINGS ${ZQ_OPENCV_INCLUDE_DIR}/opencv2/core/version.hpp _zq_cv_version
     REGEX "^#define CV_VERSION_(MAJOR|MINOR) +[0-9]+")
string(REGEX REPLACE ".*CV_VERSION_MAJOR +([0-9]+).*" "\\1" _zq_cv_major "${_zq_cv_version}")
string(REGEX REPLACE ".*CV_VERSION_MINOR +([0-9]+).*" "\\1" _zq_cv_minor "${_zq_cv_version}")
if(NOT _zq_cv_major EQUAL 4)
  message(FATAL_ERROR "OpenCV 4 needed, found ${_zq_cv_major}.${_zq_cv_minor} in ${ZQ_OPENCV_INCLUDE_DIR}")
endif()
# OpenCV's shared objects carry major and two-digit minor: libopencv_core.so.406.
math(EXPR _zq_cv_soversion "${_zq_cv_major} * 100 + ${_zq_cv_minor}")
set(OpenCV_INCLUDE_DIRS ${ZQ_OPENCV_INCLUDE_DIR})
set(OpenCV_LIBS "")
foreach(module core imgproc)
  find_library(ZQ_OPENCV_${module}_LIBRARY
               NAMES libopencv_${module}.so.${_zq_cv_soversion} libopencv_${module}.so REQUIRED)
  add_library(zq_opencv_${module} SHARED IMPORTED)
  set_target_properties(zq_opencv_${module} PROPERTIES
    IMPORTED_LOCATION ${ZQ_OPENCV_${module}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ZQ_OPENCV_INCLUDE_DIR})
  list(APPEND OpenCV_LIBS zq_opencv_${module})
endforeach()
message(STATUS "Kernel build: OpenCV ${_zq_cv_major}.${_zq_cv_minor} (${ZQ_OPENCV_core_LIBRARY})")

if(NOT ZQ_NATIVE_NEON_TARGET)
  find_path(ZQ_SIMDE_INCLUDE_DIR simde/arm/neon.h REQUIRED)
endif()

file(GLOB ZQ_KERNEL_SOURCES CONFIGURE_DEPENDS ${ZQ_ROOT}/src/cvhpc/*.cpp)
add_library(zq_cvhpc STATIC ${ZQ_KERNEL_SOURCES})
zq_target_options(zq_cvhpc)
target_include_directories(zq_cvhpc PUBLIC ${ZQ_ROOT}/src)
target_include_directories(zq_cvhpc SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
if(ZQ_SIMDE_INCLUDE_DIR)
  target_include_directories(zq_cvhpc SYSTEM PUBLIC ${ZQ_SIMDE_INCLUDE_DIR})
endif()
target_link_libraries(zq_cvhpc PUBLIC ${OpenCV_LIBS} OpenMP::OpenMP_CXX Threads::Threads)
set(ZQ_KERNEL_LIBRARY zq_cvhpc)

if(ZQ_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  include(${ZQ_ROOT}/tests/support/kernel/kernel_support.cmake)

  # The suite of tests/cvhpc/, as the full build makes it, on the kernel
  # library alone.
  file(GLOB ZQ_KERNEL_TEST_SOURCES CONFIGURE_DEPENDS ${ZQ_ROOT}/tests/cvhpc/*.cpp)
  add_executable(test_cvhpc ${ZQ_KERNEL_TEST_SOURCES})
  zq_target_options(test_cvhpc)
  target_link_libraries(test_cvhpc PRIVATE zq_cvhpc zq_test_kernel_support GTest::gtest_main)
  target_compile_definitions(test_cvhpc PRIVATE ZQ_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(test_cvhpc
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS cvhpc TIMEOUT 900
      ENVIRONMENT "OMP_NUM_THREADS=2;OMP_WAIT_POLICY=PASSIVE;ZQ_KERNEL_THREADS=2")

  include(${ZQ_ROOT}/tests/cvhpc/tests.cmake)
endif()
