// The six-parameter motion model and its RANSAC: the fit of three points,
// the inlier test at the threshold, planted inliers and outliers under
// injected seeds, the earliest of equal trials, and the refusals (no score,
// too few inliers, the 0.1 bound widened to double).
#include "engines/coc/motion_ransac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engines/coc/coc_codes.h"
#include "engines/coc/coc_test_support.h"
#include "engines/coc/motion_fit_model.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using coctest::Camera;
using coctest::Motion;

// The default camera: 320 x 240 pixels, focal length 250, centre (160, 120). Every point set and
// model in these tests uses it, so projection and fit agree.
const Camera kCamera;
// All six parameters are non-zero and no two are equal, so a dropped, swapped or sign-flipped one
// shows up in ExpectMotion.
const Motion kMotion{0.01f, -0.008f, 0.012f, 0.4f, -0.3f, 0.6f};

// The intrinsics have to be those of kCamera, because ExactPoints projects with them; only the
// threshold varies between tests.
zq::MotionParams Params(float threshold = 1.2f) {
  zq::MotionParams p;
  p.fu = kCamera.fu;
  p.fv = kCamera.fv;
  p.cx = kCamera.cx;
  p.cy = kCamera.cy;
  p.baseline = 10.0f;
  p.inlier_threshold = threshold;
  return p;
}

// Fits the first three points only, so `p` needs at least three and a test that spoils a point
// must pick index 3 or later to keep the fit exact.
zq::MotionFitModel ModelOf(const std::vector<zq::MotionPoint>& p) {
  return zq::MotionFitModel(p[0], p[1], p[2], kCamera.fu, kCamera.fv, kCamera.cx, kCamera.cy,
                            10.0f);
}

// Translations get 100 times the tolerance of the angles: at depths of 40 to 120, an angle error
// of 1e-4 shifts a point by about 0.01, which a translation error of that size can offset. A wrong
// size ends only this helper, not the calling test.
void ExpectMotion(const std::vector<float>& params, const Motion& m, float tolerance) {
  ASSERT_EQ(params.size(), 6u);
  EXPECT_NEAR(params[0], m.wx, tolerance);
  EXPECT_NEAR(params[1], m.wy, tolerance);
  EXPECT_NEAR(params[2], m.wz, tolerance);
  EXPECT_NEAR(params[3], m.tx, tolerance * 100);
  EXPECT_NEAR(params[4], m.ty, tolerance * 100);
  EXPECT_NEAR(params[5], m.tz, tolerance * 100);
}

// Exact float comparison works because the points compared are copies, never recomputed. u and v
// are left out since they follow from X, Y, Z and the camera.
bool SamePoint(const zq::MotionPoint& a, const zq::MotionPoint& b) {
  return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.u_cur == b.u_cur && a.v_cur == b.v_cur;
}

TEST(MotionFitModel, ThreePointsGiveTheMotionAndReprojectTheRest) {
  const std::vector<zq::MotionPoint> points = coctest::ExactPoints(kCamera, kMotion, 30);
  const zq::MotionFitModel model = ModelOf(points);
  ExpectMotion(model.GetParams(), kMotion, 1e-4f);
  const std::array<float, 9> k = {kCamera.fu, 0, kCamera.cx, 0, kCamera.fv, kCamera.cy, 0, 0, 1};
  EXPECT_EQ(model.K(), k);
  EXPECT_EQ(model.baseline(), 10.0f);
  // 27 of these 30 points took no part in the fit, so this checks that the motion carries over to
  // them.
  for (const zq::MotionPoint& p : points) EXPECT_LT(model.GetError(p), 0.01f);

  std::vector<zq::MotionPoint> inliers, outliers;
  const zq::MotionFitModel::Score score = model.Evaluate(points, &inliers, &outliers, 1.2f);
  EXPECT_EQ(score.inliers, 30);
  EXPECT_EQ(score.ratio, 1.0f);
  EXPECT_EQ(inliers.size(), 30u);
  EXPECT_TRUE(outliers.empty());
}

TEST(MotionFitModel, AnErrorEqualToTheThresholdIsAnOutlier) {
  std::vector<zq::MotionPoint> points = coctest::ExactPoints(kCamera, kMotion, 6);
  cv::RNG rng(3);
  // Index 4 lies outside the fitted sample, so the model stays exact and the 10 to 40 pixel offset
  // appears almost whole in this point's error.
  points[4] = coctest::Disturbed(points[4], rng);
  const zq::MotionFitModel model = ModelOf(points);
  // Taking the threshold from the model's own error makes the two values bitwise equal, which a
  // hand-written constant could not guarantee.
  const float atThreshold = model.GetError(points[4]);
  ASSERT_GT(atThreshold, 5.0f);

  std::vector<zq::MotionPoint> inliers, outliers;
  zq::MotionFitModel::Score score = model.Evaluate(points, &inliers, &outliers, atThreshold);
  EXPECT_EQ(score.inliers, 5);
  EXPECT_FLOAT_EQ(score.ratio, 5.0f / 6.0f);
  ASSERT_EQ(outliers.size(), 1u);
  EXPECT_TRUE(SamePoint(outliers[0], points[4]));
  // Inliers keep the input order.
  ASSERT_EQ(inliers.size(), 5u);
  EXPECT_TRUE(SamePoint(inliers[3], points[3]));
  // With point 4 removed the inliers are 0, 1, 2, 3, 5, so slot 4 holds point 5.
  EXPECT_TRUE(SamePoint(inliers[4], points[5]));

  // One float step above the error turns the same point into an inlier. Both list pointers may be
  // null when only the score is wanted.
  score = model.Evaluate(points, nullptr, nullptr, std::nextafter(atThreshold, 1e9f));
  EXPECT_EQ(score.inliers, 6);
  // An empty set has to give ratio 0, not the NaN of 0 / 0.
  EXPECT_EQ(model.Evaluate({}, nullptr, nullptr, 1.2f).ratio, 0.0f);
}

TEST(MotionFitModel, DegenerateSampleScoresLow) {
  std::vector<zq::MotionPoint> points = coctest::ExactPoints(kCamera, kMotion, 20);
  // One point used three times gives two independent equations for six unknowns. The model must
  // still hold six values, but they need not fit the other points.
  const zq::MotionFitModel model(points[0], points[0], points[0], kCamera.fu, kCamera.fv,
                                 kCamera.cx, kCamera.cy, 10.0f);
  ASSERT_EQ(model.GetParams().size(), 6u);
  const zq::MotionFitModel::Score score = model.Evaluate(points, nullptr, nullptr, 1.2f);
  EXPECT_LT(score.inliers, 20);
}

TEST(MotionRansac, PlantedInliersAndOutliersUnderInjectedSeeds) {
  // 70 points of one motion and 30 thrown off, mixed.
  std::vector<zq::MotionPoint> points = coctest::ExactPoints(kCamera, kMotion, 100);
  cv::RNG rng(17);
  std::vector<bool> planted(points.size(), true);
  // Spoils indices 2, 5 and 7 of each ten (12, 15 and 17 for i = 10), 30 of 100 in total.
  for (size_t i = 0; i < points.size(); i += 10) {
    for (size_t j : {i + 2, i + 5, i + 7}) {
      points[j] = coctest::Disturbed(points[j], rng);
      planted[j] = false;
    }
  }
  std::vector<zq::MotionPoint> inlierPoints;
  for (size_t i = 0; i < points.size(); ++i) {
    if (planted[i]) inlierPoints.push_back(points[i]);
  }

  // About a third of all three-point samples are free of outliers (0.7 cubed is 0.34), so 50
  // trials practically always include one, whatever the seed.
  for (uint32_t seed : {1u, 2u, 7u, 1234u, 0xDEADBEEFu}) {
    SCOPED_TRACE(seed);
    zq::MotionRansac ransac(Params(), seed);
    ASSERT_EQ(ransac.Estimate(points), zq::coc::kOk);
    EXPECT_EQ(ransac.GetTrialCount(), 50u);
    EXPECT_FLOAT_EQ(ransac.GetBestScore(), 0.7f);
    ASSERT_NE(ransac.GetBestModel(), nullptr);
    ExpectMotion(ransac.GetBestModel()->GetParams(), kMotion, 1e-4f);
    const std::vector<zq::MotionPoint>& inliers = ransac.GetBestInliers();
    ASSERT_EQ(inliers.size(), inlierPoints.size());
    for (size_t i = 0; i < inliers.size(); ++i) EXPECT_TRUE(SamePoint(inliers[i], inlierPoints[i]));

    // The same seed repeats the estimate trial for trial.
    zq::MotionRansac again(Params(), seed);
    ASSERT_EQ(again.Estimate(points), zq::coc::kOk);
    EXPECT_EQ(again.GetBestTrial(), ransac.GetBestTrial());
    // Exact equality of the parameters holds only while the seed alone decides the samples.
    EXPECT_EQ(again.GetBestModel()->GetParams(), ransac.GetBestModel()->GetParams());
  }
  // Seeded from the random device.
  zq::MotionRansac device(Params());
  EXPECT_EQ(device.Estimate(points), zq::coc::kOk);
  EXPECT_FLOAT_EQ(device.GetBestScore(), 0.7f);
}

TEST(MotionRansac, EarliestOfEqualTrialsWins) {
  // Every sample of an exact point set scores 1.
  const std::vector<zq::MotionPoint> points = coctest::ExactPoints(kCamera, kMotion, 25);
  zq::MotionRansac ransac(Params(), 5u);
  ASSERT_EQ(ransac.Estimate(points), zq::coc::kOk);
  // Trials count from 0. All tie at score 1, so a later trial may replace the best only with a
  // strictly higher score; accepting ties would report the last one.
  EXPECT_EQ(ransac.GetBestTrial(), 0);
  EXPECT_EQ(ransac.GetBestScore(), 1.0f);
  EXPECT_EQ(ransac.GetBestInliers().size(), 25u);
}

TEST(MotionRansac, RefusalsAnswer1307) {
  zqtest::LogLevelScope level(6);
  const std::vector<zq::MotionPoint> exact = coctest::ExactPoints(kCamera, kMotion, 40);
  struct Case {
    const char* name;
    std::vector<zq::MotionPoint> points;
    float threshold;
    // The score survives a refusal: with three points it stays 1 although no model or inliers are
    // kept.
    float bestScore;  // after the estimate
  } cases[] = {
      // No point's error is below 0: a best score of 0 never wins.
      {"zero threshold", exact, 0.0f, 0.0f},
      // Three points: every trial draws them all and scores 1, with 3 inliers.
      {"three points", {exact[0], exact[1], exact[2]}, 1.2f, 1.0f},
      {"two points", {exact[0], exact[1]}, 1.2f, 0.0f},
      {"no points", {}, 1.2f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps an earlier case's message from satisfying the search
    // below.
    zqtest::ScopedLogCapture logs;
    zq::MotionRansac ransac(Params(c.threshold), 9u);
    EXPECT_EQ(ransac.Estimate(c.points), zq::coc::kNoMotionModel);
    EXPECT_EQ(ransac.GetBestScore(), c.bestScore);
    EXPECT_EQ(ransac.GetBestModel(), nullptr);
    EXPECT_TRUE(ransac.GetBestInliers().empty());
    // std::to_string prints six decimals, so a score of 1 is searched for as "1.000000".
    const std::string text =
        "Estimate error. mBestModelScore=" + std::to_string(static_cast<double>(c.bestScore));
    EXPECT_NE(logs.Find(text, 6, coctest::LogTag("DT").c_str()), nullptr) << text;
  }
}

// Two conditions must both hold: a score above the bound and at least 4 inliers. Three points
// always fit their own model, so 3 inliers are refused even at score 1. As a float, 0.1 is about
// 0.1000000015, which passes against the double 0.1; the next float below does not, even with 10
// inliers.
TEST(MotionRansac, AcceptanceWidensTheScoreToDouble) {
  struct Case {
    float score;
    int inliers;
    bool accepted;
  } cases[] = {
      // 4 of 40: the float nearest 0.1 lies just above it.
      {4.0f / 40.0f, 4, true}, {std::nextafter(0.1f, 0.0f), 10, false},
      {0.5f, 4, true},         {0.5f, 3, false},
      {1.0f, 3, false},        {0.0f, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.score << " with " << c.inliers);
    EXPECT_EQ(zq::MotionRansac::Accepts(c.score, c.inliers), c.accepted);
  }
}

}  // namespace
