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
//                                   (identity maps), since this build has none
//   <name>/<mode>_<W>x<H>/memcpy    the data the frame path has to move, done
//                                   with glibc alone: three frame copies (main
//                                   and auxiliary into the frame record, the
//                                   result into the caller's image) and one
//                                   clear (the blur stage's output frame)
//
// Counters: copied_B / cleared_B, the bytes of those frame copies and of the
// clear per frame (NV21 frames: W x H x 3 / 2 bytes each); output_frames, the
// share of frames that returned a refocused frame (parallel mode returns the
// newest one available); new_outputs, the frames the blur stage published per
// second (in parallel mode the pipeline's own rate, below the caller's). The key-frame gate
// processes every frame (KFRAME_WAIT_FRAME 1), so every frame runs every stage. PoCL is limited to
// kParallelThreads (8) compute units unless POCL_CPU_MAX_CU_NUM is set, llvmpipe to as many
// threads unless LP_NUM_THREADS is set.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zq/rtdof.h>
#include <opencv2/core.hpp>

#include "bench_common.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/segment_standin.h"
#include "support/synthetic_frames.h"

namespace {

using zq::Image;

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
              int blurVersion) {
  zqtest::PipelineConfig config;
  config.blurVersion = blurVersion;
  config.stageRunMode = parallel ? 0 : 1;
  config.kframeWaitFrame = 1;
  zqtest::ScopedPipelineConfig scope(config);
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedEngineDoubles doubles(probe, true, engines);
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
  }
  RemoveModel(modelDir);
  state.SetItemsProcessed(state.iterations());
  state.counters["copied_B"] = static_cast<double>(3 * FrameBytes(w, h));
  state.counters["cleared_B"] = static_cast<double>(FrameBytes(w, h));
  state.counters["output_frames"] =
      state.iterations() > 0 ? static_cast<double>(blurred) / state.iterations() : 0.0;
  state.counters["new_outputs"] =
      benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kIsRate);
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
  const std::string threads = std::to_string(zqbench::kParallelThreads);
  setenv("POCL_CPU_MAX_CU_NUM", threads.c_str(), 0);
  setenv("POCL_MAX_PTHREAD_COUNT", threads.c_str(), 0);
  setenv("LP_NUM_THREADS", threads.c_str(), 0);
  struct Kind {
    const char* name;
    DoubledEngines engines;
    int blurVersion;
    bool small;  // also at 640x480
  } kinds[] = {{"Pipeline", DoubledEngines::kAll, 1, true},
               {"PipelinePsBlur", DoubledEngines::kAllButBlur, 1, false},
               {"PipelinePdsBlur", DoubledEngines::kAllButBlur, 2, false},
               {"PipelineCpuBlur", DoubledEngines::kAllButBlur, 0, false},
               {"PipelineEngines", DoubledEngines::kRectifyOnly, 1, false},
               {"PipelineEnginesPds", DoubledEngines::kRectifyOnly, 2, false},
               {"PipelineEnginesCpu", DoubledEngines::kRectifyOnly, 0, false}};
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
        benchmark::RegisterBenchmark((c + "/ours").c_str(),
                                     [parallel, w, h, engines, version](benchmark::State& st) {
                                       Pipeline(st, parallel, w, h, engines, version);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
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
