/*
 * Collects notifications until every channel subscribed with sync has been heard from, then calls
 * process() with the full channel list. notify() raises a channel's flag under mutex_; once all
 * flags are up they are cleared and the round runs, either on the notifying thread or, in parallel
 * mode, on a worker that run() keeps waiting on wakeup_. Notifications repeated before a round
 * starts merge into it. stop() ends the worker and joins it, letting a running process() call
 * finish first.
 */
#include "framework/stage/stage_observer.h"

#include <pthread.h>

#include <cctype>

#include "base/logging.h"

namespace fw {

std::string to_upper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) {
    // The cast matters because toupper() is undefined for negative char values other than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

StageObserver::StageObserver(const std::string& name, bool parallel)
    : name_(name), tag_("StageObserver/" + name), parallel_(parallel) {
  ZQ_LOGD(tag_, "StageObserver");
  if (parallel_) worker_ = std::thread(&StageObserver::s_run, this);
}

StageObserver::~StageObserver() {
  ZQ_LOGD(tag_, "~StageObserver");
  // Owners stop their stages first; this only makes sure that no worker
  // outlives the observer.
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    wakeup_.notify_all();
    joinWorker();
  }
}

void StageObserver::subscribe(const std::string& channel, bool sync) {
  ZQ_LOGD(tag_, "subscribe");
  const std::string upper = to_upper(channel);
  channels_.push_back(upper);
  if (sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_flags_[upper].store(false);
  }
}

void StageObserver::notify(const std::string& channel) {
  const std::string upper = to_upper(channel);
  ZQ_LOGD(tag_, "notify");
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = sync_flags_.find(upper);
  if (it != sync_flags_.end()) it->second.store(true);
  if (!need_action()) return;
  if (!parallel_) {
    // Flags are cleared before processing, so a notification arriving meanwhile counts for the
    // next round. The lock is released first because process() may take long or call notify()
    // itself.
    resetFlagsLocked();
    lock.unlock();
    process(channels_);
    return;
  }
  lock.unlock();
  wakeup_.notify_all();
}

bool StageObserver::need_action() {
  // With no sync channel the answer is false, so plain subscriptions alone start no round. Callers
  // hold mutex_.
  bool all = !sync_flags_.empty();
  for (const auto& entry : sync_flags_) {
    if (!entry.second.load()) {
      all = false;
      break;
    }
  }
  ZQ_LOGD(tag_, all ? "need action? true" : "need action? false");
  return all;
}

void* StageObserver::s_run(void* observer) {
  auto* self = static_cast<StageObserver*>(observer);
  // The platform refuses names of more than 15 characters; the thread then
  // keeps its default name.
  (void)pthread_setname_np(pthread_self(), self->name_.c_str());
  ZQ_LOGD(self->tag_, "s_run");
  self->run();
  return nullptr;
}

void StageObserver::run() {
  ZQ_LOGD(tag_, "run");
  while (!stop_.load()) {
    ZQ_LOGD(tag_, "trying to wait");
    std::unique_lock<std::mutex> lock(mutex_);
    wakeup_.wait(lock, [this] { return stop_.load() || need_action(); });
    ZQ_LOGD(tag_, "wakeup");
    if (stop_.load()) return;
    resetFlagsLocked();
    lock.unlock();
    process(channels_);
  }
}

void StageObserver::stop() {
  ZQ_LOGD(tag_, "stop");
  if (!parallel_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.load()) return;
    // Setting this under the mutex keeps the worker from missing the wakeup between testing its
    // condition and going to sleep.
    stop_.store(true);
  }
  wakeup_.notify_all();
  joinWorker();
}

void StageObserver::joinWorker() {
  if (worker_.joinable()) {
    worker_.join();
    worker_ = std::thread();
  }
}

void StageObserver::unsubscribe() {
  ZQ_LOGD(tag_, "unsubscribe");
  channels_.clear();
}

void StageObserver::clear_sync_flag() {
  ZQ_LOGD(tag_, "clear_sync_flag");
  std::lock_guard<std::mutex> lock(mutex_);
  resetFlagsLocked();
}

void StageObserver::resetFlagsLocked() {
  for (auto& entry : sync_flags_) entry.second.store(false);
}

}  // namespace fw
