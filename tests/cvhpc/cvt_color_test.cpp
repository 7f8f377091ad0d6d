// Colour-conversion entry: YV12 / I420 frames through the vector converters, the
// depth assertion, and every other request as cv::cvtColor's.

#include "cvhpc/hpc_cvt_color.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#include "cvhpc/yuv2rgb_neon.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::kSentinel;
using zqtest::RandomMat;
using zqtest::SameBytes;

// The converter called directly on a continuous copy of the frame.
cv::Mat Direct(const cv::Mat& frame, int code) {
  // The converters get a bare pointer with stride and slice 0, so the rows must follow each other
  // without gaps; clone() guarantees that even for a region of a larger matrix.
  const cv::Mat src = frame.clone();
  // A frame has 3/2 as many rows as its image: 720 rows give 2 * 720 / 3 = 480. The sentinel fill
  // gives pixels the converter leaves alone a known value.
  cv::Mat out(2 * src.rows / 3, src.cols, CV_8UC3, cv::Scalar::all(kSentinel));
  // Every code other than I420 takes the YV12 branch, so callers may pass only these two.
  if (code == cv::COLOR_YUV2BGR_I420) {
    i420_to_bgr_neon(src.data, out.data, out.cols, out.rows, 0, 0);
  } else {
    yv12_to_bgr_neon(src.data, out.data, out.cols, out.rows, 0, 0);
  }
  return out;
}

TEST(CvtColorTest, I420FrameBecomesBgrThroughTheConverter) {
  const cv::Mat frame = RandomMat(720, 640, CV_8UC1, 1);
  cv::Mat dst;
  cvhpc::cvtColor(frame, dst, cv::COLOR_YUV2BGR_I420);
  EXPECT_EQ(dst.size(), cv::Size(640, 480));
  EXPECT_EQ(dst.type(), CV_8UC3);
  EXPECT_TRUE(SameBytes(dst, Direct(frame, cv::COLOR_YUV2BGR_I420)));
}

TEST(CvtColorTest, Yv12WithExchangedPlanesGivesTheSameImage) {
  const int w = 64, h = 48;
  const cv::Mat i420 = RandomMat(h * 3 / 2, w, CV_8UC1, 2);
  // YV12: the V plane first.
  cv::Mat yv12 = i420.clone();
  // For 64 x 48 the luma takes 3072 bytes and each chroma plane 768, so the two planes start at
  // 3072 and 3840 and the copies below exchange them.
  const size_t luma = static_cast<size_t>(w) * h, quarter = luma / 4;
  std::memcpy(yv12.data + luma, i420.data + luma + quarter, quarter);
  std::memcpy(yv12.data + luma + quarter, i420.data + luma, quarter);
  cv::Mat a, b;
  cvhpc::cvtColor(i420, a, cv::COLOR_YUV2BGR_I420);
  cvhpc::cvtColor(yv12, b, cv::COLOR_YUV2BGR_YV12);
  EXPECT_TRUE(SameBytes(a, b));
  EXPECT_TRUE(SameBytes(b, Direct(yv12, cv::COLOR_YUV2BGR_YV12)));
}

TEST(CvtColorTest, SourceRoiAndDestinationRoiGiveTheSameImage) {
  const cv::Mat frame = RandomMat(36, 20, CV_8UC1, 3);
  cv::Mat wide(40, 30, CV_8UC1, cv::Scalar::all(7));
  frame.copyTo(wide(cv::Rect(4, 2, 20, 36)));
  const cv::Mat roiSrc = wide(cv::Rect(4, 2, 20, 36));
  // The region is 20 bytes wide in rows of 30. If it were continuous, the test would no longer
  // cover a source with a row step.
  ASSERT_FALSE(roiSrc.isContinuous());
  cv::Mat canvas(30, 30, CV_8UC3, cv::Scalar::all(kSentinel));
  cv::Mat roiDst = canvas(cv::Rect(3, 1, 20, 24));
  cvhpc::cvtColor(roiSrc, roiDst, cv::COLOR_YUV2BGR_I420);
  EXPECT_TRUE(SameBytes(roiDst, Direct(frame, cv::COLOR_YUV2BGR_I420)));
  cv::Mat outside = canvas.clone();
  // Painting the converted region back to the sentinel leaves only stray writes to find. The count
  // then needs reshape(1), because cv::countNonZero takes single-channel matrices.
  outside(cv::Rect(3, 1, 20, 24)).setTo(cv::Scalar::all(kSentinel));
  EXPECT_EQ(cv::countNonZero(outside.reshape(1) != kSentinel), 0);
}

TEST(CvtColorTest, InPlaceConversionReadsTheFrame) {
  cv::Mat m = RandomMat(30, 16, CV_8UC1, 4);
  // The expected image must be made first, since the call below replaces m: a 30 x 16 byte frame
  // becomes a 20 x 16 BGR image, so the input has to outlive the new allocation.
  const cv::Mat want = Direct(m, cv::COLOR_YUV2BGR_YV12);
  cvhpc::cvtColor(m, m, cv::COLOR_YUV2BGR_YV12);
  EXPECT_TRUE(SameBytes(m, want));
}

TEST(CvtColorTest, UnsupportedDepthRaisesBeforeCreatingAnything) {
  const cv::Mat frame(30, 16, CV_64FC1, cv::Scalar(1.0));
  cv::Mat dst;
  // A try block is used in place of EXPECT_THROW because the code, the expression text and the
  // function name of the exception are compared too.
  try {
    cvhpc::cvtColor(frame, dst, cv::COLOR_YUV2BGR_I420);
    ADD_FAILURE() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, "depth == CV_8U || depth == CV_16U || depth == CV_32F");
    EXPECT_EQ(e.func, "cvtColor");
  }
  // An empty destination shows that the depth check runs before the output is allocated.
  EXPECT_TRUE(dst.empty());
}

TEST(CvtColorTest, OtherRequestsAreOpenCvs) {
  // Other codes.
  const cv::Mat bgr = RandomMat(21, 33, CV_8UC3, 5);
  for (int code : {cv::COLOR_BGR2GRAY, cv::COLOR_BGR2RGB, cv::COLOR_BGR2YUV_I420}) {
    // I420 output needs even dimensions because its chroma is halved both ways. The 21 x 33 image
    // does not qualify, so this code gets its own 20 x 32 one.
    if (code == cv::COLOR_BGR2YUV_I420) {
      const cv::Mat even = RandomMat(20, 32, CV_8UC3, 6);
      cv::Mat ours, theirs;
      cvhpc::cvtColor(even, ours, code);
      cv::cvtColor(even, theirs, code);
      EXPECT_TRUE(SameBytes(ours, theirs));
      continue;
    }
    cv::Mat ours, theirs;
    cvhpc::cvtColor(bgr, ours, code);
    cv::cvtColor(bgr, theirs, code);
    EXPECT_TRUE(SameBytes(ours, theirs)) << code;
  }
  // Frames the converters cannot read whole: OpenCV's own checks decide.
  struct Bad {
    cv::Mat frame;
    const char* what;
  };
  // The last two frames have valid dimensions and pass the depth assertion, yet their samples are
  // not the bytes the converters read, so the sample type alone must send them to OpenCV.
  const Bad bad[] = {{RandomMat(30, 15, CV_8UC1, 7), "odd width"},
                     {RandomMat(31, 16, CV_8UC1, 8), "rows not a multiple of 3"},
                     {cv::Mat(30, 16, CV_16UC1, cv::Scalar(9)), "16-bit"},
                     {cv::Mat(30, 16, CV_32FC1, cv::Scalar(9)), "float"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    bool oursThrew = false, theirsThrew = false;
    cv::Mat ours, theirs;
    try {
      cvhpc::cvtColor(b.frame, ours, cv::COLOR_YUV2BGR_I420);
    } catch (const cv::Exception&) {
      oursThrew = true;
    }
    try {
      cv::cvtColor(b.frame, theirs, cv::COLOR_YUV2BGR_I420);
    } catch (const cv::Exception&) {
      theirsThrew = true;
    }
    // Whether OpenCV refuses a frame is not fixed here: both calls must throw or neither, and
    // pixels are compared only when both returned.
    EXPECT_EQ(oursThrew, theirsThrew);
    if (!oursThrew && !theirsThrew) {
      EXPECT_TRUE(SameBytes(ours, theirs));
    }
  }
}

}  // namespace
