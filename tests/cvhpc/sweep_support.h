// Helpers of the kernel sweeps over many sizes: a thread limiter and
// whole-matrix comparisons.
//
// FewThreads limits OpenMP and OpenCV to two threads for the life of a scope.
// The kernel sweeps make thousands of small calls; each parallel region of a
// full OpenMP team (whose threads spin while waiting) costs more than the work
// when several test processes share the machine. Two threads still split
// every call, so the parallel paths stay covered.
#pragma once

#include <omp.h>

#include <string>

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

// Largest absolute difference over every channel of two matrices of one
// size and type.
inline int MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double mx = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &mx);
  return static_cast<int>(mx);
}

// Same size, type and values.
inline bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && MaxAbsDiff(a, b) == 0;
}

// "<width>x<height>", for traces.
inline std::string SizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace cvhpc_test
