// zq::CameraInfo camera set-up on the synthetic module and calibration: the
// nominal and calibrated camera matrices at the working resolution, H0 and
// H1, the turn and its scale, the scalars, the inverse map, the map adjust
// record, the model-angle limit, the manual distortion correction and the
// map size.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "rectification/camera_info.h"
#include "rectification/rectify_rig.h"

namespace zqtest {
namespace {

using zq::CameraInfo;

// Returns the largest absolute difference after widening both matrices to double, so the CV_32F
// members of the pair can be held against double expectations. A result of exactly 0.0 is used
// below to claim identical values.
double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat da;
  cv::Mat db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  return cv::norm(da, db, cv::NORM_INF);
}

// Builds a pinhole matrix with one focal length for both axes, the form the tests expect of
// nominal and calibrated cameras alike.
cv::Mat Camera(double f, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
}

// An engine configured, adopted, checked and set up as a run does it.
CameraInfo SetUpPair(const zq::RectifyConfig& config, const zq::RectifyRunParams& params) {
  CameraInfo info;
  info.SetConfig(config);
  EXPECT_EQ(info.SwitchResolution(params), 0);
  EXPECT_EQ(info.CheckCalibration(), 0);
  EXPECT_TRUE(info.SetupCameras());
  return info;
}

// Maps a point through a homography, including the division by the third coordinate, so the result
// is in pixels even when the last row is not 0, 0, 1.
cv::Point2d Apply(const cv::Mat& h, double x, double y) {
  cv::Mat hd;
  h.convertTo(hd, CV_64F);
  const cv::Mat p = hd * (cv::Mat_<double>(3, 1) << x, y, 1.0);
  return {p.at<double>(0) / p.at<double>(2), p.at<double>(1) / p.at<double>(2)};
}

TEST(CameraSetup, SyntheticPairAtTheWorkingResolution) {
  const CameraInfo info = SetUpPair(rect::Config(), rect::RunParams());
  const zq::CameraPairParams p = info.GetCameraPair();

  // Nominal matrices: 2000 px on 4000 x 3000 and 1000 px on 1600 x 1200, both
  // scaled to 640 x 480.
  const cv::Mat knMain = Camera(320, 320, 240);
  // The focal lengths scale with the width: 2000 * 640 / 4000 = 320 for the main camera and 1000 *
  // 640 / 1600 = 400 for the auxiliary one. The nominal centre is the middle of the frame.
  const cv::Mat knAux = Camera(400, 320, 240);
  EXPECT_LT(MaxDiff(p.camera_main_, knMain), 1e-4);
  EXPECT_LT(MaxDiff(p.camera_aux_, knAux), 1e-4);
  // Calibrated ones: one focal length, the mean of fx and fy.
  const cv::Mat kcMain = Camera((2010 + 1990) / 2.0 * 0.16, 2005 * 0.16, 1495 * 0.16);
  const cv::Mat kcAux = Camera((1005 + 995) / 2.0 * 0.4, 802 * 0.4, 598 * 0.4);
  EXPECT_LT(MaxDiff(p.calib_camera_main_, kcMain), 1e-3);
  EXPECT_LT(MaxDiff(p.calib_camera_aux_, kcAux), 1e-3);
  EXPECT_EQ(p.camera_main_.type(), CV_32F);

  // H0 = Kn_main Kn_aux^-1 and H1 = Kc_main R^-1 Kc_aux^-1, behind the turn.
  const cv::Mat turnInv = p.turn_.inv();
  // The stored homographies are the turn times H0 or H1, so multiplying by its inverse from the
  // left uncovers the part to compare. For H0 the scale is 320 / 400 = 0.8 and the offsets are 320
  // - 0.8 * 320 = 64 and 240 - 0.8 * 240 = 48.
  const cv::Mat h0 = knMain * knAux.inv();
  cv::Mat r;
  rect::Rotation().convertTo(r, CV_64F);
  const cv::Mat h1 = kcMain * r.inv() * kcAux.inv();
  EXPECT_LT(MaxDiff(turnInv * p.init_uncalib_, h0), 1e-4);
  EXPECT_LT(MaxDiff(turnInv * p.init_calib_, h1), 1e-3);
  EXPECT_LT(MaxDiff(h0, (cv::Mat_<double>(3, 3) << 0.8, 0, 64, 0, 0.8, 48, 0, 0, 1)), 1e-9);

  // The turn keeps the centre and lays the baseline (10, 2) on the x axis.
  const double a = std::atan(0.2);
  EXPECT_NEAR(p.baseline_angle_, -a, 1e-6);
  const cv::Point2d centre = Apply(p.turn_, 320, 240);
  EXPECT_NEAR(centre.x, 320, 1e-3);
  EXPECT_NEAR(centre.y, 240, 1e-3);
  // The probe lies ten baselines away from the centre. Landing at the height of the centre shows
  // that the direction is level, and staying to its right rules out a turn that is off by half a
  // circle.
  const cv::Point2d tip = Apply(p.turn_, 320 + 10 * 10, 240 + 2 * 10);
  EXPECT_NEAR(tip.y, 240, 1e-3);
  EXPECT_GT(tip.x, 320);
  EXPECT_EQ(MaxDiff(p.init_turn_main_, p.turn_), 0.0);
  EXPECT_EQ(MaxDiff(p.init_turn_aux_, p.turn_), 0.0);
  // Equal values in separate buffers: a later write to the main view's initial turn cannot alter
  // the turn itself.
  EXPECT_NE(p.init_turn_main_.data, p.turn_.data);
  // Its scale shrinks the turned frame about the centre until it fits, with
  // a pixel to spare on the tightest side.
  const double k = p.turn_scale_.at<float>(0, 0);
  EXPECT_LT(k, 1.0);
  EXPECT_NEAR(p.turn_scale_.at<float>(1, 1), k, 1e-7);
  double spareX = 1e9;
  double spareY = 1e9;
  // The turn acts first and the scale second; the corners of the full frame then show how much
  // room is left on the four sides.
  const cv::Mat fit = p.turn_scale_ * p.turn_;
  for (const cv::Point2d corner :
       {cv::Point2d(0, 0), cv::Point2d(640, 0), cv::Point2d(0, 480), cv::Point2d(640, 480)}) {
    const cv::Point2d q = Apply(fit, corner.x, corner.y);
    spareX = std::min({spareX, q.x, 640 - q.x});
    spareY = std::min({spareY, q.y, 480 - q.y});
  }
  EXPECT_GT(std::min(spareX, spareY), 0.0);
  // The spare pixel is reserved before scaling, so afterwards it measures k. Turned by 11.3
  // degrees, the frame reaches about 298.1 pixels above and below the centre, which gives k = 240
  // / 299.1, about 0.802, and a margin of 240 - 0.802 * 298.1, again about 0.80.
  EXPECT_NEAR(std::min(spareX, spareY), k, 1e-3);

  // Scalars.
  EXPECT_NEAR(p.baseline_, std::sqrt(104.0), 1e-5);
  // The baseline length is sqrt(10 * 10 + 2 * 2), about 10.198, and the disparity 10.198 * 320 /
  // 300, about 10.88.
  EXPECT_NEAR(p.near_disparity_, std::sqrt(104.0) * 320 / 300, 1e-3);
  EXPECT_NEAR(p.focal_length_, 320, 1e-4);
  EXPECT_EQ(p.after_sales_, 0);
  EXPECT_EQ(MaxDiff(p.map_scale_, cv::Mat::eye(3, 3, CV_32F)), 0.0);
  EXPECT_EQ(MaxDiff(p.dist_main_, rect::Calibration().d_main), 0.0);
  EXPECT_EQ(MaxDiff(p.dist_aux_, rect::Calibration().d_aux), 0.0);
  EXPECT_LT(MaxDiff(p.rotation_, rect::Rotation()), 1e-7);
  // Left for the optimiser: still the identities of a fresh pair.
  EXPECT_EQ(MaxDiff(p.rectify_aux_, cv::Mat::eye(3, 3, CV_32F)), 0.0);
  EXPECT_FLOAT_EQ(p.epipolar_error_, 10.0f);

  // The inverse map (epipolar flag 1: no turn) undistorts the main view.
  const cv::Mat inv = info.GetInverseMapMain();
  // These checks stop the test on failure, because the lookups below index up to column 600 and
  // row 460 as two-channel floats.
  ASSERT_EQ(inv.size(), cv::Size(640, 480));
  ASSERT_EQ(inv.type(), CV_32FC2);
  std::vector<cv::Point2f> pixels = {{10, 10}, {320, 240}, {600, 400}, {100, 460}};
  std::vector<cv::Point2f> undistorted;
  // Passing the camera matrix again as the new projection makes undistortPoints return pixels;
  // without it the result would be normalised coordinates and not comparable with the map.
  cv::undistortPoints(pixels, undistorted, p.camera_main_, p.dist_main_, cv::noArray(),
                      p.camera_main_);
  for (size_t i = 0; i < pixels.size(); ++i) {
    SCOPED_TRACE(i);
    const cv::Vec2f v = inv.at<cv::Vec2f>(int(pixels[i].y), int(pixels[i].x));
    EXPECT_NEAR(v[0], undistorted[i].x, 0.05);
    EXPECT_NEAR(v[1], undistorted[i].y, 0.05);
  }
}

TEST(CameraSetup, ExternalCalibrationDataUsesTheCalibratedMatrices) {
  zq::RectifyConfig config = rect::Config();
  // The unmodified calibration averages to the nominal 2000, which would hide the matrix in use.
  // The mean is now (2100 + 2080) / 2 = 2090, or 334.4 at the working width, against the nominal
  // 320.
  config.cali_params_.k_main.at<float>(0, 0) = 2100.0f;
  config.cali_params_.k_main.at<float>(1, 1) = 2080.0f;
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_CALIB_DATA_MODE = 1;
  const zq::CameraPairParams p = SetUpPair(config, params).GetCameraPair();
  EXPECT_EQ(MaxDiff(p.camera_main_, p.calib_camera_main_), 0.0);
  EXPECT_NEAR(p.focal_length_, 2090 * 0.16, 1e-3);
  // The near disparity keeps the nominal focal length of the module.
  EXPECT_NEAR(p.near_disparity_, std::sqrt(104.0) * 320 / 300, 1e-3);
  // H0 keeps the nominal matrices.
  EXPECT_LT(MaxDiff(p.turn_.inv() * p.init_uncalib_,
                    (cv::Mat_<double>(3, 3) << 0.8, 0, 64, 0, 0.8, 48, 0, 0, 1)),
            1e-4);
}

// The expected values tell two decisions apart: whether the frame is turned, and whether the
// inverse map of the main view is built.
struct BaselineCase {
  const char* name;
  float tx, ty;
  int undistorted_mode;
  bool turned;
  double baseline;
  bool inverse_map;
};

class CameraSetupBaselineTest : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(CameraSetupBaselineTest, LevelsTheBaselineAndBuildsTheInverseMapWhenNeeded) {
  const BaselineCase& c = GetParam();
  zq::RectifyConfig config = rect::Config();
  config.module_params_.BASELINE_X = c.tx;
  config.module_params_.BASELINE_Y = c.ty;
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_CALIB_DATA_MODE = 1;  // the baseline check is not the point here
  params.rectify_params_.RECT_UNDISTORTED_MODE = c.undistorted_mode;
  const CameraInfo info = SetUpPair(config, params);
  const zq::CameraPairParams p = info.GetCameraPair();
  const cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
  // The comparison with 0.0 is exact on purpose: a level baseline must leave the identity
  // untouched, not a rotation by a tiny angle.
  EXPECT_EQ(MaxDiff(p.turn_, eye) != 0.0, c.turned);
  EXPECT_EQ(MaxDiff(p.turn_scale_, eye) != 0.0, c.turned);
  if (!c.turned) {
    EXPECT_EQ(p.baseline_angle_, 0.0f);
  }
  EXPECT_NEAR(p.baseline_, c.baseline, 1e-5);
  EXPECT_EQ(!info.GetInverseMapMain().empty(), c.inverse_map);
}

// An odd undistortion mode does without the inverse map when the baseline is level, while mode 0
// builds it even then. The vertical baseline has no x part to level, so its angle stays 0, yet its
// y part still calls for the map in mode 1.
const BaselineCase kBaselineCases[] = {
    {"Slanted", 10, 2, 0, true, std::sqrt(104.0), true},
    {"LevelOddModeNoInverseMap", 10, 0, 1, false, 10, false},
    {"LevelEvenModeInverseMap", 10, 0, 0, false, 10, true},
    {"VerticalNothingLevelled", 0, 3, 1, false, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Table, CameraSetupBaselineTest, ::testing::ValuesIn(kBaselineCases),
                         [](const ::testing::TestParamInfo<BaselineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CameraSetup, BuiltPairStaysWhileTheWarpMatricesStand) {
  CameraInfo info = SetUpPair(rect::Config(), rect::RunParams());
  cv::Size size;
  cv::Mat hm;
  cv::Mat ha;
  // The two values lead to the two states in which the warp matrices stand, 4 for the feature mode
  // and 3 for the continuous one. The second pass also changes the resolution, so the set-up has a
  // new pair to build after the first pass.
  for (const float lastParams : {0.0f, 1.0f}) {
    SCOPED_TRACE(lastParams);
    zq::RectifyRunParams params =
        rect::RunParams(lastParams == 0.0f ? 640 : 320, lastParams == 0.0f ? 480 : 240);
    params.rectify_params_.RECT_LAST_PARAMS = lastParams;
    info.SwitchResolution(params);
    info.SetupCameras();
    info.CreateWarpMatrices(&size, &hm, &ha);
    EXPECT_EQ(info.GetState(), lastParams == 0.0f ? 4 : 3);
    zq::CameraPairParams changed = info.GetCameraPair();
    // A focal length of 1 would not come out of this set-up, so finding it again after
    // SetupCameras proves that the pair was left alone.
    changed.focal_length_ = 1.0f;
    info.SetCameraPair(changed);
    // The address of the engine's buffer is kept for comparison; the same address afterwards shows
    // that the inverse map stayed in place too.
    const uchar* inverse = info.GetInverseMapMain().data;
    EXPECT_TRUE(info.SetupCameras());
    EXPECT_FLOAT_EQ(info.GetCameraPair().focal_length_, 1.0f);
    EXPECT_EQ(info.GetInverseMapMain().data, inverse);
  }
  // A new configuration builds it again.
  info.SetConfig(rect::Config());
  info.SetupCameras();
  EXPECT_NEAR(info.GetCameraPair().focal_length_, 160.0f, 1e-4);  // 320 x 240 in force
}

TEST(CameraSetup, MapAdjustFollowsTheCropFlag) {
  zq::RectifyRunParams params = rect::RunParams();
  params.ratio_params_.RECT_CROP_FLAG = -1;
  params.ratio_params_.CROP_IMG_WID_MAIN = 3000;
  params.ratio_params_.CROP_IMG_HEI_MAIN = 2250;
  params.ratio_params_.CROP_IMG_WID_AUX = 1200;
  params.ratio_params_.CROP_IMG_HEI_AUX = 1200;
  CameraInfo info;
  info.SetConfig(rect::Config());
  info.SwitchResolution(params);
  // The record is available right after the resolution switch, without SetupCameras. The crop
  // keeps 3000 of 4000 columns, a scale of 4 / 3, and the offset is half the surplus: 640 * (4 / 3
  // - 1) / 2 = 106.67 across and 480 * (4 / 3 - 1) / 2 = 80 down.
  const zq::MapAdjustParams m = info.GetMainMapAdjust();
  EXPECT_NEAR(m.sx, 4000.0 / 3000.0, 1e-6);
  EXPECT_NEAR(m.sy, 3000.0 / 2250.0, 1e-6);
  EXPECT_NEAR(m.ox, 106.6667, 1e-3);
  EXPECT_NEAR(m.oy, 80.0, 1e-3);
  // The auxiliary crop narrows the width alone, 1200 of 1600, so the vertical scale stays 1 with
  // no offset.
  const zq::MapAdjustParams a = info.GetAuxMapAdjust();
  EXPECT_NEAR(a.sx, 1600.0 / 1200.0, 1e-6);
  EXPECT_NEAR(a.sy, 1.0, 1e-6);
  EXPECT_NEAR(a.oy, 0.0, 1e-4);
  // The same engine is reused, so these flags must replace the cropped record with a neutral one,
  // not just leave a new record unset.
  for (const int flag : {0, 1, -2}) {
    SCOPED_TRACE(flag);
    zq::RectifyRunParams other = rect::RunParams(320, 240);
    other.ratio_params_.RECT_CROP_FLAG = flag;
    info.SwitchResolution(other);
    const zq::MapAdjustParams none = info.GetMainMapAdjust();
    EXPECT_EQ(none.ox, 0.0f);
    EXPECT_EQ(none.oy, 0.0f);
    EXPECT_EQ(none.sx, 1.0f);
    EXPECT_EQ(none.sy, 1.0f);
  }
}

TEST(CameraSetup, MapSizeRoundsHalvesToEven) {
  // 641 * 0.5 = 320.5 goes down to 320 and 643 * 0.5 = 321.5 goes up to 322. Rounding halves
  // upwards would give 321 for the first row.
  struct Case {
    int width;
    float ratio;
    int want;
  } cases[] = {{641, 0.5f, 320}, {643, 0.5f, 322}, {640, 1.0f, 640}, {640, 0.75f, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    zq::RectifyRunParams params = rect::RunParams(c.width, 480);
    params.ratio_params_.RECT_IMG_WID_RATIO = c.ratio;
    CameraInfo info;
    info.SetConfig(rect::Config());
    info.SwitchResolution(params);
    EXPECT_EQ(info.GetMapSize(), cv::Size(c.want, 480));
    // The scale matrix carries the requested ratio itself, not the quotient of the rounded sizes:
    // 0.5 for the width 641, although 320 / 641 is slightly less. The height is not scaled.
    const cv::Mat scale = info.CreateMapScale();
    EXPECT_FLOAT_EQ(scale.at<float>(0, 0), c.ratio);
    EXPECT_FLOAT_EQ(scale.at<float>(1, 1), 1.0f);
  }
}

struct LimitCase {
  const char* name;
  int board_type;
  float model_angle;
  float ty;
  double want;
};

class CameraSetupLimitTyTest : public ::testing::TestWithParam<LimitCase> {};

// LimitTy gets a baseline of x = 10 and returns a y whose slope lies within the permitted angles.
// It runs after the resolution switch alone, as it needs the settings and the board type but not a
// built pair.
TEST_P(CameraSetupLimitTyTest, BoundsTheSlopeOfFourBoardCalibrations) {
  const LimitCase& c = GetParam();
  zq::RectifyConfig config = rect::Config();
  config.cali_params_.board_params.BOARD_TYPE = c.board_type;
  zq::RectifyRunParams params = rect::RunParams();
  params.rectify_params_.RECT_MODEL_ANGLE = c.model_angle;
  CameraInfo info;
  info.SetConfig(config);
  info.SwitchResolution(params);
  EXPECT_NEAR(info.LimitTy(10.0f, c.ty), c.want, 5e-3);
}

// A model angle of 1005 permits 5 to 15 degrees, and -1005 permits -15 to -5. With x = 10, y = 3
// is a slope of 16.7 degrees and is cut to 2.68, y = 0.5 is 2.9 degrees and is raised to 0.87, and
// y = 1 with 5.7 degrees passes unchanged. The last four rows switch the limit off, by the setting
// or by a board type other than 4.
const LimitCase kLimitCases[] = {
    {"AboveTheRange", 4, 1005, 3.0f, 10 * std::tan(15 / 57.3)},  // 2.68
    {"BelowTheRange", 4, 1005, 0.5f, 10 * std::tan(5 / 57.3)},   // 0.87
    {"JustAboveTheLowBound", 4, 1005, 1.0f, 1.0},
    {"InsideTheRange", 4, 1005, 2.0f, 2.0},
    {"NegativeAngle", 4, -1005, 0.0f, 10 * std::tan(-5 / 57.3)},
    {"NegativeAngleBelow", 4, -1005, -3.0f, 10 * std::tan(-15 / 57.3)},
    {"DefaultOff", 4, -1.0f, 3.0f, 3.0},
    {"ZeroOff", 4, 0.4f, 3.0f, 3.0},
    {"HugeOff", 4, 2e9f, 3.0f, 3.0},
    {"OtherBoard", 1, 1005, 3.0f, 3.0},
};

INSTANTIATE_TEST_SUITE_P(Table, CameraSetupLimitTyTest, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CameraSetup, ManualDistortionCorrection) {
  // The leading values differ from one another, so a correction that lands on the wrong
  // coefficient shows up. Index 0 is k1 and index 2 is p1 in OpenCV's order.
  const cv::Mat d = (cv::Mat_<float>(1, 8) << 0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0);
  const cv::Mat before = d.clone();
  // The first three digits correct the auxiliary camera, the last three the main one. In 620453
  // the group 620 gives p1 (6 - 5) / 1000 = 0.001 and k1 (20 - 50) / 1000 = -0.030; the group 453
  // gives -0.001 and 0.003. That makes 550 the neutral group, while -1 and 0 mean no correction.
  struct Case {
    int value;
    float mainK1, mainP1, auxK1, auxP1;
  } cases[] = {
      {620453, 0.003f, -0.001f, -0.030f, 0.001f},  // digits 6 2 0 | 4 5 3
      {550550, 0, 0, 0, 0},                        // neutral
      {-1, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zq::RectifyRunParams params = rect::RunParams();
    params.rectify_params_.RECT_MAIN_UNDISTORT_ADJUSTMANT = c.value;
    CameraInfo info;
    info.SetConfig(rect::Config());
    info.SwitchResolution(params);
    const cv::Mat m = info.UpdateCamera(d, true);
    const cv::Mat a = info.UpdateCamera(d, false);
    EXPECT_NEAR(m.at<float>(0, 0), 0.1f + c.mainK1, 1e-6);
    EXPECT_NEAR(m.at<float>(0, 2), 0.3f + c.mainP1, 1e-6);
    EXPECT_NEAR(a.at<float>(0, 0), 0.1f + c.auxK1, 1e-6);
    EXPECT_NEAR(a.at<float>(0, 2), 0.3f + c.auxP1, 1e-6);
    EXPECT_FLOAT_EQ(m.at<float>(0, 1), 0.2f);
    // The input must stay as it was, since a correction written back into it would add up over
    // repeated calls; the result therefore has its own buffer.
    EXPECT_EQ(MaxDiff(d, before), 0.0);
    EXPECT_NE(m.data, d.data);
  }
  // Any shape of vector comes back as eight values in one row.
  CameraInfo info;
  // A column of five doubles differs from the usual input in shape, length and type at once. The
  // engine has no configuration here, and the values come back uncorrected, with zeros filling the
  // missing places.
  const cv::Mat column = (cv::Mat_<double>(5, 1) << 0.1, 0.2, 0.3, 0.4, 0.5);
  const cv::Mat out = info.UpdateCamera(column, true);
  EXPECT_EQ(out.size(), cv::Size(8, 1));
  EXPECT_EQ(out.type(), CV_32F);
  EXPECT_FLOAT_EQ(out.at<float>(0, 4), 0.5f);
  EXPECT_FLOAT_EQ(out.at<float>(0, 7), 0.0f);
}

}  // namespace
}  // namespace zqtest
