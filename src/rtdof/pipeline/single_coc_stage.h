// zq::singlert::CocStage: the middle stage of the single-camera pipeline.
//
// Like zq::stages::CocStage, but: the camera matrix and the baseline come
// from setCalibInfo (none until it is called), only depth images 0 and 1 are
// used, the engine runs when the depth map is new or KFRAME_SMALL_FRAME is
// below 10, and the published record ([0] CoC map, [1] empty) carries only
// the frame count.
//
// Ownership: the stage owns its engine; installing another one deletes the
// previous one.
//
// Thread-safety: process runs on the stage's worker (parallel mode) or on the
// publishing thread (synchronous mode), one frame at a time. setEngine, init
// and setCalibInfo may be called from the owner's thread at any time:
// calib_mutex_ guards the camera data, engine_'s lock the engine (so an engine is
// never initialised or deleted while it runs). The two locks are never held
// together. setBlurVersion may come at any time too; a frame takes the
// version once, before its run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_observer.h"
#include "rtdof/pipeline/guarded_bokeh_engine.h"
#include "rtdof/pipeline/single_rtdof_data.h"

namespace zq {
namespace singlert {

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
  // Keeps the main camera matrix (shared header) and the baseline for the
  // following frames; every engine run gets its own copy of the matrix in
  // 32-bit floats. Always true.
  bool setCalibInfo(const cv::Mat& mainK, float baseline);

  // One frame: channels[0] is the input channel, channels[1] the depth one.
  void process(zq::singlert::StrList channels) override;

 private:
  // The engine part of a frame; true when a CoC record was published.
  bool runFrame(const std::shared_ptr<RTDofData>& input, const std::shared_ptr<RTDofData>& depth);

  internal::GuardedBokehEngine engine_;  // its lock is held around each engine run
  int32_t last_depth_frame_ = -1;        // guarded by engine_'s lock
  int32_t downsample_ratio_ = 0;         // guarded by engine_'s lock; of the last good init
  std::atomic<int> blur_version_{0};

  std::mutex calib_mutex_;
  bool calib_ready_ = false;  // guarded by calib_mutex_
  float baseline_ = 0.0f;     // guarded by calib_mutex_
  cv::Mat main_k_;            // guarded by calib_mutex_
};

}  // namespace singlert
}  // namespace zq
