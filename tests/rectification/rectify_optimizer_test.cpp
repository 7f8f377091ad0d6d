// The rectification optimiser's driver: the skip, the rectify modes, the
// quick sequence and the extended search with its stop rule, the shift rule
// each schedule uses, the rejection of a non-finite error, the row errors it
// leaves on a perturbed calibration, and that it never writes through to
// the engine's camera pair.

#include "rectification/rectify_optimizer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapper/mapper.h"
#include "rectification/camera_info.h"
#include "rectification/rectify_rig.h"
#include "rectify_pair_scene.h"
#include "solver/optimizer.h"
#include "support/camera_pair_scene.h"

namespace {

using zqtest::CameraPairScene;
using zqtest::ScenePairs;
using zqtest::rect::MeanAbsDy;
using zqtest::rect::SceneData;
using zqtest::rect::ScenePair;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<cv::Mat*> Matrices(zq::CameraPairParams& p) {
  return {&p.camera_main_,    &p.camera_aux_,   &p.calib_camera_main_, &p.calib_camera_aux_,
          &p.dist_main_,      &p.dist_aux_,     &p.rotation_,          &p.translation_,
          &p.turn_,           &p.turn_scale_,   &p.map_scale_,         &p.init_turn_main_,
          &p.init_turn_aux_,  &p.init_uncalib_, &p.init_calib_,        &p.opt_camera_main_,
          &p.opt_camera_aux_, &p.opt_rotation_, &p.rectify_main_,      &p.rectify_aux_};
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// Every matrix and scalar the optimiser writes, byte for byte.
::testing::AssertionResult SameResult(zq::CameraPairParams a, zq::CameraPairParams b) {
  const char* names[] = {"opt_camera_main_", "opt_camera_aux_", "opt_rotation_", "rectify_main_",
                         "rectify_aux_"};
  const cv::Mat* ma[] = {&a.opt_camera_main_, &a.opt_camera_aux_, &a.opt_rotation_,
                         &a.rectify_main_, &a.rectify_aux_};
  const cv::Mat* mb[] = {&b.opt_camera_main_, &b.opt_camera_aux_, &b.opt_rotation_,
                         &b.rectify_main_, &b.rectify_aux_};
  for (int i = 0; i < 5; ++i) {
    if (!SameBytes(*ma[i], *mb[i])) return ::testing::AssertionFailure() << names[i] << " differs";
  }
  const float fa[] = {a.epipolar_error_, a.min_disparity_, a.max_disparity_};
  const float fb[] = {b.epipolar_error_, b.min_disparity_, b.max_disparity_};
  if (std::memcmp(fa, fb, sizeof(fa)) != 0) {
    return ::testing::AssertionFailure()
           << "error / range " << fa[0] << " " << fa[1] << " " << fa[2] << " vs " << fb[0] << " "
           << fb[1] << " " << fb[2];
  }
  return ::testing::AssertionSuccess();
}

// A frame of the synthetic pair whose calibration rotation is off by about
// half a degree, with inliers and, for the texture refinement, dense-flow
// matches of nearer points (smaller disparities than the inliers).
struct Frame {
  CameraPairScene scene;
  ScenePairs pairs;
  zq::RectifyOptimizeData data;
  zq::CameraPairParams pair;
};

Frame MakeFrame(cv::Vec3d perturb = cv::Vec3d(0.0, 0.0087, 0.0), double baselineAngle = 0.05) {
  Frame f;
  f.scene.baselineAngle = baselineAngle;
  f.pairs = zqtest::MakeScenePairs(f.scene, 150, 0.1, 3);
  f.data = SceneData(f.pairs);
  f.pair = ScenePair(f.scene, perturb);
  CameraPairScene flow = f.scene;
  flow.baseline = 6.0;  // smaller disparities on the same rows
  const ScenePairs near = zqtest::MakeScenePairs(flow, 60, 0.1, 4);
  zq::RectifyWarpParams& w = f.data.warp_params_;
  w.gray_aux_.create(f.scene.frame, CV_8U);
  cv::RNG(9).fill(w.gray_aux_, cv::RNG::UNIFORM, 0, 256);
  w.warp_map_main_ = cv::Mat::eye(3, 3, CV_32F);
  w.warp_map_aux_ = cv::Mat::eye(3, 3, CV_32F);
  // The grey main view is not turned: the refinement applies the turn.
  w.flow_points_main_ = zq::Mapper::TransformPoints(near.main, f.pair.turn_.inv());
  w.flow_points_aux_ = near.aux;
  return f;
}

zq::RectifyParams Params(int rectifyMode, int correction, int texture) {
  zq::RectifyParams p;
  p.RECT_RECTIFY_MODE = rectifyMode;
  p.RECT_CORRECTION_MODE = correction;
  p.RECT_TEXTURE_MODE = texture;
  p.RECT_ERROR = 1.5f;
  return p;
}

// The start set of a run.
zq::CameraPairParams Reset(zq::CameraPairParams p) {
  p.opt_camera_main_ = p.calib_camera_main_.clone();
  p.opt_camera_aux_ = p.calib_camera_aux_.clone();
  p.opt_rotation_ = p.rotation_.clone();
  p.rectify_main_ = p.init_turn_aux_.clone();
  p.rectify_aux_ = p.init_calib_.clone();
  return p;
}

// Optimised set with values of its own, so that a reset is visible.
void FillOptimisedSet(zq::CameraPairParams& p) {
  p.opt_camera_main_ = (cv::Mat_<float>(3, 3) << 7, 0, 1, 0, 7, 2, 0, 0, 1);
  p.opt_camera_aux_ = (cv::Mat_<float>(3, 3) << 8, 0, 1, 0, 8, 2, 0, 0, 1);
  p.opt_rotation_ = cv::Mat::eye(3, 3, CV_32F) * 2;
  p.rectify_main_ = cv::Mat::eye(3, 3, CV_32F) * 3;
  p.rectify_aux_ = cv::Mat::eye(3, 3, CV_32F) * 4;
}

// ---- Skip and modes ------------------------------------------------------------------------

// No usable main focal length: result 0, the skip marker, nothing else
// changed. A focal length that is not finite skips as well.
TEST(OptimizeRectifyTest, SkipsWithoutAUsableFocalLength) {
  const float values[] = {9.99f, 0.0f, -2000.0f, kNaN, std::numeric_limits<float>::infinity()};
  Frame f = MakeFrame();
  auto optimizer = std::make_shared<zq::Optimizer>();
  for (float v : values) {
    SCOPED_TRACE(v);
    zq::CameraPairParams pair = f.pair;
    FillOptimisedSet(pair);
    pair.calib_camera_main_ = pair.calib_camera_main_.clone();
    pair.calib_camera_main_.at<float>(0, 0) = v;
    zq::CameraPairParams before = pair;
    EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, Params(0, 1, 1), pair), 0);
    EXPECT_FLOAT_EQ(pair.epipolar_error_, 1.51f);
    before.epipolar_error_ = pair.epipolar_error_;
    EXPECT_TRUE(SameResult(pair, before));
    EXPECT_EQ(pair.rectify_aux_.data, before.rectify_aux_.data);
  }
  // 10.0 is usable.
  zq::CameraPairParams pair = f.pair;
  pair.calib_camera_main_ = pair.calib_camera_main_ * 0.0 + cv::Mat::eye(3, 3, CV_32F) * 10.0;
  EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, Params(1, 1, 0), pair), 1);
}

// A rectify mode the calibration check has not resolved: the optimised set
// is the start set, the error keeps its value.
TEST(OptimizeRectifyTest, UnresolvedRectifyModeLeavesTheStartSet) {
  Frame f = MakeFrame();
  FillOptimisedSet(f.pair);
  f.pair.epipolar_error_ = 3.25f;
  zq::CameraPairParams pair = f.pair;
  auto optimizer = std::make_shared<zq::Optimizer>();
  EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, Params(2, 1, 1), pair), 1);
  EXPECT_TRUE(SameResult(pair, Reset(f.pair)));
  EXPECT_EQ(pair.epipolar_error_, 3.25f);
}

// Correction off: the start set with an error just below the limit, in both
// schedules.
TEST(OptimizeRectifyTest, CorrectionOffMarksTheStartSetAcceptable) {
  struct Case {
    const char* name;
    int rectifyMode;
    int afterSales;
  };
  const Case cases[] = {{"extended search", 0, 0}, {"quick, after sales", 0, 1}, {"quick", 1, 0}};
  auto optimizer = std::make_shared<zq::Optimizer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame();
    FillOptimisedSet(f.pair);
    f.pair.after_sales_ = c.afterSales;
    zq::CameraPairParams pair = f.pair;
    EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, Params(c.rectifyMode, 0, 1), pair), 1);
    zq::CameraPairParams expected = Reset(f.pair);
    expected.epipolar_error_ = 1.49f;
    EXPECT_TRUE(SameResult(pair, expected));
  }
}

// ---- Schedules -------------------------------------------------------------------------

enum class Step { kIntrinsic, kWide, kRotation, kStage1, kRefine, kShiftPlain, kShiftNear };

// Runs the steps one by one on the start set of `pair`: what the driver must
// produce for the schedule.
zq::CameraPairParams Manual(const std::shared_ptr<zq::Optimizer>& optimizer,
                            const zq::RectifyOptimizeData& data, zq::CameraPairParams pair,
                            const std::vector<Step>& steps) {
  pair = Reset(pair);
  for (Step s : steps) {
    switch (s) {
      case Step::kIntrinsic:
        zq::RunRectifyPass(optimizer, data, zq::kIntrinsicPassRange, pair);
        break;
      case Step::kWide:
        zq::RunRectifyPass(optimizer, data, zq::kWidePassRange, pair);
        break;
      case Step::kRotation:
        zq::RunRectifyPass(optimizer, data, zq::kRotationPassRange, pair);
        break;
      case Step::kStage1: {
        double range[zq::kRectifyRangeSize];
        zq::SearchStageRange(1, range);
        zq::RunRectifyPass(optimizer, data, range, pair);
        break;
      }
      case Step::kRefine:
        zq::RefineMinDisparity(data, pair);
        break;
      case Step::kShiftPlain:
        zq::ShiftDisparity(pair, false);
        break;
      case Step::kShiftNear:
        zq::ShiftDisparity(pair, true);
        break;
    }
  }
  return pair;
}

// Each combination of rectify mode, after-sales mark, correction mode and
// texture mode runs its schedule: the driver's result equals the steps run by
// hand. The search cases stop after stage 1 (the data fit well), and the
// refinement and the near rule change the result, so that leaving one out or
// adding one shows.
TEST(OptimizeRectifyTest, EachModeRunsItsSchedule) {
  using S = Step;
  struct Case {
    const char* name;
    int rectifyMode, afterSales, correction, texture;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"uncalibrated, correction 1",
       1,
       0,
       1,
       1,
       {S::kIntrinsic, S::kWide, S::kRefine, S::kShiftPlain}},
      {"uncalibrated, correction 2, no texture",
       1,
       0,
       2,
       0,
       {S::kIntrinsic, S::kWide, S::kShiftPlain}},
      {"uncalibrated, correction 3",
       1,
       0,
       3,
       1,
       {S::kIntrinsic, S::kWide, S::kRefine, S::kShiftPlain}},
      {"calibrated after sales: quick",
       0,
       1,
       1,
       1,
       {S::kIntrinsic, S::kWide, S::kRefine, S::kShiftPlain}},
      {"calibrated after sales, correction 3: quick",
       0,
       1,
       3,
       0,
       {S::kIntrinsic, S::kWide, S::kShiftPlain}},
      {"search, correction 3: rotation pass only", 0, 0, 3, 1, {S::kRotation, S::kShiftPlain}},
      {"search, correction 1: near rule",
       0,
       0,
       1,
       1,
       {S::kIntrinsic, S::kStage1, S::kRefine, S::kShiftNear}},
      {"search, correction 2: plain rule",
       0,
       0,
       2,
       1,
       {S::kIntrinsic, S::kStage1, S::kRefine, S::kShiftPlain}},
      {"search, correction 1, no texture", 0, 0, 1, 0, {S::kIntrinsic, S::kStage1, S::kShiftNear}},
  };
  auto optimizer = std::make_shared<zq::Optimizer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame();
    f.pair.after_sales_ = c.afterSales;
    // A near disparity that makes the near rule shift by its fixed amount.
    f.pair.near_disparity_ = 4.0f;
    const zq::RectifyParams params = Params(c.rectifyMode, c.correction, c.texture);
    zq::CameraPairParams pair = f.pair;
    EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, params, pair), 1);
    const zq::CameraPairParams expected = Manual(optimizer, f.data, f.pair, c.steps);
    EXPECT_TRUE(SameResult(pair, expected));

    // The refinement and the shift rule are visible in the result.
    std::vector<Step> other = c.steps;
    const bool refined = other.size() > 2 && other[other.size() - 2] == S::kRefine;
    if (refined) {
      other.erase(other.end() - 2);
    } else {
      other.insert(other.end() - 1, S::kRefine);
    }
    EXPECT_FALSE(SameResult(pair, Manual(optimizer, f.data, f.pair, other))) << "refinement";
    other = c.steps;
    other.back() = other.back() == S::kShiftNear ? S::kShiftPlain : S::kShiftNear;
    EXPECT_FALSE(SameResult(pair, Manual(optimizer, f.data, f.pair, other))) << "shift rule";
  }
}

// The stop rule: the difference to the reference is formed and compared in
// single precision; a NaN difference never stops.
TEST(OptimizeRectifySearchTest, StopRule) {
  struct Case {
    float error, reference;
    bool stops;
  };
  const Case cases[] = {
      {1.0f, 1.0f, true},    {0.8f, 1.0f, true},  {1.024f, 1.0f, true},
      {1.025f, 1.0f, true},  // 1.025f - 1.0f = 0.02499998 < 0.025f
      {1.026f, 1.0f, false}, {1.5f, 1.0f, false}, {0.1f, 0.075f, true},  // 0.02499999
      {1.0f, 0.974f, false}, {kNaN, 1.0f, false}, {1.0f, kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " vs " + std::to_string(c.reference));
    EXPECT_EQ(zq::SearchStageStops(c.error, c.reference), c.stops);
  }
  double range[zq::kRectifyRangeSize];
  zq::SearchStageRange(1, range);
  EXPECT_EQ(range[1], 0.02);
  EXPECT_EQ(range[2], 0.03);
  zq::SearchStageRange(8, range);
  EXPECT_EQ(range[0], 0.1);
  EXPECT_EQ(range[1], 0.16);
  EXPECT_EQ(range[2], 0.02 * 0 + 0.03 * 8);
  EXPECT_EQ(range[3], 0.1);
  EXPECT_EQ(range[5], 0.1);
}

// A search that comes within the margin at stage 1 runs exactly one stage and
// carries the wide pass's error only until the stage replaces it; one whose
// errors are never comparable (NaN) runs all eight and takes the last.
TEST(OptimizeRectifySearchTest, StagesRunUntilTheStopRuleHolds) {
  auto optimizer = std::make_shared<zq::Optimizer>();
  Frame f = MakeFrame();
  zq::CameraPairParams pair = Reset(f.pair);
  int stages = -1;
  EXPECT_EQ(zq::OptimizeRectifySearch(optimizer, f.data, Params(0, 2, 0), pair, &stages), 1);
  EXPECT_EQ(stages, 1);

  Frame g = MakeFrame();
  g.data.points_main_ = g.data.points_main_.clone();
  g.data.points_main_.at<double>(7, 1) = std::numeric_limits<double>::quiet_NaN();
  zq::CameraPairParams bad = Reset(g.pair);
  EXPECT_EQ(zq::OptimizeRectifySearch(optimizer, g.data, Params(0, 2, 0), bad, &stages), 1);
  EXPECT_EQ(stages, 8);
  EXPECT_TRUE(std::isnan(bad.epipolar_error_));
  // Stage 8 is the intrinsic result refitted within 16 % / 24 %.
  zq::CameraPairParams expected = Manual(optimizer, g.data, g.pair, {Step::kIntrinsic});
  double range[zq::kRectifyRangeSize];
  zq::SearchStageRange(8, range);
  zq::RunRectifyPass(optimizer, g.data, range, expected);
  zq::ShiftDisparity(expected, false);
  EXPECT_TRUE(SameResult(bad, expected));
}

// The driver rejects a run that ends with a non-finite error: the pair as it
// was handed in, the skip marker, result 0, so the rectification step keeps
// the engine's pair.
TEST(OptimizeRectifyTest, NonFiniteErrorRejectsTheRun) {
  auto optimizer = std::make_shared<zq::Optimizer>();
  const int modes[][2] = {{0, 0}, {0, 1}, {1, 0}};  // rectify mode, after sales
  for (const auto& m : modes) {
    SCOPED_TRACE(std::to_string(m[0]) + "/" + std::to_string(m[1]));
    Frame f = MakeFrame();
    f.data.points_aux_ = f.data.points_aux_.clone();
    f.data.points_aux_.at<double>(3, 0) = std::numeric_limits<double>::infinity();
    f.pair.after_sales_ = m[1];
    FillOptimisedSet(f.pair);
    zq::CameraPairParams pair = f.pair;
    EXPECT_EQ(zq::OptimizeRectify(optimizer, f.data, Params(m[0], 1, 1), pair), 0);
    EXPECT_FLOAT_EQ(pair.epipolar_error_, 1.51f);
    f.pair.epipolar_error_ = pair.epipolar_error_;
    EXPECT_TRUE(SameResult(pair, f.pair));
  }
}

// ---- Results -------------------------------------------------------------------------------

// Pairs of a calibration whose rotation is off by half a degree (about each
// axis, with the baseline level or turned): every schedule that corrects
// brings the mean |dy| from up to several pixels down to the noise (uniform 0.1 px
// on each coordinate), and the shift puts the smallest disparity at 0.25.
TEST(OptimizeRectifyTest, BringsTheRowsOfAPerturbedCalibrationTogether) {
  const double half = 0.5 * CV_PI / 180.0;
  struct Case {
    const char* name;
    cv::Vec3d perturb;
    double baselineAngle;
    double before;  // least mean |dy| of the start model
  };
  // A yaw moves the points mostly along the rows.
  const Case cases[] = {
      {"pitch", {half, 0, 0}, 0.0, 5.0},
      {"yaw", {0, half, 0}, 0.0, 0.4},
      {"roll", {0, 0, half}, 0.0, 1.0},
      {"mixed, turned baseline", {0.6 * half, -0.5 * half, 0.6 * half}, 0.12, 2.0},
  };
  struct Schedule {
    const char* name;
    int rectifyMode, afterSales, correction;
  };
  const Schedule schedules[] = {{"extended search", 0, 0, 2},
                                {"search, near rule", 0, 0, 1},
                                {"quick, after sales", 0, 1, 1},
                                {"uncalibrated", 1, 0, 1}};
  auto optimizer = std::make_shared<zq::Optimizer>();
  for (const Case& c : cases) {
    for (const Schedule& s : schedules) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.name);
      Frame f = MakeFrame(c.perturb, c.baselineAngle);
      f.pair.after_sales_ = s.afterSales;
      const double before = MeanAbsDy(f.pairs, f.pair.init_calib_);
      zq::CameraPairParams pair = f.pair;
      ASSERT_EQ(
          zq::OptimizeRectify(optimizer, f.data, Params(s.rectifyMode, s.correction, 0), pair), 1);
      const double after = MeanAbsDy(f.pairs, pair.rectify_aux_);
      EXPECT_GT(before, c.before);
      EXPECT_LT(after, 0.08) << "before " << before;
      EXPECT_NEAR(pair.epipolar_error_, after, 1e-3);
      if (s.correction != 1 || s.rectifyMode == 1 || s.afterSales == 1) {
        EXPECT_NEAR(pair.min_disparity_, 0.25f, 1e-4f);
      }
      EXPECT_GT(pair.max_disparity_, pair.min_disparity_);
    }
  }
  // The rotation pass alone (correction 3) corrects a rotation as well.
  Frame f = MakeFrame();
  zq::CameraPairParams pair = f.pair;
  zq::OptimizeRectify(optimizer, f.data, Params(0, 3, 0), pair);
  EXPECT_LT(MeanAbsDy(f.pairs, pair.rectify_aux_), 0.08);
}

// ---- Ownership -----------------------------------------------------------------------------

// The engine's pair of a set-up camera model, handed to the optimiser as the
// rectification step does (a copy sharing its matrices): after any run,
// whether its result is taken or not, the engine's pair holds what it held.
TEST(OptimizeRectifyTest, NeverWritesThroughToTheEnginePair) {
  zq::CameraInfo info;
  info.SetConfig(zqtest::rect::Config());
  ASSERT_EQ(info.SwitchResolution(zqtest::rect::RunParams()), 0);
  ASSERT_EQ(info.CheckCalibration(), 0);
  ASSERT_TRUE(info.SetupCameras());
  zq::CameraPairParams engine = info.GetCameraPair();
  std::vector<cv::Mat> snapshot;
  for (cv::Mat* m : Matrices(engine)) snapshot.push_back(m->clone());

  // Points on common rows of the engine's own model, 2 px off in y.
  const cv::Mat h = engine.init_calib_;
  cv::Mat aux(80, 3, CV_64F);
  cv::RNG rng(2);
  for (int i = 0; i < aux.rows; ++i) {
    aux.at<double>(i, 0) = rng.uniform(20.0, 620.0);
    aux.at<double>(i, 1) = rng.uniform(20.0, 460.0);
    aux.at<double>(i, 2) = i;
  }
  cv::Mat main = zq::Mapper::TransformPoints(aux, h);
  main.col(0) += 12.0;
  main.col(1) += 2.0 + 0.002 * main.col(0);
  zq::RectifyOptimizeData data;
  data.points_main_ = main;
  data.points_aux_ = aux;

  struct Case {
    const char* name;
    int rectifyMode, afterSales, correction, texture;
  };
  const Case cases[] = {
      {"extended search", 0, 0, 1, 0}, {"rotation pass", 0, 0, 3, 0},
      {"quick", 1, 0, 2, 0},           {"correction off", 1, 0, 0, 0},
      {"unresolved mode", 2, 0, 1, 0}, {"rejected: non-finite error", 1, 0, 1, 0}};
  auto optimizer = std::make_shared<zq::Optimizer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::RectifyOptimizeData d = data;
    if (std::string(c.name).rfind("rejected", 0) == 0) {
      d.points_main_ = main.clone();
      d.points_main_.at<double>(0, 1) = std::numeric_limits<double>::quiet_NaN();
    }
    zq::CameraPairParams copy = info.GetCameraPair();
    copy.after_sales_ = c.afterSales;
    zq::OptimizeRectify(optimizer, d, Params(c.rectifyMode, c.correction, c.texture), copy);
    zq::CameraPairParams now = info.GetCameraPair();
    const std::vector<cv::Mat*> mats = Matrices(now);
    for (size_t i = 0; i < mats.size(); ++i) {
      EXPECT_TRUE(SameBytes(*mats[i], snapshot[i])) << "matrix " << i;
    }
    // A run that made passes gives the copy data of its own.
    if (c.correction != 0 && c.rectifyMode != 2 && copy.epipolar_error_ != 1.51f) {
      const std::vector<cv::Mat*> own = Matrices(copy);
      for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_NE(own[i]->data, mats[i]->data) << "matrix " << i;
      }
    }
  }
  EXPECT_EQ(info.GetCameraPair().rectify_aux_.data, engine.rectify_aux_.data);
}

}  // namespace
