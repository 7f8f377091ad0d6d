// zq::CalcTV: the TV distortion of a camera, in percent, from the corners of a
// calibration chart of 31 rows by 23 columns (grid number = row x 23 + column).
// The corners are arranged on the chart's grid; the row and the column through
// the corner nearest to the image centre give the centre lines, and the four
// grid corners of the rectangle spanned by their outermost points (moving
// inward when a corner is missing) give the edges compared with them.
//
// Holds nothing; any number of measures may run in parallel. Messages go to
// the log under the tag "dc_common".
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

class CalcTV {
 public:
  static constexpr int kRows = 31;
  static constexpr int kCols = 23;
  static constexpr int kGridPoints = kRows * kCols;

  // (x, y, row, column) of one grid point.
  struct Entry {
    float x = 0.0f;
    float y = 0.0f;
    int row = -1;
    int col = -1;
  };
  // Rectangle corners, then the ends of the centre column and centre row.
  struct TvRecord {
    cv::Point2f topLeft, topRight, bottomLeft, bottomRight;
    cv::Point2f top, bottom, left, right;
  };

  CalcTV() = default;
  ~CalcTV() = default;

  // 0 with the distortion (percent) in `tv`; -1 on any failure, `tv` untouched.
  // `corners` is N x 3 (x, y, id) of any depth, N at least 9.
  int Run(const cv::Mat& image, const cv::Mat& corners, float& tv);

  // kGridPoints x 4 CV_32F rows (x, y, row, column); missing points hold x = y = -1.
  bool ArrangeGrid(const cv::Mat& corners, cv::Mat& grid);
  // False when the centre entry has no grid position, or when the centre row
  // or column runs out of corners before the four rectangle corners are found.
  bool FindTvCorners(const Entry& centre, const cv::Mat& grid, TvRecord& record);
  // False for a record that gives no finite measure or one beyond +-30 %.
  bool ComputeTvDistortion(const TvRecord& record, float& tv);
  bool FindCentreCorner(const cv::Mat& image, const cv::Mat& grid, Entry& centre);
  bool FindCornerById(const cv::Mat& corners, int id, cv::Point2f& point);
  static float PointDistance(const cv::Point2f& a, const cv::Point2f& b);
};

}  // namespace zq
