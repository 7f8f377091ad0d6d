// The dual-camera pipeline through zq::RTDof: setImages + run per frame, in
// both stage modes:
//
//   Pipeline/<mode>_<W>x<H>/ours    test-double engines (depth, rectification,
//                                   CoC, blur; tests/support), 640x480 and
//                                   1920x1080: the frame path itself
//   Pipeline<Blur>Blur/<mode>_1920x1080/ours
//                                   one of the library's blur engines behind
//                                   double depth, rectification and CoC engines
//                                   (a constant CoC of 77: every pixel is
//                                   blurred): Ps the Poisson-sample blur (luma
//                                   on the installed OpenCL driver, PoCL here),
//                                   Pds the Poisson down-sample blur (luma on
//                                   OpenGL ES 3, Mesa's llvmpipe here), Cpu the
//                                   CPU blur
//   PipelineEngines<Blur>/<mode>_1920x1080/ours
//                                   the library's depth (segmentation library,
//                                   320x240 model), CoC and blur engines (Ps,
//                                   Pds, Cpu as above; PipelineEngines is Ps);
//                                   only the rectification is a double
//                                   (identity maps)
//   PipelineWhole/<mode>_1920x1080/ours
//                                   the whole pipeline of the library: its
//                                   rectification manager too (image, feature
//                                   and optimising steps every frame, on the
//                                   module's nominal calibration), then depth,
//                                   CoC and the Poisson-sample blur as above
//   <name>/<mode>_<W>x<H>/glibc     the same with the pool disabled after the
//                                   server enabled it: every OpenCV
//                                   allocation from glibc, through the same
//                                   entry points
//   <name>/<mode>_<W>x<H>/memcpy    a fixed reference of the same order, not a
//                                   measurement of the frame path: three
//                                   frame-sized copies and one frame-sized
//                                   clear with glibc alone
//
// Counters of ours and glibc: output_frames, the share of frames that
// returned a refocused frame (parallel mode returns the
// newest one available); new_outputs, the frames the blur stage published per
// second (in parallel mode the pipeline's own rate, below the caller's);
// pool_calls and pool_us, the calls of the pooled allocator (every OpenCV
// allocation and release of the process passes through it) per frame and the
// time spent in them per frame, summed over all threads; pool_share, that time
// over the frame time (an upper bound of the pool's part of the frame time,
// as calls on different threads may overlap). The calls are timed by wrapping
// the three entry points at link time (see bench/CMakeLists.txt). The
// key-frame gate processes every frame (KFRAME_WAIT_FRAME 1), so every frame
// runs every stage. PoCL is limited to kParallelThreads (8) compute units
// unless POCL_CPU_MAX_CU_NUM is set, llvmpipe to as many threads unless
// LP_NUM_THREADS is set.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zq/rtdof.h>
#include <opencv2/core.hpp>

#include "base/pmalloc.h"
#include "bench_common.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/segment_standin.h"
#include "support/synthetic_frames.h"

// The pool's entry points as the OpenCV hooks call them, timed. The linker
// sends the hooks' calls here (--wrap) and the originals are __real_*.
extern "C" {
void* __real__Z14pmalloc_mallocm(size_t size);
int __real__Z22pmalloc_posix_memalignPPvmm(void** out, size_t alignment, size_t size);
void __real__Z12pmalloc_freePv(void* ptr);
}

namespace {

std::atomic<int64_t> poolCalls{0};
std::atomic<int64_t> poolNanos{0};

class PoolTimer {
 public:
  PoolTimer() : start_(std::chrono::steady_clock::now()) {}
  ~PoolTimer() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    poolNanos.fetch_add(ns, std::memory_order_relaxed);
    poolCalls.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

extern "C" {
void* __wrap__Z14pmalloc_mallocm(size_t size) {
  PoolTimer t;
  return __real__Z14pmalloc_mallocm(size);
}
int __wrap__Z22pmalloc_posix_memalignPPvmm(void** out, size_t alignment, size_t size) {
  PoolTimer t;
  return __real__Z22pmalloc_posix_memalignPPvmm(out, alignment, size);
}
void __wrap__Z12pmalloc_freePv(void* ptr) {
  PoolTimer t;
  __real__Z12pmalloc_freePv(ptr);
}
}

namespace {

using zq::Image;

// Disables the pool for its life when asked to (and enables it again before
// the server's destructor disables it).
class PoolSwitch {
 public:
  explicit PoolSwitch(bool pool) : off_(!pool) {
    if (off_) pmalloc_disable();
  }
  ~PoolSwitch() {
    if (off_) pmalloc_enable();
  }
  PoolSwitch(const PoolSwitch&) = delete;
  PoolSwitch& operator=(const PoolSwitch&) = delete;

 private:
  bool off_;
};

size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

using zqtest::DoubledEngines;

void RemoveModel(const char* dir) {
  for (const char* name : {"preview_model", "preview_cache", "preview_policy"}) {
    unlink((std::string(dir) + "/" + name).c_str());
  }
  rmdir(dir);
}

// The auxiliary view of a rectified pair for the main frame MakeFrame(w, h):
// the texture 12 pixels to the side, and 48 in a box in the middle (nearer),
// so the depth has two levels and a focus on the box blurs the rest.
Image BoxPair(int w, int h) {
  Image aux = zqtest::MakeFrame(w, h, Image::NV21, 12, 1);
  uint8_t* p = static_cast<uint8_t*>(aux.data1());
  for (int y = h / 3; y < 2 * h / 3; ++y) {
    for (int x = w / 3; x < 2 * w / 3; ++x) {
      p[static_cast<size_t>(y) * w + x] = zqtest::TextureLuma(x, y, 48, 1);
    }
  }
  return aux;
}

void Pipeline(benchmark::State& state, bool parallel, int w, int h, DoubledEngines engines,
              int blurVersion, bool pool, bool doubleRectify) {
  zqtest::PipelineConfig config;
  config.blurVersion = blurVersion;
  config.stageRunMode = parallel ? 0 : 1;
  config.kframeWaitFrame = 1;
  zqtest::ScopedPipelineConfig scope(config);
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedEngineDoubles doubles(probe, doubleRectify, engines);
  char modelDir[] = "/tmp/zq_bench_model_XXXXXX";
  if (mkdtemp(modelDir) == nullptr) {
    state.SkipWithError("no model directory");
    return;
  }
  if (engines == DoubledEngines::kRectifyOnly &&
      !zqtest::WriteSegmentModel(modelDir, zqtest::SegmentSpec(320, 240, 3, 1, 48))) {
    RemoveModel(modelDir);
    state.SkipWithError("no model set");
    return;
  }
  Image main = zqtest::MakeFrame(w, h);
  Image aux = engines == DoubledEngines::kRectifyOnly ? BoxPair(w, h)
                                                      : zqtest::MakeFrame(w, h, Image::NV21, 3, 2);
  Image out = zqtest::MakeOutput(w, h);
  const cv::Mat sharp = zqtest::RealFrame(main);
  cv::Mat expected;
  cv::bitwise_not(sharp, expected);
  // A refocused frame: the inverted one of the blur double, else one whose
  // middle luma row differs from the main frame's.
  const auto refocused = [&](const Image& o) {
    const uint8_t* p = static_cast<const uint8_t*>(o.data1());
    if (engines == DoubledEngines::kAll) return p[0] == expected.at<uint8_t>(0, 0);
    return std::memcmp(p + static_cast<size_t>(h / 2) * o.width(), sharp.ptr(h / 2), w) != 0;
  };
  int64_t blurred = 0;
  int64_t outputs = 0;
  {
    zq::RTDof rtdof;
    // The server enabled the pool; the glibc runs take that back for the
    // life of the server, so every allocation goes to the system allocator
    // through the same entry points.
    PoolSwitch poolSwitch(pool);
    if (!rtdof.setModel(modelDir, nullptr, 0)) {
      state.SkipWithError("setModel refused");
      return;
    }
    // Warm up: the pipeline reaches its steady state (outputs in parallel
    // mode).
    for (int k = 0; k < 20; ++k) {
      rtdof.setImages(main, aux);
      rtdof.run(w / 2, h / 2, 2.0f, out);
    }
    // Every record the blur stage publishes is a new one.
    StageSubject<zq::RTDofData>& subject = StageSubject<zq::RTDofData>::instance();
    std::shared_ptr<zq::RTDofData> last = subject.get_data("OUTPUT");
    const int64_t calls0 = poolCalls.load();
    const int64_t nanos0 = poolNanos.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      rtdof.setImages(main, aux);
      if (!rtdof.run(w / 2, h / 2, 2.0f, out)) {
        state.SkipWithError("run failed");
        break;
      }
      blurred += refocused(out) ? 1 : 0;
      std::shared_ptr<zq::RTDofData> now = subject.get_data("OUTPUT");
      if (now != last) {
        ++outputs;
        last = std::move(now);
      }
      benchmark::ClobberMemory();
    }
    const double wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double frames = std::max<double>(1.0, static_cast<double>(state.iterations()));
    const double nanos = static_cast<double>(poolNanos.load() - nanos0);
    state.counters["pool_calls"] = static_cast<double>(poolCalls.load() - calls0) / frames;
    state.counters["pool_us"] = nanos / frames / 1e3;
    state.counters["pool_share"] = wallNs > 0 ? nanos / wallNs : 0.0;
  }
  RemoveModel(modelDir);
  state.SetItemsProcessed(state.iterations());
  state.counters["output_frames"] =
      state.iterations() > 0 ? static_cast<double>(blurred) / state.iterations() : 0.0;
  state.counters["new_outputs"] =
      benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kIsRate);
}

// The reference: three frame-sized copies and one clear with memcpy and memset.
void CopyFloor(benchmark::State& state, int w, int h) {
  const size_t bytes = FrameBytes(w, h);
  std::vector<uint8_t> main(bytes, 1), aux(bytes, 2), record0(bytes), record1(bytes),
      result(bytes, 3), out(bytes), cleared(bytes);
  for (auto _ : state) {
    std::memcpy(record0.data(), main.data(), bytes);
    std::memcpy(record1.data(), aux.data(), bytes);
    std::memset(cleared.data(), 0, bytes);
    std::memcpy(out.data(), result.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void Register() {
  const std::string threads = std::to_string(zqbench::kParallelThreads);
  setenv("POCL_CPU_MAX_CU_NUM", threads.c_str(), 0);
  setenv("POCL_MAX_PTHREAD_COUNT", threads.c_str(), 0);
  setenv("LP_NUM_THREADS", threads.c_str(), 0);
  struct Kind {
    const char* name;
    DoubledEngines engines;
    int blurVersion;
    bool small;          // also at 640x480
    bool doubleRectify;  // the rectification a double too
  } kinds[] = {{"Pipeline", DoubledEngines::kAll, 1, true, true},
               {"PipelinePsBlur", DoubledEngines::kAllButBlur, 1, false, true},
               {"PipelinePdsBlur", DoubledEngines::kAllButBlur, 2, false, true},
               {"PipelineCpuBlur", DoubledEngines::kAllButBlur, 0, false, true},
               {"PipelineEngines", DoubledEngines::kRectifyOnly, 1, false, true},
               {"PipelineEnginesPds", DoubledEngines::kRectifyOnly, 2, false, true},
               {"PipelineEnginesCpu", DoubledEngines::kRectifyOnly, 0, false, true},
               {"PipelineWhole", DoubledEngines::kRectifyOnly, 1, false, false}};
  for (const Kind& k : kinds) {
    for (bool parallel : {false, true}) {
      for (const auto& s : {zqbench::BenchSize{640, 480}, zqbench::BenchSize{1920, 1080}}) {
        if (!k.small && s.width != 1920) continue;
        const std::string c = std::string(k.name) + "/" + (parallel ? "parallel" : "sync") + "_" +
                              std::to_string(s.width) + "x" + std::to_string(s.height);
        const int w = s.width;
        const int h = s.height;
        const DoubledEngines engines = k.engines;
        const int version = k.blurVersion;
        const bool doubleRectify = k.doubleRectify;
        for (bool pool : {true, false}) {
          benchmark::RegisterBenchmark(
              (c + (pool ? "/ours" : "/glibc")).c_str(),
              [parallel, w, h, engines, version, pool, doubleRectify](benchmark::State& st) {
                Pipeline(st, parallel, w, h, engines, version, pool, doubleRectify);
              })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
        benchmark::RegisterBenchmark((c + "/memcpy").c_str(),
                                     [w, h](benchmark::State& st) { CopyFloor(st, w, h); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
