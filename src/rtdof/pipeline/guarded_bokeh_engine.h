// zq::internal::GuardedBokehEngine: the engine holder shared by the CoC and
// blur stages of both pipelines.
//
// It owns one real-time bokeh engine and its readiness, both guarded by one
// mutex: installing another engine swaps it in under the lock and deletes the
// previous one outside it; init runs the engine's Init under the lock and
// marks it ready only when Init succeeds; a Lease holds the lock around an
// engine run, so an engine is never initialised or deleted while it runs.
//
// Messages go out under the owning stage's tag: "init <kind> failed, ret
// code: %d" when Init fails.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "engines/i_realtime_bokeh_engine.h"

namespace zq {
namespace internal {

class GuardedBokehEngine {
 public:
  // Holds the engine lock while it lives.
  class Lease {
   public:
    // The installed engine when it is ready, else null.
    IRealtimeBokehEngine* engine() const { return engine_; }

   private:
    friend class GuardedBokehEngine;
    Lease(std::unique_lock<std::mutex> lock, IRealtimeBokehEngine* engine)
        : lock_(std::move(lock)), engine_(engine) {}

    std::unique_lock<std::mutex> lock_;
    IRealtimeBokehEngine* engine_;
  };

  // `tag` and `kind` ("coc", "blur") must outlive the holder.
  GuardedBokehEngine(const char* tag, const char* kind) : tag_(tag), kind_(kind) {}
  // Deletes the engine under the lock.
  ~GuardedBokehEngine();

  GuardedBokehEngine(const GuardedBokehEngine&) = delete;
  GuardedBokehEngine& operator=(const GuardedBokehEngine&) = delete;

  // Installs `engine` (may be null) and deletes the one held before, outside
  // the lock; the readiness stays as it was until the next init.
  void install(std::unique_ptr<IRealtimeBokehEngine> engine);

  // Initialises the installed engine with `params`; false (and not ready)
  // without an engine or when its Init fails. On success `onReady` runs under
  // the lock before it is released.
  template <typename OnReady>
  bool init(RTBokehInitParams* params, OnReady onReady) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initLocked(params)) return false;
    onReady();
    return true;
  }
  bool init(RTBokehInitParams* params) {
    return init(params, [] {});
  }

  // True when an engine is installed and ready.
  bool usable();

  // Takes the lock for an engine run.
  Lease lease();

 private:
  // Init with mutex_ held.
  bool initLocked(RTBokehInitParams* params);

  const char* const tag_;
  const char* const kind_;
  std::mutex mutex_;
  bool ready_ = false;                            // guarded by mutex_
  std::unique_ptr<IRealtimeBokehEngine> engine_;  // guarded by mutex_
};

}  // namespace internal
}  // namespace zq
