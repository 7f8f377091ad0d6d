// cvhpc::resize (area and bilinear) against cv::resize on a 1920 x 1080 source,
// single-threaded and with each side's own parallelism on 8 threads.
//
// Names: Resize/<interpolation>_<channels>_<target>_<threads>/ours and .../opencv;
// the ratio ours / opencv is the figure to read.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <string>

#include "bench_common.h"
#include "cvhpc/hpc_resize.h"

namespace {

using zqbench::SetThreads;

template <bool kOurs>
void BM_Resize(benchmark::State& state, int type, cv::Size dsize, int interpolation, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(1080, 1920, type);
  cv::Mat dst;
  for (auto _ : state) {
    if (kOurs) {
      cvhpc::resize(src, dst, dsize, 0, 0, interpolation);
    } else {
      cv::resize(src, dst, dsize, 0, 0, interpolation);
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

int RegisterAll() {
  struct Case {
    const char* name;
    int type;
    cv::Size dsize;
    int interpolation;
  };
  const Case cases[] = {
      {"area_c3_960x540", CV_8UC3, {960, 540}, cv::INTER_AREA},
      {"area_c1_960x540", CV_8UC1, {960, 540}, cv::INTER_AREA},
      {"area_c3_1280x720", CV_8UC3, {1280, 720}, cv::INTER_AREA},
      {"area_c3_640x360", CV_8UC3, {640, 360}, cv::INTER_AREA},
      {"linear_c3_960x540", CV_8UC3, {960, 540}, cv::INTER_LINEAR},
      {"linear_c1_960x540", CV_8UC1, {960, 540}, cv::INTER_LINEAR},
      {"linear_c3_1280x720", CV_8UC3, {1280, 720}, cv::INTER_LINEAR},
      {"linear_c1_1280x720", CV_8UC1, {1280, 720}, cv::INTER_LINEAR},
  };
  // Single-threaded pairs first; then every multi-threaded run of ours, then every
  // one of OpenCV's: the OpenMP team and OpenCV's pool each spin for a while after
  // a parallel loop, and alternating them would measure that contention.
  for (const Case& c : cases) {
    const std::string base = std::string("Resize/") + c.name + "_st";
    benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Resize<true>, c.type, c.dsize,
                                 c.interpolation, true)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "/opencv").c_str(), BM_Resize<false>, c.type, c.dsize,
                                 c.interpolation, true)
        ->UseRealTime();
  }
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((std::string("Resize/") + c.name + "_mt/ours").c_str(),
                                 BM_Resize<true>, c.type, c.dsize, c.interpolation, false)
        ->UseRealTime();
  }
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((std::string("Resize/") + c.name + "_mt/opencv").c_str(),
                                 BM_Resize<false>, c.type, c.dsize, c.interpolation, false)
        ->UseRealTime();
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
