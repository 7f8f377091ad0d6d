// Tags, levels, properties, the freeze, truncation and the standard-error sink.

#include "base/logging.h"

#include <sys/types.h>
#include <unistd.h>

#include <cwchar>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/logging_fixture.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::logging::FormatLogText;
using zq::logging::GetLogLevel;
using zq::logging::LogMessage;
using zqtest::LoggingTest;
using zqtest::ScopedEnv;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// Sets properties, environment variables and the module name, sends messages through the macros or
// LogMessage, and compares the tag, priority and text that ScopedLogCapture recorded or StderrOf
// collected. The level, time-log switch and file path come from properties until FreezeLogConfig
// takes a snapshot; UnfreezeLogConfig drops it along with the cached level. LoggingTest calls the
// unfreeze before and after each case because this state belongs to the whole process. A
// LogMessage emits when it is destroyed, so cases that stream into one close its scope before they
// look at the records. Fatal messages run in death-test children.
constexpr char kDebugLevel[] = "debug.zq.log.level";
constexpr char kPersistLevel[] = "persist.zq.log.level";
constexpr char kDebugTimeLog[] = "debug.zq.timelog";
constexpr char kPersistTimeLog[] = "persist.zq.timelog";
constexpr char kLogFile[] = "persist.vendor.zq.log.tofile";

// ---- Android tag ----------------------------------------------------------

struct TagCase {
  const char* module;
  const char* callTag;
  const char* expected;
};

class LogTagTest : public LoggingTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(LogTagTest, BothConstructorFormsBuildTheTag) {
  const TagCase& c = GetParam();
  // The module name is process-wide and must be set before the messages, as it becomes part of
  // their tags. The fixture's TearDown clears it again.
  zq::logging::SetLogModuleName(c.module);
  ScopedLogCapture logs;
  ZQ_LOGE(c.callTag, "literal tag %d", 1);
  // The std::string tag selects a different constructor from the literal above; both must build
  // the same tag.
  ZQ_LOGE(std::string(c.callTag), "string tag %d", 2);

  const auto& records = logs.Records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.tag, c.expected);
    EXPECT_EQ(r.priority, 6);
  }
  EXPECT_EQ(records[0].text, "literal tag 1");
  EXPECT_EQ(records[1].text, "string tag 2");
}

// An empty part disappears together with its slash, so no row expects "zqlog/" or a double slash.
INSTANTIATE_TEST_SUITE_P(Forms, LogTagTest,
                         ::testing::Values(TagCase{"", "", "zqlog"},
                                           TagCase{"", "DofProxy", "zqlog/DofProxy"},
                                           TagCase{"rt", "", "zqlog/rt"},
                                           TagCase{"rt", "DofProxy", "zqlog/rt/DofProxy"}));

TEST_F(LoggingTest, ModuleNameIsKeptAndCopied) {
  EXPECT_EQ(zq::logging::GetLogModuleName(), "");
  zq::logging::SetLogModuleName("rt");
  EXPECT_EQ(zq::logging::GetLogModuleName(), "rt");
  // Setting the name it already has must leave it intact.
  zq::logging::SetLogModuleName("rt");
  EXPECT_EQ(zq::logging::GetLogModuleName(), "rt");
}

// ---- Level and properties ---------------------------------------------------

TEST_F(LoggingTest, DefaultLevelSuppressesWarningsAndWritesErrors) {
  EXPECT_EQ(GetLogLevel(), 6);
  ScopedLogCapture logs;
  int evaluated = 0;
  ZQ_LOGW("", "warning %d", ++evaluated);
  ZQ_LOGE("", "error %d", 7);
  EXPECT_EQ(evaluated, 0) << "a suppressed message must not evaluate its arguments";
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "error 7");
}

// For both properties nullopt means not set at all, while "" means set to an empty value. The rows
// show that the two lead to the same level.
struct LevelCase {
  std::optional<std::string> debug;
  std::optional<std::string> persist;
  int expected;
};

class LogLevelPropertyTest : public LoggingTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelPropertyTest, ReadsDebugThenPersist) {
  const LevelCase& c = GetParam();
  ScopedProperty debug(kDebugLevel, c.debug);
  ScopedProperty persist(kPersistLevel, c.persist);
  EXPECT_EQ(GetLogLevel(), c.expected);
}

// The number is taken without a range check, so 12345678 and -3 become the level as they stand.
// Parsing stops at the first character that is no digit, which makes "2x" 2. The length limit is 8
// characters.
INSTANTIATE_TEST_SUITE_P(
    Rules, LogLevelPropertyTest,
    ::testing::Values(LevelCase{std::nullopt, std::nullopt, 6}, LevelCase{"3", std::nullopt, 3},
                      LevelCase{std::nullopt, "4", 4}, LevelCase{"3", "4", 3},  // debug wins
                      LevelCase{"", "4", 4},  // empty debug falls through
                      LevelCase{"", "", 6},
                      LevelCase{"123456789", std::nullopt, 6},  // 9 characters: default
                      LevelCase{"123456789", "2", 6},  // a long debug value does not fall through
                      LevelCase{"12345678", std::nullopt, 12345678},
                      LevelCase{"abc", std::nullopt, 0},  // not a number: 0, everything passes
                      LevelCase{"2x", std::nullopt, 2}, LevelCase{"-3", std::nullopt, -3}));

TEST_F(LoggingTest, LevelFromPropertyStaysCachedAfterThePropertyGoes) {
  {
    ScopedProperty debug(kDebugLevel, "3");
    // This read is needed: it is what puts 3 into the cache. Without it the level after the scope
    // would be the default.
    EXPECT_EQ(GetLogLevel(), 3);
  }
  EXPECT_EQ(GetLogLevel(), 3);
  // Unfreezing also resets the cached level, even when nothing was frozen. The fixture relies on
  // this to keep one test's level out of the next.
  zq::logging::UnfreezeLogConfig();
  EXPECT_EQ(GetLogLevel(), 6);
}

TEST_F(LoggingTest, DebugLevelPropertyEnablesDebugMessages) {
  ScopedLogCapture logs;
  ZQ_LOGD("", "hidden");
  // No reload call follows: while unfrozen, the property is looked up again for the next message,
  // so the same macro is silent before this line and writes after it.
  ScopedProperty debug(kDebugLevel, "3");
  ZQ_LOGD("", "shown");
  ZQ_LOGV("", "verbose hidden");
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "shown");
  EXPECT_EQ(logs.Records()[0].priority, 3);
}

TEST_F(LoggingTest, SeverityEightIsWrittenAtEveryLevel) {
  // A message passes when its severity is at least the level, so 8 passes up to level 8, and level
  // 9 below suppresses it.
  for (int level = 1; level <= 8; ++level) {
    SCOPED_TRACE(level);
    ScopedProperty debug(kDebugLevel, std::to_string(level));
    ScopedLogCapture logs;
    ZQ_LOGS("", "<singleton> rtdof ver: %s", "5.0.0");
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].priority, 8);
    EXPECT_EQ(logs.Records()[0].text, "<singleton> rtdof ver: 5.0.0");
  }
  ScopedProperty debug(kDebugLevel, "9");
  ScopedLogCapture logs;
  ZQ_LOGS("", "above every severity");
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(LoggingTest, PriorityOutsideTheAndroidRangeIsMapped) {
  // A level of -5 is needed for the message of severity -1 to pass the level test.
  ScopedProperty debug(kDebugLevel, "-5");
  ScopedLogCapture logs;
  ZQ_LOG(-1, "", "negative");
  ZQ_LOG(9, "", "above");
  ZQ_LOG(0, "", "zero");
  ASSERT_EQ(logs.Records().size(), 3u);
  // Below the range the priority becomes 2, above it 0, and 0 stays 0. RawLog differs: it hands 9
  // on unchanged.
  EXPECT_EQ(logs.Records()[0].priority, 2);
  EXPECT_EQ(logs.Records()[1].priority, 0);
  EXPECT_EQ(logs.Records()[2].priority, 0);
}

struct TimeLogCase {
  std::optional<std::string> debug;
  std::optional<std::string> persist;
  bool expected;
};

class TimeLogPropertyTest : public LoggingTest,
                            public ::testing::WithParamInterface<TimeLogCase> {};

TEST_P(TimeLogPropertyTest, ReadsDebugThenPersist) {
  const TimeLogCase& c = GetParam();
  ScopedProperty debug(kDebugTimeLog, c.debug);
  ScopedProperty persist(kPersistTimeLog, c.persist);
  EXPECT_EQ(zq::logging::IsTimeLogEnabled(), c.expected);
}

// The value counts as a number and nonzero means on, so "7" enables and "abc" reads as 0. A debug
// value of "0" is still a value and hides the persist "1"; an empty one lets it through.
INSTANTIATE_TEST_SUITE_P(Rules, TimeLogPropertyTest,
                         ::testing::Values(TimeLogCase{std::nullopt, std::nullopt, false},
                                           TimeLogCase{"1", std::nullopt, true},
                                           TimeLogCase{"0", "1", false}, TimeLogCase{"", "1", true},
                                           TimeLogCase{std::nullopt, "7", true},
                                           TimeLogCase{"abc", std::nullopt, false}));

TEST_F(LoggingTest, LogFilePathFollowsThePropertyUntilFrozen) {
  EXPECT_EQ(zq::logging::GetLogFilePath(), "");
  ScopedProperty file(kLogFile, "/data/local/tmp/");
  EXPECT_EQ(zq::logging::GetLogFilePath(), "/data/local/tmp/");
  // Unlike the level, the path is not kept once its property is emptied: the next call returns an
  // empty string.
  file.Set("");
  EXPECT_EQ(zq::logging::GetLogFilePath(), "");
}

// ---- Freeze -------------------------------------------------------------------

TEST_F(LoggingTest, FreezeKeepsTheSnapshotWhilePropertiesChange) {
  ScopedProperty level(kDebugLevel, "3");
  ScopedProperty timeLog(kDebugTimeLog, "1");
  ScopedProperty file(kLogFile, "/data/local/tmp/");
  // All three settings are copied here. The steps below first change and then remove the
  // properties, since a lookup that finds a new value and one that finds none could behave
  // differently.
  zq::logging::FreezeLogConfig();

  level.Set("2");
  timeLog.Set("0");
  file.Set("/somewhere/else.log");
  EXPECT_EQ(GetLogLevel(), 3);
  EXPECT_TRUE(zq::logging::IsTimeLogEnabled());
  EXPECT_EQ(zq::logging::GetLogFilePath(), "/data/local/tmp/");

  level.Set(std::nullopt);
  timeLog.Set(std::nullopt);
  file.Set(std::nullopt);
  EXPECT_EQ(GetLogLevel(), 3);
  EXPECT_TRUE(zq::logging::IsTimeLogEnabled());
  EXPECT_EQ(zq::logging::GetLogFilePath(), "/data/local/tmp/");

  // Unfrozen, the properties count again.
  level.Set("2");
  // The level property is set again before the unfreeze and the other two stay removed, so the
  // getters must return one fresh value and two defaults rather than the snapshot.
  zq::logging::UnfreezeLogConfig();
  EXPECT_EQ(GetLogLevel(), 2);
  EXPECT_FALSE(zq::logging::IsTimeLogEnabled());
  EXPECT_EQ(zq::logging::GetLogFilePath(), "");
}

TEST_F(LoggingTest, FreezeWithoutPropertiesGivesDefaults) {
  {
    ScopedProperty level(kDebugLevel, "3");
    EXPECT_EQ(GetLogLevel(), 3);  // cached
  }
  zq::logging::FreezeLogConfig();
  EXPECT_EQ(GetLogLevel(), 6) << "the freeze starts from the default level";
  EXPECT_FALSE(zq::logging::IsTimeLogEnabled());
  // A frozen configuration without a file property holds two quote characters, where the unfrozen
  // path would be empty. CheckLogFilePath must treat this marker as no location.
  EXPECT_EQ(zq::logging::GetLogFilePath(), "\"\"");
  bool isDirectory = false;
  EXPECT_FALSE(zq::logging::CheckLogFilePath(&isDirectory));

  // Set after the freeze, this level of 2 would let the warning through if the property were still
  // read.
  ScopedProperty level(kDebugLevel, "2");
  ScopedLogCapture logs;
  ZQ_LOGW("", "still suppressed");
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(LoggingTest, FreezeReadsPersistPropertiesToo) {
  ScopedProperty level(kPersistLevel, "4");
  ScopedProperty timeLog(kPersistTimeLog, "1");
  zq::logging::FreezeLogConfig();
  EXPECT_EQ(GetLogLevel(), 4);
  EXPECT_TRUE(zq::logging::IsTimeLogEnabled());
}

// ---- Text ---------------------------------------------------------------------

TEST_F(LoggingTest, LongTextIsCutTo9998Characters) {
  std::string text(12000, 'x');
  // The repeating alphabet makes shifted or missing characters visible, which a text of equal
  // letters would hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ScopedLogCapture logs;
  ZQ_LOGE("", "%s", text.c_str());
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, text.substr(0, 9998));
}

TEST_F(LoggingTest, StreamStaysGoodPastTheBuffer) {
  ScopedLogCapture logs;
  {
    LogMessage message(" ", __LINE__, 6);
    // The three pieces make 9990 + 10 + 2 = 10002 characters. With room for 9998, eight of the ten
    // digits fit and "42" is dropped whole.
    message.stream() << std::string(9990, 'a') << "0123456789" << 42;
    // The excess must be discarded without setting an error bit on the stream, so callers can go
    // on writing.
    EXPECT_TRUE(message.stream().good());
  }
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, std::string(9990, 'a') + "01234567");
}

TEST_F(LoggingTest, FormatLogTextHandlesShortLongAndFailedFormats) {
  EXPECT_EQ(FormatLogText("[MAP][%d] %s", 12, "ok"), "[MAP][12] ok");
  // The sizes surround 1024, where the terminating zero decides whether a text fits a buffer of
  // that size: 1023 characters need 1024 bytes, and 1024 need 1025. 5000 is far beyond it.
  for (size_t n : {1023u, 1024u, 1025u, 5000u}) {
    SCOPED_TRACE(n);
    const std::string s(n, 'q');
    EXPECT_EQ(FormatLogText("%s", s.c_str()), s);
  }
  // A wide character that the "C" locale cannot convert makes vsnprintf fail.
  const wchar_t bad[] = {static_cast<wchar_t>(0x4e2d), 0};
  // On failure the result is empty rather than the "x" that precedes the bad character.
  EXPECT_EQ(FormatLogText("x%lsy", bad), "");

  ScopedLogCapture logs;
  ZQ_LOGE("Tag", "x%lsy", bad);
  ASSERT_EQ(logs.Records().size(), 1u) << "a formatting error still emits the message";
  EXPECT_EQ(logs.Records()[0].text, "");
}

TEST_F(LoggingTest, TextStopsAtAnEmbeddedZero) {
  ScopedLogCapture logs;
  ZQ_LOGE("", "%s", std::string("ab\0cd", 5).c_str());
  // Here all five characters reach the constructor, so the cut happens inside the logging code; in
  // the line above, c_str and %s have already ended the text at the zero. The temporary is
  // destroyed at the semicolon, which emits the message.
  LogMessage(" ", __LINE__, 6, "", std::string("ab\0cd", 5));
  ASSERT_EQ(logs.Records().size(), 2u);
  EXPECT_EQ(logs.Records()[0].text, "ab");
  EXPECT_EQ(logs.Records()[1].text, "ab");
}

// ---- Standard error -------------------------------------------------------------

std::string StderrOf(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  // Whatever the body logs must be complete when it returns, as the capture ends right after.
  body();
  return ::testing::internal::GetCapturedStderr();
}

// "%m-%d %H:%M:%S.<microseconds, at least three digits>: <pid> <tid> <letter>/ <tag>] <text>\n"
std::regex StderrLine(const std::string& letter, const std::string& tag, const std::string& text) {
  // The process and thread ids are those of the caller, so the pattern fits only lines logged by
  // the thread that builds it. Letter, tag and text are inserted as regex source, which is why
  // callers escape brackets.
  return std::regex("\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3,6}: " + std::to_string(getpid()) +
                    " " + std::to_string(gettid()) + " " + letter + "/ " + tag + "\\] " + text +
                    "\n");
}

struct EnabledCase {
  std::optional<std::string> value;
  bool writes;
};

class StderrEnabledTest : public LoggingTest, public ::testing::WithParamInterface<EnabledCase> {};

TEST_P(StderrEnabledTest, FollowsZqLogEnabled) {
  // The fixture's own ScopedEnv has already unset the variable; this one sets the case's value and
  // puts the unset state back at the end.
  ScopedEnv enabled("ZQ_LOG_ENABLED", GetParam().value);
  const std::string out = StderrOf([] {
    ZQ_LOGW("", "never, level 6");
    ZQ_LOGE("Tag", "hello");
  });
  if (GetParam().writes) {
    // The letter of an error is wrapped in terminal codes, red before it and reset after it. The
    // double backslash escapes the bracket for the regex.
    EXPECT_TRUE(std::regex_match(out, StderrLine("\x1b\\[31mE\x1b\\[0m", "zqlog/Tag", "hello")))
        << out;
  } else {
    EXPECT_EQ(out, "");
  }
}

// The variable is read as a leading number and enables output when positive: "3x" counts as 3,
// while "abc" and "" count as 0 and -1 stays off.
INSTANTIATE_TEST_SUITE_P(Values, StderrEnabledTest,
                         ::testing::Values(EnabledCase{std::nullopt, false},
                                           EnabledCase{"0", false}, EnabledCase{"-1", false},
                                           EnabledCase{"abc", false}, EnabledCase{"", false},
                                           EnabledCase{"1", true}, EnabledCase{"2", true},
                                           EnabledCase{"3x", true}));

TEST_F(LoggingTest, StderrLineOfANonErrorHasAPlainLetter) {
  ScopedEnv enabled("ZQ_LOG_ENABLED", "1");
  ScopedProperty level(kDebugLevel, "3");
  zq::logging::SetLogModuleName("rt");
  const std::string out = StderrOf([] { ZQ_LOGD("DofProxy", "[enter %s]", "init"); });
  EXPECT_TRUE(std::regex_match(out, StderrLine("D", "zqlog/rt/DofProxy", "\\[enter init\\]")))
      << out;
}

TEST_F(LoggingTest, StderrDropsOneTrailingNewline) {
  ScopedEnv enabled("ZQ_LOG_ENABLED", "1");
  struct {
    const char* text;
    const char* shown;
  } cases[] = {{"abc\n", "abc\n"},
               {"abc", "abc\n"},
               {"abc\n\n", "abc\n\n"},
               {"\n", "\n"},
               {"a\nb", "a\nb\n"}};
  // One trailing newline is removed and one is always written, so "abc" and "abc\n" look alike,
  // "abc\n\n" keeps both of its newlines, and a newline inside the text is untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = StderrOf([&] { ZQ_LOGE("", "%s", c.text); });
    const std::string ending = std::string("zqlog] ") + c.shown;
    // The sizes are unsigned, so a shorter output would make the subtraction below wrap and substr
    // throw. Only the ending is compared because the time at the start varies.
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  }
}

TEST_F(LoggingTest, StderrLettersCoverEverySeverity) {
  struct {
    int severity;
    const char* letter;
  } cases[] = {
      {0, "O"}, {1, "O"}, {2, "V"}, {3, "D"},  {4, "I"},   {5, "W"}, {6, "\x1b\\[31mE\x1b\\[0m"},
      {7, "F"}, {8, "S"}, {9, "U"}, {-1, "U"}, {1000, "U"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    // Calling the writer directly bypasses the level test, the ZQ_LOG_ENABLED switch and the
    // abort, so severity 7 can be checked in this process and -1 needs no lowered level.
    const std::string out =
        StderrOf([&] { zq::logging::WriteLogToStderr(c.severity, "zqlog/T", "text"); });
    EXPECT_TRUE(std::regex_match(out, StderrLine(c.letter, "zqlog/T", "text"))) << out;
  }
}

// ---- Fatal messages ---------------------------------------------------------------

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, SeveritySevenAbortsAfterWriting) {
  // The text must be out before the process dies, because the pattern is matched against the
  // child's standard error. The variable is set in the child, as the sink is off by default.
  EXPECT_DEATH(
      {
        setenv("ZQ_LOG_ENABLED", "1", 1);
        LogMessage(" ", __LINE__, 7, "Tag", "fatal text");
      },
      "F/ zqlog/Tag\\] fatal text");
}

TEST_F(LoggingDeathTest, CheckFailureMessagesAreFatal) {
  // This constructor takes a condition instead of a severity. Streamed text follows the condition
  // after ". ", and the abort comes when the message goes out of scope, once that text is
  // complete.
  EXPECT_DEATH(
      {
        setenv("ZQ_LOG_ENABLED", "1", 1);
        LogMessage message(" ", __LINE__, "width > 0");
        message.stream() << "width " << -1;
      },
      "F/ zqlog\\] Check failed: width > 0\\. width -1");
  // The comparison form puts both operands in brackets after the expression: "a == b" with 1 and 2
  // gives "a == b (1 vs. 2)".
  EXPECT_DEATH(
      {
        setenv("ZQ_LOG_ENABLED", "1", 1);
        LogMessage(" ", __LINE__,
                   zq::logging::CheckOpString(zq::logging::MakeCheckOpString("1", "2", "a == b")));
      },
      "F/ zqlog\\] Check failed: a == b \\(1 vs\\. 2\\)");
}

TEST_F(LoggingTest, CheckOpFormWithAGivenSeverityDoesNotAbort) {
  ScopedLogCapture logs;
  // An explicit severity replaces the fatal default of a failed check, so the test keeps running
  // and can examine the record.
  LogMessage(" ", __LINE__, 6,
             zq::logging::CheckOpString(
                 zq::logging::MakeCheckOpString(std::string("3"), std::string("4"), "w == h")));
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "Check failed: w == h (3 vs. 4)");
  EXPECT_EQ(logs.Records()[0].priority, 6);
}

TEST_F(LoggingTest, MakeCheckOpStringWritesNullOperandsAsNullptr) {
  // The returned string is allocated for the caller, who has to delete it when it is not handed to
  // a CheckOpString. A null operand is printed as the word nullptr.
  std::string* text = zq::logging::MakeCheckOpString(nullptr, "p", "ptr == p");
  EXPECT_EQ(*text, "ptr == p (nullptr vs. p)");
  delete text;
}

}  // namespace
