// zq::singlert::AbstractSingleServer: the interface of the single-camera
// server behind zq::PivotManagerLow (through RTDofSingleServer). It holds the
// pause flag; reset empties the "OUTPUT" channel of the single-camera channel
// set.
//
// Thread-safety: the virtual operations arrive serialised by the caller (the
// API lock of the exported class or the handle-list lock of the function
// table). pause, resume and reset may come from any thread; the pause flag is
// atomic and the channel set has its own locks.
#pragma once

#include <atomic>
#include <string>

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace zq {
namespace singlert {

class AbstractSingleServer {
 public:
  AbstractSingleServer() = default;
  virtual ~AbstractSingleServer() = default;
  AbstractSingleServer(const AbstractSingleServer&) = delete;
  AbstractSingleServer& operator=(const AbstractSingleServer&) = delete;

  // Initialises the depth engine with the model directory.
  virtual bool init(const std::string& modelDir) = 0;
  // Hands the main camera matrix (scaled to the frames) and the baseline to
  // the CoC stage.
  virtual bool setCalibInfo(const cv::Mat& mainK, float baseline) = 0;
  // Keeps the frame (sharing its pixels) and the phone angle; reloads the
  // parameters on a new camera module or image ratio.
  virtual bool setImage(const Image& image, int phoneAngle) = 0;
  // Publishes the kept frame and writes the newest output (or the main
  // image) into `out`.
  virtual bool run(int focusX, int focusY, Image& out, float fNumber) = 0;
  virtual bool getMask(Image& mask) = 0;

  void pause() { paused_.store(true); }
  void resume() { paused_.store(false); }
  // Empties the single-camera "OUTPUT" channel; false when there is none.
  bool reset();

 protected:
  bool paused() const { return paused_.load(); }

 private:
  std::atomic<bool> paused_{false};
};

}  // namespace singlert
}  // namespace zq
