// One pass of the rectification optimiser: the homographies of the residual
// function's models, its vertical and horizontal residuals, the bounds of a
// pass, what the pass writes back, and the evaluation's error and disparity
// range.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "mapper/mapper.h"
#include "rectification/rectify_optimizer.h"
#include "rectify_pair_scene.h"
#include "solver/optimizer.h"
#include "support/camera_pair_scene.h"

namespace {

using zqtest::CameraPairScene;
using zqtest::ScenePairs;
using zqtest::rect::MeanAbsDy;
using zqtest::rect::SceneData;
using zqtest::rect::ScenePair;

cv::Matx33d K(double f, double cx, double cy) { return {f, 0, cx, 0, f, cy, 0, 0, 1}; }

cv::Matx33d Rot(double a, double b, double c) {
  cv::Matx33d r;
  cv::Rodrigues(cv::Vec3d(a, b, c), r);
  return r;
}

cv::Matx33d Read3x3(const double* c) { return cv::Matx33d(c); }

// Three main and three auxiliary points, N x 3 doubles.
const double kMain[] = {100.0, 200.0, 0.0, 640.0, 360.0, 1.0, 1100.0, 650.0, 2.0};
const double kAux[] = {90.0, 205.0, 0.0, 610.0, 350.0, 1.0, 1050.0, 640.0, 2.0};

double Row(const cv::Matx33d& h, double u, double v) {
  const cv::Vec3d p = h * cv::Vec3d(u, v, 1.0);
  return p[1] / p[2];
}

double Column(const cv::Matx33d& h, double u, double v) {
  const cv::Vec3d p = h * cv::Vec3d(u, v, 1.0);
  return p[0] / p[2];
}

// ---- Residual function ----------------------------------------------------------------

// Every model's homography, checked through the vertical residuals against a
// homography composed here; the parameters lie inside the bounds.
TEST(RectifyResidualTest, VerticalResidualsFollowTheModel) {
  double c[18];
  c[0] = 1010.0;  // fa, cxa, cya
  c[1] = 650.0;
  c[2] = 350.0;
  c[3] = 0.01;  // rotation of model 1
  c[4] = -0.02;
  c[5] = 0.03;
  // M of model 1 (offset 6), N of model 2 (offset 9) and M of model 3
  // (offset 3, which model 1 reads as its rotation) overlap as in the pass.
  const double m3[9] = {0.99, 0.05, 3.0, -0.05, 0.99, -2.0, 0.0, 0.0, 1.0};
  for (int i = 0; i < 9; ++i) c[6 + i] = 0.1 * (i % 4) + (i % 4 == 0 ? 1.0 : 0.0);
  c[15] = 0.0;
  c[16] = 0.0;
  c[17] = 1.0;
  const double x0[6] = {1000.0, 645.0, 355.0, 0.002, -0.004, 0.006};
  const cv::Matx33d ka = K(c[0], c[1], c[2]);

  struct Case {
    const char* name;
    int model;
    int offset;
    cv::Matx33d h;
  };
  std::vector<double> cm3(c, c + 18);
  for (int i = 0; i < 9; ++i) cm3[3 + i] = m3[i];
  const std::vector<Case> cases = {
      {"model 1", 1, 6,
       Read3x3(c + 6) * K(x0[0], x0[1], x0[2]) * Rot(c[3], c[4], c[5]).inv() * ka.inv()},
      {"model 2", 2, 3,
       cv::Matx33d(x0[0], 0, 0, 0, x0[0], 0, 0, 0, 1) *
           cv::Matx33d(1, 0, x0[1], 0, 1, x0[2], 0, 0, 1) * Read3x3(c + 9)},
      {"model 3", 3, 3,
       Read3x3(m3) * K(x0[0], x0[1], x0[2]) * Rot(x0[3], x0[4], x0[5]).inv() * ka.inv()},
      {"model 5: identity", 5, 3, cv::Matx33d::eye()},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<double> cc = t.model == 3 ? cm3 : std::vector<double>(c, c + 18);
    double x[6];
    std::copy(x0, x0 + 6, x);
    double lower[6] = {900, 600, 300, -1, -1, -1};
    double upper[6] = {1100, 700, 400, 1, 1, 1};
    int k[5] = {t.model, 3, 6, 3, t.offset};
    int m = 3;
    int n = 6;
    int flag = 1;
    double fvec[3] = {};
    zq::SolveErrorRecord record;
    zq::RectifyResidual(&m, &n, x, fvec, &flag, &record, lower, upper, k, cc.data(),
                        const_cast<double*>(kMain), const_cast<double*>(kAux), nullptr);
    EXPECT_EQ(flag, 6);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double expected = kMain[3 * i + 1] - Row(t.h, kAux[3 * i], kAux[3 * i + 1]);
      EXPECT_NEAR(fvec[i], expected, 1e-9) << "pair " << i;
      sum += std::abs(fvec[i]);
    }
    EXPECT_NEAR(record[zq::SolveErrorRecord::kFirst1], sum / 3.0, 1e-12);
  }
}

// Parameters outside their bounds are clamped in place before the residuals
// are formed: the solver continues from the clamped values.
TEST(RectifyResidualTest, ClampsParametersIntoTheBounds) {
  double c[12] = {1000, 640, 360, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  double x[6] = {2000.0, 600.0, 500.0, 0.5, -0.5, 0.0};
  double lower[6] = {900, 630, 350, -0.1, -0.1, -0.1};
  double upper[6] = {1100, 650, 370, 0.1, 0.1, 0.1};
  int k[5] = {3, 3, 6, 3, 3};
  int m = 3;
  int n = 6;
  int flag = 1;
  double fvec[3];
  zq::SolveErrorRecord record;
  zq::RectifyResidual(&m, &n, x, fvec, &flag, &record, lower, upper, k, c,
                      const_cast<double*>(kMain), const_cast<double*>(kAux), nullptr);
  const double expected[6] = {1100.0, 630.0, 370.0, 0.1, -0.1, 0.0};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(x[i], expected[i]) << "parameter " << i;
  const cv::Matx33d h = K(1100, 630, 370) * Rot(0.1, -0.1, 0.0).inv() * K(1000, 640, 360).inv();
  EXPECT_NEAR(fvec[0], kMain[1] - Row(h, kAux[0], kAux[1]), 1e-9);
}

// Horizontal residuals follow the vertical ones and read their point index
// from the constants from position 3 on, truncated: 2.9 selects point 2.
TEST(RectifyResidualTest, HorizontalResidualIndexIsTruncated) {
  double c[12] = {1000, 640, 360, 2.9, 0.0, 0, 0, 1, 0, 0, 0, 1};
  double x[6] = {1000, 640, 360, 0, 0, 0};
  int k[5] = {5, 5, 6, 3, 3};  // identity model, 3 vertical + 2 horizontal
  int m = 5;
  int n = 6;
  int flag = 1;
  double fvec[5] = {};
  zq::SolveErrorRecord record;
  zq::RectifyResidual(&m, &n, x, fvec, &flag, &record, nullptr, nullptr, k, c,
                      const_cast<double*>(kMain), const_cast<double*>(kAux), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(fvec[i], kMain[3 * i + 1] - kAux[3 * i + 1]);
  EXPECT_DOUBLE_EQ(fvec[3], kMain[6] - kAux[6]);  // point 2
  EXPECT_DOUBLE_EQ(fvec[4], kMain[0] - kAux[0]);  // c[4] = 0.0: point 0
  // An index outside the points (there are k3 = 3) gives no residual.
  c[3] = 3.0;
  c[4] = -1.0;
  zq::RectifyResidual(&m, &n, x, fvec, &flag, &record, nullptr, nullptr, k, c,
                      const_cast<double*>(kMain), const_cast<double*>(kAux), nullptr);
  EXPECT_EQ(fvec[3], 0.0);
  EXPECT_EQ(fvec[4], 0.0);
  c[3] = 2.9;
  c[4] = 0.0;
  // And through a real homography: the column, not the row, of point 2.
  k[0] = 3;
  zq::RectifyResidual(&m, &n, x, fvec, &flag, &record, nullptr, nullptr, k, c,
                      const_cast<double*>(kMain), const_cast<double*>(kAux), nullptr);
  const cv::Matx33d h = Read3x3(c + 3) * K(1000, 640, 360) * K(1000, 640, 360).inv();
  EXPECT_NEAR(fvec[3], kMain[6] - Column(h, kAux[6], kAux[7]), 1e-9);
}

// ---- Evaluation -------------------------------------------------------------------------

// Ten pairs with horizontal differences 1 .. 10 in shuffled order: the
// smallest and the largest value take no part in the range.
TEST(EvaluateRectifyPairTest, RobustDisparityRange) {
  const double dx[10] = {7, 3, 10, 1, 5, 9, 2, 8, 4, 6};
  cv::Mat p(10, 3, CV_64F);
  cv::Mat q(10, 3, CV_64F);
  for (int i = 0; i < 10; ++i) {
    p.at<double>(i, 0) = 100.0 + 10 * i;
    p.at<double>(i, 1) = 50.0 + i;
    p.at<double>(i, 2) = i;
    q.at<double>(i, 0) = p.at<double>(i, 0) - dx[i];
    q.at<double>(i, 1) = 50.0 + i + (i % 2 ? 0.5 : -0.25);
    q.at<double>(i, 2) = i;
  }
  zq::CameraPairParams pair;  // rectify_aux_ identity
  cv::Mat index;
  zq::EvaluateRectifyPair(pair, p, q, &index);
  EXPECT_FLOAT_EQ(pair.min_disparity_, 3.5f);
  EXPECT_FLOAT_EQ(pair.max_disparity_, 8.5f);
  EXPECT_FLOAT_EQ(pair.epipolar_error_, 0.375f);
  ASSERT_EQ(index.rows, 10);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(dx[index.at<int>(r)], r + 1) << "rank " << r;

  // The auxiliary points go through rectify_aux_ first.
  pair.rectify_aux_ = (cv::Mat_<float>(3, 3) << 1, 0, 2, 0, 1, 0.5f, 0, 0, 1);
  zq::EvaluateRectifyPair(pair, p, q);
  EXPECT_FLOAT_EQ(pair.min_disparity_, 1.5f);
  EXPECT_FLOAT_EQ(pair.max_disparity_, 6.5f);
}

// Fewer than five pairs: the error is measured, the range is kept.
TEST(EvaluateRectifyPairTest, TooFewPairsForARangeKeepTheRange) {
  const cv::Mat p = (cv::Mat_<double>(2, 3) << 10, 5, 0, 20, 6, 1);
  const cv::Mat q = (cv::Mat_<double>(2, 3) << 8, 4, 0, 19, 6, 1);
  zq::CameraPairParams pair;
  zq::EvaluateRectifyPair(pair, p, q);
  EXPECT_FLOAT_EQ(pair.epipolar_error_, 0.5f);
  EXPECT_FLOAT_EQ(pair.min_disparity_, 0.0f);
  EXPECT_FLOAT_EQ(pair.max_disparity_, 16.0f);
}

// ---- The pass ---------------------------------------------------------------------------

zq::CameraPairParams IdentityPair(float fx, float fy) {
  zq::CameraPairParams p;
  p.opt_camera_main_ = (cv::Mat_<float>(3, 3) << fx, 0, 640, 0, fy, 360, 0, 0, 1);
  p.opt_camera_aux_ = (cv::Mat_<float>(3, 3) << fx, 0, 640, 0, fx, 360, 0, 0, 1);
  return p;
}

// Pairs on equal rows under the identity model: every residual is 0, the
// parameters stay where they start and the error is 0.
TEST(RunRectifyPassTest, PairsOnCommonRowsStayPut) {
  cv::Mat p(20, 3, CV_64F);
  cv::Mat q(20, 3, CV_64F);
  for (int i = 0; i < 20; ++i) {
    const double y = 30.0 + 31.0 * i;
    p.at<double>(i, 0) = 100.0 + 50 * (i % 7);
    p.at<double>(i, 1) = y;
    p.at<double>(i, 2) = i;
    q.at<double>(i, 0) = p.at<double>(i, 0) - 5.0 - i;
    q.at<double>(i, 1) = y;
    q.at<double>(i, 2) = i;
  }
  zq::RectifyOptimizeData data;
  data.points_main_ = p;
  data.points_aux_ = q;
  zq::CameraPairParams pair = IdentityPair(1000.0f, 1000.0f);
  const cv::Mat start = pair.opt_camera_main_.clone();
  auto optimizer = std::make_shared<zq::Optimizer>();
  EXPECT_EQ(zq::RunRectifyPass(optimizer, data, zq::kWidePassRange, pair), 1);
  EXPECT_EQ(cv::norm(pair.opt_camera_main_, start, cv::NORM_INF), 0.0);
  EXPECT_LT(cv::norm(pair.opt_rotation_, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-7);
  EXPECT_LT(cv::norm(pair.rectify_aux_, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-6);
  EXPECT_LT(pair.epipolar_error_, 1e-4f);
}

// A start matrix with fx 1000 and fy 1010: the pass starts from fx and writes
// f to both diagonal elements. With a focal range of 0 f stays 1000; with
// zero rotation ranges the rotation vector stays at its start value.
TEST(RunRectifyPassTest, OneFocalLengthFromFxAndFixedParameters) {
  CameraPairScene scene;
  const ScenePairs pairs = zqtest::MakeScenePairs(scene, 60, 0.1, 7);
  zq::RectifyOptimizeData data = SceneData(pairs);
  zq::CameraPairParams pair = ScenePair(scene, cv::Vec3d(0.004, 0.0, 0.0));
  pair.opt_camera_main_ = (cv::Mat_<float>(3, 3) << 1000, 0, 640, 0, 1010, 360, 0, 0, 1);
  pair.opt_camera_aux_ = pair.calib_camera_aux_.clone();
  pair.opt_rotation_ = pair.rotation_.clone();
  const cv::Mat startVector = zq::Mapper::EulerToMatrix(pair.opt_rotation_, CV_64F);
  auto optimizer = std::make_shared<zq::Optimizer>();

  const double fixedFocal[6] = {0.0, 0.01, 0.01, 0.1, 0.1, 0.1};
  zq::CameraPairParams a = pair;
  zq::RunRectifyPass(optimizer, data, fixedFocal, a);
  EXPECT_EQ(a.opt_camera_main_.type(), CV_32F);
  EXPECT_FLOAT_EQ(a.opt_camera_main_.at<float>(0, 0), 1000.0f);
  EXPECT_FLOAT_EQ(a.opt_camera_main_.at<float>(1, 1), 1000.0f);

  zq::CameraPairParams b = pair;
  zq::RunRectifyPass(optimizer, data, zq::kIntrinsicPassRange, b);
  const cv::Mat endVector = zq::Mapper::EulerToMatrix(b.opt_rotation_, CV_64F);
  EXPECT_LT(cv::norm(endVector, startVector, cv::NORM_INF), 1e-6);
  EXPECT_FLOAT_EQ(b.opt_camera_main_.at<float>(0, 0), b.opt_camera_main_.at<float>(1, 1));
  const float f = b.opt_camera_main_.at<float>(0, 0);
  EXPECT_GE(f, 800.0f);
  EXPECT_LE(f, 1200.0f);
  EXPECT_NEAR(b.opt_camera_main_.at<float>(0, 2), 640.0f, 6.4f + 1e-3f);
  EXPECT_NEAR(b.opt_camera_main_.at<float>(1, 2), 360.0f, 3.6f + 1e-3f);
}

// What the pass writes: K(f, cx, cy), the rotation of the fitted vector and
// rectify_aux_ = turn K R^-1 Ka^-1 of the written values, all 32-bit float
// in new buffers; opt_camera_aux_ and rectify_main_ are not touched. On
// pairs of a perturbed calibration the fit brings the rows together.
TEST(RunRectifyPassTest, FitsAPerturbedRotationAndWritesTheModel) {
  CameraPairScene scene;
  scene.baselineAngle = 0.1;
  const ScenePairs pairs = zqtest::MakeScenePairs(scene, 200, 0.1, 11);
  zq::RectifyOptimizeData data = SceneData(pairs);
  zq::CameraPairParams pair = ScenePair(scene, cv::Vec3d(0.0, 0.0087, 0.0));
  pair.opt_camera_main_ = pair.calib_camera_main_.clone();
  pair.opt_camera_aux_ = pair.calib_camera_aux_.clone();
  pair.opt_rotation_ = pair.rotation_.clone();
  pair.rectify_aux_ = pair.init_calib_.clone();
  const double before = MeanAbsDy(pairs, pair.rectify_aux_);
  const float* oldMain = pair.opt_camera_main_.ptr<float>();
  const float* oldAux = pair.opt_camera_aux_.ptr<float>();
  const cv::Mat rectifyMain = pair.rectify_main_;
  const cv::Mat oldRectifyAux = pair.rectify_aux_;
  const cv::Mat oldRectifyAuxValues = pair.rectify_aux_.clone();

  auto optimizer = std::make_shared<zq::Optimizer>();
  zq::RunRectifyPass(optimizer, data, zq::kWidePassRange, pair);
  const double after = MeanAbsDy(pairs, pair.rectify_aux_);
  EXPECT_GT(before, 1.0);
  EXPECT_LT(after, 0.1);
  EXPECT_NEAR(pair.epipolar_error_, after, 1e-4);

  EXPECT_NE(pair.opt_camera_main_.ptr<float>(), oldMain);
  EXPECT_EQ(pair.opt_camera_aux_.ptr<float>(), oldAux);
  EXPECT_EQ(pair.rectify_main_.ptr<float>(), rectifyMain.ptr<float>());
  // The old rectify_aux_ buffer, which other records may share, is not written.
  EXPECT_EQ(cv::norm(oldRectifyAux, oldRectifyAuxValues, cv::NORM_INF), 0.0);
  const cv::Mat& k = pair.opt_camera_main_;
  EXPECT_EQ(k.at<float>(0, 1), 0.0f);
  EXPECT_EQ(k.at<float>(1, 0), 0.0f);
  EXPECT_EQ(k.at<float>(2, 2), 1.0f);
  EXPECT_EQ(k.at<float>(0, 0), k.at<float>(1, 1));
  const cv::Mat model = pair.turn_ * pair.opt_camera_main_ * pair.opt_rotation_.inv(cv::DECOMP_LU) *
                        pair.opt_camera_aux_.inv(cv::DECOMP_LU);
  EXPECT_EQ(pair.rectify_aux_.type(), CV_32F);
  EXPECT_LT(cv::norm(pair.rectify_aux_, model, cv::NORM_INF), 1e-6 * cv::norm(model, cv::NORM_INF));
  EXPECT_LT(cv::norm(pair.opt_rotation_.t() * pair.opt_rotation_, cv::Mat::eye(3, 3, CV_32F),
                     cv::NORM_INF),
            1e-5);
}

// Fewer pairs than parameters: the solver evaluates nothing, the start
// values are written back (f in both diagonal elements) and evaluated.
TEST(RunRectifyPassTest, FewerPairsThanParametersWriteTheStartBack) {
  const cv::Mat p = (cv::Mat_<double>(5, 3) << 10, 5, 0, 20, 6, 1, 30, 7, 2, 40, 8, 3, 50, 9, 4);
  cv::Mat q = p.clone();
  q.col(1) += 1.0;
  zq::RectifyOptimizeData data;
  data.points_main_ = p;
  data.points_aux_ = q;
  zq::CameraPairParams pair = IdentityPair(1000.0f, 1010.0f);
  auto optimizer = std::make_shared<zq::Optimizer>();
  zq::RunRectifyPass(optimizer, data, zq::kWidePassRange, pair);
  EXPECT_FLOAT_EQ(pair.opt_camera_main_.at<float>(1, 1), 1000.0f);
  EXPECT_FLOAT_EQ(pair.opt_camera_main_.at<float>(0, 2), 640.0f);
  EXPECT_LT(cv::norm(pair.opt_rotation_, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-7);
  EXPECT_NEAR(pair.epipolar_error_, 1.0f, 1e-5f);
  EXPECT_NEAR(pair.min_disparity_, 0.0f, 1e-4f);
}

}  // namespace
