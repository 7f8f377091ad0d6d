// The one-step file replacement: what a committed, an abandoned and a failed
// writer leave on disk, the errno it reports, and several writers racing on
// one path.
#include "base/atomic_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using zq::AtomicFileWriter;

// A path that cannot be opened gives an empty string, so a content check alone cannot tell a
// missing file from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The iteration order is unspecified, so comparing the whole result with a list is only sound for
// a single expected name.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(AtomicFileWriter, CommitReplacesTheFileWithWrittenAndSkippedBytes) {
  zqtest::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteFile(path, "old content that is longer than the new one");
  AtomicFileWriter writer(path);
  ASSERT_TRUE(writer.Open());
  ASSERT_TRUE(writer.Write("ab", 2));
  ASSERT_TRUE(writer.Skip(1000));  // more than one block of zeros
  // Writing after the skip shows that the zeros take up space between the two writes: 2 + 1000 + 1
  // = 1003 bytes in the end.
  ASSERT_TRUE(writer.Write("z", 1));
  // Nothing changes before the commit.
  EXPECT_EQ(ReadFile(path), "old content that is longer than the new one");
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(ReadFile(path), "ab" + std::string(1000, '\0') + "z");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFileWriter, AbandonedWriterLeavesTheOldFileAndNoTemporary) {
  zqtest::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteFile(path, "kept");
  {
    // The inner scope destroys the writer before the final checks, so its destructor is what has
    // to remove the temporary.
    AtomicFileWriter writer(path);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Write("lost", 4));
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u);  // the temporary beside the target
  }
  EXPECT_EQ(ReadFile(path), "kept");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicFileWriter, FailuresReportTheirErrno) {
  // All cases share one directory, so the listing at the end also shows that the failing steps
  // left no file behind.
  zqtest::TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    // When true, the setup commits as well as opens, so the tested step meets a writer that has
    // already finished.
    bool open;  // whether Open is called (and expected to succeed) first
    int step;   // 0 Open, 1 Write, 2 Commit
    int error;
  };
  const Case cases[] = {
      {"empty path", "", false, 0, ENOENT},
      {"missing directory", dir.File("missing/out.bin"), false, 0, ENOENT},
      {"write before open", dir.File("a.bin"), false, 1, EBADF},
      {"commit before open", dir.File("b.bin"), false, 2, EBADF},
      {"commit twice", dir.File("c.bin"), true, 2, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AtomicFileWriter writer(c.path);
    if (c.open) {
      ASSERT_TRUE(writer.Open());
      ASSERT_TRUE(writer.Commit());
    }
    // Starting from true makes a case with a step outside 0 to 2 fail the check below instead of
    // passing unnoticed.
    bool ok = true;
    if (c.step == 0) ok = writer.Open();
    if (c.step == 1) ok = writer.Write("x", 1);
    if (c.step == 2) ok = writer.Commit();
    EXPECT_FALSE(ok);
    EXPECT_EQ(writer.error(), c.error);
  }
  // Only the committed file remains.
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"c.bin"});
}

TEST(AtomicFileWriter, ReplacementKeepsPermissionsAndSymbolicLinks) {
  zqtest::TempDir dir;
  const std::string real = dir.File("real.bin");
  const std::string link = dir.File("link.bin");
  WriteFile(real, "old");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so a match below points
  // to the mode of the old file.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  AtomicFileWriter writer(link);
  ASSERT_TRUE(writer.Open() && writer.Write("new", 3) && writer.Commit());
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the regular file behind
  // it.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(real), "new");

  // A new file gets 0666 less the umask.
  const mode_t oldMask = umask(027);
  AtomicFileWriter fresh(dir.File("fresh.bin"));
  // The outcome is only stored here, because a failing ASSERT returns from the test and would
  // leave the process-wide umask changed. With mask 027 the expected mode is 0666 & ~027 = 0640.
  const bool written = fresh.Open() && fresh.Write("f", 1) && fresh.Commit();
  umask(oldMask);
  ASSERT_TRUE(written);
  ASSERT_EQ(stat(dir.File("fresh.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicFileWriter, ConcurrentWritersOfOnePathLeaveOneWholeFile) {
  zqtest::TempDir dir;
  const std::string path = dir.File("shared.bin");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  constexpr size_t kLength = 4096;
  // Each thread increments only its own element and the vector is never resized, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      // Each thread writes a single letter of its own, thread 2 for example 4096 times 'c', so a
      // mixture of two writers would show in the content.
      const std::string content(kLength, static_cast<char>('a' + t));
      for (int r = 0; r < kRounds; ++r) {
        AtomicFileWriter writer(path);
        if (!(writer.Open() && writer.Write(content.data(), content.size()) && writer.Commit())) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const std::string result = ReadFile(path);
  // Stopping on a wrong size also keeps result[0] below from being taken from an empty string.
  ASSERT_EQ(result.size(), kLength);
  EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);  // one writer's bytes only
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"shared.bin"});
}

}  // namespace
