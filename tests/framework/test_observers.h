// Synthetic stages for the stage framework tests.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/stage/stage_observer.h"

namespace zqtest {

// A one-shot or resettable gate on which a stage's process can block.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts a value and lets a test wait until it reaches a target.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    cv_.notify_all();
  }
  // False when `target` was not reached within `seconds` (a hung pipeline
  // then fails the test instead of blocking it).
  bool WaitFor(int target, int seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return value_ >= target; });
  }
  int Value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int value_ = 0;
};

// Records every process call: the channel list, the thread and its name; runs
// an optional action inside process.
class RecordingObserver : public fw::StageObserver {
 public:
  struct Call {
    zq::StrList channels;
    std::thread::id thread;
    std::string threadName;
  };

  RecordingObserver(const std::string& name, bool parallel) : fw::StageObserver(name, parallel) {}
  ~RecordingObserver() override { stop(); }

  void process(zq::StrList channels) override {
    char threadName[32] = {};
    pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({channels, std::this_thread::get_id(), threadName});
    }
    entered.Add();
    if (action) action();
    finished.Add();
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t CallCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }

  // Set before the first notification.
  std::function<void()> action;
  Counter entered;
  Counter finished;

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace zqtest
