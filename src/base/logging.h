// The library's single logging path.
//
// A call site tests the current level, formats a printf-style text and builds a
// LogMessage on its own stack; the record's destructor writes the text to the
// Android log, optionally to standard error and to a log file, and ends the
// process for a fatal (7) message. Use the ZQ_LOG* macros below; they follow
// that pattern exactly (arguments are not evaluated when the level suppresses
// the message).
//
// Severities are Android priorities: 2 verbose, 3 debug, 4 info, 5 warning,
// 6 error, 7 fatal, 8 for banners that must always appear.
//
// Android tag: "zqlog", then "/" and the module name once it is set ("zqlog/rt"),
// then "/" and the call site's tag when that is not empty ("zqlog/rt/DofProxy").
//
// Thread-safety: any thread may log. The file sink is serialised by one mutex
// and the module name is read and set under another. The level, time-log and
// file-location settings are lock-free globals; their snapshot is taken while
// the server is built, before worker threads exist.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace zq {
namespace logging {

// Severity values.
enum : int {
  kSevVerbose = 2,
  kSevDebug = 3,
  kSevInfo = 4,
  kSevWarning = 5,
  kSevError = 6,
  kSevFatal = 7,
  kSevSilent = 8,
};

// Size of a message's text buffer; at most kLogBufferSize - 2 characters are kept.
constexpr int kLogBufferSize = 10000;

int GetLogLevel();
std::string FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

void SetLogModuleName(const std::string& name);
std::string GetLogModuleName();

void FreezeLogConfig();
void UnfreezeLogConfig();
bool IsTimeLogEnabled();

std::string GetLogFilePath();
bool CheckLogFilePath(bool* isDirectory);
bool OpenLogFile();
void WriteLogToStderr(int severity, const char* tag, const char* text);

// Stream buffer over a message's text buffer: the last two bytes are never
// written, so the text stays zero-terminated; characters past the 9998th are
// dropped silently.
class LogStreamBuf : public std::streambuf {
 public:
  LogStreamBuf(char* buffer, int size);
  ~LogStreamBuf() override;

 protected:
  int_type overflow(int_type ch) override;
};

// Text of a failed comparison check, made by MakeCheckOpString; the LogMessage
// built from it takes ownership and deletes it.
struct CheckOpString {
  explicit CheckOpString(std::string* text) : str(text) {}
  std::string* str;
};

class LogMessage {
 public:
  class LogStream : public std::ostream {
   public:
    LogStream(char* buffer, int size);
    ~LogStream() override;

   private:
    LogStreamBuf streambuf_;
  };

  LogMessage(const char* file, int line, int severity, const char* tag, const std::string& text);
  LogMessage(const char* file, int line, int severity, const std::string& tag,
             const std::string& text);
  // Forms that no component uses. No tag, no text: the caller streams into stream().
  LogMessage(const char* file, int line, int severity);
  // Check failures: fatal (7) messages starting "Check failed: <condition>. " or
  // "Check failed: <comparison text>"; the last form takes the severity.
  LogMessage(const char* file, int line, const char* failedCondition);
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const char* file, int line, int severity, const CheckOpString& result);
  // Writes the message; a fatal (7) one ends the process.
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init();

  int32_t severity_;
  const char* file_;
  int32_t line_;
  std::string android_tag_;
  std::string call_tag_;
  LogStream stream_;
  char buffer_[kLogBufferSize];
};

// Operations of the namespace that no component calls.
struct LogFileSinkConfig {
  int sinkFlags;
  const char* path;
  int mutexOff;
  int keepExistingFile;
};
bool SetLogFileSink(const LogFileSinkConfig* config);
void CloseLogFile();
void SetLogLevel(int level);
int GetEnvLogLevel();
int GetVerboseLevel();
void RawLog(const char* file, int line, int severity, const char* name, const std::string& tag,
            const char* format, ...) __attribute__((format(printf, 6, 7)));
void RawLog(const char* file, int line, int severity, const char* name, const char* tag,
            const char* format, ...) __attribute__((format(printf, 6, 7)));
void WriteRawLog(int priority, const char* tag, const char* text);
void WriteRawToStderr(int severity, const char* text);
// New heap text "<expression> (<first> vs. <second>)"; the overload for C texts
// writes a null operand as "nullptr".
std::string* MakeCheckOpString(const std::string& first, const std::string& second,
                               const char* expression);
std::string* MakeCheckOpString(const char* first, const char* second, const char* expression);
// " (<code>)", appended by CodeLogMessage.
std::string FormatCodeText(int code);
int GetErrno();
int64_t GetMonotonicMicros();

}  // namespace logging
}  // namespace zq

// Call-site macros: level test, then format, then one LogMessage.
#define ZQ_LOG(severity, tag, ...)                                                   \
  do {                                                                               \
    if (::zq::logging::GetLogLevel() <= (severity)) {                                \
      ::zq::logging::LogMessage(" ", __LINE__, (severity), (tag),                    \
                                ::zq::logging::FormatLogText(__VA_ARGS__));          \
    }                                                                                \
  } while (0)

#define ZQ_LOGV(tag, ...) ZQ_LOG(::zq::logging::kSevVerbose, tag, __VA_ARGS__)
#define ZQ_LOGD(tag, ...) ZQ_LOG(::zq::logging::kSevDebug, tag, __VA_ARGS__)
#define ZQ_LOGI(tag, ...) ZQ_LOG(::zq::logging::kSevInfo, tag, __VA_ARGS__)
#define ZQ_LOGW(tag, ...) ZQ_LOG(::zq::logging::kSevWarning, tag, __VA_ARGS__)
#define ZQ_LOGE(tag, ...) ZQ_LOG(::zq::logging::kSevError, tag, __VA_ARGS__)
// Banners (version lines) that appear at every level.
#define ZQ_LOGS(tag, ...) ZQ_LOG(::zq::logging::kSevSilent, tag, __VA_ARGS__)
