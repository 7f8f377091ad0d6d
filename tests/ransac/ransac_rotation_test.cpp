// Rotation-homography filter: refused input, the residual function, the
// inlier threshold rule, filtering in place, and a synthetic camera pair with
// a known rotation, noise and outliers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "ransac/ransac_point.h"
#include "solver/optimizer.h"
#include "support/camera_pair_scene.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::RansacPoint;
using zqtest::CameraPairScene;
using zqtest::SameBytes;
using zqtest::ScenePairs;

constexpr char kTag[] = "zqlog/dc_common";
constexpr float kBaseThreshold = 0.99f;

const cv::Mat kEye = cv::Mat::eye(3, 3, CV_64F);

cv::Mat Camera(double f, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
}

std::vector<double> Ids(const cv::Mat& points) {
  std::vector<double> ids;
  for (int i = 0; i < points.rows; ++i) ids.push_back(points.at<double>(i, 2));
  return ids;
}

// Pairs seen by one and the same camera (main point = auxiliary point) moved
// vertically in the auxiliary view: for every entry of `offsets` a position,
// seen twice, once with +offset and once with -offset. The rotation model
// cannot absorb such symmetric offsets, so the mean residual of its fit is
// the mean of |offset| (to well below a percent).
ScenePairs SymmetricOffsets(const std::vector<double>& offsets, uint32_t seed,
                            const cv::Rect& region = cv::Rect(40, 40, 1200, 640)) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(region.x, region.x + region.width);
  std::uniform_real_distribution<double> uy(region.y, region.y + region.height);
  ScenePairs p;
  for (double d : offsets) {
    const double x = ux(rng);
    const double y = uy(rng);
    for (double sign : {1.0, -1.0}) {
      const double id = p.main.rows;
      const cv::Mat m = (cv::Mat_<double>(1, 3) << x, y, id);
      const cv::Mat a = (cv::Mat_<double>(1, 3) << x, y + sign * d, id);
      p.main.push_back(m);
      p.aux.push_back(a);
    }
  }
  return p;
}

// ---- Refused input -----------------------------------------------------------------

TEST(RansacRotationTest, RefusedInputLeavesTheOutputs) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const cv::Mat k = Camera(1000, 640, 360);
  const ScenePairs good = zqtest::MakeScenePairs(CameraPairScene(), 20, 0.0, 1);
  const ScenePairs eight = zqtest::MakeScenePairs(CameraPairScene(), 8, 0.0, 2);
  cv::Mat floats;
  good.main.convertTo(floats, CV_32F);
  struct Case {
    const char* name;
    cv::Mat mainK, auxK, e;
    cv::Mat main, aux;
    const char* text;
  };
  const Case cases[] = {
      // The camera check comes first: bad points are not looked at then.
      {"first K 3 x 4", cv::Mat::eye(3, 4, CV_64F), k, kEye, eight.main, eight.aux,
       "input K error."},
      {"second K 3 x 4", k, cv::Mat::eye(3, 4, CV_64F), kEye, good.main, good.aux,
       "input K error."},
      {"K sizes differ", k, cv::Mat::eye(4, 4, CV_64F), kEye, good.main, good.aux,
       "input K error."},
      {"E 2 x 2", k, k, cv::Mat::eye(2, 2, CV_64F), good.main, good.aux, "input K error."},
      {"E 3 x 4", k, k, cv::Mat::eye(3, 4, CV_64F), good.main, good.aux, "input K error."},
      {"3-channel K", cv::Mat(3, 3, CV_64FC3, cv::Scalar::all(1)), k, kEye, good.main, good.aux,
       "input K error."},
      {"8 pairs", k, k, kEye, eight.main, eight.aux, "input points error."},
      {"row counts differ", k, k, kEye, good.main, good.aux.rowRange(0, 12), "input points error."},
      {"2 columns", k, k, kEye, good.main.colRange(0, 2).clone(), good.aux.colRange(0, 2).clone(),
       "input points error."},
      {"32-bit floats", k, k, kEye, floats, floats, "input points error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    cv::Mat mainOut = (cv::Mat_<double>(1, 3) << 7, 7, 7);
    cv::Mat auxOut = mainOut.clone();
    EXPECT_FALSE(RansacPoint::RansacKRK(c.mainK, c.auxK, c.main, c.aux, mainOut, auxOut, c.e,
                                        kBaseThreshold));
    EXPECT_EQ(mainOut.rows, 1);
    EXPECT_EQ(mainOut.at<double>(0, 0), 7);
    EXPECT_EQ(auxOut.rows, 1);
    const zq_platform::LogRecord* r = logs.Find(c.text, 6, kTag);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text.rfind("[RP][", 0), 0u) << r->text;
    EXPECT_EQ(logs.Count("[RP]"), 1u);
  }
}

// A pair set with a coordinate that is not a number or infinite: the fit has
// no finite error, which is a failed fit (an infinite error never grows, so
// the solver's own verdict would pass it).
TEST(RansacRotationTest, NonFiniteFitIsAFailure) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const CameraPairScene scene;
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    ScenePairs p = zqtest::MakeScenePairs(scene, 60, 0.2, 3);
    p.main.at<double>(17, 1) = bad;
    cv::Mat main = p.main.clone();
    cv::Mat aux = p.aux.clone();
    logs.Clear();
    EXPECT_FALSE(RansacPoint::RansacKRK(cv::Mat(scene.mainK), cv::Mat(scene.auxK), main, aux, main,
                                        aux, kEye, kBaseThreshold));
    EXPECT_NE(logs.Find("ransac KRK opt fail.", 3, kTag), nullptr);
    // In place, and untouched.
    EXPECT_EQ(main.rows, 60);
    EXPECT_EQ(aux.rows, 60);
    EXPECT_TRUE(SameBytes(aux, p.aux));
  }
}

// ---- Residual function -------------------------------------------------------------

TEST(RansacRotationTest, ResidualClampsIntoTheBoundsAndRecordsTheMeanRow) {
  // Starting intrinsics f0 = 1000, cx0 = 640, cy0 = 480: f within [850, 1150],
  // cx within [544, 736], cy within [408, 552], rotations within +-0.4.
  const double lower[6] = {850, 544, 408, -0.4, -0.4, -0.4};
  const double upper[6] = {1150, 736, 552, 0.4, 0.4, 0.4};
  // E = I, auxiliary camera = the model camera at the clamped values: the
  // residual is the row difference of the points.
  struct Case {
    const char* name;
    double x[6];
    double clamped[6];
  };
  const Case cases[] = {
      {"inside", {1000, 640, 480, 0, 0, 0}, {1000, 640, 480, 0, 0, 0}},
      {"above", {2000, 900, 1000, 1, 0.5, 0.41}, {1150, 736, 552, 0.4, 0.4, 0.4}},
      {"below", {10, -5, 0, -1, -0.5, -3}, {850, 544, 408, -0.4, -0.4, -0.4}},
  };
  const double main[3 * 3] = {100, 200, 0, 300, 410, 1, 500, 600, 2};
  const double aux[3 * 3] = {100, 201, 0, 300, 400, 1, 500, 603, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x[6];
    std::copy(c.x, c.x + 6, x);
    const cv::Mat auxK = Camera(c.clamped[0], c.clamped[1], c.clamped[2]);
    cv::Mat model = kEye.clone();
    model.push_back(auxK);
    model.push_back(auxK);
    int counts[2] = {1, 3};
    int m = 3;
    int n = 6;
    int flag = 1;
    double fvec[3] = {};
    zq::SolveErrorRecord record;
    RansacPoint::KRKResidual(&m, &n, x, fvec, &flag, &record, const_cast<double*>(lower),
                             const_cast<double*>(upper), counts, model.ptr<double>(),
                             const_cast<double*>(main), const_cast<double*>(aux), nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(x[i], c.clamped[i]) << i;
    EXPECT_EQ(flag, 6);
    if (c.clamped[3] == 0) {
      // Rows: 200 - 201, 410 - 400, 600 - 603, signed.
      EXPECT_NEAR(fvec[0], -1.0, 1e-9);
      EXPECT_NEAR(fvec[1], 10.0, 1e-9);
      EXPECT_NEAR(fvec[2], -3.0, 1e-9);
      EXPECT_NEAR(record[zq::SolveErrorRecord::kFirst1], 14.0 / 3.0, 1e-9);
    }
  }
}

TEST(RansacRotationTest, AsDoubleMatIsADeepCopy) {
  cv::Mat f = (cv::Mat_<float>(2, 2) << 1.5f, 2, 3, 4);
  cv::Mat d = RansacPoint::AsDoubleMat(f);
  EXPECT_EQ(d.type(), CV_64FC1);
  EXPECT_EQ(d.at<double>(0, 0), 1.5);
  cv::Mat same = RansacPoint::AsDoubleMat(d);
  same.at<double>(0, 0) = 9;
  EXPECT_EQ(d.at<double>(0, 0), 1.5);
}

// ---- Threshold rule ----------------------------------------------------------------

// Threshold = 1.25 x the fit's mean residual e, clamped into [0.99, 2.97].
TEST(RansacRotationTest, InlierThresholdFollowsTheFitError) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const cv::Mat k = Camera(1000, 640, 360);
  struct Case {
    const char* name;
    std::vector<double> offsets;
    int kept;  // pairs kept, the first `kept` ids
  };
  auto repeat = [](std::initializer_list<std::pair<int, double>> groups) {
    std::vector<double> v;
    for (const auto& g : groups) v.insert(v.end(), static_cast<size_t>(g.first), g.second);
    return v;
  };
  const Case cases[] = {
      // e = 0.5: threshold 0.99, everything kept.
      {"e 0.5", repeat({{60, 0.5}}), 120},
      // e = 1.0: threshold 1.25 (the base 0.99 would keep nothing).
      {"e 1.0", repeat({{60, 1.0}}), 120},
      // e = 0.35: threshold clamped up to 0.99, the 0.95 pairs stay.
      {"e 0.35", repeat({{80, 0.2}, {20, 0.95}}), 200},
      // e = 1.5: threshold 1.875, the 2.0 pairs go.
      {"e 1.5", repeat({{50, 1.0}, {50, 2.0}}), 100},
      // e = 2.5: threshold clamped down to 2.97, everything kept.
      {"e 2.5", repeat({{60, 2.5}}), 120},
      // e = 4.0: threshold 2.97, nothing kept.
      {"e 4.0", repeat({{60, 4.0}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScenePairs p = SymmetricOffsets(c.offsets, 5);
    cv::Mat mainOut, auxOut;
    logs.Clear();
    EXPECT_EQ(RansacPoint::RansacKRK(k, k, p.main, p.aux, mainOut, auxOut, kEye, kBaseThreshold),
              c.kept >= 9);
    ASSERT_EQ(mainOut.rows, c.kept);
    ASSERT_EQ(auxOut.rows, c.kept);
    std::vector<double> expected(static_cast<size_t>(c.kept));
    for (int i = 0; i < c.kept; ++i) expected[static_cast<size_t>(i)] = i;
    EXPECT_EQ(Ids(mainOut), expected);
    EXPECT_EQ(Ids(auxOut), expected);
    EXPECT_EQ(logs.Find("ransac KRK points number < 9.", 3, kTag) != nullptr, c.kept < 9);
  }
}

// ---- Whole pairs -------------------------------------------------------------------

// Identical views: every residual is zero at the start, every pair passes, and
// outputs that are the inputs are replaced (here by the same rows). The points
// sit within 300 x 200 pixels of the principal point: the solver's verdict
// takes the smaller error of the last two evaluations, here the Jacobian
// probes of the pan and the roll, and a probe of the pan moves rows by
// (x - cx)(y - cy) / f x 1e-3, which must stay below the verdict's 0.05.
TEST(RansacRotationTest, IdenticalViewsPassWhole) {
  const cv::Mat k = Camera(1000, 640, 360);
  const ScenePairs p =
      SymmetricOffsets(std::vector<double>(20, 0.0), 6, cv::Rect(340, 160, 600, 400));
  cv::Mat main = p.main.clone();
  cv::Mat aux = p.main.clone();
  EXPECT_TRUE(RansacPoint::RansacKRK(k, k, main, aux, main, aux, kEye, kBaseThreshold));
  EXPECT_TRUE(SameBytes(main, p.main));
  EXPECT_TRUE(SameBytes(aux, p.main));
}

// Recovers the parameters of the solve that RansacKRK runs, on the same
// inputs, through its residual function.
struct KrkFit {
  double x[6];
  int code;
  float error;
};

KrkFit SolveKrk(const cv::Mat& mainK, const cv::Mat& auxK, const cv::Mat& e, const ScenePairs& p) {
  const double f0 = mainK.at<double>(0, 0);
  const double cx0 = mainK.at<double>(0, 2);
  const double cy0 = mainK.at<double>(1, 2);
  KrkFit fit{{f0, cx0, cy0, 0, 0, 0}, 0, 0};
  double lower[6] = {0.85 * f0, 0.85 * cx0, 0.85 * cy0, -0.4, -0.4, -0.4};
  double upper[6] = {1.15 * f0, 1.15 * cx0, 1.15 * cy0, 0.4, 0.4, 0.4};
  cv::Mat model = e.clone();
  model.push_back(mainK);
  model.push_back(auxK);
  int counts[2] = {1, p.main.rows};
  zq::Optimizer optimizer;
  fit.code = optimizer.Solve(&RansacPoint::KRKResidual, fit.x, p.main.rows, 6, lower, upper, counts,
                             model.ptr<double>(), const_cast<double*>(p.main.ptr<double>()),
                             const_cast<double*>(p.aux.ptr<double>()));
  fit.error = optimizer.GetError(0);
  return fit;
}

// Known rotation between two cameras with different intrinsics, the baseline
// along x or turned by 0.1 rad (E = the turn that levels it), 0.5 pixel of
// noise and 15 % outliers moved 8 to 40 pixels off their row: the outliers go,
// nearly every clean pair stays, and the fit finds the rotation.
TEST(RansacRotationTest, SyntheticRotationWithNoiseAndOutliers) {
  struct Case {
    const char* name;
    double baselineAngle;
    cv::Vec3d rotation;
  };
  const Case cases[] = {
      {"level baseline", 0.0, {0.012, -0.02, 0.015}},
      {"turned baseline", 0.1, {-0.03, 0.01, -0.02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPairScene scene;
    scene.baselineAngle = c.baselineAngle;
    scene.rotation = c.rotation;
    const int count = 340;
    const int outliers = 60;
    ScenePairs p = zqtest::MakeScenePairs(scene, count + outliers, 0.5, 11);
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> offset(8.0, 40.0);
    // Every sixth-or-so pair, spread over the index range, becomes an outlier.
    std::vector<bool> isOutlier(static_cast<size_t>(p.main.rows), false);
    for (int k = 0; k < outliers; ++k) {
      const int i = 3 + k * (count + outliers) / outliers;
      isOutlier[static_cast<size_t>(i)] = true;
      p.aux.at<double>(i, 1) += (k % 2 ? 1.0 : -1.0) * offset(rng);
    }
    const cv::Mat mainK(scene.mainK);
    const cv::Mat auxK(scene.auxK);
    const cv::Mat turn(scene.Turn());

    // In place, as the feature step calls it; the inputs are views of wider
    // matrices (not continuous), which must not matter.
    cv::Mat wideMain, wideAux;
    cv::hconcat(p.main, cv::Mat::zeros(p.main.rows, 1, CV_64F), wideMain);
    cv::hconcat(p.aux, cv::Mat::zeros(p.aux.rows, 1, CV_64F), wideAux);
    cv::Mat main = wideMain.colRange(0, 3);
    cv::Mat aux = wideAux.colRange(0, 3);
    ASSERT_FALSE(main.isContinuous());
    ASSERT_TRUE(RansacPoint::RansacKRK(mainK, auxK, main, aux, main, aux, turn, kBaseThreshold));

    int keptInliers = 0;
    int keptOutliers = 0;
    for (double id : Ids(main)) {
      if (isOutlier[static_cast<size_t>(id)]) {
        ++keptOutliers;
      } else {
        ++keptInliers;
      }
    }
    EXPECT_EQ(keptOutliers, 0);
    EXPECT_GE(keptInliers, count * 97 / 100);
    for (int i = 0; i < main.rows; ++i) {
      const int id = static_cast<int>(main.at<double>(i, 2));
      ASSERT_EQ(aux.at<double>(i, 2), id);
      EXPECT_EQ(main.at<double>(i, 0), p.main.at<double>(id, 0));
      EXPECT_EQ(aux.at<double>(i, 1), p.aux.at<double>(id, 1));
    }

    // The same solve on the clean pairs recovers the rotation; the pan (ry)
    // is seen only through perspective and so is the loosest.
    ScenePairs clean;
    for (int i = 0; i < p.main.rows; ++i) {
      if (isOutlier[static_cast<size_t>(i)]) continue;
      clean.main.push_back(p.main.row(i));
      clean.aux.push_back(p.aux.row(i));
    }
    const KrkFit withOutliers = SolveKrk(mainK, auxK, turn, p);
    const KrkFit fit = SolveKrk(mainK, auxK, turn, clean);
    EXPECT_EQ(fit.code, 0);
    std::printf(
        "[ rotation ] %s: true r = (%.4f, %.4f, %.4f), fitted (%.4f, %.4f, %.4f) on the clean "
        "pairs, (%.4f, %.4f, %.4f) on all; f %.1f (true %.1f); mean |dy| %.3f px (all pairs "
        "%.3f px); kept %d of %d clean, %d of %d outliers\n",
        c.name, c.rotation[0], c.rotation[1], c.rotation[2], fit.x[3], fit.x[4], fit.x[5],
        withOutliers.x[3], withOutliers.x[4], withOutliers.x[5], fit.x[0], scene.mainK(0, 0),
        fit.error, withOutliers.error, keptInliers, count, keptOutliers, outliers);
    EXPECT_NEAR(fit.x[3], c.rotation[0], 2e-3);
    EXPECT_NEAR(fit.x[5], c.rotation[2], 2e-3);
    EXPECT_NEAR(fit.x[4], c.rotation[1], 2e-2);
    EXPECT_LT(fit.error, 0.35f);
  }
}

}  // namespace
