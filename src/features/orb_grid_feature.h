// ORBGridFeature: ORB keypoints spread evenly over an image. On every level of
// a scale pyramid it keeps at most one FAST corner per grid cell and at most a
// budget of corners per level, gives each its intensity-centroid orientation
// and a steered 256-bit descriptor, and reports everything in the coordinates
// of the full-resolution image. It also matches two descriptor sets inside a
// square search radius and tracks keypoints into a second image with pyramidal
// Lucas-Kanade flow.
//
// Ownership: the object owns its tables and the pyramid of the last detection;
// outputs belong to the caller. A detection rewrites the per-level sizes and
// the pyramid, so one object serves one thread at a time; separate objects may
// run in parallel.
//
// Refused settings (Detect and SetGrid return false): a level count below 1, a
// scale factor that gives no finite budget, and an image or grid cell that
// rounds to 0 pixels at some level.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

class ORBGridFeature {
 public:
  static constexpr int kPatchSize = 31;
  static constexpr int kHalfPatchSize = 15;
  static constexpr int kEdgeThreshold = 19;
  static constexpr int kDescriptorBytes = 32;

  ORBGridFeature(int featureCount, int levelCount, int fastThreshold, const cv::Size& cellSize,
                 float scaleFactor);
  ~ORBGridFeature();

  ORBGridFeature(const ORBGridFeature&) = delete;
  ORBGridFeature& operator=(const ORBGridFeature&) = delete;

  // Keypoints of an 8-bit one-channel image with their descriptors (one row of
  // 32 bytes per keypoint, in keypoint order). The mask is not used. False for
  // an empty image or refused settings, outputs untouched.
  bool Detect(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints,
              cv::Mat& descriptors);
  // Keypoints only.
  bool Detect(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints);

  // Per-level image sizes, cell sizes and grid counts for an image size.
  bool SetGrid(const cv::Size& imageSize);
  // Pyramid of the image, each level inside a 19-pixel reflected border.
  void BuildPyramid(const cv::Mat& image);
  // One keypoint list per level, in level coordinates, angles set.
  void DetectLevelKeyPoints(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints);
  static void DistributeToCells(const std::vector<cv::KeyPoint>& keypoints,
                                const cv::Size& gridCount, const cv::Size& cellSize,
                                std::vector<std::vector<cv::KeyPoint>>& cells);
  // The strongest corner of every non-empty cell, with octave and size of the level.
  void SelectCellBest(const std::vector<std::vector<cv::KeyPoint>>& cells, int level,
                      std::vector<cv::KeyPoint>& keypoints) const;
  // Intensity-centroid angle in degrees; the image must extend 15 pixels
  // around the keypoint (the pyramid border provides this).
  static float KeyPointAngle(const cv::Mat& image, const cv::KeyPoint& keypoint,
                             const std::vector<int>& rowEnds);
  static void ComputeOrientations(const cv::Mat& image, const std::vector<int>& rowEnds,
                                  std::vector<cv::KeyPoint>& keypoints);
  void ComputeDescriptors(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints,
                          std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const;
  void CollectKeyPoints(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints,
                        std::vector<cv::KeyPoint>& keypoints) const;
  void ComputeLevelDescriptors(const cv::Mat& image, const std::vector<cv::KeyPoint>& keypoints,
                               cv::Mat& descriptors) const;
  // The 32 descriptor bytes of a keypoint; the image must extend 19 pixels
  // around it. `pattern` holds 512 points (256 pairs).
  static void DescribeKeyPoint(const cv::KeyPoint& keypoint, const cv::Mat& image,
                               const cv::Point* pattern, uchar* descriptor);

  // For every query keypoint the train keypoint within `radius` pixels in x and
  // in y with the smallest byte-wise absolute descriptor difference; always true.
  bool Match(const std::vector<cv::KeyPoint>& queryKeyPoints,
             const std::vector<cv::KeyPoint>& trainKeyPoints, const cv::Mat& queryDescriptors,
             const cv::Mat& trainDescriptors, const int& radius,
             std::vector<cv::DMatch>& matches) const;
  // Tracks the query keypoints from the first image into the second; appends a
  // match for every point found at least 7 pixels inside the first image.
  bool TrackMatch(const cv::Mat& first, const cv::Mat& second,
                  const std::vector<cv::KeyPoint>& queryKeyPoints,
                  std::vector<cv::KeyPoint>& trackedKeyPoints,
                  std::vector<cv::DMatch>& matches) const;

  // Tables, for inspection.
  const std::vector<float>& ScaleFactors() const { return scale_factors_; }
  const std::vector<int>& LevelBudgets() const { return level_budgets_; }
  const std::vector<int>& PatchRowEnds() const { return row_ends_; }
  const std::vector<cv::Size>& LevelSizes() const { return level_sizes_; }
  const std::vector<cv::Size>& CellSizes() const { return cell_sizes_; }
  const std::vector<cv::Size>& GridCounts() const { return grid_counts_; }
  const std::vector<cv::Mat>& Pyramid() const { return pyramid_; }
  const cv::Size& ImageSize() const { return image_size_; }

 private:
  // What both Detect forms do first: the empty-image check (logged), the grid,
  // the pyramid and the keypoints of every level; false when refused.
  bool DetectLevels(const cv::Mat& image, std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints);

  int feature_count_;
  float scale_factor_;
  int level_count_;
  int fast_threshold_;
  cv::Size cell_size_;
  bool settings_ok_ = true;
  cv::Size image_size_;

  std::vector<float> scale_factors_;
  std::vector<float> inv_scale_factors_;
  std::vector<int> level_budgets_;
  std::vector<cv::Size> level_sizes_;
  std::vector<cv::Size> cell_sizes_;
  std::vector<cv::Size> grid_counts_;
  std::vector<cv::Mat> pyramid_;  // level views inside bordered buffers
  std::vector<cv::Point> pattern_;
  std::vector<int> row_ends_;
};
