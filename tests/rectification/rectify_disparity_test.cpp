// The disparity range of the optimised pair: the horizontal shift of the
// rectified views under the plain and the near-disparity rule, and the
// refinement of the smallest disparity on the textured dense-flow matches
// (its three outcomes, the vertical-error cut, the texture filter, the warps
// of the grey images and the coefficient path).

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapper/mapper.h"
#include "rectification/rectify_optimizer.h"

namespace {

// ---- Shift --------------------------------------------------------------------------------

TEST(ShiftDisparityTest, ShiftFollowsTheRule) {
  struct Case {
    const char* name;
    bool nearRule;
    float nearDisparity;
    float minDisparity;
    float shift;  // expected s
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"plain rule", false, 30.0f, 3.0f, 2.75f},
      {"plain rule, negative minimum", false, 30.0f, -1.0f, -1.25f},
      {"near rule above a quarter of the near disparity", true, 30.0f, 10.0f, 6.035f},
      {"near rule below a quarter", true, 30.0f, 5.0f, 0.0f},
      {"near rule at exactly a quarter", true, 30.0f, 7.5f, 0.0f},
      {"near rule, near disparity 40", true, 40.0f, 12.0f, 7.26f},
      {"near rule with a minimum of 0: plain rule", true, 30.0f, 0.0f, -0.25f},
      {"near rule with a negative minimum: plain rule", true, 30.0f, -2.0f, -2.25f},
      {"plain rule, NaN minimum", false, 30.0f, nan, nan},
      {"near rule, NaN minimum", true, 30.0f, nan, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::CameraPairParams pair;
    pair.near_disparity_ = c.nearDisparity;
    pair.min_disparity_ = c.minDisparity;
    pair.max_disparity_ = 20.0f;
    pair.opt_camera_main_ = (cv::Mat_<float>(3, 3) << 1000, 0, 640, 0, 1000, 360, 0, 0, 1);
    pair.rectify_aux_ =
        (cv::Mat_<float>(3, 3) << 1.01f, 0.02f, 5, -0.01f, 0.99f, 3, 1e-5f, -2e-5f, 1.0f);
    const cv::Mat km = pair.opt_camera_main_;
    const cv::Mat ha = pair.rectify_aux_;
    const cv::Mat kmBefore = km.clone();
    const cv::Mat haBefore = ha.clone();
    zq::ShiftDisparity(pair, c.nearRule);

    if (std::isnan(c.shift)) {
      EXPECT_TRUE(std::isnan(pair.min_disparity_));
      EXPECT_TRUE(std::isnan(pair.opt_camera_main_.at<float>(0, 2)));
      continue;
    }
    EXPECT_NEAR(pair.max_disparity_, 20.0f - c.shift, 1e-5f);
    EXPECT_NEAR(pair.min_disparity_, c.minDisparity - c.shift, 1e-5f);
    if (!c.nearRule || c.minDisparity <= 0.0f) {
      EXPECT_NEAR(pair.min_disparity_, 0.25f, 1e-6f);
    }
    // Row 0 gains s times row 2; rows 1 and 2 are unchanged.
    for (int col = 0; col < 3; ++col) {
      EXPECT_NEAR(pair.opt_camera_main_.at<float>(0, col),
                  kmBefore.at<float>(0, col) + c.shift * kmBefore.at<float>(2, col), 1e-3f);
      EXPECT_NEAR(pair.rectify_aux_.at<float>(0, col),
                  haBefore.at<float>(0, col) + c.shift * haBefore.at<float>(2, col), 1e-4f);
      for (int row = 1; row < 3; ++row) {
        EXPECT_EQ(pair.rectify_aux_.at<float>(row, col), haBefore.at<float>(row, col));
      }
    }
    EXPECT_EQ(pair.opt_camera_main_.type(), CV_32F);
    EXPECT_EQ(pair.rectify_aux_.type(), CV_32F);
    // The shift writes new matrices: whoever shared the old ones keeps them.
    EXPECT_EQ(cv::norm(km, kmBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(ha, haBefore, cv::NORM_INF), 0.0);
  }
}

// ---- Refinement of the smallest disparity ------------------------------------------------

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

cv::Mat NoiseImage() {
  cv::Mat img(kHeight, kWidth, CV_8U);
  cv::RNG rng(5);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  return img;
}

cv::Mat Translation(double tx, double ty) {
  return (cv::Mat_<float>(3, 3) << 1, 0, tx, 0, 1, ty, 0, 0, 1);
}

cv::Mat Ka() { return (cv::Mat_<float>(3, 3) << 1000, 0, 640, 0, 1000, 360, 0, 0, 1); }

struct FlowPair {
  double x, y;  // main point (camera coordinates)
  double d;     // disparity
  double dy;    // main y minus aux y
};

// Pairs spread over the frame; the first ones carry the disparities under
// test, the rest large ones that never reach the second and third rank.
std::vector<FlowPair> Pairs(const std::vector<double>& small) {
  std::vector<FlowPair> out;
  for (size_t i = 0; i < small.size(); ++i) {
    out.push_back({200.0 + 90.0 * i, 150.0 + 40.0 * i, small[i], 0.0});
  }
  for (int i = 0; i < 10; ++i) out.push_back({300.0 + 70.0 * i, 500.0 - 20.0 * i, 300.0 + i, 0.5});
  return out;
}

struct Frame {
  zq::RectifyOptimizeData data;
  zq::CameraPairParams pair;
};

// A frame whose grey images were warped by warpMain / warpAux and whose
// auxiliary points carry the distortion that coeffs (after prev) removes.
Frame MakeFrame(const std::vector<FlowPair>& pairs, float minDisparity,
                const cv::Mat& warpMain = Translation(0, 0),
                const cv::Mat& warpAux = Translation(0, 0),
                const cv::Mat& coeffs = cv::Mat::zeros(1, 8, CV_32F),
                const cv::Mat& prev = cv::Mat::zeros(1, 8, CV_32F)) {
  Frame f;
  cv::Mat main(static_cast<int>(pairs.size()), 3, CV_64F);
  cv::Mat aux(static_cast<int>(pairs.size()), 3, CV_64F);
  for (int i = 0; i < main.rows; ++i) {
    const FlowPair& p = pairs[i];
    main.at<double>(i, 0) = p.x;
    main.at<double>(i, 1) = p.y;
    main.at<double>(i, 2) = i;
    aux.at<double>(i, 0) = p.x - p.d;
    aux.at<double>(i, 1) = p.y - p.dy;
    aux.at<double>(i, 2) = i;
  }
  // The refinement undistorts with coeffs after distorting with prev: the
  // grey points are the camera points distorted with coeffs, undistorted
  // with prev.
  if (cv::countNonZero(coeffs) > 0) {
    aux = zq::Mapper::DistortPoints(aux, Ka(), coeffs);
    if (cv::countNonZero(prev) > 0) aux = zq::Mapper::UndistortPoints(aux, Ka(), prev);
  }
  zq::RectifyWarpParams& w = f.data.warp_params_;
  w.gray_aux_ = NoiseImage();
  w.warp_map_main_ = warpMain;
  w.warp_map_aux_ = warpAux;
  w.flow_points_main_ = zq::Mapper::TransformPoints(main, warpMain);
  w.flow_points_aux_ = zq::Mapper::TransformPoints(aux, warpAux);
  w.coeffs_aux_ = coeffs;
  w.prev_coeffs_aux_ = prev;
  f.pair.camera_aux_ = Ka();
  f.pair.focal_length_ = 1200.0f;
  f.pair.baseline_ = -20.0f;  // |f x b| = 24000
  f.pair.min_disparity_ = minDisparity;
  return f;
}

// |f b| = 24000 and an inlier minimum of 120: a textured minimum m of 50
// gives q = 342.9 (taken), 10 gives 218.2 (lowered by 24000 / 480 = 50), 130
// gives q < 0 (kept). m is the mean of the second and third smallest.
TEST(RefineMinDisparityTest, ThreeOutcomesOfTheRatio) {
  struct Case {
    const char* name;
    std::vector<double> small;
    float expected;
  };
  const Case cases[] = {
      {"close below: taken", {45.0, 49.0, 51.0}, 50.0f},
      {"far below: fixed step", {2.0, 9.0, 11.0}, 70.0f},
      {"above: kept", {129.0, 130.0, 130.0}, 120.0f},
      {"equal: kept", {100.0, 120.0, 120.0}, 120.0f},
      {"exactly at the limit 240: taken", {0.0, 20.0, 20.0}, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame(Pairs(c.small), 120.0f);
    const zq::CameraPairParams before = f.pair;
    zq::RefineMinDisparity(f.data, f.pair);
    EXPECT_FLOAT_EQ(f.pair.min_disparity_, c.expected);
    EXPECT_EQ(f.pair.max_disparity_, before.max_disparity_);
    EXPECT_EQ(f.pair.epipolar_error_, before.epipolar_error_);
  }
}

// Pairs whose rows differ by 2.0 or more sort to the end; 1.99 still counts.
TEST(RefineMinDisparityTest, BadlyAlignedPairsDoNotCount) {
  struct Case {
    const char* name;
    double dy;
    float expected;
  };
  const Case cases[] = {
      {"vertical error 2.0", 2.0, 50.0f},
      {"vertical error -2.5", -2.5, 50.0f},
      {"vertical error 1.99", 1.99, 47.0f},  // ranks 2, 3: 45 and 49
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FlowPair> pairs = Pairs({45.0, 49.0, 51.0});
    pairs.push_back({900.0, 300.0, 0.0, c.dy});
    Frame f = MakeFrame(pairs, 120.0f);
    zq::RefineMinDisparity(f.data, f.pair);
    EXPECT_FLOAT_EQ(f.pair.min_disparity_, c.expected);
  }
}

// Pairs on untextured parts of the auxiliary grey image are left out.
TEST(RefineMinDisparityTest, OnlyTexturedPairsCount) {
  std::vector<FlowPair> pairs = Pairs({45.0, 49.0, 51.0});
  pairs.push_back({1100.0, 650.0, 1.0, 0.0});  // lands on the flat corner below
  Frame f = MakeFrame(pairs, 120.0f);
  f.data.warp_params_.gray_aux_(cv::Rect(1000, 600, 280, 120)).setTo(77);
  zq::RefineMinDisparity(f.data, f.pair);
  EXPECT_FLOAT_EQ(f.pair.min_disparity_, 50.0f);
  // The same pair on texture ranks first and moves the minimum.
  Frame g = MakeFrame(pairs, 120.0f);
  zq::RefineMinDisparity(g.data, g.pair);
  EXPECT_FLOAT_EQ(g.pair.min_disparity_, 47.0f);
}

// The grey images' warps are undone, the turn applied to the main points and
// rectify_aux_ to the auxiliary ones; with self-calibrated coefficients the
// auxiliary points are first re-distorted with the previous ones and
// undistorted with the new ones.
TEST(RefineMinDisparityTest, PointsReturnToTheRectifiedFrame) {
  cv::Mat k = cv::Mat::zeros(1, 8, CV_32F);
  k.at<float>(0) = -0.08f;
  k.at<float>(1) = 0.02f;
  cv::Mat prev = cv::Mat::zeros(1, 8, CV_32F);
  prev.at<float>(0) = 0.03f;
  struct Case {
    const char* name;
    cv::Mat warpMain, warpAux, coeffs, prev;
    float minDisparity;  // expected
  };
  const Case cases[] = {
      {"no warps", Translation(0, 0), Translation(0, 0), cv::Mat::zeros(1, 8, CV_32F),
       cv::Mat::zeros(1, 8, CV_32F), 50.0f},
      {"translated grey images", Translation(5, 1), Translation(-3, 1),
       cv::Mat::zeros(1, 8, CV_32F), cv::Mat::zeros(1, 8, CV_32F), 50.0f},
      {"new coefficients", Translation(5, 1), Translation(-3, 1), k, cv::Mat::zeros(1, 8, CV_32F),
       50.0f},
      {"new after previous coefficients", Translation(0, 0), Translation(2, 0), k, prev, 50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = MakeFrame(Pairs({45.0, 49.0, 51.0}), 120.0f, c.warpMain, c.warpAux, c.coeffs, c.prev);
    zq::RefineMinDisparity(f.data, f.pair);
    EXPECT_NEAR(f.pair.min_disparity_, c.minDisparity, 1e-3f);
  }

  // rectify_aux_ and the turn take part: the aux points move 4 pixels left,
  // the main points 1 pixel right.
  Frame f = MakeFrame(Pairs({45.0, 49.0, 51.0}), 120.0f);
  f.pair.rectify_aux_ = Translation(-4, 0);
  f.pair.turn_ = Translation(1, 0);
  zq::RefineMinDisparity(f.data, f.pair);
  EXPECT_FLOAT_EQ(f.pair.min_disparity_, 55.0f);

  // Distorted points without coefficients in the record stay distorted: the
  // ranks move, so the coefficient path above is what brought them back.
  Frame g = MakeFrame(Pairs({45.0, 49.0, 51.0}), 120.0f, Translation(0, 0), Translation(0, 0), k);
  g.data.warp_params_.coeffs_aux_ = cv::Mat::zeros(1, 8, CV_32F);
  zq::RefineMinDisparity(g.data, g.pair);
  EXPECT_GT(std::abs(g.pair.min_disparity_ - 50.0f), 0.5f);
}

// Too few matches for the second and third rank leave the minimum.
TEST(RefineMinDisparityTest, TooFewMatchesKeepTheMinimum) {
  const std::vector<FlowPair> two = {{200, 200, 10, 0}, {400, 300, 11, 0}};
  Frame f = MakeFrame(two, 120.0f);
  zq::RefineMinDisparity(f.data, f.pair);
  EXPECT_EQ(f.pair.min_disparity_, 120.0f);
  Frame e = MakeFrame({}, 120.0f);
  e.data.warp_params_.flow_points_main_ = cv::Mat();
  e.data.warp_params_.flow_points_aux_ = cv::Mat();
  zq::RefineMinDisparity(e.data, e.pair);
  EXPECT_EQ(e.pair.min_disparity_, 120.0f);
}

}  // namespace
