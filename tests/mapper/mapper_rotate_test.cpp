// Camera parameters of turned images, the slope warps and the undistortion
// of an image.

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/mapper.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;

// Builds a CV_32F camera matrix from double arguments. The skew goes to element (0, 1) and is zero
// unless given, which matters because the quarter turns below expect a result without skew.
cv::Mat K(double fx, double fy, double cx, double cy, double skew = 0) {
  return (cv::Mat_<float>(3, 3) << fx, skew, cx, 0, fy, cy, 0, 0, 1);
}

// Type and size are asserted first because cv::norm throws on a mismatch. A failed ASSERT leaves
// only this helper, so the calling test carries on. With tol 0 the largest element difference must
// be zero, so the values must match exactly.
void ExpectNear(const cv::Mat& actual, const cv::Mat& expected, double tol) {
  ASSERT_EQ(actual.type(), expected.type());
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), tol) << "actual\n"
                                                           << actual << "\nexpected\n"
                                                           << expected;
}

// A turn by 90 swaps fx and fy and takes (cx, cy) to (cy, W - cx): here (1510, 4000 - 1990 =
// 2010). By 180 it is (W - cx, H - cy) = (2010, 1490), by 270 (H - cy, cx) = (1490, 1990). The
// frame counts as W and H, not W - 1. The skew of 3 is dropped, even for angle 0.
TEST(RotateIntrinsic, QuarterTurns) {
  const cv::Mat k = K(1000, 1010, 1990, 1510, 3);
  const cv::Size size(4000, 3000);
  ExpectNear(Mapper::RotateIntrinsic(k, size, 90), K(1010, 1000, 1510, 2010), 0);
  ExpectNear(Mapper::RotateIntrinsic(k, size, 180), K(1000, 1010, 2010, 1490), 0);
  ExpectNear(Mapper::RotateIntrinsic(k, size, 270), K(1010, 1000, 1490, 1990), 0);
  // Angles past a full turn wrap here, so 450 acts as 90, unlike in the map functions, which
  // refuse it.
  ExpectNear(Mapper::RotateIntrinsic(k, size, 450), K(1010, 1000, 1510, 2010), 0);
  ExpectNear(Mapper::RotateIntrinsic(k, size, 0), K(1000, 1010, 1990, 1510), 0);
  // A negative quarter turn turns nothing: K converted, skew and all.
  cv::Mat k64;
  k.convertTo(k64, CV_64F);
  ExpectNear(Mapper::RotateIntrinsic(k64, size, -90), k, 0);
}

// Both refusals return the identity as CV_32F. A bad angle is logged with the same size message as
// a bad shape, and the size is printed columns first, so a 2 x 3 matrix reads (3, 2).
TEST(RotateIntrinsic, RejectsBadAnglesAndShapes) {
  zqtest::ScopedLogCapture logs;
  ExpectNear(Mapper::RotateIntrinsic(K(1, 1, 1, 1), cv::Size(4, 3), 45), cv::Mat::eye(3, 3, CV_32F),
             0);
  ExpectNear(Mapper::RotateIntrinsic(cv::Mat::ones(2, 3, CV_32F), cv::Size(4, 3), 90),
             cv::Mat::eye(3, 3, CV_32F), 0);
  ASSERT_EQ(logs.Records().size(), 2u);
  EXPECT_TRUE(std::regex_match(logs.Records()[0].text,
                               std::regex(R"(\[MAP\]\[\d+\] k\.size\(3, 3\) error\.\n)")));
  EXPECT_TRUE(std::regex_match(logs.Records()[1].text,
                               std::regex(R"(\[MAP\]\[\d+\] k\.size\(3, 2\) error\.\n)")));
}

// The vector turns as (x, y, z) to (y, -x, z) for 90, (-x, -y, z) for 180 and (-y, x, z) for 270.
// Mode 1 asks for a vector and mode 2 for a matrix; with the other values used here, 0 and 7, the
// result keeps the form of the input, and a row stays a row.
TEST(RotateEuler, TurnsTheVectorAndChoosesTheForm) {
  const cv::Mat v = (cv::Mat_<float>(3, 1) << 0.1f, 0.2f, 0.3f);
  const cv::Mat turned = (cv::Mat_<float>(3, 1) << 0.2f, -0.1f, 0.3f);
  ExpectNear(Mapper::RotateEuler(v, 90, 1), turned, 0);
  cv::Mat m;
  cv::Rodrigues(turned, m);
  ExpectNear(Mapper::RotateEuler(v, 90, 2), m, 0);
  ExpectNear(Mapper::RotateEuler(v, 180, 0), (cv::Mat_<float>(3, 1) << -0.1f, -0.2f, 0.3f), 0);
  ExpectNear(Mapper::RotateEuler(v.t(), 270, 7), (cv::Mat_<float>(1, 3) << -0.2f, 0.1f, 0.3f), 0);

  cv::Mat r;
  cv::Rodrigues(cv::Mat_<double>(v), r);  // a CV_64F matrix input
  const cv::Mat asMatrix = Mapper::RotateEuler(r, 90, 0);
  ASSERT_EQ(asMatrix.size(), cv::Size(3, 3));
  // The input was CV_64F, but the type check in ExpectNear requires a CV_32F answer. Matrix input
  // gets a tolerance for rounding, while vector input is compared exactly.
  ExpectNear(asMatrix, m, 1e-6);
  ExpectNear(Mapper::RotateEuler(r, 90, 1), turned, 1e-6);
  // -90 turns nothing, the mode still applies.
  ExpectNear(Mapper::RotateEuler(v, -90, 1), v, 0);
  cv::Mat mv;
  cv::Rodrigues(v, mv);
  ExpectNear(Mapper::RotateEuler(v, -90, 2), mv, 0);
}

TEST(RotateEuler, RejectsBadShapesAndAngles) {
  struct Case {
    const char* name;
    cv::Mat r;
    int angle;
    const char* pattern;
  };
  // The three-channel case has an accepted size, so it shows that the channel count is checked
  // too. In the last case a zero vector would give the identity in mode 2 anyway, so there only
  // the log record shows that the angle was refused.
  const Case cases[] = {
      {"4 values", cv::Mat::zeros(4, 1, CV_32F), 90,
       R"(\[MAP\]\[\d+\] euler\.size\(1, 4\) error\.\n)"},
      {"1x9", cv::Mat::zeros(1, 9, CV_32F), 90, R"(\[MAP\]\[\d+\] euler\.size\(9, 1\) error\.\n)"},
      {"3 channels", cv::Mat(3, 1, CV_32FC3, cv::Scalar::all(0)), 90,
       R"(\[MAP\]\[\d+\] euler\.size\(1, 3\) error\.\n)"},
      {"angle", cv::Mat::zeros(3, 1, CV_32F), 30, R"(\[MAP\]\[\d+\] rotation = 30 error\.\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    ExpectNear(Mapper::RotateEuler(c.r, c.angle, 2), cv::Mat::eye(3, 3, CV_32F), 0);
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_TRUE(std::regex_match(logs.Records()[0].text, std::regex(c.pattern)));
  }
}

// Elements 2 and 3 are p1 and p2. In OpenCV's model p2 goes with x and p1 with y, so the pair (p2,
// p1) turns like a point: 90 gives p1' = -p2 = 0.002 and p2' = p1 = 0.001. The other six terms
// must stay as they are.
TEST(RotateDistortion, TurnsTheTangentialTerms) {
  const cv::Mat d = (cv::Mat_<double>(1, 8) << -0.2, 0.05, 0.001, -0.002, 0.01, 0.3, 0.02, 0.1);
  auto with = [&](float p1, float p2) {
    cv::Mat e;
    d.convertTo(e, CV_32F);
    e.at<float>(2) = p1;
    e.at<float>(3) = p2;
    return e;
  };
  ExpectNear(Mapper::RotateDistortion(d, 90), with(0.002f, 0.001f), 0);
  ExpectNear(Mapper::RotateDistortion(d, 180), with(-0.001f, 0.002f), 0);
  ExpectNear(Mapper::RotateDistortion(d, 270), with(-0.002f, -0.001f), 0);
  ExpectNear(Mapper::RotateDistortion(d, -180), with(0.001f, -0.002f), 0);
  // Fewer than eight values: the working copy is padded with zeros.
  const cv::Mat five = (cv::Mat_<float>(5, 1) << -0.2f, 0.05f, 0.001f, -0.002f, 0.01f);
  // Padding keeps the orientation, so a column of five becomes a column of eight. An empty input
  // becomes a row of eight zeros.
  ExpectNear(Mapper::RotateDistortion(five, 90),
             (cv::Mat_<float>(8, 1) << -0.2f, 0.05f, 0.002f, 0.001f, 0.01f, 0, 0, 0), 0);
  ExpectNear(Mapper::RotateDistortion(cv::Mat(), 90), cv::Mat::zeros(1, 8, CV_32F), 0);
  // A bad angle answers the input itself.
  zqtest::ScopedLogCapture logs;
  const cv::Mat same = Mapper::RotateDistortion(d, 45);
  // The same data pointer means that no conversion took place: d is still CV_64F here, whereas the
  // turned results above are CV_32F.
  EXPECT_EQ(same.data, d.data);
  EXPECT_EQ(logs.Count("rotation = 45 error."), 1u);
}

// The same rule as for the rotation vector: 90 takes (-20, 0.5) to (0.5, 20), and z is kept.
TEST(RotateTranslation, TurnsXAndY) {
  const cv::Mat t = (cv::Mat_<float>(3, 1) << -20, 0.5f, 0.1f);
  ExpectNear(Mapper::RotateTranslation(t, 90), (cv::Mat_<float>(3, 1) << 0.5f, 20, 0.1f), 0);
  ExpectNear(Mapper::RotateTranslation(t, 180), (cv::Mat_<float>(3, 1) << 20, -0.5f, 0.1f), 0);
  ExpectNear(Mapper::RotateTranslation(t, 270), (cv::Mat_<float>(3, 1) << -0.5f, -20, 0.1f), 0);
  // A row holds the values as well as a column.
  ExpectNear(Mapper::RotateTranslation(cv::Mat_<double>(t.t()), 90),
             (cv::Mat_<float>(1, 3) << 0.5f, 20, 0.1f), 0);

  zqtest::ScopedLogCapture logs;
  cv::Mat same = Mapper::RotateTranslation(t, 30);
  EXPECT_EQ(same.data, t.data);  // writing into the result writes into the input
  EXPECT_EQ(logs.Count("rotation = 30 error."), 1u);
  // Not three values: nothing to turn, the input comes back.
  const cv::Mat two = (cv::Mat_<float>(2, 1) << 1, 2);
  EXPECT_EQ(Mapper::RotateTranslation(two, 90).data, two.data);
  EXPECT_EQ(logs.Count("t.size(1, 2) error."), 1u);
}

// Four quarter turns give every parameter back: exactly for D, T and a
// rotation vector, up to rounding for K (sizes swapped between the steps) and
// a rotation matrix.
TEST(RotateParameters, FourTurnsGiveTheInputBack) {
  struct Case {
    const char* name;
    cv::Mat input;
    std::function<cv::Mat(const cv::Mat&, int step)> turn;
    double tol;
  };
  const cv::Size size(4000, 3000);
  cv::Mat matrix;
  cv::Rodrigues(cv::Mat((cv::Mat_<float>(3, 1) << 0.01f, -0.02f, 0.03f)), matrix);
  // Each input must survive the turn in full. K is therefore built without skew, since
  // RotateIntrinsic drops it and four turns could not bring it back.
  const std::vector<Case> cases = {
      {"K", K(1000, 1010, 1990.5, 1510.25),
       [&](const cv::Mat& k, int step) {
         // Each quarter turn swaps width and height, so odd steps pass 3000 x 4000. The centre
         // goes (1990.5, 1510.25), (1510.25, 2009.5), (2009.5, 1489.75), (1489.75, 1990.5) and
         // back; a fixed size would not close the cycle.
         return Mapper::RotateIntrinsic(k, step % 2 == 0 ? size : cv::Size(3000, 4000), 90);
       },
       1e-3},
      {"rotation vector", (cv::Mat_<float>(3, 1) << 0.01f, -0.02f, 0.03f),
       [](const cv::Mat& r, int) { return Mapper::RotateEuler(r, 90, 1); }, 0},
      {"rotation matrix", matrix,
       [](const cv::Mat& r, int) { return Mapper::RotateEuler(r, 90, 0); }, 1e-6},
      {"distortion", (cv::Mat_<float>(1, 8) << -0.2f, 0.05f, 0.001f, -0.002f, 0.01f, 0.3f, 0, 0.1f),
       [](const cv::Mat& d, int) { return Mapper::RotateDistortion(d, 90); }, 0},
      {"translation", (cv::Mat_<float>(3, 1) << -20, 0.5f, 0.1f),
       [](const cv::Mat& t, int) { return Mapper::RotateTranslation(t, 90); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This copies only the header, so m shares its buffer with c.input. A turn that wrote in place
    // would change the reference as well.
    cv::Mat m = c.input;
    for (int step = 0; step < 4; ++step) {
      m = c.turn(m, step);
      // Without this check a function that returned its input unchanged would pass. The smallest
      // change among the cases is 0.003, in the distortion terms, well above the limit.
      if (step < 3) {
        EXPECT_GT(cv::norm(m, c.input, cv::NORM_INF), 1e-4) << "step " << step;
      }
    }
    ExpectNear(m, c.input, c.tol);
  }
}

// The angle returned is -atan(dy / dx) in radians. h1 turns about the centre (500, 500), hence the
// offset 500 - 2 * 500 * 0.7071068 = -207.1068. h2 scales about the same centre: the factor equals
// 500 / (707.1068 + 1), and its offset is 500 * (1 - 0.7061082) = 146.9459.
TEST(CvtSlopeToWarpH, TurnAndScaleAboutTheCentre) {
  cv::Mat h1, h2;
  EXPECT_FLOAT_EQ(Mapper::CvtSlopeToWarpH(h1, h2, cv::Size(1000, 1000), 1, 1), -0.7853982f);
  ExpectNear(h1,
             (cv::Mat_<float>(3, 3) << 0.7071068f, 0.7071068f, -207.1068f, -0.7071068f, 0.7071068f,
              500, 0, 0, 1),
             1e-3);
  ExpectNear(
      h2, (cv::Mat_<float>(3, 3) << 0.7061082f, 0, 146.94589f, 0, 0.7061082f, 146.94589f, 0, 0, 1),
      1e-4);

  EXPECT_NEAR(Mapper::CvtSlopeToWarpH(h1, h2, cv::Size(1920, 1080), 10, -1), 0.0996687f, 1e-7);
  // For a wide image the height sets the scale. With cos 0.99504 and sin 0.09950 the turned half
  // height is 537.32 + 95.52, and 540 / (632.84 + 1) = 0.85195; the width alone would allow about
  // 0.9505.
  EXPECT_NEAR(h2.at<float>(0, 0), 0.8519452f, 1e-6);
  EXPECT_NEAR(h2.at<float>(0, 2), 142.13265f, 1e-3);
  EXPECT_NEAR(h2.at<float>(1, 2), 79.949615f, 1e-3);
  // The turn keeps the centre in place.
  const cv::Mat c = h1 * (cv::Mat_<float>(3, 1) << 960, 540, 1);
  EXPECT_NEAR(c.at<float>(0), 960, 1e-3);
  EXPECT_NEAR(c.at<float>(1), 540, 1e-3);
}

// No turn: a slope component below 0.001, or a side that is not positive (a
// zero half side would divide the scale by zero, a negative one flip it).
TEST(CvtSlopeToWarpH, DegenerateInputsGiveIdentities) {
  struct Case {
    cv::Size size;
    float dx, dy;
  };
  // The limit on the slope applies to the magnitude: -0.0009 gives no turn, while the -1 in the
  // test above does.
  const Case cases[] = {{{640, 480}, 1, 0.0005f}, {{640, 480}, -0.0009f, 1}, {{0, 0}, 1, 1},
                        {{640, 0}, 1, 1},         {{0, 480}, 1, 1},          {{-640, 480}, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.dx << " " << c.dy);
    // h1 starts with a wrong size and type and h2 starts empty, so both outputs must be replaced
    // even when there is no turn.
    cv::Mat h1 = cv::Mat::ones(2, 2, CV_64F), h2;
    EXPECT_EQ(Mapper::CvtSlopeToWarpH(h1, h2, c.size, c.dx, c.dy), 0.0f);
    ExpectNear(h1, cv::Mat::eye(3, 3, CV_32F), 0);
    ExpectNear(h2, cv::Mat::eye(3, 3, CV_32F), 0);
  }
}

TEST(UndistortImage, MatchesOpenCV) {
  cv::Mat img(120, 160, CV_8UC3);
  cv::randu(img, 0, 255);
  const cv::Mat k = (cv::Mat_<double>(3, 3) << 150, 0, 80, 0, 150, 60, 0, 0, 1);
  // The last coefficient is not zero, so the result matches only if all eight reach the
  // undistortion.
  const cv::Mat d = (cv::Mat_<double>(1, 8) << -0.3, 0.1, 0.001, 0.002, 0, 0, 0, 0.05);
  cv::Mat expected;
  cv::undistort(img, expected, k, d);
  const cv::Mat out = Mapper::UndistortImage(img, k, d);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  // Two coefficients only: the rest are zeros.
  cv::Mat expected2;
  // cv::undistort does not accept a list of two coefficients, so the reference uses the shortest
  // list it takes, four values with zeros at the end.
  cv::undistort(img, expected2, k, cv::Mat((cv::Mat_<double>(1, 4) << -0.3, 0.1, 0, 0)));
  EXPECT_EQ(cv::norm(Mapper::UndistortImage(img, k, d.colRange(0, 2)), expected2, cv::NORM_INF),
            0.0);
}

}  // namespace
