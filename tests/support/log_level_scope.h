// Sets the log level for the scope (warnings and debug lines are off at the
// default level 6) and leaves the cached level at the default afterwards.
#pragma once

#include <string>

#include "base/logging.h"
#include "support/scoped_property.h"

namespace zqtest {

class LogLevelScope {
 public:
  explicit LogLevelScope(int level = 3) : level_("debug.zq.log.level", std::to_string(level)) {
    zq::logging::GetLogLevel();
  }
  ~LogLevelScope() {
    level_.Set("6");
    zq::logging::GetLogLevel();
  }
  LogLevelScope(const LogLevelScope&) = delete;
  LogLevelScope& operator=(const LogLevelScope&) = delete;

 private:
  ScopedProperty level_;
};

}  // namespace zqtest
