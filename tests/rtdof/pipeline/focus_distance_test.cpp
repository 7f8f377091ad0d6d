// Distance at the focus point from a rectified pair: block matching of the
// focus window on shifted textures, the smoothing over frames, the focal
// length at the working resolution, and invalid input and geometry.

#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "rtdof/pipeline/depth_stage.h"
#include "rtdof/pipeline/depth_stage_doubles.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace zqtest {
namespace {

using zq::stages::DepthStage;

// Levels the log searches ask for; the fixture sets the level property to 3, so debug messages are
// recorded as well as errors.
constexpr int kDebug = 3;
constexpr int kError = 6;

// Geometry with f = 500 pixels at a 200-pixel-wide view and a 10 mm baseline.
zq::RectifyConfig Geometry(float baselineMm = 10.0f) {
  // The focal length in pixels is FOCUS_MAIN / CCD_MAIN, here 1.0 / 0.002 = 500, and it belongs to
  // the 200-pixel width set below. A view of another size needs it scaled.
  zq::RectifyConfig config;
  config.module_params_.FOCUS_MAIN = 1.0f;
  config.module_params_.CCD_MAIN = 0.002f;
  config.module_params_.IMG_WID_MAIN = 200;
  config.module_params_.IMG_HEI_MAIN = 150;
  config.module_params_.BASELINE_X = baselineMm;
  return config;
}

// The fixture gives each test a stage with valid geometry and no history. Tests feed image pairs
// to detectDistance and read the intermediate numbers back from the log, because the call itself
// returns only the distance.
class FocusDistanceTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(Geometry(), zq::RectifyRunParams()); }

  // Records reach the stage the way the manager hands them over; the stage
  // keeps them even without a rectification manager.
  void Configure(const zq::RectifyConfig& config, const zq::RectifyRunParams& params) {
    // False is the expected answer here, since no rectification manager is present. Tests may call
    // Configure again on the same stage to replace both records.
    stage_.updateRectifyParams(params);
    EXPECT_FALSE(stage_.initRectify(config));
  }

  // A grey main view and the auxiliary view `shift` pixels of disparity away.
  static cv::Mat Left(int rows = 150, int cols = 200) { return FineTexture(rows, cols, 5); }
  // Built from the same texture and size as Left, so a match can differ only by the shift.
  static cv::Mat Right(int shift, int rows = 150, int cols = 200) {
    return ShiftLeft(Left(rows, cols), shift);
  }

  // Numbers of the newest "dist detect: ..." message.
  struct Logged {
    // The value -1 means that no message was parsed; the invalid-geometry test relies on it.
    float baseline = -1.0f;
    float focal = -1.0f;
    float xd = -1.0f;
    float distance = -1.0f;
  };
  // Walks all records and lets later matches overwrite earlier ones. Parsing goes into a
  // temporary, so a message that yields fewer than four numbers cannot leave a half-filled result.
  Logged LastLogged() {
    Logged l;
    for (const zq_platform::LogRecord& r : logs_.Records()) {
      Logged n;
      if (std::sscanf(r.text.c_str(),
                      "dist detect: baseline(%f) * focus(%f) / xd(%f) / 1000 = dist(%f)",
                      &n.baseline, &n.focal, &n.xd, &n.distance) == 4) {
        l = n;
      }
    }
    return l;
  }

  // Members are built in this order, so the level and the capture are in place before the stage is
  // constructed and outlive it.
  ScopedProperty level_{"debug.zq.log.level", "3"};
  ScopedLogCapture logs_;
  DepthStage stage_{"DEPTH_STAGE", false};
};

TEST_F(FocusDistanceTest, TwoPixelsAtFiveHundredPixelsAndTenMillimetres) {
  cv::Mat bgr;
  cv::cvtColor(Left(), bgr, cv::COLOR_GRAY2BGR);  // the stage hands over BGR
  const float d = stage_.detectDistance(bgr, Right(2), cv::Point(100, 75));
  // The baseline enters in metres and 0.0001 is added to the disparity: 500 * 0.01 / 2.0001 is
  // about 2.5 m.
  EXPECT_NEAR(d, 500.0f * 0.01f / 2.0001f, 0.05f);
  const Logged l = LastLogged();
  EXPECT_FLOAT_EQ(l.baseline, 10.0f);
  EXPECT_FLOAT_EQ(l.focal, 500.0f);
  EXPECT_NEAR(l.xd, 2.0f, 0.05f);
  // Uses the disparity that was logged, so the matching error drops out and the tolerance can be
  // much tighter than above.
  EXPECT_NEAR(d, 500.0f * 0.01f / (l.xd + 0.0001f), 0.002f);
  // The 100 x 100 window starts 51 pixels left of and above the focus: 100 - 51 = 49 and 75 - 51 =
  // 24.
  EXPECT_NE(logs_.Find("dist detect, depth size(200/150), focus(100, 75), rect[49, 24, 100, 100]",
                       kDebug),
            nullptr);
}

TEST_F(FocusDistanceTest, SameFocusPointAveragesWithTheHistory) {
  const cv::Point focus(100, 75);
  stage_.detectDistance(Left(), Right(2), focus);
  EXPECT_NEAR(LastLogged().xd, 2.0f, 0.05f);
  stage_.detectDistance(Left(), Right(4), focus);
  EXPECT_NEAR(LastLogged().xd, 3.0f, 0.05f);  // (2 + 4) / 2
  // The new disparity is averaged with the smoothed value, not with the last raw one, which would
  // give 4 here.
  stage_.detectDistance(Left(), Right(4), focus);
  EXPECT_NEAR(LastLogged().xd, 3.5f, 0.05f);  // (3 + 4) / 2
}

TEST_F(FocusDistanceTest, MovedFocusPointRestartsTheHistory) {
  stage_.detectDistance(Left(), Right(2), cv::Point(100, 75));
  // A move of one pixel in x is enough; with the history kept, the result would be (2 + 4) / 2 =
  // 3. The next call shows the same for y.
  stage_.detectDistance(Left(), Right(4), cv::Point(101, 75));
  EXPECT_NEAR(LastLogged().xd, 4.0f, 0.05f);
  stage_.detectDistance(Left(), Right(2), cv::Point(101, 76));
  EXPECT_NEAR(LastLogged().xd, 2.0f, 0.05f);
}

TEST_F(FocusDistanceTest, NoValidDisparityGivesTenMetres) {
  const cv::Mat flat(150, 200, CV_8UC1, cv::Scalar(100));
  // With a disparity of 0 the formula would give 5 / 0.0001 = 50000 m, so 10 is a fixed answer. It
  // is compared exactly for that reason.
  EXPECT_EQ(stage_.detectDistance(flat, flat, cv::Point(100, 75)), 10.0f);
  EXPECT_EQ(LastLogged().xd, 0.0f);
}

TEST_F(FocusDistanceTest, NegativeBaselineCountsByItsLength) {
  const float positive = stage_.detectDistance(Left(), Right(3), cv::Point(100, 75));
  // A second stage keeps the histories apart, so both distances come from a first measurement and
  // can be compared exactly.
  DepthStage other("DEPTH_STAGE", false);
  other.updateRectifyParams(zq::RectifyRunParams());
  other.initRectify(Geometry(-10.0f));
  EXPECT_EQ(other.detectDistance(Left(), Right(3), cv::Point(100, 75)), positive);
}

TEST_F(FocusDistanceTest, CropFlagTakesTheFocalLengthFromTheMainCrop) {
  zq::RectifyRunParams params;
  // With -1 the scale uses the crop size. The view is 480 x 640, and its longer side is set
  // against the longer crop side: 500 * 640 / 4000 = 80 pixels.
  params.ratio_params_.RECT_CROP_FLAG = -1;
  params.ratio_params_.CROP_IMG_WID_MAIN = 3000;
  params.ratio_params_.CROP_IMG_HEI_MAIN = 4000;
  Configure(Geometry(), params);  // 500 pixels at the module's 200 pixels
  stage_.detectDistance(Left(640, 480), Right(2, 640, 480), cv::Point(240, 320));
  // The module's focal length in pixels (500) scaled by 640 / 4000.
  EXPECT_NEAR(LastLogged().focal, 500.0f * 640.0f / 4000.0f, 0.01f);

  params.ratio_params_.RECT_CROP_FLAG = 0;  // the module's 200 x 150 counts
  Configure(Geometry(), params);
  stage_.detectDistance(Left(640, 480), Right(2, 640, 480), cv::Point(240, 320));
  // The longer sides are paired again although the module is landscape and the view portrait: 500
  // * 640 / 200 = 1600 pixels.
  EXPECT_NEAR(LastLogged().focal, 500.0f * 640.0f / 200.0f, 0.01f);
}

TEST_F(FocusDistanceTest, SmallViewsAreMatchedWhole) {
  // Both sides are below the 100-pixel window, so it shrinks to the full 80 x 60 view, even with
  // the focus in a corner.
  const float d = stage_.detectDistance(Left(60, 80), Right(2, 60, 80), cv::Point(3, 3));
  EXPECT_NE(logs_.Find("rect[0, 0, 80, 60]", kDebug), nullptr);
  EXPECT_GT(d, 0.0f);
  EXPECT_NEAR(LastLogged().xd, 2.0f, 0.05f);
}

TEST_F(FocusDistanceTest, EmptyViewAnswersMinusOneAndDropsTheHistory) {
  const cv::Point focus(100, 75);
  stage_.detectDistance(Left(), Right(2), focus);
  logs_.Clear();
  EXPECT_EQ(stage_.detectDistance(cv::Mat(), Right(2), focus), -1.0f);
  EXPECT_NE(logs_.Find("dist detect, invalid input!", kError), nullptr);
  EXPECT_EQ(stage_.detectDistance(Left(), cv::Mat(), focus), -1.0f);
  EXPECT_EQ(stage_.detectDistance(Left(), Right(2, 100, 100), focus), -1.0f);  // other size
  // The focus point is the same as in the first call, so only a dropped history can give 4 here.
  stage_.detectDistance(Left(), Right(4), focus);
  EXPECT_NEAR(LastLogged().xd, 4.0f, 0.05f);  // a new history, not (2 + 4) / 2
}

struct GeometryCase {
  const char* name;
  float focus;
  float ccd;
  int width;
  int height;
  int crop_flag;
};

class FocusDistanceGeometryTest : public FocusDistanceTest,
                                  public ::testing::WithParamInterface<GeometryCase> {};

// SetUp has already configured valid geometry, so this also shows that a later invalid record
// replaces a good one.
TEST_P(FocusDistanceGeometryTest, InvalidGeometryAnswersMinusOne) {
  const GeometryCase& c = GetParam();
  zq::RectifyConfig config = Geometry();
  config.module_params_.FOCUS_MAIN = c.focus;
  config.module_params_.CCD_MAIN = c.ccd;
  config.module_params_.IMG_WID_MAIN = c.width;
  config.module_params_.IMG_HEI_MAIN = c.height;
  zq::RectifyRunParams params;
  params.ratio_params_.RECT_CROP_FLAG = c.crop_flag;  // crop sizes stay 0
  Configure(config, params);
  EXPECT_EQ(stage_.detectDistance(Left(), Right(2), cv::Point(100, 75)), -1.0f);
  EXPECT_NE(logs_.Find("dist detect, invalid geometry: ", kError), nullptr);
  EXPECT_EQ(LastLogged().distance, -1.0f);  // nothing was measured
}

// Each row spoils one part of the valid geometry. NaN needs its own row because every ordered
// comparison with it is false, so a test for "zero or less" lets it through. NoCropSize has a good
// module size, but flag -1 selects the crop sizes, which are 0.
const GeometryCase kGeometryCases[] = {
    {"ZeroFocalLength", 0.0f, 0.002f, 200, 150, 0},
    {"NegativeFocalLength", -1.0f, 0.002f, 200, 150, 0},
    {"ZeroPixelSize", 1.0f, 0.0f, 200, 150, 0},
    {"NegativePixelSize", 1.0f, -0.002f, 200, 150, 0},
    {"NaNPixelSize", 1.0f, std::numeric_limits<float>::quiet_NaN(), 200, 150, 0},
    {"NoModuleSize", 1.0f, 0.002f, 0, 0, 0},
    {"NoModuleHeight", 1.0f, 0.002f, 200, 0, 0},
    {"NoCropSize", 1.0f, 0.002f, 200, 150, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, FocusDistanceGeometryTest, ::testing::ValuesIn(kGeometryCases),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                           // The test framework allows only letters, digits and underscores in
                           // these names and requires them to be unique, which limits what the
                           // table's name field may hold.
                           return std::string(info.param.name);
                         });

TEST_F(FocusDistanceTest, FocusAtTheImageEdgesMeasuresWithoutThrowing) {
  // Includes x = 200 and y = 150, one past the last pixel, as well as points far outside.
  // Neighbouring entries differ, so no measurement is averaged with the one before.
  const cv::Point points[] = {{200, 150}, {199, 149},   {200, 0}, {0, 150},
                              {0, 0},     {1000, 1000}, {-5, -5}};
  for (const cv::Point& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Starting at -1 makes the check for a positive distance fail too if the call throws.
    float d = -1.0f;
    EXPECT_NO_THROW(d = stage_.detectDistance(Left(), Right(2), p));
    EXPECT_GT(d, 0.0f);
    EXPECT_LE(d, 10.0f);
  }
}

}  // namespace
}  // namespace zqtest
