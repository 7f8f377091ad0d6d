// Shared pieces of the image-judge and image-process sources: the check for an
// image without pixels that every entry makes first, the mean and deviation of
// a region, and the border cells of a 5 x 5 grid that the edge and SAT
// occlusion tests look at.
//
// Stateless and reentrant.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

namespace zq {
namespace internal {

// No data, no dimensions or no elements.
inline bool IsEmptyImage(const cv::Mat& m) { return m.data == nullptr || m.dims == 0 || m.empty(); }

struct RegionStats {
  double mean;
  double deviation;
};

// Mean and standard deviation of the first channel of `region`.
inline RegionStats Stats(const cv::Mat& region) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(region, mean, deviation);
  return {mean[0], deviation[0]};
}

// The tested border cells of a 5 x 5 grid as (column, row), two on each side;
// the corners and the middle of each side are not tested.
constexpr int kBorderGrid = 5;
constexpr int kBorderCellCount = 8;
constexpr int kBorderCells[kBorderCellCount][2] = {{0, 1}, {0, 3}, {1, 0}, {1, 4},
                                                   {3, 0}, {3, 4}, {4, 1}, {4, 3}};
// Images with a shorter side below this are not judged by their cells.
constexpr int kBorderMinSide = 200;

// The cells of the grid over an image, each shrunk on every side by one
// hundredth of the image's long side.
struct BorderCells {
  int inset;
  int cellW;
  int cellH;

  explicit BorderCells(const cv::Mat& image)
      : inset(std::max(image.rows, image.cols) / 100),
        cellW(image.cols / kBorderGrid),
        cellH(image.rows / kBorderGrid) {}

  // Very elongated frames (long side about ten times the short side) leave
  // the shrunk cells without area.
  bool HasArea() const { return cellW - 2 * inset > 0 && cellH - 2 * inset > 0; }

  cv::Rect Cell(int index) const {
    return cv::Rect(kBorderCells[index][0] * cellW + inset, kBorderCells[index][1] * cellH + inset,
                    cellW - 2 * inset, cellH - 2 * inset);
  }
};

}  // namespace internal
}  // namespace zq
