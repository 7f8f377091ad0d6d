// The exported class zq::RTDof. Every object holds a shared implementation
// record whose only link to the server is the process-wide DofProxy.
#include <zq/rtdof.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/logging.h"
#include "build_settings.h"
#include "config/mecp_buffer.h"
#include "rtdof/dof_proxy.h"
#include "rtdof/log_module_name.h"
#include "rtdof/rtdof_server.h"
#include "rtdof/version_text.h"

namespace zq {

namespace {

// Serialises init, setImages, run, setCalibData, setModel and setFaces of all
// objects. Constant-initialised, so it exists before any static constructor
// runs and until the library is unloaded.
std::mutex g_apiLock;

constexpr const char* kNoVersion = "1.f";

// Shared with the function table's create, under one lock.
void SetModuleName() { SetRtLogModuleName(); }

// Runs `call`, turning an exception into `onError` after a message: nothing
// thrown inside the library reaches the host.
template <typename R, typename F>
R Guarded(const char* operation, R onError, F&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    ZQ_LOGE("", "%s failed: %s", operation, e.what());
  } catch (...) {
    ZQ_LOGE("", "%s failed.", operation);
  }
  return onError;
}

template <typename F>
void GuardedVoid(const char* operation, F&& call) {
  Guarded<int>(operation, 0, [&] {
    call();
    return 0;
  });
}

}  // namespace

// One record per group of copies. Hidden: the exported class lends its
// visibility to nested classes, and nothing of the record is API.
class __attribute__((visibility("hidden"))) RTDof::Impl {
 public:
  // The proxy's life follows its own count (DofProxy::release), not this
  // pointer.
  struct NoopDeleter {
    void operator()(DofProxy*) const {}
  };

  std::atomic<int32_t> count{0};
  std::unique_ptr<DofProxy, NoopDeleter> proxy;

  RTDofServer* server() const { return proxy->getServer(); }

  static void Drop(Impl* impl) {
    if (impl == nullptr) return;
    if (impl->count.fetch_sub(1) != 1) return;
    ZQ_LOGD("", "[Dof][Impl] Destory!");
    DofProxy::release();
    delete impl;  // the proxy pointer runs its no-op deleter
  }
};

RTDof::RTDof() : impl_(nullptr) {
  SetModuleName();
  DofProxy* proxy = DofProxy::make();
  if (proxy != nullptr) {
    impl_ = new (std::nothrow) Impl();
    if (impl_ == nullptr) {
      DofProxy::release();
    } else {
      impl_->proxy.reset(proxy);
      impl_->count.fetch_add(1);
    }
  }
  ZQ_LOGS("", "<singleton> rtdof ver: %s", getVersion());
}

RTDof::RTDof(int, int, int, int, int) : RTDof() {}

RTDof::RTDof(const RTDof& other) : impl_(other.impl_) {
  SetModuleName();
  if (impl_ != nullptr) impl_->count.fetch_add(1);
}

RTDof& RTDof::operator=(const RTDof& other) {
  Impl* incoming = other.impl_;
  if (incoming != nullptr) incoming->count.fetch_add(1);
  Impl::Drop(impl_);
  impl_ = incoming;
  return *this;
}

RTDof::~RTDof() { Impl::Drop(impl_); }

bool RTDof::init(const YRTDofConfig& config) {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Guarded("init", false, [&] {
    RTDofServer* server = impl_->server();
    if (config.mecpData != nullptr || config.mecpSize != 0) {
      const MecpBuffer buffer{config.mecpData, config.mecpSize};
      if (server->setMecpData(buffer) != 0) return false;
    } else {
      ZQ_LOGI("", "don't set mecp data, use default config.");
    }
    if (config.calibData != nullptr || config.calibSize != 0) {
      if (server->setCalibData(config.calibData, config.calibSize) != 0) return false;
    } else {
      ZQ_LOGI("", "current is uncalibration mode.");
    }
    return server->setModel(config.modelPath, nullptr, 0) == 0;
  });
}

bool RTDof::setCalibData(char* data, int size) {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Guarded("setCalibData", false,
                 [&] { return impl_->server()->setCalibData(data, size) == 0; });
}

bool RTDof::setModel(const char* path, const void* model, int size) {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Guarded("setModel", false,
                 [&] { return impl_->server()->setModel(path, model, size) == 0; });
}

bool RTDof::setFaces(const YFace* faces, int count, Image::Rotation phoneAngle) {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_apiLock);
  return Guarded("setFaces", false, [&] {
    return impl_->server()->setFaces(faces, count, static_cast<int>(phoneAngle)) == 0;
  });
}

void RTDof::setImages(Image& main, Image& aux) {
  if (impl_ == nullptr) return;
  impl_->proxy->takeToken();
  {
    std::lock_guard<std::mutex> lock(g_apiLock);
    GuardedVoid("setImages", [&] { impl_->server()->setImages(main, aux); });
  }
  // From here the token's idle time runs until this thread's run.
  impl_->proxy->markHolderIdle();
}

void RTDof::onFocused() {
  if (impl_ == nullptr) return;
  GuardedVoid("onFocused", [&] { impl_->server()->onFocused(); });
}

void RTDof::onPause() {
  if (impl_ == nullptr) return;
  GuardedVoid("onPause", [&] { impl_->server()->onPause(); });
}

void RTDof::onResume() {
  if (impl_ == nullptr) return;
  GuardedVoid("onResume", [&] { impl_->server()->onResume(); });
}

bool RTDof::run(int focusX, int focusY, float fNumber, Image& out) {
  if (impl_ == nullptr) return false;
  impl_->proxy->markHolderBusy();
  bool ok;
  {
    std::lock_guard<std::mutex> lock(g_apiLock);
    ok = Guarded("run", false,
                 [&] { return impl_->server()->run(focusX, focusY, &out, fNumber) == 0; });
  }
  // Whatever the frame gave, so that a failed run never keeps other threads
  // waiting.
  impl_->proxy->returnToken();
  return ok;
}

void RTDof::getMask(Image& mask) {
  if (impl_ == nullptr) return;
  GuardedVoid("getMask", [&] { impl_->server()->getMask(&mask); });
}

int RTDof::getDistanceFlag() {
  if (impl_ == nullptr) return 0;
  return Guarded("getDistanceFlag", 0, [&] { return impl_->server()->getDistanceFlag(nullptr); });
}

int RTDof::getDetectStatus() {
  if (impl_ == nullptr) return 1;
  return Guarded("getDetectStatus", 1, [&] { return impl_->server()->getDetectStatus(); });
}

bool RTDof::reset() {
  if (impl_ == nullptr) return false;
  return Guarded("reset", false, [&] { return impl_->server()->reset() == 0; });
}

const char* RTDof::getVersion() const {
  if (impl_ == nullptr) return kNoVersion;
  static const std::string text = BuildVersionText(*impl_->server());
  return text.c_str();
}

const char* RTDof::getFullVersion(int accessNumber) const {
  if (impl_ == nullptr ||
      static_cast<int32_t>(accessNumber) != settings::kFullVersionAccessNumber) {
    return kNoVersion;
  }
  static const std::string text = BuildFullVersionText(*impl_->server());
  return text.c_str();
}

}  // namespace zq
