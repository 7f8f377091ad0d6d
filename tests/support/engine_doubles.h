// Test doubles of the pipeline's engines, injected through the test seam of
// zq::factory::KestrinEngineFactory, for the manager, end-to-end and
// benchmark runs of the dual-camera pipeline:
//   - depth engine: a depth map of constant 100 and a mask (255 in the centre
//     quarter, 0 elsewhere) of the main view's size;
//   - rectification manager: identity remap tables of the views' size, an
//     identity camera matrix, baseline 12; views the library's manager
//     refuses get its code (support/rectify_size_rule.h);
//   - CoC engine: a CoC map of constant 77 (of the size the stage prepared);
//   - blur engine: the frame with every byte inverted (255 - value), so the
//     routing of a blurred frame to the caller is visible.
// Every double reports to a shared DoubleProbe that outlives the engines (the
// stages own and delete them).
//
//   auto probe = std::make_shared<zqtest::DoubleProbe>();
//   zqtest::ScopedEngineDoubles doubles(probe);   // factory makes doubles
//
// Header-only. The probe is thread-safe; the doubles are called by one stage
// thread at a time.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "engines/engine_records.h"
#include "engines/i_depth_engine.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "rectification/i_rectification_manager.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "support/rectify_size_rule.h"

namespace zqtest {

struct DoubleProbe {
  // Results the doubles answer.
  std::atomic<int> depthInitResult{0};
  std::atomic<int> rectifyInitResult{0};
  std::atomic<int> cocInitResult{0};
  std::atomic<int> blurInitResult{0};
  // Microseconds each depth and blur run takes.
  std::atomic<int> depthRunSleepUs{0};
  std::atomic<int> blurRunSleepUs{0};
  // While closed, depth runs wait (at most 10 s) until OpenDepthGate.
  std::atomic<bool> depthGateClosed{false};
  std::atomic<bool> produceMask{true};

  // Counts.
  std::atomic<int> depthInits{0}, depthRuns{0}, rectifyInits{0}, rectifyRuns{0};
  std::atomic<int> rectifyRefusals{0};  // runs refused for the views' size
  std::atomic<int> cocInits{0}, cocRuns{0}, blurInits{0}, blurRuns{0};
  std::atomic<int> enginesMade{0}, enginesDeleted{0};
  std::atomic<int> lastBlurVersion{-1};
  // Thread ids of the last depth, CoC and blur run.
  std::atomic<long> depthTid{0}, cocTid{0}, blurTid{0};

  void OpenDepthGate() {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      depthGateClosed.store(false);
    }
    gate.notify_all();
  }
  void WaitDepthGate() {
    std::unique_lock<std::mutex> lock(gateMutex);
    gate.wait_for(lock, std::chrono::seconds(10), [this] { return !depthGateClosed.load(); });
  }

  std::mutex gateMutex;
  std::condition_variable gate;
};

inline long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Whether the thread `tid` of this process still exists. A joined thread's
// /proc entry can outlive the join for a moment, so a test that expects a
// worker gone asks ThreadGone, which waits (bounded) for the entry to vanish.
inline bool ThreadAlive(long tid) {
  struct stat st;
  return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}
inline bool ThreadGone(long tid) {
  for (int k = 0; k < 2000 && ThreadAlive(tid); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !ThreadAlive(tid);
}

inline void SleepUs(int us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

class DepthEngineDouble : public zq::IDepthEngine {
 public:
  explicit DepthEngineDouble(std::shared_ptr<DoubleProbe> p) : probe_(std::move(p)) {
    probe_->enginesMade.fetch_add(1);
  }
  ~DepthEngineDouble() override { probe_->enginesDeleted.fetch_add(1); }
  int Init(const NNDepthInitParams* params) override {
    probe_->depthInits.fetch_add(1);
    if (params == nullptr || params->model_dir == nullptr) return 1;
    return probe_->depthInitResult.load();
  }
  int Run(NNDepthInputImgs* in, NNDepthRuntimeParams*, NNDepthOutputImgs* out) override {
    if (probe_->depthGateClosed.load()) probe_->WaitDepthGate();
    SleepUs(probe_->depthRunSleepUs.load());
    probe_->depthRuns.fetch_add(1);
    probe_->depthTid.store(ThreadId());
    if (in->left_img.empty()) return 1001;
    const cv::Size size = in->left_img.size();
    out->depth_img = cv::Mat(size, CV_8UC1, cv::Scalar(100));
    if (probe_->produceMask.load()) {
      out->mask_img = cv::Mat::zeros(size, CV_8UC1);
      out->mask_img(cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2))
          .setTo(255);
      out->mask_valid = true;
    }
    return 0;
  }
  int GetModelInfo(NNModelInfo* info) override {
    info->input_width = 640;
    info->input_height = 480;
    info->left_channels = 3;
    info->right_channels = 1;
    return 0;
  }

 private:
  std::shared_ptr<DoubleProbe> probe_;
};

class RectifyManagerDouble : public zq::IRectificationManager {
 public:
  explicit RectifyManagerDouble(std::shared_ptr<DoubleProbe> p) : probe_(std::move(p)) {}
  int init(const zq::RectifyConfig* config) override {
    probe_->rectifyInits.fetch_add(1);
    module_ = EffectiveModule(*config);
    return probe_->rectifyInitResult.load();
  }
  int run(const zq::RectifyInputImages* in, const zq::RectifyRunParams* params,
          zq::RectifyOutputParams* out) override {
    probe_->rectifyRuns.fetch_add(1);
    const int sizeCode = RectifySizeCode(*in, *params, module_);
    if (sizeCode != 0) {
      probe_->rectifyRefusals.fetch_add(1);
      return sizeCode;
    }
    const cv::Size size = in->main_.size();
    cv::Mat map(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(y);
      for (int x = 0; x < size.width; ++x) row[x] = cv::Vec2f(static_cast<float>(x), static_cast<float>(y));
    }
    out->map_table_.map_main_ = map;
    out->map_table_.map_aux_ = map.clone();
    out->map_table_.inverse_map_main_ = map.clone();
    out->camera_params_.camera_main_ = cv::Mat::eye(3, 3, CV_32F);
    out->camera_params_.rectify_main_ = cv::Mat::eye(3, 3, CV_32F);
    out->baseline_ = 12.0f;
    return 0;
  }

 private:
  std::shared_ptr<DoubleProbe> probe_;
  zq::ModuleParams module_;
};

class CocEngineDouble : public zq::IRealtimeBokehEngine {
 public:
  explicit CocEngineDouble(std::shared_ptr<DoubleProbe> p) : probe_(std::move(p)) {
    probe_->enginesMade.fetch_add(1);
  }
  ~CocEngineDouble() override { probe_->enginesDeleted.fetch_add(1); }
  int Init(zq::RTBokehInitParams*) override {
    probe_->cocInits.fetch_add(1);
    return probe_->cocInitResult.load();
  }
  int Run(zq::RTBokehInputImgs* in, zq::RTBokehRuntimeParams*, zq::RTBokehOutputImgs* out) override {
    probe_->cocRuns.fetch_add(1);
    probe_->cocTid.store(ThreadId());
    auto* input = dynamic_cast<zq::KRTBokehInputImgs*>(in);
    auto* output = dynamic_cast<zq::KRTBokehOutputImgs*>(out);
    if (input == nullptr || output == nullptr) return 1115;
    if (output->coc_img.empty()) {
      output->coc_img = cv::Mat(input->depth_img.size(), CV_8UC1, cv::Scalar(77));
    } else {
      output->coc_img.setTo(77);
    }
    return 0;
  }

 private:
  std::shared_ptr<DoubleProbe> probe_;
};

class BlurEngineDouble : public zq::IRealtimeBokehEngine {
 public:
  BlurEngineDouble(std::shared_ptr<DoubleProbe> p, int version)
      : probe_(std::move(p)), version_(version) {
    probe_->enginesMade.fetch_add(1);
  }
  ~BlurEngineDouble() override { probe_->enginesDeleted.fetch_add(1); }
  int Init(zq::RTBokehInitParams*) override {
    probe_->blurInits.fetch_add(1);
    return probe_->blurInitResult.load();
  }
  int Run(zq::RTBokehInputImgs* in, zq::RTBokehRuntimeParams*, zq::RTBokehOutputImgs* out) override {
    SleepUs(probe_->blurRunSleepUs.load());
    probe_->blurRuns.fetch_add(1);
    probe_->blurTid.store(ThreadId());
    auto* input = dynamic_cast<zq::KRTBokehInputImgs*>(in);
    auto* output = dynamic_cast<zq::KRTBokehOutputImgs*>(out);
    if (input == nullptr || output == nullptr) return 1218;
    cv::bitwise_not(input->src_img, output->dst_img);
    return 0;
  }
  int version() const { return version_; }

 private:
  std::shared_ptr<DoubleProbe> probe_;
  int version_;
};

// Which engines the doubles stand in for: all of them, all but the blur
// engine, or only the rectification (the library's depth, CoC and blur
// engines run).
enum class DoubledEngines { kAll, kAllButBlur, kRectifyOnly };

// Makes the factory hand out doubles reporting to `probe` for the life of the
// scope; `withRectify` false leaves the library's rectification manager, and
// `engines` leaves the library's own engines where it says.
class ScopedEngineDoubles {
 public:
  explicit ScopedEngineDoubles(std::shared_ptr<DoubleProbe> probe, bool withRectify = true,
                               DoubledEngines engines = DoubledEngines::kAll) {
    zq::factory::KestrinEngineFactory::Makers makers;
    if (withRectify) {
      makers.rectify = [probe] { return std::make_shared<RectifyManagerDouble>(probe); };
    }
    if (engines != DoubledEngines::kRectifyOnly) {
      makers.depth = [probe] { return new DepthEngineDouble(probe); };
      makers.coc = [probe] { return new CocEngineDouble(probe); };
    }
    if (engines == DoubledEngines::kAll) {
      makers.blur = [probe](int version) {
        probe->lastBlurVersion.store(version);
        return new BlurEngineDouble(probe, version);
      };
    }
    zq::factory::KestrinEngineFactory::SetMakersForTesting(makers);
  }
  ~ScopedEngineDoubles() { zq::factory::KestrinEngineFactory::SetMakersForTesting({}); }
  ScopedEngineDoubles(const ScopedEngineDoubles&) = delete;
  ScopedEngineDoubles& operator=(const ScopedEngineDoubles&) = delete;
};

}  // namespace zqtest
