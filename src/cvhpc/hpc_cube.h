// Cube layout transform (plane-major D x Y x X floats to value-major
// Y x X x D) and the /proc/cpuinfo platform probe.
//
// The transform is reentrant (rows of y split over the kernel team,
// cvhpc::parallelFor).
// The probe keeps its last non-zero answer in a plain process-wide integer:
// concurrent first calls each read the file and store the same value.
#pragma once

#include <opencv2/core.hpp>

namespace cvhpc {

// dst (y, x, d) = src (d, y, x). Both buffers are read as continuous 32-bit
// floats; src must hold at least D * Y * X of them (cv::Exception -215
// otherwise). A destination not of the source's shape and type is created
// with them.
void cubeTransformDYX2YXDNeon(const cv::Mat& src, cv::Mat& dst, int Y, int X, int D);

// Platform codes of the probe.
enum HardwarePlatform : int {
  kPlatformNone = 0,
  kPlatformQualcomm = 1,
  kPlatformMediaTek = 2,
};

// Reads the "Hardware" line of /proc/cpuinfo; a found result is kept for the
// process, a 0 makes the next call read the file again.
int detectHardwarePlatform();

namespace internal {
// The probe over another file, sharing the process-wide value.
int detectHardwarePlatformFrom(const char* path);
// Forgets the kept value.
void resetHardwarePlatform();
}  // namespace internal

}  // namespace cvhpc
