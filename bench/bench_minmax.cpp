// The element-wise kernels and the cube transform next to OpenCV on a
// 1920 x 1080 single-channel float map (the depth stage's map size):
//   minMaxIdx (no mask)        cv::minMaxIdx
//   normalize (min-max to 8U)  cv::normalize
//   maskEqualWithNeon          cv::compare (equal, 255 where equal)
//   cubeTransformDYX2YXDNeon   cv::merge of the D planes (the same reordering)
// The first three have no threads: one thread. The cube transform runs on the
// kernel team, so it is measured with 1, 4 and 8 threads on both sides
// (cv::merge has no threads of its own). Names: <kernel>/<case>_<T>t/<impl>.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "bench_common.h"
#include "cvhpc/hpc_cube.h"
#include "cvhpc/hpc_minmax.h"

namespace {

using zqbench::Side;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Built on the first call and then shared, so both sides read the same data. The benchmarks call
// it before their loops, which keeps the filling out of the timing. One pass reads 1920 * 1080 * 4
// = 8294400 bytes.
const cv::Mat& FloatMap() {
  static const cv::Mat m = zqtest::RandomMat(kHeight, kWidth, CV_32FC1, 21, -10.0, 10.0);
  return m;
}

void MinMaxOurs(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kOurs);
  const cv::Mat& src = FloatMap();
  double lo = 0, hi = 0;
  for (auto _ : state) {
    cvhpc::minMaxIdx(src, &lo, &hi);
    // Without these uses the compiler could drop results that nothing else reads.
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void MinMaxOpenCV(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kPeer);
  const cv::Mat& src = FloatMap();
  double lo = 0, hi = 0;
  for (auto _ : state) {
    cv::minMaxIdx(src, &lo, &hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void NormalizeOurs(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kOurs);
  const cv::Mat& src = FloatMap();
  // Already of the result's size and type, so no iteration has to allocate it.
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    // Min-max scaling needs the extremes of the whole map before it can convert a pixel: the
    // smallest value becomes 0 and the largest 255. With extremes of -10 and 10, an input of 5
    // maps to 15 / 20 * 255 = 191.25, then rounded to 8 bits.
    cvhpc::normalize(src, dst, 0, 255, cv::NORM_MINMAX, CV_8UC1);
    benchmark::DoNotOptimize(dst.data);
  }
  // Counts the float input, four bytes per pixel, not the 8-bit output; NormalizeOpenCV does the
  // same.
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void NormalizeOpenCV(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kPeer);
  const cv::Mat& src = FloatMap();
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    cv::normalize(src, dst, 0, 255, cv::NORM_MINMAX, CV_8UC1);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

// Small values, so that the 2 searched for by the mask benchmarks turns up often and both outcomes
// occur.
const cv::Mat& ByteMap() {
  static const cv::Mat m = zqtest::RandomMat(kHeight, kWidth, CV_8UC1, 22, 0, 4);
  return m;
}

void MaskOurs(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kOurs);
  const cv::Mat& src = ByteMap();
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    // Bytes equal to 2 become 255 and the others 0, the values cv::compare writes. The kernel gets
    // bare pointers and one element count, so both matrices must be continuous, without gaps
    // between rows.
    cvhpc::maskEqualWithNeon(src.data, 2, 255, 0, src.total(), dst.data);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total());
}

void MaskOpenCV(benchmark::State& state) {
  zqbench::SetThreads(1, Side::kPeer);
  const cv::Mat& src = ByteMap();
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    cv::compare(src, 2, dst, cv::CMP_EQ);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total());
}

// A cube of D planes of kHeight x kWidth floats.
const cv::Mat& Cube(int d) {
  // Slots are indexed by depth, so 0 to 8 are valid. A depth above 8 in RegisterAll needs a longer
  // vector, as the index is not checked. The vector is never resized, which keeps the returned
  // references valid.
  static std::vector<cv::Mat> cubes(9);
  cv::Mat& c = cubes[static_cast<size_t>(d)];
  // Filled on first use. The planes are stacked along the rows: depth 3 gives 3240 rows, with
  // plane 1 at rows 1080 to 2159.
  if (c.empty()) c = zqtest::RandomMat(d * kHeight, kWidth, CV_32FC1, 30 + d, -1.0, 1.0);
  return c;
}

void CubeOurs(benchmark::State& state, int d, int threads) {
  zqbench::SetThreads(threads, Side::kOurs);
  const cv::Mat& src = Cube(d);
  cv::Mat dst;
  for (auto _ : state) {
    // Value x of row y in plane k moves to index (y * kWidth + x) * d + k, so the d values of one
    // pixel end up side by side.
    cvhpc::cubeTransformDYX2YXDNeon(src, dst, kHeight, kWidth, d);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void CubeOpenCV(benchmark::State& state, int d, int threads) {
  zqbench::SetThreads(threads, Side::kPeer);
  const cv::Mat& src = Cube(d);
  std::vector<cv::Mat> planes;
  // Row views of the cube, without copying, made before the loop so that only the merge is timed.
  for (int k = 0; k < d; ++k) planes.push_back(src.rowRange(k * kHeight, (k + 1) * kHeight));
  cv::Mat dst;
  for (auto _ : state) {
    cv::merge(planes, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

bool RegisterAll() {
  const std::string c = zqbench::WithThreads("32FC1_1920x1080", 1);
  benchmark::RegisterBenchmark(("minMaxIdx/" + c + "/ours").c_str(), MinMaxOurs)->UseRealTime();
  benchmark::RegisterBenchmark(("minMaxIdx/" + c + "/opencv").c_str(), MinMaxOpenCV)->UseRealTime();
  benchmark::RegisterBenchmark(("normalize/minmax_to_8U_" + c + "/ours").c_str(), NormalizeOurs)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("normalize/minmax_to_8U_" + c + "/opencv").c_str(), NormalizeOpenCV)
      ->UseRealTime();
  const std::string m = zqbench::WithThreads("8UC1_1920x1080", 1);
  benchmark::RegisterBenchmark(("maskEqualWithNeon/" + m + "/ours").c_str(), MaskOurs)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("maskEqualWithNeon/" + m + "/opencv").c_str(), MaskOpenCV)
      ->UseRealTime();
  // Static, so the lambda below can read it without a capture. The first argument of
  // ForEachInSideOrder must equal the number of entries.
  static const int depths[] = {3, 8};
  zqbench::ForEachInSideOrder(2, 2, [](int i, int threads, int side) {
    const int d = depths[i];
    const std::string name = "cubeTransformDYX2YXDNeon/" +
                             zqbench::WithThreads("D" + std::to_string(d) + "_1920x1080", threads) +
                             (side == 0 ? "/ours" : "/opencv");
    // Both sides need the same signature, since the choice between them is made at run time.
    benchmark::RegisterBenchmark(name.c_str(), side == 0 ? CubeOurs : CubeOpenCV, d, threads)
        ->UseRealTime();
  });
  return true;
}

// The initialiser registers the cases before main starts.
const bool kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
