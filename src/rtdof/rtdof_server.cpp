#include "rtdof/rtdof_server.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <opencv2/core/utility.hpp>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "base/pmalloc.h"
#include "base/scope_timer.h"
#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "rtdof/rtdof_server_kestrin.h"

namespace zq {

namespace {

constexpr char kVersionCode[] = "0000";
constexpr char kSubVersionCode[] = "0000";
constexpr char kVersionName[] = "2.0.0";
constexpr char kVersionTag[] = "A";

class ServerVersionParts final : public BaseVersion {
 public:
  const char* getVersionCode() const override { return kVersionCode; }
  const char* getSubVersionCode() const override { return kSubVersionCode; }
  const char* getVersionName() const override { return kVersionName; }
  const char* getVersionTag() const override { return kVersionTag; }
};

// Servers alive in the process. The configuration statics are reset only by
// the destruction that brings the count to 0, under the same mutex, so a
// server being built meanwhile either counts before the reset is decided (no
// reset) or reads the configuration after it.
std::mutex g_liveServersMutex;
int g_liveServers = 0;  // guarded by g_liveServersMutex

// Counts a new server and makes the process-wide settings of a construction.
// Servers are built on their callers' threads (the handles of the function
// table outside any lock of theirs), and neither the logging freeze, setenv
// nor OpenCV's thread setting may run on two threads at once: all happen
// under the mutex.
void CountServerAndSetUpProcess() {
  std::lock_guard<std::mutex> lock(g_liveServersMutex);
  ++g_liveServers;
  // Freezes the logging settings and enables the dump-switch caches.
  EnableDebugCache();
  setenv("KMP_DUPLICATE_LIB_OK", "TRUE", 1);
  cv::setNumThreads(1);
}

// Drops one server; resets the configuration when it was the last one.
void UncountServer(bool resetWhenLast) {
  std::lock_guard<std::mutex> lock(g_liveServersMutex);
  if (--g_liveServers > 0) {
    ZQ_LOGD("", "[RTIMPL] configuration kept, %d server(s) still live.", g_liveServers);
    return;
  }
  if (!resetWhenLast) return;
  MecpHelper::Instance().Reset();
  RtConfig::Instance().Reset();
}

// Stored and real sizes all positive, the real size within the stored one.
bool HasValidSizes(const Image& image) {
  return image.width() > 0 && image.height() > 0 && image.realWidth() > 0 &&
         image.realHeight() > 0 && image.realWidth() <= image.width() &&
         image.realHeight() <= image.height();
}

}  // namespace

RTDofServer::RTDofServer() {
  CountServerAndSetUpProcess();
  RTDofServerKestrin* impl;
  try {
    impl = new RTDofServerKestrin();
  } catch (...) {
    // No server came to be: the configuration stays as it is.
    UncountServer(false);
    throw;
  }
  impl->incStrong(this);
  impl_ = impl;
  pmalloc_init_pool(kPoolArenaSize);
  pmalloc_enable();
  paused_ = false;
}

RTDofServer::RTDofServer(int mainWidth, int mainHeight, int auxWidth, int auxHeight, int rotation)
    : RTDofServer() {
  ZQ_LOGD("", "[RTIMPL] init main w/h: %d/%d, aux w/h: %d/%d, r: %d", mainWidth, mainHeight,
          auxWidth, auxHeight, rotation);
}

RTDofServer::~RTDofServer() {
  pmalloc_disable();
  if (logging::GetLogLevel() <= logging::kSevDebug) {
    const PMallocUsage first = pmalloc_get_usage();
    const PMallocUsage second = pmalloc_get_usage();
    ZQ_LOGD("", "RTDOF max memory used= %u Mb current used=%u Mb",
            static_cast<unsigned>(first.max_used_bytes >> 20),
            static_cast<unsigned>(second.used_bytes >> 20));
  }
  ZQ_LOGD("", "[RTIMPL] destory.");
  // The implementation goes first: its pipeline threads may still read the
  // configuration until they are joined.
  if (impl_ != nullptr) {
    AbstractRTDofServer* impl = impl_;
    impl_ = nullptr;
    impl->decStrong(this);
  }
  // Other live servers still read the process-wide configuration: only the
  // last one resets it.
  UncountServer(true);
  // pool_guard_ releases the arena after this body.
}

std::string RTDofServer::getClassName() const { return "RTDofServer"; }
const char* RTDofServer::getVersionCode() const { return kVersionCode; }
const char* RTDofServer::getSubVersionCode() const { return kSubVersionCode; }
const char* RTDofServer::getVersionName() const { return kVersionName; }
const char* RTDofServer::getVersionTag() const { return kVersionTag; }

const BaseVersion& RTDofServer::VersionParts() {
  static const ServerVersionParts parts;
  return parts;
}

int RTDofServer::setMecpData(const MecpBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) {
    ZQ_LOGE("", "[RTIMPL] input mecp data is invalid!");
    return 1;
  }
  if (!MecpHelper::Instance().SetData(&buffer)) {
    ZQ_LOGW("", "[RTIMPL] set external params failed!");
    return 1;
  }
  impl_->onMecpUpdated();
  return 0;
}

int RTDofServer::setCalibData(char* data, int size) {
  if (data == nullptr || size < 1) {
    ZQ_LOGE("", "[RTIMPL] input cali data info invalid!");
    return 1;
  }
  const int ret = impl_->setCalibData(data, size);
  ZQ_LOGD("", "[RTIMPL] set cali data, size(%d), ret(%d)", size, ret);
  return ret;
}

int RTDofServer::setModel(const char* path, const void* model, int size) {
  if (path == nullptr) {
    ZQ_LOGE("", "[RTIMPL] NULL model path!");
    return 1;
  }
  ZQ_LOGD("", "[RTIMPL] set model, path(%s), model(%p), size(%d)", path, model, size);
  if (size < 0 || ((model == nullptr) != (size == 0))) {
    ZQ_LOGE("", "[RTIMPL] model data and size do not match!");
    return 1;
  }
  return impl_->setModel(path, model, size);
}

int RTDofServer::setFaces(const YFace* faces, int count, int phoneAngle) {
  if (count < 0 || (faces == nullptr && count != 0) || (faces != nullptr && count == 0)) {
    ZQ_LOGE("", "[RTIMPL] input face info invalid!");
    return 1;
  }
  if (phoneAngle != 0 && phoneAngle != 90 && phoneAngle != 180 && phoneAngle != 270) {
    ZQ_LOGD("", "[RTIMPL] invalid phone angle(%d).", phoneAngle);
    return 1;
  }
  return impl_->setFaces(faces, count, phoneAngle);
}

void RTDofServer::setImages(Image& main, Image& aux) {
  ScopeTimer timer("<Set Image>");
  ZQ_LOGD("",
          "[RTIMPL] main w/h: %d/%d, aw/ah: %d/%d, t: %d, r: %d; aux w/h: %d/%d, aw/ah: %d/%d, t: "
          "%d, r: %d",
          main.realWidth(), main.realHeight(), main.width(), main.height(),
          static_cast<int>(main.imageType()), static_cast<int>(main.rotation()), aux.realWidth(),
          aux.realHeight(), aux.width(), aux.height(), static_cast<int>(aux.imageType()),
          static_cast<int>(aux.rotation()));
  // A refused pair also drops the pair stored before: its planes may be gone
  // already, and the next run must fail rather than answer an old frame.
  if (main.empty() || aux.empty()) {
    ZQ_LOGE("rtimpl", "main(%d) or aux(%d) image is empty", main.empty() ? 1 : 0,
            aux.empty() ? 1 : 0);
    impl_->dropImages();
    return;
  }
  if (!HasValidSizes(main) || !HasValidSizes(aux)) {
    ZQ_LOGE("rtimpl", "invalid params when setImages!");
    impl_->dropImages();
    return;
  }
  impl_->setImages(main, aux);
}

void RTDofServer::onFocused() { impl_->onFocused(); }

void RTDofServer::onPause() {
  ZQ_LOGD("", "[RTIMPL] onPause.");
  if (!paused_.exchange(true)) impl_->onPause();
}

void RTDofServer::onResume() {
  ZQ_LOGD("", "[RTIMPL] onResume.");
  if (paused_.exchange(false)) impl_->onResume();
}

int RTDofServer::run(int focusX, int focusY, Image* out, float fNumber) {
  ScopeTimer timer("<Run>");
  if (out == nullptr) {
    ZQ_LOGE("", "Ouput img is nullptr");
    return 1;
  }
  // No value in [1, 16] stands for a NaN: the frame is refused.
  if (std::isnan(fNumber)) {
    ZQ_LOGE("", "[RTIMPL] fnumber(%.2f) is not a number, frame refused.", fNumber);
    return 1;
  }
  if (fNumber < 1.0f) {
    ZQ_LOGW("", "[RTIMPL] WARNING: fnumber(%.2f) is out of range[1,16].", fNumber);
    fNumber = 1.0f;
  } else if (fNumber > 16.0f) {
    ZQ_LOGW("", "[RTIMPL] WARNING: fnumber(%.2f) is out of range[1,16].", fNumber);
    fNumber = 16.0f;
  }
  if (!HasValidSizes(*out)) {
    ZQ_LOGE("", "[RTIMPL] invalid params for output image when Run!");
    return 1;
  }
  if (focusX < 0 || focusY < 0 || focusX > out->realWidth() || focusY > out->realHeight()) {
    ZQ_LOGW("", "[RTIMPL] WARNING: Focus point(%d, %d) is error!, use center point", focusX,
            focusY);
    focusX = out->realWidth() / 2;
    focusY = out->realHeight() / 2;
  }
  return impl_->run(focusX, focusY, out, fNumber);
}

int RTDofServer::getMask(Image* mask) {
  if (mask == nullptr) {
    ZQ_LOGE("", "[RTIMPL] Input mask image nullptr");
    return 1;
  }
  return impl_->getMask(mask);
}

int RTDofServer::getDistanceFlag(void* arg) {
  const int flag = impl_->getDistanceFlag(arg);
  ZQ_LOGD("", "[RTIMPL] get disttype(%d).", flag);
  return flag;
}

int RTDofServer::getDetectStatus() {
  const int status = impl_->getDetectStatus();
  ZQ_LOGD("", "[RTIMPL] get scene status(%d).", status);
  return status;
}

int RTDofServer::reset() { return impl_->reset(); }

bool RTDofServer::holdsPipeline() { return impl_->holdsPipeline(); }

}  // namespace zq
