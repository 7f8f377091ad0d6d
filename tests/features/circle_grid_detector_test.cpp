// Marker circle detection: candidates, the triangle that orders a group, the
// pattern codes, and the centres against cv::findCirclesGrid.

#include "features/circle_grid_detector.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "board_images.h"

namespace {

using zq::CircleGridDetector;

std::vector<cv::Point2f> Grid(int cols, int rows, cv::Point2f centre, float step, float angle) {
  std::vector<cv::Point2f> points;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float gx = step * (x - (cols - 1) / 2.0f);
      const float gy = step * (y - (rows - 1) / 2.0f);
      points.emplace_back(centre.x + gx * std::cos(angle) - gy * std::sin(angle),
                          centre.y + gx * std::sin(angle) + gy * std::cos(angle));
    }
  }
  return points;
}

cv::Mat Circles(const std::vector<cv::Point2f>& centres, float radius = 12.0f) {
  return boardtest::DrawBoard(boardtest::CirclesOnly(centres, radius));
}

// Index of the point of `set` within `tolerance` of p, or -1.
int Near(const std::vector<cv::Point2f>& set, const cv::Point2f& p, double tolerance) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (cv::norm(set[i] - p) <= tolerance) return static_cast<int>(i);
  }
  return -1;
}

// ---- Detect ------------------------------------------------------------------------

TEST(CircleGridDetectorTest, EmptyImageLeavesTheOrigin) {
  CircleGridDetector detector;
  std::vector<cv::Point2f> centres(3, cv::Point2f(5, 5));
  EXPECT_EQ(detector.Detect(cv::Mat(), centres, 0), -1);
  ASSERT_EQ(centres.size(), 1u);
  EXPECT_EQ(centres[0], cv::Point2f(0, 0));
}

// Four black circles on a background of 36 and 35, mixed so that the grey
// mean is exactly `mean`.
cv::Mat FourCirclesWithMean(double mean) {
  cv::Mat image = Circles({{300, 200}, {340, 240}, {300, 280}, {400, 300}});
  const cv::Mat light = image > 100;
  image.setTo(0);
  image.setTo(36, light);
  const double target = mean * static_cast<double>(image.total());
  int excess = static_cast<int>(cv::sum(image)[0] - target);
  for (int i = 0; excess > 0 && i < static_cast<int>(image.total()); ++i) {
    uchar& v = image.at<uchar>(i / image.cols, i % image.cols);
    if (v == 36) {
      v = 35;
      --excess;
    }
  }
  EXPECT_NEAR(cv::mean(image)[0], mean, 1e-9);
  return image;
}

TEST(CircleGridDetectorTest, DarkImageThreshold) {
  CircleGridDetector detector;
  std::vector<cv::Point2f> centres;
  EXPECT_EQ(detector.Detect(FourCirclesWithMean(34.9), centres, 0), -1);
  EXPECT_TRUE(centres.empty());
  EXPECT_EQ(detector.Detect(FourCirclesWithMean(35.0), centres, 0), 4);
  EXPECT_EQ(centres.size(), 4u);
}

TEST(CircleGridDetectorTest, GroupsThatAreNoPattern) {
  struct Case {
    const char* name;
    std::vector<cv::Point2f> circles;
    int expected;
  };
  const Case cases[] = {
      {"three circles", {{300, 200}, {340, 240}, {300, 280}}, 0},
      {"five circles", {{300, 200}, {340, 240}, {300, 280}, {400, 300}, {450, 150}}, 0},
      {"nine circles, four expected", Grid(3, 3, {320, 240}, 60, 0), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CircleGridDetector detector;
    std::vector<cv::Point2f> centres(2);
    EXPECT_EQ(detector.Detect(Circles(c.circles), centres, c.expected), -1);
    EXPECT_TRUE(centres.empty());
  }
}

TEST(CircleGridDetectorTest, TriangleOrdersTheGroup) {
  // Right angle at (340, 240); hypotenuse from (300, 200) to (300, 280).
  // (300, 280) lies a quarter turn from the corner, seen from the hypotenuse
  // midpoint, so it comes first.
  CircleGridDetector detector;
  std::vector<cv::Point2f> centres;
  EXPECT_EQ(detector.Detect(Circles({{300, 200}, {340, 240}, {300, 280}, {400, 300}}), centres, 0),
            4);
  const std::vector<cv::Point2f> expected = {{300, 280}, {340, 240}, {300, 200}, {400, 300}};
  ASSERT_EQ(centres.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_LT(cv::norm(centres[i] - expected[i]), 0.1) << i;
  }
}

// Our centres and their order against cv::findCirclesGrid (symmetric grid,
// clustering) on the same images; cv::findCirclesGrid finds 2 x 2 and 3 x 3
// grids, the groups the board markers use.
TEST(CircleGridDetectorTest, CentresAgreeWithFindCirclesGrid) {
  struct Case {
    const char* name;
    cv::Size grid;
    std::vector<cv::Point2f> circles;
    int code;
    // Our order as indices into `circles`.
    std::vector<int> order;
  };
  const Case cases[] = {
      {"3 x 3", {3, 3}, Grid(3, 3, {310, 240}, 60, 0.05f), 3, {2, 1, 4, 7, 6, 3, 0, 5, 8}},
      {"3 x 3 turned", {3, 3}, Grid(3, 3, {320, 240}, 60, 0.3f), 3, {4, 5, 2, 1, 0, 3, 8, 7, 6}},
      {"3 x 3 turned back",
       {3, 3},
       Grid(3, 3, {330, 250}, 50, -0.4f),
       3,
       {4, 5, 2, 1, 0, 3, 8, 7, 6}},
      {"2 x 2", {2, 2}, Grid(2, 2, {320, 240}, 80, 0), 4, {0, 2, 3, 1}},
      {"2 x 2 turned", {2, 2}, Grid(2, 2, {300, 260}, 90, 0.4f), 4, {1, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<cv::Point2f>& truth = c.circles;
    const cv::Mat image = Circles(c.circles);

    CircleGridDetector detector;
    std::vector<cv::Point2f> ours;
    const int code = detector.Detect(image, ours, 0);
    std::vector<cv::Point2f> peer;
    ASSERT_TRUE(cv::findCirclesGrid(image, c.grid, peer,
                                    cv::CALIB_CB_SYMMETRIC_GRID | cv::CALIB_CB_CLUSTERING));
    ASSERT_EQ(ours.size(), peer.size());
    EXPECT_EQ(code, c.code);
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(Near(truth, ours[i], 1.0), c.order[i]) << "centre " << i;
    }
    double worstPeer = 0.0;
    double worstTruth = 0.0;
    for (const cv::Point2f& p : ours) {
      const int k = Near(peer, p, 1.0);
      ASSERT_GE(k, 0) << "(" << p.x << ", " << p.y << ") not found by cv::findCirclesGrid";
      worstPeer = std::max(worstPeer, cv::norm(peer[static_cast<size_t>(k)] - p));
      worstTruth =
          std::max(worstTruth, cv::norm(truth[static_cast<size_t>(Near(truth, p, 1.0))] - p));
    }
    // Stated tolerance: 0.25 pixel from cv::findCirclesGrid and from the drawn
    // centres (one threshold's contour ellipse against OpenCV's blob centroids
    // over many thresholds; measured up to 0.16 and 0.15).
    EXPECT_LT(worstPeer, 0.25);
    EXPECT_LT(worstTruth, 0.25);
    RecordProperty(std::string(c.name) + " max to findCirclesGrid", std::to_string(worstPeer));
  }
}

// The lines of the classification compare atan angles without wrap-around at
// the vertical: in an exactly axis-aligned 3 x 3 group a vertical line seen
// in the two directions gives +pi/2 and -pi/2, no point counts, and the nine
// circles fit no pattern.
TEST(CircleGridDetectorTest, AxisAlignedNineFitNoPattern) {
  CircleGridDetector detector;
  std::vector<cv::Point2f> centres;
  EXPECT_EQ(detector.Detect(Circles(Grid(3, 3, {310, 240}, 60, 0)), centres, 0), -3);
  EXPECT_TRUE(centres.empty());
}

// ---- Candidates ----------------------------------------------------------------------

TEST(CircleGridDetectorTest, Candidates) {
  struct Case {
    const char* name;
    void (*draw)(cv::Mat&);
    size_t expected;
  };
  const Case cases[] = {
      {"clean circle",
       [](cv::Mat& m) {
         cv::circle(m, {200, 200}, 15, 255, cv::FILLED);
       },
       1},
      // Radius 2: fewer than 10 contour points.
      {"tiny circle",
       [](cv::Mat& m) {
         cv::circle(m, {200, 200}, 2, 255, cv::FILLED);
       },
       0},
      // Circularity (8a)^2 / (3a^2 4 pi) = 1.70.
      {"3:1 bar", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(150, 190, 90, 30), 255, cv::FILLED); },
       0},
      // A 2:1 ellipse passes the circularity test but not the aspect test.
      {"2:1 ellipse",
       [](cv::Mat& m) {
         cv::ellipse(m, {200, 200}, {30, 15}, 0, 0, 360, 255, cv::FILLED);
       },
       0},
      // Neither the ring nor its hole has a set centre pixel.
      {"ring",
       [](cv::Mat& m) {
         cv::circle(m, {200, 200}, 15, 255, 5);
       },
       0},
      // Circle joined to a bar: one contour, no longer round.
      {"circle touching a bar",
       [](cv::Mat& m) {
         cv::circle(m, {200, 200}, 15, 255, cv::FILLED);
         cv::rectangle(m, cv::Rect(214, 196, 60, 8), 255, cv::FILLED);
       },
       0},
      {"circle at the border",
       [](cv::Mat& m) {
         cv::circle(m, {16, 200}, 15, 255, cv::FILLED);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat mask(400, 400, CV_8U, cv::Scalar(0));
    c.draw(mask);
    std::vector<cv::Point2f> centres(4);
    CircleGridDetector::FindCircleCandidates(mask, centres);
    EXPECT_EQ(centres.size(), c.expected);
  }
}

TEST(CircleGridDetectorTest, IsolatedBlob) {
  cv::Mat mask(100, 100, CV_8U, cv::Scalar(0));
  cv::circle(mask, {50, 50}, 10, 255, cv::FILLED);
  const cv::RotatedRect blob({50, 50}, {21, 21}, 0);
  EXPECT_TRUE(CircleGridDetector::IsIsolatedBlob(mask, blob));

  struct Case {
    const char* name;
    cv::RotatedRect ellipse;
    bool withNeighbour;
  };
  const Case cases[] = {
      {"aspect 1.3", cv::RotatedRect({50, 50}, {26, 20}, 0), false},
      {"box 2 pixels from the left edge", cv::RotatedRect({12, 50}, {20, 20}, 0), false},
      {"box past the bottom edge", cv::RotatedRect({50, 95}, {20, 20}, 0), false},
      {"centre outside the mask", cv::RotatedRect({-40, -40}, {20, 20}, 0), false},
      {"centre pixel clear", cv::RotatedRect({20, 80}, {20, 20}, 0), false},
      {"frame touches another blob", blob, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat m = mask.clone();
    if (c.withNeighbour) cv::rectangle(m, cv::Rect(61, 44, 20, 4), 255, cv::FILLED);
    EXPECT_FALSE(CircleGridDetector::IsIsolatedBlob(m, c.ellipse));
  }
}

// ---- Selection and classification ------------------------------------------------------

TEST(CircleGridDetectorTest, SelectPattern) {
  struct Case {
    const char* name;
    std::vector<cv::Point2f> candidates;
    int expectedCount;
    int result;
    std::vector<cv::Point2f> selected;
  };
  const Case cases[] = {
      {"right isosceles first",
       {{300, 200}, {340, 240}, {300, 280}, {400, 300}},
       0,
       1,
       {{300, 280}, {340, 240}, {300, 200}, {400, 300}}},
      {"fewer than four", {{300, 200}, {340, 240}, {300, 280}}, 0, 0, {}},
      {"expected more than found", {{300, 200}, {340, 240}, {300, 280}, {400, 300}}, 5, 0, {}},
      {"expected count not met", {{300, 200}, {340, 240}, {300, 280}, {400, 300}}, 3, 0, {}},
      // The first three chain points lie on a line.
      {"no right angle", {{300, 240}, {340, 240}, {380, 240}, {400, 300}}, 0, 0, {}},
      // Chain (100, 100), (106, 108), (108, 106): two sides of 10, none strictly
      // the longest, so the triangle is left out and only the fourth point stays.
      // The chain stops where no point is left within reach (10000).
      {"point out of reach",
       {{100, 100}, {130, 130}, {160, 100}, {30000, 100}},
       0,
       1,
       {{100, 100}, {130, 130}, {160, 100}}},
      {"no strictly longest side",
       {{100, 100}, {106, 108}, {108, 106}, {60, 80}},
       0,
       1,
       {{60, 80}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Point2f> selected(2);
    EXPECT_EQ(CircleGridDetector::SelectPattern(c.candidates, selected, c.expectedCount), c.result);
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(CircleGridDetectorTest, ClassifyPattern) {
  // p0 (0, 0), p1 (10, 0), p2 (0, 10): line 1 runs through p1 and line 2
  // through p2, both parallel to p0 p1.
  const std::vector<cv::Point2f> base = {{0, 0}, {10, 0}, {0, 10}};
  struct Case {
    const char* name;
    std::vector<cv::Point2f> more;
    int code;
  };
  const std::vector<cv::Point2f> far = {{200, 200}, {300, 300}, {400, 400}, {500, 500}, {600, 600}};
  std::vector<cv::Point2f> nineOnLineOne = {{20, 0}};
  nineOnLineOne.insert(nineOnLineOne.end(), far.begin(), far.end());
  const Case cases[] = {
      {"one on line 1, four points", {{20, 0}}, 4},
      {"one on line 1, nine points", nineOnLineOne, -3},
      {"one on each line", {{20, 0}, {10, 10}}, 1},
      {"two on each line", {{20, 0}, {30, 0}, {10, 10}, {20, 10}}, 2},
      {"two on line 2, one on line 1", {{20, 0}, {10, 10}, {20, 10}}, 3},
      // Beyond 4 |p1 - p0| from p1.
      {"too far along line 1", {{60, 0}}, 4},
  };
  EXPECT_EQ(CircleGridDetector::ClassifyPattern(base), -2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<cv::Point2f> points = base;
    points.insert(points.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(CircleGridDetector::ClassifyPattern(points), c.code);
  }
}

TEST(CircleGridDetectorTest, SortByDistanceFromMeanIsStable) {
  // Mean (0, 0): distances 2, 1, 2, 1, 1.41.
  const std::vector<cv::Point2f> points = {{2, 0}, {0, 1}, {0, -2}, {-1, 0}, {-1, 1}};
  std::vector<cv::Point2f> sorted(1);
  EXPECT_EQ(CircleGridDetector::SortByDistanceFromMean(points, sorted, 0), 1);
  const std::vector<cv::Point2f> expected = {{0, 1}, {-1, 0}, {-1, 1}, {2, 0}, {0, -2}};
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(CircleGridDetector::SortByDistanceFromMean(points, sorted, 3), 1);
  EXPECT_EQ(sorted, std::vector<cv::Point2f>(expected.begin(), expected.begin() + 3));
}

TEST(CircleGridDetectorTest, GeometryHelpers) {
  std::vector<cv::Point2f> points = {{10, 0}, {3, 4}, {0, 2}, {3, 4}};
  cv::Point2f out(-1, -1);
  CircleGridDetector::TakeExtreme({0, 0}, points, out, true);
  EXPECT_EQ(out, cv::Point2f(0, 2));
  CircleGridDetector::TakeExtreme({0, 0}, points, out, false);
  EXPECT_EQ(out, cv::Point2f(10, 0));
  EXPECT_EQ(points.size(), 2u);
  std::vector<cv::Point2f> none;
  CircleGridDetector::TakeExtreme({0, 0}, none, out, true);
  EXPECT_EQ(out, cv::Point2f(10, 0));

  EXPECT_TRUE(CircleGridDetector::IsQuarterTurn({300, 280}, {340, 240}, {300, 200}));
  EXPECT_FALSE(CircleGridDetector::IsQuarterTurn({300, 200}, {340, 240}, {300, 280}));
  EXPECT_FLOAT_EQ(CircleGridDetector::LineAngle({1, 1}, {0, 0}), static_cast<float>(CV_PI / 4));
  EXPECT_FLOAT_EQ(CircleGridDetector::LineAngle({3, 3}, {3, 3}), static_cast<float>(CV_PI / 4));
  const cv::Point2f turned = CircleGridDetector::RotatePoint({1, 0}, static_cast<float>(CV_PI / 2));
  EXPECT_NEAR(turned.x, 0, 1e-6);
  EXPECT_NEAR(turned.y, 1, 1e-6);
  // Cosine clamped to 0.9999 for parallel vectors.
  EXPECT_FLOAT_EQ(CircleGridDetector::VectorAngle({1, 0}, {2, 0}), std::acos(0.9999f));
  EXPECT_FLOAT_EQ(CircleGridDetector::PointDistance({0, 0}, {3, 4}), 5.0f);
}

}  // namespace
