/*
 * Blurs one frame per notification: it takes the input record and the matching CoC record, runs
 * the blur engine over the frame and publishes the result under the stage's own name. The engine
 * lives in a holder that resetEngine fills, init configures and process uses. A frame that fails
 * at some step publishes nothing.
 */
#include "rtdof/pipeline/single_blur_stage.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "base/scoped_trace.h"
#include "base/timer.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_blur_pass.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace singlert {
namespace {

constexpr const char* kTag = "BlurStage";

}  // namespace

BlurStage::BlurStage(const std::string& name, bool parallel)
    : fw::StageObserver(name, parallel), engine_(kTag, "blur") {}

BlurStage::~BlurStage() {
  // Must come first: process uses engine_, which is destroyed once this body has ended.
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

void BlurStage::process(zq::singlert::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  ScopedTrace trace("virtual void zq::singlert::BlurStage::process(zq::singlert::StrList)");
  Timer timer;
  timer.start();

  std::shared_ptr<RTDofData> input;
  std::shared_ptr<RTDofData> cocRecord;
  if (!internal::TakeBlurRecords(engine_, kTag, channels, input, cocRecord)) return;

  // An exception must not end the worker thread (and with it the process).
  try {
    const cv::Mat& frame = input->images[0];
    // A new matrix for each frame, because the published record shares its pixels. Writing into a
    // reused buffer would change frames that readers still hold.
    cv::Mat output = cv::Mat::zeros(frame.size(), CV_8UC1);
    // The mask is optional: a CoC record with fewer than two images yields an empty matrix, and
    // the output still has its second slot.
    const cv::Mat carried = cocRecord->images.size() >= 2 ? cocRecord->images[1] : cv::Mat();
    ZQ_LOGD(kTag, "frame count: input(%d), coc(%d)", input->frame_count, cocRecord->frame_count);

    // Leaves before publishing, so a half-finished output never reaches the channel.
    if (!internal::BlurFramePass(engine_, kTag, *input, *cocRecord, output)) return;
    RTDofData record;
    record.images.push_back(output);
    record.images.push_back(carried);
    StageSubject<RTDofData>::instance().publish(name(), record);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run blur failed, exception: %s", e.what());
    return;
  }
  ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
}

}  // namespace singlert
}  // namespace zq
