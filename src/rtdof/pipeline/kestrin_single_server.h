// zq::singlert::KestrinSingleServer: the single-camera pipeline. It owns the
// depth, CoC and blur stages of the single camera, wires them to the
// process-wide channel set of zq::singlert::RTDofData, gives them their
// engines and parameters, and per frame publishes a frame record on
// "RTDOF_INPUT" and writes the newest "OUTPUT" record into the caller's
// image, or the main image while none exists. It never waits for the output.
//
// Frames: the main image must be 8-bit NV12, NV21, I420 or YV12; other
// layouts are refused (the main image goes back unchanged). An "OUTPUT"
// record is written into the caller's image only when it has the geometry of
// the current main frame.
//
// Stage wiring: every stage runs on each "RTDOF_INPUT"; in synchronous mode
// the CoC stage also waits for "DEPTH_STAGE" and the blur stage for
// "COC_STAGE", so a frame the depth stage drops runs neither of them.
//
// Ownership: the server owns its stages (shared with nobody else); the stages
// own their engines.
//
// Thread-safety: the operations arrive serialised by the caller (see
// AbstractSingleServer). In parallel mode the stages run on their own
// workers; they are reached only through their own thread-safe operations
// and the channel set. The destructor stops and joins every stage worker
// before the stages go.
#pragma once

#include <memory>
#include <string>

#include "base/timer.h"
#include "engines/engine_params.h"
#include "rtdof/pipeline/abstract_single_server.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"

namespace zq {
namespace singlert {

class BlurStage;
class CocStage;
class DepthStage;

class KestrinSingleServer : public AbstractSingleServer {
 public:
  explicit KestrinSingleServer(bool parallel);
  ~KestrinSingleServer() override;

  bool init(const std::string& modelDir) override;
  bool setCalibInfo(const cv::Mat& mainK, float baseline) override;
  bool setImage(const Image& image, int phoneAngle) override;
  bool run(int focusX, int focusY, Image& out, float fNumber) override;
  // This pipeline has no subject mask: always false.
  bool getMask(Image& mask) override;

  // Reloads the depth and bokeh parameters for the module text (null: the
  // stored module name) and the stored ratio key.
  bool updateParams(const char* moduleText);
  // Whether the next frame is marked depth-stopped.
  bool isStopDepth();

  int frameCount() const { return frame_count_; }

 private:
  static constexpr int kMaxFrameCount = 10000;

  // Writes the main image into `out` (a plain copy when the stored sizes
  // agree), logs the time since `timer` started and answers true.
  bool returnOriginal(Image& out, Timer& timer);

  int phone_angle_ = 0;
  int frame_count_ = 0;
  std::string model_path_;
  std::string ratio_key_ = "default";
  std::string module_name_ = "default";
  NNDepthInitParams depth_init_params_{nullptr, -1, -1};  // model_dir points into model_path_
  int blur_version_ = 0;
  zq::internal::BlurEngineKey blur_key_;  // what the blur stage's engine was made for
  Image main_image_;
  std::shared_ptr<CocStage> coc_stage_;
  std::shared_ptr<BlurStage> blur_stage_;
  std::shared_ptr<DepthStage> depth_stage_;
};

}  // namespace singlert
}  // namespace zq
