// Crop and rectangle geometry of Transform: the crop warp, rectangles carried
// between sizes, scaled, warped and moved inside, the region zoom, the
// interval map and the optimal transform sizes (against OpenCV's).
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calibration/transform.h"
#include "log_match.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::HasLineMessage;

cv::Mat Translation(float tx, float ty) {
  return (cv::Mat_<float>(3, 3) << 1, 0, tx, 0, 1, ty, 0, 0, 1);
}

TEST(CropTransform, LinearMap) {
  float out = -1.0f;
  EXPECT_TRUE(Transform::LinearMap(&out, 5.0f, 0.0f, 10.0f, 100.0f, 200.0f));
  EXPECT_FLOAT_EQ(out, 150.0f);
  EXPECT_TRUE(Transform::LinearMap(&out, 12.0f, 10.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(out, -0.2f);
  EXPECT_FALSE(Transform::LinearMap(&out, 7.5f, 3.0f, 3.0f, 100.0f, 200.0f));
  EXPECT_EQ(out, 7.5f);
}

TEST(CropTransform, CropRectToWarp) {
  cv::Mat h;
  ASSERT_TRUE(Transform::CvtCropRectToWarpH({4000, 3000}, {1000, 750, 2000, 1500}, 1.0f, &h));
  ASSERT_EQ(h.type(), CV_32F);
  const cv::Mat want = (cv::Mat_<float>(3, 3) << 2, 0, -2000, 0, 2, -1500, 0, 0, 1);
  EXPECT_EQ(cv::norm(h, want, cv::NORM_INF), 0.0);
  // An off-centre crop: its corners land on the image corners.
  ASSERT_TRUE(Transform::CvtCropRectToWarpH({4000, 3000}, {200, 100, 1000, 750}, 1.0f, &h));
  const cv::Mat corners = (cv::Mat_<float>(3, 2) << 200, 1200, 100, 850, 1, 1);
  const cv::Mat mapped = h * corners;
  EXPECT_NEAR(mapped.at<float>(0, 0), 0.0f, 1e-3);
  EXPECT_NEAR(mapped.at<float>(1, 0), 0.0f, 1e-3);
  EXPECT_NEAR(mapped.at<float>(0, 1), 4000.0f, 1e-3);
  EXPECT_NEAR(mapped.at<float>(1, 1), 3000.0f, 1e-3);

  zqtest::ScopedLogCapture logs;
  cv::Mat kept = cv::Mat::ones(1, 1, CV_8U);
  EXPECT_FALSE(Transform::CvtCropRectToWarpH({4000, 3000}, {0, 0, 2000, 1000}, 1.0f, &kept));
  EXPECT_NE(logs.Find("Transform::CvtCropRectToWarpH() - ori_size isn't equal to crop_rect size.",
                      6, "zqlog/dc_common"),
            nullptr);
  EXPECT_EQ(kept.rows, 1);
  EXPECT_FALSE(Transform::CvtCropRectToWarpH({4000, 3000}, {0, 0, 0, 0}, 1.0f, &kept));
  // 1999 x 1500 is 2 pixels of width off the image aspect.
  EXPECT_FALSE(Transform::CvtCropRectToWarpH({4000, 3000}, {0, 0, 1999, 1500}, 1.0f, &kept));
  EXPECT_TRUE(Transform::CvtCropRectToWarpH({4000, 3000}, {0, 0, 1999, 1500}, 3.0f, &kept));
}

TEST(CropTransform, OrientSize) {
  EXPECT_EQ(Transform::OrientSize({4000, 3000}, {1200, 1600}), cv::Size(1600, 1200));
  EXPECT_EQ(Transform::OrientSize({3000, 4000}, {1600, 1200}), cv::Size(1200, 1600));
  EXPECT_EQ(Transform::OrientSize({100, 100}, {1600, 1200}), cv::Size(1200, 1600));
}

TEST(CropTransform, MapRectToSize) {
  const cv::Size none(0, 0);
  // Between equal sizes: the int version moves one pixel right and down.
  EXPECT_EQ(Transform::MapRectToSize({640, 480}, {640, 480}, cv::Rect(270, 190, 100, 100), none),
            cv::Rect(271, 191, 100, 100));
  EXPECT_EQ(Transform::MapRectToSize({640, 480}, {640, 480}, cv::Rect2f(270, 190, 100, 100), none),
            cv::Rect2f(270, 190, 100, 100));
  // Twice the size: the centre keeps its offset from the image centre.
  EXPECT_EQ(
      Transform::MapRectToSize({4000, 3000}, {2000, 1500}, cv::Rect2f(950, 700, 100, 100), none),
      cv::Rect2f(1900, 1400, 200, 200));
  EXPECT_EQ(
      Transform::MapRectToSize({4000, 3000}, {2000, 1500}, cv::Rect2f(1050, 700, 100, 100), none),
      cv::Rect2f(2000, 1400, 200, 200));
  // The aspect fixes the height from the width.
  EXPECT_EQ(
      Transform::MapRectToSize({4000, 3000}, {2000, 1500}, cv::Rect2f(950, 700, 100, 100), {16, 9}),
      cv::Rect2f(1900, 1443.75f, 200, 112.5f));
  // Moved inside: a negative origin becomes 0, one reaching past the side
  // ends at it.
  EXPECT_EQ(Transform::MapRectToSize({640, 480}, {640, 480}, cv::Rect2f(-20, 400, 100, 100), none),
            cv::Rect2f(0, 380, 100, 100));
  EXPECT_EQ(Transform::MapRectToSize({640, 480}, {640, 480}, cv::Rect(600, -5, 100, 100), none),
            cv::Rect(540, 0, 100, 100));
}

TEST(CropTransform, WarpRect) {
  const cv::Size bounds(640, 480), none(0, 0);
  cv::Rect r;
  EXPECT_EQ(
      Transform::WarpRect(cv::Rect(10, 20, 100, 50), cv::Mat::eye(3, 3, CV_32F), bounds, none, &r),
      cv::Point(0, 0));
  EXPECT_EQ(r, cv::Rect(10, 20, 100, 50));
  // Shifted out at the left and the bottom: moved back, the shift returned.
  EXPECT_EQ(
      Transform::WarpRect(cv::Rect(10, 20, 100, 50), Translation(-30.4f, 430.0f), bounds, none, &r),
      cv::Point(20, -20));
  EXPECT_EQ(r, cv::Rect(0, 430, 100, 50));
  // Wider than the bounds: origin 0 and the bounds' width.
  EXPECT_EQ(
      Transform::WarpRect(cv::Rect(-50, 10, 800, 50), cv::Mat::eye(3, 3, CV_32F), bounds, none, &r),
      cv::Point(50, 0));
  EXPECT_EQ(r, cv::Rect(0, 10, 640, 50));
  // Float version, no rounding; the aspect sets the height about the centre.
  cv::Rect2f f;
  EXPECT_EQ(Transform::WarpRect(cv::Rect2f(10.25f, 20, 100, 50), Translation(0.5f, 0), bounds,
                                {4, 3}, &f),
            cv::Point2f(0, 0));
  EXPECT_EQ(f, cv::Rect2f(10.75f, 7.5f, 100, 75));
  // A zoom by 2 about the centre.
  const cv::Mat zoom = (cv::Mat_<float>(3, 3) << 2, 0, -320, 0, 2, -240, 0, 0, 1);
  EXPECT_EQ(Transform::WarpRect(cv::Rect2f(270, 190, 100, 100), zoom, bounds, none, &f),
            cv::Point2f(0, 0));
  EXPECT_EQ(f, cv::Rect2f(220, 140, 200, 200));
}

TEST(CropTransform, ScaleAboutCenterScaleAndShift) {
  const cv::Size image(640, 480), none(0, 0);
  EXPECT_EQ(Transform::ScaleRectAboutCenter(cv::Rect(270, 190, 100, 100), image, none, 2.0f),
            cv::Rect(220, 140, 200, 200));
  EXPECT_EQ(Transform::ScaleRectAboutCenter(cv::Rect2f(0, 0, 640, 480), image, none, 0.5f),
            cv::Rect2f(160, 120, 320, 240));
  EXPECT_EQ(Transform::ScaleRectAboutCenter(cv::Rect(0, 0, 640, 480), image, {1, 1}, 0.5f),
            cv::Rect(160, 80, 320, 320));

  EXPECT_EQ(Transform::ScaleRect(cv::Rect(3, 5, 7, 9), 0.5f), cv::Rect(2, 2, 4, 4));
  EXPECT_EQ(Transform::ScaleRect(cv::Rect2f(3, 5, 7, 9), 0.5f), cv::Rect2f(1.5f, 2.5f, 3.5f, 4.5f));

  EXPECT_EQ(Transform::ShiftRectInside({10.6f, -3.2f}, cv::Rect(5, 5, 50, 50), image),
            cv::Rect(16, 2, 50, 50));
  EXPECT_EQ(Transform::ShiftRectInside({-10, 500}, cv::Rect(5, 5, 50, 50), image),
            cv::Rect(0, 430, 50, 50));
  EXPECT_EQ(Transform::ShiftRectInside({0.25f, 0}, cv::Rect2f(600, 5, 50, 50), image),
            cv::Rect2f(590, 5, 50, 50));
  // Wider than the bounds: the origin stays at 0, the size is kept.
  EXPECT_EQ(Transform::ShiftRectInside({0, 0}, cv::Rect(30, 5, 700, 50), image),
            cv::Rect(0, 5, 700, 50));
}

TEST(CropTransform, InnerWarpedRect) {
  const cv::Rect r(0, 0, 640, 480);
  EXPECT_EQ(Transform::InnerWarpedRect(r, cv::Mat::eye(3, 3, CV_32F), 0, 0, 640, 480), r);
  EXPECT_EQ(Transform::InnerWarpedRect(r, Translation(10.6f, -20.2f), 0, 0, 640, 480),
            cv::Rect(11, 0, 629, 459));
  // A small turn: the box inside the turned quadrilateral.
  const float a = 0.02f;
  const cv::Mat turn =
      (cv::Mat_<float>(3, 3) << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const cv::Rect inner = Transform::InnerWarpedRect(r, turn, -1000, -1000, 1000, 1000);
  EXPECT_EQ(inner.x, 0);   // q2.x = -480 sin a: max(q0.x, q2.x) = 0
  EXPECT_EQ(inner.y, 13);  // q1.y = 640 sin a = 12.8
  EXPECT_EQ(inner.width, static_cast<int>(640 * std::cos(a) - 480 * std::sin(a)));
  EXPECT_EQ(inner.height, static_cast<int>(480 * std::cos(a) - 13));
}

TEST(CropTransform, RoiToScaleOffset) {
  float scale = 0;
  cv::Point2f offset;
  ASSERT_TRUE(
      Transform::CvtRoiToScaleOffset({4000, 3000}, {1000, 750, 2000, 1500}, &scale, &offset, 1.0f));
  EXPECT_FLOAT_EQ(scale, 2.0f);
  EXPECT_EQ(offset, cv::Point2f(0, 0));
  ASSERT_TRUE(
      Transform::CvtRoiToScaleOffset({4000, 3000}, {0, 0, 2000, 1500}, &scale, &offset, 0.5f));
  EXPECT_FLOAT_EQ(scale, 1.0f);
  EXPECT_EQ(offset, cv::Point2f(-2000, -1500));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    cv::Rect roi;
    float scale;
    const char* message;
  } cases[] = {
      {"zero width", {0, 0, 0, 100}, 1.0f, "] input_roi is error.\n"},
      {"negative height", {0, 0, 100, -5}, 1.0f, "] input_roi is error.\n"},
      {"negative x", {-1, 0, 100, 100}, 1.0f, "] input_roi is error.\n"},
      {"past the right side", {3000, 0, 1001, 100}, 1.0f, "] input_roi is larger.\n"},
      {"past the bottom", {0, 2000, 100, 1001}, 1.0f, "] input_roi is larger.\n"},
      {"past the side, overflowing", {2147483000, 0, 2000, 100}, 1.0f, "] input_roi is larger.\n"},
      {"negative scale", {0, 0, 100, 100}, -1.0f, "] input_scale is error.\n"},
      {"zero scale", {0, 0, 100, 100}, 0.0f, "] input_scale is error.\n"},
      {"NaN scale", {0, 0, 100, 100}, nan, "] input_scale is error.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float s = -7.0f;
    cv::Point2f o(-7.0f, -7.0f);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtRoiToScaleOffset({4000, 3000}, c.roi, &s, &o, c.scale));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][ERROR][", c.message));
    EXPECT_EQ(s, -7.0f);
    EXPECT_EQ(o, cv::Point2f(-7.0f, -7.0f));
  }
}

TEST(CropTransform, OptimalDftSizes) {
  const struct {
    int n;
    int want;
    int want16;
  } cases[] = {
      {0, 1, 16},           {1, 1, 16},
      {7, 8, 16},           {17, 18, 32},
      {1000, 1000, 1024},   {1001, 1024, 1024},
      {-1, -1, -1},         {2125763999, 2125764000, 2125764000},
      {2125764000, -1, -1}, {std::numeric_limits<int>::max(), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Transform::GetOptimalDFTSize(c.n), c.want);
    EXPECT_EQ(Transform::GetOptimalDFTSize16(c.n), c.want16);
  }
  // Every size of the table, against OpenCV's table: 1651 of them, and 1146
  // multiples of 16. Each step asks for the number after the previous size.
  int count = 0;
  for (int n = 0;; ++count) {
    const int size = Transform::GetOptimalDFTSize(n);
    if (size < 0) break;
    EXPECT_EQ(cv::getOptimalDFTSize(n), size) << n;
    EXPECT_EQ(cv::getOptimalDFTSize(n + (size - n) / 2), size) << n;
    n = size + 1;
    if (size == 2125764000) break;  // OpenCV answers -1 from its last size on, as we do
  }
  EXPECT_EQ(count + 1, 1651);
  int count16 = 0;
  for (int n = 0;; ++count16) {
    const int size = Transform::GetOptimalDFTSize16(n);
    if (size < 0) break;
    EXPECT_EQ(size % 16, 0);
    if (size < 2125764000) {
      EXPECT_EQ(cv::getOptimalDFTSize(size), size);
    }
    n = size + 1;
    if (size == 2125764000) break;
  }
  EXPECT_EQ(count16 + 1, 1146);
}

}  // namespace
