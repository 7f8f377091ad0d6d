// Shared fixture of the logging tests: every test starts with an empty property
// store, an unfrozen configuration, no module name, the standard-error sink off
// and the stand-in's echo off, and leaves them so.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zq_platform/android_hooks.h>

#include "base/logging.h"

namespace zqtest {

// Sets (or unsets, for std::nullopt) one environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> previous_;
};

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Inside a forked child: reports a failed expectation on standard error (which
// the parent's EXPECT_EXIT shows) and ends the child with status 1.
inline void ChildExpect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "child check failed: %s\n", what);
  std::fflush(nullptr);
  _exit(1);
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zq_platform::ClearAllProperties();
    zq::logging::UnfreezeLogConfig();
    zq::logging::SetLogModuleName("");
    echo_was_on_ = zq_platform::SetEchoLogToStderr(false);
  }

  void TearDown() override {
    zq_platform::ClearAllProperties();
    zq::logging::UnfreezeLogConfig();
    zq::logging::SetLogModuleName("");
    zq_platform::SetEchoLogToStderr(echo_was_on_);
  }

  ScopedEnv stderr_sink_{"ZQ_LOG_ENABLED", std::nullopt};

 private:
  bool echo_was_on_ = false;
};

}  // namespace zqtest
