/*
 * Shares one server among its callers by reference counting and lets one thread at a time own a
 * frame. The token calls are meant to run in the order takeToken, markHolderIdle, markHolderBusy,
 * returnToken. They share the token, the in-call flag and the idle start under one mutex: the flag
 * decides whether a waiter may take over, the idle start decides when.
 */
#include "rtdof/dof_proxy.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "base/logging.h"

namespace {

constexpr const char* kTag = "DofProxy";

std::mutex g_proxyMutex;
std::atomic<DofProxy*> g_instance{nullptr};  // written with g_proxyMutex held
std::atomic<int32_t> g_refCount{0};          // changed with g_proxyMutex held

// Relies on pthread_t being an integer: the cast feeds the %zu log texts, and elsewhere 0 stands
// for a free token.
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
  // Only a successful make is counted, so a null result must not be paired with a release.
  const int32_t before = g_refCount.fetch_add(1);
  ZQ_LOGD(kTag, "make() ref: %d", before);
  return proxy;
}

void DofProxy::release() {
  std::lock_guard<std::mutex> lock(g_proxyMutex);
  const int32_t before = g_refCount.fetch_sub(1);
  ZQ_LOGD(kTag, "release ref: %d", before);
  // fetch_sub gives the count before the drop: after two makes the first release sees 2 and
  // returns, the second sees 1 and deletes.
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
  // server_ is declared first and would be destroyed last; the explicit reset ends the server
  // while the token mutex and condition variable still exist.
  server_.reset();
}

void DofProxy::takeToken() {
  const pthread_t me = pthread_self();
  std::unique_lock<std::mutex> lock(token_mutex_);
  bool waiting = false;
  for (;;) {
    if (token_ == 0) {
      ZQ_LOGD(kTag, "Token issued to new run. tid: %zu", Tid(me));
      break;
    }
    if (pthread_equal(token_, me)) {
      ZQ_LOGE(kTag, "Token is still valid.");
      break;
    }
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!holder_in_call_ && now - idle_since_ >= kTokenTakeoverTimeout) {
      const long long idleMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - idle_since_).count();
      ZQ_LOGW(kTag,
              "Thread(%zu) held the token for %lld ms without a run, token taken over by "
              "thread(%zu).",
              Tid(token_), idleMs, Tid(me));
      break;
    }
    if (!waiting) {
      ZQ_LOGD(kTag, "Waitting for the token once the last run finish.");
      waiting = true;
    }
    // Woken when the holder leaves or enters a call or frees the token; an
    // idle holder's bound ends the sleep by itself.
    if (holder_in_call_) {
      token_cv_.wait_for(lock, kTokenTakeoverTimeout);
    } else {
      token_cv_.wait_until(lock, idle_since_ + kTokenTakeoverTimeout);
    }
  }
  // Every way out of the loop arrives here with token_mutex_ held, so no other waiter can claim
  // the token between the check and this write. After a takeover the former holder no longer
  // matches token_, which turns its late mark calls into no-ops.
  token_ = me;
  holder_in_call_ = true;
}

void DofProxy::markHolderIdle() {
  std::lock_guard<std::mutex> lock(token_mutex_);
  if (token_ == 0 || !pthread_equal(token_, pthread_self())) return;
  holder_in_call_ = false;
  idle_since_ = std::chrono::steady_clock::now();
  token_cv_.notify_all();
}

void DofProxy::markHolderBusy() {
  std::lock_guard<std::mutex> lock(token_mutex_);
  if (token_ == 0 || !pthread_equal(token_, pthread_self())) return;
  // No notify is needed: a waiter sleeping until the old deadline wakes, finds the flag set and
  // goes back to sleep.
  holder_in_call_ = true;
}

void DofProxy::returnToken() {
  std::lock_guard<std::mutex> lock(token_mutex_);
  if (token_ != 0 && !pthread_equal(token_, pthread_self()) && holder_in_call_) {
    ZQ_LOGW(kTag, "return token: thread(%zu) holds it inside its frame, kept.", Tid(token_));
    return;
  }
  ZQ_LOGD(kTag, "return token.");
  token_ = 0;
  holder_in_call_ = false;
  token_cv_.notify_all();
}
