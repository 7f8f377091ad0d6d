/*
 * Checks that parallelFor hands out each index once within the thread bound, and that kernels run
 * on several threads give the bytes they give on one. KernelThreadsScope sets the bound for a
 * block and puts the former one back, which matters because the bound is shared by the whole
 * process. Coverage records the chunks of a single call, while the stress tests add concurrent
 * callers and a changing bound. The last test runs each kernel with a bound of 1 as its reference,
 * then with 3 and 8.
 */
#include "cvhpc/hpc_parallel.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cvhpc/hpc_cube.h"
#include "cvhpc/hpc_gaussian.h"
#include "cvhpc/hpc_remap.h"
#include "cvhpc/hpc_resize.h"
#include "cvhpc/rgb2yuv_neon.h"
#include "cvhpc/yuv2rgb_neon.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::RandomMat;
using zqtest::SameBytes;

// Restores the team's bound when a test ends.
class KernelThreadsScope {
 public:
  // The former bound is read in the initializer list, before the body changes it. Nested scopes
  // therefore unwind in order.
  explicit KernelThreadsScope(int threads) : saved_(cvhpc::kernelThreads()) {
    cvhpc::setKernelThreads(threads);
  }
  ~KernelThreadsScope() { cvhpc::setKernelThreads(saved_); }

 private:
  int saved_;
};

// Runs parallelFor and records how often each index was visited and by which
// threads.
struct Coverage {
  // Atomic counters let chunks on different threads count without a lock, and let an index visited
  // twice show as 2. The size is fixed at construction because atomics can't be copied or moved.
  std::vector<std::atomic<int>> hits;
  std::mutex m;
  std::set<std::thread::id> threads;
  int calls = 0;

  explicit Coverage(int n) : hits(static_cast<size_t>(n)) {}

  void run(int n, int grain) {
    // The counters and the thread set are read after run returns, without the lock, so the checks
    // rely on parallelFor waiting for each chunk to finish.
    cvhpc::parallelFor(n, grain, [&](int begin, int end) {
      {
        // The lock covers only the bookkeeping and the range checks. The counting loop stays
        // outside it so that chunks can really overlap in time.
        std::lock_guard<std::mutex> lock(m);
        threads.insert(std::this_thread::get_id());
        ++calls;
        EXPECT_LE(0, begin);
        // Strictly less: an empty chunk must not be handed out.
        EXPECT_LT(begin, end);
        EXPECT_LE(end, n);
      }
      for (int i = begin; i < end; ++i) hits[static_cast<size_t>(i)].fetch_add(1);
    });
  }
};

TEST(KernelThreadsSetting, TextAndDefault) {
  struct Row {
    const char* text;
    int processors;
    int expected;
  };
  // Without text the result is the processor count limited to 1 to 4, so 15 gives 4 and 0 gives 1.
  // A whole number from 1 to 64 is taken even above the processor count: "16" on 8 gives 16. Text
  // that is empty, out of range or followed by other characters falls back to the default, so "65"
  // and "4x" on 8 give 4.
  const Row rows[] = {
      {nullptr, 15, 4}, {nullptr, 2, 2}, {nullptr, 1, 1}, {"", 8, 4},   {"1", 8, 1},
      {"8", 8, 8},      {"16", 8, 16},   {"64", 8, 64},   {"65", 8, 4}, {"0", 8, 4},
      {"-3", 8, 4},     {"4x", 8, 4},    {"x", 8, 4},     {"3", 0, 3},  {nullptr, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text ? r.text : "(unset)") + " on " + std::to_string(r.processors));
    EXPECT_EQ(r.expected, cvhpc::internal::kernelThreadsSetting(r.text, r.processors));
  }
}

TEST(KernelThreadsSetting, OverrideAndBack) {
  const int configured = cvhpc::kernelThreads();
  {
    KernelThreadsScope scope(3);
    EXPECT_EQ(3, cvhpc::kernelThreads());
    // Too large a bound is cut to 64, and 0 drops the override and brings back the configured
    // value.
    cvhpc::setKernelThreads(1000);
    EXPECT_EQ(64, cvhpc::kernelThreads());
    cvhpc::setKernelThreads(0);
    EXPECT_EQ(configured, cvhpc::kernelThreads());
  }
  EXPECT_EQ(configured, cvhpc::kernelThreads());
}

// Every index exactly once, chunks of at least the grain, never more threads
// than the bound, for sizes around the grain and the chunk count.
TEST(ParallelFor, CoversEveryIndexOnceWithinTheBound) {
  struct Row {
    int threads, n, grain;
  };
  const Row rows[] = {{1, 100, 1},  {2, 1, 1},     {2, 2, 1},   {3, 7, 1},  {4, 33, 8},
                      {4, 1000, 1}, {4, 1000, 64}, {8, 999, 3}, {8, 64, 1}, {5, 70000, 1},
                      {4, 10, 100}, {4, 0, 1},     {4, -5, 1},  {2, 65, 64}};
  for (const Row& r : rows) {
    SCOPED_TRACE("threads " + std::to_string(r.threads) + " n " + std::to_string(r.n) + " grain " +
                 std::to_string(r.grain));
    KernelThreadsScope scope(r.threads);
    // A negative n means an empty range. The raw r.n still goes to run, while the counters need a
    // size of at least 0.
    const int n = std::max(r.n, 0);
    Coverage c(n);
    c.run(r.n, r.grain);
    for (int i = 0; i < n; ++i) ASSERT_EQ(1, c.hits[static_cast<size_t>(i)].load()) << i;
    EXPECT_LE(static_cast<int>(c.threads.size()), r.threads);
    if (n == 0) {
      EXPECT_EQ(0, c.calls);
    } else {
      // No chunk shorter than the grain unless the range is.
      EXPECT_LE(c.calls, std::max(1, n / r.grain));
    }
  }
}

// A body that calls parallelFor again: on a worker of the team the inner call
// runs on that worker alone; every inner range is still covered once.
TEST(ParallelFor, NestedCallsRunSeriallyOnTheTeam) {
  KernelThreadsScope scope(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> inner{0};
  std::atomic<int> spread{0};
  cvhpc::parallelFor(16, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const std::thread::id outer = std::this_thread::get_id();
      // Each outer index has its own lock and set, so seen holds just the threads of its own inner
      // call.
      std::mutex m;
      std::set<std::thread::id> seen;
      cvhpc::parallelFor(32, 1, [&](int b, int e) {
        {
          std::lock_guard<std::mutex> lock(m);
          seen.insert(std::this_thread::get_id());
        }
        inner.fetch_add(e - b);
      });
      // Only team threads are held to running the inner call alone. The calling thread is exempt,
      // so its inner calls may spread.
      if (outer != caller && (seen.size() != 1 || seen.count(outer) != 1)) spread.fetch_add(1);
    }
  });
  // 16 outer indices with 32 inner ones each make 512; a lost or repeated inner chunk would change
  // the sum.
  EXPECT_EQ(16 * 32, inner.load());
  EXPECT_EQ(0, spread.load());
}

// Several threads calling at once (more than the team has job slots), each
// with its own range: every range covered once, no call lost.
TEST(ParallelForStress, ConcurrentCallersEachCoverTheirRange) {
  KernelThreadsScope scope(4);
  constexpr int kCallers = 12;
  constexpr int kRounds = 40;
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        // Lengths differ between callers and rounds, from 50 up to 50 + 37 * 11 + 39 = 496, and
        // the grain cycles through 1, 2 and 3. A chunk run with another caller's range would upset
        // the counts.
        const int n = 50 + 37 * t + round;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        cvhpc::parallelFor(n, 1 + round % 3, [&](int begin, int end) {
          for (int i = begin; i < end; ++i) hits[static_cast<size_t>(i)].fetch_add(1);
        });
        for (int i = 0; i < n; ++i) {
          // Failures from all callers are gathered in one atomic and checked once the threads have
          // been joined.
          if (hits[static_cast<size_t>(i)].load() != 1) failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(0, failures.load());
}

// Changing the bound between calls (up and down) while others call.
TEST(ParallelForStress, BoundChangesBetweenCalls) {
  KernelThreadsScope scope(2);
  std::atomic<bool> stop{false};
  // Cycles the bound through 1 to 6 as fast as it can, so a change may fall before, during or
  // after a call. Only coverage is checked here, as no fixed bound holds.
  std::thread changer([&] {
    int k = 0;
    while (!stop.load()) cvhpc::setKernelThreads(1 + (k++ % 6));
  });
  for (int round = 0; round < 300; ++round) {
    const int n = 200 + round;
    Coverage c(n);
    c.run(n, 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(1, c.hits[static_cast<size_t>(i)].load());
  }
  // The changer has to end before the scope does; otherwise it could overwrite the restored bound.
  stop.store(true);
  changer.join();
}

// The bytes of the kernels on the team do not depend on how many threads
// share the rows: 1, 3 and 8 threads give the same output (the images are
// large enough to be split into several chunks).
TEST(KernelTeamParallel, OutputIndependentOfThreadCount) {
  const cv::Mat gray = RandomMat(301, 517, CV_8UC1, 7);
  const cv::Mat bgr = RandomMat(301, 517, CV_8UC3, 8);
  const cv::Mat flt = RandomMat(301, 517, CV_32FC1, 9, -100, 100);
  // 450 rows of 640 bytes are exactly one 640 x 300 image with 12 bits per pixel, or one 640 x 225
  // image with 16, so the same buffer feeds the I420, NV12 and YUYV kernels.
  const cv::Mat yuv = RandomMat(450, 640, CV_8UC1, 10);
  cv::Mat map(301, 517, CV_32FC2);
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      // The rows asked for run from -2.1 at the top to 306.9 at the bottom of a 301-row image, so
      // the constant border colour is needed as well as the pixels.
      map.at<cv::Vec2f>(y, x) = cv::Vec2f(x * 0.97f + 3.3f + 0.01f * y, y * 1.03f - 2.1f);
    }
  }
  // The functions capture the images above by reference and return a new matrix on each run, so
  // results of different bounds never share a buffer.
  struct Kernel {
    const char* name;
    std::function<cv::Mat()> run;
  };
  const std::vector<Kernel> kernels = {
      {"GaussianBlur 8UC1",
       [&] {
         cv::Mat d;
         cvhpc::GaussianBlur(gray, d, cv::Size(7, 5), 1.3, 0.9, cv::BORDER_REPLICATE);
         return d;
       }},
      {"GaussianBlur 8UC3",
       [&] {
         cv::Mat d;
         cvhpc::GaussianBlur(bgr, d, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
         return d;
       }},
      {"GaussianBlur 32FC1",
       [&] {
         cv::Mat d;
         cvhpc::GaussianBlur(flt, d, cv::Size(0, 0), 2.0, 0, cv::BORDER_REPLICATE);
         return d;
       }},
      {"remap bilinear 8UC3",
       [&] {
         cv::Mat d;
         cvhpc::remap(bgr, d, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(1, 2, 3));
         return d;
       }},
      {"remap lanczos4 8UC1",
       [&] {
         cv::Mat d;
         cvhpc::remap(gray, d, map, cv::noArray(), cv::INTER_LANCZOS4, cv::BORDER_CONSTANT,
                      cv::Scalar(9));
         return d;
       }},
      {"resize bilinear 8UC3",
       [&] {
         cv::Mat d;
         cvhpc::resize(bgr, d, cv::Size(333, 190), 0, 0, cv::INTER_LINEAR);
         return d;
       }},
      {"resize halving 8UC1",
       [&] {
         cv::Mat d;
         // 516 x 300 to 258 x 150 is an exact halving. The source is a region of 517-byte rows, so
         // its rows are not contiguous.
         cvhpc::resize(gray(cv::Rect(0, 0, 516, 300)), d, cv::Size(258, 150), 0, 0,
                       cv::INTER_LINEAR);
         return d;
       }},
      {"i420_to_bgr_neon",
       [&] {
         // The fixed fill gives bytes that a kernel leaves unwritten the same value in each run,
         // so the comparison doesn't depend on uninitialized memory.
         cv::Mat d(300, 640, CV_8UC3, cv::Scalar::all(77));
         i420_to_bgr_neon(yuv.data, d.data, 640, 300, 0, 0);
         return d;
       }},
      {"nv12_to_bgr_neon_high_precision",
       [&] {
         // The destination comes first here, unlike in the i420 call above.
         cv::Mat d(300, 640, CV_8UC3, cv::Scalar::all(77));
         nv12_to_bgr_neon_high_precision(d.data, yuv.data, 640, 300, 0, 0);
         return d;
       }},
      {"yuyv_to_bgr_neon_high_precision",
       [&] {
         cv::Mat d(225, 640, CV_8UC3, cv::Scalar::all(77));
         yuyv_to_bgr_neon_high_precision(d.data, yuv.data, 640, 225, 0, 0);
         return d;
       }},
      {"bgr2I420_neon",
       [&] {
         cv::Mat d(450, 517, CV_8UC1, cv::Scalar::all(77));
         // The call takes no row pitch, so the region is cloned to make its rows contiguous.
         bgr2I420_neon(bgr(cv::Rect(0, 0, 516, 300)).clone().data, 516, 300, d.data);
         return d;
       }},
      {"bgr2nv21_neon_v2_y_uv",
       [&] {
         cv::Mat d(450, 512, CV_8UC1, cv::Scalar::all(77));
         const cv::Mat s = bgr(cv::Rect(0, 0, 512, 300)).clone();
         // The first 300 rows take the luma plane, and the interleaved chroma follows from row 300
         // in the remaining 150.
         bgr2nv21_neon_v2_y_uv(s.data, 512, 300, d.data, d.ptr(300), 0, 0);
         return d;
       }},
      {"cubeTransformDYX2YXDNeon",
       [&] {
         const cv::Mat cube = RandomMat(1, 6 * 301 * 517, CV_32FC1, 11, -1, 1);
         cv::Mat d;
         cvhpc::cubeTransformDYX2YXDNeon(cube, d, 301, 517, 6);
         return d;
       }},
  };
  for (const Kernel& k : kernels) {
    SCOPED_TRACE(k.name);
    cv::Mat single;
    {
      // The inner block ends the scope before the loop below sets other bounds.
      KernelThreadsScope scope(1);
      single = k.run();
    }
    // Two empty results could compare as equal, so a kernel that produced nothing has to fail
    // here.
    ASSERT_FALSE(single.empty());
    for (int threads : {3, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      KernelThreadsScope scope(threads);
      EXPECT_TRUE(SameBytes(single, k.run()));
    }
  }
}

}  // namespace
