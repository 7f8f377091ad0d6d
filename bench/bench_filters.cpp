// Remap and Gaussian blur next to OpenCV at 1920 x 1080 with 1, 4 and 8
// threads on both sides (OpenCV's pool, the OpenMP team and the kernel team
// all set to the count), and erode/dilate next to OpenCV on one thread (they
// have no threads of their own). Names: "<Kernel>/<case>_<T>t/ours" and
// "<Kernel>/<case>_<T>t/opencv".
//
// Order: the one-thread pairs side by side; then, per thread count, every
// case of ours followed by every case of OpenCV's, so that one side's idle
// workers never spin beside the other's (zqbench::SetThreads waits for them
// to sleep when the side changes).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "cvhpc/hpc_gaussian.h"
#include "cvhpc/hpc_morph.h"
#include "cvhpc/hpc_remap.h"

namespace {

using zqbench::Side;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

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

void BM_Remap(benchmark::State& state, bool ours, int type, int interp, int threads) {
  zqbench::SetThreads(threads, ours ? Side::kOurs : Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  const cv::Mat& map = Map1080();
  cv::Mat dst;
  for (auto _ : state) {
    if (ours) {
      cvhpc::remap(src, dst, map, cv::noArray(), interp, cv::BORDER_CONSTANT, cv::Scalar());
    } else {
      cv::remap(src, dst, map, cv::noArray(), interp, cv::BORDER_CONSTANT, cv::Scalar());
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void BM_Gaussian(benchmark::State& state, bool ours, int type, int ksize, double sigma,
                 int threads) {
  zqbench::SetThreads(threads, ours ? Side::kOurs : Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  cv::Mat dst;
  for (auto _ : state) {
    // The same edge rule on both sides: repeated edge samples.
    if (ours) {
      cvhpc::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, 0, cv::BORDER_REPLICATE);
    } else {
      cv::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, 0, cv::BORDER_REPLICATE);
    }
    benchmark::DoNotOptimize(dst.data);
  }
  zqbench::SetBytes(state, src.total() * src.elemSize());
}

void BM_Morph(benchmark::State& state, bool ours, bool isDilate, int type, int ksize) {
  zqbench::SetThreads(1, ours ? Side::kOurs : Side::kPeer);
  const cv::Mat src = zqbench::MakeTestImage(kHeight, kWidth, type);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(ksize, ksize));
  cv::Mat dst;
  for (auto _ : state) {
    if (ours) {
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

// One threaded case: the benchmark of one side at a given thread count.
struct ThreadedCase {
  std::string kernel, name;
  std::function<void(benchmark::State&, bool ours, int threads)> run;
};

void Register(const std::string& name, std::function<void(benchmark::State&)> fn) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(fn))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

int RegisterAll() {
  std::vector<ThreadedCase> cases;
  const auto remap = [&](const char* name, int type, int interp) {
    cases.push_back({"Remap", name, [=](benchmark::State& s, bool ours, int t) {
                       BM_Remap(s, ours, type, interp, t);
                     }});
  };
  const auto gauss = [&](const char* name, int type, int ksize, double sigma) {
    cases.push_back({"GaussianBlur", name, [=](benchmark::State& s, bool ours, int t) {
                       BM_Gaussian(s, ours, type, ksize, sigma, t);
                     }});
  };
  remap("bilinear_8UC1", CV_8UC1, cv::INTER_LINEAR);
  remap("bilinear_8UC3", CV_8UC3, cv::INTER_LINEAR);
  remap("bilinear_32FC1", CV_32FC1, cv::INTER_LINEAR);
  remap("lanczos4_8UC1", CV_8UC1, cv::INTER_LANCZOS4);
  gauss("5x5_8UC1", CV_8UC1, 5, 0.0);
  gauss("5x5_8UC3", CV_8UC3, 5, 0.0);
  gauss("5x5_32FC1", CV_32FC1, 5, 0.0);
  gauss("sigma2_8UC1", CV_8UC1, 0, 2.0);

  zqbench::ForEachInSideOrder(static_cast<int>(cases.size()), 2, [&](int i, int threads, int side) {
    const ThreadedCase& c = cases[static_cast<size_t>(i)];
    const bool ours = side == 0;
    const std::string name =
        c.kernel + "/" + zqbench::WithThreads(c.name, threads) + "/" + (ours ? "ours" : "opencv");
    const auto run = c.run;
    Register(name, [run, ours, threads](benchmark::State& s) { run(s, ours, threads); });
  });

  struct MorphCase {
    const char* kernel;
    const char* name;
    bool isDilate;
    int type, ksize;
  };
  const MorphCase morph[] = {
      {"Dilate", "3x3_8UC1", true, CV_8UC1, 3},    {"Dilate", "7x7_8UC1", true, CV_8UC1, 7},
      {"Dilate", "15x15_8UC1", true, CV_8UC1, 15}, {"Erode", "3x3_8UC1", false, CV_8UC1, 3},
      {"Erode", "5x5_8UC1", false, CV_8UC1, 5},    {"Erode", "3x3_8UC3", false, CV_8UC3, 3},
  };
  for (const MorphCase& m : morph) {
    for (bool ours : {true, false}) {
      const std::string name = std::string(m.kernel) + "/" + zqbench::WithThreads(m.name, 1) + "/" +
                               (ours ? "ours" : "opencv");
      Register(name,
               [m, ours](benchmark::State& s) { BM_Morph(s, ours, m.isDilate, m.type, m.ksize); });
    }
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

ZQ_BENCH_MAIN();
