// The OpenCL loader on the installed ICD loader: the fixed path list, the walk
// along a list, the missing-driver report and the optional Qualcomm entry.
#include "gpu/opencl_loader.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_log_capture.h"

namespace {

using zq::opencl::EntryPoints;

// Runs the library search over real and invented path lists, then checks the process-wide table
// that initFunctions fills. Tests that need a driver probe for it first and skip when it is
// absent; those on the fixed list, the missing library and the override run without one. A path
// list ends at an empty string, and the tests build theirs the same way. Handles that come from
// the loader go back through releaseFunctions, while handles the tests open themselves are closed
// with dlclose.
constexpr char kHostLibrary[] = "libOpenCL.so.1";

// Gives its own handle back at once, so the probe holds no reference that could satisfy a later
// RTLD_NOLOAD lookup.
bool HostLibraryPresent() {
  void* library = dlopen(kHostLibrary, RTLD_LAZY);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

std::vector<std::string> PathList() {
  std::vector<std::string> paths;
  // The end mark is an empty string, not a null pointer, so the loop looks at the first character
  // of each entry. A list without that mark would be read past its end.
  for (const char* const* p = zq::opencl::LibraryPaths(); (*p)[0] != '\0'; ++p) paths.push_back(*p);
  return paths;
}

TEST(OpenCLLoaderTest, TriesTheDevicePathsInOrderThenTheHostLoader) {
  // Comparing vectors checks position and length too, so a swapped, added or dropped path fails as
  // surely as a misspelt one.
  const std::vector<std::string> expected = {
      "/system/lib64/libOpenCL.so",
      "/system/lib64/libOpenCL_system.so",
      "/system/lib64/egl/libGLES_mali.so",
      "/system/vendor/lib64/libOpenCL.so",
      "/system/vendor/lib64/egl/libGLES_mali.so",
      "/system/vendor/lib64/libPVROCL.so",
      "/vendor/lib64/libOpenCL.so",
      "/data/data/org.pocl.libs/files/lib64/libpocl.so",
      kHostLibrary,
  };
  EXPECT_EQ(PathList(), expected);
}

TEST(OpenCLLoaderTest, OpensTheFirstLibraryAfterFailedPathsAndResolvesTheTable) {
  if (!HostLibraryPresent()) GTEST_SKIP() << "no OpenCL ICD loader installed";
  // Like a phone whose only driver is the PoCL app's library: seven misses first.
  const char* const paths[] = {"/nonexistent/1.so", "/nonexistent/2.so",
                               "/nonexistent/3.so", "/nonexistent/4.so",
                               "/nonexistent/5.so", "/nonexistent/6.so",
                               "/nonexistent/7.so", kHostLibrary,
                               "libpocl.so.2",      ""};
  zqtest::ScopedLogCapture logs;
  EntryPoints table;
  void* library = zq::opencl::LoadFromPaths(paths, &table);
  ASSERT_NE(library, nullptr);
  // RTLD_NOLOAD loads nothing: it answers a handle only if the library is already mapped, and that
  // handle carries a reference of its own, dropped by the dlclose below.
  void* loaded = dlopen(kHostLibrary, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_EQ(library, loaded);
  // Equal addresses show that the table was filled from this library and not from the PoCL entry
  // that follows it in the list.
  EXPECT_EQ(reinterpret_cast<void*>(table.clGetPlatformIDs), dlsym(loaded, "clGetPlatformIDs"));
  EXPECT_NE(table.clEnqueueNDRangeKernel, nullptr);
  EXPECT_NE(table.clCreateImage2D, nullptr);
  EXPECT_NE(table.clEnqueueMapImage, nullptr);
  // The ICD loader has no Qualcomm extension: reported once, left null.
  EXPECT_EQ(table.clSetPerfHintQCOM, nullptr);
  EXPECT_EQ(logs.Count("did not found clSetPerfHintQCOM", ANDROID_LOG_ERROR, "dlopencl"), 1u);
  // Misses before a hit must stay silent; this message is for a list with no library that opens.
  EXPECT_EQ(logs.Count("Could not find library OpenCL"), 0u);
  dlclose(loaded);
  releaseFunctions(library);
}

TEST(OpenCLLoaderTest, NoLibraryReportsOnceAndLeavesTheTableAlone) {
  const char* const paths[] = {"/nonexistent/libOpenCL.so", "/nonexistent/libGLES_mali.so", ""};
  EntryPoints table;
  // A pattern rather than zeros, so that even a loader that only cleared the table to null would
  // be noticed by the memcmp.
  std::memset(static_cast<void*>(&table), 0x5A, sizeof(table));
  EntryPoints before;
  std::memcpy(static_cast<void*>(&before), &table, sizeof(table));

  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(zq::opencl::LoadFromPaths(paths, &table), nullptr);
  EXPECT_EQ(logs.Count("Could not find library OpenCL \n", ANDROID_LOG_ERROR, "dlopencl"), 1u);
  // Two paths failed but there is one record in total, so single misses are not logged.
  EXPECT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);
}

TEST(OpenCLLoaderTest, TheListEndsAtTheEmptyString) {
  if (!HostLibraryPresent()) GTEST_SKIP() << "no OpenCL ICD loader installed";
  // The real library stands behind the end mark, so a walk that went too far would find it and
  // answer a handle.
  const char* const paths[] = {"/nonexistent/libOpenCL.so", "", kHostLibrary, ""};
  EntryPoints table;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(zq::opencl::LoadFromPaths(paths, &table), nullptr);
  EXPECT_EQ(table.clGetPlatformIDs, nullptr);
}

TEST(OpenCLLoaderTest, InitFunctionsFillsTheProcessTable) {
  if (!HostLibraryPresent()) GTEST_SKIP() << "no OpenCL ICD loader installed";
  void* library = initFunctions();
  ASSERT_NE(library, nullptr);
  EXPECT_NE(zq::opencl::Api().clGetPlatformIDs, nullptr);
  EXPECT_NE(zq::opencl::Api().clFinish, nullptr);
  releaseFunctions(library);
  releaseFunctions(nullptr);  // nothing to close
}

TEST(OpenCLLoaderTest, TheDriverStaysMappedAfterItIsGivenBack) {
  if (!HostLibraryPresent()) GTEST_SKIP() << "no OpenCL ICD loader installed";
  // Drivers are not made to be unloaded and loaded again: closing the handle
  // must not unmap them.
  void* library = initFunctions();
  ASSERT_NE(library, nullptr);
  releaseFunctions(library);
  // After the release only a library that is still mapped can be found this way.
  void* still = dlopen(kHostLibrary, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) dlclose(still);
}

TEST(OpenCLLoaderTest, OverrideLoadsItsTableAndPutsTheOldOneBack) {
  EntryPoints fake;
  // OpenCL status codes are zero or negative, so 77 can only come from this fake.
  fake.clFinish = [](cl_command_queue) -> cl_int { return 77; };
  // Saved rather than assumed null, because an earlier test in the same process may already have
  // filled the table.
  const auto before = zq::opencl::Api().clFinish;
  {
    // The inner block ends the override's life before the check that the old entry is back.
    zq::opencl::ScopedOverride seam(&fake);
    void* library = initFunctions();
    EXPECT_NE(library, nullptr);
    EXPECT_EQ(zq::opencl::Api().clFinish(nullptr), 77);
    releaseFunctions(library);  // the marker is not closed
  }
  EXPECT_EQ(zq::opencl::Api().clFinish, before);
  {
    // A null table plays a machine without a driver: initFunctions fails with the same message as
    // a search that found nothing.
    zq::opencl::ScopedOverride noDriver(nullptr);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(initFunctions(), nullptr);
    EXPECT_EQ(logs.Count("Could not find library OpenCL \n", ANDROID_LOG_ERROR, "dlopencl"), 1u);
  }
}

}  // namespace
