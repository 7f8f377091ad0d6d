// Test and tool hooks of the Android stand-ins. Not part of the Android API:
// only tests and host tools include this header.
//
// Thread-safe: the property store and the log capture are guarded by mutexes.
#pragma once

#include <string>
#include <vector>

namespace zq_platform {

// ---- System properties ----------------------------------------------------
// Sets a property of the in-process store (the value is cut to PROP_VALUE_MAX - 1
// characters, as on a device).
void SetProperty(const std::string& name, const std::string& value);
// Removes one property; afterwards __system_property_find answers null for it.
void ClearProperty(const std::string& name);
// Removes every property.
void ClearAllProperties();
// Reads `name=value` lines from a file into the store (blanks around name and
// value are dropped; a line whose first non-blank character is '#' is a comment;
// lines without '=' are skipped); answers false when the file cannot be read.
// At load the stand-in seeds the store from the file named by the environment
// variable ZQ_PROPERTIES_FILE.
bool LoadPropertiesFile(const std::string& path);

// ---- Log capture ----------------------------------------------------------
struct LogRecord {
  int priority;
  std::string tag;
  std::string text;
};

// Starts (or restarts, dropping what was held) recording every
// __android_log_write / __android_log_print / __android_log_vprint /
// __android_log_assert of the process. A null tag or text is recorded as "".
// Unlike a device, the stand-in does not cut long texts.
void StartLogCapture();
// Stops recording; what was recorded stays available.
void StopLogCapture();
// Answers what was recorded so far and forgets it.
std::vector<LogRecord> TakeCapturedLogs();
// Whether writes also go to standard error as "<letter>/<tag>: <text>" lines
// (off by default; the environment variable ZQ_ANDROID_LOG_STDERR=1 turns it on
// at load). Answers the previous setting. __android_log_assert always writes
// its line to standard error before it aborts.
bool SetEchoLogToStderr(bool on);

}  // namespace zq_platform
