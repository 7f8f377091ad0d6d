// Board grid organisation on candidate lists: the seed square, growth along
// rows and columns, the origin of the board block, and the numbering.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "features/board_detector.h"

namespace {

using zq::BoardDetector;
using Record = BoardDetector::CornerRecord;

// Candidate rows (x, y, 1-based number) of a lattice origin + i u + j v,
// i < cols, j < rows, listed row by row.
cv::Mat Lattice(cv::Point2f origin, cv::Point2f u, cv::Point2f v, int cols, int rows) {
  cv::Mat corners(0, 3, CV_32F);
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      const cv::Point2f p = origin + static_cast<float>(i) * u + static_cast<float>(j) * v;
      const cv::Mat row = (cv::Mat_<float>(1, 3) << p.x, p.y, corners.rows + 1.0f);
      corners.push_back(row);
    }
  }
  return corners;
}

std::vector<Record> Records(const cv::Mat& corners) {
  std::vector<Record> list;
  for (int i = 0; i < corners.rows; ++i) {
    list.push_back({corners.at<float>(i, 0), corners.at<float>(i, 1), 1.0f});
  }
  return list;
}

cv::Point2f Mean(const std::vector<Record>& list) {
  cv::Point2f m(0, 0);
  for (const Record& r : list) {
    m.x += r.x / list.size();
    m.y += r.y / list.size();
  }
  return m;
}

cv::Point2f At(const BoardDetector::Grid& grid, int row, int col) {
  return cv::Point2f(grid.At(row, col).x, grid.At(row, col).y);
}

// A detector whose reference list is `refs` (left by a detection on a blank
// image) and whose grid half-size is max(w, h) + 2.
void Prepare(BoardDetector& detector, const std::vector<cv::Point2f>& refs) {
  cv::Mat corners;
  detector.DetectCorners(cv::Mat(64, 64, CV_8U, cv::Scalar(0)), corners, refs, 0.15f);
}

// ---- Seed -----------------------------------------------------------------------------

TEST(BoardGridTest, SeedSquare) {
  struct Case {
    const char* name;
    cv::Mat corners;
    bool seeded;
    // Expected cells [G][G], [G][G+1], [G+1][G] when seeded.
    cv::Point2f c0, c1, c2;
  };
  const float a = 35.0f * static_cast<float>(CV_PI) / 180.0f;
  const cv::Point2f u35(40 * std::cos(a), 40 * std::sin(a));
  const cv::Point2f v35(-42 * std::sin(a), 42 * std::cos(a));
  cv::Mat duplicate = Lattice({100, 100}, {40, 0}, {0, 40}, 5, 5);
  // A second candidate 1 pixel from the centre corner (180, 180).
  duplicate.push_back(cv::Mat((cv::Mat_<float>(1, 3) << 181, 180, 26)));
  // Turned 35 degrees, the corner right of the centre moved 1 pixel out, so
  // that the centre's nearest neighbour is the one on its left.
  cv::Mat turned = Lattice({300, 100}, u35, v35, 5, 5);
  turned.at<float>(13, 0) += u35.x / 40;
  turned.at<float>(13, 1) += u35.y / 40;
  const Case cases[] = {
      {"three candidates", Lattice({100, 100}, {40, 0}, {0, 40}, 3, 1), false, {}, {}, {}},
      {"square lattice",
       Lattice({100, 100}, {40, 0}, {0, 40}, 5, 5),
       true,
       {180, 180},
       {220, 180},
       {180, 220}},
      // The duplicate is taken as c1 first, then dropped for the true neighbour.
      {"duplicate next to the centre", duplicate, true, {180, 180}, {220, 180}, {180, 220}},
      // The nearest neighbour (-u) points mostly along y, so the seed is
      // re-formed along the other grid direction (-v), whose x still
      // increases; rows follow +u.
      {"turned 35 degrees", turned, true, cv::Point2f(300, 100) + 2.0f * u35 + 2.0f * v35,
       cv::Point2f(300, 100) + 2.0f * u35 + 1.0f * v35,
       cv::Point2f(turned.at<float>(13, 0), turned.at<float>(13, 1))},
      // Rows 1.6 times as far apart as columns.
      {"sides 1 : 1.6", Lattice({100, 100}, {40, 0}, {0, 64}, 5, 5), false, {}, {}, {}},
      // Sheared by 0.4 rad: the seed's angles are 0.4 from a right angle.
      {"sheared",
       Lattice({100, 100}, {40, 0}, {40 * std::sin(0.4f), 40 * std::cos(0.4f)}, 5, 5),
       false,
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardDetector detector(cv::Size(5, 5), true);
    const int g = detector.GridHalfSize();
    BoardDetector::Grid grid(g);
    std::vector<Record> list = Records(c.corners);
    const cv::Point2f centre = Mean(list);
    ASSERT_EQ(detector.SeedGrid(centre, list, grid), c.seeded);
    if (!c.seeded) continue;
    EXPECT_LT(cv::norm(At(grid, g, g) - c.c0), 1e-3);
    EXPECT_LT(cv::norm(At(grid, g, g + 1) - c.c1), 1e-3);
    EXPECT_LT(cv::norm(At(grid, g + 1, g) - c.c2), 1e-3);
    EXPECT_GT(grid.At(g + 1, g + 1).x, 1.0f);
    EXPECT_EQ(list.size(), static_cast<size_t>(c.corners.rows - 4 - (c.corners.rows == 26)));
  }
}

// ---- Whole organisation -------------------------------------------------------------------

TEST(BoardGridTest, CompleteBoardInRowMajorOrder) {
  // Listed in reverse, to show the order comes from the grid, not the list.
  cv::Mat lattice = Lattice({100, 80}, {40, 2}, {-2, 40}, 9, 6);
  cv::Mat reversed;
  cv::flip(lattice, reversed, 0);
  BoardDetector detector(cv::Size(9, 6), true);
  Prepare(detector, {});
  cv::Mat corners = reversed.clone();
  detector.OrganiseGrid(corners);
  ASSERT_EQ(corners.rows, 54);
  for (int i = 0; i < 54; ++i) {
    EXPECT_EQ(corners.at<float>(i, 0), lattice.at<float>(i, 0)) << i;
    EXPECT_EQ(corners.at<float>(i, 1), lattice.at<float>(i, 1)) << i;
    EXPECT_EQ(corners.at<float>(i, 2), static_cast<float>(i)) << i;
  }
}

TEST(BoardGridTest, NoSeedReleasesTheCorners) {
  BoardDetector detector(cv::Size(9, 6), true);
  Prepare(detector, {});
  cv::Mat corners = Lattice({100, 100}, {40, 0}, {0, 40}, 3, 1);
  detector.OrganiseGrid(corners);
  EXPECT_TRUE(corners.empty());
}

// Growth stops at a missing corner along its line. Cells beyond it are reached
// along the other direction, except in the two seed rows, which only the
// first row pass grows: there the rest of the row stays empty too. With one
// reference point every empty cell of the w x h block is a (0, 0, -1) row.
TEST(BoardGridTest, GapsWithOneReferencePoint) {
  // 9 x 7 corners: the seed square is (row 3, column 4) to (row 4, column 5).
  struct Case {
    const char* name;
    std::vector<int> gaps;
    std::vector<int> placeholders;
  };
  const Case cases[] = {
      {"bottom row and top-right corner", {6 * 9 + 6, 0 * 9 + 8}, {6 * 9 + 6, 0 * 9 + 8}},
      {"second seed row", {4 * 9 + 6}, {4 * 9 + 6, 4 * 9 + 7, 4 * 9 + 8}},
      {"first seed row", {3 * 9 + 2}, {3 * 9 + 0, 3 * 9 + 1, 3 * 9 + 2}},
  };
  const cv::Mat lattice = Lattice({100, 100}, {40, 0}, {0, 40}, 9, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat corners;
    for (int i = 0; i < lattice.rows; ++i) {
      if (std::find(c.gaps.begin(), c.gaps.end(), i) == c.gaps.end()) {
        corners.push_back(lattice.row(i));
      }
    }
    BoardDetector detector(cv::Size(9, 7), true);
    Prepare(detector, {cv::Point2f(0, 0)});
    detector.OrganiseGrid(corners);
    ASSERT_EQ(corners.rows, 63);
    for (int i = 0; i < 63; ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i);
      const bool empty =
          std::find(c.placeholders.begin(), c.placeholders.end(), i) != c.placeholders.end();
      EXPECT_EQ(corners.at<float>(i, 0), empty ? 0.0f : lattice.at<float>(i, 0));
      EXPECT_EQ(corners.at<float>(i, 1), empty ? 0.0f : lattice.at<float>(i, 1));
      EXPECT_EQ(corners.at<float>(i, 2), empty ? -1.0f : static_cast<float>(i));
    }
  }
}

TEST(BoardGridTest, ReferenceSeedNumbersFromTheMarker) {
  // Board corners at (100 + 30 c, 100 + 30 r); markers at the square centres
  // (235, 235) and (265, 265): their midpoint is the corner (250, 250).
  cv::Mat corners = Lattice({100, 100}, {30, 0}, {0, 30}, 11, 11);
  BoardDetector detector(cv::Size(23, 31), true);
  Prepare(detector, {{235, 235}, {265, 265}, {295, 235}});
  ASSERT_EQ(detector.Mode(), 2);
  ASSERT_EQ(detector.MarkerId(), 309);
  detector.OrganiseGrid(corners);
  ASSERT_EQ(corners.rows, 121);
  for (int i = 0; i < corners.rows; ++i) {
    const float x = corners.at<float>(i, 0);
    const float y = corners.at<float>(i, 1);
    const int c = static_cast<int>(std::lround((x - 100) / 30));
    const int r = static_cast<int>(std::lround((y - 100) / 30));
    // (280, 250) is corner (c 6, r 5) and carries 309; +1 per column, +23 per row.
    EXPECT_EQ(corners.at<float>(i, 2), 309.0f + (c - 6) + 23.0f * (r - 5)) << x << ", " << y;
  }
}

TEST(BoardGridTest, ReferenceSeedFailsFarFromTheMarkers) {
  cv::Mat corners = Lattice({100, 100}, {30, 0}, {0, 30}, 5, 5);
  BoardDetector detector(cv::Size(23, 31), true);
  Prepare(detector, {{635, 635}, {665, 665}, {695, 635}});
  detector.OrganiseGrid(corners);
  EXPECT_TRUE(corners.empty());
}

// Mode 2 set without a detection leaves no reference list to seed from; a
// board size below 1 leaves no grid. Either way there is no seed.
TEST(BoardGridTest, NoReferenceListOrNoGrid) {
  BoardDetector detector(cv::Size(23, 31), true);
  detector.SetMarkerReference({235, 235}, {265, 265}, 309);
  cv::Mat corners = Lattice({100, 100}, {30, 0}, {0, 30}, 11, 11);
  detector.OrganiseGrid(corners);
  EXPECT_TRUE(corners.empty());

  BoardDetector negative(cv::Size(-5, -5), true);
  Prepare(negative, {});
  ASSERT_LT(negative.GridHalfSize(), 1);
  corners = Lattice({100, 100}, {30, 0}, {0, 30}, 11, 11);
  negative.OrganiseGrid(corners);
  EXPECT_TRUE(corners.empty());
}

// ---- Cells, origin and numbering -----------------------------------------------------------

TEST(BoardGridTest, CornerId) {
  BoardDetector detector(cv::Size(23, 31), true);  // G = 33
  struct Case {
    int marker, row, col, id;
  };
  const Case cases[] = {
      {309, 33, 34, 309}, {309, 33, 35, 310}, {309, 34, 34, 332},        {309, 32, 33, 285},
      {751, 33, 34, 751}, {1, 33, 33, 0},     {0, 33, 34, 34 + 67 * 33}, {-4, 2, 5, 5 + 67 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "marker " << c.marker << " cell " << c.row << ", " << c.col);
    detector.SetMarkerReference({0, 0}, {2, 2}, c.marker);
    EXPECT_EQ(detector.CornerId(c.row, c.col), c.id);
  }
  EXPECT_EQ(detector.ReferenceCentre(), cv::Point2f(1, 1));
  EXPECT_EQ(detector.Mode(), 2);
}

// Fills a w x h block of cells from (row0, col0).
BoardDetector::Grid Block(int g, int row0, int col0, int w, int h) {
  BoardDetector::Grid grid(g);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) grid.At(row0 + r, col0 + c) = {10.0f + c, 10.0f + r, 1.0f};
  }
  return grid;
}

TEST(BoardGridTest, FindGridOrigin) {
  // A 9 x 6 block from row 8, column 5 of a grid with G = 11 (n = 22).
  struct Case {
    const char* name;
    std::vector<cv::Point2f> refs;
  };
  const Case cases[] = {
      {"no reference: runs of 9 and 6", {}},
      {"one reference, scanned forwards: runs of 3", {{3, 4}}},
      // Backwards in both directions from row 0: the scan meets the block's
      // far corner (row 13, column 13) first and steps back by h - 1, w - 1.
      {"one reference, scanned backwards", {{-3, -4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardDetector detector(cv::Size(9, 6), true);
    Prepare(detector, c.refs);
    ASSERT_EQ(detector.GridHalfSize(), 11);
    const BoardDetector::Grid grid = Block(detector.GridHalfSize(), 8, 5, 9, 6);
    cv::Point origin(-1, -1);
    EXPECT_TRUE(detector.FindGridOrigin(grid, origin));
    EXPECT_EQ(origin, cv::Point(5, 8));  // (column, row)
  }
  BoardDetector detector(cv::Size(9, 6), true);
  Prepare(detector, {});
  // A block one column short has no run of 9.
  const BoardDetector::Grid shortBlock = Block(detector.GridHalfSize(), 8, 5, 8, 6);
  cv::Point origin(-1, -1);
  EXPECT_FALSE(detector.FindGridOrigin(shortBlock, origin));
  EXPECT_EQ(origin, cv::Point(0, 0));
}

TEST(BoardGridTest, ExtendLine) {
  const Record previous{100, 100, 0};
  const Record current{140, 100, 0};
  struct Case {
    const char* name;
    std::vector<Record> list;
    Record previous, current;
    bool found;
    cv::Point2f target;
    float index;
  };
  const Case cases[] = {
      {"nearest to the prediction",
       {{300, 300, 1}, {183, 104, 1}, {176, 98, 1}},
       previous,
       current,
       true,
       {176, 98},
       2},
      // 0.4 rad off the line.
      {"outside the angle", {{177, 100 + 40 * std::tan(0.4f), 1}}, previous, current, false, {}, 0},
      // Beyond 1.5 x 40 from the current corner in x.
      {"outside the box", {{201, 100, 1}}, previous, current, false, {}, 0},
      {"previous at x 0", {{180, 100, 1}}, {0, 100, 0}, current, false, {}, 0},
      {"current at the origin", {{180, 100, 1}}, previous, {0.5f, 0.5f, 0}, false, {}, 0},
      {"empty list", {}, previous, current, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> list = c.list;
    Record target{5, 5, 5};
    BoardDetector::ExtendLine(c.previous, c.current, list, target);
    if (c.found) {
      EXPECT_EQ(cv::Point2f(target.x, target.y), c.target);
      EXPECT_EQ(target.z, c.index);
      EXPECT_EQ(list.size(), c.list.size() - 1);
    } else {
      EXPECT_EQ(target.x, 0.0f);
      EXPECT_EQ(target.y, 0.0f);
      EXPECT_EQ(target.z, 0.0f);
      EXPECT_EQ(list.size(), c.list.size());
    }
  }
}

TEST(BoardGridTest, TakeNearest) {
  std::vector<Record> list = {{10, 0, 1}, {0, 10, 2}, {9000, 0, 3}};
  Record out;
  // Equal distances: the earliest wins.
  BoardDetector::TakeNearest({0, 0}, list, out);
  EXPECT_EQ(out.z, 1.0f);
  BoardDetector::TakeNearest({0, 0}, list, out);
  EXPECT_EQ(out.z, 2.0f);
  // 9000 away: never taken.
  BoardDetector::TakeNearest({0, 0}, list, out);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  EXPECT_EQ(list.size(), 1u);
}

TEST(BoardGridTest, VectorAngleClamp) {
  EXPECT_FLOAT_EQ(BoardDetector::VectorAngle({1, 0}, {0, 1}), static_cast<float>(CV_PI / 2));
  EXPECT_FLOAT_EQ(BoardDetector::VectorAngle({1, 0}, {3, 0}), std::acos(0.99999f));
  EXPECT_FLOAT_EQ(BoardDetector::VectorAngle({1, 0}, {-3, 0}), std::acos(-0.99999f));
  EXPECT_FLOAT_EQ(BoardDetector::PointDistance({1, 1}, {4, 5}), 5.0f);
}

}  // namespace
