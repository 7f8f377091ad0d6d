// The blur stages with the library's Poisson-sample engine on the installed
// OpenCL driver: the published frame is the refocused one (luma as the
// kernel's CPU reference), and when the OpenCL set-up fails the stage
// publishes the unblurred frame, never an unwritten (black) luma.
#include <memory>

#include <gtest/gtest.h>

#include "engines/blur/kpreview_blur_ps_engine.h"
#include "framework/stage/stage_subject.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_test_util.h"
#include "gpu/opencl_loader.h"
#include "rtdof/pipeline/blur_stage.h"
#include "rtdof/pipeline/bokeh_stage_test_support.h"
#include "rtdof/pipeline/single_blur_stage.h"
#include "support/kernel/mat_checks.h"
#include "support/rt_blur_reference.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::SameBytes;
using zqtest::bokeh::MakeDualInput;
using zqtest::bokeh::MakeInitParams;
using zqtest::bokeh::MakeSingleInput;
using DualSubject = StageSubject<zq::RTDofData>;
using SingleSubject = StageSubject<zq::singlert::RTDofData>;

const zq::StrList kChannels = {"RTDOF_INPUT", "COC_STAGE"};

// A CoC map from sharp (left) to fully blurred (right).
cv::Mat RampCoc(int width, int height) {
  cv::Mat coc(height, width, CV_8UC1);
  // Maps column 0 to 0 and the last column to 255 with integer division: at width 160, column 80
  // gets 80 * 255 / 159 = 128. The width must be at least 2, or the divisor is zero.
  for (int x = 0; x < width; ++x) coc.col(x).setTo(x * 255 / (width - 1));
  return coc;
}

class PoissonSampleBlurStageTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Both subjects are reached through a shared instance(), so records could carry over between
  // tests. Ending with start() leaves them running for whatever uses them next.
  static void Reset() {
    DualSubject::instance().stop_and_release();
    DualSubject::instance().start();
    SingleSubject::instance().stop_and_release();
    SingleSubject::instance().start();
  }

  // One frame through a stage with a new Poisson-sample engine; answers the
  // "OUTPUT" record (null when none came out) and the engine's pattern of
  // level 7 in `pattern`.
  template <typename Stage, typename Record>
  std::shared_ptr<Record> RunFrame(const Record& input, const Record& coc,
                                   zq::LevelPattern* pattern) {
    Stage stage("OUTPUT", false);
    // The stage takes ownership just below; the raw pointer stays usable only while the stage
    // keeps this engine, and is needed later to read the patterns.
    auto* engine = new zq::KPreviewBlurPSEngine();
    stage.resetEngine(std::unique_ptr<zq::IRealtimeBokehEngine>(engine));
    zq::KRTBokehInitParams params = MakeInitParams(2);
    params.b_blur_uv = true;
    // This expectation also holds for the test without OpenCL, so there the failure has to show in
    // the log and the published frame, not in init.
    EXPECT_TRUE(stage.init(&params));
    auto& subject = StageSubject<Record>::instance();
    subject.publish("RTDOF_INPUT", input);
    subject.publish("COC_STAGE", coc);
    // Taken before process() so that a record already on the channel is not mistaken for this
    // frame's result; the pointers are compared at the end.
    const auto before = subject.get_data("OUTPUT");
    stage.process(kChannels);
    const auto after = subject.get_data("OUTPUT");
    const auto& patterns = engine->impl().hpcBlur().patterns();
    // Assigned out here because the engine goes away with the stage on return. With seven levels
    // or fewer the caller's pattern stays as it was.
    if (pattern != nullptr && patterns.size() > 7) *pattern = patterns[7];
    return after == before ? nullptr : after;
  }
};

TEST_F(PoissonSampleBlurStageTest, BothStagesPublishTheRefocusedFrame) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const cv::Mat coc = RampCoc(160, 120);
  {
    SCOPED_TRACE("dual");
    const zq::RTDofData input = MakeDualInput(320, 240, 3, 100, 100);
    zq::RTDofData cocRecord;
    cocRecord.images = {coc, cv::Mat(120, 160, CV_8UC1, cv::Scalar(255))};
    zq::LevelPattern pattern;
    // Record is deduced from the input, which also selects the subject the frame travels through.
    const auto out = RunFrame<zq::stages::BlurStage>(input, cocRecord, &pattern);
    ASSERT_NE(out, nullptr);
    const cv::Mat luma = input.images[0].rowRange(0, 240);
    // The reference uses the pattern the engine itself ran with, so no pixel may differ by more
    // than one grey level.
    EXPECT_LE(cv::norm(out->images[0].rowRange(0, 240), zqtest::RtBlurReference(luma, coc, pattern),
                       cv::NORM_INF),
              1.0);
    // Guards the check above: if the reference had left the luma unchanged, an unblurred frame
    // would pass it.
    EXPECT_GT(cv::norm(out->images[0].rowRange(0, 240), luma, cv::NORM_INF), 20.0);
  }
  {
    SCOPED_TRACE("single");
    const zq::singlert::RTDofData input = MakeSingleInput(320, 240, 3, 100, 100);
    zq::singlert::RTDofData cocRecord;
    cocRecord.images = {coc, cv::Mat()};
    zq::LevelPattern pattern;
    const auto out = RunFrame<zq::singlert::BlurStage>(input, cocRecord, &pattern);
    ASSERT_NE(out, nullptr);
    const cv::Mat luma = input.images[0].rowRange(0, 240);
    EXPECT_LE(cv::norm(out->images[0].rowRange(0, 240), zqtest::RtBlurReference(luma, coc, pattern),
                       cv::NORM_INF),
              1.0);
  }
}

TEST_F(PoissonSampleBlurStageTest, FailedOpenClSetUpPublishesTheUnblurredFrame) {
  ASSERT_EQ(GPUDevice::userCount(), 0);
  // Must outlive RunFrame, since the stage and its engine are created and run in there.
  zq::opencl::ScopedOverride none(nullptr);
  const zq::RTDofData input = MakeDualInput(320, 240, 3, 100, 100);
  zq::RTDofData cocRecord;
  cocRecord.images = {RampCoc(160, 120), cv::Mat(120, 160, CV_8UC1, cv::Scalar(255))};
  zqtest::ScopedLogCapture logs;
  const auto out = RunFrame<zq::stages::BlurStage>(input, cocRecord, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(logs.Find("run blur failed, ret code: 1212.", 6), nullptr);
  // Compares the whole image, not just the first 240 rows as above, so the chroma must be
  // unchanged too.
  EXPECT_TRUE(SameBytes(out->images[0], input.images[0]));
}

}  // namespace
