// zq::stages::CocStage: the middle stage of the dual-camera pipeline.
//
// For each frame it takes the newest "RTDOF_INPUT" record and the newest
// "DEPTH_STAGE" record, decides by the key-frame settings of the real-time
// configuration (KFRAME_START_FRAME, KFRAME_SMALL_FRAME) whether the CoC
// engine runs, runs it on the depth map, the current luma resized to the depth
// map, the camera matrix, the baseline and the focus point scaled into the
// depth map, and publishes the CoC map and the subject mask on its own channel
// ("COC_STAGE"). A skipped or failed frame publishes nothing.
//
// The CoC map is down-sampled by the init record's downsample_ratio when the
// installed blur engine's BLUR_VERSION (setBlurVersion) is 1 or 2 (the GPU
// blur engines blur by a small map), and of the frame's real size otherwise.
//
// Ownership: the stage owns its engine; installing another one deletes the
// previous one.
//
// Thread-safety: process runs on the stage's worker (parallel mode) or on the
// publishing thread (synchronous mode), one frame at a time. setEngine and
// init may be called from the owner's thread at any time: they wait for a
// running engine call to finish, so an engine is never initialised or
// deleted while it runs. Readiness is checked again under the lock before
// each run. setBlurVersion may come at any time too; a frame takes the
// version once, before its run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_observer.h"
#include "rtdof/pipeline/guarded_bokeh_engine.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace zq {
namespace stages {

class CocStage : public fw::StageObserver {
 public:
  // In parallel mode the worker starts here.
  CocStage(const std::string& name, bool parallel);
  // Stops the worker, then deletes the engine.
  ~CocStage() override;

  // Installs `engine` (may be null) and deletes the one held before; the
  // readiness stays as it was until the next init.
  void setEngine(std::unique_ptr<IRealtimeBokehEngine> engine);
  // Initialises the installed engine with the bokeh init record; false (and
  // not ready) without an engine or when its Init fails.
  bool init(RTBokehInitParams* params);
  // The BLUR_VERSION of the blur engine the owner installed beside this
  // stage, which decides the size of the CoC map; 0 (the full-size map of the
  // CPU engine) until it is called. The owner calls it whenever it installs
  // a blur engine.
  void setBlurVersion(int blurVersion) { blur_version_.store(blurVersion); }

  // One frame: channels[0] is the input channel, channels[1] the depth one.
  void process(zq::StrList channels) override;

  // Key-frame decision, engine run and publication for one input and depth
  // record; true when the engine ran successfully.
  bool runCoc(const std::shared_ptr<RTDofData>& input, const std::shared_ptr<RTDofData>& depth);

 private:
  internal::GuardedBokehEngine engine_;  // its lock is held around each engine run
  int32_t last_depth_frame_ = -1;        // guarded by engine_'s lock
  int32_t downsample_ratio_ = 0;         // guarded by engine_'s lock; of the last good init
  std::atomic<int> blur_version_{0};
};

}  // namespace stages
}  // namespace zq
