// Helpers of the single-camera pipeline tests: a real-time configuration
// installed for a scope, test-double depth, CoC and blur engines that record
// what they are handed, frame builders and a recorder of published records.
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "bokeh_stage_test_support.h"
#include "calibration/dual_cam_params.h"
#include "config/mecp_buffer.h"
#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "dc_base/image.h"
#include "engines/i_depth_engine.h"
#include "engines/kestrin_preview_params.h"
#include "framework/stage/stage_observer.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/single_rtdof_data.h"
#include "support/kernel/mat_checks.h"
#include "support/mecp_writer.h"
#include "support/pipeline_config.h"

namespace singletest {

using SingleSubject = StageSubject<zq::singlert::RTDofData>;

// The start of every single-camera test: the logging settings frozen by an
// earlier server go, and the subject is emptied and running.
inline void FreshSingleSubject() {
  zq::DisableDebugCache();
  SingleSubject::instance().stop_and_release();
  SingleSubject::instance().start();
}

// Threads of the process named `name` (the stage workers carry their stage's
// name).
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string text;
      if (std::getline(comm, text) && text == name) ++count;
    }
    closedir(dir);
  }
  return count;
}

// Waits (at most ten seconds) until ThreadsNamed(name) is `count`; answers
// the last count seen.
inline int WaitForThreadsNamed(const std::string& name, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int seen = ThreadsNamed(name);
  while (seen != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = ThreadsNamed(name);
  }
  return seen;
}

// The Android tag of a component's messages ("" for the empty component tag).
inline std::string LogTag(const std::string& component) {
  std::string tag = "zqlog";
  const std::string module = zq::logging::GetLogModuleName();
  if (!module.empty()) tag += "/" + module;
  if (!component.empty()) tag += "/" + component;
  return tag;
}

// The switches of the real-time document the tests vary.
struct RtSettings {
  int rtdofVersion = 0;
  int stageRunMode = 1;  // 1 synchronous, anything else parallel
  int detectMode = 0;
  int useEnvCtrlPause = 0;
  int rotateWithPhone = 0;
  int blurVersion = 1;
  int kframeStart = 0;
  int kframeWait = 0;  // below 2: no motion test
  int kframeFeatures = 100;
  float kframeRatio = 0.8f;
  float kframeMove = 2.0f;
};

inline std::string RtDocument(const RtSettings& s) {
  return "{\"Product\": \"P\", \"id\": \"t\", \"version\": \"1.0\", \"VUR_CONFIG\": {"
         "\"RTDOF_VERSION\": " +
         std::to_string(s.rtdofVersion) +
         ", \"KESTRIN_STAGE_RUN_MODE\": " + std::to_string(s.stageRunMode) +
         ", \"DETECT_MODE\": " + std::to_string(s.detectMode) +
         ", \"USE_ENV_CTRL_PAUSE\": " + std::to_string(s.useEnvCtrlPause) +
         ", \"IMG_ROTATE_WITH_PHONE\": " + std::to_string(s.rotateWithPhone) +
         ", \"OUTPUT_MASK\": 0}, \"ALGO_CONFIG\": {\"BLUR_VERSION\": " +
         std::to_string(s.blurVersion) +
         ", \"KFRAME_START_FRAME\": " + std::to_string(s.kframeStart) +
         ", \"KFRAME_WAIT_FRAME\": " + std::to_string(s.kframeWait) +
         ", \"KFRAME_SMALL_FRAME\": 5, \"KFRAME_FEATURES_COUNT\": " +
         std::to_string(s.kframeFeatures) +
         ", \"KFRAME_IMAGE_RATIO\": " + std::to_string(s.kframeRatio) +
         ", \"KFRAME_MOVE_DISTANCE\": " + std::to_string(s.kframeMove) + "}}";
}

// Installs for the scope a packed buffer holding the real-time document of
// the settings and the built-in preview and camera-module documents (the
// latter optionally edited); the configuration singletons are reset on both
// ends.
class ScopedRtConfig {
 public:
  explicit ScopedRtConfig(const RtSettings& settings) {
    zqtest::ResetConfiguration();
    Set(settings);
  }
  ~ScopedRtConfig() { zqtest::ResetConfiguration(); }
  ScopedRtConfig(const ScopedRtConfig&) = delete;
  ScopedRtConfig& operator=(const ScopedRtConfig&) = delete;

  // Replaces the buffer; the readers reload on their next access.
  void Set(const RtSettings& settings, std::function<void(cJSON* root)> editCamera = {}) {
    zqtest::PipelineConfig camera;
    camera.editCamera = std::move(editCamera);
    zqtest::MecpWriter writer;
    const size_t rt = writer.AddSection(zqtest::MecpWriter::TypeCode(6), 0x0600);
    writer.AddEntry(rt, "rt_vur_config", RtDocument(settings));
    const size_t module = writer.AddSection(zqtest::MecpWriter::TypeCode(0), 0x0600);
    writer.AddEntry(module, "camera_params_v2", zqtest::CameraDocument(camera));
    const size_t preview = writer.AddSection(zqtest::MecpWriter::TypeCode(18), 0x0600);
    writer.AddEntry(preview, "preview_params",
                    zqtest::BuiltinText(GetPreviewConfigTag(), "preview_params"));
    const std::vector<uint8_t> bytes = writer.Build();
    const MecpBuffer buffer{bytes.data(), static_cast<int32_t>(bytes.size())};
    ok_ = MecpHelper::Instance().SetData(&buffer);
    zq::DualCamParams::GetInstance().Reset();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// What a test-double depth engine saw; shared with the test because the stage
// owns (and destroys) the engine.
struct DepthEngineLog {
  std::mutex mutex;
  int inits = 0;
  int runs = 0;
  std::string modelDir;
  std::vector<cv::Mat> inputs;  // deep copies of left_img
  std::vector<NNDepthRuntimeParams> params;
  std::atomic<int> destroyed{0};

  int Runs() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }
  int Inits() {
    std::lock_guard<std::mutex> lock(mutex);
    return inits;
  }
};

// Depth engine double: Init answers `initResult`, the model description is
// `info` once initialised, Run answers `runResult` and, on success, gives as
// depth map the first channel of its input plus 1 (so it differs from it).
class FakeDepthEngine : public zq::IDepthEngine {
 public:
  FakeDepthEngine(std::shared_ptr<DepthEngineLog> log, NNModelInfo info, int initResult = 0,
                  int runResult = 0)
      : log_(std::move(log)), info_(info), initResult_(initResult), runResult_(runResult) {}
  ~FakeDepthEngine() override { log_->destroyed.fetch_add(1); }

  int Init(const NNDepthInitParams* params) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->inits;
    log_->modelDir = params->model_dir != nullptr ? params->model_dir : "";
    ready_ = initResult_ == 0;
    return initResult_;
  }
  int Run(NNDepthInputImgs* input, NNDepthRuntimeParams* params,
          NNDepthOutputImgs* output) override {
    if (onRun) onRun();
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      ++log_->runs;
      log_->inputs.push_back(input->left_img.clone());
      log_->params.push_back(*params);
    }
    if (runResult_ != 0) return runResult_;
    if (input->left_img.empty()) return 1001;
    cv::Mat first;
    cv::extractChannel(input->left_img, first, 0);
    output->depth_img = first + cv::Scalar(1);
    return 0;
  }
  int GetModelInfo(NNModelInfo* info) override {
    *info = ready_ ? info_ : NNModelInfo{};
    return 0;
  }

  std::function<void()> onRun;  // called at the start of every Run

 private:
  std::shared_ptr<DepthEngineLog> log_;
  NNModelInfo info_;
  int initResult_;
  int runResult_;
  bool ready_ = false;
};

// A YUV 4:2:0 frame as one matrix (w columns, h * 3 / 2 rows) with a
// textured luma: blocks of `block` x `block` pixels of pseudo-random grey
// levels, moved right by `shift` pixels.
inline cv::Mat TexturedYuv(int w, int h, int shift = 0, uint32_t seed = 7, int block = 8) {
  cv::Mat frame(h * 3 / 2, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t bx = static_cast<uint32_t>((x - shift + block * 1000) / block);
      const uint32_t by = static_cast<uint32_t>(y / block);
      uint32_t v = (bx * 73856093u) ^ (by * 19349663u) ^ seed;
      v ^= v >> 13;
      v *= 0x5bd1e995u;
      v ^= v >> 15;
      frame.at<uint8_t>(y, x) = static_cast<uint8_t>(v & 0xFF);
    }
  }
  for (int y = h; y < frame.rows; ++y) {
    for (int x = 0; x < w; ++x) frame.at<uint8_t>(y, x) = static_cast<uint8_t>(100 + (x % 50));
  }
  return frame;
}

// An input record as the server builds it.
inline zq::singlert::RTDofData InputRecord(const cv::Mat& frame, int frameCount, int w, int h,
                                           int type = zq::Image::NV21, int rotation = 0) {
  zq::singlert::RTDofData r;
  r.frame_count = frameCount;
  r.rotation = rotation;
  r.f_number = 2.0f;
  r.main_stride_w = w;
  r.main_stride_h = h;
  r.main_real_w = w;
  r.main_real_h = h;
  r.out_stride_w = w;
  r.out_stride_h = h;
  r.out_real_w = w;
  r.out_real_h = h;
  r.focus_x = w / 2;
  r.focus_y = h / 2;
  r.main_type = type;
  r.images.push_back(frame);
  return r;
}

// A synchronous observer that keeps every record published on one channel.
class ChannelRecorder : public fw::StageObserver {
 public:
  explicit ChannelRecorder(const std::string& channel)
      : fw::StageObserver("REC_" + channel, false), channel_(channel) {
    SingleSubject::instance().subscribe(channel, this, true, "SUBSCRIBER_TEST");
  }
  ~ChannelRecorder() override = default;

  void process(zq::StrList) override {
    std::shared_ptr<zq::singlert::RTDofData> r = SingleSubject::instance().get_data(channel_);
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(r);
    cv_.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
  }
  std::shared_ptr<zq::singlert::RTDofData> Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.empty() ? nullptr : records_.back();
  }
  // False when fewer than `n` records came within the time limit.
  bool WaitFor(size_t n, int seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return records_.size() >= n; });
  }

 private:
  std::string channel_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<zq::singlert::RTDofData>> records_;
};

// The engines of the single-camera pipeline for the life of the scope: the
// engine factory's test seam makes a FakeDepthEngine (model `model`, Init
// answering `depthInit`) and engine doubles for CoC and blur; the blur double
// of every version fills its output with `blurFill`.
class ScopedSingleEngines {
 public:
  ScopedSingleEngines() {
    blur->fill = kBlurFill;
    zq::factory::KestrinEngineFactory::Makers makers;
    makers.depth = [this]() -> zq::IDepthEngine* {
      return new FakeDepthEngine(depth, model, depthInit.load());
    };
    makers.coc = [this]() -> zq::IRealtimeBokehEngine* {
      return new zqtest::bokeh::BokehEngineDouble(coc);
    };
    makers.blur = [this](int version) -> zq::IRealtimeBokehEngine* {
      std::lock_guard<std::mutex> lock(mutex_);
      blurVersions_.push_back(version);
      return new zqtest::bokeh::BokehEngineDouble(blur);
    };
    previous_ = zq::factory::KestrinEngineFactory::SetMakersForTesting(std::move(makers));
  }
  ~ScopedSingleEngines() {
    zq::factory::KestrinEngineFactory::SetMakersForTesting(std::move(previous_));
  }
  ScopedSingleEngines(const ScopedSingleEngines&) = delete;
  ScopedSingleEngines& operator=(const ScopedSingleEngines&) = delete;

  std::vector<int> BlurVersions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blurVersions_;
  }

  static constexpr uint8_t kBlurFill = 200;
  NNModelInfo model{64, 48, 1, 1};
  std::atomic<int> depthInit{0};
  std::shared_ptr<DepthEngineLog> depth = std::make_shared<DepthEngineLog>();
  std::shared_ptr<zqtest::bokeh::EngineProbe> coc = std::make_shared<zqtest::bokeh::EngineProbe>();
  std::shared_ptr<zqtest::bokeh::EngineProbe> blur = std::make_shared<zqtest::bokeh::EngineProbe>();

 private:
  std::mutex mutex_;
  std::vector<int> blurVersions_;  // guarded by mutex_
  zq::factory::KestrinEngineFactory::Makers previous_;
};

// An NV21 image of stored size (sw, sh) and real size (w, h) whose luma is
// the textured pattern of TexturedYuv (0 outside the real region) and whose
// chroma is 128; with `value` >= 0 the real-size luma is that constant.
inline zq::Image TexturedImage(int w, int h, int sw = 0, int sh = 0, int value = -1,
                               uint32_t seed = 7) {
  if (sw == 0) sw = w;
  if (sh == 0) sh = h;
  zq::Image image;
  image.create(sw, sh, zq::Image::NV21, zq::Image::DATA_U8, zq::Image::STORE_ONE_BUFFER);
  image.setImageWH(w, h);
  cv::Mat planes(sh * 3 / 2, sw, CV_8UC1, image.data1());
  planes.setTo(cv::Scalar(0));
  planes(cv::Rect(0, sh, sw, sh / 2)).setTo(cv::Scalar(128));
  const cv::Mat texture = TexturedYuv(w, h, 0, seed, 16);
  if (value >= 0) {
    planes(cv::Rect(0, 0, w, h)).setTo(cv::Scalar(value));
  } else {
    texture(cv::Rect(0, 0, w, h)).copyTo(planes(cv::Rect(0, 0, w, h)));
  }
  return image;
}

// The image's planes as one matrix of its stored size (a header, no copy).
inline cv::Mat Planes(const zq::Image& image) {
  return cv::Mat(image.height() * 3 / 2, image.width(), CV_8UC1, image.data1());
}

// Whether the real region of `out` (luma and chroma) holds `value` only.
inline bool RealRegionIs(const zq::Image& out, int value) {
  const cv::Mat p = Planes(out);
  const cv::Mat luma = p(cv::Rect(0, 0, out.realWidth(), out.realHeight()));
  const cv::Mat chroma = p(cv::Rect(0, out.height(), out.realWidth(), out.realHeight() / 2));
  return cv::countNonZero(luma != value) == 0 && cv::countNonZero(chroma != value) == 0;
}

// Whether the real regions of two NV21 images hold the same bytes.
inline bool SameRealRegion(const zq::Image& a, const zq::Image& b) {
  if (a.realWidth() != b.realWidth() || a.realHeight() != b.realHeight()) return false;
  const int w = a.realWidth();
  const int h = a.realHeight();
  const cv::Mat pa = Planes(a);
  const cv::Mat pb = Planes(b);
  return zqtest::SameBytes(pa(cv::Rect(0, 0, w, h)), pb(cv::Rect(0, 0, w, h))) &&
         zqtest::SameBytes(pa(cv::Rect(0, a.height(), w, h / 2)),
                           pb(cv::Rect(0, b.height(), w, h / 2)));
}

}  // namespace singletest
