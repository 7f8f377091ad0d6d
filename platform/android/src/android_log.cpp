// Host stand-in for liblog: records log writes for tests and optionally echoes
// them to standard error.
//
// Thread-safe: the capture is guarded by a mutex; the echo switch is atomic.

#include "android/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zq_platform/android_hooks.h"

namespace {

class LogState {
 public:
  static LogState& Instance() {
    // Never destroyed: static destructors of other libraries may still log.
    static LogState* state = new LogState;
    return *state;
  }

  void Record(int priority, const char* tag, const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capturing_) records_.push_back({priority, tag, text});
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
    capturing_ = true;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = false;
  }

  std::vector<zq_platform::LogRecord> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<zq_platform::LogRecord> taken;
    taken.swap(records_);
    return taken;
  }

  std::atomic<bool> echo{false};

 private:
  LogState() {
    const char* env = std::getenv("ZQ_ANDROID_LOG_STDERR");
    echo = env != nullptr && std::strcmp(env, "1") == 0;
  }

  std::mutex mutex_;
  bool capturing_ = false;                       // guarded by mutex_
  std::vector<zq_platform::LogRecord> records_;  // guarded by mutex_
};

// Reads ZQ_ANDROID_LOG_STDERR at load rather than at the first write.
LogState& g_load_state = LogState::Instance();

char PriorityLetter(int priority) {
  static const char kLetters[] = "??VDIWEFS";
  return (priority >= 0 && priority <= ANDROID_LOG_SILENT) ? kLetters[priority] : '?';
}

// One logcat-like line "<letter>/<tag>: <text>" written with a single call (a text
// that ends in a newline gets no second one).
void PrintToStderr(int priority, const char* tag, const char* text) {
  std::string line;
  line += PriorityLetter(priority);
  line += '/';
  line += tag;
  line += ": ";
  line += text;
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int WriteRecord(int priority, const char* tag, const char* text, bool force_stderr) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  LogState& state = LogState::Instance();
  state.Record(priority, tag, text);
  if (force_stderr || state.echo.load(std::memory_order_relaxed)) {
    PrintToStderr(priority, tag, text);
  }
  return 1;
}

std::string FormatV(const char* fmt, va_list ap) {
  if (fmt == nullptr) return std::string();
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  return WriteRecord(prio, tag, text, false);
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  const std::string text = FormatV(fmt, ap);
  return WriteRecord(prio, tag, text.c_str(), false);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatV(fmt, ap);
  va_end(ap);
  return WriteRecord(prio, tag, text.c_str(), false);
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
  std::string text;
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    text = FormatV(fmt, ap);
    va_end(ap);
  } else if (cond != nullptr) {
    text = std::string("Assertion failed: ") + cond;
  } else {
    text = "Unspecified assertion failed";
  }
  WriteRecord(ANDROID_LOG_FATAL, tag, text.c_str(), true);
  std::fflush(stderr);
  std::abort();
}

namespace zq_platform {

void StartLogCapture() { LogState::Instance().Start(); }

void StopLogCapture() { LogState::Instance().Stop(); }

std::vector<LogRecord> TakeCapturedLogs() { return LogState::Instance().Take(); }

bool SetEchoLogToStderr(bool on) { return LogState::Instance().echo.exchange(on); }

}  // namespace zq_platform
