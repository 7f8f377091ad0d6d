// Scope that accumulates the time spent in its body on a shared zq::Timer:
// construction ends the timer's running lap and starts it; destruction adds
// the body's seconds and starts a new lap. So the timer's lap total collects
// the time between scopes and each scope measures its own body.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include "base/timer.h"

namespace zq {

class ScopedTimeStatistics {
 public:
  // A new timer of its own (not started), seconds 0.
  ScopedTimeStatistics();
  // Takes a strong reference to `timer` (which must live on the heap, as for
  // every zq::RefCounter; one that nobody else holds goes with the scope),
  // keeps `seconds`, then calls timer->stopLap() and timer->start().
  ScopedTimeStatistics(Timer* timer, double seconds);
  virtual ~ScopedTimeStatistics();

  ScopedTimeStatistics(const ScopedTimeStatistics&) = delete;
  ScopedTimeStatistics& operator=(const ScopedTimeStatistics&) = delete;

 private:
  double seconds_;
  Timer* timer_;  // strong reference
};

}  // namespace zq
