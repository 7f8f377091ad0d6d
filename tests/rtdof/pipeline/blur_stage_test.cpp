/*
 * Drives the dual- and single-camera blur stages through the shared record subjects and checks
 * what they hand to the engine, publish, log and dump. Engines made by MakeEngine are tied to an
 * EngineProbe, which records the calls it sees and dictates their results. The usual path is
 * MakeReady for an initialised stage, then RunFrame, which publishes an input and a CoC record,
 * calls process and looks for a new "OUTPUT" record. The subjects are process-wide singletons, so
 * the fixture resets them around each test and some loops reset them again between cases. Later
 * tests call copyOriFrame directly, chain two stages by subscription, and reconfigure a stage
 * while it is blurring.
 */
#include "rtdof/pipeline/blur_stage.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_stage_test_support.h"
#include "rtdof/pipeline/coc_stage.h"
#include "rtdof/pipeline/single_blur_stage.h"
#include "support/kernel/mat_checks.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::bokeh::EngineProbe;
using zqtest::bokeh::MakeDualDepth;
using zqtest::bokeh::MakeDualInput;
using zqtest::bokeh::MakeEngine;
using zqtest::bokeh::MakeInitParams;
using zqtest::bokeh::MakeSingleInput;
using zqtest::bokeh::MakeYuvFrame;
using zqtest::bokeh::ScopedAlgoConfig;
using zqtest::bokeh::ScopedSubjectRelease;

using DualSubject = StageSubject<zq::RTDofData>;
using SingleSubject = StageSubject<zq::singlert::RTDofData>;

// Order matters to the reader of these tests: the frame record comes first, the CoC record second.
// A stage given the first entry alone refuses the frame with "invalid input channel id.".
const zq::StrList kChannels = {"RTDOF_INPUT", "COC_STAGE"};
// The two tags differ only by an underscore, which is how a log lookup tells the dual stage's
// message from the single stage's.
constexpr const char* kDualTag = "zqlog/Blur_Stage";
constexpr const char* kSingleTag = "zqlog/BlurStage";

// A dual CoC record: [0] CoC map, [1] mask (when `withMask`).
zq::RTDofData MakeDualCoc(int width, int height, int frameCount, int status, bool withMask = true) {
  zq::RTDofData r;
  r.frame_count = frameCount;
  r.detect_status = status;
  // Copying a cv::Mat shares its pixels, so the tests can compare data pointers to see whether a
  // stage passed this buffer on or made a new one.
  r.images.push_back(cv::Mat(height, width, CV_8UC1, cv::Scalar(30)));
  if (withMask) r.images.push_back(cv::Mat(height, width, CV_8UC1, cv::Scalar(255)));
  return r;
}

// Unlike the dual record this one has a second image that is present but empty, and no detect
// status is set.
zq::singlert::RTDofData MakeSingleCoc(int width, int height, int frameCount) {
  zq::singlert::RTDofData r;
  r.frame_count = frameCount;
  r.images = {cv::Mat(height, width, CV_8UC1, cv::Scalar(30)), cv::Mat()};
  return r;
}

using zqtest::SameBytes;

// Holds the state common to the tests: known values for the log level and focus-mark properties,
// and one probe shared by the stages a test creates. Sharing the probe means a result set on it,
// such as run_result, applies to each engine made from it until it is changed back.
class BlurStageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSubjects(); }
  void TearDown() override { ResetSubjects(); }

  // Both subject types are reset because a test may use either or both. Each is started again
  // after the release so that the next publication finds it running.
  static void ResetSubjects() {
    DualSubject::instance().stop_and_release();
    DualSubject::instance().start();
    SingleSubject::instance().stop_and_release();
    SingleSubject::instance().start();
  }

  // Builds a stage that publishes to "OUTPUT" and is ready to run. The engine has to be set before
  // init, which answers false when there is none.
  template <typename Stage>
  std::unique_ptr<Stage> MakeReady() {
    auto stage = std::make_unique<Stage>("OUTPUT", false);
    stage->resetEngine(MakeEngine(probe_));
    zq::KRTBokehInitParams params = MakeInitParams(2);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_TRUE(stage->init(&params));
    return stage;
  }

  // Publishes both records, runs one frame and answers the new "OUTPUT"
  // record, or null when the frame published none.
  template <typename Stage, typename Record>
  std::shared_ptr<Record> RunFrame(Stage& stage, const Record& input, const Record& coc) {
    auto& subject = StageSubject<Record>::instance();
    subject.publish("RTDOF_INPUT", input);
    subject.publish("COC_STAGE", coc);
    // The pointer taken here is what makes a skipped frame visible: if process publishes nothing,
    // the same record comes back. Holding it also keeps the old record alive, so a new one cannot
    // be allocated at the same address and pass for it.
    const auto before = subject.get_data("OUTPUT");
    // The stage is not subscribed to anything here, so this direct call is what runs the frame, on
    // the caller's thread.
    stage.process(kChannels);
    const auto after = subject.get_data("OUTPUT");
    return after == before ? nullptr : after;
  }

  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::ScopedProperty mark_{"debug.zq.focusmark", std::nullopt};
  std::shared_ptr<EngineProbe> probe_ = std::make_shared<EngineProbe>();
};

// --- Routing and output ---------------------------------------------------------

TEST_F(BlurStageTest, DualRecordRouting) {
  auto stage = MakeReady<zq::stages::BlurStage>();
  const zq::RTDofData input = MakeDualInput(64, 48, 12, 20, 30, 5.6f);
  // The frame counts differ on purpose (12 for the input, 11 for the CoC), so the checks on
  // frame_idx show which record the value came from. Status 3 exists only in the CoC record.
  const zq::RTDofData coc = MakeDualCoc(32, 24, 11, 3);
  const auto out = RunFrame(*stage, input, coc);
  ASSERT_NE(out, nullptr);

  {
    // The probe's plain fields are read under its mutex; counters such as runs are read with
    // load() and need no lock.
    std::lock_guard<std::mutex> lock(probe_->mutex);
    ASSERT_TRUE(probe_->saw_k_records);
    // Equal data pointers show that the engine received the published pixels themselves and not
    // copies.
    EXPECT_EQ(probe_->input.src_img.data, input.images[0].data);
    EXPECT_EQ(probe_->input.coc_img.data, coc.images[0].data);
    EXPECT_TRUE(probe_->input.depth_img.empty());
    EXPECT_TRUE(probe_->input.cur_main_img.empty());
    EXPECT_TRUE(probe_->input.main_k.empty());
    EXPECT_EQ(probe_->runtime.frame_idx, 12);
    EXPECT_EQ(probe_->runtime.f_number, 5.6f);
    EXPECT_EQ(probe_->runtime.yuv_format, 1);  // NV21
    // The region covers the 48 luma rows only, although the matrix has 72 rows with the chroma.
    EXPECT_EQ(probe_->runtime.valid_roi_y, cv::Rect(0, 0, 64, 48));
    // The CoC-engine fields stay unset.
    EXPECT_EQ(probe_->runtime.tpos, cv::Point(0, 0));
    EXPECT_EQ(probe_->runtime.baseline, 0.0f);
    // The engine writes into the output frame: a new zero matrix of the frame's size.
    EXPECT_EQ(probe_->out_dst.size(), input.images[0].size());
    EXPECT_EQ(probe_->out_dst.type(), CV_8UC1);
    EXPECT_NE(probe_->out_dst.data, input.images[0].data);
    EXPECT_EQ(out->images[0].data, probe_->out_dst.data);
  }
  ASSERT_EQ(out->images.size(), 2u);
  // A 64x48 NV21 frame is stored as one single-channel matrix of 48 * 3 / 2 = 72 rows, and the
  // engine's fill value has to reach all of them.
  EXPECT_TRUE(SameBytes(out->images[0], cv::Mat(72, 64, CV_8UC1, cv::Scalar(probe_->fill))));
  EXPECT_EQ(out->images[1].data, coc.images[1].data);  // the mask, shared
  EXPECT_EQ(out->detect_status, 3);
  // The input carried count 12, focus x 20 and f-number 5.6, so these zeros show that its metadata
  // is not carried over to the output record.
  EXPECT_EQ(out->frame_count, 0);
  EXPECT_EQ(out->focus_x, 0);
  EXPECT_EQ(out->f_number, 0.0f);
  EXPECT_EQ(out->main_real_w, 0);
}

TEST_F(BlurStageTest, SingleRecordRouting) {
  auto stage = MakeReady<zq::singlert::BlurStage>();
  const zq::singlert::RTDofData input = MakeSingleInput(64, 48, 4, 20, 30, 2.0f);
  zq::singlert::RTDofData coc = MakeSingleCoc(32, 24, 3);
  // The capture has to exist before the frame runs, since the messages checked below are logged
  // during process.
  zqtest::ScopedLogCapture logs;
  const auto out = RunFrame(*stage, input, coc);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(logs.Find("frame count: input(4), coc(3)", 3, kSingleTag), nullptr);
  EXPECT_NE(logs.Find("run blur done, frame count: 4.", 3, kSingleTag), nullptr);
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    EXPECT_EQ(probe_->input.src_img.data, input.images[0].data);
    EXPECT_EQ(probe_->runtime.f_number, 2.0f);
    EXPECT_EQ(probe_->runtime.valid_roi_y, cv::Rect(0, 0, 64, 48));
  }
  EXPECT_EQ(out->frame_count, 0);
  EXPECT_EQ(out->focus_x, 0);
  ASSERT_EQ(out->images.size(), 2u);
  EXPECT_TRUE(SameBytes(out->images[0], cv::Mat(72, 64, CV_8UC1, cv::Scalar(probe_->fill))));
  // The empty second image of the CoC record arrives as an empty image, and the output still has
  // two entries.
  EXPECT_TRUE(out->images[1].empty());
}

TEST_F(BlurStageTest, CocRecordWithOneImageGivesAnEmptyMask) {
  auto stage = MakeReady<zq::stages::BlurStage>();
  const auto out =
      RunFrame(*stage, MakeDualInput(64, 48, 1, 5, 5), MakeDualCoc(32, 24, 1, 0, false));
  // A missing mask is no reason to refuse the frame. The output keeps its two-image layout, so a
  // reader may index images[1] but must check it for empty.
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->images.size(), 2u);
  EXPECT_FALSE(out->images[0].empty());
  EXPECT_TRUE(out->images[1].empty());
}

TEST_F(BlurStageTest, OccludedAuxiliaryCameraGivesTheUnblurredFrame) {
  mark_.Set("1");
  auto stage = MakeReady<zq::stages::BlurStage>();
  const zq::RTDofData input = MakeDualInput(64, 48, 24, 20, 20);
  const auto out = RunFrame(*stage, input, MakeDualCoc(32, 24, 23, 2));
  ASSERT_NE(out, nullptr);
  // Detect status 2 in the CoC record bypasses the engine altogether, even though it is ready.
  EXPECT_EQ(probe_->runs.load(), 0);
  EXPECT_EQ(out->detect_status, 2);
  // An exact copy (no focus mark), in a buffer of its own.
  EXPECT_TRUE(SameBytes(out->images[0], input.images[0]));
  EXPECT_NE(out->images[0].data, input.images[0].data);
  ASSERT_EQ(out->images.size(), 2u);
  EXPECT_FALSE(out->images[1].empty());
}

TEST_F(BlurStageTest, EngineFailurePublishesTheUnblurredFrame) {
  mark_.Set("1");
  // Any engine made from this probe now fails its run, so the setting covers both the dual and the
  // single block below.
  probe_->run_result = 1209;
  {
    auto stage = MakeReady<zq::stages::BlurStage>();
    const zq::RTDofData input = MakeDualInput(64, 48, 5, 20, 20);
    zqtest::ScopedLogCapture logs;
    const auto out = RunFrame(*stage, input, MakeDualCoc(32, 24, 4, 4));
    // A failed blur still yields a record. Returning null here would mean that the frame was
    // dropped.
    ASSERT_NE(out, nullptr);
    EXPECT_NE(logs.Find("run blur failed, ret code: 1209.", 6, kDualTag), nullptr);
    EXPECT_EQ(out->detect_status, 4);
    EXPECT_TRUE(SameBytes(out->images[0], input.images[0]));  // no focus mark either
  }
  {
    auto stage = MakeReady<zq::singlert::BlurStage>();
    const zq::singlert::RTDofData input = MakeSingleInput(64, 48, 5, 20, 20);
    zqtest::ScopedLogCapture logs;
    const auto out = RunFrame(*stage, input, MakeSingleCoc(32, 24, 4));
    ASSERT_NE(out, nullptr);
    EXPECT_NE(logs.Find("run blur failed, ret code: 1209.", 6, kSingleTag), nullptr);
    EXPECT_TRUE(SameBytes(out->images[0], input.images[0]));
  }
}

// The mark is drawn into the luma of every blurred frame when the property
// is 1, and never otherwise.
TEST_F(BlurStageTest, FocusMarkFollowsTheProperty) {
  // Big enough for the mark's scale (the shorter side / 648) to draw strokes.
  const int width = 704;
  // With a shorter side of 648 the scale of the mark is exactly 1.
  const int height = 648;
  const int fx = 300;
  const int fy = 200;
  // The frame expected without a mark: 648 * 3 / 2 = 972 rows filled with 200, the value the
  // probe's engine writes. The undrawn cases compare equal to it in full.
  const cv::Mat blurred(height * 3 / 2, width, CV_8UC1, cv::Scalar(200));
  struct Case {
    std::optional<std::string> value;
    bool drawn;
  } cases[] = {{std::nullopt, false},
               {std::string("2"), false},
               {std::string("0"), false},
               {std::string("1"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Set before the stage is created, so the stage never sees the previous case's value.
    mark_.Set(c.value);
    for (bool single : {false, true}) {
      SCOPED_TRACE(single ? "single" : "dual");
      // Each pass starts without records from the one before, whichever camera variant it uses.
      ResetSubjects();
      cv::Mat frame;
      if (single) {
        auto stage = MakeReady<zq::singlert::BlurStage>();
        const auto out = RunFrame(*stage, MakeSingleInput(width, height, 1, fx, fy),
                                  MakeSingleCoc(width / 2, height / 2, 1));
        ASSERT_NE(out, nullptr);
        frame = out->images[0];
      } else {
        auto stage = MakeReady<zq::stages::BlurStage>();
        const auto out = RunFrame(*stage, MakeDualInput(width, height, 1, fx, fy),
                                  MakeDualCoc(width / 2, height / 2, 1, 0));
        ASSERT_NE(out, nullptr);
        frame = out->images[0];
      }
      cv::Mat diff;
      // CMP_NE writes 255 where the pixels differ and 0 elsewhere, so counting non-zero values
      // counts the changed pixels.
      cv::compare(frame, blurred, diff, cv::CMP_NE);
      if (!c.drawn) {
        EXPECT_EQ(cv::countNonZero(diff), 0);
        continue;
      }
      // Drawn in the luma around the focus point, in the mark's grey.
      const cv::Rect window(fx - 40, fy - 40, 80, 80);
      EXPECT_GT(cv::countNonZero(diff(window)), 0);
      // Equal counts mean that no pixel changed outside the window, which spans x 260 to 339 and y
      // 160 to 239.
      EXPECT_EQ(cv::countNonZero(diff), cv::countNonZero(diff(window)));
      // The background is 200, so a pixel of value 79 must be a drawn one. Equal counts therefore
      // mean that every changed pixel has the mark's grey.
      EXPECT_EQ(cv::countNonZero(frame(window) == 79), cv::countNonZero(diff(window)));
      EXPECT_EQ(cv::countNonZero(diff.rowRange(height, diff.rows)), 0);  // chroma untouched
    }
  }
}

TEST_F(BlurStageTest, DumpsInputAndOutputOfBlurredFramesOnly) {
  zqtest::bokeh::ScopedStageDumps dumps;
  auto stage = MakeReady<zq::stages::BlurStage>();
  ASSERT_NE(RunFrame(*stage, MakeDualInput(64, 48, 7, 5, 5), MakeDualCoc(32, 24, 6, 0)), nullptr);
  // The input dump is named after the input's frame count alone, the output dump after the input's
  // count followed by the CoC's, here 7 and 6.
  EXPECT_TRUE(dumps.Has("0007_blur_input")) << testing::PrintToString(dumps.Files());
  EXPECT_TRUE(dumps.Has("0007_0006_blur_output")) << testing::PrintToString(dumps.Files());
  // Serves as the baseline: the two frames that follow must leave the number of files as it is.
  const size_t files = dumps.Files().size();
  // Neither an occluded nor a failed frame is dumped.
  ASSERT_NE(RunFrame(*stage, MakeDualInput(64, 48, 8, 5, 5), MakeDualCoc(32, 24, 6, 2)), nullptr);
  probe_->run_result = 1;
  ASSERT_NE(RunFrame(*stage, MakeDualInput(64, 48, 9, 5, 5), MakeDualCoc(32, 24, 6, 0)), nullptr);
  EXPECT_EQ(dumps.Files().size(), files);

  // The probe is shared, so the failure has to be cleared before the single stage can blur and
  // dump its frame.
  probe_->run_result = 0;
  auto single = MakeReady<zq::singlert::BlurStage>();
  ASSERT_NE(RunFrame(*single, MakeSingleInput(64, 48, 11, 5, 5), MakeSingleCoc(32, 24, 10)),
            nullptr);
  EXPECT_TRUE(dumps.Has("0011_0010_blur_output")) << testing::PrintToString(dumps.Files());
}

// --- Refusals -------------------------------------------------------------------

TEST_F(BlurStageTest, StageWithoutReadyEngineSkipsEveryFrame) {
  // The three ways in which a stage lacks a usable engine: none was set, one was set but init was
  // not called, or init was called and failed. All three must end in the same refusal.
  enum Setup { kNoEngine, kNotInitialised, kInitFailed };
  for (Setup setup : {kNoEngine, kNotInitialised, kInitFailed}) {
    SCOPED_TRACE(setup);
    zq::stages::BlurStage dual("OUTPUT", false);
    zq::singlert::BlurStage single("OUTPUT", false);
    zq::KRTBokehInitParams params = MakeInitParams(2);
    zqtest::ScopedLogCapture logs;
    if (setup == kNoEngine) {
      EXPECT_FALSE(dual.init(&params));
      EXPECT_FALSE(single.init(&params));
    } else {
      dual.resetEngine(MakeEngine(probe_));
      single.resetEngine(MakeEngine(probe_));
      // One message from each of the two stages. The capture is created anew for each setup, so
      // earlier rounds do not add to the count.
      EXPECT_EQ(logs.Count("reset blur engine!", 3), 2u);
    }
    if (setup == kInitFailed) {
      probe_->init_result = 1218;
      EXPECT_FALSE(dual.init(&params));
      EXPECT_FALSE(single.init(&params));
      EXPECT_NE(logs.Find("init blur failed, ret code: 1218", 6, kDualTag), nullptr);
      EXPECT_NE(logs.Find("init blur failed, ret code: 1218", 6, kSingleTag), nullptr);
    }
    // Both records are valid, so the engine's state is the only reason left for the frame to be
    // skipped.
    EXPECT_EQ(RunFrame(dual, MakeDualInput(64, 48, 1, 5, 5), MakeDualCoc(32, 24, 1, 0)), nullptr);
    EXPECT_EQ(RunFrame(single, MakeSingleInput(64, 48, 1, 5, 5), MakeSingleCoc(32, 24, 1)),
              nullptr);
    EXPECT_NE(logs.Find("blur engine is invalid.", 5, kDualTag), nullptr);
    EXPECT_NE(logs.Find("blur engine is invalid.", 5, kSingleTag), nullptr);
    EXPECT_EQ(probe_->runs.load(), 0);
    // Puts the shared probe back, so that the failure does not carry over to another setup.
    probe_->init_result = 0;
  }
}

TEST_F(BlurStageTest, InvalidRecordsPublishNothing) {
  // Each row breaks one thing and leaves the rest valid, so the logged message can be traced to
  // that one defect. An empty CoC map is reported at severity 6, the other rows at 5.
  struct Case {
    const char* name;
    zq::StrList channels;
    bool publishInput, inputImages, publishCoc, cocImages, emptyCocMap;
    const char* message;
    int severity;
  } cases[] = {
      {"one channel",
       {"RTDOF_INPUT"},
       true,
       true,
       true,
       true,
       false,
       "invalid input channel id.",
       5},
      {"no input record", kChannels, false, true, true, true, false, "invalid input data.", 5},
      {"input without images", kChannels, true, false, true, true, false, "invalid input data.", 5},
      {"no coc record", kChannels, true, true, false, true, false, "invalid coc data.", 5},
      {"coc without images", kChannels, true, true, true, false, false, "invalid coc data.", 5},
      {"empty coc map", kChannels, true, true, true, true, true, "invalid coc or ori main image.",
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the "no input record" and "no coc record" rows would find the records
    // published by the rows before them.
    ResetSubjects();
    auto stage = MakeReady<zq::stages::BlurStage>();
    auto& subject = DualSubject::instance();
    zq::RTDofData input = MakeDualInput(64, 48, 1, 5, 5);
    if (!c.inputImages) input.images.clear();
    zq::RTDofData coc = MakeDualCoc(32, 24, 1, 0);
    if (!c.cocImages) coc.images.clear();
    if (c.emptyCocMap) coc.images[0] = cv::Mat();
    if (c.publishInput) subject.publish("RTDOF_INPUT", input);
    if (c.publishCoc) subject.publish("COC_STAGE", coc);
    zqtest::ScopedLogCapture logs;
    // Called directly because RunFrame publishes both records and passes kChannels in full, which
    // would undo the row's defect.
    stage->process(c.channels);
    EXPECT_NE(logs.Find(c.message, c.severity, kDualTag), nullptr);
    EXPECT_EQ(subject.get_data("OUTPUT"), nullptr);
    EXPECT_EQ(probe_->runs.load(), 0);
  }
}

// --- Thread priority ------------------------------------------------------------

int ThreadNice() {
  errno = 0;
  // On Linux nice values belong to threads, and PRIO_PROCESS with a thread id addresses that one
  // thread. getpid() would give the main thread's value instead.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST_F(BlurStageTest, DualStageRaisesThePriorityOfTheCallingThread) {
  auto dual = MakeReady<zq::stages::BlurStage>();
  auto single = MakeReady<zq::singlert::BlurStage>();
  // Both subjects get complete records up front, so each process call below has a valid frame to
  // work on.
  DualSubject::instance().publish("RTDOF_INPUT", MakeDualInput(64, 48, 1, 5, 5));
  DualSubject::instance().publish("COC_STAGE", MakeDualCoc(32, 24, 1, 0));
  SingleSubject::instance().publish("RTDOF_INPUT", MakeSingleInput(64, 48, 1, 5, 5));
  SingleSubject::instance().publish("COC_STAGE", MakeSingleCoc(32, 24, 1));
  int before = 0, afterSingle = 0, afterDual = 0;
  bool mayRaise = false;
  // On a thread of its own, so that the test's thread keeps its priority.
  std::thread worker([&] {
    before = ThreadNice();
    // Whether this process may lower nice values at all (root or
    // CAP_SYS_NICE); a refusal is ignored by the stage.
    mayRaise = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), before - 1) == 0;
    // The trial lowered the value by one, so it is put back before the stages run. Otherwise the
    // comparison with `before` would fail for the single stage.
    if (mayRaise) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), before);
    // The single stage goes first because the dual stage may change the thread's priority for
    // good, which would hide whether the single one touched it.
    single->process(kChannels);
    afterSingle = ThreadNice();
    dual->process(kChannels);
    afterDual = ThreadNice();
  });
  // The worker writes the locals by reference, so they may be read only after the join.
  worker.join();
  EXPECT_EQ(afterSingle, before);  // the single-camera stage leaves it alone
  if (mayRaise) {
    EXPECT_EQ(afterDual, -20);  // -30, limited by the system to -20
  } else {
    EXPECT_EQ(afterDual, before);
  }
}

// --- copyOriFrame ---------------------------------------------------------------

// A frame of stored size `stored` in one matrix with every byte distinct
// enough to show misplaced copies.
cv::Mat PatternFrame(const cv::Size& stored, int seed) {
  cv::Mat m(stored.height * 3 / 2, stored.width, CV_8UC1);
  for (int y = 0; y < m.rows; ++y) {
    // Neighbours differ by 1 along a row and by 13 down a column, so a copy shifted by a pixel or
    // a row shows up. With seed 1 the byte at x = 2, y = 3 is 2 + 39 + 1 = 42.
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(x + 13 * y + seed);
  }
  return m;
}

TEST_F(BlurStageTest, CopyOriFrameWithEqualStoredSizesCopiesTheWholeBuffer) {
  const cv::Size stored(16, 8);
  // Packed and grey types are included because the type plays no part when the stored sizes match:
  // the buffer is copied as a whole, including the padding beyond the real 10x6 region.
  for (int type : {zq::Image::NV21, zq::Image::I420, zq::Image::YUYV, zq::Image::GRAY}) {
    SCOPED_TRACE(type);
    const cv::Mat src = PatternFrame(stored, 1);
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(7));
    const uint8_t* before = dst.data;
    zq::stages::BlurStage::copyOriFrame(src, dst, stored, cv::Size(10, 6), stored, cv::Size(10, 6),
                                        type);
    EXPECT_EQ(dst.data, before);  // written in place
    EXPECT_TRUE(SameBytes(src, dst));
  }
}

TEST_F(BlurStageTest, CopyOriFrameCopiesRealRegionsPlaneByPlane) {
  const cv::Size srcStored(16, 8);
  const cv::Size dstStored(20, 12);
  const cv::Size real(10, 6);
  // Marks the bytes that must stay untouched. The source pattern peaks at 15 + 13 * 11 + 3 = 161,
  // below 0xEE (238), so a stray copied byte cannot look like the sentinel.
  const uint8_t sentinel = 0xEE;
  for (int type : {zq::Image::NV12, zq::Image::NV21, zq::Image::I420, zq::Image::YV12}) {
    SCOPED_TRACE(type);
    const cv::Mat src = PatternFrame(srcStored, 3);
    cv::Mat dst(dstStored.height * 3 / 2, dstStored.width, CV_8UC1, cv::Scalar(sentinel));
    zq::singlert::BlurStage::copyOriFrame(src, dst, srcStored, real, dstStored, real, type);
    // The expected frame is built independently of the code under test: sentinel everywhere, then
    // only the real regions copied in.
    cv::Mat expected(dst.size(), CV_8UC1, cv::Scalar(sentinel));
    src(cv::Rect(0, 0, 10, 6)).copyTo(expected(cv::Rect(0, 0, 10, 6)));
    if (type == zq::Image::NV12 || type == zq::Image::NV21) {
      // Interleaved chroma starts after the stored luma, at row 8 in the source and row 12 in the
      // destination. Its real part is the full 10 bytes wide, since each pair holds both
      // components, and 6 / 2 = 3 rows high.
      src(cv::Rect(0, 8, 10, 3)).copyTo(expected(cv::Rect(0, 12, 10, 3)));
    } else {
      // Two planes of stored width / 2 x stored height / 2 after the luma.
      for (int p = 0; p < 2; ++p) {
        // The source planes start at byte 128 and 128 + 32 = 160, with 8 bytes to a row. Plain
        // offsets work because a freshly allocated cv::Mat stores its rows without gaps.
        const uint8_t* from = src.data + 16 * 8 + p * 8 * 4;
        // The destination planes start at byte 240 and 240 + 60 = 300, with 10 bytes to a row.
        uint8_t* to = expected.data + 20 * 12 + p * 10 * 6;
        // The real part of each chroma plane is half the real size both ways: 3 rows of 5 bytes.
        for (int y = 0; y < 3; ++y) std::memcpy(to + y * 10, from + y * 8, 5);
      }
    }
    EXPECT_TRUE(SameBytes(dst, expected));
  }
}

TEST_F(BlurStageTest, CopyOriFrameOfAnotherTypeCopiesTheLumaOnly) {
  const cv::Size srcStored(16, 8);
  const cv::Size dstStored(20, 12);
  const cv::Mat src = PatternFrame(srcStored, 5);
  // 18 rows are the stored height of 12 plus half of it for the chroma.
  cv::Mat dst(18, 20, CV_8UC1, cv::Scalar(0));
  zqtest::ScopedLogCapture logs;
  zq::stages::BlurStage::copyOriFrame(src, dst, srcStored, cv::Size(10, 6), dstStored,
                                      cv::Size(10, 6), zq::Image::P010);
  EXPECT_NE(logs.Find("copy ori frame error! unsupport input format!", 6, kDualTag), nullptr);
  EXPECT_TRUE(SameBytes(dst(cv::Rect(0, 0, 10, 6)), src(cv::Rect(0, 0, 10, 6))));
  // Everything below the 6 real luma rows is still zero, so no chroma was written for the
  // unsupported type.
  EXPECT_EQ(cv::countNonZero(dst.rowRange(6, 18)), 0);
}

TEST_F(BlurStageTest, CopyOriFrameStaysInsideSmallMatrices) {
  // Real and stored sizes that claim more than the matrices hold.
  const cv::Mat src = PatternFrame(cv::Size(8, 4), 1);
  cv::Mat dst(6, 8, CV_8UC1, cv::Scalar(0));
  for (int type : {zq::Image::NV21, zq::Image::I420}) {
    SCOPED_TRACE(type);
    // The stored sizes differ, so this takes the region-by-region path with a claimed 64x64
    // region, while each matrix holds only 6 rows of 8 bytes. The copy has to be limited by the
    // matrices and not by the arguments.
    zq::stages::BlurStage::copyOriFrame(src, dst, cv::Size(64, 64), cv::Size(64, 64),
                                        cv::Size(32, 32), cv::Size(64, 64), type);
    // Here the sizes describe the matrices correctly, so afterwards the destination must equal the
    // source whatever the first call left in it.
    zq::stages::BlurStage::copyOriFrame(src, dst, cv::Size(8, 4), cv::Size(8, 4), cv::Size(8, 4),
                                        cv::Size(8, 4), type);
    EXPECT_TRUE(SameBytes(src, dst));
  }
}

// --- A synchronous chain --------------------------------------------------------

// The CoC and blur stages wired as the dual-camera manager wires them in
// synchronous mode: one publication of the depth record and the input runs
// both, and the output is the blur engine's.
TEST_F(BlurStageTest, SynchronousChainFromDepthToOutput) {
  ScopedAlgoConfig algo(0, 0, 1);
  // The CoC engine gets a probe of its own, so that its runs are counted apart from the blur
  // engine's.
  auto cocProbe = std::make_shared<EngineProbe>();
  auto& subject = DualSubject::instance();
  zq::stages::CocStage coc("COC_STAGE", false);
  coc.setEngine(MakeEngine(cocProbe));
  coc.setBlurVersion(1);
  zq::KRTBokehInitParams params = MakeInitParams(2);
  ASSERT_TRUE(coc.init(&params));
  auto blur = MakeReady<zq::stages::BlurStage>();
  // Each stage subscribes to both channels it reads, under one subscriber name. The blur stage's
  // second channel is the CoC stage's output, and that is what links the two.
  subject.subscribe("RTDOF_INPUT", &coc, true, "SUBSCRIBER_COC");
  subject.subscribe("DEPTH_STAGE", &coc, true, "SUBSCRIBER_COC");
  subject.subscribe("RTDOF_INPUT", blur.get(), true, "SUBSCRIBER_BLUR");
  subject.subscribe("COC_STAGE", blur.get(), true, "SUBSCRIBER_BLUR");
  // Declared after both stages and so destroyed before them, while the subscribers it may have to
  // deal with still exist.
  ScopedSubjectRelease<zq::RTDofData> release;
  subject.start();

  // The input goes first. The depth record that follows completes the CoC stage's pair, and the
  // CoC record published from there completes the blur stage's. Both engines are expected to run
  // exactly once over the two publications.
  subject.publish("RTDOF_INPUT", MakeDualInput(64, 48, 1, 5, 5));
  subject.publish("DEPTH_STAGE", MakeDualDepth(16, 12, 1));
  const auto out = subject.fetch_published_output();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(cocProbe->runs.load(), 1);
  EXPECT_EQ(probe_->runs.load(), 1);
  EXPECT_EQ(out->detect_status, 3);  // of the depth record, through the CoC record
  EXPECT_TRUE(SameBytes(out->images[0], cv::Mat(72, 64, CV_8UC1, cv::Scalar(probe_->fill))));
  {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    EXPECT_EQ(probe_->input.coc_img.size(), cv::Size(32, 24));  // down-sampled for version 1
  }
}

// --- Concurrency ----------------------------------------------------------------

// The owner replaces and re-initialises the engine while the parallel worker
// blurs: no engine call may overlap another call of the same engine or its
// deletion, and the frames keep coming out blurred.
TEST_F(BlurStageTest, ConcurrentConfigurationDuringParallelProcess) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "dual");
    ResetSubjects();
    // A new probe for each variant, so that the run, overlap and destruction counts start from
    // zero.
    auto probe = std::make_shared<EngineProbe>();
    // A slower run leaves more time in which a badly timed reset or init would overlap it.
    probe->run_sleep_us = 200;
    zq::KRTBokehInitParams params = MakeInitParams(2);
    // Declared before the two release guards, so on leaving the scope the guards are destroyed
    // first and the stage after them.
    std::unique_ptr<fw::StageObserver> observer;
    ScopedSubjectRelease<zq::RTDofData> releaseDual;
    ScopedSubjectRelease<zq::singlert::RTDofData> releaseSingle;
    std::function<void(int)> configure;
    std::function<void(int)> publish;
    if (single) {
      // The observer owns the stage. The raw pointer is kept because the closures need the
      // concrete type for resetEngine and init.
      auto* stage = new zq::singlert::BlurStage("OUTPUT", true);
      observer.reset(stage);
      configure = [stage, probe, &params](int round) {
        // Even rounds install a new engine before init, while odd rounds initialise the current
        // one again, so both kinds of change meet a running blur.
        if (round % 2 == 0) stage->resetEngine(MakeEngine(probe));
        EXPECT_TRUE(stage->init(&params));
      };
      auto& subject = SingleSubject::instance();
      subject.subscribe("RTDOF_INPUT", stage, true, "SUBSCRIBER_BLUR");
      subject.subscribe("COC_STAGE", stage, false, "SUBSCRIBER_BLUR");
      publish = [&subject](int f) {
        // The CoC record goes out first, so it is already there when the input of the same frame
        // arrives.
        subject.publish("COC_STAGE", MakeSingleCoc(32, 24, f));
        subject.publish("RTDOF_INPUT", MakeSingleInput(64, 48, f, 5, 5));
      };
    } else {
      auto* stage = new zq::stages::BlurStage("OUTPUT", true);
      observer.reset(stage);
      configure = [stage, probe, &params](int round) {
        if (round % 2 == 0) stage->resetEngine(MakeEngine(probe));
        EXPECT_TRUE(stage->init(&params));
      };
      auto& subject = DualSubject::instance();
      subject.subscribe("RTDOF_INPUT", stage, true, "SUBSCRIBER_BLUR");
      subject.subscribe("COC_STAGE", stage, false, "SUBSCRIBER_BLUR");
      publish = [&subject](int f) {
        subject.publish("COC_STAGE", MakeDualCoc(32, 24, f, 0));
        subject.publish("RTDOF_INPUT", MakeDualInput(64, 48, f, 5, 5));
      };
    }
    // Round 0 runs before the publisher starts, so the first frame already finds an initialised
    // engine.
    configure(0);

    std::atomic<bool> done{false};
    std::thread publisher([&] {
      // The upper limit ends the thread even if `done` is never set.
      for (int f = 0; !done.load() && f < 100000; ++f) {
        publish(f);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 1;
    // Runs until there have been at least 200 rounds and 50 blurred frames, with the deadline to
    // keep a stalled worker from hanging the test.
    while ((rounds < 200 || probe->runs.load() < 50) &&
           std::chrono::steady_clock::now() < deadline) {
      configure(rounds++);
      std::this_thread::sleep_for(std::chrono::microseconds(150));
    }
    done = true;
    publisher.join();
    // Stays empty if nothing was published, in which case the comparison below fails without a
    // null record being dereferenced.
    cv::Mat last;
    if (single) {
      const auto out = SingleSubject::instance().get_data("OUTPUT");
      if (out) last = out->images[0];
    } else {
      const auto out = DualSubject::instance().get_data("OUTPUT");
      if (out) last = out->images[0];
    }
    EXPECT_TRUE(SameBytes(last, cv::Mat(72, 64, CV_8UC1, cv::Scalar(probe->fill))));
    // The subjects are stopped before the stage is deleted, so that they no longer deliver records
    // to it.
    SingleSubject::instance().stop_and_release();
    DualSubject::instance().stop_and_release();
    // Deleting the stage also destroys its last engine, which the count of destroyed engines below
    // includes.
    observer.reset();

    EXPECT_GE(probe->runs.load(), 50);
    EXPECT_EQ(probe->overlaps.load(), 0);
    // `rounds` is the number of configure calls, numbered from 0, and the even ones each made an
    // engine. After 201 calls these are rounds 0, 2, ..., 200, which gives (201 + 1) / 2 = 101
    // engines, each destroyed once.
    EXPECT_EQ(probe->destroyed.load(), (rounds + 1) / 2);
  }
}

}  // namespace
