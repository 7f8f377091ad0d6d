// Point mapping through the camera model against OpenCV (cv::undistortPoints,
// cv::projectPoints, cv::perspectiveTransform) on the calibrated sample pair,
// the rejected inputs, and the single-point, warp and zoom helpers.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::MapAdjustParams;
using zq::Mapper;

// N x 3 CV_64F points spread over a w x h image (x, y, id).
cv::Mat GridPoints(int w, int h, int step) {
  // Starting with zero rows fixes the width and type, so each pushed row must be 1 x 3 CV_64F. A
  // 640 x 480 image at step 16 gives 40 x 30 = 1200 rows, with ids from 1000.5 to 2199.5.
  cv::Mat pts(0, 3, CV_64F);
  int id = 0;
  for (int y = 0; y < h; y += step) {
    for (int x = 0; x < w; x += step) {
      // The fractions are exact in binary, so converting the grid to CV_32F loses nothing. They
      // also keep x, y and id off whole numbers, so an unwanted rounding of any column shows.
      const cv::Mat row = (cv::Mat_<double>(1, 3) << x + 0.25, y + 0.75, 1000.5 + id++);
      pts.push_back(row);
    }
  }
  return pts;
}

// The x, y columns as an N x 1 two-channel matrix.
cv::Mat AsPoints2(const cv::Mat& pts) {
  // cv::undistortPoints and cv::perspectiveTransform take points as two-channel elements, while
  // Mapper takes one coordinate per column. The id column is dropped here, so tests check it
  // separately.
  cv::Mat p(pts.rows, 1, CV_64FC2);
  for (int i = 0; i < pts.rows; ++i) {
    p.at<cv::Vec2d>(i) = cv::Vec2d(pts.at<double>(i, 0), pts.at<double>(i, 1));
  }
  return p;
}

// Largest Euclidean distance between the x, y columns of pts and the matching elements of p2. pts
// must be CV_64F and p2 a CV_64FC2 vector with at least as many elements, because at<>
// reinterprets the stored bytes without converting them. Zero rows give 0, which would pass any
// bound.
double MaxXYDistance(const cv::Mat& pts, const cv::Mat& p2) {
  double worst = 0;
  for (int i = 0; i < pts.rows; ++i) {
    const cv::Vec2d q = p2.at<cv::Vec2d>(i);
    worst = std::max(worst, std::hypot(pts.at<double>(i, 0) - q[0], pts.at<double>(i, 1) - q[1]));
  }
  return worst;
}

// Loads the calibrated pair afresh for each test, so a test cannot pass changed matrices on to the
// next one.
class PointsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can index the
  // camera matrices without checking them.
  void SetUp() override { ASSERT_TRUE(maptest::LoadStereoPair(&pair_)) << "fixture missing"; }
  maptest::StereoPair pair_;
};

TEST_F(PointsTest, UndistortPointsMatchesOpenCV) {
  const cv::Mat pts = GridPoints(640, 480, 16);
  for (const auto* cam : {&pair_.main, &pair_.aux}) {
    cv::Mat expected;
    // Passing K again as the new camera matrix brings the result back to pixels; without it OpenCV
    // returns normalised coordinates, which are not comparable with Mapper's output.
    cv::undistortPoints(AsPoints2(pts), expected, cam->k, cam->d, cv::noArray(), cam->k);
    const cv::Mat out = Mapper::UndistortPoints(pts, cam->k, cam->d);
    // Type and size are fatal checks because MaxXYDistance below reads out as doubles, row by row.
    ASSERT_EQ(out.type(), CV_64F);
    ASSERT_EQ(out.size(), pts.size());
    EXPECT_LE(MaxXYDistance(out, expected), 1e-9);
    // Further columns are carried along.
    EXPECT_EQ(cv::norm(out.col(2), pts.col(2), cv::NORM_INF), 0.0);
  }
}

// In an adjusted frame the points are shifted into the calibration frame and
// the principal point is scaled; OpenCV does the same with that camera.
TEST_F(PointsTest, UndistortPointsWithAdjustRecordMatchesOpenCV) {
  // The fields are floats, and 1.05f is about 4.8e-8 below 1.05. The expected values must be built
  // from these same fields: a double literal would move a principal point near 320 by about 1.5e-5
  // px, far beyond the 1e-9 bound.
  const MapAdjustParams adjust{12.0f, -7.5f, 1.05f, 0.95f};
  const maptest::StereoCamera& cam = pair_.main;
  const cv::Mat pts = GridPoints(600, 440, 20);
  // Copying a cv::Mat only shares its data. Without the clone the scaling would also change cam.k,
  // which is passed unscaled to Mapper below.
  cv::Mat k2 = cam.k.clone();
  k2.at<double>(0, 2) *= adjust.sx;
  k2.at<double>(1, 2) *= adjust.sy;
  // The scalar adds ox to the first channel and oy to the second: the first grid point (0.25,
  // 0.75) becomes (12.25, -6.75). The same offsets come off the result afterwards, which returns
  // it to the adjusted frame.
  cv::Mat shifted = AsPoints2(pts) + cv::Scalar(adjust.ox, adjust.oy);
  cv::Mat expected;
  cv::undistortPoints(shifted, expected, k2, cam.d, cv::noArray(), k2);
  expected -= cv::Scalar(adjust.ox, adjust.oy);
  EXPECT_LE(MaxXYDistance(Mapper::UndistortPoints(pts, cam.k, cam.d, &adjust), expected), 1e-9);
  // A null record is no adjustment.
  EXPECT_EQ(cv::norm(Mapper::UndistortPoints(pts, cam.k, cam.d, nullptr),
                     Mapper::UndistortPoints(pts, cam.k, cam.d), cv::NORM_INF),
            0.0);
}

// The result comes back in the type and shape of the input.
TEST_F(PointsTest, UndistortPointsKeepsTypeAndShape) {
  const maptest::StereoCamera& cam = pair_.main;
  const cv::Mat pts = GridPoints(640, 480, 80);
  const cv::Mat exact = Mapper::UndistortPoints(pts, cam.k, cam.d);

  cv::Mat ints, floats;
  pts.convertTo(ints, CV_32S);
  pts.convertTo(floats, CV_32F);
  const cv::Mat fromInts = Mapper::UndistortPoints(ints, cam.k, cam.d);
  ASSERT_EQ(fromInts.type(), CV_32S);
  // The reference starts from the integer points, not from exact, because the conversion has
  // already moved the input: (0.25, 0.75) became (0, 1). Only the rounding of the output is then
  // under test.
  cv::Mat exactFromInts = Mapper::UndistortPoints(cv::Mat_<double>(ints), cam.k, cam.d);
  cv::Mat rounded;
  exactFromInts.convertTo(rounded, CV_32S);  // round to nearest
  EXPECT_EQ(cv::norm(fromInts, rounded, cv::NORM_INF), 0.0);

  const cv::Mat fromFloats = Mapper::UndistortPoints(floats, cam.k, cam.d);
  ASSERT_EQ(fromFloats.type(), CV_32F);
  cv::Mat exactF;
  exact.convertTo(exactF, CV_32F);
  // Floats between 512 and 1024 are about 6e-5 apart, so the bound leaves room for several
  // rounding steps at the far edge of the image.
  EXPECT_LE(cv::norm(fromFloats, exactF, cv::NORM_INF), 1e-3);

  // The clone makes a continuous two-column matrix instead of a view that steps over the id
  // column.
  const cv::Mat two = pts.colRange(0, 2).clone();
  const cv::Mat fromTwo = Mapper::UndistortPoints(two, cam.k, cam.d);
  EXPECT_EQ(fromTwo.size(), cv::Size(2, two.rows));
  EXPECT_EQ(cv::norm(fromTwo, exact.colRange(0, 2), cv::NORM_INF), 0.0);
}

TEST_F(PointsTest, WithoutDistortionPointsStayWhereTheyAre) {
  const cv::Mat zero = cv::Mat::zeros(1, 8, CV_64F);
  const cv::Mat pts = GridPoints(640, 480, 40);
  const MapAdjustParams adjust{12.0f, -7.5f, 1.05f, 0.95f};
  // With zero distortion, the offsets and the scaled principal point are applied and then undone,
  // so either record must return the input up to rounding.
  for (const MapAdjustParams& a : {MapAdjustParams{}, adjust}) {
    const cv::Mat out = Mapper::UndistortPoints(pts, pair_.main.k, zero, &a);
    EXPECT_LE(cv::norm(out, pts, cv::NORM_INF), 1e-9);
  }
  EXPECT_LE(cv::norm(Mapper::DistortPoints(pts, pair_.main.k, zero), pts, cv::NORM_INF), 1e-9);
}

// DistortPoints is the lens model: OpenCV projects the normalised points
// (x, y, 1) from the camera's own pose with the same model.
TEST_F(PointsTest, DistortPointsMatchesProjectPoints) {
  const cv::Mat pts = GridPoints(640, 480, 16);
  for (const auto* cam : {&pair_.main, &pair_.aux}) {
    std::vector<cv::Point3d> normalised;
    // Inverts the pinhole part of K: a point at (cx + fx, cy) becomes (1, 0, 1). Projection then
    // applies the distortion and K, so the expected values are pixels again.
    const double fx = cam->k.at<double>(0, 0), fy = cam->k.at<double>(1, 1);
    const double cx = cam->k.at<double>(0, 2), cy = cam->k.at<double>(1, 2);
    for (int i = 0; i < pts.rows; ++i) {
      normalised.emplace_back((pts.at<double>(i, 0) - cx) / fx, (pts.at<double>(i, 1) - cy) / fy,
                              1.0);
    }
    std::vector<cv::Point2d> projected;
    cv::projectPoints(normalised, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cam->k, cam->d,
                      projected);
    const cv::Mat out = Mapper::DistortPoints(pts, cam->k, cam->d);
    ASSERT_EQ(out.size(), pts.size());
    EXPECT_LE(MaxXYDistance(out, cv::Mat(projected).reshape(2)), 1e-9);
    // The id column is copied bit for bit.
    EXPECT_EQ(std::memcmp(out.col(2).clone().data, pts.col(2).clone().data, pts.rows * 8), 0);

    // Undistortion (five iterations) takes the distorted points back.
    const cv::Mat back = Mapper::UndistortPoints(out, cam->k, cam->d);
    // A fixed number of iterations only approximates the inverse, hence a quarter of a pixel here
    // against 1e-9 for the forward direction.
    EXPECT_LE(cv::norm(back.colRange(0, 2), pts.colRange(0, 2), cv::NORM_INF), 0.25);
    EXPECT_EQ(cv::norm(back.col(2), pts.col(2), cv::NORM_INF), 0.0);
  }
}

TEST_F(PointsTest, TransformPointsMatchesPerspectiveTransform) {
  const cv::Mat pts = GridPoints(640, 480, 16);
  const cv::Mat& h = pair_.aux.h;
  cv::Mat expected;
  cv::perspectiveTransform(AsPoints2(pts), expected, h);
  const cv::Mat out = Mapper::TransformPoints(pts, h);
  EXPECT_LE(MaxXYDistance(out, expected), 1e-9);
  EXPECT_EQ(cv::norm(out.col(2), pts.col(2), cv::NORM_INF), 0.0);
  EXPECT_LE(cv::norm(Mapper::TransformPoints(pts, cv::Mat::eye(3, 3, CV_32F)), pts, cv::NORM_INF),
            1e-12);
  // Zero rows: an empty set, nothing logged.
  zqtest::ScopedLogCapture logs;
  // Unlike UndistortPoints and DistortPoints, which log and reject a set without rows,
  // TransformPoints accepts it.
  const cv::Mat none(0, 3, CV_32F);
  const cv::Mat empty = Mapper::TransformPoints(none, h);
  EXPECT_EQ(empty.rows, 0);
  EXPECT_TRUE(logs.Records().empty());
}

// Missing distortion coefficients are zeros, here as in the maps.
TEST_F(PointsTest, ShortDistortionVectorsArePadded) {
  const maptest::StereoCamera& cam = pair_.main;
  const cv::Mat pts = GridPoints(640, 480, 64);
  for (const int n : {0, 2, 4, 5}) {
    SCOPED_TRACE(::testing::Message() << n << " coefficients");
    const cv::Mat shortD = n == 0 ? cv::Mat() : cv::Mat(cam.d.colRange(0, n).clone());
    cv::Mat padded = cv::Mat::zeros(1, 8, CV_64F);
    // The colRange header points into padded and matches shortD in size and type, so the copy
    // lands there. For n = 2 padded holds the first two coefficients and six zeros.
    if (n > 0) shortD.copyTo(padded.colRange(0, n));
    EXPECT_EQ(cv::norm(Mapper::UndistortPoints(pts, cam.k, shortD),
                       Mapper::UndistortPoints(pts, cam.k, padded), cv::NORM_INF),
              0.0);
    EXPECT_EQ(cv::norm(Mapper::DistortPoints(pts, cam.k, shortD),
                       Mapper::DistortPoints(pts, cam.k, padded), cv::NORM_INF),
              0.0);
  }
}

// Rejected sets are logged once and answered with the input itself.
TEST_F(PointsTest, RejectedInputIsAnsweredWithItself) {
  const maptest::StereoCamera& cam = pair_.main;
  struct Case {
    const char* name;
    cv::Mat pts;
    int op;  // 0 undistort, 1 distort, 2 transform
    // The camera matrix for ops 0 and 1, the homography for op 2.
    cv::Mat k;
  };
  // A valid 12 x 3 set, for the cases where only the matrix is at fault.
  const cv::Mat good = GridPoints(64, 48, 16);
  // Each case breaks one requirement and keeps the rest valid, so its log record can only come
  // from that one. Two columns are refused by distort and transform but not by undistort, which
  // accepts them.
  const std::vector<Case> cases = {
      {"undistort N x 1", cv::Mat::ones(5, 1, CV_64F), 0, cam.k},
      {"undistort 0 rows", cv::Mat(0, 3, CV_64F), 0, cam.k},
      {"undistort two channels", cv::Mat(5, 2, CV_64FC2, cv::Scalar(1, 2)), 0, cam.k},
      {"undistort K 2x2", good, 0, cv::Mat::eye(2, 2, CV_64F)},
      {"distort 2 columns", good.colRange(0, 2).clone(), 1, cam.k},
      {"distort 4 columns", cv::Mat::ones(4, 4, CV_64F), 1, cam.k},
      {"distort 0 rows", cv::Mat(0, 3, CV_64F), 1, cam.k},
      {"distort K 3x4", good, 1, cv::Mat::eye(3, 4, CV_64F)},
      {"transform 2 columns", good.colRange(0, 2).clone(), 2, cam.h},
      {"transform 4 columns", cv::Mat::ones(4, 4, CV_64F), 2, cam.h},
      {"transform H 3x4", good, 2, cv::Mat::eye(3, 4, CV_64F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the counts start from zero for each case.
    zqtest::ScopedLogCapture logs;
    cv::Mat out;
    if (c.op == 0) out = Mapper::UndistortPoints(c.pts, c.k, cam.d);
    if (c.op == 1) out = Mapper::DistortPoints(c.pts, c.k, cam.d);
    if (c.op == 2) out = Mapper::TransformPoints(c.pts, c.k);
    // Equal data pointers show that the input's own buffer comes back, not a copy with equal
    // values.
    EXPECT_EQ(out.data, c.pts.data);
    EXPECT_EQ(out.size(), c.pts.size());
    EXPECT_EQ(logs.Count("input points error!"), 1u);
    EXPECT_EQ(logs.Records().size(), 1u);
  }
}

TEST(PointHelpers, SinglePoints) {
  // The last row makes the divisor differ from 1: for p it is 0.0205 - 0.0145 + 1 = 1.006, giving
  // about (32.83, -7.85). Leaving out the division would miss the 1e-4 bound.
  const cv::Mat h = (cv::Mat_<double>(3, 3) << 1.5, 0.1, 3, -0.2, 0.8, 2, 1e-3, 2e-3, 1);
  const cv::Point2f p(20.5f, -7.25f);
  std::vector<cv::Point2f> expected;
  cv::perspectiveTransform(std::vector<cv::Point2f>{p}, expected, h);
  const cv::Point2f q = Mapper::TransformPointF(p, h);
  EXPECT_NEAR(q.x, expected[0].x, 1e-4);
  EXPECT_NEAR(q.y, expected[0].y, 1e-4);

  // (1, 0) and (5, 1) map to (2.5, -0.5) and (3.5, 1.5): ties go to even.
  const cv::Mat shift = (cv::Mat_<float>(3, 3) << 1, 0, 1.5f, 0, 1, -0.5f, 0, 0, 1);
  EXPECT_EQ(Mapper::TransformPixel(cv::Point(1, 0), shift), cv::Point(2, 0));
  // (2, 2) maps to (3.5, 1.5). Together with 2.5 going to 2 above, 3.5 going to 4 rules out
  // rounding halves always up or always down.
  EXPECT_EQ(Mapper::TransformPixel(cv::Point(2, 2), shift), cv::Point(4, 2));

  // A matrix that is not 3x3 is not read past its end: p comes back.
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(Mapper::TransformPointF(p, cv::Mat::eye(2, 2, CV_32F)), p);
  EXPECT_EQ(Mapper::TransformPixel(cv::Point(3, 4), cv::Mat()), cv::Point(3, 4));
  EXPECT_EQ(logs.Records().size(), 2u);
}

TEST(PointHelpers, ScaleMatrix) {
  cv::Mat shared = cv::Mat::zeros(3, 3, CV_32F);
  // This assignment shares the buffer, so writing the scale into out in place would show up in
  // shared.
  cv::Mat out = shared;
  Mapper::CreateScaleMatrix(out, 1.0f, 320.0f, 240.0f);
  EXPECT_EQ(cv::norm(out, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
  // A new matrix: the one out shared before is left alone.
  EXPECT_EQ(cv::countNonZero(shared), 0);
  Mapper::CreateScaleMatrix(out, 2.0f, 320.0f, 240.0f);
  // Scaling by 2 about (320, 240) gives x' = 2x - 320 and y' = 2y - 240: the origin moves to
  // (-320, -240) and the centre stays put.
  EXPECT_EQ(Mapper::TransformPointF(cv::Point2f(0, 0), out), cv::Point2f(-320.0f, -240.0f));
  EXPECT_EQ(Mapper::TransformPointF(cv::Point2f(320, 240), out), cv::Point2f(320.0f, 240.0f));
}

TEST(PointHelpers, WarpPerspective) {
  cv::Mat src(60, 80, CV_8UC3);
  // The upper bound is exclusive, so values run from 1 to 254. No source byte is 0, and a zero in
  // the output can only be border.
  cv::randu(src, 1, 255);
  EXPECT_EQ(cv::norm(Mapper::WarpPerspective(src, cv::Mat::eye(3, 3, CV_64F)), src, cv::NORM_INF),
            0.0);
  const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, 10, 0, 1, 5, 0, 0, 1);
  const cv::Mat out = Mapper::WarpPerspective(src, shift);
  ASSERT_EQ(out.size(), src.size());
  ASSERT_EQ(out.type(), src.type());
  // The matrix maps source to destination, so the first 10 columns and 5 rows have no source
  // pixel. countNonZero takes one channel, hence the reshape.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 10, 60)).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 80, 5)).reshape(1)), 0);
  // What remains is 80 - 10 = 70 by 60 - 5 = 55 pixels. A whole-pixel shift needs no blending, so
  // they must match exactly.
  EXPECT_EQ(cv::norm(out(cv::Rect(10, 5, 70, 55)), src(cv::Rect(0, 0, 70, 55)), cv::NORM_INF), 0.0);
}

}  // namespace
