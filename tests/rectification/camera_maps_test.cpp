// zq::CameraInfo maps: the output-map flag and its offsets on landscape and
// portrait modules, the warp matrices of the feature and the continuous mode
// with the shared smoothed transform, the cached position maps, the camera
// models in force and the remap tables of both cameras.
#include <omp.h>

#include <cmath>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "rectification/camera_info.h"
#include "rectification/rectify_internal.h"
#include "rectification/rectify_rig.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zqtest {
namespace {

using zq::CameraInfo;

// Widening both sides to CV_64F lets a double expectation be compared with a CV_32F result. The
// infinity norm returns the largest absolute element difference and covers both channels of a
// position map, so 0.0 means equal element for element. The shapes must agree, as cv::norm rejects
// matrices of different size.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da;
  cv::Mat db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da, db, cv::NORM_INF);
}

// The order matters: the resolution switch works on the configuration set before it, and the
// set-up needs both. EXPECT is used because the ASSERT macros need a function returning void, so a
// failed step is reported and the caller still gets its engine.
CameraInfo Engine(const zq::RectifyConfig& config, const zq::RectifyRunParams& params) {
  CameraInfo info;
  info.SetConfig(config);
  EXPECT_EQ(info.SwitchResolution(params), 0);
  EXPECT_EQ(info.CheckCalibration(), 0);
  info.SetupCameras();
  return info;
}

// ---- Output-map flag -------------------------------------------------------------

struct FlagCase {
  // The raw flag goes in and the decoder overwrites it with the mode, so flag and mode describe
  // one variable before and after the call. On invalid rows mode and the offsets are not compared.
  int flag;
  bool valid;
  int mode;
  float a, b, c;
};

TEST(OutputMapsFlag, DecodesModeDivisorAndOffsets) {
  // In a five-digit flag the leading digit is the mode, the next the divisor, and the last three
  // give (digit - 5) / divisor. So 13728 yields 2/3, -3/3 and 3/3, and 12975 yields 4/2, 2/2 and
  // 0. A digit or divisor of 0 or 1 stands for no offset, as 11011 and 10555 show. Four digits
  // mean mode 0, and the plain values 0 and 1 are accepted although they lie below the logged
  // range.
  const FlagCase cases[] = {
      {0, true, 0, 0, 0, 0},
      {1, true, 1, 0, 0, 0},
      {11111, true, 1, 0, 0, 0},
      {1111, true, 0, 0, 0, 0},
      {18888, true, 1, 0.375f, 0.375f, 0.375f},
      {13728, true, 1, 2.0f / 3, -1.0f, 1.0f},
      {11011, true, 1, 0, 0, 0},
      {10555, true, 1, 0, 0, 0},
      {12975, true, 1, 2.0f, 1.0f, 0},
      {11711, true, 1, 2.0f, 0, 0},
      {2, false, 0, 0, 0, 0},
      {1110, false, 0, 0, 0, 0},
      {18889, false, 0, 0, 0, 0},
      {-1, false, 0, 0, 0, 0},
  };
  LogLevelScope level(3);
  ScopedLogCapture logs;
  CameraInfo info;
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.flag);
    // Without this, the message of an earlier row with the same mode would satisfy the search of
    // the current one.
    logs.Clear();
    int flag = c.flag;
    // No row expects 9, so a value still at 9 after the call shows that a rejected flag left the
    // output alone.
    float a = 9, b = 9, cc = 9;
    EXPECT_EQ(info.DecodeOutMapsFlag(&flag, &a, &b, &cc), c.valid);
    if (!c.valid) {
      EXPECT_EQ(flag, c.flag);
      EXPECT_EQ(a, 9.0f);
      EXPECT_NE(
          logs.Find("out maps flag = " + std::to_string(c.flag) + " [1111 - 18888] error.", 6),
          nullptr);
      continue;
    }
    // On success the flag has been replaced in place by the bare mode: 18888 comes back as 1.
    EXPECT_EQ(flag, c.mode);
    EXPECT_NEAR(a, c.a, 1e-6);
    EXPECT_NEAR(b, c.b, 1e-6);
    EXPECT_NEAR(cc, c.c, 1e-6);
    EXPECT_NE(logs.Find("out maps [" + std::to_string(c.mode), 3), nullptr);
  }
}

// The two results are separate: maps is the return value, which says whether tables are wanted,
// while r00 to r02 show what happened to the transform.
struct AdjustCase {
  const char* name;
  bool landscape;
  float setting;
  bool maps;
  double r00, r01, r02;  // the adjusted identity's first row
};

class OutputMapsAdjustTest : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(OutputMapsAdjustTest, ScalesShearsAndShiftsTheAuxiliaryTransform) {
  const AdjustCase& c = GetParam();
  zq::RectifyConfig config = rect::Config();
  zq::RectifyRunParams params = rect::RunParams();
  if (!c.landscape) {
    // The module, the working size and the crop sizes have to be turned together, because a
    // portrait module with landscape crops would describe a different geometry.
    zq::ModuleParams& m = config.module_params_;
    std::swap(m.IMG_WID_MAIN, m.IMG_HEI_MAIN);
    std::swap(m.IMG_WID_AUX, m.IMG_HEI_AUX);
    params = rect::RunParams(480, 640);
    std::swap(params.ratio_params_.CROP_IMG_WID_MAIN, params.ratio_params_.CROP_IMG_HEI_MAIN);
    std::swap(params.ratio_params_.CROP_IMG_WID_AUX, params.ratio_params_.CROP_IMG_HEI_AUX);
  }
  params.rectify_params_.RECT_OUTPUT_MAPS = c.setting;
  CameraInfo info;
  info.SetConfig(config);
  ASSERT_EQ(info.SwitchResolution(params), 0);
  // Starting from the identity makes the first row show the adjustment directly. For 11711 the
  // hundreds digit gives (7 - 5) / 1 = 2 pixels along the 640 side: on landscape r00 becomes 642 /
  // 640, on portrait the same 2 pixels become a shear of 2 / 640 in r01. The tens digit does the
  // same along the 480 side, and the units digit is a plain shift in r02.
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  // The transform is changed even when the return value is false: 1711 has mode 0 and still scales
  // r00 by 642 / 640. The setting is a float rounded half to even, so 0.5 becomes the valid 0,
  // while 1.5 becomes 2, which is rejected.
  EXPECT_EQ(info.AdjustOutputMaps(&r), c.maps);
  EXPECT_NEAR(r.at<float>(0, 0), c.r00, 1e-6);
  EXPECT_NEAR(r.at<float>(0, 1), c.r01, 1e-6);
  EXPECT_NEAR(r.at<float>(0, 2), c.r02, 1e-6);
  EXPECT_EQ(r.at<float>(1, 1), 1.0f);
  EXPECT_EQ(r.at<float>(1, 0), 0.0f);
}

// W x H is 640 x 480 (landscape) or 480 x 640 (portrait).
const AdjustCase kAdjustCases[] = {
    {"DefaultBuildsTables", true, 1.0f, true, 1, 0, 0},
    {"ZeroBuildsNone", true, 0.0f, false, 1, 0, 0},
    {"HalfRoundsToEvenZero", true, 0.5f, false, 1, 0, 0},
    {"OneAndAHalfIsInvalid", true, 1.5f, false, 1, 0, 0},
    {"LandscapeHundredsScale", true, 11711.0f, true, 642.0 / 640, 0, 0},
    {"PortraitHundredsShear", false, 11711.0f, true, 1, 2.0 / 640, 0},
    {"LandscapeTensShear", true, 11171.0f, true, 1, 2.0 / 480, 0},
    {"PortraitTensScale", false, 11171.0f, true, 482.0 / 480, 0, 0},
    {"UnitsShift", true, 11117.0f, true, 1, 0, 2},
    {"ModeZeroStillAdjusts", true, 1711.0f, false, 642.0 / 640, 0, 0},
};

// The generator puts the row name into the test name; GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Table, OutputMapsAdjustTest, ::testing::ValuesIn(kAdjustCases),
                         [](const ::testing::TestParamInfo<AdjustCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Warp matrices ---------------------------------------------------------------------

TEST(WarpMatrices, FeatureModeReducesToTheFeatureSize) {
  // None of these last values rounds to an odd positive number (0.5 rounds to 0), so the rows all
  // stay in feature mode and differ by the requested size alone.
  struct Case {
    int disflow;
    float last;
    cv::Size size;
  } cases[] = {{480, 0.0f, {464, 348}}, {470, 0.0f, {448, 336}}, {480, -1.0f, {464, 348}},
               {480, 2.0f, {464, 348}}, {480, 4.0f, {464, 348}}, {480, 0.5f, {464, 348}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.disflow) + " / " + std::to_string(c.last));
    zq::RectifyRunParams params = rect::RunParams();
    params.rectify_params_.RECT_DISFLOW_SIZE = c.disflow;
    params.rectify_params_.RECT_LAST_PARAMS = c.last;
    CameraInfo info = Engine(rect::Config(), params);
    cv::Size size;
    cv::Mat hm;
    cv::Mat ha;
    EXPECT_TRUE(info.CreateWarpMatrices(&size, &hm, &ha));
    EXPECT_EQ(info.GetState(), 4);
    EXPECT_EQ(size, c.size);
    const zq::CameraPairParams p = info.GetCameraPair();
    // The size is cut to a multiple of 16 and then reduced by another 16. 480 gives 464, and 470
    // gives 29 * 16 - 16 = 448; the height follows the 640 x 480 aspect, so 464 becomes 348 and
    // 448 becomes 336.
    const double s = (c.disflow / 16 * 16 - 16) / 640.0;
    // The turn is undone in the main view; the auxiliary view is the nominal
    // pair shifted by 35 % of the near disparity.
    const cv::Mat d = (cv::Mat_<double>(3, 3) << s, 0, 0, 0, s, 0, 0, 0, 1);
    EXPECT_LT(MaxDiff(hm, d), 1e-5);
    // With the rig's near disparity of about 10.88 and s = 0.725 the shift is 0.725 * 0.35 *
    // 10.88, about 2.76 pixels.
    const cv::Mat shift =
        (cv::Mat_<double>(3, 3) << 1, 0, s * 0.35 * p.near_disparity_, 0, 1, 0, 0, 0, 1);
    // OpenCV matrix products need operands of one type, so the CV_32F members are widened before
    // they meet the double matrices.
    cv::Mat turn, uncalib;
    p.turn_.convertTo(turn, CV_64F);
    p.init_uncalib_.convertTo(uncalib, CV_64F);
    // Read from right to left: the nominal homography, which already contains the turn, then the
    // shift along the levelled x axis, then the turn undone, then the reduction. Swapping the
    // shift and the inverse turn would move the view along the slanted axis.
    EXPECT_LT(MaxDiff(ha, d * turn.inv() * shift * uncalib), 1e-4);
    // The smoothed transform belongs to the class, not to one engine. SetConfig inside Engine has
    // emptied it, so a value found here would come from the feature mode itself.
    EXPECT_TRUE(CameraInfo::GetSmoothedRectifyAux().empty());
  }
}

// The steps build on one another: the calibrated start, the first transform taken whole, the
// second blended in, then two ways of forgetting. The state under test is static, so the SetConfig
// call in Engine is what gives a clean beginning.
TEST(WarpMatrices, ContinuousModeSmoothsTheAuxiliaryTransformUntilANewConfiguration) {
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_LAST_PARAMS = 1.0f;
  CameraInfo info = Engine(rect::Config(), params);
  cv::Size size;
  cv::Mat hm;
  cv::Mat ha;
  // The fresh pair's identity transforms (sum 3 < 3.1): the calibrated
  // start, nothing smoothed.
  info.CreateWarpMatrices(&size, &hm, &ha);
  EXPECT_EQ(info.GetState(), 3);
  EXPECT_EQ(size, cv::Size(640, 480));
  zq::CameraPairParams p = info.GetCameraPair();
  EXPECT_LT(MaxDiff(hm, p.turn_scale_ * p.init_turn_aux_), 1e-6);
  EXPECT_LT(MaxDiff(ha, p.turn_scale_ * p.init_calib_), 1e-6);
  EXPECT_TRUE(CameraInfo::GetSmoothedRectifyAux().empty());

  // The elements of these matrices add up to 4.01 and 3.99, above the 3.1 below which a pair
  // counts as fresh.
  const cv::Mat r1 = (cv::Mat_<float>(3, 3) << 1.01f, 0, 2, 0, 1, -1, 0, 0, 1);
  const cv::Mat r2 = (cv::Mat_<float>(3, 3) << 0.99f, 0, -3, 0, 1, 4, 0, 0, 1);
  // The clone gives the main transform its own buffer, since assigning a cv::Mat would make both
  // members share one.
  p.rectify_main_ = p.turn_.clone();
  p.rectify_aux_ = r1;
  info.SetCameraPair(p);
  info.CreateWarpMatrices(&size, &hm, &ha);
  EXPECT_LT(MaxDiff(hm, p.turn_scale_ * p.turn_), 1e-6);
  // With no history there is nothing to blend, so the first transform is stored as it is.
  EXPECT_LT(MaxDiff(CameraInfo::GetSmoothedRectifyAux(), r1), 0.0 + 1e-9);
  EXPECT_LT(MaxDiff(ha, p.turn_scale_ * r1), 1e-6);
  p.rectify_aux_ = r2;
  info.SetCameraPair(p);
  info.CreateWarpMatrices(&size, &hm, &ha);
  // The history weighs 0.8 and the new transform 0.2. The x shift becomes 0.8 * 2 + 0.2 * (-3) =
  // 1.0 and the first element 0.8 * 1.01 + 0.2 * 0.99 = 1.006.
  const cv::Mat blended = 0.8 * r1 + 0.2 * r2;
  EXPECT_LT(MaxDiff(CameraInfo::GetSmoothedRectifyAux(), blended), 1e-6);
  // The turn scale is applied on the way out and is not part of the stored history; otherwise it
  // would pile up with each blend.
  EXPECT_LT(MaxDiff(ha, p.turn_scale_ * blended), 1e-5);

  // A new rectified size forgets it...
  zq::RectifyRunParams other = rect::RunParams(320, 240);
  other.rectify_params_.RECT_LAST_PARAMS = 1.0f;
  info.SwitchResolution(other);
  EXPECT_TRUE(CameraInfo::GetSmoothedRectifyAux().empty());
  // The old pair, which still carries r2, is put back in place of a new set-up. Getting exactly r2
  // afterwards proves that the history is gone, as a surviving one would have kept a share of 0.8.
  info.SetCameraPair(p);
  info.CreateWarpMatrices(&size, &hm, &ha);
  EXPECT_LT(MaxDiff(CameraInfo::GetSmoothedRectifyAux(), r2), 1e-9);
  // ...and so does a new configuration.
  info.SetConfig(rect::Config());
  EXPECT_TRUE(CameraInfo::GetSmoothedRectifyAux().empty());
}

TEST(WarpMatrices, OddPositiveLastParamsAreContinuous) {
  for (const float last : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, -1.0f, -3.0f, 2.5f, 3.5f}) {
    SCOPED_TRACE(last);
    zq::RectifyRunParams params = rect::RunParams();
    params.rectify_params_.RECT_LAST_PARAMS = last;
    CameraInfo info = Engine(rect::Config(), params);
    cv::Size size;
    cv::Mat hm, ha;
    info.CreateWarpMatrices(&size, &hm, &ha);
    // Halves go to the even neighbour in the default rounding mode, so 2.5 gives 2 and 3.5 gives
    // 4, and both end in state 4. The test v > 0 keeps -1 and -3 out of the continuous mode.
    const int v = static_cast<int>(std::nearbyint(last));
    EXPECT_EQ(info.GetState(), v > 0 && v % 2 == 1 ? 3 : 4);
  }
}

// Engines of two servers blend and forget the shared smoothed transform from
// their own threads.
TEST(WarpMatricesConcurrent, EnginesShareTheSmoothedTransformSafely) {
  // A level baseline and undistortion mode 1: no inverse map, so no OpenMP
  // team in the set-up either.
  zq::RectifyConfig config = rect::Config();
  config.module_params_.BASELINE_Y = 0.0f;
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_LAST_PARAMS = 1.0f;
  params.rectify_params_.RECT_UNDISTORTED_MODE = 1;
  // Capturing by reference works because both threads are joined before config and params go out
  // of scope.
  auto work = [&config, &params](float shift) {
    CameraInfo info = Engine(config, params);
    // An empty inverse map confirms that the settings above kept the set-up from building it.
    EXPECT_TRUE(info.GetInverseMapMain().empty());
    zq::CameraPairParams p = info.GetCameraPair();
    p.rectify_aux_ = (cv::Mat_<float>(3, 3) << 1, 0, shift, 0, 1, 0, 0, 0, 1);
    info.SetCameraPair(p);
    cv::Size size;
    cv::Mat hm, ha;
    for (int i = 0; i < 200; ++i) {
      info.CreateWarpMatrices(&size, &hm, &ha);
      // At i = 0, 50, 100 and 150 this empties the shared transform while the other thread may be
      // blending into it.
      if (i % 50 == 0) info.SetConfig(config);
      const cv::Mat smoothed = CameraInfo::GetSmoothedRectifyAux();
      // Empty is a legal result, since the other thread may have reset the transform just before.
      // The interleaving is open, so the shape is checked and not the values.
      if (!smoothed.empty()) {
        EXPECT_EQ(smoothed.size(), cv::Size(3, 3));
      }
    }
  };
  std::thread a(work, 2.0f);
  std::thread b(work, -2.0f);
  a.join();
  b.join();
  // The static transform would otherwise outlive this test and be seen by the next one in the
  // process.
  zq::internal::ResetSmoothedRectifyAux();
}

// ---- Position maps ---------------------------------------------------------------------

TEST(RectifyMaps, FeatureModeMapsAreCachedUntilTheNextSwitch) {
  CameraInfo info = Engine(rect::Config(), rect::RunParams());
  // Zero coefficients ask for no correction, so the maps use the distortion of the pair itself.
  const cv::Mat zeros = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat mm, ma, hm, ha;
  ASSERT_TRUE(info.GetRectifyMaps(&mm, &ma, &hm, &ha, zeros, zeros));
  EXPECT_EQ(mm.size(), cv::Size(464, 348));
  EXPECT_EQ(ma.size(), cv::Size(464, 348));
  EXPECT_EQ(mm.type(), CV_32FC2);
  EXPECT_EQ(info.GetState(), 4);
  const cv::Mat firstMain = mm.clone();
  // A changed pair does not reach the cached maps in state 4.
  zq::CameraPairParams p = info.GetCameraPair();
  // Doubling the homography would visibly change the auxiliary map if it were computed again.
  p.init_uncalib_ = cv::Mat::eye(3, 3, CV_32F) * 2;
  info.SetCameraPair(p);
  cv::Mat mm2, ma2;
  ASSERT_TRUE(info.GetRectifyMaps(&mm2, &ma2, nullptr, nullptr, zeros, zeros));
  // Equal data pointers show that the same buffer was handed out; equal contents could also come
  // from a rebuild.
  EXPECT_EQ(mm2.data, mm.data);
  EXPECT_EQ(ma2.data, ma.data);
  // Without map arguments nothing is built, the homographies are handed out.
  cv::Mat hm3, ha3;
  ASSERT_TRUE(info.GetRectifyMaps(nullptr, nullptr, &hm3, &ha3, zeros, zeros));
  EXPECT_EQ(hm3.data, hm.data);
  // A resolution switch builds them again.
  info.SwitchResolution(rect::RunParams(320, 240));
  info.SetupCameras();
  ASSERT_TRUE(info.GetRectifyMaps(&mm2, &ma2, nullptr, nullptr, zeros, zeros));
  EXPECT_EQ(mm2.size(), cv::Size(464, 348));  // 464 / 320 scale of the smaller views
  // The first buffer is still held by mm, so its address cannot be reused and a different pointer
  // proves a new allocation.
  EXPECT_NE(mm2.data, mm.data);
}

TEST(RectifyMaps, ContinuousModeRebuildsOnEveryRequest) {
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_LAST_PARAMS = 1.0f;
  CameraInfo info = Engine(rect::Config(), params);
  const cv::Mat zeros = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat m1, a1, m2, a2;
  info.GetRectifyMaps(&m1, &a1, nullptr, nullptr, zeros, zeros);
  info.GetRectifyMaps(&m2, &a2, nullptr, nullptr, zeros, zeros);
  EXPECT_EQ(m1.size(), cv::Size(640, 480));
  // m1 and m2 are both alive here, so different addresses mean two separate builds. The pair is
  // unchanged and nothing is smoothed for a fresh one, hence the exact equality of the contents
  // below.
  EXPECT_NE(m1.data, m2.data);
  EXPECT_EQ(MaxDiff(m1, m2), 0.0);
}

struct ModelsCase {
  int undistorted_mode;
  bool initial;  // calibration of initial numbers (uncalibrated mode)
  bool main_distorted;
  bool aux_distorted;
};

TEST(CameraModels, DistortionVectorsInForce) {
  // Modes 0 and 2 keep both lenses distorted, 1 treats both as distortion-free and 3 keeps the
  // auxiliary one alone. The last row repeats mode 2 with an initial calibration, which drops both
  // vectors.
  const ModelsCase cases[] = {{0, false, true, true},
                              {1, false, false, false},
                              {2, false, true, true},
                              {3, false, false, true},
                              {2, true, false, false}};
  for (const ModelsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.undistorted_mode) + (c.initial ? " initial" : ""));
    zq::RectifyConfig config = rect::Config();
    zq::RectifyRunParams params = rect::RunParams();
    params.rectify_params_.RECT_UNDISTORTED_MODE = c.undistorted_mode;
    if (c.initial) {
      // A negative projection error marks the calibration as one of initial numbers. Together with
      // rectify mode 1 it still passes the check in Engine.
      config.cali_params_.quality[CCaliParams::kQualityProjErr] = -1.0f;
      params.rectify_params_.RECT_RECTIFY_MODE = 1;
    }
    CameraInfo info = Engine(config, params);
    cv::Mat km, dm, ka, da;
    EXPECT_TRUE(info.GetCameraModels(&km, &dm, &ka, &da));  // state 2
    const zq::CameraPairParams p = info.GetCameraPair();
    // The camera matrices are handed out as headers on the pair's own buffers, so writing through
    // them would change the pair.
    EXPECT_EQ(km.data, p.camera_main_.data);
    EXPECT_EQ(ka.data, p.camera_aux_.data);
    EXPECT_EQ(cv::countNonZero(dm) != 0, c.main_distorted);
    EXPECT_EQ(cv::countNonZero(da) != 0, c.aux_distorted);
    if (c.main_distorted) {
      EXPECT_EQ(MaxDiff(dm, p.dist_main_), 0.0);
    }
    cv::Size size;
    cv::Mat hm, ha;
    info.CreateWarpMatrices(&size, &hm, &ha);
    // The return value depends on the state: once the warp matrices stand, the same call reports
    // false.
    EXPECT_FALSE(info.GetCameraModels(&km, &dm, &ka, &da));  // state 4
  }
}

// Where CreateRectifyMaps sends the rectified pixel (x, y) of camera k with
// homography h, computed with OpenCV: the inverse homography, then the lens.
cv::Point2f Expected(const cv::Mat& k, const cv::Mat& d, const cv::Mat& h, float x, float y) {
  cv::Mat hd;
  h.convertTo(hd, CV_64F);
  const cv::Mat p = hd.inv() * (cv::Mat_<double>(3, 1) << x, y, 1.0);
  cv::Mat kd;
  k.convertTo(kd, CV_64F);
  // projectPoints applies the lens to normalised coordinates, so the pixel is divided by w and
  // freed of the camera matrix first. With focal length and centre both 320, x = 480 becomes 0.5.
  // At depth 1 with zero rotation and translation the point then passes through the lens model
  // alone.
  const std::vector<cv::Point3d> object = {
      {(p.at<double>(0) / p.at<double>(2) - kd.at<double>(0, 2)) / kd.at<double>(0, 0),
       (p.at<double>(1) / p.at<double>(2) - kd.at<double>(1, 2)) / kd.at<double>(1, 1), 1.0}};
  std::vector<cv::Point2d> image;
  cv::projectPoints(object, cv::Vec3d(), cv::Vec3d(), kd, d, image);
  return cv::Point2f(float(image[0].x), float(image[0].y));
}

TEST(CreateRectifyMapsParallel, IdentityPairGivesIdentityMapsOnItsTeamOfTwo) {
#if defined(ZQ_TSAN_BUILD)
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  CameraInfo info = Engine(rect::IdentityPairConfig(), rect::IdentityPairRunParams());
  const cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
  const cv::Mat zeros = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat mm, ma;
  // The team size has to be set before the call whose parallel region it governs, and it stays in
  // force for later regions started from this thread.
  omp_set_num_threads(2);
  ASSERT_TRUE(info.CreateRectifyMaps(cv::Size(640, 480), eye, eye, &mm, &ma, zeros, zeros));
  const cv::Mat identity = rect::IdentityMap(cv::Size(640, 480));
  EXPECT_LT(MaxDiff(mm, identity), 1e-3);
  EXPECT_LT(MaxDiff(ma, identity), 1e-3);
}

TEST(CreateRectifyMapsParallel, SyntheticPairFollowsTheCameraModels) {
#if defined(ZQ_TSAN_BUILD)
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  CameraInfo info = Engine(rect::Config(), rect::RunParams());
  const zq::CameraPairParams p = info.GetCameraPair();
  const cv::Mat zeros = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat mm, ma;
  // The homographies belong to the 640 x 480 view and are not rescaled, so a 320 x 240 map covers
  // its upper left quarter.
  ASSERT_TRUE(info.CreateRectifyMaps(cv::Size(320, 240), p.init_turn_aux_, p.init_calib_, &mm, &ma,
                                     zeros, zeros));
  ASSERT_EQ(mm.size(), cv::Size(320, 240));
  for (const cv::Point pt :
       {cv::Point(0, 0), cv::Point(160, 120), cv::Point(300, 20), cv::Point(10, 230)}) {
    SCOPED_TRACE(pt);
    const cv::Point2f wantMain =
        Expected(p.camera_main_, p.dist_main_, p.init_turn_aux_, pt.x, pt.y);
    const cv::Point2f wantAux = Expected(p.camera_aux_, p.dist_aux_, p.init_calib_, pt.x, pt.y);
    // Indexing with a cv::Point takes x before y, unlike at(row, column), which is why the later
    // lookups of the point (300, 20) read at(20, 300).
    const cv::Vec2f gotMain = mm.at<cv::Vec2f>(pt);
    const cv::Vec2f gotAux = ma.at<cv::Vec2f>(pt);
    EXPECT_NEAR(gotMain[0], wantMain.x, 0.02);
    EXPECT_NEAR(gotMain[1], wantMain.y, 0.02);
    EXPECT_NEAR(gotAux[0], wantAux.x, 0.02);
    EXPECT_NEAR(gotAux[1], wantAux.y, 0.02);
  }
  // Correction coefficients replace both distortion vectors: one auxiliary
  // coefficient makes the main map distortion-free.
  cv::Mat coeffs = zeros.clone();
  coeffs.at<float>(0, 0) = 0.002f;
  cv::Mat cm, ca;
  ASSERT_TRUE(info.CreateRectifyMaps(cv::Size(320, 240), p.init_turn_aux_, p.init_calib_, &cm, &ca,
                                     zeros, coeffs));
  const cv::Point2f plainMain = Expected(p.camera_main_, zeros, p.init_turn_aux_, 300, 20);
  EXPECT_NEAR(cm.at<cv::Vec2f>(20, 300)[0], plainMain.x, 0.02);
  const cv::Point2f corrected = Expected(p.camera_aux_, coeffs, p.init_calib_, 300, 20);
  EXPECT_NEAR(ca.at<cv::Vec2f>(20, 300)[0], corrected.x, 0.02);
  // A sum of at most 0.001 is not enough.
  coeffs.at<float>(0, 0) = 0.0009f;
  ASSERT_TRUE(info.CreateRectifyMaps(cv::Size(320, 240), p.init_turn_aux_, p.init_calib_, &cm, &ca,
                                     zeros, coeffs));
  // Below the threshold the pair's own distortion is back in force, so the main map repeats the
  // first one exactly.
  EXPECT_EQ(MaxDiff(cm, mm), 0.0);
}

TEST(CameraInfoLog, DumpPathIsLogged) {
  LogLevelScope level(3);
  ScopedLogCapture logs;
  // A default-constructed engine is enough: the path is logged without a configuration or a
  // resolution.
  CameraInfo().LogDumpPath();
  EXPECT_NE(logs.Find("[dump] ", 3), nullptr);
}

}  // namespace
}  // namespace zqtest
