// Random inputs of the kernel tests and benchmarks: matrices and byte buffers
// drawn from fixed seeds, so that every run sees the same data.
//
// Header only, OpenCV and the standard library only (the benchmarks include it
// too). Plain functions; each call has its own generator, so they are
// thread-safe and independent of the order of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

namespace zqtest {

// Uniform samples in [low, high) on every channel (saturated to the depth).
inline cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed, double low, double high) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(low), cv::Scalar::all(high));
  return m;
}

// Uniform samples over a range of the depth: [0, 256) for 8-bit matrices,
// [-1000, 1000) for float matrices and [0, 65536) for every other depth.
inline cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed) {
  switch (CV_MAT_DEPTH(type)) {
    case CV_8U:
      return RandomMat(rows, cols, type, seed, 0, 256);
    case CV_32F:
      return RandomMat(rows, cols, type, seed, -1000, 1000);
    default:
      return RandomMat(rows, cols, type, seed, 0, 65536);
  }
}

// `n` random bytes.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng() >> 24);
  return v;
}

}  // namespace zqtest
