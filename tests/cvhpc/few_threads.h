// Limits OpenMP and OpenCV to two threads for the life of a scope.
//
// The kernel sweeps make thousands of small calls; each parallel region of a
// full OpenMP team (whose threads spin while waiting) costs more than the work
// when several test processes share the machine. Two threads still split
// every call, so the parallel paths stay covered.
#pragma once

#include <omp.h>

#include <opencv2/core.hpp>

namespace cvhpc_test {

class FewThreads {
 public:
  FewThreads() : omp_(omp_get_max_threads()), cv_(cv::getNumThreads()) {
    omp_set_num_threads(2);
    cv::setNumThreads(2);
  }
  ~FewThreads() {
    omp_set_num_threads(omp_);
    cv::setNumThreads(cv_);
  }
  FewThreads(const FewThreads&) = delete;
  FewThreads& operator=(const FewThreads&) = delete;

 private:
  int omp_;
  int cv_;
};

}  // namespace cvhpc_test
