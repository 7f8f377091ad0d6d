// YUV 4:2:0 to packed BGR: the per-frame converters next to OpenCV's cvtColor
// and libyuv (full-range JPEG matrix, RGB24 = B, G, R in memory), with 1, 4
// and 8 threads on every side (OpenCV's pool, the OpenMP team and the kernel
// team set to the count; nv21_to_bgr_neon runs on OpenCV's pool, the others on
// the kernel team). libyuv has no threads: its runs at 4 and 8 threads are
// single-threaded. Names: <kernel>/<W>x<H>_<T>t/<impl>; order: see
// zqbench::ForEachInSideOrder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "cvhpc/yuv2rgb_neon.h"

namespace {

enum class Layout { kNv21, kI420, kYv12 };

struct Frame {
  int width, height;
  cv::Mat yuv;  // (height x 3 / 2) x width, one buffer
  cv::Mat bgr;

  Frame(int w, int h) : width(w), height(h) {
    yuv = zqbench::MakeTestImage(h * 3 / 2, w, CV_8UC1);
    bgr.create(h, w, CV_8UC3);
  }
  const uint8_t* Y() const { return yuv.data; }
  const uint8_t* Chroma1() const { return yuv.data + width * height; }
  const uint8_t* Chroma2() const { return yuv.data + width * height * 5 / 4; }
};

using Kernel = std::function<void(Frame&)>;

void Run(benchmark::State& state, int w, int h, const Kernel& kernel, int threads,
         zqbench::Side side) {
  zqbench::SetThreads(threads, side);
  Frame f(w, h);
  for (auto _ : state) {
    kernel(f);
    benchmark::DoNotOptimize(f.bgr.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, static_cast<size_t>(w) * h * 3 / 2);
}

struct Entry {
  const char* kernel;
  const char* peer;
  Kernel run;
};

std::vector<Entry> Entries() {
  return {
      {"nv21_to_bgr_neon", "ours",
       [](Frame& f) { nv21_to_bgr_neon(f.bgr.data, f.Y(), f.width, f.height, 0, 0); }},
      {"nv21_to_bgr_neon", "opencv",
       [](Frame& f) { cv::cvtColor(f.yuv, f.bgr, cv::COLOR_YUV2BGR_NV21); }},
      {"nv21_to_bgr_neon", "libyuv",
       [](Frame& f) {
         libyuv::NV21ToRGB24Matrix(f.Y(), f.width, f.Chroma1(), f.width, f.bgr.data, f.width * 3,
                                   &libyuv::kYuvJPEGConstants, f.width, f.height);
       }},
      {"i420_to_bgr_neon", "ours",
       [](Frame& f) { i420_to_bgr_neon(f.Y(), f.bgr.data, f.width, f.height, 0, 0); }},
      {"i420_to_bgr_neon", "opencv",
       [](Frame& f) { cv::cvtColor(f.yuv, f.bgr, cv::COLOR_YUV2BGR_I420); }},
      {"i420_to_bgr_neon", "libyuv",
       [](Frame& f) {
         libyuv::J420ToRGB24(f.Y(), f.width, f.Chroma1(), f.width / 2, f.Chroma2(), f.width / 2,
                             f.bgr.data, f.width * 3, f.width, f.height);
       }},
      {"yv12_to_bgr_neon", "ours",
       [](Frame& f) { yv12_to_bgr_neon(f.Y(), f.bgr.data, f.width, f.height, 0, 0); }},
      {"yv12_to_bgr_neon", "opencv",
       [](Frame& f) { cv::cvtColor(f.yuv, f.bgr, cv::COLOR_YUV2BGR_YV12); }},
      {"yv12_to_bgr_neon", "libyuv",
       [](Frame& f) {
         // YV12: V plane first, so U is the second plane.
         libyuv::J420ToRGB24(f.Y(), f.width, f.Chroma2(), f.width / 2, f.Chroma1(), f.width / 2,
                             f.bgr.data, f.width * 3, f.width, f.height);
       }},
      // The NV12 frame path (not one of the three measured against the aim).
      {"nv12_to_bgr_neon_high_precision", "ours",
       [](Frame& f) {
         nv12_to_bgr_neon_high_precision(f.bgr.data, f.Y(), f.width, f.height, 0, 0);
       }},
      {"nv12_to_bgr_neon_high_precision", "opencv",
       [](Frame& f) { cv::cvtColor(f.yuv, f.bgr, cv::COLOR_YUV2BGR_NV12); }},
      {"nv12_to_bgr_neon_high_precision", "libyuv",
       [](Frame& f) {
         libyuv::NV12ToRGB24Matrix(f.Y(), f.width, f.Chroma1(), f.width, f.bgr.data, f.width * 3,
                                   &libyuv::kYuvJPEGConstants, f.width, f.height);
       }},
  };
}

void RegisterAll() {
  static const std::vector<Entry> entries = Entries();
  static const zqbench::BenchSize sizes[] = {{1920, 1080}, {640, 480}};
  // Cases: kernel x size, in the order of the entries (three per kernel).
  const int kernels = static_cast<int>(entries.size()) / 3;
  zqbench::ForEachInSideOrder(kernels * 2, 3, [](int c, int threads, int side) {
    const zqbench::BenchSize& s = sizes[c % 2];
    const Entry& e = entries[static_cast<size_t>((c / 2) * 3 + side)];
    const std::string name =
        std::string(e.kernel) + "/" +
        zqbench::WithThreads(std::to_string(s.width) + "x" + std::to_string(s.height), threads) +
        "/" + e.peer;
    const Kernel kernel = e.run;
    const int w = s.width, h = s.height;
    const zqbench::Side which = side == 0 ? zqbench::Side::kOurs : zqbench::Side::kPeer;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [kernel, w, h, threads, which](benchmark::State& st) {
                                   Run(st, w, h, kernel, threads, which);
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  });
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return zqbench::RunBenchmarksWithRatios(argc, argv);
}
