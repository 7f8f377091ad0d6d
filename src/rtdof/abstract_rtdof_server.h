// zq::AbstractRTDofServer: the interface through which zq::RTDofServer drives
// the implementation of one algorithm generation. Results are 0 for success
// and 1 for failure unless stated otherwise.
//
// Thread-safety: see the implementation (zq::RTDofServerKestrin).
#pragma once

#include <dc_base/image.h>
#include <zq/rtdof_types.h>

#include "base/ref_counter.h"

namespace zq {

class AbstractRTDofServer : public RefCounter {
 public:
  ~AbstractRTDofServer() override = default;

  virtual int setCalibData(char* data, int size) = 0;
  virtual int setModel(const char* path, const void* model, int size) = 0;
  virtual int setFaces(const YFace* faces, int count, int phoneAngle) = 0;
  virtual void setImages(Image& main, Image& aux) = 0;
  // Forgets the stored pair, so that a refused pair never leaves the one
  // before it (whose planes the caller may have freed) to the next run.
  virtual void dropImages() = 0;
  virtual void onFocused() = 0;
  virtual void onPause() = 0;
  virtual void onResume() = 0;
  virtual int run(int focusX, int focusY, Image* out, float fNumber) = 0;
  virtual int getMask(Image* mask) = 0;
  // The detected distance type; passed on unchanged.
  virtual int getDistanceFlag(void* arg) = 0;
  // The scene detection status; passed on unchanged.
  virtual int getDetectStatus() = 0;
  // A new packed configuration buffer was accepted.
  virtual void onMecpUpdated() = 0;
  virtual int reset() = 0;
  // False when the pipeline of the configured kind belongs to another live
  // server of the process: this one then runs none and fails every frame.
  virtual bool holdsPipeline() = 0;
};

}  // namespace zq
