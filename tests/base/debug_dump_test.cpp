// Dump decisions from the properties and their caches, the file-name
// prefixes and the dump directory.

#include "base/debug_dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/logging_fixture.h"
#include "base/platform_utils.h"
#include "support/dump_fixture.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zqtest::DumpTag;
using zqtest::DumpTest;
using zqtest::ScopedEnv;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// ---- Decisions -------------------------------------------------------------------

struct DecisionCase {
  // Main mask, written in decimal: "512" is 0x200 and "527" is 0x20F. It is combined with the
  // debug mask, so "2" and "512" together cover id 0x202.
  const char* persist;   // null: unset
  const char* debug;     // null: unset
  const char* security;  // null: unset
  // An id with any of the low four bits in use counts as sensitive in the cases below: 0x202 and
  // 0x20F need the security switch, 0x7FFFFFF0 does not.
  int id;
  // Depends on the id and the security switch only; the masks play no part. With mask "2" and
  // security "off", 0x202 is allowed yet not enabled.
  bool allowed;
  // Needs allowed plus every bit of the id in the combined mask. Mask 527 (0x20F) enables 0x20F
  // but not 0x22F, because bit 0x20 is missing; a partial overlap is not enough.
  bool enabled;
};

// Keeps an unset property (null) apart from one set to an empty string, and avoids building a
// std::string from a null pointer, which is undefined.
std::optional<std::string> Opt(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST_F(DumpTest, DecisionsFollowThePropertiesWithAndWithoutCache) {
  const DecisionCase cases[] = {
      {"512", nullptr, nullptr, 0x200, true, true},
      {"512", nullptr, nullptr, 0x202, false, false},  // sensitive, no security switch
      {"512", nullptr, nullptr, 0x20, true, false},
      {nullptr, "514", "OFF", 0x202, true, true},
      {nullptr, "514", "oFf", 0x202, true, true},
      {nullptr, "514", "on", 0x202, false, false},
      {nullptr, "514", "offx", 0x202, false, false},
      {"2", "512", "off", 0x202, true, true},  // the two masks are combined
      {"2", nullptr, "off", 0x202, true, false},
      {"-1", nullptr, nullptr, 0x7FFFFFF0, true, true},
      {"-1", nullptr, nullptr, static_cast<int>(0x80000200u), true, true},
      {"-1", nullptr, nullptr, 0x20F, false, false},
      {"-1", nullptr, "off", 0x20F, true, true},
      {"abc", nullptr, nullptr, 0x200, true, false},  // not a number: 0
      {"abc", "xyz", "on", 0, true, true},            // id 0 always passes
      {nullptr, nullptr, nullptr, 0, true, true},
      {nullptr, nullptr, nullptr, 0x200, true, false},
      {"527", nullptr, "off", 0x20F, true, true},
      {"527", nullptr, "off", 0x22F, true, false},
  };
  for (const DecisionCase& c : cases) {
    // std::hex changes only the id, so a failing row shows the masks in decimal and the id in hex:
    // persist 512 stands beside id 200.
    SCOPED_TRACE(::testing::Message()
                 << "persist " << (c.persist ? c.persist : "-") << " debug "
                 << (c.debug ? c.debug : "-") << " security " << (c.security ? c.security : "-")
                 << " id " << std::hex << c.id);
    persist_.Set(Opt(c.persist));
    debug_.Set(Opt(c.debug));
    security_.Set(Opt(c.security));
    // The first pass asks without the cache, so both answers come straight from the properties
    // just set.
    zq::DisableDebugCache();
    EXPECT_EQ(zq::IsDumpAllowed(c.id), c.allowed);
    EXPECT_EQ(zq::IsDumpEnabled(c.id), c.enabled);
    // Enabling starts with empty caches. The rows need that, since ids such as 0x202 come back
    // with other expected answers and a kept decision from an earlier row would fail here.
    zq::EnableDebugCache();
    // Asked in the opposite order to the uncached pass, so that neither call depends on the other
    // having run first.
    EXPECT_EQ(zq::IsDumpEnabled(c.id), c.enabled);
    EXPECT_EQ(zq::IsDumpAllowed(c.id), c.allowed);
    EXPECT_EQ(zq::IsDumpEnabled(c.id), c.enabled);  // from the cache
  }
}

TEST_F(DumpTest, CachedDecisionsHoldUntilTheNextEnable) {
  // 512 is 0x200, so that id is enabled. 0x202 is only asked whether it is allowed, which the
  // security value alone settles.
  persist_.Set("512");
  security_.Set("off");
  zq::EnableDebugCache();
  EXPECT_TRUE(zq::IsDumpEnabled(0x200));
  EXPECT_TRUE(zq::IsDumpAllowed(0x202));

  // Both properties now say no, but the two ids already asked keep their cached yes.
  persist_.Set("0");
  security_.Set("on");
  EXPECT_TRUE(zq::IsDumpEnabled(0x200));
  EXPECT_TRUE(zq::IsDumpAllowed(0x202));
  EXPECT_FALSE(zq::IsDumpEnabled(0x400));  // a new id reads the properties now

  zq::EnableDebugCache();  // the next server starts with empty caches
  EXPECT_FALSE(zq::IsDumpEnabled(0x200));
  EXPECT_FALSE(zq::IsDumpAllowed(0x202));

  // A refusal is cached as well: the mask covers 0x200 again, yet the answer stays false until
  // caching is turned off.
  persist_.Set("512");
  EXPECT_FALSE(zq::IsDumpEnabled(0x200));
  zq::DisableDebugCache();  // uncached: every test reads the properties
  EXPECT_TRUE(zq::IsDumpEnabled(0x200));
  persist_.Set("0");
  EXPECT_FALSE(zq::IsDumpEnabled(0x200));
}

TEST_F(DumpTest, EnableFreezesAndDisableUnfreezesTheLogLevel) {
  // The level has to be set before the cache is enabled, because enabling takes the value that is
  // then held. The later "6" shows only after disabling.
  level_.Set("3");
  zq::EnableDebugCache();
  level_.Set("6");
  EXPECT_EQ(zq::logging::GetLogLevel(), 3);
  zq::DisableDebugCache();
  EXPECT_EQ(zq::logging::GetLogLevel(), 6);
}

TEST_F(DumpTest, SetPropertiesAreLoggedAtDebugSeverity) {
  // 512 and 2 combine to 514, which is 0x202. That id is sensitive, so the one call below depends
  // on all three properties and each of them leaves a log line.
  persist_.Set("512");
  debug_.Set("2");
  security_.Set("Off");
  ScopedLogCapture logs;
  EXPECT_TRUE(zq::IsDumpEnabled(0x202));
  // Held in a local so that the c_str() pointers passed to Find stay valid.
  const std::string tag = DumpTag();
  EXPECT_NE(logs.Find("main key value: 512", 3, tag.c_str()), nullptr);
  EXPECT_NE(logs.Find("sub key value: 2", 3, tag.c_str()), nullptr);
  // The value is logged as it was written, capital letter included, although the comparison with
  // "off" ignores case.
  EXPECT_NE(logs.Find("security value: Off", 3, tag.c_str()), nullptr);

  persist_.Set(std::nullopt);
  debug_.Set(std::nullopt);
  security_.Set(std::nullopt);
  // Drops the lines of the first half, so the count of zero below covers only the calls made with
  // unset properties.
  logs.Clear();
  EXPECT_FALSE(zq::IsDumpEnabled(0x202));
  EXPECT_FALSE(zq::IsDumpEnabled(0x200));
  EXPECT_EQ(logs.Records().size(), 0u);  // unset properties are not logged
}

// The value is read as a leading number and compared with 1. Leading blanks, leading zeros and
// trailing text are accepted, while other non-zero numbers such as 2 and -1 do not turn the switch
// on.
TEST_F(DumpTest, PropertySwitchIsTheNumberOne) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"01", true},  {" 1", true}, {"1abc", true},   {"0", false},
      {"2", false}, {"-1", false}, {"", false},  {nullptr, false}, {"x", false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    ScopedProperty property("debug.zq.test.switch", Opt(value));
    EXPECT_EQ(zq::GetPropertySwitch("debug.zq.test.switch"), expected);
  }
}

// The whole id is looked up, not its single bits: 0x120 has a name of its own although it is 0x100
// plus 0x20, while 0x30 gets the general prefix. A caller must clear the low bits first, since
// 0x202 does not find the 0x200 entry.
TEST(DumpPrefixTest, MaskedIdsMatchExactly) {
  const std::pair<int, const char*> cases[] = {
      {0x10, "CALI_"},
      {0x20, "DEPTH_"},
      {0x40, "DOF_"},
      {0x80, "SN_"},
      {0x100, "REFOCUS_"},
      {0x120, "RT_REFOCUS_"},
      {0x200, "RTDOF_"},
      {0x400, "UNDISTORT_"},
      {0x800, "MATTING_"},
      {0x1200, "SUPER_RESOLUTION_"},
      {0x1400, "DOLLY_ZOOM_"},
      {0x2100, "OPTZOOM_FUSION_"},
      {0x2200, "OPTZOOM_SAT_"},
      {0x4000, "MFD_"},
      {0x8000, "TOF_"},
      {0x10000, "RELIGHT_"},
      {0x20000, "RT_RELIGHT_"},
      {0x100000, "SINGLEBOKEH_"},
      {0x200000, "SINGLEBOKEH_RT_"},
      {0x400000, "DOF_HDR_"},
      {0x800000, "OPTZOOM_SAT_"},
      {0x30, "DUMP_"},   // two features together
      {0x202, "DUMP_"},  // not masked
      {0, "DUMP_"},
      {0x1000000, "DUMP_"},
  };
  for (const auto& [id, prefix] : cases) {
    // Printed in decimal, so a failure for 0x1200 is reported as 4608.
    SCOPED_TRACE(id);
    EXPECT_EQ(zq::GetDumpPrefix(id), prefix);
  }
}

// ---- Dump directory ----------------------------------------------------------

TEST_F(DumpTest, PathPropertyGetsADumpFolderOfMode0770) {
  // mkdir removes the umask bits from the mode it is given; under a umask of 022 the folder would
  // come out as 0750. The old mask is put back before the first assertion, as a fatal one would
  // leave the test early.
  const mode_t oldMask = umask(0);
  ScopedLogCapture logs;
  const std::string path = zq::GetDumpPath();
  umask(oldMask);
  EXPECT_EQ(path, DumpDir());
  struct stat info {};
  ASSERT_EQ(stat(DumpDir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // 07777 cuts off the file type bits and keeps the permissions along with setuid, setgid and
  // sticky, so an extra special bit would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0770u);

  const std::string tag = DumpTag();
  EXPECT_NE(logs.Find("get dump path by property: " + dir_.path(), 3, tag.c_str()), nullptr);
  EXPECT_NE(logs.Find("dump path: " + dir_.path(), 6, tag.c_str()), nullptr);
  EXPECT_NE(logs.Find("Create zqDump directory, Details: ", 3, tag.c_str()), nullptr);

  logs.Clear();
  EXPECT_EQ(std::string(zq::GetDumpPath()), DumpDir());
  EXPECT_EQ(logs.Records().size(), 0u);  // still usable: nothing recomputed
}

TEST_F(DumpTest, PathIsRecomputedWhenTheFolderGoes) {
  // Creates the folder and leaves the path remembered; without this step rmdir would have nothing
  // to remove.
  ASSERT_EQ(std::string(zq::GetDumpPath()), DumpDir());
  ASSERT_EQ(rmdir(DumpDir().c_str()), 0);
  // Capturing starts only now, so the creation message found below must come from the second call.
  ScopedLogCapture logs;
  EXPECT_EQ(std::string(zq::GetDumpPath()), DumpDir());
  EXPECT_TRUE(fs::is_directory(DumpDir()));
  EXPECT_NE(logs.Find("Create zqDump directory"), nullptr);
}

TEST_F(DumpTest, ExistingFolderIsUsedAsItIs) {
  // Made beforehand, so the path is returned without a creation message.
  ASSERT_EQ(mkdir(DumpDir().c_str(), 0700), 0);
  ScopedLogCapture logs;
  EXPECT_EQ(std::string(zq::GetDumpPath()), DumpDir());
  EXPECT_EQ(logs.Find("Create zqDump directory"), nullptr);
}

TEST_F(DumpTest, InaccessibleBaseIsReturnedItself) {
  // A path below the temporary directory that is never created, so the access check on the base
  // fails.
  const std::string missing = dir_.File("missing");
  path_.Set(missing);
  ScopedLogCapture logs;
  EXPECT_EQ(std::string(zq::GetDumpPath()), missing);
  EXPECT_NE(logs.Find("ERROR: Do not write or read permission, Details: ", 6), nullptr);
  // Only the dump folder is ever made, not a missing base: the path comes back without a folder
  // appended and nothing appears on disk.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DumpTest, FolderThatCannotBeMadeFallsBackToTheBase) {
  // A dangling link: the folder does not exist, and mkdir cannot make it.
  ASSERT_EQ(symlink(dir_.File("nowhere/at/all").c_str(), DumpDir().c_str()), 0);
  ScopedLogCapture logs;
  // mkdir fails because the link already occupies the name. This holds for root as well, which a
  // failure built on permissions would not.
  EXPECT_EQ(std::string(zq::GetDumpPath()), dir_.path());
  EXPECT_NE(logs.Find("Create dir failed: " + DumpDir() + ", use random dir: " + dir_.path() +
                          ", details: ",
                      6),
            nullptr);
}

TEST_F(DumpTest, WithoutPropertyTheStorageDirectoryIsTheBase) {
  zqtest::TempDir storage;
  ScopedEnv external("EXTERNAL_STORAGE", storage.path());
  // The property has to be unset for EXTERNAL_STORAGE to be used; the other path tests show that a
  // set property decides the base.
  path_.Set(std::nullopt);
  EXPECT_EQ(std::string(zq::GetDumpPath()), storage.path() + "/zqDump");
  EXPECT_TRUE(fs::is_directory(storage.path() + "/zqDump"));
}

}  // namespace
