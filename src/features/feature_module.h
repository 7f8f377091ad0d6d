// zq::FeatureModule: the front through which the rest of the system reaches
// the feature workers. Each entry builds its worker as a local object, runs
// it once with the entry's own arguments in the same order, destroys it and
// returns the worker's result unchanged; no worker outlives a call.
//
// Entries here: dense-flow point matching (zq::DisFlow), corner tracking
// (zq::CornerTracker) and one dense flow. The ORB grid, calibration-board and
// grid-measure workers join as further entries of the same pass-through form.
//
// Holds no state: a caller may keep a module or build one per use, and several
// threads may use one module at the same time as far as the workers allow
// (MatchByDisFlow runs its two flows on an OpenMP team of two threads).
// Results are plain return values; OpenCV errors inside a worker reach the
// caller.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

class FeatureModule {
 public:
  FeatureModule() = default;
  ~FeatureModule() = default;

  // zq::DisFlow::MatchPoints: 0 pairs found, -1 pairs found with the
  // leftward-motion signal (a success too), 1 input error (nothing changed),
  // 2 no pairs. A CV_8UC1 auxiliary image may be brightened in place.
  int MatchByDisFlow(const cv::Mat& main, const cv::Mat& aux, cv::Mat& forwardFlow,
                     cv::Mat& backwardFlow, cv::Mat& mainPoints, cv::Mat& auxPoints, int count,
                     int level, bool useInitialFlow) const;

  // zq::CornerTracker::Run: mainPoints holds the seeds to keep away from on
  // entry and the tracked corners on return. 0 ok, 1 input error, 2 no points.
  int TrackCorners(const cv::Mat& main, const cv::Mat& aux, cv::Mat& mainPoints, cv::Mat& auxPoints,
                   int maxCorners) const;

  // zq::DisFlow::CalcFlow: one dense flow from `first` to `second`. Returns 0.
  int CalcDisFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow, int preset, int level,
                  bool useInitialFlow) const;
};

}  // namespace zq
