// zq::RectifyJacobianManager: every code the checks of a run give, with its
// messages; a successful run on the calibrated pair and what it leaves in the
// output record; the error limit; init; and a run's independence of the log
// level.
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/dual_cam_params.h"
#include "mapper/mapper.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_manager.h"
#include "rectification/rectify_rig.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zqtest {
namespace {

using zq::RectifyJacobianManager;

// Both inputs are converted to 64-bit floats first because cv::norm refuses two matrices of
// different type; this lets a CV_32F result be held against a CV_64F one. Channels are kept, so
// for a CV_32FC2 table the answer is the largest error of x or y at any pixel. Sizes must still
// agree, otherwise cv::norm throws.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da;
  cv::Mat db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da, db, cv::NORM_INF);
}

// ---- The codes of the checks ----------------------------------------------------------

struct RunCase {
  // The defaults form a run that passes the checks, so an edit that changes one thing accounts for
  // the code that comes back. The views carry no matching scene; the Success case therefore
  // replaces them with rendered ones, while the other cases are expected to end at a check.
  zq::RectifyConfig config = rect::Config();
  zq::RectifyRunParams params = rect::RunParams();
  zq::RectifyInputImages input = rect::Views();
  bool init = true;
  // When false, run() gets a null output pointer; the test still owns a record, which must then
  // stay as constructed.
  bool output = true;
};

struct CodeCase {
  const char* name;
  std::function<void(RunCase&)> edit;
  int code;
  // Each entry is searched for as a part of the logged text, but the number of errors has to match
  // exactly, so an additional error message fails the case.
  std::vector<const char*> messages;  // error messages, in the order written
};

class RectifyManagerCodeTest : public ::testing::TestWithParam<CodeCase> {};

// The case's edit is applied to a fresh RunCase before init(), because some cases damage the
// configuration that init() takes in. init() itself still answers 0 for those: a bad focal length
// or calibration is reported by run(), not earlier.
TEST_P(RectifyManagerCodeTest, EachCheckAnswersItsCodeAndMessages) {
  const CodeCase& c = GetParam();
  RunCase s;
  c.edit(s);
  LogLevelScope level(3);
  ScopedLogCapture logs;
  RectifyJacobianManager manager;
  if (s.init) {
    ASSERT_EQ(manager.init(&s.config), 0);
  }
  zq::RectifyOutputParams output;
  // Drops what init() logged, so the errors counted below belong to run() alone.
  logs.Clear();
  EXPECT_EQ(manager.run(&s.input, &s.params, s.output ? &output : nullptr), c.code);
  std::vector<std::string> errors;
  for (const zq_platform::LogRecord& r : logs.Records()) {
    if (r.priority == 6) errors.push_back(r.text);
  }
  // The lengths are asserted before the loop, since the loop indexes c.messages by the position of
  // the logged error.
  ASSERT_EQ(errors.size(), c.messages.size()) << testing::PrintToString(errors);
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_NE(errors[i].find(c.messages[i]), std::string::npos) << errors[i];
  }
  // Nothing of a rectification reached the output record of a failed run.
  EXPECT_EQ(output.run_count_, c.code == 0 ? 1 : 0);
  // The tables have to be present exactly when the code is 0. In the case without an output record
  // this holds trivially, because run() never saw the record.
  EXPECT_EQ(output.map_table_.map_main_.empty(), c.code != 0);
}

// Some edits also show what a check measures. In FocalDisagrees11 a main focal length of 2400 px
// turns into 4.80 against the nominal 4.00. In BaselineDisagrees12 the x component 8.5 appears
// unchanged as 8.50 against 10.00.
const CodeCase kCodeCases[] = {
    {"Success", [](RunCase& s) { s.input = rect::RenderFor(s.config, s.params); }, 0, {}},
    {"NoOutputRecord18",
     [](RunCase& s) { s.output = false; },
     18,
     {"synth Jacobian output is nullptr!"}},
    {"MainNarrower5",
     [](RunCase& s) { s.input.main_ = s.input.main_.colRange(0, 639).clone(); },
     5,
     {"synth Jacobian main(639, 480), Init(640, 480)!"}},
    {"EmptyViews5",
     [](RunCase& s) {
       // Views and run parameters both become 0 x 0, so the sizes agree with each other. The
       // refusal thus comes from the emptiness, which a plain comparison of the two sizes would
       // let through.
       s.input = zq::RectifyInputImages();
       s.params = rect::RunParams(0, 0);
     },
     5,
     // The input-image dump refuses the empty views first.
     {"input images is nullptr.", "Jacobian main(0, 0), Init(0, 0)!"}},
    {"EmptyAux5",
     [](RunCase& s) { s.input.aux_ = cv::Mat(); },
     5,
     {"input images is nullptr.", "Jacobian aux(0, 0), Init(640, 480)!"}},
    {"AuxOtherSize6",
     [](RunCase& s) { s.input.aux_ = cv::Mat(240, 320, CV_8UC1); },
     6,
     {"synth Jacobian aux(320, 240), Init(640, 480)!"}},
    {"NeverInitialised9",
     [](RunCase& s) { s.init = false; },
     9,
     {"engine do not init!", "Jacobian camera params!"}},
    {"FocalInitial9",
     [](RunCase& s) { s.config.module_params_.FOCUS_AUX = 0.1f; },
     9,
     {"cameraInfo is init number!", "Jacobian camera params!"}},
    {"PixelSizeZero9",
     [](RunCase& s) { s.config.module_params_.CCD_MAIN = 0.0f; },
     9,
     {"pixel size (0.000000, 0.002000) <= 0!", "Jacobian camera params!"}},
    {"RectifyMode7",
     [](RunCase& s) { s.params.rectify_params_.RECT_RECTIFY_MODE = 3; },
     7,
     {"synth rectify mode 3 != [0-2].", "synth Jacobian run params!"}},
    {"CorrectionMode8",
     [](RunCase& s) { s.params.rectify_params_.RECT_CORRECTION_MODE = 4; },
     8,
     {"synth correct mode 4 != [0-3].", "Jacobian run params!"}},
    {"SizesAcross19",
     [](RunCase& s) {
       // Parameters and views are turned to portrait together. If only one were turned, the view
       // size check would answer 5 first and the comparison with the 4000 x 3000 main resolution
       // would not be reached.
       s.params = rect::RunParams(480, 640);
       s.input = rect::Views(480, 640);
     },
     19,
     {"synth rectify res(480, 640), main res(4000, 3000).", "Jacobian run params!"}},
    {"FeatureSize19",
     [](RunCase& s) { s.params.rectify_params_.RECT_DISFLOW_SIZE = 16; },
     19,
     {"synth feature size 16 < 32.", "Jacobian run params!"}},
    {"InitialCalibration10",
     [](RunCase& s) { s.config.cali_params_.quality[CCaliParams::kQualityProjErr] = -1.0f; },
     10,
     {"synth caliInfo is init number!", "Jacobian calibration params!"}},
    {"FocalDisagrees11",
     [](RunCase& s) { s.config.cali_params_.k_main.at<float>(0, 0) = 2400; },
     11,
     {"[SYNTH] synth std_fl = 4.00, compute_fl = 4.80, std_fr = 2.00, cpmpute_fr = 2.01.",
      "Jacobian calibration params!"}},
    {"BaselineDisagrees12",
     [](RunCase& s) { s.config.cali_params_.t_main_aux.at<float>(0) = 8.5f; },
     12,
     {"[SYNTH] synth std_baseline = 10.00, calc_baseline = 8.50.", "Jacobian calibration params!"}},
};

// The case names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, RectifyManagerCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RectifyManagerRun, MissingRecordsAreRefused) {
  RectifyJacobianManager manager;
  const zq::RectifyConfig config = rect::Config();
  manager.init(&config);
  const zq::RectifyRunParams params = rect::RunParams();
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams out;
  // A missing input or parameter record shares code 5 with a main view of the wrong size. With all
  // three pointers null the answer is 18, so the output record is checked before the other two.
  EXPECT_EQ(manager.run(nullptr, &params, &out), 5);
  EXPECT_EQ(manager.run(&input, nullptr, &out), 5);
  EXPECT_EQ(manager.run(nullptr, nullptr, nullptr), 18);
  // The same manager then completes a normal run: the refused calls leave nothing behind that
  // blocks it.
  EXPECT_EQ(manager.run(&input, &params, &out), 0);
}

// ---- A successful run ------------------------------------------------------------------

TEST(RectifyManagerRun, CalibratedPairFillsTheOutputRecord) {
  // The run goes through the interface and the free functions here, unlike the other tests, which
  // call the class directly.
  const std::shared_ptr<zq::IRectificationManager> manager = zq::MakeRectifyJacobianManager();
  const zq::RectifyConfig config = rect::Config();
  ASSERT_EQ(zq::RectifyManagerInit(manager, &config), 0);
  // Correction off: the pair as the calibration gives it.
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_CORRECTION_MODE = 0;
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams out;
  ASSERT_EQ(zq::RectifyManagerRun(manager, &input, &params, &out), 0);

  EXPECT_EQ(out.run_count_, 1);
  const zq::RectifyMapTable& t = out.map_table_;
  ASSERT_EQ(t.map_main_.size(), cv::Size(640, 480));
  ASSERT_EQ(t.map_aux_.size(), cv::Size(640, 480));
  EXPECT_EQ(t.map_main_.type(), CV_32FC2);
  // The inverse table has the size of the input view and the forward tables have the output size.
  // They coincide here because both are 640 x 480.
  EXPECT_EQ(t.inverse_map_main_.size(), cv::Size(640, 480));

  // The cast is unchecked and relies on MakeRectifyJacobianManager having built this very type.
  const auto& rj = static_cast<const RectifyJacobianManager&>(*manager);
  const zq::CameraPairParams p = rj.cameraInfo().GetCameraPair();
  // The calibrated start transforms, stored in the engine.
  EXPECT_EQ(MaxDiff(p.opt_camera_main_, p.calib_camera_main_), 0.0);
  EXPECT_EQ(MaxDiff(p.rectify_aux_, p.init_calib_), 0.0);
  EXPECT_EQ(MaxDiff(p.rectify_main_, p.init_turn_aux_), 0.0);
  // Equal values but separate storage: if both headers shared one buffer, writing a corrected
  // rectify_aux_ in place would also overwrite the calibrated start.
  EXPECT_NE(p.rectify_aux_.data, p.init_calib_.data);

  const zq::RectifyCameraParams& c = out.camera_params_;
  EXPECT_EQ(c.epipolar_flag_, 1);
  EXPECT_EQ(MaxDiff(c.camera_main_, p.calib_camera_main_), 0.0);
  EXPECT_LT(MaxDiff(c.intrinsic_warp_main_, cv::Mat::eye(3, 3, CV_32F)), 1e-6);
  EXPECT_LT(MaxDiff(c.rotation_vector_, zq::Mapper::EulerToMatrix(rect::Rotation(), CV_32F)), 1e-6);
  // cv::Size is width first, so this is a column of three rows. EulerToMatrix must yield that
  // shape here too, or the MaxDiff above would throw.
  EXPECT_EQ(c.rotation_vector_.size(), cv::Size(1, 3));
  EXPECT_LT(MaxDiff(c.turn_, p.turn_scale_ * p.turn_), 1e-6);
  // Epipolar flag 1: the turn falls out of both homographies.
  EXPECT_LT(MaxDiff(c.rectify_main_, cv::Mat::eye(3, 3, CV_32F)), 1e-5);
  // The inverse turn is multiplied from the left. Applied in the same way to the main homography
  // it leaves the identity, which is the check just above.
  EXPECT_LT(MaxDiff(c.rectify_aux_, p.turn_.inv() * p.init_calib_), 1e-5);

  // The baseline has components 10 and 2: its length is sqrt(100 + 4), about 10.198, and its angle
  // atan(2 / 10), about 0.197 rad. Focal length, epipolar error and disparity below all shrink by
  // cos(a), about 0.981.
  const double a = std::atan(0.2);
  EXPECT_NEAR(out.baseline_, std::sqrt(104.0), 1e-5);
  // The factor must be the rounded 57.3. With 180 / pi the angle would differ by about 0.0008
  // degrees, more than the tolerance of 0.0001.
  EXPECT_NEAR(out.baseline_angle_, -a * 57.3, 1e-4);
  EXPECT_NEAR(out.focal_length_, p.focal_length_ * std::cos(a), 1e-3);
  // With the correction off the value before the cosine is 1.99, just under the error limit of 2;
  // a skipped optimisation reports 2.01 instead, just over it.
  EXPECT_NEAR(out.epipolar_error_, (2.0 - 0.01) * std::cos(a), 1e-5);
  EXPECT_NEAR(out.max_disparity_, 16.0 * std::cos(a), 1e-4);
  // The matched points of the feature step, as 32-bit floats.
  EXPECT_GE(out.points_main_.rows, 9);
  EXPECT_EQ(out.points_main_.rows, out.points_aux_.rows);
  // detectFeatures on its own leaves 64-bit points, so a full run converts them after that step.
  EXPECT_EQ(out.points_main_.type(), CV_32F);

  // The main table undistorts the main view (identity homography).
  const cv::Point2f probe(600, 40);
  std::vector<cv::Point2f> src = {probe};
  std::vector<cv::Point2f> undistorted;
  // Passing the camera matrix again as the last argument gives pixel positions; without it the
  // points would come back in normalised coordinates and could not index the table.
  cv::undistortPoints(src, undistorted, p.camera_main_, p.dist_main_, cv::noArray(),
                      p.camera_main_);
  // The table answers, for an undistorted pixel, where to read in the source view, so looking up
  // the undistorted probe must lead back to the probe. at() takes the row first, hence y before x.
  // Rounding to a whole pixel costs up to half a pixel each way, which the tolerance of 1 covers.
  const cv::Vec2f back =
      t.map_main_.at<cv::Vec2f>(cvRound(undistorted[0].y), cvRound(undistorted[0].x));
  EXPECT_NEAR(back[0], probe.x, 1.0);
  EXPECT_NEAR(back[1], probe.y, 1.0);
}

TEST(RectifyManagerRun, TheCameraSetUpRunsOncePerConfigurationOrSize) {
  RectifyJacobianManager manager;
  const zq::RectifyConfig config = rect::Config();
  manager.init(&config);
  const zq::RectifyRunParams params = rect::RunParams();
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams first;
  zq::RectifyOutputParams second;
  ASSERT_EQ(manager.run(&input, &params, &first), 0);
  EXPECT_EQ(manager.cameraInfo().GetState(), 4);  // feature mode
  ASSERT_EQ(manager.run(&input, &params, &second), 0);
  // The same data pointer in both records shows that the second run reused the table of the first
  // set-up instead of building an equal one.
  EXPECT_EQ(first.map_table_.inverse_map_main_.data, second.map_table_.inverse_map_main_.data);
  EXPECT_EQ(MaxDiff(first.map_table_.map_aux_, second.map_table_.map_aux_), 0.0);
  // The count belongs to the output record, not to the manager: a new record starts again even on
  // the manager's second run.
  EXPECT_EQ(second.run_count_, 1);
  // A new configuration sets the pair up again.
  manager.init(&config);
  zq::RectifyOutputParams third;
  ASSERT_EQ(manager.run(&input, &params, &third), 0);
  // Comparing addresses is valid because the first record is still alive and holds its buffer, so
  // the new table cannot have been allocated at the same place.
  EXPECT_NE(third.map_table_.inverse_map_main_.data, first.map_table_.inverse_map_main_.data);
  EXPECT_EQ(MaxDiff(third.map_table_.map_aux_, first.map_table_.map_aux_), 0.0);
}

TEST(RectifyManagerRun, OutputRemapTablesHaveTheRatioSizeAndFollowTheFlag) {
  RectifyJacobianManager manager;
  const zq::RectifyConfig config = rect::Config();
  manager.init(&config);
  // 1920 x 1080 views with tables of 640 x 480: one third and four ninths.
  zq::RectifyRunParams params = rect::RunParams(1920, 1080);
  // 1920 / 3 = 640 and 1080 * 4 / 9 = 480, so the two axes are scaled by different factors.
  params.ratio_params_.RECT_IMG_WID_RATIO = 1.0f / 3.0f;
  params.ratio_params_.RECT_IMG_HEI_RATIO = 4.0f / 9.0f;
  params.ratio_params_.RECT_CROP_FLAG = -1;
  // Both crops are 16:9 like the 1920 x 1080 views: 4000 / 2250 = 1600 / 900 = 1920 / 1080.
  params.ratio_params_.CROP_IMG_WID_MAIN = 4000;
  params.ratio_params_.CROP_IMG_HEI_MAIN = 2250;
  params.ratio_params_.CROP_IMG_WID_AUX = 1600;
  params.ratio_params_.CROP_IMG_HEI_AUX = 900;
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams out;
  ASSERT_EQ(manager.run(&input, &params, &out), 0);
  EXPECT_EQ(out.map_table_.map_main_.size(), cv::Size(640, 480));
  EXPECT_EQ(out.map_table_.inverse_map_main_.size(), cv::Size(1920, 1080));

  // Output maps switched off: a successful run without remap tables.
  params = rect::RunParams(320, 240);
  params.rectify_params_.RECT_OUTPUT_MAPS = 0.0f;
  // The views are rendered again because their size has to equal the one in the new run
  // parameters; the old 1920 x 1080 views would be refused.
  const zq::RectifyInputImages small = rect::RenderFor(config, params);
  zq::RectifyOutputParams none;
  ASSERT_EQ(manager.run(&small, &params, &none), 0);
  EXPECT_TRUE(none.map_table_.map_main_.empty());
  // The inverse table is filled even with the output maps off, so its presence does not tell
  // whether forward tables exist.
  EXPECT_FALSE(none.map_table_.inverse_map_main_.empty());
  EXPECT_EQ(none.run_count_, 1);
}

TEST(RectifyManagerRun, NoUsableCalibratedCameraIsAcceptedOnlyWithOutputMaps) {
  // 50 px on 4000 x 3000: 8 px at 640 x 480, below the 10 px the calibrated
  // start needs; the external data check compares only the ratios.
  zq::RectifyConfig config = rect::Config();
  // The focal lengths of 50 and 25 px keep the 2 to 1 ratio of the nominal 4.00 and 2.00, so a
  // check of ratios passes although both absolute values are far too small.
  config.cali_params_.k_main = (cv::Mat_<float>(3, 3) << 50, 0, 2000, 0, 50, 1500, 0, 0, 1);
  config.cali_params_.k_aux = (cv::Mat_<float>(3, 3) << 25, 0, 800, 0, 25, 600, 0, 0, 1);
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_CALIB_DATA_MODE = 1;
  params.rectify_params_.RECT_OUTPUT_MAPS = 0.4f;  // off (halves away from zero)
  const zq::RectifyInputImages input = rect::RenderFor(rect::Config(), params);
  RectifyJacobianManager manager;
  manager.init(&config);
  zq::RectifyOutputParams out;
  // Undistorted through cameras of 8 px, the views leave nothing to match:
  // the run ends in the feature step, unrectified.
  EXPECT_EQ(manager.run(&input, &params, &out), 13);
  EXPECT_EQ(out.run_count_, 0);

  // The rectification step on pairs of points: the optimiser skips, and with
  // the output maps off the result is refused.
  cv::Mat pointsMain;
  cv::Mat pointsAux;
  // Ten columns 55 px apart and six rows 70 px apart (i / 10 is an integer division) give x from
  // 40 to 535 and y from 40 to 390, all inside 640 x 480. Each auxiliary point lies 6 px to the
  // left on the same row, so the pairs have no vertical error.
  for (int i = 0; i < 60; ++i) {
    const double x = 40 + (i % 10) * 55;
    const double y = 40 + (i / 10) * 70;
    // The first push_back into the empty matrix fixes its type and width, so the result is 60 x 3
    // of CV_64F, the layout detectFeatures leaves. The third column carries the same number in
    // both matrices.
    pointsMain.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x, y, i)));
    pointsAux.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x - 6, y, i)));
  }
  // The record gets copies, because the original points are used again below and must not change
  // with whatever the step does to its record.
  out.points_main_ = pointsMain.clone();
  out.points_aux_ = pointsAux.clone();
  EXPECT_EQ(manager.rectifyV2(&input, &out), 17);
  EXPECT_EQ(out.run_count_, 0);
  // The engine kept its pair.
  EXPECT_EQ(MaxDiff(manager.cameraInfo().GetCameraPair().rectify_aux_, cv::Mat::eye(3, 3, CV_32F)),
            0.0);

  // With the output maps on the pair is taken as it stands.
  params = rect::RunParams(320, 240);
  // The parameters were replaced as a whole, which brings the output maps back on but also loses
  // the calibration data mode, so that has to be set again.
  params.rectify_params_.RECT_CALIB_DATA_MODE = 1;
  const zq::RectifyInputImages small = rect::Views(320, 240);
  zq::RectifyOutputParams accepted;
  EXPECT_EQ(manager.run(&small, &params, &accepted), 13);
  // Halving moves the 640 x 480 points to 320 x 240. The third column is halved as well, but
  // equally on both sides, so pairs still agree: pair 7 carries 3.5 in each.
  accepted.points_main_ = pointsMain * 0.5;
  accepted.points_aux_ = pointsAux * 0.5;
  EXPECT_EQ(manager.rectifyV2(&small, &accepted), 0);
  // The skip marker (RECT_ERROR + 0.01) in pixels of the unturned tables.
  EXPECT_NEAR(accepted.epipolar_error_, 2.01 * std::cos(std::atan(0.2)), 1e-5);
  EXPECT_EQ(accepted.map_table_.map_main_.size(), cv::Size(320, 240));
}

TEST(RectifyManagerInit, EachInitReplacesTheConfigurationAndZeroesTheCoefficients) {
  RectifyJacobianManager manager;
  // Checked before any init(): the constructor already gives the coefficients their 1 x 8 float
  // shape.
  EXPECT_EQ(manager.coeffsMain().size(), cv::Size(8, 1));
  EXPECT_EQ(manager.coeffsAux().type(), CV_32F);
  zq::RectifyConfig first = rect::Config();
  first.module_params_.MODULE_NAME = "FIRST";
  zq::RectifyConfig second = rect::Config();
  second.module_params_.MODULE_NAME = "SECOND";
  LogLevelScope level(3);
  ScopedLogCapture logs;
  EXPECT_EQ(manager.init(&first), 0);
  EXPECT_EQ(manager.init(&second), 0);
  EXPECT_EQ(logs.Count("run() - Jacobian init, time ", 3), 2u);
  EXPECT_EQ(manager.cameraInfo().GetModuleParams().MODULE_NAME, "SECOND");
  // State 1 means configured but without a camera set-up; a run then raises it, to 4 in feature
  // mode.
  EXPECT_EQ(manager.cameraInfo().GetState(), 1);
  // Zeros matter for a new configuration, because the image step lets non-zero coefficients
  // replace the distortion of both cameras.
  EXPECT_EQ(cv::countNonZero(manager.coeffsMain()), 0);
  EXPECT_EQ(cv::countNonZero(manager.coeffsAux()), 0);
}

TEST(RectifyManagerRun, ResultsDoNotDependOnTheLogLevel) {
  zq::RectifyOutputParams quiet;
  zq::RectifyOutputParams verbose;
  const zq::RectifyConfig config = rect::Config();
  const zq::RectifyRunParams params = rect::RunParams();
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  {
    // Each level has its own block and its own manager. The block ends the level and the capture
    // before the next ones start, and a fresh manager keeps coefficients of the first run from
    // reaching the second.
    LogLevelScope level(6);
    ScopedLogCapture logs;
    RectifyJacobianManager manager;
    manager.init(&config);
    ASSERT_EQ(manager.run(&input, &params, &quiet), 0);
    EXPECT_EQ(logs.Count("", 3), 0u);
  }
  {
    LogLevelScope level(3);
    ScopedLogCapture logs;
    RectifyJacobianManager manager;
    manager.init(&config);
    ASSERT_EQ(manager.run(&input, &params, &verbose), 0);
    EXPECT_NE(logs.Find("run() - synth checkInput, time ", 3), nullptr);
    EXPECT_NE(logs.Find("CAC[", 3), nullptr);
    EXPECT_NE(logs.Find(": synth, cali(1), board(1), mass(1), epipolar(1).", 3), nullptr);
    EXPECT_NE(logs.Find("run() - rectification, time ", 3), nullptr);
    EXPECT_NE(logs.Find("output maps = 1, time ", 3), nullptr);
  }
  // The difference must be exactly zero, so the run has to be repeatable from one manager to the
  // next, including its RANSAC steps.
  EXPECT_EQ(MaxDiff(quiet.map_table_.map_main_, verbose.map_table_.map_main_), 0.0);
  EXPECT_EQ(MaxDiff(quiet.map_table_.map_aux_, verbose.map_table_.map_aux_), 0.0);
  EXPECT_EQ(quiet.baseline_, verbose.baseline_);
}

TEST(RectifyManagerRun, IdentityPairGivesIdentityTables) {
  RectifyJacobianManager manager;
  const zq::RectifyConfig config = rect::IdentityPairConfig();
  manager.init(&config);
  // Correction off: the pair as the calibration gives it.
  zq::RectifyRunParams params = rect::IdentityPairRunParams();
  params.rectify_params_.RECT_CORRECTION_MODE = 0;
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams out;
  ASSERT_EQ(manager.run(&input, &params, &out), 0);
  // In an identity table each element holds its own pixel position, so the limits below are in
  // pixels.
  const cv::Mat identity = rect::IdentityMap(cv::Size(640, 480));
  EXPECT_LT(MaxDiff(out.map_table_.map_main_, identity), 1e-3);
  EXPECT_LT(MaxDiff(out.map_table_.map_aux_, identity), 1e-3);
  EXPECT_LT(MaxDiff(out.map_table_.inverse_map_main_, identity), 1e-3);
  EXPECT_FLOAT_EQ(out.baseline_, 10.0f);
}

}  // namespace
}  // namespace zqtest

namespace zqtest {
namespace {

// The demo's pair (tools/rtdof_demo/data: aloe_calib.bin and the module of
// aloe_config.bin): two equal cameras without distortion or rotation, side by
// side. At the working size of 640 x 480 every table is the identity: the
// views the depth stage scaled down go on unchanged.
TEST(RectifyManagerRun, DemoCalibrationGivesIdentityTables) {
  // The path is joined from adjacent string literals, so ZQ_TEST_DATA_DIR has to be a string
  // literal itself.
  FILE* f = std::fopen(ZQ_TEST_DATA_DIR "/../../tools/rtdof_demo/data/aloe_calib.bin", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<char> bytes(4096);
  // The buffer shrinks to the bytes really read, because its size is passed to the parser as the
  // length of the data. A file of more than 4096 bytes would be cut off there.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  // Starts from the default configuration, not from the rig's: the calibration comes from the file
  // and the module values are set by hand below.
  zq::RectifyConfig config;
  ASSERT_TRUE(zq::DualCamParams::GetInstance().ParseCaliData(
      bytes.data(), static_cast<int>(bytes.size()), &config.cali_params_));
  zq::ModuleParams& m = config.module_params_;
  m.MODULE_NAME = "ALOE";
  m.FOCUS_MAIN = m.FOCUS_AUX = 3.74f;
  m.CCD_MAIN = m.CCD_AUX = 0.001f;
  m.IMG_WID_MAIN = m.IMG_WID_AUX = 1280;
  m.IMG_HEI_MAIN = m.IMG_HEI_AUX = 960;
  m.BASELINE_X = -160.0f;
  zq::RectifyRunParams params = rect::RunParams();
  zq::RatioParams& r = params.ratio_params_;
  // The crop covers the full 1280 x 960 image, so going to 640 x 480 is a plain halving on both
  // axes.
  r.CROP_IMG_WID_MAIN = r.CROP_IMG_WID_AUX = 1280;
  r.CROP_IMG_HEI_MAIN = r.CROP_IMG_HEI_AUX = 960;
  params.rectify_params_.RECT_RECTIFY_MODE = 2;
  params.rectify_params_.RECT_UNDISTORTED_MODE = 0;
  // Correction off: the pair as the calibration gives it.
  params.rectify_params_.RECT_CORRECTION_MODE = 0;
  RectifyJacobianManager manager;
  manager.init(&config);
  const zq::RectifyInputImages input = rect::RenderFor(config, params);
  zq::RectifyOutputParams out;
  ASSERT_EQ(manager.run(&input, &params, &out), 0);
  const cv::Mat identity = rect::IdentityMap(cv::Size(640, 480));
  EXPECT_LT(MaxDiff(out.map_table_.map_main_, identity), 1e-3);
  EXPECT_LT(MaxDiff(out.map_table_.map_aux_, identity), 1e-3);
  EXPECT_LT(MaxDiff(out.map_table_.inverse_map_main_, identity), 1e-3);
  // 3.74 / 0.001 = 3740 px at a width of 1280, halved to 1870 px at 640.
  EXPECT_NEAR(out.camera_params_.camera_main_.at<float>(0, 0), 1870.0f, 1e-3);
  // The module states the baseline as -160; the output record holds its length, without the sign.
  EXPECT_FLOAT_EQ(out.baseline_, 160.0f);
}

}  // namespace
}  // namespace zqtest
