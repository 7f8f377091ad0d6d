// Texture, scene-change, equality, repeated-texture and checkerboard tests and
// the range mask.

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgproc/img_judge.h"
#include "support/kernel/random_mat.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::ImgJudge;

// Feeds hand-computable synthetic images to the static ImgJudge functions and checks the returned
// verdict together with the log text that explains it. Each test builds its pixels so that the
// expected deviation, block sum or pair ratio can be worked out on paper, then places cases just
// on either side of a limit. The log matters because a result of 0 can mean a rejected input as
// well as a negative verdict. The tests share a fixture that collects log records, and loops that
// look for log text clear it at the start of every pass, so an earlier case cannot satisfy a later
// one.
constexpr int kError = 6;
constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// Checkerboard of mean - dev and mean + dev over `rect`.
void Paint(cv::Mat& image, const cv::Rect& rect, int mean, int dev) {
  // The rectangle must lie inside the image and both values must fit in 0..255, since the cast
  // would wrap them. Parity comes from image coordinates, not from the rectangle's corner, so
  // pixel (0, 0) is the darker value.
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      image.at<uint8_t>(y, x) = static_cast<uint8_t>((x + y) % 2 == 0 ? mean - dev : mean + dev);
    }
  }
}

class TextureTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the level set here outlasts the
  // capture below it.
  zqtest::LogLevelScope level_{3};
  zqtest::ScopedLogCapture logs_;

  // Tells only that at least one record fits, not how many; tests that care about the number use
  // logs_.Count instead. regex_match needs the whole text to fit, which is why the patterns spell
  // out the bracketed number and the final newline.
  bool HasRecord(const std::string& pattern, int priority) {
    for (const zq_platform::LogRecord& r : logs_.Records()) {
      // The cheap priority and tag tests come first, so the regular expression is built only for
      // records that pass them.
      if (r.priority == priority && r.tag == kTag &&
          std::regex_match(r.text, std::regex(pattern))) {
        return true;
      }
    }
    return false;
  }
};

// ---- CheckTexture -----------------------------------------------------------------

TEST_F(TextureTest, WholeImageDeviationAgainstThreshold) {
  cv::Mat dev10(64, 64, CV_8UC1);
  // 64 x 64 is even, so half the pixels are 90 and half 110: the mean is 100 and the deviation
  // exactly 10, which the equality case below depends on.
  Paint(dev10, cv::Rect(0, 0, 64, 64), 100, 10);
  // 16-bit: high bytes of deviation 10, low bytes noise (the full 16-bit
  // deviation is about 2560).
  cv::Mat wide(64, 64, CV_16UC1);
  const cv::Mat noise = zqtest::RandomMat(64, 64, CV_8UC1, 3);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // 90 and 110 become about 23040 and 28160 plus noise. With threshold 100 a judgement on all
      // 16 bits would see about 2560 and return 1, so the expected 0 shows that only the high
      // bytes count.
      wide.at<uint16_t>(y, x) =
          static_cast<uint16_t>(dev10.at<uint8_t>(y, x) << 8 | noise.at<uint8_t>(y, x));
    }
  }
  cv::Mat bgr;
  // All three channels repeat the gray values, so each one keeps the deviation of 10.
  cv::cvtColor(dev10, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat floats;
  dev10.convertTo(floats, CV_32F);
  struct Case {
    const char* name;
    cv::Mat image;
    float threshold;
    int expected;
  };
  const Case cases[] = {
      {"uniform, threshold 0", cv::Mat(64, 64, CV_8UC1, cv::Scalar(7)), 0.0f, 0},
      {"deviation 10 above 9.5", dev10, 9.5f, 1},
      {"deviation equal to the threshold is weak", dev10, 10.0f, 0},
      {"16-bit judged on its high bytes", wide, 9.5f, 1},
      {"16-bit high bytes below 100", wide, 100.0f, 0},
      {"three channels as they are", bgr, 9.5f, 1},
      {"float kept", floats, 9.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(ImgJudge::CheckTexture(c.image, c.threshold), c.expected);
    // The weak-texture record with its two decimals is required only for the weak cases; strong
    // ones are judged by the return value alone.
    if (c.expected == 0) {
      EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] weak texture = \d+\.\d\d\.\n)", kDebug));
    }
  }
  // An empty image also returns 0, so the error record is what tells it from weak texture.
  EXPECT_EQ(ImgJudge::CheckTexture(cv::Mat(), 1.0f), 0);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] weak texture image is empty\.\n)", kError));
}

// ---- CheckTextureAt ---------------------------------------------------------------

TEST_F(TextureTest, WindowCentreIsClampedAndWrittenBack) {
  struct Case {
    const char* name;
    cv::Size size;
    int x, y;
    int clampedX, clampedY;
  };
  // A window covers 50 pixels before its centre and 48 after it. In a side of 200 the last
  // accepted centre is 150, with a window of 100..198; in a side of 99 only centre 50 fits,
  // covering 0..98.
  const Case cases[] = {
      {"near the bottom-left corner", {200, 200}, 10, 190, 50, 150},
      {"inside", {200, 200}, 120, 70, 120, 70},
      {"beyond the right edge", {200, 200}, 500, 100, 150, 100},
      {"negative", {300, 200}, -7, -3, 50, 50},
      // A side of exactly 99 leaves one centre: the window is the whole side.
      {"99 wide, centre past the middle", {99, 150}, 70, 60, 50, 60},
      {"99 high", {150, 99}, 20, 90, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Texture only in the expected window: any other window sees some flat
    // area (its deviation falls) or misses part of it.
    cv::Mat image(c.size, CV_8UC1, cv::Scalar(100));
    const cv::Rect window(c.clampedX - 50, c.clampedY - 50, 99, 99);
    Paint(image, window, 100, 11);
    // The centre is passed by reference and overwritten, so the call gets copies and the const
    // table keeps the requested values.
    int x = c.x;
    int y = c.y;
    EXPECT_EQ(ImgJudge::CheckTextureAt(image, x, y), 1);
    EXPECT_EQ(x, c.clampedX);
    EXPECT_EQ(y, c.clampedY);
  }
}

TEST_F(TextureTest, WindowDeviationThresholdAndSmallImages) {
  cv::Mat image(200, 200, CV_8UC1, cv::Scalar(100));
  // No threshold is passed here, so the two paintings bracket the built-in one: deviation 10 gives
  // weak, 11 gives texture. Centre (100, 100) needs no clamping, so x and y can be reused for the
  // second call.
  Paint(image, cv::Rect(0, 0, 200, 200), 100, 10);
  int x = 100;
  int y = 100;
  // A 99 x 99 checkerboard holds one more of one value: deviation just below 10
  // (printed 10.00).
  EXPECT_EQ(ImgJudge::CheckTextureAt(image, x, y), 0);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] weak texture = 10\.00\.\n)", kDebug));
  Paint(image, cv::Rect(0, 0, 200, 200), 100, 11);
  EXPECT_EQ(ImgJudge::CheckTextureAt(image, x, y), 1);

  logs_.Clear();
  // 98 columns is one short of the window. Starting from x = 3, which clamping would move to 50,
  // makes an unchanged x proof that the call returned before writing back.
  const cv::Mat narrow(200, 98, CV_8UC1, cv::Scalar(1));
  x = 3;
  EXPECT_EQ(ImgJudge::CheckTextureAt(narrow, x, y), 0);
  EXPECT_EQ(x, 3);  // nothing written back
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] weak texture image is empty\.\n)", kError));
}

// ---- SceneChangeDetect --------------------------------------------------------

TEST_F(TextureTest, SceneChangeInputs) {
  // All three calls return 0 for different reasons: a first image one row short, a second image
  // one column too wide, and two equal images. Only the log text separates them.
  const cv::Mat a(480, 640, CV_8UC1, cv::Scalar(10));
  EXPECT_EQ(ImgJudge::SceneChangeDetect(cv::Mat(479, 640, CV_8UC1), a), 0);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] input image1 error\.\n)", kError));
  EXPECT_EQ(ImgJudge::SceneChangeDetect(a, cv::Mat(480, 641, CV_8UC1)), 0);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] input image2 size != image1\.\n)", kError));
  EXPECT_EQ(ImgJudge::SceneChangeDetect(a, a.clone()), 0);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] the scene is not changed\.\n)", kDebug));
}

TEST_F(TextureTest, SceneChangeCountsSampledBlocks) {
  // Image 1 flat 10: the block limit is 32 x 10 = 320; image 2 brighter by d in
  // a block gives 64 d. Crops of 640 x 480 start at column 80.
  struct Case {
    const char* name;
    int blocks;        // changed sample blocks, in lattice order
    int delta;         // brightness step in them
    cv::Point offset;  // where in the block (crop coordinates) the 8 x 8 change starts
    int expected;
  };
  // A step of 6 gives 64 x 6 = 384, above 320, while 5 gives exactly 320 and does not count. With
  // every counted block changed, 25 blocks are enough and 24 are not. In the last case the step of
  // 50 would give 3200 if it were sampled, but it starts just past the 8 x 8 sample block.
  const Case cases[] = {
      {"25 changed blocks", 25, 6, {0, 0}, 1},
      {"24 changed blocks", 24, 6, {0, 0}, 0},
      {"a sum of exactly 320 is no change", 100, 5, {0, 0}, 0},
      {"changes beside the sample blocks", 100, 50, {8, 8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image1(480, 640, CV_8UC1, cv::Scalar(10));
    cv::Mat image2 = image1.clone();
    // k walks a 10 x 10 lattice with a pitch of 48, row by row. For k = 24 the crop position is
    // row 96, column 192, which is image column 272 after adding the crop start (640 - 480) / 2 =
    // 80.
    for (int k = 0; k < c.blocks; ++k) {
      const int r = (k / 10) * 48 + c.offset.y;
      const int col = (k % 10) * 48 + c.offset.x;
      image2(cv::Rect(80 + col, r, 8, 8)).setTo(10 + c.delta);
    }
    EXPECT_EQ(ImgJudge::SceneChangeDetect(image1, image2), c.expected);
  }
  // Without the crop offset the changes miss the sample blocks.
  const cv::Mat image1(480, 640, CV_8UC1, cv::Scalar(10));
  cv::Mat image2 = image1.clone();
  // Sampled image columns start at 80 + 48j, so they fill positions 32..39 of each 48-column
  // period. These changes fill positions 8..15, so even a step of 190 in 100 blocks goes unseen.
  for (int k = 0; k < 100; ++k) {
    image2(cv::Rect((k % 10) * 48 + 8, (k / 10) * 48, 8, 8)).setTo(200);
  }
  EXPECT_EQ(ImgJudge::SceneChangeDetect(image1, image2), 0);
}

// ---- IsSameImage --------------------------------------------------------------------

TEST_F(TextureTest, SameImage) {
  const cv::Mat a = zqtest::RandomMat(30, 40, CV_8UC3, 5);
  cv::Mat oneByte = a.clone();
  // Flips the very last byte, the third channel of the bottom-right pixel, so a comparison that
  // stops early would miss it.
  oneByte.at<cv::Vec3b>(29, 39)[2] ^= 1;
  cv::Mat wide;
  // Keeps the values and changes only the depth, so the 8-bit against 16-bit case must fail on
  // type rather than on pixel values.
  a.convertTo(wide, CV_16U);
  // Views with equal pixels inside parents that differ around them.
  cv::Mat parentA(40, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  // The views are not continuous: each row is followed by parent pixels, which differ between the
  // two parents. A comparison of one solid block of memory would read them and report a
  // difference.
  cv::Mat parentB(40, 50, CV_8UC3, cv::Scalar(9, 9, 9));
  a.copyTo(parentA(cv::Rect(5, 5, 40, 30)));
  a.copyTo(parentB(cv::Rect(2, 7, 40, 30)));
  const cv::Mat viewA = parentA(cv::Rect(5, 5, 40, 30));
  const cv::Mat viewB = parentB(cv::Rect(2, 7, 40, 30));
  // The clone is needed because viewB shares parentB's memory; flipping a bit there directly would
  // also break the case that expects equal views.
  cv::Mat viewC = parentB(cv::Rect(2, 7, 40, 30)).clone();
  viewC.at<cv::Vec3b>(0, 0)[0] ^= 1;
  struct Case {
    const char* name;
    cv::Mat x, y;
    bool expected;
  };
  // Two empty images count as not the same, although nothing in them differs.
  const Case cases[] = {
      {"deep copy", a, a.clone(), true},
      {"one byte differs", a, oneByte, false},
      {"8-bit against 16-bit", a.reshape(1), wide.reshape(1), false},
      {"sizes differ", a, a.rowRange(0, 29), false},
      {"empty", cv::Mat(), cv::Mat(), false},
      {"views, equal pixels", viewA, viewB, true},
      {"view against its own copy", viewA, a, true},
      {"views, one pixel differs", viewA, viewC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImgJudge::IsSameImage(c.x, c.y), c.expected);
  }
}

// ---- GetMatchRatio and RepeatTextureDetect ------------------------------------------

// An image of 5 x 5 bands (bandW x bandH each) whose pixel values come from a
// set of 10 values per (row group, column group) of its band: strips of one
// group have equal histograms, strips of different groups disjoint ones.
cv::Mat Banded(const int (&rowGroup)[5], const int (&colGroup)[5], int bandW, int bandH) {
  cv::Mat image(5 * bandH, 5 * bandW, CV_8UC1);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      // Column groups must be 0 or 1, otherwise two different pairs would share a set. Set s uses
      // the values 20s + 5 to 20s + 14, so s may go up to 12 before the byte wraps. Band sides
      // that are multiples of 10 hold every value of the set equally often, which makes the
      // histograms exactly equal.
      const int set = 2 * rowGroup[r / bandH] + colGroup[c / bandW];
      image.at<uint8_t>(r, c) = static_cast<uint8_t>(20 * set + 5 + (r + c) % 10);
    }
  }
  return image;
}

TEST_F(TextureTest, MatchRatioOverStripPairs) {
  // 100 columns in strips of 30: three strips, the last 10 columns unused.
  cv::Mat image(40, 100, CV_8UC1);
  // Columns 0..59 hold 0..9 and the rest 100..109. Strips of 30 begin at 0, 30 and 60; of their
  // three pairs only the first two strips match, hence 1/3.
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 100; ++c) {
      image.at<uint8_t>(r, c) = static_cast<uint8_t>((c < 60 ? 0 : 100) + (r + c) % 10);
    }
  }
  float ratio = -1.0f;
  EXPECT_TRUE(ImgJudge::GetMatchRatio(image, 30, ratio, 0));
  EXPECT_FLOAT_EQ(ratio, 1.0f / 3.0f);
  // Stacked strips over the transposed image.
  EXPECT_TRUE(ImgJudge::GetMatchRatio(image.t(), 30, ratio, 1));
  EXPECT_FLOAT_EQ(ratio, 1.0f / 3.0f);
  // Two strips of 50: columns 0..49 and 50..99 differ.
  EXPECT_TRUE(ImgJudge::GetMatchRatio(image, 50, ratio, 0));
  EXPECT_FLOAT_EQ(ratio, 0.0f);
  EXPECT_TRUE(HasRecord(R"(\[\d+\]GetMatchRatio\(\) - START\.\n)", kDebug));
  EXPECT_TRUE(HasRecord(R"(\[\d+\]GetMatchRatio\(\) - END\.\n)", kDebug));
  // Fewer than two strips: no pair, not a number. A strip size below 1 gives
  // no strips at all.
  for (int n : {60, 200, 0, -5}) {
    SCOPED_TRACE(n);
    ratio = 0.0f;
    EXPECT_TRUE(ImgJudge::GetMatchRatio(image, n, ratio, 0));
    EXPECT_TRUE(std::isnan(ratio));
  }
}

TEST_F(TextureTest, RepeatTextureFromBothRatios) {
  // Five strips each way (10 pairs): groups {3, 2} give 4 / 10, {4, 1} 6 / 10.
  struct Case {
    const char* name;
    int rowGroup[5];
    int colGroup[5];
    int stripW;
    int expected;
  };
  // Row groups lower only the vertical ratio, because every side-by-side strip still crosses the
  // same rows; column groups do the same to the horizontal one. Groups of {3, 1, 1} give 3 of 10
  // pairs. A repeat needs one ratio above 0.85 as well as a product above 0.4, so 1 x 0.6 passes
  // and 1 x 0.4 does not. NaN fails every such comparison, which gives 0 in the last case.
  const Case cases[] = {
      {"both 1", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 20, 1},
      {"hor 1, ver 0.6", {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}, 20, 1},
      {"hor 1, ver 0.4: the product is not above 0.4", {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0}, 20, 0},
      {"hor 1, ver 0.3", {0, 0, 0, 1, 2}, {0, 0, 0, 0, 0}, 20, 0},
      {"ver 1, hor 0.6", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, 20, 1},
      {"both 0.6: neither above 0.85", {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, 20, 0},
      {"hor not a number (one strip), ver 1", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const cv::Mat image = Banded(c.rowGroup, c.colGroup, 20, 20);
    const int result = ImgJudge::RepeatTextureDetect(image, c.stripW, 20);
    EXPECT_EQ(result, c.expected);
    // The sign of a printed NaN can vary, so both spellings are accepted for the horizontal ratio.
    // The vertical one has five strips in every case and must be a number.
    EXPECT_TRUE(
        HasRecord(R"(\[\d+\]RepeatTextureDetect\(\) - hor_match_ratio = (\d\.\d{5}|nan|-nan), )"
                  R"(ver_match_ratio = \d\.\d{5}\n)",
                  kDebug));
    EXPECT_TRUE(HasRecord(
        c.expected == 1 ? R"(\[\d+\]RepeatTextureDetect\(\) - image is repeat texture!\n)"
                        : R"(\[\d+\]RepeatTextureDetect\(\) - image is not repeat texture!\n)",
        kDebug));
    EXPECT_TRUE(HasRecord(R"(\[\d+\]RepeatTextureDetect\(\) - END\.\n)", kDebug));
  }
  // 16-bit images are judged on their high bytes.
  const int same[5] = {0, 0, 0, 0, 1};
  const int cols[5] = {0, 0, 0, 0, 0};
  cv::Mat wide;
  Banded(same, cols, 20, 20).convertTo(wide, CV_16U, 256.0);
  EXPECT_EQ(ImgJudge::RepeatTextureDetect(wide, 20, 20), 1);
}

TEST_F(TextureTest, RepeatTextureInputErrors) {
  const cv::Mat image(40, 40, CV_8UC1, cv::Scalar(3));
  EXPECT_EQ(ImgJudge::RepeatTextureDetect(cv::Mat(), 10, 10), 0);
  EXPECT_EQ(ImgJudge::RepeatTextureDetect(image, 0, 10), 0);
  EXPECT_EQ(ImgJudge::RepeatTextureDetect(image, 10, 0), 0);
  // An empty image and a zero strip width or height each log START and then the error. The missing
  // END shows that all three calls leave early.
  EXPECT_EQ(logs_.Count("RepeatTextureDetect() - input image error!\n", kError, kTag), 3u);
  EXPECT_EQ(logs_.Count("RepeatTextureDetect() - START.\n", kDebug, kTag), 3u);
  EXPECT_EQ(logs_.Count("RepeatTextureDetect() - END.\n", -1, kTag), 0u);
}

// ---- BuildRangeMask -------------------------------------------------------------------

TEST_F(TextureTest, RangeMaskStrictBounds) {
  struct Case {
    int a, b;
    int expected;
  };
  // A pixel passes when a is in 131..172 and b in 78..124. The first and fourth pairs are the
  // accepted corners; the next-door failures break one bound each while the other plane stays in
  // range.
  const Case cases[] = {{131, 78, 255}, {130, 78, 0}, {131, 125, 0}, {172, 124, 255},
                        {173, 100, 0},  {150, 77, 0}, {0, 0, 0}};
  cv::Mat a(1, 7, CV_8UC1);
  cv::Mat b(1, 7, CV_8UC1);
  for (int i = 0; i < 7; ++i) {
    a.at<uint8_t>(i) = static_cast<uint8_t>(cases[i].a);
    b.at<uint8_t>(i) = static_cast<uint8_t>(cases[i].b);
  }
  // Starts with the wrong size, type and content, so the call has to reallocate the mask.
  cv::Mat mask(3, 3, CV_16UC1, cv::Scalar(9));
  ImgJudge::BuildRangeMask(a, b, mask);
  // These must stop the test, because the loop below reads seven bytes and would be meaningless on
  // another type or size.
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), a.size());
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(::testing::Message() << cases[i].a << ", " << cases[i].b);
    EXPECT_EQ(mask.at<uint8_t>(i), cases[i].expected);
  }
  // The mask may be one of the planes.
  ImgJudge::BuildRangeMask(a, b, a);
  // The input plane now holds the mask: 131 became 255 and 130 became 0. Its old values are gone,
  // so this check has to come last.
  EXPECT_EQ(a.at<uint8_t>(0), 255);
  EXPECT_EQ(a.at<uint8_t>(1), 0);
}

// ---- CheckerBoard -----------------------------------------------------------------------

TEST_F(TextureTest, CheckerBoardScenes) {
  // 640 x 480 divides into 32 x 24 whole squares, so none is cut at the border. The blob uses the
  // same two gray levels, which leaves shape rather than contrast to decide.
  cv::Mat board(480, 640, CV_8UC1);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) board.at<uint8_t>(y, x) = ((x / 20 + y / 20) % 2) ? 230 : 20;
  }
  cv::Mat blob(480, 640, CV_8UC1, cv::Scalar(20));
  cv::rectangle(blob, cv::Rect(100, 100, 300, 200), cv::Scalar(230), cv::FILLED);
  struct Case {
    const char* name;
    cv::Mat image;
    bool expected;
  };
  const Case cases[] = {
      {"checkerboard of 20-pixel squares", board, true},
      {"flat", cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), false},
      {"one big bright rectangle", blob, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(ImgJudge::CheckerBoard(c.image), c.expected);
    EXPECT_TRUE(HasRecord(R"(\[\d+\]enter ImgJudge::CheckerBoard\(\) - Start\.\n)", kDebug));
    // The contour summary is expected for negative results too, so in these scenes the count is
    // logged whatever the verdict.
    EXPECT_TRUE(HasRecord(
        R"(\[\d+\]IsCheckerBoard\(\) - contours_fake:\d+, contours1\.size:\d+\.\n)", kDebug));
  }
}

TEST_F(TextureTest, CheckerBoardGivesUpOnTooManyContours) {
  // 80 x 60 bright dots of 5 x 5: far more than 999 contours.
  cv::Mat dots(480, 640, CV_8UC1, cv::Scalar(20));
  // A pitch of 8 leaves 3 dark pixels between dots, so they stay separate: 80 x 60 = 4800
  // outlines. The last dot ends at column 638 and row 478, inside the image.
  for (int y = 2; y < 480; y += 8) {
    for (int x = 2; x < 640; x += 8) dots(cv::Rect(x, y, 5, 5)).setTo(230);
  }
  EXPECT_FALSE(ImgJudge::CheckerBoard(dots));
  // False alone would not show the early exit, since flat images give it too. The absence of the
  // contour summary does.
  EXPECT_EQ(logs_.Count("IsCheckerBoard()", kDebug, kTag), 0u);
}

}  // namespace
