/*
 * Checks cvhpc's min/max search, range normalization and byte-equality mask against OpenCV, a
 * scalar model or hand-worked values. Width sweeps run past several multiples of 16, so whole
 * blocks and leftovers of a row are both exercised. refNormalize models float sources scaled to
 * 8-bit, unsigned 16-bit or float results; other type and norm combinations are compared with
 * cv::normalize directly. Marker values placed in the outputs beforehand show what a call leaves
 * alone.
 */
#include "cvhpc/hpc_minmax.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::RandomMat;
using zqtest::SameBytes;

// Without a mask, a float source yields values only: the index arrays start at -7 and the checked
// entries must still hold it. Heights cycle through 3, 5, 7 and 1 as the width grows, so width 2
// goes with height 5.
TEST(MinMaxIdx, FloatFastPathMatchesOpenCVAndKeepsPositions) {
  for (int w = 1; w <= 67; ++w) {
    const int h = 1 + 2 * (w % 4);
    SCOPED_TRACE(testing::Message() << "width " << w << " height " << h);
    const cv::Mat big = RandomMat(h + 2, w + 5, CV_32FC1, w);
    const cv::Mat src = big(cv::Rect(2, 1, w, h));  // a region: row pitch honoured
    double mn = 1, mx = 2, cmn = 0, cmx = 0;
    int minIdx[2] = {-7, -7}, maxIdx[2] = {-7, -7};
    cvhpc::minMaxIdx(src, &mn, &mx, minIdx, maxIdx);
    cv::minMaxIdx(src, &cmn, &cmx);
    EXPECT_EQ(mn, cmn);
    EXPECT_EQ(mx, cmx);
    EXPECT_EQ(minIdx[0], -7);
    EXPECT_EQ(maxIdx[1], -7);
  }
}

// Each of the 11 columns holds the minimum once and the maximum once. The maximum sits four
// columns further on, wrapping round: pos 6 puts it in column 10 and pos 7 in column 0.
TEST(MinMaxIdx, ExtremesInTheTailAndInTheLanes) {
  for (int pos = 0; pos < 11; ++pos) {
    cv::Mat m(1, 11, CV_32FC1, cv::Scalar(5.f));
    m.at<float>(0, pos) = -3.f;
    m.at<float>(0, (pos + 4) % 11) = 9.f;
    double mn = 0, mx = 0;
    cvhpc::minMaxIdx(m, &mn, &mx);
    EXPECT_EQ(mn, -3.0) << pos;
    EXPECT_EQ(mx, 9.0) << pos;
  }
}

TEST(MinMaxIdx, MaskAndOtherTypesGiveOpenCVsFullResult) {
  const cv::Mat src = RandomMat(17, 23, CV_32FC1, 3);
  cv::Mat mask(17, 23, CV_8UC1, cv::Scalar(0));
  // Only columns 4 to 9 of rows 3 to 7 take part. The -1 that mi and ma start with can't match a
  // position inside this block, so unwritten indices fail the comparison.
  mask(cv::Rect(4, 3, 6, 5)).setTo(1);
  double mn = 0, mx = 0, cmn = 0, cmx = 0;
  int mi[2] = {-1, -1}, ma[2] = {-1, -1}, cmi[2] = {0, 0}, cma[2] = {0, 0};
  cvhpc::minMaxIdx(src, &mn, &mx, mi, ma, mask);
  cv::minMaxIdx(src, &cmn, &cmx, cmi, cma, mask);
  EXPECT_EQ(mn, cmn);
  EXPECT_EQ(mx, cmx);
  EXPECT_EQ(mi[0], cmi[0]);
  EXPECT_EQ(mi[1], cmi[1]);
  EXPECT_EQ(ma[0], cma[0]);
  EXPECT_EQ(ma[1], cma[1]);

  cv::Mat bytes(9, 9, CV_8UC1);
  cv::randu(bytes, 0, 256);
  // Positions are expected here although there is no mask, unlike for an unmasked float source.
  cvhpc::minMaxIdx(bytes, &mn, &mx, mi, ma);
  cv::minMaxIdx(bytes, &cmn, &cmx, cmi, cma);
  EXPECT_EQ(mn, cmn);
  EXPECT_EQ(mx, cmx);
  EXPECT_EQ(mi[0], cmi[0]);
  EXPECT_EQ(ma[1], cma[1]);
}

// An empty matrix has no extremes, so the outputs keep their starting values; a caller that may
// pass one has to initialize them.
TEST(MinMaxIdx, EmptySourceWritesNothing) {
  double mn = 11, mx = 12;
  int mi[2] = {5, 6};
  cvhpc::minMaxIdx(cv::Mat(), &mn, &mx, mi);
  EXPECT_EQ(mn, 11);
  EXPECT_EQ(mx, 12);
  EXPECT_EQ(mi[0], 5);
}

// Reference of the fast path: the first (length - length mod 16) values of a
// row in float arithmetic, the rest in double.
cv::Mat refNormalize(const cv::Mat& src, double alpha, double beta, int rdepth) {
  // Maps s to shift + scale * s so that the source minimum lands on the lower of alpha and beta.
  // For a source of -1 to 3 and a range of 0 to 255, scale is 255 / 4 = 63.75 and shift is 0 +
  // 63.75, so 1 becomes 127.5.
  double smin = 0, smax = 0;
  cv::minMaxIdx(src, &smin, &smax);
  const double dmin = std::min(alpha, beta), dmax = std::max(alpha, beta);
  const double d = smax - smin;
  // A spread of at most DBL_EPSILON gives scale 0 instead of a division by zero; shift is then
  // dmin and each sample gets the low end.
  const double scale = (dmax - dmin) * (d > DBL_EPSILON ? 1.0 / d : 0.0);
  const double shift = dmin - smin * scale;
  cv::Mat dst(src.size(), CV_MAKETYPE(rdepth, src.channels()));
  const int n = src.cols * src.channels();
  // Counted in samples, not pixels: a row of 37 gives vec 32 and leaves 5 samples to the double
  // formula.
  const int vec = n - n % 16;
  const int maxv = rdepth == CV_8U ? 255 : 65535;
  for (int y = 0; y < src.rows; ++y) {
    const float* s = src.ptr<float>(y);
    for (int k = 0; k < n; ++k) {
      if (rdepth == CV_32F) {
        dst.ptr<float>(y)[k] = k < vec
                                   ? static_cast<float>(shift) + static_cast<float>(scale) * s[k]
                                   : static_cast<float>(shift + scale * s[k]);
        continue;
      }
      double t;
      if (k < vec) {
        // The 0.5 joins shift in double before the narrowing to float. Adding it afterwards in
        // float could round differently and break the byte comparison.
        t = s[k] * static_cast<float>(scale) + static_cast<float>(shift + 0.5);
      } else {
        t = shift + scale * s[k] + 0.5;
      }
      // The cast drops the fraction, so 127.5 with its 0.5 added becomes 128. The limits come
      // first because converting a value outside the range of int is undefined.
      const int v = t <= 0 ? 0 : (t >= maxv ? maxv : static_cast<int>(t));
      if (rdepth == CV_8U) {
        dst.ptr<uint8_t>(y)[k] = static_cast<uint8_t>(v);
      } else {
        dst.ptr<uint16_t>(y)[k] = static_cast<uint16_t>(v);
      }
    }
  }
  return dst;
}

// Steps of 3 from 1 to 67 reach every remainder modulo 16, so tails of 0 to 15 samples all occur.
// The source is a region whose parent rows are four columns wider.
TEST(Normalize, MinMaxFastPathMatchesReference) {
  for (int rdepth : {CV_8U, CV_16U, CV_32F}) {
    for (int w = 1; w <= 67; w += 3) {
      SCOPED_TRACE(testing::Message() << "depth " << rdepth << " width " << w);
      const cv::Mat big = RandomMat(7, w + 4, CV_32FC1, w * 3 + rdepth, -3, 5);
      const cv::Mat src = big(cv::Rect(1, 1, w, 5));
      cv::Mat dst;
      const double hi = rdepth == CV_16U ? 60000 : (rdepth == CV_8U ? 255 : 1);
      cvhpc::normalize(src, dst, 0, hi, cv::NORM_MINMAX, rdepth);
      ASSERT_TRUE(SameBytes(dst, refNormalize(src, 0, hi, rdepth)));
    }
  }
}

TEST(Normalize, RangeEndsAndTheHalfStep) {
  // -1 .. 3 onto 0 .. 255: -1 gives 0, 3 gives 255, 1 gives 128 (127.5 + 0.5),
  // alike in the vector part and in the tail of a row.
  cv::Mat src(2, 37, CV_32FC1, cv::Scalar(0.f));
  // With 37 columns, refNormalize's split puts columns 0, 1 and 5 in the block part and 34, 35 and
  // 36 in the tail.
  for (int y = 0; y < 2; ++y) {
    for (int x : {0, 35}) {
      src.at<float>(y, x) = -1.f;
      src.at<float>(y, x + 1) = 3.f;
    }
    src.at<float>(y, 5) = 1.f;
    src.at<float>(y, 34) = 1.f;
  }
  cv::Mat dst;
  cvhpc::normalize(src, dst, 0, 255, cv::NORM_MINMAX, CV_8U);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(dst.at<uint8_t>(y, 0), 0);
    EXPECT_EQ(dst.at<uint8_t>(y, 1), 255);
    EXPECT_EQ(dst.at<uint8_t>(y, 35), 0);
    EXPECT_EQ(dst.at<uint8_t>(y, 36), 255);
    EXPECT_EQ(dst.at<uint8_t>(y, 5), 128);
    EXPECT_EQ(dst.at<uint8_t>(y, 34), 128);
  }
  // Swapped ends must not invert the image: the source minimum still goes to the lower end.
  cv::Mat swapped;
  cvhpc::normalize(src, swapped, 255, 0, cv::NORM_MINMAX, CV_8U);
  EXPECT_TRUE(SameBytes(dst, swapped));
}

TEST(Normalize, FloatUnitRange) {
  const cv::Mat src = RandomMat(31, 45, CV_32FC1, 4, -20, 70);
  cv::Mat dst;
  cvhpc::normalize(src, dst, 0, 1, cv::NORM_MINMAX, CV_32F);
  double mn = 0, mx = 0;
  cv::minMaxIdx(dst, &mn, &mx);
  // A tolerance is needed because scale and shift are rounded, so the extremes may miss 0 and 1
  // slightly.
  EXPECT_NEAR(mn, 0.0, 1e-6);
  EXPECT_NEAR(mx, 1.0, 1e-6);
}

// Zero spread makes the scale 0, leaving the lower end, 10 and then 0.5. Both have exact
// representations, so an exact comparison works.
TEST(Normalize, ConstantSourceGivesTheLowEnd) {
  const cv::Mat src(9, 21, CV_32FC1, cv::Scalar(4.25f));
  cv::Mat d8, d32;
  cvhpc::normalize(src, d8, 10, 200, cv::NORM_MINMAX, CV_8U);
  EXPECT_EQ(cv::countNonZero(d8 != 10), 0);
  cvhpc::normalize(src, d32, 0.5, 2, cv::NORM_MINMAX, CV_32F);
  EXPECT_EQ(cv::countNonZero(d32 != 0.5), 0);
}

TEST(Normalize, OtherCasesAreOpenCVs) {
  struct Case {
    const char* what;
    cv::Mat src;
    int normType, dtype;
  };
  cv::Mat bytes(13, 17, CV_8UC1);
  cv::randu(bytes, 0, 256);
  // A dtype of -1 makes cv::normalize keep the source depth, so the L1 row yields floats.
  const Case cases[] = {
      {"L2 norm", RandomMat(13, 17, CV_32FC1, 5), cv::NORM_L2, CV_32F},
      {"L1 norm to 8 bits", RandomMat(13, 17, CV_32FC1, 6), cv::NORM_L1, -1},
      {"8-bit source", bytes, cv::NORM_MINMAX, CV_8U},
      {"float to 16-bit signed", RandomMat(13, 17, CV_32FC1, 7), cv::NORM_MINMAX, CV_16S},
      {"double source", RandomMat(13, 17, CV_64FC1, 8, -1, 1), cv::NORM_MINMAX, CV_8U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat ours, theirs;
    cvhpc::normalize(c.src, ours, 3, 200, c.normType, c.dtype);
    cv::normalize(c.src, theirs, 3, 200, c.normType, c.dtype);
    EXPECT_TRUE(SameBytes(ours, theirs));
  }
}

TEST(Normalize, MaskOnlyLimitsTheSearch) {
  cv::Mat src(4, 20, CV_32FC1, cv::Scalar(2.f));
  src.at<float>(0, 0) = 0.f;
  src.at<float>(3, 19) = 4.f;
  src.at<float>(1, 1) = -100.f;  // outside the mask: not the minimum, still written
  cv::Mat mask(4, 20, CV_8UC1, cv::Scalar(1));
  mask.at<uint8_t>(1, 1) = 0;
  cv::Mat dst(4, 20, CV_8UC1, cv::Scalar(77));
  // Under the mask the values run from 0 to 4, so the scale is 50 and 2 becomes 100. The expected
  // values are 0, 100 and 200, so a remaining 77 marks a pixel that was skipped.
  cvhpc::normalize(src, dst, 0, 200, cv::NORM_MINMAX, CV_8U, mask);
  EXPECT_EQ(dst.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(dst.at<uint8_t>(3, 19), 200);
  EXPECT_EQ(dst.at<uint8_t>(2, 5), 100);
  EXPECT_EQ(dst.at<uint8_t>(1, 1), 0);  // -5000 + 0.5 limited to 0
  EXPECT_EQ(cv::countNonZero(dst == 77), 0);
}

TEST(Normalize, InPlaceAndMismatchedDestinations) {
  const cv::Mat orig = RandomMat(10, 33, CV_32FC1, 9);
  cv::Mat want8, want32;
  cvhpc::normalize(orig, want8, 0, 255, cv::NORM_MINMAX, CV_8U);
  cvhpc::normalize(orig, want32, -1, 1, cv::NORM_MINMAX, CV_32F);

  cv::Mat same = orig.clone();
  const uchar* before = same.data;
  cvhpc::normalize(same, same, -1, 1, cv::NORM_MINMAX, CV_32F);
  EXPECT_EQ(same.data, before);  // element by element on the one buffer
  EXPECT_TRUE(SameBytes(same, want32));

  // Source and destination are one Mat whose type must change from float to 8-bit, so the float
  // pixels have to stay readable until the bytes are computed.
  cv::Mat toBytes = orig.clone();
  cvhpc::normalize(toBytes, toBytes, 0, 255, cv::NORM_MINMAX, CV_8U);
  EXPECT_TRUE(SameBytes(toBytes, want8));

  cv::Mat wrong(3, 3, CV_16UC1, cv::Scalar(1));
  cvhpc::normalize(orig, wrong, 0, 255, cv::NORM_MINMAX, CV_8U);
  EXPECT_TRUE(SameBytes(wrong, want8));

  // A result type with another channel count gets OpenCV's result.
  cv::Mat other, theirs;
  cvhpc::normalize(orig, other, 0, 255, cv::NORM_MINMAX, CV_8UC3);
  cv::normalize(orig, theirs, 0, 255, cv::NORM_MINMAX, CV_8UC3);
  EXPECT_TRUE(SameBytes(other, theirs));
}

TEST(MaskEqual, WritesEveryByte) {
  for (size_t count = 0; count <= 67; ++count) {
    std::vector<uint8_t> src(count + 8), dst(count + 8, 0xEE);
    // The bytes repeat 0, 2, 4, 1, 3, so a 3 falls on every fifth index from 4 on. The eight bytes
    // of dst past count must keep 0xEE.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 7) % 5);
    ASSERT_TRUE(cvhpc::maskEqualWithNeon(src.data(), 3, 200, 0, count, dst.data()));
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(dst[i], src[i] == 3 ? 200 : 0) << count << " " << i;
    for (size_t i = count; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << count << " " << i;
  }
}

// With 1 as the fourth argument the call returns true yet writes nothing; with 0, a null source or
// destination returns false.
TEST(MaskEqual, FlagAndNullPointers) {
  std::vector<uint8_t> src(40, 3), dst(40, 0xEE);
  EXPECT_TRUE(cvhpc::maskEqualWithNeon(src.data(), 3, 1, 1, 40, dst.data()));
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xEE), 40);
  EXPECT_FALSE(cvhpc::maskEqualWithNeon(src.data(), 3, 1, 0, 40, nullptr));
  EXPECT_FALSE(cvhpc::maskEqualWithNeon(nullptr, 3, 1, 0, 40, dst.data()));
}

}  // namespace
