// Self-calibration of the auxiliary lens distortion: recovery of k1 and k2
// from synthetically distorted points, the spread gate, the slot table with
// its score and blending, the residual function, and fits that must not pass.

#include "rectification/self_calibration.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/camera_pair_scene.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::SelfCalibData;
using zqtest::CameraPairScene;
using zqtest::SameBytes;
using zqtest::ScenePairs;

constexpr char kTag[] = "zqlog/dc_rectification";
constexpr char kFailText[] = "compute the aux camera coeff fail.";

cv::Mat Coeffs(double k1, double k2) {
  cv::Mat v = cv::Mat::zeros(1, 8, CV_32F);
  v.at<float>(0, 0) = static_cast<float>(k1);
  v.at<float>(0, 1) = static_cast<float>(k2);
  return v;
}

bool IsZeroVector(const cv::Mat& v) {
  return v.rows == 1 && v.cols == 8 && v.type() == CV_32F && cv::countNonZero(v) == 0;
}

struct CalibResult {
  bool ok = false;
  cv::Mat main;
  cv::Mat aux;
};

CalibResult Calibrate(SelfCalibData& data, const CameraPairScene& s, const cv::Mat& mainPoints,
                      const cv::Mat& auxPoints) {
  CalibResult r;
  // Stale values in the outputs: the call starts from zeros.
  r.main = Coeffs(5, 5);
  r.aux = Coeffs(5, 5);
  r.ok = zq::SelfCalibrate(data, cv::Mat(s.Turn()), cv::Mat(s.mainK), cv::Mat(s.auxK), mainPoints,
                           auxPoints, r.main, r.aux);
  return r;
}

// ---- Recovery ----------------------------------------------------------------------

// Points of a camera pair with a known rotation and auxiliary distortion, 0.3
// pixel of noise: the fit finds (k1, k2). Also with more than 600 pairs (the
// largest set the feature step hands over is 599) and with the baseline
// turned in the image plane.
TEST(SelfCalibrationTest, RecoversK1K2FromDistortedPoints) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  struct Case {
    const char* name;
    double k1, k2;
    double baselineAngle;
    int count;
  };
  const Case cases[] = {
      {"barrel", -0.08, 0.02, 0.0, 400},
      {"pincushion", 0.06, -0.01, 0.0, 400},
      {"strong barrel", -0.15, 0.05, 0.0, 400},
      {"turned baseline", -0.08, 0.02, 0.12, 400},
      {"more than 600 pairs", -0.10, 0.03, 0.0, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPairScene scene;
    scene.k1 = c.k1;
    scene.k2 = c.k2;
    scene.baselineAngle = c.baselineAngle;
    const ScenePairs p = zqtest::MakeScenePairs(scene, c.count, 0.3, 21);
    SelfCalibData data;
    logs.Clear();
    const CalibResult r = Calibrate(data, scene, p.main, p.aux);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(IsZeroVector(r.main));
    const float k1 = r.aux.at<float>(0, 0);
    const float k2 = r.aux.at<float>(0, 1);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(r.aux.at<float>(0, i), 0.0f) << i;
    // The rows the coefficients explain: distortion at the frame corner
    // (r^2 about 0.5) moves a point by f x r (k1 r^2 + k2 r^4).
    const double r2 = 0.52;
    const double shift =
        scene.auxK(0, 0) * std::sqrt(r2) * std::fabs((k1 - c.k1) * r2 + (k2 - c.k2) * r2 * r2);
    std::printf(
        "[ self-calibration ] %s, %d pairs: true (k1, k2) = (%.4f, %.4f), recovered (%.4f, %.4f), "
        "errors (%.4f, %.4f); corner displacement error %.2f px; slot score %.2f\n",
        c.name, c.count, c.k1, c.k2, k1, k2, k1 - c.k1, k2 - c.k2, shift, data.SlotScore(0));
    EXPECT_NEAR(k1, c.k1, 0.01);
    EXPECT_NEAR(k2, c.k2, 0.02);
    EXPECT_LT(shift, 0.5);
    EXPECT_EQ(logs.Find(kFailText), nullptr);
    // Stored in slot 0 of the fresh record, score capped.
    EXPECT_EQ(data.slot(), 0);
    EXPECT_TRUE(data.HasSlot());
    EXPECT_LE(data.SlotScore(0), SelfCalibData::kMaxStoredScore);
  }
}

// The x, y columns are copied whole: point sets that are views of wider
// matrices, or of another depth, give the same coefficients.
TEST(SelfCalibrationTest, PointColumnsAreCopiedContiguously) {
  CameraPairScene scene;
  scene.k1 = -0.08;
  scene.k2 = 0.02;
  const ScenePairs p = zqtest::MakeScenePairs(scene, 300, 0.3, 22);
  SelfCalibData plain;
  const CalibResult expected = Calibrate(plain, scene, p.main, p.aux);
  ASSERT_TRUE(expected.ok);

  cv::Mat wideMain, wideAux;
  cv::hconcat(p.main, cv::Mat::ones(p.main.rows, 2, CV_64F), wideMain);
  cv::hconcat(p.aux, cv::Mat::ones(p.aux.rows, 2, CV_64F), wideAux);
  const cv::Mat stridedMain = wideMain.colRange(0, 3);
  const cv::Mat stridedAux = wideAux.colRange(0, 3);
  ASSERT_FALSE(stridedMain.isContinuous());
  SelfCalibData views;
  const CalibResult fromViews = Calibrate(views, scene, stridedMain, stridedAux);
  ASSERT_TRUE(fromViews.ok);
  EXPECT_TRUE(SameBytes(fromViews.aux, expected.aux));

  // Two-column sets serve as well.
  SelfCalibData twoColumns;
  const CalibResult fromTwo =
      Calibrate(twoColumns, scene, p.main.colRange(0, 2).clone(), p.aux.colRange(0, 2).clone());
  ASSERT_TRUE(fromTwo.ok);
  EXPECT_TRUE(SameBytes(fromTwo.aux, expected.aux));
}

// ---- Gate --------------------------------------------------------------------------

TEST(SelfCalibrationTest, BadlySpreadPointsAreNotFitted) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  CameraPairScene scene;
  scene.k1 = -0.08;
  scene.k2 = 0.02;
  const ScenePairs full = zqtest::MakeScenePairs(scene, 400, 0.3, 23);
  struct Case {
    const char* name;
    ScenePairs p;
  };
  // Frame 1280 x 720 (twice the main principal point).
  const Case cases[] = {
      {"149 pairs", zqtest::MakeScenePairs(scene, 149, 0.3, 24)},
      // Score 0 (no lower half); the spread test fails as well.
      {"upper half only", zqtest::MakeScenePairs(scene, 300, 0.3, 25, cv::Rect(20, 20, 1240, 330))},
      // Well spread about the centre lines but close to the centre: score
      // about 0.02, below the 0.1 of a fresh slot.
      {"near the centre", zqtest::MakeScenePairs(scene, 300, 0.3, 26, cv::Rect(600, 330, 80, 60))},
      {"row counts differ", {full.main, full.aux.rowRange(0, 399).clone()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfCalibData data;
    logs.Clear();
    const CalibResult r = Calibrate(data, scene, c.p.main, c.p.aux);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(IsZeroVector(r.main));
    EXPECT_TRUE(IsZeroVector(r.aux));
    EXPECT_EQ(logs.Find(kFailText), nullptr);
    EXPECT_FALSE(data.HasSlot());
    EXPECT_EQ(data.SlotScore(0), SelfCalibData::kInitialScore);
  }
  // The centre case passes the spread test: it is the score that stops it.
  const ScenePairs centre = cases[2].p;
  const double score = SelfCalibData::ClassifyScore(1280, 720, centre.main);
  EXPECT_LT(score, SelfCalibData::kInitialScore);
  SelfCalibData data;
  EXPECT_FALSE(data.IsBetter(1280, 720, centre.main, score));
  EXPECT_TRUE(data.IsBetter(1280, 720, centre.main, SelfCalibData::kInitialScore));
  EXPECT_FALSE(data.IsBetter(1280, 720, cases[1].p.main, 1.0));
}

TEST(SelfCalibrationTest, ClassifyScoreTakesTheEmptierHalf) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  // Frame 200 x 100: centre (100, 50), scale 200 x sqrt(100^2 + 50^2).
  const double scale = 200.0 * std::sqrt(100.0 * 100.0 + 50.0 * 50.0);
  struct Case {
    const char* name;
    cv::Mat points;
    double score;
  };
  const Case cases[] = {
      // Upper: (100, 0) at 50. Lower: (100, 100) at 50 and (0, 50) at 100
      // (on the centre line counts as lower).
      {"both halves", (cv::Mat_<double>(3, 2) << 100, 0, 100, 100, 0, 50), 50.0 / scale},
      {"lower only", (cv::Mat_<double>(2, 3) << 100, 100, 0, 0, 50, 1), 0.0},
      {"upper heavier", (cv::Mat_<double>(3, 2) << 100, 0, 200, 0, 100, 60), 10.0 / scale},
      {"no points", cv::Mat(0, 2, CV_64F), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(SelfCalibData::ClassifyScore(200, 100, c.points), c.score, 1e-12);
  }
  EXPECT_NE(logs.Find("[CS] classify score = 0.00.", 3, kTag), nullptr);
}

// ---- Slot table --------------------------------------------------------------------

cv::Mat Camera(double f) { return (cv::Mat_<double>(3, 3) << f, 0, 640, 0, f, 360, 0, 0, 1); }

TEST(SelfCalibrationTest, SlotsAreKeyedByTruncatedFocalLengths) {
  SelfCalibData data;
  EXPECT_EQ(data.slot(), 0);
  EXPECT_FALSE(data.LoadSlot(nullptr, nullptr));
  // 10 x 100.05 + 200.3 = 1200.8 and 10 x 100.0 + 200.9 = 1200.9 share key 1200.
  data.SelectSlot(Camera(100.05), Camera(200.3));
  EXPECT_EQ(data.slot(), 0);
  EXPECT_EQ(data.SlotKey(0), 1200);
  data.StoreSlot(Coeffs(1, 2), Coeffs(3, 4), 0.5);
  EXPECT_EQ(data.SlotScore(0), SelfCalibData::kMaxStoredScore);
  data.SelectSlot(Camera(100.0), Camera(200.9));
  EXPECT_EQ(data.slot(), 0);
  EXPECT_TRUE(data.HasSlot());
  cv::Mat main, aux;
  EXPECT_TRUE(data.LoadSlot(&main, &aux));
  EXPECT_TRUE(SameBytes(main, Coeffs(1, 2)));
  EXPECT_TRUE(SameBytes(aux, Coeffs(3, 4)));
  cv::Mat onlyAux;
  EXPECT_TRUE(data.LoadSlot(nullptr, &onlyAux));
  EXPECT_TRUE(SameBytes(onlyAux, Coeffs(3, 4)));

  // Other keys take the free slots in order; a seventh key empties slot 0.
  for (int i = 1; i < SelfCalibData::kSlots; ++i) {
    data.SelectSlot(Camera(100.0 + i), Camera(200.0));
    EXPECT_EQ(data.slot(), i);
    data.StoreSlot(Coeffs(i, i), Coeffs(i, i), 0.2);
  }
  data.SelectSlot(Camera(300.0), Camera(200.0));
  EXPECT_EQ(data.slot(), 0);
  EXPECT_EQ(data.SlotKey(0), 3200);
  EXPECT_FALSE(data.HasSlot());
  EXPECT_EQ(data.SlotScore(0), SelfCalibData::kInitialScore);
  EXPECT_EQ(data.SlotScore(1), 0.2);

  // A slot without a stored main vector counts as free, and the first free
  // slot wins over a later matching one.
  data.StoreSlot(cv::Mat(), Coeffs(7, 7), 0.3);
  EXPECT_FALSE(data.HasSlot());
  data.SelectSlot(Camera(102.0), Camera(200.0));  // key of slot 2
  EXPECT_EQ(data.slot(), 0);
  EXPECT_EQ(data.SlotKey(0), 1220);
}

// A slot with stored vectors: a new fit close to them is blended (0.75
// stored + 0.25 new), one far off replaces them; badly spread points hand
// the stored vectors out.
TEST(SelfCalibrationTest, StoredCoefficientsAreBlendedWhenTheyStillFit) {
  CameraPairScene scene;
  scene.k1 = -0.08;
  scene.k2 = 0.02;
  const ScenePairs p = zqtest::MakeScenePairs(scene, 400, 0.3, 27);
  const cv::Mat km(scene.mainK);
  const cv::Mat ka(scene.auxK);
  SelfCalibData fresh;
  const CalibResult fit = Calibrate(fresh, scene, p.main, p.aux);
  ASSERT_TRUE(fit.ok);
  const double k1 = fit.aux.at<float>(0, 0);
  const double k2 = fit.aux.at<float>(0, 1);

  struct Case {
    const char* name;
    double stored1, stored2;
    bool blended;
  };
  const Case cases[] = {
      {"close", k1 + 0.004, k2 - 0.004, true},
      {"far", 0.3, -0.2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfCalibData data;
    data.SelectSlot(km, ka);
    data.StoreSlot(Coeffs(0, 0), Coeffs(c.stored1, c.stored2), SelfCalibData::kInitialScore);
    const CalibResult r = Calibrate(data, scene, p.main, p.aux);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(IsZeroVector(r.main));
    const double e1 = c.blended ? 0.75 * static_cast<float>(c.stored1) + 0.25 * k1 : k1;
    const double e2 = c.blended ? 0.75 * static_cast<float>(c.stored2) + 0.25 * k2 : k2;
    EXPECT_NEAR(r.aux.at<float>(0, 0), e1, 1e-5);
    EXPECT_NEAR(r.aux.at<float>(0, 1), e2, 1e-5);
    // The slot now holds the result, with the frame's score (at most 0.35).
    cv::Mat storedAux;
    ASSERT_TRUE(data.LoadSlot(nullptr, &storedAux));
    EXPECT_TRUE(SameBytes(storedAux, r.aux));
    EXPECT_GT(data.SlotScore(0), SelfCalibData::kInitialScore);
  }

  SelfCalibData data;
  data.SelectSlot(km, ka);
  data.StoreSlot(Coeffs(0.5, 0.25), Coeffs(-0.07, 0.01), SelfCalibData::kInitialScore);
  const CalibResult r = Calibrate(data, scene, p.main.rowRange(0, 100), p.aux.rowRange(0, 100));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(SameBytes(r.main, Coeffs(0.5, 0.25)));
  EXPECT_TRUE(SameBytes(r.aux, Coeffs(-0.07, 0.01)));
}

// ---- Fits that must not pass -------------------------------------------------------

// A coordinate that is not a number or infinite: the fit has no finite error
// and is no success (an infinite error never grows, so the solver's verdict
// alone would pass it).
TEST(SelfCalibrationTest, NonFiniteFitIsNotStored) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  CameraPairScene scene;
  scene.k1 = -0.08;
  scene.k2 = 0.02;
  for (double bad :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    ScenePairs p = zqtest::MakeScenePairs(scene, 400, 0.3, 28);
    p.main.at<double>(33, 1) = bad;
    SelfCalibData data;
    logs.Clear();
    const CalibResult r = Calibrate(data, scene, p.main, p.aux);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(IsZeroVector(r.main));
    EXPECT_TRUE(IsZeroVector(r.aux));
    EXPECT_NE(logs.Find(kFailText, 3, kTag), nullptr);
    EXPECT_FALSE(data.HasSlot());
  }
}

TEST(SelfCalibrationTest, SolveRefusesUnusableInput) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const CameraPairScene scene;
  const ScenePairs p = zqtest::MakeScenePairs(scene, 20, 0.3, 29);
  const cv::Mat km(scene.mainK);
  const cv::Mat ka(scene.auxK);
  const cv::Mat turn(scene.Turn());
  const cv::Mat main = p.main.colRange(0, 2).clone();
  const cv::Mat aux = p.aux.colRange(0, 2).clone();
  struct Case {
    const char* name;
    cv::Mat km, main, aux, turn;
  };
  const Case cases[] = {
      {"7 pairs", km, main.rowRange(0, 7), aux.rowRange(0, 7), turn},
      {"row counts differ", km, main, aux.rowRange(0, 19), turn},
      {"turn 2 x 3", km, main, aux, turn.rowRange(0, 2)},
      {"K 3 x 4", cv::Mat::eye(3, 4, CV_64F), main, aux, turn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelfCalibData data;
    cv::Mat coeffs = Coeffs(9, 9);
    logs.Clear();
    EXPECT_FALSE(zq::SolveAuxCoeffs(data, c.km, ka, c.main, c.aux, c.turn, coeffs));
    EXPECT_TRUE(SameBytes(coeffs, Coeffs(9, 9)));
    EXPECT_NE(logs.Find(kFailText, 3, kTag), nullptr);
  }
}

// ---- Residual function -------------------------------------------------------------

struct ResidualRun {
  std::vector<double> fvec;
  zq::SolveErrorRecord record;
  int flag = 1;
};

ResidualRun RunResidual(double* x, int mode, const ScenePairs& p, const CameraPairScene& s) {
  const double f0 = s.mainK(0, 0);
  const double cx0 = s.mainK(0, 2);
  const double cy0 = s.mainK(1, 2);
  double lower[8] = {0.85 * f0, 0.85 * cx0, 0.85 * cy0, -0.4, -0.4, -0.4, -100, -100};
  double upper[8] = {1.15 * f0, 1.15 * cx0, 1.15 * cy0, 0.4, 0.4, 0.4, 100, 100};
  cv::Mat stacked(s.Turn());
  stacked.push_back(cv::Mat(s.mainK));
  stacked.push_back(cv::Mat(s.auxK));
  cv::Mat main = p.main.colRange(0, 2).clone();
  cv::Mat aux = p.aux.colRange(0, 2).clone();
  int m = main.rows;
  int n = 8;
  int header[3] = {mode, m, 8};
  ResidualRun run;
  run.fvec.assign(static_cast<size_t>(m), 0.0);
  zq::AuxCoeffResidual(&m, &n, x, run.fvec.data(), &run.flag, &run.record, lower, upper, header,
                       stacked.ptr<double>(), main.ptr<double>(), aux.ptr<double>(), nullptr);
  return run;
}

TEST(SelfCalibrationTest, ResidualVanishesAtTheTrueModelAndClamps) {
  CameraPairScene scene;
  scene.k1 = -0.08;
  scene.k2 = 0.02;
  scene.baselineAngle = 0.1;
  const ScenePairs p = zqtest::MakeScenePairs(scene, 50, 0.0, 30);
  double truth[8] = {scene.mainK(0, 0), scene.mainK(0, 2), scene.mainK(1, 2), scene.rotation[0],
                     scene.rotation[1], scene.rotation[2], scene.k1,          scene.k2};
  const ResidualRun atTruth = RunResidual(truth, 2, p, scene);
  EXPECT_EQ(atTruth.flag, 8);
  for (double r : atTruth.fvec) EXPECT_NEAR(r, 0.0, 2e-3);
  EXPECT_LT(atTruth.record[zq::SolveErrorRecord::kFirst1], 1e-3);
  // Without the distortion the rows disagree.
  double undistorted[8];
  std::copy(truth, truth + 8, undistorted);
  undistorted[6] = 0;
  undistorted[7] = 0;
  EXPECT_GT(RunResidual(undistorted, 2, p, scene).record[zq::SolveErrorRecord::kFirst1], 1.0);

  double wild[8] = {5000, 0, 1e6, 1, -1, 0.5, 300, -300};
  RunResidual(wild, 2, p, scene);
  const double clamped[8] = {1150, 544, 414, 0.4, -0.4, 0.4, 100, -100};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(wild[i], clamped[i]) << i;

  // Only mode 2 is defined; any other gives residuals that no fit accepts.
  double start[8] = {1000, 640, 360, 0, 0, 0, 0, 0};
  const ResidualRun other = RunResidual(start, 1, p, scene);
  EXPECT_TRUE(std::isnan(other.fvec[0]));
  EXPECT_TRUE(std::isnan(other.record[zq::SolveErrorRecord::kFirst1]));
}

}  // namespace
