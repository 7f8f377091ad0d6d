// Whole-image warps of gray and BGR images: the rectangle's pixels at their
// frame positions, the rest of the destination untouched, the rectangle
// clipped to the frame, and the rectangle warp's samples.

#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;

struct Identity {
  cv::Mat k = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat d = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
};

// The identity over the whole frame copies every pixel but the last column
// and row (a position of cols - 1 or rows - 1 fails the bilinear bound),
// which keep the destination's content; both forms, every type.
TEST(WarpFullBGR, IdentityCopiesAllButTheLastRowAndColumn) {
  const Identity id;
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3}) {
    for (const bool camera : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << (camera ? " camera" : " matrix"));
      const cv::Mat src = zqtest::RandomMat(37, 53, type, 21);
      cv::Mat dst(src.size(), type, cv::Scalar::all(99));
      const uchar* buffer = dst.data;
      const cv::Rect all(0, 0, 53, 37);
      ASSERT_TRUE(camera ? Mapper::WarpFullBGR(src, all, id.k, id.d, id.h, dst)
                         : Mapper::WarpFullBGR(src, all, id.h, dst));
      EXPECT_EQ(dst.data, buffer);
      cv::Mat expected(src.size(), type, cv::Scalar::all(99));
      src(cv::Rect(0, 0, 52, 36)).copyTo(expected(cv::Rect(0, 0, 52, 36)));
      EXPECT_TRUE(zqtest::SameBytes(dst, expected));
    }
  }
}

// The pixels of a rectangle smaller than the frame are those of the
// rectangle warp with the same arguments (the same bands, the same
// positions); everything else keeps its content.
TEST(WarpFullBGR, RectangleIsTheRectangleWarpAtItsPlace) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const maptest::StereoCamera& cam = pair.aux;
  const cv::Rect rects[] = {
      {13, 7, 301, 203}, {0, 0, 640, 480}, {5, 100, 600, 17}, {200, 300, 1, 1}};
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
    const cv::Mat src = zqtest::RandomMat(480, 640, type, 3 + type);
    for (const cv::Rect& r : rects) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " rect " << r);
      for (const bool camera : {false, true}) {
        cv::Mat full(src.size(), type, cv::Scalar::all(5));
        cv::Mat part(r.size(), type, cv::Scalar::all(5));
        if (camera) {
          ASSERT_TRUE(Mapper::WarpFullBGR(src, r, cam.k, cam.d, cam.h, full));
          ASSERT_TRUE(Mapper::WarpRectBGR(src, cam.k, cam.d, cam.h, r, part, 1));
        } else {
          ASSERT_TRUE(Mapper::WarpFullBGR(src, r, cam.h, full));
          ASSERT_TRUE(Mapper::WarpRectBGR(src, cam.h, r, part, 1));
        }
        EXPECT_TRUE(zqtest::SameBytes(full(r), part));
        cv::Mat rest = full.clone();
        rest(r).setTo(cv::Scalar::all(5));
        EXPECT_EQ(cv::countNonZero(rest.reshape(1) != 5), 0);
      }
    }
  }
}

// Heights whose bands end long (100: bands of 6, last 10), short (17) or
// empty (480), one row, and no rows at all: every row of the rectangle is
// written, nothing else.
TEST(WarpFullBGR, EveryRowOfTheRectangleIsWarped) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(490, 90, CV_8UC1, 8);
  const cv::Rect rects[] = {
      {0, 0, 80, 100}, {3, 9, 80, 17}, {0, 0, 89, 480}, {3, 7, 60, 1}, {0, 0, 80, 0}};
  for (const cv::Rect& r : rects) {
    SCOPED_TRACE(::testing::Message() << r);
    cv::Mat dst(src.size(), CV_8UC1, cv::Scalar::all(0));
    ASSERT_TRUE(Mapper::WarpFullBGR(src, r, id.h, dst));
    cv::Mat expected(src.size(), CV_8UC1, cv::Scalar::all(0));
    if (r.area() > 0) src(r).copyTo(expected(r));
    EXPECT_TRUE(zqtest::SameBytes(dst, expected));
  }
}

// A rectangle that reaches outside the frame is clipped to it: its in-frame
// part is written and no write leaves the frame.
TEST(WarpFullBGR, RectangleIsClippedToTheFrame) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(40, 50, CV_8UC3, 2);
  const cv::Rect rects[] = {
      {-10, -5, 30, 20}, {30, 25, 100, 100}, {-100, 0, 50, 10}, {-1, -1, 52, 42}};
  for (const cv::Rect& r : rects) {
    SCOPED_TRACE(::testing::Message() << r);
    cv::Mat dst(src.size(), CV_8UC3, cv::Scalar::all(0));
    ASSERT_TRUE(Mapper::WarpFullBGR(src, r, id.k, id.d, id.h, dst));
    cv::Mat expected(src.size(), CV_8UC3, cv::Scalar::all(0));
    const cv::Rect inside = r & cv::Rect(0, 0, 49, 39);
    if (!inside.empty()) src(inside).copyTo(expected(inside));
    EXPECT_TRUE(zqtest::SameBytes(dst, expected));
  }
}

// A destination of another size or type is reallocated at the source's size
// and type (and zero-filled) before anything else, also when the call then
// fails on an unsupported type.
TEST(WarpFullBGR, DestinationsAndRefusedTypes) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(20, 30, CV_8UC3, 4) + cv::Scalar::all(1);
  cv::Mat dst(5, 5, CV_16UC1, cv::Scalar::all(200));
  ASSERT_TRUE(Mapper::WarpFullBGR(src, cv::Rect(2, 3, 10, 8), id.h, dst));
  cv::Mat expected = cv::Mat::zeros(20, 30, CV_8UC3);
  src(cv::Rect(2, 3, 10, 8)).copyTo(expected(cv::Rect(2, 3, 10, 8)));
  EXPECT_TRUE(zqtest::SameBytes(dst, expected));

  for (const int type : {CV_32FC1, CV_8UC4, CV_8UC2}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    zqtest::ScopedLogCapture logs;
    cv::Mat out;
    EXPECT_FALSE(Mapper::WarpFullBGR(cv::Mat(10, 12, type, cv::Scalar::all(3)),
                                     cv::Rect(0, 0, 5, 5), id.k, id.d, id.h, out));
    EXPECT_EQ(out.size(), cv::Size(12, 10));
    EXPECT_EQ(out.type(), type);
    EXPECT_EQ(logs.Count("the image format!"), 1u);
    EXPECT_EQ(logs.Records().size(), 1u);
  }
  zqtest::ScopedLogCapture logs;
  cv::Mat out;
  EXPECT_FALSE(Mapper::WarpFullBGR(src, cv::Rect(0, 0, 5, 5), cv::Mat::eye(2, 3, CV_32F), out));
  EXPECT_EQ(logs.Records().size(), 1u);
}

// One matrix as source and destination is read as it was before the call.
TEST(WarpFullBGR, InPlaceWarpReadsTheImageBeforeTheCall) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const cv::Mat src = zqtest::RandomMat(480, 640, CV_8UC3, 12);
  cv::Mat expected = src.clone();
  ASSERT_TRUE(Mapper::WarpFullBGR(src, cv::Rect(0, 0, 640, 480), pair.main.k, pair.main.d,
                                  pair.main.h, expected));
  cv::Mat same = src.clone();
  ASSERT_TRUE(Mapper::WarpFullBGR(same, cv::Rect(0, 0, 640, 480), pair.main.k, pair.main.d,
                                  pair.main.h, same));
  EXPECT_TRUE(zqtest::SameBytes(same, expected));
}

}  // namespace
