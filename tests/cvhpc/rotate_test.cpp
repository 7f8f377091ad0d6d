// Rotation and flip kernels: byte-exact against plain references and OpenCV.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "cvhpc/hpc_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::FrameIntact;
using zqtest::MakeFramed;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Plain references, pixel by pixel, any element size.
cv::Mat refClockwise(const cv::Mat& src) {
  // A clockwise turn sends source row rows - 1 - c to destination column c and source column r to
  // destination row r. For a source of 2 rows and 3 columns the result has 3 rows and 2 columns,
  // and its pixel (0, 0) comes from (1, 0), the bottom left corner.
  cv::Mat dst(src.cols, src.rows, src.type());
  const size_t es = src.elemSize();
  for (int r = 0; r < dst.rows; ++r) {
    for (int c = 0; c < dst.cols; ++c) {
      // Addressing through ptr(row) follows the row pitch of each matrix, so the reference also
      // holds for sub-matrices. Copying es bytes moves a whole pixel whatever its depth and
      // channel count.
      std::memcpy(dst.ptr(r) + c * es, src.ptr(src.rows - 1 - c) + r * es, es);
    }
  }
  return dst;
}

cv::Mat refCounterClockwise(const cv::Mat& src) {
  // Counter-clockwise reads the source columns from right to left: destination pixel (0, 0) comes
  // from (0, cols - 1), the top right corner.
  cv::Mat dst(src.cols, src.rows, src.type());
  const size_t es = src.elemSize();
  for (int r = 0; r < dst.rows; ++r) {
    for (int c = 0; c < dst.cols; ++c) {
      std::memcpy(dst.ptr(r) + c * es, src.ptr(c) + (src.cols - 1 - r) * es, es);
    }
  }
  return dst;
}

cv::Mat ref180(const cv::Mat& src) {
  // A half turn keeps the shape and mirrors both indices, so with odd rows and columns the centre
  // pixel maps onto itself.
  cv::Mat dst(src.rows, src.cols, src.type());
  const size_t es = src.elemSize();
  for (int r = 0; r < dst.rows; ++r) {
    for (int c = 0; c < dst.cols; ++c) {
      std::memcpy(dst.ptr(r) + c * es, src.ptr(src.rows - 1 - r) + (src.cols - 1 - c) * es, es);
    }
  }
  return dst;
}

// The heights lie on both sides of 4 and 8, and at and just above 16, so that full blocks as well
// as leftover rows of different counts occur.
const int kHeights[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17};

// Every width 1..67 and the heights above, CV_8UC1 and CV_8UC3, both
// directions; the source is a sub-matrix with a wider row pitch and the
// destination a sub-matrix of the rotated shape inside a sentinel frame.
TEST(RotateTest, VectorPathsMatchReferenceOverSweep) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (bool clockwise : {true, false}) {
      for (int h : kHeights) {
        for (int w = 1; w <= 67; ++w) {
          SCOPED_TRACE(::testing::Message()
                       << "type " << type << " cw " << clockwise << " " << w << "x" << h);
          zqtest::Framed in = MakeFramed(h, w, type);
          // The region already has the right size and type, so copyTo fills it in place and the
          // surrounding frame stays attached. The seed differs for each size because h stays below
          // 131; w = 2, h = 3 gives 265.
          RandomMat(h, w, type, w * 131 + h).copyTo(in.roi);
          zqtest::Framed out = MakeFramed(w, h, type);
          // A second header on the same pixels: if the call gave dst a new buffer, out.roi would
          // still point into the frame, and the pointer comparison below would show it.
          cv::Mat dst = out.roi;
          const uint8_t* before = dst.data;
          if (clockwise) {
            cvhpc::rotate90Clockwise(in.roi, dst);
          } else {
            cvhpc::rotate90CounterClockwise(in.roi, dst);
          }
          ASSERT_EQ(dst.data, before) << "a destination of the right shape keeps its buffer";
          ASSERT_TRUE(
              SameBytes(dst, clockwise ? refClockwise(in.roi) : refCounterClockwise(in.roi)));
          // The frame check on the output only means something because dst is known by now to lie
          // in that frame. The source frame is checked too, since the kernel must not write there
          // either.
          ASSERT_TRUE(FrameIntact(out));
          ASSERT_TRUE(FrameIntact(in));
        }
      }
    }
  }
}

TEST(RotateTest, MatchesCvRotateAtLargeSize) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    SCOPED_TRACE(type);
    // 1920 columns by 1080 rows. The first call starts from an empty destination, while the
    // counter-clockwise call finds ours already in the rotated shape.
    const cv::Mat src = RandomMat(1080, 1920, type, 7);
    cv::Mat ours, theirs;
    cvhpc::rotate90Clockwise(src, ours);
    cv::rotate(src, theirs, cv::ROTATE_90_CLOCKWISE);
    EXPECT_TRUE(SameBytes(ours, theirs));
    cvhpc::rotate90CounterClockwise(src, ours);
    cv::rotate(src, theirs, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

// 13 x 21 images of every path: clockwise equals a transpose and a flip around
// the vertical axis, counter-clockwise a transpose and a flip around the
// horizontal axis; the types without a vector path go through OpenCV.
TEST(RotateTest, AllTypesEqualTransposeAndFlip) {
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16SC3, CV_32FC1, CV_64FC2}) {
    SCOPED_TRACE(type);
    const cv::Mat src = RandomMat(13, 21, type, 99);
    cv::Mat t, cw, ccw;
    // With t(r, c) = src(c, r), reversing the columns gives src(rows - 1 - c, r), the clockwise
    // formula, and reversing the rows gives src(c, cols - 1 - r), the counter-clockwise one.
    cv::transpose(src, t);
    cv::flip(t, cw, 1);
    cv::flip(t, ccw, 0);
    cv::Mat ours;
    cvhpc::rotate90Clockwise(src, ours);
    EXPECT_EQ(ours.rows, 21);
    EXPECT_EQ(ours.cols, 13);
    EXPECT_TRUE(SameBytes(ours, cw));
    EXPECT_TRUE(SameBytes(ours, refClockwise(src)));
    cv::Mat ours2;
    cvhpc::rotate90CounterClockwise(src, ours2);
    EXPECT_TRUE(SameBytes(ours2, ccw));
  }
}

TEST(RotateTest, IntoItselfGivesRotatedShapeAndOldHeaderKeepsPixels) {
  for (int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
    SCOPED_TRACE(type);
    cv::Mat m = RandomMat(13, 21, type, 5);
    // The clone owns separate pixels and serves as the expected value, while oldHeader below
    // shares the buffer of m and shows whether that buffer was written.
    const cv::Mat original = m.clone();
    const cv::Mat oldHeader = m;
    cvhpc::rotate90Clockwise(m, m);
    // cv::Size takes width first, so this means 21 rows of 13 columns.
    EXPECT_EQ(m.size(), cv::Size(13, 21));
    EXPECT_TRUE(SameBytes(m, refClockwise(original)));
    EXPECT_TRUE(SameBytes(oldHeader, original));
    // Turning back must restore the original shape and bytes, which also checks the in-place call
    // on the taller shape.
    cvhpc::rotate90CounterClockwise(m, m);
    EXPECT_TRUE(SameBytes(m, original));
  }
}

TEST(RotateTest, DestinationOverlappingTheSourceGetsNewBuffer) {
  cv::Mat big = RandomMat(40, 40, CV_8UC1, 3);
  const cv::Mat bigCopy = big.clone();
  // The source covers columns 0 to 23 and rows 0 to 15, the destination columns 8 to 23 and rows 4
  // to 27, so they share 16 x 12 pixels. Writing into the shared part would destroy source pixels
  // not yet read.
  const cv::Mat src = big(cv::Rect(0, 0, 24, 16));
  cv::Mat dst = big(cv::Rect(8, 4, 16, 24));  // right shape, overlapping memory
  cvhpc::rotate90Clockwise(src, dst);
  EXPECT_TRUE(SameBytes(dst, refClockwise(bigCopy(cv::Rect(0, 0, 24, 16)))));
  // An unchanged parent matrix proves that the result went to another buffer, as dst was a view
  // into it before the call.
  EXPECT_TRUE(SameBytes(big, bigCopy));
}

TEST(RotateTest, DestinationOfAnotherShapeOrTypeIsRecreated) {
  const cv::Mat src = RandomMat(10, 30, CV_8UC3, 11);
  // One has the right type but the unrotated shape, one the right shape but the wrong type, and
  // one differs in both.
  const cv::Mat others[] = {cv::Mat(10, 30, CV_8UC3, cv::Scalar::all(1)),
                            cv::Mat(30, 10, CV_8UC1, cv::Scalar::all(1)),
                            cv::Mat(3, 3, CV_32FC1, cv::Scalar::all(1))};
  for (const cv::Mat& o : others) {
    cv::Mat dst = o.clone();
    cvhpc::rotate90CounterClockwise(src, dst);
    EXPECT_TRUE(SameBytes(dst, refCounterClockwise(src)));
  }
}

TEST(RotateTest, EmptySourceGivesEmptyDestination) {
  cv::Mat empty, dst;
  cvhpc::rotate90Clockwise(empty, dst);
  EXPECT_TRUE(dst.empty());
  cv::Mat m;
  // The same empty matrix as source and destination must also stay empty.
  cvhpc::rotate90CounterClockwise(m, m);
  EXPECT_TRUE(m.empty());
}

TEST(RotateTest, RawKernelsReadAndWriteContinuousBuffers) {
  for (int h : kHeights) {
    for (int w = 1; w <= 67; ++w) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h);
      // The raw kernels take plain pointers without a pitch, so the pixels are copied below as one
      // run of w * h bytes.
      const cv::Mat src = RandomMat(h, w, CV_8UC1, w + 1000 * h);
      // Exactly sized buffers plus a sentinel tail: over-writes and over-reads fail.
      std::vector<uint8_t> in(src.data, src.data + w * h);
      std::vector<uint8_t> out(static_cast<size_t>(w) * h + 16, zqtest::kSentinel);
      cvhpc::rotate90ClockwiseWithNeon(out.data(), in.data(), w, h);
      // The cv::Mat only wraps the output bytes without copying them; its rows are w and its
      // columns h because the shape is rotated.
      ASSERT_TRUE(SameBytes(cv::Mat(w, h, CV_8UC1, out.data()), refClockwise(src)));
      for (size_t i = static_cast<size_t>(w) * h; i < out.size(); ++i) {
        ASSERT_EQ(out[i], zqtest::kSentinel);
      }
      // The buffer still holds the clockwise result, so a pixel this call leaves out would
      // normally show up as a mismatch.
      cvhpc::rotate90CounterClockwiseWithNeon(out.data(), in.data(), w, h);
      ASSERT_TRUE(SameBytes(cv::Mat(w, h, CV_8UC1, out.data()), refCounterClockwise(src)));
    }
  }
}

// ---- flip ------------------------------------------------------------------

TEST(FlipTest, IntoAnotherMatrixEqualsCvFlip) {
  for (int type : {CV_8UC1, CV_8UC3, CV_16UC2, CV_32FC1}) {
    for (int code : {-1, 0, 1}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " code " << code);
      // Odd sizes in both directions leave a middle row and a middle column that have no partner
      // to swap with.
      const cv::Mat src = RandomMat(17, 35, type, 21);
      cv::Mat ours, theirs;
      cvhpc::flip(src, ours, code);
      cv::flip(src, theirs, code);
      EXPECT_TRUE(SameBytes(ours, theirs));
    }
  }
}

// In place with code -1: the row-pair exchange of CV_8UC3 and CV_32FC1 over
// every width 1..67 and the heights above, on sub-matrices with wider pitches.
TEST(FlipTest, InPlace180MatchesReferenceOverSweep) {
  for (int type : {CV_8UC3, CV_32FC1}) {
    for (int h : kHeights) {
      for (int w = 1; w <= 67; ++w) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " " << w << "x" << h);
        zqtest::Framed f = MakeFramed(h, w, type);
        RandomMat(h, w, type, w * 7 + h).copyTo(f.roi);
        // The expected image has to be taken before the call, because the flip overwrites its own
        // source.
        const cv::Mat expected = ref180(f.roi);
        cv::Mat m = f.roi;
        cvhpc::flip(m, m, -1);
        // The same data pointer shows that the flip worked in the given buffer, which the frame
        // check below relies on.
        ASSERT_EQ(m.data, f.roi.data);
        ASSERT_TRUE(SameBytes(m, expected));
        ASSERT_TRUE(FrameIntact(f));
      }
    }
  }
}

TEST(FlipTest, InPlaceFloatSmallSizesEqualCvFlip) {
  // These sizes include single rows, single columns and the single pixel, where a row has to be
  // reversed within itself or nothing moves at all.
  for (int h = 1; h <= 3; ++h) {
    for (int w = 1; w <= 9; ++w) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h);
      cv::Mat m = RandomMat(h, w, CV_32FC1, w * 10 + h);
      cv::Mat expected;
      cv::flip(m, expected, -1);
      cvhpc::flip(m, m, -1);
      EXPECT_TRUE(SameBytes(m, expected));
    }
  }
}

TEST(FlipTest, InPlaceOddSizeKeepsCentrePixel) {
  cv::Mat m = RandomMat(1079, 1921, CV_8UC3, 4);
  const cv::Mat original = m.clone();
  cvhpc::flip(m, m, -1);
  // The centre is row (1079 - 1) / 2 = 539 and column (1921 - 1) / 2 = 960, the one pixel that a
  // half turn leaves where it is.
  EXPECT_EQ(m.at<cv::Vec3b>(539, 960), original.at<cv::Vec3b>(539, 960));
  cv::Mat expected;
  cv::flip(original, expected, -1);
  EXPECT_TRUE(SameBytes(m, expected));
}

TEST(FlipTest, InPlaceOtherCodesAndTypesEqualCvFlip) {
  struct Case {
    int type, code;
  };
  // The first four entries give the two types of the sweep the codes 0 and 1, and the others bring
  // in further types, with code -1 among them.
  const Case cases[] = {{CV_8UC3, 0},  {CV_8UC3, 1}, {CV_32FC1, 0}, {CV_32FC1, 1},
                        {CV_8UC1, -1}, {CV_8UC1, 0}, {CV_8UC1, 1},  {CV_16UC1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " code " << c.code);
    cv::Mat m = RandomMat(9, 23, c.type, 8);
    cv::Mat expected;
    cv::flip(m, expected, c.code);
    cvhpc::flip(m, m, c.code);
    EXPECT_TRUE(SameBytes(m, expected));
  }
}

TEST(FlipTest, DestinationOfAnotherShapeIsRecreated) {
  const cv::Mat src = RandomMat(6, 11, CV_8UC3, 2);
  // Both shape and type differ from the source, so the old 2 x 2 buffer cannot hold the result.
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar::all(0));
  cvhpc::flip(src, dst, -1);
  EXPECT_TRUE(SameBytes(dst, ref180(src)));
  cv::Mat empty, out;
  cvhpc::flip(empty, out, -1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
