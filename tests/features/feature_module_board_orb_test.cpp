// The feature module's board, circle, grid-measure and ORB entries give what
// their workers give when called directly, on the opencv-doc chessboards and
// on a synthetic marker board; the board pair detection succeeds only when
// both views do.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "board_images.h"
#include "features/board_detector.h"
#include "features/calc_tv.h"
#include "features/feature_module.h"
#include "features/orb_grid_feature.h"
#include "support/kernel/mat_checks.h"

namespace {

using zq::BoardDetector;
using zq::FeatureModule;
using zqtest::SameBytes;

// The check here does not stop the test, because gtest's fatal assertions need a function that
// returns void. An empty image is still returned, so a test that cannot go on without pixels
// asserts on it again.
cv::Mat LoadGray(const std::string& name) {
  cv::Mat image = cv::imread(boardtest::SamplePath(name), cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(image.empty()) << name;
  return image;
}

::testing::AssertionResult SameKeyPoints(const std::vector<cv::KeyPoint>& a,
                                         const std::vector<cv::KeyPoint>& b) {
  // Sizes are compared first, so the loop below can index both lists with the same i.
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " keypoints";
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // Floats are compared exactly, with no tolerance. Both lists should come from the same
    // computation on the same input, so even a last-bit difference means that a setting or the
    // image was not passed on as given.
    if (a[i].pt != b[i].pt || a[i].size != b[i].size || a[i].angle != b[i].angle ||
        a[i].response != b[i].response || a[i].octave != b[i].octave ||
        a[i].class_id != b[i].class_id) {
      return ::testing::AssertionFailure() << "keypoint " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameMatches(const std::vector<cv::DMatch>& a,
                                       const std::vector<cv::DMatch>& b) {
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " matches";
  }
  // Matches are compared position by position, so the same matches in another order count as
  // different.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].queryIdx != b[i].queryIdx || a[i].trainIdx != b[i].trainIdx ||
        a[i].imgIdx != b[i].imgIdx || a[i].distance != b[i].distance) {
      return ::testing::AssertionFailure() << "match " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// What DetectBoard does for one view, spelled out with the workers.
int DirectMarkerBoard(const cv::Mat& image, cv::Mat& corners) {
  // The circle centres found with the 11 x 8 detector become the seeds of the 23 x 31 corner
  // detector. The circle result is not looked at, so the corner search runs even when no centre
  // was found, and its code alone decides: 0 means success.
  std::vector<cv::Point2f> centres;
  BoardDetector(cv::Size(11, 8), true).DetectCircles(image, centres, 0);
  return BoardDetector(cv::Size(23, 31), true).DetectCorners(image, corners, centres, 0.15f);
}

// One const object serves every test in this file, so the entries called on it must be const
// methods.
const FeatureModule kModule;

// ---- Boards ----------------------------------------------------------------------

TEST(FeatureModuleBoardTest, CornerAndCircleEntriesOnTheOpenCvChessboards) {
  // Counts images rather than runs: however many runs an image gets, it adds at most one.
  int found = 0;
  for (const std::string& name : boardtest::SampleBoards()) {
    SCOPED_TRACE(name);
    const cv::Mat image = LoadGray(name);
    ASSERT_FALSE(image.empty());
    const cv::Size pattern = name == "chessboard.png" ? cv::Size(7, 7) : cv::Size(9, 6);
    // The board as given, else turned (the detector's rows follow the
    // image's x axis), without seeds; on two images also with one seed point
    // (missing cells marked).
    std::vector<std::pair<cv::Size, std::vector<cv::Point2f>>> runs = {
        {pattern, {}}, {cv::Size(pattern.height, pattern.width), {}}};
    // The seeded run is added last and uses the untransposed pattern. It is there for the
    // comparison with the worker and cannot make an image count as found.
    if (name == "left01.jpg" || name == "chessboard.png") {
      runs.push_back({pattern, {cv::Point2f(0, 0)}});
    }
    bool boardFound = false;
    for (const auto& run : runs) {
      const cv::Size& board = run.first;
      const std::vector<cv::Point2f>& seeds = run.second;
      // Once an unseeded run has succeeded, the turned board is skipped, but a seeded run still
      // goes ahead. For chessboard.png the turned 7 x 7 pattern equals the first one, so it would
      // only repeat a failed attempt.
      if (boardFound && seeds.empty()) continue;
      SCOPED_TRACE(testing::Message() << board << " seeds " << seeds.size());
      cv::Mat corners, expected;
      const int result = kModule.DetectBoardCorners(image, corners, board, seeds, 0.15f);
      // The worker is built afresh with the same board size for each run, and a failing run must
      // agree with it too, in both the code and the corner bytes.
      EXPECT_EQ(result, BoardDetector(board, true).DetectCorners(image, expected, seeds, 0.15f));
      EXPECT_TRUE(SameBytes(corners, expected));
      if (result == 0 && seeds.empty()) boardFound = true;
    }
    if (boardFound) ++found;
    // The list passed to the entry starts with a bogus point while the worker's starts empty. They
    // can only end up equal if the old content is discarded.
    std::vector<cv::Point2f> centres = {cv::Point2f(-1, -1)};
    std::vector<cv::Point2f> expected;
    EXPECT_EQ(kModule.DetectCircles(image, centres, 0),
              BoardDetector(cv::Size(11, 8), true).DetectCircles(image, expected, 0));
    EXPECT_EQ(centres, expected);
  }
  // The board detector finds 26 of the 27 boards (its own test compares it
  // with OpenCV); through the entry it finds the same.
  EXPECT_EQ(found, 26);
}

// No view is assumed to succeed. The expected code is derived from running the workers on each
// image, and the entry folds the two worker codes into 0 or 1 instead of passing either one on.
TEST(FeatureModuleBoardTest, DetectBoardOnTheChessboardPairsIsTheWorkersComposition) {
  for (const char* pair : {"01", "06", "12"}) {
    SCOPED_TRACE(pair);
    const cv::Mat left = LoadGray(std::string("left") + pair + ".jpg");
    const cv::Mat right = LoadGray(std::string("right") + pair + ".jpg");
    ASSERT_FALSE(left.empty() || right.empty());
    cv::Mat mainCorners, auxCorners, expectedMain, expectedAux;
    const int mainResult = DirectMarkerBoard(left, expectedMain);
    const int auxResult = DirectMarkerBoard(right, expectedAux);
    EXPECT_EQ(kModule.DetectBoard(left, right, mainCorners, auxCorners),
              mainResult == 0 && auxResult == 0 ? 0 : 1);
    // The corners are compared whatever the codes were, so a view that fails must still leave the
    // same matrix as the direct call.
    EXPECT_TRUE(SameBytes(mainCorners, expectedMain));
    EXPECT_TRUE(SameBytes(auxCorners, expectedAux));
  }
}

// 0 only when both views give their corners; both detections always run.
TEST(FeatureModuleBoardTest, DetectBoardNeedsBothViews) {
  const cv::Mat board = boardtest::DrawBoard(boardtest::MarkerBoard());
  // The plain view has the board's size, so a refusal can only come from its uniform content and
  // not from differing dimensions.
  const cv::Mat plain(board.size(), CV_8U, cv::Scalar(128));
  cv::Mat boardCorners;
  ASSERT_EQ(DirectMarkerBoard(board, boardCorners), 0);
  // 23 x 31 = 713, one row for each inner corner of the pattern used in DirectMarkerBoard.
  ASSERT_EQ(boardCorners.rows, 713);
  cv::Mat plainCorners;
  // The failure is established here first, because plainCorners then serves as the expected output
  // of every plain view below.
  ASSERT_NE(DirectMarkerBoard(plain, plainCorners), 0);

  // The cases hold pointers, not copies, so the loop can tell which image a view got by comparing
  // addresses.
  struct Case {
    const char* what;
    const cv::Mat* main;
    const cv::Mat* aux;
    int result;
  } cases[] = {
      {"both boards", &board, &board, 0},
      {"aux plain", &board, &plain, 1},
      {"main plain", &plain, &board, 1},
      {"both plain", &plain, &plain, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat mainCorners, auxCorners;
    EXPECT_EQ(kModule.DetectBoard(*c.main, *c.aux, mainCorners, auxCorners), c.result);
    // The corners are checked per view and not per result. In the "main plain" case the code is 1,
    // yet auxCorners must still hold the 713 corners, which would be missing if the second
    // detection were skipped after the first had failed.
    EXPECT_TRUE(SameBytes(mainCorners, c.main == &board ? boardCorners : plainCorners));
    EXPECT_TRUE(SameBytes(auxCorners, c.aux == &board ? boardCorners : plainCorners));
  }
}

// Four circles are drawn. Count 0 asks for no particular number and returns the 4 found, count 4
// is met and returns 4, and count 9 is not met and returns -1.
TEST(FeatureModuleBoardTest, DetectCirclesCountRule) {
  const cv::Mat image = boardtest::DrawBoard(
      boardtest::CirclesOnly({{300, 200}, {340, 240}, {300, 280}, {400, 300}}, 12.0f));
  for (int count : {0, 4, 9}) {
    SCOPED_TRACE(count);
    std::vector<cv::Point2f> centres, expected;
    const int result = kModule.DetectCircles(image, centres, count);
    EXPECT_EQ(result, count == 9 ? -1 : 4);
    EXPECT_EQ(result, BoardDetector(cv::Size(11, 8), true).DetectCircles(image, expected, count));
    // The centres are compared for count 9 as well, so the state of the list after a refusal is
    // also passed through.
    EXPECT_EQ(centres, expected);
  }
}

TEST(FeatureModuleBoardTest, CalcTVPassesThrough) {
  const cv::Mat board = boardtest::DrawBoard(boardtest::MarkerBoard());
  cv::Mat corners;
  ASSERT_EQ(DirectMarkerBoard(board, corners), 0);
  // The second list is a view of the first 8 corner rows, sharing their data. It is too short for
  // the measure and takes the refusal path.
  const cv::Mat lists[] = {corners, corners.rowRange(0, 8)};
  for (const cv::Mat& list : lists) {
    SCOPED_TRACE(list.rows);
    // Both values start from the same mark. If a refusal leaves its output alone, both stay 99; if
    // it writes something, both must get the same value.
    float tv = 99.0f;
    float expected = 99.0f;
    const int result = kModule.CalcTV(board, list, tv);
    EXPECT_EQ(result, zq::CalcTV().Run(board, list, expected));
    EXPECT_EQ(tv, expected);
    EXPECT_EQ(result, list.rows == 8 ? -1 : 0);
  }
}

// ---- ORB -------------------------------------------------------------------------

struct OrbSettings {
  // The fields follow the argument order of the module's entries. The worker's constructor takes
  // the scale last, so the two calls below list them differently.
  int features;
  float scale;
  int levels;
  int fast;
  cv::Size cell;
};

TEST(FeatureModuleOrbTest, DetectEntriesOnTheOpenCvChessboards) {
  // The two rows differ in every field and the second has a cell that is not square, so a swapped
  // or fixed argument would show up in the comparison.
  const OrbSettings settings[] = {{500, 1.2f, 5, 20, cv::Size(30, 30)},
                                  {1200, 1.5f, 3, 10, cv::Size(40, 20)}};
  for (const char* name : {"left01.jpg", "right07.jpg", "chessboard.png"}) {
    const cv::Mat image = LoadGray(name);
    ASSERT_FALSE(image.empty());
    for (const OrbSettings& s : settings) {
      SCOPED_TRACE(testing::Message() << name << " features " << s.features);
      std::vector<cv::KeyPoint> keypoints, expected, keypointsOnly;
      cv::Mat descriptors, expectedDescriptors;
      ASSERT_TRUE(kModule.DetectOrb(s.features, s.scale, s.levels, s.fast, s.cell, image, keypoints,
                                    descriptors));
      ORBGridFeature worker(s.features, s.levels, s.fast, s.cell, s.scale);
      ASSERT_TRUE(worker.Detect(image, cv::Mat(), expected, expectedDescriptors));
      // Without this bound, two empty lists would pass the comparisons below.
      EXPECT_GT(keypoints.size(), 20u);
      EXPECT_TRUE(SameKeyPoints(keypoints, expected));
      EXPECT_TRUE(SameBytes(descriptors, expectedDescriptors));
      // The short form is held to the same expected list, angles included, so leaving out the
      // descriptors must not change the keypoints.
      ASSERT_TRUE(kModule.DetectOrbKeyPoints(s.features, s.scale, s.levels, s.fast, s.cell, image,
                                             keypointsOnly));
      EXPECT_TRUE(SameKeyPoints(keypointsOnly, expected));
    }
  }
}

TEST(FeatureModuleOrbTest, RefusedSettingsLeaveTheOutputs) {
  const cv::Mat image = LoadGray("left01.jpg");
  std::vector<cv::KeyPoint> keypoints = {cv::KeyPoint(1, 2, 3)};
  cv::Mat descriptors(1, 1, CV_8U, cv::Scalar(7));
  // The first call is refused for its 0 levels on a good image, the second for its empty image
  // with good settings. Both get the same keypoint list, so the checks afterwards cover both
  // refusals.
  EXPECT_FALSE(
      kModule.DetectOrb(500, 1.2f, 0, 20, cv::Size(30, 30), image, keypoints, descriptors));
  EXPECT_FALSE(
      kModule.DetectOrbKeyPoints(500, 1.2f, 5, 20, cv::Size(30, 30), cv::Mat(), keypoints));
  ASSERT_EQ(keypoints.size(), 1u);
  EXPECT_EQ(keypoints[0].pt, cv::Point2f(1, 2));
  EXPECT_EQ(descriptors.at<uchar>(0, 0), 7);
}

// Matching and tracking between the two views of a chessboard pair, against
// a worker with the module's default settings; earlier matches are kept.
TEST(FeatureModuleOrbTest, MatchAndTrackOnAChessboardPair) {
  const cv::Mat left = LoadGray("left01.jpg");
  const cv::Mat right = LoadGray("right01.jpg");
  ASSERT_FALSE(left.empty() || right.empty());
  std::vector<cv::KeyPoint> leftKeyPoints, rightKeyPoints;
  cv::Mat leftDescriptors, rightDescriptors;
  ASSERT_TRUE(
      kModule.DetectOrb(500, 1.2f, 5, 20, cv::Size(30, 30), left, leftKeyPoints, leftDescriptors));
  ASSERT_TRUE(kModule.DetectOrb(500, 1.2f, 5, 20, cv::Size(30, 30), right, rightKeyPoints,
                                rightDescriptors));
  // The scale moves to the end here: 500 features, 5 levels, threshold 20, 30 x 30 cells and scale
  // 1.2, the same values as in the DetectOrb calls above.
  const ORBGridFeature defaults(500, 5, 20, cv::Size(30, 30), 1.2f);

  for (int radius : {0, 20, 60}) {
    SCOPED_TRACE(radius);
    std::vector<cv::DMatch> matches, expected;
    EXPECT_TRUE(kModule.MatchOrb(leftKeyPoints, rightKeyPoints, leftDescriptors, rightDescriptors,
                                 radius, matches));
    EXPECT_TRUE(defaults.Match(leftKeyPoints, rightKeyPoints, leftDescriptors, rightDescriptors,
                               radius, expected));
    EXPECT_TRUE(SameMatches(matches, expected));
    // Only the widest radius carries a minimum count. At the smaller ones the lists need only
    // agree, even if they are short.
    if (radius == 60) {
      EXPECT_GT(matches.size(), 100u);
    }
  }

  const std::vector<cv::DMatch> earlier = {cv::DMatch(9, 9, 9.0f)};
  std::vector<cv::KeyPoint> tracked, expectedTracked;
  // Both lists start with the same earlier match, so the comparison also covers how new matches
  // are joined to existing ones.
  std::vector<cv::DMatch> matches = earlier, expected = earlier;
  const bool result = kModule.TrackOrb(left, right, leftKeyPoints, tracked, matches);
  EXPECT_EQ(result, defaults.TrackMatch(left, right, leftKeyPoints, expectedTracked, expected));
  EXPECT_TRUE(result);
  EXPECT_TRUE(SameKeyPoints(tracked, expectedTracked));
  EXPECT_TRUE(SameMatches(matches, expected));
  ASSERT_GT(matches.size(), 100u);
  // The earlier entry must still be first, with the new matches behind it.
  EXPECT_EQ(matches[0].queryIdx, 9);
}

}  // namespace
