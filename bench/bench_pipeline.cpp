// The dual-camera pipeline through zq::RTDof: setImages + run per frame with
// test-double engines (depth, rectification, CoC, blur; tests/support), in
// both stage modes, at 640x480 and 1920x1080.
//
//   Pipeline/<mode>_<W>x<H>/ours    one frame: frames per second (items/s) and
//                                   latency (time per iteration)
//   Pipeline/<mode>_<W>x<H>/glibc   the same with the pool disabled after the
//                                   server enabled it: every OpenCV
//                                   allocation from glibc, through the same
//                                   entry points
//   Pipeline/<mode>_<W>x<H>/memcpy  a fixed reference of the same order, not a
//                                   measurement of the frame path: three
//                                   frame-sized copies and one frame-sized
//                                   clear with glibc alone
//
// Counters of both: output_frames, the share of frames that returned
// the blurred frame (parallel mode returns the newest one available);
// pool_calls and pool_us, the calls of the pooled allocator (every OpenCV
// allocation and release of the process passes through it) per frame and the
// time spent in them per frame, summed over all threads; pool_share, that time
// over the frame time (an upper bound of the pool's part of the frame time,
// as calls on different threads may overlap). The calls are timed by wrapping
// the three entry points at link time (see bench/CMakeLists.txt). The
// key-frame gate processes every frame (KFRAME_WAIT_FRAME 1), so every frame
// runs every stage.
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
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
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

void Pipeline(benchmark::State& state, bool parallel, int w, int h, bool pool) {
  zqtest::PipelineConfig config;
  config.stageRunMode = parallel ? 0 : 1;
  config.kframeWaitFrame = 1;
  zqtest::ScopedPipelineConfig scope(config);
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedEngineDoubles doubles(probe);
  char modelDir[] = "/tmp/zq_bench_model_XXXXXX";
  if (mkdtemp(modelDir) == nullptr) {
    state.SkipWithError("no model directory");
    return;
  }
  Image main = zqtest::MakeFrame(w, h);
  Image aux = zqtest::MakeFrame(w, h, Image::NV21, 3, 2);
  Image out = zqtest::MakeOutput(w, h);
  cv::Mat expected;
  cv::bitwise_not(zqtest::RealFrame(main), expected);
  int64_t blurred = 0;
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
    const uint8_t* probeByte = static_cast<const uint8_t*>(out.data1());
    const int64_t calls0 = poolCalls.load();
    const int64_t nanos0 = poolNanos.load();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      rtdof.setImages(main, aux);
      if (!rtdof.run(w / 2, h / 2, 2.0f, out)) {
        state.SkipWithError("run failed");
        break;
      }
      blurred += probeByte[0] == expected.at<uint8_t>(0, 0) ? 1 : 0;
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
  rmdir(modelDir);
  state.SetItemsProcessed(state.iterations());
  state.counters["output_frames"] =
      state.iterations() > 0 ? static_cast<double>(blurred) / state.iterations() : 0.0;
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
  for (bool parallel : {false, true}) {
    for (const auto& s : {zqbench::BenchSize{640, 480}, zqbench::BenchSize{1920, 1080}}) {
      const std::string c = std::string(parallel ? "parallel" : "sync") + "_" +
                            std::to_string(s.width) + "x" + std::to_string(s.height);
      const int w = s.width;
      const int h = s.height;
      for (bool pool : {true, false}) {
        benchmark::RegisterBenchmark(
            ("Pipeline/" + c + (pool ? "/ours" : "/glibc")).c_str(),
            [parallel, w, h, pool](benchmark::State& st) { Pipeline(st, parallel, w, h, pool); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("Pipeline/" + c + "/memcpy").c_str(),
                                   [w, h](benchmark::State& st) { CopyFloor(st, w, h); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

const int kRegistered = (Register(), 0);

}  // namespace

ZQ_BENCH_MAIN();
