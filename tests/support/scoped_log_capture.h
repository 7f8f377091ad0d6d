// Records the process's Android log writes for the life of the scope.
//
//   zqtest::ScopedLogCapture logs;
//   ZQ_LOGE("DofProxy", "init failed %d", 3);
//   const zq_platform::LogRecord* r = logs.Find("init failed 3");
//   EXPECT_NE(r, nullptr);
//
// Starting a capture drops whatever an earlier capture held; the destructor
// stops recording and discards the rest. Use one scope at a time, on one
// thread (the writes themselves may come from any thread).
#pragma once

#include <string>
#include <vector>

#include <zq_platform/android_hooks.h>

namespace zqtest {

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();

  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // Every record written since the scope began, oldest first.
  const std::vector<zq_platform::LogRecord>& Records();

  // The first record whose text contains `text`, with the given priority (-1:
  // any) and the exact tag (null: any); null when there is none.
  const zq_platform::LogRecord* Find(const std::string& text, int priority = -1,
                                     const char* tag = nullptr);
  // How many records match, with the same rules as Find.
  size_t Count(const std::string& text, int priority = -1, const char* tag = nullptr);

  // Forgets what was recorded so far; recording goes on.
  void Clear();

 private:
  static bool Matches(const zq_platform::LogRecord& record, const std::string& text, int priority,
                      const char* tag);

  std::vector<zq_platform::LogRecord> records_;
};

}  // namespace zqtest
