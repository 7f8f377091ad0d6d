// BGR to NV21 (full range) against OpenCV's BGR to YV12 conversion and libyuv's
// full-range RGB24 (B, G, R in memory) to J420, single-threaded and with each
// side's own parallelism (libyuv has none).
//
// Names: BGR2YUV/<size>_<threads>/ours and .../<peer>; the ratio ours / peer is
// the figure to read.

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <omp.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "bench_common.h"
#include "cvhpc/rgb2yuv_neon.h"

namespace {

void SetThreads(bool single) {
  cv::setNumThreads(single ? 1 : -1);
  omp_set_num_threads(single ? 1 : omp_get_num_procs());
}

void BM_Ours(benchmark::State& state, int w, int h, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC3);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  for (auto _ : state) {
    bgr2nv21_neon_high_precision(src.data, w, h, dst.data(), 0, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  zqbench::SetBytes(state, src.total() * 3);
}

void BM_OpenCv(benchmark::State& state, int w, int h, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC3);
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_BGR2YUV_YV12);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * 3);
}

void BM_Libyuv(benchmark::State& state, int w, int h, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC3);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = dst.data();
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
  for (auto _ : state) {
    libyuv::RGB24ToJ420(src.data, w * 3, y, w, u, w / 2, v, w / 2, w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  zqbench::SetBytes(state, src.total() * 3);
}

int RegisterAll() {
  for (const zqbench::BenchSize& s : zqbench::kSizes) {
    for (bool single : {true, false}) {
      const std::string base = "BGR2YUV/" + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + (single ? "_st" : "_mt");
      benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, s.width, s.height, single)
          ->UseRealTime();
      benchmark::RegisterBenchmark((base + "/opencv").c_str(), BM_OpenCv, s.width, s.height,
                                   single)
          ->UseRealTime();
      benchmark::RegisterBenchmark((base + "/libyuv").c_str(), BM_Libyuv, s.width, s.height,
                                   single)
          ->UseRealTime();
    }
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
