/*
 * Fits a motion model to random triples of points and keeps the one with the largest share of
 * agreeing points. Each trial in Estimate draws a triple, scores its model against the whole list
 * and updates the running best; only after the last trial does Accepts decide whether that best is
 * published through mBestModel and mBestInliers.
 */
#include "engines/coc/motion_ransac.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "engines/coc/coc_codes.h"
#include "engines/common/random_seed.h"

namespace zq {
namespace {

constexpr const char* kTag = "DT";
constexpr double kMinScore = 0.1;
constexpr int kMinInliers = 4;

}  // namespace

MotionRansac::MotionRansac(const MotionParams& params) : MotionRansac(params, RandomDeviceSeed()) {}

MotionRansac::MotionRansac(const MotionParams& params, uint32_t seed)
    : mParams(params), mEngine(seed) {}

// The count matters for short lists: 3 inliers of 20 give 0.15 and pass the ratio test, yet a
// triple normally fits its own three points, so a fourth has to agree.
bool MotionRansac::Accepts(float bestScore, int inliers) {
  return static_cast<double>(bestScore) > kMinScore && inliers >= kMinInliers;
}

int MotionRansac::Estimate(const std::vector<MotionPoint>& points) {
  if (points.size() >= 3) {
    std::vector<MotionPoint> shuffled;
    std::vector<MotionPoint> inliers;
    std::vector<MotionPoint> outliers;
    for (int t = 0; t < mParams.iterations; ++t) {
      // Shuffling a copy leaves `points` in input order for Evaluate.
      shuffled = points;
      std::shuffle(shuffled.begin(), shuffled.end(), mEngine);
      auto model =
          std::make_shared<MotionFitModel>(shuffled[0], shuffled[1], shuffled[2], mParams.fu,
                                           mParams.fv, mParams.cx, mParams.cy, mParams.baseline);
      inliers.clear();
      outliers.clear();
      const MotionFitModel::Score score =
          model->Evaluate(points, &inliers, &outliers, mParams.inlier_threshold);
      mModels.push_back(model);
      // Strictly greater: the first of equal scores wins, a score of 0 never.
      if (score.ratio > mBestModelScore) {
        mBestModelScore = score.ratio;
        mBestTrial = static_cast<int>(mModels.size()) - 1;
        // The swap hands the old best list to `inliers`, which the next trial clears.
        mTrialBestInliers.swap(inliers);
      }
    }
  }
  const int bestCount = static_cast<int>(mTrialBestInliers.size());
  if (mBestTrial < 0 || !Accepts(mBestModelScore, bestCount)) {
    ZQ_LOGE(kTag, "Estimate error. mBestModelScore=%f", static_cast<double>(mBestModelScore));
    return coc::kNoMotionModel;
  }
  mBestModel = mModels[static_cast<size_t>(mBestTrial)];
  mBestInliers = mTrialBestInliers;
  return coc::kOk;
}

}  // namespace zq
