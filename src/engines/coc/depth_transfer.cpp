/*
 * Carries the previous depth map over to the current image. Corners found in the masked part of
 * the reference image are tracked into the current one, lifted to 3-D points with the old depth,
 * and filtered by a motion RANSAC; a homography fitted to the inliers then warps the depth. Run
 * checks the input and calls the camera, reference and estimation steps in that order, since each
 * leaves members that the next one reads. A failing step ends the run with its code and yields no
 * new depth.
 */
#include "engines/coc/depth_transfer.h"

#include <cmath>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "base/timer.h"
#include "engines/coc/coc_codes.h"
#include "engines/coc/motion_ransac.h"

namespace zq {
namespace {

constexpr const char* kTag = "DT";

// Timing slots.
constexpr int kRunSlot = 0;
// The stages nest inside Run, and LapTime restarts the slot it reads, so a shared slot would lose
// Run's starting time.
constexpr int kPreImgSlot = 1;
constexpr int kEstimateSlot = 2;

// Corner detection (on the quarter-size reference image).
constexpr int kMaxCorners = 100;
constexpr double kQualityLevel = 0.05;
// Measured on the shrunken image, so 3 pixels there keep corners about 12 pixels apart in the full
// image.
constexpr double kMinCornerDistance = 3.0;
constexpr int kCornerBlockSize = 5;
constexpr double kHarrisK = 0.04;
constexpr int kShrink = 4;

// Tracking.
constexpr int kTrackWindow = 21;
// The highest pyramid level counted from zero, so four images are used. At the coarsest, an eighth
// of the size, the 21-pixel window spans about 168 full-size pixels, which lets larger shifts be
// followed.
constexpr int kPyramidLevels = 3;
// Points whose window has too little texture fall below this and come back with status 0, which
// FindCorrespondences drops.
constexpr double kMinEigenThreshold = 1e-4;

// Motion estimate.
constexpr float kInlierThreshold = 1.2f;
constexpr int kIterations = 50;
constexpr int kMinPoints = 20;

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

bool IsGray8(const cv::Mat& m) { return m.type() == CV_8UC1; }

}  // namespace

DepthTransfer::DepthTransfer(int32_t minFeatures, std::optional<uint32_t> ransacSeed)
    : min_features_(minFeatures), ransac_seed_(ransacSeed) {}

DepthTransfer::~DepthTransfer() = default;

void DepthTransfer::MarkTime(int slot) {
  marks_[static_cast<size_t>(slot)] = static_cast<double>(Timer::now()) * 1e-9;
}

// Answers the milliseconds since the slot was last marked and marks it again, so successive calls
// time successive steps: marks at 1.500 s and 1.504 s give 4 ms.
double DepthTransfer::LapTime(int slot) {
  const double now = static_cast<double>(Timer::now()) * 1e-9;
  const double ms = (now - marks_[static_cast<size_t>(slot)]) * 1e3;
  marks_[static_cast<size_t>(slot)] = now;
  return ms;
}

// A refused input or a failed corner search returns before out is written, so it keeps its old
// contents. A failure in EstimateDepth instead replaces both results with empty matrices, because
// that method releases them first.
int DepthTransfer::Run(const DepthTransferInput& input, DepthTransferOutput* out) {
  MarkTime(kRunSlot);
  frame_count_ = input.frame_count;
  if (input.ref_img.empty() || input.pre_depth.empty() || input.cur_img.empty() ||
      input.fg_mask.empty() || input.camera_matrix.empty()) {
    return coc::kImageEmpty;
  }
  // Positions found in the reference image are used directly as indices into the depth map, so the
  // images must share one size.
  if (!SameSize(input.pre_depth, input.ref_img) || !SameSize(input.cur_img, input.ref_img) ||
      !SameSize(input.fg_mask, input.ref_img) || input.cur_img.channels() != 1 ||
      input.ref_img.channels() != 1) {
    return coc::kImageMismatch;
  }
  // Beyond the sizes: what the detector, the tracker and the depth lookup
  // can read, and a camera matrix the intrinsics can be taken from.
  if (!IsGray8(input.ref_img) || !IsGray8(input.cur_img) || !IsGray8(input.fg_mask) ||
      input.pre_depth.channels() != 1 || input.camera_matrix.type() != CV_32FC1 ||
      input.camera_matrix.rows != 3 || input.camera_matrix.cols != 3) {
    return coc::kImageMismatch;
  }
  SetCameraParams(input.camera_matrix, input.baseline);
  const int preCode = SetPreImg(input.ref_img, input.pre_depth, input.fg_mask);
  if (preCode != coc::kOk) return preCode;

  cv::Mat depth;
  cv::Mat homography;
  const int code = EstimateDepth(input.cur_img, &depth, &homography);
  out->depth = depth;
  out->homography = homography;
  ZQ_LOGD(kTag, "Run() - DepthTransfer time %.2f ms.\n", LapTime(kRunSlot));
  return code;
}

void DepthTransfer::SetCameraParams(const cv::Mat& cameraMatrix, float baseline) {
  // These element reads rely on Run having checked for a 3x3 matrix of 32-bit floats.
  fu_ = cameraMatrix.at<float>(0, 0);
  cx_ = cameraMatrix.at<float>(0, 2);
  fv_ = cameraMatrix.at<float>(1, 1);
  cy_ = cameraMatrix.at<float>(1, 2);
  baseline_ = baseline;
  inv_fu_ = 1.0f / fu_;
  inv_fv_ = 1.0f / fv_;
  // Mean focal length times baseline, the numerator that turns a stored depth value into a
  // distance. Focal lengths of 1000 and a baseline of 0.05 give 50.
  fb_ = (fu_ + fv_) * baseline_ * 0.5f;
  ZQ_LOGD(kTag, "mk={fu:%lf, fv:%lf, u:%lf, v:%lf, b:%lf}", static_cast<double>(fu_),
          static_cast<double>(fv_), static_cast<double>(cx_), static_cast<double>(cy_),
          static_cast<double>(baseline_));
}

int DepthTransfer::SetPreImg(const cv::Mat& refImg, const cv::Mat& preDepth,
                             const cv::Mat& fgMask) {
  MarkTime(kPreImgSlot);
  // Emptied first so that a failure below leaves no corners of an earlier image; with
  // min_features_ at 0 or more, EstimateDepth then refuses to run.
  features_.clear();
  // Shares the caller's pixels instead of copying them, so the image must stay unchanged until
  // EstimateDepth has finished.
  ref_img_ = refImg;
  if (preDepth.depth() == CV_8U) {
    depth_ = preDepth;
  } else {
    // PrepareData reads the depth as bytes. The conversion rounds and clamps, so 300 becomes 255.
    preDepth.convertTo(depth_, CV_8U);
  }

  // A quarter of each side leaves about a sixteenth of the pixels to search.
  const cv::Size small(refImg.cols / kShrink, refImg.rows / kShrink);
  // An image below four pixels a side has no quarter-size copy to search.
  if (small.width < 1 || small.height < 1) return coc::kTooFewFeatures;
  cv::Mat smallImg;
  cv::Mat smallMask;
  cv::resize(refImg, smallImg, small, 0, 0, cv::INTER_LINEAR);
  // The detector accepts a corner wherever the mask is not zero, so blended values along the
  // mask's edge still count as inside.
  cv::resize(fgMask, smallMask, small, 0, 0, cv::INTER_LINEAR);
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(smallImg, corners, kMaxCorners, kQualityLevel, kMinCornerDistance,
                          smallMask, kCornerBlockSize, false, kHarrisK);
  // The limit itself is not enough: with min_features_ at 30, at least 31 corners are needed.
  if (static_cast<int32_t>(corners.size()) <= min_features_) return coc::kTooFewFeatures;

  // Back to full-size coordinates: (40, 25) becomes (160, 100). That is only accurate to a few
  // pixels, so cornerSubPix then refines each corner in an 11x11 window, for at most 20 rounds or
  // until it moves less than 0.03 pixels.
  for (cv::Point2f& c : corners) c *= static_cast<float>(kShrink);
  cv::cornerSubPix(refImg, corners, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03));
  features_ = std::move(corners);
  ZQ_LOGD(kTag, "SetPreImg() - goodFeaturesToTrack %.2f ms.\n", LapTime(kPreImgSlot));
  return coc::kOk;
}

int DepthTransfer::EstimateDepth(const cv::Mat& curImg, cv::Mat* depth, cv::Mat* homography) {
  MarkTime(kEstimateSlot);
  depth->release();
  homography->release();
  if (static_cast<int32_t>(features_.size()) <= min_features_) {
    ZQ_LOGE(kTag, "Feature Points size is too small");
    return coc::kTooFewFeatures;
  }
  cur_img_ = curImg;

  std::vector<cv::Point2f> tracked;
  // Shortens features_ along with tracked so that equal indices stay pairs. Since the member
  // itself shrinks, SetPreImg has to run again to get the full set back.
  int code = FindCorrespondences(
      ref_img_, cur_img_, &features_, &tracked,
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03));
  if (code != coc::kOk) {
    ZQ_LOGE(kTag, "Find correspondence feature points not equal!");
    return code;
  }
  ZQ_LOGD(kTag, "EstimateDepth() - FindCorrespondences time %.2f ms.\n", LapTime(kEstimateSlot));

  std::vector<MotionPoint> points;
  // May succeed with few or even no points, as those without usable depth are skipped;
  // EstimateMotion then refuses the short list.
  code = PrepareData(features_, tracked, depth_, &points);
  if (code != coc::kOk) {
    ZQ_LOGE(kTag, "Prepare feature points not equal!");
    return code;
  }
  ZQ_LOGD(kTag, "EstimateDepth() - prepare data time %.2f ms.\n", LapTime(kEstimateSlot));

  MotionParams params;
  params.fu = fu_;
  params.fv = fv_;
  params.cx = cx_;
  params.cy = cy_;
  params.baseline = baseline_;
  params.inlier_threshold = kInlierThreshold;
  params.iterations = kIterations;
  params.min_points = kMinPoints;
  std::vector<float> motion;
  code = EstimateMotion(params, points, &motion);
  // Replaced only on success, so the motion of the last good estimate survives a failed one.
  if (code == coc::kOk) motion_ = motion;
  ZQ_LOGD(kTag, "EstimateDepth() - estimate motion time %.2f ms.\n", LapTime(kEstimateSlot));
  if (code != coc::kOk) return code;

  // The homography maps reference to current positions, and warpPerspective inverts it to find the
  // source of each output pixel. Nearest sampling keeps depth values that really occurred:
  // blending 40 and 200 at an object edge would invent 120. Pixels whose source lies outside the
  // map take the closest border depth instead of 0.
  cv::warpPerspective(depth_, *depth, homography_, depth_.size(), cv::INTER_NEAREST,
                      cv::BORDER_REPLICATE);
  *homography = homography_;
  return coc::kOk;
}

int DepthTransfer::FindCorrespondences(const cv::Mat& refImg, const cv::Mat& curImg,
                                       std::vector<cv::Point2f>* features,
                                       std::vector<cv::Point2f>* tracked,
                                       const cv::TermCriteria& criteria) const {
  std::vector<uchar> status;
  std::vector<float> errors;
  tracked->clear();
  cv::calcOpticalFlowPyrLK(refImg, curImg, *features, *tracked, status, errors,
                           cv::Size(kTrackWindow, kTrackWindow), kPyramidLevels, criteria, 0,
                           kMinEigenThreshold);
  if (tracked->size() != features->size()) return coc::kTrackingFailed;

  // Keeps a margin of one pixel on each side: in an image 640 wide, x may run from 1 to 638.
  const float maxX = static_cast<float>(refImg.cols - 2);
  const float maxY = static_cast<float>(refImg.rows - 2);
  const auto inside = [&](const cv::Point2f& p) {
    return p.x >= 1.0f && p.x <= maxX && p.y >= 1.0f && p.y <= maxY;
  };
  size_t kept = 0;
  for (size_t i = 0; i < features->size(); ++i) {
    // Both ends of a pair must be usable. Survivors are moved forward in place, which is possible
    // because kept never exceeds i: if pair 1 of 0, 1, 2 is dropped, pair 2 moves to slot 1.
    if (status[i] == 0 || !inside((*features)[i]) || !inside((*tracked)[i])) continue;
    (*features)[kept] = (*features)[i];
    (*tracked)[kept] = (*tracked)[i];
    ++kept;
  }
  features->resize(kept);
  tracked->resize(kept);
  // Also the answer when no pair survived; PrepareData turns the empty lists into kTrackingFailed.
  return coc::kOk;
}

int DepthTransfer::PrepareData(const std::vector<cv::Point2f>& features,
                               const std::vector<cv::Point2f>& tracked, const cv::Mat& depth,
                               std::vector<MotionPoint>* points) const {
  points->clear();
  if (features.empty() || features.size() != tracked.size()) return coc::kTrackingFailed;
  const float maxX = static_cast<float>(depth.cols - 2);
  const float maxY = static_cast<float>(depth.rows - 2);
  for (size_t i = 0; i < features.size(); ++i) {
    const cv::Point2f& ref = features[i];
    // Halves away from zero; a NaN fails the range test.
    const float rx = std::round(ref.x);
    const float ry = std::round(ref.y);
    if (!(rx >= 1.0f && rx <= maxX && ry >= 1.0f && ry <= maxY)) continue;
    // The row comes first in this access: a corner at (100.5, 40.2) reads row 40, column 101.
    const uint8_t d = depth.at<uint8_t>(static_cast<int>(ry), static_cast<int>(rx));
    // A zero would divide by zero below, so the point is left out.
    if (d == 0) continue;
    MotionPoint p;
    // The byte acts as a disparity, so larger values are nearer: with fb_ at 50, a value of 25
    // gives Z = 2. X and Y undo the projection from the unrounded corner: x = 740, cx = 640 and fu
    // = 1000 give X = 0.2.
    p.Z = fb_ / static_cast<float>(d);
    p.X = (ref.x - cx_) * p.Z * inv_fu_;
    p.Y = (ref.y - cy_) * p.Z * inv_fv_;
    p.u = ref.x;
    p.v = ref.y;
    p.u_cur = tracked[i].x;
    p.v_cur = tracked[i].y;
    points->push_back(p);
  }
  return coc::kOk;
}

int DepthTransfer::EstimateMotion(const MotionParams& params,
                                  const std::vector<MotionPoint>& points,
                                  std::vector<float>* motion) {
  // The minimum is exclusive here too: with min_points at 20, 21 points are needed.
  if (static_cast<int32_t>(points.size()) <= params.min_points) return coc::kTooFewFeatures;
  MotionRansac ransac = ransac_seed_ ? MotionRansac(params, *ransac_seed_) : MotionRansac(params);
  const int code = ransac.Estimate(points);
  if (code != coc::kOk) return code;

  const std::vector<MotionPoint>& inliers = ransac.GetBestInliers();
  ZQ_LOGD(kTag, "total number:%d, inlierNum:%d \n", static_cast<int>(points.size()),
          static_cast<int>(inliers.size()));
  *motion = ransac.GetBestModel()->GetParams();

  std::vector<cv::Point2f> src;
  std::vector<cv::Point2f> dst;
  src.reserve(inliers.size());
  dst.reserve(inliers.size());
  for (const MotionPoint& p : inliers) {
    src.emplace_back(p.u, p.v);
    dst.emplace_back(p.u_cur, p.v_cur);
  }
  // Method 0 is a plain least-squares fit over all given pairs, which suits a list already cleared
  // of outliers; the threshold, iteration and confidence arguments matter only to the robust
  // methods. The order of src and dst sets the reference-to-current direction that the depth warp
  // depends on.
  homography_ = cv::findHomography(src, dst, 0, 3.0, cv::noArray(), 2000, 0.995);
  // findHomography returns an empty matrix when it finds no solution, and the size test keeps that
  // from reaching the warp.
  return homography_.rows == 3 && homography_.cols == 3 ? coc::kOk : coc::kTrackingFailed;
}

}  // namespace zq
