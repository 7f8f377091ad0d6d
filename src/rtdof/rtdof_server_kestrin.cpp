/*
 * Forwards requests to a pipeline manager whose kind follows the configured version. The manager
 * exists only while this server holds the slot of that kind; without one, run fails and
 * notifications do nothing. A shared mutex guards the manager pointer: forwarding calls hold it
 * shared until the manager returns, while a configuration update and the destructor take it
 * exclusively, so no manager is deleted under a running call. A frame goes through setImages, then
 * run, which also fetches the result into the output image.
 */
#include "rtdof/rtdof_server_kestrin.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "base/logging.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "imagehelper/image_dump.h"
#include "imagehelper/mat_utils.h"
#include "rtdof/pivot_manager_factory.h"

namespace zq {

namespace {
constexpr const char* kTag = "RTIMPL_KESTRIN";
}  // namespace

int32_t RTDofServerKestrin::KindOfVersion(int32_t rtdofVersion) {
  // Any version other than kDualCamera falls back to single camera, so two differing versions can
  // map to the same kind and need no rebuild.
  return rtdofVersion == PivotManagerFactory::kDualCamera ? PivotManagerFactory::kDualCamera
                                                          : PivotManagerFactory::kSingleCamera;
}

int32_t RTDofServerKestrin::ReadRtdofVersion() {
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  return vur.RTDOF_VERSION;
}

RTDofServerKestrin::RTDofServerKestrin() {
  kind_ = KindOfVersion(ReadRtdofVersion());
  buildPipeline();
  ZQ_LOGD(kTag, "Create kestrin server.");
}

// Expects kind_ to be set, manager_ empty and the slot not held. The constructor calls it without
// the lock, onMecpUpdated with the lock held exclusively.
void RTDofServerKestrin::buildPipeline() {
  if (!slot_.acquire(kind_)) {
    ZQ_LOGE(kTag,
            "a pipeline of kind %d is already live in this process (another handle or the "
            "exported class); this server runs none.",
            kind_);
    // manager_ stays null here, which is why the other methods test it before use.
    return;
  }
  manager_.reset(PivotManagerFactory::Create(kind_));
}

bool RTDofServerKestrin::holdsPipeline() {
  // Locked because onMecpUpdated may release and reacquire the slot meanwhile.
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return slot_.held();
}

RTDofServerKestrin::~RTDofServerKestrin() {
  ZQ_LOGD(kTag, "Destroy kestrin server.");
  // Waits for calls still holding the lock shared before the manager is deleted.
  std::unique_lock<std::shared_mutex> lock(manager_mutex_);
  manager_.reset();
}

int RTDofServerKestrin::setCalibData(char* data, int size) {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return manager_ && manager_->setCalibData(data, size) ? 0 : 1;
}

int RTDofServerKestrin::setModel(const char* path, const void* model, int size) {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return manager_ && manager_->setModel(path, model, size) ? 0 : 1;
}

int RTDofServerKestrin::setFaces(const YFace* faces, int count, int phoneAngle) {
  ZQ_LOGD(kTag, "face counts: %d, phone angle: %d.", count, phoneAngle);
  std::vector<cv::Rect> rects;
  for (int i = 0; faces != nullptr && i < count; ++i) {
    const int x = faces[i].left;
    const int y = faces[i].top;
    // Widened, so that corners far apart cannot overflow.
    const int64_t w = static_cast<int64_t>(faces[i].right) - faces[i].left;
    const int64_t h = static_cast<int64_t>(faces[i].bottom) - faces[i].top;
    // Corners (100, 50) and (300, 250) give a 200 by 200 rectangle at (100, 50). Equal left and
    // right give width 0, so that face is skipped and the rest are kept.
    if (x < 0 || y < 0 || w < 1 || h < 1) {
      ZQ_LOGI(kTag, "invalid rect point values[%d, %d, %d, %d].", x, y, static_cast<int>(w),
              static_cast<int>(h));
      continue;
    }
    ZQ_LOGD(kTag, "face[%d] rect[%d, %d, %d, %d].", i, x, y, static_cast<int>(w),
            static_cast<int>(h));
    rects.emplace_back(x, y, static_cast<int>(w), static_cast<int>(h));
  }
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (manager_) manager_->setFaces(rects, phoneAngle);
  // Answers 0 even when faces were skipped or no pipeline exists; run reports the missing
  // pipeline.
  return 0;
}

void RTDofServerKestrin::setImages(Image& main, Image& aux) {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (manager_) manager_->addImages(main, aux);
}

void RTDofServerKestrin::dropImages() {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (manager_) manager_->dropImages();
}

void RTDofServerKestrin::onFocused() {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (manager_) manager_->onFocused();
}

void RTDofServerKestrin::onPause() {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (manager_) manager_->pause();
}

void RTDofServerKestrin::onResume() {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (!manager_) return;
  // The reset finishes before processing resumes, and its result does not prevent the resume.
  manager_->reset();
  manager_->resume();
}

int RTDofServerKestrin::run(int focusX, int focusY, Image* out, float fNumber) {
  ZQ_LOGD(kTag, "focusX/Y: %d/%d, fnum: %.2f", focusX, focusY, fNumber);
  // Held until the result is fetched and dumped, so a configuration update cannot swap the manager
  // between run and getRefocusRes.
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  if (!manager_ || !manager_->run(focusX, focusY, fNumber)) return 1;
  const bool ok = manager_->getRefocusRes(out);
  if (out != nullptr && IsDumpEnabled(kDumpFrames)) {
    char name[100];
    std::snprintf(name, sizeof(name), "output_focus_%d_%d", focusX, focusY);
    DumpImage(*out, kDumpFrames, name, true, true);
    cv::Mat mat;
    MatUtils::imageToMat(*out, mat, false, 0);
    DumpMat(mat, kDumpFrames, name, false, static_cast<int>(out->rotation()),
            static_cast<int>(out->imageType()));
  }
  return ok ? 0 : 1;
}

int RTDofServerKestrin::getMask(Image* mask) {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return manager_ && manager_->getMask(mask) ? 0 : 1;
}

int RTDofServerKestrin::getDistanceFlag(void* arg) {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  // Without a pipeline the answer is a flag of 0, not a success code.
  return manager_ ? manager_->getDistanceFlag(arg) : 0;
}

int RTDofServerKestrin::getDetectStatus() {
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return manager_ ? manager_->getDetectStatus() : 0;
}

void RTDofServerKestrin::onMecpUpdated() {
  const int32_t version = ReadRtdofVersion();
  ZQ_LOGD(kTag, "Mecp data updated, new version: %d", version);
  const int32_t wanted = KindOfVersion(version);
  std::unique_lock<std::shared_mutex> lock(manager_mutex_);
  // A matching kind is not enough: a server that was refused the slot earlier goes on to the
  // rebuild and tries again, which succeeds once the other holder has let go.
  if (wanted == kind_ && slot_.held()) {
    if (manager_) manager_->reloadParams();
    return;
  }
  kind_ = wanted;
  // The old pipeline stops completely (its destructor stops the channels and
  // joins the stage threads) and lets its kind go before the new one is built.
  manager_.reset();
  slot_.release();
  buildPipeline();
  // The new pipeline may have been refused its slot, leaving no manager to load parameters into.
  if (manager_) manager_->reloadParams();
  ZQ_LOGD(kTag, "Manager has been reset.");
}

int RTDofServerKestrin::reset() {
  // Shared access suffices, since the manager is reset in place and the pointer does not change.
  std::shared_lock<std::shared_mutex> lock(manager_mutex_);
  return manager_ && manager_->reset() ? 0 : 1;
}

}  // namespace zq
