// Camera-motion test between a reference frame and the current frame.

#include "imgproc/img_judge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "base/saturate_trunc.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::IsEmptyImage;

namespace {

// Judges camera motion by following corners from the reference frame into the current one. Both
// frames are cut to the same centred fraction and brought to one small size, the corners found in
// the reference crop are tracked by pyramidal optical flow, and the length of their mean
// displacement is compared with the threshold. Unusable input ends in kMotionInvalid and too few
// points in kMotionUnknown, so a verdict rests on at least four tracks. No state survives a call.
constexpr char kTag[] = "dc_common";

constexpr float kMinRatio = 0.1f;
constexpr float kMaxRatio = 1.0f;
constexpr float kMinThreshold = 0.0f;
constexpr float kMaxThreshold = 100.0f;
constexpr int kMinCorners = 5;
constexpr int kMaxCorners = 100;

// Long side of the images the tracking works on.
constexpr float kWorkSide = 100.0f;
// Width at which displacements are compared with the threshold.
constexpr float kReferenceWidth = 480.0f;
constexpr int kMinPairs = 4;
constexpr float kMaxTrackError = 10.0f;

// The centred crop of `ratio` times each side, as a view.
cv::Rect CenteredCrop(const cv::Mat& image, float ratio) {
  // For 640 x 480 and a ratio of 0.5 this gives 320 x 240 at (160, 120). Truncation can leave a
  // side of 0 on tiny images, which the caller catches by area.
  const int w = internal::SaturateTrunc(ratio * static_cast<float>(image.cols));
  const int h = internal::SaturateTrunc(ratio * static_cast<float>(image.rows));
  return cv::Rect((image.cols - w) / 2, (image.rows - h) / 2, w, h);
}

}  // namespace

int ImgJudge::MotionDetect(const cv::Mat& current, const cv::Mat& reference, int maxCorners,
                           float cropRatio, float threshold) {
  const int64 startTicks = cv::getTickCount();

  if (IsEmptyImage(current) || IsEmptyImage(reference)) {
    ZQ_LOGD(kTag, "depth motion : input image size.");
    return kMotionInvalid;
  }
  // Testing the reference's channels is enough, since equal types then make the current frame
  // single-channel too.
  if (reference.channels() > 1 || reference.type() != current.type()) {
    ZQ_LOGD(kTag, "depth motion : input image type.");
    return kMotionInvalid;
  }

  if (cropRatio < kMinRatio) cropRatio = kMinRatio;
  if (cropRatio > kMaxRatio) cropRatio = kMaxRatio;
  if (threshold < kMinThreshold) threshold = kMinThreshold;
  if (threshold > kMaxThreshold) threshold = kMaxThreshold;
  maxCorners = std::clamp(maxCorners, kMinCorners, kMaxCorners);

  const cv::Rect refRect = CenteredCrop(reference, cropRatio);
  const cv::Rect curRect = CenteredCrop(current, cropRatio);
  const int refLong = std::max(refRect.width, refRect.height);
  // The max keeps the division defined for an empty crop, which is rejected only further down. A
  // 320 x 240 crop gives 0.3125 and so 100 x 75.
  const float scale = kWorkSide / static_cast<float>(std::max(refLong, 1));
  // Size cv::resize derives from the scale factors (rounded products).
  const cv::Size scaledSize = refLong <= static_cast<int>(kWorkSide)
                                  ? refRect.size()
                                  : cv::Size(cvRound(refRect.width * static_cast<double>(scale)),
                                             cvRound(refRect.height * static_cast<double>(scale)));
  // Crops of tiny images, or a reference crop so elongated that its short side
  // vanishes at the working size, have no area to track.
  if (refRect.area() <= 0 || curRect.area() <= 0 || scaledSize.area() <= 0) {
    ZQ_LOGD(kTag, "depth motion : input image size.");
    return kMotionInvalid;
  }

  const cv::Mat refCrop = reference(refRect);
  cv::Mat refScaled;
  // A crop of 100 pixels or less is not enlarged; refScaled then shares the caller's pixels and is
  // only read.
  if (refLong <= static_cast<int>(kWorkSide)) {
    refScaled = refCrop;
  } else {
    cv::resize(refCrop, refScaled, cv::Size(), scale, scale, cv::INTER_LINEAR);
  }
  cv::Mat curScaled;
  // The flow needs two images of one size, so the current crop is stretched to the reference's
  // working size even when the frames differ in size or shape.
  cv::resize(current(curRect), curScaled, refScaled.size(), 0, 0, cv::INTER_LINEAR);

  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(refScaled, corners, maxCorners, 0.01, 10.0, cv::noArray(), 3, false,
                          0.04);
  if (corners.size() < static_cast<size_t>(kMinPairs)) {
    ZQ_LOGD(kTag, "depth motion : goodFeaturesToTrack empty.");
    return kMotionUnknown;
  }

  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(
      refScaled, curScaled, corners, tracked, status, error, cv::Size(21, 21), 3,
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  if (tracked.size() < static_cast<size_t>(kMinPairs)) {
    ZQ_LOGD(kTag, "depth motion : calcOpticalFlowPyrLK empty.");
    return kMotionUnknown;
  }

  size_t kept = 0;
  for (size_t i = 0; i < tracked.size(); ++i) {
    // Survivors are packed to the front in place. As kept never exceeds i, no unread entry is
    // overwritten, and both vectors stay paired by index.
    if (status[i] != 0 && error[i] < kMaxTrackError) {
      corners[kept] = corners[i];
      tracked[kept] = tracked[i];
      ++kept;
    }
  }
  corners.resize(kept);
  tracked.resize(kept);
  if (kept < static_cast<size_t>(kMinPairs)) {
    ZQ_LOGD(kTag, "depth motion : match empty.");
    return kMotionUnknown;
  }

  float sx = 0.0f;
  float sy = 0.0f;
  for (size_t i = 0; i < kept; ++i) {
    sx += tracked[i].x - corners[i].x;
    sy += tracked[i].y - corners[i].y;
  }
  // This is the length of the mean vector, not the mean of the lengths, so opposite displacements
  // cancel. The crop's width counts as 480: at 100 columns a mean shift of 2 pixels becomes 2 x
  // 4.8 = 9.6.
  const float move = std::sqrt(sx * sx + sy * sy) *
                     (kReferenceWidth / static_cast<float>(curScaled.cols)) /
                     static_cast<float>(kept);

  ZQ_LOGD(kTag, "depth motion : move = %.2f, t = %.2f, time = %.2f ms.", move, threshold,
          static_cast<double>(cv::getTickCount() - startTicks) * 1000.0 / cv::getTickFrequency());
  return move > threshold ? kMotionMoved : kMotionNone;
}

}  // namespace zq
