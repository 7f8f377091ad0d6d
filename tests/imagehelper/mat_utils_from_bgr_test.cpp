// Conversion from BGR, chroma re-interleaving, splitting and merging, and
// conversion between types.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "formula_fixtures.h"
#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/plane_interleave.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Image;
using zq::MatUtils;
using zqtest::kSentinel;
using zqtest::NearMat;
using zqtest::RandomMat;
using zqtest::SameBytes;

// A BGR image made of 2 x 2 blocks of one random colour each, so that every
// way of taking a block's chroma gives the same value.
cv::Mat blockImage(int rows, int cols, uint64_t seed) {
  // The half-size picture has one random pixel per block: for 48 x 64 it is 24 x 32.
  // Nearest-neighbour enlargement by exactly two repeats each pixel without blending. Both sizes
  // must be even, otherwise the scale is no longer two and the blocks stop lining up with the
  // chroma grid.
  const cv::Mat small = RandomMat(rows / 2, cols / 2, CV_8UC3, seed);
  cv::Mat big;
  cv::resize(small, big, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
  return big;
}

// Checks the OpenCV-backed converter byte for byte against cv::cvtColor, then derives the expected
// NV12, NV21 and P010 results from OpenCV's output, because cvtColor has no direct code for them
// here.
TEST(MatUtilsFromBgrTest, OpenCvPathsMatchCvtColor) {
  const cv::Mat bgr = RandomMat(48, 64, CV_8UC3, 1);
  struct Case {
    int type;
    int code;
    // False for the two planar 4:2:0 types: there bgrTo follows the full-range formula tested
    // further down, so its bytes are not expected to equal OpenCV's and just bgrToByCV is
    // compared.
    bool viaBgrTo;
  };
  const Case cases[] = {
      {Image::GRAY, cv::COLOR_BGR2GRAY, true},      {Image::RGB, cv::COLOR_BGR2RGB, true},
      {Image::RGBA, cv::COLOR_BGR2RGBA, true},      {Image::BGRA, cv::COLOR_BGR2BGRA, true},
      {Image::I420, cv::COLOR_BGR2YUV_I420, false}, {Image::YV12, cv::COLOR_BGR2YUV_YV12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    cv::Mat expected;
    cv::cvtColor(bgr, expected, c.code);
    cv::Mat byCv;
    ASSERT_TRUE(MatUtils::bgrToByCV(bgr, byCv, c.type));
    EXPECT_TRUE(SameBytes(byCv, expected));
    if (c.viaBgrTo) {
      cv::Mat out;
      ASSERT_TRUE(MatUtils::bgrTo(bgr, out, c.type));
      EXPECT_TRUE(SameBytes(out, expected));
    }
  }
  // NV12 and NV21 are OpenCV's YV12 re-interleaved; P010 is NV12 times 256.
  cv::Mat yv12;
  // For 64 x 48 this gives one 72-row matrix: 48 luma rows, then 32 x 24 = 768 bytes of V (12 rows
  // of 64) and the same amount of U. planesOf separates them so that assemble can lay them out
  // again for the semi-planar types.
  cv::cvtColor(bgr, yv12, cv::COLOR_BGR2YUV_YV12);
  Image planar(64, 48, yv12.data, nullptr, nullptr, Image::YV12, Image::DATA_U8, Image::ROTATION_0);
  const imgtest::Planes p = imgtest::planesOf(planar);
  for (int type : {Image::NV12, Image::NV21}) {
    cv::Mat out;
    ASSERT_TRUE(MatUtils::bgrToByCV(bgr, out, type));
    EXPECT_TRUE(SameBytes(out, imgtest::assemble(p, type, 64, 48))) << type;
  }
  cv::Mat p010, nv12;
  ASSERT_TRUE(MatUtils::bgrToByCV(bgr, p010, Image::P010));
  ASSERT_TRUE(MatUtils::bgrToByCV(bgr, nv12, Image::NV12));
  ASSERT_EQ(p010.type(), CV_16UC1);
  cv::Mat scaled;
  // A factor of 256 moves the 8-bit sample into the high byte and leaves the low byte zero, so 76
  // becomes 19456. No value saturates, since 255 x 256 = 65280 still fits in 16 bits.
  nv12.convertTo(scaled, CV_16U, 256.0);
  EXPECT_TRUE(SameBytes(p010, scaled));
  double maxValue = 0;
  cv::minMaxLoc(p010, nullptr, &maxValue);
  EXPECT_LE(maxValue, 65280.0);
  cv::Mat viaBgrTo;
  // Unlike NV12, P010 from bgrTo must equal the OpenCV result exactly, so both entry points have
  // to keep the same coefficients for this type.
  ASSERT_TRUE(MatUtils::bgrTo(bgr, viaBgrTo, Image::P010));
  EXPECT_TRUE(SameBytes(viaBgrTo, p010));
}

// The vector converters use the full-range coefficients of the 4:2:2 formula.
TEST(MatUtilsFromBgrTest, VectorPathsFollowTheFullRangeFormula) {
  // Blocks of one colour matter here: 4:2:2 output takes chroma from one pixel while a 4:2:0
  // converter may combine four, and the two agree when all four pixels are equal.
  const cv::Mat bgr = blockImage(48, 64, 2);
  cv::Mat yuyv(48, 64, CV_8UC2);
  ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(bgr, yuyv.data, Image::YUYV));
  cv::Mat luma(48, 64, CV_8UC1), u(24, 32, CV_8UC1), v(24, 32, CV_8UC1);
  for (int r = 0; r < 48; ++r) {
    // YUYV stores Y at the even bytes, so pixel x has its luma at byte 2x of the row.
    for (int x = 0; x < 64; ++x) luma.at<uint8_t>(r, x) = yuyv.ptr(r)[2 * x];
  }
  for (int r = 0; r < 24; ++r) {
    for (int x = 0; x < 32; ++x) {
      // Four bytes cover two pixels, with U at offset 1 and V at offset 3. For x = 31 these are
      // bytes 125 and 127, the last pair of a 128-byte row. Reading row 2r is enough because both
      // rows of a block are the same.
      u.at<uint8_t>(r, x) = yuyv.ptr(2 * r)[4 * x + 1];
      v.at<uint8_t>(r, x) = yuyv.ptr(2 * r)[4 * x + 3];
    }
  }
  const imgtest::Planes want{luma, u, v};
  for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(type);
    cv::Mat out;
    ASSERT_TRUE(MatUtils::bgrTo(bgr, out, type));
    ASSERT_EQ(out.size(), cv::Size(64, 72));
    // The 4:2:2 result serves as the reference for all four layouts. A difference of one level is
    // allowed, as the two converters may round differently.
    EXPECT_TRUE(NearMat(out, imgtest::assemble(want, type, 64, 48), 1.0));
    // And back to BGR through the full-range converters, close to the input.
    // (toBGR takes OpenCV's video-range conversion for NV12.)
    cv::Mat back;
    ASSERT_TRUE(MatUtils::toBGRWithAlign(out, type, back, 0, 0));
    // The tolerance is wider than above because rounding to 8 bits happens on the way to YUV and
    // again on the way back, and chroma errors are multiplied when BGR is rebuilt.
    EXPECT_TRUE(NearMat(back, bgr, 4.0));
  }
}

// Small and odd input sizes and targets through every vector path.
TEST(MatUtilsFromBgrTest, VectorPathsStayInsideTheirBuffersForSmallSizes) {
  // Widths from 1 to 35 fall below, on and just past 8, 16 and 32, so a loop that handles several
  // pixels at once meets inputs shorter than one step as well as leftovers of different lengths.
  // Heights from 1 to 7 add the cases without a full row pair.
  for (int rows = 1; rows <= 7; ++rows) {
    for (int cols = 1; cols <= 35; ++cols) {
      SCOPED_TRACE(::testing::Message() << cols << "x" << rows);
      const cv::Mat bgr = RandomMat(rows, cols, CV_8UC3, rows * 100 + cols);
      for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
        cv::Mat out;
        ASSERT_TRUE(MatUtils::bgrTo(bgr, out, type));
        // The integer division drops the half row of an odd height: 7 rows give 7 + 3 = 10, and a
        // single row gives 1, which leaves no chroma row at all.
        ASSERT_EQ(out.size(), cv::Size(cols, rows + rows / 2));
        // The first target exceeds the input in both directions and the second is a fixed 3 x 2.
        // An input of 5 x 4 is therefore padded to 8 x 6, then cropped to 3 x 2, whose output has
        // 3 rows.
        for (const cv::Size target : {cv::Size(cols + 3, rows + 2), cv::Size(3, 2)}) {
          cv::Mat aligned;
          ASSERT_TRUE(MatUtils::bgrToWithAlign(bgr, aligned, type, target.width, target.height));
          ASSERT_EQ(aligned.size(), cv::Size(target.width, target.height + target.height / 2));
        }
      }
    }
  }
}

TEST(MatUtilsFromBgrTest, Yuv422FormulaIsBitExact) {
  // The matrix is a header over the constant fixture. The cast is needed because the cv::Mat
  // constructor takes a non-const pointer, and the converters must treat this input as read-only.
  const cv::Mat bgr(2, 5, CV_8UC3, const_cast<uint8_t*>(imgtest::kBgr5x2));
  const struct {
    int type;
    const uint8_t* expected;
  } cases[] = {{Image::YUYV, imgtest::kYUYVFromBgr},
               {Image::YVYU, imgtest::kYVYUFromBgr},
               {Image::UYVY, imgtest::kUYVYFromBgr},
               {Image::VYUY, imgtest::kVYUYFromBgr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Two rows of five pixels at two bytes each make 20 bytes. The odd width adds no padding, so
    // the second row starts at byte 10, right after the lone last pixel of the first.
    std::vector<uint8_t> out(20, kSentinel);
    ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(bgr, out.data(), c.type));
    EXPECT_EQ(std::memcmp(out.data(), c.expected, 20), 0);
    cv::Mat viaBgrTo;
    ASSERT_TRUE(MatUtils::bgrTo(bgr, viaBgrTo, c.type));
    // The type is checked before the bytes: two channels of 8 bits give 2 x 5 x 2 = 20 bytes, the
    // amount compared next.
    ASSERT_EQ(viaBgrTo.type(), CV_8UC2);
    EXPECT_EQ(std::memcmp(viaBgrTo.data, c.expected, 20), 0);
  }
}

TEST(MatUtilsFromBgrTest, Yuv422PairsCarryTheLeftPixelsChroma) {
  // Red: Y 76, U 85, V 255; white: Y 255, U = V = 128.
  cv::Mat red(2, 4, CV_8UC3, cv::Scalar(0, 0, 255));
  std::vector<uint8_t> out(16);
  ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(red, out.data(), Image::YUYV));
  // Full-range BT.601 weights give 0.299 x 255 = 76.2 for Y. V would come out slightly above 255,
  // so this also covers the upper limit of the byte range.
  EXPECT_EQ(out[0], 76);
  EXPECT_EQ(out[1], 85);
  EXPECT_EQ(out[2], 76);
  EXPECT_EQ(out[3], 255);
  cv::Mat white(1, 2, CV_8UC3, cv::Scalar::all(255));
  // The buffer is used again, and this 1 x 2 image replaces just its first four bytes. The rest
  // still holds values from the red image.
  ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(white, out.data(), Image::YUYV));
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[3], 128);
  // Red left, blue right: the pair gets red's chroma.
  cv::Mat pair(1, 2, CV_8UC3);
  // cv::Vec3b is in blue, green, red order, so the 255 in the last place makes red and the one in
  // the first place makes blue.
  pair.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255);
  pair.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 0, 0);
  ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(pair, out.data(), Image::YUYV));
  // Averaging with the blue pixel would raise U above 85 and pull V below 255. Exact red values
  // show that the right pixel adds nothing to the chroma.
  EXPECT_EQ(out[1], 85);
  EXPECT_EQ(out[3], 255);
  // Odd width 3: the last pixel writes only its Y and U (bytes 4 and 5).
  std::vector<uint8_t> odd(8, kSentinel);
  // Three pixels need 6 bytes and the buffer has 8. The incomplete pair has no room for V, so byte
  // 6 must keep the sentinel; writing a full group of four would change it.
  ASSERT_TRUE(MatUtils::bgrToYUV422_noCV(cv::Mat(1, 3, CV_8UC3, cv::Scalar(0, 0, 255)), odd.data(),
                                         Image::YUYV));
  EXPECT_EQ(odd[4], 76);
  EXPECT_EQ(odd[5], 85);
  EXPECT_EQ(odd[6], kSentinel);
}

TEST(MatUtilsFromBgrTest, Yuv422Refusals) {
  // The capture has to exist before the refused calls, because the expectations below search the
  // messages logged by them.
  zqtest::ScopedLogCapture logs;
  const cv::Mat bgr = RandomMat(2, 4, CV_8UC3, 3);
  std::vector<uint8_t> out(16, kSentinel);
  EXPECT_FALSE(MatUtils::bgrToYUV422_noCV(bgr, nullptr, Image::YUYV));
  EXPECT_NE(logs.Find("Null output yuv422 data buffer!", 6), nullptr);
  EXPECT_FALSE(MatUtils::bgrToYUV422_noCV(bgr, out.data(), Image::NV12));
  // The 5 in the message is the numeric value of Image::NV12, a valid type that this 4:2:2
  // converter does not accept.
  EXPECT_NE(logs.Find("Invalid color format: 5!", 6), nullptr);
  EXPECT_FALSE(MatUtils::bgrToYUV422_noCV(RandomMat(2, 4, CV_8UC1, 1), out.data(), Image::YUYV));
  // One check after the refusals is enough: a single byte written by either call that received
  // this buffer would show here.
  for (uint8_t b : out) ASSERT_EQ(b, kSentinel);
}

TEST(MatUtilsFromBgrTest, PlanesFormulaIsBitExact) {
  const cv::Mat bgr(4, 4, CV_8UC3, const_cast<uint8_t*>(imgtest::kBgr4x4));
  cv::Mat y, u, v;
  // The empty outputs are created by the call: 4 x 4 for luma and 2 x 2 for each chroma plane, one
  // sample per block of four pixels.
  ASSERT_TRUE(MatUtils::bgrToYUVPlanes_noCV(bgr, y, u, v));
  EXPECT_TRUE(SameBytes(y, cv::Mat(4, 4, CV_8UC1, const_cast<uint8_t*>(imgtest::kPlanesY))));
  EXPECT_TRUE(SameBytes(u, cv::Mat(2, 2, CV_8UC1, const_cast<uint8_t*>(imgtest::kPlanesU))));
  EXPECT_TRUE(SameBytes(v, cv::Mat(2, 2, CV_8UC1, const_cast<uint8_t*>(imgtest::kPlanesV))));

  // Odd sizes: the last row and column have no chroma sample of their own.
  cv::Mat oy, ou, ov;
  // Chroma sizes are rounded down: 5 / 2 = 2, so a 5 x 5 image has 25 luma samples but 2 x 2
  // chroma planes.
  ASSERT_TRUE(MatUtils::bgrToYUVPlanes_noCV(RandomMat(5, 5, CV_8UC3, 4), oy, ou, ov));
  EXPECT_EQ(oy.size(), cv::Size(5, 5));
  EXPECT_EQ(ou.size(), cv::Size(2, 2));

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(MatUtils::bgrToYUVPlanes_noCV(RandomMat(4, 4, CV_8UC4, 5), y, u, v));
  EXPECT_NE(logs.Find("ERROR: input bgr channels incorrect(4)", 6), nullptr);
  // A 1 x 1 plane cannot take the 2 x 2 chroma of this image. The luma output must still be empty
  // afterwards, which shows that supplied outputs are checked before the first one is created.
  cv::Mat smallU(1, 1, CV_8UC1, cv::Scalar(kSentinel)), yy, vv;
  EXPECT_FALSE(MatUtils::bgrToYUVPlanes_noCV(bgr, yy, smallU, vv));
  EXPECT_TRUE(yy.empty());
  EXPECT_EQ(smallU.at<uint8_t>(0, 0), kSentinel);
}

TEST(MatUtilsFromBgrTest, OddSizeWarningsAndInvalidTypes) {
  zqtest::ScopedLogCapture logs;
  cv::Mat out;
  // The result is deliberately not examined, since just the warnings matter. Two are expected, one
  // of them marked (cv), because bgrTo hands P010 on to the OpenCV-backed converter, which checks
  // the size again.
  MatUtils::bgrTo(RandomMat(4, 5, CV_8UC3, 6), out, Image::P010);
  EXPECT_NE(logs.Find("WARNING: width(5) or height(4) is odd number for bgr to", 6), nullptr);
  EXPECT_NE(logs.Find("WARNING: width(5) or height(4) is odd number for bgr to(cv)", 6), nullptr);
  for (int type : {13, 299}) {
    cv::Mat kept(1, 1, CV_8UC1, cv::Scalar(kSentinel));
    EXPECT_FALSE(MatUtils::bgrTo(RandomMat(4, 4, CV_8UC3, 7), kept, type));
    EXPECT_FALSE(MatUtils::bgrToByCV(RandomMat(4, 4, CV_8UC3, 7), kept, type));
    EXPECT_FALSE(MatUtils::bgrToWithAlign(RandomMat(4, 4, CV_8UC3, 7), kept, type, 4, 4));
    // Three entry points get the same bad type and one message from each is expected. The type
    // number is part of the text, so the second round is counted separately from the first.
    EXPECT_EQ(logs.Count("Invalid output format type: " + std::to_string(type), 6), 3u);
    EXPECT_EQ(kept.at<uint8_t>(0, 0), kSentinel);
  }
  // A supplied output of the wrong size is not written.
  cv::Mat small(10, 8, CV_8UC1, cv::Scalar(kSentinel));
  // An 8 x 8 image needs 8 + 4 = 12 rows in NV21, while the supplied matrix has 10. The call must
  // refuse it and neither fill it partly nor replace it.
  EXPECT_FALSE(MatUtils::bgrTo(RandomMat(8, 8, CV_8UC3, 8), small, Image::NV21));
  EXPECT_TRUE(zqtest::AllBytes(small, kSentinel));
  EXPECT_FALSE(MatUtils::bgrTo(RandomMat(8, 8, CV_8UC4, 8), small, Image::NV21));
}

TEST(MatUtilsFromBgrTest, Yv12Reinterleaving) {
  // 4 x 4 image: 16 Y bytes, V plane 16..19, U plane 20..23.
  cv::Mat yv12(6, 4, CV_8UC1);
  // Numbering the bytes by position makes the expected chroma below readable as source offsets.
  for (int i = 0; i < 24; ++i) yv12.data[i] = static_cast<uint8_t>(i);
  cv::Mat nv12, nv21;
  ASSERT_TRUE(MatUtils::yv12ToNV12(yv12, nv12));
  ASSERT_TRUE(MatUtils::yv12ToNV21(yv12, nv21));
  EXPECT_EQ(std::memcmp(nv12.data, yv12.data, 16), 0);
  // NV12 puts U first, so the first pair is byte 20 (start of U) followed by byte 16 (start of V).
  // NV21 swaps each pair.
  const uint8_t nv12Chroma[8] = {20, 16, 21, 17, 22, 18, 23, 19};
  const uint8_t nv21Chroma[8] = {16, 20, 17, 21, 18, 22, 19, 23};
  EXPECT_EQ(std::memcmp(nv12.data + 16, nv12Chroma, 8), 0);
  EXPECT_EQ(std::memcmp(nv21.data + 16, nv21Chroma, 8), 0);
  // In place.
  cv::Mat same = yv12.clone();
  // Source and destination share memory here. Writing the first pair to bytes 16 and 17 destroys
  // the first two V samples before the second is used, so the conversion needs a copy of the
  // chroma to read from.
  ASSERT_TRUE(MatUtils::yv12ToNV12(same, same));
  EXPECT_TRUE(SameBytes(same, nv12));

  zqtest::ScopedLogCapture logs;
  cv::Mat out;
  EXPECT_FALSE(MatUtils::yv12ToNV12(cv::Mat(), out));
  EXPECT_NE(logs.Find("Null input yuv mat!", 6), nullptr);
  cv::Mat small(2, 4, CV_8UC1, cv::Scalar(kSentinel));
  // The input has 24 bytes and the supplied output 8, so it must be refused before even the luma
  // is copied.
  EXPECT_FALSE(MatUtils::yv12ToNV21(yv12, small));
  EXPECT_TRUE(zqtest::AllBytes(small, kSentinel));
}

TEST(MatUtilsFromBgrTest, WithAlignConvertsIntoTheTargetLayout) {
  const cv::Mat bgr = blockImage(40, 60, 9);
  for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(type);
    cv::Mat out;
    ASSERT_TRUE(MatUtils::bgrToWithAlign(bgr, out, type, 64, 48));
    ASSERT_EQ(out.size(), cv::Size(64, 72));
    // Rows of 64 bytes: the input sits in the top-left 60 x 40 of each plane.
    cv::Mat direct;
    ASSERT_TRUE(MatUtils::bgrTo(bgr, direct, type));
    cv::Mat cropped;
    // Cropping back to 60 x 40 removes the padding from all planes, after which the bytes must
    // equal a conversion without alignment. The content of the padding itself is not compared.
    ASSERT_TRUE(MatUtils::yuvAlign(out, type, cropped, type, 60, 40));
    EXPECT_TRUE(SameBytes(cropped, direct));
    // A smaller target holds the converted top-left part of the input.
    cv::Mat small, expected;
    ASSERT_TRUE(MatUtils::bgrToWithAlign(bgr, small, type, 32, 24));
    ASSERT_EQ(small.size(), cv::Size(32, 36));
    // The clone turns the cut-out into a tightly packed 32 x 24 image. Its even size keeps whole
    // colour blocks, so cropping before or after the conversion gives the same chroma.
    ASSERT_TRUE(MatUtils::bgrTo(bgr(cv::Rect(0, 0, 32, 24)).clone(), expected, type));
    EXPECT_TRUE(SameBytes(small, expected));
  }
  // Packed targets are cropped / padded first.
  const cv::Mat big = RandomMat(50, 70, CV_8UC3, 10);
  cv::Mat rgb;
  // Both directions shrink here, from 70 x 50 to 64 x 48, so the expected picture is simply the
  // top-left part with its channels swapped.
  ASSERT_TRUE(MatUtils::bgrToWithAlign(big, rgb, Image::RGB, 64, 48));
  cv::Mat expected;
  cv::cvtColor(big(cv::Rect(0, 0, 64, 48)), expected, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SameBytes(rgb, expected));
  cv::Mat yuyv;
  // This input of 6 x 10 is smaller than the 8 x 12 target in both directions, which takes the
  // padding path.
  ASSERT_TRUE(MatUtils::bgrToWithAlign(RandomMat(10, 6, CV_8UC3, 11), yuyv, Image::YUYV, 8, 12));
  EXPECT_EQ(yuyv.size(), cv::Size(8, 12));
  EXPECT_EQ(yuyv.type(), CV_8UC2);
  // Narrower but higher: the overlap is kept, the rest is black.
  cv::Mat mixed;
  ASSERT_TRUE(MatUtils::bgrToWithAlign(big, mixed, Image::BGR, 40, 60));
  ASSERT_EQ(mixed.size(), cv::Size(40, 60));
  EXPECT_TRUE(SameBytes(mixed(cv::Rect(0, 0, 40, 50)), big(cv::Rect(0, 0, 40, 50))));
  // countNonZero accepts one channel, so the 10 added rows of 40 BGR pixels are viewed as rows of
  // 120 single bytes.
  EXPECT_EQ(cv::countNonZero(mixed.rowRange(50, 60).reshape(1)), 0);

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(MatUtils::bgrToWithAlign(cv::Mat(), mixed, Image::BGR, 4, 4));
  EXPECT_NE(logs.Find("Empty input image!", 6), nullptr);
}

TEST(MatUtilsFromBgrTest, ChromaSplitAndMerge) {
  const cv::Mat u = RandomMat(5, 3, CV_8UC1, 12);
  const cv::Mat v = RandomMat(5, 3, CV_8UC1, 13);
  for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(type);
    cv::Mat merged;
    // The merged matrix is 6 x 5 for all four types, but in the planar ones it is just a
    // container: the first plane fills bytes 0 to 14 and the second starts at byte 15, in the
    // middle of a row.
    ASSERT_TRUE(MatUtils::uvMerge(u, v, merged, type));
    ASSERT_EQ(merged.size(), cv::Size(6, 5));
    cv::Mat su, sv;
    ASSERT_TRUE(MatUtils::uvSplit(merged, &su, &sv, type));
    EXPECT_TRUE(SameBytes(su, u));
    EXPECT_TRUE(SameBytes(sv, v));
    // A round trip would also pass if merge and split swapped U and V in the same way. These
    // direct looks at the bytes fix the order for one semi-planar and one planar type.
    if (type == Image::NV12) {
      EXPECT_EQ(merged.at<uint8_t>(0, 0), u.at<uint8_t>(0, 0));
      EXPECT_EQ(merged.at<uint8_t>(4, 5), v.at<uint8_t>(4, 2));
    } else if (type == Image::YV12) {
      EXPECT_EQ(std::memcmp(merged.data, v.data, 15), 0);
      EXPECT_EQ(std::memcmp(merged.data + 15, u.data, 15), 0);
    }
    // A larger buffer receives exactly its 30 bytes.
    std::vector<uint8_t> buffer(40, kSentinel);
    cv::Mat wrapped(5, 6, CV_8UC1, buffer.data());
    ASSERT_TRUE(MatUtils::uvMerge(u, v, wrapped, type));
    for (int i = 30; i < 40; ++i) ASSERT_EQ(buffer[i], kSentinel);
  }
  // P010 moves 16-bit samples.
  const cv::Mat u16 = RandomMat(4, 6, CV_16UC1, 14);
  const cv::Mat v16 = RandomMat(4, 6, CV_16UC1, 15);
  cv::Mat uv16, su16, sv16;
  ASSERT_TRUE(MatUtils::uvMerge(u16, v16, uv16, Image::P010));
  // Pair 5 of a row occupies samples 10 and 11, U before V. Counting in 16-bit samples shows that
  // the two bytes of a value stay together.
  EXPECT_EQ(uv16.at<uint16_t>(3, 10), u16.at<uint16_t>(3, 5));
  EXPECT_EQ(uv16.at<uint16_t>(3, 11), v16.at<uint16_t>(3, 5));
  ASSERT_TRUE(MatUtils::uvSplit(uv16, &su16, &sv16, Image::P010));
  EXPECT_TRUE(SameBytes(su16, u16));
  EXPECT_TRUE(SameBytes(sv16, v16));

  zqtest::ScopedLogCapture logs;
  cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(kSentinel));
  // The same matrix is input and first output, and the second output is null. The null test must
  // come first, or the input would already be altered when the call fails.
  EXPECT_FALSE(MatUtils::uvSplit(kept, &kept, nullptr, Image::NV12));
  EXPECT_NE(logs.Find("ERROR(uv split): out obj is null", 6), nullptr);
  EXPECT_TRUE(zqtest::AllBytes(kept, kSentinel));
  cv::Mat a, b;
  EXPECT_FALSE(MatUtils::uvSplit(RandomMat(2, 4, CV_8UC1, 1), &a, &b, Image::YUYV));
  EXPECT_NE(logs.Find("Invalid type: 0x9 !", 6), nullptr);
  EXPECT_EQ(a.size(), cv::Size(2, 2)) << "created before the type test";
  cv::Mat c;
  // The sum is 301, printed in hexadecimal as 0x12d.
  EXPECT_FALSE(MatUtils::uvMerge(u, v, c, 0x12c + 1));
  EXPECT_NE(logs.Find("Invalid type: 0x12d !", 6), nullptr);
  // An odd column count has no whole pairs for the created planes.
  cv::Mat d, e;
  // Two rows of three bytes make three pairs, while planes of 2 rows by 3 / 2 = 1 column hold two
  // samples each.
  EXPECT_FALSE(MatUtils::uvSplit(RandomMat(2, 3, CV_8UC1, 1), &d, &e, Image::NV12));
}

// The interleaving kernels: vector bodies against the plain loops for every
// count up to a few blocks, from unaligned addresses, into sentinel buffers.
TEST(MatUtilsFromBgrTest, InterleaveKernelsMatchReferenceOverSweep) {
  using namespace zq::internal;
  // Starting at zero includes the empty call, which must leave the buffers as they were.
  for (size_t pairs = 0; pairs <= 70; ++pairs) {
    SCOPED_TRACE(pairs);
    const cv::Mat src = RandomMat(1, static_cast<int>(8 * pairs + 8), CV_8UC1, pairs + 1);
    const uint8_t* a = src.data + 1;
    // The 16-bit split reads 4 x pairs bytes from a, so b starts behind that range. Both offsets
    // are odd, which leaves 16-bit samples unaligned. For 70 pairs, b runs from 283 to 423 within
    // 568 bytes.
    const uint8_t* b = src.data + 4 * pairs + 3;
    for (int unit : {1, 2}) {
      const size_t bytes = 2 * pairs * unit;
      // One guard byte lies before the output and two behind it: 5 pairs of 16-bit units write 20
      // bytes into 23. Comparing whole vectors later includes these guards.
      std::vector<uint8_t> got(bytes + 3, kSentinel), want(got);
      std::vector<uint8_t> ga(bytes / 2 + 3, kSentinel), gb(ga), wa(ga), wb(ga);
      if (unit == 1) {
        interleavePairs8(a, b, got.data() + 1, pairs);
        interleavePairs8_C(a, b, want.data() + 1, pairs);
        deinterleavePairs8(a, ga.data() + 1, gb.data() + 1, pairs);
        deinterleavePairs8_C(a, wa.data() + 1, wb.data() + 1, pairs);
      } else {
        interleavePairs16(a, b, got.data() + 1, pairs);
        interleavePairs16_C(a, b, want.data() + 1, pairs);
        deinterleavePairs16(a, ga.data() + 1, gb.data() + 1, pairs);
        deinterleavePairs16_C(a, wa.data() + 1, wb.data() + 1, pairs);
      }
      ASSERT_EQ(got, want) << "unit " << unit;
      ASSERT_EQ(ga, wa) << "unit " << unit;
      ASSERT_EQ(gb, wb) << "unit " << unit;
      // The plain loops are the reference, so their first units are checked against the source
      // itself. With zero pairs there is nothing to look at.
      if (pairs > 0) {
        ASSERT_EQ(std::memcmp(want.data() + 1, a, unit), 0);
        ASSERT_EQ(std::memcmp(want.data() + 1 + unit, b, unit), 0);
        ASSERT_EQ(std::memcmp(wb.data() + 1, a + unit, unit), 0);
      }
    }
  }
}

TEST(MatUtilsFromBgrTest, ConvertImageType) {
  const cv::Mat nv21 = RandomMat(72, 64, CV_8UC1, 16);
  cv::Mat out;
  ASSERT_TRUE(MatUtils::convertImageType(nv21, Image::NV21, out, Image::BGR));
  cv::Mat expected;
  ASSERT_TRUE(MatUtils::toBGR(nv21, Image::NV21, expected));
  EXPECT_TRUE(SameBytes(out, expected));

  zqtest::ScopedLogCapture logs;
  cv::Mat shared;
  EXPECT_FALSE(MatUtils::convertImageType(nv21, 299, shared, Image::BGR));
  EXPECT_NE(logs.Find("Not support input type: 299 to output type: 2", 6), nullptr);
  // After this refusal the output refers to the input's own pixels, so a caller that goes on to
  // write into it would change the source image.
  EXPECT_EQ(shared.data, nv21.data);
  cv::Mat invalid;
  // An unknown output type is logged but still returns true with an empty matrix, so the return
  // value alone does not tell a caller that pixels were produced.
  EXPECT_TRUE(MatUtils::convertImageType(nv21, Image::NV21, invalid, 77));
  EXPECT_NE(logs.Find("Invalid output format type: 77", 6), nullptr);
  EXPECT_TRUE(invalid.empty());
}

}  // namespace
