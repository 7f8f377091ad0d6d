// Distance of the subject at the focus point, from the rectified pair of the
// depth stage.

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imgproc/img_process.h"
#include "rtdof/pipeline/depth_stage.h"

namespace zq {
namespace stages {

namespace {

// Estimates the distance of the subject at the focus point by stereo matching in a small window of
// the rectified pair. The disparities of the focus rectangle are blended with those kept from
// earlier calls, and the mean of the valid ones gives the distance as focal length times baseline
// over disparity. The blended map and its focus point live in the stage, so the caller must hold
// mutex_.
constexpr char kTag[] = "Depth_Stage";

// Matching window around the focus point.
constexpr int kWindowSide = 100;
// Disparities in 1/16 pixel; valid ones lie strictly between 0 and this.
constexpr int kMaxValidDisparity = 200;
constexpr double kFixedPointStep = 0.0625;
constexpr float kMaxDistance = 10.0f;

bool IsEmptyMat(const cv::Mat& m) { return m.data == nullptr || m.empty(); }

// The search covers 16 disparities from 0, that is 0 to 15 whole pixels, with 7 x 7 blocks. The
// smoothness penalties scale with the block area, 8 * 49 = 392 and 32 * 49 = 1568, and P2 must
// stay above P1.
cv::Ptr<cv::StereoSGBM> MakeMatcher() {
  cv::Ptr<cv::StereoSGBM> matcher = cv::StereoSGBM::create(0, 16, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  matcher->setP1(392);
  matcher->setP2(1568);
  matcher->setPreFilterCap(15);
  matcher->setUniquenessRatio(10);
  matcher->setSpeckleRange(10);
  matcher->setDisp12MaxDiff(1);
  matcher->setMode(cv::StereoSGBM::MODE_SGBM);
  return matcher;
}

}  // namespace

float DepthStage::detectDistanceLocked(const cv::Mat& mainRect, const cv::Mat& auxRect,
                                       const cv::Point& focus) {
  // The window is cut from both views at the same place, so they must match.
  if (IsEmptyMat(mainRect) || IsEmptyMat(auxRect) || mainRect.size() != auxRect.size()) {
    ZQ_LOGE(kTag, "dist detect, invalid input!");
    // Dropping the kept map makes the next usable pair start a fresh average.
    last_focus_disp_.release();
    return -1.0f;
  }
  const int W = mainRect.cols;
  const int H = mainRect.rows;

  // Focal length in pixels of the full-resolution main image, and that
  // image's size; without them there is no distance to give.
  const ModuleParams& module = rectify_config_.module_params_;
  const RatioParams& ratio = run_params_.ratio_params_;
  const bool cropped = ratio.RECT_CROP_FLAG == -1;
  const int refW = cropped ? ratio.CROP_IMG_WID_MAIN : module.IMG_WID_MAIN;
  const int refH = cropped ? ratio.CROP_IMG_HEI_MAIN : module.IMG_HEI_MAIN;
  // The form !(x > 0) refuses NaN as well as zero and negative values.
  if (!(module.FOCUS_MAIN > 0.0f) || !(module.CCD_MAIN > 0.0f) || refW <= 0 || refH <= 0) {
    ZQ_LOGE(kTag, "dist detect, invalid geometry: focus(%.3f), ccd(%.4f), ref(%d, %d)!",
            static_cast<double>(module.FOCUS_MAIN), static_cast<double>(module.CCD_MAIN), refW,
            refH);
    return -1.0f;
  }

  cv::Rect focusRect;
  const cv::Rect window = ImgProcess::GetFocusWindow(focus, cv::Size(kWindowSide, kWindowSide),
                                                     cv::Size(W, H), focusRect, 1.0f, 1.0f);
  ZQ_LOGD(kTag, "dist detect, depth size(%d/%d), focus(%d, %d), rect[%d, %d, %d, %d]", W, H,
          focus.x, focus.y, window.x, window.y, window.width, window.height);

  cv::Mat left = mainRect(window);
  if (left.channels() > 1) {
    cv::Mat gray;
    cv::cvtColor(left, gray, cv::COLOR_BGR2GRAY);
    left = gray;
  }
  const cv::Mat right = auxRect(window);
  cv::Mat disparity;
  MakeMatcher()->compute(left, right, disparity);
  const cv::Mat current = disparity(focusRect);

  // Old and new count half each: 80 followed by 100 gives 90, and another 100 gives 95. A moved
  // focus point or a rectangle of another size starts over, because addWeighted needs equal sizes.
  if (!IsEmptyMat(last_focus_disp_) && focus == last_focus_point_ &&
      last_focus_disp_.size() == current.size()) {
    cv::addWeighted(last_focus_disp_, 0.5, current, 0.5, 0.0, last_focus_disp_, -1);
  } else {
    last_focus_disp_ = current.clone();
    last_focus_point_ = focus;
  }

  // Unmatched pixels are negative in the matcher's output and drop out here; the upper bound of
  // 200 is 12.5 pixels. With no valid pixel the mean is 0.
  const cv::Mat valid = (last_focus_disp_ < kMaxValidDisparity) & (last_focus_disp_ > 0);
  const double meanDisparity = cv::mean(last_focus_disp_, valid)[0];

  // Focal length over pixel size gives pixels at full resolution, then scaled to the view: 4.0 /
  // 0.002 = 2000, and a 640 view of a 4000 reference gives 320. Comparing the longer sides keeps
  // this independent of orientation.
  const double focalLength = static_cast<double>(module.FOCUS_MAIN / module.CCD_MAIN) *
                             static_cast<double>(std::max(W, H)) /
                             static_cast<double>(std::max(refW, refH));
  const double xd = meanDisparity * kFixedPointStep;
  const double baseline = std::fabs(static_cast<double>(module.BASELINE_X));
  // The factor 0.001 turns millimetres into metres: 320 * 0.012 / 2 pixels is about 1.92. The
  // small addend prevents a division by zero, so a zero disparity yields a huge value that is cut
  // to the maximum.
  const float distance =
      std::min(static_cast<float>(focalLength * (baseline * 0.001) / (xd + 0.0001)), kMaxDistance);
  ZQ_LOGD(kTag, "dist detect: baseline(%.3f) * focus(%.3f) / xd(%.3f) / 1000 = dist(%.3f)",
          baseline, focalLength, xd, static_cast<double>(distance));
  return distance;
}

}  // namespace stages
}  // namespace zq
