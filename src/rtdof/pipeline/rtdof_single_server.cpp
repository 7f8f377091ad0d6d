/*
 * Checks arguments before they reach the single-camera server and passes the server's own result
 * back otherwise. setModel initialises the server, and each frame then goes through setImage
 * followed by run. PivotManagerLow answers a false from either frame call with the unprocessed
 * main image.
 */
#include "rtdof/pipeline/rtdof_single_server.h"

#include <unistd.h>

#include "base/logging.h"
#include "rtdof/pipeline/kestrin_single_server.h"

RTDofSingleServer::RTDofSingleServer(bool parallel)
    : server_(std::make_unique<zq::singlert::KestrinSingleServer>(parallel)) {}

RTDofSingleServer::~RTDofSingleServer() {
  ZQ_LOGD("", "destroy RTDofSingleServer");
  server_.reset();
}

bool RTDofSingleServer::setModel(const std::string& modelDir) {
  // Only existence is tested, so whether the content is usable is decided by init.
  if (access(modelDir.c_str(), F_OK) != 0) {
    ZQ_LOGE("", "model path(%s) is invalid!", modelDir.c_str());
    return false;
  }
  return server_->init(modelDir);
}

bool RTDofSingleServer::setCalibInfo(const cv::Mat& mainK, float baseline) {
  return server_->setCalibInfo(mainK, baseline);
}

bool RTDofSingleServer::setImage(const zq::Image& main, int phoneAngle) {
  if (main.empty()) {
    ZQ_LOGE("", "the input buffer of main is invalid.");
    return false;
  }
  // Both 0 and 360 are accepted, and 360 is passed on as it is; 45 and 450 are refused.
  if (phoneAngle < 0 || phoneAngle > 360 || phoneAngle % 90 != 0) {
    ZQ_LOGE("", "the phone angle(%d) is invalid.", phoneAngle);
    return false;
  }
  return server_->setImage(main, phoneAngle);
}

bool RTDofSingleServer::run(float fNumber, int focusX, int focusY, zq::Image* out) {
  ZQ_LOGD("", "start run, fpoint(%d, %d), f_num:%f", focusX, focusY, fNumber);
  // The null test must come first, since the server takes the image by reference. Note that the
  // f-number moves from first to last argument.
  if (out == nullptr || out->empty()) {
    ZQ_LOGE("", "out refocus image is invalid!");
    return false;
  }
  return server_->run(focusX, focusY, *out, fNumber);
}

bool RTDofSingleServer::getMask(zq::Image* mask) {
  if (mask == nullptr || mask->empty()) {
    ZQ_LOGE("", "the input buffer of mask is invalid.");
    return false;
  }
  return server_->getMask(*mask);
}

void RTDofSingleServer::pause() { server_->pause(); }

void RTDofSingleServer::resume() { server_->resume(); }

bool RTDofSingleServer::reset() { return server_->reset(); }
