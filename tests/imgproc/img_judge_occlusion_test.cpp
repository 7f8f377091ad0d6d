// Edge and centre occlusion tests: input checks, region geometry and the
// statistics thresholds.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "imgproc/img_judge.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::ImgJudge;

constexpr int kError = 6;
constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// Fills `rect` of `image` with a checkerboard of mean - dev and mean + dev:
// over an even number of pixels per row the region has exactly that mean and
// standard deviation.
void Paint(cv::Mat& image, const cv::Rect& rect, int mean, int dev) {
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      image.at<uint8_t>(y, x) = static_cast<uint8_t>((x + y) % 2 == 0 ? mean - dev : mean + dev);
    }
  }
}

// A checkerboard with a half-integer mean: lo and hi alternate.
void PaintPair(cv::Mat& image, const cv::Rect& rect, int lo, int hi) {
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      image.at<uint8_t>(y, x) = static_cast<uint8_t>((x + y) % 2 == 0 ? lo : hi);
    }
  }
}

class OcclusionTest : public ::testing::Test {
 protected:
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::ScopedLogCapture logs_;

  // One message "[JUDGE][<line>] <text>\n" at severity 6, and nothing else.
  void ExpectOnlyJudgeError(const std::string& text) {
    ASSERT_EQ(logs_.Records().size(), 1u);
    const zq_platform::LogRecord& r = logs_.Records()[0];
    EXPECT_EQ(r.priority, kError);
    EXPECT_EQ(r.tag, kTag);
    EXPECT_TRUE(std::regex_match(r.text, std::regex(R"(\[JUDGE\]\[\d+\] )" + text + "\n")))
        << r.text;
  }
};

// ---- Edge test: input ---------------------------------------------------------

struct EdgeInputCase {
  const char* name;
  cv::Size mainSize;
  cv::Size auxSize;
  int expected;
  const char* message;  // null: nothing logged
};

TEST_F(OcclusionTest, EdgeInputChecks) {
  const EdgeInputCase cases[] = {
      {"empty main", {0, 0}, {640, 480}, -1, R"(input images error\.)"},
      {"empty aux", {640, 480}, {0, 0}, -1, R"(input images error\.)"},
      {"sizes differ", {640, 480}, {640, 479}, -1, R"(input images error\.)"},
      {"short side 199", {199, 1000}, {199, 1000}, -1, R"(input images too small\.)"},
      {"short side 199, landscape", {1000, 199}, {1000, 199}, -1, R"(input images too small\.)"},
      {"200 x 200 accepted", {200, 200}, {200, 200}, 0, nullptr},
      // Inset 20 of cells 40 wide: no area left to judge.
      {"ten times longer than wide", {200, 2000}, {200, 2000}, -1, R"(input images too small\.)"},
      {"just judgeable strip", {200, 1900}, {200, 1900}, 0, nullptr},
  };
  for (const EdgeInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const cv::Mat main(c.mainSize, CV_8U, cv::Scalar(90));
    const cv::Mat aux(c.auxSize, CV_8U, cv::Scalar(90));
    EXPECT_EQ(ImgJudge::EdgeOcclusionDetect(main, aux), c.expected);
    if (c.message != nullptr) {
      ExpectOnlyJudgeError(c.message);
    } else {
      EXPECT_TRUE(logs_.Records().empty());
    }
  }
}

// ---- Edge test: region geometry -----------------------------------------------

TEST_F(OcclusionTest, EdgeRegionIsTheCellInsetByOneHundredthOfTheLongSide) {
  // 640 x 480: inset 6, cells 128 x 96, the first region (6, 102, 116, 84).
  // Around it both views are flat 255, so a region reaching one pixel past the
  // painted rectangle sees an auxiliary mean above 200; one that stops short
  // of it is tested by painting one pixel less.
  struct GeometryCase {
    const char* name;
    cv::Size size;
    cv::Rect painted;
    int expected;
  };
  const GeometryCase cases[] = {
      {"exact region", {640, 480}, {6, 102, 116, 84}, 1},
      {"one column short left", {640, 480}, {7, 102, 115, 84}, 0},
      {"one column short right", {640, 480}, {6, 102, 115, 84}, 0},
      {"one row short top", {640, 480}, {6, 103, 116, 83}, 0},
      {"one row short bottom", {640, 480}, {6, 102, 116, 83}, 0},
      // 200 x 200: inset 2, cells 40 x 40, regions 36 x 36.
      {"200 x 200 region", {200, 200}, {2, 42, 36, 36}, 1},
      {"200 x 200 short", {200, 200}, {3, 42, 35, 36}, 0},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat main(c.size, CV_8U, cv::Scalar(255));
    cv::Mat aux(c.size, CV_8U, cv::Scalar(255));
    Paint(main, c.painted, 203, 40);
    Paint(aux, c.painted, 200, 13);
    EXPECT_EQ(ImgJudge::EdgeOcclusionDetect(main, aux), c.expected);
  }
}

TEST_F(OcclusionTest, EdgeTestsTwoCellsPerSideOnly) {
  // Both views alike except one grid cell, where the auxiliary view is flat
  // and darker: only the eight tested cells report it.
  const cv::Size size(640, 480);
  const int tested[5][5] = {// [row][column]
                            {0, 1, 0, 1, 0},
                            {1, 0, 0, 0, 1},
                            {0, 0, 0, 0, 0},
                            {1, 0, 0, 0, 1},
                            {0, 1, 0, 1, 0}};
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 5; ++col) {
      SCOPED_TRACE(::testing::Message() << "cell (" << col << ", " << row << ")");
      cv::Mat main(size, CV_8U);
      Paint(main, cv::Rect(0, 0, 640, 480), 120, 40);
      cv::Mat aux = main.clone();
      const cv::Rect cell(col * 128, row * 96, 128, 96);
      Paint(main, cell, 203, 40);
      Paint(aux, cell, 200, 13);
      EXPECT_EQ(ImgJudge::EdgeOcclusionDetect(main, aux), tested[row][col]);
    }
  }
}

// ---- Edge test: thresholds ------------------------------------------------------

struct EdgeStatsCase {
  const char* name;
  int mainLo, mainHi;  // main view checkerboard values
  int auxLo, auxHi;    // auxiliary view checkerboard values
  int expected;
};

TEST_F(OcclusionTest, EdgeCellThresholds) {
  const EdgeStatsCase cases[] = {
      // aux dev 13, mean 200; main dev 40, mean 203: all four conditions hold.
      {"occluded at mean 200 and difference 3", 163, 243, 187, 213, 1},
      {"aux mean 200.5", 163, 244, 187, 214, 0},
      {"mean difference 2.5", 162, 243, 187, 213, 0},
      {"main darker by 3", 157, 237, 187, 213, 1},
      {"aux dev 14", 163, 243, 186, 214, 0},
      {"dev gap exactly 20", 170, 236, 187, 213, 0},
      {"dev gap 21", 169, 237, 187, 213, 1},
  };
  for (const EdgeStatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat main(480, 640, CV_8U);
    cv::Mat aux(480, 640, CV_8U);
    PaintPair(main, cv::Rect(0, 0, 640, 480), c.mainLo, c.mainHi);
    PaintPair(aux, cv::Rect(0, 0, 640, 480), c.auxLo, c.auxHi);
    EXPECT_EQ(ImgJudge::EdgeOcclusionDetect(main, aux), c.expected);
  }
}

// ---- Centre test ----------------------------------------------------------------

TEST_F(OcclusionTest, CenterRegionsFollowEachImagesOwnSize) {
  // 1920 x 1080 main: (720, 405, 480, 270); 1280 x 720 auxiliary:
  // (480, 270, 320, 180). Flat regions on a black background: a region one
  // pixel off would mix in the background and change the mean.
  cv::Mat main(1080, 1920, CV_8U, cv::Scalar(0));
  cv::Mat aux(720, 1280, CV_8U, cv::Scalar(0));
  main(cv::Rect(720, 405, 480, 270)).setTo(100);
  aux(cv::Rect(480, 270, 320, 180)).setTo(50);
  EXPECT_EQ(ImgJudge::CenterOcclusionDetect(main, aux), 1);
  ASSERT_EQ(logs_.Records().size(), 1u);
  EXPECT_EQ(logs_.Records()[0].text, "m_mean(100.000), m_dev(0.000), a_mean(50.000), a_dev(0.000)");
  EXPECT_EQ(logs_.Records()[0].priority, kDebug);
  EXPECT_EQ(logs_.Records()[0].tag, kTag);
}

struct CenterStatsCase {
  const char* name;
  int mainLo, mainHi;
  int auxLo, auxHi;
  int expected;
};

TEST_F(OcclusionTest, CenterThresholds) {
  const CenterStatsCase cases[] = {
      {"aux dev exactly 20", 150, 150, 80, 120, 0},
      {"aux dev 19", 150, 150, 81, 119, 1},
      {"mean difference exactly 14", 114, 114, 100, 100, 0},
      {"mean difference 14.5, aux dev 5", 114, 115, 95, 105, 1},
      {"main darker by 15", 85, 85, 100, 100, 1},
  };
  for (const CenterStatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat main(1080, 1920, CV_8U);
    cv::Mat aux(1080, 1920, CV_8U);
    PaintPair(main, cv::Rect(0, 0, 1920, 1080), c.mainLo, c.mainHi);
    PaintPair(aux, cv::Rect(0, 0, 1920, 1080), c.auxLo, c.auxHi);
    EXPECT_EQ(ImgJudge::CenterOcclusionDetect(main, aux), c.expected);
  }
}

TEST_F(OcclusionTest, CenterInputChecks) {
  struct Case {
    const char* name;
    cv::Size mainSize;
    cv::Size auxSize;
  };
  const Case cases[] = {
      {"empty main", {0, 0}, {640, 480}},
      {"empty aux", {640, 480}, {0, 0}},
      {"aux wider", {640, 480}, {641, 480}},
      {"aux higher", {640, 480}, {640, 481}},
      // Fewer than 4 columns leave a centre region without area.
      {"tiny images", {3, 3}, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const cv::Mat main(c.mainSize, CV_8U, cv::Scalar(10));
    const cv::Mat aux(c.auxSize, CV_8U, cv::Scalar(200));
    EXPECT_EQ(ImgJudge::CenterOcclusionDetect(main, aux), -1);
    ExpectOnlyJudgeError(R"(input images error\.)");
  }
}

TEST(ImgJudgeObjectTest, IsAnEmptySwitchObject) {
  EXPECT_EQ(sizeof(ImgJudge), 1u);
  ImgJudge judge;
  (void)judge;
}

}  // namespace
