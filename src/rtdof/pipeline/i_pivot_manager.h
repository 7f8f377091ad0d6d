// zq::IPivotManager: the interface of the pivot managers behind
// zq::RTDofServerKestrin. A manager sits between the server and one pipeline:
// it takes the host's frames, keeps the frame counter, focus point, f-number,
// phone angle and pause state, reloads the camera parameters when the module
// or the image ratio changes, and hands each frame to its stages.
//
// Results are bool (true for success) unless stated otherwise.
//
// Thread-safety: addImages, dropImages, run, getRefocusRes, setCalibData, setModel,
// updateParams and reloadParams arrive serialised by the caller's API lock;
// pause, resume, reset, getMask, getDistanceFlag, getDetectStatus, onFocused
// and setFaces may arrive from any thread while a frame runs.
#pragma once

#include <string>
#include <vector>

#include <dc_base/image.h>
#include <opencv2/core/types.hpp>

#include "base/ref_counter.h"

namespace zq {

class IPivotManager : public RefCounter {
 public:
  ~IPivotManager() override = default;

  // Checks and stores the focus point and f-number for the coming
  // getRefocusRes and advances the frame counter.
  virtual bool run(int focusX, int focusY, float fNumber) = 0;
  // Reloads the camera parameters for the module (null: the stored one).
  virtual bool updateParams(const char* moduleName) = 0;
  virtual bool setCalibData(char* data, int size) = 0;
  virtual bool setModel(const char* path, const void* model, int size) = 0;
  // Face rectangles (x, y, width, height) and the phone angle in degrees.
  virtual bool setFaces(std::vector<cv::Rect> faces, int phoneAngle) = 0;
  // Keeps the pair (sharing the pixel memory) for the next run.
  virtual void addImages(Image& main, Image& aux) = 0;
  virtual int reservedQuery() = 0;
  // Publishes the stored frame and writes the newest output (or the main
  // image while there is none) into `out`.
  virtual bool getRefocusRes(Image* out) = 0;
  virtual void reservedHook() = 0;
  virtual bool getMask(Image* mask) = 0;
  virtual void onFocused() = 0;
  virtual void reloadParams() = 0;
  virtual int getDistanceFlag(void* arg) = 0;
  // Detect status of the newest output: 0 normal, 2 auxiliary camera
  // occluded, 3 subject too far, 4 subject too near.
  virtual int getDetectStatus() = 0;
  virtual void reservedNotice() = 0;
  virtual std::string reservedText() = 0;
  // Empties the output channel.
  virtual bool reset() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Forgets the stored pair (the server refused the frames handed over
  // after it): the next run fails until a new pair is stored, and the
  // caller's planes of the old pair are never read again.
  virtual void dropImages() = 0;
};

}  // namespace zq
