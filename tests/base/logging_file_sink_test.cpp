// The log-file sink. Its location is fixed for the life of a process at the
// first file line, so every case that writes a file runs in a forked child and
// the parent reads the file afterwards; the parent itself never opens one.

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/logging_fixture.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

using zqtest::ChildExpect;
using zqtest::LoggingTest;
using zqtest::ReadFileText;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;
using zqtest::TempDir;

// Cases that write a file pair a child with a parent: the child sets the file property or calls
// SetLogFileSink, logs, and leaves through InChild; the parent then reads the file with
// ReadFileText and compares it with FileLine patterns. TempDir objects are created before the
// fork, so both processes use the same path. A failed ChildExpect ends the child with status 1,
// which EXPECT_EXIT turns into a failure of the test. Cases that call CheckLogFilePath, or log to
// a missing directory, stay in the parent and compare its captured standard output.
constexpr char kLogFile[] = "persist.vendor.zq.log.tofile";

// Runs `body` in a forked child that must end with status 0.
template <typename Body>
void InChild(Body body) {
  // _exit skips stdio flushing, hence the explicit fflush. It also skips the destructors of
  // objects that belong to the parent's stack, so a TempDir captured by reference is not destroyed
  // in the child while the parent still needs it.
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// getline drops the newlines, and a final one adds no extra entry: "a\nb\n" gives two lines. Empty
// text, which is also what ReadFileText returns for an absent file, gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[MM-DD hh:mm:ss.uuuuuu: <pid> <tid>:<level>/ <tag>] <text>"
std::regex FileLine(const std::string& level, const std::string& tag, const std::string& text) {
  // The three arguments go into the pattern unescaped, so a caller must escape regex characters in
  // them or, as for the payload line below, use them on purpose.
  return std::regex("\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}: \\d+ \\d+:" + level + "/ " +
                    tag + "\\] " + text);
}

using LogFileTest = LoggingTest;

TEST_F(LogFileTest, DirectoryWithTrailingSlashGetsDebugLog) {
  TempDir dir;
  InChild([&] {
    ScopedProperty file(kLogFile, dir.path() + "/");
    zq::logging::SetLogModuleName("rt");
    ZQ_LOGE("DofProxy", "first %d", 1);
    ZQ_LOGW("DofProxy", "suppressed");
    ZQ_LOGE("", "second");
  });
  // The stored path is "<dir>//debug.log", which names the same file.
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("debug.log")));
  // The warning is below the default level 6, so two of the three messages remain. This is an
  // ASSERT because the next checks index the vector.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], FileLine("E", "zqlog/rt/DofProxy", "first 1")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], FileLine("E", "zqlog/rt", "second"))) << lines[1];
}

TEST_F(LogFileTest, DirectoryWithoutTrailingSlashGetsDebugLog) {
  TempDir dir;
  InChild([&] {
    // With no slash to mark it as a directory, the path must be recognised as one because it
    // exists; otherwise it would be taken for the log file itself.
    ScopedProperty file(kLogFile, dir.path());
    ZQ_LOGE("", "into the directory");
  });
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("debug.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], FileLine("E", "zqlog", "into the directory")));
}

TEST_F(LogFileTest, FilePathIsAppendedTo) {
  TempDir dir;
  const std::string path = dir.File("mine.log");
  { std::ofstream(path) << "earlier line\n"; }
  InChild([&] {
    ScopedProperty file(kLogFile, path);
    ZQ_LOGE("MecpDecode", "multi\nline");
  });
  const std::string text = ReadFileText(path);
  // rfind with start position 0 tests for a prefix: the line written before the child ran must
  // still come first.
  ASSERT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
  // "earlier line\n" is 13 characters, so the rest is what the child appended. It is matched
  // unsplit because the message contains a newline, which also puts the closing newline into the
  // pattern.
  EXPECT_TRUE(std::regex_match(text.substr(13), FileLine("E", "zqlog/MecpDecode", "multi\nline\n")))
      << text;
  EXPECT_EQ(ReadFileText(dir.File("debug.log")), "");
}

TEST_F(LogFileTest, LevelTextsOfEverySeverity) {
  TempDir dir;
  InChild([&] {
    ScopedProperty file(kLogFile, dir.path() + "/");
    ScopedProperty level("debug.zq.log.level", "0");
    // Level 0 lets all of these through. Severity 7 is left out because it aborts the process.
    for (int severity : {0, 1, 2, 3, 4, 5, 6, 8}) ZQ_LOG(severity, "", "severity %d", severity);
  });
  // The file has its own level texts: 0 and 1 give U followed by the negated severity, and 8 gives
  // a bare U, where the standard-error sink writes O, O and S.
  const char* expected[] = {"U0", "U-1", "V", "D", "I", "W", "E", "U"};
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("debug.log")));
  ASSERT_EQ(lines.size(), 8u);
  int severities[] = {0, 1, 2, 3, 4, 5, 6, 8};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(std::regex_match(
        lines[i], FileLine(expected[i], "zqlog", "severity " + std::to_string(severities[i]))));
  }
}

TEST_F(LogFileTest, FrozenLocationIsKept) {
  TempDir dir;
  TempDir other;
  InChild([&] {
    ScopedProperty file(kLogFile, dir.path() + "/");
    // The freeze copies the path before any message has opened the file, so neither the new value
    // nor the removal of the property may move the output.
    zq::logging::FreezeLogConfig();
    file.Set(other.path() + "/");
    ZQ_LOGE("", "frozen");
    file.Set(std::nullopt);
    ZQ_LOGE("", "still there");
  });
  EXPECT_EQ(Lines(ReadFileText(dir.File("debug.log"))).size(), 2u);
  EXPECT_EQ(ReadFileText(other.File("debug.log")), "");
}

TEST_F(LogFileTest, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  InChild([&] {
    ScopedProperty file(kLogFile, dir.path() + "/");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesEach; ++i) ZQ_LOGE("T", "thread %d line %d %s", t, i, "payload");
      });
    }
    // The join has to finish before InChild calls _exit, which would cut off threads that are
    // still writing.
    for (auto& thread : threads) thread.join();
  });
  const std::vector<std::string> lines = Lines(ReadFileText(dir.File("debug.log")));
  // A lost line or an extra break shows up in this count of 4 * 200 = 800; interleaved text shows
  // up in the pattern check below.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  const std::regex line = FileLine("E", "zqlog/T", "thread \\d line \\d+ payload");
  for (const std::string& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

// Locations that cannot be used print on standard output at every message and
// open nothing, so these run in the parent.
TEST_F(LogFileTest, FileInAMissingDirectoryIsReportedOnStdout) {
  TempDir dir;
  const std::string path = dir.path() + "/missing/debug.log";
  ScopedProperty file(kLogFile, path);
  ScopedLogCapture logs;
  ::testing::internal::CaptureStdout();
  ZQ_LOGE("", "one");
  ZQ_LOGE("", "two");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The message names both the path and its directory part, which keeps its trailing slash. It is
  // expected twice because a failed check is not remembered: the second message tries the location
  // again.
  const std::string message =
      "file(" + path + "), dir(" + dir.path() + "/missing/) is not accessable!\n";
  EXPECT_EQ(out, message + message);
  EXPECT_EQ(logs.Records().size(), 2u) << "the Android sink is unaffected";
  struct stat info;
  EXPECT_NE(stat((dir.path() + "/missing").c_str(), &info), 0);
}

TEST_F(LogFileTest, MissingDirectoryIsReportedOnStdout) {
  TempDir dir;
  const std::string path = dir.path() + "/missing/";
  ScopedProperty file(kLogFile, path);
  bool isDirectory = false;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(zq::logging::CheckLogFilePath(&isDirectory));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "dir: " + path + " is not accessable! \n");
  // The trailing slash alone marks a directory, even one that does not exist, and the flag is set
  // although the call returns false.
  EXPECT_TRUE(isDirectory);
}

TEST_F(LogFileTest, CheckLogFilePathTellsFileFromDirectory) {
  TempDir dir;
  ScopedProperty file(kLogFile, dir.path());
  bool isDirectory = false;
  EXPECT_TRUE(zq::logging::CheckLogFilePath(&isDirectory));
  EXPECT_TRUE(isDirectory);
  // x.log does not exist yet; an existing parent directory is enough for the path to be accepted
  // as a file.
  file.Set(dir.File("x.log"));
  EXPECT_TRUE(zq::logging::CheckLogFilePath(&isDirectory));
  EXPECT_FALSE(isDirectory);
  // The value is two quote characters, the same text a freeze without a file property stores, and
  // it counts as no location.
  file.Set("\"\"");
  EXPECT_FALSE(zq::logging::CheckLogFilePath(&isDirectory));
}

// ---- SetLogFileSink and CloseLogFile (no component calls them) -----------------

TEST_F(LogFileTest, ForcedSinkReplacesOrKeepsTheFile) {
  TempDir dir;
  const std::string path = dir.File("forced.log");
  { std::ofstream(path) << "old\n"; }
  InChild([&] {
    // The first field is a bit set: 3 asks for the file (bit 0) and the Android log (bit 1). With
    // both trailing fields 0 the old content is discarded; with both 1, as in the second child, it
    // is kept.
    const zq::logging::LogFileSinkConfig replace{3, path.c_str(), 0, 0};
    ChildExpect(zq::logging::SetLogFileSink(&replace), "SetLogFileSink opens the file");
    ZQ_LOGE("", "after replace");
  });
  std::vector<std::string> lines = Lines(ReadFileText(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], FileLine("E", "zqlog", "after replace")));

  InChild([&] {
    const zq::logging::LogFileSinkConfig keep{3, path.c_str(), 1, 1};
    ChildExpect(zq::logging::SetLogFileSink(&keep), "SetLogFileSink opens the file");
    ZQ_LOGE("", "kept");
    // Closing does not switch the sink off. The next message reopens the file and appends, so it
    // ends with "after replace", "kept" and "reopened".
    zq::logging::CloseLogFile();
    ZQ_LOGE("", "reopened");
  });
  lines = Lines(ReadFileText(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[1], FileLine("E", "zqlog", "kept")));
  EXPECT_TRUE(std::regex_match(lines[2], FileLine("E", "zqlog", "reopened")));
}

TEST_F(LogFileTest, SinkFlagsSwitchTheAndroidLog) {
  TempDir dir;
  const std::string path = dir.File("only.log");
  InChild([&] {
    ScopedLogCapture logs;
    const zq::logging::LogFileSinkConfig fileOnly{1, path.c_str(), 0, 0};
    ChildExpect(zq::logging::SetLogFileSink(&fileOnly), "SetLogFileSink opens the file");
    ZQ_LOGE("", "file only");
    ChildExpect(logs.Records().empty(), "bit 1 clear: no Android log write");
    // With bit 0 clear no file is wanted, so the null path is acceptable and the call still
    // returns true.
    const zq::logging::LogFileSinkConfig androidOnly{2, nullptr, 0, 0};
    ChildExpect(zq::logging::SetLogFileSink(&androidOnly), "bit 0 clear answers true");
    ZQ_LOGE("", "android only");
    ChildExpect(logs.Count("android only") == 1, "bit 1 set: Android log written");
  });
  const std::vector<std::string> lines = Lines(ReadFileText(path));
  // One line proves that the second configuration also stopped writes to the file opened by the
  // first.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], FileLine("E", "zqlog", "file only")));
}

TEST_F(LogFileTest, ForcedSinkInAMissingDirectoryFails) {
  TempDir dir;
  InChild([&] {
    const std::string path = dir.path() + "/missing/x.log";
    const zq::logging::LogFileSinkConfig config{3, path.c_str(), 0, 0};
    ChildExpect(!zq::logging::SetLogFileSink(&config), "the open fails");
    ZQ_LOGE("", "nowhere");  // retried quietly, nothing written
  });
  EXPECT_FALSE(std::ifstream(dir.path() + "/missing/x.log").good());
}

}  // namespace
