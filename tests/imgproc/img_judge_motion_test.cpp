// Camera-motion test: invalid input, clamped settings, crop geometry, the
// displacement measure and real frame pairs.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imgproc/img_judge.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::ImgJudge;

constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// Smooth random texture with strong corners, deterministic for a seed.
cv::Mat Textured(int rows, int cols, uint64_t seed = 7) {
  cv::Mat noise(rows, cols, CV_32F);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
  cv::Mat out;
  cv::normalize(noise, out, 0, 255, cv::NORM_MINMAX, CV_8U);
  return out;
}

// The window of `big` at (x, y): shifting the window by (-dx, -dy) moves the
// content by (dx, dy).
cv::Mat Window(const cv::Mat& big, int x, int y, int w, int h) {
  return big(cv::Rect(x, y, w, h)).clone();
}

class MotionDetectTest : public ::testing::Test {
 protected:
  // The judge's messages are debug messages.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::ScopedLogCapture logs_;

  // The move and threshold of the last "depth motion : move = ..." line.
  bool LastMove(float* move, float* threshold) {
    const zq_platform::LogRecord* r = logs_.Find("depth motion : move = ", kDebug, kTag);
    if (r == nullptr) return false;
    float ms = 0.0f;
    return std::sscanf(r->text.c_str(), "depth motion : move = %f, t = %f, time = %f ms.", move,
                       threshold, &ms) == 3;
  }
};

// ---- Invalid input ------------------------------------------------------------

struct InvalidCase {
  const char* name;
  cv::Mat current;
  cv::Mat reference;
  float ratio;
  const char* message;
};

TEST_F(MotionDetectTest, InvalidInputAnswersOneWithItsMessage) {
  const cv::Mat gray = Textured(480, 640);
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat gray16;
  gray.convertTo(gray16, CV_16U, 256.0);
  const InvalidCase cases[] = {
      {"empty current", cv::Mat(), gray, 0.5f, "depth motion : input image size."},
      {"empty reference", gray, cv::Mat(), 0.5f, "depth motion : input image size."},
      {"zero-row reference", gray, cv::Mat(0, 640, CV_8U), 0.5f,
       "depth motion : input image size."},
      {"three-channel pair", bgr, bgr, 0.5f, "depth motion : input image type."},
      {"8-bit reference, 16-bit current", gray16, gray, 0.5f, "depth motion : input image type."},
      // Crops without area: 5 x 5 at ratio 0.1 is 0 x 0; a 3-row strip 2000 wide
      // scales to 100 x 0.
      {"tiny images", Textured(5, 5), Textured(5, 5), 0.1f, "depth motion : input image size."},
      {"strip reference", gray, Textured(3, 2000), 1.0f, "depth motion : input image size."},
      {"tiny current", Textured(5, 5), gray, 0.1f, "depth motion : input image size."},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(ImgJudge::MotionDetect(c.current, c.reference, 50, c.ratio, 2.0f),
              ImgJudge::kMotionInvalid);
    EXPECT_EQ(logs_.Count(c.message, kDebug, kTag), 1u);
    EXPECT_EQ(logs_.Records().size(), 1u);
  }
}

TEST_F(MotionDetectTest, DepthsTheCornerDetectorRejectsRaiseOpenCvErrors) {
  cv::Mat gray16;
  Textured(480, 640).convertTo(gray16, CV_16U, 256.0);
  EXPECT_THROW(ImgJudge::MotionDetect(gray16, gray16, 50, 0.5f, 2.0f), cv::Exception);
}

// ---- Synthetic fixtures -------------------------------------------------------

TEST_F(MotionDetectTest, StillShiftedAndFlatFrames) {
  const cv::Mat big = Textured(520, 680);
  const cv::Mat still = Window(big, 20, 20, 640, 480);
  const cv::Mat stillCopy = still.clone();
  const cv::Mat shifted = Window(big, 14, 20, 640, 480);  // content moved 6 px right
  const cv::Mat flat(480, 640, CV_8U, cv::Scalar(128));

  EXPECT_EQ(ImgJudge::MotionDetect(still, still, 50, 0.5f, 2.0f), ImgJudge::kMotionNone);
  float move = -1.0f;
  float t = -1.0f;
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_EQ(move, 0.0f);

  logs_.Clear();
  EXPECT_EQ(ImgJudge::MotionDetect(shifted, still, 50, 0.5f, 2.0f), ImgJudge::kMotionMoved);
  ASSERT_TRUE(LastMove(&move, &t));
  // 6 px at 640 x 480, cropped to 320 x 240 and scaled to 100 x 75: 1.875 px,
  // times 480 / 100.
  EXPECT_NEAR(move, 9.0f, 0.5f);

  logs_.Clear();
  EXPECT_EQ(ImgJudge::MotionDetect(still, flat, 50, 0.5f, 2.0f), ImgJudge::kMotionUnknown);
  EXPECT_EQ(logs_.Count("depth motion : goodFeaturesToTrack empty.", kDebug, kTag), 1u);

  // The inputs are read only.
  EXPECT_EQ(cv::norm(still, stillCopy, cv::NORM_INF), 0.0);
}

TEST_F(MotionDetectTest, UniformShiftAtWorkingWidthGivesLengthTimesFourPointEight) {
  // 100 x 75 images are tracked as they are; a shift of (3, 4) has length 5.
  const cv::Mat big = Textured(120, 140, 11);
  const cv::Mat reference = Window(big, 20, 20, 100, 75);
  const cv::Mat current = Window(big, 17, 16, 100, 75);
  ImgJudge::MotionDetect(current, reference, 100, 1.0f, 0.0f);
  float move = 0.0f;
  float t = -1.0f;
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_NEAR(move, 24.0f, 0.5f);

  EXPECT_EQ(ImgJudge::MotionDetect(current, reference, 100, 1.0f, move - 0.5f),
            ImgJudge::kMotionMoved);
  EXPECT_EQ(ImgJudge::MotionDetect(current, reference, 100, 1.0f, move + 0.5f),
            ImgJudge::kMotionNone);
}

TEST_F(MotionDetectTest, EachImageIsCroppedRelativeToItsOwnSize) {
  // Reference 640 x 480 at ratio 0.5: crop 320 x 240 at (160, 120), scaled to
  // 100 x 75. Current 1280 x 960: crop 640 x 480 at (320, 240), scaled to the
  // same 100 x 75. A current image that is the reference at twice the size
  // therefore does not move; shifted by 16 px at that size it moves 16 / 2 x
  // 100 / 320 x 4.8 = 12.
  const cv::Mat big = Textured(520, 700, 5);
  const cv::Mat reference = Window(big, 30, 20, 640, 480);
  cv::Mat twice;
  cv::resize(reference, twice, cv::Size(1280, 960), 0, 0, cv::INTER_LINEAR);
  cv::Mat shiftedBig;
  cv::resize(Window(big, 22, 20, 640, 480), shiftedBig, cv::Size(1280, 960), 0, 0,
             cv::INTER_LINEAR);

  float move = -1.0f;
  float t = -1.0f;
  EXPECT_EQ(ImgJudge::MotionDetect(twice, reference, 100, 0.5f, 2.0f), ImgJudge::kMotionNone);
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_LT(move, 0.5f);

  logs_.Clear();
  EXPECT_EQ(ImgJudge::MotionDetect(shiftedBig, reference, 100, 0.5f, 2.0f), ImgJudge::kMotionMoved);
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_NEAR(move, 12.0f, 0.6f);
}

TEST_F(MotionDetectTest, MoveIsExpressedAtTheWidthOfTheScaledImage) {
  // Portrait 480 x 640 at ratio 0.5: crop 240 x 320, scaled to 75 x 100, so a
  // displacement counts 480 / 75 = 6.4 times. 8 px at full size are 2.5 px
  // there: move 16.
  const cv::Mat big = Textured(700, 520, 13);
  const cv::Mat reference = Window(big, 20, 30, 480, 640);
  const cv::Mat current = Window(big, 12, 30, 480, 640);
  ImgJudge::MotionDetect(current, reference, 100, 0.5f, 2.0f);
  float move = 0.0f;
  float t = -1.0f;
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_NEAR(move, 16.0f, 0.8f);

  // An 80 x 60 reference is tracked as it is: (3, 4) counts 480 / 80 = 6 times.
  const cv::Mat small = Textured(100, 120, 17);
  logs_.Clear();
  ImgJudge::MotionDetect(Window(small, 17, 16, 80, 60), Window(small, 20, 20, 80, 60), 100, 1.0f,
                         2.0f);
  ASSERT_TRUE(LastMove(&move, &t));
  EXPECT_NEAR(move, 30.0f, 0.8f);
}

// ---- Clamped settings ----------------------------------------------------------

struct ClampCase {
  const char* name;
  int corners;
  float ratio;
  float threshold;
  bool shifted;
  int expected;
  float loggedThreshold;
};

TEST_F(MotionDetectTest, SettingsAreClamped) {
  const cv::Mat big = Textured(520, 680);
  const cv::Mat still = Window(big, 20, 20, 640, 480);
  const cv::Mat shifted = Window(big, 19, 20, 640, 480);  // 1 px
  const ClampCase cases[] = {
      // Any measurable displacement is above a negative threshold (taken as 0).
      {"negative threshold", 50, 0.5f, -3.0f, true, ImgJudge::kMotionMoved, 0.0f},
      {"threshold 250 acts as 100", 50, 0.5f, 250.0f, true, ImgJudge::kMotionNone, 100.0f},
      // Ratio 0 unclamped would leave no crop, ratio 2 a crop outside the image.
      {"ratio 0 acts as 0.1", 50, 0.0f, 2.0f, false, ImgJudge::kMotionNone, 2.0f},
      {"ratio 2 acts as 1", 50, 2.0f, 2.0f, false, ImgJudge::kMotionNone, 2.0f},
      // One or three corners would be too few to judge.
      {"budget 1 acts as 5", 1, 0.5f, 2.0f, false, ImgJudge::kMotionNone, 2.0f},
      {"budget 0 acts as 5", 0, 0.5f, 2.0f, false, ImgJudge::kMotionNone, 2.0f},
      {"budget 1000 acts as 100", 1000, 0.5f, 2.0f, false, ImgJudge::kMotionNone, 2.0f},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(
        ImgJudge::MotionDetect(c.shifted ? shifted : still, still, c.corners, c.ratio, c.threshold),
        c.expected);
    float move = -1.0f;
    float t = -1.0f;
    ASSERT_TRUE(LastMove(&move, &t));
    EXPECT_EQ(t, c.loggedThreshold);
  }
}

TEST_F(MotionDetectTest, MoveEqualToThresholdIsNoMotion) {
  const cv::Mat still = Textured(480, 640);
  // Identical frames move exactly 0, which is not above a threshold of 0.
  EXPECT_EQ(ImgJudge::MotionDetect(still, still, 50, 0.5f, 0.0f), ImgJudge::kMotionNone);
}

// ---- Real frame pairs --------------------------------------------------------------

struct PairCase {
  const char* first;
  const char* second;
};

class MotionDetectPairTest : public MotionDetectTest,
                             public ::testing::WithParamInterface<PairCase> {};

TEST_P(MotionDetectPairTest, StillCameraWithMovingObjectsIsJudgedStill) {
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  const cv::Mat a = cv::imread(dir + "/" + GetParam().first, cv::IMREAD_GRAYSCALE);
  const cv::Mat b = cv::imread(dir + "/" + GetParam().second, cv::IMREAD_GRAYSCALE);
  if (a.empty() || b.empty()) GTEST_SKIP() << "opencv-doc samples not installed in " << dir;

  // Both pairs come from a fixed camera with a few moving objects: the mean
  // displacement stays well below one pixel at 480 width, the same every time.
  EXPECT_EQ(ImgJudge::MotionDetect(a, a, 100, 0.8f, 1.0f), ImgJudge::kMotionNone);
  float firstMove = -1.0f;
  float t = -1.0f;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    logs_.Clear();
    EXPECT_EQ(ImgJudge::MotionDetect(b, a, 100, 0.8f, 1.0f), ImgJudge::kMotionNone);
    float move = -1.0f;
    ASSERT_TRUE(LastMove(&move, &t));
    if (i == 0) firstMove = move;
    EXPECT_EQ(move, firstMove);
  }
  EXPECT_GT(firstMove, 0.0f);
  EXPECT_LT(firstMove, 1.0f);
  // Yet the displacement is measured: a zero threshold calls it motion.
  EXPECT_EQ(ImgJudge::MotionDetect(b, a, 100, 0.8f, 0.0f), ImgJudge::kMotionMoved);
}

INSTANTIATE_TEST_SUITE_P(OpenCvSamples, MotionDetectPairTest,
                         ::testing::Values(PairCase{"basketball1.png", "basketball2.png"},
                                           PairCase{"rubberwhale1.png", "rubberwhale2.png"}),
                         [](const ::testing::TestParamInfo<PairCase>& info) {
                           return std::string(info.param.first).substr(0, 6);
                         });

}  // namespace
