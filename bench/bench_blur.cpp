// The blurs per 1920 x 1080 frame. The Poisson-sample blur, luma on the installed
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
// The two other blur engines next to the same peers:
//   DofFilterLuma/<size>/ours       PossionDofFilter::RunDOFFilter on OpenGL ES 3
//                                   (Mesa's llvmpipe here): two uploads of the
//                                   luma, one of the CoC map, four Gauss passes,
//                                   the 9-tap gather, the read-back (maximum
//                                   radius 8, the f/2 size of blur level 1)
//   CpuBlurLuma/<size>/ours         KestrinBlurBase::DoBlurY: pyrDown, the
//                                   in-focus edge smoothing, Gaussian 5 x 5,
//                                   the up-sampling and the blend (f/2, blur
//                                   level 1, a CoC map of the luma's size)
//   <Kernel>/<size>/opencv_taps, opencv_box   the OpenCV gathers above
//   PoissonDownSampleRun/NV21_<size>/ours     that engine's Run: luma through
//                                             the filter, chroma copied
//   CpuBlurRun/NV21_<size>/ours               the CPU engine's Run: luma beside
//                                             the chroma blur (3 x 3) on a
//                                             second thread
//   <Engine>Run/NV21_<size>/opencv_box        the box gather beside the chroma
//                                             blur, as for PoissonSampleRun
//   EglBinding/per_call                       what the GL filter pays per call
//                                             to bind its context to the
//                                             calling thread and give the
//                                             thread its binding back
// Thread counts: OpenCV runs kParallelThreads (8) workers, in the peers and
// inside the CPU blur alike; PoCL is limited to as many compute units
// (POCL_CPU_MAX_CU_NUM and POCL_MAX_PTHREAD_COUNT, unless set) and llvmpipe
// to as many threads (LP_NUM_THREADS, unless set); the chroma item is one
// more thread where there is one.
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "engines/blur/chroma_blur.h"
#include "engines/blur/gles/gles_context.h"
#include "engines/blur/gles/possion_dof_filter.h"
#include "engines/blur/hpc_rt_blur.h"
#include "engines/blur/kestrin_blur_base.h"
#include "engines/blur/poisson_down_sample.h"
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
  setenv("LP_NUM_THREADS", n.c_str(), 0);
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

void DofLumaOurs(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat src = Luma(w, h);
  const cv::Mat coc = Coc(w, h);
  zq::PossionDofFilter filter;
  if (filter.Init(src.size(), coc.size(), static_cast<float>(1.0 / 1.2), 8.0f) != 0) {
    state.SkipWithError("no OpenGL ES 3 context");
    return;
  }
  cv::Mat dst(src.size(), CV_8UC1);
  for (auto _ : state) {
    if (filter.RunDOFFilter(dst, src, coc) != 0) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

zq::KRTBokehInitParams CpuBlurParams() {
  zq::KRTBokehInitParams init;
  init.blur_level = 1;
  init.downsample_ratio = 2;
  init.blur_version = 1;
  init.erode_fg = true;
  init.b_blur_uv = true;
  return init;
}

// A CoC map of the luma's size, the ramp of Coc().
cv::Mat FullCoc(int w, int h) {
  cv::Mat coc;
  cv::resize(Coc(w, h), coc, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  return coc;
}

void CpuLumaOurs(benchmark::State& state) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const cv::Mat src = Luma(w, h);
  const cv::Mat coc = FullCoc(w, h);
  zq::KestrinBlurBase blur;
  blur.setRefocusParams(CpuBlurParams());
  cv::Mat dst(src.size(), CV_8UC1);
  const int k = zq::KestrinBlurBase::BlurSize(1, 2.0f);
  for (auto _ : state) {
    blur.DoBlurY(src, coc, k, 2, dst);
    benchmark::ClobberMemory();
  }
  state.counters["kernel"] = k;
  zqbench::SetBytes(state, static_cast<size_t>(w) * h);
}

// One engine's Run per iteration on an NV21 frame of the range's size.
template <typename Engine>
void EngineRun(benchmark::State& state, const zq::KRTBokehInitParams& init, bool fullCoc) {
  zqbench::SetThreads(false);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Frame f(w, h);
  if (fullCoc) f.coc = FullCoc(w, h);
  Engine engine;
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
  if (engine.Run(in, rt, out) != 0) {  // the first frame sets the device up
    state.SkipWithError("first frame failed");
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

void PdsRunOurs(benchmark::State& state) {
  zq::KRTBokehInitParams init;
  init.blur_level = 1;
  init.downsample_ratio = 2;
  EngineRun<zq::PoissonDownSample>(state, init, false);
}

void CpuRunOurs(benchmark::State& state) {
  EngineRun<zq::KestrinBlurBase>(state, CpuBlurParams(), true);
}

void EglBindingPerCall(benchmark::State& state) {
  zq::GlesContext ctx;
  if (!zq::InitEglPbufferContext(&ctx, 16, 16, 0)) {
    state.SkipWithError("no OpenGL ES 3 context");
    return;
  }
  eglMakeCurrent(ctx.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  for (auto _ : state) {
    zq::ScopedGlesBinding binding(&ctx);
    if (!binding.bound()) {
      state.SkipWithError("bind failed");
      break;
    }
  }
  zq::ReleaseEglContext(&ctx);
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

  // The GL and CPU blurs beside the same peers.
  const struct {
    const char* name;
    void (*ours)(benchmark::State&);
    bool luma;  // luma only (both peers), else a whole frame (the box peer)
  } others[] = {{"DofFilterLuma/size", DofLumaOurs, true},
                {"CpuBlurLuma/size", CpuLumaOurs, true},
                {"PoissonDownSampleRun/NV21", PdsRunOurs, false},
                {"CpuBlurRun/NV21", CpuRunOurs, false}};
  for (const auto& o : others) {
    const std::string name = o.name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), o.ours)
        ->Apply(sizes)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (o.luma) {
      benchmark::RegisterBenchmark((name + "/opencv_taps").c_str(),
                                   [](benchmark::State& s) { LumaOpenCv(s, false); })
          ->Apply(sizes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/opencv_box").c_str(),
                                   [](benchmark::State& s) { LumaOpenCv(s, true); })
          ->Apply(sizes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    } else {
      benchmark::RegisterBenchmark((name + "/opencv_box").c_str(),
                                   [](benchmark::State& s) { RunOpenCv(s, true); })
          ->Apply(sizes)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("EglBinding/per_call", EglBindingPerCall)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
