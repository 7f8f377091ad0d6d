// Board grid organisation: a seed square near the middle of the board, growth
// along rows and columns from the two corners before each next one, and the
// ordered, numbered read-out of the grid.

#include <algorithm>
#include <cmath>

#include "features/board_detector.h"

namespace zq {

namespace {

// 32-bit cosine of a quarter turn.
constexpr float kQuarterTurnCos = -4.371139e-8f;
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kNearestStart = 8000.0f;
// About 20 degrees in radians: how far the next corner of a line may stray from the line's
// direction.
constexpr float kLineAngleLimit = 0.35f;
constexpr double kRightAngle = 1.5707963267948966;
constexpr float kRightAngleTolerance = 0.35f;
constexpr float kMaxCoordinate = 10000.0f;

cv::Point2f Position(const BoardDetector::CornerRecord& r) { return cv::Point2f(r.x, r.y); }

cv::Point2f QuarterTurn(const cv::Point2f& d) {
  return cv::Point2f(d.x * kQuarterTurnCos - d.y, d.x + d.y * kQuarterTurnCos);
}

float Length(const cv::Point2f& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

bool HasCoordinateBelowOne(const BoardDetector::CornerRecord& r) {
  return r.x < 1.0f || r.y < 1.0f;
}

}  // namespace

BoardDetector::Grid::Grid(int halfSize)
    : side_(std::max(0, 2 * halfSize + 1)),
      cells_(static_cast<size_t>(side_) * static_cast<size_t>(side_)) {}

float BoardDetector::PointDistance(const cv::Point2f& a, const cv::Point2f& b) {
  return Length(a - b);
}

// Unsigned angle in radians. The small term in the divisor keeps a zero vector from dividing by
// zero, and the clamp keeps rounding from pushing the cosine outside the domain of acos.
float BoardDetector::VectorAngle(const cv::Point2f& a, const cv::Point2f& b) {
  float cosine = (a.x * b.x + a.y * b.y) / (Length(a) * Length(b) + 1e-7f);
  cosine = std::min(0.99999f, std::max(-0.99999f, cosine));
  return std::acos(cosine);
}

// Moves the nearest entry from the list into `out`, so that one candidate cannot fill two cells;
// on a tie the earlier entry wins. With nothing closer than 8000 pixels `out` stays a zero record,
// which reads as an empty cell.
void BoardDetector::TakeNearest(const cv::Point2f& probe, std::vector<CornerRecord>& list,
                                CornerRecord& out) {
  out = CornerRecord();
  float best = kNearestStart;
  size_t found = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    const float d = PointDistance(probe, Position(list[i]));
    if (d < best) {
      best = d;
      found = i;
    }
  }
  if (found == list.size()) return;
  out = list[found];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(found));
}

// Builds the first square from the candidate nearest `centre` and its nearest neighbour, whose
// spacing h is the step for the remaining lookups. Candidates taken out are not put back on
// failure, so the list is incomplete after false.
bool BoardDetector::SeedGrid(const cv::Point2f& centre, std::vector<CornerRecord>& list,
                             Grid& grid) const {
  if (list.size() < 4) return false;
  CornerRecord c0, c1, c2, c3;
  TakeNearest(centre, list, c0);
  TakeNearest(Position(c0), list, c1);
  if (HasCoordinateBelowOne(c0) || HasCoordinateBelowOne(c1)) return false;

  float h = PointDistance(Position(c1), Position(c0));
  if (h < 2.0f) {  // a duplicate of c0: take the next one
    TakeNearest(Position(c0), list, c1);
    h = PointDistance(Position(c1), Position(c0));
  }
  cv::Point2f d = (Position(c1) - Position(c0)) / h;
  // The neighbour lies more than 30 degrees off the horizontal. With c0 (100, 100) and c1 (100,
  // 120), d is (0, 1), its turn (-1, 0) and the probe (80, 100). c1 goes back into the list
  // because the square still needs it: here it returns as c3.
  if (std::fabs(d.y) > 0.5f) {
    // Seed along the perpendicular grid direction instead.
    list.push_back(c1);
    d = QuarterTurn(d);
    TakeNearest(Position(c0) + h * d, list, c1);
  }
  // Keeps c1 to the right of c0, so that columns rise with x and the quarter turn points to the
  // next row down.
  if (d.x < 0.0f) {
    std::swap(c0, c1);
    d = -d;
  }
  const cv::Point2f q = QuarterTurn(d);
  TakeNearest(Position(c0) + h * q, list, c2);
  if (HasCoordinateBelowOne(c2)) return false;
  TakeNearest(Position(c1) + h * q, list, c3);
  if (HasCoordinateBelowOne(c3)) return false;

  // The quadrilateral c0, c1, c3, c2 must be close to a square.
  const cv::Point2f p0 = Position(c0), p1 = Position(c1), p2 = Position(c2), p3 = Position(c3);
  const float sides[4] = {PointDistance(p0, p1), PointDistance(p1, p3), PointDistance(p3, p2),
                          PointDistance(p2, p0)};
  const float angles[4] = {VectorAngle(p1 - p0, p2 - p0), VectorAngle(p0 - p1, p3 - p1),
                           VectorAngle(p1 - p3, p2 - p3), VectorAngle(p0 - p2, p3 - p2)};
  for (int i = 0; i < 4; ++i) {
    const float s = sides[i];
    const float t = sides[(i + 1) % 4];
    if (std::fabs(s - t) > 0.5f * std::min(s, t)) return false;
    if (std::fabs(static_cast<double>(angles[i]) - kRightAngle) >
        static_cast<double>(kRightAngleTolerance)) {
      return false;
    }
  }

  const int g = grid_half_;
  grid.At(g, g) = c0;
  grid.At(g, g + 1) = c1;
  grid.At(g + 1, g + 1) = c3;
  grid.At(g + 1, g) = c2;
  return true;
}

// Takes the direction from the first to the second reference point as the diagonal of a grid
// square, so its sides lie 45 degrees to either side. reference_centre_ must already be set for
// these points.
bool BoardDetector::SeedGridFromReference(std::vector<CornerRecord>& list, Grid& grid) const {
  if (list.size() < 4 || reference_points_.size() < 2) return false;
  const cv::Point2f& p0 = reference_points_[0];
  const cv::Point2f& p1 = reference_points_[1];
  const cv::Point2f& m = reference_centre_;
  const float l = PointDistance(p1, p0);
  if (!(l > 0.0f) || !std::isfinite(l)) return false;
  // The three probes lie equally far from the origin, though a square's far corner is 1.41 times
  // as distant as its neighbours. With sides of l that corner is about 0.41 * l off its probe,
  // still within this limit.
  const float tolerance = 0.45f * l;
  const cv::Point2f u = (p1 - p0) / l;
  const cv::Point2f a = cv::Point2f(u.x + u.y, u.y - u.x) * kHalfSqrt2;  // u turned by -45 deg
  const cv::Point2f b = cv::Point2f(u.x - u.y, u.x + u.y) * kHalfSqrt2;  // u turned by +45 deg

  CornerRecord c00, c01, c11, c10;
  TakeNearest(m, list, c00);
  if (PointDistance(Position(c00), m) > tolerance) return false;
  const cv::Point2f origin = Position(c00);
  const struct {
    cv::Point2f direction;
    CornerRecord* out;
  } probes[3] = {{a, &c01}, {u, &c11}, {b, &c10}};
  for (const auto& probe : probes) {
    const cv::Point2f at = origin + l * probe.direction;
    TakeNearest(at, list, *probe.out);
    if (PointDistance(Position(*probe.out), at) > tolerance) return false;
  }

  const int g = grid_half_;
  grid.At(g, g) = c00;
  grid.At(g, g + 1) = c01;
  grid.At(g + 1, g + 1) = c11;
  grid.At(g + 1, g) = c10;
  return true;
}

// Predicts the next corner at current + (current - previous): (100, 100) and (120, 101) give the
// probe (140, 102). `target` is cleared before the other records are read, so it must be a
// different cell from both; it stays empty if no candidate fits.
void BoardDetector::ExtendLine(const CornerRecord& previous, const CornerRecord& current,
                               std::vector<CornerRecord>& list, CornerRecord& target) {
  target = CornerRecord();
  const cv::Point2f p = Position(previous);
  const cv::Point2f c = Position(current);
  if (list.empty() || p.x == 0.0f || c.x == 0.0f || Length(p) < 1.0f || Length(c) < 1.0f) return;

  const cv::Point2f d = c - p;
  const float box = 1.5f * Length(d);
  std::vector<CornerRecord> candidates;
  for (size_t i = 0; i < list.size(); ++i) {
    const cv::Point2f k = Position(list[i]);
    if (std::fabs(k.x - c.x) <= box && std::fabs(k.y - c.y) <= box &&
        VectorAngle(k - c, d) < kLineAngleLimit) {
      // z carries the position in `list`, because TakeNearest removes from this temporary copy and
      // the original has to be erased separately.
      candidates.push_back({k.x, k.y, static_cast<float>(i)});
    }
  }
  CornerRecord chosen;
  TakeNearest(c + d, candidates, chosen);
  if (!(chosen.x > 1.0f)) return;
  const long index = lrintf(chosen.z);
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  target = chosen;
  list.erase(list.begin() + index);
}

// Works outwards from the seed, since a new cell needs the two cells before it. Rows g and g + 1
// come first, the columns then grow from that pair, and a last sweep over the rows fills gaps
// using cells the columns added. Filled cells are not overwritten.
void BoardDetector::GrowGrid(std::vector<CornerRecord>& list, Grid& grid) const {
  const int g = grid_half_;
  if (g < 3) return;
  auto rowPass = [&](int r) {
    // With g = 33, t ends at 30, so the row reaches column 65 on the right and column 2 on the
    // left, inside the 2 * g columns that CollectGrid reads.
    for (int t = 0; t <= g - 3; ++t) {
      if (grid.At(r, g + t + 2).x < 1.0f && grid.At(r, g + t + 1).x > 1.0f) {
        ExtendLine(grid.At(r, g + t), grid.At(r, g + t + 1), list, grid.At(r, g + t + 2));
      }
      if (grid.At(r, g - t - 1).x < 1.0f && grid.At(r, g - t).x > 1.0f) {
        ExtendLine(grid.At(r, g - t + 1), grid.At(r, g - t), list, grid.At(r, g - t - 1));
      }
    }
  };
  rowPass(g);
  rowPass(g + 1);
  for (int t = 0; t <= g - 3; ++t) {
    for (int k = 0; k < 2 * g; ++k) {
      if (grid.At(g + t + 2, k).x < 1.0f) {
        ExtendLine(grid.At(g + t, k), grid.At(g + t + 1, k), list, grid.At(g + t + 2, k));
      }
      if (grid.At(g - t - 1, k).x < 1.0f) {
        ExtendLine(grid.At(g - t + 1, k), grid.At(g - t, k), list, grid.At(g - t - 1, k));
      }
    }
  }
  for (int r = 0; r < 2 * g; ++r) rowPass(r);
}

// Looks for a filled cell that starts an unbroken run along both its row and its column. Without
// reference points the runs must span the whole board; otherwise a third of it, at least 3 cells,
// is enough: 24 columns need 8.
bool BoardDetector::FindGridOrigin(const Grid& grid, cv::Point& origin) const {
  origin = cv::Point(0, 0);
  int sx = 1, sy = 1;
  int runW = board_w_, runH = board_h_;
  if (!reference_points_.empty()) {
    const cv::Point2f& p = reference_points_[0];
    // Only the signs of the point are used: a negative coordinate makes the scan and the runs on
    // that axis go backwards, from the board's far edge.
    sx = p.x >= 0.0f ? 1 : -1;
    sy = p.y >= 0.0f ? 1 : -1;
    runW = board_w_ < 12 ? 3 : board_w_ / 3;
    runH = board_h_ < 12 ? 3 : board_h_ / 3;
  }
  auto filled = [&](int r, int c) {
    if (!grid.Contains(r, c)) return false;
    const float x = grid.At(r, c).x;
    return x >= 1.0f && x <= kMaxCoordinate;
  };
  const int n = 2 * grid_half_;
  if (n <= 0) return false;
  for (int i = 0; i < n; ++i) {
    const int row = (n + sy * i) % n;
    for (int j = 0; j < n; ++j) {
      const int col = (n + sx * j) % n;
      if (!filled(row, col)) continue;
      bool ok = true;
      for (int k = 1; ok && k < runW; ++k) ok = filled(row, col + k * sx);
      for (int k = 1; ok && k < runH; ++k) ok = filled(row + k * sy, col);
      if (!ok) continue;
      // Converts a far edge to the near one: a board of 9 rows found backwards from row 40 starts
      // at row 32. The result may be negative, which CollectGrid's bounds test allows for.
      origin.y = row + (sy < 0 ? 1 - board_h_ : 0);
      origin.x = col + (sx < 0 ? 1 - board_w_ : 0);
      return true;
    }
  }
  return false;
}

// The marker id belongs to cell (g, g + 1), and a row down adds board_w_: with g = 33, marker 100
// and width 20, cell (34, 34) gets 120. Without a marker, cell (33, 33) gets 33 + 67 * 33 = 2244.
int BoardDetector::CornerId(int row, int col) const {
  if (marker_id_ >= 1) return marker_id_ + board_w_ * (row - grid_half_) + (col - grid_half_ - 1);
  return col + (2 * grid_half_ + 1) * row;
}

void BoardDetector::CollectGrid(const Grid& grid, std::vector<CornerRecord>& list) const {
  list.clear();
  const int n = 2 * grid_half_;
  auto corner = [&](int r, int c, CornerRecord& out) {
    if (r < 0 || c < 0 || r >= n || c >= n) return false;
    out = grid.At(r, c);
    return out.x > 1.0f && out.x < kMaxCoordinate;
  };
  if (mode_ == 1) {
    cv::Point origin;
    const bool found = FindGridOrigin(grid, origin);
    int cols = board_w_, rows = board_h_;
    if (!found && reference_points_.empty()) cols = rows = n;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        CornerRecord cell;
        if (corner(origin.y + r, origin.x + c, cell)) {
          list.push_back({cell.x, cell.y, static_cast<float>(list.size())});
        } else if (!reference_points_.empty()) {
          // The placeholder keeps ids tied to cells: on a board 10 wide, row 2, column 3 gets id
          // 23 even after a gap. Without a reference point, gaps are skipped and the ids close up.
          list.push_back({0.0f, 0.0f, -1.0f});
        }
      }
    }
    return;
  }
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      CornerRecord cell;
      if (corner(r, c, cell)) list.push_back({cell.x, cell.y, static_cast<float>(CornerId(r, c))});
    }
  }
}

// Replaces the candidates by the ordered grid. `corners` is released when the input format or
// half-size does not fit or no seed is found. Candidates that found no cell are dropped.
void BoardDetector::OrganiseGrid(BoardCorners& corners) const {
  if (grid_half_ < 1 || corners.cols < 2 || corners.type() != CV_32F) {
    corners.release();
    return;
  }
  Grid grid(grid_half_);
  std::vector<CornerRecord> list;
  list.reserve(static_cast<size_t>(corners.rows));
  for (int i = 0; i < corners.rows; ++i) {
    list.push_back({corners.at<float>(i, 0), corners.at<float>(i, 1), 1.0f});
  }

  bool seeded = false;
  if (mode_ == 1) {
    cv::Point2f centre(0.0f, 0.0f);
    const float count = static_cast<float>(list.size());
    for (const CornerRecord& r : list) {
      centre.x += r.x / count;
      centre.y += r.y / count;
    }
    seeded = SeedGrid(centre, list, grid);
  } else if (mode_ == 2) {
    seeded = SeedGridFromReference(list, grid);
  }
  if (!seeded) {
    corners.release();
    return;
  }

  GrowGrid(list, grid);
  list.clear();
  CollectGrid(grid, list);
  cv::Mat organised(static_cast<int>(list.size()), 3, CV_32F);
  for (size_t i = 0; i < list.size(); ++i) {
    float* row = organised.ptr<float>(static_cast<int>(i));
    row[0] = list[i].x;
    row[1] = list[i].y;
    row[2] = list[i].z;
  }
  corners = organised;
}

}  // namespace zq
