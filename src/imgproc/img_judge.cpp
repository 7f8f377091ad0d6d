// The image-judge object and its occlusion tests.

#include "imgproc/img_judge.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::BorderCells;
using internal::IsEmptyImage;
using internal::RegionStats;
using internal::Stats;

namespace {

constexpr char kTag[] = "dc_common";

// Edge test: a cell is covered when the auxiliary view is flat there and the
// main view is not.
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
  const BorderCells cells(mainImage);
  if (std::min(mainImage.cols, mainImage.rows) < internal::kBorderMinSide || !cells.HasArea()) {
    ZQ_LOGE(kTag, "[JUDGE][%d] input images too small.\n", __LINE__);
    return -1;
  }

  for (int i = 0; i < internal::kBorderCellCount; ++i) {
    const cv::Rect region = cells.Cell(i);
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
