// zq::FeatureModule: the front through which the rest of the system reaches
// the feature workers. Each entry builds its worker as a local object, runs
// it once with the entry's own arguments in the same order, destroys it and
// returns the worker's result unchanged; no worker outlives a call.
//
// Entries: dense-flow point matching (zq::DisFlow), corner tracking
// (zq::CornerTracker) and one dense flow, which the rectification uses; and
// the workers no pipeline path calls: circle and board-corner detection
// (zq::BoardDetector), the board pair detection built from them, the board
// grid measure (zq::CalcTV) and ORB grid features (ORBGridFeature).
//
// Holds no state: a caller may keep a module or build one per use, and several
// threads may use one module at the same time as far as the workers allow
// (MatchByDisFlow runs its two flows on an OpenMP team of two threads).
// Results are plain return values; OpenCV errors inside a worker reach the
// caller.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "features/board_detector.h"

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

  // zq::BoardDetector::DetectCircles of a detector for the 11 x 8 board with
  // organisation: the circle pattern code (1 .. 4, or negative). An expected
  // count of 0 accepts any number of circles.
  int DetectCircles(const cv::Mat& image, std::vector<cv::Point2f>& centres,
                    int expectedCount) const;

  // zq::BoardDetector::DetectCorners of a detector for `boardSize` with
  // organisation: 0 or the detector's error code.
  int DetectBoardCorners(const cv::Mat& image, BoardCorners& corners, const cv::Size& boardSize,
                         std::vector<cv::Point2f> seedPoints, float ratio) const;

  // zq::CalcTV::Run: 0 with the TV distortion in percent, -1 on failure.
  int CalcTV(const cv::Mat& image, const cv::Mat& corners, float& tv) const;

  // The corners of the 23 x 31 marker board in both views, each seeded with
  // the view's marker circles. 0 when both detections succeed, else 1; both
  // always run.
  int DetectBoard(const cv::Mat& main, const cv::Mat& aux, BoardCorners& mainCorners,
                  BoardCorners& auxCorners) const;

  // ORBGridFeature::Detect with the given settings and no mask: keypoints
  // with their descriptors, or keypoints only. False for refused settings or
  // an empty image, outputs untouched.
  bool DetectOrb(const int& featureCount, const float& scaleFactor, const int& levelCount,
                 const int& fastThreshold, const cv::Size& cellSize, const cv::Mat& image,
                 std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) const;
  bool DetectOrbKeyPoints(const int& featureCount, const float& scaleFactor, const int& levelCount,
                          const int& fastThreshold, const cv::Size& cellSize, const cv::Mat& image,
                          std::vector<cv::KeyPoint>& keypoints) const;

  // ORBGridFeature::Match and ORBGridFeature::TrackMatch (tracked matches are
  // appended). Neither depends on the detection settings, for which the
  // defaults below are taken.
  bool MatchOrb(const std::vector<cv::KeyPoint>& queryKeyPoints,
                const std::vector<cv::KeyPoint>& trainKeyPoints, const cv::Mat& queryDescriptors,
                const cv::Mat& trainDescriptors, const int& radius,
                std::vector<cv::DMatch>& matches) const;
  bool TrackOrb(const cv::Mat& first, const cv::Mat& second,
                const std::vector<cv::KeyPoint>& queryKeyPoints,
                std::vector<cv::KeyPoint>& trackedKeyPoints,
                std::vector<cv::DMatch>& matches) const;

  // Settings of the circle and board-pair detections.
  static constexpr int kCircleBoardWidth = 11;
  static constexpr int kCircleBoardHeight = 8;
  static constexpr int kMarkerBoardWidth = 23;
  static constexpr int kMarkerBoardHeight = 31;
  static constexpr float kMarkerBoardRatio = 0.15f;
  // ORB settings of MatchOrb and TrackOrb.
  static constexpr int kOrbFeatures = 500;
  static constexpr int kOrbLevels = 5;
  static constexpr int kOrbFastThreshold = 20;
  static constexpr int kOrbCellSide = 30;
  static constexpr float kOrbScaleFactor = 1.2f;
};

}  // namespace zq
