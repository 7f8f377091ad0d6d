/*
 * Logs a scope's entry and exit on the steady clock, which wall-clock changes do not disturb.
 */
#include "base/scope_timer.h"

#include <chrono>

#include "base/logging.h"

namespace {

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScopeTimer::ScopeTimer(const char* name) : name_(name), start_(SteadyNanos()) {
  ZQ_LOGD("", "enter ScopeTimer %s ", name_);
}

ScopeTimer::~ScopeTimer() {
  // Nanoseconds times 1e-6 are milliseconds: 2500000 prints as 2.500ms.
  ZQ_LOGD("", "leave ScopeTimer %s %.3fms", name_,
          static_cast<double>(SteadyNanos() - start_) * 1e-6);
}
