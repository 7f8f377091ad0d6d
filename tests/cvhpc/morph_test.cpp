/*
 * Checks rectangular dilation and erosion at three levels: the fixed-size filters called directly,
 * the dilate and erode entry points, and the helpers for vertical maxima, transposition and border
 * positions. refMorph computes the expected 8-bit image by brute force, and openCvMorph gives a
 * second opinion that also handles 16-bit images. The entry points do not always use the kernel
 * size they are given; expectedWindow holds that rule, and the later tests spell out the resulting
 * window themselves. Padded rows and marker bytes reveal reads or writes beyond an image's own
 * pixels.
 */
#include "cvhpc/hpc_morph.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::kSentinel;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Extreme of each channel over a w x h window anchored at (w / 2, h / 2),
// counting only pixels inside the image.
cv::Mat refMorph(const cv::Mat& src, cv::Size win, bool isMax) {
  // An even window reaches one pixel further up and left than down and right: width 4 gives ax 2
  // and offsets -2 to 1. Samples are read as bytes, so this works for 8-bit images only.
  const int cn = src.channels(), ax = win.width / 2, ay = win.height / 2;
  cv::Mat dst(src.size(), src.type());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      for (int c = 0; c < cn; ++c) {
        // 0 and 255 are the neutral starts for a maximum and a minimum of bytes, so the first
        // pixel inside the image replaces or equals them. The window includes the pixel itself, so
        // there is at least one.
        int v = isMax ? 0 : 255;
        for (int dy = -ay; dy < win.height - ay; ++dy) {
          for (int dx = -ax; dx < win.width - ax; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy < 0 || xx < 0 || yy >= src.rows || xx >= src.cols) continue;
            const int s = src.ptr<uint8_t>(yy)[xx * cn + c];
            v = isMax ? std::max(v, s) : std::min(v, s);
          }
        }
        dst.ptr<uint8_t>(y)[x * cn + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return dst;
}

// Samples in [0, 256), and in [0, 65536) for 16-bit images.
cv::Mat randomImage(int rows, int cols, int type, uint64_t seed) {
  // The upper bound is exclusive, and 65536 is needed for 16-bit images to fill both bytes of a
  // sample.
  return RandomMat(rows, cols, type, seed, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
}

// Uses OpenCV's defaults: the anchor at the kernel centre and a border that never wins the
// extreme. That is why it agrees with refMorph, which skips outside pixels.
cv::Mat openCvMorph(const cv::Mat& src, cv::Size elem, bool isMax) {
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, elem);
  cv::Mat out;
  if (isMax) {
    cv::dilate(src, out, k);
  } else {
    cv::erode(src, out, k);
  }
  return out;
}

using FilterFn = void (*)(const uint8_t*, int, int, int, uint8_t*, int, uint32_t);

// One directly callable filter with its square window side k, channel count cn and direction. The
// arguments of fn are source, width, height, source pitch, destination, destination pitch and
// border mode, with both pitches in bytes and the width in pixels.
struct Filter {
  const char* name;
  FilterFn fn;
  int k, cn;
  bool isMax;
};

// The shared signature lets one loop drive each combination of three window sizes, two channel
// counts and two directions.
const Filter kFilters[] = {
    {"dilate3x3C1", cvhpc::dilate3x3C1WithNeon, 3, 1, true},
    {"dilate5x5C1", cvhpc::dilate5x5C1WithNeon, 5, 1, true},
    {"dilate7x7C1", cvhpc::dilate7x7C1WithNeon, 7, 1, true},
    {"dilate3x3C3", cvhpc::dilate3x3C3WithNeon, 3, 3, true},
    {"dilate5x5C3", cvhpc::dilate5x5C3WithNeon, 5, 3, true},
    {"dilate7x7C3", cvhpc::dilate7x7C3WithNeon, 7, 3, true},
    {"erode3x3C1", cvhpc::erode3x3C1WithNeon, 3, 1, false},
    {"erode5x5C1", cvhpc::erode5x5C1WithNeon, 5, 1, false},
    {"erode7x7C1", cvhpc::erode7x7C1WithNeon, 7, 1, false},
    {"erode3x3C3", cvhpc::erode3x3C3WithNeon, 3, 3, false},
    {"erode5x5C3", cvhpc::erode5x5C3WithNeon, 5, 3, false},
    {"erode7x7C3", cvhpc::erode7x7C3WithNeon, 7, 3, false},
};

// Every filter over widths 1..67 and odd heights, with both border modes, a
// padded destination (sentinel bytes after each row stay put) and, for the
// one-channel members, a padded source.
TEST(MorphFilters, MatchReferenceOverWidths) {
  testing::internal::CaptureStdout();  // dilate3x3C3 writes its debug line
  for (const Filter& f : kFilters) {
    for (uint32_t mode : {0u, 1u}) {
      for (int w = 1; w <= 67; ++w) {
        const int h = 1 + 2 * (w % 6);
        SCOPED_TRACE(testing::Message()
                     << f.name << " mode " << mode << " width " << w << " height " << h);
        const int len = w * f.cn;
        // One-channel rows get 5 extra bytes; three-channel rows are passed dense, with a pitch of
        // exactly three times the width.
        const int srcStep = f.cn == 1 ? len + 5 : len;
        const cv::Mat big = randomImage(h, srcStep, CV_8UC1, 31 * w + f.k + mode);
        // This header only points into big, so big must outlive it. The padding holds random
        // bytes, so a filter that took them for neighbours could produce a wrong extreme.
        const cv::Mat src(h, w, CV_MAKETYPE(CV_8U, f.cn), big.data, srcStep);
        const int dstStep = len + 7;
        cv::Mat dstBig(h, dstStep, CV_8UC1, cv::Scalar(kSentinel));
        f.fn(src.data, w, h, srcStep, dstBig.data, dstStep, mode);
        const cv::Mat dst(h, w, src.type(), dstBig.data, dstStep);
        // One reference serves both modes, so neither may let the border alter an extreme.
        ASSERT_TRUE(SameBytes(dst, refMorph(src, cv::Size(f.k, f.k), f.isMax)));
        ASSERT_EQ(cv::countNonZero(dstBig(cv::Rect(len, 0, 7, h)) != kSentinel), 0);
      }
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(MorphFilters, ThreeChannelDilationPrintsItsDebugLineOnce) {
  const cv::Mat src = randomImage(40, 100, CV_8UC3, 1);
  cv::Mat dst(40, 100, CV_8UC3);
  testing::internal::CaptureStdout();
  // The line starts with 3 for mode 1 and with 0 for mode 0. The 300 equals both the row pitch and
  // 100 pixels times 3 channels, so these calls do not tell the two apart.
  cvhpc::dilate3x3C3WithNeon(src.data, 100, 40, 300, dst.data, 300, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the number is :3 300 \n");
  testing::internal::CaptureStdout();
  cvhpc::dilate3x3C3WithNeon(src.data, 100, 40, 300, dst.data, 300, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the number is :0 300 \n");
  // Through the entry point: once per call.
  testing::internal::CaptureStdout();
  cv::Mat out;
  // At 100 x 40 the image is large enough for the 3 x 3 filter, and the line matches that of a
  // direct call with mode 1.
  cvhpc::dilate(src, out, cv::Mat::ones(3, 3, CV_8U));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the number is :3 300 \n");
  // No other member prints.
  testing::internal::CaptureStdout();
  cvhpc::erode(src, out, cv::Mat::ones(3, 3, CV_8U));
  cvhpc::dilate(src, out, cv::Mat::ones(5, 5, CV_8U));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// What window an image gets through the entry points.
cv::Size expectedWindow(const cv::Mat& src, cv::Size ksize, bool isMax) {
  // Below 33 columns or rows the requested window is used unchanged. From there on, one- and
  // three-channel images get a square taken from the kernel width alone when that is 3, 5 or 7, so
  // 5 x 9 becomes 5 x 5 and 7 x 2 becomes 7 x 7.
  if (src.cols < 33 || src.rows < 33) return ksize;
  const int cn = src.channels(), w = ksize.width;
  if ((cn == 1 || cn == 3) && (w == 3 || w == 5 || w == 7)) return cv::Size(w, w);
  // Other one-channel dilations become an odd square: width 4 gives 5 x 5, and a 2 x 3 kernel
  // gives 3 x 3. Erosion by 4 x 4 stays 4 x 4.
  if (cn == 1 && isMax) return cv::Size(2 * (w / 2) + 1, 2 * (w / 2) + 1);
  return ksize;
}

TEST(Morph, EntryPointsMatchReferenceAndOpenCV) {
  const cv::Size kernels[] = {{3, 3}, {5, 5}, {7, 7}, {3, 1}, {5, 9},  {7, 2},
                              {4, 4}, {1, 1}, {9, 9}, {2, 3}, {15, 15}};
  // Sizes are width x height. 32 x 40 and 40 x 32 each miss the limit of 33 on one side only,
  // while 33 x 33 just meets it.
  const cv::Size sizes[] = {{33, 33}, {47, 35}, {100, 41}, {67, 37}, {32, 40},
                            {40, 32}, {36, 33}, {1, 1},    {2, 2},   {3, 1},
                            {1, 3},   {3, 3},   {5, 5},    {7, 7},   {5, 7}};
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC2, CV_8UC4}) {
    for (bool isMax : {true, false}) {
      for (const cv::Size& sz : sizes) {
        for (const cv::Size& ks : kernels) {
          SCOPED_TRACE(testing::Message() << "type " << type << (isMax ? " dilate" : " erode")
                                          << " size " << sz << " kernel " << ks);
          const cv::Mat src = randomImage(sz.height, sz.width, type, sz.area() + ks.area());
          const cv::Mat kernel(ks, CV_8UC1, cv::Scalar(0));  // only its size counts
          cv::Mat dst;
          if (isMax) {
            cvhpc::dilate(src, dst, kernel);
          } else {
            cvhpc::erode(src, dst, kernel);
          }
          const cv::Size win = expectedWindow(src, ks, isMax);
          // The hand-written reference and OpenCV must both agree, so a mistake in the window rule
          // or in refMorph does not go unnoticed.
          ASSERT_TRUE(SameBytes(dst, refMorph(src, win, isMax)));
          ASSERT_TRUE(SameBytes(dst, openCvMorph(src, win, isMax)));
        }
      }
    }
  }
}

// A 3 x 3 window clipped at a corner leaves a 2 x 2 block: the pixel at (39, 39) spreads to
// columns and rows 38 and 39. Wrapping to the opposite side would show as extra white pixels.
TEST(Morph, SinglePixelDilatesIntoItsCorner) {
  struct Case {
    int x, y;
    cv::Rect block;
  };
  const Case cases[] = {{0, 0, cv::Rect(0, 0, 2, 2)}, {39, 39, cv::Rect(38, 38, 2, 2)}};
  for (const Case& c : cases) {
    cv::Mat src(40, 40, CV_8UC1, cv::Scalar(0));
    src.at<uint8_t>(c.y, c.x) = 255;
    cv::Mat dst;
    cvhpc::dilate(src, dst, cv::Mat(3, 3, CV_8UC1));
    cv::Mat want(40, 40, CV_8UC1, cv::Scalar(0));
    want(c.block).setTo(255);
    EXPECT_TRUE(SameBytes(dst, want)) << c.x;
  }
}

// Taking pixels outside the image as 0 would darken a frame of k / 2 pixels, so the unchanged
// white image shows that they are left out.
TEST(Morph, ErodingWhiteKeepsTheBorderWhite) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (int k : {3, 5, 7}) {
      const cv::Mat src(50, 45, type, cv::Scalar::all(255));
      cv::Mat dst;
      cvhpc::erode(src, dst, cv::Mat(k, k, CV_8UC1));
      EXPECT_TRUE(SameBytes(dst, src)) << type << " " << k;
    }
  }
}

TEST(Morph, InPlaceGivesANewBufferWithTheSameResult) {
  // On this image size 3 selects a fixed 3 x 3 window, while 4 is widened to 5 x 5, so both kinds
  // of dilation are tried in place.
  for (int k : {3, 4}) {
    const cv::Mat orig = randomImage(48, 52, CV_8UC1, 3);
    cv::Mat want;
    cvhpc::dilate(orig, want, cv::Mat(k, k, CV_8UC1));
    cv::Mat m = orig.clone();
    const uchar* before = m.data;
    cvhpc::dilate(m, m, cv::Mat(k, k, CV_8UC1));
    EXPECT_NE(m.data, before);
    EXPECT_TRUE(SameBytes(m, want)) << k;
  }
}

// Rows with padding (a region of a larger image, or a supplied destination
// region) get the fast path's window from OpenCV.
TEST(Morph, PaddedRowsKeepTheResult) {
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (int k : {3, 7, 6}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " k " << k);
      const cv::Mat big = randomImage(60, 70, type, k);
      const cv::Mat src = big(cv::Rect(3, 4, 50, 45));
      // A small region goes to OpenCV whole and must not see its surroundings.
      const cv::Mat small = big(cv::Rect(5, 5, 20, 18));
      cv::Mat smallDst;
      cvhpc::erode(small, smallDst, cv::Mat(k, k, CV_8UC1));
      EXPECT_TRUE(SameBytes(smallDst, refMorph(small, cv::Size(k, k), false)));
      // The clone has the same pixels in dense rows, so its result is what the padded source and
      // the padded destination must reproduce.
      const cv::Mat dense = src.clone();
      cv::Mat want;
      cvhpc::dilate(dense, want, cv::Mat(k, k, CV_8UC1));
      cv::Mat dst;
      cvhpc::dilate(src, dst, cv::Mat(k, k, CV_8UC1));
      EXPECT_TRUE(SameBytes(dst, want));
      cv::Mat dstBig(50, 60, type, cv::Scalar::all(9));
      // The region already has the right size and type, so the output can go straight into dstBig.
      cv::Mat region = dstBig(cv::Rect(2, 2, 50, 45));
      cvhpc::dilate(dense, region, cv::Mat(k, k, CV_8UC1));
      EXPECT_TRUE(SameBytes(region, want));
      // reshape(1) turns channels into columns, so the two pixel columns left of the region span 2
      // columns for one channel and 6 for three. They must still hold 9.
      EXPECT_EQ(cv::countNonZero(dstBig.reshape(1).colRange(0, 2 * CV_MAT_CN(type)) != 9), 0);
    }
  }
}

TEST(Morph, OtherDepthsGoToOpenCVWithTheSameWindow) {
  const cv::Mat src = randomImage(40, 40, CV_16UC1, 5);
  cv::Mat dst;
  cvhpc::dilate(src, dst, cv::Mat(5, 3, CV_8UC1));  // 3 columns, 5 rows: a 3 x 3 window
  // refMorph reads bytes, so the 16-bit results are compared with OpenCV alone.
  EXPECT_TRUE(SameBytes(dst, openCvMorph(src, cv::Size(3, 3), true)));
  cvhpc::erode(src, dst, cv::Mat(4, 4, CV_8UC1));
  EXPECT_TRUE(SameBytes(dst, openCvMorph(src, cv::Size(4, 4), false)));
}

// Radii beyond half the image are outside what the running maximum computes
// exactly; OpenCV gets the same square window.
TEST(Morph, LargeRadiusDilation) {
  const cv::Mat src = randomImage(40, 44, CV_8UC1, 6);
  // The kernel is one row high, yet the window is square: widths 39, 40, 41, 43 and 61 give sides
  // 39, 41, 41, 43 and 61. With 40 rows, radii 19 and 20 stay within half the height, and 21 and
  // 30 exceed it.
  for (int w : {39, 40, 41, 43, 61}) {
    cv::Mat dst;
    cvhpc::dilate(src, dst, cv::Mat(1, w, CV_8UC1));
    const int n = 2 * (w / 2) + 1;
    EXPECT_TRUE(SameBytes(dst, refMorph(src, cv::Size(n, n), true))) << w;
  }
}

TEST(Morph, RunningMaximumLargeImage) {
  const cv::Mat src = randomImage(301, 257, CV_8UC1, 8);
  // The windows are 9, 17 and 33 wide, 16 being rounded up to the next odd side.
  for (int w : {9, 16, 33}) {
    cv::Mat dst;
    cvhpc::dilate(src, dst, cv::Mat(w, w, CV_8UC1));
    const int n = 2 * (w / 2) + 1;
    EXPECT_TRUE(SameBytes(dst, openCvMorph(src, cv::Size(n, n), true))) << w;
  }
}

TEST(MaxFilterVertical, MatchesColumnMaxima) {
  for (int w = 1; w <= 67; w += 3) {
    for (int h = 1; h <= 23; h += 2) {
      // The radius may reach half the height and no further: 5 rows allow 0, 1 and 2. Radius 0
      // makes the window one pixel, so the output is a plain copy.
      for (int r = 0; 2 * r <= h; ++r) {
        SCOPED_TRACE(testing::Message() << "w " << w << " h " << h << " r " << r);
        const cv::Mat src = randomImage(h, w, CV_8UC1, w * 100 + h * 10 + r);
        cv::Mat dst(h, w, CV_8UC1, cv::Scalar(3));
        ASSERT_EQ(cvhpc::maxFilterVerticalWithNeon(src.data, dst.data, w, h, r), 1);
        ASSERT_TRUE(SameBytes(dst, refMorph(src, cv::Size(1, 2 * r + 1), true)));
      }
    }
  }
}

// A refusal returns 0. The last call fails on the radius, since 2 * 3 is more than the 4 rows; the
// others have a null pointer, an empty side or a negative radius.
TEST(MaxFilterVertical, RefusesWhatItCannotDo) {
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(nullptr, b, 4, 4, 1), 0);
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(a, nullptr, 4, 4, 1), 0);
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(a, b, 0, 4, 1), 0);
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(a, b, 4, 0, 1), 0);
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(a, b, 4, 4, -1), 0);
  EXPECT_EQ(cvhpc::maxFilterVerticalWithNeon(a, b, 4, 4, 3), 0);
}

TEST(TransposeU8, MatchesScalarTranspose) {
  for (int w = 1; w <= 27; ++w) {
    for (int h = 1; h <= 19; ++h) {
      const cv::Mat src = randomImage(h, w, CV_8UC1, w * 31 + h);
      // Width and height passed below are those of the source, so the destination has w rows of h
      // bytes. The size ranges include multiples of 8 and 16 as well as every remainder modulo 8.
      cv::Mat dst(w, h, CV_8UC1, cv::Scalar(1));
      cvhpc::transposeU8WithNeon(dst.data, src.data, w, h);
      ASSERT_TRUE(SameBytes(dst, src.t())) << w << "x" << h;
    }
  }
}

TEST(MorphBorderInterpolate, MapsPositionsBackByMirroring) {
  struct Case {
    int p, len;
    uint32_t mode;
    int left, right, want;
  };
  // Mode 1 mirrors without repeating the edge pixel (-1 gives 1), mode 0 repeats it (-1 gives 0),
  // and modes 2 and 7 return the position unchanged. left and right count further usable positions
  // beyond the ends: with left 2, -1 stays and -4 mirrors around -2 to give 0. Far positions are
  // folded repeatedly: for length 10, -25 goes to 25, then 18 - 25 = -7, then 7. Length 1 gives 0.
  const Case cases[] = {
      {-1, 10, 1, 0, 0, 1},  {-2, 10, 1, 0, 0, 2},  {-1, 10, 0, 0, 0, 0}, {-2, 10, 0, 0, 0, 1},
      {10, 10, 1, 0, 0, 8},  {11, 10, 1, 0, 0, 7},  {10, 10, 0, 0, 0, 9}, {11, 10, 0, 0, 0, 8},
      {4, 10, 1, 0, 0, 4},   {-1, 10, 1, 2, 0, -1}, {-4, 10, 1, 2, 0, 0}, {-3, 10, 0, 2, 0, -2},
      {-5, 10, 7, 0, 0, -5}, {12, 10, 2, 0, 0, 12}, {-3, 1, 1, 0, 0, 0},  {5, 1, 0, 0, 0, 0},
      {-25, 10, 1, 0, 0, 7}, {12, 10, 1, 0, 3, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cvhpc::morphBorderInterpolate(c.p, c.len, c.mode, c.left, c.right), c.want)
        << "p " << c.p << " len " << c.len << " mode " << c.mode << " ofs " << c.left << "/"
        << c.right;
  }
}

}  // namespace
