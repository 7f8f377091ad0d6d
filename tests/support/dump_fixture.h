// Fixture of the debug dump tests: caching off, no dump properties, the dump
// path property on a fresh directory and every message logged, for each test.
// Used by the dump switch tests (tests/base) and the image dump tests
// (tests/imagehelper). Single-threaded set-up; the tests may start threads.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "base/logging.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace zqtest {

inline constexpr char kPersistDump[] = "persist.zq.dump";
inline constexpr char kDebugDump[] = "debug.zq.dump";
inline constexpr char kSecurity[] = "debug.zq.dump.security";
inline constexpr char kDumpPath[] = "debug.zq.dump.path";

// The Android tag of the dump messages under the current module name.
inline std::string DumpTag() {
  const std::string module = zq::logging::GetLogModuleName();
  return module.empty() ? "zqlog/DUMP" : "zqlog/" + module + "/DUMP";
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override { zq::DisableDebugCache(); }
  void TearDown() override { zq::DisableDebugCache(); }

  std::string DumpDir() const { return dir_.path() + "/zqDump"; }

  // Names of the files in the dump directory, sorted.
  std::vector<std::string> DumpFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(DumpDir(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one file in the dump directory (fails otherwise); removed afterwards
  // when `remove` is set.
  std::string OnlyDumpFile(bool remove = true) {
    const std::vector<std::string> files = DumpFiles();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return "";
    if (remove) std::filesystem::remove(DumpDir() + "/" + files[0]);
    return files[0];
  }

  // Switches every feature on, the sensitive ones included.
  void EnableAll() {
    persist_.Set("-1");
    security_.Set("off");
  }

  zqtest::TempDir dir_;
  ScopedProperty persist_{kPersistDump, std::nullopt};
  ScopedProperty debug_{kDebugDump, std::nullopt};
  ScopedProperty security_{kSecurity, std::nullopt};
  ScopedProperty path_{kDumpPath, dir_.path()};
  ScopedProperty level_{"debug.zq.log.level", "2"};
  ScopedProperty persistLevel_{"persist.zq.log.level", std::nullopt};
};

}  // namespace zqtest
