/*
 * Forwards each call to a feature worker and hands back its result code or flag as it came, adding
 * logic of its own only for the board pair. There the circle centres found in a view become the
 * seeds of that view's corner detection, and the two views' codes are folded into one. Settings
 * come from the caller or, for the marker board, the circle detector and ORB matching, from the
 * class constants. Since workers are locals and the methods are const, calls share no state
 * through the module and need no order among themselves.
 */
#include "features/feature_module.h"

#include <utility>
#include <vector>

#include "features/calc_tv.h"
#include "features/corner_tracker.h"
#include "features/dis_flow.h"
#include "features/orb_grid_feature.h"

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
  // The worker reads mainPoints as seeds before it puts the tracked corners there, so a caller
  // that reuses the matrix for a second call passes the earlier corners in as seeds.
  CornerTracker worker;
  return worker.Run(main, aux, mainPoints, auxPoints, maxCorners);
}

int FeatureModule::CalcDisFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow,
                               int preset, int level, bool useInitialFlow) const {
  // CalcFlow is a static member, so unlike MatchByDisFlow this entry needs no worker object.
  return DisFlow::CalcFlow(first, second, flow, preset, level, useInitialFlow);
}

namespace {

// Corners of the marker board in one view, seeded with its marker circles.
int DetectMarkerBoard(const FeatureModule& module, const cv::Mat& image, BoardCorners& corners) {
  // The circle result is not needed: whatever centres were found seed the
  // corner detection, which judges them itself.
  std::vector<cv::Point2f> centres;
  // An expected count of 0 accepts any number of circles, so a partial set can still serve as
  // seeds.
  module.DetectCircles(image, centres, 0);
  // The board size here is 23 x 31, while the circle detection above runs with its own 11 x 8
  // detector; the two sizes are set independently.
  return module.DetectBoardCorners(
      image, corners, cv::Size(FeatureModule::kMarkerBoardWidth, FeatureModule::kMarkerBoardHeight),
      centres, FeatureModule::kMarkerBoardRatio);
}

ORBGridFeature DefaultOrb() {
  return ORBGridFeature(FeatureModule::kOrbFeatures, FeatureModule::kOrbLevels,
                        FeatureModule::kOrbFastThreshold,
                        cv::Size(FeatureModule::kOrbCellSide, FeatureModule::kOrbCellSide),
                        FeatureModule::kOrbScaleFactor);
}

}  // namespace

int FeatureModule::DetectCircles(const cv::Mat& image, std::vector<cv::Point2f>& centres,
                                 int expectedCount) const {
  BoardDetector worker(cv::Size(kCircleBoardWidth, kCircleBoardHeight), true);
  return worker.DetectCircles(image, centres, expectedCount);
}

int FeatureModule::DetectBoardCorners(const cv::Mat& image, BoardCorners& corners,
                                      const cv::Size& boardSize,
                                      std::vector<cv::Point2f> seedPoints, float ratio) const {
  // The seeds arrive by value, so the caller's vector stays intact when this copy is moved into
  // the detector.
  BoardDetector worker(boardSize, true);
  return worker.DetectCorners(image, corners, std::move(seedPoints), ratio);
}

int FeatureModule::CalcTV(const cv::Mat& image, const cv::Mat& corners, float& tv) const {
  // The qualifier is needed: inside this method the plain name CalcTV finds the member function,
  // which hides the class.
  zq::CalcTV worker;
  return worker.Run(image, corners, tv);
}

int FeatureModule::DetectBoard(const cv::Mat& main, const cv::Mat& aux, BoardCorners& mainCorners,
                               BoardCorners& auxCorners) const {
  // Both results are stored before they are tested. Calling the detections directly inside the &&
  // would skip the auxiliary view whenever the main one fails, leaving auxCorners unprocessed.
  const int mainResult = DetectMarkerBoard(*this, main, mainCorners);
  const int auxResult = DetectMarkerBoard(*this, aux, auxCorners);
  // Every nonzero code becomes 1, so codes 0 and -2 give 1 and the caller can't tell which view
  // failed.
  return mainResult == 0 && auxResult == 0 ? 0 : 1;
}

bool FeatureModule::DetectOrb(const int& featureCount, const float& scaleFactor,
                              const int& levelCount, const int& fastThreshold,
                              const cv::Size& cellSize, const cv::Mat& image,
                              std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const {
  // The constructor takes the scale factor last, whereas this entry takes it second. Numeric types
  // convert implicitly, so keep the order in mind when editing: a swap may still compile.
  ORBGridFeature worker(featureCount, levelCount, fastThreshold, cellSize, scaleFactor);
  return worker.Detect(image, cv::Mat(), keypoints, descriptors);
}

bool FeatureModule::DetectOrbKeyPoints(const int& featureCount, const float& scaleFactor,
                                       const int& levelCount, const int& fastThreshold,
                                       const cv::Size& cellSize, const cv::Mat& image,
                                       std::vector<cv::KeyPoint>& keypoints) const {
  // Same argument reordering as in DetectOrb; the three-argument Detect overload is the one
  // without descriptors.
  ORBGridFeature worker(featureCount, levelCount, fastThreshold, cellSize, scaleFactor);
  return worker.Detect(image, cv::Mat(), keypoints);
}

bool FeatureModule::MatchOrb(const std::vector<cv::KeyPoint>& queryKeyPoints,
                             const std::vector<cv::KeyPoint>& trainKeyPoints,
                             const cv::Mat& queryDescriptors, const cv::Mat& trainDescriptors,
                             const int& radius, std::vector<cv::DMatch>& matches) const {
  const ORBGridFeature worker = DefaultOrb();
  return worker.Match(queryKeyPoints, trainKeyPoints, queryDescriptors, trainDescriptors, radius,
                      matches);
}

bool FeatureModule::TrackOrb(const cv::Mat& first, const cv::Mat& second,
                             const std::vector<cv::KeyPoint>& queryKeyPoints,
                             std::vector<cv::KeyPoint>& trackedKeyPoints,
                             std::vector<cv::DMatch>& matches) const {
  const ORBGridFeature worker = DefaultOrb();
  return worker.TrackMatch(first, second, queryKeyPoints, trackedKeyPoints, matches);
}

}  // namespace zq
