// zq::RansacPoint: reduces matched point pairs (N x 3 CV_64F rows x, y, id per
// view, row i of both sets one pair) to the pairs that agree with the two-view
// geometry: the distance of the auxiliary point from its epipolar line under a
// fundamental matrix, from the mapped main point under a homography (one, or
// one per disparity group in the two-plane mode), or both combined (Ransac,
// ransac_point.cpp); or the vertical distance of the main point from the
// auxiliary point mapped by a fitted rotation homography (RansacKRK,
// ransac_rotation.cpp).
//
// A static utility class, never instantiated. Reentrant; the estimators are
// OpenCV's RANSAC fits (deterministic for given points) and the bounded
// Levenberg-Marquardt solver. In RANSAC_FH mode the two fits run side by side
// on an OpenMP team of exactly two threads; everything else runs on the
// caller's thread. Log tag "dc_common", prefix "[RP]". The fitted models stay
// local: only the surviving pairs leave.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "solver/solve_error_record.h"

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

  // --- Rotation homography (ransac_rotation.cpp) ---------------------------
  // The auxiliary view is modelled as the main view turned by a rotation R and
  // seen through K = [f 0 cx; 0 f cy; 0 0 1]: a pair agrees when the main
  // point's row matches that of H x_aux, H = E K R^-1 Kb^-1 (Kb = auxK).
  // f, cx, cy start at mainK's (0,0), (0,2), (1,2) and stay within 15 % of
  // them; R starts at the identity, each rotation-vector component within
  // kKrkMaxRotation radians. The model is fitted to all pairs; the pairs whose
  // vertical residual is below 1.25 x the mean absolute residual of the fit,
  // clamped into [threshold, 3 x threshold], are copied whole in input order
  // into mainInliers / auxInliers (which may be the input matrices). True when
  // at least kMinPoints pairs survive.
  //
  // Refused, outputs untouched: mainK, auxK and E not all single-channel
  // 3 x 3; point sets of different size, fewer than kMinPoints rows, not 3
  // columns or not CV_64F; a failed fit, and a fit whose error or parameters
  // are not finite.
  static bool RansacKRK(const cv::Mat& mainK, const cv::Mat& auxK, const cv::Mat& mainPoints,
                        const cv::Mat& auxPoints, cv::Mat& mainInliers, cv::Mat& auxInliers,
                        const cv::Mat& E, float threshold);

  // Residual function of RansacKRK (zq::ResidualCallback). x = (f, cx, cy,
  // rx, ry, rz), clamped in place into [user1, user2]; user3 = int[2] whose
  // second value is the pair count; user4 = the 9 x 3 doubles E, mainK, auxK
  // row by row (mainK is not read); user5 / user6 = the main / auxiliary
  // points, 3 doubles (x, y, id) per pair. fvec[i] = y_main - row of H x_aux,
  // signed; the mean absolute residual is recorded. Sets *iflag to *n.
  static void KRKResidual(int* m, int* n, double* x, double* fvec, int* iflag,
                          SolveErrorRecord* record, void* user1, void* user2, void* user3,
                          void* user4, void* user5, void* user6, void* user7);

  // A deep copy of `m` as CV_64F (same channels).
  static cv::Mat AsDoubleMat(const cv::Mat& m);

  // Rotation-vector bound of RansacKRK (radians per component) and the share
  // the intrinsics may move (either way).
  static constexpr double kKrkMaxRotation = 0.4;
  static constexpr double kKrkIntrinsicRange = 0.15;
};

}  // namespace zq
