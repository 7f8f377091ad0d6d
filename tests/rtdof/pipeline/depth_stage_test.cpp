// The dual-camera depth stage driven directly with a test-double depth engine
// and rectification manager: the key-frame gate, the frame checks, the
// rotations, occlusion and distance status, the published record, the
// configuration calls and every reason to drop a frame.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cvhpc/hpc_utils.h"
#include "imagehelper/mat_utils.h"
#include "rectification/rectify_manager.h"
#include "rtdof/pipeline/bokeh_stage_test_support.h"
#include "rtdof/pipeline/depth_stage_fixture.h"
#include "support/depth_params_checks.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/thread_limit.h"

namespace zqtest {
namespace {

using zq::stages::DepthStage;

constexpr int kW = 640;
constexpr int kH = 480;
// Rectification size as the camera document gives it, in the orientation of
// the module's images (the fixture's DefaultRunParams).
constexpr int kRectW = 320;
constexpr int kRectH = 240;

// ---- Key-frame gate -----------------------------------------------------------

enum class Scene { kA, kAMoved, kFlat };

struct GateStep {
  int frame;
  Scene scene;
  bool published;
  int motion;  // the gate's motion result for the frame
};

struct GateCase {
  const char* name;
  int start;
  int wait;
  int small;
  std::vector<GateStep> steps;
};

class DepthStageGateTest : public DepthStageFixture,
                           public ::testing::WithParamInterface<GateCase> {};

TEST_P(DepthStageGateTest, FollowsTheKeyFrameTable) {
  const GateCase& c = GetParam();
  StageSettings s;
  s.kframe_start = c.start;
  s.kframe_wait = c.wait;
  s.kframe_small = c.small;
  ApplySettings(s);

  const cv::Mat a = BlobTexture(kH + 40, kW + 40, 11);
  const cv::Mat sceneA = a(cv::Rect(20, 20, kW, kH)).clone();
  const cv::Mat sceneMoved = a(cv::Rect(0, 0, kW, kH)).clone();  // 20 pixels right and down
  const cv::Mat flat(kH, kW, CV_8UC1, cv::Scalar(90));
  for (const GateStep& step : c.steps) {
    SCOPED_TRACE("frame " + std::to_string(step.frame));
    const cv::Mat& luma = step.scene == Scene::kA        ? sceneA
                          : step.scene == Scene::kAMoved ? sceneMoved
                                                         : flat;
    logs_.Clear();
    const int runsBefore = engine_->run_calls.load();
    const auto published = Run(InputRecord(step.frame, luma, luma, kRectW, kRectH));
    EXPECT_EQ(published != nullptr, step.published);
    EXPECT_EQ(engine_->run_calls.load() - runsBefore, step.published ? 1 : 0);
    EXPECT_EQ(LastMotion(), step.motion);
  }
}

const GateCase kGateCases[] = {
    // Up to KFRAME_START_FRAME every frame is processed untested; then a static
    // scene gives exactly KFRAME_SMALL_FRAME more frames, and every multiple of
    // KFRAME_WAIT_FRAME is processed untested, which restarts the count.
    {"StaticScene",
     2,
     10,
     3,
     {{1, Scene::kA, true, 1},
      {2, Scene::kA, true, 1},
      {3, Scene::kA, true, 0},
      {4, Scene::kA, true, 0},
      {5, Scene::kA, true, 0},
      {6, Scene::kA, false, 0},
      {7, Scene::kA, false, 0},
      {9, Scene::kA, false, 0},
      {10, Scene::kA, true, 1},
      {11, Scene::kA, true, 0},
      {12, Scene::kA, true, 0},
      {13, Scene::kA, true, 0},
      {14, Scene::kA, false, 0}}},
    // KFRAME_SMALL_FRAME 0: static frames are dropped at once.
    {"NoSmallFrames",
     1,
     100,
     0,
     {{1, Scene::kA, true, 1}, {2, Scene::kA, false, 0}, {3, Scene::kA, false, 0}}},
    // Motion is processed and restarts the static count; the processed frame
    // becomes the new reference.
    {"MotionRefreshesTheReference",
     1,
     100,
     1,
     {{1, Scene::kA, true, 1},
      {2, Scene::kA, true, 0},
      {3, Scene::kA, false, 0},
      {4, Scene::kAMoved, true, 3},
      {5, Scene::kAMoved, true, 0},
      {6, Scene::kAMoved, false, 0}}},
    // Motion result 2: frame 30 (a multiple of 3) takes the flat frame as the
    // reference, so 31 and 32 find no corners; 31 does not refresh, 33 does,
    // and 34 is static against it. None of 30 to 33 is published.
    {"TooFewFeatures",
     28,
     100,
     100,
     {{28, Scene::kA, true, 1},
      {29, Scene::kA, true, 0},
      {30, Scene::kFlat, false, 2},
      {31, Scene::kA, false, 2},
      {32, Scene::kA, false, 2},
      {33, Scene::kA, false, 2},
      {34, Scene::kA, true, 0}}},
    // KFRAME_WAIT_FRAME 0 or 1 switches the motion test off.
    {"WaitZero",
     0,
     0,
     0,
     {{1, Scene::kA, true, 1}, {2, Scene::kA, true, 1}, {3, Scene::kA, true, 1}}},
    {"WaitOne",
     0,
     1,
     0,
     {{1, Scene::kA, true, 1}, {2, Scene::kA, true, 1}, {3, Scene::kA, true, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Table, DepthStageGateTest, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                           return std::string(info.param.name);
                         });

class DepthStageTest : public DepthStageFixture {};

TEST_F(DepthStageTest, DepthStoppedFramePublishesNothingAndKeepsTheGateState) {
  StageSettings s;
  s.kframe_start = 1;
  s.kframe_wait = 100;
  s.kframe_small = 1;
  ApplySettings(s);
  const cv::Mat a = BlobTexture(kH, kW, 3);
  const cv::Mat other = BlobTexture(kH, kW, 4);

  ASSERT_NE(Run(InputRecord(1, a, a, kRectW, kRectH)), nullptr);  // reference a
  ASSERT_NE(Run(InputRecord(2, a, a, kRectW, kRectH)), nullptr);  // static, count 1
  logs_.Clear();
  zq::RTDofData paused = InputRecord(3, other, other, kRectW, kRectH);
  paused.stop_depth = true;
  EXPECT_EQ(Run(paused), nullptr);
  EXPECT_NE(logs_.Find("skip_flow_on", kDebug), nullptr);
  EXPECT_EQ(LastMotion(), -1);  // the gate did not run
  EXPECT_EQ(engine_->run_calls.load(), 2);
  // Still static against a, and the count of 1 drops the frame: neither the
  // reference nor the count moved.
  EXPECT_EQ(Run(InputRecord(4, a, a, kRectW, kRectH)), nullptr);
  EXPECT_EQ(LastMotion(), 0);
}

TEST_F(DepthStageTest, SetDepthParamsForcesTheNextFrameAndReachesTheEngine) {
  StageSettings s;
  s.kframe_start = 1;
  s.kframe_wait = 100;
  s.kframe_small = 0;
  ApplySettings(s);
  const cv::Mat a = BlobTexture(kH, kW, 5);
  ASSERT_NE(Run(InputRecord(1, a, a, kRectW, kRectH)), nullptr);
  ASSERT_EQ(Run(InputRecord(2, a, a, kRectW, kRectH)), nullptr);

  const NNDepthRuntimeParams params{99, 4, 5, 1, 3, 2.5f, 0.7f};
  stage_->setDepthParams(params);
  logs_.Clear();
  ASSERT_NE(Run(InputRecord(3, a, a, kRectW, kRectH)), nullptr);
  EXPECT_EQ(LastMotion(), 1);  // no reference: processed untested
  NNDepthRuntimeParams want = params;
  want.frame_num = 3;  // the frame count replaces the frame number
  EXPECT_TRUE(SameDepthParams(engine_->last_params, want));
}

TEST_F(DepthStageTest, EngineRunsWithTheStageDefaultsUntilSetDepthParams) {
  ASSERT_NE(Run(InputRecord(7, BlobTexture(kH, kW, 1), BlobTexture(kH, kW, 1), kRectW, kRectH)),
            nullptr);
  NNDepthRuntimeParams want;  // the record's defaults
  want.frame_num = 7;
  EXPECT_TRUE(SameDepthParams(engine_->last_params, want));
}

// ---- Published record ------------------------------------------------------------

TEST_F(DepthStageTest, PublishesLumaDepthCameraAndZeroMask) {
  const cv::Mat mainLuma = BlobTexture(kH, kW, 21);
  const cv::Mat auxLuma = BlobTexture(kH, kW, 22);
  zq::RTDofData in = InputRecord(12, mainLuma, auxLuma, kRectW, kRectH);
  in.focus_x = 100;
  in.focus_y = 50;
  in.f_number = 2.8f;
  const auto out = Run(in);
  ASSERT_NE(out, nullptr);

  EXPECT_EQ(out->frame_count, 12);
  EXPECT_EQ(out->focus_x, 100);
  EXPECT_EQ(out->focus_y, 50);
  EXPECT_EQ(out->f_number, 2.8f);
  EXPECT_EQ(out->rect_w, kRectW);
  EXPECT_EQ(out->detect_status, 0);
  EXPECT_FALSE(out->mask_valid);
  EXPECT_EQ(out->baseline, 12.5f);
  ASSERT_EQ(out->images.size(), 4u);

  // [0] main luma at the working size, also the rectification's main input.
  EXPECT_EQ(out->images[0].size(), cv::Size(320, 240));
  EXPECT_EQ(out->images[0].type(), CV_8UC1);
  // The luma plane of the frame resizer's NV21 output.
  cv::Mat resized(360, 320, CV_8UC1);
  cvhpc::resizeYUV420(in.images[0], resized, cv::Size(320, 360), 22);
  EXPECT_TRUE(SameBytes(out->images[0], resized(cv::Rect(0, 0, 320, 240))));
  EXPECT_TRUE(SameBytes(rectifier_->last_input.main_, out->images[0]));
  // The auxiliary input is the auxiliary luma at the working size.
  cv::Mat expectedAux;
  cv::resize(auxLuma, expectedAux, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SameBytes(rectifier_->last_input.aux_, expectedAux));
  EXPECT_EQ(rectifier_->last_run_params.ratio_params_.RECT_IMG_HEI, 240);

  // The engine saw the remapped BGR main view, the auxiliary luma and the
  // inverse map as third input.
  const NNDepthInputImgs& seen = engine_->last_input;
  EXPECT_EQ(seen.left_img.type(), CV_8UC3);
  EXPECT_EQ(seen.left_img.size(), cv::Size(320, 240));
  EXPECT_TRUE(SameBytes(seen.right_img, expectedAux));  // identity maps
  EXPECT_EQ(seen.remap_table.type(), CV_32FC2);
  EXPECT_TRUE(seen.extra_img1.empty());
  EXPECT_TRUE(seen.extra_img3.empty());

  // [1] the depth map, [2] the camera matrix, [3] zeros for the missing mask.
  EXPECT_EQ(out->images[1].size(), cv::Size(320, 240));
  EXPECT_TRUE(SameBytes(out->images[2], rectifier_->camera_main));
  EXPECT_EQ(out->images[3].type(), CV_8UC1);
  EXPECT_EQ(out->images[3].size(), out->images[1].size());
  EXPECT_EQ(cv::countNonZero(out->images[3]), 0);
}

TEST_F(DepthStageTest, PublishesTheEngineMask) {
  engine_->with_mask = true;
  const cv::Mat luma = BlobTexture(kH, kW, 2);
  const auto out = Run(InputRecord(1, luma, luma, kRectW, kRectH));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->mask_valid);
  EXPECT_EQ(cv::countNonZero(out->images[3] == 200), 320 * 240);
}

TEST_F(DepthStageTest, FullHdFrameWorksAtTheTurnedRectificationSize) {
  // A portrait module and rectified size (as the built-in document gives
  // them) with a landscape frame at rotation 0: the views take a quarter turn
  // to the rectified size, depth and luma come back in the frame's
  // orientation.
  zq::RectifyConfig config = DefaultRectifyConfig();
  std::swap(config.module_params_.IMG_WID_MAIN, config.module_params_.IMG_HEI_MAIN);
  std::swap(config.module_params_.IMG_WID_AUX, config.module_params_.IMG_HEI_AUX);
  ASSERT_TRUE(stage_->initRectify(config));
  zq::RectifyRunParams params = DefaultRunParams();
  params.ratio_params_.RECT_IMG_WID = 480;
  params.ratio_params_.RECT_IMG_HEI = 640;
  stage_->updateRectifyParams(params);
  const cv::Mat luma = BlobTexture(1080, 1920, 8);
  const auto out = Run(InputRecord(1, luma, luma, 480, 640));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(rectifier_->last_input.main_.size(), cv::Size(480, 640));
  EXPECT_EQ(engine_->last_input.left_img.size(), cv::Size(480, 640));
  EXPECT_EQ(out->images[0].size(), cv::Size(640, 480));
  EXPECT_EQ(out->images[1].size(), cv::Size(640, 480));
}

// ---- Frame rotation and the calibration rotation -------------------------------

struct RotationCase {
  const char* name;
  int board_type;
  int calib_rotation;
  int frame_rotation;
  int board_rotation;    // the frame rotation after the four-board calibration's
  int working_rotation;  // the turn the views take: a quarter more when across the size
  bool warning;          // "invalid calib rotation"
};

class DepthStageRotationTest : public DepthStageFixture,
                               public ::testing::WithParamInterface<RotationCase> {};

TEST_P(DepthStageRotationTest, TurnsTheViewsByTheWorkingRotation) {
  const RotationCase& c = GetParam();
  zq::RectifyConfig config = DefaultRectifyConfig();
  config.cali_params_.board_params.BOARD_TYPE = c.board_type;
  config.cali_params_.rotation = c.calib_rotation;
  config.cali_params_.module_params = config.module_params_;  // a four-board calibration's own
  ASSERT_TRUE(stage_->initRectify(config));

  const cv::Mat luma = BlobTexture(kH, kW, 31);
  const auto out = Run(InputRecord(1, luma, luma, kRectW, kRectH, c.frame_rotation));
  ASSERT_NE(out, nullptr);
  cv::Mat expected;
  ASSERT_TRUE(
      zq::MatTransformUtils::rotateClockwise(out->images[0].clone(), c.working_rotation, expected));
  // Whatever the rotation, the views have the rectified size.
  EXPECT_EQ(expected.size(), cv::Size(kRectW, kRectH));
  EXPECT_TRUE(SameBytes(rectifier_->last_input.main_, expected));
  EXPECT_EQ(engine_->last_input.left_img.size(), expected.size());
  // Luma and depth come back in the orientation of the incoming frame.
  EXPECT_EQ(out->images[0].size(), cv::Size(320, 240));
  EXPECT_EQ(out->images[1].size(), cv::Size(320, 240));
  EXPECT_EQ(logs_.Find("invalid calib rotation: ", kWarning) != nullptr, c.warning);
  const bool adjusted = c.board_type == 4 && c.calib_rotation != 0 && !c.warning;
  EXPECT_EQ(logs_.Find("four board calib, rot: " + std::to_string(c.board_rotation) +
                           ", calib: " + std::to_string(c.calib_rotation),
                       kDebug) != nullptr,
            adjusted);
  const bool quarter = c.working_rotation != c.board_rotation;
  EXPECT_EQ(logs_.Find("views turned to the rectified size, rot: " +
                           std::to_string(c.working_rotation),
                       kDebug) != nullptr,
            quarter);
}

const RotationCase kRotationCases[] = {
    {"Upright", 1, 0, 0, 0, 0, false},
    {"Frame90", 1, 0, 90, 90, 180, false},
    {"Frame180", 1, 0, 180, 180, 180, false},
    {"Frame270", 1, 0, 270, 270, 0, false},
    {"Frame360", 1, 0, 360, 360, 360, false},
    {"OtherBoardIgnoresCalibRotation", 1, 90, 0, 0, 0, false},
    {"FourBoardCalib90", 4, 90, 0, 270, 0, false},
    {"FourBoardCalib0", 4, 0, 90, 90, 180, false},
    {"FourBoardCalib270Frame90", 4, 270, 90, 180, 180, false},
    {"FourBoardCalib180Frame360", 4, 180, 360, 180, 180, false},
    {"FourBoardOddCalibRotation", 4, 45, 90, 90, 180, true},
    {"FourBoardCalib360", 4, 360, 0, 0, 0, true},
    {"FourBoardNegativeCalib", 4, -90, 0, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DepthStageRotationTest, ::testing::ValuesIn(kRotationCases),
                         [](const ::testing::TestParamInfo<RotationCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DepthStageTest, FourBoardCalibrationInTheOtherOrientationDropsTheFrame) {
  zq::RectifyConfig config = DefaultRectifyConfig();
  config.cali_params_.board_params.BOARD_TYPE = 4;
  config.module_params_.IMG_WID_MAIN = 3000;  // portrait calibration, landscape views
  config.module_params_.IMG_HEI_MAIN = 4000;
  ASSERT_TRUE(stage_->initRectify(config));
  const cv::Mat luma = BlobTexture(kH, kW, 1);
  EXPECT_EQ(Run(InputRecord(1, luma, luma, kRectW, kRectH)), nullptr);
  EXPECT_NE(logs_.Find("the direction of the input image diff with calib size.", kError), nullptr);
  EXPECT_EQ(rectifier_->run_calls.load(), 0);

  // The same for the auxiliary camera alone.
  config = DefaultRectifyConfig();
  config.cali_params_.board_params.BOARD_TYPE = 4;
  config.module_params_.IMG_WID_AUX = 1200;
  config.module_params_.IMG_HEI_AUX = 1600;
  ASSERT_TRUE(stage_->initRectify(config));
  logs_.Clear();
  EXPECT_EQ(Run(InputRecord(2, luma, luma, kRectW, kRectH)), nullptr);
  EXPECT_NE(logs_.Find("the direction of the input image diff with calib size.", kError), nullptr);
}

// ---- checkInput -------------------------------------------------------------------

struct CheckCase {
  const char* name;
  int images;      // how many of the two frames are given
  bool empty_aux;  // the auxiliary frame without data
  cv::Size main_size;
  cv::Size aux_size;
  cv::Size rect_size;
  int rotation;
  const char* message;  // null: accepted
};

class DepthStageCheckInputTest : public DepthStageFixture,
                                 public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DepthStageCheckInputTest, AcceptsOrRefusesWithItsMessage) {
  const CheckCase& c = GetParam();
  std::vector<cv::Mat> images;
  const cv::Mat main(480 * 3 / 2, 640, CV_8UC1, cv::Scalar(1));
  const cv::Mat aux(240 * 3 / 2, 320, CV_8UC1, cv::Scalar(2));
  if (c.images > 0) images.push_back(main);
  if (c.images > 1) images.push_back(c.empty_aux ? cv::Mat() : aux);
  cv::Mat outMain;
  cv::Mat outAux;
  const bool ok =
      stage_->checkInput(images, c.main_size, c.aux_size, c.rect_size, c.rotation, outMain, outAux);
  EXPECT_EQ(ok, c.message == nullptr);
  if (c.message != nullptr) {
    EXPECT_NE(logs_.Find(c.message, kError), nullptr) << c.message;
    EXPECT_EQ(logs_.Count("", kError), 1u);
  } else {
    EXPECT_EQ(outMain.data, main.data);  // shared headers
    EXPECT_EQ(outAux.data, aux.data);
    EXPECT_EQ(logs_.Count("", kError), 0u);
  }
}

const cv::Size kMain(640, 480);
const cv::Size kAux(320, 240);
const cv::Size kRect(320, 240);
const CheckCase kCheckCases[] = {
    {"Valid", 2, false, kMain, kAux, kRect, 0, nullptr},
    {"Rotation90", 2, false, kMain, kAux, kRect, 90, nullptr},
    {"Rotation270", 2, false, kMain, kAux, kRect, 270, nullptr},
    {"Rotation360", 2, false, kMain, kAux, kRect, 360, nullptr},
    {"SmallerRealSizes", 2, false, {1, 1}, {1, 1}, {1, 1}, 0, nullptr},
    {"NoImages", 0, false, kMain, kAux, kRect, 0, "need both main and aux image, may loss one!"},
    {"OneImage", 1, false, kMain, kAux, kRect, 0, "need both main and aux image, may loss one!"},
    {"EmptyAux", 2, true, kMain, kAux, kRect, 0, "invalid main or aux image!"},
    {"Rotation450", 2, false, kMain, kAux, kRect, 450, "invalid image rotation: 450!"},
    {"RotationMinus90", 2, false, kMain, kAux, kRect, -90, "invalid image rotation: -90!"},
    {"Rotation45", 2, false, kMain, kAux, kRect, 45, "invalid image rotation: 45!"},
    {"MainTooWide", 2, false, {641, 480}, kAux, kRect, 0, "invalid main or aux real size!"},
    {"MainTallerThanMatrix",
     2,
     false,
     {640, 721},
     kAux,
     kRect,
     0,
     "invalid main or aux real size!"},
    {"MainZeroWidth", 2, false, {0, 480}, kAux, kRect, 0, "invalid main or aux real size!"},
    {"AuxTooWide", 2, false, kMain, {321, 240}, kRect, 0, "invalid main or aux real size!"},
    {"AuxZeroHeight", 2, false, kMain, {320, 0}, kRect, 0, "invalid main or aux real size!"},
    {"RectZeroWidth", 2, false, kMain, kAux, {0, 240}, 0, "invalid rectify size!"},
    {"RectNegativeHeight", 2, false, kMain, kAux, {320, -1}, 0, "invalid rectify size!"},
};

INSTANTIATE_TEST_SUITE_P(Table, DepthStageCheckInputTest, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Occlusion and distance status -------------------------------------------------

struct StatusStep {
  int frame;
  int status;
  bool occlusion_tested;
  bool distance_measured;
};

struct StatusCase {
  const char* name;
  int detect_mode;
  bool occluded_aux;  // a flat, dark auxiliary view
  float baseline_mm;  // with a 2-pixel disparity: 50 -> 4.0 m, 20 -> 1.6 m, 3 -> 0.24 m
  std::vector<StatusStep> steps;
};

class DepthStageStatusTest : public DepthStageFixture,
                             public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DepthStageStatusTest, GivesTheDetectStatusFromTheRightFrame) {
  const StatusCase& c = GetParam();
  StageSettings s;
  s.detect_mode = c.detect_mode;  // gate off (wait 0), far 3.0 m, near 0.3 m
  ApplySettings(s);
  zq::RectifyConfig config = DefaultRectifyConfig();
  config.module_params_.BASELINE_X = c.baseline_mm;
  ASSERT_TRUE(stage_->initRectify(config));

  // 4 pixels of disparity at 640 x 480, 2 at the working size.
  const cv::Mat mainLuma = FineTexture(kH, kW, 41);
  const cv::Mat auxLuma =
      c.occluded_aux ? cv::Mat(kH, kW, CV_8UC1, cv::Scalar(40)) : ShiftLeft(mainLuma, 4);
  for (const StatusStep& step : c.steps) {
    SCOPED_TRACE("frame " + std::to_string(step.frame));
    logs_.Clear();
    const auto out = Run(InputRecord(step.frame, mainLuma, auxLuma, kRectW, kRectH));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->detect_status, step.status);
    EXPECT_EQ(logs_.Find("occ done, ret: ", kDebug) != nullptr, step.occlusion_tested);
    EXPECT_EQ(logs_.Find("dist done, ret: ", kDebug) != nullptr, step.distance_measured);
  }
  // The judge exists exactly when the mode asks for occlusion tests.
  const bool judge = c.detect_mode == 2 || c.detect_mode == 3;
  EXPECT_EQ(stage_->detectOcclusion(cv::Mat(), cv::Mat()), judge ? -1 : -2);
}

const StatusCase kStatusCases[] = {
    {"OcclusionFromFrame24", 2, true, 20.0f, {{23, 0, false, false}, {24, 2, true, false}}},
    {"ClearAuxIsNotOccluded", 2, false, 20.0f, {{24, 0, true, false}, {25, 0, true, false}}},
    {"OccludedSkipsDistance", 3, true, 50.0f, {{25, 2, true, false}}},
    {"FarFromFrame25", 1, false, 50.0f, {{24, 0, false, false}, {25, 3, false, true}}},
    {"NearFromFrame25", 1, false, 3.0f, {{24, 0, false, false}, {25, 4, false, true}}},
    {"InBetween", 1, false, 20.0f, {{25, 0, false, true}, {26, 0, false, true}}},
    {"BothChecksClearAndFar", 3, false, 50.0f, {{24, 0, true, false}, {25, 3, true, true}}},
    {"NoChecks", 0, true, 3.0f, {{24, 0, false, false}, {30, 0, false, false}}},
};

INSTANTIATE_TEST_SUITE_P(Table, DepthStageStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DepthStageTest, MeasuredDistanceMatchesTheShift) {
  StageSettings s;
  s.detect_mode = 1;
  ApplySettings(s);
  const cv::Mat mainLuma = FineTexture(kH, kW, 43);
  logs_.Clear();
  ASSERT_NE(Run(InputRecord(25, mainLuma, ShiftLeft(mainLuma, 4), kRectW, kRectH)), nullptr);
  // f = 2000 x 320 / 4000 = 160 pixels, B = 20 mm, xd = 2 pixels: 1.6 m.
  const zq_platform::LogRecord* r = logs_.Find("dist done, ret: ", kDebug);
  ASSERT_NE(r, nullptr);
  float distance = 0.0f;
  ASSERT_EQ(std::sscanf(r->text.c_str(), "dist done, ret: %f", &distance), 1);
  EXPECT_NEAR(distance, 1.6f, 0.1f);
}

// The distance is measured where the focus point lies in the turned views:
// a small patch of 2 pixels of disparity around that place, 6 pixels
// everywhere else (including where a counter-clockwise turn would put it).
class DepthStageFocusRotationTest : public DepthStageFixture,
                                    public ::testing::WithParamInterface<int> {};

TEST_P(DepthStageFocusRotationTest, MeasuresAtTheTurnedFocusPoint) {
  const int rotation = GetParam();
  StageSettings s;
  s.detect_mode = 1;
  ApplySettings(s);
  // The views keep the rectified size (landscape): a quarter turn more for
  // the frames that the rotation would stand upright.
  const int working = rotation % 180 == 0 ? rotation : (rotation + 90) % 360;
  const cv::Size viewSize(320, 240);
  // The frame's focus point (160, 120) at half size, turned clockwise.
  const cv::Point frameFocus(160, 120);
  const cv::Point half(frameFocus.x / 2, frameFocus.y / 2);
  const cv::Point inView = working == 180 ? cv::Point(319 - half.x, 239 - half.y) : half;
  const cv::Mat mainView = FineTexture(viewSize.height, viewSize.width, 81);
  cv::Mat auxView = ShiftLeft(mainView, 6);
  const cv::Rect patch(inView.x - 30, inView.y - 30, 60, 60);
  ShiftLeft(mainView, 2)(patch).copyTo(auxView(patch));

  // Back to the frame's orientation, at full size (pixel doubling survives
  // the stage's halving unchanged).
  cv::Mat mainFrame;
  cv::Mat auxFrame;
  ASSERT_TRUE(zq::MatTransformUtils::rotateAntiClockwise(mainView, working, mainFrame));
  ASSERT_TRUE(zq::MatTransformUtils::rotateAntiClockwise(auxView, working, auxFrame));
  cv::resize(mainFrame.clone(), mainFrame, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
  cv::resize(auxFrame.clone(), auxFrame, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
  zq::RTDofData in = InputRecord(25, mainFrame, auxFrame, kRectW, kRectH, rotation);
  in.focus_x = frameFocus.x;
  in.focus_y = frameFocus.y;
  logs_.Clear();
  ASSERT_NE(Run(in), nullptr);
  const zq_platform::LogRecord* r = logs_.Find("dist detect: baseline(", kDebug);
  ASSERT_NE(r, nullptr);
  float baseline = 0.0f;
  float focal = 0.0f;
  float xd = 0.0f;
  ASSERT_EQ(std::sscanf(r->text.c_str(), "dist detect: baseline(%f) * focus(%f) / xd(%f)",
                        &baseline, &focal, &xd),
            3);
  EXPECT_NEAR(xd, 2.0f, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Rotations, DepthStageFocusRotationTest,
                         ::testing::Values(0, 90, 180, 270));

TEST_F(DepthStageTest, InvalidGeometryLeavesTheStatusAtZero) {
  StageSettings s;
  s.detect_mode = 1;
  s.dist_near = 5.0;  // any measured distance below 5 m would give status 4
  ApplySettings(s);
  const cv::Mat mainLuma = FineTexture(kH, kW, 47);
  const cv::Mat auxLuma = ShiftLeft(mainLuma, 4);
  zq::RectifyConfig config = DefaultRectifyConfig();
  config.module_params_.CCD_MAIN = 0.0f;
  ASSERT_TRUE(stage_->initRectify(config));
  auto out = Run(InputRecord(25, mainLuma, auxLuma, kRectW, kRectH));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->detect_status, 0);
  EXPECT_NE(logs_.Find("dist done, ret: -1.000", kDebug), nullptr);

  ASSERT_TRUE(stage_->initRectify(DefaultRectifyConfig()));
  out = Run(InputRecord(26, mainLuma, auxLuma, kRectW, kRectH));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->detect_status, 4);  // 1.6 m
}

// ---- Dropped frames ------------------------------------------------------------------

struct DropCase {
  const char* name;
  std::function<void(zq::RTDofData&, IdentityRectifier&, FakeDepthEngine&)> setup;
  const char* message;
};

class DepthStageDropTest : public DepthStageFixture,
                           public ::testing::WithParamInterface<DropCase> {};

TEST_P(DepthStageDropTest, LogsTheReasonAndPublishesNothing) {
  const DropCase& c = GetParam();
  const cv::Mat luma = BlobTexture(kH, kW, 51);
  zq::RTDofData in = InputRecord(1, luma, luma, kRectW, kRectH);
  c.setup(in, *rectifier_, *engine_);
  EXPECT_EQ(Run(in), nullptr);
  EXPECT_NE(logs_.Find(c.message, kError), nullptr) << c.message;
}

const DropCase kDropCases[] = {
    {"OneImage",
     [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) { r.images.pop_back(); },
     "need both main and aux image, may loss one!"},
    {"EmptyMain",
     [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) { r.images[0] = cv::Mat(); },
     "invalid main or aux image!"},
    {"Rotation", [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) { r.rotation = 100; },
     "invalid image rotation: 100!"},
    {"RealSize",
     [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) { r.aux_real_w = 10000; },
     "invalid main or aux real size!"},
    {"RectifySize", [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) { r.rect_h = 0; },
     "invalid rectify size!"},
    {"RectifyRun", [](zq::RTDofData&, IdentityRectifier& m, FakeDepthEngine&) { m.run_result = 9; },
     "run rectify failed. ret: 9"},
    {"EmptyMainMap",
     [](zq::RTDofData&, IdentityRectifier& m, FakeDepthEngine&) { m.empty_main_map = true; },
     "run rectify failed map table empty (1, 0)"},
    {"EmptyAuxMap",
     [](zq::RTDofData&, IdentityRectifier& m, FakeDepthEngine&) { m.empty_aux_map = true; },
     "run rectify failed map table empty (0, 1)"},
    {"EngineRun",
     [](zq::RTDofData&, IdentityRectifier&, FakeDepthEngine& e) { e.run_result = 1001; },
     "generate disp failed, error code(1001)!"},
    {"EngineGivesNoDepth",
     [](zq::RTDofData&, IdentityRectifier&, FakeDepthEngine& e) {
       e.make_depth = [](const NNDepthInputImgs&) { return cv::Mat(); };
     },
     "generate disp failed, empty depth map!"},
    // An I420 frame whose working luma height is not a multiple of 4 makes
    // the frame resizer raise an OpenCV error; it must not leave the stage.
    {"ResizerError",
     [](zq::RTDofData& r, IdentityRectifier&, FakeDepthEngine&) {
       r.main_type = 7;
       r.rect_w = 238;
     },
     "process failed: "},
};

INSTANTIATE_TEST_SUITE_P(Table, DepthStageDropTest, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DepthStageTest, ChannelAndRecordFailuresDropTheFrame) {
  stage_->process({});
  EXPECT_NE(logs_.Find("invalid input channel id.", kError), nullptr);
  stage_->process({"NO_SUCH_CHANNEL"});
  EXPECT_NE(logs_.Find("invalid input data.", kError), nullptr);
  EXPECT_EQ(Subject().get_data("DEPTH_STAGE"), nullptr);
}

// ---- Configuration calls ------------------------------------------------------------

TEST_F(DepthStageTest, DepthEngineInitialisesOnceAndNeedsAModelPath) {
  // The fixture's init succeeded once.
  EXPECT_EQ(engine_->init_calls.load(), 1);
  EXPECT_EQ(engine_->init_model_dir, kModelDir);
  NNDepthInitParams again;
  again.model_dir = "/other";
  EXPECT_TRUE(stage_->initDepthEngine(again));
  EXPECT_EQ(engine_->init_calls.load(), 1);

  DepthStage fresh("DEPTH_STAGE", false);
  auto* engine = new FakeDepthEngine();
  fresh.setDepthEngine(engine);
  NNDepthInitParams none;
  logs_.Clear();
  EXPECT_FALSE(fresh.initDepthEngine(none));
  EXPECT_NE(logs_.Find("model path not set yet.", kWarning), nullptr);
  EXPECT_EQ(engine->init_calls.load(), 0);

  engine->init_result = 2002;
  NNDepthInitParams path;
  path.model_dir = kModelDir;
  EXPECT_FALSE(fresh.initDepthEngine(path));
  EXPECT_NE(logs_.Find("Init depth engine failed.", kError), nullptr);
  engine->init_result = 0;
  EXPECT_TRUE(fresh.initDepthEngine(path));  // a retry after a failure tries again
  EXPECT_EQ(engine->init_calls.load(), 2);

  DepthStage noEngine("DEPTH_STAGE", false);
  logs_.Clear();
  EXPECT_FALSE(noEngine.initDepthEngine(path));
  EXPECT_NE(logs_.Find("Init depth engine failed.", kError), nullptr);
}

TEST_F(DepthStageTest, FramesWaitForBothInits) {
  const cv::Mat luma = BlobTexture(kH, kW, 61);
  const zq::RTDofData in = InputRecord(1, luma, luma, kRectW, kRectH);
  stage_.reset();

  // Engine initialised, rectification not.
  stage_ = std::make_unique<DepthStage>("DEPTH_STAGE", false);
  auto* engine = new FakeDepthEngine();
  stage_->setDepthEngine(engine);
  stage_->setRectifyManager(new std::shared_ptr<zq::IRectificationManager>(rectifier_));
  stage_->updateRectifyParams(DefaultRunParams());
  NNDepthInitParams path;
  path.model_dir = kModelDir;
  ASSERT_TRUE(stage_->initDepthEngine(path));
  logs_.Clear();
  EXPECT_EQ(Run(in), nullptr);
  EXPECT_NE(logs_.Find("engine is not initialized.", kError), nullptr);

  // A failed rectification init keeps the stage idle; a later success
  // starts it; a failed re-initialisation stops it again.
  rectifier_->init_result = 3;
  EXPECT_FALSE(stage_->initRectify(DefaultRectifyConfig()));
  EXPECT_EQ(Run(in), nullptr);
  rectifier_->init_result = 0;
  EXPECT_TRUE(stage_->initRectify(DefaultRectifyConfig()));
  EXPECT_NE(Run(in), nullptr);
  rectifier_->init_result = 3;
  EXPECT_FALSE(stage_->initRectify(DefaultRectifyConfig()));
  logs_.Clear();
  EXPECT_EQ(Run(in), nullptr);
  EXPECT_NE(logs_.Find("engine is not initialized.", kError), nullptr);
  EXPECT_EQ(engine->run_calls.load(), 1);
}

TEST_F(DepthStageTest, WithoutARectificationManagerNothingIsProcessed) {
  const cv::Mat luma = BlobTexture(kH, kW, 62);
  const zq::RTDofData in = InputRecord(1, luma, luma, kRectW, kRectH);

  // A holder without a manager.
  stage_->setRectifyManager(new std::shared_ptr<zq::IRectificationManager>());
  EXPECT_FALSE(stage_->initRectify(DefaultRectifyConfig()));
  EXPECT_EQ(Run(in), nullptr);
  EXPECT_NE(logs_.Find("engine is not initialized.", kError), nullptr);

  stage_->setRectifyManager(nullptr);
  EXPECT_FALSE(stage_->initRectify(DefaultRectifyConfig()));
  logs_.Clear();
  EXPECT_EQ(Run(in), nullptr);
  EXPECT_NE(logs_.Find("engine is not initialized.", kError), nullptr);
}

TEST_F(DepthStageTest, InstallingReplacesAndDestroysThePrevious) {
  std::atomic<int> destroyed{0};
  stage_->setDepthEngine(new FakeDepthEngine(&destroyed));
  EXPECT_EQ(engines_destroyed_.load(), 1);  // the fixture's engine
  stage_->setDepthEngine(nullptr);
  EXPECT_EQ(destroyed.load(), 1);

  auto other = std::make_shared<IdentityRectifier>();
  EXPECT_EQ(rectifier_.use_count(), 2);
  stage_->setRectifyManager(new std::shared_ptr<zq::IRectificationManager>(other));
  EXPECT_EQ(rectifier_.use_count(), 1);  // the previous holder is gone
  EXPECT_EQ(other.use_count(), 2);
  stage_.reset();
  EXPECT_EQ(other.use_count(), 1);
}

TEST_F(DepthStageTest, RecordsAreCopiedIntoTheStage) {
  zq::RectifyConfig config = DefaultRectifyConfig();
  config.module_params_.MODULE_NAME = "S5K";
  config.golden_params_.GOLDEN_MAIN_FX = 1234.0f;
  config.cali_params_.checksum = 77;
  ASSERT_TRUE(stage_->initRectify(config));
  EXPECT_EQ(rectifier_->init_calls.load(), 2);
  EXPECT_EQ(rectifier_->last_config.module_params_.MODULE_NAME, "S5K");
  EXPECT_EQ(rectifier_->last_config.golden_params_.GOLDEN_MAIN_FX, 1234.0f);
  EXPECT_EQ(rectifier_->last_config.cali_params_.checksum, 77);

  zq::RectifyRunParams params = DefaultRunParams();
  params.rectify_params_.RECT_RECTIFY_MODE = 2;
  params.rectify_params_.VERSION_NAME = "rt";
  logs_.Clear();
  stage_->updateRectifyParams(params);
  const zq_platform::LogRecord* r =
      logs_.Find("rectify param updated, mode(0:calib, 1:uncalib, 2:auto): 2", kDebug);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tag.find("Depth_Stage"), std::string::npos);  // logged without the stage tag
  const cv::Mat luma = BlobTexture(kH, kW, 63);
  ASSERT_NE(Run(InputRecord(1, luma, luma, kRectW, kRectH)), nullptr);
  EXPECT_EQ(rectifier_->last_run_params.rectify_params_.VERSION_NAME, "rt");
  EXPECT_EQ(rectifier_->last_run_params.rectify_params_.RECT_RECTIFY_MODE, 2);
}

TEST_F(DepthStageTest, AuxiliaryFrameIsCroppedByTheRatioRecord) {
  zq::RectifyRunParams params = DefaultRunParams();
  params.ratio_params_.RECT_CROP_FLAG = -1;
  params.ratio_params_.CROP_IMG_WID_AUX = 800;  // half of the 1600 x 1200 camera
  params.ratio_params_.CROP_IMG_HEI_AUX = 600;
  stage_->updateRectifyParams(params);
  const cv::Mat mainLuma = BlobTexture(kH, kW, 64);
  const cv::Mat auxLuma = BlobTexture(kH, kW, 65);
  ASSERT_NE(Run(InputRecord(1, mainLuma, auxLuma, kRectW, kRectH)), nullptr);
  cv::Mat expected;
  cv::resize(auxLuma(cv::Rect(160, 120, 320, 240)), expected, cv::Size(320, 240), 0, 0,
             cv::INTER_LINEAR);
  EXPECT_TRUE(SameBytes(rectifier_->last_input.aux_, expected));
}

TEST_F(DepthStageTest, DumpsTheRectifiedPairAndTheDepthOfProcessedFrames) {
  StageSettings s;
  s.kframe_start = 1;
  s.kframe_wait = 100;
  s.kframe_small = 0;
  ApplySettings(s);
  zqtest::bokeh::ScopedStageDumps dumps;
  const cv::Mat luma = BlobTexture(kH, kW, 66);
  ASSERT_NE(Run(InputRecord(1, luma, luma, kRectW, kRectH, 180)), nullptr);
  const std::vector<std::string> files = dumps.Files();
  const char* names[] = {"0001_rectify_main_in", "0001_rectify_aux_in", "0001_rectify_main_out",
                         "0001_rectify_aux_out", "0001_Disp_depth"};
  for (const char* name : names) {
    EXPECT_TRUE(dumps.Has(name)) << name << " in " << testing::PrintToString(files);
  }
  // The incoming main frame is dumped with the turn the stage gave the views.
  EXPECT_TRUE(dumps.Has("_r180_0001_rectify_main_in")) << testing::PrintToString(files);
  EXPECT_EQ(files.size(), 5u);
  // A frame the gate drops dumps nothing.
  ASSERT_EQ(Run(InputRecord(2, luma, luma, kRectW, kRectH, 180)), nullptr);
  EXPECT_EQ(dumps.Files().size(), 5u);
}

TEST_F(DepthStageTest, ConstructionAndDestructionAreLogged) {
  {
    DepthStage stage("DEPTH_STAGE", false);
    EXPECT_NE(logs_.Find("channel_id: DEPTH_STAGE, parallel: 0", kDebug), nullptr);
  }
  EXPECT_NE(logs_.Find("Destroy depthStage!", kDebug), nullptr);
}

// ---- Concurrency ------------------------------------------------------------------

// Counts the records published on the channel it is subscribed to.
class CountingObserver : public fw::StageObserver {
 public:
  CountingObserver() : fw::StageObserver("COUNTER", false) {}
  void process(zq::StrList) override { count.fetch_add(1); }
  std::atomic<int> count{0};
};

TEST(DepthStageConcurrency, ConfigurationCallsDuringParallelProcess) {
  // OpenCV's own worker pool is not visible to the race detector; the server
  // runs OpenCV on one thread, and so does this test.
  const auto openCv = ScopedThreadLimit::OpenCvOnly(1);
  auto& subject = StageSubject<zq::RTDofData>::instance();
  subject.start();
  StageSettings s;
  s.detect_mode = 3;
  ApplySettings(s);
  std::atomic<int> destroyed{0};
  auto stage = std::make_unique<DepthStage>("DEPTH_STAGE", true);
  stage->setDepthEngine(new FakeDepthEngine(&destroyed));
  stage->setRectifyManager(
      new std::shared_ptr<zq::IRectificationManager>(std::make_shared<IdentityRectifier>()));
  stage->updateRectifyParams(DefaultRunParams());
  ASSERT_TRUE(stage->initRectify(DefaultRectifyConfig()));
  NNDepthInitParams path;
  path.model_dir = "/data/models";
  ASSERT_TRUE(stage->initDepthEngine(path));
  CountingObserver counter;
  subject.subscribe("RTDOF_INPUT", stage.get(), true, "SUBSCRIBER_DEPTH");
  subject.subscribe("DEPTH_STAGE", &counter, true, "SUBSCRIBER_COUNTER");

  const cv::Mat luma = FineTexture(kH, kW, 71);
  const cv::Mat aux = ShiftLeft(luma, 4);
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (int frame = 20; frame < 80; ++frame) {
      subject.publish("RTDOF_INPUT", InputRecord(frame, luma, aux, kRectW, kRectH));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done.store(true);
  });
  int round = 0;
  while (!done.load()) {
    zq::RectifyRunParams params = DefaultRunParams();
    params.rectify_params_.RECT_RECTIFY_MODE = round % 3;
    stage->updateRectifyParams(params);
    zq::RectifyConfig config = DefaultRectifyConfig();
    config.module_params_.BASELINE_X = 10.0f + static_cast<float>(round % 5);
    EXPECT_TRUE(stage->initRectify(config));
    stage->setDepthParams(NNDepthRuntimeParams{round, 1, 3, 2, 1, 1.4f, 0.45f});
    EXPECT_TRUE(stage->initDepthEngine(path));
    if (round % 4 == 0) stage->setDepthEngine(new FakeDepthEngine(&destroyed));
    if (round % 6 == 0) {
      stage->setRectifyManager(
          new std::shared_ptr<zq::IRectificationManager>(std::make_shared<IdentityRectifier>()));
      EXPECT_TRUE(stage->initRectify(config));
    }
    ++round;
    std::this_thread::yield();
  }
  publisher.join();
  // The stage's worker may not have been scheduled yet on a loaded machine;
  // stopping drops its pending frame, so wait (bounded) for its first result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter.count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  subject.stop_and_release();
  stage.reset();
  EXPECT_GT(counter.count.load(), 0);
  EXPECT_GT(round, 0);
  ResetSettings();
}

}  // namespace
}  // namespace zqtest
