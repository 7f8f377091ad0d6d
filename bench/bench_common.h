// Shared pieces of the benchmarks: the size list and filled test images.
#pragma once

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>

namespace zqbench {

struct BenchSize {
  int width;
  int height;
};

// One shared size list: an odd size, VGA, 720p and 1080p.
inline constexpr BenchSize kSizes[] = {{641, 479}, {640, 480}, {1280, 720}, {1920, 1080}};

// Registers the shared sizes (width, height) as benchmark arguments.
inline void AllSizes(benchmark::internal::Benchmark* b) {
  for (const BenchSize& s : kSizes) b->Args({s.width, s.height});
}

// Only VGA and 1080p, for the slower peers.
inline void MainSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480});
  b->Args({1920, 1080});
}

// A deterministic, textured 8-bit image (not constant, not purely random).
inline cv::Mat MakeTestImage(int rows, int cols, int type, uint32_t seed = 12345) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

// Bytes processed per iteration, so Google Benchmark prints a throughput.
inline void SetBytes(benchmark::State& state, size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes_per_iteration));
}

}  // namespace zqbench
