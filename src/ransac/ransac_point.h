// zq::RansacPoint: reduces matched point pairs (N x 3 CV_64F rows x, y, id per
// view, row i of both sets one pair) to the pairs that agree with the two-view
// geometry: the distance of the auxiliary point from its epipolar line under a
// fundamental matrix, from the mapped main point under a homography (one, or
// one per disparity group in the two-plane mode), or both combined.
//
// A static utility class, never instantiated. Reentrant; the estimators are
// OpenCV's RANSAC fits (deterministic for given points). In RANSAC_FH mode the
// two fits run side by side on an OpenMP team of exactly two threads; every
// other mode runs on the caller's thread. Log tag "dc_common", prefix "[RP]".
// The fitted models stay local: only the surviving pairs leave.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

// Method of zq::RansacPoint::Ransac.
enum RansacMethod : int {
  RANSAC_H = 0,   // homography only
  RANSAC_F = 1,   // fundamental matrix only
  RANSAC_FH = 2,  // both, combined per pair
};

class RansacPoint {
 public:
  RansacPoint() = delete;

  // Fewest pairs Ransac accepts and keeps.
  static constexpr int kMinPoints = 9;
  // RANSAC_FH: a homography error above this rejects the pair outright.
  static constexpr float kMaxCandidateError = 20.0f;

  // The pairs of mainPoints / auxPoints (same size, at least kMinPoints rows,
  // 3 columns, CV_64F) that pass `method` with the fundamental threshold
  // fThreshold and the homography threshold hThreshold (pixels), copied whole
  // in input order into mainInliers / auxInliers; in RANSAC_FH mode a block of
  // clustered homography errors may follow them. The outputs may be the input
  // matrices. True when at least kMinPoints pairs survive. Input of the wrong
  // shape: false, outputs untouched. Any other method value keeps no pair.
  static bool Ransac(const cv::Mat& mainPoints, const cv::Mat& auxPoints, cv::Mat& mainInliers,
                     cv::Mat& auxInliers, int method, bool twoPlane, bool leftFlow,
                     float fThreshold, float hThreshold);

  // cv::findFundamentalMat (RANSAC, 1.0 pixel, confidence 0.99) over the x, y
  // columns of the homogeneous sets (rows x, y, 1), the identity when it finds
  // nothing; errors: per pair the distance of the auxiliary point from the
  // epipolar line F x_main. Returns true.
  static bool FitFundamental(const cv::Mat& mainHomogeneous, const cv::Mat& auxHomogeneous,
                             cv::Mat& fundamental, std::vector<float>& errors);

  // cv::findHomography (RANSAC, at most 20 iterations, confidence 0.995) from
  // the main to the auxiliary points, the identity when it finds nothing;
  // errors: per pair the distance of the auxiliary point from H x_main. In the
  // two-plane mode the pairs are split by disparity (SplitDisparity) and, when
  // both groups are large enough, each gets its own homography (threshold 2.0
  // for the lower disparities, 3.0 for the others) and its errors are weighted
  // (1.5, and 0.3 with leftFlow or 0.7 without); `homography` is then the
  // identity. Returns true.
  static bool FitHomography(const cv::Mat& mainHomogeneous, const cv::Mat& auxHomogeneous,
                            cv::Mat& homography, std::vector<float>& errors, bool twoPlane,
                            bool leftFlow);

  // Split value of a disparity column (N x 1 CV_64F): the mean of the
  // one-third point of its range and its Otsu threshold over 256 levels; the
  // maximum when the range is below 2.0.
  static double SplitDisparity(const cv::Mat& disparity);
};

}  // namespace zq
