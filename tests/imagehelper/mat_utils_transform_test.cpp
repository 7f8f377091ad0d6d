// Rotation, aspect classes, crop / pad and area resize of whole images.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::MatTransformUtils;
using zqtest::kSentinel;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Each turn is compared with cv::rotate on a whole image. Clockwise 270 and anti-clockwise 90 are
// the same turn, so the second half of the table mirrors the first.
TEST(MatTransformUtilsTest, QuarterTurnsOfOneMatrix) {
  const cv::Mat src = RandomMat(1080, 1920, CV_8UC3, 1);
  const cv::Vec3b topLeft = src.at<cv::Vec3b>(0, 0);
  struct Case {
    int angle;
    bool clockwise;
    int rotateCode;  // OpenCV's equivalent, -1 for none
  };
  const Case cases[] = {
      {90, true, cv::ROTATE_90_CLOCKWISE},
      {180, true, cv::ROTATE_180},
      {270, true, cv::ROTATE_90_COUNTERCLOCKWISE},
      {90, false, cv::ROTATE_90_COUNTERCLOCKWISE},
      {180, false, cv::ROTATE_180},
      {270, false, cv::ROTATE_90_CLOCKWISE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.angle << (c.clockwise ? " cw" : " acw"));
    cv::Mat dst;
    ASSERT_TRUE(c.clockwise ? MatTransformUtils::rotateClockwise(src, c.angle, dst)
                            : MatTransformUtils::rotateAntiClockwise(src, c.angle, dst));
    cv::Mat expected;
    cv::rotate(src, expected, c.rotateCode);
    EXPECT_TRUE(SameBytes(dst, expected));
  }
  cv::Mat cw;
  ASSERT_TRUE(MatTransformUtils::rotateClockwise(src, 90, cw));
  EXPECT_EQ(cw.size(), cv::Size(1080, 1920));
  // A quarter turn clockwise carries the top-left pixel to the top-right corner, column 1079 of
  // the now 1080 wide image. This pins the direction without relying on OpenCV's constants.
  EXPECT_EQ(cw.at<cv::Vec3b>(0, 1079), topLeft);
  ASSERT_TRUE(MatTransformUtils::rotateClockwise(src, 270, cw));
  // After 270 degrees clockwise the same pixel sits at the bottom left, in row 1919.
  EXPECT_EQ(cw.at<cv::Vec3b>(1919, 0), topLeft);

  // With nothing to turn, the result is another header on the source pixels. Writing to it changes
  // the source, so a caller who needs a separate image must clone it.
  for (int angle : {0, 360}) {
    cv::Mat shared;
    ASSERT_TRUE(MatTransformUtils::rotateClockwise(src, angle, shared));
    EXPECT_EQ(shared.data, src.data);
    ASSERT_TRUE(MatTransformUtils::rotateAntiClockwise(src, angle, shared));
    EXPECT_EQ(shared.data, src.data);
  }
}

// Source and destination are one object. A quarter turn changes the shape from 50 x 30 to 30 x 50,
// so the pixels must be read in full before the matrix takes its new form.
TEST(MatTransformUtilsTest, RotationInPlace) {
  const cv::Mat original = RandomMat(30, 50, CV_8UC3, 2);
  for (int angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    cv::Mat m = original.clone();
    ASSERT_TRUE(MatTransformUtils::rotateClockwise(m, angle, m));
    cv::Mat expected;
    ASSERT_TRUE(MatTransformUtils::rotateClockwise(original, angle, expected));
    EXPECT_TRUE(SameBytes(m, expected));
  }
}

// Angles are not normalised: 45 is refused, and so is -90, although it describes a valid quarter
// turn. The destination keeps its size and content.
TEST(MatTransformUtilsTest, InvalidAnglesAreRefused) {
  zqtest::ScopedLogCapture logs;
  const cv::Mat src = RandomMat(4, 6, CV_8UC1, 3);
  cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(kSentinel));
  EXPECT_FALSE(MatTransformUtils::rotateClockwise(src, 45, dst));
  EXPECT_NE(logs.Find("ERROR: clockwise rotation should be 0, 90, 180, 270. angle: 45", 6),
            nullptr);
  EXPECT_FALSE(MatTransformUtils::rotateAntiClockwise(src, -90, dst));
  EXPECT_NE(logs.Find("ERROR: anti-clockwise rotation(angle) should be 0, 90, 180, 270. "
                      "rotation:-90",
                      6),
            nullptr);
  EXPECT_EQ(dst.size(), cv::Size(1, 1));
  EXPECT_EQ(dst.at<uint8_t>(0, 0), kSentinel);
}

struct I420 {
  cv::Mat y, u, v;
};

// Chroma sides are rounded up, so a 31 x 17 picture gets planes of 16 x 9. Each plane has its own
// seed, which makes swapped U and V planes visible.
I420 randomI420(int w, int h, uint64_t seed) {
  return I420{RandomMat(h, w, CV_8UC1, seed),
              RandomMat((h + 1) / 2, (w + 1) / 2, CV_8UC1, seed + 1),
              RandomMat((h + 1) / 2, (w + 1) / 2, CV_8UC1, seed + 2)};
}

// Turning a single matrix clockwise, already compared with OpenCV, is the reference for each plane
// of both I420 functions.
TEST(MatTransformUtilsTest, I420RotationsTurnEveryPlane) {
  for (const cv::Size size : {cv::Size(64, 48), cv::Size(31, 17)}) {
    const I420 src = randomI420(size.width, size.height, 4);
    for (int angle : {0, 90, 180, 270}) {
      SCOPED_TRACE(::testing::Message() << size << " " << angle);
      I420 a, m;
      ASSERT_TRUE(MatTransformUtils::rotateI420Angle(src.y, src.u, src.v, angle, a.y, a.u, a.v));
      // rotateI420Multi turns the other way round: its 270 must equal a clockwise 90. The modulo
      // maps angle 0 to 0 and not to 360.
      const int reverse = (360 - angle) % 360;
      ASSERT_TRUE(MatTransformUtils::rotateI420Multi(src.y, src.u, src.v, reverse, m.y, m.u, m.v));
      const cv::Mat* planes[] = {&src.y, &src.u, &src.v};
      const cv::Mat* got[] = {&a.y, &a.u, &a.v};
      const cv::Mat* gotMulti[] = {&m.y, &m.u, &m.v};
      for (int p = 0; p < 3; ++p) {
        cv::Mat expected;
        ASSERT_TRUE(MatTransformUtils::rotateClockwise(*planes[p], angle, expected));
        EXPECT_TRUE(SameBytes(*got[p], expected)) << "plane " << p;
        if (reverse != 0) {
          EXPECT_TRUE(SameBytes(*gotMulti[p], expected)) << "multi plane " << p;
        }
      }
      // rotateI420Angle gives the caller new pixels even when there is nothing to turn, unlike
      // rotateClockwise, which shares them.
      if (angle == 0) {
        EXPECT_NE(a.y.data, src.y.data) << "angle 0 copies";
      }
    }
  }
}

// The two functions differ at 360: rotateI420Angle refuses it, while rotateI420Multi takes it as
// no turn and shares all three source planes.
TEST(MatTransformUtilsTest, I420RotationAnglesAndDestinations) {
  zqtest::ScopedLogCapture logs;
  const I420 src = randomI420(16, 8, 5);
  I420 d;
  EXPECT_FALSE(MatTransformUtils::rotateI420Angle(src.y, src.u, src.v, 360, d.y, d.u, d.v));
  EXPECT_NE(
      logs.Find("ERROR: clockwise rotation(angle) should be 0, 90, 180, 270. rotation: 360", 6),
      nullptr);
  ASSERT_TRUE(MatTransformUtils::rotateI420Multi(src.y, src.u, src.v, 360, d.y, d.u, d.v));
  EXPECT_EQ(d.y.data, src.y.data);
  EXPECT_EQ(d.u.data, src.u.data);
  EXPECT_EQ(d.v.data, src.v.data);
  I420 e;
  EXPECT_FALSE(MatTransformUtils::rotateI420Multi(src.y, src.u, src.v, 45, e.y, e.u, e.v));
  EXPECT_NE(
      logs.Find("ERROR: clockwise rotation(multi) should be 0, 90, 180, 270. rotation: 45", 6),
      nullptr);

  // Supplied destinations of the turned shape are written in place; others
  // and chroma planes of another shape are refused.
  I420 fit{cv::Mat(16, 8, CV_8UC1), cv::Mat(8, 4, CV_8UC1), cv::Mat(8, 4, CV_8UC1)};
  // A 16 x 8 picture turned by 90 degrees is 8 wide and 16 high, with chroma of 4 x 8. The
  // supplied planes have this shape, so the luma buffer must survive the call.
  const uint8_t* before = fit.y.data;
  ASSERT_TRUE(MatTransformUtils::rotateI420Angle(src.y, src.u, src.v, 90, fit.y, fit.u, fit.v));
  EXPECT_EQ(fit.y.data, before);
  // This luma plane still has the shape before the turn, 8 rows of 16, so the call must fail
  // without writing to it.
  I420 wrong{cv::Mat(8, 16, CV_8UC1, cv::Scalar(kSentinel)), cv::Mat(), cv::Mat()};
  EXPECT_FALSE(
      MatTransformUtils::rotateI420Angle(src.y, src.u, src.v, 90, wrong.y, wrong.u, wrong.v));
  EXPECT_TRUE(zqtest::AllBytes(wrong.y, kSentinel));
  I420 f;
  // U is cut to 2 of its 4 rows and no longer matches the luma plane.
  EXPECT_FALSE(
      MatTransformUtils::rotateI420Angle(src.y, src.u.rowRange(0, 2), src.v, 90, f.y, f.u, f.v));
}

TEST(MatTransformUtilsTest, AspectClasses) {
  struct Case {
    int rows, cols, expected;
  };
  // The classes stand for exact ratios of the long to the short side: 4:3 gives 1, 16:9 gives 2,
  // 2:1 gives 3 and others give 0. Orientation does not matter, but one extra row does: 720 x 1280
  // is class 2 and 721 x 1280 is class 0.
  const Case cases[] = {{1080, 1920, 2}, {1920, 1080, 2}, {3000, 4000, 1}, {720, 1440, 3},
                        {1080, 1080, 0}, {0, 0, 0},       {720, 1280, 2},  {721, 1280, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols);
    EXPECT_EQ(MatTransformUtils::aspectClass(cv::Mat(c.rows, c.cols, CV_8UC1)), c.expected);
    // The matrix constructor takes rows first, while this overload takes the width first, hence
    // the swapped arguments.
    EXPECT_EQ(MatTransformUtils::aspectClass(c.cols, c.rows), c.expected);
  }
  EXPECT_EQ(MatTransformUtils::aspectClass(cv::Mat()), 0);
}

TEST(MatTransformUtilsTest, ScaleWithRadioCropsOrPadsAroundTheCentre) {
  const cv::Mat big = RandomMat(3000, 4000, CV_8UC1, 6);
  cv::Mat m = big.clone();
  // Class 2 keeps the width of 4000 and needs 4000 * 9 / 16 = 2250 rows. The surplus of 750 is cut
  // in equal halves, which leaves rows 375 to 2624.
  MatTransformUtils::scaleWithRadio(m, 2);
  EXPECT_TRUE(SameBytes(m, big.rowRange(375, 2625)));

  const cv::Mat landscape = RandomMat(1080, 1920, CV_8UC3, 7);
  m = landscape.clone();
  // Going to class 1, the width of 1920 asks for 1920 * 3 / 4 = 1440 rows. The missing 360 are
  // added as 180 black rows above and 180 below.
  MatTransformUtils::scaleWithRadio(m, 1);
  ASSERT_EQ(m.size(), cv::Size(1920, 1440));
  EXPECT_TRUE(SameBytes(m.rowRange(180, 1260), landscape));
  EXPECT_EQ(cv::countNonZero(m.rowRange(0, 180).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(m.rowRange(1260, 1440).reshape(1)), 0);

  const cv::Mat portrait = RandomMat(1920, 1080, CV_8UC1, 8);
  m = portrait.clone();
  // For an upright image the height is the side that stays: 1920 * 3 / 4 = 1440 columns, again
  // with 180 black ones on each side.
  MatTransformUtils::scaleWithRadio(m, 1);
  ASSERT_EQ(m.size(), cv::Size(1440, 1920));
  EXPECT_TRUE(SameBytes(m.colRange(180, 1260), portrait));
  EXPECT_EQ(cv::countNonZero(m.colRange(0, 180)), 0);

  // The ratio message is logged at priority 3, so the level is set to 3 before the call that
  // should produce it.
  zqtest::ScopedProperty level("debug.zq.log.level", std::string("3"));
  zqtest::ScopedLogCapture logs;
  m = portrait.clone();
  // Class 4 does not exist. The image must come back unchanged, with the message as the only sign,
  // because the result of the call carries no status here.
  MatTransformUtils::scaleWithRadio(m, 4);
  EXPECT_NE(logs.Find("[MatTransformUtils] ratio error for scaleWithRadio()!", 3), nullptr);
  EXPECT_TRUE(SameBytes(m, portrait));

  // The one-argument form is checked through its log line. The ratio it prints is the short side
  // over the long side, 1080 / 1920 = 0.5625.
  MatTransformUtils::scaleWithRadio(landscape);
  EXPECT_NE(
      logs.Find("[MatTransformUtils] scaleWithRadio(), img w: 1920, h: 1080, radio: 0.56250", 6),
      nullptr);
}

TEST(MatTransformUtilsTest, CenterCropOrPadHandlesMixedTargets) {
  const cv::Mat src = RandomMat(10, 20, CV_8UC1, 9);
  // Each side is handled on its own: the width drops from 20 to 10, which cuts 5 columns left and
  // right, and the height grows from 10 to 14, which adds 2 black rows above and below.
  const cv::Mat mixed = MatTransformUtils::centerCropOrPad(src, 10, 14);  // narrower, higher
  ASSERT_EQ(mixed.size(), cv::Size(10, 14));
  EXPECT_TRUE(SameBytes(mixed.rowRange(2, 12), src.colRange(5, 15)));
  EXPECT_EQ(cv::countNonZero(mixed.rowRange(0, 2)), 0);
  EXPECT_TRUE(SameBytes(MatTransformUtils::centerCropOrPad(src, 20, 10), src));
  // A target side of zero yields an empty matrix, so callers can test the result with empty().
  EXPECT_TRUE(MatTransformUtils::centerCropOrPad(src, 0, 10).empty());
}

TEST(MatTransformUtilsTest, ResizeAreaMatchesOpenCvAndAcceptsItsSource) {
  const cv::Mat src = RandomMat(480, 640, CV_8UC3, 10);
  cv::Mat ours, theirs;
  MatTransformUtils::resizeArea(src, ours, cv::Size(160, 120));
  cv::resize(src, theirs, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
  ASSERT_EQ(ours.size(), cv::Size(160, 120));
  // Area averages may be rounded differently from OpenCV's, so a difference of one step is
  // accepted.
  EXPECT_TRUE(zqtest::NearMat(ours, theirs, 1.0));
  cv::Mat same = src.clone();
  // The destination is also the source, and it shrinks. The result must equal the run with
  // separate matrices, so no source pixel may be lost before it has been averaged.
  MatTransformUtils::resizeArea(same, same, cv::Size(160, 120));
  EXPECT_TRUE(SameBytes(same, ours));
}

}  // namespace
