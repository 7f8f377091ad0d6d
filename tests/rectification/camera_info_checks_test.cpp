// zq::CameraInfo: the configuration, the adoption of the run settings with
// the golden fallback, and the engine, parameter and calibration checks.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rectification/camera_info.h"
#include "rectification/rectify_rig.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zqtest {
namespace {

using zq::CameraInfo;

// Levels the tests pass to the log capture: failed checks are looked up at 6, the summary line and
// the golden warning at 3. Tests that read records open the log at 3 so that both kinds reach the
// capture.
constexpr int kError = 6;
constexpr int kDebug = 3;

// State 0 means nothing has been configured; SetConfig moves it to 1 and SwitchResolution to 2.
// The values below are what a caller reads before either call.
TEST(CameraInfoDefaults, FreshEngineHoldsTheDocumentedDefaults) {
  const CameraInfo info;
  EXPECT_EQ(info.GetState(), 0);
  const zq::ModuleParams m = info.GetModuleParams();
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(m.MODULE_NAME, "PHONE");
  // This default lies below the 0.2 that the engine check demands of a focal length, so a module
  // record left at its defaults cannot pass as a real one.
  EXPECT_FLOAT_EQ(m.FOCUS_MAIN, 0.1f);
  EXPECT_FLOAT_EQ(m.CCD_AUX, 0.001f);
  EXPECT_FLOAT_EQ(m.BASELINE_X, 10.0f);
  EXPECT_EQ(info.GetRectifySize(), cv::Size(0, 0));
  EXPECT_EQ(info.GetRatioParams().name, "4:3");
  EXPECT_FLOAT_EQ(info.GetRatioParams().ratio, 0.75f);
  const zq::RectifyParams r = info.GetRectifyParams();
  EXPECT_EQ(r.VERSION_NAME, "dof");
  EXPECT_EQ(r.RECT_CORRECTION_MODE, 1);
  EXPECT_EQ(r.RECT_UNDISTORTED_MODE, 2);
  EXPECT_EQ(r.RECT_DISFLOW_SIZE, 480);
  EXPECT_FLOAT_EQ(r.RECT_OUTPUT_MAPS, 1.0f);
  EXPECT_EQ(r.epipolar_flag, 1);
  // A negative projection error marks a calibration that still holds starting numbers.
  // CheckCalibration relies on this sign, so the default must stay below zero.
  EXPECT_LT(info.GetCaliParams().quality[CCaliParams::kQualityProjErr], 0.0f);
  // The default pair is neutral: an identity turn and eight zero distortion coefficients, so it
  // neither rotates nor bends points.
  const zq::CameraPairParams pair = info.GetCameraPair();
  EXPECT_EQ(cv::norm(pair.turn_, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
  EXPECT_EQ(pair.dist_aux_.size(), cv::Size(8, 1));
  EXPECT_EQ(cv::countNonZero(pair.dist_aux_), 0);
  EXPECT_FLOAT_EQ(pair.max_disparity_, 16.0f);
  EXPECT_FLOAT_EQ(pair.near_disparity_, 30.0f);
}

// Copying a cv::Mat copies only its header, so an engine that wrote the golden values into the
// matrix it was handed would also change the caller's calibration. The test forces a golden
// replacement and then compares the caller's matrix with its earlier content.
TEST(CameraInfoConfig, CopiesTheRecordsAndKeepsTheCallersMatrices) {
  zq::RectifyConfig config = rect::Config();
  config.golden_params_.GOLDEN_MAIN_FX = 1500.0f;
  config.golden_params_.GOLDEN_AUX_FX = 800.0f;
  config.cali_params_.control_params.after_sales = 1;  // golden replaces it (check sales on)
  // The clone is essential: a plain assignment would share the pixels with k_main, and the final
  // comparison would hold even if the engine had overwritten them.
  const cv::Mat callerK = config.cali_params_.k_main.clone();
  CameraInfo info;
  EXPECT_EQ(info.SetConfig(config), 0);
  EXPECT_EQ(info.GetState(), 1);
  EXPECT_EQ(info.SwitchResolution(rect::RunParams()), 0);
  EXPECT_EQ(info.GetState(), 2);
  // The engine took the golden record; the caller's calibration is untouched.
  EXPECT_FLOAT_EQ(info.GetCaliParams().k_main.at<float>(0, 0), 1500.0f);
  EXPECT_EQ(cv::norm(config.cali_params_.k_main, callerK, cv::NORM_INF), 0.0);
}

// Board type 4 makes SetConfig take the module record from inside the calibration; with type 1 the
// configuration's own record counts. Both run on one engine to show that the first choice does not
// stick.
TEST(CameraInfoConfig, FourBoardCalibrationBringsItsModule) {
  zq::RectifyConfig config = rect::Config();
  config.cali_params_.board_params.BOARD_TYPE = 4;
  config.cali_params_.module_params.MODULE_NAME = "FROM_CALIB";
  CameraInfo info;
  info.SetConfig(config);
  EXPECT_EQ(info.GetModuleParams().MODULE_NAME, "FROM_CALIB");
  config.cali_params_.board_params.BOARD_TYPE = 1;
  info.SetConfig(config);
  EXPECT_EQ(info.GetModuleParams().MODULE_NAME, "SYNTH");
}

// ---- Engine check ---------------------------------------------------------------

TEST(CameraInfoEngine, UnconfiguredUnusableFocalLengthsAndPixelSizesGiveNine) {
  LogLevelScope level(kDebug);
  ScopedLogCapture logs;
  CameraInfo fresh;
  EXPECT_EQ(fresh.CheckEngine(), 9);
  EXPECT_NE(logs.Find("engine do not init!", kError), nullptr);
  // Each case spoils one field of an otherwise valid configuration, so the code can come only from
  // that field. The focal limit is inclusive, 0.2 passing and 0.19 failing, and a pixel size has
  // to be above zero.
  struct Case {
    const char* name;
    std::function<void(zq::ModuleParams&)> edit;
    int code;
    const char* message;
  } cases[] = {
      {"focal 0.2 passes", [](zq::ModuleParams& m) { m.FOCUS_MAIN = 0.2f; }, 0, nullptr},
      {"main focal 0.19", [](zq::ModuleParams& m) { m.FOCUS_MAIN = 0.19f; }, 9,
       "cameraInfo is init number!"},
      {"aux focal 0.19", [](zq::ModuleParams& m) { m.FOCUS_AUX = 0.19f; }, 9,
       "cameraInfo is init number!"},
      {"main pixel 0", [](zq::ModuleParams& m) { m.CCD_MAIN = 0.0f; }, 9, "pixel size"},
      {"aux pixel negative", [](zq::ModuleParams& m) { m.CCD_AUX = -0.001f; }, 9, "pixel size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::RectifyConfig config = rect::Config();
    c.edit(config.module_params_);
    CameraInfo info;
    info.SetConfig(config);
    // Several cases expect the same text, so a record left from the previous case would satisfy
    // the search below.
    logs.Clear();
    EXPECT_EQ(info.CheckEngine(), c.code);
    if (c.message != nullptr) {
      EXPECT_NE(logs.Find(c.message, kError), nullptr);
    }
  }
}

// ---- Golden fallback ----------------------------------------------------------------

struct GoldenCase {
  const char* name;
  // Selects the rule for the replacement. Up to and including 0.5 the element sum of the main
  // camera matrix decides, and above that the after_sales flag does.
  float check_sales;
  int after_sales;
  float k_sum_target;  // the main camera matrix scaled to this element sum (0: as it is)
  bool golden_fx;      // golden focal lengths present
  bool replaced;
};

// The fixture holds no state. It only turns each table row into a test of its own, so one failing
// row does not hide the others.
class CameraInfoGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CameraInfoGoldenTest, ReplacesImplausibleOrAfterSalesCalibrations) {
  const GoldenCase& c = GetParam();
  LogLevelScope level(kDebug);
  ScopedLogCapture logs;
  zq::RectifyConfig config = rect::Config();
  if (c.golden_fx) {
    config.golden_params_.GOLDEN_MAIN_FX = 1234.0f;
    config.golden_params_.GOLDEN_AUX_FX = 617.0f;
  }
  config.cali_params_.control_params.after_sales = c.after_sales;
  if (c.k_sum_target > 0.0f) {
    // Only (2, 2) = 1 and a diagonal that fills the rest of the sum.
    const float f = (c.k_sum_target - 1.0f) / 2.0f;
    config.cali_params_.k_main = (cv::Mat_<float>(3, 3) << f, 0, 0, 0, f, 0, 0, 0, 1);
  }
  // Read after the matrix may have been rebuilt above, because a row without replacement expects
  // exactly the value handed to the engine.
  const float before = config.cali_params_.k_main.at<float>(0, 0);
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_CHECK_SALES = c.check_sales;
  CameraInfo info;
  info.SetConfig(config);
  info.SwitchResolution(params);
  const float after = info.GetCaliParams().k_main.at<float>(0, 0);
  EXPECT_FLOAT_EQ(after, c.replaced ? 1234.0f : before);
  // The warning is due when the active rule asks for a replacement but the golden focal lengths
  // are absent; the calibration is then kept. Comparing the sums with == is sound because they are
  // the table's own literals, not computed values.
  const bool warned = logs.Find("golden do not exist!", kDebug) != nullptr;
  EXPECT_EQ(warned, !c.golden_fx && (c.check_sales < 0.5f
                                         ? (c.k_sum_target == 9.0f || c.k_sum_target == 90000.0f)
                                         : c.after_sales != 0));
}

// The sum limits themselves count as implausible: 9 is replaced while 9.5 stays. The row with sum
// 3 passes because the sum is not looked at once the sales check is on.
const GoldenCase kGoldenCases[] = {
    {"PlausibleStays", 0.0f, 0, 0.0f, true, false},
    {"SumNineReplaced", 0.0f, 0, 9.0f, true, true},
    {"SumNinetyThousandReplaced", 0.0f, 0, 90000.0f, true, true},
    {"JustInsideStays", 0.0f, 0, 9.5f, true, false},
    {"NoGoldenKeepsAndWarns", 0.0f, 0, 9.0f, false, false},
    {"SalesCheckMassProductionStays", 1.0f, 0, 3.0f, true, false},
    {"SalesCheckAfterSalesReplaced", 1.0f, 1, 0.0f, true, true},
    {"SalesCheckAfterSalesNoGolden", 1.0f, 1, 0.0f, false, false},
    {"SalesCheckHalfRoundsToZero", 0.5f, 1, 0.0f, true, false},
};

// The row name becomes part of the test name, so it has to be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CameraInfoGoldenTest, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Parameter check ------------------------------------------------------------------

struct ParamsCase {
  const char* name;
  // Runs on both records before either reaches the engine, so a case can combine module and run
  // settings.
  std::function<void(zq::RectifyConfig&, zq::RectifyRunParams&)> edit;
  int code;
  const char* message;  // null: none expected
};

class CameraInfoParamsTest : public ::testing::TestWithParam<ParamsCase> {};

// SwitchResolution adopts the settings first and then returns the verdict of the parameter check.
// A row passes only if code, message and number of error records all agree.
TEST_P(CameraInfoParamsTest, GivesTheFirstFailureWithItsMessage) {
  const ParamsCase& c = GetParam();
  LogLevelScope level(kDebug);
  ScopedLogCapture logs;
  zq::RectifyConfig config = rect::Config();
  zq::RectifyRunParams params = rect::RunParams();
  c.edit(config, params);
  CameraInfo info;
  info.SetConfig(config);
  EXPECT_EQ(info.SwitchResolution(params), c.code);
  if (c.message != nullptr) {
    EXPECT_NE(logs.Find(c.message, c.code == 0 ? kDebug : kError), nullptr) << c.message;
  }
  // One error record per failure shows that the check stops at the first fault, which makes the
  // order of the checks part of what the table fixes.
  EXPECT_EQ(logs.Count("", kError), c.code == 0 ? 0u : 1u);
  // A failed check leaves the adopted settings in place.
  EXPECT_EQ(info.GetState(), 2);
  // The size is taken over even when the check fails. The engine needs it to recognise a repeated
  // call at the same size and answer with the stored verdict.
  EXPECT_EQ(info.GetRectifySize(),
            cv::Size(params.ratio_params_.RECT_IMG_WID, params.ratio_params_.RECT_IMG_HEI));
}

using Cfg = zq::RectifyConfig;
using Run = zq::RectifyRunParams;

const ParamsCase kParamsCases[] = {
    {"Valid", [](Cfg&, Run&) {}, 0, "synth UM 2, RF 2.00, RH 3.00, RE 2.00, CO 0.00."},
    {"RectifyMode3BeforeCorrection",
     [](Cfg&, Run& p) {
       // Both modes are out of range, yet only code 7 is expected: the rectify mode is checked
       // before the correction mode.
       p.rectify_params_.RECT_RECTIFY_MODE = 3;
       p.rectify_params_.RECT_CORRECTION_MODE = 9;
     },
     7, "synth rectify mode 3 != [0-2]."},
    {"RectifyModeNegative", [](Cfg&, Run& p) { p.rectify_params_.RECT_RECTIFY_MODE = -1; }, 7,
     "rectify mode -1 != [0-2]."},
    {"CorrectionMode4",
     [](Cfg&, Run& p) {
       // The highest valid rectify mode is used here, so this row also shows that 2 gets past the
       // first check.
       p.rectify_params_.RECT_RECTIFY_MODE = 2;
       p.rectify_params_.RECT_CORRECTION_MODE = 4;
     },
     8, "synth correct mode 4 != [0-3]."},
    {"ModuleAcross",
     [](Cfg& c, Run&) {
       // The main image is 4000 x 3000, so an upright auxiliary image gives the two cameras
       // different orientations.
       c.module_params_.IMG_WID_AUX = 1200;
       c.module_params_.IMG_HEI_AUX = 1600;
     },
     19, "synth main res(4000, 3000), aux res(1200, 1600)."},
    {"ModuleWithoutSize", [](Cfg& c, Run&) { c.module_params_.IMG_WID_MAIN = 0; }, 19,
     "main res(0, 3000)"},
    {"CropFlagZeroOtherSizes",
     [](Cfg&, Run& p) {
       // With crop flag 0 the check fails only when the crops of both cameras differ from the
       // module sizes. The next row changes the main crop alone and passes.
       p.ratio_params_.CROP_IMG_WID_MAIN = 3000;
       p.ratio_params_.CROP_IMG_WID_AUX = 1200;
     },
     19, "crop flag = 0, crop size != origin size."},
    {"CropFlagZeroOneSizeMatches", [](Cfg&, Run& p) { p.ratio_params_.CROP_IMG_WID_MAIN = 3000; },
     0, nullptr},
    {"CropsAcross",
     [](Cfg&, Run& p) {
       // Flag -1 lifts the demand that crop and module sizes match, so the orientation comparison
       // between the two crops is reached.
       p.ratio_params_.RECT_CROP_FLAG = -1;
       p.ratio_params_.CROP_IMG_WID_AUX = 900;
       p.ratio_params_.CROP_IMG_HEI_AUX = 1600;
     },
     19, "crop main res(4000, 3000), aux res(900, 1600)."},
    {"CropAcrossModule",
     [](Cfg&, Run& p) {
       // Both crops are upright and agree with each other, so only the comparison of the main crop
       // with the landscape module can fail.
       p.ratio_params_.RECT_CROP_FLAG = -1;
       p.ratio_params_.CROP_IMG_WID_MAIN = 2250;
       p.ratio_params_.CROP_IMG_HEI_MAIN = 4000;
       p.ratio_params_.CROP_IMG_WID_AUX = 900;
       p.ratio_params_.CROP_IMG_HEI_AUX = 1600;
     },
     19, "crop main res(2250, 4000), main res(4000, 3000)."},
    {"PortraitRectifiedSize",
     [](Cfg&, Run& p) {
       p.ratio_params_.RECT_IMG_WID = 480;
       p.ratio_params_.RECT_IMG_HEI = 640;
     },
     19, "rectify res(480, 640), main res(4000, 3000)."},
    {"PortraitModuleLandscapeSize",
     [](Cfg& c, Run& p) {
       // All four sizes are turned together so that the module and crop comparisons pass and the
       // landscape 640 x 480 output is the only disagreement left.
       std::swap(c.module_params_.IMG_WID_MAIN, c.module_params_.IMG_HEI_MAIN);
       std::swap(c.module_params_.IMG_WID_AUX, c.module_params_.IMG_HEI_AUX);
       std::swap(p.ratio_params_.CROP_IMG_WID_MAIN, p.ratio_params_.CROP_IMG_HEI_MAIN);
       std::swap(p.ratio_params_.CROP_IMG_WID_AUX, p.ratio_params_.CROP_IMG_HEI_AUX);
     },
     19, "rectify res(640, 480), main res(3000, 4000)."},
    {"FeatureSize31", [](Cfg&, Run& p) { p.rectify_params_.RECT_DISFLOW_SIZE = 31; }, 19,
     "synth feature size 31 < 32."},
    {"FeatureSize32", [](Cfg&, Run& p) { p.rectify_params_.RECT_DISFLOW_SIZE = 32; }, 0, nullptr},
    {"ThresholdsRaised",
     [](Cfg&, Run& p) {
       // Values that are too low are raised instead of refused: 0.1 and 0.0 both become 0.30. The
       // unknown undistortion mode 7 falls back to 2, while 3.0 goes through unchanged.
       p.rectify_params_.RECT_ERROR = 0.1f;
       p.rectify_params_.RECT_RANSAC_FPOLAR = 0.0f;
       p.rectify_params_.RECT_UNDISTORTED_MODE = 7;
       p.rectify_params_.RECT_LAST_PARAMS = 3.0f;
     },
     0, "synth UM 2, RF 0.30, RH 3.00, RE 0.30, CO 3.00."},
};

INSTANTIATE_TEST_SUITE_P(Table, CameraInfoParamsTest, ::testing::ValuesIn(kParamsCases),
                         [](const ::testing::TestParamInfo<ParamsCase>& info) {
                           return std::string(info.param.name);
                         });

// The map size is the rectified size times the capped ratios: 640 x 4 = 2560, where 100 was asked
// for, and 480 x 2.5 = 1200. Without the cap the first ratio would ask for a map 64000 pixels
// wide.
TEST(CameraInfoParams, MapRatiosAreCappedAtFour) {
  zq::RectifyRunParams params = rect::RunParams();
  params.ratio_params_.RECT_IMG_WID_RATIO = 100.0f;
  params.ratio_params_.RECT_IMG_HEI_RATIO = 2.5f;
  CameraInfo info;
  info.SetConfig(rect::Config());
  ASSERT_EQ(info.SwitchResolution(params), 0);
  EXPECT_FLOAT_EQ(info.GetRatioParams().RECT_IMG_WID_RATIO, 4.0f);
  EXPECT_FLOAT_EQ(info.GetRatioParams().RECT_IMG_HEI_RATIO, 2.5f);
  EXPECT_EQ(info.GetMapSize(), cv::Size(2560, 1200));
}

// The rectified size alone decides whether SwitchResolution adopts anything. A caller who changes
// another setting has to change the size as well for it to take effect.
TEST(CameraInfoParams, SameSizeKeepsTheSettingsAndTheVerdict) {
  CameraInfo info;
  info.SetConfig(rect::Config());
  zq::RectifyRunParams params = rect::RunParams();
  ASSERT_EQ(info.SwitchResolution(params), 0);
  // Another error limit at the same size is not adopted.
  params.rectify_params_.RECT_ERROR = 5.0f;
  EXPECT_EQ(info.SwitchResolution(params), 0);
  // Still the limit from the first adoption; the zero returned above is the stored verdict, not a
  // judgement of the 5.0.
  EXPECT_FLOAT_EQ(info.GetRectifyParams().RECT_ERROR, 2.0f);

  // A failed adoption stays failed while the size stays, even for repaired
  // settings, and a new configuration does not lift it...
  params = rect::RunParams(320, 240);
  params.rectify_params_.RECT_RECTIFY_MODE = 5;
  EXPECT_EQ(info.SwitchResolution(params), 7);
  params.rectify_params_.RECT_RECTIFY_MODE = 0;
  EXPECT_EQ(info.SwitchResolution(params), 7);
  info.SetConfig(rect::Config());
  EXPECT_EQ(info.SwitchResolution(params), 7);
  // ...until the next adoption.
  EXPECT_EQ(info.SwitchResolution(rect::RunParams()), 0);
  // The repeated call returns the stored verdict again, which is now that of the successful
  // adoption.
  EXPECT_EQ(info.SwitchResolution(rect::RunParams()), 0);
}

// ---- Calibration check ------------------------------------------------------------------

struct CalibCase {
  const char* name;
  std::function<void(zq::RectifyConfig&, zq::RectifyRunParams&)> edit;
  int code;
  const char* message;  // null: no error
  // The three modes are compared for failing rows too, so the table also fixes what a refused
  // check leaves behind.
  int rectify_mode;     // after the check
  int undistorted_mode;
  int correction_mode;
};

class CameraInfoCalibTest : public ::testing::TestWithParam<CalibCase> {};

// The parameter check has to pass first, hence the assertion on SwitchResolution. The log is
// cleared after it so that only records of CheckCalibration are counted.
TEST_P(CameraInfoCalibTest, ResolvesTheModesAndComparesWithTheModule) {
  const CalibCase& c = GetParam();
  LogLevelScope level(kDebug);
  ScopedLogCapture logs;
  zq::RectifyConfig config = rect::Config();
  zq::RectifyRunParams params = rect::RunParams();
  c.edit(config, params);
  CameraInfo info;
  info.SetConfig(config);
  ASSERT_EQ(info.SwitchResolution(params), 0);
  logs.Clear();
  EXPECT_EQ(info.CheckCalibration(), c.code);
  if (c.message != nullptr) {
    EXPECT_NE(logs.Find(c.message, kError), nullptr) << c.message;
  } else {
    EXPECT_EQ(logs.Count("", kError), 0u);
  }
  const zq::RectifyParams r = info.GetRectifyParams();
  EXPECT_EQ(r.RECT_RECTIFY_MODE, c.rectify_mode);
  EXPECT_EQ(r.RECT_UNDISTORTED_MODE, c.undistorted_mode);
  EXPECT_EQ(r.RECT_CORRECTION_MODE, c.correction_mode);
}

// Marks the calibration as starting numbers through the sign of its projection error and leaves
// the matrices as they are, so the check cannot be reacting to their content.
void Initial(Cfg& c) { c.cali_params_.quality[CCaliParams::kQualityProjErr] = -1.0f; }

// Rectify mode 2 is resolved by the check: to 0 for a calibrated record, to 1 for starting
// numbers. The undistortion mode 2 follows in the same way, and the uncalibrated route also moves
// the correction mode from 1 to 2.
const CalibCase kCalibCases[] = {
    {"CalibratedAutoBecomesCalibrated",
     [](Cfg&, Run& p) { p.rectify_params_.RECT_RECTIFY_MODE = 2; }, 0, nullptr, 0, 0, 1},
    {"InitialNumbersCalibratedMode", [](Cfg& c, Run&) { Initial(c); }, 10,
     "synth caliInfo is init number!", 0, 2, 1},
    {"InitialNumbersUndistortionZero",
     [](Cfg& c, Run& p) {
       // Undistortion mode 0 rules out the uncalibrated route, so the automatic mode cannot be
       // resolved: the check returns 10 and all three modes keep their values.
       Initial(c);
       p.rectify_params_.RECT_RECTIFY_MODE = 2;
       p.rectify_params_.RECT_UNDISTORTED_MODE = 0;
     },
     10, "caliInfo is init number!", 2, 0, 1},
    {"InitialNumbersAutoBecomesUncalibrated",
     [](Cfg& c, Run& p) {
       Initial(c);
       p.rectify_params_.RECT_RECTIFY_MODE = 2;
     },
     0, nullptr, 1, 1, 2},
    {"OwnDataFocalDisagrees", [](Cfg& c, Run&) { c.cali_params_.k_main.at<float>(0, 0) = 2350.0f; },
     11, "[SYNTH] synth std_fl = 4.00, compute_fl = 4.70, std_fr = 2.00, cpmpute_fr = 2.01.", 0, 0,
     1},
    {"ExternalDataFocalWarnsAndPasses",
     [](Cfg& c, Run& p) {
       // The computed focal length is pixels times pixel size: 3500 x 0.002 = 7.00 against a
       // nominal 4.00. For external data this is logged at error level, but the code stays 0.
       c.cali_params_.k_main.at<float>(0, 0) = 3500.0f;
       p.rectify_params_.RECT_CALIB_DATA_MODE = 1;
     },
     0, "3rd : std_fl = 4.00, compute_fl = 7.00", 0, 0, 1},
    {"ExternalDataCloseFocalIsQuiet",
     [](Cfg& c, Run& p) {
       // 2350 pixels give 4.70, which is refused for the module's own data in an earlier row.
       // External data has a wider tolerance, so not even a record appears.
       c.cali_params_.k_main.at<float>(0, 0) = 2350.0f;
       p.rectify_params_.RECT_CALIB_DATA_MODE = 1;
     },
     0, nullptr, 0, 0, 1},
    {"OwnDataBaselineDisagrees",
     [](Cfg& c, Run&) { c.cali_params_.t_main_aux.at<float>(0) = 11.2f; }, 12,
     "std_baseline = 10.00, calc_baseline = 11.20.", 0, 0, 1},
    {"ExternalDataIgnoresTheBaseline",
     [](Cfg& c, Run& p) {
       // The same 11.2 against a nominal 10.0 gives code 12 for own data; with external data the
       // baseline is not held against the module.
       c.cali_params_.t_main_aux.at<float>(0) = 11.2f;
       p.rectify_params_.RECT_CALIB_DATA_MODE = 1;
     },
     0, nullptr, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, CameraInfoCalibTest, ::testing::ValuesIn(kCalibCases),
                         [](const ::testing::TestParamInfo<CalibCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CameraInfoCalib, InitialNumbersAreReplacedByTheModulesNominalCalibration) {
  zq::RectifyConfig config = rect::Config();
  config.cali_params_.quality[CCaliParams::kQualityProjErr] = -1.0f;
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_RECTIFY_MODE = 2;
  CameraInfo info;
  info.SetConfig(config);
  ASSERT_EQ(info.SwitchResolution(params), 0);
  ASSERT_EQ(info.CheckCalibration(), 0);
  const CCaliParams cali = info.GetCaliParams();
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 0), 2000.0f);
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 2), 2000.0f);
  EXPECT_FLOAT_EQ(cali.k_aux.at<float>(1, 2), 600.0f);
  EXPECT_EQ(cv::countNonZero(cali.d_main), 0);
  EXPECT_FLOAT_EQ(cali.t_main_aux.at<float>(0), 10.0f);
  // The sign has to flip along with the values, otherwise the next check would take the filled-in
  // record for starting numbers again.
  EXPECT_GT(cali.quality[CCaliParams::kQualityProjErr], 0.0f);
  // The next check sees a calibrated record and keeps the resolved modes.
  EXPECT_EQ(info.CheckCalibration(), 0);
  // The mode was stored as 1 and is no longer automatic, so a record that now looks calibrated
  // does not pull it back to 0.
  EXPECT_EQ(info.GetRectifyParams().RECT_RECTIFY_MODE, 1);
}

TEST(CameraInfoCalib, DistortionIsOffForModeOneOrZeroVectors) {
  CameraInfo info;
  zq::RectifyConfig config = rect::Config();
  info.SetConfig(config);
  info.SwitchResolution(rect::RunParams());
  EXPECT_FALSE(info.IsDistortionOff());
  // The new size is needed for the change of mode to be adopted at all; at the first size the call
  // would keep the old settings.
  zq::RectifyRunParams params = rect::RunParams(320, 240);
  params.rectify_params_.RECT_UNDISTORTED_MODE = 1;
  info.SwitchResolution(params);
  EXPECT_TRUE(info.IsDistortionOff());
  config.cali_params_.d_main = cv::Mat::zeros(1, 8, CV_32F);
  // A coefficient of 5e-6 still counts as zero, so the test for zero vectors works with a
  // tolerance and not with exact equality.
  config.cali_params_.d_aux = (cv::Mat_<float>(1, 8) << 5e-6f, 0, 0, 0, 0, 0, 0, 0);
  // A new engine starts without the undistortion mode 1 adopted above, so the result can come only
  // from the two vectors.
  CameraInfo other;
  other.SetConfig(config);
  other.SwitchResolution(rect::RunParams());
  EXPECT_TRUE(other.IsDistortionOff());
}

}  // namespace
}  // namespace zqtest
