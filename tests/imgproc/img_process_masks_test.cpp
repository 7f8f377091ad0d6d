// Difference test of aligned images, crop or pad to a size, and position-map
// masks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgproc/img_process.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::ImgProcess;

constexpr int kError = 6;
constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// ---- CheckImageDiff ------------------------------------------------------------------

// 60 x 60 images: the compared rectangle is (20, 20, 40, 40), 1600 pixels.
struct DiffCase {
  const char* name;
  std::vector<cv::Rect> brighterA;  // a = 150 there, b = 100 everywhere
  int k;
  float ratio;
  bool expected;
};

TEST(CheckImageDiffTest, OpenedDifferenceFractionAgainstRatio) {
  // Three 2-pixel bands of 40: 240 / 1600 = 0.15, removed by any opening of 3
  // or more.
  const std::vector<cv::Rect> thinBands = {{20, 25, 40, 2}, {20, 35, 40, 2}, {20, 45, 40, 2}};
  const DiffCase cases[] = {
      {"nothing differs", {}, 3, 0.1f, true},
      {"b brighter only: the saturated difference is zero", {}, 3, 0.1f, true},
      {"20 x 20 block at the bottom-right: 0.25", {{40, 40, 20, 20}}, 3, 0.1f, false},
      {"0.25 within a ratio of 0.3", {{40, 40, 20, 20}}, 3, 0.3f, true},
      {"the margin is not compared", {{0, 0, 20, 60}, {0, 0, 60, 20}}, 3, 0.1f, true},
      {"ratio below 0.1 acts as 0.1", {{40, 40, 12, 12}}, 3, 0.01f, true},  // 0.09
      {"ratio above 1 acts as 1", {{0, 0, 60, 60}}, 3, 5.0f, true},
      {"everything differs against 0.5", {{0, 0, 60, 60}}, 3, 0.5f, false},
      {"k = 1 acts as 3: thin bands removed", thinBands, 1, 0.1f, true},
      {"25 x 25 kept by the opening of 21", {{30, 30, 25, 25}}, 21, 0.1f, false},
      // An opening of 50 would remove the block.
      {"k = 50 acts as 21", {{30, 30, 25, 25}}, 50, 0.1f, false},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat a(60, 60, CV_8UC1, cv::Scalar(100));
    cv::Mat b(60, 60, CV_8UC1, cv::Scalar(100));
    if (std::string(c.name).find("b brighter") == 0) b.setTo(180);
    for (const cv::Rect& r : c.brighterA) a(r).setTo(150);
    EXPECT_EQ(ImgProcess::CheckImageDiff(a, b, c.k, c.ratio), c.expected);
  }
}

TEST(CheckImageDiffTest, LogsTheFractionWhenAbove) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  cv::Mat a(60, 60, CV_8UC1, cv::Scalar(150));
  const cv::Mat b(60, 60, CV_8UC1, cv::Scalar(100));
  a(cv::Rect(20, 20, 40, 30)).setTo(100);  // 400 of 1600 differ
  EXPECT_FALSE(ImgProcess::CheckImageDiff(a, b, 3, 0.0f));
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "DIFF : s = 0.25, ratio = 0.10, Size(60, 60).\n");
  EXPECT_EQ(logs.Records()[0].priority, kDebug);
  EXPECT_EQ(logs.Records()[0].tag, kTag);
}

TEST(CheckImageDiffTest, UnusableInputsAreFalse) {
  const cv::Mat a(60, 60, CV_8UC1, cv::Scalar(1));
  struct Case {
    const char* name;
    cv::Mat x, y;
  };
  const Case cases[] = {
      {"empty", cv::Mat(), cv::Mat()},
      {"rows differ", a, cv::Mat(59, 60, CV_8UC1, cv::Scalar(1))},
      {"columns differ", a, cv::Mat(60, 61, CV_8UC1, cv::Scalar(1))},
      {"types differ", a, cv::Mat(60, 60, CV_16UC1, cv::Scalar(1))},
      // Nothing is left once the 20-pixel margin is dropped.
      {"20 x 20", cv::Mat(20, 20, CV_8UC1, cv::Scalar(1)), cv::Mat(20, 20, CV_8UC1, cv::Scalar(1))},
      {"60 x 20", cv::Mat(20, 60, CV_8UC1, cv::Scalar(1)), cv::Mat(20, 60, CV_8UC1, cv::Scalar(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ImgProcess::CheckImageDiff(c.x, c.y, 3, 1.0f));
  }
  // 21 x 21 leaves one pixel to compare.
  EXPECT_TRUE(ImgProcess::CheckImageDiff(cv::Mat(21, 21, CV_8UC1, cv::Scalar(1)),
                                         cv::Mat(21, 21, CV_8UC1, cv::Scalar(1)), 3, 0.1f));
}

// ---- CropPadToSize ---------------------------------------------------------------------

TEST(CropPadToSizeTest, CropsAndPadsAroundTheCentre) {
  const cv::Mat image = zqtest::RandomMat(480, 640, CV_8UC1, 11);
  struct Case {
    const char* name;
    cv::Size target;
    cv::Rect from;  // part of the image that is kept
    cv::Rect to;    // where it lands in the result
    bool shares;    // the result is a view of the image
  };
  const Case cases[] = {
      {"smaller", {320, 240}, {160, 120, 320, 240}, {0, 0, 320, 240}, true},
      {"same size", {640, 480}, {0, 0, 640, 480}, {0, 0, 640, 480}, true},
      {"narrower only", {600, 480}, {20, 0, 600, 480}, {0, 0, 600, 480}, true},
      {"wider and lower", {800, 240}, {0, 120, 640, 240}, {80, 0, 640, 240}, false},
      {"narrower and taller", {400, 600}, {120, 0, 400, 480}, {0, 60, 400, 480}, false},
      {"larger", {800, 600}, {0, 0, 640, 480}, {80, 60, 640, 480}, false},
      {"odd margins", {643, 481}, {0, 0, 640, 480}, {1, 0, 640, 480}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat out = ImgProcess::CropPadToSize(image, c.target);
    ASSERT_EQ(out.size(), c.target);
    ASSERT_EQ(out.type(), image.type());
    EXPECT_EQ(out.datastart == image.datastart, c.shares);
    EXPECT_TRUE(zqtest::SameBytes(out(c.to), image(c.from)));
    // The pad is zero.
    cv::Mat padded = out.clone();
    padded(c.to).setTo(0);
    EXPECT_EQ(cv::countNonZero(padded), 0);
  }
  EXPECT_TRUE(ImgProcess::CropPadToSize(cv::Mat(), {10, 10}).empty());
}

TEST(CropPadToSizeTest, AnyTypeAndAFreshPadEveryTime) {
  const cv::Mat image(4, 6, CV_16UC3, cv::Scalar(1000, 2000, 3000));
  for (int i = 0; i < 2; ++i) {
    const cv::Mat out = ImgProcess::CropPadToSize(image, {8, 6});
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(0, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3w>(1, 1), cv::Vec3w(1000, 2000, 3000));
    EXPECT_EQ(out.at<cv::Vec3w>(5, 7), cv::Vec3w(0, 0, 0));
  }
}

// ---- GetMapMask ------------------------------------------------------------------------

// A position map of `size` with (x, y) = (column + dx, row + dy).
cv::Mat ShiftedMap(cv::Size size, float dx, float dy) {
  cv::Mat map(size, CV_32FC2);
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) map.at<cv::Vec2f>(r, c) = cv::Vec2f(c + dx, r + dy);
  }
  return map;
}

// The columns (or rows) of the mask that hold 0 anywhere.
std::vector<int> ZeroLines(const cv::Mat& mask, bool columns) {
  std::vector<int> out;
  const int n = columns ? mask.cols : mask.rows;
  for (int i = 0; i < n; ++i) {
    const cv::Mat line = columns ? mask.col(i) : mask.row(i);
    if (cv::countNonZero(line) < static_cast<int>(line.total())) out.push_back(i);
  }
  return out;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(GetMapMaskTest, BorderBandsPointingOutside) {
  struct Case {
    const char* name;
    cv::Size size;
    float dx, dy;
    std::vector<int> zeroColumns, zeroRows;
  };
  const Case cases[] = {
      {"identity", {100, 100}, 0, 0, {}, {}},
      // n = 15: columns 10..14 of the band still point inside.
      {"shifted left by 10", {100, 100}, -10, 0, Range(0, 10), Range(0, 100)},
      {"shifted up by 10", {100, 100}, 0, -10, Range(0, 100), Range(0, 10)},
      // x = column + 10 > 100 from column 91.
      {"shifted right by 10", {100, 100}, 10, 0, Range(91, 100), Range(0, 100)},
      // x = 100 at column 99 is not beyond the column count.
      {"shifted right by 1", {100, 100}, 1, 0, {}, {}},
      {"shifted down by 1", {100, 100}, 0, 1, {}, {}},
      // Shifted by 40 everywhere, but only the band of 15 % of the rows (30)
      // on each side is tested: columns 0..29 of a 200-row map.
      {"band width from the rows", {100, 200}, -40, 0, Range(0, 30), Range(0, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat mask = ImgProcess::GetMapMask(ShiftedMap(c.size, c.dx, c.dy));
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), c.size);
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
    EXPECT_EQ(ZeroLines(mask, true), c.zeroColumns);
    EXPECT_EQ(ZeroLines(mask, false), c.zeroRows);
  }
}

TEST(GetMapMaskTest, EachBandTestsItsOwnSideOnly) {
  // x < 0 everywhere in the top rows, away from the left band: still valid.
  cv::Mat map = ShiftedMap({100, 100}, 0, 0);
  for (int r = 0; r < 15; ++r) {
    for (int c = 20; c < 80; ++c) map.at<cv::Vec2f>(r, c)[0] = -5.0f;
  }
  EXPECT_EQ(cv::countNonZero(ImgProcess::GetMapMask(map)), 100 * 100);
}

TEST(GetMapMaskTest, NarrowMapsHaveSideBandsOfTheirWidth) {
  // 100 rows give bands of 15, wider than the 10 columns.
  for (float dx : {-20.0f, 200.0f}) {
    SCOPED_TRACE(dx);
    const cv::Mat mask = ImgProcess::GetMapMask(ShiftedMap({10, 100}, dx, 0));
    EXPECT_EQ(cv::countNonZero(mask), 0);
  }
  EXPECT_EQ(cv::countNonZero(ImgProcess::GetMapMask(ShiftedMap({10, 100}, 0, 0))), 1000);
}

TEST(GetMapMaskTest, WrongMapsGiveAnAllValidMask) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const cv::Mat mask = ImgProcess::GetMapMask(cv::Mat(20, 30, CV_32FC1, cv::Scalar(-1)));
  ASSERT_EQ(mask.size(), cv::Size(30, 20));
  EXPECT_EQ(cv::countNonZero(mask == 255), 600);
  EXPECT_TRUE(ImgProcess::GetMapMask(cv::Mat()).empty());
  EXPECT_EQ(logs.Count("] map mask error.\n", kError, kTag), 2u);
}

}  // namespace
