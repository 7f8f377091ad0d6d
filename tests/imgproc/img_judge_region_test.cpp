// Region and border-cell (SAT) occlusion tests: the helpers, the cell
// statistics rules, the crops and grids, and the parallel form against the
// serial one.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgproc/img_judge.h"
#include "support/kernel/thread_limit.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {

// Reaches the judge's private helpers.
class ImgJudgeTestPeer {
 public:
  // The class sits in namespace zq and holds no state; its static methods pass their arguments
  // straight through, so what a test sees is the helper's own result.
  static bool CheckDevRatio(const cv::Mat& a, const cv::Mat& b) {
    return ImgJudge::CheckDevRatio(a, b);
  }
  // The helper hands back its crop through an output header, which this wrapper returns. Copying a
  // cv::Mat header shares the pixels, so the caller can still ask the result where it lies inside
  // the auxiliary image.
  static cv::Mat CropScaledRegion(const cv::Mat& mainImage, const cv::Mat& auxImage, float a,
                                  float b, float c, float d) {
    cv::Mat view;
    ImgJudge::CropScaledRegion(mainImage, auxImage, view, a, b, c, d);
    return view;
  }
  // The answer is the number of marked pixels, as the expected counts below show: two full columns
  // of a 40-row image give 80.
  static int GetEdgeMap(const cv::Mat& image, cv::Mat& edges) {
    return ImgJudge::GetEdgeMap(image, edges);
  }
  // rects is appended to and must be cleared by a caller that wants just the new cells; area
  // receives the pixel count of one cell, not of the whole grid.
  static void GetGridRects(const cv::Mat& edges, std::vector<cv::Rect>& rects, int& area) {
    ImgJudge::GetGridRects(edges, rects, area);
  }
  static int JudgeCellPair(const cv::Mat& mainImage, const cv::Mat& subImage,
                           const cv::Rect& mainRect, const cv::Rect& subRect) {
    return ImgJudge::JudgeCellPair(mainImage, subImage, mainRect, subRect);
  }
};

}  // namespace zq

namespace {

using zq::ImgJudge;
using Peer = zq::ImgJudgeTestPeer;

// The severities, like the tag, are compared with the captured records, so a message logged with
// the right text at another severity does not satisfy a test.
constexpr int kError = 6;
constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// Fills `rect` with a checkerboard of mean - dev and mean + dev: over an even
// number of pixels per row the region has exactly that mean and deviation.
template <typename T = uint8_t>
void Paint(cv::Mat& image, const cv::Rect& rect, int mean, int dev) {
  // T must be the element type of the image, because at<T> does not convert. The caller also keeps
  // mean - dev and mean + dev inside the range of T, since the cast would wrap: mean 160 and dev
  // 30 give 130 and 190, and 256 times these, 33280 and 48640, still fit 16 bits.
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      image.at<T>(y, x) = static_cast<T>((x + y) % 2 == 0 ? mean - dev : mean + dev);
    }
  }
}

// Vertical stripes 4 pixels wide of 40 and 200: edges every 4 columns.
void Stripes(cv::Mat& image, const cv::Rect& rect) {
  // The pattern follows the absolute column, not the offset within rect: columns 0 to 3 are 40, 4
  // to 7 are 200. The edge map marks the rising steps alone, so marks fall on columns 3 and 4, 11
  // and 12, and so on.
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
      image.at<uint8_t>(y, x) = (x / 4) % 2 == 0 ? 40 : 200;
    }
  }
}

// A new buffer is allocated at each call, so flattening a rectangle in one view leaves the other
// view's stripes intact.
cv::Mat StripedImage(cv::Size size) {
  cv::Mat m(size, CV_8UC1);
  Stripes(m, cv::Rect(cv::Point(), size));
  return m;
}

// Fixture for the tests below. GoogleTest builds a new one for each test, and members are
// constructed in declaration order, so the log level is in place before the capture starts and
// outlasts it on destruction.
class RegionTest : public ::testing::Test {
 protected:
  zqtest::LogLevelScope level_{3};
  zqtest::ScopedLogCapture logs_;

  // regex_match needs the whole text to fit, so a pattern must include the trailing newline where
  // the message has one, and writes \d+ for the source line number. The result says that a
  // matching record exists, not how many; tests that care about the number check it separately.
  bool HasRecord(const std::string& pattern, int priority) {
    for (const zq_platform::LogRecord& r : logs_.Records()) {
      if (r.priority == priority && r.tag == kTag &&
          std::regex_match(r.text, std::regex(pattern))) {
        return true;
      }
    }
    return false;
  }
};

// ---- Helpers --------------------------------------------------------------------

TEST_F(RegionTest, DeviationRatio) {
  // The cases bracket the limit: 40 to 15 is a ratio of 2.67 and passes in either order, while 40
  // to 20, exactly 2, does not. The zero rows cover a vanishing divisor: two flat images do not
  // differ, a flat one against deviation 1 does.
  struct Case {
    int devA, devB;
    bool expected;
  };
  const Case cases[] = {{40, 15, true},  {15, 40, true}, {40, 20, false},
                        {40, 21, false}, {0, 0, false},  {0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.devA << " vs " << c.devB);
    cv::Mat a(64, 64, CV_8UC1);
    cv::Mat b(64, 64, CV_8UC1);
    // Both images have mean 100, so the deviations alone can make the difference.
    Paint(a, cv::Rect(0, 0, 64, 64), 100, c.devA);
    Paint(b, cv::Rect(0, 0, 64, 64), 100, c.devB);
    EXPECT_EQ(Peer::CheckDevRatio(a, b), c.expected);
  }
}

// Checks the six cells, their order (row by row) and the cell area for landscape, portrait and
// square images. The long side is cut in three and the short side in two.
TEST_F(RegionTest, GridCellsOverlapByOnePixel) {
  struct Case {
    cv::Size size;
    std::vector<cv::Rect> cells;
    int area;
  };
  // Cell sizes are rounded down: 640 / 3 = 213 and 480 / 2 = 240, area 51120. Every start after
  // the first is index x size - 1, so x is 0, 212 and 425. The first two cells share column 212,
  // the third begins right after the second ends at 424, and columns 638 and 639 belong to no
  // cell.
  const Case cases[] = {
      {{640, 480},
       {{0, 0, 213, 240},
        {212, 0, 213, 240},
        {425, 0, 213, 240},
        {0, 239, 213, 240},
        {212, 239, 213, 240},
        {425, 239, 213, 240}},
       51120},
      {{480, 640},
       {{0, 0, 240, 213},
        {239, 0, 240, 213},
        {0, 212, 240, 213},
        {239, 212, 240, 213},
        {0, 425, 240, 213},
        {239, 425, 240, 213}},
       51120},
      // A square is cut like a portrait image.
      {{300, 300},
       {{0, 0, 150, 100},
        {149, 0, 150, 100},
        {0, 99, 150, 100},
        {149, 99, 150, 100},
        {0, 199, 150, 100},
        {149, 199, 150, 100}},
       15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size);
    std::vector<cv::Rect> rects{cv::Rect(1, 2, 3, 4)};  // appended to
    int area = 0;
    // The pixels are left unset because the expected cells depend on the size alone.
    Peer::GetGridRects(cv::Mat(c.size, CV_8UC1), rects, area);
    // One seeded rectangle plus six cells. This has to be an ASSERT: the comparison below steps
    // past the first element and would be undefined on an empty vector.
    ASSERT_EQ(rects.size(), 7u);
    EXPECT_EQ(std::vector<cv::Rect>(rects.begin() + 1, rects.end()), c.cells);
    EXPECT_EQ(area, c.area);
  }
}

TEST_F(RegionTest, EdgeMapMarksOnlyRisingSteps) {
  // Lists a column only if it is marked in every row. Together with the total count this rules out
  // stray marks: 80 pixels in two full columns of 40 leave nothing over.
  const auto columnsMarked = [](const cv::Mat& edges) {
    std::vector<int> cols;
    for (int x = 0; x < edges.cols; ++x) {
      if (cv::countNonZero(edges.col(x)) == edges.rows) cols.push_back(x);
    }
    return cols;
  };
  cv::Mat edges;
  EXPECT_EQ(Peer::GetEdgeMap(cv::Mat(40, 60, CV_8UC1, cv::Scalar(90)), edges), 0);
  EXPECT_EQ(edges.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(edges), 0);

  // Dark on the left, bright from column 30: the two columns around the step.
  cv::Mat rising(40, 60, CV_8UC1, cv::Scalar(20));
  // colRange is a view into the image, so setTo changes the image itself.
  rising.colRange(30, 60).setTo(120);
  EXPECT_EQ(Peer::GetEdgeMap(rising, edges), 80);
  EXPECT_EQ(columnsMarked(edges), (std::vector<int>{29, 30}));
  // The falling step saturates to 0 before the absolute value.
  cv::Mat falling(40, 60, CV_8UC1, cv::Scalar(120));
  falling.colRange(30, 60).setTo(20);
  EXPECT_EQ(Peer::GetEdgeMap(falling, edges), 0);
  // Vertical derivative alike: bright below marks, bright above does not.
  cv::Mat below(40, 60, CV_8UC1, cv::Scalar(20));
  below.rowRange(20, 40).setTo(120);
  // Two full rows of 60 pixels, the ones on either side of the step.
  EXPECT_EQ(Peer::GetEdgeMap(below, edges), 120);
  // Inverting gives 235 above and 135 below, the same step of 100 in the falling direction.
  EXPECT_EQ(Peer::GetEdgeMap(255 - below, edges), 0);
  // A gradient sum just below 50 is no edge: 4 x 12 = 48.
  cv::Mat weak(40, 60, CV_8UC1, cv::Scalar(20));
  // A straight step is weighted 1 + 2 + 1 = 4 by the 3 x 3 derivative, so a step of 12 grey levels
  // gives 48 and one of 13 gives 52, one on each side of the limit.
  weak.colRange(30, 60).setTo(32);
  EXPECT_EQ(Peer::GetEdgeMap(weak, edges), 0);
  weak.colRange(30, 60).setTo(33);  // 52
  EXPECT_EQ(Peer::GetEdgeMap(weak, edges), 80);
  // Three channels go through gray first.
  cv::Mat bgr;
  cv::cvtColor(rising, bgr, cv::COLOR_GRAY2BGR);
  // Three equal channels convert back to the same grey values, so the count must match the
  // single-channel one.
  EXPECT_EQ(Peer::GetEdgeMap(bgr, edges), 80);
}

TEST_F(RegionTest, CropKeepsTheAuxiliaryAspectRatio) {
  struct Case {
    const char* name;
    cv::Size mainSize, auxSize;
    float a, b, c, d;
    cv::Rect expected;
  };
  // The long side of the crop is the auxiliary long side times c b / (a d), the short side follows
  // from the aspect ratio, and the crop is centred. In the third case 640 x 1 x 1 / (1 x 2) = 320,
  // hence S = 240 and offsets (640 - 320) / 2 = 160 and (480 - 240) / 2 = 120.
  const Case cases[] = {
      {"equal fields of view", {640, 480}, {640, 480}, 1, 1, 1, 1, {0, 0, 640, 480}},
      // L = 640 x 1 x 1 / (2 x 1) = 320, S = 240.
      {"half", {640, 480}, {640, 480}, 2, 1, 1, 1, {160, 120, 320, 240}},
      {"factors c b / (a d)", {640, 480}, {640, 480}, 1, 1, 1, 2, {160, 120, 320, 240}},
      // Portrait auxiliary: the long side is its height.
      {"portrait", {480, 640}, {480, 640}, 2, 1, 1, 1, {120, 160, 240, 320}},
      // L = 640 / 3 = 213.33, S = 160: floor((640 - 213.33) / 2) = 213.
      {"floors", {640, 480}, {640, 480}, 3, 1, 1, 1, {213, 160, 213, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat mainImage(c.mainSize, CV_8UC1, cv::Scalar(0));
    const cv::Mat aux(c.auxSize, CV_8UC1, cv::Scalar(0));
    const cv::Mat view = Peer::CropScaledRegion(mainImage, aux, c.a, c.b, c.c, c.d);
    cv::Size whole;
    cv::Point offset;
    // locateROI recovers the parent's size and the offset within it. For a copied crop it would
    // report the crop's own size and offset (0, 0), so both expectations below depend on the
    // result being a view.
    view.locateROI(whole, offset);
    EXPECT_EQ(cv::Rect(offset, view.size()), c.expected);
    EXPECT_EQ(whole, c.auxSize);  // a view, not a copy
  }
  // A crop larger than the image raises OpenCV's error.
  const cv::Mat m(480, 640, CV_8UC1);
  // With b = 2 the long side would be 640 x 2 = 1280, beyond the 640 columns available, and the
  // rectangle check of cv::Mat throws.
  EXPECT_THROW(Peer::CropScaledRegion(m, m, 1, 2, 1, 1), cv::Exception);
}

// ---- Region test ----------------------------------------------------------------

TEST_F(RegionTest, RegionInputChecks) {
  const cv::Mat ok(480, 640, CV_8UC1, cv::Scalar(10));
  const cv::Mat other(479, 640, CV_8UC1, cv::Scalar(10));
  EXPECT_EQ(ImgJudge::RegionOcclusionDetect(cv::Mat(), ok, 1, 1, 1, 1), -1);
  EXPECT_EQ(ImgJudge::RegionOcclusionDetect(ok, cv::Mat(), 1, 1, 1, 1), -1);
  EXPECT_EQ(ImgJudge::RegionOcclusionDetect(ok, other, 1, 1, 1, 1), -1);
  // One record for each rejected call; the pattern below alone would be satisfied by a single one.
  EXPECT_EQ(logs_.Records().size(), 3u);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] input images error\.\n)", kError));
}

// Deviations 40 and 15 differ by a factor of 2.67, which CheckDevRatio accepts, and the equal
// means show that brightness plays no part. The other region tests therefore need views of similar
// overall deviation to get past this step.
TEST_F(RegionTest, WholeImageDeviationsDecideFirst) {
  cv::Mat mainImage(480, 640, CV_8UC1);
  cv::Mat aux(480, 640, CV_8UC1);
  Paint(mainImage, cv::Rect(0, 0, 640, 480), 100, 40);
  Paint(aux, cv::Rect(0, 0, 640, 480), 100, 15);
  EXPECT_EQ(ImgJudge::RegionOcclusionDetect(mainImage, aux, 1, 1, 1, 1), 1);
  // Decided before any region statistics.
  EXPECT_TRUE(logs_.Records().empty());
}

// Striped main and auxiliary views; the auxiliary one flat (128) in the
// given rectangles, the main one flat in its own.
struct RegionCase {
  const char* name;
  // With the other factors at 1 the crop's long side is 640 / a: the whole image for 1, half of it
  // for 2.
  float a;  // b = c = d = 1
  // Rectangles in full-image coordinates, also when the crop is smaller.
  std::vector<cv::Rect> auxFlat;
  std::vector<cv::Rect> mainFlat;
  int expected;
};

// The test flattens chosen cells and checks which one is compared with the main view. The cell
// with the fewest edge pixels is selected, then its variance is set against that of the matching
// main cell: textured in the main view means occluded, flat in both means a plain scene.
TEST_F(RegionTest, FlattestCellAgainstTheMainView) {
  // Crop of a = 1: the whole image, cells 213 x 240 at x 0, 212, 425 and y 0,
  // 239. A flat area reaches 3 pixels past its cell so that no edge of the
  // stripes around it falls inside.
  const cv::Rect cell0(0, 0, 216, 243);
  // The cell is (212, 239, 213, 240). Three pixels are added left, above and right, giving 209,
  // 236 and 428; below, the image ends at 480, one row past the cell.
  const cv::Rect cell4(209, 236, 219, 244);
  // Crop of a = 2: (160, 120, 320, 240), cells 106 x 120 at x 0, 105, 211 and
  // y 0, 119; mapped back to the main view by 2.
  const cv::Rect cropCell5(160 + 208, 120 + 116, 112, 124);
  // This is (422, 238, 212, 240). The crop offset (160, 120) is not added, because the crop as a
  // whole corresponds to the whole main view at half its scale.
  const cv::Rect mainOfCell5(2 * 211, 2 * 119, 2 * 106, 2 * 120);
  const RegionCase cases[] = {
      {"flat auxiliary cell, textured main", 1, {cell0}, {}, 1},
      {"flat in both views", 1, {cell0}, {cell0}, 0},
      // Two cells without edges: the later one is chosen.
      {"tie: the later cell, flat in main", 1, {cell0, cell4}, {cell4}, 0},
      {"tie: the later cell, textured in main", 1, {cell0, cell4}, {cell0}, 1},
      {"cell of a smaller crop, main flat where it maps", 2, {cropCell5}, {mainOfCell5}, 0},
      {"cell of a smaller crop, main textured", 2, {cropCell5}, {}, 1},
  };
  // The views are built anew for each case, since the patches overwrite the stripes. The patches
  // are small enough that the whole-image deviations stay within a factor of 2 and the cells get
  // to decide.
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    cv::Mat mainImage = StripedImage({640, 480});
    cv::Mat aux = StripedImage({640, 480});
    for (const cv::Rect& r : c.auxFlat) aux(r).setTo(128);
    for (const cv::Rect& r : c.mainFlat) mainImage(r).setTo(128);
    EXPECT_EQ(ImgJudge::RegionOcclusionDetect(mainImage, aux, c.a, 1, 1, 1), c.expected);
    // A sub variance of 0.00 proves that a flattened cell was selected, which the answer 0 alone
    // would not show.
    EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] occ main_var = \d+\.\d\d, sub_var = 0\.00)", kDebug));
  }
}

TEST_F(RegionTest, CropTooSmallForCellsIsInvalid) {
  // L = 640 / 1000: no pixel left to cut into cells.
  cv::Mat mainImage = StripedImage({640, 480});
  cv::Mat aux = StripedImage({640, 480});
  EXPECT_EQ(ImgJudge::RegionOcclusionDetect(mainImage, aux, 1000, 1, 1, 1), -1);
  EXPECT_TRUE(HasRecord(R"(\[JUDGE\]\[\d+\] input images too small\.\n)", kError));
  // Three columns and two rows still make six cells of one pixel.
  EXPECT_NO_THROW(ImgJudge::RegionOcclusionDetect(mainImage, aux, 640.0f / 3.5f, 1, 1, 1));
}

// ---- Cell statistics ------------------------------------------------------------

struct CellCase {
  const char* name;
  int mainMean, mainDev, subMean, subDev;
  // 0 means neither view is occluded, 1 the main view, 2 the sub view.
  int expected;
};

// A view counts as occluded if its deviation is below 5 and more than 25 under the other's, or if
// it is at most 12, more than 15 under the other's and the view is also dark. If both are flat
// there is no such gap, and the darker view is occluded once the means differ by more than 30.
// Most rows sit just on one side of a limit. The 8-bit and 16-bit tests share the table.
const CellCase kCellCases[] = {
    {"sub flat and far below main (26 > 25, dev < 5)", 160, 30, 160, 4, 2},
    {"sub dev 10 bright: rule 1 fails on the mean", 160, 30, 160, 10, 0},
    {"sub dev 10 dark: rule 1 by the mean", 160, 30, 140, 10, 2},
    {"gap exactly 15", 160, 27, 140, 12, 0},
    {"gap 16, sub dev 12", 160, 28, 140, 12, 2},
    {"sub dev 13 is not flat", 160, 40, 100, 13, 0},
    {"main flat and far below sub", 160, 4, 160, 30, 1},
    {"main dev 10 bright, sub textured", 160, 10, 160, 30, 0},
    {"main dev 10 dark, sub textured", 100, 10, 160, 30, 1},
    {"both flat, main darker by 50", 40, 8, 90, 8, 1},
    {"both flat, sub darker by 50", 90, 8, 40, 8, 2},
    {"both flat, difference exactly 30", 60, 8, 90, 8, 0},
    {"both flat, difference 31", 59, 8, 90, 8, 1},
};

TEST_F(RegionTest, CellPairRules) {
  const cv::Rect rect(0, 0, 32, 32);
  for (const CellCase& c : kCellCases) {
    SCOPED_TRACE(c.name);
    cv::Mat mainImage(32, 32, CV_8UC1);
    cv::Mat sub(32, 32, CV_8UC1);
    Paint(mainImage, rect, c.mainMean, c.mainDev);
    Paint(sub, rect, c.subMean, c.subDev);
    EXPECT_EQ(Peer::JudgeCellPair(mainImage, sub, rect, rect), c.expected);
  }
}

TEST_F(RegionTest, CellPairOnSixteenBitsComparesInEightBitUnits) {
  const cv::Rect rect(0, 0, 32, 32);
  for (const CellCase& c : kCellCases) {
    SCOPED_TRACE(c.name);
    cv::Mat mainImage(32, 32, CV_16UC1);
    cv::Mat sub(32, 32, CV_16UC1);
    // Scaling by 256 multiplies mean and deviation alike, so after division by 256 the same limits
    // must give the same answers as in the 8-bit test.
    Paint<uint16_t>(mainImage, rect, 256 * c.mainMean, 256 * c.mainDev);
    Paint<uint16_t>(sub, rect, 256 * c.subMean, 256 * c.subDev);
    EXPECT_EQ(Peer::JudgeCellPair(mainImage, sub, rect, rect), c.expected);
  }
  // Drops the lines logged by the table, so the patterns below can match only the single call that
  // follows.
  logs_.Clear();
  cv::Mat mainImage(32, 32, CV_16UC1);
  cv::Mat sub(32, 32, CV_16UC1);
  Paint<uint16_t>(mainImage, rect, 256 * 160, 256 * 30);
  Paint<uint16_t>(sub, rect, 256 * 160, 256 * 4);
  EXPECT_EQ(Peer::JudgeCellPair(mainImage, sub, rect, rect), 2);
  // The logged figures are in 8-bit units too: 160.0, not the raw 40960.
  EXPECT_TRUE(HasRecord(R"(\[\d+\]SATOcclusionDetect\(\)- main mean: 160\.0, main dev: 30\.0, )"
                        R"(sub mean: 160\.0, sub dev: 4\.0\.)",
                        kDebug));
  EXPECT_TRUE(HasRecord(
      R"(\[ERROR\]\[\d+\] SATOcclusionDetect\(\)- sub camera is occlusion\(1\)\.\n)", kError));
}

// ---- SAT test: input and one camera -------------------------------------------

TEST_F(RegionTest, SatInputAndSingleCamera) {
  struct Case {
    const char* name;
    cv::Mat mainImage, sub;
    int expected;
    const char* message;  // a pattern, or null
  };
  // The three images separate the two conditions for a single camera: value 20 with deviation 0 is
  // occluded, value 40 is flat but not dark enough, and mean 20 with deviation 5 is dark but not
  // flat enough.
  const cv::Mat dark(480, 640, CV_8UC1, cv::Scalar(20));
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(40));
  cv::Mat dev5(480, 640, CV_8UC1);
  Paint(dev5, cv::Rect(0, 0, 640, 480), 20, 5);
  const Case cases[] = {
      {"both empty", cv::Mat(), cv::Mat(), -1, R"(\[ERROR\]\[\d+\] input images are empty\.\n)"},
      {"three-channel main", cv::Mat(480, 640, CV_8UC3), cv::Mat(), -1,
       R"(\[ERROR\]\[\d+\] SATOcclusionDetect\(\)- input main image is error\.\n)"},
      {"short main", cv::Mat(150, 400, CV_8UC1), dark, -1,
       R"(\[ERROR\]\[\d+\] SATOcclusionDetect\(\)- input main image is error\.\n)"},
      {"short sub", dark, cv::Mat(400, 199, CV_8UC1), -1,
       R"(\[ERROR\]\[\d+\] SATOcclusionDetect\(\)- input sub image is error\.\n)"},
      {"sub alone, dark and flat", cv::Mat(), dark, 2,
       R"(\[\d+\]SATOcclusionDetect\(\)- single camera occlusion detection success\.)"},
      {"sub alone, value 40", cv::Mat(), grey, 0,
       R"(\[\d+\]SATOcclusionDetect\(\)- single camera occlusion detection end and no occlusion\.)"},
      {"main alone, dark and flat", dark, cv::Mat(), 1, nullptr},
      {"main alone, deviation 5", dev5, cv::Mat(), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(ImgJudge::SATOcclusionDetect(c.mainImage, c.sub, 1, 1, 1, 1), c.expected);
    if (c.message != nullptr) {
      // Rejected input is logged as an error, a completed judgement as a debug message, so the
      // expected answer also determines the severity.
      EXPECT_TRUE(HasRecord(c.message, c.expected < 0 ? kError : kDebug));
    }
  }
  logs_.Clear();
  ImgJudge::SATOcclusionDetect(cv::Mat(), dark, 1, 1, 1, 1);
  EXPECT_TRUE(HasRecord(
      R"(\[\d+\]SATOcclusionDetect\(\)- Is dual camera : 0, main_empty : 1, sub_empty : 0\.)",
      kDebug));
}

// ---- SAT test: two cameras --------------------------------------------------------

// The eight cells in table order on a 640 x 480 main image (inset 6, cells
// 128 x 96) and on the sub crop for k = 2, (160, 120, 320, 240) of a 640 x 480
// sub image (inset 3, cells 64 x 48), in sub-image coordinates.
const int kCells[8][2] = {{0, 1}, {0, 3}, {1, 0}, {1, 4}, {3, 0}, {3, 4}, {4, 1}, {4, 3}};

// kCells holds column, then row. The inset is taken off both sides: 128 - 2 x 6 = 116 and 96 - 2 x
// 6 = 84. Cell 1, column 0 and row 3, is (6, 294, 116, 84).
cv::Rect MainCell(int i) {
  return cv::Rect(kCells[i][0] * 128 + 6, kCells[i][1] * 96 + 6, 116, 84);
}
// The crop offset is added because patches are painted on the full sub image. Cell 1 is (160 + 3,
// 120 + 144 + 3, 58, 42), that is (163, 267, 58, 42).
cv::Rect SubCropCell(int i) {
  return cv::Rect(160 + kCells[i][0] * 64 + 3, 120 + kCells[i][1] * 48 + 3, 58, 42);
}

// A two-camera fixture: textured views (mean 100, deviation 40) with flat dark
// patches.
struct SatFixture {
  const char* name;
  // These give k = (c / d) x (a / b), and the sub crop is 1 / k of the image in each direction; at
  // k of 1 or less the whole sub image is used.
  float a, b, c, d;
  std::vector<cv::Rect> mainFlat;
  std::vector<cv::Rect> subFlat;
  int expected;
};

std::vector<SatFixture> SatFixtures() {
  // The fixture without flat patches has to stay first: the parallel test takes element 0 to count
  // the statistics lines. In the two first-hit fixtures both views have an occluded cell, and the
  // lower table index decides between 1 and 2.
  std::vector<SatFixture> f = {
      {"nothing flat", 2, 1, 1, 1, {}, {}, 0},
      {"k below 1: the whole sub image", 1, 2, 1, 1, {}, {MainCell(0)}, 2},
      {"k = 1: the whole sub image", 1, 1, 1, 1, {}, {MainCell(5)}, 2},
      {"k = 2 but the patch where the whole image's cell is", 2, 1, 1, 1, {}, {MainCell(0)}, 0},
      {"first hit wins: main cell 0, sub cell 1", 2, 1, 1, 1, {MainCell(0)}, {SubCropCell(1)}, 1},
      {"first hit wins: sub cell 0, main cell 1", 2, 1, 1, 1, {MainCell(1)}, {SubCropCell(0)}, 2},
      {"corner cell is not tested", 2, 1, 1, 1, {}, {cv::Rect(163, 123, 58, 42)}, 0},
      {"middle of a side is not tested", 2, 1, 1, 1, {}, {cv::Rect(163, 219, 58, 42)}, 0},
      {"k from (c / d) a / b", 1, 1, 4, 2, {}, {SubCropCell(6)}, 2},
  };
  // A single patch per fixture, so a hit can come from that cell alone; this covers all eight
  // table entries for both views.
  for (int i = 0; i < 8; ++i) {
    f.push_back({"sub cell of the crop", 2, 1, 1, 1, {}, {SubCropCell(i)}, 2});
    f.push_back({"main cell", 2, 1, 1, 1, {MainCell(i)}, {}, 1});
  }
  return f;
}

// The texture is painted first because it covers the whole image and would erase the patches. A
// patch of 20 has deviation 0 against 40 in the other view, enough for the flatness rule without
// help from the mean.
void Build(const SatFixture& f, cv::Mat& mainImage, cv::Mat& sub) {
  mainImage.create(480, 640, CV_8UC1);
  sub.create(480, 640, CV_8UC1);
  Paint(mainImage, cv::Rect(0, 0, 640, 480), 100, 40);
  Paint(sub, cv::Rect(0, 0, 640, 480), 100, 40);
  for (const cv::Rect& r : f.mainFlat) mainImage(r).setTo(20);
  for (const cv::Rect& r : f.subFlat) sub(r).setTo(20);
}

TEST_F(RegionTest, SatBorderCellsOfMainAndSubCrop) {
  for (const SatFixture& f : SatFixtures()) {
    SCOPED_TRACE(f.name);
    cv::Mat mainImage, sub;
    Build(f, mainImage, sub);
    EXPECT_EQ(ImgJudge::SATOcclusionDetect(mainImage, sub, f.a, f.b, f.c, f.d), f.expected);
  }
}

TEST_F(RegionTest, SatOmpParallelEqualsSerialOverFixtures) {
#if defined(ZQ_TSAN_BUILD)
  // libgomp is not instrumented: the race detector sees the team's work but
  // not the barriers that order it.
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  // The object needs a name: a temporary would be destroyed at the end of this statement, before
  // the calls it is meant to cover.
  const zqtest::ScopedThreadLimit threads(4);
  for (const SatFixture& f : SatFixtures()) {
    SCOPED_TRACE(f.name);
    cv::Mat mainImage, sub;
    Build(f, mainImage, sub);
    const int serial = ImgJudge::SATOcclusionDetect(mainImage, sub, f.a, f.b, f.c, f.d);
    // The first-hit fixtures matter most here: whichever thread finishes first, the answer must
    // come from the lowest table index, as in the serial loop.
    EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(mainImage, sub, f.a, f.b, f.c, f.d), serial);
  }
  // Every cell is judged: eight statistics lines for one call.
  logs_.Clear();
  cv::Mat mainImage, sub;
  // The vector is a temporary that lives until the end of this statement, long enough for Build to
  // read its element.
  Build(SatFixtures()[0], mainImage, sub);
  EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(mainImage, sub, 2, 1, 1, 1), 0);
  // The count does not depend on the order in which threads log. Every main cell has mean 100.0
  // because the checkerboard has an even number of pixels per row in it.
  EXPECT_EQ(logs_.Count("SATOcclusionDetect()- main mean: 100.0", kDebug, kTag), 8u);
}

TEST_F(RegionTest, SatOmpNeedsBothImages) {
  const cv::Mat dark(480, 640, CV_8UC1, cv::Scalar(20));
  // The serial form answers 2 for this same dark sub image alone; the parallel form has no
  // single-camera judgement and rejects it.
  EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(cv::Mat(), dark, 1, 1, 1, 1), -1);
  EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(dark, cv::Mat(), 1, 1, 1, 1), -1);
  EXPECT_EQ(logs_.Count("input images are empty.", kError, kTag), 2u);
  EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(dark, cv::Mat(480, 640, CV_8UC2), 1, 1, 1, 1), -1);
  EXPECT_TRUE(HasRecord(R"(\[ERROR\]\[\d+\] SATOcclusionDetect\(\)- input sub image is error\.\n)",
                        kError));
}

TEST_F(RegionTest, SatCellsWithoutAreaAreInvalid) {
  struct Case {
    const char* name;
    cv::Size mainSize;
    float a;
    const char* message;
  };
  // For 200 x 2000 the inset is 2000 / 100 = 20 and a cell is 200 / 5 = 40 wide, so 40 - 2 x 20
  // leaves no width.
  const Case cases[] = {
      // Inset 20 of cells 40 wide.
      {"elongated main", {200, 2000}, 1, "input main image is error"},
      // k = 1000: a sub crop of one pixel.
      {"tiny sub crop", {640, 480}, 1000, "input sub image is error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const cv::Mat mainImage(c.mainSize, CV_8UC1, cv::Scalar(100));
    // The sub image has the main image's size, so in the elongated case both are unusable; the
    // expected message names the main image, which is checked first.
    const cv::Mat sub(c.mainSize, CV_8UC1, cv::Scalar(100));
    EXPECT_EQ(ImgJudge::SATOcclusionDetect(mainImage, sub, c.a, 1, 1, 1), -1);
    EXPECT_EQ(ImgJudge::SATOcclusionDetectOmp(mainImage, sub, c.a, 1, 1, 1), -1);
    // One message from the serial call and one from the parallel call.
    EXPECT_EQ(logs_.Count(c.message, kError, kTag), 2u);
  }
}

}  // namespace
