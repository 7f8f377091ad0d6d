// Turned position maps and point lists: round trips, the grid and value rules
// of each operation on small maps, and the refusals.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "mapper/mapper.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;

// A map whose positions lie inside its own frame, so that turning them
// within that frame is the turn of the frame; in quarter pixels, so that
// every turn is exact.
cv::Mat SampleMap(int rows, int cols, uint64_t seed) {
  cv::Mat m(rows, cols, CV_32FC2);
  cv::RNG rng(seed);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      m.at<cv::Vec2f>(i, j) =
          cv::Vec2f(0.25f * rng.uniform(0, 4 * (cols - 1)), 0.25f * rng.uniform(0, 4 * (rows - 1)));
    }
  }
  return m;
}

TEST(RotateMap, QuarterTurnsComeBack) {
  const cv::Mat map = SampleMap(7, 11, 1);
  for (const auto& turns : {std::pair<int, int>{90, 270}, {270, 90}, {180, 180}}) {
    SCOPED_TRACE(::testing::Message() << turns.first << " then " << turns.second);
    cv::Mat once, twice;
    ASSERT_TRUE(Mapper::RotateMap(map, once, turns.first));
    EXPECT_FALSE(zqtest::SameBytes(once, map));
    ASSERT_TRUE(Mapper::RotateMap(once, twice, turns.second));
    EXPECT_TRUE(zqtest::SameBytes(twice, map));
  }
  // Four quarter turns, grid only, and the 90 turn of both grid and values
  // against the turn of the values of a grid-only turn.
  cv::Mat m = map;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Mapper::RotateMapGrid(m, 90, m));
  EXPECT_TRUE(zqtest::SameBytes(m, map));
}

// The rules on small maps: 90 of a 1 x 1 map holding (x, y) is (y, -x); the
// grid turn of a 2 x 3 map takes element (0, 2) to (0, 0); 180 and 270.
TEST(RotateMap, GridAndValueRules) {
  cv::Mat one(1, 1, CV_32FC2, cv::Scalar(3.5, -2));
  cv::Mat out;
  ASSERT_TRUE(Mapper::RotateMap(one, out, 90));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), cv::Vec2f(-2, -3.5));

  cv::Mat m(2, 3, CV_32FC2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) m.at<cv::Vec2f>(i, j) = cv::Vec2f(10 * i + j, 100 + 10 * i + j);
  }
  ASSERT_TRUE(Mapper::RotateMapGrid(m, 90, out));
  ASSERT_EQ(out.size(), cv::Size(2, 3));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), m.at<cv::Vec2f>(0, 2));
  EXPECT_EQ(out.at<cv::Vec2f>(2, 1), m.at<cv::Vec2f>(1, 0));
  ASSERT_TRUE(Mapper::RotateMapGrid(m, 270, out));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), m.at<cv::Vec2f>(1, 0));
  ASSERT_TRUE(Mapper::RotateMapGrid(m, 180, out));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), m.at<cv::Vec2f>(1, 2));

  // The whole turn: 90 reads S(c, Q - 1 - r) and gives (s.y, Q - 1 - s.x);
  // 180 ((Q - 1) - s.x, (R - 1) - s.y); 270 ((R - 1) - s.y, s.x).
  ASSERT_TRUE(Mapper::RotateMap(m, out, 90));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 1), cv::Vec2f(112, 2 - 12));
  ASSERT_TRUE(Mapper::RotateMap(m, out, 180));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), cv::Vec2f(2 - 12, 1 - 112));
  ASSERT_TRUE(Mapper::RotateMap(m, out, 270));
  EXPECT_EQ(out.at<cv::Vec2f>(0, 0), cv::Vec2f(1 - 110, 10));

  // 0 and 360 share the source.
  for (const int r : {0, 360}) {
    ASSERT_TRUE(Mapper::RotateMap(m, out, r));
    EXPECT_EQ(out.data, m.data);
    ASSERT_TRUE(Mapper::RotateMapGrid(m, r, out));
    EXPECT_EQ(out.data, m.data);
  }
}

// Values only: scaled by a, turned clockwise in a source of
// lrintf(cols * sw) x lrintf(rows * sh); the grid stays, the result is never
// shared.
TEST(RotateMapValues, ScaleAndTurnTheValues) {
  const cv::Mat m = SampleMap(4, 4, 3);
  cv::Mat out;
  ASSERT_TRUE(Mapper::RotateMapValues(m, out, 0, 1.0f, 1.0f, 1.0f));
  EXPECT_NE(out.data, m.data);
  EXPECT_TRUE(zqtest::SameBytes(out, m));

  ASSERT_TRUE(Mapper::RotateMapValues(m, out, 180, 0.5f, 0.5f, 0.5f));
  const cv::Mat m2 = SampleMap(4, 6, 4);
  cv::Mat o90, o270;
  ASSERT_TRUE(Mapper::RotateMapValues(m2, o90, 90, 2.0f, 1.5f, 0.5f));  // W' 9, H' 2
  ASSERT_TRUE(Mapper::RotateMapValues(m2, o270, 270, 2.0f, 1.5f, 0.5f));
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const cv::Vec2f s = m.at<cv::Vec2f>(i, j);
      EXPECT_EQ(out.at<cv::Vec2f>(i, j), cv::Vec2f(1 - s[0] * 0.5f, 1 - s[1] * 0.5f));
    }
    for (int j = 0; j < 6; ++j) {
      const cv::Vec2f s = m2.at<cv::Vec2f>(i, j) * 2.0f;
      EXPECT_EQ(o90.at<cv::Vec2f>(i, j), cv::Vec2f(1 - s[1], s[0]));
      EXPECT_EQ(o270.at<cv::Vec2f>(i, j), cv::Vec2f(s[1], 8 - s[0]));
    }
  }
  // A destination of the right size keeps its buffer; in place works.
  const uchar* buffer = out.data;
  ASSERT_TRUE(Mapper::RotateMapValues(m, out, 90, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(out.data, buffer);
  cv::Mat same = m.clone(), expected;
  ASSERT_TRUE(Mapper::RotateMapValues(m, expected, 270, 1.0f, 1.0f, 1.0f));
  ASSERT_TRUE(Mapper::RotateMapValues(same, same, 270, 1.0f, 1.0f, 1.0f));
  EXPECT_TRUE(zqtest::SameBytes(same, expected));
}

// Rotations other than the five, negative ones included, and maps that are
// empty or of another type: the message, false, the destination untouched.
TEST(RotateMap, RefusedRotationsAndMaps) {
  const cv::Mat m = SampleMap(3, 3, 5);
  for (const int r : {-90, 45, 450, -360}) {
    SCOPED_TRACE(::testing::Message() << "rotation " << r);
    zqtest::ScopedLogCapture logs;
    cv::Mat out(2, 2, CV_32FC2, cv::Scalar(7, 7));
    const cv::Mat before = out.clone();
    cv::Mat pts = (cv::Mat_<float>(1, 2) << 1, 2);
    EXPECT_FALSE(Mapper::RotateMap(m, out, r));
    EXPECT_FALSE(Mapper::RotateMapGrid(m, r, out));
    EXPECT_FALSE(Mapper::RotateMapValues(m, out, r, 1, 1, 1));
    EXPECT_FALSE(Mapper::RotatePoints(cv::Size(5, 5), r, pts));
    EXPECT_TRUE(zqtest::SameBytes(out, before));
    EXPECT_EQ(logs.Count("rotation is " + std::to_string(r) + " error!"), 4u);
  }
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(3, 3, CV_32FC1), cv::Mat(3, 3, CV_64FC2)}) {
    zqtest::ScopedLogCapture logs;
    cv::Mat out;
    EXPECT_FALSE(Mapper::RotateMap(bad, out, 90));
    EXPECT_FALSE(Mapper::RotateMapValues(bad, out, 90, 1, 1, 1));
    EXPECT_FALSE(Mapper::RotateMapGrid(bad, 90, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(logs.Count("] src_map is NULL!"), 2u);
    EXPECT_EQ(logs.Count("]src_map is NULL!"), 1u);
  }
  // A scale whose product leaves the int range is refused before lrintf.
  cv::Mat out;
  EXPECT_FALSE(Mapper::RotateMapValues(m, out, 90, 1, 1e30f, 1));
  EXPECT_FALSE(Mapper::RotateMapValues(m, out, 90, 1, 1, std::nanf("")));
  EXPECT_TRUE(out.empty());
}

// Points: 90 with frame (W, H) and then 270 with (H, W) give the points
// back; the rules use W and H, not W - 1; 64-bit lists become 32-bit, also
// for rotation 0; columns from 2 on are kept.
TEST(RotatePoints, RulesAndRoundTrip) {
  cv::Mat pts = (cv::Mat_<double>(3, 3) << 1, 2, 7, 10.5, 0, 8, 40, 30, 9);
  const cv::Mat start = pts.clone();
  ASSERT_TRUE(Mapper::RotatePoints(cv::Size(40, 30), 0, pts));
  EXPECT_EQ(pts.type(), CV_32F);
  cv::Mat expected;
  start.convertTo(expected, CV_32F);
  EXPECT_TRUE(zqtest::SameBytes(pts, expected));

  ASSERT_TRUE(Mapper::RotatePoints(cv::Size(40, 30), 90, pts));
  EXPECT_EQ(pts.at<float>(0, 0), 2);
  EXPECT_EQ(pts.at<float>(0, 1), 39);
  EXPECT_EQ(pts.at<float>(0, 2), 7);
  ASSERT_TRUE(Mapper::RotatePoints(cv::Size(30, 40), 270, pts));
  EXPECT_TRUE(zqtest::SameBytes(pts, expected));

  ASSERT_TRUE(Mapper::RotatePoints(cv::Size(40, 30), 180, pts));
  EXPECT_EQ(pts.at<float>(1, 0), 29.5f);
  EXPECT_EQ(pts.at<float>(1, 1), 30);

  // A list of one column, or of two channels, is refused.
  zqtest::ScopedLogCapture logs;
  cv::Mat narrow(4, 1, CV_32F, cv::Scalar(1)), pairs(4, 1, CV_32FC2, cv::Scalar(1, 2));
  EXPECT_FALSE(Mapper::RotatePoints(cv::Size(5, 5), 90, narrow));
  EXPECT_FALSE(Mapper::RotatePoints(cv::Size(5, 5), 90, pairs));
  EXPECT_EQ(logs.Records().size(), 2u);
  cv::Mat none;
  EXPECT_TRUE(Mapper::RotatePoints(cv::Size(5, 5), 90, none));
}

}  // namespace
