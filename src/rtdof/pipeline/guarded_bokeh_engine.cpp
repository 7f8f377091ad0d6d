/*
 * Serialises installing, initialising and running one bokeh engine through a single mutex, which a
 * lease carries out of the call.
 */
#include "rtdof/pipeline/guarded_bokeh_engine.h"

#include "base/logging.h"

namespace zq {
namespace internal {

GuardedBokehEngine::~GuardedBokehEngine() {
  std::lock_guard<std::mutex> lock(mutex_);
  engine_.reset();
}

void GuardedBokehEngine::install(std::unique_ptr<IRealtimeBokehEngine> engine) {
  std::unique_ptr<IRealtimeBokehEngine> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(engine_);
    engine_ = std::move(engine);
  }
  // `previous` is deleted here, outside the lock.
}

bool GuardedBokehEngine::initLocked(RTBokehInitParams* params) {
  // Cleared first, so a failed repeat of the init also leaves the engine unusable.
  ready_ = false;
  if (!engine_) return false;
  const int ret = engine_->Init(params);
  if (ret != 0) {
    ZQ_LOGE(tag_, "init %s failed, ret code: %d", kind_, ret);
    return false;
  }
  ready_ = true;
  return true;
}

bool GuardedBokehEngine::usable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_ && ready_;
}

GuardedBokehEngine::Lease GuardedBokehEngine::lease() {
  std::unique_lock<std::mutex> lock(mutex_);
  IRealtimeBokehEngine* engine = ready_ ? engine_.get() : nullptr;
  // The lease keeps the mutex even when its engine is null. Calling init, install or usable on the
  // same thread before it is gone would deadlock.
  return Lease(std::move(lock), engine);
}

}  // namespace internal
}  // namespace zq
