// TV distortion from the corner grid of a calibration chart.

#include "features/calc_tv.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "base/saturate_trunc.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";
constexpr int kAttempts = 4;
constexpr double kMaxTv = 30.0;

// ArrangeGrid marks a missing corner with -1 in both coordinates.
bool IsValid(const CalcTV::Entry& e) { return e.x != -1.0f && e.y != -1.0f; }

bool IsOrigin(const cv::Point2f& p) { return p.x == 0.0f && p.y == 0.0f; }

// The corner list's id truncated to an integer; false for a NaN or infinite id.
bool TruncatedId(float id, int& out) {
  if (!std::isfinite(id)) return false;
  out = internal::SaturateTrunc(static_cast<double>(id));
  return true;
}

CalcTV::Entry GridEntry(const cv::Mat& grid, int index) {
  const float* row = grid.ptr<float>(index);
  CalcTV::Entry e;
  e.x = row[0];
  e.y = row[1];
  e.row = static_cast<int>(row[2]);
  e.col = static_cast<int>(row[3]);
  return e;
}

// Valid entries of one grid row (byRow) or grid column, in grid order.
std::vector<CalcTV::Entry> ValidLine(const cv::Mat& grid, int index, bool byRow) {
  std::vector<CalcTV::Entry> line;
  const int count = byRow ? CalcTV::kCols : CalcTV::kRows;
  if (index < 0 || index >= (byRow ? CalcTV::kRows : CalcTV::kCols)) return line;
  for (int k = 0; k < count; ++k) {
    // The grid is stored row by row: were kCols 10, index 2 and k 3 would mean entry 23 along a
    // row and 32 down a column.
    const int g = byRow ? index * CalcTV::kCols + k : k * CalcTV::kCols + index;
    const CalcTV::Entry e = GridEntry(grid, g);
    if (IsValid(e)) line.push_back(e);
  }
  return line;
}

// The position shared by an entry of `a` and an entry of `b` (the last match);
// `out` is left as it was when there is none.
void Intersect(const std::vector<CalcTV::Entry>& a, const std::vector<CalcTV::Entry>& b,
               cv::Point2f& out) {
  for (const CalcTV::Entry& p : a) {
    for (const CalcTV::Entry& q : b) {
      // Exact comparison of floats works here because both lines copy their coordinates from the
      // same grid cell.
      if (p.x == q.x && p.y == q.y) out = cv::Point2f(p.x, p.y);
    }
  }
}

}  // namespace

float CalcTV::PointDistance(const cv::Point2f& a, const cv::Point2f& b) {
  const cv::Point2f d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y);
}

// Gives grid cell g the corner whose id is g; the first match wins when ids repeat. Row and column
// numbers are written for missing cells too. An empty or wrongly shaped list leaves x and y at -1
// throughout.
bool CalcTV::ArrangeGrid(const cv::Mat& corners, cv::Mat& grid) {
  cv::Mat list;
  if (!corners.empty()) corners.convertTo(list, CV_32F);
  const bool usable = !list.empty() && list.cols == 3;
  grid.create(kGridPoints, 4, CV_32F);
  for (int g = 0; g < kGridPoints; ++g) {
    float* row = grid.ptr<float>(g);
    row[0] = -1.0f;
    row[1] = -1.0f;
    row[2] = static_cast<float>(g / kCols);
    row[3] = static_cast<float>(g % kCols);
    if (!usable) continue;
    for (int i = 0; i < list.rows; ++i) {
      const float* c = list.ptr<float>(i);
      int id = 0;
      // As unsigned, a negative id such as the placeholder -1 becomes a huge number and matches no
      // cell.
      if (TruncatedId(c[2], id) && static_cast<unsigned>(id) == static_cast<unsigned>(g)) {
        row[0] = c[0];
        row[1] = c[1];
        break;
      }
    }
  }
  return true;
}

// Picks the grid entry nearest the image middle, taken with integer halves, so 641 columns give
// 320. On a tie the lower index stays. The entry's row and column then select the two centre lines
// in FindTvCorners.
bool CalcTV::FindCentreCorner(const cv::Mat& image, const cv::Mat& grid, Entry& centre) {
  centre = Entry();
  centre.x = 0.0f;
  centre.y = 0.0f;
  const cv::Point2f middle(static_cast<float>(image.cols / 2), static_cast<float>(image.rows / 2));
  float best = 10000.0f;
  for (int g = 0; g < grid.rows; ++g) {
    const Entry e = GridEntry(grid, g);
    const float d = PointDistance(cv::Point2f(e.x, e.y), middle);
    if (d < best) {
      best = d;
      centre = e;
    }
  }
  return true;
}

// Takes the ends of the centre row and centre column, then looks up where the outer rows and
// columns through those ends cross, which gives the corners of a rectangle. If a crossing is
// missing, the next attempt moves one valid entry inwards at both ends.
bool CalcTV::FindTvCorners(const Entry& centre, const cv::Mat& grid, TvRecord& record) {
  if (centre.col == -1 || centre.row < 0) return false;
  const std::vector<Entry> rowList = ValidLine(grid, centre.row, true);
  const std::vector<Entry> colList = ValidLine(grid, centre.col, false);
  for (size_t i = 0; i < static_cast<size_t>(kAttempts); ++i) {
    // A line too short for this attempt ends the search without a rectangle.
    if (colList.size() < i + 1 || rowList.size() < i + 1) return false;
    // The size test above also keeps size() - 1 - i from wrapping round. With 9 entries, attempt 1
    // uses positions 1 and 7.
    const Entry& top = colList[i];
    const Entry& bottom = colList[colList.size() - 1 - i];
    const Entry& left = rowList[i];
    const Entry& right = rowList[rowList.size() - 1 - i];
    record.top = cv::Point2f(top.x, top.y);
    record.bottom = cv::Point2f(bottom.x, bottom.y);
    record.left = cv::Point2f(left.x, left.y);
    record.right = cv::Point2f(right.x, right.y);

    const std::vector<Entry> topRow = ValidLine(grid, top.row, true);
    const std::vector<Entry> bottomRow = ValidLine(grid, bottom.row, true);
    const std::vector<Entry> leftCol = ValidLine(grid, left.col, false);
    const std::vector<Entry> rightCol = ValidLine(grid, right.col, false);
    Intersect(topRow, leftCol, record.topLeft);
    Intersect(topRow, rightCol, record.topRight);
    Intersect(bottomRow, leftCol, record.bottomLeft);
    Intersect(bottomRow, rightCol, record.bottomRight);
    // A point at exactly (0, 0) counts as a crossing not found.
    if (!IsOrigin(record.topLeft) && !IsOrigin(record.topRight) && !IsOrigin(record.bottomLeft) &&
        !IsOrigin(record.bottomRight)) {
      break;
    }
  }
  return true;
}

// Compares the mean length of two opposite outer edges with the centre line between them, in
// percent. Heights of 104 and 102 around a centre of 100 give +3, widths of 190 and 194 around 200
// give -4, and the result is 3, the larger signed value. `tv` is written only on success.
bool CalcTV::ComputeTvDistortion(const TvRecord& record, float& tv) {
  if (record.bottom.x < 0.0f) return false;
  const float h = PointDistance(record.top, record.bottom);
  const float a = PointDistance(record.topLeft, record.bottomLeft);
  const float b = PointDistance(record.topRight, record.bottomRight);
  // A centre segment of length 0 gives no ratio at all.
  if (!(h > 0.0f)) return false;
  const double vertical = ((static_cast<double>(a) + static_cast<double>(b)) * 0.5 - h) * 100.0 / h;
  // The negated test rejects NaN as well as values beyond 30 percent.
  if (!(std::fabs(vertical) <= kMaxTv)) return false;

  const float w = PointDistance(record.left, record.right);
  const float t = PointDistance(record.topLeft, record.topRight);
  const float d = PointDistance(record.bottomLeft, record.bottomRight);
  if (!(w > 0.0f)) return false;
  const double horizontal =
      ((static_cast<double>(t) + static_cast<double>(d)) * 0.5 - w) * 100.0 / w;
  if (!(std::fabs(horizontal) <= kMaxTv)) return false;

  tv = static_cast<float>(std::max(vertical, horizontal));
  return true;
}

// Returns the first row with this id, compared after truncation, so 12.7 would match 12. `point`
// keeps its value when nothing matches.
bool CalcTV::FindCornerById(const cv::Mat& corners, int id, cv::Point2f& point) {
  if (corners.empty() || corners.cols != 3) return false;
  cv::Mat list;
  corners.convertTo(list, CV_32F);
  for (int i = 0; i < list.rows; ++i) {
    const float* c = list.ptr<float>(i);
    int rowId = 0;
    if (TruncatedId(c[2], rowId) && rowId == id) {
      point = cv::Point2f(c[0], c[1]);
      return true;
    }
  }
  return false;
}

// Returns 0, or -1 at the first step that fails, leaving `tv` untouched. The grid must be arranged
// before the centre is sought, since the centre's row and column come from it; the image
// contributes only its size.
int CalcTV::Run(const cv::Mat& image, const cv::Mat& corners, float& tv) {
  if (image.empty() || corners.rows < 9 || corners.cols != 3) {
    ZQ_LOGE(kTag, "[CALC_TV][%d] - the input corners error. size =  %d x %d.\n", __LINE__,
            corners.rows, corners.cols);
    return -1;
  }
  cv::Mat grid;
  ArrangeGrid(corners, grid);
  if (grid.empty()) return -1;
  Entry centre;
  FindCentreCorner(image, grid, centre);
  TvRecord record;
  if (!FindTvCorners(centre, grid, record)) return -1;
  float value = 0.0f;
  if (!ComputeTvDistortion(record, value)) return -1;
  tv = value;
  return 0;
}

}  // namespace zq
