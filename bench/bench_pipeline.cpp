// The dual-camera pipeline through zq::RTDof: setImages + run per frame with
// test-double engines (depth, rectification, CoC, blur; tests/support), in
// both stage modes, at 640x480 and 1920x1080.
//
//   Pipeline/<mode>_<W>x<H>/ours    one frame: frames per second (items/s) and
//                                   latency (time per iteration)
//   Pipeline/<mode>_<W>x<H>/memcpy  the data the frame path has to move, done
//                                   with glibc alone: three frame copies (main
//                                   and auxiliary into the frame record, the
//                                   result into the caller's image) and one
//                                   clear (the blur stage's output frame)
//
// Counters: copied_B / cleared_B, the bytes of those frame copies and of the
// clear per frame (NV21 frames: W x H x 3 / 2 bytes each); output_frames, the
// share of frames that returned the blurred frame (parallel mode returns the
// newest one available). The key-frame gate processes every frame
// (KFRAME_WAIT_FRAME 1), so every frame runs every stage.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <zq/rtdof.h>

#include "bench_common.h"
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/synthetic_frames.h"

namespace {

using zq::Image;

size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

void Pipeline(benchmark::State& state, bool parallel, int w, int h) {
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
    for (auto _ : state) {
      rtdof.setImages(main, aux);
      if (!rtdof.run(w / 2, h / 2, 2.0f, out)) {
        state.SkipWithError("run failed");
        break;
      }
      blurred += probeByte[0] == expected.at<uint8_t>(0, 0) ? 1 : 0;
      benchmark::ClobberMemory();
    }
  }
  rmdir(modelDir);
  state.SetItemsProcessed(state.iterations());
  state.counters["copied_B"] = static_cast<double>(3 * FrameBytes(w, h));
  state.counters["cleared_B"] = static_cast<double>(FrameBytes(w, h));
  state.counters["output_frames"] =
      state.iterations() > 0 ? static_cast<double>(blurred) / state.iterations() : 0.0;
}

// The floor: the same frame copies and clear with memcpy and memset.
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
      benchmark::RegisterBenchmark(
          ("Pipeline/" + c + "/ours").c_str(),
          [parallel, w, h](benchmark::State& st) { Pipeline(st, parallel, w, h); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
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
