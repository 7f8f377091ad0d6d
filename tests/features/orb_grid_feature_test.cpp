// ORB grid features: tables, refused settings, one corner per cell and level,
// the level budgets, full-resolution coordinates, descriptors and angles against
// cv::ORB, radius matching and tracking.

#include "features/orb_grid_feature.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_images.h"
#include "features/orb_pattern_31.h"
#include "support/scoped_log_capture.h"

namespace {

const cv::Size kCell(30, 30);
constexpr char kTag[] = "zqlog/dc_common";

// A failed load is reported but does not end the test, since the function returns a value and
// cannot use a fatal assertion.
cv::Mat LoadGray(const std::string& name) {
  cv::Mat image = cv::imread(boardtest::SamplePath(name), cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(image.empty()) << name;
  return image;
}

// The image cv::ORB describes at level 0: a reflected 31-pixel border, then the
// 7 x 7 Gaussian (sigma 2) applied in place to the inner view.
cv::Mat BlurLikeCvOrb(const cv::Mat& image) {
  // The border matters for the result: the blur works on a view inside the larger image, and
  // OpenCV filters read the real pixels around such a view. Edge pixels are therefore blurred with
  // the reflected border, as cv::ORB does it.
  constexpr int kBorder = 31;
  cv::Mat extended;
  cv::copyMakeBorder(image, extended, kBorder, kBorder, kBorder, kBorder,
                     cv::BORDER_REFLECT_101 + cv::BORDER_ISOLATED);
  cv::Mat inner = extended(cv::Rect(kBorder, kBorder, image.cols, image.rows));
  cv::GaussianBlur(inner, inner, cv::Size(7, 7), 2, 2, cv::BORDER_REFLECT_101);
  // The copy cuts the tie to the bordered image. A view would let later filters read beyond its
  // edges again.
  return inner.clone();
}

// The table is a flat list of x, y values with two points per pair, hence four numbers per pair.
// Point k takes entries 2k and 2k + 1, so point 3 reads entries 6 and 7.
std::vector<cv::Point> Pattern() {
  std::vector<cv::Point> pattern(2 * kOrbPatternPairs);
  for (int k = 0; k < 2 * kOrbPatternPairs; ++k) {
    pattern[k] = cv::Point(kOrbPattern31[2 * k], kOrbPattern31[2 * k + 1]);
  }
  return pattern;
}

// Level coordinates of a full-resolution keypoint (FAST positions are whole pixels).
cv::Point LevelPixel(const ORBGridFeature& orb, const cv::KeyPoint& kp) {
  // Undoes the scaling to full resolution. A corner at level pixel 100 on level 1 with scale 1.2
  // is stored near 120; 120 / 1.2 gives about 100, and rounding removes the float error so the
  // exact pixel comes back.
  const float s = orb.ScaleFactors()[static_cast<size_t>(kp.octave)];
  return cv::Point(cvRound(kp.pt.x / s), cvRound(kp.pt.y / s));
}

// ---- Tables ----------------------------------------------------------------------

TEST(OrbGridFeatureTest, LevelBudgets) {
  struct Case {
    int features;
    float scale;
    int levels;
    std::vector<int> budgets;
  };
  // Each level gets 1 / scale of the share before it, rounded, and the last level takes what is
  // left. For 100 features at scale 2 over 3 levels the shares are 57.1 and 28.6, so 57 and 29,
  // leaving 14. With 20 levels the middle shares round to 0 while the last still gets 10 - 8 = 2.
  const Case cases[] = {
      {500, 1.2f, 5, {139, 116, 97, 81, 67}},
      {1000, 1.2f, 8, {217, 181, 151, 126, 105, 87, 73, 60}},
      {100, 2.0f, 3, {57, 29, 14}},
      {7, 1.5f, 1, {7}},
      // The rounded budgets of the first levels exceed the count: the last gets 0.
      {7, 1.5f, 6, {3, 2, 1, 1, 1, 0}},
      {10, 1.2f, 20, {2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.features << " features, scale " << c.scale << ", " << c.levels << " levels");
    // The constructor takes the scale last, unlike the order of the case fields.
    ORBGridFeature orb(c.features, c.levels, 20, kCell, c.scale);
    EXPECT_EQ(orb.LevelBudgets(), c.budgets);
  }
}

TEST(OrbGridFeatureTest, ScaleTablesAndPatchRowEnds) {
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  // The comparison is exact, so the table has to come from repeated float multiplication. Powers
  // computed another way could differ in the last bit and fail.
  const std::vector<float> expected = {1.0f, 1.2f, 1.2f * 1.2f, 1.2f * 1.2f * 1.2f,
                                       1.2f * 1.2f * 1.2f * 1.2f};
  EXPECT_EQ(orb.ScaleFactors(), expected);
  // Entry v tells how far row v from the centre reaches to either side in a round patch of radius
  // 15. The table is symmetric: rows 0 to 3 reach 15, so row 15 reaches 3; rows 4 to 6 reach 14,
  // so row 14 reaches 6. Unequal halves would make the angle depend on the direction of the patch.
  EXPECT_EQ(orb.PatchRowEnds(),
            (std::vector<int>{15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3}));
}

TEST(OrbGridFeatureTest, PatternTableIsThePublishedOne) {
  std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/orb_pattern_31.txt");
  ASSERT_TRUE(in.good());
  std::vector<int> published;
  int v = 0;
  while (in >> v) published.push_back(v);
  // The size is settled before the loop, which keeps the index inside the table and stops a file
  // that was cut short from passing.
  ASSERT_EQ(published.size(), static_cast<size_t>(4 * kOrbPatternPairs));
  for (size_t i = 0; i < published.size(); ++i) {
    ASSERT_EQ(kOrbPattern31[i], published[i]) << "value " << i;
  }
}

TEST(OrbGridFeatureTest, GridPerLevel) {
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  ASSERT_TRUE(orb.SetGrid(cv::Size(640, 480)));
  struct Level {
    cv::Size size, cell, grid;
  };
  // Sizes and cells are divided by the level's scale and rounded: level 1 is 640 / 1.2 = 533 wide
  // with 30 / 1.2 = 25 pixel cells. The count is the whole quotient plus one, even when the
  // division is exact: 533 / 25 gives 21 + 1 = 22, and 400 / 25 gives 16 + 1 = 17.
  const Level expected[] = {
      {{640, 480}, {30, 30}, {22, 17}}, {{533, 400}, {25, 25}, {22, 17}},
      {{444, 333}, {21, 21}, {22, 16}}, {{370, 278}, {17, 17}, {22, 17}},
      {{309, 231}, {14, 14}, {23, 17}},
  };
  for (size_t l = 0; l < 5; ++l) {
    SCOPED_TRACE(testing::Message() << "level " << l);
    EXPECT_EQ(orb.LevelSizes()[l], expected[l].size);
    EXPECT_EQ(orb.CellSizes()[l], expected[l].cell);
    EXPECT_EQ(orb.GridCounts()[l], expected[l].grid);
  }
  EXPECT_EQ(orb.ImageSize(), cv::Size(640, 480));
}

// ---- Refused input ----------------------------------------------------------------

TEST(OrbGridFeatureTest, RefusedInputLeavesOutputs) {
  const cv::Mat image = LoadGray("left01.jpg");
  struct Case {
    const char* name;
    int levels;
    float scale;
    cv::Size cell;
    cv::Mat image;
    const char* message;
  };
  const Case cases[] = {
      {"empty image", 5, 1.2f, kCell, cv::Mat(), "ORBGridFeature Detect() - input image is empty."},
      {"no levels", 0, 1.2f, kCell, image, "SetGrid() - check levels"},
      {"scale factor 1", 3, 1.0f, kCell, image, "SetGrid() - check levels"},
      // 2 x 2 cells at scale 2: level 2 has cells of lrintf(0.5) = 0 pixels.
      {"cell rounds to 0", 3, 2.0f, cv::Size(2, 2), image, "too small"},
      // A 1 x 1 image at scale 1.2: level 4 has lrintf(0.48) = 0 pixels.
      {"level of 0 pixels", 5, 1.2f, kCell, cv::Mat(1, 1, CV_8U, cv::Scalar(9)), "too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ORBGridFeature orb(500, c.levels, 20, c.cell, c.scale);
    // The outputs are prefilled with 3 keypoints and 2 descriptor rows, so a refusal that cleared
    // or resized them would be noticed.
    std::vector<cv::KeyPoint> keypoints(3, cv::KeyPoint(1, 2, 3));
    cv::Mat descriptors(2, 32, CV_8U, cv::Scalar(7));
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(orb.Detect(c.image, cv::Mat(), keypoints, descriptors));
    EXPECT_FALSE(orb.Detect(c.image, cv::Mat(), keypoints));
    EXPECT_EQ(keypoints.size(), 3u);
    EXPECT_EQ(descriptors.rows, 2);
    // Both forms of Detect are refused once each, and each refusal has to log its message, which
    // makes two.
    EXPECT_EQ(logs.Count(c.message, 6, kTag), 2u);
  }
}

TEST(OrbGridFeatureTest, SetGridRefusesZeroSize) {
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  zqtest::ScopedLogCapture logs;
  // One side is zero at a time, so each dimension has to be checked on its own.
  EXPECT_FALSE(orb.SetGrid(cv::Size(0, 480)));
  EXPECT_FALSE(orb.SetGrid(cv::Size(640, 0)));
  EXPECT_EQ(logs.Count("ORBGridFeature SetGrid() - check input image.", 6, kTag), 2u);
}

// ---- Detection --------------------------------------------------------------------

class OrbDetectTest : public testing::Test {
 protected:
  // Detection runs before every test, and a failure here keeps the body from running. The tests
  // read the pyramid, cells and grid out of orb_, which belong to this image only as long as orb_
  // is not run on another one.
  void SetUp() override {
    image_ = LoadGray("left01.jpg");
    ASSERT_TRUE(orb_.Detect(image_, cv::Mat(), keypoints_, descriptors_));
  }
  cv::Mat image_;
  // The tests below repeat these settings as plain numbers, such as the 5 levels in their loops
  // and the FAST threshold 20. They have to change together.
  ORBGridFeature orb_{500, 5, 20, kCell, 1.2f};
  std::vector<cv::KeyPoint> keypoints_;
  cv::Mat descriptors_;
};

TEST_F(OrbDetectTest, OneStrongestCornerPerCellAndLevel) {
  cv::Ptr<cv::FastFeatureDetector> fast =
      cv::FastFeatureDetector::create(20, true, cv::FastFeatureDetector::TYPE_9_16);
  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const cv::Size cell = orb_.CellSizes()[static_cast<size_t>(level)];
    const int gridCols = orb_.GridCounts()[static_cast<size_t>(level)].width;
    // Strongest FAST response per cell, from OpenCV's FAST on the level image.
    std::vector<cv::KeyPoint> corners;
    // The reference runs on the detector's own pyramid image, so only the choice of corners is
    // compared and not the resizing.
    fast->detect(orb_.Pyramid()[static_cast<size_t>(level)], corners);
    // Corners within 11 pixels of the edge are dropped to match the detector's margin. Otherwise a
    // stronger corner in that strip would be taken as the cell's best and the comparison would
    // fail.
    cv::KeyPointsFilter::runByImageBorder(corners, orb_.LevelSizes()[static_cast<size_t>(level)],
                                          11);
    std::map<int, float> strongest;
    for (const cv::KeyPoint& c : corners) {
      // Cells are numbered row by row. With 22 columns of 30-pixel cells, a corner at (95, 61) is
      // in column 3 and row 2, giving 3 + 22 * 2 = 47.
      const int index =
          static_cast<int>(c.pt.x / cell.width) + gridCols * static_cast<int>(c.pt.y / cell.height);
      // A new map entry starts at 0, so the first corner of a cell always sets it. For the same
      // reason, a keypoint in a cell where OpenCV found nothing is compared with 0 and fails.
      strongest[index] = std::max(strongest[index], c.response);
    }
    std::set<int> used;
    int count = 0;
    for (const cv::KeyPoint& kp : keypoints_) {
      if (kp.octave != level) continue;
      ++count;
      const cv::Point p = LevelPixel(orb_, kp);
      const int index = p.x / cell.width + gridCols * (p.y / cell.height);
      EXPECT_TRUE(used.insert(index).second) << "second keypoint in cell " << index;
      EXPECT_EQ(kp.response, strongest[index]) << "cell " << index;
    }
    // Makes sure the loop above had keypoints to check on this level.
    EXPECT_GT(count, 50);
  }
}

TEST_F(OrbDetectTest, LevelBudgetsCutAtTheBoundaryResponse) {
  // Every level of left01 has more occupied cells than its budget: the level
  // keeps the budget, plus the keypoints tied with the weakest one kept.
  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::vector<float> responses;
    for (const cv::KeyPoint& kp : keypoints_) {
      if (kp.octave == level) responses.push_back(kp.response);
    }
    const int budget = orb_.LevelBudgets()[static_cast<size_t>(level)];
    // This also guarantees that the minimum below has an element to point at, as the budgets for
    // these settings are 67 or more.
    ASSERT_GE(static_cast<int>(responses.size()), budget);
    const float weakest = *std::min_element(responses.begin(), responses.end());
    // Only strictly stronger responses are counted, which allows ties at the cut. With a budget of
    // 139, 138 stronger keypoints and 4 tied ones are fine, though 142 are kept. With 139 stronger
    // ones the weakest would lie beyond the budget and should have been dropped.
    const int aboveWeakest = static_cast<int>(
        std::count_if(responses.begin(), responses.end(), [&](float r) { return r > weakest; }));
    EXPECT_LT(aboveWeakest, budget);
  }
}

TEST_F(OrbDetectTest, FullResolutionCoordinatesSizesAndOctaves) {
  // Row k of the descriptors belongs to keypoint k, so the counts must agree before the loop uses
  // one index for both.
  ASSERT_EQ(descriptors_.rows, static_cast<int>(keypoints_.size()));
  ASSERT_EQ(descriptors_.cols, 32);
  ASSERT_EQ(descriptors_.type(), CV_8U);
  const std::vector<cv::Point> pattern = Pattern();
  int previousOctave = 0;
  for (size_t k = 0; k < keypoints_.size(); ++k) {
    const cv::KeyPoint& kp = keypoints_[k];
    SCOPED_TRACE(testing::Message() << "keypoint " << k << " octave " << kp.octave);
    ASSERT_GE(kp.octave, previousOctave);  // levels in order
    previousOctave = kp.octave;
    const float s = orb_.ScaleFactors()[static_cast<size_t>(kp.octave)];
    EXPECT_FLOAT_EQ(kp.size, 31.0f * s);
    const cv::Point p = LevelPixel(orb_, kp);
    // A FAST corner sits on a whole level pixel, so scaling the rounded pixel back up has to land
    // on the stored position. The tolerance covers float rounding only.
    EXPECT_NEAR(kp.pt.x, p.x * s, 1e-3);
    EXPECT_NEAR(kp.pt.y, p.y * s, 1e-3);
    EXPECT_LT(kp.pt.x, image_.cols);
    EXPECT_LT(kp.pt.y, image_.rows);
    // Row k is the level image's descriptor of keypoint k, at level coordinates.
    cv::KeyPoint atLevel = kp;
    // The angle and descriptor functions read pixels around pt in the level image. With
    // full-resolution coordinates they would look at the wrong place, or outside the smaller
    // image.
    atLevel.pt = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    const cv::Mat& level = orb_.Pyramid()[static_cast<size_t>(kp.octave)];
    // Exact equality is right here, because the same function runs again on the same level pixels.
    EXPECT_EQ(kp.angle, ORBGridFeature::KeyPointAngle(level, atLevel, orb_.PatchRowEnds()));
    uchar row[32];
    ORBGridFeature::DescribeKeyPoint(atLevel, level, pattern.data(), row);
    EXPECT_EQ(0, std::memcmp(row, descriptors_.ptr<uchar>(static_cast<int>(k)), 32));
  }
}

TEST_F(OrbDetectTest, KeyPointOnlyFormGivesTheSameKeyPoints) {
  // A separate detector is used, so nothing left over from the fixture's run can supply the
  // result.
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  std::vector<cv::KeyPoint> keypoints;
  ASSERT_TRUE(orb.Detect(image_, cv::Mat(), keypoints));
  ASSERT_EQ(keypoints.size(), keypoints_.size());
  for (size_t k = 0; k < keypoints.size(); ++k) {
    EXPECT_EQ(keypoints[k].pt, keypoints_[k].pt);
    EXPECT_EQ(keypoints[k].angle, keypoints_[k].angle);
    EXPECT_EQ(keypoints[k].octave, keypoints_[k].octave);
  }
}

// ---- Against cv::ORB --------------------------------------------------------------

// Our descriptors of a pre-blurred image against cv::ORB::compute on the
// original image with the same keypoints (cv::ORB blurs its own pyramid).
// Level 0 is the same image on both sides, so every descriptor must match bit
// for bit; cv::ORB drops keypoints closer than its edge threshold (31).
TEST(OrbGridFeatureTest, DescriptorsEqualCvOrbOnPreBlurredImage) {
  for (const char* name : {"left01.jpg", "aloeL.jpg", "basketball1.png"}) {
    for (int levels : {1, 5}) {
      SCOPED_TRACE(testing::Message() << name << ", " << levels << " levels");
      const cv::Mat image = LoadGray(name);
      ORBGridFeature orb(500, levels, 20, kCell, 1.2f);
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      // The detector gets an image that is already blurred, because cv::ORB blurs its levels
      // before it samples them. Without this, the two sides would compare different pixels.
      ASSERT_TRUE(orb.Detect(BlurLikeCvOrb(image), cv::Mat(), keypoints, descriptors));

      std::vector<cv::KeyPoint> levelZero;
      // Maps a position to our descriptor row. cv::ORB may drop keypoints, so its row i need not
      // be our row i. Exact float keys work because level 0 has scale 1.
      std::map<std::pair<float, float>, int> row;
      for (size_t k = 0; k < keypoints.size(); ++k) {
        if (keypoints[k].octave != 0) continue;
        levelZero.push_back(keypoints[k]);
        row[{keypoints[k].pt.x, keypoints[k].pt.y}] = static_cast<int>(k);
      }
      cv::Ptr<cv::ORB> peer =
          cv::ORB::create(500, 1.2f, levels, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 20);
      // compute() edits the list it is given, so it gets a copy and levelZero keeps the full count
      // for the check below.
      std::vector<cv::KeyPoint> peerKeypoints = levelZero;
      cv::Mat peerDescriptors;
      peer->compute(image, peerKeypoints, peerDescriptors);
      // At least 70 percent must survive the edge rule; otherwise the bitwise comparison could
      // pass on hardly any keypoints.
      ASSERT_GT(peerKeypoints.size(), levelZero.size() * 7 / 10);
      for (size_t i = 0; i < peerKeypoints.size(); ++i) {
        const cv::KeyPoint& kp = peerKeypoints[i];
        // This has to come before the lookup: operator[] would insert a missing position with row
        // 0 and quietly compare the wrong descriptor.
        ASSERT_EQ(row.count({kp.pt.x, kp.pt.y}), 1u);
        const int k = row[{kp.pt.x, kp.pt.y}];
        // The Hamming norm counts differing bits, so 0 means that all 256 bits of the row agree.
        EXPECT_EQ(cv::norm(descriptors.row(k), peerDescriptors.row(static_cast<int>(i)),
                           cv::NORM_HAMMING),
                  0)
            << "keypoint (" << kp.pt.x << ", " << kp.pt.y << ") angle " << kp.angle;
      }
    }
  }
}

// cv::ORB's orientations on its own keypoints equal the intensity-centroid
// angle computed on our level-0 image.
TEST(OrbGridFeatureTest, AnglesEqualCvOrb) {
  const cv::Mat image = LoadGray("left01.jpg");
  ORBGridFeature orb(500, 1, 20, kCell, 1.2f);
  std::vector<cv::KeyPoint> ours;
  // Detect is called to build the pyramid that the loop reads. The keypoints it returns are not
  // used, since the angles are computed at cv::ORB's positions.
  ASSERT_TRUE(orb.Detect(image, cv::Mat(), ours));
  // One level only, so every peer keypoint lies on the level-0 image and its coordinates can be
  // used without scaling.
  cv::Ptr<cv::ORB> peer = cv::ORB::create(2000, 1.2f, 1, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 20);
  std::vector<cv::KeyPoint> peerKeypoints;
  peer->detect(image, peerKeypoints);
  ASSERT_GT(peerKeypoints.size(), 300u);
  for (const cv::KeyPoint& kp : peerKeypoints) {
    EXPECT_EQ(ORBGridFeature::KeyPointAngle(orb.Pyramid()[0], kp, orb.PatchRowEnds()), kp.angle)
        << "(" << kp.pt.x << ", " << kp.pt.y << ")";
  }
}

// ---- Levels without corners ---------------------------------------------------------

TEST(OrbGridFeatureTest, UniformImageHasNoKeyPoints) {
  const cv::Mat image(240, 320, CV_8U, cv::Scalar(128));
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  // The prefilled outputs show how the two forms differ when nothing is found. Both return true,
  // but the descriptor form empties the descriptors and leaves the keypoints alone, while the
  // short form clears the keypoints. The order matters: the short form needs the two leftover
  // entries to prove that it clears them.
  std::vector<cv::KeyPoint> keypoints(2, cv::KeyPoint(5, 5, 1));
  cv::Mat descriptors(4, 32, CV_8U, cv::Scalar(1));
  ASSERT_TRUE(orb.Detect(image, cv::Mat(), keypoints, descriptors));
  EXPECT_TRUE(descriptors.empty());
  EXPECT_EQ(keypoints.size(), 2u);  // left as it was
  ASSERT_TRUE(orb.Detect(image, cv::Mat(), keypoints));
  EXPECT_TRUE(keypoints.empty());
}

// Heavily blurred squares: too soft for FAST on the finest level, sharp
// enough once the pyramid has halved them twice.
TEST(OrbGridFeatureTest, LevelZeroWithoutCornersStillGivesOneRowPerKeyPoint) {
  cv::Mat squares(480, 640, CV_8U, cv::Scalar(220));
  // Gives 3 rows (y = 40, 200, 360) and 4 columns (x = 40, 200, 360, 520) of dark squares, each 80
  // pixels wide with 80 pixels between them.
  for (int y = 40; y + 80 <= 480; y += 160) {
    for (int x = 40; x + 80 <= 640; x += 160) {
      cv::rectangle(squares, cv::Rect(x, y, 80, 80), cv::Scalar(30), cv::FILLED);
    }
  }
  cv::Mat image;
  // A zero kernel size lets OpenCV derive it from the sigma. Each halving of the image halves the
  // blur in pixels too: about 6 on level 0, 3 on level 1 and 1.5 on level 2.
  cv::GaussianBlur(squares, image, cv::Size(0, 0), 6.0);
  ORBGridFeature orb(500, 3, 20, kCell, 2.0f);
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  ASSERT_TRUE(orb.Detect(image, cv::Mat(), keypoints, descriptors));
  std::vector<int> perLevel(3, 0);
  for (const cv::KeyPoint& kp : keypoints) ++perLevel[static_cast<size_t>(kp.octave)];
  // The premise of the test: the first level is really empty, so the rows below start with a later
  // level.
  EXPECT_EQ(perLevel[0], 0);
  EXPECT_GT(perLevel[1], 0);
  EXPECT_GT(perLevel[2], 0);
  // An empty level must neither add rows nor shift those of later levels. The loop below confirms
  // this by describing each keypoint again and comparing it with the row of the same index.
  ASSERT_EQ(descriptors.rows, static_cast<int>(keypoints.size()));
  EXPECT_EQ(descriptors.cols, 32);
  const std::vector<cv::Point> pattern = Pattern();
  for (size_t k = 0; k < keypoints.size(); ++k) {
    cv::KeyPoint atLevel = keypoints[k];
    const cv::Point p = LevelPixel(orb, atLevel);
    atLevel.pt = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
    uchar row[32];
    ORBGridFeature::DescribeKeyPoint(atLevel, orb.Pyramid()[static_cast<size_t>(atLevel.octave)],
                                     pattern.data(), row);
    EXPECT_EQ(0, std::memcmp(row, descriptors.ptr<uchar>(static_cast<int>(k)), 32)) << k;
  }
}

// ---- Matching and tracking ------------------------------------------------------------

cv::Mat DescriptorRows(const std::vector<std::vector<int>>& rows) {
  // Bytes not listed stay 0 in every row, so two rows differ only in the bytes a test spells out.
  cv::Mat d(static_cast<int>(rows.size()), 32, CV_8U, cv::Scalar(0));
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t b = 0; b < rows[i].size(); ++b) {
      d.at<uchar>(static_cast<int>(i), static_cast<int>(b)) = static_cast<uchar>(rows[i][b]);
    }
  }
  return d;
}

TEST(OrbGridFeatureTest, MatchWithinRadius) {
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  const std::vector<cv::KeyPoint> query = {cv::KeyPoint(10, 10, 31), cv::KeyPoint(50, 50, 31),
                                           cv::KeyPoint(90, 90, 31)};
  // The radius bounds each axis separately. Train 1 at (12, 9) is 2 across and 1 up from query 0,
  // which is over 2 in a straight line, yet radius 2 accepts it. Train 3 is 3 to the right of
  // query 1 and joins only at radius 3.
  const std::vector<cv::KeyPoint> train = {cv::KeyPoint(10, 10, 31), cv::KeyPoint(12, 9, 31),
                                           cv::KeyPoint(52, 48, 31), cv::KeyPoint(53, 50, 31),
                                           cv::KeyPoint(48, 50, 31)};
  // Byte-wise absolute differences to query 0: 40, 8; to query 1: 64, 16, 16.
  const cv::Mat qd = DescriptorRows({{20}, {100, 100}, {0}});
  const cv::Mat td = DescriptorRows({{60}, {28}, {68, 68}, {100, 116}, {92, 108}});
  struct Case {
    int radius;
    std::vector<std::vector<float>> expected;  // query, train, distance
  };
  const Case cases[] = {
      // Radius 0: only the identical position; queries 1 and 2 have no candidate.
      {0, {{0, 0, 40.0f / 32}}},
      {2, {{0, 1, 8.0f / 32}, {1, 4, 16.0f / 32}}},
      // Train 3 and 4 are equally close in descriptor: the first one found wins.
      {3, {{0, 1, 8.0f / 32}, {1, 3, 16.0f / 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius);
    std::vector<cv::DMatch> matches;
    EXPECT_TRUE(orb.Match(query, train, qd, td, c.radius, matches));
    // Queries without a candidate leave no entry: starting from an empty list, radius 0 gives one
    // match for three queries.
    ASSERT_EQ(matches.size(), c.expected.size());
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_EQ(matches[i].queryIdx, static_cast<int>(c.expected[i][0]));
      EXPECT_EQ(matches[i].trainIdx, static_cast<int>(c.expected[i][1]));
      // The distance is the sum of absolute byte differences divided by the 32 bytes. Query 1
      // against train 4 gives |100 - 92| + |100 - 108| = 16, so 0.5.
      EXPECT_FLOAT_EQ(matches[i].distance, c.expected[i][2]);
      EXPECT_EQ(matches[i].imgIdx, -1);
    }
  }
}

TEST(OrbGridFeatureTest, MatchKeepsEarlierEntriesWithoutCandidate) {
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  const std::vector<cv::KeyPoint> query = {cv::KeyPoint(10, 10, 31), cv::KeyPoint(50, 50, 31)};
  const std::vector<cv::KeyPoint> train = {cv::KeyPoint(10, 10, 31)};
  const cv::Mat qd = DescriptorRows({{1}, {2}});
  const cv::Mat td = DescriptorRows({{4}});
  // Entry 1 comes from an earlier call; query 1 finds nothing, so it stays.
  std::vector<cv::DMatch> matches = {cv::DMatch(7, 7, 3, 1.0f), cv::DMatch(1, 9, 2, 5.0f),
                                     cv::DMatch(4, 4, 4, 4.0f)};
  EXPECT_TRUE(orb.Match(query, train, qd, td, 0, matches));
  // The list is cut to the two queries, so the third earlier entry is gone.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].queryIdx, 0);
  EXPECT_EQ(matches[0].trainIdx, 0);
  EXPECT_EQ(matches[0].imgIdx, 3);  // image index unchanged
  // |1 - 4| = 3 in a single byte, over 32 bytes. Entry 0 is overwritten in all but its image
  // index.
  EXPECT_FLOAT_EQ(matches[0].distance, 3.0f / 32);
  EXPECT_EQ(matches[1].queryIdx, 1);
  EXPECT_EQ(matches[1].trainIdx, 9);
}

TEST(OrbGridFeatureTest, TrackMatchFollowsAShiftAndDropsBorderPoints) {
  const cv::Mat first = LoadGray("left01.jpg");
  // warpAffine takes this as the map from source to target, so content at (x, y) moves to (x + 3,
  // y + 2).
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, 2);
  cv::Mat second;
  cv::warpAffine(first, second, shift, first.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // Textured points inside, and two that move to within 7 pixels of the border.
  const std::vector<cv::KeyPoint> query = {
      cv::KeyPoint(250, 200, 31), cv::KeyPoint(300, 250, 31), cv::KeyPoint(350, 180, 31),
      cv::KeyPoint(first.cols - 9.0f, 240, 31), cv::KeyPoint(240, first.rows - 8.0f, 31)};
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  std::vector<cv::KeyPoint> tracked;
  std::vector<cv::DMatch> matches = {cv::DMatch(9, 9, 9, 9.0f)};
  ASSERT_TRUE(orb.TrackMatch(first, second, query, tracked, matches));
  // One tracked point comes back for each query, including the two that end up near the border.
  // Those two are left out of the matches only: the shift takes them to cols - 6 and rows - 6.
  ASSERT_EQ(tracked.size(), query.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(tracked[i].pt.x, query[i].pt.x + 3, 0.1);
    EXPECT_NEAR(tracked[i].pt.y, query[i].pt.y + 2, 0.1);
  }
  // The new points do not inherit the size 31 of their queries; all five, dropped ones included,
  // carry the same plain field values.
  for (const cv::KeyPoint& kp : tracked) {
    EXPECT_EQ(kp.size, 1.0f);
    EXPECT_EQ(kp.response, 1.0f);
    EXPECT_EQ(kp.octave, 0);
    EXPECT_EQ(kp.class_id, -1);
  }
  ASSERT_EQ(matches.size(), 4u);  // appended after the entry already there
  for (int i = 0; i < 3; ++i) {
    // The offset of 1 skips the earlier entry. Query and train index are equal because tracked
    // runs parallel to query.
    const cv::DMatch& m = matches[static_cast<size_t>(i) + 1];
    EXPECT_EQ(m.queryIdx, i);
    EXPECT_EQ(m.trainIdx, i);
    EXPECT_EQ(m.imgIdx, -1);
    EXPECT_EQ(m.distance, 0.0f);
  }
}

TEST(OrbGridFeatureTest, TrackMatchRefusesEmptyInput) {
  const cv::Mat image = LoadGray("left01.jpg");
  const std::vector<cv::KeyPoint> query = {cv::KeyPoint(250, 200, 31)};
  ORBGridFeature orb(500, 5, 20, kCell, 1.2f);
  // The outputs are given sizes 2 and 1 to show that none of the three refusals touches them.
  std::vector<cv::KeyPoint> tracked(2);
  std::vector<cv::DMatch> matches(1);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(orb.TrackMatch(cv::Mat(), image, query, tracked, matches));
  EXPECT_FALSE(orb.TrackMatch(image, cv::Mat(), query, tracked, matches));
  EXPECT_FALSE(orb.TrackMatch(image, image, {}, tracked, matches));
  EXPECT_EQ(tracked.size(), 2u);
  EXPECT_EQ(matches.size(), 1u);
  // Two of the calls have an empty image, one on each side, and the third has good images but no
  // query points, which has a message of its own.
  EXPECT_EQ(logs.Count("ORBGridFeature TrackMatch() - input image is empty.", 6, kTag), 2u);
  EXPECT_EQ(logs.Count("ORBGridFeature TrackMatch() - query keypoints is empty.", 6, kTag), 1u);
}

}  // namespace
