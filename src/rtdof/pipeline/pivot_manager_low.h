// zq::PivotManagerLow: the pivot manager of the single-camera pipeline
// (RTDOF_VERSION 0). It renders the effect from the main camera alone through
// the single-camera server (held by RTDofSingleServer). The auxiliary camera
// serves one purpose: with DETECT_MODE 2 or 3 every frame first compares the
// centres of the two luma planes, and while the auxiliary camera is judged
// covered the caller gets the main frame back unprocessed. The manager also
// turns the calibration data into the camera matrix and baseline of the
// single-camera CoC stage, scaled to the incoming frames, and computes the
// rotation the single-camera pipeline works in.
//
// getDetectStatus is the base's: it reads the dual-camera output channel,
// which this pipeline never fills, so it answers 0.
//
// Ownership: the manager owns the single server, which owns the stages.
//
// Thread-safety: the frame calls (getRefocusRes, setCalibData, setModel,
// updateParams) arrive serialised by the caller; pause, resume, reset and
// getMask only reach the single server's thread-safe operations.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "rtdof/pipeline/pivot_manager_base.h"

class RTDofSingleServer;

namespace zq {

class PivotManagerLow : public PivotManagerBase {
 public:
  PivotManagerLow();
  ~PivotManagerLow() override;

  bool updateParams(const char* moduleName) override;
  bool setCalibData(char* data, int size) override;
  bool setModel(const char* path, const void* model, int size) override;
  bool getRefocusRes(Image* out) override;
  bool getMask(Image* mask) override;
  bool reset() override;
  void pause() override;
  void resume() override;

  // Re-reads the occlusion-check and clockwise switches of the real-time
  // configuration.
  void updateStatus();
  // The rotation of the single-camera pipeline for an image rotation, from
  // the phone angle: (phone + image + 90) mod 360, or with -90 when
  // IMG_ROTATE_WITH_PHONE is set and phone / 90 is odd.
  int cvtRotation4Board(int imageRotation);

  // The camera matrix scaled from the calibration image size to a frame of
  // real size (w, h), the calibration's long side paired with the frame's.
  static cv::Mat ScaleCameraMatrix(const cv::Mat& k, int calibW, int calibH, int w, int h);

 private:
  // Writes the main image into `out` unprocessed; always true.
  bool returnOriginal(Image* out);

  bool occlusion_check_ = false;  // DETECT_MODE 2 or 3
  bool occluded_ = false;         // the last judgement found the aux camera covered
  bool clockwise_ = true;         // IMG_ROTATE_WITH_PHONE
  bool calib_pending_ = false;    // a converted calibration waits for the single server
  float baseline_ = 0.0f;
  cv::Mat camera_matrix_;  // main camera matrix of the calibration
  int calib_w_ = 0;        // main image size of the calibration's module block
  int calib_h_ = 0;
  int calib_mode_ = 0;  // RECT_CALIB_DATA_MODE read by setCalibData
  std::unique_ptr<RTDofSingleServer> single_server_;
};

}  // namespace zq
