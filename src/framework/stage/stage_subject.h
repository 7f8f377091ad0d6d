// StageSubject<T>: the publishing side of the stage framework, one
// process-wide set of named channels per frame-record type T.
//
// A channel keeps only its newest record: publishing replaces the previous one
// and notifies every observer subscribed to the channel. Stages fetch the
// newest record of any channel with get_data. Publishing on "OUTPUT" also
// raises the output flag on which the pipeline's caller waits (get_output) or
// which it tests without waiting (fetch_published_output).
//
// Channel names are stored and looked up upper-cased. Records are shared
// through std::shared_ptr and never modified once published.
//
// States: running (a new instance) and stopped (after stop_and_release, until
// start). A stopped subject drops publications and wakes waiters.
//
// Thread-safety: every operation may be called from any thread. A recursive
// mutex guards the channels, the subscriptions and the stopped flag; a plain
// mutex guards the output flag. The two are never held together, and no
// subject lock is held while an observer is called (notify, stop), so a
// synchronous stage can publish from inside a publication.
//
// Lifetime: the instance is created on first use and never destroyed, so it
// outlives every worker thread that may still touch it at process exit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "framework/stage/stage_observer.h"

template <typename T>
class StageSubject {
 public:
  using RecordPtr = std::shared_ptr<T>;

  // The process-wide subject of this record type.
  static StageSubject& instance() {
    static StageSubject* const subject = new StageSubject();
    return *subject;
  }

  StageSubject(const StageSubject&) = delete;
  StageSubject& operator=(const StageSubject&) = delete;

  // Registers the observer on the channel under `key` and subscribes it
  // (fw::StageObserver::subscribe) with the upper-cased name. A null observer
  // records nothing.
  void subscribe(const std::string& channel, fw::StageObserver* observer, bool sync,
                 const std::string& key) {
    ZQ_LOGD(kTag, "subscribe");
    if (observer == nullptr) return;
    const std::string upper = fw::to_upper(channel);
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      subscribers_[upper].insert(observer);
      subscriber_keys_[observer] = key;
    }
    observer->subscribe(upper, sync);
  }

  // Clears the stopped flag and the output flag.
  void start() {
    ZQ_LOGD(kTag, "start");
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      stopped_.store(false);
    }
    std::lock_guard<std::mutex> lock(output_lock_);
    output_flag_ = false;
  }

  // Publishes a shared copy of the record.
  void publish(const std::string& channel, const T& record) {
    ZQ_LOGD(kTag, "publish");
    publish(channel, std::make_shared<T>(record));
  }

  // Replaces the channel's record by `record` and notifies its subscribers; on
  // a stopped subject the record is dropped and nobody is notified.
  void publish(const std::string& channel, RecordPtr record) {
    ZQ_LOGD(kTag, "publish");
    const std::string upper = fw::to_upper(channel);
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      if (stopped_.load()) {
        ZQ_LOGD(kTag, "publish to %s on stopped subject.", upper.c_str());
        return;
      }
      ZQ_LOGD(kTag, "%s", upper.c_str());
      std::deque<RecordPtr>& queue = queues_[upper];
      queue.clear();
      queue.push_back(std::move(record));
    }
    if (upper == output_channel_) {
      {
        std::lock_guard<std::mutex> lock(output_lock_);
        output_flag_ = true;
      }
      output_wakeup_.notify_all();
    }
    notify(upper);
  }

  // Tells every subscriber of the (upper-cased) channel, one after the other.
  void notify(const std::string& channel) {
    ZQ_LOGD(kTag, "notify");
    std::vector<fw::StageObserver*> observers;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      auto it = subscribers_.find(channel);
      if (it != subscribers_.end()) observers.assign(it->second.begin(), it->second.end());
    }
    if (observers.empty()) {
      ZQ_LOGD(kTag, "no notification made as no subscriber(s) on this channel.\n");
      return;
    }
    for (fw::StageObserver* observer : observers) observer->notify(channel);
  }

  // The newest record of the channel (it stays there), or null.
  RecordPtr get_data(const std::string& channel) {
    ZQ_LOGD(kTag, "get_data");
    const std::string upper = fw::to_upper(channel);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = queues_.find(upper);
    if (it == queues_.end()) {
      ZQ_LOGD(kTag, "try to get data from unknown channels\n");
      return nullptr;
    }
    return it->second.empty() ? nullptr : it->second.back();
  }

  // The newest "OUTPUT" record (it stays there), or null. With `wait`, first
  // waits until an "OUTPUT" record was published since the last waiting call
  // (or start) or the subject is stopped: without limit for a time-out of 0,
  // else at most `timeoutMs` milliseconds; then clears the output flag
  // (also after a time-out) and answers null when stopped. Without `wait` the
  // flag is neither read nor cleared.
  RecordPtr get_output(bool wait, int timeoutMs) {
    ZQ_LOGD(kTag, "get_output");
    if (wait) {
      std::unique_lock<std::mutex> lock(output_lock_);
      auto ready = [this] { return output_flag_ || stopped_.load(); };
      if (timeoutMs <= 0) {
        output_wakeup_.wait(lock, ready);
      } else {
        output_wakeup_.wait_until(
            lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready);
      }
      output_flag_ = false;
      if (stopped_.load()) return nullptr;
    }
    return newestOutput();
  }

  // Never waits: when an "OUTPUT" record was published since the last waiting
  // get_output, fetch_published_output or start, clears the output flag and
  // answers the newest "OUTPUT" record; otherwise answers null. A
  // synchronous pipeline, whose stages all run inside the publication of the
  // input, calls it right after that publication to take the frame's output,
  // or learn that the frame produced none.
  RecordPtr fetch_published_output() {
    ZQ_LOGD(kTag, "fetch_published_output");
    {
      std::lock_guard<std::mutex> lock(output_lock_);
      if (!output_flag_) return nullptr;
      output_flag_ = false;
    }
    return newestOutput();
  }

  // Empties the "OUTPUT" channel; false when there is no such channel. The
  // output flag is not touched.
  bool clear_output() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = queues_.find(output_channel_);
    if (it == queues_.end()) return false;
    it->second.clear();
    return true;
  }

  // Stops every registered observer (joining parallel workers), then marks
  // the subject stopped, removes every channel, record and subscription, and
  // wakes the callers waiting in get_output.
  void stop_and_release() {
    ZQ_LOGD(kTag, "stop_and_release");
    std::vector<fw::StageObserver*> observers;
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      for (const auto& entry : subscriber_keys_) observers.push_back(entry.first);
    }
    for (fw::StageObserver* observer : observers) observer->stop();
    {
      std::lock_guard<std::recursive_mutex> lock(lock_);
      stopped_.store(true);
      queues_.clear();
      subscribers_.clear();
      subscriber_keys_.clear();
    }
    {
      std::lock_guard<std::mutex> lock(output_lock_);
      output_flag_ = true;
    }
    output_wakeup_.notify_all();
  }

 private:
  static constexpr const char* kTag = "StageSubject";

  StageSubject() = default;
  ~StageSubject() = default;

  RecordPtr newestOutput() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = queues_.find(output_channel_);
    if (it == queues_.end()) {
      ZQ_LOGD(kTag, "try to fetch data from unknown channel: OUTPUT.");
      return nullptr;
    }
    return it->second.empty() ? nullptr : it->second.back();
  }

  std::map<std::string, std::deque<RecordPtr>> queues_;  // guarded by lock_; one record at most
  std::recursive_mutex lock_;
  std::map<std::string, std::set<fw::StageObserver*>> subscribers_;  // guarded by lock_
  std::map<fw::StageObserver*, std::string> subscriber_keys_;        // guarded by lock_
  std::mutex output_lock_;
  bool output_flag_ = false;  // guarded by output_lock_
  std::condition_variable output_wakeup_;
  const std::string output_channel_ = "OUTPUT";
  std::atomic<bool> stopped_{false};  // written with lock_ held
};
