// RTDofSingleServer: the holder through which zq::PivotManagerLow drives the
// single-camera pipeline. It owns one zq::singlert::AbstractSingleServer
// (made as zq::singlert::KestrinSingleServer) and forwards to it after
// checking the arguments; refusals are logged at error severity with the
// empty component tag.
//
// Thread-safety: as AbstractSingleServer: the frame calls arrive serialised,
// pause, resume and reset may come from any thread.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "dc_base/image.h"
#include "rtdof/pipeline/abstract_single_server.h"

class RTDofSingleServer {
 public:
  explicit RTDofSingleServer(bool parallel);
  ~RTDofSingleServer();
  RTDofSingleServer(const RTDofSingleServer&) = delete;
  RTDofSingleServer& operator=(const RTDofSingleServer&) = delete;

  // False for a directory that does not exist.
  bool setModel(const std::string& modelDir);
  bool setCalibInfo(const cv::Mat& mainK, float baseline);
  // False for an empty image or a phone angle outside 0..360 or not a
  // multiple of 90.
  bool setImage(const zq::Image& main, int phoneAngle);
  // False for a null or empty output image.
  bool run(float fNumber, int focusX, int focusY, zq::Image* out);
  // False for a null or empty mask image; the single-camera pipeline has no
  // mask, so this is always false.
  bool getMask(zq::Image* mask);
  void pause();
  void resume();
  bool reset();

 private:
  std::unique_ptr<zq::singlert::AbstractSingleServer> server_;
};
