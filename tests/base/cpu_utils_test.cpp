// Chip identification from cpuinfo texts, the CPU feature table and its
// environment switches (in re-executed children), properties, environment,
// storage directories, the bounded copy, thread priority and affinity.
// The governor setters and BindToBigCores change the machine and are not run.

#include "base/cpu_utils.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/logging_fixture.h"
#include "base/platform_utils.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

using zqtest::ScopedEnv;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;
using zqtest::TempDir;

// Binary mode writes the text byte for byte, so the length on disk equals text.size(), which the
// length checks below depend on. The stream is flushed and closed on return, before the code under
// test opens the path.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Tests that read log messages: every level admitted, configuration unfrozen.
class VerboseTest : public ::testing::Test {
 protected:
  void SetUp() override { zq::logging::UnfreezeLogConfig(); }
  void TearDown() override { zq::logging::UnfreezeLogConfig(); }
  // As a member, the property is set before SetUp runs and lasts until after TearDown. The
  // unfreeze in SetUp therefore happens with level 2 already in place, and the one in TearDown
  // keeps a configuration taken at that level from staying frozen for later tests.
  ScopedProperty level_{"debug.zq.log.level", "2"};
};

// ---- Chip identification ------------------------------------------------------

struct SocCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores, as gtest demands of parameter names.
  const char* name;
  const char* cpuinfo;
  // In these cases 1 goes with SDM chips, 2 with MT chips and 3 with Exynos. 0 is the cleared
  // value and stays when nothing matched.
  int32_t vendor;
  // Set for particular chips, so a known vendor can come with model 0: SDM845 gives 1 and 0, while
  // SDM850 gives 1 and 4.
  int32_t model;
};

// One processor block of 93 bytes with no Hardware entry. Repeated, it pushes the entry that
// matters far into the file.
const char kCpuInfoHead[] =
    "processor\t: 0\nBogoMIPS\t: 38.40\nFeatures\t: fp asimd evtstrm aes pmull\n"
    "CPU implementer\t: 0x51\n\n";

std::string WithHardware(const std::string& line) { return kCpuInfoHead + line; }

// gtest finds this overload through the argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SocCase& c, std::ostream* os) { *os << c.name; }

class SocIdentificationTest : public ::testing::TestWithParam<SocCase> {
 protected:
  // The first query identifies this host once; afterwards every case starts
  // from cleared classes and runs the identification on its own text.
  void SetUp() override {
    zq::GetSocVendor();
    zq::SetSocInfo(0, 0);
  }
  // The classes are state of the whole process, so they are cleared again here. Otherwise the last
  // case would leak into whichever test runs next.
  void TearDown() override { zq::SetSocInfo(0, 0); }
};

TEST_P(SocIdentificationTest, ClassifiesTheHardwareLine) {
  const SocCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("cpuinfo");
  WriteFile(path, c.cpuinfo);
  // The outcome is read back through the stored classes. Since SetUp cleared them, an expected 0,
  // 0 means that the text matched nothing.
  zq::internal::IdentifySocFromFile(path.c_str());
  EXPECT_EQ(zq::GetSocVendor(), c.vendor);
  EXPECT_EQ(zq::GetSocModel(), c.model);
}

// The cases fix how the line is picked as well as how it is classified. The entry has to begin a
// line and have a space after its colon, and letter case does not matter in the chip name. In
// MidLineWordSkipped the MT6761 after the inner "Hardware" is passed over and the next line
// decides, giving 3 and 200 instead of 2 and 100.
INSTANTIATE_TEST_SUITE_P(
    Chips, SocIdentificationTest,
    ::testing::Values(
        SocCase{"Sdm660", "Hardware\t: Qualcomm Technologies, Inc SDM660\n", 1, 2},
        SocCase{"Sdm660AfterCpuLines",
                "processor\t: 0\nHardware\t: Qualcomm Technologies, Inc SDM660\nRevision\t: 0\n", 1,
                2},
        SocCase{"Sdm450", "Hardware\t: Qualcomm Technologies, Inc SDM450\n", 1, 1},
        SocCase{"Sdm710", "Hardware\t: Qualcomm Technologies, Inc SDM710\n", 1, 3},
        SocCase{"Sdm850", "Hardware\t: Qualcomm Technologies, Inc SDM850\n", 1, 4},
        SocCase{"Sdm845", "Hardware\t: Qualcomm Technologies, Inc SDM845\n", 1, 0},
        SocCase{"Mt6761", "Hardware\t: MT6761V/WBB\n", 2, 100},
        SocCase{"Mt6771", "Hardware\t: MT6771V/CT\n", 2, 0},
        SocCase{"Exynos9630", "Hardware\t: Exynos 9630\n", 3, 200},
        SocCase{"Exynos990", "Hardware\t: Exynos 990\n", 3, 0},
        // "KRIN" is not in "KIRIN".
        SocCase{"Kirin980", "Hardware\t: Hisilicon Kirin980\n", 0, 0},
        SocCase{"LowerCase", "Hardware\t: qcom sdm660\n", 1, 2},
        SocCase{"LastLineWithoutNewline", "processor\t: 0\nHardware\t: SDM660", 1, 2},
        SocCase{"MidLineWordSkipped", "Model\t: Hardware: MT6761\nHardware\t: Exynos 9630\n", 3,
                200},
        SocCase{"OnlyMidLine", "Board Hardware\t: MT6761\n", 0, 0},
        SocCase{"NoSpaceAfterColon", "Hardware\t:SDM660\n", 0, 0},
        SocCase{"NoHardwareLine", "processor\t: 0\nFeatures\t: fp asimd\n", 0, 0},
        SocCase{"Unknown", "Hardware\t: Unisoc T610\n", 0, 0}, SocCase{"Empty", "", 0, 0}),
    [](const ::testing::TestParamInfo<SocCase>& info) { return std::string(info.param.name); });

TEST(SocIdentification, RealLookingFileWithLongHead) {
  zq::GetSocVendor();
  zq::SetSocInfo(0, 0);
  TempDir dir;
  const std::string path = dir.File("cpuinfo");
  std::string text;
  for (int cpu = 0; cpu < 8; ++cpu) text += WithHardware("");  // > 256 bytes: several chunks
  // Eight heads of 93 bytes put this 45-byte line at bytes 744 to 788. With 256-byte chunks the
  // boundary at 768 falls inside it, so the entry is recognised only if the chunks are joined
  // correctly.
  text += "Hardware\t: Qualcomm Technologies, Inc SDM710\n";
  WriteFile(path, text);
  EXPECT_EQ(zq::GetFileLength(path.c_str()), static_cast<int32_t>(text.size()));
  zq::internal::IdentifySocFromFile(path.c_str());
  EXPECT_EQ(zq::GetSocVendor(), 1);
  EXPECT_EQ(zq::GetSocModel(), 3);
  // There is no fixture to clear the classes here. The checks above are EXPECTs, which do not
  // leave the test on failure, so this line is still reached.
  zq::SetSocInfo(0, 0);
}

using SocFileTest = VerboseTest;

TEST_F(SocFileTest, MissingFileLeavesTheClassesAndLogs) {
  zq::GetSocVendor();
  zq::SetSocInfo(0, 0);
  TempDir dir;
  const std::string path = dir.File("absent");
  ScopedLogCapture logs;
  zq::internal::IdentifySocFromFile(path.c_str());
  EXPECT_EQ(zq::GetSocVendor(), 0);
  EXPECT_EQ(zq::GetSocModel(), 0);
  // A failed open gives two messages, the open error with its system text and then the note that
  // no length is known. The classes keep the 0, 0 stored above.
  EXPECT_NE(logs.Find("Can't open " + path + ": No such file or directory", 3), nullptr);
  EXPECT_NE(logs.Find("cpuinfo_len cannot be computed!", 3), nullptr);
}

TEST_F(SocFileTest, LogsTheTextItRead) {
  zq::GetSocVendor();
  zq::SetSocInfo(0, 0);
  TempDir dir;
  const std::string path = dir.File("cpuinfo");
  WriteFile(path, "Hardware\t: MT6761\n");
  ScopedLogCapture logs;
  zq::internal::IdentifySocFromFile(path.c_str());
  // The length is 18: "Hardware" is 8 bytes, the tab, colon and space make 11, "MT6761" makes 17
  // and the newline is the last. The newline belongs to the logged text too.
  EXPECT_NE(logs.Find("cpuinfo_len is (18):\nHardware\t: MT6761\n", 3), nullptr);
  EXPECT_EQ(zq::GetSocVendor(), 2);
  zq::SetSocInfo(0, 0);
}

TEST(SocIdentification, StoredClassesAreAnsweredAsTheyAre) {
  // The first query may identify the host and store its own classes. Making it now keeps that from
  // overwriting the values stored on the next line.
  zq::GetSocVendor();
  zq::SetSocInfo(3, 200);
  EXPECT_EQ(zq::GetSocVendor(), 3);
  EXPECT_EQ(zq::GetSocModel(), 200);
  zq::SetSocInfo(0, 0);
}

struct VendorNameCase {
  const char* vendor;
  const char* name;
  // Class 4 is reached here through the vendor text "hisilicon", while the cpuinfo line "Hisilicon
  // Kirin980" above stays at 0.
  int32_t vendor_class;
  int32_t model;
};

// Vendor and name come as two separate texts here, so a bare number is enough for the model:
// "qcom" with "660" gives 1 and 2, the same classes as SDM660 in one text.
TEST(SocIdentification, VendorAndNameTable) {
  const VendorNameCase cases[] = {
      {"hisilicon", "980", 4, 0},  {"MTK", "6761", 2, 100}, {"qcom", "660", 1, 2},
      {"Samsung", "9630", 3, 200}, {"SDM450", "x", 1, 1},  // vendor text classified as it is
      {"Unisoc", "T610", 0, 0},
  };
  for (const VendorNameCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vendor << " " << c.name);
    // Cleared for each row, because a text that matches nothing can leave earlier classes
    // standing. Without this the Unisoc row could still show the 1 and 1 of the SDM450 row before
    // it.
    zq::SetSocInfo(0, 0);
    zq::ParseSocVendorAndName(c.vendor, c.name);
    EXPECT_EQ(zq::GetSocVendor(), c.vendor_class);
    EXPECT_EQ(zq::GetSocModel(), c.model);
  }
  zq::SetSocInfo(0, 0);
}

TEST(SocIdentification, NoMatchLeavesEarlierClasses) {
  zq::GetSocVendor();
  // Both values are non-zero on purpose: after 0, 0 an untouched pair could not be told from one
  // that had been reset.
  zq::SetSocInfo(1, 4);
  zq::ParseSocName("Unisoc T610");
  EXPECT_EQ(zq::GetSocVendor(), 1);
  EXPECT_EQ(zq::GetSocModel(), 4);
  zq::SetSocInfo(0, 0);
}

TEST(HardwareValue, FindsTheLineStartEntryOnly) {
  struct Case {
    const char* text;
    bool found;
    const char* value;
  };
  // The value runs from after the colon and space to the end of the line or of the text.
  // "Hardware: " is therefore found with an empty value, while "Hardware:" lacks the space and is
  // not found. In the second row the word inside the first line is skipped and the last line,
  // which has no newline, supplies "yes".
  const Case cases[] = {
      {"Hardware\t: SDM660\nRevision\t: 0\n", true, "SDM660"},
      {"x Hardware: no\nHardware : yes", true, "yes"},
      {"Hardware: ", true, ""},
      {"Hardware:", false, ""},
      {"Hardware\t:SDM660\n", false, ""},
      {"Hardwar", false, ""},
      {"CPU Hardware\t: SDM660\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string value = "unchanged";
    EXPECT_EQ(
        zq::internal::FindHardwareValue(c.text, static_cast<int32_t>(std::strlen(c.text)), &value),
        c.found);
    // The value is compared only on success, so this table sets no rule for what the output string
    // holds when nothing is found.
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
  // The length bounds the search: "Hardware\t: SDM660" cut after "SDM".
  std::string value;
  // "Hardware\t: " takes 11 bytes, so a length of 14 leaves three for the value. ASSERT stops the
  // test here if nothing is found, since the comparison below would then mean nothing.
  ASSERT_TRUE(zq::internal::FindHardwareValue("Hardware\t: SDM660", 14, &value));
  EXPECT_EQ(value, "SDM");
}

// ---- Files --------------------------------------------------------------------

using FileReadTest = VerboseTest;

TEST_F(FileReadTest, LengthAndBoundedRead) {
  TempDir dir;
  const std::string path = dir.File("data");
  std::string text(1000, 'a');
  // A different last byte shows that the full read really reaches the end of the file.
  text[999] = 'z';
  WriteFile(path, text);
  EXPECT_EQ(zq::GetFileLength(path.c_str()), 1000);
  std::vector<char> buffer(1000, 0);
  EXPECT_EQ(zq::ReadFileInto(path.c_str(), buffer.data(), 10), 10);
  EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, 'a'));
  // The byte after the limit is still 0, so a read of 10 writes exactly 10 bytes and adds no
  // terminator of its own visible kind. Callers that want a string must use the returned count.
  EXPECT_EQ(buffer[10], 0);
  // Each call reads from the start of the file again. Had it gone on after the first 10 bytes,
  // only 990 would have been left.
  EXPECT_EQ(zq::ReadFileInto(path.c_str(), buffer.data(), 1000), 1000);
  EXPECT_EQ(buffer[999], 'z');

  const std::string absent = dir.File("absent");
  ScopedLogCapture logs;
  // Both functions answer -1 when the open fails, but they log different texts, "Can't open" and
  // "Could not open", so the log tells which step went wrong.
  EXPECT_EQ(zq::GetFileLength(absent.c_str()), -1);
  EXPECT_EQ(zq::ReadFileInto(absent.c_str(), buffer.data(), 10), -1);
  EXPECT_NE(logs.Find("Can't open " + absent + ": No such file or directory", 3), nullptr);
  EXPECT_NE(logs.Find("Could not open " + absent + ": No such file or directory", 3), nullptr);
}

TEST_F(FileReadTest, ReadErrorsAreLogged) {
  // A directory opens read-only but cannot be read.
  TempDir dir;
  char buffer[16];
  ScopedLogCapture logs;
  // The length is 0 here, not -1, although reading failed. A caller cannot tell an unreadable path
  // from an empty file by the length, whereas ReadFileInto below does report -1.
  EXPECT_EQ(zq::GetFileLength(dir.path().c_str()), 0);
  EXPECT_EQ(zq::ReadFileInto(dir.path().c_str(), buffer, sizeof(buffer)), -1);
  EXPECT_NE(logs.Find("Error while reading " + dir.path() + ": Is a directory", 3), nullptr);
  EXPECT_NE(logs.Find("Error while reading from " + dir.path() + ": Is a directory", 3), nullptr);
}

// ---- CPU features ---------------------------------------------------------------

TEST(CpuFeatures, BuildTimeTable) {
  struct Case {
    int32_t feature;
    bool available;
  };
  // Ids 100 and 9 are the ones that the child processes below print as NEON and FP16. Ids outside
  // the sensible range, such as -1 and 1000, have to be answered with false. The two true rows
  // need a test process that was itself started without ZQ_CPU_DISABLE naming these features.
  const Case cases[] = {{100, true},  {9, true},    {1, false},   {0, false},  {11, false},
                        {200, false}, {255, false}, {256, false}, {-1, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    EXPECT_EQ(zq::CheckHardwareSupport(c.feature), c.available);
  }
}

// The table is filled when the library loads, so each setting runs in a
// re-executed child whose standard error holds the load-time warnings.
struct DisableCase {
  const char* name;
  const char* env;
  const char* stderr_regex;  // what the child writes, in order
  // Expected answers in the child for ids 100 and 9.
  bool neon, fp16;
};

void PrintTo(const DisableCase& c, std::ostream* os) { *os << c.name; }

class CpuDisableTest : public ::testing::TestWithParam<DisableCase> {};

TEST_P(CpuDisableTest, WarnsAndDisables) {
  // The threadsafe style starts the test binary afresh for the child, so the library loads again
  // and reads the environment set below. The fast style only forks, and the child would inherit
  // the table filled when the parent loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DisableCase& c = GetParam();
  ScopedEnv env("ZQ_CPU_DISABLE", std::string(c.env));
  // The configuration dump also goes to standard error at load time. It is switched off because
  // the patterns start with "^" and leave no room for text before the warnings.
  ScopedEnv dump("ZQ_DUMP_CONFIG", std::nullopt);
  // The pattern chains the load-time warnings and the printed line, so it checks their order along
  // with their wording. With no warnings expected it is just "^NEON=1 FP16=1", which fails if
  // anything is written earlier.
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "NEON=%d FP16=%d\n", zq::CheckHardwareSupport(100) ? 1 : 0,
                     zq::CheckHardwareSupport(9) ? 1 : 0);
        std::fflush(nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      std::string(c.stderr_regex) + "NEON=" + (c.neon ? "1" : "0") +
          " FP16=" + (c.fp16 ? "1" : "0"));
}

// These macros build regular expressions by joining string literals, so the argument must be a
// literal with its own special characters escaped. That is why the full stop in SSE4.1 is passed
// as "SSE4\\.1" below, while the environment value is written plainly.
#define ZQ_BASELINE_WARNING(name)                                                     \
  "zqlog: Trying to disable baseline CPU feature: '" name                             \
  "'\\. This has very limited "                                                       \
  "effect, because code optimizations for this feature are executed unconditionally " \
  "in the most cases\\.\n"
#define ZQ_UNAVAILABLE_WARNING(name) \
  "zqlog: Trying to disable unavailable CPU feature on the current platform: '" name "'\\.\n"
#define ZQ_UNKNOWN_WARNING(name) "zqlog: Trying to disable unknown CPU feature: '" name "'\\.\n"

// Semicolon, comma and minus separate names, but a full stop does not, so "SSE4.1-FP16,NEON"
// yields three names and SSE4.1 stays whole. Disabling a baseline feature warns and still takes
// effect; unavailable and unknown names warn and change neither answer. An empty name, as around a
// lone ";", gives no warning.
INSTANTIATE_TEST_SUITE_P(
    Settings, CpuDisableTest,
    ::testing::Values(DisableCase{"Neon", "NEON", "^" ZQ_BASELINE_WARNING("NEON"), false, true},
                      DisableCase{"Avx", "AVX", "^" ZQ_UNAVAILABLE_WARNING("AVX"), true, true},
                      DisableCase{"Unknown", "FOO", "^" ZQ_UNKNOWN_WARNING("FOO"), true, true},
                      DisableCase{"NeonAndFp16", "NEON;FP16",
                                  "^" ZQ_BASELINE_WARNING("NEON") ZQ_BASELINE_WARNING("FP16"),
                                  false, false},
                      DisableCase{"AllSeparators", "SSE4.1-FP16,NEON",
                                  "^" ZQ_UNAVAILABLE_WARNING("SSE4\\.1") ZQ_BASELINE_WARNING("FP16")
                                      ZQ_BASELINE_WARNING("NEON"),
                                  false, false},
                      // Spaces are part of a name; names match exactly.
                      DisableCase{"SpaceIsPartOfTheName", " NEON,neon",
                                  "^" ZQ_UNKNOWN_WARNING(" NEON") ZQ_UNKNOWN_WARNING("neon"), true,
                                  true},
                      DisableCase{"LoneSeparator", ";", "^", true, true},
                      DisableCase{"Empty", "", "^", true, true}),
    [](const ::testing::TestParamInfo<DisableCase>& info) { return std::string(info.param.name); });

TEST(CpuFeatures, DumpConfigPrintsTheEmptyBuildConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Removed so that no feature warning mixes with the dump, which has to match from the first
  // character. The blank line between the heading and "child" is the empty configuration.
  ScopedEnv env("ZQ_CPU_DISABLE", std::nullopt);
  ScopedEnv dump("ZQ_DUMP_CONFIG", std::string("1"));
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "child\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^\nbuild configuration is:\n\nchild\n");
}

// ---- Properties, environment, copy --------------------------------------------

TEST(Properties, ValueOrDefault) {
  // GetProperty takes no size and fills up to PROP_VALUE_MAX bytes including the terminator, so
  // callers must provide a buffer at least that large.
  char out[PROP_VALUE_MAX];
  {
    ScopedProperty p("debug.zq.dump", std::nullopt);
    // Filled with non-zero bytes so that the string comparison passes only if GetProperty writes
    // the terminator itself.
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(zq::GetProperty("debug.zq.dump", "0", out), 0);
    EXPECT_STREQ(out, "0");
  }
  {
    ScopedProperty p("debug.zq.dump", "3");
    EXPECT_EQ(zq::GetProperty("debug.zq.dump", "0", out), 1);
    EXPECT_STREQ(out, "3");
  }
  {
    ScopedProperty p("debug.zq.dump.path", "/data/vendor/camera/dump");
    // The result is the length of the property's own value, 24 characters here. It is 0 whenever
    // the default was used, even though the default "7" below has a length of 1.
    EXPECT_EQ(zq::GetProperty("debug.zq.dump.path", "", out), 24);
    EXPECT_STREQ(out, "/data/vendor/camera/dump");
  }
  {
    // Present but empty: the default.
    ScopedProperty p("debug.zq.dump", "");
    EXPECT_EQ(zq::GetProperty("debug.zq.dump", "7", out), 0);
    EXPECT_STREQ(out, "7");
  }
  {
    ScopedProperty p("debug.zq.dump", std::nullopt);
    std::strcpy(out, "kept");
    // With a null default there is nothing to copy, so the caller's earlier content survives.
    EXPECT_EQ(zq::GetProperty("debug.zq.dump", nullptr, out), 0);
    EXPECT_STREQ(out, "kept");
    // A default longer than the buffer is cut to it.
    const std::string long_default(200, 'd');
    EXPECT_EQ(zq::GetProperty("debug.zq.dump", long_default.c_str(), out), 0);
    // Of the 200 characters, PROP_VALUE_MAX - 1 remain and the last byte is the terminator.
    EXPECT_EQ(std::string(out), std::string(PROP_VALUE_MAX - 1, 'd'));
  }
}

TEST(Environment, ValueOrEmpty) {
  {
    ScopedEnv e("ZQ_TEST_VARIABLE", std::nullopt);
    // An unset variable gives an empty string, not null, so the result can be used as a string
    // without a null check.
    EXPECT_STREQ(zq::GetEnv("ZQ_TEST_VARIABLE"), "");
  }
  {
    ScopedEnv e("ZQ_TEST_VARIABLE", std::string("on"));
    EXPECT_STREQ(zq::GetEnv("ZQ_TEST_VARIABLE"), "on");
  }
}

TEST(SafeMemcpy, CopiesTheSmallerSize) {
  const char src[12] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
  char dst[16];
  std::memset(dst, '-', sizeof(dst));
  // min(8, 12) is 8, so the dashes from index 8 on survive. The result is 0 although four source
  // bytes were dropped, so a caller cannot learn of the cut from it.
  EXPECT_EQ(zq::SafeMemcpy(dst, 8, src, 12), 0);
  EXPECT_EQ(std::string(dst, 16), "01234567--------");
  std::memset(dst, '-', sizeof(dst));
  EXPECT_EQ(zq::SafeMemcpy(dst, 16, src, 5), 0);
  EXPECT_EQ(std::string(dst, 16), "01234-----------");
  // A destination size of 0 is accepted as a copy of nothing and is not reported as an error.
  EXPECT_EQ(zq::SafeMemcpy(dst, 0, src, 5), 0);
}

// ---- Storage directories ----------------------------------------------------------

using StorageTest = VerboseTest;

TEST_F(StorageTest, ExternalStorageFromTheEnvironment) {
  TempDir dir;
  ScopedEnv env("EXTERNAL_STORAGE", dir.path());
  ScopedLogCapture logs;
  const char* external = zq::GetExternalStorageDir();
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(std::string(external), dir.path());
  EXPECT_NE(logs.Find("External storage: " + dir.path(), 4), nullptr);
  // A usable external directory is returned as the storage directory as well; the internal
  // candidates matter only when there is none.
  const char* storage = zq::GetStorageDir();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(std::string(storage), dir.path());
  EXPECT_NE(logs.Find("Storage: " + dir.path(), 4), nullptr);
}

TEST_F(StorageTest, UnwritableExternalStorageIsNull) {
  TempDir dir;
  const std::string missing = dir.File("missing");
  // The path is never created, so the write check fails with the "No such file" text expected
  // below. Being set is not enough for the variable to be accepted.
  ScopedEnv env("EXTERNAL_STORAGE", missing);
  ScopedLogCapture logs;
  EXPECT_EQ(zq::GetExternalStorageDir(), nullptr);
  EXPECT_NE(
      logs.Find("ERROR: " + missing + " not write permission, details: No such file or directory",
                6),
      nullptr);
  EXPECT_FALSE(zq::CheckWritePermission(missing.c_str()));
  EXPECT_TRUE(zq::CheckWritePermission(dir.path().c_str()));
}

// Without EXTERNAL_STORAGE the fallback is tried, then the eight internal
// candidates in order.
TEST_F(StorageTest, FallbackThenInternalCandidatesInOrder) {
  // The order is part of the test: the expected log is built from this list, so it must follow the
  // order in which the library tries the directories.
  const char* candidates[] = {"/data/misc/camera",          "/data/misc/user",
                              "/data/misc/cameraserver",    "/data/camera",
                              "/data/vendor/camera",        "/persist/camera",
                              "/mnt/vendor/persist/camera", "/storage/emulated/0/DCIM/Camera"};
  for (const char* c : candidates) {
    // A writable candidate would end the search early and return a path, so neither the null
    // result nor the full log could be expected on such a host.
    if (access(c, W_OK) == 0) GTEST_SKIP() << c << " is writable on this host";
  }
  if (access("/storage/sdcard0", W_OK) == 0) GTEST_SKIP() << "/storage/sdcard0 is writable";
  ScopedEnv env("EXTERNAL_STORAGE", std::nullopt);
  ScopedLogCapture logs;
  EXPECT_EQ(zq::GetStorageDir(), nullptr);
  const auto& records = logs.Records();
  std::vector<std::string> texts;
  for (const auto& r : records) texts.push_back(r.text);
  // The whole log is compared, 13 messages in order: three for the external step, eight failed
  // candidates and two results. Any message added to this path in the library has to be added here
  // too. The texts also assume that the directories are absent, as an existing but unwritable one
  // gives a different system error.
  std::vector<std::string> expected = {
      "EXTERNAL_STORAGE undefined; falling back to default",
      "ERROR: /storage/sdcard0 not write permission, details: No such file or directory",
      "External storage: (null)"};
  for (const char* c : candidates) {
    expected.push_back(std::string("ERROR: ") + c +
                       " not write permission, details: No such file or directory");
  }
  expected.push_back("Internal storage: (null)");
  expected.push_back("Storage: (null)");
  EXPECT_EQ(texts, expected);
  // The comparison above does not stop the test on failure, so this guards the access to the first
  // record.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].priority, 6);
}

// ---- Thread priority and affinity (on a thread of their own) ------------------

TEST(ThreadSettings, PriorityOfTheCallingThreadOnly) {
  // On Linux a PRIO_PROCESS query with id 0 concerns the calling thread, so the main thread and
  // the worker each read their own nice value.
  const int main_nice = getpriority(PRIO_PROCESS, 0);
  int result = -2, seen = 0;
  std::thread worker([&] {
    const int before = getpriority(PRIO_PROCESS, 0);
    // Raising the nice value needs no privilege, but lowering it again may. So it goes up by one,
    // for example from 0 to 1, capped at the maximum of 19, on a thread that ends afterwards.
    const int wanted = before < 19 ? before + 1 : 19;
    result = zq::SetThreadPriority(wanted);
    seen = getpriority(PRIO_PROCESS, 0) - wanted;
  });
  // join makes the worker's writes to result and seen visible here, so plain ints are enough.
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), main_nice);
}

TEST(ThreadSettings, AffinityFromTheLowEightBits) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = -1;
  // Takes the lowest CPU of 0 to 7 that this process may use, because asking for only a forbidden
  // one would make the call fail.
  for (int i = 0; i < 8 && cpu < 0; ++i) {
    if (CPU_ISSET(i, &allowed)) cpu = i;
  }
  if (cpu < 0) GTEST_SKIP() << "none of CPUs 0..7 is allowed";
  int ok = -2, empty = -2, count = 0;
  bool on_cpu = false;
  std::thread worker([&] {
    // For CPU 2 the mask is 4 + 256 = 260. Once bit 8 is dropped only CPU 2 is left, hence the
    // count of 1 below.
    ok = zq::SetCpuAffinity((1 << cpu) | (1 << 8));  // bit 8 is ignored
    cpu_set_t now;
    sched_getaffinity(0, sizeof(now), &now);
    count = CPU_COUNT(&now);
    on_cpu = CPU_ISSET(cpu, &now);
    // An empty mask names no CPU and is refused with -1. It is tried after the affinity has been
    // read, so it cannot disturb the values checked below.
    empty = zq::SetCpuAffinity(0);
  });
  worker.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(on_cpu);
  EXPECT_EQ(empty, -1);
}

}  // namespace
