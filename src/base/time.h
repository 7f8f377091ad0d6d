// The wall-clock time of one moment, with its broken-down local time and the
// date-time stamp used in debug-dump file names.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ref_counter.h"

namespace zq {

class Time : public RefCounter {
 public:
  // The current time.
  Time();
  // Mode 0: the current time; mode 1 ends the process (no caller may pass
  // it); any other mode: the epoch.
  explicit Time(int32_t mode);

  // Re-reads the time by mode, as the mode constructor.
  void set(int32_t mode);

  // "%d%02d%02d%02d%02d%02d" of year, month, day, hour, minute and second in
  // local time (20240305130507), written into `buffer` (at most size - 1
  // characters) and answered as a copy; an empty text without a buffer.
  std::string ToStampString(char* buffer, size_t size) const;

  time_t getTime() const { return time_; }
  int32_t getYear() const { return tm_.tm_year + 1900; }
  int32_t getMonth() const { return tm_.tm_mon + 1; }
  int32_t getDay() const { return tm_.tm_mday; }
  int32_t getHour() const { return tm_.tm_hour; }
  int32_t getMinute() const { return tm_.tm_min; }
  int32_t getSecond() const { return tm_.tm_sec; }
  // Sunday is 1, Saturday 7.
  int32_t getWeekDay() const { return tm_.tm_wday + 1; }
  // 1 January is 1.
  int32_t getYearDay() const { return tm_.tm_yday + 1; }
  int32_t isDst() const { return tm_.tm_isdst; }

 private:
  void Fill(time_t t);

  time_t time_ = 0;
  struct tm tm_ {};
  int32_t mode_ = 0;
};

}  // namespace zq
