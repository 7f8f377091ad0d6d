// Test doubles and builders for the CoC and blur stage tests: an engine
// double of zq::IRealtimeBokehEngine that reports every call to a probe the
// test keeps (the stage owns and deletes the engine itself), frame records of
// both pipelines, and a scoped real-time configuration.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dc_base/image.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "config/mecp_buffer.h"
#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "engines/engine_records.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "rtdof/pipeline/single_rtdof_data.h"
#include "support/mecp_writer.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace zqtest {
namespace bokeh {

// What the engine doubles of one test saw. Shared by every double made from
// it, so it outlives the engines the stages delete. Thread-safe.
struct EngineProbe {
  std::mutex mutex;
  // Settings read by the doubles.
  std::atomic<int> init_result{0};
  std::atomic<int> run_result{0};
  std::atomic<int> run_sleep_us{0};  // time each Run takes
  uint8_t fill = 200;                // written into the output image by Run

  // Counts.
  std::atomic<int> inits{0};
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  // Calls of a double (Init, Run, its deletion) that came while the same
  // double was inside Run.
  std::atomic<int> overlaps{0};

  // Copies of the records of the last Run (headers: pixels are shared).
  bool saw_k_records = false;         // guarded by mutex
  zq::KRTBokehRuntimeParams runtime;  // guarded by mutex
  zq::KRTBokehInputImgs input;        // guarded by mutex
  cv::Mat out_coc;                    // guarded by mutex; output coc_img as handed in
  cv::Mat out_dst;                    // guarded by mutex; output dst_img as handed in
  const zq::RTBokehInitParams* last_init = nullptr;  // guarded by mutex
};

class BokehEngineDouble : public zq::IRealtimeBokehEngine {
 public:
  explicit BokehEngineDouble(std::shared_ptr<EngineProbe> probe) : probe_(std::move(probe)) {}
  ~BokehEngineDouble() override {
    if (busy_.load() != 0) ++probe_->overlaps;
    ++probe_->destroyed;
  }

  int Init(zq::RTBokehInitParams* params) override {
    if (busy_.load() != 0) ++probe_->overlaps;
    ++probe_->inits;
    std::lock_guard<std::mutex> lock(probe_->mutex);
    probe_->last_init = params;
    return probe_->init_result.load();
  }

  int Run(zq::RTBokehInputImgs* input, zq::RTBokehRuntimeParams* params,
          zq::RTBokehOutputImgs* output) override {
    if (busy_.fetch_add(1) != 0) ++probe_->overlaps;
    auto* in = dynamic_cast<zq::KRTBokehInputImgs*>(input);
    auto* rt = dynamic_cast<zq::KRTBokehRuntimeParams*>(params);
    auto* out = dynamic_cast<zq::KRTBokehOutputImgs*>(output);
    {
      std::lock_guard<std::mutex> lock(probe_->mutex);
      probe_->saw_k_records = in != nullptr && rt != nullptr && out != nullptr;
      if (probe_->saw_k_records) {
        probe_->input = *in;
        probe_->runtime = *rt;
        probe_->out_coc = out->coc_img;
        probe_->out_dst = out->dst_img;
        if (!out->coc_img.empty()) out->coc_img.setTo(probe_->fill);
        if (!out->dst_img.empty()) out->dst_img.setTo(probe_->fill);
      }
    }
    const int sleepUs = probe_->run_sleep_us.load();
    if (sleepUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
    ++probe_->runs;
    busy_.fetch_sub(1);
    return probe_->run_result.load();
  }

 private:
  std::shared_ptr<EngineProbe> probe_;
  std::atomic<int> busy_{0};  // inside Run
};

inline std::unique_ptr<zq::IRealtimeBokehEngine> MakeEngine(
    const std::shared_ptr<EngineProbe>& probe) {
  return std::make_unique<BokehEngineDouble>(probe);
}

// A YUV 4:2:0 frame of width x height in one matrix: a luma gradient and a
// constant chroma of 128.
inline cv::Mat MakeYuvFrame(int width, int height, int seed = 0) {
  cv::Mat frame(height * 3 / 2, width, CV_8UC1, cv::Scalar(128));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 3 + y * 7 + seed) & 0xFF);
    }
  }
  return frame;
}

// Dual-camera input record of an NV21 frame.
inline zq::RTDofData MakeDualInput(int width, int height, int frameCount, int focusX, int focusY,
                                   float fNumber = 2.8f) {
  zq::RTDofData r;
  r.frame_count = frameCount;
  r.f_number = fNumber;
  r.focus_x = focusX;
  r.focus_y = focusY;
  r.main_stride_w = width;
  r.main_stride_h = height;
  r.main_real_w = width;
  r.main_real_h = height;
  r.out_real_w = width;
  r.out_real_h = height;
  r.main_type = zq::Image::NV21;
  r.aux_type = zq::Image::NV21;
  r.images = {MakeYuvFrame(width, height, frameCount), MakeYuvFrame(width, height, 1)};
  return r;
}

inline zq::singlert::RTDofData MakeSingleInput(int width, int height, int frameCount, int focusX,
                                               int focusY, float fNumber = 2.8f) {
  zq::singlert::RTDofData r;
  r.frame_count = frameCount;
  r.f_number = fNumber;
  r.focus_x = focusX;
  r.focus_y = focusY;
  r.main_stride_w = width;
  r.main_stride_h = height;
  r.main_real_w = width;
  r.main_real_h = height;
  r.main_type = zq::Image::NV21;
  r.images = {MakeYuvFrame(width, height, frameCount)};
  return r;
}

// Dual-camera depth record: [0] luma, [1] depth map, [2] camera matrix,
// [3] mask, all of depthW x depthH (the matrix 3 x 3).
inline zq::RTDofData MakeDualDepth(int depthW, int depthH, int frameCount, int images = 4) {
  zq::RTDofData r;
  r.frame_count = frameCount;
  r.baseline = 12.5f;
  r.mask_valid = true;
  r.detect_status = 3;
  std::vector<cv::Mat> all = {cv::Mat(depthH, depthW, CV_8UC1, cv::Scalar(40)),
                              cv::Mat(depthH, depthW, CV_8UC1, cv::Scalar(90)),
                              (cv::Mat_<float>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1),
                              cv::Mat(depthH, depthW, CV_8UC1, cv::Scalar(255))};
  r.images.assign(all.begin(), all.begin() + images);
  return r;
}

// Single-camera depth record: [0] luma, [1] depth map.
inline zq::singlert::RTDofData MakeSingleDepth(int depthW, int depthH, int frameCount) {
  zq::singlert::RTDofData r;
  r.frame_count = frameCount;
  r.images = {cv::Mat(depthH, depthW, CV_8UC1, cv::Scalar(40)),
              cv::Mat(depthH, depthW, CV_8UC1, cv::Scalar(90))};
  return r;
}

// Sets the key-frame settings and the blur version of the real-time
// configuration through a packed buffer for the life of the scope.
class ScopedAlgoConfig {
 public:
  ScopedAlgoConfig(int smallFrame, int startFrame, int blurVersion) {
    const std::string doc =
        "{\"Product\": \"P\", \"id\": \"t\", \"version\": \"1.0\", \"VUR_CONFIG\": "
        "{\"RTDOF_VERSION\": 1, \"KESTRIN_STAGE_RUN_MODE\": 1}, \"ALGO_CONFIG\": "
        "{\"BLUR_VERSION\": " +
        std::to_string(blurVersion) + ", \"KFRAME_START_FRAME\": " + std::to_string(startFrame) +
        ", \"KFRAME_SMALL_FRAME\": " + std::to_string(smallFrame) + "}}";
    bytes_ = MecpWithEntry(6, "rt_vur_config", doc);
    const MecpBuffer buffer{bytes_.data(), static_cast<int32_t>(bytes_.size())};
    EXPECT_TRUE(MecpHelper::Instance().SetData(&buffer));
    AlgoConfig algo;
    RtConfig::Instance().GetAlgoConfig(&algo, "default");
    EXPECT_EQ(algo.KFRAME_SMALL_FRAME, smallFrame);
    EXPECT_EQ(algo.KFRAME_START_FRAME, startFrame);
    EXPECT_EQ(algo.BLUR_VERSION, blurVersion);
  }
  ~ScopedAlgoConfig() {
    MecpHelper::Instance().Reset();
    RtConfig::Instance().Reset();
  }
  ScopedAlgoConfig(const ScopedAlgoConfig&) = delete;
  ScopedAlgoConfig& operator=(const ScopedAlgoConfig&) = delete;

 private:
  std::vector<uint8_t> bytes_;
};

// Stops and empties the subject of `Record` when the scope ends: declared
// after the stages a test subscribes, it releases them before they go, also
// when an assertion leaves the test early.
template <typename Record>
class ScopedSubjectRelease {
 public:
  ScopedSubjectRelease() = default;
  ~ScopedSubjectRelease() { StageSubject<Record>::instance().stop_and_release(); }
  ScopedSubjectRelease(const ScopedSubjectRelease&) = delete;
  ScopedSubjectRelease& operator=(const ScopedSubjectRelease&) = delete;
};

// Switches the stage dumps (feature 0x202) on into a fresh directory for the
// life of the scope.
class ScopedStageDumps {
 public:
  ScopedStageDumps() { zq::DisableDebugCache(); }
  ~ScopedStageDumps() { zq::DisableDebugCache(); }
  ScopedStageDumps(const ScopedStageDumps&) = delete;
  ScopedStageDumps& operator=(const ScopedStageDumps&) = delete;

  // Names of the files written so far, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/zqDump", error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Whether one file name contains `text`.
  bool Has(const std::string& text) const {
    for (const std::string& name : Files()) {
      if (name.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  TempDir dir_;
  ScopedProperty persist_{"persist.zq.dump", std::nullopt};
  ScopedProperty debug_{"debug.zq.dump", std::to_string(zq::kDumpStages)};
  ScopedProperty security_{"debug.zq.dump.security", "off"};
  ScopedProperty path_{"debug.zq.dump.path", dir_.path()};
};

// Init record of the bokeh engines with the given down-sampling ratio.
inline zq::KRTBokehInitParams MakeInitParams(int downsampleRatio) {
  zq::KRTBokehInitParams p;
  p.max_blur_size = 20;
  p.blur_level = 1;
  p.downsample_ratio = downsampleRatio;
  p.sample_num = 16;
  return p;
}

}  // namespace bokeh
}  // namespace zqtest
