// Map tables: the uniformly scaled source of CreateMapTable, the chaining of
// maps, one point through a homography and the identity test.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;

// 1920x1080 into 1000x1000: s = min(1000/1920, 1000/1080); output pixel
// (u, v) reads (u / s, v / s); rows below 1080 s = 562.5 read below the
// source. A source wider than the target logs the ratio note at debug
// severity, a narrower one logs nothing.
TEST(CreateMapTable, UniformScaleAboutTheOrigin) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const cv::Mat map = Mapper::CreateMapTable(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(),
                                             cv::Size(1920, 1080), cv::Size(1000, 1000), 10, 6);
  ASSERT_EQ(map.size(), cv::Size(1010, 1006));
  ASSERT_EQ(map.type(), CV_32FC2);
  const float s = 1000.0f / 1920.0f;
  for (const cv::Point p :
       {cv::Point(0, 0), cv::Point(999, 562), cv::Point(500, 563), cv::Point(1009, 1005)}) {
    const cv::Vec2f e = map.at<cv::Vec2f>(p);
    EXPECT_NEAR(e[0], p.x / s, 2e-2) << p;
    EXPECT_NEAR(e[1], p.y / s, 2e-2) << p;
  }
  EXPECT_LT(map.at<cv::Vec2f>(562, 0)[1], 1080.0f);
  EXPECT_GT(map.at<cv::Vec2f>(563, 0)[1], 1080.0f);
  EXPECT_EQ(logs.Count("CreateMapTable() - diff image ratio.", 3), 1u);

  logs.Clear();
  Mapper::CreateMapTable(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(), cv::Size(1000, 1000),
                         cv::Size(1920, 1080), 0, 0);
  EXPECT_EQ(logs.Records().size(), 0u);
}

// With K and D the map is RectifyMap's camera-model map of S H; with either
// of them empty, the perspective map of S H.
TEST(CreateMapTable, FoldsInTheCameraModel) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const maptest::StereoCamera& c = pair.main;
  const cv::Size out(320, 200);
  const float s = std::min(300.0f / 640.0f, 190.0f / 480.0f);
  const cv::Mat hs = (cv::Mat_<float>(3, 3) << s, 0, 0, 0, s, 0, 0, 0, 1) * cv::Mat_<float>(c.h);
  const cv::Mat camera =
      Mapper::CreateMapTable(c.h, c.k, c.d, pair.size, cv::Size(300, 190), 20, 10);
  EXPECT_TRUE(zqtest::SameBytes(camera, Mapper::RectifyMap(out, c.k, c.d, hs, false)));
  const cv::Mat plain = Mapper::RectifyMap(out, hs, false);
  EXPECT_TRUE(zqtest::SameBytes(
      Mapper::CreateMapTable(c.h, c.k, cv::Mat(), pair.size, cv::Size(300, 190), 20, 10), plain));
  EXPECT_TRUE(zqtest::SameBytes(
      Mapper::CreateMapTable(c.h, cv::Mat(), c.d, pair.size, cv::Size(300, 190), 20, 10), plain));
}

TEST(CreateMapTable, RefusesSizesThatAreNotPositive) {
  const cv::Mat h = cv::Mat::eye(3, 3, CV_32F);
  EXPECT_TRUE(
      Mapper::CreateMapTable(h, cv::Mat(), cv::Mat(), cv::Size(0, 10), cv::Size(10, 10), 0, 0)
          .empty());
  EXPECT_TRUE(
      Mapper::CreateMapTable(h, cv::Mat(), cv::Mat(), cv::Size(10, 10), cv::Size(10, -1), 0, 0)
          .empty());
  EXPECT_TRUE(
      Mapper::CreateMapTable(h, cv::Mat(), cv::Mat(), cv::Size(10, 10), cv::Size(10, 10), -10, 0)
          .empty());
  EXPECT_TRUE(Mapper::CreateMapTable(cv::Mat::eye(2, 2, CV_32F), cv::Mat(), cv::Mat(),
                                     cv::Size(10, 10), cv::Size(10, 10), 0, 0)
                  .empty());
}

// second's element picks first at its nearest pixel (ties to even), clamped
// to first's grid; not-a-number positions take the first index.
TEST(ComposeMaps, NearestPixelClamped) {
  cv::Mat first(4, 5, CV_32FC2);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) first.at<cv::Vec2f>(i, j) = cv::Vec2f(100 + j, 200 + i);
  }
  cv::Mat second = (cv::Mat_<cv::Vec2f>(1, 6) << cv::Vec2f(-0.6f, 2.5f), cv::Vec2f(1.5f, 0.5f),
                    cv::Vec2f(3.49f, 9.0f), cv::Vec2f(1e20f, -1e20f),
                    cv::Vec2f(std::nanf(""), 1.0f), cv::Vec2f(4.0f, 3.0f));
  cv::Mat second64;
  second.convertTo(second64, CV_64FC2);
  for (const cv::Mat* s : {&second, &second64}) {
    const cv::Mat out = Mapper::ComposeMaps(first, *s);
    ASSERT_EQ(out.size(), cv::Size(6, 1));
    ASSERT_EQ(out.type(), CV_32FC2);
    EXPECT_EQ(out.at<cv::Vec2f>(0, 0), cv::Vec2f(100, 202));
    EXPECT_EQ(out.at<cv::Vec2f>(0, 1), cv::Vec2f(102, 200));
    EXPECT_EQ(out.at<cv::Vec2f>(0, 2), cv::Vec2f(103, 203));
    EXPECT_EQ(out.at<cv::Vec2f>(0, 3), cv::Vec2f(104, 200));
    EXPECT_EQ(out.at<cv::Vec2f>(0, 4), cv::Vec2f(100, 201));
    EXPECT_EQ(out.at<cv::Vec2f>(0, 5), cv::Vec2f(104, 203));
  }
  EXPECT_TRUE(Mapper::ComposeMaps(cv::Mat(), second).empty());
  EXPECT_TRUE(Mapper::ComposeMaps(cv::Mat(4, 5, CV_32FC1), second).empty());
}

TEST(TransformPoint, ThroughAHomography) {
  const cv::Mat h = (cv::Mat_<double>(3, 3) << 2, 0, 5, 0, 2, 7, 0, 0, 1);
  EXPECT_EQ(Mapper::TransformPoint(cv::Point2f(10, 20), h), cv::Point2f(25, 47));
  const cv::Mat p = (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, 1, 0, 0.01f, 0, 1);
  const cv::Point2f q = Mapper::TransformPoint(cv::Point2f(100, 50), p);
  EXPECT_FLOAT_EQ(q.x, 50.0f);
  EXPECT_FLOAT_EQ(q.y, 25.0f);
  EXPECT_EQ(Mapper::TransformPoint(cv::Point2f(10, 20), cv::Mat::eye(2, 3, CV_32F)),
            cv::Point2f(0, 0));
}

TEST(IsIdentity, CloseToTheIdentity) {
  const auto diag = [](double a) {
    return cv::Mat((cv::Mat_<double>(3, 3) << a, 0, 0, 0, 1, 0, 0, 0, 1));
  };
  EXPECT_TRUE(Mapper::IsIdentity(diag(1.00005)));
  EXPECT_FALSE(Mapper::IsIdentity(diag(1.001)));  // diagonal above 1 + 1e-4
  EXPECT_FALSE(Mapper::IsIdentity(diag(0.9)));    // sum 2.9
  EXPECT_TRUE(Mapper::IsIdentity(diag(0.995)));   // below 1 passes the diagonal test
  EXPECT_FALSE(Mapper::IsIdentity(cv::Mat::eye(2, 3, CV_32F)));
  EXPECT_TRUE(Mapper::IsIdentity(cv::Mat::eye(5, 5, CV_8U)));
  cv::Mat off = cv::Mat::eye(3, 3, CV_32F);
  off.at<float>(0, 2) = -0.02f;
  EXPECT_FALSE(Mapper::IsIdentity(off));
  EXPECT_FALSE(Mapper::IsIdentity(cv::Mat()));
  EXPECT_FALSE(Mapper::IsIdentity(cv::Mat(3, 3, CV_32FC2, cv::Scalar(1, 0))));
}

}  // namespace
