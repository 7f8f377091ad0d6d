// The correction warp of a grey view into the rectified frame (homography,
// camera matrix and eight distortion coefficients), per frame:
//   CorrectionWarp/<size>/ours           WarpImageWithCoff on the installed
//                                        OpenCL driver (PoCL, a CPU device
//                                        here), bilinear: upload of the view,
//                                        the kernel, the read-back
//   CorrectionWarp/<size>/opencv         cv::warpPerspective of the same view
//                                        by the homography (bilinear, no lens
//                                        model: less work than ours)
//   CorrectionWarp/<size>/opencv_remap   cv::remap through a precomputed map
//                                        of the same mapping with the lens
//                                        model (map building not timed)
// Thread counts: OpenCV runs kParallelThreads (8) workers; PoCL is limited to
// as many compute units (POCL_CPU_MAX_CU_NUM and POCL_MAX_PTHREAD_COUNT,
// unless set).
#include <cstdlib>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "rectification/warp_image_with_coff.h"

namespace {

struct Rectification {
  cv::Mat k, d, h;
};

Rectification Make(int w, int h) {
  Rectification r;
  const float f = 0.9f * static_cast<float>(w);
  r.k = (cv::Mat_<float>(3, 3) << f, 0, 0.5f * w, 0, f, 0.5f * h, 0, 0, 1);
  r.d = (cv::Mat_<float>(1, 8) << -0.12f, 0.05f, 0.0012f, -0.0008f, -0.01f, 0.01f, -0.004f, 0.001f);
  cv::Mat rot;
  cv::Rodrigues(cv::Vec3d(0.004, -0.012, 0.02), rot);
  rot.convertTo(rot, CV_32F);
  cv::Mat hom = r.k * rot * r.k.inv();
  hom.convertTo(r.h, CV_32F);
  return r;
}

void LimitPocl() {
  const std::string n = std::to_string(zqbench::kParallelThreads);
  setenv("POCL_CPU_MAX_CU_NUM", n.c_str(), 0);
  setenv("POCL_MAX_PTHREAD_COUNT", n.c_str(), 0);
}

void Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  zq::WarpImageWithCoff<unsigned char> warp;
  if (!warp.init_gray(w, h, w, h, w, h, w, h, true)) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const Rectification r = Make(w, h);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC1, 3);
  cv::Mat dst;
  if (!warp.warpImgProcess(src, r.h, 0, dst, r.k, r.d)) {  // first run builds the kernel
    state.SkipWithError("warp failed");
    return;
  }
  for (auto _ : state) {
    if (!warp.warpImgProcess(src, r.h, 0, dst, r.k, r.d)) {
      state.SkipWithError("warp failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

void OpenCvPerspective(benchmark::State& state) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Rectification r = Make(w, h);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC1, 3);
  cv::Mat dst;
  for (auto _ : state) {
    cv::warpPerspective(src, dst, r.h, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
    benchmark::ClobberMemory();
  }
  state.SetLabel("opencv " + std::to_string(cv::getNumThreads()) + " threads");
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

void OpenCvRemap(benchmark::State& state) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const Rectification r = Make(w, h);
  cv::Mat mapX, mapY;
  cv::initUndistortRectifyMap(r.k, r.d, r.k.inv() * r.h * r.k, r.k, cv::Size(w, h), CV_16SC2, mapX,
                              mapY);
  const cv::Mat src = zqbench::MakeTestImage(h, w, CV_8UC1, 3);
  cv::Mat dst;
  for (auto _ : state) {
    cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::ClobberMemory();
  }
  state.SetLabel("opencv " + std::to_string(cv::getNumThreads()) + " threads");
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

void Register() {
  LimitPocl();
  const auto sizes = [](benchmark::internal::Benchmark* b) {
    b->Args({640, 480});
    b->Args({1920, 1080});
  };
  benchmark::RegisterBenchmark("CorrectionWarp/size/ours", Ours)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("CorrectionWarp/size/opencv", OpenCvPerspective)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("CorrectionWarp/size/opencv_remap", OpenCvRemap)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
