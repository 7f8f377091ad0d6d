// Undistortion maps: against cv::initUndistortRectifyMap with the camera
// matrix as new camera matrix, the identity and the shear of a skewed camera
// without distortion, and the round trip through both maps.

#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/kernel/mat_checks.h"

namespace {

using zq::Mapper;

double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double m = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &m);
  return m;
}

cv::Mat Grid(cv::Size size) {
  cv::Mat g(size, CV_32FC2);
  for (int i = 0; i < size.height; ++i) {
    for (int j = 0; j < size.width; ++j) g.at<cv::Vec2f>(i, j) = cv::Vec2f(j, i);
  }
  return g;
}

// Both cameras of the calibrated pair: within single-precision rounding of
// OpenCV's double-precision map.
TEST(UndistortMap, MatchesInitUndistortRectifyMap) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  for (const maptest::StereoCamera* cam : {&pair.main, &pair.aux}) {
    cv::Mat expected, unused;
    cv::initUndistortRectifyMap(cam->k, cam->d, cv::noArray(), cam->k, pair.size, CV_32FC2,
                                expected, unused);
    const cv::Mat ours = Mapper::UndistortMap(pair.size, cam->k, cam->d);
    ASSERT_EQ(ours.size(), pair.size);
    ASSERT_EQ(ours.type(), CV_32FC2);
    const double worst = MaxDiff(ours, expected);
    std::printf("[ figures  ] UndistortMap %s against cv::initUndistortRectifyMap: max %.2e px\n",
                cam == &pair.main ? "main" : "aux", worst);
    EXPECT_LT(worst, 2e-3);
  }
}

// Without distortion and skew both maps are the identity; a skew makes
// UndistortMap the shear (j - (s / fy)(i - cy), i), because the projection
// drops the skew that the normalisation applied.
TEST(UndistortMap, IdentityAndShearWithoutDistortion) {
  const cv::Size size(61, 43);
  const cv::Mat d = cv::Mat::zeros(1, 8, CV_64F);
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 80, 0, 30.5, 0, 82, 21.3, 0, 0, 1);
  EXPECT_LT(MaxDiff(Mapper::UndistortMap(size, k, d), Grid(size)), 1e-4);
  EXPECT_LT(MaxDiff(Mapper::InverseUndistortMap(size, k, d), Grid(size)), 1e-4);

  cv::Mat skewed = k.clone();
  skewed.at<double>(0, 1) = 4.0;
  cv::Mat shear = Grid(size);
  for (int i = 0; i < size.height; ++i) {
    for (int j = 0; j < size.width; ++j) shear.at<cv::Vec2f>(i, j)[0] -= (4.0 / 82) * (i - 21.3);
  }
  EXPECT_LT(MaxDiff(Mapper::UndistortMap(size, skewed, d), shear), 1e-4);
}

// A point carried by UndistortMap into the distorted image comes back to its
// pixel through the inverse (five iterations of OpenCV's inversion), and an
// image remapped through both is the image again up to interpolation.
TEST(UndistortMap, RoundTripThroughTheInverse) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const maptest::StereoCamera& cam = pair.main;
  const cv::Mat forward = Mapper::UndistortMap(pair.size, cam.k, cam.d);
  const cv::Mat inverse = Mapper::InverseUndistortMap(pair.size, cam.k, cam.d);
  // The inverse at the distorted positions, bilinear, in the central part.
  cv::Mat back;
  cv::remap(inverse, back, forward, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(-1e4, -1e4));
  const cv::Rect centre(80, 60, 480, 360);
  EXPECT_LT(MaxDiff(back(centre), Grid(pair.size)(centre)), 0.05);

  cv::Mat image(pair.size, CV_8UC1);
  for (int i = 0; i < image.rows; ++i) {
    for (int j = 0; j < image.cols; ++j) image.at<uint8_t>(i, j) = (i / 16 + j / 16) % 2 ? 200 : 40;
  }
  cv::GaussianBlur(image, image, cv::Size(9, 9), 3.0);
  cv::Mat undistorted, again;
  cv::remap(image, undistorted, forward, cv::noArray(), cv::INTER_LINEAR);
  cv::remap(undistorted, again, inverse, cv::noArray(), cv::INTER_LINEAR);
  cv::Mat d;
  cv::absdiff(again(centre), image(centre), d);
  EXPECT_LT(cv::mean(d)[0], 1.0);
}

TEST(UndistortMap, EmptySizesAndBadMatrices) {
  const cv::Mat k = cv::Mat::eye(3, 3, CV_32F), d = cv::Mat::zeros(1, 8, CV_32F);
  EXPECT_TRUE(Mapper::UndistortMap(cv::Size(10, 0), k, d).empty());
  EXPECT_TRUE(Mapper::InverseUndistortMap(cv::Size(0, 10), k, d).empty());
  EXPECT_TRUE(Mapper::UndistortMap(cv::Size(10, 10), cv::Mat::eye(2, 3, CV_32F), d).empty());
  EXPECT_TRUE(Mapper::InverseUndistortMap(cv::Size(10, 10), cv::Mat(), d).empty());
  // A distortion vector of five values reads as eight, zero-padded.
  const cv::Mat k2 = (cv::Mat_<double>(3, 3) << 50, 0, 20, 0, 50, 15, 0, 0, 1);
  const cv::Mat d5 = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0.001, 0.002, 0.01);
  cv::Mat d8 = cv::Mat::zeros(1, 8, CV_64F);
  d5.copyTo(d8.colRange(0, 5));
  EXPECT_TRUE(zqtest::SameBytes(Mapper::UndistortMap(cv::Size(40, 30), k2, d5),
                                Mapper::UndistortMap(cv::Size(40, 30), k2, d8)));
  EXPECT_TRUE(zqtest::SameBytes(Mapper::InverseUndistortMap(cv::Size(40, 30), k2, d5),
                                Mapper::InverseUndistortMap(cv::Size(40, 30), k2, d8)));
}

}  // namespace
