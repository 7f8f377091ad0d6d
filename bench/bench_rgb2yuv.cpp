// BGR to NV21 (full range) against OpenCV's BGR to YV12 conversion and libyuv's
// full-range RGB24 (B, G, R in memory) to J420, single-threaded and with each
// side's own parallelism on 8 threads (libyuv has none).
//
// Names: BGR2YUV/<size>_<threads>/ours and .../<peer>; the ratio ours / peer is
// the figure to read.

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "bench_common.h"
#include "cvhpc/rgb2yuv_neon.h"

namespace {

using zqbench::SetThreads;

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
  // Single-threaded runs first; then every multi-threaded run of ours, then every
  // one of OpenCV's (the OpenMP team and OpenCV's pool each spin for a while after
  // a parallel loop). libyuv has no parallelism: its single-threaded figure is the
  // peer of both.
  // OpenCV's YV12 conversion takes even sizes only, so the odd shared size
  // would end the run; it is left out on every side.
  std::vector<zqbench::BenchSize> sizes;
  for (const zqbench::BenchSize& s : zqbench::kSizes) {
    if (s.width % 2 == 0 && s.height % 2 == 0) sizes.push_back(s);
  }
  for (const zqbench::BenchSize& s : sizes) {
    const std::string base =
        "BGR2YUV/" + std::to_string(s.width) + "x" + std::to_string(s.height) + "_st";
    benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, s.width, s.height, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "/opencv").c_str(), BM_OpenCv, s.width, s.height, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "/libyuv").c_str(), BM_Libyuv, s.width, s.height, true)
        ->UseRealTime();
  }
  for (bool ours : {true, false}) {
    for (const zqbench::BenchSize& s : sizes) {
      const std::string name = "BGR2YUV/" + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + "_mt/" + (ours ? "ours" : "opencv");
      benchmark::RegisterBenchmark(name.c_str(), ours ? BM_Ours : BM_OpenCv, s.width, s.height,
                                   false)
          ->UseRealTime();
    }
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
