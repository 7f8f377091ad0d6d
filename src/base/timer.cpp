/*
 * Measures intervals by storing a clock reading and replacing it with the elapsed nanoseconds on
 * stopping. The start, lap and origin readings are independent of each other. Finished laps also
 * add up in lap_total_, which stopOverall takes off the time since reset.
 */
#include "base/timer.h"

#include <time.h>

namespace zq {

namespace {

constexpr double kTicksPerSecond = 1000000000.0;

double ToSeconds(int64_t nanoseconds) {
  return nanoseconds < 0 ? 0.0 : static_cast<double>(nanoseconds) / kTicksPerSecond;
}

}  // namespace

Timer::Timer() = default;

Timer::Timer(const Timer& other)
    : RefCounter(),
      start_(other.start_),
      lap_start_(other.lap_start_),
      lap_total_(other.lap_total_),
      origin_(other.origin_) {}

Timer& Timer::operator=(const Timer& other) {
  // Only the readings are assigned; the references held to this object stay counted as before.
  start_ = other.start_;
  lap_start_ = other.lap_start_;
  lap_total_ = other.lap_total_;
  origin_ = other.origin_;
  return *this;
}

Timer::~Timer() {
  start_ = 0;
  lap_start_ = 0;
  lap_total_ = 0;
  origin_ = 0;
}

int64_t Timer::now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Timer::ticksPerSecond() { return kTicksPerSecond; }

void Timer::reset() {
  start_ = 0;
  lap_start_ = 0;
  lap_total_ = 0;
  origin_ = now();
}

void Timer::start() { start_ = now(); }

double Timer::stop() {
  const int64_t d = now() - start_;
  start_ = d;
  return ToSeconds(d);
}

void Timer::startLap() { lap_start_ = now(); }

double Timer::stopLap() {
  const int64_t d = now() - lap_start_;
  lap_start_ = d;
  // The total takes the raw difference; only the returned seconds are clamped at 0.
  lap_total_ += d;
  return ToSeconds(d);
}

double Timer::total() const { return ToSeconds(lap_total_); }

double Timer::stopOverall() {
  const int64_t d = now() - origin_;
  origin_ = d;
  // Reset 10 s ago with 4 s of finished laps gives 6.0; a lap still running is not subtracted.
  return ToSeconds(d - lap_total_);
}

}  // namespace zq
