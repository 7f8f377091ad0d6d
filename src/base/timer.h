// Monotonic stopwatch in nanoseconds of CLOCK_MONOTONIC, with a lap total.
//
//   zq::Timer t;
//   t.start();
//   ...
//   double seconds = t.stop();
//
// stop(), stopLap() and stopOverall() leave the measured nanoseconds in the
// field they measured from, so each needs its start (start(), startLap(),
// reset()) before it is used again.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include <cstdint>

#include "base/ref_counter.h"

namespace zq {

class Timer : public RefCounter {
 public:
  // All four fields 0 (stopped).
  Timer();
  // Copies the four fields; the copy has its own reference counts.
  Timer(const Timer& other);
  Timer& operator=(const Timer& other);
  ~Timer() override;

  // CLOCK_MONOTONIC as seconds x 1e9 + nanoseconds.
  static int64_t now();
  static double ticksPerSecond();

  // Clears start, lap start and lap total and sets the origin to now.
  void reset();
  void start();
  // Seconds since start() (0 when negative); start then holds the nanoseconds.
  double stop();
  void startLap();
  // Seconds of this lap (0 when negative), also added to the lap total.
  double stopLap();
  // Seconds of the lap total (0 when negative).
  double total() const;
  // Seconds since reset() spent outside the laps (0 when negative).
  double stopOverall();

 private:
  int64_t start_ = 0;
  int64_t lap_start_ = 0;
  int64_t lap_total_ = 0;
  int64_t origin_ = 0;
};

}  // namespace zq
