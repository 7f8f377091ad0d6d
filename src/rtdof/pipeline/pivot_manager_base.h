// zq::PivotManagerBase: what the dual-camera and single-camera pivot managers
// share. It keeps the host's frame pair (sharing its pixel memory), the frame
// counter, focus point, f-number, phone angle and pause state, reloads the
// camera parameters when the camera module (EXIF module text of the main
// image) or the image ratio of the frames changes, and answers the detect
// status of the newest output.
//
// Thread-safety: addImages, dropImages, run and the derived managers' frame calls arrive
// serialised by the caller's API lock; pause, resume, reset, getDetectStatus
// and setFaces may arrive from any thread. The pause flag is atomic; the
// channel operations take the channel set's own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <dc_base/image.h>

#include "base/timer.h"
#include "rtdof/pipeline/i_pivot_manager.h"

namespace zq {

class PivotManagerBase : public IPivotManager {
 public:
  // Reads the stage mode (KESTRIN_STAGE_RUN_MODE 1: synchronous) of the
  // real-time configuration "default".
  PivotManagerBase();
  ~PivotManagerBase() override;

  // Refuses a frame without images or with a focus point outside the main
  // image's real size or an f-number outside [1, 16]; stores point and
  // f-number and advances the frame counter (1, 2, ..., 10000, 0, 1, ...).
  bool run(int focusX, int focusY, float fNumber) override;
  // Stores the phone angle; the rectangles are not used.
  bool setFaces(std::vector<cv::Rect> faces, int phoneAngle) override;
  // Keeps the pair and reloads the parameters on a new module or ratio key.
  void addImages(Image& main, Image& aux) override;
  // Empties the stored pair (module name and ratio key stay): run fails
  // until the next addImages.
  void dropImages() override;
  int reservedQuery() override { return 1; }
  void reservedHook() override {}
  void onFocused() override {}
  // updateParams with a null module name.
  void reloadParams() override;
  int getDistanceFlag(void*) override { return 0; }
  // Detect status of the newest "OUTPUT" record, 0 without one; never waits.
  int getDetectStatus() override;
  void reservedNotice() override {}
  std::string reservedText() override { return std::string(); }
  // Empties the output channel; false when the channel set has none.
  bool reset() override;
  void pause() override { paused_.store(true); }
  void resume() override { paused_.store(false); }

  // Whether the next published frame is marked depth-stopped: the
  // environment variable "zq.vur.stopDepth" ("1") when USE_ENV_CTRL_PAUSE is
  // set and the variable exists, else the pause state.
  bool isStopDepth();

  bool isParallel() const { return parallel_; }
  int frameCount() const { return frame_count_; }
  int phoneAngle() const { return phone_angle_; }
  const std::string& moduleName() const { return module_name_; }
  const std::string& ratioKey() const { return ratio_key_; }

 protected:
  static constexpr int kMaxFrameCount = 10000;

  std::atomic<bool> paused_{false};
  bool parallel_ = true;
  int32_t frame_count_ = 0;
  int32_t phone_angle_ = 0;
  float f_number_ = 2.0f;
  int32_t focus_x_ = 0;
  int32_t focus_y_ = 0;
  std::string ratio_key_ = "default";
  std::string module_name_ = "default";
  std::string model_path_;
  Timer timer_;
  Image main_image_;
  Image aux_image_;
};

}  // namespace zq
