// Remap, Gaussian blur and erode/dilate next to OpenCV at 1920 x 1080, once on
// one thread (OpenCV and OpenMP limited to one) and once with each side's
// own parallelism. Names: "<Kernel>/<case>/ours" and "<Kernel>/<case>/opencv".
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

#include "bench_common.h"
#include "cvhpc/hpc_gaussian.h"
#include "cvhpc/hpc_morph.h"
#include "cvhpc/hpc_remap.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Threading of one side of a comparison.
void SetThreads(bool single) {
  if (single) {
    cv::setNumThreads(1);
    omp_set_num_threads(1);
  } else {
    cv::setNumThreads(-1);
    omp_set_num_threads(omp_get_num_procs());
  }
}

// A mild rotation and scale about the centre, as a rectification map is.
cv::Mat WarpMap(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32FC2);
  const double a = 0.03, s = 1.02, cx = cols / 2.0, cy = rows / 2.0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double dx = x - cx, dy = y - cy;
      m.at<cv::Vec2f>(y, x) =
          cv::Vec2f(static_cast<float>(cx + s * (std::cos(a) * dx - std::sin(a) * dy)),
                    static_cast<float>(cy + s * (std::sin(a) * dx + std::cos(a) * dy)));
    }
  }
  return m;
}

const cv::Mat& Map1080() {
  static const cv::Mat m = WarpMap(kHeight, kWidth);
  return m;
}

template <bool kOurs>
void BM_Remap(benchmark::State& state, int type, int interp, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  const cv::Mat& map = Map1080();
  cv::Mat dst;
  for (auto _ : state) {
    if (kOurs) {
      cvhpc::remap(src, dst, map, cv::noArray(), interp, cv::BORDER_CONSTANT, cv::Scalar());
    } else {
      cv::remap(src, dst, map, cv::noArray(), interp, cv::BORDER_CONSTANT, cv::Scalar());
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

template <bool kOurs>
void BM_Gaussian(benchmark::State& state, int type, int ksize, double sigma, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  cv::Mat dst;
  for (auto _ : state) {
    // The same edge rule on both sides: repeated edge samples.
    if (kOurs) {
      cvhpc::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, 0, cv::BORDER_REPLICATE);
    } else {
      cv::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, 0, cv::BORDER_REPLICATE);
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

template <bool kOurs>
void BM_Morph(benchmark::State& state, bool isDilate, int type, int ksize, bool single) {
  SetThreads(single);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(ksize, ksize));
  cv::Mat dst;
  for (auto _ : state) {
    if (kOurs) {
      if (isDilate) {
        cvhpc::dilate(src, dst, kernel);
      } else {
        cvhpc::erode(src, dst, kernel);
      }
    } else if (isDilate) {
      cv::dilate(src, dst, kernel);
    } else {
      cv::erode(src, dst, kernel);
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void RegisterPair(const std::string& kernel, const std::string& name,
                  void (*ours)(benchmark::State&), void (*peer)(benchmark::State&)) {
  benchmark::RegisterBenchmark((kernel + "/" + name + "/ours").c_str(), ours)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark((kernel + "/" + name + "/opencv").c_str(), peer)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

#define ZQ_REMAP_CASE(name, type, interp)                                   \
  RegisterPair(                                                             \
      "Remap", std::string(name) + "_1t",                                   \
      [](benchmark::State& s) { BM_Remap<true>(s, type, interp, true); },   \
      [](benchmark::State& s) { BM_Remap<false>(s, type, interp, true); }); \
  RegisterPair(                                                             \
      "Remap", std::string(name) + "_mt",                                   \
      [](benchmark::State& s) { BM_Remap<true>(s, type, interp, false); },  \
      [](benchmark::State& s) { BM_Remap<false>(s, type, interp, false); })

#define ZQ_GAUSS_CASE(name, type, ksize, sigma)                                      \
  RegisterPair(                                                                      \
      "GaussianBlur", std::string(name) + "_1t",                                     \
      [](benchmark::State& s) { BM_Gaussian<true>(s, type, ksize, sigma, true); },   \
      [](benchmark::State& s) { BM_Gaussian<false>(s, type, ksize, sigma, true); }); \
  RegisterPair(                                                                      \
      "GaussianBlur", std::string(name) + "_mt",                                     \
      [](benchmark::State& s) { BM_Gaussian<true>(s, type, ksize, sigma, false); },  \
      [](benchmark::State& s) { BM_Gaussian<false>(s, type, ksize, sigma, false); })

#define ZQ_MORPH_CASE(kernelName, name, isDilate, type, ksize)                       \
  RegisterPair(                                                                      \
      kernelName, std::string(name) + "_1t",                                         \
      [](benchmark::State& s) { BM_Morph<true>(s, isDilate, type, ksize, true); },   \
      [](benchmark::State& s) { BM_Morph<false>(s, isDilate, type, ksize, true); }); \
  RegisterPair(                                                                      \
      kernelName, std::string(name) + "_mt",                                         \
      [](benchmark::State& s) { BM_Morph<true>(s, isDilate, type, ksize, false); },  \
      [](benchmark::State& s) { BM_Morph<false>(s, isDilate, type, ksize, false); })

int RegisterAll() {
  ZQ_REMAP_CASE("bilinear_8UC1", CV_8UC1, cv::INTER_LINEAR);
  ZQ_REMAP_CASE("bilinear_8UC3", CV_8UC3, cv::INTER_LINEAR);
  ZQ_REMAP_CASE("bilinear_32FC1", CV_32FC1, cv::INTER_LINEAR);
  ZQ_REMAP_CASE("lanczos4_8UC1", CV_8UC1, cv::INTER_LANCZOS4);

  ZQ_GAUSS_CASE("5x5_8UC1", CV_8UC1, 5, 0.0);
  ZQ_GAUSS_CASE("5x5_8UC3", CV_8UC3, 5, 0.0);
  ZQ_GAUSS_CASE("5x5_32FC1", CV_32FC1, 5, 0.0);
  ZQ_GAUSS_CASE("sigma2_8UC1", CV_8UC1, 0, 2.0);

  ZQ_MORPH_CASE("Dilate", "3x3_8UC1", true, CV_8UC1, 3);
  ZQ_MORPH_CASE("Dilate", "7x7_8UC1", true, CV_8UC1, 7);
  ZQ_MORPH_CASE("Dilate", "15x15_8UC1", true, CV_8UC1, 15);
  ZQ_MORPH_CASE("Erode", "3x3_8UC1", false, CV_8UC1, 3);
  ZQ_MORPH_CASE("Erode", "5x5_8UC1", false, CV_8UC1, 5);
  ZQ_MORPH_CASE("Erode", "3x3_8UC3", false, CV_8UC3, 3);
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
