// Scale between two views: the chain of distance ratios and the estimate on
// real scenes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imgproc/img_process.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {

// Reaches the utilities' private helpers.
class ImgProcessTestPeer {
 public:
  static ImgProcess::ScaleChain Chain(const cv::Mat& a, const cv::Mat& b) {
    return ImgProcess::ChainDistanceRatios(a, b);
  }
};

}  // namespace zq

namespace {

using Peer = zq::ImgProcessTestPeer;

constexpr int kError = 6;
constexpr char kTag[] = "zqlog/dc_common";

// N x 3 CV_64F rows (x, y, 0).
cv::Mat Points(const std::vector<cv::Point2d>& p) {
  cv::Mat m(static_cast<int>(p.size()), 3, CV_64F, cv::Scalar(0));
  for (size_t i = 0; i < p.size(); ++i) {
    m.at<double>(static_cast<int>(i), 0) = p[i].x;
    m.at<double>(static_cast<int>(i), 1) = p[i].y;
  }
  return m;
}

TEST(ScaleChainTest, RatiosAlongTheChain) {
  struct Case {
    const char* name;
    std::vector<cv::Point2d> a, b;
    float ratioSum, count;
    double sumAx, sumBx;
  };
  const Case cases[] = {
      {"one row only", {{5, 5}}, {{7, 7}}, 0, 0, 5, 7},
      // Both rows at 40 from their reference: ratio 40 / 80.
      {"one accepted row", {{0, 0}, {40, 0}}, {{0, 0}, {80, 0}}, 0.5f, 1, 40, 80},
      // Row 1 is 29 from row 0 in a: skipped, never the reference; row 2 is
      // 60 from row 0 (b: 30).
      {"close row skipped",
       {{0, 0}, {29, 0}, {60, 0}},
       {{0, 0}, {500, 0}, {30, 0}},
       2.0f,
       1,
       60,
       30},
      // Exactly 30 counts.
      {"30 pixels count", {{0, 0}, {30, 0}}, {{0, 0}, {0, 60}}, 0.5f, 1, 30, 0},
      // Row 1 has b on b's reference: skipped; row 2 measured from row 0.
      {"same second position skipped",
       {{0, 0}, {50, 0}, {0, 90}},
       {{3, 4}, {3, 4}, {3, 49}},
       2.0f,
       1,
       0,
       6},
      // Each accepted row becomes the reference: row 2 is measured from row 1.
      {"reference moves",
       {{0, 0}, {40, 0}, {40, 30}},
       {{0, 0}, {20, 0}, {20, 60}},
       2.5f,
       2,
       80,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chain = Peer::Chain(Points(c.a), Points(c.b));
    EXPECT_FLOAT_EQ(chain.ratioSum, c.ratioSum);
    EXPECT_EQ(chain.count, c.count);
    EXPECT_DOUBLE_EQ(chain.sumAx, c.sumAx);
    EXPECT_DOUBLE_EQ(chain.sumBx, c.sumBx);
  }
}

// ---- scale_compute ------------------------------------------------------------------

// `image` magnified by `zoom` about its centre (same size).
cv::Mat Zoomed(const cv::Mat& image, double zoom) {
  const cv::Point2f centre(image.cols * 0.5f, image.rows * 0.5f);
  cv::Mat out;
  cv::warpAffine(image, out, cv::getRotationMatrix2D(centre, 0.0, zoom), image.size(),
                 cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return out;
}

cv::Mat Sample(const char* name) {
  return cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/" + name, cv::IMREAD_GRAYSCALE);
}

// s, 0, (1 - s) W / 2 / 0, s, (1 - s) H / 2 / 0, 0, 1 and 1, 0, tx / 0, 1, ty / 0, 0, 1.
void ExpectMatrixForms(const cv::Mat& scale, const cv::Mat& translation, float s, cv::Size size) {
  ASSERT_EQ(scale.type(), CV_64F);
  ASSERT_EQ(scale.size(), cv::Size(3, 3));
  ASSERT_EQ(translation.type(), CV_64F);
  ASSERT_EQ(translation.size(), cv::Size(3, 3));
  const float ex = (1.0f - s) * static_cast<float>(size.width) * 0.5f;
  const float ey = (1.0f - s) * static_cast<float>(size.height) * 0.5f;
  const cv::Matx33d expectedScale(s, 0, ex, 0, s, ey, 0, 0, 1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(scale.at<double>(r, c), expectedScale(r, c)) << r << c;
  }
  const cv::Matx32d identity(1, 0, 0, 1, 0, 0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(translation.at<double>(r, c), identity(r, c));
  }
  EXPECT_EQ(translation.at<double>(2, 2), 1.0);
  // The shift is stored from single precision.
  const double tx = translation.at<double>(0, 2);
  EXPECT_EQ(tx, static_cast<double>(static_cast<float>(tx)));
}

struct ScaleCase {
  const char* file;
  double zoom;  // of the second image against the first
};

class ScaleComputeTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleComputeTest, RecoversTheZoomOfTheSecondView) {
  const cv::Mat image = Sample(GetParam().file);
  if (image.empty())
    GTEST_SKIP() << "opencv-doc samples not installed in " << ZQ_OPENCV_SAMPLES_DIR;
  const double zoom = GetParam().zoom;
  const cv::Mat second = zoom == 1.0 ? image.clone() : Zoomed(image, zoom);
  cv::Mat first = image.clone();
  cv::Mat scale, translation;
  const float s = zq::scale_compute(first, second, scale, translation);
  // Distances in the second view are `zoom` times longer: s = 1 / zoom.
  EXPECT_NEAR(s, 1.0 / zoom, 0.005);
  ExpectMatrixForms(scale, translation, s, image.size());
  // The first image was equalised in place.
  cv::Mat equalised;
  cv::equalizeHist(image, equalised);
  EXPECT_TRUE(zqtest::SameBytes(first, equalised));
}

// The second view magnified by 1.2 must stay within reach of the tracker:
// zoomed out, or in by a few per cent (from about 1.05 in the errors grow).
INSTANTIATE_TEST_SUITE_P(OpenCvSamples, ScaleComputeTest,
                         ::testing::Values(ScaleCase{"aloeL.jpg", 1.0}, ScaleCase{"aloeL.jpg", 0.9},
                                           ScaleCase{"aloeL.jpg", 0.85},
                                           ScaleCase{"basketball1.png", 0.95},
                                           ScaleCase{"rubberwhale1.png", 1.03},
                                           ScaleCase{"left01.jpg", 0.9}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                           return std::string(info.param.file).substr(0, 4) + "_" +
                                  std::to_string(static_cast<int>(info.param.zoom * 100 + 0.5));
                         });

TEST(ScaleComputeFailureTest, TooFewCornersLeaveTheMatricesAlone) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  // A flat image has no corner; two squares have eight.
  cv::Mat squares(240, 320, CV_8UC1, cv::Scalar(30));
  squares(cv::Rect(60, 60, 40, 40)).setTo(220);
  squares(cv::Rect(200, 120, 40, 40)).setTo(220);
  for (const cv::Mat& image : {cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)), squares}) {
    logs.Clear();
    cv::Mat first = image.clone();
    cv::Mat scale(2, 2, CV_8UC1, cv::Scalar(7));
    cv::Mat translation;
    EXPECT_EQ(zq::scale_compute(first, image, scale, translation), 1.0f);
    EXPECT_EQ(scale.size(), cv::Size(2, 2));
    EXPECT_TRUE(zqtest::AllBytes(scale, 7));
    EXPECT_TRUE(translation.empty());
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, "[ERROR]scale_compute match point number < 9!\n");
    EXPECT_EQ(logs.Records()[0].priority, kError);
    EXPECT_EQ(logs.Records()[0].tag, kTag);
  }
}

TEST(ScaleComputeFailureTest, OnlyEightBitImagesAreEqualised) {
  cv::Mat first(64, 64, CV_16UC1, cv::Scalar(1000));
  cv::Mat scale, translation;
  EXPECT_THROW(zq::scale_compute(first, first.clone(), scale, translation), cv::Exception);
}

}  // namespace
