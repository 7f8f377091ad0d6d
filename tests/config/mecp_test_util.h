// Helpers shared by the packed-configuration tests of this folder.
#pragma once

#include <zq_platform/android_hooks.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "config/mecp_buffer.h"
#include "support/scoped_log_capture.h"

namespace mecptest {

// The Android tag of a component ("zqlog/<module>/<component>").
inline std::string Tag(const char* component) {
  const std::string module = zq::logging::GetLogModuleName();
  std::string tag = module.empty() ? "zqlog" : "zqlog/" + module;
  if (component[0] != '\0') tag += std::string("/") + component;
  return tag;
}

// Records whose text is exactly `text` (any priority when -1).
inline size_t CountExact(zqtest::ScopedLogCapture& logs, const std::string& text,
                         int priority = -1) {
  size_t n = 0;
  for (const zq_platform::LogRecord& r : logs.Records()) {
    if (r.text == text && (priority < 0 || r.priority == priority)) ++n;
  }
  return n;
}

inline MecpBuffer AsBuffer(const std::vector<uint8_t>& bytes) {
  return MecpBuffer{bytes.data(), static_cast<int32_t>(bytes.size())};
}

}  // namespace mecptest
