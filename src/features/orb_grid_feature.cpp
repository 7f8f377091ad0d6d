// ORB keypoints one per grid cell and level, steered descriptors, radius
// matching and Lucas-Kanade tracking.

#include "features/orb_grid_feature.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "features/orb_pattern_31.h"

namespace {

constexpr char kTag[] = "dc_common";
constexpr float kDegToRad = static_cast<float>(CV_PI / 180.0);
// FAST corners closer than this to a level's edge are dropped.
constexpr int kFastBorder = 11;
// Tracked points closer than this to the first image's edge get no match.
constexpr float kTrackBorder = 7.0f;

bool IsEmptyImage(const cv::Mat& image) { return image.data == nullptr || image.total() == 0; }

}  // namespace

ORBGridFeature::ORBGridFeature(int featureCount, int levelCount, int fastThreshold,
                               const cv::Size& cellSize, float scaleFactor)
    : feature_count_(featureCount),
      scale_factor_(scaleFactor),
      level_count_(levelCount),
      fast_threshold_(fastThreshold),
      cell_size_(cellSize),
      image_size_(0, 0) {
  // A bad level count is recorded, not thrown: settings_ok_ goes false, the tables below stay
  // empty, and SetGrid() later turns this into a false return.
  if (level_count_ < 1) {
    settings_ok_ = false;
    level_count_ = 0;
  }
  const size_t levels = static_cast<size_t>(level_count_);
  scale_factors_.resize(levels);
  inv_scale_factors_.resize(levels);
  level_budgets_.resize(levels);
  level_sizes_.resize(levels);
  cell_sizes_.resize(levels);
  grid_counts_.resize(levels);
  pyramid_.resize(levels);

  for (size_t l = 0; l < levels; ++l) {
    // With a scale factor of 1.2 the levels get 1, 1.2 and 1.44. Inverses shrink image and cell
    // sizes; the factors bring keypoints back to full resolution.
    scale_factors_[l] = l == 0 ? 1.0f : scale_factors_[l - 1] * scale_factor_;
    inv_scale_factors_[l] = 1.0f / scale_factors_[l];
  }

  if (levels > 0) {
    const float q = 1.0f / scale_factor_;
    // Budgets form a geometric series with ratio q, and this first term makes it add up to
    // feature_count_. For 700 features, 3 levels and a factor of 2, q is 0.5 and the term is 0.5 *
    // 700 / 0.875 = 400, so the levels get 400, 200 and 100.
    float perLevel = static_cast<float>(
        (1.0 - static_cast<double>(q)) * feature_count_ /
        (1.0 - std::pow(static_cast<double>(q), static_cast<double>(level_count_))));
    // A scale factor of 1 (0 / 0) or 0 leaves no budget to share out.
    if (!std::isfinite(perLevel)) {
      settings_ok_ = false;
      perLevel = 0.0f;
    }
    int sum = 0;
    for (size_t l = 0; l + 1 < levels; ++l) {
      level_budgets_[l] = static_cast<int>(lrintf(perLevel));
      sum += level_budgets_[l];
      perLevel *= q;
    }
    // The last level takes what the rounded budgets leave. With 1000 features, 8 levels and a
    // factor of 1.2 the first seven add up to 940, so it gets 60. The clamp covers budgets that
    // already exceed the feature count.
    level_budgets_[levels - 1] = std::max(0, feature_count_ - sum);
  }

  pattern_.resize(2 * kOrbPatternPairs);
  for (int k = 0; k < 2 * kOrbPatternPairs; ++k) {
    pattern_[k] = cv::Point(kOrbPattern31[2 * k], kOrbPattern31[2 * k + 1]);
  }

  // Half-widths of the radius-15 disc per row offset, made symmetric about the
  // diagonal.
  row_ends_.assign(kHalfPatchSize + 1, 0);
  // For radius 15 both bounds come to 11, next to where the diagonal meets the circle (10.6). Rows
  // 0 to 11 come from the circle equation, rows 15 down to 11 from mirroring those.
  const int vmax = static_cast<int>(std::floor(kHalfPatchSize * std::sqrt(2.0f) / 2 + 1));
  const int vmin = static_cast<int>(std::ceil(kHalfPatchSize * std::sqrt(2.0f) / 2));
  const double hp2 = kHalfPatchSize * kHalfPatchSize;
  for (int v = 0; v <= vmax; ++v) {
    row_ends_[v] = static_cast<int>(lrint(std::sqrt(hp2 - v * v)));
  }
  // Each run of equal half-widths yields one outer row, which ends at the run's last index. Rows 0
  // to 3 are all 15 wide, so row 15 gets 3; rows 4 to 6 are 14 wide, so row 14 gets 6.
  for (int v = kHalfPatchSize, c = 0; v >= vmin; --v) {
    while (row_ends_[c] == row_ends_[c + 1]) ++c;
    row_ends_[v] = c;
    ++c;
  }
}

ORBGridFeature::~ORBGridFeature() = default;

bool ORBGridFeature::SetGrid(const cv::Size& imageSize) {
  image_size_ = imageSize;
  if (imageSize.width == 0 || imageSize.height == 0) {
    ZQ_LOGE(kTag, "[ERROR][%d]ORBGridFeature SetGrid() - check input image.", __LINE__);
    return false;
  }
  if (!settings_ok_) {
    ZQ_LOGE(kTag, "[ERROR][%d]ORBGridFeature SetGrid() - check levels (%d) and scale (%f).",
            __LINE__, level_count_, static_cast<double>(scale_factor_));
    return false;
  }
  // Sizes are built in locals and stored only after every level has passed, so a refusal leaves
  // the previous per-level tables intact, although image_size_ has already changed.
  std::vector<cv::Size> levelSizes(level_sizes_.size());
  std::vector<cv::Size> cellSizes(cell_sizes_.size());
  std::vector<cv::Size> gridCounts(grid_counts_.size());
  for (size_t l = 0; l < levelSizes.size(); ++l) {
    const float inv = inv_scale_factors_[l];
    levelSizes[l] = cv::Size(static_cast<int>(lrintf(inv * imageSize.width)),
                             static_cast<int>(lrintf(inv * imageSize.height)));
    cellSizes[l] = cv::Size(static_cast<int>(lrintf(inv * cell_size_.width)),
                            static_cast<int>(lrintf(inv * cell_size_.height)));
    if (levelSizes[l].width < 1 || levelSizes[l].height < 1 || cellSizes[l].width < 1 ||
        cellSizes[l].height < 1) {
      ZQ_LOGE(kTag,
              "[ERROR][%d]ORBGridFeature SetGrid() - level %d image (%d, %d) or cell (%d, %d) "
              "too small.",
              __LINE__, static_cast<int>(l), levelSizes[l].width, levelSizes[l].height,
              cellSizes[l].width, cellSizes[l].height);
      return false;
    }
    // Integer division drops the remainder, so one more column and row cover it: width 640 with
    // 100-pixel cells gives 7 columns, the last holding 40 pixels. An exact multiple leaves that
    // extra column or row empty.
    gridCounts[l] = cv::Size(levelSizes[l].width / cellSizes[l].width + 1,
                             levelSizes[l].height / cellSizes[l].height + 1);
  }
  level_sizes_ = levelSizes;
  cell_sizes_ = cellSizes;
  grid_counts_ = gridCounts;
  return true;
}

// Each level is a view into its own larger buffer, which the view's reference count keeps alive.
// Level sizes repeat the rounding in SetGrid() and must stay in step with it, or the grid would no
// longer fit the level.
void ORBGridFeature::BuildPyramid(const cv::Mat& image) {
  for (size_t l = 0; l < pyramid_.size(); ++l) {
    const float inv = inv_scale_factors_[l];
    const cv::Size size(static_cast<int>(lrintf(inv * image.cols)),
                        static_cast<int>(lrintf(inv * image.rows)));
    cv::Mat buffer(size.height + 2 * kEdgeThreshold, size.width + 2 * kEdgeThreshold, image.type());
    pyramid_[l] = buffer(cv::Rect(kEdgeThreshold, kEdgeThreshold, size.width, size.height));
    if (l == 0) {
      cv::copyMakeBorder(image, buffer, kEdgeThreshold, kEdgeThreshold, kEdgeThreshold,
                         kEdgeThreshold, cv::BORDER_REFLECT_101);
    } else {
      cv::resize(pyramid_[l - 1], pyramid_[l], size, 0, 0, cv::INTER_LINEAR);
      // The source is the middle of the destination here. BORDER_ISOLATED makes OpenCV reflect the
      // level's own pixels; without it the border would come from the surrounding buffer, which
      // has not been filled yet.
      cv::copyMakeBorder(pyramid_[l], buffer, kEdgeThreshold, kEdgeThreshold, kEdgeThreshold,
                         kEdgeThreshold, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    }
  }
}

void ORBGridFeature::DistributeToCells(const std::vector<cv::KeyPoint>& keypoints,
                                       const cv::Size& gridCount, const cv::Size& cellSize,
                                       std::vector<std::vector<cv::KeyPoint>>& cells) {
  cells.clear();
  if (keypoints.empty() || gridCount.width < 1 || gridCount.height < 1 || cellSize.width < 1 ||
      cellSize.height < 1) {
    return;
  }
  cells.resize(static_cast<size_t>(gridCount.width) * gridCount.height);
  for (const cv::KeyPoint& kp : keypoints) {
    const float fx = kp.pt.x / static_cast<float>(cellSize.width);
    const float fy = kp.pt.y / static_cast<float>(cellSize.height);
    // Points outside the grid (only possible for keypoints from elsewhere) are skipped.
    if (!(fx >= 0.0f && fy >= 0.0f && fx < gridCount.width && fy < gridCount.height)) continue;
    const int cx = static_cast<int>(fx);
    const int cy = static_cast<int>(fy);
    // Cells are stored row by row. With 7 columns and 100-pixel cells, a corner at (250, 130) has
    // cx 2 and cy 1 and lands in cell 2 + 7 * 1 = 9.
    cells[static_cast<size_t>(cx) + static_cast<size_t>(gridCount.width) * cy].push_back(kp);
  }
}

void ORBGridFeature::SelectCellBest(const std::vector<std::vector<cv::KeyPoint>>& cells, int level,
                                    std::vector<cv::KeyPoint>& keypoints) const {
  for (const std::vector<cv::KeyPoint>& cell : cells) {
    if (cell.empty()) continue;
    std::vector<cv::KeyPoint> sorted = cell;
    std::sort(sorted.begin(), sorted.end(),
              [](const cv::KeyPoint& a, const cv::KeyPoint& b) { return a.response > b.response; });
    cv::KeyPoint best = sorted.front();
    best.octave = level;
    // The patch diameter is in full-resolution pixels, 37.2 at a factor of 1.2, although pt holds
    // level coordinates until the levels are merged.
    best.size = kPatchSize * scale_factors_[static_cast<size_t>(level)];
    keypoints.push_back(best);
  }
}

// SetGrid() and BuildPyramid() must have run for the same image size. Orientation comes last so
// that only corners surviving the border, cell and budget steps pay for it.
void ORBGridFeature::DetectLevelKeyPoints(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints) {
  levelKeyPoints.assign(pyramid_.size(), std::vector<cv::KeyPoint>());
  cv::Ptr<cv::FastFeatureDetector> fast =
      cv::FastFeatureDetector::create(fast_threshold_, true, cv::FastFeatureDetector::TYPE_9_16);
  for (size_t l = 0; l < pyramid_.size(); ++l) {
    const cv::Mat& level = pyramid_[l];
    std::vector<cv::KeyPoint> corners;
    fast->detect(level, corners);
    // A corner 11 pixels from the edge still makes the radius-15 disc reach 4 pixels outside the
    // level, which the pyramid's 19-pixel border absorbs.
    cv::KeyPointsFilter::runByImageBorder(corners, level.size(), kFastBorder);

    std::vector<std::vector<cv::KeyPoint>> cells;
    DistributeToCells(corners, grid_counts_[l], cell_sizes_[l], cells);
    std::vector<cv::KeyPoint> selected;
    SelectCellBest(cells, static_cast<int>(l), selected);
    // retainBest() also keeps corners whose response ties with the last one admitted, so a level
    // can end up above its budget.
    cv::KeyPointsFilter::retainBest(selected, level_budgets_[l]);
    ComputeOrientations(level, row_ends_, selected);
    levelKeyPoints[l] = std::move(selected);
  }
}

// The angle points from the centre to the brightness centroid, from 0 to 360 degrees. Since y
// grows downward, a patch bright only on its right gives 0 and one bright only below gives 90.
float ORBGridFeature::KeyPointAngle(const cv::Mat& image, const cv::KeyPoint& keypoint,
                                    const std::vector<int>& rowEnds) {
  // This is the stride of the whole bordered buffer, not the level's width, so adding it moves
  // exactly one row.
  const int step = static_cast<int>(image.step1());
  const uchar* centre =
      image.ptr<uchar>(static_cast<int>(lrintf(keypoint.pt.y))) + lrintf(keypoint.pt.x);
  int m01 = 0;
  int m10 = 0;
  for (int u = -kHalfPatchSize; u <= kHalfPatchSize; ++u) m10 += u * centre[u];
  // Rows v above and below are handled together: their difference feeds m01, where their weights
  // have opposite signs, and their sum feeds m10, where the weights are equal.
  for (int v = 1; v <= kHalfPatchSize; ++v) {
    int rowSum = 0;
    const int d = rowEnds[static_cast<size_t>(v)];
    for (int u = -d; u <= d; ++u) {
      const int below = centre[u + v * step];
      const int above = centre[u - v * step];
      rowSum += below - above;
      m10 += u * (below + above);
    }
    m01 += v * rowSum;
  }
  return cv::fastAtan2(static_cast<float>(m01), static_cast<float>(m10));
}

void ORBGridFeature::ComputeOrientations(const cv::Mat& image, const std::vector<int>& rowEnds,
                                         std::vector<cv::KeyPoint>& keypoints) {
  for (cv::KeyPoint& kp : keypoints) kp.angle = KeyPointAngle(image, kp, rowEnds);
}

void ORBGridFeature::DescribeKeyPoint(const cv::KeyPoint& keypoint, const cv::Mat& image,
                                      const cv::Point* pattern, uchar* descriptor) {
  const float angle = keypoint.angle * kDegToRad;
  const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  const int step = static_cast<int>(image.step1());
  const uchar* centre =
      image.ptr<uchar>(static_cast<int>(lrintf(keypoint.pt.y))) + lrintf(keypoint.pt.x);
  auto value = [&](int idx) -> int {
    const cv::Point& p = pattern[idx];
    // Rotating the pattern by the keypoint's angle compares the same spots when the image turns,
    // so the angle must be set beforehand. At 90 degrees the point (3, 5) becomes row 3, column
    // -5.
    const int row = static_cast<int>(lrintf(p.x * s + p.y * c));
    const int col = static_cast<int>(lrintf(p.x * c - p.y * s));
    return centre[row * step + col];
  };
  for (int b = 0; b < kDescriptorBytes; ++b) {
    int byte = 0;
    for (int k = 0; k < 8; ++k) {
      // Each byte uses 16 points, two per bit, lowest bit first: bit 3 of byte 1 compares points
      // 22 and 23. The bit is 1 only when the first is strictly darker.
      const int idx = 16 * b + 2 * k;
      byte |= (value(idx) < value(idx + 1) ? 1 : 0) << k;
    }
    descriptor[b] = static_cast<uchar>(byte);
  }
}

void ORBGridFeature::ComputeLevelDescriptors(const cv::Mat& image,
                                             const std::vector<cv::KeyPoint>& keypoints,
                                             cv::Mat& descriptors) const {
  descriptors = cv::Mat::zeros(static_cast<int>(keypoints.size()), kDescriptorBytes, CV_8U);
  for (size_t k = 0; k < keypoints.size(); ++k) {
    DescribeKeyPoint(keypoints[k], image, pattern_.data(),
                     descriptors.ptr<uchar>(static_cast<int>(k)));
  }
}

// Scaling changes levelKeyPoints itself, so running this or CollectKeyPoints() again on the same
// lists would scale the positions twice.
void ORBGridFeature::ComputeDescriptors(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints,
                                        std::vector<cv::KeyPoint>& keypoints,
                                        cv::Mat& descriptors) const {
  size_t total = 0;
  for (const auto& level : levelKeyPoints) total += level.size();
  if (total == 0) {
    descriptors.release();
    return;
  }
  keypoints.clear();
  keypoints.reserve(total);
  std::vector<cv::Mat> levelDescriptors(levelKeyPoints.size());
  const size_t levels = std::min(levelKeyPoints.size(), pyramid_.size());
  for (size_t l = 0; l < levels; ++l) {
    std::vector<cv::KeyPoint>& level = levelKeyPoints[l];
    if (level.empty()) continue;
    // This must come before the scaling below: sampling reads the level image at kp.pt, which has
    // to be a level position.
    ComputeLevelDescriptors(pyramid_[l], level, levelDescriptors[l]);
    if (l > 0) {
      for (cv::KeyPoint& kp : level) kp.pt *= scale_factors_[l];
    }
    keypoints.insert(keypoints.end(), level.begin(), level.end());
  }
  descriptors.create(static_cast<int>(keypoints.size()), kDescriptorBytes, CV_8U);
  int row = 0;
  // Blocks are copied in the same level order as the keypoints, so row i describes keypoint i.
  for (const cv::Mat& d : levelDescriptors) {
    if (d.empty()) continue;
    d.copyTo(descriptors.rowRange(row, row + d.rows));
    row += d.rows;
  }
}

void ORBGridFeature::CollectKeyPoints(std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints,
                                      std::vector<cv::KeyPoint>& keypoints) const {
  size_t total = 0;
  for (const auto& level : levelKeyPoints) total += level.size();
  keypoints.clear();
  keypoints.reserve(total);
  for (size_t l = 0; l < levelKeyPoints.size(); ++l) {
    std::vector<cv::KeyPoint>& level = levelKeyPoints[l];
    if (l > 0 && l < scale_factors_.size()) {
      for (cv::KeyPoint& kp : level) kp.pt *= scale_factors_[l];
    }
    keypoints.insert(keypoints.end(), level.begin(), level.end());
  }
}

bool ORBGridFeature::DetectLevels(const cv::Mat& image,
                                  std::vector<std::vector<cv::KeyPoint>>& levelKeyPoints) {
  if (IsEmptyImage(image)) {
    ZQ_LOGE(kTag, "[ERROR][%d]ORBGridFeature Detect() - input image is empty.", __LINE__);
    return false;
  }
  if (!SetGrid(image.size())) return false;
  // The clone cuts the image loose from any larger image it is a view of. Otherwise level 0,
  // bordered without BORDER_ISOLATED, would take that image's neighbouring pixels instead of
  // reflected ones.
  const cv::Mat copy = image.clone();
  BuildPyramid(copy);
  DetectLevelKeyPoints(levelKeyPoints);
  return true;
}

bool ORBGridFeature::Detect(const cv::Mat& image, const cv::Mat& /*mask*/,
                            std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
  std::vector<std::vector<cv::KeyPoint>> levelKeyPoints;
  if (!DetectLevels(image, levelKeyPoints)) return false;
  ComputeDescriptors(levelKeyPoints, keypoints, descriptors);
  return true;
}

bool ORBGridFeature::Detect(const cv::Mat& image, const cv::Mat& /*mask*/,
                            std::vector<cv::KeyPoint>& keypoints) {
  std::vector<std::vector<cv::KeyPoint>> levelKeyPoints;
  if (!DetectLevels(image, levelKeyPoints)) return false;
  CollectKeyPoints(levelKeyPoints, keypoints);
  return true;
}

bool ORBGridFeature::Match(const std::vector<cv::KeyPoint>& queryKeyPoints,
                           const std::vector<cv::KeyPoint>& trainKeyPoints,
                           const cv::Mat& queryDescriptors, const cv::Mat& trainDescriptors,
                           const int& radius, std::vector<cv::DMatch>& matches) const {
  matches.resize(queryKeyPoints.size());
  const float r = static_cast<float>(radius);
  for (size_t q = 0; q < queryKeyPoints.size(); ++q) {
    const cv::Point2f& qp = queryKeyPoints[q].pt;
    // This lies above the largest possible sum, 32 * 255 = 8160, so the first candidate inside the
    // window is taken. The strict comparison below keeps the earlier train keypoint on a tie.
    double best = 10000.0;
    for (size_t t = 0; t < trainKeyPoints.size(); ++t) {
      const cv::Point2f& tp = trainKeyPoints[t].pt;
      if (std::fabs(qp.x - tp.x) > r || std::fabs(qp.y - tp.y) > r) continue;
      cv::Mat diff;
      cv::absdiff(queryDescriptors.row(static_cast<int>(q)),
                  trainDescriptors.row(static_cast<int>(t)), diff);
      const double d = cv::sum(diff)[0];
      if (d < best) {
        matches[q].queryIdx = static_cast<int>(q);
        matches[q].trainIdx = static_cast<int>(t);
        // The distance is the mean absolute difference per byte, not a count of differing bits: a
        // sum of 320 gives 10.
        matches[q].distance = static_cast<float>(d / kDescriptorBytes);
        best = d;
      }
    }
  }
  // A default DMatch has queryIdx -1, which marks the entries that no candidate filled.
  matches.erase(std::remove_if(matches.begin(), matches.end(),
                               [](const cv::DMatch& m) { return m.queryIdx < 0; }),
                matches.end());
  return true;
}

bool ORBGridFeature::TrackMatch(const cv::Mat& first, const cv::Mat& second,
                                const std::vector<cv::KeyPoint>& queryKeyPoints,
                                std::vector<cv::KeyPoint>& trackedKeyPoints,
                                std::vector<cv::DMatch>& matches) const {
  if (IsEmptyImage(first) || IsEmptyImage(second)) {
    ZQ_LOGE(kTag, "[ERROR][%d]ORBGridFeature TrackMatch() - input image is empty.", __LINE__);
    return false;
  }
  if (queryKeyPoints.empty()) {
    ZQ_LOGE(kTag, "[ERROR][%d]ORBGridFeature TrackMatch() - query keypoints is empty.", __LINE__);
    return false;
  }
  std::vector<cv::Point2f> points;
  cv::KeyPoint::convert(queryKeyPoints, points);
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> error;
  // Level 3 is the highest pyramid level, so four are used. Each search stops after 30 iterations
  // or once a step falls below 0.01; the last argument rejects points whose window has too little
  // texture.
  cv::calcOpticalFlowPyrLK(
      first, second, points, tracked, status, error, cv::Size(21, 21), 3,
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  const float maxX = static_cast<float>(first.cols) - kTrackBorder;
  const float maxY = static_cast<float>(first.rows) - kTrackBorder;
  for (size_t i = 0; i < tracked.size(); ++i) {
    const cv::Point2f& p = tracked[i];
    if (status[i] == 1 && p.x >= kTrackBorder && p.x < maxX && p.y >= kTrackBorder && p.y < maxY) {
      // Query and tracked lists share their indices, so both sides of the match are i. The
      // distance of 0 is a constant and says nothing about track quality.
      matches.emplace_back(static_cast<int>(i), static_cast<int>(i), -1, 0.0f);
    }
  }
  trackedKeyPoints.clear();
  trackedKeyPoints.reserve(tracked.size());
  // Lost points are kept too, since dropping them would shift the positions that the matches refer
  // to.
  for (const cv::Point2f& p : tracked) trackedKeyPoints.emplace_back(p, 1.0f, -1.0f, 1.0f, 0, -1);
  return true;
}
