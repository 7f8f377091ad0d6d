// zq::singlert::DepthStage: the depth stage of the single-camera pipeline.
//
// Subscribed to "RTDOF_INPUT" of StageSubject<zq::singlert::RTDofData>, it
// runs a motion test of every frame's luma against the last processed frame,
// drops static frames, scales the main frame to the network's input size,
// runs the depth engine on the main image alone and publishes on its own name
// ("DEPTH_STAGE") the luma at the model size ([0], unrotated) and the depth
// map ([1], in the orientation of the incoming frame). The thread that runs
// process is given nice +20 and keeps it.
//
// Ownership: the stage owns its depth engine (replaced by setDepthEngine,
// destroyed with the stage).
//
// Thread-safety: init, setDepthParams and setDepthEngine come from the
// server's thread and may arrive while process runs on the stage's worker;
// one mutex of the stage (mutex_) is held across each of them and across the
// frame work of process, so a frame always runs with one engine and one set
// of parameters. The mutex is released before the result is published.
#pragma once

#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

#include "base/timer.h"
#include "engines/engine_params.h"
#include "engines/i_depth_engine.h"
#include "framework/stage/stage_observer.h"
#include "rtdof/pipeline/single_rtdof_data.h"

namespace zq {
namespace singlert {

class DepthStage : public fw::StageObserver {
 public:
  DepthStage(const std::string& name, bool parallel);
  ~DepthStage() override;

  // Installs the engine (ownership passes); the previous one is destroyed.
  void setDepthEngine(IDepthEngine* engine);
  // Copies the runtime parameters; the motion reference stays.
  void setDepthParams(const NNDepthRuntimeParams& params);
  // Keeps the init record and initialises the engine once; true when the
  // engine is (or already was) ready.
  bool init(const NNDepthInitParams& params);

  void process(zq::singlert::StrList channels) override;

 private:
  // The frame work of process with mutex_ held; answers the record to publish,
  // or null for a dropped frame. Starts `timer` when the frame work begins.
  std::shared_ptr<RTDofData> processLocked(const zq::singlert::StrList& channels, Timer* timer);

  std::mutex mutex_;           // guards every field below
  bool engine_ready_ = false;  // set by the first successful init
  NNDepthInitParams depth_init_params_{nullptr, -1, -1};
  NNDepthRuntimeParams depth_runtime_params_;
  NNModelInfo model_info_{-1, -1, -1, -1};
  cv::Mat motion_ref_;  // real-size luma of the last processed frame
  std::unique_ptr<IDepthEngine> depth_engine_;
};

}  // namespace singlert
}  // namespace zq
