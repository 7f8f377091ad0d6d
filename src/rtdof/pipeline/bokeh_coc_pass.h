// zq::internal CoC pass: the parts of a CoC stage's frame shared by the CoC
// stages of both pipelines (their frame records differ in type only as far
// as these read them).
//
// A frame goes TakeCocRecords (the checks before it), PrepareCocFrame (the
// real size and the key-frame settings), FillCocRuntime (the runtime fields
// taken from the records) and RunCocEngine (key-frame decision, engine run,
// dump); the stage fills the camera data and publishes. Every message goes
// out under the owning stage's `tag`.
//
// Stateless templates; thread-safety is that of the engine holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <dc_base/image.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "config/algo_config.h"
#include "config/rt_config.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_subject.h"
#include "imagehelper/image_dump.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"
#include "rtdof/pipeline/guarded_bokeh_engine.h"

namespace zq {
namespace internal {

constexpr int kCocStageDumpFeature = 0x202;

// What PrepareCocFrame reads once per frame.
struct CocFrame {
  cv::Mat frame;  // the input record's image 0
  int width = 0;  // real size of the main frame
  int height = 0;
  int frameCount = 0;  // of the input record
  int depthFrame = 0;  // of the depth record
  int startFrame = 0;  // KFRAME_START_FRAME
  int smallFrame = 0;  // KFRAME_SMALL_FRAME
};

// Takes the newest records of `inputChannel` and `depthChannel`. False, after
// the reason, without a ready engine ("coc engine is invalid."), without an
// input record holding an image ("invalid input data."), when the input
// record pauses the depth stage ("skip_flow_on skip coc!") or without a depth
// record of at least `minDepthImages` images ("invalid depth data.").
template <typename Record>
bool TakeCocRecords(GuardedBokehEngine& engine, const char* tag, const std::string& inputChannel,
                    const std::string& depthChannel, size_t minDepthImages,
                    std::shared_ptr<Record>& input, std::shared_ptr<Record>& depth) {
  if (!engine.usable()) {
    ZQ_LOGW(tag, "coc engine is invalid.");
    return false;
  }
  StageSubject<Record>& subject = StageSubject<Record>::instance();
  input = subject.get_data(inputChannel);
  if (!input || input->images.empty()) {
    ZQ_LOGE(tag, "invalid input data.");
    return false;
  }
  if (input->stop_depth) {
    ZQ_LOGW(tag, "skip_flow_on skip coc!");
    return false;
  }
  depth = subject.get_data(depthChannel);
  if (!depth || depth->images.size() < minDepthImages) {
    ZQ_LOGW(tag, "invalid depth data.");
    return false;
  }
  return true;
}

// Reads the frame, its real size, the frame numbers and the key-frame
// settings of the real-time configuration ("default"). False, after "invalid
// input data.", when the real size does not lie inside the frame.
template <typename Record>
bool PrepareCocFrame(const char* tag, const Record& input, const Record& depth, CocFrame& f) {
  f.frame = input.images[0];
  f.width = input.main_real_w;
  f.height = input.main_real_h;
  if (f.width <= 0 || f.height <= 0 || f.width > f.frame.cols || f.height > f.frame.rows) {
    ZQ_LOGE(tag, "invalid input data.");
    return false;
  }
  f.frameCount = input.frame_count;
  f.depthFrame = depth.frame_count;

  AlgoConfig algo;
  RtConfig::Instance().GetAlgoConfig(&algo, "default");
  f.startFrame = algo.KFRAME_START_FRAME;
  f.smallFrame = algo.KFRAME_SMALL_FRAME;
  ZQ_LOGD(tag, "frame count: input(%d), depth(%d)", f.frameCount, f.depthFrame);
  return true;
}

// The frame numbers, the focus point scaled into `depthImg` and the YUV
// format of the input record.
template <typename Record>
void FillCocRuntime(const Record& input, const CocFrame& f, const cv::Mat& depthImg,
                    KRTBokehRuntimeParams& runtime) {
  runtime.frame_idx = f.frameCount;
  runtime.depth_frame_idx = f.depthFrame;
  const float scaleX = static_cast<float>(depthImg.cols) / static_cast<float>(f.width);
  const float scaleY = static_cast<float>(depthImg.rows) / static_cast<float>(f.height);
  runtime.tpos = cv::Point(static_cast<int>(scaleX * static_cast<float>(input.focus_x)),
                           static_cast<int>(scaleY * static_cast<float>(input.focus_y)));
  runtime.yuv_format = input.main_type - Image::NV12;
}

// Under the engine lock: the depth map is new when `lastDepthFrame` is -1 or
// another frame; `isKeyFrame(dispUpdate)` decides whether the engine runs
// ("run coc skip" when not); the CoC map size comes from the real size,
// `blurVersion` (that of the blur engine installed beside the stage, not the
// configuration's, which a failed reload leaves ahead of the engine) and
// `downsampleRatio` (read under the lock, where init writes it); the current
// luma is resized to the depth map and the engine runs. On
// success `lastDepthFrame` becomes the depth frame and, outside the lock, the
// map is dumped. True when the engine ran and succeeded; `cocMap` then holds
// the map.
template <typename IsKeyFrame>
bool RunCocEngine(GuardedBokehEngine& engine, const char* tag, const CocFrame& f, int blurVersion,
                  const int32_t& downsampleRatio, int32_t& lastDepthFrame, IsKeyFrame isKeyFrame,
                  KRTBokehInputImgs& inImgs, KRTBokehRuntimeParams& runtime, cv::Mat& cocMap) {
  ZQ_LOGD(tag, "small frame(%d), start frame(%d)", f.smallFrame, f.startFrame);

  KRTBokehOutputImgs outImgs;
  {
    const GuardedBokehEngine::Lease lease = engine.lease();
    if (lease.engine() == nullptr) {
      ZQ_LOGW(tag, "coc engine is invalid.");
      return false;
    }
    runtime.disp_update = lastDepthFrame == -1 || lastDepthFrame != f.depthFrame;
    if (!isKeyFrame(runtime.disp_update)) {
      ZQ_LOGD(tag, "run coc skip");
      return false;
    }
    const cv::Size cocSize = CocMapSize(f.width, f.height, blurVersion, downsampleRatio);
    runtime.valid_roi_y = cv::Rect(0, 0, cocSize.width, cocSize.height);
    cv::resize(cv::Mat(f.frame, cv::Rect(0, 0, f.width, f.height)), inImgs.cur_main_img,
               inImgs.depth_img.size(), 0, 0, cv::INTER_LINEAR);
    outImgs.coc_img = cv::Mat::zeros(cocSize, CV_8UC1);

    const int ret = lease.engine()->Run(&inImgs, &runtime, &outImgs);
    if (ret != 0) {
      ZQ_LOGE(tag, "run coc failed, ret code: %d.", ret);
      return false;
    }
    lastDepthFrame = f.depthFrame;
  }

  if (IsDumpEnabled(kCocStageDumpFeature)) {
    char name[100];
    std::snprintf(name, sizeof(name), "%04d_%04d_coc_fp_%d_%d", f.frameCount, f.depthFrame,
                  runtime.tpos.x, runtime.tpos.y);
    DumpMat(outImgs.coc_img, kCocStageDumpFeature, name, false, 0, Image::GRAY);
  }
  cocMap = outImgs.coc_img;
  return true;
}

}  // namespace internal
}  // namespace zq
