// Distortion model fit: known models recovered from an eight-coefficient
// vector and from a dense distortion map, the grid the fit samples, the
// result types and the refusals.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "calibration/transform.h"
#include "log_match.h"
#include "support/scoped_log_capture.h"

namespace {

// The matrix is built once and handed out by reference. Copying a cv::Mat shares its data, so a
// test that wants to change an element must clone it first, or the later tests get the changed
// camera. The principal point (2000, 1500) is the centre of a 4000 x 3000 image.
const cv::Mat& Camera4000() {
  static const cv::Mat k =
      (cv::Mat_<float>(3, 3) << 3000.f, 0.f, 2000.f, 0.f, 3000.f, 1500.f, 0.f, 0.f, 1.f);
  return k;
}

// Places the values from the left in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6 and leaves the
// rest zero, so a fifth value is k3 and not a third radial term written next to k2. The list may
// hold at most eight values.
cv::Mat Distortion(std::initializer_list<float> values) {
  cv::Mat d = cv::Mat::zeros(1, 8, CV_32F);
  int i = 0;
  for (float v : values) d.at<float>(i++) = v;
  return d;
}

// The distorted pixel of undistorted pixel (x, y) under model D of camera K.
cv::Point2d DistortPixel(const cv::Mat& k, const cv::Mat& d, double x, double y) {
  // The element reads below use at<double>, which needs a CV_64F matrix, so K is widened first and
  // callers may pass either depth.
  cv::Mat kd;
  k.convertTo(kd, CV_64F);
  // Takes the pixel back to the plane at depth 1. With Camera4000, x = 2600 gives (2600 - 2000) /
  // 3000 = 0.2.
  const cv::Mat point = (cv::Mat_<double>(1, 3) << (x - kd.at<double>(0, 2)) / kd.at<double>(0, 0),
                         (y - kd.at<double>(1, 2)) / kd.at<double>(1, 1), 1.0);
  std::vector<cv::Point2d> out;
  cv::Mat dd;
  d.convertTo(dd, CV_64F);
  // Rotation and translation are zero, so projectPoints applies just the distortion and K. The
  // reshape turns the 1 x 3 row into a single three-channel point.
  cv::projectPoints(point.reshape(3), cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F),
                    kd, dd, out);
  return out[0];
}

// A map of `size` whose every element is the distorted position under D
// (identity for zeros).
cv::Mat DistortionMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d) {
  cv::Mat kd;
  k.convertTo(kd, CV_64F);
  cv::Mat dd;
  d.convertTo(dd, CV_64F);
  // One point per pixel, stored row by row; the reshape at the end relies on this order to bring
  // element y * width + x back to row y, column x.
  cv::Mat points(size.area(), 1, CV_64FC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      points.at<cv::Vec3d>(y * size.width + x) =
          cv::Vec3d((x - kd.at<double>(0, 2)) / kd.at<double>(0, 0),
                    (y - kd.at<double>(1, 2)) / kd.at<double>(1, 1), 1.0);
    }
  }
  cv::Mat projected;
  cv::projectPoints(points, cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), kd, dd,
                    projected);
  cv::Mat map;
  // The projection is a single column of two-channel points. Giving reshape the row count folds it
  // into height rows of width points, and the positions are then narrowed to float.
  projected.reshape(2, size.height).convertTo(map, CV_32FC2);
  return map;
}

// The largest pixel distance between the models' distorted positions over
// the image.
double ModelDistance(const cv::Mat& k, const cv::Mat& a, const cv::Mat& b, const cv::Size& size) {
  // Compares on a coarse grid, not at every pixel: 4000 x 3000 gives steps of 400 and 300, so 11 x
  // 11 points with the far edges included. Both sides must be at least 10, since a step of 0 would
  // never end the loop.
  double worst = 0.0;
  for (int y = 0; y <= size.height; y += size.height / 10) {
    for (int x = 0; x <= size.width; x += size.width / 10) {
      const cv::Point2d p = DistortPixel(k, a, x, y);
      const cv::Point2d q = DistortPixel(k, b, x, y);
      worst = std::max(worst, cv::norm(p - q));
    }
  }
  return worst;
}

// The residual is the smaller error of the solve's last two evaluations,
// whatever their kind: after a start at the minimum those are Jacobian probes,
// a few hundredths of a pixel off.
constexpr float kProbeResidual = 0.1f;

// The coefficients must be exactly zero, so even a tiny remainder fails, while the residual only
// has to stay below kProbeResidual.
TEST(DistortionFit, ZeroModelGivesZeros) {
  const cv::Size size(4000, 3000);
  cv::Mat out;
  const float residual =
      Transform::FitDistortionModel(&size, Camera4000(), Distortion({}), 6, &out);
  EXPECT_LT(residual, kProbeResidual);
  ASSERT_EQ(out.type(), CV_32F);
  EXPECT_EQ(cv::countNonZero(out), 0);
}

// Each model here uses only terms that its order can fit, so the coefficients themselves can be
// compared and the residual must be close to zero.
TEST(DistortionFit, RecoversKnownModels) {
  const cv::Size size(4000, 3000);
  struct Case {
    const char* name;
    cv::Mat d;
    // The number of radial terms fitted; the two tangential ones come on top. Order 2 fits the
    // first 4 coefficients, order 3 the first 5.
    int order;
    double tol;  // on each fitted coefficient
  } cases[] = {
      {"k1 alone, order 2", Distortion({-0.1f}), 2, 1e-5},
      {"full order 2", Distortion({-0.12f, 0.03f, 0.0011f, -0.0007f}), 2, 1e-4},
      {"order 3", Distortion({-0.12f, 0.03f, 0.0011f, -0.0007f, -0.004f}), 3, 1e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat out;
    const float residual = Transform::FitDistortionModel(&size, Camera4000(), c.d, c.order, &out);
    ASSERT_EQ(out.rows, 1);
    ASSERT_EQ(out.cols, 8);
    EXPECT_LT(residual, 0.01f);
    // Zeros among the fitted terms are checked too: in the case with k1 alone, k2, p1 and p2 must
    // come back as 0 within 1e-5.
    for (int i = 0; i < c.order + 2; ++i) {
      EXPECT_NEAR(out.at<float>(i), c.d.at<float>(i), c.tol) << i;
    }
    // Terms beyond the order must be exactly zero, not just small, because they take no part in
    // the fit.
    for (int i = c.order + 2; i < 8; ++i) EXPECT_EQ(out.at<float>(i), 0.f) << i;
  }
}

TEST(DistortionFit, RationalModelReexpressedWithFewerTerms) {
  // A model with denominator terms, fitted with three radial terms: the
  // coefficients differ but the smaller model lands on nearly the same pixels.
  const cv::Size size(4000, 3000);
  // Index 5 is k4, the first denominator term. Dividing by 1 + 0.02 r^2 is roughly multiplying by
  // 1 - 0.02 r^2, so a polynomial fit tends to a k1 near -0.07 instead of -0.05, and comparing
  // coefficients would be wrong.
  const cv::Mat d = Distortion({-0.05f, 0.01f, 0.f, 0.f, 0.f, 0.02f, 0.f, 0.f});
  cv::Mat out;
  const float residual = Transform::FitDistortionModel(&size, Camera4000(), d, 3, &out);
  EXPECT_LT(residual, 0.5f);
  // Measures the agreement apart from the residual the fit reports, on points that reach the image
  // borders.
  EXPECT_LT(ModelDistance(Camera4000(), d, out, size), 1.0);
}

// For a model, a float distortion vector gives a float result even with a double camera. For a
// map, the same float map is passed twice, so the depth of the camera decides.
TEST(DistortionFit, ResultTypeFollowsTheInputs) {
  const cv::Size size(640, 480);
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0);
  cv::Mat d64;
  Distortion({-0.05f}).convertTo(d64, CV_64F);
  cv::Mat out;
  Transform::FitDistortionModel(&size, k, d64, 2, &out);
  EXPECT_EQ(out.type(), CV_64F);
  Transform::FitDistortionModel(&size, k, Distortion({-0.05f}), 2, &out);
  EXPECT_EQ(out.type(), CV_32F);
  const cv::Mat map = DistortionMap(size, k, Distortion({}));
  Transform::FitDistortionMap(map, k, 2, &out);
  EXPECT_EQ(out.type(), CV_64F);
  cv::Mat kf;
  k.convertTo(kf, CV_32F);
  Transform::FitDistortionMap(map, kf, 2, &out);
  EXPECT_EQ(out.type(), CV_32F);
}

TEST(DistortionFit, MapOfAKnownModel) {
  const cv::Size size(800, 600);
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 700.f, 0.f, 400.f, 0.f, 700.f, 300.f, 0.f, 0.f, 1.f);
  {
    cv::Mat out;
    const float residual =
        Transform::FitDistortionMap(DistortionMap(size, k, Distortion({})), k, 6, &out);
    EXPECT_LT(residual, kProbeResidual);
    EXPECT_LT(cv::norm(out, cv::NORM_INF), 1e-6);
  }
  const cv::Mat d = Distortion({-0.08f, 0.02f, 0.0009f, -0.0006f});
  cv::Mat map64;
  // The map is widened to double to cover the second accepted element type. The camera stays
  // float, and the at<float> reads below count on a float result.
  DistortionMap(size, k, d).convertTo(map64, CV_64FC2);
  cv::Mat out;
  const float residual = Transform::FitDistortionMap(map64, k, 2, &out);
  EXPECT_LT(residual, 0.05f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.at<float>(i), d.at<float>(i), 2e-3) << i;
  EXPECT_LT(ModelDistance(k, d, out, size), 0.1);
}

TEST(DistortionFit, MapIsSampledOnTheGridOnly) {
  // Every element off the grid is NaN: a fit that read one of them would
  // fail. 4000 x 3000: step 200, x 0..3800, y 0..2800; 139 x 139: step 6, a
  // grid of 23 x 23 (0..132).
  struct Case {
    cv::Size size;
    // In both cases the step is the longer side / 20 in whole numbers (139 / 20 = 6) and the
    // counts are side / step (139 / 6 = 23). Column 138 would still lie in the map but is not part
    // of the grid.
    int step;
    int cols;
    int rows;
  } cases[] = {{{4000, 3000}, 200, 20, 15}, {{139, 139}, 6, 23, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    cv::Mat map(c.size, CV_32FC2, cv::Scalar(nan, nan));
    for (int r = 0; r < c.rows; ++r) {
      for (int col = 0; col < c.cols; ++col) {
        // Each grid point holds its own position, an identity map, so the right answer is the zero
        // model.
        map.at<cv::Vec2f>(r * c.step, col * c.step) =
            cv::Vec2f(static_cast<float>(col * c.step), static_cast<float>(r * c.step));
      }
    }
    const float f = 0.75f * c.size.width;
    const cv::Mat k = (cv::Mat_<float>(3, 3) << f, 0.f, c.size.width / 2.f, 0.f, f,
                       c.size.height / 2.f, 0.f, 0.f, 1.f);
    cv::Mat out;
    const float residual = Transform::FitDistortionMap(map, k, 6, &out);
    EXPECT_LT(residual, kProbeResidual);
    ASSERT_FALSE(out.empty());
    EXPECT_LT(cv::norm(out, cv::NORM_INF), 1e-6);
    // A NaN on one grid point fails the fit and leaves the output alone.
    map.at<cv::Vec2f>(0, c.step) = cv::Vec2f(nan, nan);
    // A 1 x 1 matrix serves as a marker: a result written on failure would have eight elements.
    cv::Mat untouched = cv::Mat::ones(1, 1, CV_8U);
    EXPECT_EQ(Transform::FitDistortionMap(map, k, 6, &untouched), 100.f);
    EXPECT_EQ(untouched.total(), 1u);
  }
}

// Each case spoils one argument and keeps the others valid, so the logged message shows which
// check refused it. A refusal returns 100 and leaves the output matrix as it was.
TEST(DistortionFit, Refusals) {
  const cv::Mat k = Camera4000();
  const cv::Mat d = Distortion({-0.1f});
  struct Case {
    const char* name;
    cv::Size size;
    cv::Mat k;
    cv::Mat d;
    int order;
    bool withOut;
    const char* tail;
  } cases[] = {
      {"128 wide", {128, 4000}, k, d, 2, true, "] the image size!\n"},
      {"128 high", {4000, 128}, k, d, 2, true, "] the image size!\n"},
      // The shorter side below the step leaves an empty grid.
      {"4000 x 150", {4000, 150}, k, d, 2, true, "] the image size!\n"},
      {"K 3x2", {4000, 3000}, cv::Mat::eye(3, 2, CV_32F), d, 2, true, "] the k size!\n"},
      {"D 1x5", {4000, 3000}, k, cv::Mat::zeros(1, 5, CV_32F), 2, true, "] the distort size!\n"},
      {"D 8x1", {4000, 3000}, k, cv::Mat::zeros(8, 1, CV_32F), 2, true, "] the distort size!\n"},
      {"order 4", {4000, 3000}, k, d, 4, true, "] the output order size!\n"},
      {"order 5", {4000, 3000}, k, d, 5, true, "] the output order size!\n"},
      {"no output", {4000, 3000}, k, d, 2, false, "] the output buffer is nullptr!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    cv::Mat out = cv::Mat::ones(2, 2, CV_8U);
    EXPECT_EQ(Transform::FitDistortionModel(&c.size, c.k, c.d, c.order, c.withOut ? &out : nullptr),
              100.f);
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    EXPECT_EQ(out.rows, 2);
    EXPECT_EQ(out.type(), CV_8U);
  }
  // The other side of the limit: 128 is refused above, 129 is accepted. The camera still belongs
  // to a 4000 x 3000 image, so only success and the shape of the result are checked.
  const cv::Size smallest(129, 129);
  cv::Mat out;
  EXPECT_LT(Transform::FitDistortionModel(&smallest, k, d, 2, &out), 100.f);
  EXPECT_EQ(out.cols, 8);

  // Mat::zeros takes rows first, so zeros(150, 4000) is the 4000 x 150 image whose grid has no
  // rows.
  struct MapCase {
    const char* name;
    cv::Mat map;
    const char* tail;
  } maps[] = {
      {"128 rows", cv::Mat::zeros(128, 400, CV_32FC2), "] the input map size!\n"},
      {"4000 x 150", cv::Mat::zeros(150, 4000, CV_32FC2), "] the input map size!\n"},
      {"one channel", cv::Mat::zeros(300, 400, CV_32F), "] the input map type!\n"},
      {"integers", cv::Mat::zeros(300, 400, CV_32SC2), "] the input map type!\n"},
  };
  for (const MapCase& c : maps) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    cv::Mat untouched;
    EXPECT_EQ(Transform::FitDistortionMap(c.map, k, 2, &untouched), 100.f);
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    EXPECT_TRUE(untouched.empty());
  }
}

// The NaN sits in a matrix of the right size, so the size checks let it through and the failure
// comes from the optimisation, with its own message. The output must still stay empty.
TEST(DistortionFit, NonFiniteCameraIsAFailedFit) {
  const cv::Size size(640, 480);
  cv::Mat k = (cv::Mat_<float>(3, 3) << 500.f, 0.f, 320.f, 0.f, 500.f, 240.f, 0.f, 0.f, 1.f);
  k.at<float>(0, 2) = std::numeric_limits<float>::quiet_NaN();
  zqtest::ScopedLogCapture logs;
  cv::Mat out;
  EXPECT_EQ(Transform::FitDistortionModel(&size, k, Distortion({-0.1f}), 2, &out), 100.f);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] transform opt fail.\n"));
}

}  // namespace
