// zq::internal::BlurFramePass: the engine part of a blur stage's frame,
// shared by the blur stages of both pipelines (their frame records differ in
// type only as far as this pass reads them).
//
// It blurs the input record's frame (images[0]) by the CoC record's map
// (images[0]) into `output` with the engine held by `engine`, the engine lock
// held around the run only. After a successful run it draws the focus mark
// when "debug.zq.focusmark" is 1 and writes the stage dumps; when the engine
// fails (a non-zero code or an exception) the unblurred frame is copied to
// `output`. Every message goes out under the owning stage's `tag`.
//
// TakeBlurRecords does the checks before it: a ready engine, two channels, a
// record with at least one image on each.
//
// Stateless templates; thread-safety is that of the engine holder.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>

#include <dc_base/image.h>
#include <opencv2/core.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/watermark.h"
#include "rtdof/pipeline/guarded_bokeh_engine.h"

namespace zq {
namespace internal {

enum class BlurRunResult { kBlurred, kFailed, kNoEngine };

// Takes the newest records of channels[0] (the input) and channels[1] (the
// CoC map). False, after a warning, without a ready engine ("blur engine is
// invalid."), with fewer than two channels ("invalid input channel id.") or
// without a record holding an image ("invalid input data.", "invalid coc
// data.").
template <typename Record, typename Channels>
bool TakeBlurRecords(GuardedBokehEngine& engine, const char* tag, const Channels& channels,
                     std::shared_ptr<Record>& input, std::shared_ptr<Record>& cocRecord) {
  if (!engine.usable()) {
    ZQ_LOGW(tag, "blur engine is invalid.");
    return false;
  }
  if (channels.size() < 2) {
    ZQ_LOGW(tag, "invalid input channel id.");
    return false;
  }
  StageSubject<Record>& subject = StageSubject<Record>::instance();
  input = subject.get_data(channels[0]);
  if (!input || input->images.empty()) {
    ZQ_LOGW(tag, "invalid input data.");
    return false;
  }
  cocRecord = subject.get_data(channels[1]);
  if (!cocRecord || cocRecord->images.empty()) {
    ZQ_LOGW(tag, "invalid coc data.");
    return false;
  }
  return true;
}

// Runs the engine once on `frame` and `coc` into `output`; kNoEngine (after
// "blur engine is invalid.") when no ready engine is installed by now.
template <typename Record>
BlurRunResult RunBlurEngine(GuardedBokehEngine& engine, const char* tag, const Record& input,
                            const cv::Mat& frame, const cv::Mat& coc, cv::Mat& output) {
  KRTBokehInputImgs inImgs;
  inImgs.src_img = frame;
  inImgs.coc_img = coc;
  KRTBokehOutputImgs outImgs;
  outImgs.dst_img = output;
  KRTBokehRuntimeParams runtime;
  runtime.frame_idx = input.frame_count;
  runtime.f_number = input.f_number;
  runtime.yuv_format = input.main_type - Image::NV12;
  runtime.valid_roi_y = cv::Rect(0, 0, input.main_real_w, input.main_real_h);

  const GuardedBokehEngine::Lease lease = engine.lease();
  if (lease.engine() == nullptr) {
    ZQ_LOGW(tag, "blur engine is invalid.");
    return BlurRunResult::kNoEngine;
  }
  int ret = 0;
  try {
    ret = lease.engine()->Run(&inImgs, &runtime, &outImgs);
  } catch (const std::exception& e) {
    ZQ_LOGE(tag, "run blur failed, exception: %s", e.what());
    return BlurRunResult::kFailed;
  }
  if (ret != 0) {
    ZQ_LOGE(tag, "run blur failed, ret code: %d.", ret);
    return BlurRunResult::kFailed;
  }
  return BlurRunResult::kBlurred;
}

// The whole pass for one frame (both records hold at least one image). False,
// with nothing to publish, when the frame or the map is empty ("invalid coc
// or ori main image.") or the engine was replaced meanwhile; else `output`
// holds the blurred or, after an engine failure, the unblurred frame.
template <typename Record>
bool BlurFramePass(GuardedBokehEngine& engine, const char* tag, const Record& input,
                   const Record& cocRecord, cv::Mat& output) {
  const cv::Mat& frame = input.images[0];
  const cv::Mat& coc = cocRecord.images[0];
  if (frame.empty() || coc.empty()) {
    ZQ_LOGE(tag, "invalid coc or ori main image.");
    return false;
  }
  const BlurRunResult result = RunBlurEngine(engine, tag, input, frame, coc, output);
  if (result == BlurRunResult::kNoEngine) return false;
  if (result == BlurRunResult::kFailed) {
    frame.copyTo(output);  // the unblurred frame goes out
    return true;
  }
  ZQ_LOGD(tag, "run blur done, frame count: %d.", input.frame_count);
  if (IsFocusMarkEnabled()) {
    const cv::Rect luma = cv::Rect(0, 0, input.main_real_w, input.main_real_h) &
                          cv::Rect(0, 0, output.cols, output.rows);
    cv::Mat lumaPlane(output, luma);
    DrawFocusMark(&lumaPlane, input.focus_x, input.focus_y);
  }
  if (IsDumpEnabled(kDumpStages)) {
    char name[100];
    std::snprintf(name, sizeof(name), "%04d_blur_input", input.frame_count);
    DumpMat(frame, kDumpStages, name, true, 0, input.main_type);
    std::snprintf(name, sizeof(name), "%04d_%04d_blur_output", input.frame_count,
                  cocRecord.frame_count);
    DumpMat(output, kDumpStages, name, false, 0, input.main_type);
  }
  return true;
}

}  // namespace internal
}  // namespace zq
