// Scope that logs its entry and, with the milliseconds spent, its exit at
// debug level ("enter ScopeTimer %s ", "leave ScopeTimer %s %.3fms"). When the
// level suppresses debug messages it writes nothing and reads the clock only
// at construction.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include <cstdint>

class ScopeTimer {
 public:
  // `name` must outlive the scope (the callers pass literals).
  explicit ScopeTimer(const char* name);
  ~ScopeTimer();

  ScopeTimer(const ScopeTimer&) = delete;
  ScopeTimer& operator=(const ScopeTimer&) = delete;

 private:
  const char* name_;
  int64_t start_;  // steady-clock nanoseconds
};
