/*
 * Keeps the per-frame state that derived managers build their records from. For each frame the
 * host stores the pair with addImages, which may reload parameters, then calls run, which checks
 * the request and stores focus, f-number and count; the derived manager reads these afterwards.
 * Output status and reset go through the process-wide channel set instead of members, so they need
 * no stored frame.
 */
#include "rtdof/pipeline/pivot_manager_base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "calibration/dual_cam_params.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace zq {
namespace {

constexpr char kTag[] = "KestrinBaseMgr";
constexpr char kStopDepthEnv[] = "zq.vur.stopDepth";

VurConfig ReadVurConfig() {
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  return vur;
}

// Raw planes and picture of one frame of the dump feature 0x200.
void DumpFrame(const Image& image, const char* name, bool refreshTime) {
  DumpImage(image, kDumpFrames, name, refreshTime, true);
  cv::Mat mat;
  MatUtils::imageToMat(image, mat, false, 0);
  DumpMat(mat, kDumpFrames, name, false, static_cast<int>(image.rotation()),
          static_cast<int>(image.imageType()));
}

}  // namespace

PivotManagerBase::PivotManagerBase() {
  // Read once, before a derived constructor body builds and wires its stages from parallel_.
  const VurConfig vur = ReadVurConfig();
  parallel_ = vur.KESTRIN_STAGE_RUN_MODE != 1;
  ZQ_LOGD(kTag, "Create PivotManagerBase parallel mode: %d", parallel_ ? 1 : 0);
}

PivotManagerBase::~PivotManagerBase() { ZQ_LOGD(kTag, "Destroy PivotManagerBase."); }

bool PivotManagerBase::setFaces(std::vector<cv::Rect>, int phoneAngle) {
  phone_angle_ = phoneAngle;
  return true;
}

void PivotManagerBase::addImages(Image& main, Image& aux) {
  timer_.start();
  main_image_ = main;
  aux_image_ = aux;
  const char* module = main.exifModuleInfo();
  const std::string ratio = DualCamParams::FormatImageRatio(main.realWidth(), main.realHeight());
  bool changed = false;
  // A frame without module text keeps the stored module. If only the ratio changed, that null
  // still goes to updateParams.
  if (module != nullptr && module_name_ != module) {
    module_name_ = module;
    changed = true;
  }
  if (ratio != ratio_key_ || changed) {
    // Both keys are stored before the reload, so a following frame with the same module and ratio
    // skips it.
    ratio_key_ = ratio;
    updateParams(module);
    ZQ_LOGD(kTag, "addImages time: %.3f", timer_.stop());
  }
}

void PivotManagerBase::dropImages() {
  // Empty images replace the pair, which ends this object's share in the host's pixel memory.
  main_image_ = Image();
  aux_image_ = Image();
  ZQ_LOGD(kTag, "stored frame pair dropped.");
}

bool PivotManagerBase::run(int focusX, int focusY, float fNumber) {
  ZQ_LOGD(kTag, "Running, fpoint(%d, %d), f_num:%f", focusX, focusY, fNumber);
  if (main_image_.empty() || aux_image_.empty()) {
    ZQ_LOGE(kTag, "Running failed, empty main or aux image!");
    return false;
  }
  // The bounds are inclusive, so a point at x equal to the width passes. The negated range test
  // also refuses a NaN f-number, which two plain comparisons would let through.
  if (focusX < 0 || focusX > main_image_.realWidth() || focusY < 0 ||
      focusY > main_image_.realHeight() || !(fNumber >= 1.0f && fNumber <= 16.0f)) {
    ZQ_LOGE(kTag, "Running failed, invalid input params!");
    return false;
  }
  if (IsDumpEnabled(kDumpFrames)) {
    char name[100];
    std::snprintf(name, sizeof(name), "main_%d_%d_%d", frame_count_, focusX, focusY);
    DumpFrame(main_image_, name, true);
    std::snprintf(name, sizeof(name), "aux_%d", frame_count_);
    DumpFrame(aux_image_, name, false);
  }
  // The dump names above use the count before this step: the first frame is dumped as 0 but
  // counted as 1. After 10000 the next value is 0.
  frame_count_ = frame_count_ < kMaxFrameCount ? frame_count_ + 1 : 0;
  focus_x_ = focusX;
  focus_y_ = focusY;
  f_number_ = fNumber;
  return true;
}

void PivotManagerBase::reloadParams() { updateParams(nullptr); }

int PivotManagerBase::getDetectStatus() {
  const auto output = StageSubject<RTDofData>::instance().get_output(false, 0);
  const int status = output ? output->detect_status : 0;
  ZQ_LOGD(kTag, "rt_detect_status: %d", status);
  return status;
}

bool PivotManagerBase::reset() { return StageSubject<RTDofData>::instance().clear_output(); }

bool PivotManagerBase::isStopDepth() {
  const VurConfig vur = ReadVurConfig();
  if (vur.USE_ENV_CTRL_PAUSE) {
    const char* value = std::getenv(kStopDepthEnv);
    // Once the variable exists it overrides the pause state: "0" or an empty value keeps depth
    // running even while paused.
    if (value != nullptr) return std::strcmp(value, "1") == 0;
  }
  return paused_.load();
}

}  // namespace zq
