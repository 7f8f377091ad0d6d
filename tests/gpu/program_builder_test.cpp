// Program building on the installed driver: source options, build failures,
// the program cache's life cycle in a temporary directory (first and second
// start, version change, damaged and rejected files), the single-program
// builders and the entry points for stored program texts.
#include "gpu/program_builder.h"

#include <android/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_tools/builtin_scrambler.h"
#include "base/platform_utils.h"
#include "build_settings.h"
#include "gpu/opencl_loader.h"
#include "gpu/opencl_utils.h"
#include "gpu/program_cache_file.h"
#include "gpu_test_util.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::opencl::Api;
using zq::program_cache::ReadResult;
using zqtest::DeviceLease;

using Bytes = std::vector<unsigned char>;

// Follows each route to a built program: from source, from a binary, through a cache file, in the
// device's single slot and from stored text. HasSource tells which route was taken, and running
// add_value tells whether the result is usable. The fixture gives each test its own lease and an
// empty directory, so a cache test starts without a file, lets buildWithCache create one or writes
// one itself, and then looks at the program, the log and the file. Programs in the device slot are
// dropped by releaseProgram on the device, the others by safeReleaseProgram.
constexpr char kBrokenSource[] = "__kernel void add_value(__global int* data) { data[0] = ; }";

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// the size or the content.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter content leaves no tail of the old one. The stream closes on
// return, and the file is complete for the next reader.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A file that is replaced by another one normally gets a new inode even when the bytes are equal,
// which a comparison of contents cannot show. 0 stands for a failed stat.
ino_t Inode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Reads the first four bytes, lowest first: 2160 is stored as 70 08 00 00 in hex, and 0x70 + 0x08
// * 256 = 112 + 2048 = 2160. A file too short to hold a version gives -1.
int32_t StoredVersion(const Bytes& file) {
  if (file.size() < 4) return -1;
  return static_cast<int32_t>(file[0] | file[1] << 8 | file[2] << 16 | file[3] << 24);
}

// Whether the program carries its source text (built from source) or not
// (made from a binary).
bool HasSource(cl_program program) {
  size_t size = 0;
  Api().clGetProgramInfo(program, CL_PROGRAM_SOURCE, 0, nullptr, &size);
  // The reported size counts the terminating null, so an empty source text gives at most 1.
  return size > 1;
}

// Works for a program with a single device: one size is asked for, then one pointer to fill. The
// size passed to the second query is that of the pointer array, not of the binary, and the vector
// must already have its full length when the driver writes into it.
Bytes ProgramBinary(cl_program program) {
  size_t size = 0;
  Api().clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
  Bytes binary(size);
  unsigned char* binaries[] = {binary.data()};
  Api().clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(binaries), binaries, nullptr);
  return binary;
}

// Cuts blanks at both ends and keeps those between options. With " -a " first is 1 and the last
// non-blank is 2, so two characters remain. Text of blanks only is handled first, as there is no
// position to start from.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The options the driver reports for the build, without surrounding blanks
// (drivers differ in keeping them).
std::string BuildOptionsOf(GPUDevice* device, cl_program program) {
  // Zeroed, and the query is told one byte less than the real size, so the text stays terminated
  // whatever the driver writes.
  char options[512] = {};
  Api().clGetProgramBuildInfo(program, device->getDevice(), CL_PROGRAM_BUILD_OPTIONS,
                              sizeof(options) - 1, options, nullptr);
  return Trimmed(options);
}

// The files in `dir` (to see that no temporary file stays behind).
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  // The iteration order is unspecified; the comparisons hold because the tests expect one name at
  // most.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Holds what the tests share: a lease taken when the fixture is constructed, the device pointer
// that SetUp copies from it, and a directory of its own. GoogleTest makes a new fixture for each
// test, so no cache file passes from one to the next. A skip or a failed assertion in SetUp keeps
// the test body from running, so the bodies use device_ without a null check.
class ProgramBuilderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (lease_.Absent()) GTEST_SKIP() << "no OpenCL device on this machine";
    ASSERT_NE(lease_.device, nullptr) << "device status " << lease_.status;
    device_ = lease_.device;
  }

  // The program adds correctly (it was built and is usable).
  void ExpectWorks(cl_program program) {
    EXPECT_EQ(zqtest::RunAddValue(device_, program, {1, 20, 300}, 2),
              (std::vector<int>{3, 22, 302}));
  }

  DeviceLease lease_;
  GPUDevice* device_ = nullptr;
  zqtest::TempDir dir_;
};

TEST_F(ProgramBuilderTest, SourceBuildsAlwaysAddTheFastMathFlag) {
  // The flag is appended between blanks unless the options already contain it, at the start or at
  // the end, in which case they stay as they are. Null options count as empty. Both sides are
  // trimmed before comparing, so the outer blanks shown here are not themselves checked.
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, " -cl-fast-relaxed-math "},
      {"-DOFFSET=5", "-DOFFSET=5 -cl-fast-relaxed-math "},
      {"-cl-fast-relaxed-math -DOFFSET=5", "-cl-fast-relaxed-math -DOFFSET=5"},
      {"-DOFFSET=1 -cl-fast-relaxed-math", "-DOFFSET=1 -cl-fast-relaxed-math"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first != nullptr ? c.first : "(null)");
    cl_program program = nullptr;
    ASSERT_EQ(buildWithSource(device_, zqtest::TestKernelSource(), &program, c.first), CL_SUCCESS);
    EXPECT_EQ(BuildOptionsOf(device_, program), Trimmed(c.second));
    ExpectWorks(program);
    safeReleaseProgram(&program);
  }
}

TEST_F(ProgramBuilderTest, AFailedSourceBuildLogsTheBuildLogAndAnswersTheCode) {
  zqtest::ScopedLogCapture logs;
  cl_program program = nullptr;
  // The source lacks the right side of its assignment, so the program object is created and only
  // the compilation fails. That is why a program comes back along with the error code.
  EXPECT_EQ(buildWithSource(device_, kBrokenSource, &program, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_NE(program, nullptr);  // the caller's to release
  EXPECT_NE(logs.Find("error", ANDROID_LOG_ERROR, nullptr), nullptr);
  safeReleaseProgram(&program);
  // A null device is answered with a code of its own, and the variable, emptied by the release
  // above, stays null.
  EXPECT_EQ(buildWithSource(nullptr, zqtest::TestKernelSource(), &program, nullptr),
            CL_INVALID_DEVICE);
  EXPECT_EQ(program, nullptr);
}

TEST_F(ProgramBuilderTest, ABinaryThatCannotMakeAProgramIsNotBuilt) {
  const Bytes garbage(512, 0xA5);
  cl_program program = nullptr;
  zqtest::ScopedLogCapture logs;
  // The creation's own code, not the one a build of no program would give.
  const int result = buildWithBinary(device_, garbage.data(), garbage.size(), &program);
  EXPECT_NE(result, CL_SUCCESS);
  EXPECT_NE(result, CL_INVALID_PROGRAM);
  EXPECT_EQ(program, nullptr);
  EXPECT_NE(logs.Find("buildWithBinary Can not create opencl program\n"), nullptr);
  // The message of the build step is missing, so the function stopped after the failed creation.
  EXPECT_EQ(logs.Find("buildWithBinary clBuildProgram err"), nullptr);
}

TEST_F(ProgramBuilderTest, CacheLifeCycleFirstStartSecondStartAndVersionChange) {
  const std::string path = dir_.File("rt_blur.bin");

  // First start: no file; source build, file written with the version first.
  cl_program program = nullptr;
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 2160, &program, nullptr), 0);
  EXPECT_TRUE(HasSource(program));
  ExpectWorks(program);
  const Bytes first = ReadFile(path);
  EXPECT_EQ(StoredVersion(first), 2160);
  Bytes binary;
  ASSERT_EQ(zq::program_cache::Read(path, 2160, &binary), ReadResult::kOk);
  // What Read hands back is the driver's binary alone, without the version in front and the
  // trailer behind it.
  EXPECT_EQ(binary, ProgramBinary(program));
  safeReleaseProgram(&program);
  // Kept for the second start, to see whether the file was replaced.
  const ino_t inode = Inode(path);

  // Second start: binary build from the file, which stays untouched.
  zqtest::ScopedLogCapture logs;
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 2160, &program, nullptr), 0);
  // A program without source text can only have come from the stored binary, although the source
  // was passed again.
  EXPECT_FALSE(HasSource(program));
  ExpectWorks(program);
  EXPECT_EQ(logs.Find("[build binary program failed"), nullptr);
  EXPECT_EQ(ReadFile(path), first);
  // Equal bytes alone would also fit a rewrite with the same content; the inode shows that no new
  // file took its place.
  EXPECT_EQ(Inode(path), inode);
  safeReleaseProgram(&program);

  // A new program version: source build and rewrite with the new version.
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 2161, &program, nullptr), 0);
  EXPECT_TRUE(HasSource(program));
  ExpectWorks(program);
  EXPECT_EQ(StoredVersion(ReadFile(path)), 2161);
  EXPECT_EQ(zq::program_cache::Read(path, 2161, &binary), ReadResult::kOk);
  // The version must match exactly: a file of 2161 is stale for a request of 2160, even though it
  // is the newer one.
  EXPECT_EQ(zq::program_cache::Read(path, 2160, &binary), ReadResult::kStale);
  safeReleaseProgram(&program);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"rt_blur.bin"});
}

// One way to spoil a cache file. The function gets the good bytes by const reference and returns a
// new vector, so the cases do not build on each other.
struct DamageCase {
  const char* what;
  // Turns a good cache file into the damaged one.
  Bytes (*damage)(const Bytes& good);
  // In the table below, files that hold more than the four version bytes are reported; those of
  // four bytes or fewer are replaced without that message.
  bool reportedDamaged;  // else handled like another version
};

// The cuts follow the file's layout: 4 bytes of version, the binary, then a trailer of 24 bytes,
// so 28 bytes surround the binary.
const DamageCase kDamageCases[] = {
    {"truncated binary",
     [](const Bytes& good) { return Bytes(good.begin(), good.begin() + good.size() / 2); }, true},
    {"corrupted binary",
     [](const Bytes& good) {
       Bytes bad = good;
       // Flips bits in the second half of the binary only. In a file of 1028 bytes the binary
       // fills bytes 4..1003 and the loop changes 504..1003. Version, trailer and length stay
       // right, so the damage shows only in the content.
       for (size_t i = 4 + (bad.size() - 28) / 2; i < bad.size() - 24; ++i) bad[i] ^= 0x5A;
       return bad;
     },
     true},
    {"one byte short", [](const Bytes& good) { return Bytes(good.begin(), good.end() - 1); }, true},
    {"binary without trailer (older layout)",
     [](const Bytes& good) { return Bytes(good.begin(), good.end() - 24); }, true},
    {"version only", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 4); },
     false},
    {"two bytes", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 2); }, false},
    {"empty file", [](const Bytes&) { return Bytes(); }, false},
};

TEST_F(ProgramBuilderTest, DamagedCacheFilesAreRebuiltFromSourceAndRewritten) {
  const std::string path = dir_.File("stereo.bin");
  cl_program program = nullptr;
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 1940, &program, nullptr), 0);
  safeReleaseProgram(&program);
  const Bytes good = ReadFile(path);
  // More than 28 bytes means the binary is not empty. The cases depend on it: good.size() - 28 is
  // unsigned and would wrap for a shorter file, and the cuts would go out of range.
  ASSERT_GT(good.size(), 28u);

  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the good bytes, not from the file the previous round rewrote.
    WriteFile(path, c.damage(good));
    // A new capture per case, so a message from an earlier one cannot satisfy the checks.
    zqtest::ScopedLogCapture logs;
    // The version is the one the file was made with, so in the longer cases only the damage can
    // force the source build.
    ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 1940, &program, nullptr),
              0);
    EXPECT_TRUE(HasSource(program));
    ExpectWorks(program);
    safeReleaseProgram(&program);
    EXPECT_EQ(logs.Find("[program cache file damaged") != nullptr, c.reportedDamaged);
    EXPECT_EQ(logs.Find("[build binary program failed"), nullptr);  // never reached the driver
    Bytes binary;
    // The rebuild must also have repaired the file, or each later start would compile again.
    EXPECT_EQ(zq::program_cache::Read(path, 1940, &binary), ReadResult::kOk);
  }
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"stereo.bin"});
}

TEST_F(ProgramBuilderTest, ABinaryTheDriverRejectsIsRebuiltFromSource) {
  // An intact file whose binary the driver refuses, like one from another GPU.
  const std::string path = dir_.File("rt_blur.bin");
  const Bytes foreign(4096, 0xA5);
  // Write gives the foreign bytes a matching version and trailer, so the file itself reads as good
  // and the refusal comes from the driver.
  ASSERT_TRUE(zq::program_cache::Write(path, 2160, foreign.data(), foreign.size()));
  zqtest::ScopedLogCapture logs;
  cl_program program = nullptr;
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 2160, &program, nullptr), 0);
  EXPECT_NE(logs.Find("[build binary program failed , try again!]", ANDROID_LOG_ERROR), nullptr);
  EXPECT_TRUE(HasSource(program));
  ExpectWorks(program);
  Bytes binary;
  ASSERT_EQ(zq::program_cache::Read(path, 2160, &binary), ReadResult::kOk);
  // The refused binary has been replaced by the one this driver produced, so the next start can
  // use the file.
  EXPECT_EQ(binary, ProgramBinary(program));
  safeReleaseProgram(&program);
}

TEST_F(ProgramBuilderTest, AFailedSourceBuildFailsTheCacheBuildAndWritesNothing) {
  const std::string path = dir_.File("rt_blur.bin");
  zqtest::ScopedLogCapture logs;
  cl_program program = nullptr;
  // The answer is -1 instead of the OpenCL code, and no program is left to the caller, unlike
  // buildWithSource, which hands over the failed one.
  EXPECT_EQ(buildWithCache(device_, path, kBrokenSource, 1, &program, nullptr), -1);
  EXPECT_EQ(program, nullptr);
  EXPECT_NE(logs.Find("[build program failed!]", ANDROID_LOG_ERROR), nullptr);
  // The listing would also show a temporary file left behind by a started write.
  EXPECT_TRUE(Listing(dir_.path()).empty());
}

TEST_F(ProgramBuilderTest, WithoutAUsableCacheFileTheSourceBuildStillServes) {
  cl_program program = nullptr;
  // No path: nothing is written anywhere.
  ASSERT_EQ(buildWithCache(device_, "", zqtest::TestKernelSource(), 1, &program, nullptr), 0);
  ExpectWorks(program);
  safeReleaseProgram(&program);
  // A directory that does not exist: the write is skipped.
  const std::string path = dir_.File("missing/rt_blur.bin");
  ASSERT_EQ(buildWithCache(device_, path, zqtest::TestKernelSource(), 1, &program, nullptr), 0);
  ExpectWorks(program);
  safeReleaseProgram(&program);
  // Directories are listed too, so this also shows that the missing one was not created.
  EXPECT_TRUE(Listing(dir_.path()).empty());
}

TEST_F(ProgramBuilderTest, SingleProgramBuildersKeepTheirProgramInTheDeviceSlot) {
  zqtest::LogLevelScope debug(3);
  zqtest::ScopedLogCapture logs;
  cl_program first = nullptr;
  ASSERT_EQ(buildWithSourceUsingOneProgram(device_, zqtest::TestKernelSource(), &first), 0);
  ExpectWorks(first);
  cl_program again = nullptr;
  // The broken source goes unnoticed because the filled slot answers first: the text is not
  // compiled and the earlier program comes back.
  EXPECT_EQ(buildWithSourceUsingOneProgram(device_, kBrokenSource, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_NE(logs.Find("buildWithSourceUsingOneProgram no need to build program again"), nullptr);
  // The binary builder finds the same slot.
  const Bytes binary = ProgramBinary(first);
  EXPECT_EQ(buildWithBinaryWithOneProgram(device_, binary.data(), binary.size(), &again), 0);
  EXPECT_EQ(again, first);

  // Empties the slot. The variables first and again still hold the old pointer and must not be
  // used until they are set anew, which is why the binary was copied out before.
  device_->releaseProgram();
  EXPECT_NE(logs.Find("~clReleaseProgram(m_program)", ANDROID_LOG_ERROR), nullptr);
  cl_program fromBinary = nullptr;
  ASSERT_EQ(buildWithBinaryWithOneProgram(device_, binary.data(), binary.size(), &fromBinary), 0);
  // With the slot empty the binary is really built this time, so the program has no source text.
  EXPECT_FALSE(HasSource(fromBinary));
  ExpectWorks(fromBinary);
  device_->releaseProgram();

  // A binary that makes no program leaves the slot empty for the next try.
  const Bytes garbage(64, 0xA5);
  EXPECT_NE(buildWithBinaryWithOneProgram(device_, garbage.data(), garbage.size(), &again), 0);
  EXPECT_EQ(again, nullptr);
  // Success here depends on the failed attempt having stored nothing in the slot. The program
  // stays with the slot, so the test does not release it through its own variable.
  ASSERT_EQ(buildWithBinaryWithOneProgram(device_, binary.data(), binary.size(), &again), 0);
  EXPECT_NE(again, nullptr);
}

TEST_F(ProgramBuilderTest, StoredProgramTextsAreDescrambledAndBuilt) {
  const std::string text = zqtest::TestKernelSource();
  // Scrambled with the same mask setting that the library uses to undo it, so the text comes out
  // again as written.
  const std::vector<uint8_t> scrambled =
      zq::host::ScrambleText(text, zq::settings::kDescrambleMask);
  constexpr char kName[] = "zq_gpu_test_program.bin";
  // Can be null, as on a host without such a directory. The path is then empty, and the checks
  // below take the other branch.
  const char* storage = zq::GetInternalStorageDir();
  const std::string cachePath =
      storage != nullptr ? zq::program_cache::PathFor(storage, kName) : "";

  cl_program program = buildEmbeddedProgram(device_, kName, scrambled.data(),
                                            static_cast<int32_t>(scrambled.size()), 3);
  ASSERT_NE(program, nullptr);
  ExpectWorks(program);
  safeReleaseProgram(&program);

  // Plain texts pass through the descrambler.
  program =
      buildProgramFromBuffer(device_, kName, reinterpret_cast<const unsigned char*>(text.c_str()),
                             static_cast<int32_t>(text.size()), 4, "-DOFFSET=1");
  // Built as version 4 after the first build's 3, so a cache file left by the first one is stale
  // and this text is compiled itself.
  ASSERT_NE(program, nullptr);
  ExpectWorks(program);
  safeReleaseProgram(&program);

  if (storage == nullptr) {
    // No storage directory: no cache file, and none in the working directory.
    EXPECT_FALSE(Exists(kName));
  } else {
    EXPECT_TRUE(Exists(cachePath));
    // This file lies in the real storage directory and not in the fixture's temporary one, so
    // nothing else would remove it.
    std::remove(cachePath.c_str());
  }

  zqtest::ScopedLogCapture logs;
  const std::vector<uint8_t> broken =
      zq::host::ScrambleText(kBrokenSource, zq::settings::kDescrambleMask);
  // With the cache file removed and another version number, no earlier binary can stand in for the
  // broken text.
  EXPECT_EQ(
      buildEmbeddedProgram(device_, kName, broken.data(), static_cast<int32_t>(broken.size()), 5),
      nullptr);
  EXPECT_NE(logs.Find("build program failed\n", ANDROID_LOG_ERROR), nullptr);
  // No text at all also ends in a null program.
  EXPECT_EQ(buildProgramFromBuffer(device_, kName, nullptr, 0, 5, nullptr), nullptr);
  if (storage != nullptr) std::remove(cachePath.c_str());
}

TEST(ProgramCachePathTest, OnlyPlainNamesUnderADirectory) {
  // Directory and name are joined with exactly one slash, whether or not the directory ends in
  // one. A null or empty directory, an empty name, a dot name or a name with a slash gives an
  // empty path, which buildWithCache takes as a build without a cache file. Names therefore cannot
  // lead out of the directory or into a subdirectory.
  const struct {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"/data/misc/camera", "rt_blur.bin", "/data/misc/camera/rt_blur.bin"},
      {"/data/misc/camera/", "stereo.bin", "/data/misc/camera/stereo.bin"},
      {nullptr, "rt_blur.bin", ""},
      {"", "rt_blur.bin", ""},
      {"/data/misc/camera", "", ""},
      {"/data/misc/camera", "..", ""},
      {"/data/misc/camera", ".", ""},
      {"/data/misc/camera", "../rt_blur.bin", ""},
      {"/data/misc/camera", "sub/rt_blur.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir != nullptr ? c.dir : "(null)") + " + " + c.name);
    EXPECT_EQ(zq::program_cache::PathFor(c.dir, c.name), c.path);
  }
}

}  // namespace
