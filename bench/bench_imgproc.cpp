// The fixed-point YUV 4:2:0 to BGR converters of the image utilities next to
// OpenCV's cvtColor (I420 to BGR, BT.601 video range) and libyuv's
// I420ToRGB24 (the same matrix; RGB24 is B, G, R in memory), at 1920 x 1080.
//
//   YUV420ToBGRFixed    8-bit fixed point, raw planes into a caller's buffer
//   YUVPlanesToBGR      its cv::Mat front end (allocates the result)
//   YUVPlanesToBGRNeon  20-bit fixed point through the NEON converter (allocates)
//
// Single-threaded ("_st": OpenCV's pool and the OpenMP team at one thread) and
// with each side's own parallelism on zqbench::kParallelThreads threads
// ("_mt"). The 8-bit converter and libyuv have none (their "_mt" runs are
// single-threaded too); the NEON converter splits over OpenCV's pool.
// Names: <Kernel>/1920x1080_<threads>/<impl>; read the ratio ours / peer.

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

#include "bench_common.h"
#include "imgproc/img_process.h"

namespace {

using zqbench::SetThreads;

struct Frame {
  int width, height;
  cv::Mat i420;  // (height x 3 / 2) x width
  cv::Mat y, u, v;
  cv::Mat bgr;

  Frame(int w, int h) : width(w), height(h) {
    i420 = zqbench::MakeTestImage(h * 3 / 2, w, CV_8UC1);
    y = cv::Mat(h, w, CV_8UC1, i420.data);
    u = cv::Mat(h / 2, w / 2, CV_8UC1, i420.data + w * h);
    v = cv::Mat(h / 2, w / 2, CV_8UC1, i420.data + w * h * 5 / 4);
    bgr.create(h, w, CV_8UC3);
  }
};

enum class Impl { kFixed, kFixedMat, kNeonMat, kOpenCv, kLibyuv };

void Run(benchmark::State& state, Impl impl, int w, int h, bool single) {
  SetThreads(single);
  Frame f(w, h);
  for (auto _ : state) {
    switch (impl) {
      case Impl::kFixed:
        zq::ImgProcess::YUV420ToBGRFixed(f.bgr.data, f.y.data, f.u.data, f.v.data, w, h);
        break;
      case Impl::kFixedMat:
        f.bgr = zq::ImgProcess::YUVPlanesToBGR(f.y, f.u, f.v);
        break;
      case Impl::kNeonMat:
        f.bgr = zq::ImgProcess::YUVPlanesToBGRNeon(f.y, f.u, f.v);
        break;
      case Impl::kOpenCv:
        cv::cvtColor(f.i420, f.bgr, cv::COLOR_YUV2BGR_I420);
        break;
      case Impl::kLibyuv:
        libyuv::I420ToRGB24(f.y.data, w, f.u.data, w / 2, f.v.data, w / 2, f.bgr.data, w * 3, w, h);
        break;
    }
    benchmark::DoNotOptimize(f.bgr.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, static_cast<size_t>(w) * h * 3 / 2);
}

struct Kernel {
  const char* name;
  Impl ours;
};

constexpr Kernel kKernels[] = {{"YUV420ToBGRFixed", Impl::kFixed},
                               {"YUVPlanesToBGR", Impl::kFixedMat},
                               {"YUVPlanesToBGRNeon", Impl::kNeonMat}};

void Register(const std::string& name, Impl impl, int w, int h, bool single) {
  benchmark::RegisterBenchmark(name.c_str(), Run, impl, w, h, single)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

int RegisterAll() {
  const int w = 1920;
  const int h = 1080;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // Single-threaded runs first, then the multi-threaded ones of ours, then
  // OpenCV's (the OpenMP team and OpenCV's pool each spin a while after a
  // parallel loop).
  for (const Kernel& k : kKernels) {
    const std::string base = std::string(k.name) + "/" + size + "_st/";
    Register(base + "ours", k.ours, w, h, true);
    Register(base + "opencv", Impl::kOpenCv, w, h, true);
    Register(base + "libyuv", Impl::kLibyuv, w, h, true);
  }
  for (const Kernel& k : kKernels) {
    Register(std::string(k.name) + "/" + size + "_mt/ours", k.ours, w, h, false);
  }
  for (const Kernel& k : kKernels) {
    Register(std::string(k.name) + "/" + size + "_mt/opencv", Impl::kOpenCv, w, h, false);
  }
  for (const Kernel& k : kKernels) {
    Register(std::string(k.name) + "/" + size + "_mt/libyuv", Impl::kLibyuv, w, h, true);
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
