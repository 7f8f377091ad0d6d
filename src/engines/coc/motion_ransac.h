// zq::MotionRansac: picks the tracked points that move consistently with one
// rigid camera motion. Each of a fixed number of trials (50) fits a
// zq::MotionFitModel to three points drawn at random and counts the points
// it reprojects to within the inlier threshold (1.2 pixels); the first trial
// with the highest inlier ratio wins. There is no early exit and no refit.
//
//   zq::MotionRansac ransac(params);                 // seeded from /dev/urandom
//   if (ransac.Estimate(points) == 0) use(ransac.GetBestModel(), ransac.GetBestInliers());
//
// The estimator keeps every trial's model until it is destroyed; a caller
// builds one estimator per estimate. Why an estimate ended can be read back
// (best score, best trial, trial count).
//
// Thread-safety: one estimator belongs to one thread; each has its own
// engine.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engines/coc/motion_fit_model.h"
#include "engines/coc/motion_point.h"

namespace zq {

class MotionRansac {
 public:
  // The engine (MT19937) is seeded with one value of "/dev/urandom".
  explicit MotionRansac(const MotionParams& params);
  // Seeded with `seed`, so that an estimate can be repeated.
  MotionRansac(const MotionParams& params, uint32_t seed);

  // 0 when the best trial's inlier ratio (widened to double) is above 0.1
  // and it has at least 4 inliers; otherwise 1307 (also for fewer than three
  // points, from which no model can be drawn).
  int Estimate(const std::vector<MotionPoint>& points);

  // The best model of the last successful estimate; null before one.
  std::shared_ptr<MotionFitModel> GetBestModel() const { return mBestModel; }
  // Its inliers, in input order.
  const std::vector<MotionPoint>& GetBestInliers() const { return mBestInliers; }

  // The best inlier ratio so far (0 at construction).
  float GetBestScore() const { return mBestModelScore; }
  // Index of the trial that holds the best score; -1 when none did.
  int GetBestTrial() const { return mBestTrial; }
  // Models of the trials run so far, in trial order.
  size_t GetTrialCount() const { return mModels.size(); }

  // Whether a best trial of this ratio and inlier count is accepted.
  static bool Accepts(float bestScore, int inliers);

 private:
  MotionParams mParams;
  std::mt19937 mEngine;
  std::vector<std::shared_ptr<MotionFitModel>> mModels;
  std::shared_ptr<MotionFitModel> mBestModel;
  std::vector<MotionPoint> mBestInliers;       // of the accepted model
  std::vector<MotionPoint> mTrialBestInliers;  // of the best trial so far
  float mBestModelScore = 0.0f;
  int mBestTrial = -1;
};

}  // namespace zq
