// The whole dual-camera pipeline through zq::RTDof with every real engine
// (depth on the segmentation library with a model set of 320 pixels on the
// longer side, the rectification, the CoC engine and the blur engine of each
// BLUR_VERSION the factory makes) on the aloe pair (tests/support/
// aloe_pipeline.h), at 1920x1080 and 1280x960 NV21, rectified views of 320
// pixels on the longer side (at 640 the online refinement of the
// rectification finds too few inliers on this pair and no frame is
// refocused), in both stage modes:
//
//   EndToEnd/<mode>_<W>x<H>_blur<V>/ours
//       setImages + run as fast as the caller can: the time per iteration is
//       the caller's latency of one frame (in synchronous mode the whole
//       pipeline, in parallel mode the caller's share). Counters:
//       items_per_second  frames answered per second (caller's rate);
//       new_outputs       refocused frames the blur stage published per
//                         second (the pipeline's own rate; in synchronous
//                         mode the caller's rate);
//       copied_frames     bytes copied with memcpy or memmove on the calling
//                         thread per frame, in frames (W x H x 3/2 bytes);
//                         copied_MB the same in MB. memcpy, memmove and
//                         __memcpy_chk are interposed by this program (every
//                         copy call of the library and of OpenCV goes through
//                         them; the compiler's inlined copies of a few bytes
//                         do not); copies on other threads (stage workers,
//                         OpenMP teams, the OpenCL driver) are not counted;
//       large_copies      the calls among them that copied at least a luma
//                         plane (W x H bytes) at once, per frame: the
//                         full-frame copies.
//   EndToEnd/<mode>_<W>x<H>_blur<V>/memcpy
//       the reference: three frame-sized copies with glibc's memmove.
//   EndToEndLag/<mode>_<W>x<H>_blur<V>
//       the caller paced at 30 frames per second, as a camera delivers them,
//       and the exposure of both views stepped by +40 luma (and back) every
//       time the output has followed the previous step: lag_frames, the
//       frames from the step until the first refocused output whose mean
//       luma is nearer the new exposure (mean and max over the steps; 0 when the
//       frame's own output comes back), and latency_ms, the time from that
//       frame's setImages to the run that returned the new exposure.
//
// PoCL is held to kParallelThreads (8) compute units unless
// POCL_CPU_MAX_CU_NUM is set.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zq/rtdof.h>

#include "bench_common.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/aloe_pipeline.h"
#include "support/segment_standin.h"

namespace {

// Counting is switched on for the calling thread only, around its frames.
thread_local bool t_countCopies = false;
std::atomic<int64_t> g_copiedBytes{0};
// Copies of at least g_largeCopy bytes (a frame's luma plane) are counted
// apart.
std::atomic<size_t> g_largeCopy{SIZE_MAX};
std::atomic<int64_t> g_largeCopies{0};

}  // namespace

// Every memcpy and memmove of the process lands here (the executable's
// definitions interpose the C library's); the copy itself is glibc's
// __memmove_chk with no size limit, which runs glibc's own memmove.
extern "C" void* __memmove_chk(void* dst, const void* src, size_t n, size_t dstLen);

namespace {

void* CountedCopy(void* dst, const void* src, size_t n) {
  if (t_countCopies) {
    g_copiedBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    if (n >= g_largeCopy.load(std::memory_order_relaxed)) {
      g_largeCopies.fetch_add(1, std::memory_order_relaxed);
    }
  }
  return __memmove_chk(dst, src, n, static_cast<size_t>(-1));
}

}  // namespace

extern "C" void* memcpy(void* dst, const void* src, size_t n) { return CountedCopy(dst, src, n); }
extern "C" void* memmove(void* dst, const void* src, size_t n) { return CountedCopy(dst, src, n); }
extern "C" void* __memcpy_chk(void* dst, const void* src, size_t n, size_t) {
  return CountedCopy(dst, src, n);
}

namespace {

using zq::Image;
using Clock = std::chrono::steady_clock;

constexpr auto kFramePeriod = std::chrono::microseconds(33333);
constexpr int kExposureStep = 40;
constexpr int kLagSteps = 5;
constexpr int kLagFrameLimit = 300;  // a step the output never follows ends the case
constexpr int kWarmupFrames = 10;

class CountCopies {
 public:
  CountCopies() { t_countCopies = true; }
  ~CountCopies() { t_countCopies = false; }
};

size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

void RemoveModel(const std::string& dir) {
  for (const char* name : {"preview_model", "preview_cache", "preview_policy"}) {
    unlink((dir + "/" + name).c_str());
  }
  rmdir(dir.c_str());
}

// A model set in a fresh directory, removed with it.
class ModelDir {
 public:
  explicit ModelDir(const zqtest::aloe::PipelineSetup& s) {
    char name[] = "/tmp/zq_bench_e2e_XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    path_ = name;
    const cv::Size model = zqtest::aloe::ModelSize(s);
    ok_ =
        zqtest::WriteSegmentModel(path_, zqtest::SegmentSpec(model.width, model.height, 3, 1, 48));
  }
  ~ModelDir() {
    if (!path_.empty()) RemoveModel(path_);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

double MeanLuma(const uint8_t* p, int w, int h) {
  const cv::Mat luma(h, w, CV_8UC1, const_cast<uint8_t*>(p));
  return cv::mean(luma)[0];
}

std::vector<uint8_t> Brighter(const std::vector<uint8_t>& frame, int w, int h) {
  std::vector<uint8_t> out = frame;
  const size_t luma = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < luma; ++i)
    out[i] = static_cast<uint8_t>(std::min(255, out[i] + kExposureStep));
  return out;
}

// Everything one case needs, and the zq::RTDof initialised with it.
struct Rig {
  zqtest::aloe::PipelineSetup setup;
  std::unique_ptr<ModelDir> model;
  zqtest::aloe::PipelineInputs in;
  std::vector<uint8_t> outBytes;
  std::string error;

  Rig(int w, int h, bool parallel, int blurVersion) {
    setup.width = w;
    setup.height = h;
    setup.stageRunMode = parallel ? 0 : 1;
    setup.blurVersion = blurVersion;
    setup.rectLongSide = 320;
    model.reset(new ModelDir(setup));
    if (!model->ok()) {
      error = "no model set";
    } else if (!zqtest::aloe::MakePipelineInputs(setup, model->path(), &in)) {
      error = "aloe pair or configuration missing";
    }
    outBytes.assign(FrameBytes(w, h), 0);
  }
};

void EndToEnd(benchmark::State& state, int w, int h, bool parallel, int blurVersion) {
  Rig rig(w, h, parallel, blurVersion);
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  int64_t outputs = 0;
  int64_t copied = 0;
  int64_t large = 0;
  {
    zqtest::aloe::ScopedConfigBuffer installed(rig.in.config);
    zq::RTDof rtdof;
    YRTDofConfig config = rig.in.Config();
    if (!rtdof.init(config)) {
      state.SkipWithError("init refused the configuration, calibration or model");
      return;
    }
    Image main = rig.in.MainImage();
    Image aux = rig.in.AuxImage();
    Image out = rig.in.Header(rig.outBytes.data());
    for (int k = 0; k < kWarmupFrames; ++k) {
      rtdof.setImages(main, aux);
      rtdof.run(w / 2, h / 2, 2.0f, out);
    }
    StageSubject<zq::RTDofData>& subject = StageSubject<zq::RTDofData>::instance();
    std::shared_ptr<zq::RTDofData> last = subject.get_data("OUTPUT");
    g_largeCopy.store(static_cast<size_t>(w) * h);
    const int64_t copied0 = g_copiedBytes.load();
    const int64_t large0 = g_largeCopies.load();
    // Focus on a leaf of the plant (the frame's middle right).
    const int fx = w * 59 / 100;
    const int fy = h * 44 / 100;
    for (auto _ : state) {
      bool ok;
      {
        CountCopies count;
        rtdof.setImages(main, aux);
        ok = rtdof.run(fx, fy, 2.0f, out);
      }
      if (!ok) {
        state.SkipWithError("run failed");
        break;
      }
      std::shared_ptr<zq::RTDofData> now = subject.get_data("OUTPUT");
      if (now && now != last) {
        ++outputs;
        last = std::move(now);
      }
      benchmark::ClobberMemory();
    }
    copied = g_copiedBytes.load() - copied0;
    large = g_largeCopies.load() - large0;
  }
  const double frames = std::max<double>(1.0, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.counters["new_outputs"] =
      benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kIsRate);
  state.counters["copied_frames"] = static_cast<double>(copied) / frames / FrameBytes(w, h);
  state.counters["copied_MB"] = static_cast<double>(copied) / frames / 1e6;
  state.counters["large_copies"] = static_cast<double>(large) / frames;
}

void EndToEndLag(benchmark::State& state, int w, int h, bool parallel, int blurVersion) {
  Rig rig(w, h, parallel, blurVersion);
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::vector<uint8_t> brightMain = Brighter(rig.in.main, w, h);
  std::vector<uint8_t> brightAux = Brighter(rig.in.aux, w, h);
  const double level[2] = {MeanLuma(rig.in.main.data(), w, h), MeanLuma(brightMain.data(), w, h)};
  std::vector<double> lags, latencies;
  {
    zqtest::aloe::ScopedConfigBuffer installed(rig.in.config);
    zq::RTDof rtdof;
    YRTDofConfig config = rig.in.Config();
    if (!rtdof.init(config)) {
      state.SkipWithError("init refused the configuration, calibration or model");
      return;
    }
    Image main[2] = {rig.in.MainImage(), rig.in.Header(brightMain.data())};
    Image aux[2] = {rig.in.AuxImage(), rig.in.Header(brightAux.data())};
    Image out = rig.in.Header(rig.outBytes.data());
    const int fx = w * 59 / 100;
    const int fy = h * 44 / 100;
    auto next = Clock::now();
    Clock::time_point submitted, returned;  // of the last frame
    const auto frame = [&](int exposure) {
      next += kFramePeriod;
      const auto now = Clock::now();
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
      submitted = Clock::now();
      rtdof.setImages(main[exposure], aux[exposure]);
      rtdof.run(fx, fy, 2.0f, out);
      returned = Clock::now();
      // An unblurred frame (no refocused one yet) follows nothing.
      const std::vector<uint8_t>& sharp = exposure == 0 ? rig.in.main : brightMain;
      if (std::memcmp(rig.outBytes.data(), sharp.data(), sharp.size()) == 0) return -1;
      const double m = MeanLuma(rig.outBytes.data(), w, h);
      return std::abs(m - level[1]) < std::abs(m - level[0]) ? 1 : 0;
    };
    // The first refocused frames.
    for (int k = 0; k < kWarmupFrames; ++k) frame(0);
    int exposure = 0;
    for (auto _ : state) {
      for (int step = 0; step < kLagSteps; ++step) {
        exposure = 1 - exposure;
        int lag = 0;
        bool followed = frame(exposure) == exposure;
        const Clock::time_point stepped = submitted;
        while (!followed && lag <= kLagFrameLimit) {
          ++lag;
          followed = frame(exposure) == exposure;
        }
        if (!followed) {
          state.SkipWithError("the output did not follow an exposure step");
          return;
        }
        lags.push_back(lag);
        latencies.push_back(std::chrono::duration<double, std::milli>(returned - stepped).count());
        // A few frames of the new exposure before the next step.
        for (int k = 0; k < 5; ++k) frame(exposure);
      }
    }
  }
  const auto mean = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / v.size();
  };
  state.counters["lag_frames"] = mean(lags);
  state.counters["lag_frames_max"] =
      lags.empty() ? 0.0 : *std::max_element(lags.begin(), lags.end());
  state.counters["latency_ms"] = mean(latencies);
  state.counters["latency_ms_max"] =
      latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
}

// Three frame-sized copies with glibc's memmove (not counted).
void CopyFloor(benchmark::State& state, int w, int h) {
  const size_t bytes = FrameBytes(w, h);
  std::vector<uint8_t> main(bytes, 1), aux(bytes, 2), record0(bytes), record1(bytes),
      result(bytes, 3), out(bytes);
  for (auto _ : state) {
    __memmove_chk(record0.data(), main.data(), bytes, bytes);
    __memmove_chk(record1.data(), aux.data(), bytes, bytes);
    __memmove_chk(out.data(), result.data(), bytes, bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The blur versions the factory makes an engine for.
std::vector<int> BlurVersions() {
  std::vector<int> versions;
  zq::factory::KestrinEngineFactory factory;
  for (int v : {1, 2, 3}) {
    std::unique_ptr<zq::IRealtimeBokehEngine> engine(factory.createBlurEngine(&v));
    if (engine) versions.push_back(v);
  }
  return versions;
}

void Register() {
  const std::string threads = std::to_string(zqbench::kParallelThreads);
  setenv("POCL_CPU_MAX_CU_NUM", threads.c_str(), 0);
  setenv("POCL_MAX_PTHREAD_COUNT", threads.c_str(), 0);
  const std::vector<int> versions = BlurVersions();
  for (const auto& s : {zqbench::BenchSize{1920, 1080}, zqbench::BenchSize{1280, 960}}) {
    for (int v : versions) {
      for (bool parallel : {false, true}) {
        const int w = s.width;
        const int h = s.height;
        const std::string c = std::string(parallel ? "parallel" : "sync") + "_" +
                              std::to_string(w) + "x" + std::to_string(h) + "_blur" +
                              std::to_string(v);
        benchmark::RegisterBenchmark(
            ("EndToEnd/" + c + "/ours").c_str(),
            [w, h, parallel, v](benchmark::State& st) { EndToEnd(st, w, h, parallel, v); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("EndToEnd/" + c + "/memcpy").c_str(),
                                     [w, h](benchmark::State& st) { CopyFloor(st, w, h); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(
            ("EndToEndLag/" + c).c_str(),
            [w, h, parallel, v](benchmark::State& st) { EndToEndLag(st, w, h, parallel, v); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
    }
  }
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
