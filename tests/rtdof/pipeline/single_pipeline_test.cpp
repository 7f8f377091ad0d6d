// The single-camera pipeline end to end: zq::RTDofServer with RTDOF_VERSION
// 0 builds zq::PivotManagerLow, which drives the single-camera server and its
// stages on test-double engines, in synchronous and in parallel stage mode.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"
#include "rtdof/pipeline/pivot_manager_low.h"
#include "rtdof/rtdof_server.h"
#include "single_test_support.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"
#include "zq/rtdof.h"

namespace {

using singletest::ChannelRecorder;
using singletest::RealRegionIs;
using singletest::RtSettings;
using singletest::SameRealRegion;
using singletest::ScopedSingleEngines;
using singletest::SingleSubject;
using singletest::TexturedImage;

// An output filled with this value shows that the frame went through the stages as far as the blur
// double.
constexpr int kFill = ScopedSingleEngines::kBlurFill;

// One stage mode and the name it gives the test instance: stageRunMode 1 is the synchronous mode,
// 0 the parallel one.
struct Mode {
  const char* name;
  int stageRunMode;
};

class SinglePipelineTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { singletest::FreshSingleSubject(); }
  void TearDown() override {
    // The server goes before the recorder of its input channel, and the shared subject is
    // restarted once both are gone, so that the next test finds it running.
    server_.reset();
    inputs_.reset();
    SingleSubject::instance().start();
    zq::DisableDebugCache();  // the server froze the logging settings
  }

  bool parallel() const { return GetParam().stageRunMode != 1; }

  // A server for the settings (RTDOF_VERSION 0, the mode of the parameter)
  // with the model set, and a recorder of the single-camera input channel.
  void Build(RtSettings settings) {
    settings.rtdofVersion = 0;
    settings.stageRunMode = GetParam().stageRunMode;
    // Has to precede the server, because the version in the configuration decides which manager
    // the server builds.
    config_.Set(settings);
    server_ = std::make_unique<zq::RTDofServer>();
    // In place before the first frame, so the counts in the tests start from zero.
    inputs_ = std::make_unique<ChannelRecorder>("RTDOF_INPUT");
    ASSERT_EQ(server_->setModel(dir_.path().c_str(), nullptr, 0), 0);
  }

  // One frame at the centre with f-number 2.
  int Frame(zq::Image main, zq::Image aux, zq::Image& out) {
    // The images are handed over first and run then works on them. A 160 x 120 frame is focused at
    // (80, 60).
    server_->setImages(main, aux);
    return server_->run(main.realWidth() / 2, main.realHeight() / 2, &out, 2.0f);
  }

  // Runs frames until the output is the blurred frame (in parallel mode it
  // comes some frames later); every earlier output must be the main image.
  bool FramesUntilBlurred(const zq::Image& main, const zq::Image& aux) {
    // A time limit instead of a frame count, since the number of frames until the workers deliver
    // depends on scheduling.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // The output starts as a picture unlike the main image, so a run that writes nothing is not
      // mistaken for one that passes the main image through.
      zq::Image out = TexturedImage(main.realWidth(), main.realHeight(), 0, 0, 9);
      if (Frame(main, aux, out) != 0) return false;
      if (RealRegionIs(out, kFill)) return true;
      EXPECT_TRUE(SameRealRegion(out, main));
      // In synchronous mode the stages finish inside run, so the very first output must already be
      // the blurred frame and another try would hide a failure.
      if (!parallel()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  singletest::ScopedRtConfig config_{RtSettings{}};
  ScopedSingleEngines engines_;
  zqtest::TempDir dir_;
  std::unique_ptr<zq::RTDofServer> server_;
  std::unique_ptr<ChannelRecorder> inputs_;
};

TEST_P(SinglePipelineTest, OcclusionCheckOffBlursEveryFrame) {
  Build(RtSettings{});
  const zq::Image main = TexturedImage(160, 120);
  // A covered auxiliary camera does not matter without the check.
  EXPECT_TRUE(FramesUntilBlurred(main, TexturedImage(80, 60, 0, 0, 0)));
  EXPECT_EQ(server_->getDetectStatus(), 0);
  zq::Image mask = TexturedImage(160, 120);
  EXPECT_EQ(server_->getMask(&mask), 1);
}

TEST_P(SinglePipelineTest, OcclusionCheckOnHoldsCoveredFramesBack) {
  RtSettings s;
  s.detectMode = 2;
  Build(s);
  const zq::Image main = TexturedImage(160, 120);
  for (int i = 0; i < 3; ++i) {
    zq::Image out = TexturedImage(160, 120, 0, 0, 9);
    ASSERT_EQ(Frame(main, TexturedImage(80, 60, 0, 0, 0), out), 0);
    EXPECT_TRUE(SameRealRegion(out, main));
  }
  // The check sits ahead of the stages: a covered frame is passed through to the output and no
  // input record is published for it.
  EXPECT_EQ(inputs_->Count(), 0u);
  EXPECT_EQ(server_->getDetectStatus(), 0);
  // Holding back does not persist. With an uncovered auxiliary image blurring starts, and in
  // synchronous mode it must do so with the first such frame.
  EXPECT_TRUE(FramesUntilBlurred(main, TexturedImage(80, 60)));
}

TEST_P(SinglePipelineTest, FramesCarryTheBoardRotationOfThePhoneAngle) {
  RtSettings s;
  s.rotateWithPhone = 1;
  Build(s);
  // Phone angle and expected board rotation. The pairs follow (90 - angle) modulo 360: for 180
  // that is -90, which becomes 270.
  const int table[][2] = {{0, 90}, {90, 0}, {180, 270}, {270, 180}};
  const zq::Image main = TexturedImage(160, 120);
  for (const auto& row : table) {
    SCOPED_TRACE(row[0]);
    // The phone angle travels with the face list, so an empty list is passed just to set the
    // angle.
    ASSERT_EQ(server_->setFaces(nullptr, 0, row[0]), 0);
    zq::Image out = TexturedImage(160, 120);
    const size_t before = inputs_->Count();
    ASSERT_EQ(Frame(main, TexturedImage(80, 60), out), 0);
    // The record is published before run returns in both modes, so it can be counted without
    // waiting.
    ASSERT_EQ(inputs_->Count(), before + 1);
    EXPECT_EQ(inputs_->Last()->rotation, row[1]);
  }
}

TEST_P(SinglePipelineTest, CalibrationReachesTheCocStageScaledToTheFrame) {
  Build(RtSettings{});
  CCaliParams c;
  const float k[9] = {3150.f, 0.f, 2001.5f, 0.f, 3151.f, 1498.25f, 0.f, 0.f, 1.f};
  for (int i = 0; i < 9; ++i) {
    c.k_main.at<float>(i / 3, i % 3) = k[i];
    // The auxiliary matrix is the main one times 0.4, except for the last element, which has to
    // stay 1 in a camera matrix.
    c.k_aux.at<float>(i / 3, i % 3) = k[i] * (i == 8 ? 1.f : 0.4f);
    // Indices 0, 4 and 8 are the diagonal, so the rotation between the cameras is the identity.
    c.r_main_aux.at<float>(i / 3, i % 3) = (i % 4 == 0) ? 1.f : 0.f;
  }
  c.t_main_aux.at<float>(0) = -11.5f;
  c.quality[CCaliParams::kQualityProjErr] = 0.4f;
  c.module_params.IMG_WID_MAIN = 4000;
  c.module_params.IMG_HEI_MAIN = 3000;
  c.module_params.BASELINE_X = 11.5f;
  zq::OursCaliData record{};
  ASSERT_TRUE(zq::DualCamParams::PackCaliData(&c, &record));
  std::vector<char> bytes(reinterpret_cast<const char*>(record.bytes),
                          reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
  ASSERT_EQ(server_->setCalibData(bytes.data(), static_cast<int>(bytes.size())), 0);

  // A portrait frame: the calibration's long side still pairs with the
  // frame's long side.
  ASSERT_TRUE(FramesUntilBlurred(TexturedImage(120, 160), TexturedImage(60, 80)));
  // In parallel mode the stage's worker may still be writing to the double's log, so it is read
  // under its mutex.
  std::lock_guard<std::mutex> lock(engines_.coc->mutex);
  const cv::Mat got = engines_.coc->input.main_k;
  const cv::Mat want = zq::PivotManagerLow::ScaleCameraMatrix(c.k_main, 4000, 3000, 120, 160);
  EXPECT_TRUE(zqtest::SameBytes(got, want));
  // The long side 4000 pairs with the frame's height of 160, giving 3150 * 160 / 4000 = 126.
  // Pairing width with width would give 94.5 instead.
  EXPECT_NEAR(got.at<float>(0, 0), 3150.f * 160.f / 4000.f, 1e-3);
  EXPECT_NEAR(got.at<float>(1, 1), 3151.f * 120.f / 3000.f, 1e-3);
  EXPECT_FLOAT_EQ(engines_.coc->runtime.baseline, 11.5f);
}

TEST_P(SinglePipelineTest, ParametersReloadOnlyOnAModuleOrRatioChange) {
  Build(RtSettings{});
  const std::string tag = singletest::LogTag("SRTKestrin");
  zq::Image plain = TexturedImage(160, 120);
  zq::Image wide = TexturedImage(320, 180);
  zq::Image module = TexturedImage(320, 180);
  // The same size as the wide image, so the module name is the one thing that can cause the
  // reload.
  module.setExifModuleInfo("MOD");
  struct Step {
    const zq::Image* main;
    size_t reloads;
  };
  // The first frame loads the parameters. Going from 160 x 120 to 320 x 180 changes the ratio from
  // 4:3 to 16:9 and loads them again, and so does the new module name at an unchanged ratio.
  // Repeated frames load nothing.
  const Step steps[] = {{&plain, 1}, {&plain, 0},  {&plain, 0}, {&wide, 1},
                        {&wide, 0},  {&module, 1}, {&module, 0}};
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    SCOPED_TRACE(i);
    // A new capture for each step, so the count covers that one frame.
    zqtest::ScopedLogCapture logs;
    zq::Image out = TexturedImage(steps[i].main->realWidth(), steps[i].main->realHeight());
    ASSERT_EQ(Frame(*steps[i].main, TexturedImage(80, 60), out), 0);
    EXPECT_EQ(logs.Count("update params. name: ", 3, tag.c_str()), steps[i].reloads);
  }
}

TEST_P(SinglePipelineTest, PauseAndResumeThroughTheServer) {
  Build(RtSettings{});
  const zq::Image main = TexturedImage(160, 120);
  ASSERT_TRUE(FramesUntilBlurred(main, TexturedImage(80, 60)));
  server_->onPause();
  zq::Image out = TexturedImage(160, 120);
  ASSERT_EQ(Frame(main, TexturedImage(80, 60), out), 0);
  // A paused frame is still published, with a flag that makes the depth stage skip it, so the
  // pause does not stop the input channel.
  EXPECT_TRUE(inputs_->Last()->stop_depth);
  // onResume empties the output channel before lifting the pause (in
  // parallel mode the blur worker may publish again at any time).
  server_->onResume();
  // Without workers nothing can publish between onResume and this check, so the output channel
  // must still be empty.
  if (!parallel()) {
    EXPECT_FALSE(SingleSubject::instance().get_output(false, 0));
  }
  ASSERT_EQ(Frame(main, TexturedImage(80, 60), out), 0);
  EXPECT_FALSE(inputs_->Last()->stop_depth);
}

INSTANTIATE_TEST_SUITE_P(StageModes, SinglePipelineTest,
                         ::testing::Values(Mode{"Synchronous", 1}, Mode{"Parallel", 0}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

// The exported class on the single-camera pipeline.
TEST(SinglePipelineExported, RTDofRunsTheSingleCameraManager) {
  zqtest::ScopedProperty level("debug.zq.log.level", "5");
  RtSettings s;
  // Synchronous, so that a single run is enough to get the blurred frame below.
  s.stageRunMode = 1;
  singletest::ScopedRtConfig config(s);
  ScopedSingleEngines engines;
  zqtest::TempDir dir;
  SingleSubject::instance().start();
  {
    zq::RTDof dof;
    // The exported class answers true where the server itself returns 0.
    ASSERT_TRUE(dof.setModel(dir.path().c_str(), nullptr, 0));
    zq::Image main = TexturedImage(160, 120);
    zq::Image aux = TexturedImage(80, 60);
    zq::Image out = TexturedImage(160, 120, 0, 0, 9);
    dof.setImages(main, aux);
    ASSERT_TRUE(dof.run(80, 60, 2.0f, out));
    EXPECT_TRUE(RealRegionIs(out, kFill));
    EXPECT_EQ(dof.getDetectStatus(), 0);
  }
  // Runs after the block has destroyed the exported object, and hands a running subject to the
  // tests that follow.
  SingleSubject::instance().start();
  zq::DisableDebugCache();  // the server froze the logging settings
}

}  // namespace
