// The logging operations outside the call-site path: raw writers, level
// helpers, code messages and the clocks.

#include <errno.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/code_log_message.h"
#include "base/logging.h"
#include "base/logging_fixture.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::LoggingTest;
using zqtest::ScopedEnv;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// Calls the logging functions directly rather than through the ZQ_LOG macros, and compares what
// arrives in the captured Android log or on captured standard error with the expected text. The
// remaining cases check returned values: levels, errno and clock readings. LoggingTest resets
// properties, freeze and module name around each case, and ScopedEnv and ScopedProperty undo local
// settings, so the cases do not depend on their order. Calls that abort run inside EXPECT_DEATH.
TEST_F(LoggingTest, RawLogBuildsNameAndTag) {
  ScopedLogCapture logs;
  zq::logging::RawLog(__FILE__, __LINE__, 6, "zqlog", "jsonp", "raw %d", 1);
  zq::logging::RawLog(__FILE__, __LINE__, 6, "zqlog", std::string("jsonp"), "raw %d", 2);
  zq::logging::RawLog(__FILE__, __LINE__, 4, "zqlog", "", "raw %d", 3);
  // A null tag acts like an empty one: the name stands alone, without a slash.
  zq::logging::RawLog(__FILE__, __LINE__, 9, "zqlog", static_cast<const char*>(nullptr), "raw %d",
                      4);
  const auto& r = logs.Records();
  ASSERT_EQ(r.size(), 4u) << "RawLog does not test the level";
  EXPECT_EQ(r[0].tag, "zqlog/jsonp");
  EXPECT_EQ(r[1].tag, "zqlog/jsonp");
  EXPECT_EQ(r[2].tag, "zqlog");
  EXPECT_EQ(r[3].tag, "zqlog");
  EXPECT_EQ(r[3].priority, 9) << "the priority goes to the Android log unchanged";
  EXPECT_EQ(r[0].text, "raw 1");
  EXPECT_EQ(r[3].text, "raw 4");
}

TEST_F(LoggingTest, RawLogCutsItsTextTo4095Characters) {
  const std::string text(6000, 'r');
  ScopedLogCapture logs;
  zq::logging::RawLog(__FILE__, __LINE__, 6, "n", "t", "%s", text.c_str());
  ASSERT_EQ(logs.Records().size(), 1u);
  // The raw writer has a shorter limit than ZQ_LOGE, which keeps 9998 characters.
  EXPECT_EQ(logs.Records()[0].text, text.substr(0, 4095));
}

TEST_F(LoggingTest, WriteRawLogFollowsZqLogEnabled) {
  ::testing::internal::CaptureStderr();
  // The fixture has unset ZQ_LOG_ENABLED, so even a severity above the level stays silent.
  zq::logging::WriteRawLog(9, "raw", "hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ScopedEnv enabled("ZQ_LOG_ENABLED", "1");
  ::testing::internal::CaptureStderr();
  zq::logging::WriteRawLog(9, "raw", "shown");
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(out, std::regex(" U/ raw\\] shown\n$"))) << out;
}

TEST_F(LoggingTest, WriteRawToStderrTestsTheLevelAndEndsTheLine) {
  struct {
    int severity;
    const char* text;
    const char* written;
  } cases[] = {{6, "abc", "abc\n"},
               {6, "abc\n", "abc\n"},
               {6, "", ""},
               {8, "x\ny", "x\ny\n"},
               {5, "below the level", ""}};
  // A newline is added only where the text lacks one, and empty text writes nothing at all.
  // Severity 5 fails against the default level 6. Unlike WriteRawLog, this writer works with
  // ZQ_LOG_ENABLED unset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    zq::logging::WriteRawToStderr(c.severity, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written);
  }
  ::testing::internal::CaptureStderr();
  zq::logging::WriteRawToStderr(6, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, RawFatalWritersAbort) {
  EXPECT_DEATH(zq::logging::WriteRawToStderr(7, "raw fatal"), "raw fatal");
  // RawLog reaches standard error only when ZQ_LOG_ENABLED is on. Setting it inside the death
  // statement changes the child's environment and leaves the parent's alone.
  EXPECT_DEATH(
      {
        setenv("ZQ_LOG_ENABLED", "1", 1);
        zq::logging::RawLog(__FILE__, __LINE__, 7, "zqlog", "x", "raw log fatal %d", 7);
      },
      "F/ zqlog/x\\] raw log fatal 7");
}

TEST_F(LoggingTest, CodeLogMessageAppendsTheCode) {
  ScopedLogCapture logs;
  { zq::logging::CodeLogMessage(" ", __LINE__, 6, "RTCOC", "run failed", 1115); }
  EXPECT_EQ(zq::logging::FormatCodeText(-3), " (-3)");
  ASSERT_EQ(logs.Records().size(), 1u);
  // The two spaces come from two places: the separator ": " after the text, and the leading space
  // of FormatCodeText's " (1115)".
  EXPECT_EQ(logs.Records()[0].text, "run failed:  (1115)");
  EXPECT_EQ(logs.Records()[0].tag, "zqlog/RTCOC");
}

TEST_F(LoggingTest, SetLogLevelStoresTheCachedLevel) {
  zq::logging::SetLogLevel(3);
  EXPECT_EQ(zq::logging::GetLogLevel(), 3);
  ScopedProperty level("debug.zq.log.level", "5");
  EXPECT_EQ(zq::logging::GetLogLevel(), 5) << "unfrozen, a property value replaces it";
  zq::logging::FreezeLogConfig();
  // The freeze has stored 5 from the property. An explicit level still replaces it, and the
  // property, though still set, is no longer read over it.
  zq::logging::SetLogLevel(2);
  EXPECT_EQ(zq::logging::GetLogLevel(), 2);
}

TEST_F(LoggingTest, GetEnvLogLevelAcceptsOneToEight) {
  struct {
    std::optional<std::string> value;
    int level;
  } cases[] = {{std::nullopt, 6}, {"1", 1},  {"3", 3}, {"8", 8}, {"0", 6},
               {"9", 6},          {"-2", 6}, {"x", 6}, {"4x", 4}};
  // Leading digits count, so "4x" gives 4, while "x" has none. Anything outside 1 to 8 falls back
  // to 6, so 0 is refused here although the level property accepts it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("ZQ_LOG_LEVEL", c.value);
    EXPECT_EQ(zq::logging::GetEnvLogLevel(), c.level);
  }
}

TEST_F(LoggingTest, GetVerboseLevelFollowsTheLevel) {
  // The first two results fit 4 minus the level: 4 - 6 = -2 and 4 - 0 = 4. A negative level
  // departs from that: -1 gives -1, not 5.
  EXPECT_EQ(zq::logging::GetVerboseLevel(), -2);
  ScopedProperty level("debug.zq.log.level", "0");
  EXPECT_EQ(zq::logging::GetVerboseLevel(), 4);
  level.Set("-1");
  EXPECT_EQ(zq::logging::GetVerboseLevel(), -1);
}

TEST_F(LoggingTest, ErrnoAndMonotonicClock) {
  errno = EAGAIN;
  EXPECT_EQ(zq::logging::GetErrno(), EAGAIN);
  const int64_t t0 = zq::logging::GetMonotonicMicros();
  usleep(2000);
  const int64_t t1 = zq::logging::GetMonotonicMicros();
  EXPECT_GE(t1 - t0, 2000);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // CLOCK_MONOTONIC is read after t1, so t1 may not exceed it; a value taken from a clock with a
  // later origin would.
  EXPECT_LE(t1, static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}

}  // namespace
