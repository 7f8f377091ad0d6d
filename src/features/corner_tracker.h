// zq::CornerTracker: point pairs where the dense-flow matching has none.
// Shi-Tomasi corners of the main view, kept away from given seed points, are
// tracked into the auxiliary view with pyramidal Lucas-Kanade flow; the pairs
// whose tracking succeeded come out as matched points (features/
// matched_points.h) with ids kCornerIdBase plus the corner's index.
//
// Every corner search uses cv::goodFeaturesToTrack with quality 0.01, minimum
// distance half the grid step round(sqrt(rows cols / n)), block size 3 and the
// minimum-eigenvalue measure; every tracking call cv::calcOpticalFlowPyrLK with
// a 21 x 21 window, 3 pyramid levels, 30 iterations or a change below 0.01, no
// initial estimate and eigenvalue threshold 1e-4.
//
// Holds no state; reentrant, runs on the caller's thread (OpenCV may use its
// own pool inside). OpenCV errors inside the search or the tracking reach the
// caller.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

class CornerTracker {
 public:
  enum Result : int {
    kOk = 0,
    kInputError = 1,
    kNoPoints = 2,
  };
  // Radius and stroke of the disc drawn around every seed in the search mask:
  // no corner is found within about 14 pixels of a seed.
  static constexpr int kSeedRadius = 7;
  static constexpr int kSeedThickness = 15;

  CornerTracker() = default;
  ~CornerTracker() = default;

  // Corners of `main` (8-bit, grey or BGR) away from the seeds in mainPoints
  // (N x 3 matched points; any other shape leaves the whole image open),
  // tracked into `aux` (same size, grey or BGR, each made grey on its own).
  // mainPoints and auxPoints receive the tracked pairs. kInputError, sets
  // untouched, for an empty image, sizes that differ or maxCorners <= 0;
  // kNoPoints when no corner was tracked.
  int Run(const cv::Mat& main, const cv::Mat& aux, cv::Mat& mainPoints, cv::Mat& auxPoints,
          int maxCorners);

  // The search and tracking of Run on grey images; the seeds are read from
  // mainPoints before both sets are replaced. Returns 0.
  int TrackCorners(const cv::Mat& mainGray, const cv::Mat& auxGray, cv::Mat& mainPoints,
                   cv::Mat& auxPoints, int maxCorners);

  // 255 everywhere except a disc around every seed (x, y rounded to the
  // nearest integer); an empty matrix (search everywhere) when the seeds have
  // no rows or not exactly 3 columns.
  static cv::Mat MakeCornerMask(const cv::Size& size, const cv::Mat& seeds);

  // Corners of the main image tracked forward and back without seeds; a pair
  // stays when the back-tracked corner lies below 0.99 pixels (and below 25 in
  // x) from where it started. Rows: (back-tracked corner, 1000 + i) in the main
  // set, (forward position, 1000 + i) in the auxiliary set. Returns 0.
  int TrackCornersBothWays(const cv::Mat& mainGray, const cv::Mat& auxGray, cv::Mat& mainPoints,
                           cv::Mat& auxPoints, int maxCorners);

  // `corners` cleared, then filled with the corners of `gray` under `mask`.
  // Returns 0.
  int DetectGoodCorners(const cv::Mat& gray, std::vector<cv::Point2f>& corners, int maxCorners,
                        const cv::Mat& mask);

  // Minimum corner distance for `maxCorners` corners on a rows x cols image:
  // 0.5 x lrintf(sqrtf(rows x cols / maxCorners)), single precision inside.
  static double MinCornerDistance(int rows, int cols, int maxCorners);
};

}  // namespace zq
