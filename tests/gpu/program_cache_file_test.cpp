// The program cache file on hand-made files: the version first, the trailer
// (magic, length, digest) that tells a whole file from a damaged one, the size
// bound, and replacement through a temporary file.
#include "gpu/program_cache_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using zq::program_cache::ReadResult;
using Bytes = std::vector<unsigned char>;

// Reads a file's raw bytes. A file that cannot be opened gives an empty vector and no error, so
// callers compare the result with the bytes they expect.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the bytes on disk exactly as given, past Write, which would add a matching trailer. The
// truncation matters because the cases reuse one path, and the stream closes on return, so a later
// Read finds the whole content.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Holds a zero in the middle and 0xFF at the end, so treating the binary as text would show in the
// comparisons.
const Bytes kBinary = {'b', 'i', 'n', 0, 1, 2, 3, 0xFF};

struct FileCase {
  const char* what;
  // A plain function pointer; the lambdas convert to it because they capture nothing.
  Bytes (*make)(const Bytes& good);
  ReadResult result;
};

// In the good file of 36 bytes the version takes bytes 0 to 3, the binary 4 to 11 and the trailer
// 12 to 35. Another version, or nothing behind the version, counts as stale; the right version
// with a trailer that does not fit counts as damaged.
const FileCase kCases[] = {
    {"as written", [](const Bytes& good) { return good; }, ReadResult::kOk},
    {"empty", [](const Bytes&) { return Bytes(); }, ReadResult::kStale},
    {"three bytes", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 3); },
     ReadResult::kStale},
    {"version only", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 4); },
     ReadResult::kStale},
    {"other version",
     [](const Bytes& good) {
       Bytes bad = good;
       // The low byte 0x70 becomes 0x71, so the version reads 2161 while the rest stays whole.
       bad[0] ^= 1;
       return bad;
     },
     ReadResult::kStale},
    {"trailer cut", [](const Bytes& good) { return Bytes(good.begin(), good.end() - 1); },
     ReadResult::kDamaged},
    {"no trailer", [](const Bytes& good) { return Bytes(good.begin(), good.end() - 24); },
     ReadResult::kDamaged},
    {"byte appended",
     [](const Bytes& good) {
       Bytes bad = good;
       bad.push_back(0);
       return bad;
     },
     ReadResult::kDamaged},
    {"binary byte changed",
     [](const Bytes& good) {
       Bytes bad = good;
       // Byte 6 is the third byte of the binary. The length still fits, so the digest has to tell.
       bad[6] ^= 0x40;
       return bad;
     },
     ReadResult::kDamaged},
    {"magic changed",
     [](const Bytes& good) {
       Bytes bad = good;
       bad[4 + 8] = 'X';
       return bad;
     },
     ReadResult::kDamaged},
    {"length changed",
     [](const Bytes& good) {
       Bytes bad = good;
       bad[4 + 8 + 4] ^= 1;
       return bad;
     },
     ReadResult::kDamaged},
    {"digest changed",
     [](const Bytes& good) {
       Bytes bad = good;
       bad.back() ^= 1;
       return bad;
     },
     ReadResult::kDamaged},
};

TEST(ProgramCacheFileTest, TellsWholeFilesFromStaleAndDamagedOnes) {
  zqtest::TempDir dir;
  const std::string path = dir.File("rt_blur.bin");
  ASSERT_TRUE(zq::program_cache::Write(path, 2160, kBinary.data(), kBinary.size()));
  const Bytes good = ReadFile(path);
  // 4 + 8 + 24 = 36. The offsets in kCases rest on this layout, so the test stops here if it
  // differs.
  ASSERT_EQ(good.size(), 4 + kBinary.size() + 24);
  // The version leads, little-endian: 2160 = 0x870.
  EXPECT_EQ(Bytes(good.begin(), good.begin() + 4), (Bytes{0x70, 0x08, 0, 0}));
  EXPECT_EQ(Bytes(good.begin() + 4, good.begin() + 4 + kBinary.size()), kBinary);

  for (const FileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.make(good));
    // A leftover value, so the comparison below proves that a refused read also empties the
    // output.
    Bytes binary = {42};
    EXPECT_EQ(zq::program_cache::Read(path, 2160, &binary), c.result);
    EXPECT_EQ(binary, c.result == ReadResult::kOk ? kBinary : Bytes());
  }
  Bytes binary;
  EXPECT_EQ(zq::program_cache::Read(dir.File("missing.bin"), 2160, &binary), ReadResult::kMissing);
  EXPECT_EQ(zq::program_cache::Read("", 2160, &binary), ReadResult::kMissing);
}

TEST(ProgramCacheFileTest, FilesBeyondTheSizeBoundAreNotRead) {
  zqtest::TempDir dir;
  const std::string path = dir.File("stereo.bin");
  ASSERT_TRUE(zq::program_cache::Write(path, 1940, kBinary.data(), kBinary.size()));
  // A sparse file past the bound, with the right version in front.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(zq::program_cache::kMaxBinarySize + 64)), 0);
  Bytes binary;
  // The 64 extra bytes exceed the 28 of version and trailer, so even the largest allowed binary
  // could not explain this size.
  EXPECT_EQ(zq::program_cache::Read(path, 1940, &binary), ReadResult::kDamaged);
  // The version is judged ahead of the size: an oversized file of another version is stale, not
  // damaged.
  EXPECT_EQ(zq::program_cache::Read(path, 1941, &binary), ReadResult::kStale);
  EXPECT_TRUE(binary.empty());
}

TEST(ProgramCacheFileTest, WritesReplaceTheFileInOneStepOrNotAtAll) {
  zqtest::TempDir dir;
  const std::string path = dir.File("rt_blur.bin");
  ASSERT_TRUE(zq::program_cache::Write(path, 1, kBinary.data(), kBinary.size()));
  const Bytes fresh = {7, 7, 7};
  // Three bytes replace eight, so a tail left from the longer file would make the next read fail.
  ASSERT_TRUE(zq::program_cache::Write(path, 2, fresh.data(), fresh.size()));
  Bytes binary;
  EXPECT_EQ(zq::program_cache::Read(path, 2, &binary), ReadResult::kOk);
  EXPECT_EQ(binary, fresh);

  // Refused writes leave the old file as it was.
  const Bytes before = ReadFile(path);
  EXPECT_FALSE(zq::program_cache::Write(path, 3, nullptr, 4));
  EXPECT_FALSE(zq::program_cache::Write(path, 3, fresh.data(), 0));
  // The parent folder does not exist, and Write does not create it.
  EXPECT_FALSE(
      zq::program_cache::Write(dir.File("missing/rt_blur.bin"), 3, fresh.data(), fresh.size()));
  EXPECT_EQ(ReadFile(path), before);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"rt_blur.bin"});  // no temporary file left
}

TEST(ProgramCacheFileTest, ReplacementKeepsPermissionsAndSymbolicLinks) {
  zqtest::TempDir dir;
  const std::string real = dir.File("cache/rt_blur.bin");
  const std::string link = dir.File("rt_blur.bin");
  ASSERT_EQ(mkdir(dir.File("cache").c_str(), 0700), 0);
  ASSERT_TRUE(zq::program_cache::Write(real, 1, kBinary.data(), kBinary.size()));
  // Set after the first write, so the mode can only survive if the replacement takes it over from
  // the old file.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const Bytes fresh = {9, 9};
  ASSERT_TRUE(zq::program_cache::Write(link, 2, fresh.data(), fresh.size()));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it; a rename onto the link's own path
  // would have left a regular file here.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  Bytes binary;
  // Read through the real path, to prove that the new content reached the link's target.
  EXPECT_EQ(zq::program_cache::Read(real, 2, &binary), ReadResult::kOk);
  EXPECT_EQ(binary, fresh);
}

}  // namespace
