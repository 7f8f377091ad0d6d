// OpenCV's allocation entry points routed to the pool, the layout without
// aligned allocation (in a child process started with
// OPENCV_ENABLE_MEMALIGN=0), the exports of libzq_rtdof.so and the unload line.

#include "base/opencv_hooks.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/pmalloc.h"
#include "got_binding.h"
#include "pool_fixture.h"

namespace {

using zqtest::InArena;
using zqtest::PoolTest;

// The in-process cases enable the pool, allocate through OpenCV, and tell who served a block by
// its address and by used_bytes, which must fall back to zero once the block is released. The
// layout case runs its checks in a child process and hands the result back as an exit code. The
// library case starts a separate probe program and judges only the text and status it returns.
constexpr uint64_t kMiB = 1024 * 1024;

using OpenCvHooksTest = PoolTest;

TEST_F(OpenCvHooksTest, FastMallocServesLargeBlocksFromThePool) {
  StartPool();
  // 16384 bytes is the smallest pooled size, and the charge is exactly four pages, so alignment
  // adds no overhead on this path.
  void* p = cv::fastMalloc(16384);
  EXPECT_TRUE(InArena(p));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 16384u);
  cv::fastFree(p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);

  // One byte under the threshold goes to the system and leaves the pool's count alone, but the
  // 64-byte alignment must still hold.
  void* small = cv::fastMalloc(16383);
  EXPECT_FALSE(InArena(small));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 64, 0u);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  cv::fastFree(small);
}

// cv::Mat::create runs inside libopencv_core; its call of cv::fastMalloc must
// reach ours through the PLT.
TEST_F(OpenCvHooksTest, MatBufferMadeInsideOpenCvComesFromThePool) {
  StartPool();
  {
    cv::Mat m(1024, 1024, CV_8UC1);
    EXPECT_TRUE(InArena(m.data));
    EXPECT_EQ(pmalloc_get_usage().used_bytes, 1 * kMiB);

    // A destination that an OpenCV function allocates itself.
    cv::Mat small(16, 16, CV_8UC1, cv::Scalar(7));
    cv::Mat resized;
    cv::resize(small, resized, cv::Size(2048, 1024), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(InArena(resized.data));
    // The 16x16 source needs only 256 bytes, so it is not charged; the count is 1 MiB for m plus
    // 2048 * 1024 = 2 MiB for resized.
    EXPECT_EQ(pmalloc_get_usage().used_bytes, 3 * kMiB);
    EXPECT_EQ(resized.at<uint8_t>(1023, 2047), 7);
  }
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
}

TEST_F(OpenCvHooksTest, OpenCvBindsItsReferencesToTheLibrarysHooks) {
  // In the mangled names the m stands for unsigned long, so they match size_t only on platforms
  // where it is that type, such as 64-bit Linux.
  const struct {
    const char* symbol;
    const void* ours;
  } hooks[] = {
      {"_ZN2cv10fastMallocEm", reinterpret_cast<const void*>(&cv::fastMalloc)},
      {"_ZN2cv8fastFreeEPv", reinterpret_cast<const void*>(&cv::fastFree)},
  };
  for (const auto& h : hooks) {
    SCOPED_TRACE(h.symbol);
    ZqGotQuery q{"libopencv_core.so", h.symbol, h.ours, 0, 0, 0};
    ZqQueryGot(&q);
    ASSERT_TRUE(q.objectFound);
    // Without this check, an object with no slots would pass the comparison below as 0 == 0.
    EXPECT_GT(q.slots, 0);
    EXPECT_EQ(q.matching, q.slots);
  }
}

TEST_F(OpenCvHooksTest, CEntryPointsFollowTheHooks) {
  StartPool();
  void* p = cvAlloc(64 * 1024);
  EXPECT_TRUE(InArena(p));
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 64u * 1024);
  // cvFree is a macro that also clears the caller's pointer, hence the address and the null check.
  cvFree(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
}

TEST_F(OpenCvHooksTest, DisabledPoolLeavesMatsToTheSystem) {
  // The arena exists but pmalloc_enable is not called, so even a 1 MiB request must bypass it.
  ASSERT_TRUE(pmalloc_init_pool(zqtest::kArena30MiB));
  cv::Mat m(1024, 1024, CV_8UC1);
  EXPECT_FALSE(InArena(m.data));
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
}

TEST_F(OpenCvHooksTest, AllocationFailureRaisesOpenCvsOutOfMemoryError) {
#if defined(ZQ_SANITIZER_BUILD)
  GTEST_SKIP() << "the sanitizer allocators end the process on impossible sizes";
#else
  StartPool();
  try {
    cv::fastMalloc(SIZE_MAX);
    FAIL() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsNoMem);
    EXPECT_EQ(e.err, "Failed to allocate 18446744073709551615 bytes");
    EXPECT_EQ(e.func, "OutOfMemoryError");
  }
#endif
}

// ---- Without aligned allocation ------------------------------------------------

// Runs the statement in a child started afresh from the test binary, whose
// environment has OPENCV_ENABLE_MEMALIGN=0, so the switch is read off at load.
class OpenCvHooksNoMemalignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child inherits the environment when it starts, so this must be set before EXPECT_EXIT
    // runs.
    setenv("OPENCV_ENABLE_MEMALIGN", "0", 1);
  }
  void TearDown() override { unsetenv("OPENCV_ENABLE_MEMALIGN"); }
};

// Ends the child at the first failure, because the parent sees only its exit code. The flush is
// needed since _exit does not write out stdio buffers.
void ChildCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "child check failed: %s\n", what);
  std::fflush(nullptr);
  _exit(1);
}

void NoMemalignChild() {
  ChildCheck(zqtest::ResetPool(), "pool reset");
  ChildCheck(pmalloc_init_pool(zqtest::kArena30MiB), "init");
  pmalloc_enable();

  // 16384 + 72 bytes are asked of pmalloc_malloc: charged five pages.
  void* p = cv::fastMalloc(16384);
  ChildCheck(reinterpret_cast<uintptr_t>(p) % 64 == 0, "aligned to 64");
  void* raw = static_cast<void**>(p)[-1];
  ChildCheck(reinterpret_cast<uintptr_t>(raw) == zq::PMalloc::Instance()->ArenaStart(),
             "raw pointer below the block is the arena block");
  // The 8 bytes hold the raw pointer and up to 64 more reach the alignment. As arena blocks start
  // on a page, the gap here is 64, and 64 + 16384 stays within the 16456 bytes requested.
  const auto gap = static_cast<uintptr_t>(static_cast<char*>(p) - static_cast<char*>(raw));
  ChildCheck(gap >= 8 && gap <= 72, "gap within 8..72 bytes");
  ChildCheck(pmalloc_get_usage().used_bytes == 20480, "charged 16384 + 72 rounded to pages");
  std::memset(p, 0x5A, 16384);
  cv::fastFree(p);
  ChildCheck(pmalloc_get_usage().used_bytes == 0, "the raw block went back");

  // A Mat: 1 MiB + 72 bytes charged as 257 pages.
  {
    cv::Mat m(1024, 1024, CV_8UC1, cv::Scalar(1));
    ChildCheck(InArena(m.data), "Mat from the pool");
    ChildCheck(pmalloc_get_usage().used_bytes == 1 * kMiB + 4096, "Mat charge");
  }
  ChildCheck(pmalloc_get_usage().used_bytes == 0, "Mat released");

  // Small blocks come from the system with the same layout; ASan checks the free.
  void* s = cv::fastMalloc(100);
  ChildCheck(reinterpret_cast<uintptr_t>(s) % 64 == 0, "small aligned to 64");
  ChildCheck(!InArena(s), "small from the system");
  std::memset(s, 1, 100);
  cv::fastFree(s);
  cv::fastFree(nullptr);

  // size + 72 would wrap: out-of-memory error, nothing allocated.
  bool raised = false;
  try {
    // SIZE_MAX - 8 + 72 wraps to 63, a request that could succeed, so the size has to be rejected
    // before the addition is used.
    cv::fastMalloc(SIZE_MAX - 8);
  } catch (const cv::Exception& e) {
    raised = e.code == cv::Error::StsNoMem;
  }
  ChildCheck(raised, "wrapping size raises the out-of-memory error");

  pmalloc_disable();
  // Uninit refuses while blocks are in use, so success also shows that nothing is still held.
  ChildCheck(pmalloc_uninit_pool(), "uninit");
  std::fflush(nullptr);
  _exit(0);
}

TEST_F(OpenCvHooksNoMemalignTest, LayoutKeepsTheRawPointerBelowTheBlock) {
  EXPECT_EXIT(NoMemalignChild(), ::testing::ExitedWithCode(0), "");
}

// ---- The shared library --------------------------------------------------------

std::string RunProbe() {
  // The quotes keep paths with spaces whole, and 2>&1 puts both output streams into the one text
  // that is searched.
  const std::string command =
      std::string("'") + ZQ_HOOKS_PROBE + "' '" + ZQ_RTDOF_SHARED_LIBRARY + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  // pclose returns a wait status, not a bare exit code; it is 0 only when the command exited
  // normally with code 0.
  const int status = pclose(pipe);
  out += "status " + std::to_string(status) + "\n";
  return out;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OpenCvHooksLibraryTest, LibraryExportsOnlyTheHooksAndPrintsTheUnloadLineOnce) {
  const std::string out = RunProbe();
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("exported _ZN2cv10fastMallocEm\n"), std::string::npos);
  EXPECT_NE(out.find("exported _ZN2cv8fastFreeEPv\n"), std::string::npos);
  EXPECT_EQ(CountOf(out, "hidden "), 5u);
  EXPECT_EQ(CountOf(out, "bound libopencv_core.so "), 2u);
  EXPECT_EQ(out.find("FAIL"), std::string::npos);
  // The order check below depends on this count: for a missing line find returns npos, the largest
  // value, which would pass as coming later.
  EXPECT_EQ(CountOf(out, "destroy global resources\n"), 1u);
  // After the library was loaded, never before.
  EXPECT_GT(out.find("destroy global resources\n"), out.find("closing\n"));
  EXPECT_NE(out.find("status 0\n"), std::string::npos);
}

}  // namespace
