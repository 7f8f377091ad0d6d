/*
 * Holds a moment both as time_t and as local-time fields; Fill sets the two together so that they
 * describe the same moment.
 */
#include "base/time.h"

#include <cstdio>
#include <cstdlib>

namespace zq {

Time::Time() { Fill(::time(nullptr)); }

Time::Time(int32_t mode) : mode_(mode) { set(mode); }

void Time::set(int32_t mode) {
  if (mode == 0) {
    Fill(::time(nullptr));
  } else if (mode == 1) {
    abort();
  } else {
    Fill(0);
  }
}

void Time::Fill(time_t t) {
  time_ = t;
  localtime_r(&time_, &tm_);
}

std::string Time::ToStampString(char* buffer, size_t size) const {
  if (buffer == nullptr || size == 0) return std::string();
  // A short buffer cuts the stamp: size 9 keeps 20240305 of 20240305130507.
  snprintf(buffer, size, "%d%02d%02d%02d%02d%02d", getYear(), getMonth(), getDay(), getHour(),
           getMinute(), getSecond());
  return std::string(buffer);
}

}  // namespace zq
