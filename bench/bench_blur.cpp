// The Poisson-sample blur per 1920 x 1080 frame, luma on the installed
// OpenCL driver (PoCL, a CPU device here), next to OpenCV doing the same
// work on the CPU:
//   LumaGather/<size>/ours          HpcRtBlur::run: upload of the luma, the CoC
//                                   map and the level-7 pattern, the kernel, the
//                                   read-back
//   LumaGather/<size>/opencv_taps   the same gather of the same taps with
//                                   OpenCV: the CoC map brought to the luma
//                                   size (nearest), cv::filter2D of luma x
//                                   (CoC + 1) and of CoC + 1 with the tap
//                                   mask, the division and the CoC blend
//   LumaGather/<size>/opencv_box    the same with cv::blur over the whole
//                                   15 x 15 square the taps are drawn from
//   PoissonSampleRun/NV21_<size>/ours         the engine's Run: luma on OpenCL
//                                             beside the chroma blur on a
//                                             second CPU thread
//   PoissonSampleRun/NV21_<size>/opencv_taps  the OpenCV luma gather above
//                                             beside the same chroma blur
//   PoissonSampleRun/NV21_<size>/opencv_box   likewise with the box gather
// Thread counts: OpenCV runs kParallelThreads (8) workers; PoCL is limited
// to as many compute units (POCL_CPU_MAX_CU_NUM and POCL_MAX_PTHREAD_COUNT,
// unless set); the chroma item is one more thread in both.
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "engines/blur/chroma_blur.h"
#include "engines/blur/hpc_rt_blur.h"
#include "engines/blur/poisson_sample.h"
#include "engines/common/poisson_disc_pattern.h"

namespace {

constexpr int kLevel = 7;

cv::Mat Luma(int w, int h) { return zqbench::MakeTestImage(h, w, CV_8UC1, 7); }

// A CoC map of half the luma: a ramp from sharp to fully blurred.
cv::Mat Coc(int w, int h) {
  cv::Mat coc(h / 2, w / 2, CV_8UC1);
  for (int x = 0; x < coc.cols; ++x) coc.col(x).setTo(x * 255 / (coc.cols - 1));
  return coc;
}

// The OpenCV form of the gather: `kernel` holds the taps (or the square).
class OpenCvGather {
 public:
  OpenCvGather(const zq::LevelPattern& pattern, bool box) : box_(box) {
    taps_ = cv::Mat::zeros(2 * kLevel + 1, 2 * kLevel + 1, CV_32F);
    for (int i = 0; i < pattern.count; ++i) {
      taps_.at<float>(pattern.offsets[2 * i] + kLevel, pattern.offsets[2 * i + 1] + kLevel) = 1.0f;
    }
  }

  void Run(const cv::Mat& src, const cv::Mat& coc, cv::Mat& dst) {
    cv::resize(coc, cocFull_, src.size(), 0, 0, cv::INTER_NEAREST);
    cocFull_.convertTo(weight_, CV_32F, 1.0, 1.0);
    src.convertTo(value_, CV_32F);
    cv::multiply(value_, weight_, value_);
    if (box_) {
      const cv::Size k(2 * kLevel + 1, 2 * kLevel + 1);
      cv::blur(value_, sum_, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
      cv::blur(weight_, norm_, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
    } else {
      cv::filter2D(value_, sum_, CV_32F, taps_, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
      cv::filter2D(weight_, norm_, CV_32F, taps_, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    }
    cv::divide(sum_, norm_, mean_);
    // dst = s + (mean - s) * c / 255
    src.convertTo(sharp_, CV_32F);
    cocFull_.convertTo(alpha_, CV_32F, 1.0 / 255.0);
    cv::subtract(mean_, sharp_, mean_);
    cv::multiply(mean_, alpha_, mean_);
    cv::add(mean_, sharp_, mean_);
    mean_.convertTo(dst, CV_8U);
  }

 private:
  bool box_;
  cv::Mat taps_, cocFull_, weight_, value_, sum_, norm_, mean_, sharp_, alpha_;
};

void LimitPocl() {
  const std::string n = std::to_string(zqbench::kParallelThreads);
  setenv("POCL_CPU_MAX_CU_NUM", n.c_str(), 0);
  setenv("POCL_MAX_PTHREAD_COUNT", n.c_str(), 0);
}

void LumaOurs(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  HpcRtBlur blur;
  if (!blur.init(w, h * 3 / 2, 30)) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const cv::Mat src = Luma(w, h);
  const cv::Mat coc = Coc(w, h);
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    if (!blur.run(dst, src, coc, kLevel)) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["taps"] = blur.patterns()[kLevel].count;
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

void LumaOpenCv(benchmark::State& state, bool box) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  OpenCvGather gather(zq::BuildLevelPattern(30, kLevel), box);
  const cv::Mat src = Luma(w, h);
  const cv::Mat coc = Coc(w, h);
  cv::Mat dst;
  for (auto _ : state) {
    gather.Run(src, coc, dst);
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

// An NV21 frame, its CoC map and an output frame.
struct Frame {
  Frame(int w, int h) : roi(0, 0, w, h) {
    frame = zqbench::MakeTestImage(h * 3 / 2, w, CV_8UC1, 11);
    coc = Coc(w, h);
    out = cv::Mat::zeros(frame.size(), CV_8UC1);
  }
  cv::Mat frame, coc, out;
  cv::Rect roi;
};

void RunOurs(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Frame f(w, h);
  zq::PoissonSample engine;
  zq::KRTBokehInitParams init;
  init.b_blur_uv = true;
  init.downsample_ratio = 2;
  init.sample_num = 30;
  engine.setRefocusParams(init);
  zq::KRTBokehInputImgs in;
  in.src_img = f.frame;
  in.coc_img = f.coc;
  zq::KRTBokehRuntimeParams rt;
  rt.f_number = 2.0f;
  rt.yuv_format = 1;
  rt.valid_roi_y = f.roi;
  zq::KRTBokehOutputImgs out;
  out.dst_img = f.out;
  if (engine.Run(in, rt, out) != 0) {  // the first frame sets OpenCL up
    state.SkipWithError("no OpenCL device");
    return;
  }
  for (auto _ : state) {
    if (engine.Run(in, rt, out) != 0) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, f.frame.total());
}

void RunOpenCv(benchmark::State& state, bool box) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Frame f(w, h);
  OpenCvGather gather(zq::BuildLevelPattern(30, kLevel), box);
  const cv::Rect chroma(0, h, w, h / 2);
  cv::Mat odd, even;
  for (auto _ : state) {
    // The same two items as the engine: luma, and chroma on a second thread.
#pragma omp parallel for num_threads(2) schedule(static, 1)
    for (int item = 0; item < 2; ++item) {
      if (item == 0) {
        cv::Mat dstY = f.out(f.roi);
        cv::Mat blurred;
        gather.Run(f.frame(f.roi), f.coc, blurred);
        blurred.copyTo(dstY);
      } else {
        cv::Mat dstUV = f.out(chroma);
        zq::blur::DoBlurUV(f.frame(chroma), f.coc, 1, 3, dstUV, odd, even, "bench",
                           zq::blur::ExitLog::kOpt);
      }
    }
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, f.frame.total());
}

void Register() {
  LimitPocl();
  const auto sizes = [](benchmark::internal::Benchmark* b) {
    b->Args({640, 480});
    b->Args({1920, 1080});
  };
  benchmark::RegisterBenchmark("LumaGather/size/ours", LumaOurs)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("LumaGather/size/opencv_taps",
                               [](benchmark::State& s) { LumaOpenCv(s, false); })
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("LumaGather/size/opencv_box",
                               [](benchmark::State& s) { LumaOpenCv(s, true); })
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("PoissonSampleRun/NV21/ours", RunOurs)
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("PoissonSampleRun/NV21/opencv_taps",
                               [](benchmark::State& s) { RunOpenCv(s, false); })
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("PoissonSampleRun/NV21/opencv_box",
                               [](benchmark::State& s) { RunOpenCv(s, true); })
      ->Apply(sizes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
