// Both pipelines with the library's own engines: the NN depth engine on the
// segmentation library needs a model set; without a calibration the
// dual-camera pipeline rectifies the views from the module's nominal cameras
// and its frames come back refocused by the library's blur. The
// single-camera depth stage runs the engine on every frame and publishes its
// depth map, and its frames come back refocused as well.
#include <memory>

#include <gtest/gtest.h>

#include "rtdof/pipeline/pivot_manager_high.h"
#include "rtdof/rtdof_server.h"
#include "single_test_support.h"
#include "support/log_level_scope.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/segment_standin.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

bool SameFrame(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(RealDepthEngine, DualCameraManagerNeedsAModelSetAndRefocusesUncalibratedFrames) {
  zqtest::ScopedSegmentHooks hooks;
  cv::setNumThreads(1);
  zqtest::PipelineConfig config;
  config.stageRunMode = 1;
  zqtest::ScopedPipelineConfig scope(config);
  auto manager = std::make_unique<zq::PivotManagerHigh>();
  zqtest::TempDir model;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(manager->setModel(model.path().c_str(), nullptr, 0));
    EXPECT_NE(logs.Find("init depth engine failed!", 6), nullptr);
  }
  ASSERT_TRUE(zqtest::WriteSegmentModel(model.path(), zqtest::SegmentSpec(320, 240)));
  EXPECT_TRUE(manager->setModel(model.path().c_str(), nullptr, 0));
  EXPECT_EQ(hooks.Record().set_model_path_calls, 2);

  zq::Image main = zqtest::MakeFrame(640, 480);
  zq::Image aux = zqtest::MakeFrame(640, 480, zq::Image::NV21, 4, 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    zq::Image out = zqtest::MakeOutput(640, 480);
    manager->addImages(main, aux);
    ASSERT_TRUE(manager->run(320, 240, 2.0f));
    ASSERT_TRUE(manager->getRefocusRes(&out));
    EXPECT_FALSE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
  }
  // Every frame went through the rectification to the depth engine.
  EXPECT_EQ(hooks.Record().run_calls, 3);
  manager.reset();
}

TEST(RealDepthEngine, SingleCameraDepthStagePublishesTheEnginesDepth) {
  singletest::FreshSingleSubject();
  zqtest::ScopedSegmentHooks hooks;
  singletest::RtSettings settings;
  settings.rtdofVersion = 0;
  settings.stageRunMode = 1;
  singletest::ScopedRtConfig config(settings);
  zqtest::TempDir model;
  ASSERT_TRUE(zqtest::WriteSegmentModel(model.path(), zqtest::SegmentSpec(64, 48, 3, 1, 16)));
  auto server = std::make_unique<zq::RTDofServer>();
  auto depth = std::make_unique<singletest::ChannelRecorder>("DEPTH_STAGE");
  ASSERT_EQ(server->setModel(model.path().c_str(), nullptr, 0), 0);

  zq::Image main = singletest::TexturedImage(160, 120);
  zq::Image aux = singletest::TexturedImage(80, 60);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    zq::Image out = singletest::TexturedImage(160, 120, 0, 0, 9);
    server->setImages(main, aux);
    ASSERT_EQ(server->run(80, 60, &out, 2.0f), 0);
    // The library's blur engine (blur version 1) refocuses every frame.
    EXPECT_FALSE(singletest::SameRealRegion(out, main));
  }
  // Every frame reaches the depth engine.
  EXPECT_EQ(depth->Count(), 3u);
  const ZyrSegmentStandinRecord r = hooks.Record();
  EXPECT_EQ(r.run_calls, 3);
  EXPECT_EQ(r.run_params.stereo, 0);  // the one-image path
  const auto last = depth->Last();
  ASSERT_NE(last, nullptr);
  ASSERT_GE(last->images.size(), 2u);
  EXPECT_EQ(last->images[1].size(), cv::Size(64, 48));
  EXPECT_EQ(last->images[1].type(), CV_8UC1);
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(last->images[1], &lo, &hi);
  EXPECT_LT(lo, hi);

  server.reset();
  depth.reset();
  singletest::SingleSubject::instance().start();
  zq::DisableDebugCache();  // the server froze the logging settings
}

}  // namespace
