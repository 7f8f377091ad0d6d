/*
 * Turns one input record and one depth record into a CoC map and publishes it together with the
 * subject mask. process fetches the pair of records and keeps exceptions inside the stage, while
 * runCoc validates them, fills the engine's images and runtime parameters, and lets RunCocEngine
 * decide on and perform the run. The engine, the last depth frame and the down-sampling ratio are
 * shared with the owner's setter calls under the engine's lock.
 */
#include "rtdof/pipeline/coc_stage.h"

#include <exception>
#include <utility>

#include "base/logging.h"
#include "base/timer.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_coc_pass.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace stages {
namespace {

constexpr const char* kTag = "CocStage";

}  // namespace

CocStage::CocStage(const std::string& name, bool parallel)
    : fw::StageObserver(name, parallel), engine_(kTag, "coc") {
  ZQ_LOGD(kTag, "channel_id: %s, parallel: %d", name.c_str(), parallel ? 1 : 0);
}

CocStage::~CocStage() {
  // The worker has to stop in this destructor: process is virtual and uses members that are
  // already gone when the base destructor runs.
  stop();
  ZQ_LOGD(kTag, "Destroy CocStage!");
  // engine_ deletes the engine when it goes.
}

void CocStage::setEngine(std::unique_ptr<IRealtimeBokehEngine> engine) {
  engine_.install(std::move(engine));
}

bool CocStage::init(RTBokehInitParams* params) {
  return engine_.init(params,
                      [&] { downsample_ratio_ = internal::InitDownsampleRatio(params); });
}

void CocStage::process(zq::StrList channels) {
  ZQ_LOGD(kTag, "start process, channels size: %zu", channels.size());
  if (channels.size() < 2) {
    ZQ_LOGE(kTag, "invalid input channel id.");
    return;
  }
  Timer timer;
  timer.start();
  std::shared_ptr<RTDofData> input;
  std::shared_ptr<RTDofData> depth;
  // The camera matrix is depth image 2: a record without it cannot be used.
  if (!internal::TakeCocRecords(engine_, kTag, channels[0], channels[1], 3, input, depth)) return;

  // An exception must not end the worker thread (and with it the process).
  try {
    runCoc(input, depth);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "run coc failed, exception: %s", e.what());
  }
  ZQ_LOGD(kTag, "process done, time: %.3f", timer.stop());
}

bool CocStage::runCoc(const std::shared_ptr<RTDofData>& input,
                      const std::shared_ptr<RTDofData>& depth) {
  // runCoc is public, so it checks both records itself and does not rely on process having done
  // so.
  if (!input || input->images.empty()) {
    ZQ_LOGE(kTag, "invalid input data.");
    return false;
  }
  if (!depth || depth->images.size() < 3 || depth->images[1].empty()) {
    ZQ_LOGW(kTag, "invalid depth data.");
    return false;
  }
  internal::CocFrame frame;
  if (!internal::PrepareCocFrame(kTag, *input, *depth, frame)) return false;

  KRTBokehInputImgs inImgs;
  // These indices follow the order in which DepthStage fills its record: main luma, depth map,
  // camera matrix, mask. Changing one side means changing the other.
  inImgs.depth_main_img = depth->images[0];
  inImgs.depth_img = depth->images[1];
  inImgs.main_k = depth->images[2];
  if (depth->images.size() > 3) inImgs.mask_img = depth->images[3];

  KRTBokehRuntimeParams runtime;
  internal::FillCocRuntime(*input, frame, inImgs.depth_img, runtime);
  runtime.baseline = depth->baseline;
  runtime.is_human = depth->mask_valid;

  // Passed as a callable because the caller of the rule supplies dispUpdate; the counters it needs
  // are taken from this frame by reference, so it must not outlive this call.
  const auto isKeyFrame = [&frame](bool dispUpdate) {
    return internal::DualCocKeyFrame(dispUpdate, frame.frameCount, frame.startFrame,
                                     frame.smallFrame);
  };
  cv::Mat cocMap;
  if (!internal::RunCocEngine(engine_, kTag, frame, blur_version_.load(), downsample_ratio_,
                              last_depth_frame_, isKeyFrame, inImgs, runtime, cocMap)) {
    // A false result publishes nothing, so subscribers get no record for this frame.
    return false;
  }

  RTDofData output;
  output.frame_count = frame.frameCount;
  output.detect_status = depth->detect_status;
  output.images.push_back(cocMap);
  // The mask is added even when it is empty, which keeps the published record at two images.
  output.images.push_back(inImgs.mask_img);
  StageSubject<RTDofData>::instance().publish(name(), output);
  return true;
}

}  // namespace stages
}  // namespace zq
