/*
 * Turns the newest input frame and the newest CoC record into one published output per call.
 * process checks the engine and both records, then either copies the frame through or lets runBlur
 * call the engine, and publishOutput sends the result on under the stage's own name. The engine
 * holder is shared with resetEngine and init, so its state is checked cheaply at the start and
 * again under the lease. Early returns publish nothing for that frame.
 */
#include "rtdof/pipeline/blur_stage.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <dc_base/image.h>

#include "base/cpu_utils.h"
#include "base/debug_dump.h"
#include "base/logging.h"
#include "base/scoped_trace.h"
#include "base/timer.h"
#include "base/watermark.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace stages {
namespace {

constexpr const char* kTag = "Blur_Stage";
constexpr int kStageDumpFeature = 0x202;
constexpr int kOccludedStatus = 2;
constexpr int kBlurNice = -30;

}  // namespace

BlurStage::BlurStage(const std::string& name, bool parallel)
    : fw::StageObserver(name, parallel), engine_(kTag, "blur") {
  ZQ_LOGD(kTag, "channel_id: %s, parallel: %d", name.c_str(), parallel ? 1 : 0);
}

BlurStage::~BlurStage() {
  // Must come first: members are destroyed after this body, so a worker still inside process would
  // otherwise use engine_ while it goes away.
  stop();
  ZQ_LOGD(kTag, "Destroy BlurStage!");
  // engine_ deletes the engine when it goes.
}

void BlurStage::resetEngine(std::unique_ptr<IRealtimeBokehEngine> engine) {
  ZQ_LOGD(kTag, "reset blur engine!");
  engine_.install(std::move(engine));
}

bool BlurStage::init(RTBokehInitParams* params) { return engine_.init(params); }

void BlurStage::copyOriFrame(const cv::Mat& src, cv::Mat& dst, const cv::Size& srcStoredSize,
                             const cv::Size& realSize, const cv::Size& dstStoredSize,
                             const cv::Size& dstRealSize, int imageType) {
  internal::CopyYuv420Frame(src, dst, srcStoredSize, realSize, dstStoredSize, dstRealSize,
                            imageType, kTag);
}

void BlurStage::process(zq::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  ScopedTrace trace("virtual void zq::stages::BlurStage::process(zq::StrList)");
  Timer timer;
  timer.start();
  SetThreadPriority(kBlurNice);  // a refusal by the system is ignored

  // A cheap early exit without holding the lease; the engine can still be replaced after it, which
  // is why runBlur checks again.
  if (!engine_.usable()) {
    ZQ_LOGW(kTag, "blur engine is invalid.");
    return;
  }
  if (channels.size() < 2) {
    ZQ_LOGW(kTag, "invalid input channel id.");
    return;
  }
  StageSubject<RTDofData>& subject = StageSubject<RTDofData>::instance();
  // The shared pointer keeps this record alive for the whole call, even if a newer one is
  // published meanwhile.
  const std::shared_ptr<RTDofData> input = subject.get_data(channels[0]);
  if (!input || input->images.empty()) {
    ZQ_LOGW(kTag, "invalid input data.");
    return;
  }
  // The two records are fetched independently, so their frame numbers may differ; the dump name
  // below carries both, for example 0012_0010_blur_output for input 12 and CoC 10.
  const std::shared_ptr<RTDofData> cocRecord = subject.get_data(channels[1]);
  if (!cocRecord || cocRecord->images.empty()) {
    ZQ_LOGW(kTag, "invalid coc data.");
    return;
  }

  // An exception must not end the worker thread (and with it the process).
  try {
    const cv::Mat& frame = input->images[0];
    // Allocated anew because cv::Mat copies share pixels: reusing one buffer would overwrite a
    // frame that readers of the channel may still hold.
    cv::Mat output = cv::Mat::zeros(frame.size(), CV_8UC1);
    const cv::Mat& coc = cocRecord->images[0];
    // The mask is the optional second image of the CoC record; without it an empty matrix is
    // passed on.
    const cv::Mat mask = cocRecord->images.size() >= 2 ? cocRecord->images[1] : cv::Mat();

    const int status = cocRecord->detect_status;
    // Decided before the emptiness check, so a covered camera does not need a usable CoC map.
    if (status == kOccludedStatus) {
      frame.copyTo(output);  // the auxiliary camera is covered: no blur
    } else {
      if (frame.empty() || coc.empty()) {
        ZQ_LOGE(kTag, "invalid coc or ori main image.");
        return;
      }
      const BlurResult result = runBlur(*input, frame, coc, output);
      if (result == BlurResult::kNoEngine) return;  // replaced meanwhile
      if (result == BlurResult::kFailed) {
        // Also overwrites whatever the engine had written before it failed.
        frame.copyTo(output);  // the unblurred frame goes out
      } else {
        ZQ_LOGD(kTag, "run blur done, frame count: %d.", input->frame_count);
        if (IsFocusMarkEnabled()) {
          // A YUV 4:2:0 matrix holds the chroma rows below the luma, so a 1920x1080 picture in a
          // 1920x1620 matrix gives a 1920x1080 rectangle here. The intersection keeps it inside
          // the matrix, since cv::Mat throws on a region that reaches outside.
          const cv::Rect luma = cv::Rect(0, 0, input->main_real_w, input->main_real_h) &
                                cv::Rect(0, 0, output.cols, output.rows);
          // This is a view, not a copy: the mark is drawn straight into output.
          cv::Mat lumaPlane(output, luma);
          DrawFocusMark(&lumaPlane, input->focus_x, input->focus_y);
        }
        if (IsDumpEnabled(kStageDumpFeature)) {
          char name[100];
          std::snprintf(name, sizeof(name), "%04d_blur_input", input->frame_count);
          DumpMat(frame, kStageDumpFeature, name, true, 0, input->main_type);
          std::snprintf(name, sizeof(name), "%04d_%04d_blur_output", input->frame_count,
                        cocRecord->frame_count);
          DumpMat(output, kStageDumpFeature, name, false, 0, input->main_type);
        }
      }
    }
    publishOutput(status, output, mask);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run blur failed, exception: %s", e.what());
    return;
  }
  ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
}

BlurStage::BlurResult BlurStage::runBlur(const RTDofData& input, const cv::Mat& frame,
                                         const cv::Mat& coc, cv::Mat& output) {
  KRTBokehInputImgs inImgs;
  inImgs.src_img = frame;
  inImgs.coc_img = coc;
  KRTBokehOutputImgs outImgs;
  // Only the matrix header is copied, so the engine's pixels reach the caller's output as long as
  // it writes into this buffer rather than allocating another.
  outImgs.dst_img = output;
  KRTBokehRuntimeParams runtime;
  runtime.frame_idx = input.frame_count;
  runtime.f_number = input.f_number;
  // The format is passed as an offset from NV12, so NV12 itself becomes 0.
  runtime.yuv_format = input.main_type - Image::NV12;
  runtime.valid_roi_y = cv::Rect(0, 0, input.main_real_w, input.main_real_h);

  // Held until the function returns, which covers the engine run but leaves the focus mark, dumps
  // and publishing in process outside the lock.
  const internal::GuardedBokehEngine::Lease lease = engine_.lease();
  if (lease.engine() == nullptr) {
    ZQ_LOGW(kTag, "blur engine is invalid.");
    return BlurResult::kNoEngine;
  }
  int ret = 0;
  // Caught here rather than in process, because the outer handler drops the frame while kFailed
  // still sends the unblurred one.
  try {
    ret = lease.engine()->Run(&inImgs, &runtime, &outImgs);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run blur failed, exception: %s", e.what());
    return BlurResult::kFailed;
  }
  if (ret != 0) {
    ZQ_LOGE(kTag, "run blur failed, ret code: %d.", ret);
    return BlurResult::kFailed;
  }
  return BlurResult::kBlurred;
}

void BlurStage::publishOutput(int status, const cv::Mat& output, const cv::Mat& mask) {
  RTDofData record;
  record.detect_status = status;
  // The order is fixed: image 0 is the frame and image 1 the mask. The mask entry is present even
  // when empty, so readers must test the matrix and not just the count.
  record.images.push_back(output);
  record.images.push_back(mask);
  StageSubject<RTDofData>::instance().publish(name(), record);
}

}  // namespace stages
}  // namespace zq
