// Matched points: how the feature workers hand correspondences between the
// main and the auxiliary view to RANSAC and to the rectification.
//
// A pair set is two cv::Mat, one per view, each N x 3 CV_64F with the rows
// (x, y, id): x the image column and y the image row in pixels of the images
// handed to the worker, id a whole number naming the pair's source. Row i of
// both matrices is correspondence i; both always have the same number of rows,
// and an empty matrix means no pair. Ids: dense-flow samples 0, 1, 2 ... in
// sampling order (a set leaves the module with at most 399 rows, so they stay
// below kCornerIdBase), tracked corners kCornerIdBase plus the corner's index.
// Workers append 1 x 3 rows; consumers keep rows paired and copy them whole.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

inline constexpr int kMatchedPointCols = 3;
inline constexpr int kCornerIdBase = 500;

// Appends the pair ((x1, y1), (x2, y2)) with `id` to the two matrices.
inline void AppendMatchedPair(cv::Mat& mainPoints, cv::Mat& auxPoints, double x1, double y1,
                              double x2, double y2, double id) {
  const cv::Mat mainRow = (cv::Mat_<double>(1, kMatchedPointCols) << x1, y1, id);
  const cv::Mat auxRow = (cv::Mat_<double>(1, kMatchedPointCols) << x2, y2, id);
  mainPoints.push_back(mainRow);
  auxPoints.push_back(auxRow);
}

}  // namespace zq
