// Board grid measure: corner arrangement on the 31 x 23 chart, the rectangle
// search, and the TV distortion figures.

#include "features/calc_tv.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_log_capture.h"

namespace {

using zq::CalcTV;

constexpr char kTag[] = "zqlog/dc_common";
constexpr int kRows = CalcTV::kRows;
constexpr int kCols = CalcTV::kCols;
// Chart corner (row, column) at (100 + 20 column, 100 + 20 row); the centre
// corner (15, 11) lies at (320, 400), the centre of a 640 x 800 image.
const cv::Mat kImage(800, 640, CV_8U, cv::Scalar(0));

// Corners of the chart with x scaled towards the centre column by sx(row)
// and y towards the centre row by sy(column); `keep` drops grid points.
cv::Mat Chart(const std::function<float(int)>& sx, const std::function<float(int)>& sy,
              const std::function<bool(int, int)>& keep = nullptr) {
  cv::Mat corners(0, 3, CV_32F);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      if (keep && !keep(r, c)) continue;
      const float x = 320 + 20.0f * (c - 11) * sx(r);
      const float y = 400 + 20.0f * (r - 15) * sy(c);
      const cv::Mat row = (cv::Mat_<float>(1, 3) << x, y, static_cast<float>(r * kCols + c));
      corners.push_back(row);
    }
  }
  return corners;
}

// 1 on the centre line, `edge` on the outermost lines, quadratic between.
std::function<float(int)> Bow(float edge, int centre, int last) {
  return [=](int k) {
    const float t = static_cast<float>(k - centre) / static_cast<float>(last - centre);
    return 1.0f + (edge - 1.0f) * t * t;
  };
}

const std::function<float(int)> kFlat = [](int) { return 1.0f; };

TEST(CalcTvTest, InputErrors) {
  struct Case {
    const char* name;
    cv::Mat image;
    cv::Mat corners;
    const char* message;
  };
  const Case cases[] = {
      {"8 rows", kImage, cv::Mat(8, 3, CV_32F, cv::Scalar(1)), "size =  8 x 3."},
      {"9 rows of 2 columns", kImage, cv::Mat(9, 2, CV_32F, cv::Scalar(1)), "size =  9 x 2."},
      {"empty image", cv::Mat(), Chart(kFlat, kFlat), "size =  713 x 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalcTV measure;
    float tv = 42.0f;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(measure.Run(c.image, c.corners, tv), -1);
    EXPECT_EQ(tv, 42.0f);
    EXPECT_EQ(logs.Count(std::string("- the input corners error. ") + c.message, 6, kTag), 1u);
  }
}

TEST(CalcTvTest, Distortion) {
  const auto withoutTopLeft = [](int r, int c) { return !(r == 0 && c == 0); };
  const auto centreColumnOnlyAtCentre = [](int r, int c) { return c != 11 || r == 15; };
  const auto shortCentreLines = [](int r, int c) {
    return (r == 15 && std::abs(c - 11) <= 1) || (c == 11 && std::abs(r - 15) <= 1);
  };
  struct Case {
    const char* name;
    cv::Mat corners;
    int result;
    float tv;
  };
  const Case cases[] = {
      {"rectangular grid", Chart(kFlat, kFlat), 0, 0.0f},
      {"barrel, edges 2 % short", Chart(Bow(0.98f, 15, 30), Bow(0.98f, 11, 22)), 0, -2.0f},
      {"pincushion, edges 2 % long", Chart(Bow(1.02f, 15, 30), Bow(1.02f, 11, 22)), 0, 2.0f},
      // Vertical -1.5 %, horizontal +0.8 %: the larger, signed.
      {"-1.5 and 0.8", Chart(Bow(1.008f, 15, 30), Bow(0.985f, 11, 22)), 0, 0.8f},
      {"vertical -31 %", Chart(kFlat, Bow(0.69f, 11, 22)), -1, 0.0f},
      {"horizontal +31 %", Chart(Bow(1.31f, 15, 30), kFlat), -1, 0.0f},
      // A missing rectangle corner moves the search one line inward.
      // Barrel as above, measured on rows 1 .. 29 and columns 1 .. 21: vertical
      // -2 (10/11)^2, horizontal -2 (14/15)^2.
      {"top-left corner missing", Chart(Bow(0.98f, 15, 30), Bow(0.98f, 11, 22), withoutTopLeft), 0,
       -2.0f * (10.0f / 11) * (10.0f / 11)},
      // No rectangle at all: four attempts leave corners at (0, 0).
      {"only the centre lines",
       Chart(kFlat, kFlat, [](int r, int c) { return r == 15 || c == 11; }), -1, 0.0f},
      // A centre column of one corner has length 0: no ratio.
      {"centre column of one corner", Chart(kFlat, kFlat, centreColumnOnlyAtCentre), -1, 0.0f},
      // Centre lines of three corners run out on the fourth attempt.
      {"short centre lines", Chart(kFlat, kFlat, shortCentreLines), -1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalcTV measure;
    float tv = 42.0f;
    EXPECT_EQ(measure.Run(kImage, c.corners, tv), c.result);
    EXPECT_NEAR(tv, c.result == 0 ? c.tv : 42.0f, 1e-3);
  }
}

TEST(CalcTvTest, ArrangeGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Ids are truncated toward zero and compared unsigned; the first row wins.
  const cv::Mat corners = (cv::Mat_<double>(8, 3) << 1, 2, 5.7,  //
                           3, 4, 5,                              // second for 5: ignored
                           5, 6, -0.5,                           // truncates to 0
                           7, 8, -1,                             //
                           9, 10, 713,                           //
                           11, 12, 1e10,                         //
                           13, 14, nan,                          //
                           15, 16, 712);
  CalcTV measure;
  cv::Mat grid;
  EXPECT_TRUE(measure.ArrangeGrid(corners, grid));
  ASSERT_EQ(grid.size(), cv::Size(4, 713));
  ASSERT_EQ(grid.type(), CV_32F);
  for (int g = 0; g < 713; ++g) {
    SCOPED_TRACE(testing::Message() << "grid point " << g);
    cv::Vec2f expected(-1, -1);
    if (g == 5) expected = {1, 2};
    if (g == 0) expected = {5, 6};
    if (g == 712) expected = {15, 16};
    EXPECT_EQ(grid.at<float>(g, 0), expected[0]);
    EXPECT_EQ(grid.at<float>(g, 1), expected[1]);
    EXPECT_EQ(grid.at<float>(g, 2), static_cast<float>(g / 23));
    EXPECT_EQ(grid.at<float>(g, 3), static_cast<float>(g % 23));
  }
  // A list that is not 3 columns wide arranges nothing.
  EXPECT_TRUE(measure.ArrangeGrid(cv::Mat(10, 2, CV_32F, cv::Scalar(0)), grid));
  EXPECT_EQ(cv::countNonZero(grid.col(0) != -1), 0);
}

TEST(CalcTvTest, CentreAndCornerLookups) {
  CalcTV measure;
  cv::Mat grid;
  measure.ArrangeGrid(Chart(kFlat, kFlat), grid);
  CalcTV::Entry centre;
  EXPECT_TRUE(measure.FindCentreCorner(kImage, grid, centre));
  EXPECT_EQ(centre.x, 320.0f);
  EXPECT_EQ(centre.y, 400.0f);
  EXPECT_EQ(centre.row, 15);
  EXPECT_EQ(centre.col, 11);
  // No grid point within 10000 of the centre: the entry stays (0, 0, -1, -1).
  cv::Mat far = Chart(kFlat, kFlat);
  far.col(0) += 20000;
  measure.ArrangeGrid(far, grid);
  EXPECT_TRUE(measure.FindCentreCorner(kImage, grid, centre));
  EXPECT_EQ(centre.col, -1);
  CalcTV::TvRecord record;
  EXPECT_FALSE(measure.FindTvCorners(centre, grid, record));

  const cv::Mat corners = (cv::Mat_<float>(3, 3) << 1, 2, 7.9f, 3, 4, 8, 5, 6, 8);
  cv::Point2f p(-1, -1);
  EXPECT_TRUE(measure.FindCornerById(corners, 7, p));
  EXPECT_EQ(p, cv::Point2f(1, 2));
  EXPECT_TRUE(measure.FindCornerById(corners, 8, p));
  EXPECT_EQ(p, cv::Point2f(3, 4));
  EXPECT_FALSE(measure.FindCornerById(corners, 9, p));
  EXPECT_FALSE(measure.FindCornerById(cv::Mat(), 7, p));
  EXPECT_FALSE(measure.FindCornerById(corners.colRange(0, 2), 7, p));
  EXPECT_EQ(p, cv::Point2f(3, 4));
  EXPECT_FLOAT_EQ(CalcTV::PointDistance({0, 0}, {3, 4}), 5.0f);
}

}  // namespace
