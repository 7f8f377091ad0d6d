/*
 * Produces an 8-bit depth map from a camera view pair by running the network binding and reshaping
 * its mask map. Run checks the input, calls the binding, then stretches, filters and erodes the
 * mask into a depth map. If the score permits, it derives a subject mask from the unshaped mask
 * and the hole map and flattens the depth under it. The step order matters: the subject's mean is
 * taken from the eroded depth, and the remap moves the finished depth only. Init has to come
 * first, since it passes the parameters and model choice to the binding.
 */
#include "engines/depth/nn_depth_manager.h"

#include <chrono>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "imagehelper/image_dump.h"

namespace zq {
namespace {

constexpr char kTag[] = "RT_DEPTH";

constexpr int32_t kCodeInputEmpty = 1001;
constexpr int32_t kCodeNoMaskMap = 2005;
constexpr int32_t kSubjectThreshold = 150;
// The subject is set this much nearer than its mean depth.
constexpr int kSubjectLift = 24;
constexpr int kMedianSize = 5;
constexpr float kGreenShare = 0.4f;
constexpr size_t kDumpNameBytes = 50;  // 49 characters and the terminator

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Kernel side of the depth erosion: the size with its lowest bit set, two
// wider in a green-plant scene; 0 for no erosion.
int64_t ErodeKernelSide(int32_t erodeSize, bool green) {
  // Setting the lowest bit makes the side odd, so the kernel has a centre pixel: 4 gives 5, or 7
  // in a green scene. Sizes 0 and 1 give 1, and negative sizes stay negative, so none of them
  // erodes. The 64-bit type keeps e + 2 from overflowing for the largest setting.
  const int64_t e = erodeSize | 1;
  if (e < 2) return 0;
  return green ? e + 2 : e;
}

// Erodes `depth` in place with an elliptical side x side kernel centred on
// each pixel, outside pixels neutral. A kernel of twice the image's width plus
// height or more covers the whole image from every pixel, so every pixel
// takes the global minimum: that is written directly, which keeps a
// configured size from making a kernel of any size.
void ErodeDepth(cv::Mat& depth, int64_t side) {
  // For a 640 x 480 map the shortcut starts at side 2240, whose half-axis of 1120 exceeds the
  // image diagonal of 800.
  if (side >= 2 * (static_cast<int64_t>(depth.cols) + depth.rows)) {
    double lowest = 0.0;
    cv::minMaxLoc(depth, &lowest);
    depth.setTo(cv::Scalar(lowest));
    return;
  }
  const int s = static_cast<int>(side);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(s, s));
  // With a constant border, this special value makes OpenCV leave outside pixels out of the
  // minimum; a border of plain 0 would eat a dark frame into the map.
  cv::morphologyEx(depth, depth, cv::MORPH_ERODE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
}

}  // namespace

NNDepthManager::NNDepthManager() : nn_stereo_(std::make_shared<NNStereoHelper>()) {
  model_info_ = NNModelInfo{-1, -1, -1, -1};
}

NNDepthManager::~NNDepthManager() { nn_stereo_.reset(); }

int32_t NNDepthManager::Init(const NNDepthInitParams& params) {
  init_params_ = params;
  subject_thresh_ = kSubjectThreshold;
  const int32_t mode = NN_MODEL_PREVIEW;
  // The binding gets a local copy to write to, so a failed call cannot leave model_info_ half
  // changed.
  NNModelInfo info = model_info_;
  const int32_t code = nn_stereo_->Init(init_params_, &mode, &info);
  if (code == 0) model_info_ = info;
  return code;
}

int32_t NNDepthManager::GetModelInfo(NNModelInfo* info) const {
  *info = model_info_;
  return 0;
}

int32_t NNDepthManager::CheckInput(const NNDepthInputImgs& in,
                                   const NNDepthRuntimeParams& rt) const {
  const bool leftEmpty = in.left_img.empty();
  // Any count other than 1, including 0, makes the right view mandatory.
  const bool rightNeeded = rt.input_num != 1;
  if (leftEmpty || (rightNeeded && in.right_img.empty())) {
    ZQ_LOGE(kTag, "ERROR: input empty!");
    return kCodeInputEmpty;
  }
  return 0;
}

int32_t NNDepthManager::Run(const NNDepthInputImgs& in, const NNDepthRuntimeParams& rt,
                            NNDepthOutputImgs& out) {
  const Clock::time_point start = Clock::now();
  ZQ_LOGD(kTag, "run() - RTDepth run");
  const int32_t check = CheckInput(in, rt);
  if (check != 0) return check;

  NNStereoInput stereoIn;
  stereoIn.left = in.left_img;
  stereoIn.right = in.right_img;
  NNStereoParams stereoParams;
  stereoParams.input_count = rt.input_num;
  stereoParams.width = in.left_img.cols;
  stereoParams.height = in.left_img.rows;
  stereoParams.rotation_angle = 0;
  NNStereoOutput stereoOut;
  // Preset to a negative value so that a score the binding leaves unset reads as "no score" in the
  // subject test further down.
  stereoOut.score = -1.0f;
  stereoOut.saliency_score = -1.0f;
  const cv::Mat remapTable = in.remap_table;

  DumpDepth(rt.frame_num, "nndepth_input", in.left_img);
  int32_t code = nn_stereo_->Run(stereoIn, stereoParams, stereoOut);
  ZQ_LOGD(kTag, "run() - RTDepth run, time %lf ms.\n", MsSince(start));
  // Without the mask map there is nothing to shape.
  if (code == 0 && stereoOut.mask.empty()) {
    ZQ_LOGE(kTag, "ERROR: mask map empty!");
    code = kCodeNoMaskMap;
  }
  if (code != 0) {
    ZQ_LOGE(kTag, "error: - RTDepth code=%d.\n", code);
    return code;
  }

  const Clock::time_point post = Clock::now();
  Clock::time_point step = post;
  // This header shares its pixels with the binding's mask and is handed out as raw_output, so the
  // later steps write to new images instead of changing it.
  const cv::Mat raw = stereoOut.mask;
  DumpDepth(rt.frame_num, "nndepth_org", raw);

  cv::Mat powered;
  // The power has to precede the stretch to 0..255 because it changes the value range. For a mask
  // running from 0 to 1 and an exponent of 2, 0.5 becomes 0.25 and then 64.
  cv::pow(raw, rt.pow_ratio_, powered);
  ZQ_LOGD(kTag, "run() - RTDepth score %.2f, pow time %lf ms.\n", stereoOut.score, MsSince(step));
  step = Clock::now();
  cv::Mat shaped;
  // The frame's own minimum maps to 0 and its maximum to 255, so depth values are relative to the
  // frame, not absolute distances.
  cv::normalize(powered, shaped, 0, 255, cv::NORM_MINMAX, CV_8U);
  ZQ_LOGD(kTag, "run() - RTDepth normalize, time %lf ms.\n", MsSince(step));
  step = Clock::now();
  cv::Mat depth;
  // Removes isolated specks before the erosion, which would otherwise spread each dark one over a
  // whole kernel.
  cv::medianBlur(shaped, depth, kMedianSize);
  ZQ_LOGD(kTag, "run() - RTDepth median, time %lf ms.\n", MsSince(step));
  step = Clock::now();
  const bool green = DetectGreenPlantScene(in.left_img, kGreenShare);
  ZQ_LOGD(kTag, "run() - DetectGreenPlantScene, time %lf ms.\n", MsSince(step));

  // Larger depth values are nearer, so taking the local minimum shrinks near regions at their
  // edges.
  const int64_t side = ErodeKernelSide(rt.depth_erode_filter, green);
  if (side > 0) {
    step = Clock::now();
    ErodeDepth(depth, side);
    DumpDepth(rt.frame_num, "nndepth_erode", depth);
    ZQ_LOGD(kTag, "run() - depth erode time %lf ms.\n", MsSince(step));
  }

  // Subject: a score above the threshold, or a negative one (no score).
  cv::Mat mask;
  bool maskValid = false;
  const float score = stereoOut.score;
  // With a threshold of 0.5, scores of 0.7 and -1 pass and 0.3 does not. Without a hole map the
  // step is skipped whatever the score.
  if ((score > rt.mask_score_thresh || score < 0.0f) && !stereoOut.hole.empty()) {
    step = Clock::now();
    cv::Mat product;
    // OpenCV needs an explicit output type when the two factors differ in element type; floating
    // point also keeps the product from saturating.
    cv::multiply(raw, stereoOut.hole, product, 1.0, CV_32F);
    cv::normalize(product, mask, 0, 255, cv::NORM_MINMAX, CV_8U);
    DumpDepth(rt.frame_num, "nndepth_mask", mask);
    // The comparison gives 255 where the stretched product exceeds the threshold and 0 elsewhere,
    // the form cv::mean and setTo take as a mask. If no pixel passes, the mean is 0 and setTo
    // changes nothing.
    const cv::Mat subject = mask > subject_thresh_;
    const double mean = cv::mean(depth, subject)[0];
    // A mean of 120.7 is cut to 120 and gives 144; a mean of 240 gives 264, which saturate_cast
    // limits to 255.
    const int value = static_cast<int>(mean) + kSubjectLift;
    depth.setTo(cv::Scalar(cv::saturate_cast<uchar>(value)), subject);
    maskValid = true;
    ZQ_LOGD(kTag, "run() - RTDepth mask process time %lf ms.\n", MsSince(step));
  }

  if (!remapTable.empty()) {
    cv::Mat remapped;
    // cv::remap cannot work in place, hence the second image. The single table holds both source
    // coordinates of each pixel, and pixels whose source lies outside get 0, the farthest depth.
    // The mask and raw output are not remapped and keep the binding's geometry.
    cv::remap(depth, remapped, remapTable, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    depth = remapped;
  }
  ZQ_LOGD(kTag, "run() - RTDepth total: %lf , postprocess: %lf", MsSince(start), MsSince(post));
  DumpDepth(rt.frame_num, "nndepth_res", depth);

  out.raw_output = raw;
  out.depth_img = depth;
  out.mask_img = maskValid ? mask : cv::Mat();
  out.mask_valid = maskValid;
  return 0;
}

bool NNDepthManager::DetectGreenPlantScene(const cv::Mat& image, float threshold) {
  // The band below would be empty, and only 8-bit BGR has the hue range.
  if (image.type() != CV_8UC3 || image.cols < 8 || image.rows < 16) return false;
  const int h = image.rows;
  // The band starts a quarter of the way down. For 640 x 480 it covers rows 120 to 359 and shrinks
  // to 80 x 30, so a threshold of 0.4 needs more than 960 matching pixels out of 2400.
  const cv::Mat band = image(cv::Rect(0, h >> 2, image.cols, h >> 1));
  cv::Mat shrunk;
  cv::resize(band, shrunk, cv::Size(band.cols / 8, band.rows / 8), 0, 0, cv::INTER_NEAREST);
  cv::Mat hsv;
  cv::cvtColor(shrunk, hsv, cv::COLOR_BGR2HSV);
  cv::Mat inside;
  // OpenCV stores 8-bit hue in steps of two degrees, so 35 to 124 spans 70 to 248 degrees. The
  // saturation floor of 43 rejects greys, while the value floor of 0 admits dark pixels.
  cv::inRange(hsv, cv::Scalar(35, 43, 0), cv::Scalar(124, 255, 255), inside);
  const float share =
      static_cast<float>(cv::countNonZero(inside)) / static_cast<float>(shrunk.total());
  ZQ_LOGD(kTag, "run() - GreenPlant percent: %.2f ", share);
  return share > threshold;
}

void NNDepthManager::DumpDepth(int32_t frame, const char* name, const cv::Mat& image) {
  // Tested first, so the name formatting and the normalisation cost nothing while the feature is
  // off.
  if (!IsDumpEnabled(kDumpDepthEngine)) return;
  char text[kDumpNameBytes];
  // Frame 7 with the name "nndepth_res" gives "0007_depth_nndepth_res"; snprintf cuts longer names
  // to the buffer and still terminates them.
  std::snprintf(text, sizeof(text), "%04d_depth_%s", frame, name);
  if (image.depth() == CV_32F) {
    cv::Mat scaled;
    cv::normalize(image, scaled, 0, 255, cv::NORM_MINMAX, CV_8U);
    DumpMat(scaled, kDumpDepthEngine, text, true, 0, Image::GRAY);
  } else {
    DumpMat(image, kDumpDepthEngine, text, false, 0,
            image.channels() == 3 ? Image::BGR : Image::GRAY);
  }
}

}  // namespace zq
