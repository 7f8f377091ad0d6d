// zq::RTDof: real-time depth of field on the camera preview of a dual-camera
// phone.
//
// Every zq::RTDof of a process talks to one shared server. The first object
// built in the process builds it (configuration, pipeline and its worker
// threads); the last one destroyed deletes it. Copies share their object's
// state.
//
// Per preview frame the host calls setImages, then run, on one thread. init
// (or setCalibData, setModel) comes before the first frame; onPause,
// onResume, reset, onFocused, getMask, getDistanceFlag and getDetectStatus may
// come at any time.
//
// Thread-safety: init, setImages, run, setCalibData, setModel and setFaces of
// all objects are serialised by one process-wide lock, and a thread's
// setImages-run pair is kept together (another thread's setImages sleeps
// until that run has returned). A thread that stays away from run for
// kRunTokenTimeoutMs after its setImages returned loses the pair: a waiting
// thread's setImages then goes ahead, with a warning in the log. The other
// operations take no lock.
//
// No operation throws.
#pragma once

#include <dc_base/image.h>

#include <zq/rtdof_export.h>
#include <zq/rtdof_types.h>

namespace zq {

class ZQ_RTDOF_EXPORT RTDof {
 public:
  // How long (milliseconds) a thread may hold its setImages-run pair open,
  // outside both calls, before another thread's setImages takes over: 500 ms,
  // some 15 preview frames at 30 fps, far beyond the gap of a host that calls
  // run right after setImages.
  static constexpr int kRunTokenTimeoutMs = 500;

  RTDof();
  // The numbers (main width, main height, aux width, aux height, rotation)
  // are ignored.
  RTDof(int mainWidth, int mainHeight, int auxWidth, int auxHeight, int rotation);
  RTDof(const RTDof& other);
  RTDof& operator=(const RTDof& other);
  ~RTDof();

  // Hands over the packed configuration (when given), the calibration (when
  // given) and the model directory, stopping at the first failure.
  bool init(const YRTDofConfig& config);
  bool setCalibData(char* data, int size);
  // Only a null model buffer with size 0 or a buffer with a positive size is
  // accepted.
  bool setModel(const char* path, const void* model, int size);
  // faces may be null when count is 0; a negative count is refused; the
  // angle is 0, 90, 180 or 270.
  bool setFaces(const YFace* faces, int count, Image::Rotation phoneAngle);
  // Stores the frame pair (sharing its pixel memory) for the following run.
  // A pair with an empty image, or a real size of 0 or above the stored size,
  // is refused and also forgets the pair stored before: the following run
  // then fails (false) until a valid pair is set.
  void setImages(Image& main, Image& aux);
  void onFocused();
  void onPause();
  void onResume();
  // Renders the refocused main frame into `out`. The f-number is clamped into
  // [1, 16] (a NaN f-number fails the frame); a focus point outside `out` is
  // replaced by its centre. Answers the main frame unblurred while no
  // refocused frame exists yet.
  bool run(int focusX, int focusY, float fNumber, Image& out);
  // Writes the subject mask of the last run (GRAY) into `mask` when the
  // configuration enables it. An empty `mask` is filled from scratch; any
  // other must be 8-bit GRAY with a stored size at least the mask's, or it is
  // left untouched.
  void getMask(Image& mask);
  int getDistanceFlag();
  // 0 normal, 2 auxiliary camera occluded, 3 subject too far, 4 subject too
  // near; 1 for an object without state.
  int getDetectStatus();
  // Drops the pending output.
  bool reset();
  // Texts valid until the library is unloaded.
  const char* getVersion() const;
  const char* getFullVersion(int accessNumber) const;

 private:
  class Impl;
  Impl* impl_;
};

}  // namespace zq
