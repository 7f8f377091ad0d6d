// The Android stand-ins: the property store and the log capture.

#include <android/log.h>
#include <stdlib.h>
#include <sys/system_properties.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zq_platform/android_hooks.h>

#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

// Reads a property the way a caller of the C API does and checks the returned length against the
// text. A missing name and an empty value both come back as "", so tests that must tell them apart
// use __system_property_find instead.
std::string Get(const char* name) {
  char value[PROP_VALUE_MAX];
  // The junk fill leaves no zero byte in the buffer, so the strlen check below holds only if the
  // getter wrote the terminator itself, also when the property is missing.
  std::memset(value, 'z', sizeof(value));
  const int length = __system_property_get(name, value);
  EXPECT_EQ(length, static_cast<int>(std::strlen(value)));
  return value;
}

// The store is shared by the whole process, so it is emptied on both sides of a test: before,
// because an earlier test or a seed file may have left entries, and after, so that nothing leaks
// into tests without this fixture.
class PropertyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { zq_platform::ClearAllProperties(); }
  void TearDown() override { zq_platform::ClearAllProperties(); }
};

TEST_F(PropertyStoreTest, SetGetClear) {
  EXPECT_EQ(__system_property_find("debug.zq.dump"), nullptr);
  EXPECT_EQ(Get("debug.zq.dump"), "");

  zq_platform::SetProperty("debug.zq.dump", "1");
  // This pointer is kept through the changes below and compared again after the property has been
  // cleared and set once more.
  const prop_info* info = __system_property_find("debug.zq.dump");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Get("debug.zq.dump"), "1");

  // Setting an empty value is not the same as clearing: Get answers "" for both, and find is what
  // shows the difference.
  zq_platform::SetProperty("debug.zq.dump", "");
  EXPECT_NE(__system_property_find("debug.zq.dump"), nullptr) << "an empty value still exists";
  EXPECT_EQ(Get("debug.zq.dump"), "");

  zq_platform::ClearProperty("debug.zq.dump");
  EXPECT_EQ(__system_property_find("debug.zq.dump"), nullptr);
  EXPECT_EQ(Get("debug.zq.dump"), "");

  zq_platform::SetProperty("debug.zq.dump", "2");
  // The entry is found at its old address after a clear and a new set, so code that cached the
  // prop_info before the clear still holds the right one.
  EXPECT_EQ(__system_property_find("debug.zq.dump"), info) << "a prop_info stays valid";

  zq_platform::SetProperty("other", "x");
  zq_platform::ClearAllProperties();
  EXPECT_EQ(__system_property_find("debug.zq.dump"), nullptr);
  EXPECT_EQ(__system_property_find("other"), nullptr);
}

TEST_F(PropertyStoreTest, ValuesAreCutLikeOnADevice) {
  const std::string longValue(200, 'v');
  // The setter accepts the 200 characters, and what is read back is their first PROP_VALUE_MAX -
  // 1, which leaves one byte for the terminator.
  zq_platform::SetProperty("debug.zq.dump.path", longValue);
  EXPECT_EQ(Get("debug.zq.dump.path"), longValue.substr(0, PROP_VALUE_MAX - 1));
  // The longest value that fits must come back whole; this is the boundary next to the cut above.
  zq_platform::SetProperty("debug.zq.dump.path", longValue.substr(0, PROP_VALUE_MAX - 1));
  EXPECT_EQ(Get("debug.zq.dump.path").size(), static_cast<size_t>(PROP_VALUE_MAX - 1));
}

TEST_F(PropertyStoreTest, NullArgumentsAnswerNothing) {
  // The buffer starts with text in it so that the check below proves a null name still writes an
  // empty string, rather than leaving the caller's old bytes.
  char value[PROP_VALUE_MAX] = "junk";
  EXPECT_EQ(__system_property_get(nullptr, value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(__system_property_find(nullptr), nullptr);
  EXPECT_EQ(__system_property_get("x", nullptr), 0);
}

TEST_F(PropertyStoreTest, LoadsPropertyFiles) {
  zqtest::TempDir dir;
  const std::string path = dir.File("props.txt");
  // The lines cover the parser's rules: blanks around name and value are trimmed, the first '='
  // splits the line so that "/a=b#c" stays whole, a '#' inside a value is kept, and lines without
  // '=' or without a name are skipped while loading still succeeds.
  std::ofstream(path) << "# comment\n"
                         "debug.zq.log.level=3\n"
                         "  persist.zq.timelog = 1  \n"
                         "   # indented comment=1\n"
                         "no equals sign\n"
                         "=no name\n"
                         "debug.zq.dump.path=/a=b#c\n"
                         "debug.zq.watermark=\n";
  EXPECT_TRUE(zq_platform::LoadPropertiesFile(path));
  EXPECT_EQ(Get("debug.zq.log.level"), "3");
  EXPECT_EQ(Get("persist.zq.timelog"), "1");
  EXPECT_EQ(Get("debug.zq.dump.path"), "/a=b#c");
  // Get would answer "" whether or not the line was taken, so find is needed to show that a name
  // with nothing after '=' is stored.
  EXPECT_NE(__system_property_find("debug.zq.watermark"), nullptr);
  // This comment line holds an '=', so a parser that looked for '#' before trimming the blanks
  // would store it under this name.
  EXPECT_EQ(__system_property_find("# indented comment"), nullptr);
  EXPECT_EQ(__system_property_find("no equals sign"), nullptr);
  EXPECT_FALSE(zq_platform::LoadPropertiesFile(dir.File("missing.txt")));
}

TEST_F(PropertyStoreTest, ScopedPropertyRestoresValueOrAbsence) {
  zq_platform::SetProperty("a", "before");
  {
    zqtest::ScopedProperty a("a", "inside");
    zqtest::ScopedProperty b("b", "new");
    EXPECT_EQ(Get("a"), "inside");
    EXPECT_EQ(Get("b"), "new");
    {
      // A nullopt makes the property absent for the inner scope, and its end brings back "inside",
      // the value in force when that scope began.
      zqtest::ScopedProperty cleared("a", std::nullopt);
      EXPECT_EQ(__system_property_find("a"), nullptr);
    }
    EXPECT_EQ(Get("a"), "inside");
    // Set changes the value within the scope but not what is restored: the outer scope still ends
    // with "before", not with "inside" or "changed".
    a.Set("changed");
  }
  EXPECT_EQ(Get("a"), "before");
  EXPECT_EQ(__system_property_find("b"), nullptr);
}

TEST_F(PropertyStoreTest, ConcurrentSetAndGet) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads share two names: threads 0 and 2 work on "p0", 1 and 3 on "p1", so sets,
      // reads and clears of one entry overlap.
      const std::string name = "p" + std::to_string(t % 2);
      char value[PROP_VALUE_MAX];
      for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 89 and each thread writes its own letter. The values read are not
        // checked, since any thread sharing the name may have written last; the test asks that the
        // calls survive the overlap.
        zq_platform::SetProperty(name, std::string(static_cast<size_t>(i % 90), 'a' + t));
        __system_property_get(name.c_str(), value);
        if (i % 100 == 0) zq_platform::ClearProperty(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

// The store is seeded at load from ZQ_PROPERTIES_FILE: a freshly started copy
// of this executable (the "threadsafe" death-test style re-executes it, with
// this process's environment) finds the file's value before any test code runs.
// Not a fixture test: the fixture would clear the store in the child.
TEST(PropertyStoreDeathTest, SeededAtLoadFromTheEnvironment) {
  zqtest::TempDir dir;
  const std::string path = dir.File("seed.prop");
  std::ofstream(path) << "# seeded at load\ndebug.zq.seeded = yes\n";
  // The variable must be set before the death test starts its child, because the child takes over
  // this environment and reads the file while loading.
  setenv("ZQ_PROPERTIES_FILE", path.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report only through its exit code: 42 if the seeded value was found, 43 if not.
  // The lookup runs in the child, so this process's store stays out of it.
  EXPECT_EXIT(std::exit(Get("debug.zq.seeded") == "yes" ? 42 : 43), ::testing::ExitedWithCode(42),
              "");
  // Style and environment are process-wide, so both are put back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");
  unsetenv("ZQ_PROPERTIES_FILE");
  EXPECT_EQ(__system_property_find("debug.zq.seeded"), nullptr) << "this process was not seeded";
}

// ---- Log capture --------------------------------------------------------------

int PrintV(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Turns variadic arguments into the va_list that __android_log_vprint takes. The format attribute
// on the declaration lets the compiler check the arguments from the fourth on against fmt.
int PrintV(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int result = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

TEST(AndroidLogTest, CaptureRecordsEveryWrite) {
  zq_platform::StartLogCapture();
  EXPECT_GT(__android_log_write(ANDROID_LOG_ERROR, "zqlog", "plain"), 0);
  __android_log_print(ANDROID_LOG_DEBUG, "zqlog/rt", "print %d %s", 5, "x");
  // The 3000-character argument shows that a long line is formatted and captured whole.
  PrintV(ANDROID_LOG_INFO, "v", "vprint %s", std::string(3000, 'L').c_str());
  // A null tag and a null text are recorded as empty strings; the write is not dropped, hence four
  // records below.
  __android_log_write(ANDROID_LOG_WARN, nullptr, nullptr);
  zq_platform::StopLogCapture();
  // Stopping ends the recording but keeps what is held: this write is missing from the records,
  // while the four before it can still be taken.
  __android_log_write(ANDROID_LOG_ERROR, "zqlog", "after stop");

  const std::vector<zq_platform::LogRecord> records = zq_platform::TakeCapturedLogs();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(records[0].tag, "zqlog");
  EXPECT_EQ(records[0].text, "plain");
  EXPECT_EQ(records[1].priority, ANDROID_LOG_DEBUG);
  EXPECT_EQ(records[1].text, "print 5 x");
  EXPECT_EQ(records[2].text, "vprint " + std::string(3000, 'L'));
  EXPECT_EQ(records[3].tag, "");
  EXPECT_EQ(records[3].text, "");
  EXPECT_TRUE(zq_platform::TakeCapturedLogs().empty()) << "taking forgets";
}

TEST(AndroidLogTest, RestartDropsWhatWasHeld) {
  zq_platform::StartLogCapture();
  __android_log_write(ANDROID_LOG_ERROR, "t", "old");
  // A second start without a stop in between empties the held records and goes on capturing.
  zq_platform::StartLogCapture();
  __android_log_write(ANDROID_LOG_ERROR, "t", "new");
  const auto records = zq_platform::TakeCapturedLogs();
  zq_platform::StopLogCapture();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "new");
}

TEST(AndroidLogTest, ScopedLogCaptureFindsByTextPriorityAndTag) {
  zqtest::ScopedLogCapture logs;
  // Both writes carry the same text, so only priority and tag tell them apart. Find answers the
  // first match in order of writing, and a priority of -1 matches any.
  __android_log_write(ANDROID_LOG_ERROR, "zqlog/rt", "init failed 3");
  __android_log_write(ANDROID_LOG_DEBUG, "zqlog/rt/DofProxy", "init failed 3");
  ASSERT_NE(logs.Find("failed"), nullptr);
  EXPECT_EQ(logs.Find("failed")->priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(logs.Find("failed", ANDROID_LOG_DEBUG)->tag, "zqlog/rt/DofProxy");
  EXPECT_EQ(logs.Find("failed", -1, "zqlog/rt/DofProxy")->priority, ANDROID_LOG_DEBUG);
  EXPECT_EQ(logs.Find("failed", ANDROID_LOG_WARN), nullptr);
  EXPECT_EQ(logs.Find("absent"), nullptr);
  EXPECT_EQ(logs.Count("init"), 2u);
  // Clear forgets the records without ending the capture, so the later write is counted.
  logs.Clear();
  EXPECT_TRUE(logs.Records().empty());
  __android_log_write(ANDROID_LOG_ERROR, "t", "later");
  EXPECT_EQ(logs.Count("later"), 1u);
}

TEST(AndroidLogTest, CaptureFromManyThreads) {
  zqtest::ScopedLogCapture logs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) __android_log_print(ANDROID_LOG_INFO, "mt", "line %d", i);
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads of 500 lines make 2000, so a single record lost or torn between threads shows in the
  // count.
  EXPECT_EQ(logs.Count("line", ANDROID_LOG_INFO, "mt"), 2000u);
}

TEST(AndroidLogTest, EchoToStderrIsOptional) {
  // The setter returns the previous setting, which is kept here and put back at the end because
  // the echo is shared by the whole process.
  const bool before = zq_platform::SetEchoLogToStderr(false);
  ::testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_ERROR, "zqlog", "quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  EXPECT_FALSE(zq_platform::SetEchoLogToStderr(true));
  ::testing::internal::CaptureStderr();
  __android_log_write(ANDROID_LOG_ERROR, "zqlog", "loud");
  __android_log_print(ANDROID_LOG_DEBUG, "zqlog/x", "n=%d\n", 4);
  // An echoed line is the priority letter, the tag and the text. The second message brings its own
  // line end and still gives just one, so a trailing newline is not doubled.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "E/zqlog: loud\nD/zqlog/x: n=4\n");
  EXPECT_TRUE(zq_platform::SetEchoLogToStderr(before));
}

TEST(AndroidLogDeathTest, AssertWritesAndAborts) {
  // With a format, the formatted message is what is expected on stderr; with a null format, as
  // below, the text is built from the condition instead. The process must also die for the check
  // to pass.
  EXPECT_DEATH(__android_log_assert("\"BAD(c)\"", "LOG_TAG", "count %d broken", 3),
               "F/LOG_TAG: count 3 broken");
  EXPECT_DEATH(__android_log_assert("x != 0", "T", nullptr), "F/T: Assertion failed: x != 0");
}

}  // namespace
