// cvhpc::resize (area and bilinear) against cv::resize on a 1920 x 1080 source,
// both sides with 1, 4 and 8 threads (the bilinear path runs on the kernel
// team, the area path on OpenCV's pool, like cv::resize).
//
// Names: Resize/<interpolation>_<channels>_<target>_<T>t/ours and .../opencv;
// the ratio ours / opencv is the figure to read. Order: see
// zqbench::ForEachInSideOrder.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <string>

#include "bench_common.h"
#include "cvhpc/hpc_resize.h"

namespace {

void BM_Resize(benchmark::State& state, bool ours, int type, cv::Size dsize, int interpolation,
               int threads) {
  zqbench::SetThreads(threads, ours ? zqbench::Side::kOurs : zqbench::Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(1080, 1920, type);
  cv::Mat dst;
  for (auto _ : state) {
    if (ours) {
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
  static const Case cases[] = {
      {"area_c3_960x540", CV_8UC3, {960, 540}, cv::INTER_AREA},
      {"area_c1_960x540", CV_8UC1, {960, 540}, cv::INTER_AREA},
      {"area_c3_1280x720", CV_8UC3, {1280, 720}, cv::INTER_AREA},
      {"area_c3_640x360", CV_8UC3, {640, 360}, cv::INTER_AREA},
      {"linear_c3_960x540", CV_8UC3, {960, 540}, cv::INTER_LINEAR},
      {"linear_c1_960x540", CV_8UC1, {960, 540}, cv::INTER_LINEAR},
      {"linear_c3_1280x720", CV_8UC3, {1280, 720}, cv::INTER_LINEAR},
      {"linear_c1_1280x720", CV_8UC1, {1280, 720}, cv::INTER_LINEAR},
  };
  const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
  zqbench::ForEachInSideOrder(n, 2, [&](int i, int threads, int side) {
    const Case& c = cases[i];
    const bool ours = side == 0;
    const std::string name = std::string("Resize/") + zqbench::WithThreads(c.name, threads) +
                             (ours ? "/ours" : "/opencv");
    benchmark::RegisterBenchmark(name.c_str(), BM_Resize, ours, c.type, c.dsize, c.interpolation,
                                 threads)
        ->UseRealTime();
  });
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
