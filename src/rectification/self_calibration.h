// Online estimate of the auxiliary camera's radial lens distortion (k1, k2)
// from the matched inlier points of one frame, for calibrations that carry no
// usable distortion.
//
// SelfCalibrate fits a small camera-pair model with the bounded
// Levenberg-Marquardt solver (SolveAuxCoeffs, residual AuxCoeffResidual): a
// main camera with one focal length and a principal point, a main-to-aux
// rotation and the two radial coefficients of the auxiliary camera, so that
// every auxiliary point, undistorted with the coefficients and mapped into the
// main view, lands on the row of its main point. A gate on the spread of the
// main points (ImgProcess::CheckPointsDistribution and a score that grows with
// their number and distance from the centre) decides whether the fit is tried.
//
// zq::SelfCalibData is the work record: the solver and a six-slot table of
// results keyed by the pair of focal lengths, each slot with the score a new
// fit must reach and the stored coefficient vectors, which a new fit is
// blended with. It owns its matrices and its solver. Not thread-safe: one
// record serves one thread (the depth stage's, one frame at a time). Log tag
// "dc_rectification".
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "solver/solve_error_record.h"

namespace zq {

class Optimizer;
class SelfCalibData;

// Coefficient vectors are 1 x 8 CV_32F, k1 k2 p1 p2 k3 k4 k5 k6.
//
// Sets both vectors to zeros, then fits (k1, k2) of the auxiliary camera from
// the pairs mainPoints / auxPoints (N x 2 or more columns, x and y first; any
// depth) under the turn T and the camera matrices Km, Ka (3 x 3). The frame is
// taken as twice Km's principal point. Fitted only when the main points are
// well spread and their score reaches the slot's; a stored fit sets the slot's
// vectors and score (at most SelfCalibData::kMaxStoredScore). On return both
// vectors hold the current slot's stored vectors when it has any, else the
// zeros; mainCoeffs is always zeros after a fit. True when a new fit was
// stored. Point sets of different row counts, and camera matrices or a turn
// that are not 3 x 3, are not fitted.
bool SelfCalibrate(SelfCalibData& data, const cv::Mat& T, const cv::Mat& Km, const cv::Mat& Ka,
                   const cv::Mat& mainPoints, const cv::Mat& auxPoints, cv::Mat& mainCoeffs,
                   cv::Mat& auxCoeffs);

// The solve behind SelfCalibrate. Points: N pairs of doubles (x, y), as N x 1
// CV_64FC2 or N x 2 CV_64FC1, main and aux in the same order, N at least the 8
// parameters. On success auxCoeffs becomes (k1, k2, 0 ...) of the fit, or its
// blend with the current slot's stored aux vector (0.75 stored + 0.25 new)
// when the blend explains the rows within 0.1 pixel of the fit; true. A failed
// solve, a fit whose error or parameters are not finite, and unusable input
// log "[CSL][%d] compute the aux camera coeff fail.\n" and leave auxCoeffs as
// it was.
bool SolveAuxCoeffs(SelfCalibData& data, const cv::Mat& Km, const cv::Mat& Ka,
                    const cv::Mat& mainPoints, const cv::Mat& auxPoints, const cv::Mat& T,
                    cv::Mat& auxCoeffs);

// Residual function of SolveAuxCoeffs (zq::ResidualCallback) for m = N
// residuals and n = 8 parameters (f, cx, cy, rx, ry, rz, k1, k2), clamped in
// place into [user1, user2]. user3 = int[3] {mode 2, N, 8}; user4 = the 9 x 3
// doubles T, Km, Ka row by row (Km is not read); user5 / user6 = the main /
// aux points, N pairs of doubles. fvec[i] = y_main - row of T K R^-1 Ka^-1
// applied to the aux point undistorted with (k1, k2); the mean absolute
// residual is recorded. Sets *iflag to *n. Any other mode gives NaN residuals
// (a failed fit).
void AuxCoeffResidual(int* m, int* n, double* x, double* fvec, int* iflag, SolveErrorRecord* record,
                      void* user1, void* user2, void* user3, void* user4, void* user5, void* user6,
                      void* user7);

class SelfCalibData {
 public:
  static constexpr int kSlots = 6;
  // Score a fit must reach in an unused slot, and the most a slot keeps.
  static constexpr double kInitialScore = 0.1;
  static constexpr double kMaxStoredScore = 0.35;

  SelfCalibData();
  ~SelfCalibData();
  SelfCalibData(const SelfCalibData&) = delete;
  SelfCalibData& operator=(const SelfCalibData&) = delete;

  // Takes the first slot that holds the key int(10 x Km(0,0) + Ka(0,0))
  // (truncated) with stored vectors or that is free or has no stored main
  // vector; with none, slot 0 is emptied and reset to kInitialScore. The slot
  // then carries the key. Km, Ka: 3 x 3.
  void SelectSlot(const cv::Mat& Km, const cv::Mat& Ka);
  // Copies both vectors into the current slot; its score becomes
  // min(score, kMaxStoredScore).
  void StoreSlot(const cv::Mat& mainCoeffs, const cv::Mat& auxCoeffs, double score);
  // Copies each non-empty stored vector of the current slot into its output
  // (null: skipped); true when at least one was copied.
  bool LoadSlot(cv::Mat* mainCoeffs, cv::Mat* auxCoeffs) const;
  // Both vectors of the current slot stored.
  bool HasSlot() const;
  // Spread score of points (N x 2 or more columns, x and y first) in a frame of
  // width x height: the distances from the centre over 200 x the half
  // diagonal, summed over the upper and over the lower half; the smaller sum.
  static double ClassifyScore(int width, int height, const cv::Mat& points);
  // The points are well spread and score reaches the current slot's score.
  bool IsBetter(int width, int height, const cv::Mat& points, double score) const;

  int slot() const { return slot_; }
  int SlotKey(int i) const { return slot_keys_[i]; }
  double SlotScore(int i) const { return slot_scores_[i]; }

 private:
  friend bool SelfCalibrate(SelfCalibData&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                            const cv::Mat&, const cv::Mat&, cv::Mat&, cv::Mat&);
  friend bool SolveAuxCoeffs(SelfCalibData&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                             const cv::Mat&, const cv::Mat&, cv::Mat&);

  std::shared_ptr<Optimizer> optimizer_;
  int slot_ = 0;
  int slot_keys_[kSlots] = {};  // 0: free
  double slot_scores_[kSlots];
  cv::Mat slot_coeffs_[kSlots][2];  // main, aux; 1 x 8 CV_32F or empty
};

}  // namespace zq
