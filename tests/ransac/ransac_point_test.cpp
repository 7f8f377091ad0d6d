// RANSAC over point pairs: refused input, the acceptance rules of the three
// methods, the two-plane homography fit, the disparity split, and a synthetic
// two-plane scene with outliers.
//
// The synthetic scenes draw from a seed; ZQ_TEST_SEED=<n> in the environment
// runs them with that seed instead of the built-in list.

#include "ransac/ransac_point.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/calib3d.hpp>

#include "support/kernel/mat_checks.h"
#include "support/kernel/thread_limit.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::RANSAC_F;
using zq::RANSAC_FH;
using zq::RANSAC_H;
using zq::RansacPoint;
using zqtest::SameBytes;

constexpr char kTag[] = "zqlog/dc_common";

std::vector<uint32_t> Seeds() {
  if (const char* s = std::getenv("ZQ_TEST_SEED")) {
    return {static_cast<uint32_t>(std::strtoul(s, nullptr, 10))};
  }
  return {1, 2, 3, 4, 5};
}

// A pair set under construction: rows (x, y, id), ids counting from 0.
struct Pairs {
  cv::Mat main;
  cv::Mat aux;
  void Add(double x1, double y1, double x2, double y2) {
    const double id = main.rows;
    const cv::Mat m = (cv::Mat_<double>(1, 3) << x1, y1, id);
    const cv::Mat a = (cv::Mat_<double>(1, 3) << x2, y2, id);
    main.push_back(m);
    aux.push_back(a);
  }
};

// `count` pairs of a rectified view of a fronto-parallel plane: the auxiliary
// point `disparity` pixels left of the main one, plus `extra` in x.
void AddPlane(Pairs& p, int count, double disparity, std::mt19937& rng, double extra = 0.0) {
  std::uniform_real_distribution<double> x(40, 600);
  std::uniform_real_distribution<double> y(30, 450);
  for (int i = 0; i < count; ++i) {
    const double px = x(rng);
    const double py = y(rng);
    p.Add(px, py, px - disparity + extra, py);
  }
}

std::vector<double> Ids(const cv::Mat& points) {
  std::vector<double> ids;
  for (int i = 0; i < points.rows; ++i) ids.push_back(points.at<double>(i, 2));
  return ids;
}

bool Contains(const cv::Mat& points, double id) {
  for (double v : Ids(points)) {
    if (v == id) return true;
  }
  return false;
}

// ---- Refused input -----------------------------------------------------------------

TEST(RansacPointTest, RefusedInputLeavesTheOutputs) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  std::mt19937 rng(1);
  Pairs nine;
  AddPlane(nine, 9, 5.0, rng);
  Pairs eight;
  AddPlane(eight, 8, 5.0, rng);
  Pairs twenty;
  AddPlane(twenty, 20, 5.0, rng);
  cv::Mat floats;
  twenty.main.convertTo(floats, CV_32F);
  struct Case {
    const char* name;
    cv::Mat main, aux;
    const char* text;
  };
  const Case cases[] = {
      {"8 pairs", eight.main, eight.aux, "warning : input points num = (8, 8) error."},
      {"row counts differ", twenty.main, nine.aux, "warning : input points num = (20, 9) error."},
      {"2 columns", twenty.main.colRange(0, 2).clone(), twenty.aux.colRange(0, 2).clone(),
       "warning : input points num = (20, 20) error."},
      {"main 4 columns", cv::Mat(20, 4, CV_64F, cv::Scalar(1)), twenty.aux,
       "warning : input points num = (20, 20) error."},
      {"32-bit floats", floats, floats, "warning : input points num = (20, 20) error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    cv::Mat mainOut = (cv::Mat_<double>(1, 3) << 7, 7, 7);
    cv::Mat auxOut = mainOut.clone();
    EXPECT_FALSE(
        RansacPoint::Ransac(c.main, c.aux, mainOut, auxOut, RANSAC_FH, true, false, 2.0f, 3.0f));
    EXPECT_EQ(mainOut.rows, 1);
    EXPECT_EQ(mainOut.at<double>(0, 0), 7);
    EXPECT_EQ(auxOut.rows, 1);
    const zq_platform::LogRecord* r = logs.Find(c.text, 3, kTag);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text.rfind("[RP][", 0), 0u) << r->text;
  }
}

TEST(RansacPointTest, UnknownMethodKeepsNothing) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  std::mt19937 rng(2);
  Pairs p;
  AddPlane(p, 30, 5.0, rng);
  cv::Mat mainOut = p.main.clone();
  cv::Mat auxOut = p.aux.clone();
  EXPECT_FALSE(RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, 3, false, false, 2.0f, 3.0f));
  EXPECT_TRUE(mainOut.empty());
  EXPECT_TRUE(auxOut.empty());
  EXPECT_NE(logs.Find("warning : ransac points number < 9.", 3, kTag), nullptr);
}

// ---- Acceptance ------------------------------------------------------------------

TEST(RansacPointTest, NineSurvivorsAreEnough) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  std::mt19937 rng(3);
  // Nine pairs of one plane pass the homography; nine of a scene with depth
  // (each its own disparity) pass the fundamental matrix.
  Pairs plane;
  AddPlane(plane, 9, 5.0, rng);
  Pairs depth;
  for (int i = 0; i < 9; ++i) AddPlane(depth, 1, 3.0 + 2.5 * i, rng);
  struct Case {
    int method;
    const Pairs* pairs;
  };
  for (const Case& c : {Case{RANSAC_H, &plane}, Case{RANSAC_F, &depth}}) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    cv::Mat mainOut, auxOut;
    EXPECT_TRUE(RansacPoint::Ransac(c.pairs->main, c.pairs->aux, mainOut, auxOut, c.method, false,
                                    false, 1.0f, 2.0f));
    EXPECT_TRUE(SameBytes(mainOut, c.pairs->main));
    EXPECT_TRUE(SameBytes(auxOut, c.pairs->aux));
  }
  // Eight survivors of ten: false, and the eight are handed out.
  Pairs p;
  AddPlane(p, 8, 5.0, rng);
  p.Add(100, 100, 300, 260);
  p.Add(500, 400, 120, 90);
  cv::Mat mainOut, auxOut;
  logs.Clear();
  EXPECT_FALSE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_H, false, false, 1.0f, 2.0f));
  EXPECT_EQ(mainOut.rows, 8);
  EXPECT_EQ(Ids(mainOut), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_NE(logs.Find("warning : ransac points number < 9.", 3, kTag), nullptr);
}

TEST(RansacPointTest, OutputsMayBeTheInputs) {
  std::mt19937 rng(4);
  Pairs p;
  AddPlane(p, 40, 5.0, rng);
  p.Add(100, 100, 300, 260);
  AddPlane(p, 10, 5.0, rng);
  cv::Mat main = p.main.clone();
  cv::Mat aux = p.aux.clone();
  EXPECT_TRUE(RansacPoint::Ransac(main, aux, main, aux, RANSAC_H, false, false, 1.0f, 2.0f));
  EXPECT_EQ(main.rows, 50);
  EXPECT_FALSE(Contains(main, 40));
  EXPECT_EQ(main.at<double>(40, 2), 41);
  EXPECT_EQ(aux.at<double>(40, 0), p.aux.at<double>(41, 0));
}

// A rectified scene of two fronto-parallel planes: every pair agrees with the
// fundamental matrix (horizontal epipolar lines), only the larger plane with
// the homography (a shift of 5 pixels); pairs of the other plane (ids from
// 75) sit 3 + `spread` pixels off it.
Pairs TwoPlanes(int near, int far, double offset, double spread, uint32_t seed) {
  std::mt19937 rng(seed);
  Pairs p;
  AddPlane(p, near, 5.0, rng);
  std::uniform_real_distribution<double> extra(0.0, spread);
  std::uniform_real_distribution<double> x(40, 600);
  std::uniform_real_distribution<double> y(30, 450);
  for (int i = 0; i < far; ++i) {
    const double px = x(rng);
    const double py = y(rng);
    p.Add(px, py, px - 5.0 - offset - extra(rng), py);
  }
  return p;
}

TEST(RansacPointTest, ErrorAtTheHomographyThreshold) {
  // One pair exactly 3 pixels off the homography: kept by RANSAC_H at a
  // threshold of 3 (errors up to it pass), a candidate in RANSAC_FH (only
  // errors below it are accepted at once), and alone it is no block.
  Pairs p = TwoPlanes(75, 24, 4.0, 15.0, 5);
  p.Add(320, 200, 320 - 5.0 - 3.0, 200);
  const double id = 99;
  cv::Mat mainOut, auxOut;
  ASSERT_TRUE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_H, false, false, 1.0f, 3.0f));
  EXPECT_EQ(mainOut.rows, 76);
  EXPECT_TRUE(Contains(mainOut, id));
  ASSERT_TRUE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_FH, false, false, 1.0f, 3.0f));
  EXPECT_EQ(mainOut.rows, 75);
  EXPECT_FALSE(Contains(mainOut, id));
  // RANSAC_F keeps every pair of the scene.
  ASSERT_TRUE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_F, false, false, 1.0f, 3.0f));
  EXPECT_EQ(mainOut.rows, 100);
}

TEST(RansacPointTest, ClusteredHomographyErrorsJoinAsABlock) {
  struct Case {
    int near, far;
    size_t kept;
  };
  // Far pairs 8 to 8.5 pixels off the homography: within 0.5 of their mean.
  const Case cases[] = {{75, 25, 100}, {80, 20, 80}, {175, 25, 175}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.far) + " clustered among " + std::to_string(c.near + c.far));
    // Interleave the two kinds so that the block's place behind the others shows.
    const Pairs scene = TwoPlanes(c.near, c.far, 8.0, 0.5, 6);
    Pairs p;
    std::vector<int> order;
    for (int i = 0; i < c.near + c.far; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    cv::Mat main, aux;
    for (int i : order) {
      main.push_back(scene.main.row(i));
      aux.push_back(scene.aux.row(i));
    }
    cv::Mat mainOut, auxOut;
    ASSERT_TRUE(
        RansacPoint::Ransac(main, aux, mainOut, auxOut, RANSAC_FH, false, false, 1.0f, 3.0f));
    ASSERT_EQ(static_cast<size_t>(mainOut.rows), c.kept);
    // The plane pairs first, in input order, then the block in input order.
    std::vector<double> expected;
    for (int i : order) {
      if (i < c.near) expected.push_back(i);
    }
    if (c.kept == static_cast<size_t>(c.near + c.far)) {
      for (int i : order) {
        if (i >= c.near) expected.push_back(i);
      }
    }
    EXPECT_EQ(Ids(mainOut), expected);
    EXPECT_EQ(Ids(auxOut), expected);
  }
}

// Both estimators find nothing on identical points: the errors are taken
// against the identity and the thresholds still decide.
TEST(RansacPointTest, DegenerateInputUsesTheIdentity) {
  Pairs p;
  for (int i = 0; i < 20; ++i) p.Add(5, 5, 5, 5);
  cv::Mat f, h;
  std::vector<float> errors;
  cv::Mat homogeneous = cv::Mat::ones(20, 3, CV_64F);
  homogeneous.colRange(0, 2).setTo(5);
  EXPECT_TRUE(RansacPoint::FitFundamental(homogeneous, homogeneous, f, errors));
  EXPECT_TRUE(SameBytes(f, cv::Mat::eye(3, 3, CV_64F)));
  ASSERT_EQ(errors.size(), 20u);
  // The line (5, 5, 1) and the point (5, 5): |25 + 25 + 1| / sqrt(50).
  EXPECT_FLOAT_EQ(errors[0], static_cast<float>(51.0 / std::sqrt(50.0)));
  EXPECT_TRUE(RansacPoint::FitHomography(homogeneous, homogeneous, h, errors, false, false));
  EXPECT_TRUE(SameBytes(h, cv::Mat::eye(3, 3, CV_64F)));
  EXPECT_EQ(errors[0], 0.0f);

  cv::Mat mainOut, auxOut;
  EXPECT_TRUE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_FH, true, false, 8.0f, 3.0f));
  EXPECT_EQ(mainOut.rows, 20);
  EXPECT_FALSE(
      RansacPoint::Ransac(p.main, p.aux, mainOut, auxOut, RANSAC_FH, true, false, 7.0f, 3.0f));
  EXPECT_EQ(mainOut.rows, 0);
}

// ---- Two-plane homography and the disparity split ----------------------------------

TEST(RansacPointTest, SplitDisparity) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double split;
  };
  std::vector<double> bimodal(10, 0.0);
  bimodal.insert(bimodal.end(), 10, 10.0);
  std::vector<double> narrow = {3.0, 4.9, 4.0, 3.5};
  const Case cases[] = {
      // Otsu's threshold is level 0 (the first best score): (10 / 3 + 0) / 2.
      {"two values", bimodal, 5.0 / 3.0},
      {"range below 2", narrow, 4.9},
      {"one value", {7.0, 7.0, 7.0}, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat column(static_cast<int>(c.values.size()), 1, CV_64F,
                         const_cast<double*>(c.values.data()));
    EXPECT_DOUBLE_EQ(RansacPoint::SplitDisparity(column), c.split);
  }
  // A threshold inside the range: 30 values at 0 .. 2 and 30 at 8 .. 10 split
  // between the groups.
  std::vector<double> groups;
  for (int i = 0; i < 30; ++i) groups.push_back(2.0 * i / 29);
  for (int i = 0; i < 30; ++i) groups.push_back(8.0 + 2.0 * i / 29);
  const cv::Mat column(60, 1, CV_64F, groups.data());
  const double split = RansacPoint::SplitDisparity(column);
  EXPECT_GT(split, 2.0);
  EXPECT_LT(split, 8.0);
}

cv::Mat Homogeneous(const cv::Mat& points) {
  cv::Mat h = cv::Mat::ones(points.rows, 3, CV_64F);
  points.colRange(0, 2).copyTo(h.colRange(0, 2));
  return h;
}

TEST(RansacPointTest, TwoPlaneGroupsAndWeights) {
  struct Case {
    int low, high;
    bool leftFlow;
    bool twoHomographies;
    float lowWeight, highWeight;
  };
  const Case cases[] = {
      {30, 170, false, false, 1.0f, 1.0f},  // 30 < 200 / 6: one homography
      {40, 160, false, true, 1.5f, 0.7f},
      {40, 160, true, true, 1.5f, 0.3f},
      {24, 60, false, false, 1.0f, 1.0f},  // a group below 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " / " + std::to_string(c.high) +
                 (c.leftFlow ? " leftward" : ""));
    std::mt19937 rng(8);
    Pairs p;
    AddPlane(p, c.low - 1, 2.0, rng);
    p.Add(300, 200, 300 - 2.0 + 5.0, 200);  // 5 off its plane's homography
    AddPlane(p, c.high - 1, 40.0, rng);
    p.Add(310, 210, 310 - 40.0 + 5.0, 210);
    const cv::Mat mainH = Homogeneous(p.main);
    const cv::Mat auxH = Homogeneous(p.aux);
    cv::Mat h, single;
    std::vector<float> errors, singleErrors;
    RansacPoint::FitHomography(mainH, auxH, h, errors, true, c.leftFlow);
    RansacPoint::FitHomography(mainH, auxH, single, singleErrors, false, c.leftFlow);
    ASSERT_EQ(errors.size(), static_cast<size_t>(c.low + c.high));
    if (!c.twoHomographies) {
      EXPECT_EQ(errors, singleErrors);
      EXPECT_TRUE(SameBytes(h, single));
      continue;
    }
    EXPECT_TRUE(SameBytes(h, cv::Mat::eye(3, 3, CV_64F)));
    const size_t lowOff = static_cast<size_t>(c.low - 1);
    const size_t highOff = static_cast<size_t>(c.low + c.high - 1);
    EXPECT_NEAR(errors[lowOff], 5.0f * c.lowWeight, 1e-4);
    EXPECT_NEAR(errors[highOff], 5.0f * c.highWeight, 1e-4);
    EXPECT_NEAR(errors[0], 0.0f, 1e-4);
    EXPECT_NEAR(errors[lowOff + 1], 0.0f, 1e-4);
  }
}

// ---- Synthetic scene with outliers ------------------------------------------------------

// Two slightly tilted planes at 0.8 m and 3 m (disparities about 31 and 8
// pixels) seen by a camera pair 5 cm apart with a slight rotation, 0.3 pixel
// noise on the auxiliary points, and mismatches moved 6 to 20 pixels from
// their true position in a random direction.
struct Scene {
  Pairs pairs;
  int inliers = 0;  // ids below this are true pairs
};

Scene MakeScene(uint32_t seed, int perPlane, int outliers) {
  std::mt19937 rng(seed);
  const cv::Matx33d k(500, 0, 320, 0, 500, 240, 0, 0, 1);
  cv::Matx33d r;
  cv::Rodrigues(cv::Vec3d(0.002, 0.008, 0.004), r);
  const cv::Vec3d t(-0.05, 0.001, 0.002);
  const cv::Vec3d normals[2] = {cv::normalize(cv::Vec3d(0.05, 0.02, 1.0)),
                                cv::normalize(cv::Vec3d(-0.05, 0.0, 1.0))};
  const double distances[2] = {0.8, 3.0};
  std::uniform_real_distribution<double> u(20, 620);
  std::uniform_real_distribution<double> v(20, 460);
  std::normal_distribution<double> noise(0.0, 0.3);
  std::uniform_real_distribution<double> angle(0, 2 * CV_PI);
  std::uniform_real_distribution<double> miss(6, 20);
  auto project = [&](double x, double y, int plane) {
    const cv::Vec3d ray = k.inv() * cv::Vec3d(x, y, 1);
    const cv::Vec3d point = ray * (distances[plane] / normals[plane].dot(ray));
    const cv::Vec3d q = k * (r * point + t);
    return cv::Point2d(q[0] / q[2], q[1] / q[2]);
  };
  Scene s;
  std::vector<std::pair<cv::Point2d, cv::Point2d>> truth;
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < perPlane; ++i) {
      const double x = u(rng), y = v(rng);
      const cv::Point2d q = project(x, y, plane);
      s.pairs.Add(x, y, q.x + noise(rng), q.y + noise(rng));
    }
  }
  s.inliers = s.pairs.main.rows;
  for (int i = 0; i < outliers; ++i) {
    const double x = u(rng), y = v(rng);
    const cv::Point2d q = project(x, y, i % 2);
    const double a = angle(rng), m = miss(rng);
    s.pairs.Add(x, y, q.x + m * std::cos(a), q.y + m * std::sin(a));
  }
  return s;
}

TEST(RansacPointTest, SyntheticTwoPlaneSceneWithOutliers) {
  for (uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ZQ_TEST_SEED=" + std::to_string(seed) +
                 " repeats it)");
    const Scene scene = MakeScene(seed, 150, 75);
    cv::Mat mainOut, auxOut;
    ASSERT_TRUE(RansacPoint::Ransac(scene.pairs.main, scene.pairs.aux, mainOut, auxOut, RANSAC_FH,
                                    true, false, 1.5f, 3.0f));
    int keptInliers = 0;
    int keptOutliers = 0;
    for (int i = 0; i < mainOut.rows; ++i) {
      const int id = static_cast<int>(mainOut.at<double>(i, 2));
      ASSERT_EQ(auxOut.at<double>(i, 2), id);
      // Rows are the input rows, copied whole.
      ASSERT_TRUE(SameBytes(mainOut.row(i), scene.pairs.main.row(id)));
      ASSERT_TRUE(SameBytes(auxOut.row(i), scene.pairs.aux.row(id)));
      (id < scene.inliers ? keptInliers : keptOutliers)++;
    }
    std::printf("seed %u: kept %d of %d true pairs, %d of 75 mismatches\n", seed, keptInliers,
                scene.inliers, keptOutliers);
    EXPECT_GE(keptInliers, 0.88 * scene.inliers);
    EXPECT_LE(keptOutliers, 4);
  }
}

// The two fits run on a team of two threads or one after the other: the
// same pairs either way. (Not a race test: the race detector does not see the
// OpenMP runtime's fork and join.)
TEST(RansacPointTest, SameResultWithOneOrTwoWorkers) {
  const Scene scene = MakeScene(11, 150, 75);
  const auto openCv = zqtest::ScopedThreadLimit::OpenCvOnly(1);
  const int team = omp_get_max_threads();
  cv::Mat firstMain, firstAux;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    omp_set_num_threads(threads);
    cv::Mat mainOut, auxOut;
    ASSERT_TRUE(RansacPoint::Ransac(scene.pairs.main, scene.pairs.aux, mainOut, auxOut, RANSAC_FH,
                                    true, true, 1.5f, 3.0f));
    if (firstMain.empty()) {
      firstMain = mainOut;
      firstAux = auxOut;
    } else {
      EXPECT_TRUE(SameBytes(mainOut, firstMain));
      EXPECT_TRUE(SameBytes(auxOut, firstAux));
    }
  }
  omp_set_num_threads(team);
}

}  // namespace
