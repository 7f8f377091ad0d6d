// zq::PivotManagerHigh: the pivot manager of the dual-camera pipeline.
//
// It owns the depth, CoC and blur stages (zq::stages::DepthStage "DEPTH_STAGE",
// zq::stages::CocStage "COC_STAGE", zq::stages::BlurStage "OUTPUT"), wires
// them to the process-wide channel set of zq::RTDofData and, for every frame,
// turns the stored image pair into a frame record (copying the pixels),
// publishes it on "RTDOF_INPUT" and writes the newest "OUTPUT" frame, or the
// unblurred main frame while there is none, into the caller's output image.
// It keeps the subject mask of the last output for getMask, installs the
// depth model, reloads the camera, rectification, depth and bokeh parameters
// (updateParams) and takes the host's calibration in (setCalibData).
//
// Stage modes: KESTRIN_STAGE_RUN_MODE 1 runs every stage inside the
// publication on the caller's thread, and the frame's own output (or none) is
// taken right after it; any other value gives each stage a worker thread and
// the newest output available is taken without waiting.
//
// Frames: main and auxiliary images must be 8-bit NV12, NV21, I420 or YV12;
// other layouts are refused (the main frame goes back unchanged). An output
// record is written into the caller's image only when it has the geometry of
// the current main frame.
//
// Ownership: the stages are owned here; the engines they hold come from
// zq::factory::KestrinEngineFactory and are owned by the stages.
//
// Thread-safety: construction, destruction, setModel, setCalibData,
// updateParams, addImages and getRefocusRes run on the caller's thread under
// the API lock; getMask, getDetectStatus, pause, resume and reset may come
// from any thread. mask_mutex_ guards the current mask (getMask copies it
// under the lock); the stages serialise
// their configuration calls against their own frame work.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/engine_params.h"
#include "rectification/rectify_config.h"
#include "rectification/rectify_run_params.h"
#include "rtdof/pipeline/bokeh_stage_utils.h"
#include "rtdof/pipeline/pivot_manager_base.h"

namespace zq {

struct RTDofData;

namespace stages {
class DepthStage;
class CocStage;
class BlurStage;
}  // namespace stages

class PivotManagerHigh : public PivotManagerBase {
 public:
  // Builds, wires and starts the stages (their workers run from here on in
  // parallel mode). The engines are made but not initialised.
  PivotManagerHigh();
  // Stops the channel set (joining every worker) and deletes the stages.
  ~PivotManagerHigh() override;

  std::string getClassName() const override { return "PivotManagerHigh"; }

  // Reloads every parameter for the module's document ("<name>_v2"; null:
  // the stored module). True when every record was read and handed over.
  bool updateParams(const char* moduleName) override;
  // The calibration file (when enabled) or the caller's bytes, converted by
  // the calibration data mode, become the calibration record; a calibration
  // of another module switches the module and reloads.
  bool setCalibData(char* data, int size) override;
  // Initialises the depth engine with the model directory `path` (the other
  // two arguments are not used). The path is kept only once the engine
  // accepted it.
  bool setModel(const char* path, const void* model, int size) override;
  // False, publishing nothing, for an output that cannot take the frame and
  // for a rectified size with a side below 1 or above 8192.
  bool getRefocusRes(Image* out) override;
  // The mask of the last output (GRAY) when OUTPUT_MASK is set. An empty
  // image is filled from scratch; any other must be 8-bit GRAY and at least
  // the mask's size, else it is refused and left untouched.
  bool getMask(Image* mask) override;

  // Read-only views for tests and tools.
  bool isUncalibrated() const { return uncalibrated_; }
  int blurVersion() const { return blur_version_; }
  const RectifyConfig& rectifyConfig() const { return rectify_config_; }
  const RectifyRunParams& rectifyRunParams() const { return run_params_; }
  const std::vector<char>& calibBytes() const { return calib_bytes_; }

 private:
  // Makes the zero mask of the rectified size, copies the main frame into
  // `out` and answers true.
  bool returnOriginal(Image* out, bool warn);
  // Writes a one-matrix YUV 4:2:0 frame into `out` (row by row at out's
  // stride when the geometries differ).
  static bool writeFrame(const cv::Mat& frame, Image* out);
  // Builds the frame record of the stored pair; false when a frame cannot be
  // converted.
  bool buildRecord(const Image& out, RTDofData* record);
  // Switches to the module of the calibration record's module id.
  void switchModule();
  // Converts the kept bytes of another maker's format again with the module
  // record of document `docName`, so that a format that depends on the module
  // follows a module change. A failed conversion keeps the calibration.
  void reconvertCalibBytes(const std::string& docName);

  int32_t blur_version_ = 0;
  internal::BlurEngineKey blur_key_;  // what the blur stage's engine was made for
  RectifyConfig rectify_config_;
  NNDepthInitParams depth_init_params_;
  RectifyRunParams run_params_;
  std::unique_ptr<stages::CocStage> coc_stage_;
  std::unique_ptr<stages::BlurStage> blur_stage_;
  std::unique_ptr<stages::DepthStage> depth_stage_;
  mutable std::mutex mask_mutex_;
  cv::Mat mask_;  // guarded by mask_mutex_; never written once shared
  // The bytes of the last calibration of another maker's format (mode 2 and
  // above), their mode, and the document whose module record they were last
  // converted with.
  std::vector<char> calib_bytes_;
  int calib_bytes_mode_ = 0;
  std::string calib_module_doc_;
  // The document the module record of rectify_config_ was read from.
  std::string module_doc_;
  bool uncalibrated_ = true;
  // The text depth_init_params_.model_dir points at (the path being or last
  // handed to the depth engine).
  std::string model_dir_text_;
};

}  // namespace zq
