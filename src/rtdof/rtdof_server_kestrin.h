// zq::RTDofServerKestrin: the server implementation of the current algorithm
// generation. It makes the pivot manager that the real-time configuration
// selects (RTDOF_VERSION 1: dual-camera, any other value: single-camera),
// rebuilds it when a new configuration buffer selects the other kind, turns
// the host's face corners into rectangles and maps the manager's answers onto
// the server's result codes (0 success, 1 failure).
//
// Without a manager (the factory made none) every call that needs one fails:
// 1 for the operations with a result code, 0 for the status queries, nothing
// for the others.
//
// A manager is made only while the server holds the process's pipeline slot
// of its kind (zq::PipelineSlot): when another live server holds it, this one
// logs the refusal and runs without a manager. A rebuild lets the old kind go
// before it asks for the new one, and asks again when the kind is the same but
// no slot is held.
//
// Thread-safety: no lock of its own around the pipeline; the callers
// serialise setCalibData, setModel, setFaces, setImages, run and
// onMecpUpdated. The manager is reached under a shared lock, and a rebuild
// (onMecpUpdated) or the destruction replaces it only with that lock held
// exclusively, so calls arriving without the caller's lock (getMask,
// getDistanceFlag, getDetectStatus, onPause, onResume, reset, onFocused) never
// meet a manager being deleted: the rebuild waits for them, and they wait for
// the rebuild.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "rtdof/abstract_rtdof_server.h"
#include "rtdof/pipeline/i_pivot_manager.h"
#include "rtdof/pipeline_slot.h"

namespace zq {

class RTDofServerKestrin : public AbstractRTDofServer {
 public:
  RTDofServerKestrin();
  ~RTDofServerKestrin() override;

  int setCalibData(char* data, int size) override;
  int setModel(const char* path, const void* model, int size) override;
  int setFaces(const YFace* faces, int count, int phoneAngle) override;
  void setImages(Image& main, Image& aux) override;
  void dropImages() override;
  void onFocused() override;
  void onPause() override;
  void onResume() override;
  int run(int focusX, int focusY, Image* out, float fNumber) override;
  int getMask(Image* mask) override;
  int getDistanceFlag(void* arg) override;
  int getDetectStatus() override;
  void onMecpUpdated() override;
  int reset() override;
  bool holdsPipeline() override;

  // The pipeline kind of RTDOF_VERSION: 1 for 1, 0 for any other value (the
  // same reading at construction and at a rebuild).
  static int32_t KindOfVersion(int32_t rtdofVersion);

 private:
  // Reads RTDOF_VERSION of the loaded real-time configuration.
  static int32_t ReadRtdofVersion();
  // Takes the slot of kind_ and makes its manager; without the slot, logs the
  // refusal and leaves no manager. Called with manager_mutex_ held
  // exclusively (or during construction).
  void buildPipeline();

  int32_t kind_ = 1;  // the kind the current manager was made for
  std::shared_mutex manager_mutex_;
  // Declared before the manager, so it is let go after the manager is gone.
  PipelineSlot slot_;                       // changed with manager_mutex_ held exclusively
  std::unique_ptr<IPivotManager> manager_;  // replaced with manager_mutex_ held exclusively
};

}  // namespace zq
