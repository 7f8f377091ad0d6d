/*
 * Decides whether a message is wanted and carries it to up to three sinks: the Android log,
 * standard error and a file. The level, time-log switch and file location are taken from system
 * properties, read anew on use until FreezeLogConfig fixes them. A LogMessage collects text in its
 * own buffer and hands it to the sinks when it is destroyed; the file part opens the log on demand
 * under the file mutex. The raw functions near the end bypass that record and the file.
 */
#include "base/logging.h"

#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace zq {
namespace logging {

namespace {

// Sink flags: bit 0 forces the file sink (SetLogFileSink only), bit 1 writes
// to the Android log.
constexpr int kSinkFileForced = 1;
constexpr int kSinkAndroid = 2;
constexpr int kDefaultLevel = kSevError;
// Property values of more characters than this are not taken as a level.
constexpr size_t kMaxLevelChars = 8;
// The two double-quote characters that mark "no log-file location".
constexpr char kNoPath[] = "\"\"";
constexpr char kLogFileName[] = "debug.log";

constexpr char kPropDebugLevel[] = "debug.zq.log.level";
constexpr char kPropPersistLevel[] = "persist.zq.log.level";
constexpr char kPropDebugTimeLog[] = "debug.zq.timelog";
constexpr char kPropPersistTimeLog[] = "persist.zq.timelog";
constexpr char kPropLogFile[] = "persist.vendor.zq.log.tofile";

// Lock-free globals: relaxed atomics cost what plain globals cost and keep
// logging from several threads before the freeze free of data races.
std::atomic<int> g_sinkFlags{kSinkAndroid};
std::atomic<int> g_cachedLevel{kDefaultLevel};
std::atomic<bool> g_frozen{false};
std::atomic<bool> g_timeLog{false};
// Log-file location taken by FreezeLogConfig; read only while frozen.
char g_pathSnapshot[PROP_VALUE_MAX] = "";  // guarded by PathSnapshotMutex()

// Whether the file line carries the process and thread id; every LogMessage sets both.
std::atomic<bool> g_pidFlag{false};
std::atomic<bool> g_tidFlag{false};

// File sink, guarded by g_fileMutex (when the mutex is configured on).
pthread_mutex_t g_fileMutex = PTHREAD_MUTEX_INITIALIZER;
FILE* g_logFile = nullptr;
std::string* g_logFilePath = nullptr;  // created on the first open, never freed
// 0: not configured yet; the first file-sink use decides between these two.
constexpr int kMutexUnset = 0;
constexpr int kMutexOn = 1;
constexpr int kMutexOff = 2;
std::atomic<int> g_fileMutexMode{kMutexUnset};

std::string& ModuleName() {
  // Never destroyed, so static initialisers and destructors of other files may log.
  static std::string* name = new std::string;
  return *name;
}

std::mutex& PathSnapshotMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Guards the module name: it is set by the exported entries while other
// threads (stage workers of an earlier pipeline, concurrent callers) may log.
std::mutex& ModuleNameMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Configures the file-sink mutex on first use, then takes it when it is on.
bool LockFileSink(bool mutexWanted) {
  int expected = kMutexUnset;
  // Only the first call can change the mode, as the exchange succeeds just from kMutexUnset. If
  // SetLogFileSink comes first with mutexOff set to 1, the mode stays kMutexOff and later calls
  // that ask for the mutex run without it.
  g_fileMutexMode.compare_exchange_strong(expected, mutexWanted ? kMutexOn : kMutexOff);
  if (g_fileMutexMode.load() != kMutexOn) return false;
  pthread_mutex_lock(&g_fileMutex);
  return true;
}

void UnlockFileSink(bool locked) {
  if (locked) pthread_mutex_unlock(&g_fileMutex);
}

// Copies a property into `value` (PROP_VALUE_MAX bytes) and answers its length; 0 when absent.
int ReadProperty(const char* name, char* value) {
  value[0] = '\0';
  if (__system_property_find(name) == nullptr) return 0;
  return __system_property_get(name, value);
}

// Level from one property: false when it is missing or empty.
bool ReadLevelProperty(const char* name, int* level) {
  char value[PROP_VALUE_MAX];
  const int length = ReadProperty(name, value);
  // A value of 9 characters or more sets level 6 and still counts as found, so the persistent
  // property is not consulted. Text without a leading number becomes 0 through atoi, which lets
  // severities 2 to 8 pass.
  if (length < 1) return false;
  *level = static_cast<size_t>(length) <= kMaxLevelChars ? std::atoi(value) : kDefaultLevel;
  return true;
}

// Level from the debug property, else the persistent one.
bool ReadLevelProperties(int* level) {
  return ReadLevelProperty(kPropDebugLevel, level) || ReadLevelProperty(kPropPersistLevel, level);
}

bool ReadTimeLogProperties() {
  char value[PROP_VALUE_MAX];
  // A debug property that is present decides alone: with "0" there the answer is false even when
  // the persistent one holds "1".
  if (ReadProperty(kPropDebugTimeLog, value) >= 1) return std::atoi(value) != 0;
  if (ReadProperty(kPropPersistTimeLog, value) >= 1) return std::atoi(value) != 0;
  return false;
}

// "ZQ_LOG_ENABLED" >= 1 turns the standard-error sink on; read on every message.
bool StderrSinkEnabled() {
  const char* value = std::getenv("ZQ_LOG_ENABLED");
  if (value == nullptr) return false;
  return static_cast<int32_t>(std::strtol(value, nullptr, 10)) >= 1;
}

int AndroidPriority(int severity) {
  if (severity < 0) return ANDROID_LOG_VERBOSE;
  if (severity > ANDROID_LOG_SILENT) return ANDROID_LOG_UNKNOWN;
  return severity;
}

// Level text of the file line.
std::string FileLevelText(int severity) {
  static const char* const kLetters[] = {"V", "D", "I", "W", "E", "F"};
  // Severity 5 picks index 3, "W". Below 2 the negated number follows the U, so 1 gives "U-1" and
  // -3 gives "U3"; 8 and above give a plain "U".
  if (severity >= kSevVerbose && severity <= kSevFatal) return kLetters[severity - kSevVerbose];
  if (severity < kSevVerbose) return "U" + std::to_string(-severity);
  return "U";
}

std::string FormatFileLine(int severity, const std::string& tag, const std::string& text) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  const time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "[%02d-%02d %02d:%02d:%02d.%06ld: ", local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(tv.tv_usec));
  std::string line = stamp;
  if (g_pidFlag.load(std::memory_order_relaxed)) {
    line += std::to_string(getpid());
    line += ' ';
  }
  if (g_tidFlag.load(std::memory_order_relaxed)) {
    line += std::to_string(gettid());
    line += ':';
  }
  line += FileLevelText(severity);
  line += "/ ";
  line += tag;
  line += "] ";
  line += text;
  line += '\n';
  return line;
}

// Leaves the start of a fatal message in a marked stack record, where a crash
// dump of the stack finds it, then ends the process.
[[noreturn]] void AbortWithMessage(const std::string& text) {
  // The volatile qualifier makes the compiler keep these stores, which nothing reads before the
  // abort. The text gets no terminating zero: the copy stops at its length or at 1024 bytes, and
  // the two markers bound the field.
  struct {
    uint32_t head;
    char text[1024];
    uint32_t tail;
  } volatile record;
  record.head = 0xBEDEAD01u;
  const size_t n = text.size() < sizeof(record.text) ? text.size() : sizeof(record.text);
  for (size_t i = 0; i < n; ++i) record.text[i] = text[i];
  record.tail = 0x5050DEADu;
  std::abort();
}

}  // namespace

// ---- Configuration ----------------------------------------------------------

int GetLogLevel() {
  if (g_frozen.load(std::memory_order_relaxed)) {
    return g_cachedLevel.load(std::memory_order_relaxed);
  }
  int level;
  // What is found here is cached too, so it stays in force if the properties later become empty.
  if (ReadLevelProperties(&level)) {
    g_cachedLevel.store(level, std::memory_order_relaxed);
    return level;
  }
  return g_cachedLevel.load(std::memory_order_relaxed);
}

std::string FormatLogText(const char* format, ...) {
  std::string result;
  if (format == nullptr) return result;
  char stackBuffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, args);
  va_end(args);
  if (n < 0) return result;
  // vsnprintf answers the length without the terminating zero: 1023 characters fit the stack
  // buffer, 1024 need the heap pass.
  if (n < static_cast<int>(sizeof(stackBuffer))) return std::string(stackBuffer, n);

  std::vector<char> heapBuffer(static_cast<size_t>(n) + 1);
  // The first pass used up the argument list, so it has to be started again.
  va_start(args, format);
  const int m = std::vsnprintf(heapBuffer.data(), heapBuffer.size(), format, args);
  va_end(args);
  if (m >= 0 && m <= n) result.assign(heapBuffer.data(), m);
  return result;
}

void SetLogModuleName(const std::string& name) {
  std::lock_guard<std::mutex> lock(ModuleNameMutex());
  if (ModuleName() != name) ModuleName() = name;
}

std::string GetLogModuleName() {
  std::lock_guard<std::mutex> lock(ModuleNameMutex());
  return ModuleName();
}

void FreezeLogConfig() {
  // Every server construction takes a new snapshot while other threads may be
  // logging, so the path text is composed aside and swapped in under its lock.
  char path[PROP_VALUE_MAX] = "";
  // The marker stands in for an absent location; CheckLogFilePath refuses it just as it refuses an
  // empty path.
  if (ReadProperty(kPropLogFile, path) < 1) std::memcpy(path, kNoPath, sizeof(kNoPath));
  {
    std::lock_guard<std::mutex> lock(PathSnapshotMutex());
    std::memcpy(g_pathSnapshot, path, sizeof(g_pathSnapshot));
  }
  // Defaults are stored before the frozen flag and the properties are read after it, so a thread
  // logging in between can see level 6 and no time log. When no level property is set, level 6
  // remains and replaces a level given by SetLogLevel.
  g_cachedLevel.store(kDefaultLevel, std::memory_order_relaxed);
  g_timeLog.store(false, std::memory_order_relaxed);
  g_frozen.store(true, std::memory_order_relaxed);

  g_timeLog.store(ReadTimeLogProperties(), std::memory_order_relaxed);
  int level;
  if (ReadLevelProperties(&level)) g_cachedLevel.store(level, std::memory_order_relaxed);
}

void UnfreezeLogConfig() {
  g_cachedLevel.store(kDefaultLevel, std::memory_order_relaxed);
  g_frozen.store(false, std::memory_order_relaxed);
  g_timeLog.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(PathSnapshotMutex());
  g_pathSnapshot[0] = '\0';
}

bool IsTimeLogEnabled() {
  if (g_frozen.load(std::memory_order_relaxed)) return g_timeLog.load(std::memory_order_relaxed);
  const bool enabled = ReadTimeLogProperties();
  g_timeLog.store(enabled, std::memory_order_relaxed);
  return enabled;
}

std::string GetLogFilePath() {
  if (g_frozen.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(PathSnapshotMutex());
    return g_pathSnapshot;
  }
  // Unfrozen, the snapshot would be overwritten by the next call anyway; a local
  // copy keeps concurrent messages from writing the shared buffer.
  char value[PROP_VALUE_MAX];
  if (ReadProperty(kPropLogFile, value) >= 1) return value;
  return std::string();
}

bool CheckLogFilePath(bool* isDirectory) {
  bool unusedFlag;
  if (isDirectory == nullptr) isDirectory = &unusedFlag;
  const std::string path = GetLogFilePath();
  if (path.empty() || path == kNoPath) return false;

  *isDirectory = true;
  struct stat info;
  // A trailing slash makes the path a directory without asking stat; otherwise only an existing
  // directory counts as one, and the rest is treated as a file.
  if (path.back() == '/' || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    if (access(path.c_str(), R_OK | W_OK) == 0) return true;
    std::printf("dir: %s is not accessable! \n", path.c_str());
    return false;
  }

  *isDirectory = false;
  // The file need not exist yet, so its directory is tested: "/a/b/x.log" checks "/a/b/". A bare
  // name such as "x.log" leaves dir empty, access fails and the answer is false.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (access(dir.c_str(), R_OK | W_OK) == 0) return true;
  std::printf("file(%s), dir(%s) is not accessable!\n", path.c_str(), dir.c_str());
  return false;
}

// Changes both file globals, so callers take the file lock first.
bool OpenLogFile() {
  if (g_logFile != nullptr) return true;
  // The path is resolved once and kept, also across CloseLogFile, so a later change of the
  // property does not move the log. After a failed check the stored path is empty, and fopen keeps
  // failing until SetLogFileSink gives another one.
  if (g_logFilePath == nullptr) {
    const std::string path = GetLogFilePath();
    bool isDirectory = true;
    if (!CheckLogFilePath(&isDirectory)) {
      std::printf(" - ERROR: %s, No permission: %s\n", path.c_str(), std::strerror(errno));
      g_logFilePath = new std::string;
    } else {
      g_logFilePath = new std::string(isDirectory ? path + "/" + kLogFileName : path);
    }
  }
  g_logFile = std::fopen(g_logFilePath->c_str(), "a");
  return g_logFile != nullptr;
}

void WriteLogToStderr(int severity, const char* tag, const char* text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t micros = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  const time_t seconds = static_cast<time_t>(micros / 1000000);
  const int subMicros = static_cast<int>(micros % 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[30];
  std::strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);

  std::string body = text;
  if (!body.empty() && body.back() == '\n') body.pop_back();

  const int pid = getpid();
  const long tid = gettid();
  if (severity == kSevError) {
    std::fprintf(stderr, "%s.%03d: %d %ld \x1b[31m%c\x1b[0m/ %s] %s\n", stamp, subMicros, pid, tid,
                 'E', tag, body.c_str());
  } else {
    // Severities outside the letter table get 'U' (unknown).
    static const char kLetters[] = "OOVDIWEFS";
    // The severity is the index itself: 2 gives V, 5 gives W, 8 gives S.
    const char letter = (severity >= 0 && severity <= kSevSilent) ? kLetters[severity] : 'U';
    std::fprintf(stderr, "%s.%03d: %d %ld %c/ %s] %s\n", stamp, subMicros, pid, tid, letter, tag,
                 body.c_str());
  }
}

// ---- Message record ----------------------------------------------------------

LogStreamBuf::LogStreamBuf(char* buffer, int size) { setp(buffer, buffer + size - 2); }

LogStreamBuf::~LogStreamBuf() = default;

// Returning the character instead of end-of-file reports success, so a full buffer leaves the
// stream in a good state.
LogStreamBuf::int_type LogStreamBuf::overflow(int_type ch) { return ch; }

// The base is built before streambuf_ exists, hence the null buffer at first. The rdbuf call then
// attaches the real one and clears the error state that a null buffer sets.
LogMessage::LogStream::LogStream(char* buffer, int size)
    : std::ostream(nullptr), streambuf_(buffer, size) {
  rdbuf(&streambuf_);
}

LogMessage::LogStream::~LogStream() = default;

LogMessage::LogMessage(const char* file, int line, int severity, const char* tag,
                       const std::string& text)
    : severity_(severity),
      file_(file),
      line_(line),
      call_tag_(tag != nullptr ? tag : ""),
      stream_(buffer_, kLogBufferSize) {
  // Init has to come before the first insertion: it zeroes buffer_, and the destructor reads the
  // text up to the first zero byte.
  Init();
  stream_ << text;
}

LogMessage::LogMessage(const char* file, int line, int severity, const std::string& tag,
                       const std::string& text)
    : severity_(severity),
      file_(file),
      line_(line),
      call_tag_(tag),
      stream_(buffer_, kLogBufferSize) {
  Init();
  stream_ << text;
}

LogMessage::LogMessage(const char* file, int line, int severity)
    : severity_(severity), file_(file), line_(line), stream_(buffer_, kLogBufferSize) {
  Init();
}

LogMessage::LogMessage(const char* file, int line, const char* failedCondition)
    : LogMessage(file, line, kSevFatal) {
  stream_ << "Check failed: " << (failedCondition != nullptr ? failedCondition : "") << ". ";
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : LogMessage(file, line, kSevFatal, result) {}

LogMessage::LogMessage(const char* file, int line, int severity, const CheckOpString& result)
    : LogMessage(file, line, severity) {
  stream_ << "Check failed: ";
  if (result.str != nullptr) stream_ << *result.str;
  delete result.str;
}

void LogMessage::Init() {
  std::memset(buffer_, 0, sizeof(buffer_));
  const std::string module = GetLogModuleName();
  android_tag_ = module.empty() ? "zqlog" : "zqlog/" + module;
  g_pidFlag.store(true, std::memory_order_relaxed);
  g_tidFlag.store(true, std::memory_order_relaxed);
}

LogMessage::~LogMessage() {
  const std::string text(buffer_);
  const std::string tag = call_tag_.empty() ? android_tag_ : android_tag_ + "/" + call_tag_;

  if (g_sinkFlags.load(std::memory_order_relaxed) & kSinkAndroid) {
    __android_log_write(AndroidPriority(severity_), tag.c_str(), text.c_str());
  }
  if (StderrSinkEnabled()) WriteLogToStderr(severity_, tag.c_str(), text.c_str());

  bool isDirectory = true;
  // The forced flag skips the path test, as SetLogFileSink supplies its own path. Otherwise the
  // location is checked again for each message, even when the file is already open.
  if ((g_sinkFlags.load(std::memory_order_relaxed) & kSinkFileForced) ||
      CheckLogFilePath(&isDirectory)) {
    // With the mutex on, the lock spans opening, writing and flushing, so CloseLogFile on another
    // thread cannot close the file in the middle. A message logged while it is held would block on
    // the same non-recursive mutex; OpenLogFile reports with printf instead.
    const bool locked = LockFileSink(true);
    if (OpenLogFile()) {
      const std::string line = FormatFileLine(severity_, tag, text);
      std::fwrite(line.data(), 1, line.size(), g_logFile);
      std::fflush(g_logFile);
    }
    UnlockFileSink(locked);
  }

  // Ending the process comes last, so that a fatal text has been handed to the enabled sinks
  // before it.
  if (severity_ == kSevFatal) AbortWithMessage(text);
}

// ---- Operations that no component calls --------------------------------------

bool SetLogFileSink(const LogFileSinkConfig* config) {
  if (config == nullptr) return false;
  // The flags replace the old set as a whole: 1 alone turns the Android log off and 3 uses both.
  // Without bit 0 the function ends here with true and leaves the path and file as they are.
  g_sinkFlags.store(config->sinkFlags, std::memory_order_relaxed);
  if ((config->sinkFlags & kSinkFileForced) == 0) return true;

  const bool locked = LockFileSink(config->mutexOff == 0);
  // OpenLogFile returns at once when a file is open, so the old one must be closed before the new
  // path can take effect.
  if (g_logFile != nullptr) {
    std::fclose(g_logFile);
    g_logFile = nullptr;
  }
  const char* path = config->path != nullptr ? config->path : "";
  if (g_logFilePath == nullptr) g_logFilePath = new std::string;
  *g_logFilePath = path;
  // The file is opened for appending, so starting afresh means removing it first. A null config
  // path has become an empty one, which cannot be opened, and the answer is then false.
  if (config->keepExistingFile == 0) unlink(path);
  const bool opened = OpenLogFile();
  UnlockFileSink(locked);
  return opened;
}

void CloseLogFile() {
  const bool locked = LockFileSink(true);
  if (g_logFile != nullptr) {
    std::fclose(g_logFile);
    g_logFile = nullptr;
  }
  UnlockFileSink(locked);
}

// The value lasts while the configuration stays frozen or no level property is set; freezing and
// unfreezing both replace it.
void SetLogLevel(int level) { g_cachedLevel.store(level, std::memory_order_relaxed); }

int GetEnvLogLevel() {
  const char* value = std::getenv("ZQ_LOG_LEVEL");
  if (value == nullptr) return kDefaultLevel;
  const long level = std::strtol(value, nullptr, 10);
  // Values from 1 to 8 are taken; "0", "9" and "abc" give the default 6.
  return (level >= 1 && level <= 8) ? static_cast<int>(level) : kDefaultLevel;
}

int GetVerboseLevel() {
  const int level = GetLogLevel();
  // Reverses the scale so that more detail gives a larger number: level 2 gives 2, 3 gives 1 and 6
  // gives -2. A negative level gives -1.
  return level >= 0 ? 4 - level : -1;
}

namespace {

// The 0 in the attribute says that the arguments arrive as a va_list, so the compiler checks the
// format alone. Text is cut at 4095 characters. There is no level test, and a fatal severity
// aborts after the write without the stack record of AbortWithMessage.
__attribute__((format(printf, 4, 0))) void RawLogV(int severity, const char* name, const char* tag,
                                                   const char* format, va_list args) {
  char text[4096];
  text[0] = '\0';
  if (format != nullptr) std::vsnprintf(text, sizeof(text), format, args);
  std::string fullTag = name != nullptr ? name : "";
  if (tag != nullptr && tag[0] != '\0') {
    fullTag += '/';
    fullTag += tag;
  }
  WriteRawLog(severity, fullTag.c_str(), text);
  if (severity == kSevFatal) std::abort();
}

}  // namespace

void RawLog(const char* /*file*/, int /*line*/, int severity, const char* name,
            const std::string& tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RawLogV(severity, name, tag.c_str(), format, args);
  va_end(args);
}

void RawLog(const char* /*file*/, int /*line*/, int severity, const char* name, const char* tag,
            const char* format, ...) {
  va_list args;
  va_start(args, format);
  RawLogV(severity, name, tag, format, args);
  va_end(args);
}

// Passes the priority on unmapped, with no level test, file sink or abort; RawLogV adds the abort
// itself.
void WriteRawLog(int priority, const char* tag, const char* text) {
  __android_log_write(priority, tag, text);
  if (StderrSinkEnabled()) WriteLogToStderr(priority, tag, text);
}

void WriteRawToStderr(int severity, const char* text) {
  // The level test covers just the writing; the abort at the end happens for severity 7 even when
  // the text is null or suppressed.
  if (text != nullptr && GetLogLevel() <= severity) {
    const size_t length = std::strlen(text);
    size_t done = 0;
    while (done < length) {
      // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call
      // is repeated; another error gives up the rest of the text.
      const ssize_t n = write(STDERR_FILENO, text + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (length > 0 && text[length - 1] != '\n') {
      ssize_t n;
      do {
        n = write(STDERR_FILENO, "\n", 1);
      } while (n < 0 && errno == EINTR);
    }
  }
  if (severity == kSevFatal) std::abort();
}

std::string* MakeCheckOpString(const std::string& first, const std::string& second,
                               const char* expression) {
  auto* text = new std::string(expression != nullptr ? expression : "");
  *text += " (";
  *text += first;
  *text += " vs. ";
  *text += second;
  *text += ")";
  return text;
}

std::string* MakeCheckOpString(const char* first, const char* second, const char* expression) {
  // A std::string cannot be built from a null pointer, hence the replacement. Passing std::string
  // objects picks the other overload, where C texts would call this function again without end.
  return MakeCheckOpString(std::string(first != nullptr ? first : "nullptr"),
                           std::string(second != nullptr ? second : "nullptr"), expression);
}

std::string FormatCodeText(int code) { return FormatLogText(" (%d)", code); }

int GetErrno() { return errno; }

// Setting the time of day does not move this clock, so the difference of two answers measures
// elapsed time. Nanoseconds are cut to whole microseconds: 1999 gives 1.
int64_t GetMonotonicMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace logging
}  // namespace zq
