// Quarter turns of images and points, plane crops and pads, disparity to
// depth and 16-bit reduction.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "imgproc/img_process.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::ImgProcess;

// The failure tests compare the priority and tag of each captured record with these two values
// exactly.
constexpr int kError = 6;
constexpr char kTag[] = "zqlog/dc_common";

using zqtest::SameBytes;

// Samples in [0, 250).
cv::Mat Random(int rows, int cols, int type, uint64_t seed = 3) {
  return zqtest::RandomMat(rows, cols, type, seed, 0, 250);
}

// ---- RotateImage ------------------------------------------------------------------

TEST(ImgProcessRotateTest, RotateImageEqualsOpenCvRotate) {
  // Each pair holds a clockwise angle and the OpenCV code for the same turn, so 270 clockwise is
  // matched with OpenCV's 90 counterclockwise.
  const int rotations[][2] = {
      {90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
  const int types[] = {CV_8UC1, CV_8UC3, CV_16UC1, CV_32FC1, CV_8UC4};
  // cv::Size takes the width first, so {2, 4} means 4 rows of 2 columns. The list mixes a single
  // pixel, tall and wide shapes, and odd sides.
  const cv::Size sizes[] = {{1, 1}, {2, 4}, {17, 5}, {33, 65}, {641, 479}};
  for (const auto& rot : rotations) {
    for (const int type : types) {
      for (const cv::Size& size : sizes) {
        SCOPED_TRACE(::testing::Message() << rot[0] << " type " << type << " " << size);
        const cv::Mat src = Random(size.height, size.width, type);
        cv::Mat expected;
        cv::rotate(src, expected, rot[1]);

        cv::Mat dst;
        ImgProcess::RotateImage(src, rot[0], dst);
        EXPECT_TRUE(SameBytes(dst, expected));

        // Source and destination are the same matrix here. A quarter turn of a non-square image
        // swaps rows and columns, so the result cannot simply be written over the pixels still to
        // be read. Working on a clone keeps src intact as the reference.
        cv::Mat inPlace = src.clone();
        ImgProcess::RotateImage(inPlace, rot[0], inPlace);
        EXPECT_TRUE(SameBytes(inPlace, expected));
      }
    }
  }
}

TEST(ImgProcessRotateTest, RotateImageInPlaceQuarterTurnOfFourByTwo) {
  // The rows are 1 2 / 3 4 / 5 6 / 7 8, small enough to follow by hand: the first column 1 3 5 7
  // becomes the new first row 7 5 3 1, and the second column becomes 8 6 4 2.
  cv::Mat m = (cv::Mat_<uint8_t>(4, 2) << 1, 2, 3, 4, 5, 6, 7, 8);
  ImgProcess::RotateImage(m, 90, m);
  ASSERT_EQ(m.size(), cv::Size(4, 2));  // 2 rows, 4 columns
  // The new first row is the old first column read from the bottom up.
  EXPECT_TRUE(SameBytes(m, (cv::Mat_<uint8_t>(2, 4) << 7, 5, 3, 1, 8, 6, 4, 2)));
}

TEST(ImgProcessRotateTest, NoTurnSharesTheSource) {
  for (const int rotation : {0, 360}) {
    SCOPED_TRACE(rotation);
    cv::Mat src = Random(6, 5, CV_8UC1);
    // dst starts with a size and buffer of its own, so equal data pointers afterwards mean that it
    // was redirected to the source and not filled with a copy.
    cv::Mat dst = Random(2, 2, CV_8UC1);
    ImgProcess::RotateImage(src, rotation, dst);
    EXPECT_EQ(dst.data, src.data);
    // Random stays below 250, so 251 differs from whatever the pixel held, and finding it in src
    // proves that the memory is shared.
    dst.at<uint8_t>(0, 0) = 251;
    EXPECT_EQ(src.at<uint8_t>(0, 0), 251);

    cv::Mat ccw;
    // 360 - rotation gives 360 and then 0, so both spellings of "no turn" are covered in this
    // direction too.
    ImgProcess::RotateImageCounterClockwise(src, 360 - rotation, ccw);
    EXPECT_EQ(ccw.data, src.data);
  }
}

// Turning by an angle counterclockwise equals turning by 360 minus that angle clockwise; for
// example, 90 counterclockwise must match 270 clockwise.
TEST(ImgProcessRotateTest, CounterClockwiseIsTheRemainingTurn) {
  const cv::Mat src = Random(7, 12, CV_8UC3);
  for (const int angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    cv::Mat ccw;
    cv::Mat cw;
    ImgProcess::RotateImageCounterClockwise(src, angle, ccw);
    ImgProcess::RotateImage(src, 360 - angle, cw);
    EXPECT_TRUE(SameBytes(ccw, cw));
  }
}

// The message reports the clockwise angle even for a counterclockwise call: -90 is logged as 360 -
// (-90) = 450, and 30 as 330. Angles are not reduced modulo 360, so 450 is rejected although it
// would end at 90.
TEST(ImgProcessRotateTest, InvalidRotationIsLoggedAndLeavesDst) {
  struct Case {
    bool counterClockwise;
    int angle;
    int logged;
  };
  const Case cases[] = {{false, -90, -90}, {false, 45, 45},  {false, 450, 450},
                        {false, 361, 361}, {true, -90, 450}, {true, 30, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.counterClockwise ? "ccw " : "cw ") << c.angle);
    zqtest::ScopedLogCapture logs;
    const cv::Mat src = Random(4, 6, CV_8UC1);
    // A different size and seed from src make any write to dst show up.
    cv::Mat dst = Random(3, 3, CV_8UC1, 9);
    const cv::Mat before = dst.clone();
    const uchar* data = dst.data;
    if (c.counterClockwise) {
      ImgProcess::RotateImageCounterClockwise(src, c.angle, dst);
    } else {
      ImgProcess::RotateImage(src, c.angle, dst);
    }
    // The pointer shows that dst kept its buffer, and the byte comparison that follows shows that
    // its contents did not change either.
    EXPECT_EQ(dst.data, data);
    EXPECT_TRUE(SameBytes(dst, before));
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text,
              "rotation should be 0, 90, 180, 270, 360. rotation:" + std::to_string(c.logged));
    EXPECT_EQ(logs.Records()[0].priority, kError);
    EXPECT_EQ(logs.Records()[0].tag, kTag);
  }
}

// ---- RotatePoints ----------------------------------------------------------------

TEST(ImgProcessRotateTest, RotatePointsTurnsClockwiseWithoutMinusOne) {
  const cv::Size size(640, 480);
  struct Case {
    int rotation;
    float x, y;
  };
  // Rows (0, 0, 7) and (10, 20, 8).
  const Case origin[] = {{0, 0, 0}, {90, 480, 0}, {180, 640, 480}, {270, 0, 640}, {360, 0, 0}};
  const Case other[] = {{0, 10, 20}, {90, 460, 10}, {180, 630, 460}, {270, 20, 630}, {360, 10, 20}};
  const cv::Mat points = (cv::Mat_<float>(2, 3) << 0, 0, 7, 10, 20, 8);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(origin[i].rotation);
    cv::Mat dst;
    ImgProcess::RotatePoints(points, size, origin[i].rotation, dst);
    const cv::Mat expected =
        (cv::Mat_<float>(2, 3) << origin[i].x, origin[i].y, 7, other[i].x, other[i].y, 8);
    EXPECT_TRUE(SameBytes(dst, expected)) << dst;

    cv::Mat ccw;
    // The modulo turns both 0 and 360 into 0, so the last case would only repeat the first and its
    // result is not compared.
    ImgProcess::RotatePointsCounterClockwise(points, size, (360 - origin[i].rotation) % 360, ccw);
    if (origin[i].rotation != 360) {
      EXPECT_TRUE(SameBytes(ccw, expected)) << ccw;
    }
  }
}

TEST(ImgProcessRotateTest, RotatePointsKeepsTheTypeOfThePoints) {
  const cv::Size size(640, 480);
  // Integers come back exactly (through float below 2^24).
  const cv::Mat ints = (cv::Mat_<int>(2, 2) << 123456, 7, -5, 16000000);
  cv::Mat dst;
  ImgProcess::RotatePoints(ints, size, 0, dst);
  EXPECT_TRUE(SameBytes(dst, ints));
  // The first row becomes (480 - 7, 123456) = (473, 123456). In the second, 480 - 16000000 =
  // -15999520 still has a magnitude below 2^24, so single precision holds it exactly.
  ImgProcess::RotatePoints(ints, size, 90, dst);
  EXPECT_TRUE(SameBytes(dst, (cv::Mat_<int>(2, 2) << 473, 123456, 480 - 16000000, -5)));

  // Doubles pass through single precision.
  const cv::Mat doubles = (cv::Mat_<double>(1, 2) << 0.1, 2.5);
  ImgProcess::RotatePoints(doubles, size, 360, dst);
  EXPECT_EQ(dst.type(), CV_64F);
  // The double 0.1 and the float 0.1f differ once widened, so this shows the rounding happens even
  // on a full turn. 2.5 is exact in both precisions and comes back unchanged.
  EXPECT_EQ(dst.at<double>(0, 0), static_cast<double>(0.1f));
  EXPECT_EQ(dst.at<double>(0, 1), 2.5);

  // 8-bit points saturate: 480 - 10 = 470 becomes 255.
  const cv::Mat bytes = (cv::Mat_<uint8_t>(1, 2) << 10, 3);
  // The point (10, 3) maps to (480 - 3, 10) = (477, 10). Only the first coordinate exceeds the
  // 8-bit range and is clamped; the old x fits and is kept.
  ImgProcess::RotatePoints(bytes, size, 90, dst);
  EXPECT_TRUE(SameBytes(dst, (cv::Mat_<uint8_t>(1, 2) << 255, 10)));

  // In place.
  cv::Mat same = (cv::Mat_<double>(1, 3) << 1, 2, 3);
  // 640 - 1 = 639 and 480 - 2 = 478, while the third value stays 3.
  ImgProcess::RotatePoints(same, size, 180, same);
  EXPECT_TRUE(SameBytes(same, (cv::Mat_<double>(1, 3) << 639, 478, 3)));
}

// Each case breaks one rule only: the malformed shapes come with a valid rotation and the invalid
// rotations with a valid shape. That ties the single expected message to its cause. The
// two-channel case has two columns, so the column count alone is not enough to accept a set.
TEST(ImgProcessRotateTest, RotatePointsRejectsMalformedSets) {
  struct Case {
    const char* name;
    cv::Mat points;
    int rotation;
    std::string message;
  };
  const std::string shape = "input points should be Nx2 or Nx3.";
  const Case cases[] = {
      {"N x 4", cv::Mat::zeros(5, 4, CV_32F), 90, shape},
      {"N x 1", cv::Mat::zeros(5, 1, CV_32F), 90, shape},
      {"empty", cv::Mat(), 90, shape},
      {"two-channel N x 2", cv::Mat::zeros(5, 2, CV_32FC2), 90, shape},
      {"invalid rotation", cv::Mat::zeros(5, 2, CV_32F), 100,
       "rotation should be 0, 90, 180, 270, 360. rotation:100"},
      {"negative rotation", cv::Mat::zeros(5, 2, CV_32F), -270,
       "rotation should be 0, 90, 180, 270, 360. rotation:-270"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    // The values 4 and 2 mark the destination, which a rejected call must leave in its old buffer.
    cv::Mat dst = (cv::Mat_<float>(1, 2) << 4, 2);
    const uchar* data = dst.data;
    ImgProcess::RotatePoints(c.points, cv::Size(640, 480), c.rotation, dst);
    EXPECT_EQ(dst.data, data);
    EXPECT_EQ(dst.at<float>(0, 0), 4.0f);
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, c.message);
    EXPECT_EQ(logs.Records()[0].priority, kError);
  }
}

// ---- CropPadYUVPlanes ------------------------------------------------------------

TEST(ImgProcessRotateTest, CropPadYuvPlanes) {
  // The chroma planes have half the width and height of luma. Separate seeds give the planes
  // different contents, so swapping U and V would be noticed.
  const cv::Mat y0 = Random(480, 640, CV_8UC1, 1);
  const cv::Mat u0 = Random(240, 320, CV_8UC1, 2);
  const cv::Mat v0 = Random(240, 320, CV_8UC1, 3);
  cv::Mat y = y0.clone();
  cv::Mat u = u0.clone();
  cv::Mat v = v0.clone();

  ImgProcess::CropPadYUVPlanes(y, u, v, 320, 240);
  EXPECT_TRUE(SameBytes(y, y0(cv::Rect(0, 0, 320, 240))));
  EXPECT_TRUE(SameBytes(u, u0(cv::Rect(0, 0, 160, 120))));
  EXPECT_TRUE(SameBytes(v, v0(cv::Rect(0, 0, 160, 120))));
  // A view of 320 columns inside 640-wide rows would not be continuous, so this requires compact
  // planes of their own.
  EXPECT_TRUE(y.isContinuous() && u.isContinuous() && v.isContinuous());

  // And back: the new area is 0 in all three planes (chroma too).
  ImgProcess::CropPadYUVPlanes(y, u, v, 640, 480);
  ASSERT_EQ(y.size(), cv::Size(640, 480));
  ASSERT_EQ(u.size(), cv::Size(320, 240));
  ASSERT_EQ(v.size(), cv::Size(320, 240));
  EXPECT_TRUE(SameBytes(y(cv::Rect(0, 0, 320, 240)), y0(cv::Rect(0, 0, 320, 240))));
  EXPECT_TRUE(SameBytes(u(cv::Rect(0, 0, 160, 120)), u0(cv::Rect(0, 0, 160, 120))));
  // The crop discarded everything outside the top-left quarter, so padding cannot restore it. The
  // strips to the right and below must therefore be 0, not the old samples.
  EXPECT_EQ(cv::countNonZero(y(cv::Rect(320, 0, 320, 480))), 0);
  EXPECT_EQ(cv::countNonZero(y(cv::Rect(0, 240, 640, 240))), 0);
  EXPECT_EQ(cv::countNonZero(u(cv::Rect(160, 0, 160, 240))), 0);
  EXPECT_EQ(cv::countNonZero(v(cv::Rect(0, 120, 320, 120))), 0);
}

TEST(ImgProcessRotateTest, CropPadYuvPlanesLeavesUnsupportedRequests) {
  struct Case {
    const char* name;
    cv::Size luma;
    int width, height;
  };
  // Halved chroma needs even luma sides, both in the request and in the source. The last case
  // would grow the width from 640 to 800 while cutting the height from 480 to 240, and such a
  // mixed request is left alone as well.
  const Case cases[] = {
      {"odd width", {640, 480}, 321, 240},       {"odd height", {640, 480}, 320, 241},
      {"odd source", {641, 480}, 320, 240},      {"same size", {640, 480}, 640, 480},
      {"wider but lower", {640, 480}, 800, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat y = Random(c.luma.height, c.luma.width, CV_8UC1);
    cv::Mat u = Random(c.luma.height / 2, c.luma.width / 2, CV_8UC1);
    cv::Mat v = Random(c.luma.height / 2, c.luma.width / 2, CV_8UC1);
    const uchar* data[] = {y.data, u.data, v.data};
    ImgProcess::CropPadYUVPlanes(y, u, v, c.width, c.height);
    EXPECT_EQ(y.data, data[0]);
    EXPECT_EQ(u.data, data[1]);
    EXPECT_EQ(v.data, data[2]);
  }
}

// ---- CropBottomRight ---------------------------------------------------------------

TEST(ImgProcessRotateTest, CropBottomRight) {
  const cv::Mat a0 = Random(10, 12, CV_8UC1, 1);
  const cv::Mat b0 = Random(10, 12, CV_32FC1, 2);
  const cv::Mat c0 = Random(5, 6, CV_8UC3, 3);
  cv::Mat a = a0.clone();
  cv::Mat b = b0.clone();
  cv::Mat c = c0.clone();
  const uchar* oldA = a.data;
  // The cuts come in pairs of rows, then columns. The first pair applies to both a and b: 10 - 2 =
  // 8 rows and 12 - 3 = 9 columns. The second applies to c, whose 6 columns are all removed.
  ImgProcess::CropBottomRight(a, b, c, 2, 3, 1, 6);
  EXPECT_TRUE(SameBytes(a, a0(cv::Rect(0, 0, 9, 8))));
  EXPECT_TRUE(SameBytes(b, b0(cv::Rect(0, 0, 9, 8))));
  // The crop keeps the top-left corner, so a plain view would still start at the old address. A
  // new address means the pixels were copied.
  EXPECT_NE(a.data, oldA);
  EXPECT_TRUE(a.isContinuous());
  // A cut equal to the dimension leaves nothing.
  EXPECT_TRUE(c.empty());
}

// ---- DisparityToDepth ---------------------------------------------------------------

TEST(ImgProcessRotateTest, DisparityToDepth) {
  cv::Mat disparity = (cv::Mat_<float>(1, 6) << 10, 0, -2, 0.1f, 500, -0.0f);
  const uchar* data = disparity.data;
  const cv::Mat depth = ImgProcess::DisparityToDepth(disparity, 500, 0.1f, 100);
  // 50 / 10 = 5; 0 -> infinity -> 100; negative -> 100; 500 -> 100; 50 / 500 = 0.1;
  // -0 -> -infinity -> 100.
  const float k = 500.0f * 0.1f;
  EXPECT_TRUE(SameBytes(depth, (cv::Mat_<float>(1, 6) << k / 10, 100, 100, 100, k / 500, 100)))
      << depth;
  // A CV_32FC1 input is rewritten in place and shared.
  EXPECT_EQ(depth.data, data);
  EXPECT_EQ(disparity.at<float>(0, 0), 5.0f);

  // Other depths are converted; the input stays.
  const cv::Mat bytes = (cv::Mat_<uint8_t>(1, 2) << 10, 0);
  const cv::Mat converted = ImgProcess::DisparityToDepth(bytes, 500, 0.1f, 100);
  EXPECT_TRUE(SameBytes(converted, (cv::Mat_<float>(1, 2) << 5, 100)));
  EXPECT_EQ(bytes.at<uint8_t>(0, 0), 10);

  // 0 / 0 stays NaN.
  cv::Mat zero = (cv::Mat_<float>(1, 1) << 0);
  // NaN is unequal even to itself, so it is tested with isnan. The upper limit of 100 does not
  // replace it.
  EXPECT_TRUE(std::isnan(ImgProcess::DisparityToDepth(zero, 0, 0.1f, 100).at<float>(0, 0)));

  // A three-channel or an empty input gives an empty matrix, not an exception.
  EXPECT_TRUE(ImgProcess::DisparityToDepth(cv::Mat(3, 3, CV_32FC3), 500, 0.1f, 100).empty());
  EXPECT_TRUE(ImgProcess::DisparityToDepth(cv::Mat(), 500, 0.1f, 100).empty());
}

// ---- ConvertTo8Bit ---------------------------------------------------------------------

TEST(ImgProcessRotateTest, ConvertTo8Bit) {
  // Only the high byte is kept, without rounding: 0x00FF becomes 0x00 although it is just one
  // below 0x0100, which becomes 0x01.
  cv::Mat wide = (cv::Mat_<uint16_t>(2, 2) << 0x1234, 0xFFFF, 0x00FF, 0x0100);
  cv::Mat dst;
  ImgProcess::ConvertTo8Bit(wide, dst);
  EXPECT_TRUE(SameBytes(dst, (cv::Mat_<uint8_t>(2, 2) << 0x12, 0xFF, 0x00, 0x01)));

  // The matrix changes its element type here from 16 to 8 bits; dst still holds the result of the
  // separate conversion for comparison.
  ImgProcess::ConvertTo8Bit(wide, wide);  // in place
  EXPECT_TRUE(SameBytes(wide, dst));

  const cv::Mat bytes = Random(3, 5, CV_8UC3);
  ImgProcess::ConvertTo8Bit(bytes, dst);
  EXPECT_TRUE(SameBytes(dst, bytes));
  // Input that is already 8-bit is copied, not shared, unlike a RotateImage call without a turn.
  EXPECT_NE(dst.data, bytes.data);

  // A 16-bit view with a wider row step.
  cv::Mat big(6, 8, CV_16UC1, cv::Scalar(0xAB00));
  // Each row of the view has 3 samples, or 6 bytes, but the rows lie 16 bytes apart in the parent.
  ImgProcess::ConvertTo8Bit(big(cv::Rect(1, 1, 3, 2)), dst);
  EXPECT_TRUE(SameBytes(dst, cv::Mat(2, 3, CV_8UC1, cv::Scalar(0xAB))));
}

}  // namespace
