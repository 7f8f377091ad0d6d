/*
 * Computes a blur-size map from a depth map, a focus position and the settings copied by Init. Run
 * checks the input, obtains a depth for the current image in transferred_ (a plain copy,
 * UpdateDepth or TrackMotion), averages it around the focus, converts it through the table of
 * CocTable and blends the result with the previous map. Depth, mask, reference image, features and
 * last map are carried from call to call and dropped together when the depth size changes.
 */
#include "engines/coc/preview_calc_coc_nn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "base/timer.h"
#include "dc_base/image.h"
#include "engines/coc/coc_codes.h"
#include "imagehelper/image_dump.h"

namespace zq {
namespace {

constexpr const char* kTag = "RTCOCNN";
constexpr int kDumpFeature = kDumpDepthEngine;
constexpr int32_t kMinTransferFeatures = 20;

// Feature homography path.
constexpr int kMaxCorners = 100;
constexpr double kQualityLevel = 0.05;
constexpr double kMinCornerDistance = 3.0;
constexpr int kCornerBlockSize = 5;
constexpr double kHarrisK = 0.04;
constexpr size_t kMinTrackCorners = 41;
constexpr double kMaxHomographyShift = 120.0;

// Foreground: depths above this share of the focus window's minimum.
constexpr double kForegroundRatio = 0.85;

// Histogram of the CoC table: 16 bins over [0, 255).
constexpr int kBins = 16;

double Ms(Timer& t) {
  const double ms = t.stop() * 1e3;
  t.start();
  return ms;
}

bool IsGray8(const cv::Mat& m) { return m.type() == CV_8UC1; }

// trunc() into int, saturating; NaN gives 0.
int TruncToInt(float v) {
  if (!(v == v)) return 0;
  // The largest int has no exact float and rounds up to 2^31, so >= catches every value that is
  // too large for the cast below, where the conversion would be undefined.
  if (v >= static_cast<float>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (v <= static_cast<float>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(v);
}

// An integral table value saturated into 0..255 (NaN gives 0).
uint8_t SaturateEntry(float v) {
  // The negated comparison also catches NaN, which a plain v <= 0 would let through to the cast.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

PreviewCalcCocNN::PreviewCalcCocNN(std::optional<uint32_t> ransacSeed)
    : depth_transfer_(std::make_shared<DepthTransfer>(kMinTransferFeatures, ransacSeed)) {}

PreviewCalcCocNN::~PreviewCalcCocNN() = default;

int PreviewCalcCocNN::Init(const KRTBokehInitParams& params) {
  ZQ_LOGD(kTag, "[enter %s]", "Init");
  max_blur_size_ = params.max_blur_size;
  edge_filter_size_ = params.edge_filter_size;
  track_motion = params.track_motion;
  bg_cut_ratio_ = params.bg_cut_ratio;
  bg_pow_ratio_ = params.bg_pow_ratio;
  last_coc_ratio_ = params.last_coc_ratio;
  max_weight_ = params.max_weight;
  b_smooth_coc_ = params.b_smooth_coc;
  b_blur_fg_ = params.b_blur_fg;
  downsample_scale = params.downsample_ratio;
  ZQ_LOGD(kTag,
          "max_blur_size_(%d), edge_filter_size_(%d), bg_cut_ratio_(%.2f), bg_pow_ratio_(%.2f), "
          "max_weight_(%.2f), last_coc_ratio_(%.2f), b_smooth_coc_(%d), b_blur_fg_(%d), "
          "downsample_scale(%d), track_motion(%d)",
          max_blur_size_, edge_filter_size_, static_cast<double>(bg_cut_ratio_),
          static_cast<double>(bg_pow_ratio_), static_cast<double>(max_weight_),
          static_cast<double>(last_coc_ratio_), b_smooth_coc_ ? 1 : 0, b_blur_fg_ ? 1 : 0,
          downsample_scale, track_motion);
  ZQ_LOGD(kTag, "[exit %s]", "Init");
  return coc::kOk;
}

int PreviewCalcCocNN::Run(const KRTBokehInputImgs& in, const KRTBokehRuntimeParams& rt,
                          KRTBokehOutputImgs& out) {
  ZQ_LOGD(kTag, "[enter %s]", "Run");
  Timer total;
  total.start();
  Timer step;
  step.start();
  ZQ_LOGD(kTag,
          "runtime params: baseline(%lf), tpos(%d,%d), disp_update(%d), roi_y(%d,%d), "
          "is_human(%d), main_k(%d), track_motion(%d)",
          static_cast<double>(rt.baseline), rt.tpos.x, rt.tpos.y, rt.disp_update ? 1 : 0,
          rt.valid_roi_y.width, rt.valid_roi_y.height, rt.is_human ? 1 : 0,
          in.main_k.empty() ? 1 : 0, track_motion);

  // out.coc_img has to be non-empty on entry, although its pixels are not read and a new map
  // replaces it at the end; after an error it is left as it was.
  int code = CheckInput(in.depth_img, out.coc_img, rt.tpos);
  // No output size to scale the map to is no usable output either.
  if (code == coc::kOk && (rt.valid_roi_y.width < 1 || rt.valid_roi_y.height < 1)) {
    code = coc::kCocMapEmpty;
  }
  if (code != coc::kOk) {
    ZQ_LOGE(kTag, "[RTERROR] input, errorCode=%d!", code);
    return code;
  }
  const cv::Mat& depth = in.depth_img;
  // Has to come before the first use of carried state: focusRect is cut to this depth's size and
  // is later applied to transferred_.
  DropStateOfOtherSize(depth.size());
  const cv::Rect focusRect = GetFocusRect(rt.tpos, depth.cols, depth.rows);
  ZQ_LOGD(kTag, "run() - CheckInput time %.2f ms.\n", Ms(step));

  const std::string depthFrame = std::to_string(rt.depth_frame_idx);
  DumpImage(depth, rt.frame_idx, "input_depth", false);
  DumpImage(in.depth_main_img, rt.frame_idx, ("input_depth_main_" + depthFrame).c_str(), false);
  DumpImage(in.cur_main_img, rt.frame_idx, "input_cur_main", false);

  int stepCode = coc::kNoCarryForward;
  if (track_motion < 1) {
    // A deep copy, because transferred_ outlives the call and a later warp may write into its
    // buffer, which must not be the caller's depth.
    transferred_ = depth.clone();
  } else {
    // Only mode 1 with a baseline beyond 1 in magnitude and a camera matrix takes the 3-D path;
    // mode 1 without these, and modes above 1, use the 2-D homography of TrackMotion.
    if (track_motion == 1 && std::fabs(rt.baseline) > 1.0f && !in.main_k.empty()) {
      stepCode = UpdateDepth(in, rt, focusRect, transferred_);
    } else {
      stepCode = TrackMotion(in, rt.disp_update, focusRect, transferred_);
    }
    // A failed carry-forward keeps the depth of the previous frame.
    if (stepCode != coc::kOk && transferred_.empty()) transferred_ = depth.clone();
    DumpImage(transferred_, rt.frame_idx, ("depth_transfer_" + depthFrame).c_str(), false);
    DumpImage(fg_mask_, rt.frame_idx, "fg_mask", false);
  }
  ZQ_LOGD(kTag, "run() - RunDT bck=%d ,time %.2f ms.\n", stepCode, Ms(step));

  // The mean is truncated, so 127.9 gives 127. It is taken from the same map that CalculateCoc
  // converts, not from the input depth.
  const int focusValue = static_cast<int>(cv::mean(transferred_(focusRect))[0]);
  cv::Mat coc;
  CalculateCoc(transferred_, focusValue, b_blur_fg_, max_blur_size_, coc);
  ZQ_LOGD(kTag, "run() - Calculate COC, time %.2f ms.\n", Ms(step));

  // The blend is recursive, as last_coc_ already holds a blended map: with a ratio of 0.3, a new
  // 100 over an old 200 gives 70 + 60 = 130. It runs before the resize, while both maps have the
  // depth's size.
  if (!last_coc_.empty() && last_coc_.size() == coc.size()) {
    const double r = static_cast<double>(last_coc_ratio_);
    cv::addWeighted(coc, 1.0 - r, last_coc_, r, 0.0, coc);
  }
  if (b_smooth_coc_) {
    // A clone, since without a resize out.coc_img shares the pixels of coc, and a caller writing
    // to them would change the next blend.
    last_coc_ = coc.clone();
  } else {
    last_coc_.release();
  }
  const cv::Size outSize(rt.valid_roi_y.width, rt.valid_roi_y.height);
  if (coc.size() != outSize) {
    cv::Mat resized;
    cv::resize(coc, resized, outSize, 0, 0, cv::INTER_LINEAR);
    coc = resized;
  }
  out.coc_img = coc;
  ZQ_LOGD(kTag, "run() - Warp and add weight time %.2f ms.\n", Ms(step));
  ZQ_LOGD(kTag, "run() - COC Total Time %.2f ms.\n", total.stop() * 1e3);
  DumpImage(out.coc_img, rt.frame_idx, "dst_coc", false);
  ZQ_LOGD(kTag, "[exit %s]", "Run");
  return coc::kOk;
}

int PreviewCalcCocNN::CheckInput(const cv::Mat& depth, const cv::Mat& coc,
                                 const cv::Point& focus) const {
  ZQ_LOGD(kTag, "[enter %s]", "CheckInput");
  if (depth.empty()) return coc::kDepthEmpty;
  if (depth.type() != CV_8UC1) return coc::kDepthType;
  ZQ_LOGD(kTag, "src_disp(%d,%d)", depth.cols, depth.rows);
  if (coc.empty()) return coc::kCocMapEmpty;
  if (focus.x < 0 || focus.x > depth.cols || focus.y < 0 || focus.y > depth.rows) {
    ZQ_LOGE(kTag, "[RTERROR] focus_pos(%d,%d) error!, disp(%d,%d)", focus.x, focus.y, depth.cols,
            depth.rows);
    return coc::kFocusOutside;
  }
  ZQ_LOGD(kTag, "[exit %s]", "CheckInput");
  return coc::kOk;
}

// The start is clamped before the end is derived from it, so near the left border the window keeps
// its 10 pixels while at the right it shrinks: in a width of 320, x = 3 gives 0 to 10 and x = 318
// gives 313 to 320. Even x = 320, which CheckInput lets pass, leaves 5 columns, so the window is
// not empty.
cv::Rect PreviewCalcCocNN::GetFocusRect(const cv::Point& focus, int width, int height) {
  const int x0 = std::max(focus.x - 5, 0);
  const int x1 = std::min(x0 + 10, width);
  const int y0 = std::max(focus.y - 5, 0);
  const int y1 = std::min(y0 + 10, height);
  const int left = std::min(x0, x1);
  const int top = std::min(y0, y1);
  return cv::Rect(left, top, std::max(x0, x1) - left, std::max(y0, y1) - top);
}

// The emptied members steer later code: without features_ TrackMotion detects again, without
// last_coc_ the blend is skipped, and without transferred_ a failed carry-forward falls back to
// the input depth.
void PreviewCalcCocNN::DropStateOfOtherSize(const cv::Size& depthSize) {
  if (state_size_ == depthSize) return;
  if (!state_size_.empty()) {
    ZQ_LOGD(kTag, "depth size changed (%d,%d) -> (%d,%d), carried state dropped.",
            state_size_.width, state_size_.height, depthSize.width, depthSize.height);
  }
  last_coc_.release();
  ref_img_.release();
  fg_mask_.release();
  transferred_.release();
  features_.clear();
  state_size_ = depthSize;
}

// The limit follows the lowest depth in the focus window: a minimum of 90 gives 76.5, so 77
// becomes 255 and 76 becomes 0.
void PreviewCalcCocNN::UpdateForegroundMask(const cv::Mat& depth, const cv::Rect& focusRect) {
  double minValue = 0.0;
  cv::minMaxLoc(depth(focusRect), &minValue);
  cv::Mat mask;
  cv::threshold(depth, mask, kForegroundRatio * minValue, 255, cv::THRESH_BINARY);
  fg_mask_ = mask;
}

// On success `transferred`, fg_mask_ and ref_img_ all belong to the current image, so the next
// call can continue from there.
int PreviewCalcCocNN::UpdateDepth(const KRTBokehInputImgs& in, const KRTBokehRuntimeParams& rt,
                                  const cv::Rect& focusRect, cv::Mat& transferred) {
  cv::Mat ref;
  if (rt.disp_update) {
    ZQ_LOGD(kTag, "update depth! frame_count:%d", rt.depth_frame_idx);
    UpdateForegroundMask(in.depth_img, focusRect);
    ref = in.depth_main_img;
  } else {
    // A deep copy of the previous call's current image. It is empty before the first call and
    // after a size change; DepthTransfer then answers with its empty-input code.
    ref = ref_img_;
  }
  DepthTransferInput input;
  input.camera_matrix = in.main_k;
  input.ref_img = ref;
  input.pre_depth = transferred.empty() ? in.depth_img : transferred;
  input.fg_mask = fg_mask_;
  input.cur_img = in.cur_main_img;
  input.baseline = rt.baseline;
  input.frame_count = rt.depth_frame_idx;

  Timer timer;
  timer.start();
  DepthTransferOutput output;
  const int code = depth_transfer_->Run(input, &output);
  // The next frame's reference, whatever the result.
  ref_img_ = in.cur_main_img.clone();
  ZQ_LOGD(kTag, "run() - dtransfer_time %.2f ms.\n", timer.stop() * 1e3);
  if (code != coc::kOk) {
    ZQ_LOGD(kTag, "EstimateDepth error:%d, use last depth.\n", code);
    return code;
  }
  // The mask has to move with the image content, as the next call looks for corners inside it.
  // Nearest-neighbour sampling adds no values between 0 and 255.
  cv::warpPerspective(fg_mask_, fg_mask_, output.homography, fg_mask_.size(), cv::INTER_NEAREST,
                      cv::BORDER_REPLICATE);
  transferred = output.depth;
  return coc::kOk;
}

// Errors do not add up over frames here: features_ keep their positions in depth_main_img and the
// input depth is warped anew each time. The caller must therefore pass the same depth_main_img and
// depth_img until it sets `newDepth`.
int PreviewCalcCocNN::TrackMotion(const KRTBokehInputImgs& in, bool newDepth,
                                  const cv::Rect& focusRect, cv::Mat& transferred) {
  ZQ_LOGD(kTag, "[enter %s]", "TrackMotion");
  const cv::Mat& depth = in.depth_img;
  const cv::Mat& depthMain = in.depth_main_img;
  const cv::Mat& cur = in.cur_main_img;
  // The tracker reads the two main images at the depth map's size.
  const bool depthMainUsable = IsGray8(depthMain) && depthMain.size() == depth.size();
  if (newDepth || features_.empty()) {
    UpdateForegroundMask(depth, focusRect);
    std::vector<cv::Point2f> corners;
    if (depthMainUsable) {
      cv::goodFeaturesToTrack(depthMain, corners, kMaxCorners, kQualityLevel, kMinCornerDistance,
                              fg_mask_, kCornerBlockSize, false, kHarrisK);
    }
    // An unusable depth_main_img leaves `corners` empty and ends here, before cornerSubPix could
    // read it. Clearing features_ makes the next call detect again.
    if (corners.size() < kMinTrackCorners) {
      ZQ_LOGD(kTag, "featur too few: %d", static_cast<int>(corners.size()));
      features_.clear();
      return coc::kTooFewFeatures;
    }
    cv::cornerSubPix(depthMain, corners, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01));
    features_ = corners;
  }

  std::vector<cv::Point2f> tracked;
  if (depthMainUsable && IsGray8(cur) && cur.size() == depth.size()) {
    std::vector<uchar> status;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(
        depthMain, cur, features_, tracked, status, errors, cv::Size(21, 21), 3,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  }
  // The tracker returns one position per feature, lost ones included, so the counts differ when
  // the block above was skipped for an image of the wrong type or size.
  if (tracked.size() != features_.size()) {
    ZQ_LOGD(kTag, "feature trace fail! pre(%d), cur(%d)", static_cast<int>(features_.size()),
            static_cast<int>(tracked.size()));
    return coc::kTrackingFailed;
  }
  // Least median of squares tolerates wrong pairs while they are fewer than half; the 3.0 is a
  // RANSAC limit and has no effect with this method.
  const cv::Mat h =
      cv::findHomography(features_, tracked, cv::LMEDS, 3.0, cv::noArray(), 2000, 0.995);
  // A NaN shift fails the test as well.
  if (h.empty() || !(std::fabs(h.at<double>(0, 2)) <= kMaxHomographyShift)) {
    ZQ_LOGD(kTag, "2 frame depth error too large");
    return coc::kMotionTooLarge;
  }
  // `transferred` is written only here, so each earlier return leaves the previous depth in place
  // for Run.
  cv::warpPerspective(depth, transferred, h, depth.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  ZQ_LOGD(kTag, "[exit %s]", "TrackMotion");
  return coc::kOk;
}

// Entries from farEdge to nearEdge are 0, and blur grows with the distance on both sides. With
// focus 160, peak bin 6, cut ratio 0.5, power and max weight 1, maxCoc 20 and blurFg set, the
// edges are 160 - 10 + 6 - 8 = 148 and max(96, 160) = 160; entry 74 becomes trunc(20 x 74 / 148) =
// 10 and entry 200 becomes ceil(20 x 40 / 160) = 5.
std::array<uint8_t, 256> PreviewCalcCocNN::CocTable(const cv::Mat& depth, int focusValue,
                                                    bool blurFg, int maxCoc) const {
  // 16 bins of equal width over [0, 255): value v < 255 falls in 16 v / 255.
  std::array<int64_t, kBins> bins{};
  for (int y = 0; y < depth.rows; ++y) {
    const uint8_t* row = depth.ptr<uint8_t>(y);
    for (int x = 0; x < depth.cols; ++x) {
      // 255 is left out because 255 x 16 / 255 = 16 would index past the last bin; 254 still falls
      // in bin 15.
      if (row[x] < 255) ++bins[static_cast<size_t>(row[x] * kBins / 255)];
    }
  }
  const int peak = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
  // Without foreground blur the edge is 255, so no entry can lie above it.
  const int nearEdge = blurFg ? std::max(kBins * peak, focusValue) : 255;
  const int farEdge = focusValue - focusValue / kBins + peak -
                      TruncToInt(static_cast<float>(kBins) * bg_cut_ratio_);

  const float maxBlur = static_cast<float>(maxCoc);
  std::array<uint8_t, 256> table{};
  for (int j = 0; j < 256; ++j) {
    float value = 0.0f;
    if (farEdge <= j && j <= nearEdge) {
      value = 0.0f;
    } else if (j < farEdge) {
      const float ratio = static_cast<float>(farEdge - j) / static_cast<float>(farEdge);
      value = std::trunc(maxBlur * std::min(std::pow(ratio, bg_pow_ratio_), max_weight_));
    } else {
      // A nearEdge of 0 makes the ratio infinite, and the clamp turns it into max_weight_. The cap
      // comes before the power here but after it on the far side: ratio 0.8, power 2 and cap 0.5
      // give 0.25 here and 0.5 there.
      const float ratio = static_cast<float>(j - nearEdge) / static_cast<float>(nearEdge);
      value = std::ceil(maxBlur * std::pow(std::min(ratio, max_weight_), bg_pow_ratio_));
    }
    table[static_cast<size_t>(j)] = SaturateEntry(value);
  }
  return table;
}

int PreviewCalcCocNN::CalculateCoc(const cv::Mat& depth, int focusValue, bool blurFg, int maxCoc,
                                   cv::Mat& coc) const {
  ZQ_LOGD(kTag, "[enter %s]", "CalculateCoc");
  const std::array<uint8_t, 256> table = CocTable(depth, focusValue, blurFg, maxCoc);
  // This header only borrows the memory of `table`, which must outlive it; cv::LUT just reads it,
  // so the const_cast leads to no write.
  const cv::Mat lut(1, 256, CV_8UC1, const_cast<uint8_t*>(table.data()));
  cv::Mat map;
  cv::LUT(depth, lut, map);
  // A box below one pixel cannot be applied: the map stays unsmoothed.
  if (edge_filter_size_ >= 1) {
    cv::blur(map, map, cv::Size(edge_filter_size_, edge_filter_size_), cv::Point(-1, -1),
             cv::BORDER_REFLECT_101);
  }
  coc = map;
  ZQ_LOGD(kTag, "[exit %s]", "CalculateCoc");
  return coc::kOk;
}

void PreviewCalcCocNN::DumpImage(const cv::Mat& image, int frame, const char* name,
                                 bool normalise) {
  // Ending here for an empty image lets Run pass optional images without a test of its own.
  if (image.empty() || !IsDumpEnabled(kDumpFeature)) return;
  cv::Mat picture = image;
  if (normalise) cv::normalize(image, picture, 0, 255, cv::NORM_MINMAX, CV_8U);
  const std::string suffix = std::to_string(frame) + "_coc_" + name;
  DumpMat(picture, kDumpFeature, suffix.c_str(), false, 0, Image::GRAY);
}

}  // namespace zq
