/*
 * Drives the single-camera depth stage through its publish and subscribe channels, with a test
 * double as the engine. A test builds the stage, publishes a record on RTDOF_INPUT and checks what
 * a recorder on DEPTH_STAGE received, what the engine double logged and which messages the stage
 * wrote. The channels belong to one shared subject, so the fixture refreshes it before a test and
 * makes it release the stage before the stage is destroyed. With parallel off, a frame is finished
 * when the publish call returns and can be checked at once; with parallel on, the test has to wait
 * for the recorder.
 */
#include "rtdof/pipeline/single_depth_stage.h"

#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "cvhpc/hpc_resize_yuv.h"
#include "imagehelper/mat_utils.h"
#include "single_test_support.h"
#include "support/depth_params_checks.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

using singletest::DepthEngineLog;
using singletest::FakeDepthEngine;
using singletest::InputRecord;
using singletest::RtSettings;
using singletest::SingleSubject;
using singletest::TexturedYuv;
using zq::singlert::DepthStage;
using zq::singlert::RTDofData;
using zqtest::SameBytes;

std::string Tag() { return singletest::LogTag("DepthStage"); }
constexpr NNModelInfo kGreyModel{64, 48, 1, 1};
constexpr NNModelInfo kColourModel{64, 48, 3, 1};

// The frame resized to the model size as the stage must do it.
cv::Mat ResizedFrame(const cv::Mat& frame, const NNModelInfo& info, int code) {
  // A 4:2:0 picture carries half as many chroma rows as luma rows below the luma, so a 64 x 48
  // model size needs a matrix of 72 rows by 64 columns.
  cv::Mat resized(info.input_height * 3 / 2, info.input_width, CV_8UC1);
  cvhpc::resizeYUV420(frame, resized, cv::Size(info.input_width, info.input_height * 3 / 2), code);
  return resized;
}

// Cuts the luma, the top input_height rows, out of the resized picture. The clone gives it its own
// memory instead of a view into the larger matrix.
cv::Mat ModelLuma(const cv::Mat& frame, const NNModelInfo& info, int code = cvhpc::kYuvNV21) {
  return ResizedFrame(frame, info, code)(cv::Rect(0, 0, info.input_width, info.input_height))
      .clone();
}

class SingleDepthStageTest : public ::testing::Test {
 protected:
  void SetUp() override { singletest::FreshSingleSubject(); }
  void TearDown() override {
    // The subject holds a plain pointer to the stage from Build, so it has to let go of it before
    // the reset below; otherwise it could still reach a destroyed stage.
    SingleSubject::instance().stop_and_release();
    stage_.reset();
    recorder_.reset();
    // Leaves the shared subject running again for whatever test comes next.
    SingleSubject::instance().start();
  }

  // A stage with a test-double engine, subscribed as the server does it, and
  // a recorder of its publications; initialised with a model directory when
  // `init` is set.
  void Build(bool parallel, NNModelInfo info, int initResult = 0, int runResult = 0,
             bool init = true) {
    // The assertion at the end of this helper ends the helper, not the calling test, when init
    // answers unexpectedly.
    stage_ = std::make_unique<DepthStage>("DEPTH_STAGE", parallel);
    // The stage takes the engine over, so engine_ dangles once the stage is destroyed or given
    // another engine. The log is shared and outlives both, which is why results are read from it.
    engine_ = new FakeDepthEngine(log_, info, initResult, runResult);
    stage_->setDepthEngine(engine_);
    SingleSubject::instance().subscribe("RTDOF_INPUT", stage_.get(), true, "SUBSCRIBER_DEPTH");
    // Created before a frame is published, so that no publication of the stage is missed.
    recorder_ = std::make_unique<singletest::ChannelRecorder>("DEPTH_STAGE");
    if (init) {
      NNDepthInitParams params{"/models/depth", 1, 2};
      ASSERT_EQ(stage_->init(params), initResult == 0);
    }
  }

  void Publish(const RTDofData& record) {
    SingleSubject::instance().publish("RTDOF_INPUT", record);
  }

  // Several tests look for messages of level 3. Members are built in this order and destroyed in
  // reverse, so the log level and the configuration are in place before a stage exists and outlast
  // it.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  singletest::ScopedRtConfig config_{RtSettings{}};
  std::shared_ptr<DepthEngineLog> log_ = std::make_shared<DepthEngineLog>();
  FakeDepthEngine* engine_ = nullptr;  // owned by the stage
  std::unique_ptr<DepthStage> stage_;
  std::unique_ptr<singletest::ChannelRecorder> recorder_;
};

TEST_F(SingleDepthStageTest, InitNeedsModelDirectoryAndInitialisesOnce) {
  Build(false, kGreyModel, 0, 0, false);
  zqtest::ScopedLogCapture logs;
  // A null directory is refused before the engine is called, and the refusal does not stick: the
  // next call with a directory succeeds.
  EXPECT_FALSE(stage_->init(NNDepthInitParams{nullptr, -1, -1}));
  EXPECT_NE(logs.Find("model path not set yet.", 5, Tag().c_str()), nullptr);
  EXPECT_EQ(log_->Inits(), 0);

  EXPECT_TRUE(stage_->init(NNDepthInitParams{"/models/a", -1, -1}));
  EXPECT_EQ(log_->Inits(), 1);
  EXPECT_EQ(log_->modelDir, "/models/a");
  EXPECT_NE(logs.Find("model info size(64, 48), channel(1, 1)", 3, Tag().c_str()), nullptr);

  // A repeated init returns true without reaching the engine, even with another directory: the
  // init count stays at 1, so /models/b is not loaded.
  EXPECT_TRUE(stage_->init(NNDepthInitParams{"/models/b", -1, -1}));
  EXPECT_EQ(log_->Inits(), 1);
}

TEST_F(SingleDepthStageTest, FailedInitIsSilentAndLeavesTheStageUnusable) {
  // The engine double answers 7 to its init. The stage turns that into false, and a message
  // appears only when a frame arrives, which is then dropped before the engine runs.
  Build(false, kGreyModel, 7, 0, false);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(stage_->init(NNDepthInitParams{"/models/a", -1, -1}));
  EXPECT_EQ(logs.Count("", 6, Tag().c_str()), 0u);
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  EXPECT_NE(logs.Find("depth engine is not initialized.", 6, Tag().c_str()), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(log_->Runs(), 0);
}

TEST_F(SingleDepthStageTest, NoEngineInstalledFailsInitAndDropsFrames) {
  // Build would install an engine, so the stage, its subscription and the recorder are set up by
  // hand here.
  stage_ = std::make_unique<DepthStage>("DEPTH_STAGE", false);
  SingleSubject::instance().subscribe("RTDOF_INPUT", stage_.get(), true, "SUBSCRIBER_DEPTH");
  recorder_ = std::make_unique<singletest::ChannelRecorder>("DEPTH_STAGE");
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(stage_->init(NNDepthInitParams{"/models/a", -1, -1}));
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  EXPECT_NE(logs.Find("depth engine is not initialized.", 6, Tag().c_str()), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
}

TEST_F(SingleDepthStageTest, PublishesModelSizeLumaAndDepthWithTheInputHeader) {
  Build(false, kGreyModel);
  const cv::Mat frame = TexturedYuv(160, 120);
  RTDofData in = InputRecord(frame, 3, 160, 120);
  // Values that differ from the 160 x 120 picture, so a header field recomputed from the picture
  // instead of copied from the input record would be noticed.
  in.main_stride_w = 176;
  in.out_real_w = 150;
  in.focus_x = 11;
  in.focus_y = 22;
  in.f_number = 4.5f;
  Publish(in);

  ASSERT_EQ(recorder_->Count(), 1u);
  const std::shared_ptr<RTDofData> out = recorder_->Last();
  EXPECT_EQ(out->frame_count, 3);
  EXPECT_EQ(out->main_stride_w, 176);
  EXPECT_EQ(out->out_real_w, 150);
  EXPECT_EQ(out->focus_x, 11);
  EXPECT_EQ(out->focus_y, 22);
  EXPECT_EQ(out->f_number, 4.5f);
  EXPECT_EQ(out->main_type, zq::Image::NV21);
  ASSERT_EQ(out->images.size(), 2u);
  const cv::Mat luma = ModelLuma(frame, kGreyModel);
  EXPECT_TRUE(SameBytes(out->images[0], luma));
  // The engine double's depth is its input plus one, so a luma value of 100 comes back as 101.
  // This ties the published depth to the very picture the engine was given.
  EXPECT_TRUE(SameBytes(out->images[1], luma + cv::Scalar(1)));

  ASSERT_EQ(log_->Runs(), 1);
  EXPECT_TRUE(SameBytes(log_->inputs[0], luma));
  NNDepthRuntimeParams want;  // the record's defaults
  // The frame number comes from the record's frame_count, 3 here. The other parameters keep their
  // defaults because setDepthParams was not called.
  want.frame_num = 3;
  EXPECT_TRUE(zqtest::SameDepthParams(log_->params[0], want));
}

TEST_F(SingleDepthStageTest, ThreeChannelModelGetsTheBgrFrameAtModelSize) {
  Build(false, kColourModel);
  const cv::Mat frame = TexturedYuv(160, 120);
  Publish(InputRecord(frame, 1, 160, 120));
  ASSERT_EQ(log_->Runs(), 1);
  cv::Mat bgr;
  // The resize comes first and the colour conversion second. Converting the full 160 x 120 frame
  // and resizing afterwards would interpolate other values, and the comparison is byte for byte.
  ASSERT_TRUE(zq::MatUtils::toBGR(ResizedFrame(frame, kColourModel, cvhpc::kYuvNV21),
                                  zq::Image::NV21, bgr));
  EXPECT_EQ(log_->inputs[0].type(), CV_8UC3);
  EXPECT_TRUE(SameBytes(log_->inputs[0], bgr));
  // The published luma is still the single-channel model-size luma.
  ASSERT_EQ(recorder_->Count(), 1u);
  EXPECT_TRUE(SameBytes(recorder_->Last()->images[0], ModelLuma(frame, kColourModel)));
}

TEST_F(SingleDepthStageTest, RotationTurnsTheNetworkInputAndTurnsTheDepthBack) {
  Build(false, kGreyModel);
  const cv::Mat frame = TexturedYuv(160, 120);
  const cv::Mat luma = ModelLuma(frame, kGreyModel);
  const int rotations[] = {0, 90, 180, 270};
  for (size_t i = 0; i < 4; ++i) {
    const int rotation = rotations[i];
    SCOPED_TRACE(rotation);
    Publish(InputRecord(frame, static_cast<int>(i) + 1, 160, 120, zq::Image::NV21, rotation));
    ASSERT_EQ(recorder_->Count(), i + 1);
    cv::Mat turned;
    // Quarter turns swap the sides: for 90 and 270 the 64 x 48 luma enters the network as 48 x 64.
    zq::MatTransformUtils::rotateClockwise(luma, rotation, turned);
    EXPECT_TRUE(SameBytes(log_->inputs[i], turned));
    const std::shared_ptr<RTDofData> out = recorder_->Last();
    EXPECT_EQ(out->rotation, rotation);
    EXPECT_TRUE(SameBytes(out->images[0], luma));  // unrotated
    // Adding one to a pixel does not depend on the orientation, so the depth matches the unrotated
    // luma plus one only if the stage turns the result back by the opposite angle.
    EXPECT_TRUE(SameBytes(out->images[1], luma + cv::Scalar(1)));
  }
}

TEST_F(SingleDepthStageTest, ImageTypeChoosesTheResizeLayout) {
  struct Case {
    int type;
    int code;
  };
  // The last three types have no resize layout of their own and fall back to NV21.
  const Case cases[] = {
      {zq::Image::NV12, cvhpc::kYuvNV12}, {zq::Image::NV21, cvhpc::kYuvNV21},
      {zq::Image::I420, cvhpc::kYuvI420}, {zq::Image::YV12, cvhpc::kYuvYV12},
      {zq::Image::GRAY, cvhpc::kYuvNV21}, {zq::Image::YUYV, cvhpc::kYuvNV21},
      {zq::Image::P010, cvhpc::kYuvNV21},
  };
  Build(false, kGreyModel);
  const cv::Mat frame = TexturedYuv(160, 120);
  // The planar and semi-planar luma kernels differ, so the layout shows.
  ASSERT_FALSE(SameBytes(ModelLuma(frame, kGreyModel, cvhpc::kYuvNV21),
                         ModelLuma(frame, kGreyModel, cvhpc::kYuvI420)));
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].type);
    Publish(InputRecord(frame, static_cast<int>(i) + 1, 160, 120, cases[i].type));
    ASSERT_EQ(recorder_->Count(), i + 1);
    EXPECT_TRUE(
        SameBytes(recorder_->Last()->images[0], ModelLuma(frame, kGreyModel, cases[i].code)));
  }
}

TEST_F(SingleDepthStageTest, StopDepthFlagSkipsTheFrame) {
  Build(false, kGreyModel);
  RTDofData in = InputRecord(TexturedYuv(160, 120), 1, 160, 120);
  // The record is valid in every other respect, so the flag alone accounts for the missing engine
  // run and publication. The message is a level 3 one, since a skip on request is not an error.
  in.stop_depth = true;
  zqtest::ScopedLogCapture logs;
  Publish(in);
  EXPECT_NE(logs.Find("skip_flow_on skip depth!", 3, Tag().c_str()), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(log_->Runs(), 0);
}

TEST_F(SingleDepthStageTest, MissingImageOrBadRealSizeDropsTheFrame) {
  Build(false, kGreyModel);
  const cv::Mat frame = TexturedYuv(160, 120);  // 180 rows
  struct Case {
    const char* name;
    int images;  // 0: none, 1: an empty matrix, 2: the frame
    int w;
    int h;
    const char* message;
  };
  // The upper limits are the size of the matrix itself: 160 columns, and 120 * 3 / 2 = 180 rows
  // with the chroma included. 161 and 181 are the first values past them.
  const Case cases[] = {
      {"no image", 0, 160, 120, "input src image is empty!"},
      {"empty image", 1, 160, 120, "input src image is empty!"},
      {"zero width", 2, 0, 120, "main image real size is invalid."},
      {"wider than the matrix", 2, 161, 120, "main image real size is invalid."},
      {"zero height", 2, 160, 0, "main image real size is invalid."},
      {"taller than the matrix", 2, 160, 181, "main image real size is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTDofData in = InputRecord(frame, 1, c.w, c.h);
    // InputRecord has already put the frame in, so the list is emptied and refilled as the case
    // asks.
    in.images.clear();
    if (c.images == 1) in.images.push_back(cv::Mat());
    if (c.images == 2) in.images.push_back(frame);
    zqtest::ScopedLogCapture logs;
    Publish(in);
    EXPECT_NE(logs.Find(c.message, 6, Tag().c_str()), nullptr);
  }
  // Counted once after the loop: none of the six cases may have published or reached the engine.
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(log_->Runs(), 0);
}

TEST_F(SingleDepthStageTest, ModelWithoutSizeDropsTheFrameWithAMessage) {
  // The engine's init succeeds although it reports no size, so the stage checks the model size
  // when a frame arrives and not at init.
  Build(false, NNModelInfo{-1, -1, -1, -1});
  zqtest::ScopedLogCapture logs;
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  EXPECT_NE(logs.Find("model input size(-1, -1) is invalid, frame dropped.", 6, Tag().c_str()),
            nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
  EXPECT_EQ(log_->Runs(), 0);
}

TEST_F(SingleDepthStageTest, EngineFailurePublishesNothing) {
  // Init succeeds and the run answers 1001. The code has to appear in the message, and the stage
  // publishes no record rather than one without a depth.
  Build(false, kGreyModel, 0, 1001);
  zqtest::ScopedLogCapture logs;
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  EXPECT_NE(logs.Find("generate disp failed, error code(1001)!", 6, Tag().c_str()), nullptr);
  EXPECT_EQ(recorder_->Count(), 0u);
}

TEST_F(SingleDepthStageTest, StaticFramesAfterTheStartFramesAreDropped) {
  RtSettings settings;
  settings.kframeWait = 10;
  // The first two frames are exempt from the motion test, so they are processed even though they
  // show the same picture.
  settings.kframeStart = 2;
  config_.Set(settings);
  Build(false, kGreyModel);
  const cv::Mat still = TexturedYuv(320, 240, 0, 7, 32);
  // The same texture settings as the still picture except for the third argument, 48 instead of 0,
  // which is enough for the stage to see motion.
  const cv::Mat moved = TexturedYuv(320, 240, 48, 7, 32);
  struct Step {
    const cv::Mat* frame;
    bool published;
  };
  // Frames 1 and 2 are not tested; 3..5 are static; 6 moved; 7 static again.
  const Step steps[] = {{&still, true},  {&still, true}, {&still, false}, {&still, false},
                        {&still, false}, {&moved, true}, {&moved, false}};
  size_t expected = 0;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 1);
    zqtest::ScopedLogCapture logs;
    Publish(InputRecord(*steps[i].frame, i + 1, 320, 240));
    if (steps[i].published) ++expected;
    EXPECT_EQ(recorder_->Count(), expected);
    const std::string start = "frame count=" + std::to_string(i + 1) + ", frame motion start = ";
    EXPECT_NE(logs.Find(start, 3, Tag().c_str()), nullptr);
    // A dropped frame logs the start of the motion test but not its end, so the two messages tell
    // a static frame from one that went on to the engine.
    EXPECT_EQ(logs.Count("frame motion end = ", 3, Tag().c_str()), steps[i].published ? 1u : 0u);
  }
  // These are frames 1, 2 and 6. Frame 7 equals frame 6 and differs from frame 1, so its drop
  // shows that the reference had moved on to the changed picture.
  EXPECT_EQ(log_->Runs(), 3);
}

TEST_F(SingleDepthStageTest, WaitFrameBelowTwoSkipsTheMotionTestAndKeepsNoReference) {
  RtSettings settings;
  settings.kframeWait = 1;
  config_.Set(settings);
  Build(false, kGreyModel);
  const cv::Mat still = TexturedYuv(320, 240, 0, 7, 32);
  // With the motion test off, four identical pictures are all processed.
  for (int i = 1; i <= 4; ++i) Publish(InputRecord(still, i, 320, 240));
  EXPECT_EQ(recorder_->Count(), 4u);

  // With the test switched on again the first frame finds no reference
  // (motion result 1) and is processed although it is the same picture.
  settings.kframeWait = 10;
  config_.Set(settings);
  Publish(InputRecord(still, 5, 320, 240));
  EXPECT_EQ(recorder_->Count(), 5u);
  // Frame 5 has become the reference by now, so the same picture as frame 6 is static and the
  // count stays at 5.
  Publish(InputRecord(still, 6, 320, 240));
  EXPECT_EQ(recorder_->Count(), 5u);
}

TEST_F(SingleDepthStageTest, NewDepthParamsReachTheEngineAndKeepTheReference) {
  RtSettings settings;
  settings.kframeWait = 10;
  config_.Set(settings);
  Build(false, kGreyModel);
  const cv::Mat still = TexturedYuv(320, 240, 0, 7, 32);
  Publish(InputRecord(still, 1, 320, 240));
  ASSERT_EQ(recorder_->Count(), 1u);

  const NNDepthRuntimeParams params{99, 5, 7, 1, 4, 2.0f, 0.25f};
  // Setting parameters must not clear the motion reference. If it did, frame 2 would find none,
  // count as motion and be published.
  stage_->setDepthParams(params);
  Publish(InputRecord(still, 2, 320, 240));  // still static against the kept reference
  EXPECT_EQ(recorder_->Count(), 1u);

  // Frame 2 was dropped before the engine, so a changed picture is needed to carry the new
  // parameters there.
  Publish(InputRecord(TexturedYuv(320, 240, 48, 7, 32), 3, 320, 240));
  ASSERT_EQ(recorder_->Count(), 2u);
  NNDepthRuntimeParams want = params;
  want.frame_num = 3;  // the frame count replaces the frame number
  EXPECT_TRUE(zqtest::SameDepthParams(log_->params.back(), want));
}

TEST_F(SingleDepthStageTest, ReplacingTheEngineDestroysTheOldOne) {
  Build(false, kGreyModel);
  // A second log tells the engines apart: log_ follows the old one and other the new one.
  auto other = std::make_shared<DepthEngineLog>();
  stage_->setDepthEngine(new FakeDepthEngine(other, kGreyModel));
  // The old engine is destroyed inside setDepthEngine, so engine_ must not be used from here on.
  EXPECT_EQ(log_->destroyed.load(), 1);
  // The stage stays ready: the new engine is used as it is.
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  EXPECT_EQ(other->Runs(), 1);
  SingleSubject::instance().stop_and_release();  // forget the stage before it goes
  stage_.reset();
  EXPECT_EQ(other->destroyed.load(), 1);
}

TEST_F(SingleDepthStageTest, DumpSwitchWritesTheDepthMapUnderTheFrameCount) {
  zqtest::TempDir dir;
  zqtest::ScopedProperty path("debug.zq.dump.path", dir.path());
  zqtest::ScopedProperty dump("debug.zq.dump", std::to_string(zq::kDumpStages));
  zqtest::ScopedProperty security("debug.zq.dump.security", "off");  // a sensitive id
  // Comes after the properties are set and before the stage is built, so that they are read afresh
  // and not taken from settings cached earlier.
  zq::DisableDebugCache();
  Build(false, kGreyModel);
  Publish(InputRecord(TexturedYuv(160, 120), 7, 160, 120));
  ASSERT_EQ(recorder_->Count(), 1u);
  std::vector<std::string> names;
  std::error_code error;
  // With the error code argument a missing directory gives an empty list instead of an exception,
  // and the size check below then reports it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/zqDump", error)) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // The frame count 7 is written with four digits at the front of the depth map's name.
  EXPECT_NE(names[0].find("0007_Disp_depth"), std::string::npos) << names[0];
}

TEST_F(SingleDepthStageTest, TheThreadRunningTheStageGetsNicePlusTwenty) {
  Build(false, kGreyModel);
  int before = 0;
  int during = 0;
  int after = 0;
  // The stage is synchronous, so this runs on the publishing thread and reads that thread's nice
  // value in the middle of a frame.
  engine_->onRun = [&] { during = getpriority(PRIO_PROCESS, 0); };
  // A thread of its own takes the lowered priority with it when it ends; on the test's thread it
  // would slow down the tests that follow.
  std::thread publisher([&] {
    setpriority(PRIO_PROCESS, 0, 0);  // may fail without the right; checked below
    before = getpriority(PRIO_PROCESS, 0);
    Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
    after = getpriority(PRIO_PROCESS, 0);
  });
  publisher.join();
  // From 19 there is no room to see a change. From any start between 0 and 18, adding twenty ends
  // at the cap of 19.
  if (before == 19) GTEST_SKIP() << "the thread already runs at the lowest priority";
  EXPECT_EQ(during, 19);  // the kernel caps nice at 19
  EXPECT_EQ(after, 19);   // and the thread keeps it
}

TEST_F(SingleDepthStageTest, ParallelStageProcessesOnItsWorker) {
  Build(true, kGreyModel);
  std::thread::id runner;
  engine_->onRun = [&] { runner = std::this_thread::get_id(); };
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  // Publish returns without waiting for the worker. The engine hook sets runner before the stage
  // publishes, so it has its value once the recorder has seen the result.
  ASSERT_TRUE(recorder_->WaitFor(1));
  EXPECT_NE(runner, std::this_thread::get_id());
}

TEST_F(SingleDepthStageTest, DestructionWaitsForARunningFrameAndJoinsTheWorker) {
  // Threads are counted by name, so a worker left over from another test would spoil the counts
  // below.
  ASSERT_EQ(singletest::ThreadsNamed("DEPTH_STAGE"), 0);
  // Subscribed on its own rather than through the channel set, so that the
  // test may destroy it while the channel set lives on.
  auto stage = std::make_unique<DepthStage>("DEPTH_STAGE", true);
  // The constructor itself starts the worker of a parallel stage, before an engine or a
  // subscription exists.
  EXPECT_EQ(singletest::WaitForThreadsNamed("DEPTH_STAGE", 1), 1);
  auto* engine = new FakeDepthEngine(log_, kGreyModel);
  stage->setDepthEngine(engine);
  ASSERT_TRUE(stage->init(NNDepthInitParams{"/models/depth", -1, -1}));
  stage->subscribe("RTDOF_INPUT", true);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  engine->onRun = [&] {
    // A promise can be set once, so a second engine run would throw here; the single published
    // frame must run once.
    entered.set_value();
    released.wait();
  };
  Publish(InputRecord(TexturedYuv(160, 120), 1, 160, 120));
  // The channel set does not know this stage, so the test wakes it by hand, after the record has
  // been published.
  stage->notify("RTDOF_INPUT");
  entered.get_future().wait();

  // The reset blocks until the frame is done, and the frame waits for this thread to release it.
  // Calling reset here directly would deadlock.
  std::future<void> destroyed = std::async(std::launch::async, [&stage] { stage.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The engine must still exist while its run is in progress, although destruction of the stage
  // has begun.
  EXPECT_EQ(log_->destroyed.load(), 0);
  release.set_value();
  destroyed.get();
  EXPECT_EQ(log_->destroyed.load(), 1);
  EXPECT_EQ(log_->Runs(), 1);
  EXPECT_EQ(singletest::WaitForThreadsNamed("DEPTH_STAGE", 0), 0);
}

// Configuration calls from the caller's thread while the worker processes
// frames: they are serialised with the frame work (run under TSan).
TEST_F(SingleDepthStageTest, ConcurrentConfigurationDuringParallelFrames) {
  Build(true, kGreyModel);
  std::atomic<bool> done{false};
  std::thread configurer([&] {
    int i = 0;
    while (!done.load()) {
      stage_->setDepthParams(NNDepthRuntimeParams{0, 1 + i % 3, 3, 1, 2, 1.4f, 0.45f});
      stage_->init(NNDepthInitParams{"/models/depth", i, i});
      if (i % 16 == 0) {
        auto fresh = std::make_shared<DepthEngineLog>();
        auto* engine = new FakeDepthEngine(fresh, kGreyModel);
        NNDepthInitParams p{"/m", -1, -1};
        // The stage already counts as initialised and uses a replacement as it is, so the engine
        // is initialised before it is handed over.
        engine->Init(&p);
        stage_->setDepthEngine(engine);
      }
      ++i;
      std::this_thread::yield();
    }
  });
  const cv::Mat frame = TexturedYuv(160, 120);
  for (int i = 1; i <= 200; ++i) Publish(InputRecord(frame, i, 160, 120));
  // The last frame is always processed: the worker merges earlier ones.
  const bool ok = recorder_->WaitFor(1);
  // The configuring thread is joined before the result is checked and before teardown destroys the
  // stage it is still calling.
  done.store(true);
  configurer.join();
  EXPECT_TRUE(ok);
}

}  // namespace
