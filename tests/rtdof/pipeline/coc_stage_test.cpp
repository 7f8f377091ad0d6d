/*
 * Runs the dual-camera and single-camera CoC stages on an engine double that records what it is
 * handed, which shows when a frame reaches the engine, what goes in and what is published.
 * RunFrame publishes an input and a depth record to the subject of their type, calls process on
 * the test's own thread and looks for a new COC_STAGE record; a stage needs an engine and a
 * successful init before that yields anything. The subjects are singletons, so the fixture empties
 * and restarts them around each of its tests. The last test instead lets the subject drive a
 * parallel stage while its engine is being replaced.
 */
#include "rtdof/pipeline/coc_stage.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_stage_test_support.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"
#include "rtdof/pipeline/single_coc_stage.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::bokeh::EngineProbe;
using zqtest::bokeh::MakeDualDepth;
using zqtest::bokeh::MakeDualInput;
using zqtest::bokeh::MakeEngine;
using zqtest::bokeh::MakeInitParams;
using zqtest::bokeh::MakeSingleDepth;
using zqtest::bokeh::MakeSingleInput;
using zqtest::bokeh::ScopedAlgoConfig;

using DualSubject = StageSubject<zq::RTDofData>;
using SingleSubject = StageSubject<zq::singlert::RTDofData>;

// Process needs both ids: given the first alone, the dual stage refuses the frame as an invalid
// channel list.
const zq::StrList kChannels = {"RTDOF_INPUT", "DEPTH_STAGE"};
constexpr const char* kTag = "zqlog/CocStage";

// Both subjects empty and running around each test.
class CocStageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSubjects(); }
  void TearDown() override { ResetSubjects(); }

  // Releasing drops the stored records, and start makes the subjects usable again. Without it a
  // record left by an earlier test could stand in for one that a test deliberately leaves out.
  static void ResetSubjects() {
    DualSubject::instance().stop_and_release();
    DualSubject::instance().start();
    SingleSubject::instance().stop_and_release();
    SingleSubject::instance().start();
  }

  // A ready dual stage whose engine reports to probe_, beside a blur engine of
  // `blurVersion`.
  std::unique_ptr<zq::stages::CocStage> MakeReadyStage(int downsampleRatio = 2,
                                                       int blurVersion = 1) {
    // Not parallel: RunFrame calls process itself and can read the result as soon as the call
    // returns.
    auto stage = std::make_unique<zq::stages::CocStage>("COC_STAGE", false);
    stage->setEngine(MakeEngine(probe_));
    stage->setBlurVersion(blurVersion);
    // A local record that ends with this function, so the last_init pointer the probe keeps from
    // here must not be dereferenced later.
    zq::KRTBokehInitParams params = MakeInitParams(downsampleRatio);
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(stage->init(&params));
    return stage;
  }
  std::unique_ptr<zq::singlert::CocStage> MakeReadySingleStage(int downsampleRatio = 2,
                                                               int blurVersion = 1) {
    // The channel id is the same as that of the dual stage, yet the two do not collide: each
    // record type has a subject of its own.
    auto stage = std::make_unique<zq::singlert::CocStage>("COC_STAGE", false);
    stage->setEngine(MakeEngine(probe_));
    stage->setBlurVersion(blurVersion);
    zq::KRTBokehInitParams params = MakeInitParams(downsampleRatio);
    EXPECT_TRUE(stage->init(&params));
    return stage;
  }

  // Publishes both records and runs one frame; true when a new "COC_STAGE"
  // record came out of it.
  template <typename Stage, typename Record>
  bool RunFrame(Stage& stage, const Record& input, const Record& depth) {
    // The record type picks the subject, so one helper serves both pipelines.
    auto& subject = StageSubject<Record>::instance();
    subject.publish("RTDOF_INPUT", input);
    subject.publish("DEPTH_STAGE", depth);
    // A stored record stays readable after later frames, so a non-null answer alone would prove
    // nothing. Only a record that differs from the one held before process counts as this frame's
    // output.
    const auto before = subject.get_data("COC_STAGE");
    stage.process(kChannels);
    const auto after = subject.get_data("COC_STAGE");
    return after != nullptr && after != before;
  }

  // Many checks look for messages of severity 3, so the log level has to let those through before
  // a stage is built.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  // Shared by the engine doubles of a test, so the counts add up over all its stages and survive
  // the deletion of an engine.
  std::shared_ptr<EngineProbe> probe_ = std::make_shared<EngineProbe>();
};

// --- Key-frame rules --------------------------------------------------------

struct KeyFrameCase {
  const char* name;
  int smallFrame;  // KFRAME_SMALL_FRAME
  int startFrame;  // KFRAME_START_FRAME
  // When false, the frames keep the depth map that the priming run has already used, which leaves
  // the frame number alone to decide.
  bool newDepthEveryFrame;
  std::set<int> expected;  // frames 0..45 on which the engine runs
};

// Half open: Range(0, 30) holds 0 to 29, and Range(0, 46) covers the whole loop of the table test.
std::set<int> Range(int from, int to) {
  std::set<int> s;
  for (int f = from; f < to; ++f) s.insert(f);
  return s;
}

std::set<int> Union(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// With no new depth map and K below 10, a frame runs when it lies before S or divides by K + 1.
// For K = 4 and S = 30, frame 29 runs as an early one, 33 is skipped since 33 % 5 = 3, and 35
// runs. K = -1 makes the divisor 0 and leaves only frame 0, while K = -2 makes it -1, which
// divides every frame. At K = 10 neither rule applies, not even before S, and only a new depth map
// starts a run.
TEST_F(CocStageTest, DualKeyFrameTable) {
  const KeyFrameCase cases[] = {
      {"K4_S30", 4, 30, false, Union(Range(0, 30), {30, 35, 40, 45})},
      {"K10_S30_no_new_depth", 10, 30, false, {}},
      {"K10_new_depth_every_frame", 10, 30, true, Range(0, 46)},
      {"K9_S0", 9, 0, false, {0, 10, 20, 30, 40}},
      {"K0_every_frame", 0, 0, false, Range(0, 46)},
      {"K_missing_divisor_0", -1, -1, false, {0}},
      {"K_minus2_divisor_minus1", -2, -1, false, Range(0, 46)},
      {"K4_S_missing", 4, -1, false, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}},
  };
  for (const KeyFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAlgoConfig algo(c.smallFrame, c.startFrame, 1);
    auto stage = MakeReadyStage();
    // The first run of a stage always sees a new depth map.
    ASSERT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 100000, 10, 10), MakeDualDepth(16, 12, 7)));
    // The priming run is taken off the count below. Its frame number, 100000, lies outside the
    // range under test, while its depth frame 7 is the one the table goes on using.
    const int primed = probe_->runs.load();
    std::set<int> ran;
    for (int f = 0; f <= 45; ++f) {
      // Numbers from 1000 up never equal the primed 7 or each other, so each frame then brings a
      // depth map the stage has not used.
      const int depthFrame = c.newDepthEveryFrame ? 1000 + f : 7;
      const bool published =
          RunFrame(*stage, MakeDualInput(64, 48, f, 10, 10), MakeDualDepth(16, 12, depthFrame));
      const int engineRuns = probe_->runs.load() - primed;
      if (published) ran.insert(f);
      // Checked at every frame, so that an engine run without a published record, or a record
      // without a run, fails at the frame where it happens.
      ASSERT_EQ(engineRuns, static_cast<int>(ran.size())) << "frame " << f;
    }
    EXPECT_EQ(ran, c.expected);
    probe_->runs = 0;
  }
}

TEST_F(CocStageTest, SkippedFrameLogsAndPublishesNothing) {
  ScopedAlgoConfig algo(10, 0, 1);
  auto stage = MakeReadyStage();
  ASSERT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 1, 10, 10), MakeDualDepth(16, 12, 1)));
  // Opened after the first frame, so the messages found below can only come from the skipped one.
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(RunFrame(*stage, MakeDualInput(64, 48, 2, 10, 10), MakeDualDepth(16, 12, 1)));
  EXPECT_NE(logs.Find("run coc skip", 3, kTag), nullptr);
  EXPECT_NE(logs.Find("small frame(10), start frame(0)", 3, kTag), nullptr);
  EXPECT_NE(logs.Find("frame count: input(2), depth(1)", 3, kTag), nullptr);
  // process logs its time whatever runCoc answered.
  EXPECT_NE(logs.Find("process done, time: ", 3, kTag), nullptr);
  EXPECT_EQ(probe_->runs.load(), 1);
}

// The stage has not used a depth map yet, so the first one counts as new and overrides K = 20,
// under which frame 7 would otherwise be skipped.
TEST_F(CocStageTest, FirstFrameRunsWhateverTheKeyFrameSettings) {
  ScopedAlgoConfig algo(20, 0, 1);
  auto stage = MakeReadyStage();
  EXPECT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 7, 10, 10), MakeDualDepth(16, 12, 3)));
  // The double takes this mutex inside Run, and it is not recursive: a RunFrame under this lock
  // would deadlock. That is why other tests confine the lock to a block before running the next
  // frame.
  std::lock_guard<std::mutex> lock(probe_->mutex);
  EXPECT_TRUE(probe_->runtime.disp_update);
}

// Unlike the dual stage, this one has no periodic key frames. Below K = 10 each frame runs, so K =
// 9 gives a run on all of frames 2 to 5 and not on every tenth, and from 10 on only a new depth
// map does.
TEST_F(CocStageTest, SingleKeyFrameRule) {
  struct Case {
    int smallFrame;
    bool runsWithoutNewDepth;
  } cases[] = {{9, true}, {10, false}, {-1, true}, {0, true}, {25, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smallFrame);
    // The start frame plays no part in the single-camera rule.
    ScopedAlgoConfig algo(c.smallFrame, 1000, 1);
    auto stage = MakeReadySingleStage();
    ASSERT_TRUE(RunFrame(*stage, MakeSingleInput(64, 48, 1, 5, 5), MakeSingleDepth(16, 12, 1)));
    for (int f = 2; f < 6; ++f) {
      EXPECT_EQ(RunFrame(*stage, MakeSingleInput(64, 48, f, 5, 5), MakeSingleDepth(16, 12, 1)),
                c.runsWithoutNewDepth)
          << "frame " << f;
    }
    // A new depth map always runs.
    EXPECT_TRUE(RunFrame(*stage, MakeSingleInput(64, 48, 6, 5, 5), MakeSingleDepth(16, 12, 6)));
  }
}

TEST_F(CocStageTest, FailedRunKeepsTheDepthMapNew) {
  ScopedAlgoConfig algo(10, 0, 1);
  auto stage = MakeReadyStage();
  // The double still counts and fills its output when it reports an error, so the refusal to
  // publish comes from the return code alone.
  probe_->run_result = 9;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(RunFrame(*stage, MakeDualInput(64, 48, 1, 10, 10), MakeDualDepth(16, 12, 4)));
    EXPECT_NE(logs.Find("run coc failed, ret code: 9.", 6, kTag), nullptr);
  }
  probe_->run_result = 0;
  // Same depth map: still new to the stage, so it runs in spite of K = 10.
  EXPECT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 2, 10, 10), MakeDualDepth(16, 12, 4)));
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    EXPECT_TRUE(probe_->runtime.disp_update);
  }
  // Now it has been used.
  EXPECT_FALSE(RunFrame(*stage, MakeDualInput(64, 48, 3, 10, 10), MakeDualDepth(16, 12, 4)));
  // The failed run and its successful repeat; the third frame never reached the engine.
  EXPECT_EQ(probe_->runs.load(), 2);
}

// A paused frame must not mark its depth map as used. Depth 2 first arrives with the paused frame
// 2, and with K = 10 frame 3 can run only because that map still counts as new.
TEST_F(CocStageTest, StopDepthFrameIsSkippedAndLeavesTheDepthMapNew) {
  ScopedAlgoConfig algo(10, 0, 1);
  auto stage = MakeReadyStage();
  ASSERT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 1, 10, 10), MakeDualDepth(16, 12, 1)));
  zq::RTDofData paused = MakeDualInput(64, 48, 2, 10, 10);
  paused.stop_depth = true;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(RunFrame(*stage, paused, MakeDualDepth(16, 12, 2)));
    EXPECT_NE(logs.Find("skip_flow_on skip coc!", 5, kTag), nullptr);
  }
  EXPECT_EQ(probe_->runs.load(), 1);
  EXPECT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 3, 10, 10), MakeDualDepth(16, 12, 2)));
}

// --- Field routing ------------------------------------------------------------

TEST_F(CocStageTest, DualRecordRouting) {
  // The focus is scaled from the frame to the depth map: 639 * 160 / 640 = 159.75 and 479 * 120 /
  // 480 = 119.75 give (159, 119). Rounding to nearest would give (160, 120), one past the last
  // column and row.
  struct Case {
    int width, height, depthW, depthH, focusX, focusY, tposX, tposY;
  } cases[] = {
      {640, 480, 160, 120, 639, 479, 159, 119},  // truncated toward zero
      {600, 450, 160, 120, 300, 225, 80, 60},
      {640, 480, 160, 120, 0, 0, 0, 0},
  };
  ScopedAlgoConfig algo(10, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " focus " << c.focusX << "," << c.focusY);
    auto stage = MakeReadyStage();
    // The f-number of 4.0 differs from the record's default, so the zero expected further down
    // shows that the stage does not pass it on.
    const zq::RTDofData input = MakeDualInput(c.width, c.height, 17, c.focusX, c.focusY, 4.0f);
    const zq::RTDofData depth = MakeDualDepth(c.depthW, c.depthH, 15);
    ASSERT_TRUE(RunFrame(*stage, input, depth));

    std::lock_guard<std::mutex> lock(probe_->mutex);
    ASSERT_TRUE(probe_->saw_k_records);
    const zq::KRTBokehInputImgs& in = probe_->input;
    const zq::KRTBokehRuntimeParams& rt = probe_->runtime;
    // Depth images pass as shared headers.
    EXPECT_EQ(in.depth_main_img.data, depth.images[0].data);
    EXPECT_EQ(in.depth_img.data, depth.images[1].data);
    EXPECT_EQ(in.main_k.data, depth.images[2].data);
    EXPECT_EQ(in.mask_img.data, depth.images[3].data);
    EXPECT_TRUE(in.src_img.empty());
    EXPECT_TRUE(in.coc_img.empty());
    // The current luma, resized to the depth map.
    cv::Mat expectedLuma;
    // The NV21 matrix has height * 3 / 2 rows; the rectangle keeps the top rows, so that no chroma
    // is blended into the expected luma.
    cv::resize(input.images[0](cv::Rect(0, 0, c.width, c.height)), expectedLuma,
               cv::Size(c.depthW, c.depthH), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(in.cur_main_img.size(), expectedLuma.size());
    EXPECT_EQ(cv::norm(in.cur_main_img, expectedLuma, cv::NORM_INF), 0.0);

    EXPECT_EQ(rt.frame_idx, 17);
    EXPECT_EQ(rt.depth_frame_idx, 15);
    EXPECT_EQ(rt.baseline, 12.5f);
    EXPECT_EQ(rt.tpos, cv::Point(c.tposX, c.tposY));
    EXPECT_EQ(rt.yuv_format, 1);  // NV21
    EXPECT_TRUE(rt.disp_update);
    EXPECT_TRUE(rt.is_human);
    // The f-number is the blur engine's business only.
    EXPECT_EQ(rt.f_number, 0.0f);

    const auto out = DualSubject::instance().get_data("COC_STAGE");
    ASSERT_NE(out, nullptr);
    // The output takes over just the frame count and the detection status. Focus, real size,
    // f-number, baseline and mask flag stay at their defaults although the inputs set them, so
    // later code has to take those from the input or depth record.
    EXPECT_EQ(out->frame_count, 17);
    EXPECT_EQ(out->detect_status, 3);
    EXPECT_EQ(out->focus_x, 0);
    EXPECT_EQ(out->main_real_w, 0);
    EXPECT_EQ(out->f_number, 0.0f);
    EXPECT_EQ(out->baseline, 0.0f);
    EXPECT_FALSE(out->mask_valid);
    ASSERT_EQ(out->images.size(), 2u);
    // Equal data pointers show that the matrix handed to the engine is published without a copy,
    // and the fill value shows that the engine wrote into it.
    EXPECT_EQ(out->images[0].data, probe_->out_coc.data);  // the engine's map
    EXPECT_EQ(out->images[0].at<uint8_t>(0, 0), probe_->fill);
    EXPECT_EQ(out->images[1].data, depth.images[3].data);
  }
}

// The version is that of the blur engine installed beside the stage; the
// configuration, which a failed reload leaves ahead of the engine, names the
// other kind of engine here.
TEST_F(CocStageTest, CocMapSizeFollowsTheBlurVersion) {
  struct Case {
    int blurVersion, ratio, cocW, cocH;
  } cases[] = {
      {1, 2, 320, 240}, {2, 4, 160, 120}, {1, 3, 213, 160}, {2, 1, 640, 480},
      {0, 2, 640, 480}, {3, 2, 640, 480}, {1, 0, 640, 480}, {2, -2, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.blurVersion << " ratio " << c.ratio);
    // Versions 1 and 2 take a map divided by the ratio with the remainder dropped (640 / 3 = 213);
    // the others, and ratios of zero or less, take the full size. For version 1 at ratio 2 the
    // configuration says 3, so a stage that read it would make a 640 x 480 map where 320 x 240 is
    // expected.
    const bool small = c.blurVersion == 1 || c.blurVersion == 2;
    ScopedAlgoConfig algo(10, 0, small ? 3 : 1);
    auto stage = MakeReadyStage(c.ratio, c.blurVersion);
    ASSERT_TRUE(RunFrame(*stage, MakeDualInput(640, 480, 1, 5, 5), MakeDualDepth(160, 120, 1)));
    {
      std::lock_guard<std::mutex> lock(probe_->mutex);
      EXPECT_EQ(probe_->runtime.valid_roi_y, cv::Rect(0, 0, c.cocW, c.cocH));
      EXPECT_EQ(probe_->out_coc.size(), cv::Size(c.cocW, c.cocH));
      EXPECT_EQ(probe_->out_coc.type(), CV_8UC1);
    }
    const auto out = DualSubject::instance().get_data("COC_STAGE");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->images[0].size(), cv::Size(c.cocW, c.cocH));

    // The single-camera stage follows the same rule.
    auto single = MakeReadySingleStage(c.ratio, c.blurVersion);
    ASSERT_TRUE(
        RunFrame(*single, MakeSingleInput(640, 480, 1, 5, 5), MakeSingleDepth(160, 120, 1)));
    // The single stage reports to the same probe, so its run has replaced the dual stage's
    // records, which had to be checked before it.
    std::lock_guard<std::mutex> lock(probe_->mutex);
    EXPECT_EQ(probe_->runtime.valid_roi_y, cv::Rect(0, 0, c.cocW, c.cocH));
    EXPECT_EQ(probe_->out_coc.size(), cv::Size(c.cocW, c.cocH));
  }
}

// A difference in any field asks for a new engine and becomes the installed key. Empty sizes mean
// that no frame is known yet and never ask for one: as the next key they leave the installed key
// alone, and as the installed key they are filled in from the next, ratio included, with the
// engine kept.
TEST(BlurEngineKey, ReloadsRenewTheEngineForAnotherVersionSizeOrRatio) {
  using Key = zq::internal::BlurEngineKey;
  const Key base{1, cv::Size(672, 496), cv::Size(640, 480), 2};
  struct Case {
    const char* name;
    Key installed, next;
    bool renew;
    Key after;
  } cases[] = {
      {"same", base, base, false, base},
      {"version", base, Key{3, base.stored, base.real, 2}, true,
       Key{3, base.stored, base.real, 2}},
      {"stored size", base, Key{1, cv::Size(640, 480), base.real, 2}, true,
       Key{1, cv::Size(640, 480), base.real, 2}},
      {"real size", base, Key{1, base.stored, cv::Size(640, 472), 2}, true,
       Key{1, base.stored, cv::Size(640, 472), 2}},
      {"ratio", base, Key{1, base.stored, base.real, 4}, true, Key{1, base.stored, base.real, 4}},
      {"frame not known yet", base, Key{1, cv::Size(), cv::Size(), 2}, false, base},
      {"first frame", Key{1, cv::Size(), cv::Size(), 0}, base, false, base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the call updates the key it is given and the table is constant.
    Key installed = c.installed;
    EXPECT_EQ(zq::internal::TakeBlurEngineKey(&installed, c.next), c.renew);
    EXPECT_EQ(installed.version, c.after.version);
    EXPECT_EQ(installed.stored, c.after.stored);
    EXPECT_EQ(installed.real, c.after.real);
    EXPECT_EQ(installed.downsampleRatio, c.after.downsampleRatio);
  }
}

TEST_F(CocStageTest, DumpsTheCocMapOfEveryRun) {
  ScopedAlgoConfig algo(10, 0, 1);
  zqtest::bokeh::ScopedStageDumps dumps;
  auto stage = MakeReadyStage();
  // The file name carries the frame, the depth frame and the focus in depth-map pixels: 16 * 16 /
  // 64 = 4 and 12 * 12 / 48 = 3. In the single-camera run below, a focus of 8, 8 becomes 2, 2.
  ASSERT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 3, 16, 12), MakeDualDepth(16, 12, 2)));
  EXPECT_TRUE(dumps.Has("0003_0002_coc_fp_4_3")) << testing::PrintToString(dumps.Files());
  // A skipped frame dumps nothing.
  EXPECT_FALSE(RunFrame(*stage, MakeDualInput(64, 48, 4, 16, 12), MakeDualDepth(16, 12, 2)));
  EXPECT_EQ(dumps.Files().size(), 1u);

  auto single = MakeReadySingleStage();
  ASSERT_TRUE(RunFrame(*single, MakeSingleInput(64, 48, 5, 8, 8), MakeSingleDepth(16, 12, 5)));
  EXPECT_TRUE(dumps.Has("0005_0005_coc_fp_2_2")) << testing::PrintToString(dumps.Files());
}

TEST_F(CocStageTest, DepthRecordWithoutFourthImageCarriesAnEmptyMask) {
  ScopedAlgoConfig algo(10, 0, 1);
  auto stage = MakeReadyStage();
  // Three images, up to the camera matrix, are the least the dual stage accepts. The output keeps
  // two entries even so, and readers of the mask have to test it for being empty.
  ASSERT_TRUE(RunFrame(*stage, MakeDualInput(64, 48, 1, 5, 5), MakeDualDepth(16, 12, 1, 3)));
  const auto out = DualSubject::instance().get_data("COC_STAGE");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->images.size(), 2u);
  EXPECT_TRUE(out->images[1].empty());
}

TEST_F(CocStageTest, SingleRecordRoutingAndCalibration) {
  ScopedAlgoConfig algo(10, 0, 1);
  auto stage = MakeReadySingleStage();
  zq::singlert::RTDofData input = MakeSingleInput(640, 480, 21, 639, 479, 5.6f);
  ASSERT_TRUE(RunFrame(*stage, input, MakeSingleDepth(160, 120, 20)));
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    // No calibration yet: no camera data.
    EXPECT_TRUE(probe_->input.main_k.empty());
    EXPECT_EQ(probe_->runtime.baseline, 0.0f);
    EXPECT_EQ(probe_->runtime.tpos, cv::Point(159, 119));
    EXPECT_EQ(probe_->runtime.frame_idx, 21);
    EXPECT_EQ(probe_->runtime.depth_frame_idx, 20);
    EXPECT_EQ(probe_->runtime.f_number, 0.0f);
    EXPECT_TRUE(probe_->input.mask_img.empty());
  }
  const auto out = SingleSubject::instance().get_data("COC_STAGE");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->frame_count, 21);
  EXPECT_EQ(out->focus_x, 0);
  ASSERT_EQ(out->images.size(), 2u);
  EXPECT_EQ(out->images[0].size(), cv::Size(320, 240));
  EXPECT_TRUE(out->images[1].empty());

  // Doubles on purpose, to see the conversion. All entries are whole numbers that a 32-bit float
  // holds exactly, so the comparison below can demand a difference of zero.
  cv::Mat k = (cv::Mat_<double>(3, 3) << 480, 0, 320, 0, 480, 240, 0, 0, 1);
  EXPECT_TRUE(stage->setCalibInfo(k, 9.5f));
  // Depth frame 22 is new to the stage; with K = 10 a repeat of depth 20 would be skipped and the
  // calibration would not reach the engine.
  ASSERT_TRUE(
      RunFrame(*stage, MakeSingleInput(640, 480, 22, 10, 10), MakeSingleDepth(160, 120, 22)));
  std::lock_guard<std::mutex> lock(probe_->mutex);
  EXPECT_EQ(probe_->runtime.baseline, 9.5f);
  ASSERT_EQ(probe_->input.main_k.size(), k.size());
  // The engine gets its own copy, in the 32-bit floats the CoC engine reads.
  ASSERT_EQ(probe_->input.main_k.type(), CV_32FC1);
  cv::Mat asDouble;
  probe_->input.main_k.convertTo(asDouble, CV_64F);
  EXPECT_EQ(cv::norm(asDouble, k, cv::NORM_INF), 0.0);
  EXPECT_NE(probe_->input.main_k.data, k.data);
}

// --- Refusals -----------------------------------------------------------------

TEST_F(CocStageTest, StageWithoutReadyEngineSkipsEveryFrame) {
  // K = 0 makes every frame a key frame, so a frame that yields nothing here was stopped by the
  // engine check and not by the key-frame rule.
  ScopedAlgoConfig algo(0, 0, 1);
  enum Setup { kNoEngine, kNotInitialised, kInitFailed };
  for (Setup setup : {kNoEngine, kNotInitialised, kInitFailed}) {
    SCOPED_TRACE(setup);
    zq::stages::CocStage stage("COC_STAGE", false);
    zq::singlert::CocStage single("COC_STAGE", false);
    zq::KRTBokehInitParams params = MakeInitParams(2);
    zqtest::ScopedLogCapture logs;
    if (setup == kNoEngine) {
      EXPECT_FALSE(stage.init(&params));
      EXPECT_FALSE(single.init(&params));
    } else {
      stage.setEngine(MakeEngine(probe_));
      single.setEngine(MakeEngine(probe_));
    }
    if (setup == kInitFailed) {
      probe_->init_result = 7;
      EXPECT_FALSE(stage.init(&params));
      EXPECT_FALSE(single.init(&params));
      // One message from each of the two stages, which share this capture and the probe.
      EXPECT_EQ(logs.Count("init coc failed, ret code: 7", 6, kTag), 2u);
    }
    EXPECT_FALSE(RunFrame(stage, MakeDualInput(64, 48, 1, 5, 5), MakeDualDepth(16, 12, 1)));
    EXPECT_FALSE(RunFrame(single, MakeSingleInput(64, 48, 1, 5, 5), MakeSingleDepth(16, 12, 1)));
    EXPECT_EQ(logs.Count("coc engine is invalid.", 5, kTag), 2u);
    EXPECT_EQ(probe_->runs.load(), 0);
    probe_->init_result = 0;
  }
}

TEST_F(CocStageTest, InitAfterFailureMakesTheStageReady) {
  ScopedAlgoConfig algo(0, 0, 1);
  zq::stages::CocStage stage("COC_STAGE", false);
  stage.setEngine(MakeEngine(probe_));
  zq::KRTBokehInitParams params = MakeInitParams(2);
  probe_->init_result = 1115;
  EXPECT_FALSE(stage.init(&params));
  probe_->init_result = 0;
  // The same engine gets a second try: a failed init leaves it installed, and no new setEngine is
  // needed.
  EXPECT_TRUE(stage.init(&params));
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    // The engine receives the caller's own record, not a copy made by the stage.
    EXPECT_EQ(probe_->last_init, &params);
  }
  EXPECT_TRUE(RunFrame(stage, MakeDualInput(64, 48, 1, 5, 5), MakeDualDepth(16, 12, 1)));
}

// The stage owns its engine: replacing it deletes the old one at once, and the end of the stage
// deletes the last.
TEST_F(CocStageTest, SetEngineDeletesThePreviousEngine) {
  auto other = std::make_shared<EngineProbe>();
  {
    zq::stages::CocStage stage("COC_STAGE", false);
    stage.setEngine(MakeEngine(probe_));
    EXPECT_EQ(probe_->destroyed.load(), 0);
    stage.setEngine(MakeEngine(other));
    EXPECT_EQ(probe_->destroyed.load(), 1);
    EXPECT_EQ(other->destroyed.load(), 0);
  }
  EXPECT_EQ(other->destroyed.load(), 1);
}

TEST_F(CocStageTest, InvalidRecordsPublishNothing) {
  ScopedAlgoConfig algo(0, 0, 1);
  struct Case {
    const char* name;
    zq::StrList channels;
    bool publishInput, inputImages, publishDepth;
    int depthImages;
    const char* message;
    int severity;
  } cases[] = {
      {"one channel", {"RTDOF_INPUT"}, true, true, true, 4, "invalid input channel id.", 6},
      {"no input record", kChannels, false, true, true, 4, "invalid input data.", 6},
      {"input without images", kChannels, true, false, true, 4, "invalid input data.", 6},
      {"no depth record", kChannels, true, true, false, 4, "invalid depth data.", 5},
      {"depth with one image", kChannels, true, true, true, 1, "invalid depth data.", 5},
      // The camera matrix is depth image 2.
      {"depth with two images", kChannels, true, true, true, 2, "invalid depth data.", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the records of the previous case. Otherwise the cases without an input or depth record
    // would find the old one, and the null check on the output could not show that this case
    // published nothing.
    ResetSubjects();
    auto stage = MakeReadyStage();
    auto& subject = DualSubject::instance();
    zq::RTDofData input = MakeDualInput(64, 48, 1, 5, 5);
    if (!c.inputImages) input.images.clear();
    if (c.publishInput) subject.publish("RTDOF_INPUT", input);
    if (c.publishDepth) subject.publish("DEPTH_STAGE", MakeDualDepth(16, 12, 1, c.depthImages));
    zqtest::ScopedLogCapture logs;
    // Called directly, because RunFrame would publish both records and undo what the case leaves
    // out.
    stage->process(c.channels);
    EXPECT_NE(logs.Find(c.message, c.severity, kTag), nullptr);
    EXPECT_EQ(subject.get_data("COC_STAGE"), nullptr);
    EXPECT_EQ(probe_->runs.load(), 0);
  }
}

// The single-camera depth record has no camera matrix, which comes from setCalibInfo instead, so
// luma and depth map are enough here while the dual stage refuses two images.
TEST_F(CocStageTest, SingleStageAcceptsTwoDepthImages) {
  ScopedAlgoConfig algo(0, 0, 1);
  auto stage = MakeReadySingleStage();
  zq::singlert::RTDofData depth = MakeSingleDepth(16, 12, 1);
  ASSERT_EQ(depth.images.size(), 2u);
  EXPECT_TRUE(RunFrame(*stage, MakeSingleInput(64, 48, 1, 5, 5), depth));
  depth.images.pop_back();
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(RunFrame(*stage, MakeSingleInput(64, 48, 2, 5, 5), depth));
  EXPECT_NE(logs.Find("invalid depth data.", 5, kTag), nullptr);
}

TEST_F(CocStageTest, ConstructionAndDestructionLog) {
  // The capture has to be open before the stage is built, and the stage has to be gone before the
  // checks, for both messages to be in it.
  zqtest::ScopedLogCapture logs;
  { zq::stages::CocStage stage("COC_STAGE", false); }
  EXPECT_NE(logs.Find("channel_id: COC_STAGE, parallel: 0", 3, kTag), nullptr);
  EXPECT_NE(logs.Find("Destroy CocStage!", 3, kTag), nullptr);
}

// --- Concurrency ----------------------------------------------------------------

// The owner reinstalls and re-initialises the engine while the parallel
// worker processes frames: no engine call may overlap another one or the
// engine's deletion.
TEST_F(CocStageTest, ConcurrentConfigurationDuringParallelProcess) {
  ScopedAlgoConfig algo(0, 0, 1);
  // Each run outlasts the owner's pause of 150 microseconds, so reconfiguration is likely to
  // arrive while the engine is busy.
  probe_->run_sleep_us = 200;
  auto& subject = DualSubject::instance();
  auto stage = std::make_unique<zq::stages::CocStage>("COC_STAGE", true);
  stage->setEngine(MakeEngine(probe_));
  zq::KRTBokehInitParams params = MakeInitParams(2);
  ASSERT_TRUE(stage->init(&params));
  // The subject gets a plain pointer and does not own the stage, so it has to let go of it before
  // the stage is destroyed.
  subject.subscribe("RTDOF_INPUT", stage.get(), true, "SUBSCRIBER_COC");
  subject.subscribe("DEPTH_STAGE", stage.get(), false, "SUBSCRIBER_COC");
  zqtest::bokeh::ScopedSubjectRelease<zq::RTDofData> release;
  subject.start();

  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (int f = 0; !done.load() && f < 100000; ++f) {
      // Depth goes first so that a map is there when the input arrives. Dividing by 3 renews it
      // every third frame, but with K = 0 the frames between are key frames too.
      subject.publish("DEPTH_STAGE", MakeDualDepth(16, 12, f / 3));
      subject.publish("RTDOF_INPUT", MakeDualInput(64, 48, f, 10, 10));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  // Frames that fall between setEngine and init find no ready engine and are skipped, so the loop
  // waits for 50 real runs besides its 200 rounds. The deadline keeps a stalled worker from
  // hanging the test.
  while ((rounds < 200 || probe_->runs.load() < 50) &&
         std::chrono::steady_clock::now() < deadline) {
    // Even rounds install a fresh engine; odd ones initialise again the engine that may be running
    // at that moment.
    if (rounds % 2 == 0) stage->setEngine(MakeEngine(probe_));
    EXPECT_TRUE(stage->init(&params));
    ++rounds;
    std::this_thread::sleep_for(std::chrono::microseconds(150));
  }
  done = true;
  publisher.join();
  // The publisher has already ended, so no new frame can arrive. Releasing the subject before the
  // reset keeps it from calling a deleted stage, and the final counts are read only after both.
  subject.stop_and_release();
  stage.reset();

  EXPECT_GE(probe_->runs.load(), 50);
  EXPECT_EQ(probe_->overlaps.load(), 0);
  // The even rounds each installed one engine, and one was there before the loop: 201 rounds make
  // 100 + 1 + 1 = 102. Equality means that each engine was deleted exactly once, the last by the
  // reset.
  EXPECT_EQ(probe_->destroyed.load(), rounds / 2 + rounds % 2 + 1);
}

}  // namespace
