// Small utilities: rotation table, whole-file reads, the shell runner and the
// process lookup, text splitting.

#include "base/util_tools.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/shell_command.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the marked
// shell gets this process's environment, including the PATH it needs to find sleep.
extern char** environ;

namespace {

using zq::UtilTools;

// ---- GetRotation -------------------------------------------------------------

struct RotationCase {
  int width;
  int height;
  int direction;
  // Entry i belongs to angles[i] in the test below; the two arrays must keep the same order.
  int rotation[4];  // for phone angles 0, 90, 180, 270
};

// Direction and shape (taller than wide, or not) choose a row and the phone angle picks the entry:
// 1080x1920 with direction 0 and angle 90 gives 180. In each shape, direction 1 gives the
// direction 0 value turned by 180 degrees.
TEST(UtilToolsTest, GetRotationFollowsTheTable) {
  const RotationCase cases[] = {
      {1080, 1920, 0, {0, 180, 180, 0}},   {1080, 1920, 1, {180, 0, 0, 180}},
      {1920, 1080, 0, {90, 270, 270, 90}}, {1920, 1080, 1, {270, 90, 90, 270}},
      {1000, 1000, 0, {90, 270, 270, 90}},  // square counts as width >= height
      {1000, 1000, 1, {270, 90, 90, 270}},
  };
  const int angles[4] = {0, 90, 180, 270};
  for (const RotationCase& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " direction " << c.direction
                                      << " angle " << angles[i]);
      EXPECT_EQ(UtilTools::GetRotation(angles[i], cv::Size(c.width, c.height), c.direction),
                c.rotation[i]);
    }
  }
}

TEST(UtilToolsTest, GetRotationRejectsAnglesAndDirections) {
  zqtest::ScopedLogCapture logs;
  // An invalid angle answers 0, which is also a regular rotation, so the error log is what sets it
  // apart. An invalid direction answers -1 instead.
  EXPECT_EQ(UtilTools::GetRotation(45, cv::Size(1920, 1080), 0), 0);
  EXPECT_NE(logs.Find("Phone angle is invalid.", 6, "zqlog/UtilTools"), nullptr);
  // Drops the angle message logged above; otherwise the search after the direction loop would find
  // it.
  logs.Clear();
  for (int direction : {2, -1}) {
    SCOPED_TRACE(direction);
    EXPECT_EQ(UtilTools::GetRotation(90, cv::Size(1920, 1080), direction), -1);
  }
  EXPECT_EQ(logs.Find("Phone angle is invalid."), nullptr);
  // An invalid angle is reported before the direction is looked at.
  EXPECT_EQ(UtilTools::GetRotation(360, cv::Size(1920, 1080), 5), 0);
}

TEST(UtilToolsTest, GetRotationLogsItsArgumentsAtDebugLevel) {
  // Needed before the level is set, so that the new level is taken up. The second call comes after
  // the inner block, when the property has been restored, so that level 3 does not last.
  zq::logging::UnfreezeLogConfig();
  {
    zqtest::ScopedProperty level("debug.zq.log.level", "3");
    zqtest::ScopedLogCapture logs;
    UtilTools::GetRotation(90, cv::Size(1920, 1080), 1);
    EXPECT_NE(
        logs.Find("Get rotation, angle(90), direction(1), size(1920, 1080).", 3, "zqlog/UtilTools"),
        nullptr);
  }
  zq::logging::UnfreezeLogConfig();
}

// ---- ReadFile ----------------------------------------------------------------

TEST(UtilToolsTest, ReadFileReturnsTheWholeFile) {
  zqtest::TempDir dir;
  const std::string path = dir.File("blob.bin");
  // The length is given explicitly because the text starts with a zero byte and would otherwise
  // end there. With the 70000 characters added, the file holds 70005 bytes, among them values that
  // text handling could cut or change.
  std::string bytes("\x00\x01zq\xff", 5);
  bytes += std::string(70000, 'x');
  // The temporary stream is closed at the end of this statement, so the data is on file before
  // ReadFile opens it.
  std::ofstream(path, std::ios::binary) << bytes;

  void* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(zq::ReadFile(path.c_str(), &data, &size));
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), bytes);
  // The caller owns the buffer ReadFile returns and must release it with free, not delete.
  std::free(data);
}

TEST(UtilToolsTest, ReadFileFailuresLogAndLeaveTheOutputsAlone) {
  zqtest::TempDir dir;
  const std::string empty = dir.File("empty.bin");
  std::ofstream(empty, std::ios::binary).close();
  const std::string missing = dir.File("missing.bin");

  const struct {
    const char* what;
    // Points into the strings declared above, which must outlive the table.
    const char* path;
    std::string message;
  } cases[] = {
      {"null path", nullptr, "ReadFile failed, path invalid."},
      {"missing file", missing.c_str(), "Failed to open file: " + missing},
      {"empty file", empty.c_str(), "Read file error: length(0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zqtest::ScopedLogCapture logs;
    // Recognisable values stand in both outputs, so a failing read that writes to either one is
    // noticed. An empty file counts as a failure too.
    void* data = &logs;
    size_t size = 77;
    EXPECT_FALSE(zq::ReadFile(c.path, &data, &size));
    EXPECT_EQ(data, &logs);
    EXPECT_EQ(size, 77u);
    EXPECT_NE(logs.Find(c.message, 6, "zqlog/UtilTools"), nullptr);
  }
}

// ---- Shell runner ------------------------------------------------------------

TEST(ShellCommandTest, RunCollectsTheOutputAndKeepsTheStatus) {
  zq::ShellCommand cmd("seq 1 200; exit 3");
  EXPECT_EQ(cmd.command(), "seq 1 200; exit 3 2>&1");
  // The status is 0 before the command has run, so 0 alone does not show that it ran.
  EXPECT_EQ(cmd.status(), 0);
  const zq::ErrorOr<int32_t> run = zq::RunShellCommand(cmd);
  ASSERT_TRUE(run.ok()) << run.error();
  // A non-zero status is a result, not an error.
  EXPECT_TRUE(WIFEXITED(run.value()));
  // The value is a raw wait status, not the exit code: exit 3 is stored as 768 on Linux and has to
  // be decoded first.
  EXPECT_EQ(WEXITSTATUS(run.value()), 3);
  EXPECT_EQ(cmd.status(), run.value());
  // Far more than one 128-byte read.
  std::string expected;
  // 9 lines of 2 bytes, 90 of 3 and 101 of 4 make 692 bytes, so at least six reads must be joined
  // in order with nothing lost.
  for (int i = 1; i <= 200; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(cmd.output(), expected);
}

TEST(ShellCommandTest, StandardErrorJoinsTheOutput) {
  zq::ShellCommand cmd("ls /zq/no/such/path");
  const zq::ErrorOr<int32_t> run = zq::RunShellCommand(cmd);
  ASSERT_TRUE(run.ok());
  EXPECT_NE(run.value(), 0);
  // Only the path is looked for, since the wording around it depends on the ls in use and its
  // language.
  EXPECT_NE(cmd.output().find("/zq/no/such/path"), std::string::npos);
}

// In a forked child: without free file descriptors popen cannot make its pipe.
void RunWithoutFileDescriptors() {
  // The limit applies to the whole process, which is why this must not run in the test process
  // itself. Descriptors that are already open keep working, so the message can still be written to
  // stderr.
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = 0;
  setrlimit(RLIMIT_NOFILE, &limit);
  zq::ShellCommand cmd("echo hi");
  const zq::ErrorOr<int32_t> run = zq::RunShellCommand(cmd);
  std::fprintf(stderr, "%s\n", run.ok() ? "started" : run.error().c_str());
  // Ends the child at once, without exit handlers or static destructors inherited from the test
  // program. The text is compared exactly as the runner joins it, with nothing between its two
  // halves.
  _exit(!run.ok() && run.error() == "coundn't start popenToo many open files" ? 0 : 1);
}

TEST(ShellCommandTest, StartFailureGivesTheErrorText) {
  EXPECT_EXIT(RunWithoutFileDescriptors(), ::testing::ExitedWithCode(0),
              "coundn't start popenToo many open files");
}

// ---- FindProcessIds ----------------------------------------------------------

// A shell that sleeps under a command line carrying `marker` as its $0.
class MarkedProcess {
 public:
  explicit MarkedProcess(const std::string& marker) {
    // sh -c takes the argument after the script as $0, which puts the marker on the command line.
    // The final ":" keeps the shell from replacing itself with sleep, which would take the marker
    // away.
    std::string sh = "sh", c = "-c", script = "sleep 30; :";
    // posix_spawn wants writable argument pointers, so the texts live in local strings that last
    // until the call is over.
    std::string m = marker;
    char* argv[] = {sh.data(), c.data(), script.data(), m.data(), nullptr};
    // A group of its own, so that the sleep goes with the shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which lets the
    // destructor reach both shell and sleep through -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // Wait until the exec is visible in /proc.
    for (int i = 0; pid_ > 0 && i < 400; ++i) {
      // Before the exec the entry still shows the old command line, so looking up the process too
      // early would miss it. At most 400 tries 5 ms apart are made, about 2 seconds, and then the
      // constructor returns anyway.
      std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(marker) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~MarkedProcess() {
    // Without this check a failed spawn would turn kill(-pid_) into kill(1), and a pid of 0 would
    // signal the test's own group.
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    // Collects the killed shell, so no zombie entry stays in the process table for later lookups.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(FindProcessIdsTest, NameIsOneLiteralArgument) {
  // The test's own pid in the marker keeps test runs on the same machine from finding each other's
  // processes.
  const std::string unique = std::to_string(getpid());
  const struct {
    const char* what;
    std::string marker;  // what the process's command line carries
    std::string name;    // the pattern handed to FindProcessIds
  } cases[] = {
      {"plain", "zq_marked_" + unique, "zq_marked_" + unique},
      // " and $ reach pgrep unchanged: the pattern \$HOME matches a literal
      // "$HOME"; an expanded or unbalanced quote would not.
      {"double quote and dollar", "zq\"q$HOME_" + unique, "zq\"q\\$HOME_" + unique},
      {"single quote", "zq'q_" + unique, "zq'q_" + unique},
      {"backquote and semicolon", "zq`id`;q_" + unique, "zq`id`;q_" + unique},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarkedProcess process(c.marker);
    ASSERT_GT(process.pid(), 0);
    const zq::ErrorOr<std::vector<int32_t>> ids = zq::FindProcessIds(c.name);
    ASSERT_TRUE(ids.ok()) << ids.error();
    // Exactly one id is expected: neither the sleep, whose own command line lacks the marker, nor
    // a process used for the search may appear.
    EXPECT_EQ(ids.value(), std::vector<int32_t>{process.pid()});
  }
}

TEST(FindProcessIdsTest, NoMatchAndBadPatternGiveThePgrepError) {
  const std::string unique = std::to_string(getpid());
  // A name without a match and an unbalanced pattern are different failures for pgrep, but both
  // arrive as the same error text, line break included.
  for (const std::string& name : {"zq_no_such_process_" + unique, std::string("(")}) {
    SCOPED_TRACE(name);
    const zq::ErrorOr<std::vector<int32_t>> ids = zq::FindProcessIds(name);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error(), "pgrep failed\n");
  }
}

// ---- SplitString -------------------------------------------------------------

TEST(SplitStringTest, CutsAtEveryDelimiterKeepingEmptyPieces) {
  // Each character of delimiters cuts on its own, so ";," is not searched as a pair. In the rows
  // with text, n cuts give n + 1 pieces: "a,,b" has two and yields "a", an empty piece and "b".
  const struct {
    std::string text;
    std::string delimiters;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a;b", ";,", {"a", "b"}},
      {"a;b,c", ";,", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a", ""}},
      {",a", ",", {"", "a"}},
      {",", ",", {"", ""}},
      {"a b", ";", {"a b"}},
      {"", ",", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    // The quotes keep leading or trailing blanks and empty texts visible in a failure message.
    SCOPED_TRACE("'" + c.text + "' by '" + c.delimiters + "'");
    EXPECT_EQ(zq::SplitString(c.text, c.delimiters), c.pieces);
  }
}

}  // namespace
