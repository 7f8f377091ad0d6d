// BGR to NV21 (full range) against OpenCV's BGR to YV12 conversion and libyuv's
// full-range RGB24 (B, G, R in memory) to J420, with 1, 4 and 8 threads on
// every side (ours runs on OpenCV's pool, as the conversion's parallel loop is
// cv::parallel_for_). libyuv has no threads of its own: its runs at 4 and 8
// threads are single-threaded, the figure a caller without threads gets.
//
// Names: BGR2YUV/<size>_<T>t/ours and .../<peer>; the ratio ours / peer is
// the figure to read. Order: see zqbench::ForEachInSideOrder.

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "bench_common.h"
#include "cvhpc/rgb2yuv_neon.h"

namespace {

using zqbench::Side;

void BM_Ours(benchmark::State& state, int w, int h, int threads) {
  zqbench::SetThreads(threads, Side::kOurs);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC3);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 / 2);
  for (auto _ : state) {
    bgr2nv21_neon_high_precision(src.data, w, h, dst.data(), 0, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  zqbench::SetBytes(state, src.total() * 3);
}

void BM_OpenCv(benchmark::State& state, int w, int h, int threads) {
  zqbench::SetThreads(threads, Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC3);
  cv::Mat dst;
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_BGR2YUV_YV12);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * 3);
}

void BM_Libyuv(benchmark::State& state, int w, int h, int threads) {
  zqbench::SetThreads(threads, Side::kPeer);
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
  // OpenCV's YV12 conversion takes even sizes only, so the odd shared size
  // would end the run; it is left out on every side.
  static std::vector<zqbench::BenchSize> sizes;
  for (const zqbench::BenchSize& s : zqbench::kSizes) {
    if (s.width % 2 == 0 && s.height % 2 == 0) sizes.push_back(s);
  }
  using Fn = void (*)(benchmark::State&, int, int, int);
  static const Fn fns[] = {BM_Ours, BM_OpenCv, BM_Libyuv};
  static const char* const impls[] = {"ours", "opencv", "libyuv"};
  zqbench::ForEachInSideOrder(static_cast<int>(sizes.size()), 3, [](int i, int threads, int side) {
    const zqbench::BenchSize& s = sizes[static_cast<size_t>(i)];
    const std::string name =
        "BGR2YUV/" +
        zqbench::WithThreads(std::to_string(s.width) + "x" + std::to_string(s.height), threads) +
        "/" + impls[side];
    benchmark::RegisterBenchmark(name.c_str(), fns[side], s.width, s.height, threads)
        ->UseRealTime();
  });
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
