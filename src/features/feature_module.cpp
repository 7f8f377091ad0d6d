#include "features/feature_module.h"

#include "features/corner_tracker.h"
#include "features/dis_flow.h"

namespace zq {

int FeatureModule::MatchByDisFlow(const cv::Mat& main, const cv::Mat& aux, cv::Mat& forwardFlow,
                                  cv::Mat& backwardFlow, cv::Mat& mainPoints, cv::Mat& auxPoints,
                                  int count, int level, bool useInitialFlow) const {
  DisFlow worker;
  return worker.MatchPoints(main, aux, forwardFlow, backwardFlow, mainPoints, auxPoints, count,
                            level, useInitialFlow);
}

int FeatureModule::TrackCorners(const cv::Mat& main, const cv::Mat& aux, cv::Mat& mainPoints,
                                cv::Mat& auxPoints, int maxCorners) const {
  CornerTracker worker;
  return worker.Run(main, aux, mainPoints, auxPoints, maxCorners);
}

int FeatureModule::CalcDisFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow,
                               int preset, int level, bool useInitialFlow) const {
  return DisFlow::CalcFlow(first, second, flow, preset, level, useInitialFlow);
}

}  // namespace zq
