// Bucketed peak suppression of a response map, the score-ordered insert, and
// the normalised Gaussian kernel.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "features/board_detector.h"

namespace {

using zq::BoardDetector;

struct Peak {
  int row, col;
  float value;
};

cv::Mat Map(cv::Size size, const std::vector<Peak>& peaks) {
  cv::Mat m(size, CV_32F, cv::Scalar(0));
  for (const Peak& p : peaks) m.at<float>(p.row, p.col) = p.value;
  return m;
}

// Output rows as (x, y, rank) triples.
std::vector<cv::Vec3f> Rows(const cv::Mat& corners) {
  std::vector<cv::Vec3f> rows;
  for (int i = 0; i < corners.rows; ++i) {
    rows.emplace_back(corners.at<float>(i, 0), corners.at<float>(i, 1), corners.at<float>(i, 2));
  }
  return rows;
}

TEST(PeakSuppressionTest, Peaks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Size size;
    std::vector<Peak> peaks;
    int radius;
    float lo, hi;
    std::vector<cv::Vec3f> expected;  // (column, row, rank)
  };
  const Case cases[] = {
      // 0.85 lies 3 rows and 2 columns from 0.9 and is suppressed; 0.6 lies 5
      // rows away and stays.
      {"falling order, 9 x 9 suppression",
       {60, 60},
       {{20, 20, 0.9f}, {40, 40, 0.7f}, {20, 40, 0.8f}, {23, 22, 0.85f}, {25, 20, 0.6f}},
       2,
       0.0f,
       1.0f,
       {{20, 20, 1}, {40, 20, 2}, {40, 40, 3}, {20, 25, 4}}},
      // Equal scores go to the front of their bucket: the later one in
      // row-major order is visited first and suppresses the other.
      {"equal maxima 3 pixels apart",
       {60, 60},
       {{20, 20, 0.5f}, {20, 23, 0.5f}},
       2,
       0.0f,
       1.0f,
       {{23, 20, 1}}},
      {"5-pixel border bands and bounds excluded",
       {60, 60},
       {{4, 30, 0.5f},
        {30, 4, 0.5f},
        {55, 30, 0.5f},
        {30, 55, 0.5f},
        {54, 30, 0.3f},
        {30, 5, 0.4f},
        {40, 40, 0.8f},
        {15, 15, 0.2f}},
       2,
       0.2f,
       0.8f,
       {{5, 30, 1}, {30, 54, 2}}},
      // hi - lo below 0.001: one bucket, ordered by exact score.
      {"single bucket",
       {60, 60},
       {{10, 10, 0.5001f}, {30, 30, 0.5008f}, {50, 50, 0.5005f}},
       2,
       0.5f,
       0.5009f,
       {{30, 30, 1}, {50, 50, 2}, {10, 10, 3}}},
      {"map smaller than 2r + 1", {20, 20}, {{10, 10, 0.9f}}, 10, 0.0f, 1.0f, {}},
      {"fewer than 11 rows", {40, 10}, {{5, 20, 0.9f}}, 2, 0.0f, 1.0f, {}},
      {"scores below 1e-7 are no peaks", {60, 60}, {{20, 20, 5e-8f}}, 2, 0.0f, 1.0f, {}},
      // Bounds that no value lies strictly between.
      {"hi below lo", {60, 60}, {{20, 20, 0.5f}}, 2, 1.0f, 0.0f, {}},
      {"hi not a number", {60, 60}, {{20, 20, 0.5f}}, 2, 0.0f, nan, {}},
      // Two thousand billion buckets by the formula; only the occupied ones
      // are kept, so this runs like any other range.
      {"huge range",
       {60, 60},
       {{20, 20, 0.9f}, {40, 40, 0.7f}, {20, 40, 0.8f}},
       2,
       -1e9f,
       1e9f,
       {{20, 20, 1}, {40, 20, 2}, {40, 40, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat corners(3, 3, CV_32F, cv::Scalar(7));
    BoardDetector::SuppressNonMaxima(Map(c.size, c.peaks), corners, c.radius, c.lo, c.hi);
    EXPECT_EQ(Rows(corners), c.expected);
  }
}

TEST(PeakSuppressionTest, RefusesOtherMapTypes) {
  cv::Mat corners(3, 3, CV_32F, cv::Scalar(7));
  BoardDetector::SuppressNonMaxima(cv::Mat(60, 60, CV_8U, cv::Scalar(100)), corners, 2, 0, 255);
  EXPECT_TRUE(corners.empty());
}

TEST(PeakSuppressionTest, InsertByScore) {
  using Record = BoardDetector::ScoreRecord;
  struct Case {
    const char* name;
    std::vector<float> list;
    float score;
    std::vector<int> order;  // tags: list position, or -1 for the new record
  };
  const Case cases[] = {
      {"empty", {}, 3, {-1}},
      {"above the first", {5, 3}, 6, {-1, 0, 1}},
      {"equal to the first", {5, 3}, 5, {-1, 0, 1}},
      {"equal to the last", {5, 3}, 3, {0, 1, -1}},
      {"below the last", {5, 3}, 1, {0, 1, -1}},
      // Before the first element that is not above it.
      {"equal inside", {5, 3, 2}, 3, {0, -1, 1, 2}},
      {"between", {5, 3, 2}, 4, {0, -1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> list;
    for (size_t i = 0; i < c.list.size(); ++i)
      list.push_back({static_cast<float>(i), 0, c.list[i]});
    BoardDetector::InsertByScore(list, {-1, 0, c.score});
    std::vector<int> order;
    for (const Record& r : list) order.push_back(static_cast<int>(r.row));
    EXPECT_EQ(order, c.order);
  }
}

TEST(PeakSuppressionTest, GaussianKernel) {
  struct Case {
    int size, sigma;
    int side;
    float sigmaUsed;
  };
  const Case cases[] = {{2, 1, 3, 1.0f},   {3, 1, 3, 1.0f},   {5, 0, 5, 1.0f},   {9, 9, 9, 9.0f},
                        {9, 12, 9, 10.0f}, {24, 3, 24, 3.0f}, {30, 2, 25, 2.0f}, {4, 1, 4, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", sigma " << c.sigma);
    cv::Mat kernel;
    BoardDetector::MakeGaussianKernel(kernel, c.size, c.sigma);
    ASSERT_EQ(kernel.size(), cv::Size(c.side, c.side));
    ASSERT_EQ(kernel.type(), CV_32F);
    EXPECT_NEAR(cv::sum(kernel)[0], 1.0, 1e-5);
    // Offsets -half .. side - 1 - half: an even side puts the peak off centre.
    const int half = c.side / 2;
    cv::Point peak;
    cv::minMaxLoc(kernel, nullptr, nullptr, nullptr, &peak);
    EXPECT_EQ(peak, cv::Point(half, half));
    const float k00 = kernel.at<float>(0, 0);
    const float kpp = kernel.at<float>(half, half);
    const float r2 = 2.0f * half * half;
    EXPECT_NEAR(k00 / kpp, std::exp(-r2 / (2 * c.sigmaUsed * c.sigmaUsed)), 1e-6);
  }
  // An odd size is the outer product of OpenCV's 1-D Gaussian.
  cv::Mat kernel;
  BoardDetector::MakeGaussianKernel(kernel, 7, 2);
  const cv::Mat g = cv::getGaussianKernel(7, 2.0, CV_32F);
  EXPECT_LT(cv::norm(kernel, g * g.t(), cv::NORM_INF), 1e-6);
}

}  // namespace
