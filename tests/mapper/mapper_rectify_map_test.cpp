// Rectification maps: against OpenCV's cv::initUndistortRectifyMap on the
// calibrated sample pair, against the scalar reference on small sizes, the
// inverse map, the parallel layout and the rejected sizes.

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/map_reference.h"
#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "support/kernel/mat_checks.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::MapAdjustParams;
using zq::Mapper;

// Largest distance between the positions of two maps at the pixels selected
// by `pick(row, col)`.
template <typename Pick>
double MaxDistance(const cv::Mat& a, const cv::Mat& b, Pick pick) {
  double worst = 0.0;
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a.cols; ++j) {
      if (!pick(i, j)) continue;
      const cv::Vec2f d = a.at<cv::Vec2f>(i, j) - b.at<cv::Vec2f>(i, j);
      worst = std::max(worst, std::hypot(static_cast<double>(d[0]), static_cast<double>(d[1])));
    }
  }
  return worst;
}

bool Exact(int i, int j) { return i % 2 == 0 && j % 2 == 0; }

// A map sampled bilinearly in double precision at (x, y) inside it.
cv::Vec2d BilinearAt(const cv::Mat& map, double x, double y) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double ax = x - x0, ay = y - y0;
  auto at = [&](int r, int c) { return cv::Vec2d(map.at<cv::Vec2f>(r, c)); };
  return (at(y0, x0) * (1 - ax) + at(y0, x0 + 1) * ax) * (1 - ay) +
         (at(y0 + 1, x0) * (1 - ax) + at(y0 + 1, x0 + 1) * ax) * ay;
}

class RectifyMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(maptest::LoadStereoPair(&pair_)) << "fixture missing"; }
  maptest::StereoPair pair_;
};

// The fixture's cameras through cv::initUndistortRectifyMap (double precision
// at every pixel) and through RectifyMap (single precision, exact at one pixel
// in four). Exact pixels differ by the single-precision forward differences;
// an interpolated pixel adds the error of a linear interpolation over 2 px (a
// quarter of the map's second difference there), a few 1/1000 px on this lens
// (k1 = -0.26): 0.05 px leaves a wide margin.
TEST_F(RectifyMapTest, MatchesOpenCVOnTheCalibratedPair) {
  for (const auto* cam : {&pair_.main, &pair_.aux}) {
    SCOPED_TRACE(cam == &pair_.main ? "main" : "aux");
    cv::Mat expected, unused;
    cv::initUndistortRectifyMap(cam->k, cam->d, cam->r, cam->p, pair_.size, CV_32FC2, expected,
                                unused);
    const cv::Mat map = Mapper::RectifyMap(pair_.size, cam->k, cam->d, cam->h, true);
    ASSERT_EQ(map.type(), CV_32FC2);
    ASSERT_EQ(map.size(), pair_.size);
    const double exact = MaxDistance(map, expected, Exact);
    const double interpolated =
        MaxDistance(map, expected, [](int i, int j) { return !Exact(i, j); });
    std::printf("[ figures  ] %s camera: exact pixels %.5f px, interpolated %.5f px\n",
                cam == &pair_.main ? "main" : "aux", exact, interpolated);
    EXPECT_LE(exact, 0.01);
    EXPECT_LE(interpolated, 0.05);
  }
}

// With an adjust record the model works in the calibration frame: OpenCV
// does the same with the principal point scaled, the rectifying homography
// shifted by the offset and the offset taken off its result.
TEST_F(RectifyMapTest, AdjustRecordMatchesOpenCVInTheCalibrationFrame) {
  const MapAdjustParams adjust{6.0f, -4.0f, 1.02f, 0.97f};
  const maptest::StereoCamera& cam = pair_.main;
  cv::Mat k2 = cam.k.clone();
  k2.at<double>(0, 2) = static_cast<double>(adjust.sx * static_cast<float>(cam.k.at<double>(0, 2)));
  k2.at<double>(1, 2) = static_cast<double>(adjust.sy * static_cast<float>(cam.k.at<double>(1, 2)));
  const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -adjust.ox, 0, 1, -adjust.oy, 0, 0, 1);
  const cv::Mat p = cam.h * shift * k2;
  cv::Mat expected, unused;
  cv::initUndistortRectifyMap(k2, cam.d, cv::Mat::eye(3, 3, CV_64F), p, pair_.size, CV_32FC2,
                              expected, unused);
  expected -= cv::Scalar(adjust.ox, adjust.oy);

  const cv::Mat map = Mapper::RectifyMap(pair_.size, cam.k, cam.d, cam.h, &adjust, false);
  EXPECT_LE(MaxDistance(map, expected, Exact), 0.01);
  EXPECT_LE(MaxDistance(map, expected, [](int i, int j) { return !Exact(i, j); }), 0.05);
  // A null record is no adjustment.
  EXPECT_TRUE(zqtest::SameBytes(Mapper::RectifyMap(pair_.size, cam.k, cam.d, cam.h, nullptr, false),
                                Mapper::RectifyMap(pair_.size, cam.k, cam.d, cam.h, false)));
  EXPECT_TRUE(zqtest::SameBytes(Mapper::InverseRectifyMap(pair_.size, cam.k, cam.d, cam.h, nullptr),
                                Mapper::InverseRectifyMap(pair_.size, cam.k, cam.d, cam.h)));
  // The record changes the map when there is distortion.
  EXPECT_GT(MaxDistance(map, Mapper::RectifyMap(pair_.size, cam.k, cam.d, cam.h, false), Exact),
            0.5);
}

// Rectified pixel -> camera position (RectifyMap) -> rectified position
// (InverseRectifyMap, sampled bilinearly there) is the identity, wherever
// the camera position lies inside the camera image, up to the five-iteration
// undistortion and the interpolated rows of the inverse map.
TEST_F(RectifyMapTest, InverseRectifyMapUndoesRectifyMap) {
  const MapAdjustParams none;
  const MapAdjustParams adjust{6.0f, -4.0f, 1.02f, 0.97f};
  for (const auto* cam : {&pair_.main, &pair_.aux}) {
    for (const MapAdjustParams* a : {&none, &adjust}) {
      SCOPED_TRACE(::testing::Message()
                   << (cam == &pair_.main ? "main" : "aux") << (a == &none ? "" : " adjusted"));
      const cv::Mat forward = Mapper::RectifyMap(pair_.size, cam->k, cam->d, cam->h, a, true);
      const cv::Mat inverse = Mapper::InverseRectifyMap(pair_.size, cam->k, cam->d, cam->h, a);
      ASSERT_EQ(inverse.type(), CV_32FC2);
      ASSERT_EQ(inverse.size(), pair_.size);
      double worst = 0.0;
      int used = 0;
      for (int i = 0; i < forward.rows; ++i) {
        for (int j = 0; j < forward.cols; ++j) {
          const cv::Vec2f q = forward.at<cv::Vec2f>(i, j);
          if (q[0] < 1 || q[1] < 1 || q[0] > pair_.size.width - 2 || q[1] > pair_.size.height - 2) {
            continue;
          }
          const cv::Vec2d c = BilinearAt(inverse, q[0], q[1]);
          worst = std::max(worst, std::hypot(c[0] - j, c[1] - i));
          ++used;
        }
      }
      std::printf("[ figures  ] %s camera%s: inverse after forward within %.4f px over %d pixels\n",
                  cam == &pair_.main ? "main" : "aux", a == &none ? "" : " (adjusted)", worst,
                  used);
      EXPECT_GT(used, pair_.size.area() * 9 / 10);
      EXPECT_LE(worst, 0.05);
    }
  }
}

// Small and odd sizes (and one large), both interpolation ends, against the
// scalar reference, serial and parallel. Sides of 2 are computed exactly
// (there is no column or row before the first to extrapolate from).
TEST_F(RectifyMapTest, MatchesReferenceBitForBitOnSmallSizes) {
  const cv::Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2},  {2, 5},  {5, 2},   {3, 3},
                            {4, 4}, {3, 4}, {4, 3}, {7, 6},  {6, 7},  {9, 8},   {33, 17},
                            {8, 9}, {2, 1}, {1, 2}, {67, 2}, {2, 67}, {65, 66}, {641, 479}};
  const MapAdjustParams none;
  const MapAdjustParams adjust{3.5f, -2.0f, 1.1f, 0.9f};
  const maptest::StereoCamera& cam = pair_.aux;
  for (const cv::Size& s : sizes) {
    for (const MapAdjustParams* a : {&none, &adjust}) {
      const cv::Mat expected = maptest::RefRectifyMap(s, cam.k, cam.d, cam.h, *a);
      for (const bool parallel : {false, true}) {
        SCOPED_TRACE(::testing::Message() << s << (a == &none ? "" : " adjusted")
                                          << (parallel ? " parallel" : " serial"));
        const cv::Mat map = Mapper::RectifyMap(s, cam.k, cam.d, cam.h, a, parallel);
        ASSERT_TRUE(zqtest::SameBytes(map, expected));
      }
    }
  }
}

// The second column of a width of 2 (and the second row of a height of 2)
// comes from the camera model, not from an extrapolation through index -1:
// without distortion it is H^-1 applied to that pixel.
TEST_F(RectifyMapTest, SidesOfTwoAreComputedExactly) {
  const cv::Mat d = cv::Mat::zeros(1, 8, CV_64F);
  const cv::Mat& h = pair_.main.h;
  for (const cv::Size& s : {cv::Size(2, 7), cv::Size(7, 2), cv::Size(2, 2)}) {
    SCOPED_TRACE(::testing::Message() << s);
    const cv::Mat map = Mapper::RectifyMap(s, pair_.main.k, d, h, false);
    const cv::Mat perspective = Mapper::RectifyMap(s, h, false);
    EXPECT_LE(MaxDistance(map, perspective,
                          [&](int i, int j) {
                            return (s.width == 2 || j % 2 == 0) && (s.height == 2 || i % 2 == 0);
                          }),
              1e-3);
    const cv::Mat inverse = Mapper::InverseRectifyMap(s, pair_.main.k, d, h);
    cv::Mat grid(s, CV_32FC2), expected;
    for (int i = 0; i < s.height; ++i) {
      for (int j = 0; j < s.width; ++j) grid.at<cv::Vec2f>(i, j) = cv::Vec2f(j, i);
    }
    cv::perspectiveTransform(grid, expected, h);
    EXPECT_LE(
        MaxDistance(inverse, expected, [&](int i, int) { return s.height == 2 || i % 2 == 0; }),
        1e-3);
  }
}

TEST_F(RectifyMapTest, IdentityModelGivesThePixelPositions) {
  const cv::Size s(640, 480);
  const cv::Mat map = Mapper::RectifyMap(s, pair_.main.k, cv::Mat::zeros(8, 1, CV_32F),
                                         cv::Mat::eye(3, 3, CV_64F), true);
  cv::Mat grid(s, CV_32FC2);
  for (int i = 0; i < s.height; ++i) {
    for (int j = 0; j < s.width; ++j) grid.at<cv::Vec2f>(i, j) = cv::Vec2f(j, i);
  }
  EXPECT_LE(MaxDistance(map, grid, [](int, int) { return true; }), 2e-4);
}

// Without distortion the adjust record only rounds: the exact pixels are the
// perspective map, and the inverse map is H applied to every pixel.
TEST_F(RectifyMapTest, WithoutDistortionTheMapsArePerspective) {
  const cv::Mat d = cv::Mat::zeros(1, 8, CV_64F);
  const MapAdjustParams adjust{6.0f, -4.0f, 1.02f, 0.97f};
  const cv::Mat& h = pair_.aux.h;
  const cv::Mat perspective = Mapper::RectifyMap(pair_.size, h, true);
  cv::Mat grid(pair_.size, CV_32FC2), forward, backward;
  for (int i = 0; i < grid.rows; ++i) {
    for (int j = 0; j < grid.cols; ++j) grid.at<cv::Vec2f>(i, j) = cv::Vec2f(j, i);
  }
  cv::perspectiveTransform(grid, forward, h.inv());
  cv::perspectiveTransform(grid, backward, h);
  // Forward differences along a 640-pixel row drift by a few 1/100 px in
  // single precision.
  EXPECT_LE(MaxDistance(perspective, forward, [](int, int) { return true; }), 0.03);
  EXPECT_TRUE(zqtest::SameBytes(Mapper::RectifyMap(pair_.size, h, false), perspective));
  for (const MapAdjustParams& a : {MapAdjustParams{}, adjust}) {
    const cv::Mat map = Mapper::RectifyMap(pair_.size, pair_.aux.k, d, h, &a, true);
    EXPECT_LE(MaxDistance(map, perspective, Exact), 0.05);
    const cv::Mat inverse = Mapper::InverseRectifyMap(pair_.size, pair_.aux.k, d, h, &a);
    EXPECT_LE(MaxDistance(inverse, backward, [](int i, int) { return i % 2 == 0; }), 2e-3);
  }
}

// One policy for short distortion vectors: the missing values are zeros.
// Longer ones are read up to the eighth value.
TEST_F(RectifyMapTest, DistortionVectorsAreReadAsEightValues) {
  const maptest::StereoCamera& cam = pair_.main;
  cv::Mat five = cam.d.colRange(0, 5).clone();
  cv::Mat padded = cv::Mat::zeros(1, 8, CV_64F);
  five.copyTo(padded.colRange(0, 5));
  const cv::Size s(97, 61);
  EXPECT_TRUE(zqtest::SameBytes(Mapper::RectifyMap(s, cam.k, five, cam.h, true),
                                Mapper::RectifyMap(s, cam.k, padded, cam.h, true)));
  EXPECT_TRUE(zqtest::SameBytes(Mapper::InverseRectifyMap(s, cam.k, five.t(), cam.h),
                                Mapper::InverseRectifyMap(s, cam.k, padded, cam.h)));
  // Two values (k1, k2) and none at all.
  cv::Mat two = cam.d.colRange(0, 2).clone();
  cv::Mat padded2 = cv::Mat::zeros(1, 8, CV_64F);
  two.copyTo(padded2.colRange(0, 2));
  EXPECT_TRUE(zqtest::SameBytes(Mapper::InverseRectifyMap(s, cam.k, two, cam.h),
                                Mapper::InverseRectifyMap(s, cam.k, padded2, cam.h)));
  // Values beyond the eighth are not part of the model, whatever their count
  // (nine would make OpenCV's undistortion throw).
  for (const int n : {9, 12, 14}) {
    SCOPED_TRACE(::testing::Message() << n << " coefficients");
    cv::Mat longer = cv::Mat::zeros(1, n, CV_64F);
    cam.d.copyTo(longer.colRange(0, 8));
    longer.colRange(8, n).setTo(0.01);
    EXPECT_TRUE(zqtest::SameBytes(Mapper::InverseRectifyMap(s, cam.k, longer, cam.h),
                                  Mapper::InverseRectifyMap(s, cam.k, cam.d, cam.h)));
    EXPECT_TRUE(zqtest::SameBytes(Mapper::RectifyMap(s, cam.k, longer, cam.h, true),
                                  Mapper::RectifyMap(s, cam.k, cam.d, cam.h, true)));
  }
  EXPECT_TRUE(
      zqtest::SameBytes(Mapper::RectifyMap(s, cam.k, cv::Mat(), cam.h, false),
                        Mapper::RectifyMap(s, cam.k, cv::Mat::zeros(1, 8, CV_32F), cam.h, false)));
}

TEST_F(RectifyMapTest, EmptySizesGiveEmptyMaps) {
  zqtest::ScopedLogCapture logs;
  const maptest::StereoCamera& cam = pair_.main;
  for (const cv::Size& s : {cv::Size(0, 0), cv::Size(5, 0), cv::Size(0, 5), cv::Size(-3, 4)}) {
    SCOPED_TRACE(::testing::Message() << s);
    EXPECT_TRUE(Mapper::RectifyMap(s, cam.k, cam.d, cam.h, true).empty());
    EXPECT_TRUE(Mapper::RectifyMap(s, cam.h, true).empty());
    EXPECT_TRUE(Mapper::InverseRectifyMap(s, cam.k, cam.d, cam.h).empty());
  }
  EXPECT_TRUE(logs.Records().empty());
}

// K and H are read as 3x3 arrays: anything else is refused with an empty
// map instead of being read past its end.
TEST_F(RectifyMapTest, MatricesThatAreNot3x3GiveEmptyMaps) {
  const maptest::StereoCamera& cam = pair_.main;
  const cv::Mat small = cv::Mat::eye(2, 2, CV_64F);
  const cv::Size s(16, 8);
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(Mapper::RectifyMap(s, small, cam.d, cam.h, true).empty());
  EXPECT_TRUE(Mapper::RectifyMap(s, cam.k, cam.d, small, true).empty());
  EXPECT_TRUE(Mapper::RectifyMap(s, small, true).empty());
  EXPECT_TRUE(Mapper::InverseRectifyMap(s, cam.k, cam.d, cv::Mat::eye(3, 4, CV_64F)).empty());
  ASSERT_EQ(logs.Records().size(), 4u);
  EXPECT_TRUE(std::regex_search(logs.Records()[1].text, std::regex(R"(h\.size\(2, 2\))")));
}

// The parallel passes give the serial map bit for bit, with the default team
// and nested inside the rectification's own two-thread region.
TEST_F(RectifyMapTest, ParallelAndSerialAreBitIdenticalAlsoNested) {
#if defined(ZQ_TSAN_BUILD)
  // libgomp is not instrumented: the race detector sees the team's work but
  // not the barriers that order it.
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  for (const cv::Size& s : {cv::Size(640, 480), cv::Size(641, 479), cv::Size(1920, 1080)}) {
    SCOPED_TRACE(::testing::Message() << s);
    const maptest::StereoCamera* cams[2] = {&pair_.main, &pair_.aux};
    cv::Mat serial[2];
    for (int c = 0; c < 2; ++c) {
      serial[c] = Mapper::RectifyMap(s, cams[c]->k, cams[c]->d, cams[c]->h, false);
      EXPECT_TRUE(zqtest::SameBytes(Mapper::RectifyMap(s, cams[c]->k, cams[c]->d, cams[c]->h, true),
                                    serial[c]));
    }
    for (const int levels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "active levels " << levels);
      const int before = omp_get_max_active_levels();
      omp_set_max_active_levels(levels);
      cv::Mat nested[2];
      int team = 0;
#pragma omp parallel num_threads(2)
      {
#pragma omp single
        team = omp_get_num_threads();
        const int c = omp_get_thread_num();
        if (c < 2) nested[c] = Mapper::RectifyMap(s, cams[c]->k, cams[c]->d, cams[c]->h, true);
      }
      omp_set_max_active_levels(before);
      if (team < 2) {
        for (int c = 0; c < 2; ++c) {
          nested[c] = Mapper::RectifyMap(s, cams[c]->k, cams[c]->d, cams[c]->h, true);
        }
      }
      for (int c = 0; c < 2; ++c) EXPECT_TRUE(zqtest::SameBytes(nested[c], serial[c]));
    }
  }
}

}  // namespace
