// YUV 4:2:0 resize: cvhpc::resizeYUV420 (NV12) next to libyuv::NV12Scale
// (bilinear filter) and cv::resize (INTER_LINEAR on the luma plane and on the
// chroma plane as two-channel pixels), one thread (the kernel has no threads
// of its own, neither has libyuv), destinations allocated once. Names:
// resizeYUV420/NV12_<from>_to_<to>_1t/<impl>. Cases: halving (every position
// on a source sample) and a fractional ratio (2/3 from 1080p, 3/4 from VGA).
#include <string>

#include <libyuv/scale.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "cvhpc/hpc_utils.h"

namespace {

// Times three implementations of NV12 scaling on frames of the same sizes. RegisterAll runs during
// static initialisation and registers one benchmark per implementation for each pair of source and
// target sizes. Each function makes its source before the timed loop and reports throughput in
// bytes of the target frame. Sizes must be even, because chroma has half the luma rows and half as
// many two-byte pixels per row.
struct ResizeCase {
  zqbench::BenchSize src;
  zqbench::BenchSize dst;
};

// Luma rows with the interleaved chroma rows below them in one matrix: 1920x1080 gives 1620 rows
// of 1920 bytes.
cv::Mat MakeFrame(zqbench::BenchSize s) {
  return zqbench::MakeTestImage(s.height * 3 / 2, s.width, CV_8UC1);
}

size_t FrameBytes(zqbench::BenchSize s) { return static_cast<size_t>(s.width) * s.height * 3 / 2; }

void ResizeOurs(benchmark::State& state, ResizeCase c) {
  zqbench::SetThreads(1);
  const cv::Mat src = MakeFrame(c.src);
  cv::Mat dst;
  // The height counts luma and chroma rows together, so a 1280x720 target is passed as 1280x1080.
  const cv::Size dsize(c.dst.width, c.dst.height * 3 / 2);
  for (auto _ : state) {
    cvhpc::resizeYUV420(src, dst, dsize, cvhpc::kYuvNV12);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, FrameBytes(c.dst));
}

void ResizeLibyuv(benchmark::State& state, ResizeCase c) {
  zqbench::SetThreads(1);
  const cv::Mat src = MakeFrame(c.src);
  cv::Mat dst = MakeFrame(c.dst);
  const uint8_t* srcUV = src.ptr(c.src.height);
  uint8_t* dstUV = dst.ptr(c.dst.height);
  for (auto _ : state) {
    // Both planes use the width as stride: a chroma row holds half as many pixels of two bytes
    // each. This requires rows without padding.
    libyuv::NV12Scale(src.data, c.src.width, srcUV, c.src.width, c.src.width, c.src.height,
                      dst.data, c.dst.width, dstUV, c.dst.width, c.dst.width, c.dst.height,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, FrameBytes(c.dst));
}

void ResizeOpenCV(benchmark::State& state, ResizeCase c) {
  zqbench::SetThreads(1);
  // Not const, because the chroma header below needs a writable pointer.
  cv::Mat src = MakeFrame(c.src);
  cv::Mat dst = MakeFrame(c.dst);
  const cv::Mat srcY = src.rowRange(0, c.src.height);
  const cv::Mat srcUV(c.src.height / 2, c.src.width / 2, CV_8UC2, src.ptr(c.src.height));
  // dstY and dstUV are headers over dst. Their sizes and types already match the results, so
  // cv::resize writes into dst without allocating.
  const cv::Mat dstY = dst.rowRange(0, c.dst.height);
  const cv::Mat dstUV(c.dst.height / 2, c.dst.width / 2, CV_8UC2, dst.ptr(c.dst.height));
  for (auto _ : state) {
    cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(srcUV, dstUV, dstUV.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, FrameBytes(c.dst));
}

bool RegisterAll() {
  const ResizeCase cases[] = {{{1920, 1080}, {960, 540}},
                              {{1920, 1080}, {1280, 720}},
                              {{640, 480}, {320, 240}},
                              {{640, 480}, {480, 360}}};
  for (const ResizeCase& c : cases) {
    const std::string base = "resizeYUV420/NV12_" + std::to_string(c.src.width) + "x" +
                             std::to_string(c.src.height) + "_to_" + std::to_string(c.dst.width) +
                             "x" + std::to_string(c.dst.height) + "_1t";
    // The registration keeps its own copy of c, so it outlives the local array.
    benchmark::RegisterBenchmark((base + "/ours").c_str(), ResizeOurs, c);
    benchmark::RegisterBenchmark((base + "/libyuv").c_str(), ResizeLibyuv, c);
    benchmark::RegisterBenchmark((base + "/opencv").c_str(), ResizeOpenCV, c);
  }
  return true;
}

const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
