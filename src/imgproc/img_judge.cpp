// The image-judge object and its occlusion tests.

#include "imgproc/img_judge.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

bool IsEmptyImage(const cv::Mat& m) { return m.data == nullptr || m.dims == 0 || m.empty(); }

struct RegionStats {
  double mean;
  double deviation;
};

// Mean and standard deviation of the first channel of `region`.
RegionStats Stats(const cv::Mat& region) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(region, mean, deviation);
  return {mean[0], deviation[0]};
}

// Edge test: the tested cells of the 5 x 5 grid as (column, row), two on each
// side; the corners and the middle of each side are not tested.
constexpr int kEdgeCells[8][2] = {{0, 1}, {0, 3}, {1, 0}, {1, 4}, {3, 0}, {3, 4}, {4, 1}, {4, 3}};
constexpr int kEdgeGrid = 5;
constexpr int kEdgeMinSide = 200;

bool IsEdgeCellOccluded(const RegionStats& mainStats, const RegionStats& auxStats) {
  return auxStats.deviation < 14.0 && mainStats.deviation - auxStats.deviation > 20.0 &&
         auxStats.mean <= 200.0 && std::fabs(mainStats.mean - auxStats.mean) >= 3.0;
}

// Centre test: the region from 3/8 of each side, a quarter of the side long.
cv::Rect CenterRegion(const cv::Mat& image) {
  return cv::Rect(3 * (image.cols / 8), 3 * (image.rows / 8), image.cols / 4, image.rows / 4);
}

}  // namespace

ImgJudge::ImgJudge() = default;
ImgJudge::~ImgJudge() = default;

int ImgJudge::EdgeOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage) {
  if (IsEmptyImage(mainImage) || IsEmptyImage(auxImage) || mainImage.size() != auxImage.size()) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images error.\n", __LINE__);
    return -1;
  }
  const int longSide = std::max(mainImage.cols, mainImage.rows);
  const int shortSide = std::min(mainImage.cols, mainImage.rows);
  const int inset = longSide / 100;
  const int cellW = mainImage.cols / kEdgeGrid;
  const int cellH = mainImage.rows / kEdgeGrid;
  // Very elongated frames (long side about ten times the short side) leave the
  // inset cells without area; they cannot be judged.
  if (shortSide < kEdgeMinSide || cellW - 2 * inset <= 0 || cellH - 2 * inset <= 0) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images too small.\n", __LINE__);
    return -1;
  }

  for (const auto& cell : kEdgeCells) {
    const cv::Rect region(cell[0] * cellW + inset, cell[1] * cellH + inset, cellW - 2 * inset,
                          cellH - 2 * inset);
    if (IsEdgeCellOccluded(Stats(mainImage(region)), Stats(auxImage(region)))) return 1;
  }
  return 0;
}

int ImgJudge::CenterOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage) {
  // Images of fewer than 4 columns or rows have an empty centre region.
  if (IsEmptyImage(mainImage) || IsEmptyImage(auxImage) || mainImage.cols < auxImage.cols ||
      mainImage.rows < auxImage.rows || auxImage.cols < 4 || auxImage.rows < 4) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images error.\n", __LINE__);
    return -1;
  }
  const RegionStats m = Stats(mainImage(CenterRegion(mainImage)));
  const RegionStats a = Stats(auxImage(CenterRegion(auxImage)));
  ZQ_LOGD(kTag, "m_mean(%.3f), m_dev(%.3f), a_mean(%.3f), a_dev(%.3f)", m.mean, m.deviation, a.mean,
          a.deviation);
  if (a.deviation >= 20.0 || std::fabs(m.mean - a.mean) <= 14.0) return 0;
  return 1;
}

}  // namespace zq
