// zq::RectifyJacobianManager::rectifyV2 on matched points made here: the error
// test (limit, output-map rounding, non-finite errors), what an accepted
// result leaves in the engine and the output record, and that a rejected one
// leaves everything as it was.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_rig.h"
#include "support/dump_fixture.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zqtest {
namespace {

using zq::RectifyJacobianManager;

double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da;
  cv::Mat db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da, db, cv::NORM_INF);
}

// ---- The error test -------------------------------------------------------------

struct GateCase {
  float error;
  float limit;
  float outputMaps;
  bool accepted;
};

TEST(RectifyV2Gate, AcceptsByTheLimitAndTheOutputMaps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const GateCase cases[] = {
      {2.0f, 2.0f, 0.0f, true},    // equal to the limit: accepted (strictly greater fails)
      {1.99f, 2.0f, 0.0f, true},   // below
      {2.01f, 2.0f, 0.0f, false},  // above with the output maps off
      {2.01f, 2.0f, 0.5f, true},   // 0.5 rounds away from zero: maps on
      {2.01f, 2.0f, 0.4f, false},  // 0.4 rounds to 0: maps off
      {2.01f, 2.0f, -0.5f, true},  // -0.5 rounds to -1: not 0
      {50.0f, 2.0f, 1.0f, true},   // any finite error with the maps on
      {nan, 2.0f, 1.0f, false},    // a non-finite error is never accepted
      {inf, 2.0f, 1.0f, false},   {-inf, 2.0f, 0.0f, false},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << " / " << c.limit << " maps " << c.outputMaps);
    zq::RectifyParams s;
    s.RECT_ERROR = c.limit;
    s.RECT_OUTPUT_MAPS = c.outputMaps;
    EXPECT_EQ(RectifyJacobianManager::AcceptsRectification(s, c.error), c.accepted);
  }
}

// ---- The step on points made here ---------------------------------------------------

constexpr double kDisparity = 8.0;

// Pairs on a grid over the 640 x 480 frame, the auxiliary point kDisparity to
// the left and `dy(i)` lower.
void MakePoints(const std::function<double(int)>& dy, cv::Mat* main, cv::Mat* aux) {
  *main = cv::Mat();
  *aux = cv::Mat();
  int id = 0;
  for (int y = 30; y < 470; y += 22) {
    for (int x = 30; x < 630; x += 24) {
      const cv::Mat m = (cv::Mat_<double>(1, 3) << x, y, id);
      const cv::Mat a = (cv::Mat_<double>(1, 3) << x - kDisparity, y + dy(id), id);
      main->push_back(m);
      aux->push_back(a);
      ++id;
    }
  }
}

// A manager with its camera pair set up for `config` and `params` (one run).
void SetUpPair(RectifyJacobianManager* manager, const zq::RectifyConfig& config,
               const zq::RectifyRunParams& params) {
  ASSERT_EQ(manager->init(&config), 0);
  const zq::RectifyInputImages views = rect::Views();
  zq::RectifyOutputParams out;
  manager->run(&views, &params, &out);
  ASSERT_GE(manager->cameraInfo().GetState(), 2);
}

// Deep snapshot of every matrix and figure of a pair.
struct PairSnapshot {
  explicit PairSnapshot(const zq::CameraPairParams& p) {
    for (const cv::Mat* m : Mats(p)) mats.push_back(m->clone());
    figures = {p.focal_length_,  p.baseline_,      p.baseline_angle_, p.epipolar_error_,
               p.max_disparity_, p.min_disparity_, p.near_disparity_};
  }
  static std::vector<const cv::Mat*> Mats(const zq::CameraPairParams& p) {
    return {&p.camera_main_,    &p.camera_aux_,   &p.calib_camera_main_, &p.calib_camera_aux_,
            &p.dist_main_,      &p.dist_aux_,     &p.rotation_,          &p.translation_,
            &p.turn_,           &p.turn_scale_,   &p.map_scale_,         &p.init_turn_main_,
            &p.init_turn_aux_,  &p.init_uncalib_, &p.init_calib_,        &p.opt_camera_main_,
            &p.opt_camera_aux_, &p.opt_rotation_, &p.rectify_main_,      &p.rectify_aux_};
  }
  bool Same(const zq::CameraPairParams& p) const {
    const std::vector<const cv::Mat*> now = Mats(p);
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i]->size() != mats[i].size() || MaxDiff(*now[i], mats[i]) != 0.0) return false;
    }
    const std::vector<float> f = {p.focal_length_,   p.baseline_,      p.baseline_angle_,
                                  p.epipolar_error_, p.max_disparity_, p.min_disparity_,
                                  p.near_disparity_};
    return f == figures;
  }
  std::vector<cv::Mat> mats;
  std::vector<float> figures;
};

struct StepCase {
  const char* name;
  std::function<void(zq::RectifyConfig&, zq::RectifyRunParams&)> edit;
  double noise;  // alternating vertical offset of the auxiliary points
  int code;
  bool maps;
};

class RectifyV2StepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(RectifyV2StepTest, AcceptsOrRejectsAndLeavesTheRightState) {
  const StepCase& c = GetParam();
  zq::RectifyConfig config = rect::IdentityPairConfig();
  zq::RectifyRunParams params = rect::IdentityPairRunParams();
  params.rectify_params_.RECT_TEXTURE_MODE = 0;
  c.edit(config, params);
  RectifyJacobianManager manager;
  SetUpPair(&manager, config, params);
  const PairSnapshot before(manager.cameraInfo().GetCameraPair());

  zq::RectifyOutputParams out;
  const double noise = c.noise;
  MakePoints([noise](int i) { return i % 2 == 0 ? noise : -noise; }, &out.points_main_,
             &out.points_aux_);
  const cv::Mat mainBefore = out.points_main_.clone();
  const zq::RectifyInputImages views = rect::Views();
  LogLevelScope level(3);
  ScopedLogCapture logs;
  EXPECT_EQ(manager.rectifyV2(&views, &out), c.code);
  EXPECT_NE(logs.Find("rectify v2 ", 3), nullptr);
  const zq::CameraPairParams after = manager.cameraInfo().GetCameraPair();
  if (c.code != 0) {
    // Nothing of the result reached the engine or the output record.
    EXPECT_TRUE(before.Same(after));
    EXPECT_EQ(out.run_count_, 0);
    EXPECT_EQ(out.max_disparity_, 8.0f);
    EXPECT_TRUE(out.map_table_.map_main_.empty());
    EXPECT_TRUE(out.camera_params_.camera_main_.empty());
    EXPECT_EQ(MaxDiff(out.points_main_, mainBefore), 0.0);
    EXPECT_EQ(out.points_main_.type(), CV_64F);
    EXPECT_EQ(cv::countNonZero(manager.coeffsAux()), 0);
    return;
  }
  EXPECT_EQ(out.run_count_, 1);
  EXPECT_EQ(out.map_table_.map_main_.empty(), !c.maps);
  EXPECT_EQ(out.map_table_.map_aux_.empty(), !c.maps);
  // The engine holds the pair the output describes; turn and scales are the
  // identity for this pair.
  EXPECT_EQ(MaxDiff(out.camera_params_.camera_main_, after.opt_camera_main_), 0.0);
  EXPECT_LT(MaxDiff(out.camera_params_.rectify_aux_, after.rectify_aux_), 1e-6);
  EXPECT_FLOAT_EQ(out.epipolar_error_, after.epipolar_error_);
  EXPECT_FLOAT_EQ(out.max_disparity_, after.max_disparity_);
  EXPECT_EQ(out.points_main_.type(), CV_32F);
  EXPECT_EQ(out.points_aux_.type(), CV_32F);
  EXPECT_EQ(out.points_main_.rows, mainBefore.rows);
}

const StepCase kStepCases[] = {
    // Pairs on common rows: the refined pair is taken, the views shifted so
    // that the smallest disparity is 0.25.
    {"Accepted", [](zq::RectifyConfig&, zq::RectifyRunParams&) {}, 0.0, 0, true},
    // Rows a pixel and a half apart, limit 0.3: with the output maps off the
    // result is rejected; 0.5 counts as on.
    {"AboveTheLimitMapsOff17",
     [](zq::RectifyConfig&, zq::RectifyRunParams& p) {
       p.rectify_params_.RECT_ERROR = 0.3f;
       p.rectify_params_.RECT_OUTPUT_MAPS = 0.4f;
     },
     1.5, 17, false},
    // (The map adjustment rounds halves to even: 0.5 decodes as mode 0, so
    // the accepted result comes without remap tables.)
    {"AboveTheLimitMapsHalfOn",
     [](zq::RectifyConfig&, zq::RectifyRunParams& p) {
       p.rectify_params_.RECT_ERROR = 0.3f;
       p.rectify_params_.RECT_OUTPUT_MAPS = 0.5f;
     },
     1.5, 0, false},
    // A calibrated main camera of 8 px at the working size: the optimiser
    // skips (RECT_ERROR + 0.01), and with the maps off the engine keeps its
    // pair.
    {"SkippedMapsOff17",
     [](zq::RectifyConfig& c, zq::RectifyRunParams& p) {
       c.cali_params_.k_main = (cv::Mat_<float>(3, 3) << 50, 0, 2000, 0, 50, 1500, 0, 0, 1);
       c.cali_params_.k_aux = c.cali_params_.k_main.clone();
       p.rectify_params_.RECT_CALIB_DATA_MODE = 1;
       p.rectify_params_.RECT_OUTPUT_MAPS = 0.0f;
     },
     0.0, 17, false},
    // Correction off: the calibrated pair is taken as it stands.
    {"CorrectionOff",
     [](zq::RectifyConfig&, zq::RectifyRunParams& p) {
       p.rectify_params_.RECT_CORRECTION_MODE = 0;
     },
     1.5, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Table, RectifyV2StepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RectifyV2Step, CorrectionOffTakesTheCalibratedPairWithTheMarkerError) {
  zq::RectifyRunParams params = rect::IdentityPairRunParams();
  params.rectify_params_.RECT_CORRECTION_MODE = 0;
  RectifyJacobianManager manager;
  SetUpPair(&manager, rect::IdentityPairConfig(), params);
  zq::RectifyOutputParams out;
  MakePoints([](int) { return 0.0; }, &out.points_main_, &out.points_aux_);
  const zq::RectifyInputImages views = rect::Views();
  ASSERT_EQ(manager.rectifyV2(&views, &out), 0);
  const zq::CameraPairParams p = manager.cameraInfo().GetCameraPair();
  EXPECT_EQ(MaxDiff(p.opt_camera_main_, p.calib_camera_main_), 0.0);
  EXPECT_EQ(MaxDiff(p.rectify_aux_, p.init_calib_), 0.0);
  EXPECT_FLOAT_EQ(out.epipolar_error_, 2.0f - 0.01f);
  EXPECT_FLOAT_EQ(out.max_disparity_, 16.0f);
}

TEST(RectifyV2Step, RefinedPairIsShiftedByTheRuleOfTheCorrectionMode) {
  // Correction mode 2: the plain rule puts the smallest disparity at 0.25.
  // Mode 1: the near-disparity rule moves the views by the fixed amount of
  // a near disparity of 10 x 320 / 300 px, since 8 px is above a quarter of it.
  const double nd = 10.0 * 320.0 / 300.0;
  const double nearShift = nd * (nd * -0.0028 + 0.3185) - 1.0;
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const double shift = mode == 2 ? kDisparity - 0.25 : nearShift;
    RectifyJacobianManager manager;
    zq::RectifyRunParams params = rect::IdentityPairRunParams();
    params.rectify_params_.RECT_TEXTURE_MODE = 0;
    params.rectify_params_.RECT_CORRECTION_MODE = mode;
    SetUpPair(&manager, rect::IdentityPairConfig(), params);
    zq::RectifyOutputParams out;
    MakePoints([](int) { return 0.0; }, &out.points_main_, &out.points_aux_);
    const zq::RectifyInputImages views = rect::Views();
    ASSERT_EQ(manager.rectifyV2(&views, &out), 0);
    EXPECT_LT(out.epipolar_error_, 0.01);
    EXPECT_NEAR(out.min_disparity_, kDisparity - shift, 2e-3);
    EXPECT_NEAR(out.max_disparity_, kDisparity - shift, 2e-3);
    // The auxiliary table moved by the shift.
    const cv::Vec2f m = out.map_table_.map_aux_.at<cv::Vec2f>(240, 320);
    EXPECT_NEAR(m[0], 320.0 - shift, 0.05);
    EXPECT_NEAR(m[1], 240.0, 0.05);
  }
}

TEST(RectifyV2Step, EpipolarFlagChoosesTheInverseTurnOverTheShrinkingScale) {
  // The rig's baseline (10, 2) needs an in-plane turn.
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    zq::RectifyRunParams params = rect::RunParams();
    params.rectify_params_.epipolar_flag = flag;
    RectifyJacobianManager manager;
    SetUpPair(&manager, rect::Config(), params);
    zq::RectifyOutputParams out;
    MakePoints([](int) { return 0.0; }, &out.points_main_, &out.points_aux_);
    const zq::RectifyInputImages views = rect::Views();
    ASSERT_EQ(manager.rectifyV2(&views, &out), 0);
    const zq::CameraPairParams p = manager.cameraInfo().GetCameraPair();
    ASSERT_GT(MaxDiff(p.turn_, cv::Mat::eye(3, 3, CV_32F)), 0.01);
    const cv::Mat m =
        flag == 1 ? cv::Mat(p.map_scale_ * p.turn_.inv()) : cv::Mat(p.map_scale_ * p.turn_scale_);
    const zq::RectifyCameraParams& c = out.camera_params_;
    EXPECT_EQ(c.epipolar_flag_, flag);
    EXPECT_LT(MaxDiff(c.rectify_main_, m * p.rectify_main_), 1e-4);
    EXPECT_LT(MaxDiff(c.rectify_aux_, m * p.rectify_aux_), 1e-4);
    EXPECT_NEAR(out.focal_length_, p.focal_length_ * m.at<float>(0, 0), 1e-3);
    EXPECT_NEAR(out.epipolar_error_, p.epipolar_error_ * m.at<float>(1, 1), 1e-5);
    EXPECT_NEAR(out.min_disparity_, p.min_disparity_ * m.at<float>(0, 0), 1e-5);
    EXPECT_LT(MaxDiff(c.turn_, p.turn_scale_ * p.turn_), 1e-6);
    // The main points come back out of the turned frame.
    ASSERT_EQ(out.points_main_.rows, out.points_aux_.rows);
    cv::Mat back;
    out.points_main_.colRange(0, 2).convertTo(back, CV_64F);
    cv::Mat t;
    p.turn_.convertTo(t, CV_64F);
    const cv::Mat first = t.inv() * (cv::Mat_<double>(3, 1) << 30, 30, 1);
    EXPECT_NEAR(back.at<double>(0, 0), first.at<double>(0) / first.at<double>(2), 1e-3);
    EXPECT_NEAR(back.at<double>(0, 1), first.at<double>(1) / first.at<double>(2), 1e-3);
  }
}

TEST(RectifyV2Step, BaselineAngleIsReportedInDegreesOf57Point3) {
  // A baseline that slopes by 0.01 rad.
  zq::RectifyConfig config = rect::IdentityPairConfig();
  config.module_params_.BASELINE_Y = static_cast<float>(-10.0 * std::tan(0.01));
  config.cali_params_.module_params = config.module_params_;
  zq::RectifyRunParams params = rect::IdentityPairRunParams();
  RectifyJacobianManager manager;
  SetUpPair(&manager, config, params);
  ASSERT_NEAR(manager.cameraInfo().GetCameraPair().baseline_angle_, 0.01f, 1e-6);
  zq::RectifyOutputParams out;
  MakePoints([](int) { return 0.0; }, &out.points_main_, &out.points_aux_);
  const zq::RectifyInputImages views = rect::Views();
  ASSERT_EQ(manager.rectifyV2(&views, &out), 0);
  EXPECT_NEAR(out.baseline_angle_, 0.573f, 1e-5);
}

// The rectified views are dumped after an accepted result only.
class RectifyV2DumpTest : public DumpTest {};

TEST_F(RectifyV2DumpTest, AnAcceptedResultDumpsTheRectifiedViews) {
  EnableAll();
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    zq::RectifyRunParams params = rect::IdentityPairRunParams();
    params.rectify_params_.VERSION_NAME = "dump";
    params.rectify_params_.RECT_ERROR = 0.3f;
    params.rectify_params_.RECT_OUTPUT_MAPS = accepted ? 1.0f : 0.0f;
    RectifyJacobianManager manager;
    SetUpPair(&manager, rect::IdentityPairConfig(), params);
    for (const std::string& f : DumpFiles()) std::filesystem::remove(DumpDir() + "/" + f);
    zq::RectifyOutputParams out;
    MakePoints([](int i) { return i % 2 == 0 ? 1.5 : -1.5; }, &out.points_main_, &out.points_aux_);
    const zq::RectifyInputImages views = rect::Views();
    EXPECT_EQ(manager.rectifyV2(&views, &out), accepted ? 0 : 17);
    const std::vector<std::string> files = DumpFiles();
    const bool dumped = std::find(files.begin(), files.end(), "rectify_left.jpg") != files.end() &&
                        std::find(files.begin(), files.end(), "rectify_right.jpg") != files.end();
    EXPECT_EQ(dumped, accepted) << ::testing::PrintToString(files);
  }
}

}  // namespace
}  // namespace zqtest
