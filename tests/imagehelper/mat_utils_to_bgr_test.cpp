// Conversion of every image type to BGR.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "formula_fixtures.h"
#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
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

// A random source of the type's layout for a w x h image.
cv::Mat sourceOf(int type, int w, int h, uint64_t seed) {
  // Sizes are picture sizes, so the matrix can have more rows than h. Packed and interleaved
  // layouts use h rows of w elements, while the 4:2:0 ones add half as many rows for chroma: a 64
  // x 48 picture becomes a matrix of 72 rows and 64 columns.
  switch (type) {
    case Image::GRAY:
      return RandomMat(h, w, CV_8UC1, seed);
    case Image::RGB:
    case Image::BGR:
      return RandomMat(h, w, CV_8UC3, seed);
    case Image::RGBA:
    case Image::BGRA:
      return RandomMat(h, w, CV_8UC4, seed);
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return RandomMat(h, w, CV_8UC2, seed);
    // P010 has the same row arithmetic as the 8-bit 4:2:0 layouts but needs 16-bit elements, so it
    // can't fall through to the default.
    case Image::P010:
      return RandomMat(h * 3 / 2, w, CV_16UC1, seed);
    // The 8-bit 4:2:0 layouts (NV12, NV21, I420, YV12) end here. An unknown type would land here
    // as well, so callers must pass a type the test really means.
    default:
      return RandomMat(h * 3 / 2, w, CV_8UC1, seed);
  }
}

// A direct cv::cvtColor call is the reference. toBGRByCV must reproduce it byte for byte for each
// listed type, but toBGR is compared only where the table says it takes the same path.
TEST(MatUtilsToBgrTest, OpenCvPathsMatchCvtColor) {
  struct Case {
    int type;
    int code;
    bool viaToBGR;  // toBGR takes OpenCV's path too
  };
  const Case cases[] = {
      {Image::GRAY, cv::COLOR_GRAY2BGR, true},      {Image::RGB, cv::COLOR_RGB2BGR, true},
      {Image::RGBA, cv::COLOR_RGBA2BGR, true},      {Image::BGRA, cv::COLOR_BGRA2BGR, true},
      {Image::NV12, cv::COLOR_YUV2BGR_NV12, true},  {Image::NV21, cv::COLOR_YUV2BGR_NV21, false},
      {Image::I420, cv::COLOR_YUV2BGR_I420, false}, {Image::YV12, cv::COLOR_YUV2BGR_YV12, false},
      {Image::YUYV, cv::COLOR_YUV2BGR_YUYV, true},  {Image::YVYU, cv::COLOR_YUV2BGR_YVYU, true},
      {Image::UYVY, cv::COLOR_YUV2BGR_UYVY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The type doubles as the seed, so a failure can be repeated from the traced type alone.
    const cv::Mat src = sourceOf(c.type, 64, 48, c.type);
    cv::Mat expected;
    cv::cvtColor(src, expected, c.code);
    cv::Mat byCv;
    ASSERT_TRUE(MatUtils::toBGRByCV(src, c.type, byCv));
    EXPECT_TRUE(SameBytes(byCv, expected));
    // For NV21, I420 and YV12 toBGR uses other coefficients than cv::cvtColor, so an exact
    // comparison would fail there. Their results are checked against the formula in the next test.
    if (c.viaToBGR) {
      cv::Mat out;
      ASSERT_TRUE(MatUtils::toBGR(src, c.type, out));
      EXPECT_TRUE(SameBytes(out, expected));
    }
  }
}

// NV21, I420 and YV12 go to the vector converters, which use the full-range
// coefficients of yuvToBGR_noCV in fixed point (within one step).
TEST(MatUtilsToBgrTest, VectorPathsFollowTheFullRangeFormula) {
  for (int type : {Image::NV21, Image::I420, Image::YV12}) {
    // Width 640 divides evenly into blocks of 8, 16 or 32 pixels, while 70 leaves a remainder of 6
    // for each of them, so the end of a row is checked as well as its body.
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(70, 44)}) {
      SCOPED_TRACE(::testing::Message() << type << " " << size);
      const cv::Mat src = sourceOf(type, size.width, size.height, type + size.width);
      cv::Mat out;
      ASSERT_TRUE(MatUtils::toBGR(src, type, out));
      ASSERT_EQ(out.type(), CV_8UC3);
      ASSERT_EQ(out.size(), size);
      cv::Mat reference;
      // The raw entry gets a pointer and a size but no stride, so it serves as a reference only
      // for frames whose rows lie directly one after another.
      ASSERT_TRUE(MatUtils::yuvToBGR_noCV(src.data, type, size.width, size.height, reference));
      EXPECT_TRUE(NearMat(out, reference, 1.0));
    }
  }
  // A region of a larger matrix is read as its own frame.
  const cv::Mat parent = RandomMat(100, 100, CV_8UC1, 3);
  // The region has 72 rows, a 64 x 48 picture with its chroma, but its rows are 100 bytes apart in
  // the parent. A converter that assumed a stride of 64 would mix in bytes from outside the
  // region; the clone has packed rows and shows the right result.
  const cv::Mat roi = parent(cv::Rect(10, 10, 64, 72));
  cv::Mat fromRoi, fromCopy;
  ASSERT_TRUE(MatUtils::toBGR(roi, Image::NV21, fromRoi));
  ASSERT_TRUE(MatUtils::toBGR(roi.clone(), Image::NV21, fromCopy));
  EXPECT_TRUE(SameBytes(fromRoi, fromCopy));
}

// Small and odd frame sizes through every vector path (run under
// AddressSanitizer, this catches reads and writes outside the buffers).
TEST(MatUtilsToBgrTest, VectorPathsStayInsideTheirBuffersForSmallSizes) {
  for (int rows = 1; rows <= 9; ++rows) {
    for (int cols = 1; cols <= 35; ++cols) {
      SCOPED_TRACE(::testing::Message() << cols << "x" << rows);
      // The row count is not limited to multiples of 3, so the split into luma and chroma is often
      // uneven. With 5 rows the picture height is 5 * 2 / 3 = 3, which leaves 2 rows for chroma.
      const cv::Mat src = RandomMat(rows, cols, CV_8UC1, rows * 100 + cols);
      for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
        cv::Mat out;
        const bool ok = MatUtils::toBGR(src, type, out);
        // NV12 goes through OpenCV, which has its own rules for sizes, so its result is left open
        // here. The other three must succeed from 2 rows on: 1 row gives a picture height of 1 * 2
        // / 3 = 0, 2 rows give 1.
        if (type != Image::NV12) {
          ASSERT_EQ(ok, rows >= 2);
          if (ok) {
            ASSERT_EQ(out.size(), cv::Size(cols, (rows * 2) / 3));
          }
        }
        // The second target is larger than the matrix itself: 5 columns and 6 rows ask for 8 x 8.
        // Either answer is accepted, but a true result must have exactly the requested size. The
        // zero target has no size to compare and is run for its memory accesses.
        for (const cv::Size target : {cv::Size(0, 0), cv::Size(cols + 3, rows + 2)}) {
          cv::Mat aligned;
          if (MatUtils::toBGRWithAlign(src, type, aligned, target.width, target.height) &&
              target.width > 0) {
            ASSERT_EQ(aligned.size(), target);
          }
        }
      }
    }
  }
}

// The evenness test looks at the matrix, not at the picture: 640 x 480 has 720 rows and stays
// silent, while 1623 rows trigger the warning. The warning must not turn into a refusal.
TEST(MatUtilsToBgrTest, OddHalfHeightWarnsAndStillConverts) {
  zqtest::ScopedLogCapture logs;
  cv::Mat out;
  ASSERT_TRUE(MatUtils::toBGR(sourceOf(Image::NV21, 640, 480, 1), Image::NV21, out));
  EXPECT_EQ(logs.Count("odd number for to bgr"), 0u);
  EXPECT_EQ(out.size(), cv::Size(640, 480));

  cv::Mat odd;
  // 1623 rows give a picture height of 1623 * 2 / 3 = 1082. The message names the matrix height
  // 1623, so the two numbers differ on purpose.
  ASSERT_TRUE(MatUtils::toBGR(RandomMat(1623, 64, CV_8UC1, 2), Image::NV21, odd));
  EXPECT_NE(logs.Find("WARNING: width(64) or height(1623) is odd number for to bgr", 6), nullptr);
  EXPECT_EQ(odd.size(), cv::Size(64, 1082));
}

// BGR input needs no conversion, which makes it tempting to hand back a shared header. The output
// must own its pixels even when it already refers to the source buffer.
TEST(MatUtilsToBgrTest, BgrIsDeepCopied) {
  const cv::Mat src = RandomMat(10, 12, CV_8UC3, 4);
  const cv::Mat keep = src.clone();
  // Assigning a cv::Mat copies the header and not the pixels. Copying into this output as it
  // stands would find a buffer of the right size and type and keep the sharing.
  cv::Mat out = src;  // holds src's buffer before the call
  ASSERT_TRUE(MatUtils::toBGR(src, Image::BGR, out));
  EXPECT_NE(out.data, src.data);
  // Overwriting the output shows the independence in practice: if both still shared a buffer, src
  // would turn black and differ from the clone taken earlier.
  out.setTo(cv::Scalar::all(0));
  EXPECT_TRUE(SameBytes(src, keep));
}

// The three entry points share one contract for an unknown type: return false, log one error and
// leave the supplied output as it was.
TEST(MatUtilsToBgrTest, InvalidTypesAreRefused) {
  zqtest::ScopedLogCapture logs;
  const cv::Mat src = RandomMat(12, 8, CV_8UC1, 5);
  for (int type : {13, 299, -1}) {
    SCOPED_TRACE(type);
    cv::Mat dst(2, 2, CV_8UC3, cv::Scalar::all(kSentinel));
    EXPECT_FALSE(MatUtils::toBGR(src, type, dst));
    EXPECT_FALSE(MatUtils::toBGRByCV(src, type, dst));
    EXPECT_FALSE(MatUtils::toBGRWithAlign(src, type, dst, 0, 0));
    // The type is part of the searched text, so messages of earlier loop passes are not counted
    // and the total stays at 3, one for each entry point.
    EXPECT_EQ(logs.Count("Invalid type: " + std::to_string(type) + " for to BGR", 6), 3u);
    EXPECT_TRUE(zqtest::AllBytes(dst, kSentinel));
  }
}

TEST(MatUtilsToBgrTest, SuppliedOutputsOfTheVectorPathsMustFit) {
  const cv::Mat src = sourceOf(Image::I420, 64, 48, 6);
  cv::Mat exact(48, 64, CV_8UC3, cv::Scalar::all(0));
  // Comparing the data pointer before and after shows that a fitting output is filled in place and
  // not replaced by a new allocation.
  const uint8_t* before = exact.data;
  ASSERT_TRUE(MatUtils::toBGR(src, Image::I420, exact));
  EXPECT_EQ(exact.data, before);
  // One output is too low, one has the wrong channel count and one is larger than needed. Even the
  // larger one is refused here, while yuvToBGR_noCV accepts such an output and fills its corner.
  for (cv::Mat dst : {cv::Mat(40, 64, CV_8UC3, cv::Scalar::all(kSentinel)),
                      cv::Mat(48, 64, CV_8UC4, cv::Scalar::all(kSentinel)),
                      cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(kSentinel))}) {
    SCOPED_TRACE(dst.size());
    EXPECT_FALSE(MatUtils::toBGR(src, Image::I420, dst));
    EXPECT_TRUE(zqtest::AllBytes(dst, kSentinel));
  }
  // A 16-bit frame is not read as 8-bit NV21.
  cv::Mat out;
  EXPECT_FALSE(MatUtils::toBGR(RandomMat(72, 64, CV_16UC1, 7), Image::NV21, out));
  // The element depth is tested before the output is allocated, so a refused frame leaves an empty
  // output empty.
  EXPECT_TRUE(out.empty());
  // OpenCV's own refusal (odd columns for NV12) becomes false.
  EXPECT_FALSE(MatUtils::toBGR(RandomMat(72, 63, CV_8UC1, 8), Image::NV12, out));
}

// The 4:2:0 layouts all read one frame and the 4:2:2 layouts another. Only the place of U and V
// differs between the cases, so a swapped chroma order shows up as a mismatch with that layout's
// own table.
TEST(MatUtilsToBgrTest, FormulaIsBitExactForEveryLayout) {
  struct Case {
    int type;
    const uint8_t* frame;
    int w, h;
    const uint8_t* expected;
  };
  const Case cases[] = {
      {Image::NV12, imgtest::k420Frame, 6, 4, imgtest::kNV12Bgr},
      {Image::NV21, imgtest::k420Frame, 6, 4, imgtest::kNV21Bgr},
      {Image::I420, imgtest::k420Frame, 6, 4, imgtest::kI420Bgr},
      {Image::YV12, imgtest::k420Frame, 6, 4, imgtest::kYV12Bgr},
      {Image::YUYV, imgtest::k422Frame, 5, 2, imgtest::kYUYVBgr},
      {Image::YVYU, imgtest::k422Frame, 5, 2, imgtest::kYVYUBgr},
      {Image::UYVY, imgtest::k422Frame, 5, 2, imgtest::kUYVYBgr},
      {Image::VYUY, imgtest::k422Frame, 5, 2, imgtest::kVYUYBgr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    cv::Mat out;
    ASSERT_TRUE(MatUtils::yuvToBGR_noCV(c.frame, c.type, c.w, c.h, out));
    // This header wraps the expected table without copying it. The cast is needed because cv::Mat
    // takes a non-const pointer; the matrix is only read.
    const cv::Mat expected(c.h, c.w, CV_8UC3, const_cast<uint8_t*>(c.expected));
    EXPECT_TRUE(SameBytes(out, expected));
    // A larger supplied output is written in its top-left corner.
    cv::Mat big(c.h + 1, c.w + 2, CV_8UC3, cv::Scalar::all(kSentinel));
    // The rows of the larger output are two pixels longer than the picture's, so the writer has to
    // step by the matrix stride. For width 6 that is 24 bytes and not 18.
    ASSERT_TRUE(MatUtils::yuvToBGR_noCV(c.frame, c.type, c.w, c.h, big));
    EXPECT_TRUE(SameBytes(big(cv::Rect(0, 0, c.w, c.h)), expected));
    EXPECT_TRUE(zqtest::AllBytes(big.colRange(c.w, c.w + 2), kSentinel));
  }
  // VYUY through toBGR takes the same formula.
  const cv::Mat vyuy(2, 5, CV_8UC2, const_cast<uint8_t*>(imgtest::k422Frame));
  cv::Mat out;
  ASSERT_TRUE(MatUtils::toBGR(vyuy, Image::VYUY, out));
  EXPECT_TRUE(SameBytes(out, cv::Mat(2, 5, CV_8UC3, const_cast<uint8_t*>(imgtest::kVYUYBgr))));
}

TEST(MatUtilsToBgrTest, FormulaClampsAndNeutralGrey) {
  struct Case {
    uint8_t y, u, v;
    int channel;  // 0 B, 1 G, 2 R
    int expected;
  };
  // Chroma of 128 is the zero point, so B, G and R all equal Y. The last two cases push one
  // channel past each end: a high V lifts R above 255, and U = 0 with Y = 0 would make B negative.
  const Case cases[] = {
      {128, 128, 128, 0, 128}, {128, 128, 128, 1, 128}, {128, 128, 128, 2, 128},
      {255, 128, 255, 2, 255}, {0, 0, 128, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
    uint8_t frame[6] = {c.y, c.y, c.y, c.y, c.u, c.v};  // 2 x 2 NV12
    cv::Mat out;
    ASSERT_TRUE(MatUtils::yuvToBGR_noCV(frame, Image::NV12, 2, 2, out));
    // All four pixels carry the same Y and share the single chroma pair, so one is enough. The
    // last one also shows that the second row and column were written.
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1)[c.channel], c.expected);
  }
}

// The order of the checks is visible to callers: a bad size is refused before the output is
// touched, while a bad type is noticed only after the output has been allocated.
TEST(MatUtilsToBgrTest, FormulaRefusals) {
  zqtest::ScopedLogCapture logs;
  uint8_t frame[64] = {};
  cv::Mat kept(1, 1, CV_8UC3, cv::Scalar::all(kSentinel));
  EXPECT_FALSE(MatUtils::yuvToBGR_noCV(frame, Image::NV12, 0, 4, kept));
  EXPECT_NE(logs.Find("Invalid width/height value: 0/4!", 6), nullptr);
  EXPECT_TRUE(zqtest::AllBytes(kept, kSentinel));

  cv::Mat created;
  EXPECT_FALSE(MatUtils::yuvToBGR_noCV(frame, Image::BGR, 4, 2, created));
  EXPECT_NE(logs.Find("Invalid color format: 2!", 6), nullptr);
  EXPECT_EQ(created.size(), cv::Size(4, 2)) << "allocated before the type test";

  // A supplied output that is too small is refused and keeps its bytes; it is not reallocated to
  // fit.
  cv::Mat small(1, 2, CV_8UC3, cv::Scalar::all(kSentinel));
  EXPECT_FALSE(MatUtils::yuvToBGR_noCV(frame, Image::NV12, 4, 2, small));
  EXPECT_TRUE(zqtest::AllBytes(small, kSentinel));
  EXPECT_FALSE(MatUtils::yuvToBGR_noCV(nullptr, Image::NV12, 4, 2, small));
}

// An odd YUYV row ends in a half group that has Y and U but no V. The expected colour comes from a
// tiny NV12 frame with the same Y, U and V, so the test needs no formula of its own.
TEST(MatUtilsToBgrTest, OddYuyvRowTakesThePreviousPairsSecondChroma) {
  // Width 5: pixel 4 has U at byte 9 and V from byte 7.
  uint8_t row[10] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  cv::Mat out;
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(row, Image::YUYV, 5, 1, out));
  // Y is byte 8 of the row (90), U is byte 9 (100) and V is byte 7 (80), the V of the pair before.
  uint8_t pixel[6] = {90, 90, 90, 90, 100, 80};  // the same Y, U, V as NV12
  cv::Mat expected;
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(pixel, Image::NV12, 2, 2, expected));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 4), expected.at<cv::Vec3b>(0, 0));
  // One pixel wide: no previous pair, neutral chroma.
  uint8_t single[2] = {77, 200};
  // The output still has the 5 x 1 size of the first call, so this pixel lands in its left corner
  // and is read from there.
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(single, Image::YUYV, 1, 1, out));
  // The pixel's own U of 200 is still used; just the absent V is replaced by 128.
  uint8_t neutral[6] = {77, 77, 77, 77, 200, 128};
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(neutral, Image::NV12, 2, 2, expected));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), expected.at<cv::Vec3b>(0, 0));
}

TEST(MatUtilsToBgrTest, P010IsBroughtToEightBits) {
  // 65472 / 256 = 255.75 rounds to 256, which must saturate to 255. The frame therefore has to
  // match an NV12 frame filled with 255.
  cv::Mat p010(72, 64, CV_16UC1, cv::Scalar(65472));
  cv::Mat nv12(72, 64, CV_8UC1, cv::Scalar(255));
  cv::Mat a, b;
  ASSERT_TRUE(MatUtils::toBGR(p010, Image::P010, a));
  ASSERT_TRUE(MatUtils::toBGR(nv12, Image::NV12, b));
  EXPECT_TRUE(SameBytes(a, b));
  // Through the raw-buffer entry as well.
  cv::Mat c;
  // The pointer is a byte pointer, so the type argument alone tells the callee that each sample
  // takes two bytes.
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(p010.data, Image::P010, 64, 48, c));
  EXPECT_TRUE(SameBytes(c, b));
  cv::Mat larger(50, 70, CV_8UC3, cv::Scalar::all(kSentinel));
  ASSERT_TRUE(MatUtils::yuvToBGR_noCV(p010.data, Image::P010, 64, 48, larger));
  EXPECT_TRUE(SameBytes(larger(cv::Rect(0, 0, 64, 48)), b));
  EXPECT_TRUE(zqtest::AllBytes(larger.colRange(64, 70), kSentinel));

  // A random P010 frame: its 8-bit NV12 counterpart (rounded, saturated).
  const cv::Mat random = RandomMat(72, 64, CV_16UC1, 9);
  cv::Mat eight(72, 64, CV_8UC1);
  for (int i = 0; i < 72 * 64; ++i) {
    // cvRound takes halves to the even neighbour: 384 / 256 = 1.5 becomes 2, and 128 / 256 = 0.5
    // becomes 0. The reference has to round in the same way to stay byte exact.
    const int v = cvRound(random.at<uint16_t>(i / 64, i % 64) / 256.0);
    // Samples from 65408 up round to 256. Without the limit the cast would wrap them to 0 and turn
    // the brightest samples dark.
    eight.at<uint8_t>(i / 64, i % 64) = static_cast<uint8_t>(std::min(v, 255));
  }
  cv::Mat d, e;
  ASSERT_TRUE(MatUtils::toBGR(random, Image::P010, d));
  cv::cvtColor(eight, e, cv::COLOR_YUV2BGR_NV12);
  EXPECT_TRUE(SameBytes(d, e));

  zqtest::ScopedLogCapture logs;
  cv::Mat f;
  EXPECT_FALSE(MatUtils::toBGR(RandomMat(72, 64, CV_8UC1, 1), Image::P010, f));
  EXPECT_NE(logs.Find("ERROR(P010): input obj is not 16bit", 6), nullptr);
  // The return value is left open for this odd width. What counts is that both the entry point and
  // the OpenCV step report it, each with its own wording.
  MatUtils::toBGR(RandomMat(72, 63, CV_16UC1, 1), Image::P010, f);
  EXPECT_NE(logs.Find("WARNING: width(63) or height(72) is odd number for to bgr", 6), nullptr);
  EXPECT_NE(logs.Find("WARNING: width(63) or height(72) is odd number for to bgr(cv)", 6), nullptr);
}

// For packed BGR a target smaller on both sides crops from the top-left corner, and one larger on
// both sides pads with black at the right and bottom.
TEST(MatUtilsToBgrTest, WithAlignFitsPackedResults) {
  const cv::Mat bgr = RandomMat(80, 100, CV_8UC3, 10);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::toBGRWithAlign(bgr, Image::BGR, dst, 50, 40));
  EXPECT_TRUE(SameBytes(dst, bgr(cv::Rect(0, 0, 50, 40))));
  ASSERT_TRUE(MatUtils::toBGRWithAlign(bgr, Image::BGR, dst, 200, 100));
  ASSERT_EQ(dst.size(), cv::Size(200, 100));
  EXPECT_TRUE(SameBytes(dst(cv::Rect(0, 0, 100, 80)), bgr));
  // countNonZero accepts a single channel only, so the three-channel strip is first viewed as a
  // wider one-channel matrix.
  EXPECT_EQ(cv::countNonZero(dst.colRange(100, 200).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(dst.rowRange(80, 100).reshape(1)), 0);
  cv::Mat kept(3, 3, CV_8UC3, cv::Scalar::all(kSentinel));
  // The target is narrower (50 against 100) but higher (100 against 80). The call reports success
  // and yet leaves the output alone, so true does not prove that the output was filled.
  EXPECT_TRUE(MatUtils::toBGRWithAlign(bgr, Image::BGR, kept, 50, 100));
  EXPECT_TRUE(zqtest::AllBytes(kept, kSentinel));

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(MatUtils::toBGRWithAlign(cv::Mat(), Image::BGR, kept, 1, 1));
  EXPECT_NE(logs.Find("Empty input image!", 6), nullptr);
}

TEST(MatUtilsToBgrTest, WithAlignReadsTheRealPictureOfAPaddedFrame) {
  // Stride 1024, slice height 1088, real size 1000 x 1080.
  const cv::Mat padded = RandomMat(1632, 1024, CV_8UC1, 11);
  for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(type);
    cv::Mat out;
    // The 1632 rows are 1088 * 3 / 2, so chroma starts at row 1088 and not at row 1080. Taking the
    // real height for the chroma offset would read padding as colour.
    ASSERT_TRUE(MatUtils::toBGRWithAlign(padded, type, out, 1000, 1080));
    ASSERT_EQ(out.size(), cv::Size(1000, 1080));
    cv::Mat real, expected;
    // yuvAlign with equal input and output types first packs the real picture, because the raw
    // formula has no way to skip row padding.
    ASSERT_TRUE(MatUtils::yuvAlign(padded, type, real, type, 1000, 1080));
    ASSERT_TRUE(MatUtils::yuvToBGR_noCV(real.data, type, 1000, 1080, expected));
    EXPECT_TRUE(NearMat(out, expected, 2.0));
  }
  // P010 takes the NV12 route after the 8-bit step.
  const cv::Mat p010(1632, 1024, CV_16UC1, cv::Scalar(65472));
  cv::Mat out;
  ASSERT_TRUE(MatUtils::toBGRWithAlign(p010, Image::P010, out, 1000, 1080));
  cv::Mat nv12;
  ASSERT_TRUE(MatUtils::toBGRWithAlign(cv::Mat(1632, 1024, CV_8UC1, cv::Scalar(255)), Image::NV12,
                                       nv12, 1000, 1080));
  // 65472 becomes 255 in the 8-bit step, so a uniform P010 frame and an NV12 frame of 255 must end
  // in identical bytes.
  EXPECT_TRUE(SameBytes(out, nv12));
}

TEST(MatUtilsToBgrTest, PlanesToBgr) {
  const cv::Mat frame = RandomMat(72, 64, CV_8UC1, 12);
  const cv::Mat y = frame.rowRange(0, 48);
  // The U plane takes 24 * 32 = 768 bytes starting at row 48, and V follows directly. The two
  // headers are views into the frame, which must outlive them.
  const cv::Mat u(24, 32, CV_8UC1, const_cast<uint8_t*>(frame.ptr(48)));
  const cv::Mat v(24, 32, CV_8UC1, const_cast<uint8_t*>(frame.ptr(48)) + 768);
  for (int mode : {0, 1}) {
    cv::Mat out;
    ASSERT_TRUE(MatUtils::yuvPlanesToBGR(y, u, v, out, mode));
    cv::Mat expected;  // the planar converter uses OpenCV's video-range coefficients
    cv::cvtColor(frame, expected, cv::COLOR_YUV2BGR_I420);
    EXPECT_TRUE(NearMat(out, expected, 1.0)) << mode;
  }
  zqtest::ScopedLogCapture logs;
  // A supplied output with one channel is refused even though its size fits.
  cv::Mat gray(48, 64, CV_8UC1);
  EXPECT_FALSE(MatUtils::yuvPlanesToBGR(y, u, v, gray, 0));
  EXPECT_NE(logs.Find("ERROR: out channles incorrect(1)", 6), nullptr);
  cv::Mat out;
  // U has 10 rows here, while a 48-row luma plane needs 24, so the planes do not belong together.
  EXPECT_FALSE(MatUtils::yuvPlanesToBGR(y, u.rowRange(0, 10), v, out, 0));
}

}  // namespace
