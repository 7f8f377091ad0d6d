// Zoom factors: the line operations, the inscribed rectangle and the warp
// zoom on quads whose answer is known in closed form, degenerate quads
// (parallel edges, zero area, corners at infinity) answered with the
// failure value, and the distortion zoom.

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;

TEST(ZoomLines, ThroughPointsAndCrossings) {
  const cv::Vec2f l = Mapper::LineThroughPoints(cv::Point2f(0, 0), cv::Point2f(2, 4));
  EXPECT_FLOAT_EQ(l[0], 2.0f);
  EXPECT_FLOAT_EQ(l[1], 0.0f);
  const cv::Vec2f v = Mapper::LineThroughPoints(cv::Point2f(1, 0), cv::Point2f(1, 5));
  EXPECT_NEAR(v[0], -5e10, 1e4);
  EXPECT_TRUE(std::isfinite(v[1]));

  EXPECT_EQ(Mapper::IntersectLines(cv::Vec2f(1, 0), cv::Vec2f(1, 3), cv::Point2f(7, 8)),
            cv::Vec3f(1e9f, 1e9f, 1e9f));
  const cv::Vec3f x = Mapper::IntersectLines(cv::Vec2f(1, 0), cv::Vec2f(-1, 2), cv::Point2f(0, 0));
  EXPECT_FLOAT_EQ(x[0], 1.0f);
  EXPECT_FLOAT_EQ(x[1], 1.0f);
  EXPECT_FLOAT_EQ(x[2], 1.4142135f);
}

cv::Mat Corners(const cv::Point2d (&p)[4]) {
  return (cv::Mat_<double>(5, 3) << p[0].x, p[0].y, 1, p[1].x, p[1].y, 2, p[2].x, p[2].y, 3, p[3].x,
          p[3].y, 4, p[0].x, p[0].y, 5);
}

TEST(GetInscribedRect, UnwarpedFrameAndOtherShapes) {
  const cv::Point2d frame[4] = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
  const cv::Rect2f r = Mapper::GetInscribedRect(Corners(frame), cv::Rect2f(0, 0, 400, 300));
  EXPECT_NEAR(r.x, 0, 1e-3);
  EXPECT_NEAR(r.y, 0, 1e-3);
  EXPECT_NEAR(r.width, 400, 1e-3);
  EXPECT_NEAR(r.height, 300, 1e-3);
  // Corners of another shape give the frame back; float corners are read.
  const cv::Rect2f f(3, 4, 50, 60);
  EXPECT_EQ(Mapper::GetInscribedRect(cv::Mat::zeros(4, 3, CV_64F), f), f);
  cv::Mat c32;
  Corners(frame).convertTo(c32, CV_32F);
  EXPECT_NEAR(Mapper::GetInscribedRect(c32, cv::Rect2f(0, 0, 400, 300)).width, 400, 1e-3);
}

// The zoom on known quads of a 400 x 300 frame: the identity (1), a zoom-out
// by 0.5 about the centre (2), a shift right by 40 (the left edge crosses
// the diagonals at x = 40, 160 from the centre: 400 / 320), and a turn by 5
// degrees about the centre (1 / k with k the smaller of
// b / (b cos t + c sin t) and c / (c cos t + b sin t), c = 200, b = 150).
TEST(GetWarpZoom, KnownQuads) {
  const cv::Size2f frame(400, 300);
  const float t = static_cast<float>(5.0 * CV_PI / 180.0);
  const double c = 200, b = 150;
  const double k =
      std::min(b / (b * std::cos(t) + c * std::sin(t)), c / (c * std::cos(t) + b * std::sin(t)));
  const cv::Mat turn =
      (cv::Mat_<double>(3, 3) << std::cos(t), -std::sin(t), c - c * std::cos(t) + b * std::sin(t),
       std::sin(t), std::cos(t), b - c * std::sin(t) - b * std::cos(t), 0, 0, 1);
  struct Case {
    const char* name;
    cv::Mat h;
    double zoom;
  } cases[] = {
      {"identity", cv::Mat::eye(3, 3, CV_64F), 1.0},
      {"zoom out", (cv::Mat_<double>(3, 3) << 0.5, 0, 100, 0, 0.5, 75, 0, 0, 1), 2.0},
      {"shift", (cv::Mat_<double>(3, 3) << 1, 0, 40, 0, 1, 0, 0, 0, 1), 1.25},
      {"turn", turn, 1.0 / k},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    cv::Mat m;
    float s = -1;
    Mapper::GetWarpZoom(cs.h, frame, 400.0f, &m, &s);
    EXPECT_NEAR(s, cs.zoom, 1e-4);
    ASSERT_EQ(m.type(), CV_32F);
    EXPECT_FLOAT_EQ(m.at<float>(0, 0), s);
    EXPECT_FLOAT_EQ(m.at<float>(0, 2), (1 - s) * 200.0f);
    EXPECT_FLOAT_EQ(m.at<float>(1, 2), (1 - s) * 150.0f);
  }
  // Null outputs are skipped.
  Mapper::GetWarpZoom(turn, frame, 400.0f, nullptr, nullptr);
}

// Degenerate quads: all corners on one point (zero area), on one line
// (parallel edges), at infinity (W = 0, positions not numbers), a matrix
// that is not 3x3 (the corners unwarped), and reference widths that are not
// numbers. The zoom is the failure value 1, never NaN, and the matrix the
// identity.
TEST(GetWarpZoom, DegenerateQuadsAnswerOne) {
  const cv::Size2f frame(400, 300);
  const cv::Mat cases[] = {
      (cv::Mat_<double>(3, 3) << 0, 0, 200, 0, 0, 150, 0, 0, 1),   // one point, the centre
      (cv::Mat_<double>(3, 3) << 0, 0, 10, 0, 0, 20, 0, 0, 1),     // one point elsewhere
      (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 0, 150, 0, 0, 1),     // a horizontal line
      (cv::Mat_<double>(3, 3) << 0, 0, 200, 0, 1, 0, 0, 0, 1),     // a vertical line
      (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 0, 0, 0),       // all at infinity
      (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 0.0025, 0, 0),  // some at infinity
      cv::Mat::zeros(3, 3, CV_64F),
      cv::Mat::eye(2, 2, CV_64F),
  };
  zqtest::ScopedLogCapture logs;
  for (const cv::Mat& h : cases) {
    SCOPED_TRACE(::testing::Message() << h);
    for (const float ref : {400.0f, std::nanf("")}) {
      cv::Mat m;
      float s = -1;
      Mapper::GetWarpZoom(h, frame, ref, &m, &s);
      ASSERT_FALSE(std::isnan(s));
      EXPECT_EQ(s, 1.0f);
      EXPECT_EQ(cv::norm(m, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
    }
  }
  // The rectangles themselves stay finite.
  const cv::Point2d nan(std::nan(""), std::nan(""));
  const cv::Point2d quad[4] = {nan, {400, 0}, nan, {0, 300}};
  const cv::Rect2f r = Mapper::GetInscribedRect(Corners(quad), cv::Rect2f(0, 0, 400, 300));
  EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
              std::isfinite(r.height));
}

// The distortion zoom: a barrel lens of the calibrated pair asks for a zoom
// in [0.8, 1.2] other than 1; a lens without distortion for 1; a virtual
// frame of height 22 passes, one of 20 is refused; a K that is not a number
// is refused without NaN.
TEST(GetDistortionZoom, MarginsOfTheVirtualFrame) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  float s = 0;
  cv::Mat m;
  ASSERT_TRUE(Mapper::GetDistortionZoom(pair.size, pair.main.k, pair.main.d, &s, m));
  std::printf("[ figures  ] GetDistortionZoom main camera: %.5f\n", s);
  EXPECT_GE(s, 0.8f);
  EXPECT_LE(s, 1.2f);
  EXPECT_NE(s, 1.0f);
  ASSERT_EQ(m.type(), CV_32F);
  EXPECT_FLOAT_EQ(m.at<float>(0, 2), 320.0f * (1 - s));
  EXPECT_FLOAT_EQ(m.at<float>(1, 2), 240.0f * (1 - s));

  // Without distortion the margins stretch by nothing: the span over the
  // columns that land on it, (Wv - t) / (Wv - 2 (t / 2)), one but for an odd
  // margin t.
  ASSERT_TRUE(
      Mapper::GetDistortionZoom(pair.size, pair.main.k, cv::Mat::zeros(1, 8, CV_64F), &s, m));
  EXPECT_NEAR(s, 1.0f, 0.003);

  zqtest::ScopedLogCapture logs;
  const cv::Mat d = cv::Mat::zeros(1, 8, CV_32F);
  EXPECT_TRUE(Mapper::GetDistortionZoom(
      cv::Size(20, 20), (cv::Mat_<float>(3, 3) << 30, 0, 10, 0, 30, 10, 0, 0, 1), d, &s, m));
  EXPECT_EQ(logs.Records().size(), 0u);
  cv::Mat untouched = cv::Mat::ones(2, 2, CV_8U);
  EXPECT_FALSE(Mapper::GetDistortionZoom(
      cv::Size(18, 18), (cv::Mat_<float>(3, 3) << 30, 0, 9, 0, 30, 9, 0, 0, 1), d, &s, untouched));
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(untouched.size(), cv::Size(2, 2));
  EXPECT_EQ(logs.Count("the input size error."), 1u);

  for (const float bad : {std::nanf(""), 1e30f, -1e30f}) {
    s = 0;
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 500, 0, bad, 0, 500, 240, 0, 0, 1);
    EXPECT_FALSE(Mapper::GetDistortionZoom(pair.size, k, pair.main.d, &s, untouched));
    EXPECT_EQ(s, 1.0f);
  }
}

}  // namespace
