/*
 * Finds corners in one grey image, follows them into a second one by optical flow and writes the
 * surviving pairs to two matrices. Run checks the input, makes both images grey and calls
 * TrackCorners, which first reads mainPoints as seeds to stay away from and then replaces it with
 * the result; that argument is input and output at once. TrackCornersBothWays takes no seeds and
 * judges each pair by tracking it back to where it began. Corner searches all pass through
 * FindCorners and tracking through Track, so changing a constant above them affects each path.
 */
#include "features/corner_tracker.h"

#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "features/matched_points.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

constexpr double kQualityLevel = 0.01;
constexpr int kBlockSize = 3;
// Only fills the parameter: the search is called with the Harris measure switched off, so this
// value has no effect.
constexpr double kHarrisK = 0.04;
const cv::Size kWindow(21, 21);
constexpr int kMaxLevel = 3;
constexpr int kMaxIterations = 30;
constexpr double kMinChange = 0.01;
constexpr double kMinEigenThreshold = 1e-4;
// Ids of the pairs of TrackCornersBothWays.
constexpr int kBothWaysIdBase = 1000;
// Round trip of TrackCornersBothWays: largest x offset and distance kept.
constexpr float kMaxBackOffsetX = 25.0f;
constexpr double kMaxBackDistance = 0.99;

void FindCorners(const cv::Mat& gray, std::vector<cv::Point2f>& corners, int maxCorners,
                 const cv::Mat& mask) {
  cv::goodFeaturesToTrack(gray, corners, maxCorners, kQualityLevel,
                          CornerTracker::MinCornerDistance(gray.rows, gray.cols, maxCorners), mask,
                          kBlockSize, false, kHarrisK);
}

// The output vectors run parallel to `points`, one entry for each. Callers skip the call when no
// corner was found; the vectors then stay empty and the loops over them do nothing.
void Track(const cv::Mat& from, const cv::Mat& to, const std::vector<cv::Point2f>& points,
           std::vector<cv::Point2f>& tracked, std::vector<uchar>& status,
           std::vector<float>& error) {
  cv::calcOpticalFlowPyrLK(
      from, to, points, tracked, status, error, kWindow, kMaxLevel,
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kMaxIterations, kMinChange),
      0, kMinEigenThreshold);
}

cv::Mat ToGray(const cv::Mat& image) {
  if (image.type() == CV_8UC1) return image;
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

}  // namespace

double CornerTracker::MinCornerDistance(int rows, int cols, int maxCorners) {
  // Avoids the division by zero; cv::goodFeaturesToTrack takes such a maxCorners as no limit on
  // the number.
  if (maxCorners <= 0) return 0.0;
  const float area = static_cast<float>(rows) * static_cast<float>(cols);
  // The grid step is rounded before it is halved, so distances come in steps of 0.5. For 480 x 640
  // and 300 corners: 307200 / 300 = 1024, root 32, distance 16.
  const long step = lrintf(sqrtf(area / static_cast<float>(maxCorners)));
  return 0.5 * static_cast<double>(step);
}

int CornerTracker::Run(const cv::Mat& main, const cv::Mat& aux, cv::Mat& mainPoints,
                       cv::Mat& auxPoints, int maxCorners) {
  if (main.empty() || aux.empty() || main.cols != aux.cols || main.rows != aux.rows ||
      maxCorners <= 0) {
    ZQ_LOGE(kTag, "[%d] module feature4 input error.", __LINE__);
    return kInputError;
  }
  const cv::Mat mainGray = ToGray(main);
  const cv::Mat auxGray = ToGray(aux);
  TrackCorners(mainGray, auxGray, mainPoints, auxPoints, maxCorners);
  // TrackCorners returns 0 in any case, so the outcome is read from the matrix it filled.
  if (mainPoints.empty()) {
    ZQ_LOGD(kTag, "[%d] module feature4 do not find points.", __LINE__);
    return kNoPoints;
  }
  return kOk;
}

int CornerTracker::TrackCorners(const cv::Mat& mainGray, const cv::Mat& auxGray,
                                cv::Mat& mainPoints, cv::Mat& auxPoints, int maxCorners) {
  // Must come before the release below, which drops the seeds.
  const cv::Mat mask = MakeCornerMask(mainGray.size(), mainPoints);
  std::vector<cv::Point2f> corners;
  FindCorners(mainGray, corners, maxCorners, mask);
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> error;
  if (!corners.empty()) Track(mainGray, auxGray, corners, tracked, status, error);

  mainPoints.release();
  auxPoints.release();
  for (size_t i = 0; i < status.size(); ++i) {
    if (status[i] == 0) continue;
    // The id uses the index in the full corner list, so lost corners leave gaps: if corner 1 of 0,
    // 1, 2 fails, the ids are base + 0 and base + 2.
    AppendMatchedPair(mainPoints, auxPoints, corners[i].x, corners[i].y, tracked[i].x, tracked[i].y,
                      kCornerIdBase + static_cast<double>(i));
  }
  return 0;
}

cv::Mat CornerTracker::MakeCornerMask(const cv::Size& size, const cv::Mat& seeds) {
  if (seeds.rows == 0 || seeds.cols != kMatchedPointCols) return cv::Mat();
  // Seeds are read as doubles; a set of another depth is converted first.
  cv::Mat points = seeds;
  // `points` shares the seeds' data up to here. Converting to another depth allocates a new
  // buffer, so the caller's seeds aren't changed.
  if (seeds.depth() != CV_64F) seeds.convertTo(points, CV_64F);
  cv::Mat mask(size, CV_8UC1, cv::Scalar(255));
  for (int r = 0; r < points.rows; ++r) {
    const double* p = points.ptr<double>(r);
    const cv::Point centre(cvRound(p[0]), cvRound(p[1]));
    // A stroke of 15 around radius 7 reaches from the centre to about 14.5 pixels and so fills the
    // disc. Parts outside the image are clipped.
    cv::circle(mask, centre, kSeedRadius, cv::Scalar(0), kSeedThickness, cv::LINE_8);
  }
  return mask;
}

int CornerTracker::TrackCornersBothWays(const cv::Mat& mainGray, const cv::Mat& auxGray,
                                        cv::Mat& mainPoints, cv::Mat& auxPoints, int maxCorners) {
  std::vector<cv::Point2f> corners;
  FindCorners(mainGray, corners, maxCorners, cv::Mat());
  std::vector<cv::Point2f> forward;
  std::vector<cv::Point2f> back;
  std::vector<uchar> status;
  std::vector<float> error;
  if (!corners.empty()) {
    Track(mainGray, auxGray, corners, forward, status, error);
    // Overwrites status and error of the forward pass. The filter below reads neither; the length
    // of the round trip alone decides.
    Track(auxGray, mainGray, forward, back, status, error);
  }

  mainPoints.release();
  auxPoints.release();
  for (size_t i = 0; i < back.size(); ++i) {
    const cv::Point2f d = corners[i] - back[i];
    const double length =
        std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
    // Negated so that a NaN offset is dropped. An offset of (0.6, 0.7) has length 0.92 and stays;
    // (0.8, 0.7) has 1.06 and goes.
    if (!(std::fabs(d.x) < kMaxBackOffsetX && length < kMaxBackDistance)) continue;
    // The main point stored is the back-tracked position, not the corner first detected.
    AppendMatchedPair(mainPoints, auxPoints, back[i].x, back[i].y, forward[i].x, forward[i].y,
                      kBothWaysIdBase + static_cast<double>(i));
  }
  return 0;
}

int CornerTracker::DetectGoodCorners(const cv::Mat& gray, std::vector<cv::Point2f>& corners,
                                     int maxCorners, const cv::Mat& mask) {
  corners.clear();
  FindCorners(gray, corners, maxCorners, mask);
  return 0;
}

}  // namespace zq
