// Dense inverse search flow and RANSAC over point pairs, each next to its
// OpenCV peer in the same run.
//
// DIS: our presets against cv::DISOpticalFlow with the same preset number
// (0 coarse / ultrafast, 1 and 2 our fine preset / fast and medium) on the
// rubberwhale pair of opencv-doc (resized to 640x480, and at its own 584x388),
// a synthetic textured pair when the samples are missing. Both objects are
// kept between iterations, as a caller running frame after frame would.
// "1thread": OpenCV's pool at one thread for both sides; "8threads": both at
// zqbench::kParallelThreads (our flow splits every level into 8 stripes).
//
// RANSAC: 375 pairs of a synthetic two-plane scene with 20 % mismatches.
// RANSAC_F against cv::findFundamentalMat and RANSAC_H (one plane) against
// cv::findHomography with the same estimator settings, one thread each;
// RANSAC_FH (two-plane mode, its two fits on two OpenMP threads) against the
// two OpenCV estimators called one after the other on one thread.

#include <cmath>
#include <random>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench_common.h"
#include "features/dis_fast_flow.h"
#include "features/dis_flow.h"
#include "ransac/ransac_point.h"

namespace {

// ---- Flow inputs -----------------------------------------------------------------

cv::Mat SyntheticTexture(int rows, int cols, uint32_t seed) {
  cv::Mat noise = zqbench::MakeTestImage(rows, cols, CV_8UC1, seed);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
  cv::normalize(smooth, smooth, 10, 245, cv::NORM_MINMAX);
  return smooth;
}

// The two grey frames at `size` (0 x 0: the samples' own size).
struct FlowPair {
  cv::Mat first;
  cv::Mat second;
};

FlowPair LoadPair(cv::Size size) {
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  FlowPair p{cv::imread(dir + "/rubberwhale1.png", cv::IMREAD_GRAYSCALE),
             cv::imread(dir + "/rubberwhale2.png", cv::IMREAD_GRAYSCALE)};
  if (p.first.empty() || p.second.empty()) {
    const cv::Size s = size.area() > 0 ? size : cv::Size(584, 388);
    const cv::Mat big = SyntheticTexture(s.height + 8, s.width + 8, 5);
    p.first = big(cv::Rect(4, 4, s.width, s.height)).clone();
    p.second = big(cv::Rect(6, 3, s.width, s.height)).clone();
    return p;
  }
  if (size.area() > 0 && size != p.first.size()) {
    cv::resize(p.first, p.first, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(p.second, p.second, size, 0, 0, cv::INTER_LINEAR);
  }
  return p;
}

// Arguments: preset, width, height (0: the samples' size), single thread.
void BM_DisOurs(benchmark::State& state) {
  const int preset = static_cast<int>(state.range(0));
  const FlowPair p =
      LoadPair(cv::Size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2))));
  zqbench::SetThreads(state.range(3) != 0);
  zq::DISFastFlow dis;
  dis.SetPreset(preset, 0);
  cv::Mat flow;
  for (auto _ : state) {
    dis.Run(p.first, p.second, flow, false);
    benchmark::DoNotOptimize(flow.data);
  }
  state.counters["threads"] = cv::getNumThreads();
}

void BM_DisOpenCv(benchmark::State& state) {
  const int preset = static_cast<int>(state.range(0));
  const FlowPair p =
      LoadPair(cv::Size(static_cast<int>(state.range(1)), static_cast<int>(state.range(2))));
  zqbench::SetThreads(state.range(3) != 0);
  const cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(preset);
  cv::Mat flow;
  for (auto _ : state) {
    dis->calc(p.first, p.second, flow);
    benchmark::DoNotOptimize(flow.data);
  }
  state.counters["threads"] = cv::getNumThreads();
}

// The whole matching call of the feature step: two flows on two OpenMP
// threads (OpenCV's pool at one thread, as the server sets it), error map and
// grid sampling. No peer.
void BM_MatchPoints(benchmark::State& state) {
  const FlowPair p = LoadPair(cv::Size(640, 480));
  zqbench::SetThreads(true);
  const int omp = omp_get_max_threads();
  omp_set_num_threads(2);
  cv::Mat forward, backward, mainPoints, auxPoints;
  zq::DisFlow matcher;
  int result = 0;
  for (auto _ : state) {
    cv::Mat aux = p.second.clone();
    result =
        matcher.MatchPoints(p.first, aux, forward, backward, mainPoints, auxPoints, 400, 0, false);
    benchmark::DoNotOptimize(result);
  }
  omp_set_num_threads(omp);
  state.counters["pairs"] = mainPoints.rows;
  state.counters["result"] = result;
}

#define ZQ_DIS_CASES(threadsName, single)                    \
  BENCHMARK(BM_DisOurs)                                      \
      ->Name("DIS/ultrafast_640x480_" threadsName "/ours")   \
      ->Args({0, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_DisOpenCv)                                    \
      ->Name("DIS/ultrafast_640x480_" threadsName "/opencv") \
      ->Args({0, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_DisOurs)                                      \
      ->Name("DIS/fast_640x480_" threadsName "/ours")        \
      ->Args({1, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_DisOpenCv)                                    \
      ->Name("DIS/fast_640x480_" threadsName "/opencv")      \
      ->Args({1, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_DisOurs)                                      \
      ->Name("DIS/medium_640x480_" threadsName "/ours")      \
      ->Args({2, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(BM_DisOpenCv)                                    \
      ->Name("DIS/medium_640x480_" threadsName "/opencv")    \
      ->Args({2, 640, 480, single})                          \
      ->Unit(benchmark::kMillisecond);

ZQ_DIS_CASES("1thread", 1)
ZQ_DIS_CASES("8threads", 0)

// The samples at their own size, one thread.
BENCHMARK(BM_DisOurs)
    ->Name("DIS/ultrafast_584x388_1thread/ours")
    ->Args({0, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisOpenCv)
    ->Name("DIS/ultrafast_584x388_1thread/opencv")
    ->Args({0, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisOurs)
    ->Name("DIS/fast_584x388_1thread/ours")
    ->Args({1, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisOpenCv)
    ->Name("DIS/fast_584x388_1thread/opencv")
    ->Args({1, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisOurs)
    ->Name("DIS/medium_584x388_1thread/ours")
    ->Args({2, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisOpenCv)
    ->Name("DIS/medium_584x388_1thread/opencv")
    ->Args({2, 0, 0, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MatchPoints)->Name("MatchPoints/640x480/ours")->Unit(benchmark::kMillisecond);

// ---- RANSAC inputs -------------------------------------------------------------------

struct PointSets {
  cv::Mat main;  // N x 3 CV_64F (x, y, id)
  cv::Mat aux;
};

// Two planes at 0.8 m and 3 m seen by cameras 5 cm apart, 0.3 pixel noise, and
// mismatches moved 6 to 20 pixels (as the RANSAC tests build them).
PointSets TwoPlaneScene(int perPlane, int outliers) {
  std::mt19937 rng(3);
  const cv::Matx33d k(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Matx33d r;
  cv::Rodrigues(cv::Vec3d(0.002, 0.008, 0.004), r);
  const cv::Vec3d t(-0.05, 0.001, 0.002);
  const cv::Vec3d normals[2] = {cv::normalize(cv::Vec3d(0.05, 0.02, 1.0)),
                                cv::normalize(cv::Vec3d(-0.05, 0.0, 1.0))};
  const double distances[2] = {0.8, 3.0};
  std::uniform_real_distribution<double> u(20, 620), v(20, 460), angle(0, 2 * CV_PI), miss(6, 20);
  std::normal_distribution<double> noise(0.0, 0.3);
  auto project = [&](double x, double y, int plane) {
    const cv::Vec3d ray = k.inv() * cv::Vec3d(x, y, 1);
    const cv::Vec3d point = ray * (distances[plane] / normals[plane].dot(ray));
    const cv::Vec3d q = k * (r * point + t);
    return cv::Point2d(q[0] / q[2], q[1] / q[2]);
  };
  PointSets s;
  auto add = [&](double x1, double y1, double x2, double y2) {
    const double id = s.main.rows;
    s.main.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x1, y1, id)));
    s.aux.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x2, y2, id)));
  };
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < perPlane; ++i) {
      const double x = u(rng), y = v(rng);
      const cv::Point2d q = project(x, y, plane);
      add(x, y, q.x + noise(rng), q.y + noise(rng));
    }
  }
  for (int i = 0; i < outliers; ++i) {
    const double x = u(rng), y = v(rng);
    const cv::Point2d q = project(x, y, i % 2);
    const double a = angle(rng), m = miss(rng);
    add(x, y, q.x + m * std::cos(a), q.y + m * std::sin(a));
  }
  return s;
}

const PointSets& Scene() {
  static const PointSets scene = TwoPlaneScene(150, 75);
  return scene;
}

// Argument: RansacMethod.
void BM_RansacOurs(benchmark::State& state) {
  const PointSets& s = Scene();
  const int method = static_cast<int>(state.range(0));
  zqbench::SetThreads(true);
  const int omp = omp_get_max_threads();
  omp_set_num_threads(2);
  cv::Mat mainIn, auxIn;
  for (auto _ : state) {
    const bool ok = zq::RansacPoint::Ransac(s.main, s.aux, mainIn, auxIn, method,
                                            method == zq::RANSAC_FH, false, 1.5f, 3.0f);
    benchmark::DoNotOptimize(ok);
  }
  omp_set_num_threads(omp);
  state.counters["kept"] = mainIn.rows;
}

void BM_RansacOpenCv(benchmark::State& state) {
  const PointSets& s = Scene();
  const int method = static_cast<int>(state.range(0));
  zqbench::SetThreads(true);
  const cv::Mat a = s.main.colRange(0, 2).clone();
  const cv::Mat b = s.aux.colRange(0, 2).clone();
  cv::Mat maskF, maskH;
  for (auto _ : state) {
    if (method != zq::RANSAC_H) {
      const cv::Mat f = cv::findFundamentalMat(a, b, cv::FM_RANSAC, 1.0, 0.99, maskF);
      benchmark::DoNotOptimize(f.data);
    }
    if (method != zq::RANSAC_F) {
      const cv::Mat h = cv::findHomography(a, b, cv::RANSAC, 2.0, maskH, 20, 0.995);
      benchmark::DoNotOptimize(h.data);
    }
  }
  state.counters["kept"] =
      method == zq::RANSAC_H ? cv::countNonZero(maskH) : cv::countNonZero(maskF);
}

}  // namespace

BENCHMARK(BM_RansacOurs)
    ->Name("Ransac/F_375/ours")
    ->Arg(zq::RANSAC_F)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RansacOpenCv)
    ->Name("Ransac/F_375/opencv")
    ->Arg(zq::RANSAC_F)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RansacOurs)
    ->Name("Ransac/H_375/ours")
    ->Arg(zq::RANSAC_H)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RansacOpenCv)
    ->Name("Ransac/H_375/opencv")
    ->Arg(zq::RANSAC_H)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RansacOurs)
    ->Name("Ransac/FH_375/ours")
    ->Arg(zq::RANSAC_FH)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RansacOpenCv)
    ->Name("Ransac/FH_375/opencv")
    ->Arg(zq::RANSAC_FH)
    ->Unit(benchmark::kMicrosecond);

ZQ_BENCH_MAIN();
