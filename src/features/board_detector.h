// zq::BoardDetector: corners of a checkerboard calibration target in one image.
// A saddle-point response map from image gradients gives one candidate per
// bright blob; with the organise flag the candidates are arranged into the
// board's grid and numbered; every corner is then refined to sub-pixel
// precision by a quadratic fit to the response around it. The centres of the
// board's three marker circles (zq::CircleGridDetector), handed in as reference
// points, fix the orientation, scale and absolute numbering of the corners.
//
// zq::BoardCorners: one cv::Mat of N rows by 3 columns of CV_32F (x, y, id):
// - not organised: id is the candidate's 1-based number in finding order;
// - organised without reference points: id is the row's position; with exactly
//   one reference point, missing grid cells appear as (0, 0, -1);
// - organised with reference points: id is the corner's absolute board number.
//
// Ownership: the detector owns its fit matrix and reference list; output
// matrices belong to the caller. A detector keeps per-call state (reference
// points, ratio, grid half-size, mode, marker id, reference centre, expected
// count): one thread at a time; separate detectors may run in parallel.
// Messages go to the log (tag "dc_common", severity 6).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace zq {

using BoardCorners = cv::Mat;

class BoardDetector {
 public:
  // Results of DetectCorners.
  static constexpr int kOk = 0;
  static constexpr int kInputError = 901;
  static constexpr int kTooFewCorners = 902;
  static constexpr int kCountMismatch = 909;
  static constexpr int kBoardSizeError = 936;

  // One corner in the grid organisation: position and a tag (1.0 for a
  // candidate, its working-list position once placed, its id when collected).
  struct CornerRecord {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
  };
  // (2G + 1) x (2G + 1) cells indexed [row][column]; a cell is empty while x < 1.
  class Grid {
   public:
    explicit Grid(int halfSize);
    int Side() const { return side_; }
    CornerRecord& At(int row, int col) {
      return cells_[static_cast<size_t>(row) * static_cast<size_t>(side_) +
                    static_cast<size_t>(col)];
    }
    const CornerRecord& At(int row, int col) const {
      return cells_[static_cast<size_t>(row) * static_cast<size_t>(side_) +
                    static_cast<size_t>(col)];
    }
    bool Contains(int row, int col) const {
      return row >= 0 && col >= 0 && row < side_ && col < side_;
    }

   private:
    int side_;
    std::vector<CornerRecord> cells_;
  };
  // (row, column, score) of the bucketed peak suppression.
  struct ScoreRecord {
    float row = 0.0f;
    float col = 0.0f;
    float score = 0.0f;
  };

  BoardDetector(const cv::Size& boardSize, bool organise);
  ~BoardDetector();

  BoardDetector(const BoardDetector&) = delete;
  BoardDetector& operator=(const BoardDetector&) = delete;

  // 0, 901 (image below 64 x 64, or unusable reference points), 902, 909 or
  // 936. Fewer than two reference points: mode 1; otherwise mode 2, which needs
  // at least three points, the first two distinct.
  int DetectCorners(const cv::Mat& image, BoardCorners& corners,
                    std::vector<cv::Point2f> referencePoints, float thresholdRatio);
  int DetectCircles(const cv::Mat& image, std::vector<cv::Point2f>& centres, int expectedCount);
  void FindCorners(const cv::Mat& image, bool organise, BoardCorners& corners);
  // Expected corner count for an image size from the first three reference
  // points; 0 when the detector holds no usable three.
  int ExpectedCornerCount(const cv::Size& imageSize) const;
  // Mode-2 detection with a given centre (midpoint of the first two points)
  // and marker id, appending to the corners; needs two points and a reference
  // list of at least two points from an earlier DetectCorners.
  void DetectCornersFromPair(const cv::Mat& image, int markerId,
                             const std::vector<cv::Point2f>& points, BoardCorners& corners);
  void SetMarkerReference(const cv::Point2f& first, const cv::Point2f& second, int markerId);
  static float VectorLength(float x, float y);
  void StartTimer();
  double LapTimer();

  // ---- Steps of the detection ----
  void BuildFitMatrix();
  static cv::Mat ToGray(const cv::Mat& image);
  // Response map R (CV_64F) of the smoothed image; appends candidate rows.
  void ComputeResponse(const cv::Mat& smoothed, cv::Mat& response, BoardCorners& corners,
                       float thresholdRatio, double weight) const;
  static void Conv2(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& out);
  static void FindCandidates(const cv::Mat& response, float threshold, BoardCorners& corners);
  // `response` is CV_32F; `corner` and `out` are 1 x 3 CV_32F rows.
  void RefineCorner(const cv::Mat& response, const cv::Mat& corner, cv::Mat& out) const;

  // ---- Grid organisation ----
  void OrganiseGrid(BoardCorners& corners) const;
  bool SeedGrid(const cv::Point2f& centre, std::vector<CornerRecord>& list, Grid& grid) const;
  bool SeedGridFromReference(std::vector<CornerRecord>& list, Grid& grid) const;
  void GrowGrid(std::vector<CornerRecord>& list, Grid& grid) const;
  static void ExtendLine(const CornerRecord& previous, const CornerRecord& current,
                         std::vector<CornerRecord>& list, CornerRecord& target);
  static void TakeNearest(const cv::Point2f& probe, std::vector<CornerRecord>& list,
                          CornerRecord& out);
  bool FindGridOrigin(const Grid& grid, cv::Point& origin) const;
  void CollectGrid(const Grid& grid, std::vector<CornerRecord>& list) const;
  int CornerId(int row, int col) const;
  static float PointDistance(const cv::Point2f& a, const cv::Point2f& b);
  static float VectorAngle(const cv::Point2f& a, const cv::Point2f& b);

  // ---- Bucketed peak suppression and Gaussian kernel ----
  static void SuppressNonMaxima(const cv::Mat& response, cv::Mat& corners, int radius, float lo,
                                float hi);
  static void InsertByScore(std::vector<ScoreRecord>& list, const ScoreRecord& record);
  static void MakeGaussianKernel(cv::Mat& kernel, int size, int sigma);

  // ---- State, for inspection ----
  const cv::Size BoardSize() const { return cv::Size(board_w_, board_h_); }
  const std::vector<cv::Point2f>& ReferencePoints() const { return reference_points_; }
  const cv::Mat& FitMatrix() const { return fit_matrix_; }
  int WindowHalfSize() const { return window_half_; }
  int GridHalfSize() const { return grid_half_; }
  int Mode() const { return mode_; }
  int MarkerId() const { return marker_id_; }
  const cv::Point2f& ReferenceCentre() const { return reference_centre_; }
  int ExpectedCount() const { return expected_count_; }
  float ThresholdRatio() const { return threshold_ratio_; }

 private:
  int board_w_;
  int board_h_;
  bool organise_;
  std::vector<cv::Point2f> reference_points_;
  cv::Mat fit_matrix_;
  int window_half_ = 2;
  int grid_half_ = 33;
  int mode_ = 1;
  int marker_id_ = 0;
  cv::Point2f reference_centre_{0.0f, 0.0f};
  int expected_count_ = 0;
  float threshold_ratio_ = 0.15f;
  double timer_start_ = 0.0;  // clock ticks
  double timer_lap_ = 0.0;    // clock ticks
};

}  // namespace zq
