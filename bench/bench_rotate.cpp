// Quarter-turn rotations and the in-place half turn: cvhpc::rotate90Clockwise
// and cvhpc::rotate90CounterClockwise next to cv::rotate and
// libyuv::RotatePlane (8-bit single-channel only: libyuv has no 3-byte-pixel
// rotation), and cvhpc::flip with code -1 in place next to cv::flip in place;
// one thread (none of them has threads of its own), destinations allocated
// once. Names: <kernel>/<type>_<W>x<H>_1t/<impl>.
#include <string>

#include <libyuv/rotate.h>
#include <opencv2/core.hpp>

#include "bench_common.h"
#include "cvhpc/hpc_utils.h"

namespace {

// Times quarter turns and in-place half turns of the same image sizes across implementations.
// RegisterAll runs during static initialisation, before the benchmarks start, and binds direction,
// pixel type and size to each function as arguments. The functions prepare their source outside
// the timed loop and report throughput in bytes of one image per iteration. The quarter turns read
// an unchanged source, while the flips rewrite their own input.
void RotateOurs(benchmark::State& state, bool clockwise, int type, zqbench::BenchSize s) {
  zqbench::SetThreads(1);
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, type);
  cv::Mat dst;
  for (auto _ : state) {
    if (clockwise) {
      cvhpc::rotate90Clockwise(src, dst);
    } else {
      cvhpc::rotate90CounterClockwise(src, dst);
    }
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void RotateOpenCV(benchmark::State& state, bool clockwise, int type, zqbench::BenchSize s) {
  zqbench::SetThreads(1);
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, type);
  cv::Mat dst;
  for (auto _ : state) {
    // dst is empty at first; the first call allocates it with swapped sides, and later calls reuse
    // that buffer because size and type stay the same.
    cv::rotate(src, dst, clockwise ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

// The type argument is ignored and the image is fixed to one byte per pixel, so callers must
// register this for CV_8UC1 only.
void RotateLibyuv(benchmark::State& state, bool clockwise, int /*type*/, zqbench::BenchSize s) {
  zqbench::SetThreads(1);
  const cv::Mat src = zqbench::MakeTestImage(s.height, s.width, CV_8UC1);
  // cv::Mat takes rows before columns, so this is the turned shape: a 1920x1080 source needs 1920
  // rows of 1080 bytes.
  cv::Mat dst(s.width, s.height, CV_8UC1);
  for (auto _ : state) {
    // Width and height are those of the source, not of the turned result. libyuv counts angles
    // clockwise, so 270 degrees is the counterclockwise quarter turn.
    libyuv::RotatePlane(src.data, static_cast<int>(src.step[0]), dst.data,
                        static_cast<int>(dst.step[0]), s.width, s.height,
                        clockwise ? libyuv::kRotate90 : libyuv::kRotate270);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, src.total());
}

// In place: every iteration turns the image by another half turn.
void FlipOurs(benchmark::State& state, int type, zqbench::BenchSize s) {
  zqbench::SetThreads(1);
  cv::Mat img = zqbench::MakeTestImage(s.height, s.width, type);
  for (auto _ : state) {
    // Source and destination are the same matrix, so pixel (x, y) trades places with (width - 1 -
    // x, height - 1 - y). Two iterations restore the starting image.
    cvhpc::flip(img, img, -1);
    benchmark::DoNotOptimize(img.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, img.total() * img.elemSize());
}

void FlipOpenCV(benchmark::State& state, int type, zqbench::BenchSize s) {
  zqbench::SetThreads(1);
  cv::Mat img = zqbench::MakeTestImage(s.height, s.width, type);
  for (auto _ : state) {
    cv::flip(img, img, -1);
    benchmark::DoNotOptimize(img.data);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, img.total() * img.elemSize());
}

// The default branch stands for CV_32FC1, the only other type registered here. A further type
// needs its own case, or its benchmarks would be named 32FC1.
std::string TypeName(int type) {
  switch (type) {
    case CV_8UC1:
      return "8UC1";
    case CV_8UC3:
      return "8UC3";
    default:
      return "32FC1";
  }
}

bool RegisterAll() {
  const zqbench::BenchSize sizes[] = {{1920, 1080}, {640, 480}};
  for (const zqbench::BenchSize& s : sizes) {
    const std::string dims =
        zqbench::WithThreads(std::to_string(s.width) + "x" + std::to_string(s.height), 1);
    for (bool clockwise : {true, false}) {
      const std::string kernel = clockwise ? "rotate90Clockwise" : "rotate90CounterClockwise";
      for (int type : {CV_8UC1, CV_8UC3}) {
        const std::string base = kernel + "/" + TypeName(type) + "_" + dims;
        benchmark::RegisterBenchmark((base + "/ours").c_str(), RotateOurs, clockwise, type, s);
        benchmark::RegisterBenchmark((base + "/opencv").c_str(), RotateOpenCV, clockwise, type, s);
        if (type == CV_8UC1) {
          benchmark::RegisterBenchmark((base + "/libyuv").c_str(), RotateLibyuv, clockwise, type,
                                       s);
        }
      }
    }
    // Three-byte and four-byte pixels: at 640x480 an iteration counts 921600 bytes for 8UC3 and
    // 1228800 for 32FC1.
    for (int type : {CV_8UC3, CV_32FC1}) {
      const std::string base = "flipInPlace180/" + TypeName(type) + "_" + dims;
      benchmark::RegisterBenchmark((base + "/ours").c_str(), FlipOurs, type, s);
      benchmark::RegisterBenchmark((base + "/opencv").c_str(), FlipOpenCV, type, s);
    }
  }
  return true;
}

const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
