#include "rtdof/dof_proxy.h"

#include <sched.h>

#include <cstddef>
#include <exception>
#include <mutex>

#include "base/logging.h"

namespace {

constexpr const char* kTag = "DofProxy";

std::mutex g_proxyMutex;
std::atomic<DofProxy*> g_instance{nullptr};  // written with g_proxyMutex held
std::atomic<int32_t> g_refCount{0};          // changed with g_proxyMutex held

size_t Tid(pthread_t thread) { return static_cast<size_t>(thread); }

}  // namespace

DofProxy* DofProxy::make() {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  DofProxy* proxy = g_instance.load(std::memory_order_acquire);
  if (proxy == nullptr) {
    try {
      proxy = new DofProxy();
    } catch (const std::exception& e) {
      ZQ_LOGE(kTag, "make() failed to build the server: %s", e.what());
      return nullptr;
    } catch (...) {
      ZQ_LOGE(kTag, "make() failed to build the server.");
      return nullptr;
    }
    if (!proxy->getServer()->holdsPipeline()) {
      // A handle of the function table runs the pipeline of this kind: a
      // second one would share its channels. Refused, so that an object made
      // after that handle is gone builds a working server.
      ZQ_LOGE(kTag, "make() refused: the pipeline is in use by another server of the process.");
      delete proxy;
      return nullptr;
    }
    g_instance.store(proxy, std::memory_order_release);
  }
  const int32_t before = g_refCount.fetch_add(1);
  ZQ_LOGD(kTag, "make() ref: %d", before);
  return proxy;
}

void DofProxy::release() {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  const int32_t before = g_refCount.fetch_sub(1);
  ZQ_LOGD(kTag, "release ref: %d", before);
  if (before != 1) return;
  DofProxy* proxy = g_instance.load(std::memory_order_acquire);
  if (proxy == nullptr) {
    ZQ_LOGD(kTag, "release something is wrong, tring to release the released object again.");
    return;
  }
  delete proxy;
  g_instance.store(nullptr, std::memory_order_release);
  ZQ_LOGD(kTag, "release ref is descreased to 0, delete the instance");
}

DofProxy::DofProxy() : server_(new zq::RTDofServer()) {}

DofProxy::~DofProxy() {
  ZQ_LOGD(kTag, "dtor");
  server_.reset();
}

void DofProxy::takeToken() {
  const pthread_t me = pthread_self();
  for (;;) {
    pthread_t holder = token_.load(std::memory_order_acquire);
    while (holder != 0 && !pthread_equal(holder, me)) {
      ZQ_LOGD(kTag, "Waitting for the token once the last run finish.");
      sched_yield();
      holder = token_.load(std::memory_order_acquire);
    }
    holder = token_.load(std::memory_order_acquire);
    if (holder == 0) {
      std::unique_lock<std::mutex> lock(g_proxyMutex);
      holder = token_.load(std::memory_order_acquire);
      if (holder == 0) {
        ZQ_LOGD(kTag, "Token issued to new run. tid: %zu", Tid(me));
        token_.store(me, std::memory_order_release);
        return;
      }
      lock.unlock();
      ZQ_LOGD(kTag, "Another thread(%zu) took the token before me(%zu).", Tid(holder), Tid(me));
      continue;
    }
    if (!pthread_equal(holder, me)) {
      ZQ_LOGE(kTag, "Thread alive, Another thread(%zu) took the token before me(%zu).", Tid(holder),
              Tid(me));
      continue;
    }
    ZQ_LOGE(kTag, "Token is still valid.");
    return;
  }
}

void DofProxy::returnToken() {
  ZQ_LOGD(kTag, "return token.");
  token_.store(0, std::memory_order_release);
}
