/*
 * Measures the time between successive calls on the steady clock, which changes of the wall clock
 * do not move. The first call only sets the base and prints zero; later ones add their interval to
 * the total.
 */
#include "base/gtrace.h"

#include <android/log.h>

#include <chrono>

namespace {

bool g_started = false;
int64_t g_total = 0;  // milliseconds
int64_t g_last = 0;   // steady-clock nanoseconds

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void gtrace(const char* where, int32_t line, const char* text) {
  const int64_t now = SteadyNanos();
  if (!g_started) {
    g_started = true;
    g_last = now;
    __android_log_print(ANDROID_LOG_ERROR, "gtrace", "[gtrace] %s, line# %d, %s|%ld|start|0|ms\n",
                        where, line, text, 0L);
    return;
  }
  // Division drops the fraction of an interval: two of 1.9 ms add 2 to the total.
  const int64_t elapsed = (now - g_last) / 1000000;
  g_total += elapsed;
  g_last = now;
  __android_log_print(ANDROID_LOG_ERROR, "gtrace", "[gtrace] %s, line# %d, %s|%ld|total|%ld\n",
                      where, line, text, static_cast<long>(elapsed), static_cast<long>(g_total));
}
