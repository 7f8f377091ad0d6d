// zq::RTDofServer: the object behind every public entry. One is shared by all
// zq::RTDof objects (through DofProxy); each handle of the exported function
// table owns one more.
//
// Construction sets up the process-wide facilities the pipeline relies on
// (OpenMP and OpenCV thread settings, the pooled allocator) and builds the
// implementation of the current generation, zq::RTDofServerKestrin. The
// operations check and repair the caller's arguments, log them and forward to
// the implementation. Results: 0 success, 1 failure, except getMask,
// getDistanceFlag and getDetectStatus, which pass on the implementation's.
//
// Several servers may be live at once (the shared one and one per handle of
// the function table). They share the process-wide configuration, which is
// reset when the last live server goes, and the pipeline slots
// (zq::PipelineSlot): a server built while another one runs the pipeline of
// the configured kind runs none (holdsPipeline() is false) and fails every
// frame.
//
// Thread-safety: no lock of its own. The callers serialise setMecpData,
// setCalibData, setModel, setFaces, setImages and run; the other operations
// may arrive from any thread. Construction and destruction run on the thread
// that makes or releases the server; servers may be built and destroyed on
// several threads at once (their process-wide settings are serialised).
#pragma once

#include <atomic>
#include <string>

#include <dc_base/image.h>
#include <zq/rtdof_types.h>

#include "base/pmalloc_pool_guard.h"
#include "base/ref_counter.h"
#include "config/mecp_buffer.h"
#include "rtdof/base_version.h"

namespace zq {

class AbstractRTDofServer;

class RTDofServer : public RefCounter, public BaseVersion {
 public:
  // Bytes of the pool arena made by every construction (30 MiB).
  static constexpr size_t kPoolArenaSize = 31457280;

  RTDofServer();
  // The numbers (main width, main height, aux width, aux height, rotation)
  // are only logged.
  RTDofServer(int mainWidth, int mainHeight, int auxWidth, int auxHeight, int rotation);
  ~RTDofServer() override;

  std::string getClassName() const override;
  const char* getVersionCode() const override;
  const char* getSubVersionCode() const override;
  const char* getVersionName() const override;
  const char* getVersionTag() const override;

  int setMecpData(const MecpBuffer& buffer);
  int setCalibData(char* data, int size);
  int setModel(const char* path, const void* model, int size);
  // Refuses a negative count, a count without a list or a list without a
  // count, and an angle other than 0, 90, 180 and 270.
  int setFaces(const YFace* faces, int count, int phoneAngle);
  // Hands a valid pair on. A pair with an empty image or invalid sizes is
  // refused (logged) and the pair stored before is dropped with it.
  void setImages(Image& main, Image& aux);
  void onFocused();
  // Only the transitions reach the implementation: a second pause without a
  // resume, or a resume without a pause, does nothing but log.
  void onPause();
  void onResume();
  // Clamps the f-number into [1, 16] (a NaN is refused) and replaces a focus
  // point outside the output image by its centre.
  int run(int focusX, int focusY, Image* out, float fNumber);
  int getMask(Image* mask);
  int getDistanceFlag(void* arg);
  int getDetectStatus();
  int reset();
  // False when another live server held the pipeline of the configured kind
  // when this one was built (or rebuilt): this one then runs none.
  bool holdsPipeline();

  // The version parts every server answers, without a server.
  static const BaseVersion& VersionParts();

 private:
  // First member, destroyed last: releases the pool arena when it is empty.
  PMallocPoolGuard pool_guard_;
  // One strong reference; the server is its only holder.
  AbstractRTDofServer* impl_ = nullptr;
  std::atomic<bool> paused_{false};
};

}  // namespace zq
