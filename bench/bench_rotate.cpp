// Quarter-turn rotation: cvhpc::rotate90Clockwise next to cv::rotate and
// libyuv::RotatePlane (8-bit single-channel only: libyuv has no 3-byte-pixel
// rotation), single-threaded, destinations allocated once.
#include <string>

#include <libyuv/rotate.h>
#include <opencv2/core.hpp>

#include "bench_common.h"
#include "cvhpc/hpc_utils.h"

namespace {

void RotateOurs(benchmark::State& state, int type, zqbench::BenchSize s) {
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, type);
  cv::Mat dst;
  for (auto _ : state) {
    cvhpc::rotate90Clockwise(src, dst);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void RotateOpenCV(benchmark::State& state, int type, zqbench::BenchSize s) {
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, type);
  cv::Mat dst;
  for (auto _ : state) {
    cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void RotateLibyuv(benchmark::State& state, zqbench::BenchSize s) {
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, CV_8UC1);
  cv::Mat dst(s.width, s.height, CV_8UC1);
  for (auto _ : state) {
    libyuv::RotatePlane(src.data, static_cast<int>(src.step[0]), dst.data,
                        static_cast<int>(dst.step[0]), s.width, s.height, libyuv::kRotate90);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total());
}

bool RegisterAll() {
  cv::setNumThreads(1);
  const zqbench::BenchSize sizes[] = {{1920, 1080}, {640, 480}};
  for (const zqbench::BenchSize& s : sizes) {
    const std::string dims = std::to_string(s.width) + "x" + std::to_string(s.height);
    for (int type : {CV_8UC1, CV_8UC3}) {
      const std::string base =
          std::string("rotate90Clockwise/") + (type == CV_8UC1 ? "8UC1_" : "8UC3_") + dims;
      benchmark::RegisterBenchmark((base + "/ours").c_str(), RotateOurs, type, s);
      benchmark::RegisterBenchmark((base + "/opencv").c_str(), RotateOpenCV, type, s);
      if (type == CV_8UC1) {
        benchmark::RegisterBenchmark((base + "/libyuv").c_str(), RotateLibyuv, s);
      }
    }
  }
  return true;
}

const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
