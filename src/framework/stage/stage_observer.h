// fw::StageObserver: the base of every pipeline stage.
//
// An observer subscribes to named channels of a StageSubject. The subject
// calls notify() whenever a record is published on one of them; once every
// channel subscribed as synchronising has been notified since the last run,
// the stage work (process) runs once:
//   - synchronous observer: on the publishing thread, inside notify();
//   - parallel observer: on the observer's own worker thread, woken by
//     notify(). Notifications that arrive while process runs are merged into
//     the next run, so a worker always works on the newest records.
// The choice is made once, at construction.
//
// Channel names are compared in upper case (to_upper).
//
// Thread-safety: notify may be called from any thread. subscribe and
// unsubscribe happen while the pipeline is built, before the first
// notification. stop and the destructor run on the owner's thread. process
// always runs outside the observer's mutex, so a synchronous stage may publish
// further records (re-entering notify of other observers, or of this one)
// from inside process.
//
// Lifetime: the owner calls stop() (normally through
// StageSubject::stop_and_release) before destroying a parallel observer, while
// the derived stage still exists. The destructor stops and joins a worker that
// is still running, so no worker thread outlives its observer; derived stages
// whose process may still run call stop() in their own destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq {
// Channel names handed to fw::StageObserver::process.
using StrList = std::vector<std::string>;
namespace singlert {
using StrList = zq::StrList;
}  // namespace singlert
}  // namespace zq

namespace fw {

// A copy of `text` with every byte passed through toupper (ASCII a-z become
// A-Z, other bytes stay).
std::string to_upper(const std::string& text);

class StageObserver {
 public:
  // In parallel mode starts the worker thread, named after the observer. A
  // thread that cannot be started raises std::system_error to the creator.
  StageObserver(const std::string& name, bool parallel);
  virtual ~StageObserver();

  StageObserver(const StageObserver&) = delete;
  StageObserver& operator=(const StageObserver&) = delete;

  // Appends the upper-cased channel to the channel list; with `sync` the
  // channel also gets a synchronising flag (reset to false when it had one).
  void subscribe(const std::string& channel, bool sync);
  // Marks the channel notified and runs (synchronous) or wakes (parallel) the
  // stage when every synchronising flag is set.
  void notify(const std::string& channel);
  // Ends the worker: sets the stop flag, wakes it and joins it, waiting for a
  // running process to finish. A second call, or a call on a synchronous
  // observer, does nothing but log.
  void stop();
  // Empties the channel list; the synchronising flags stay.
  void unsubscribe();
  // Sets every synchronising flag to false.
  void clear_sync_flag();

  const std::string& name() const { return name_; }

  // The stage's work; receives a copy of the channel list (upper-cased,
  // subscription order, non-synchronising channels included).
  virtual void process(zq::StrList channels) = 0;

 protected:
  // Worker entry: names the thread, runs run(), answers null.
  static void* s_run(void* observer);
  // The worker loop.
  void run();
  // True when there is at least one synchronising flag and all are set.
  // Called with mutex_ held.
  bool need_action();

 private:
  void resetFlagsLocked();
  void joinWorker();

  const std::string name_;
  const std::string tag_;                                // "StageObserver/" + name
  zq::StrList channels_;                                 // written only by subscribe/unsubscribe
  std::map<std::string, std::atomic<bool>> sync_flags_;  // changed only with mutex_ held
  const bool parallel_;
  std::thread worker_;             // parallel mode only, until stop
  std::atomic<bool> stop_{false};  // set with mutex_ held
  std::mutex mutex_;
  std::condition_variable wakeup_;
};

}  // namespace fw
