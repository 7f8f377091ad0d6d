// A synchronous depth stage wired to the doubles of depth_stage_doubles.h,
// ready to process frames: both inits done, debug messages captured.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/depth_stage.h"
#include "rtdof/pipeline/depth_stage_doubles.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace zqtest {

constexpr int kDebug = 3;
constexpr int kWarning = 5;
constexpr int kError = 6;

// Module of a 4000 x 3000 main camera with a 2000-pixel focal length and a
// 20 mm baseline, auxiliary camera 1600 x 1200; no crop.
inline zq::RectifyConfig DefaultRectifyConfig() {
  zq::RectifyConfig config;
  config.module_params_.FOCUS_MAIN = 4.0f;
  config.module_params_.CCD_MAIN = 0.002f;
  config.module_params_.IMG_WID_MAIN = 4000;
  config.module_params_.IMG_HEI_MAIN = 3000;
  config.module_params_.IMG_WID_AUX = 1600;
  config.module_params_.IMG_HEI_AUX = 1200;
  config.module_params_.BASELINE_X = 20.0f;
  return config;
}

// Rectified size 320 x 240, in the orientation of the module's images.
inline zq::RectifyRunParams DefaultRunParams() {
  zq::RectifyRunParams params;
  params.ratio_params_.RECT_CROP_FLAG = 0;
  params.ratio_params_.RECT_IMG_WID = 320;
  params.ratio_params_.RECT_IMG_HEI = 240;
  return params;
}

class DepthStageFixture : public ::testing::Test {
 protected:
  static constexpr const char* kModelDir = "/data/models";

  void SetUp() override {
    Subject().start();
    ApplySettings(settings_);
    engine_ = new FakeDepthEngine(&engines_destroyed_);
    rectifier_ = std::make_shared<IdentityRectifier>();
    stage_ = std::make_unique<zq::stages::DepthStage>("DEPTH_STAGE", false);
    stage_->setDepthEngine(engine_);
    stage_->setRectifyManager(new std::shared_ptr<zq::IRectificationManager>(rectifier_));
    stage_->updateRectifyParams(DefaultRunParams());
    ASSERT_TRUE(stage_->initRectify(DefaultRectifyConfig()));
    NNDepthInitParams init;
    init.model_dir = kModelDir;
    ASSERT_TRUE(stage_->initDepthEngine(init));
    logs_.Clear();
  }

  void TearDown() override {
    stage_.reset();
    Subject().stop_and_release();
    ResetSettings();
  }

  static StageSubject<zq::RTDofData>& Subject() { return StageSubject<zq::RTDofData>::instance(); }

  // Publishes `record` on "RTDOF_INPUT" and runs the stage on it; the record
  // the stage published, or null when it published none.
  std::shared_ptr<zq::RTDofData> Run(const zq::RTDofData& record) {
    Subject().publish("RTDOF_INPUT", record);
    const auto before = Subject().get_data("DEPTH_STAGE");
    stage_->process({"RTDOF_INPUT"});
    const auto after = Subject().get_data("DEPTH_STAGE");
    return after != before ? after : nullptr;
  }

  // The value of the newest "frame motion start = %d." message, -1 if none.
  int LastMotion() {
    int value = -1;
    for (const zq_platform::LogRecord& r : logs_.Records()) {
      int m = 0;
      if (std::sscanf(r.text.c_str(), "frame motion start = %d.", &m) == 1) value = m;
    }
    return value;
  }

  StageSettings settings_;
  ScopedProperty level_{"debug.zq.log.level", "3"};
  ScopedLogCapture logs_;
  std::atomic<int> engines_destroyed_{0};
  FakeDepthEngine* engine_ = nullptr;  // owned by the stage
  std::shared_ptr<IdentityRectifier> rectifier_;
  std::unique_ptr<zq::stages::DepthStage> stage_;
};

}  // namespace zqtest
