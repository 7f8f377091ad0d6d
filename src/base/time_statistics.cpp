/*
 * Switches a shared timer from lap timing to body timing for one scope, then back.
 */
#include "base/time_statistics.h"

namespace zq {

ScopedTimeStatistics::ScopedTimeStatistics() : seconds_(0.0), timer_(new Timer) {
  timer_->incStrong(this);
}

ScopedTimeStatistics::ScopedTimeStatistics(Timer* timer, double seconds)
    : seconds_(seconds), timer_(timer) {
  timer_->incStrong(this);
  timer_->stopLap();
  timer_->start();
}

ScopedTimeStatistics::~ScopedTimeStatistics() {
  seconds_ += timer_->stop();
  timer_->startLap();
  // Must come last: dropping the reference may delete the timer.
  timer_->decStrong(this);
}

}  // namespace zq
