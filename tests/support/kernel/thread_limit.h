// ScopedThreadLimit: limits OpenMP's team and OpenCV's pool for the life of a
// scope and restores both afterwards.
//
// The kernel sweeps make thousands of small calls; each parallel region of a
// full OpenMP team (whose threads spin while waiting) costs more than the work
// when several test processes share the machine. Two threads still split
// every call, so the parallel paths stay covered.
//
// Bound to the thread that creates it: OpenMP's team size is a setting of the
// calling thread, OpenCV's pool is process-wide.
#pragma once

#include <omp.h>

#include <opencv2/core.hpp>

namespace zqtest {

class ScopedThreadLimit {
 public:
  // Both OpenMP and OpenCV at `threads`.
  explicit ScopedThreadLimit(int threads) : ScopedThreadLimit(threads, true) {}
  // OpenCV's pool only (OpenMP left as it is), e.g. for tests under the race
  // detector, which does not see into OpenCV's own workers.
  static ScopedThreadLimit OpenCvOnly(int threads) { return ScopedThreadLimit(threads, false); }

  ~ScopedThreadLimit() {
    if (limitsOpenMp_) omp_set_num_threads(openMp_);
    cv::setNumThreads(openCv_);
  }
  ScopedThreadLimit(const ScopedThreadLimit&) = delete;
  ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;

 private:
  ScopedThreadLimit(int threads, bool limitsOpenMp)
      : limitsOpenMp_(limitsOpenMp), openMp_(omp_get_max_threads()), openCv_(cv::getNumThreads()) {
    if (limitsOpenMp_) omp_set_num_threads(threads);
    cv::setNumThreads(threads);
  }

  bool limitsOpenMp_;
  int openMp_;
  int openCv_;
};

}  // namespace zqtest
