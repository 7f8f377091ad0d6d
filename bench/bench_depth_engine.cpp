// NN depth engine: zq::RTNNdepthEngine::Run on the aloe pair (the opencv-doc
// pictures cut to 4:3) at 640x480 and 320x240 with a model of that size,
// split into
//   - DepthEngineRun/<size>/total: the whole engine run;
//   - SegmentLibraryRun/<size>/library: the segmentation library's own Run
//     (semi-global matching, the filter, the subject map) through its table;
//   - DepthPostProcess/<size>/ours: the engine run with the library's maps
//     handed back ready-made by its test hooks, i.e. the binding's copies and
//     the manager's post-processing;
//   - DepthPostProcess/<size>/opencv: the same OpenCV calls made directly
//     (the binding's resizes, power, normalisation, median, the green-plant
//     test, the subject mask and flattening).
// OpenCV runs on one thread, as in the library's process (the server limits
// it to one worker), and the logging settings and dump switches are frozen
// first, as the server does, so the debug lines and dump calls cost one test
// each.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "bench_common.h"
#include "engines/depth/rt_nn_depth_engine.h"
#include "engines/depth/zyr_segment_api.h"
#include "support/segment_standin.h"
#include "support/stereo_scenes.h"

namespace {

constexpr char kSamples[] = "/usr/share/doc/opencv-doc/examples/data";

// The pair at the size, the left view BGR and the right view grey as the
// dual-camera depth stage hands them; the synthetic scene when the samples
// are missing.
zqtest::StereoScene Pair(int w, int h) {
  zqtest::AloeData aloe;
  zqtest::StereoScene s;
  if (zqtest::LoadAloe(kSamples, cv::Size(w, h), &aloe)) {
    s.left = aloe.left;
    cv::cvtColor(aloe.right, s.right, cv::COLOR_BGR2GRAY);
  } else {
    s = zqtest::MakeBoxScene(cv::Size(w, h), cv::Rect(w / 4, h / 4, w / 2, h / 2), w / 64, w / 12);
  }
  return s;
}

// A model set of the size with 15 % of the width as disparity range, in a
// temporary directory removed with it.
struct Model {
  Model(int w, int h) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zq_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    const int disparities = ((w * 3 / 20 + 15) / 16) * 16;
    ok = zqtest::WriteSegmentModel(dir, zqtest::SegmentSpec(w, h, 3, 1, disparities));
  }
  ~Model() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  bool ok = false;
};

std::unique_ptr<zq::RTNNdepthEngine> MakeEngine(const Model& model, benchmark::State& state) {
  auto engine = std::make_unique<zq::RTNNdepthEngine>();
  NNDepthInitParams init;
  init.model_dir = model.dir.c_str();
  if (!model.ok || engine->Init(&init) != 0) {
    state.SkipWithError("no model set");
    return nullptr;
  }
  return engine;
}

void DepthEngineRun(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  zqtest::ScopedSegmentHooks hooks;
  Model model(w, h);
  auto engine = MakeEngine(model, state);
  if (!engine) return;
  const zqtest::StereoScene s = Pair(w, h);
  NNDepthInputImgs in;
  in.left_img = s.left;
  in.right_img = s.right;
  NNDepthRuntimeParams rt;
  for (auto _ : state) {
    NNDepthOutputImgs out;
    if (engine->Run(&in, &rt, &out) != 0) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(out.depth_img.data);
  }
}

// A library handle on the model set, and the records of a run on the pair.
class Library {
 public:
  Library(const Model& model, const zqtest::StereoScene& s) {
    const std::string base = model.dir + "/preview_";
    ok_ = model.ok && zyr_segment_get_apis_lite(&apis_, 88, "0.5.2") &&
          apis_.CreateHandle(&handle_) &&
          apis_.SetModelPath(&handle_, (base + "model").c_str(), (base + "cache").c_str(),
                             (base + "policy").c_str()) == 0;
    const int16_t w = static_cast<int16_t>(s.left.cols);
    const int16_t h = static_cast<int16_t>(s.left.rows);
    images_[0] = ZyrSegmentImage{w, h, 1, 0, 0, s.left.data};
    images_[1] = ZyrSegmentImage{w, h, 0, 0, 0, s.right.data};
    list_.count = 2;
    list_.images = images_;
  }
  ~Library() {
    if (apis_.DestroyHandle != nullptr) apis_.DestroyHandle(&handle_);
  }
  bool ok() const { return ok_; }
  bool Run(ZyrSegmentOutput* out) { return apis_.Run(&handle_, &params_, &list_, out) == 0; }

 private:
  ZyrSegmentApis apis_{};
  void* handle_ = nullptr;
  bool ok_ = false;
  ZyrSegmentImage images_[2] = {};
  ZyrSegmentImageList list_{};
  const ZyrSegmentRunParams params_{3, 1, {0, 0, 0}, 0};
};

void SegmentLibraryRun(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  zqtest::ScopedSegmentHooks hooks;
  Model model(w, h);
  const zqtest::StereoScene s = Pair(w, h);
  Library library(model, s);
  if (!library.ok()) {
    state.SkipWithError("no library handle");
    return;
  }
  for (auto _ : state) {
    ZyrSegmentOutput out{};
    if (!library.Run(&out)) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(out.mask.data);
  }
}

// The library's maps of the pair (at the model size, which is the pair's).
struct Maps {
  cv::Mat mask;
  cv::Mat hole;
  float score = -1.0f;
};

Maps LibraryMaps(const Model& model, const zqtest::StereoScene& s) {
  Maps maps;
  Library library(model, s);
  ZyrSegmentOutput out{};
  if (!library.ok() || !library.Run(&out)) return maps;
  maps.mask = cv::Mat(s.left.rows, s.left.cols, CV_32FC1, out.mask.data).clone();
  maps.hole = cv::Mat(s.left.rows, s.left.cols, CV_32FC1, out.hole.data).clone();
  maps.score = out.score;
  return maps;
}

void DepthPostProcessOurs(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  zqtest::ScopedSegmentHooks hooks;
  Model model(w, h);
  const zqtest::StereoScene s = Pair(w, h);
  const Maps maps = LibraryMaps(model, s);
  auto engine = MakeEngine(model, state);
  if (!engine) return;
  if (maps.hole.empty()) {
    state.SkipWithError("no library maps");
    return;
  }
  hooks.hooks.mask_map = maps.mask.ptr<float>();
  hooks.hooks.hole_map = maps.hole.ptr<float>();
  hooks.hooks.override_scores = 1;
  hooks.hooks.score = maps.score;
  hooks.Apply();
  NNDepthInputImgs in;
  in.left_img = s.left;
  in.right_img = s.right;
  NNDepthRuntimeParams rt;
  for (auto _ : state) {
    NNDepthOutputImgs out;
    if (engine->Run(&in, &rt, &out) != 0) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(out.depth_img.data);
  }
}

void DepthPostProcessOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  zqtest::ScopedSegmentHooks hooks;
  Model model(w, h);
  const zqtest::StereoScene s = Pair(w, h);
  const Maps maps = LibraryMaps(model, s);
  if (maps.hole.empty()) {
    state.SkipWithError("no library maps");
    return;
  }
  const cv::Size size(w, h);
  const float threshold = 0.45f;
  for (auto _ : state) {
    // The binding: the views at the model size, the maps into the record.
    cv::Mat left, right, raw, hole;
    cv::resize(s.left, left, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(s.right, right, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(maps.mask * 1.0, raw, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(maps.hole, hole, size, 0, 0, cv::INTER_LINEAR);
    // The manager.
    cv::Mat powered, shaped, depth;
    cv::pow(raw, 1.4, powered);
    cv::normalize(powered, shaped, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::medianBlur(shaped, depth, 5);
    const cv::Mat band = s.left(cv::Rect(0, h >> 2, w, h >> 1));
    cv::Mat shrunk, hsv, green;
    cv::resize(band, shrunk, cv::Size(band.cols / 8, band.rows / 8), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(shrunk, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(35, 43, 0), cv::Scalar(124, 255, 255), green);
    benchmark::DoNotOptimize(cv::countNonZero(green));
    if (maps.score > threshold || maps.score < 0.0f) {
      cv::Mat product, mask;
      cv::multiply(raw, hole, product, 1.0, CV_32F);
      cv::normalize(product, mask, 0, 255, cv::NORM_MINMAX, CV_8U);
      const cv::Mat subject = mask > 150;
      const int value = static_cast<int>(cv::mean(depth, subject)[0]) + 24;
      depth.setTo(cv::Scalar(cv::saturate_cast<uchar>(value)), subject);
    }
    benchmark::DoNotOptimize(depth.data);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480});
  b->Args({320, 240});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(DepthEngineRun)->Name("DepthEngineRun/aloe/total")->Apply(Sizes);
BENCHMARK(SegmentLibraryRun)->Name("SegmentLibraryRun/aloe/library")->Apply(Sizes);
BENCHMARK(DepthPostProcessOurs)->Name("DepthPostProcess/aloe/ours")->Apply(Sizes);
BENCHMARK(DepthPostProcessOpenCv)->Name("DepthPostProcess/aloe/opencv")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  zq::EnableDebugCache();
  return zqbench::RunBenchmarksWithRatios(argc, argv);
}
