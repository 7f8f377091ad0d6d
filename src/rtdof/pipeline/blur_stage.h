// zq::stages::BlurStage: the last stage of the dual-camera pipeline.
//
// For each frame it takes the newest "RTDOF_INPUT" record and the newest
// "COC_STAGE" record, runs the blur engine on the YUV 4:2:0 main frame and the
// CoC map, draws the focus mark when "debug.zq.focusmark" is 1, and publishes
// the result with the subject mask and the detect status on its own channel
// ("OUTPUT"). When the depth stage found the auxiliary camera occluded
// (status 2) or the engine fails, the unblurred main frame goes out instead.
// Every frame writes a new output matrix, so a published frame is never
// written again.
//
// The calling thread's nice value becomes -30 on every frame.
//
// Ownership: the stage owns its engine; installing another one deletes the
// previous one.
//
// Thread-safety: process runs on the stage's worker (parallel mode) or on the
// publishing thread (synchronous mode), one frame at a time. resetEngine and
// init may be called from the owner's thread at any time: they wait for a
// running engine call to finish, so an engine is never initialised or
// deleted while it runs. Readiness is checked again under the lock before
// each run.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_observer.h"
#include "rtdof/pipeline/guarded_bokeh_engine.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace zq {
namespace stages {

class BlurStage : public fw::StageObserver {
 public:
  // In parallel mode the worker starts here.
  BlurStage(const std::string& name, bool parallel);
  // Stops the worker, then deletes the engine.
  ~BlurStage() override;

  // Installs `engine` (may be null) and deletes the one held before; the
  // readiness stays as it was until the next init.
  void resetEngine(std::unique_ptr<IRealtimeBokehEngine> engine);
  // Initialises the installed engine with the bokeh init record; false (and
  // not ready) without an engine or when its Init fails.
  bool init(RTBokehInitParams* params);

  // One frame: channels[0] is the input channel, channels[1] the CoC one.
  void process(zq::StrList channels) override;

  // Copies a YUV 4:2:0 frame plane by plane (zq::internal::CopyYuv420Frame).
  static void copyOriFrame(const cv::Mat& src, cv::Mat& dst, const cv::Size& srcStoredSize,
                           const cv::Size& realSize, const cv::Size& dstStoredSize,
                           const cv::Size& dstRealSize, int imageType);

 private:
  void publishOutput(int status, const cv::Mat& output, const cv::Mat& mask);

  internal::GuardedBokehEngine engine_;  // its lock is held around each engine run
};

}  // namespace stages
}  // namespace zq
