// The pool: thresholds and charges, usage numbers, best fit and coalescing of
// the block manager, the enable count and the arena's life, and concurrent
// use (run under ThreadSanitizer by name).

#include "base/pmalloc.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/pmalloc_block_manager.h"
#include "base/pmalloc_node_cache.h"
#include "base/pmalloc_pool_guard.h"
#include "pool_fixture.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::PMallocBlockManager;
using zqtest::InArena;
using zqtest::Pool;
using zqtest::PoolTest;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

// ---- Block manager on a pretend arena ----------------------------------------

constexpr uint64_t kBase = 0x40000000;

// One step of a scripted allocation: the request, where the block must start
// (offset from the base), what it is charged and how many free blocks remain.
struct AllocStep {
  const char* what;
  uint64_t size;
  uint64_t offset;
  uint64_t charged;
  size_t freeBlocks;
};

TEST(PMallocBlockManagerTest, BestFitTakesSmallestThenLowestAndKeepsSmallRests) {
  PMallocBlockManager m;
  m.AddFreeBlock(kBase, 1 * kMiB);
  // a 32K | b 16K | c 64K | d 16K | e 32K | f 16K | free tail
  const uint64_t a = m.Allocate(32 * kKiB);
  m.Allocate(16 * kKiB);
  const uint64_t c = m.Allocate(64 * kKiB);
  m.Allocate(16 * kKiB);
  const uint64_t e = m.Allocate(32 * kKiB);
  m.Allocate(16 * kKiB);
  ASSERT_EQ(a, kBase);
  ASSERT_EQ(c, kBase + 48 * kKiB);
  ASSERT_EQ(e, kBase + 128 * kKiB);
  m.Release(a);
  m.Release(c);
  m.Release(e);
  ASSERT_EQ(m.FreeBlockCount(), 4u);  // a, c, e and the tail

  const AllocStep steps[] = {
      // Two free 32K blocks fit best; the lower one goes. Its rest of 12K
      // stays with it.
      {"20K into equal 32K blocks", 20 * kKiB, 0, 32 * kKiB, 3},
      // The 64K block is split: 40K charged, a 24K tail stays free.
      {"40K splits the 64K block", 40 * kKiB, 48 * kKiB, 40 * kKiB, 3},
      // The 24K tail is now the best fit; its 8K rest stays with it.
      {"16K takes the 24K tail whole", 16 * kKiB, 88 * kKiB, 24 * kKiB, 2},
      {"the second 32K block", 32 * kKiB, 128 * kKiB, 32 * kKiB, 1},
  };
  for (const AllocStep& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t freeBefore = m.FreeBytes();
    const uint64_t block = m.Allocate(s.size);
    EXPECT_EQ(block, kBase + s.offset);
    EXPECT_EQ(m.ChargedSize(block), s.charged);
    EXPECT_EQ(freeBefore - m.FreeBytes(), s.charged);
    EXPECT_EQ(m.FreeBlockCount(), s.freeBlocks);
  }
  // Nothing left is large enough.
  EXPECT_EQ(m.Allocate(1 * kMiB), 0u);
}

TEST(PMallocBlockManagerTest, ReleaseMergesWithBothNeighbours) {
  PMallocBlockManager m;
  m.AddFreeBlock(kBase, 256 * kKiB);
  const uint64_t x = m.Allocate(16 * kKiB);
  const uint64_t y = m.Allocate(16 * kKiB);
  const uint64_t z = m.Allocate(16 * kKiB);
  const uint64_t w = m.Allocate(16 * kKiB);
  m.Release(x);
  m.Release(z);
  ASSERT_EQ(m.FreeBlockCount(), 3u);  // x, z, tail

  m.Release(y);
  EXPECT_EQ(m.FreeBlockCount(), 2u);  // x+y+z, tail
  EXPECT_EQ(m.FreeBytes(), 240 * kKiB);
  // One block spans the three.
  const uint64_t xyz = m.Allocate(48 * kKiB);
  EXPECT_EQ(xyz, x);
  EXPECT_EQ(m.ChargedSize(xyz), 48 * kKiB);
  EXPECT_EQ(m.FreeBlockCount(), 1u);

  m.Release(xyz);
  m.Release(w);  // merges backward with x+y+z and forward with the tail
  EXPECT_EQ(m.FreeBlockCount(), 1u);
  EXPECT_EQ(m.LiveBlockCount(), 0u);
  EXPECT_EQ(m.Allocate(256 * kKiB), kBase);
}

TEST(PMallocBlockManagerTest, SecondReleaseAndForeignAddressesChangeNothing) {
  PMallocBlockManager m;
  m.AddFreeBlock(kBase, 128 * kKiB);
  const uint64_t a = m.Allocate(16 * kKiB);
  const uint64_t b = m.Allocate(16 * kKiB);
  m.Release(a);
  const uint64_t freeBytes = m.FreeBytes();
  const size_t blocks = m.FreeBlockCount();

  for (uint64_t address : {a, b + 4096, kBase + 1, uint64_t{0}}) {
    SCOPED_TRACE(address);
    m.Release(address);
    EXPECT_EQ(m.FreeBytes(), freeBytes);
    EXPECT_EQ(m.FreeBlockCount(), blocks);
    EXPECT_EQ(m.ChargedSize(b), 16 * kKiB);
  }
  m.Release(b);
  EXPECT_EQ(m.FreeBytes(), 128 * kKiB);
  EXPECT_EQ(m.FreeBlockCount(), 1u);
}

TEST(PMallocBlockManagerTest, LowestFreeTracksPeakUse) {
  PMallocBlockManager m;
  m.AddFreeBlock(kBase, 1 * kMiB);
  EXPECT_EQ(m.TotalAdded(), 1 * kMiB);
  EXPECT_EQ(m.LowestFree(), 1 * kMiB);
  const uint64_t a = m.Allocate(256 * kKiB);
  const uint64_t b = m.Allocate(128 * kKiB);
  m.Release(a);
  m.Release(b);
  EXPECT_EQ(m.FreeBytes(), 1 * kMiB);
  EXPECT_EQ(m.LowestFree(), 640 * kKiB);
}

TEST(PMallocNodeCacheTest, ReusesNodesOfTheSameSizeOnly) {
  zq::PMallocNodeCache cache;
  void* a = cache.Get(48);
  void* b = cache.Get(24);
  cache.Put(a, 48);
  cache.Put(b, 24);
  EXPECT_EQ(cache.Get(24), b);
  EXPECT_EQ(cache.Get(48), a);
  void* c = cache.Get(48);  // none kept: a new one
  EXPECT_NE(c, a);
  cache.Put(a, 48);
  cache.Put(b, 24);
  cache.Put(c, 48);
  cache.Clear();  // ASan sees a leak or a double free here
  void* d = cache.Get(48);
  cache.Put(d, 48);
}

// ---- Entry points ------------------------------------------------------------

using PMallocEntryTest = PoolTest;

struct ThresholdCase {
  size_t size;
  bool pooled;
  uint64_t charged;
};

enum class Entry { kMalloc, kPosixMemalign, kMemalign };

void* AllocateThrough(Entry entry, size_t size) {
  switch (entry) {
    case Entry::kMalloc:
      return pmalloc_malloc(size);
    case Entry::kPosixMemalign: {
      void* p = nullptr;
      return pmalloc_posix_memalign(&p, 64, size) == 0 ? p : nullptr;
    }
    case Entry::kMemalign:
      return pmalloc_memalign(64, size);
  }
  return nullptr;
}

TEST_F(PMallocEntryTest, SizeThresholdsAndCharges) {
  StartPool();
  const ThresholdCase cases[] = {
      {16383, false, 0},
      {16384, true, 16384},
      {16385, true, 20480},
      {1 * kMiB, true, 1 * kMiB},
      {1 * kMiB + 1, true, 1 * kMiB + 4096},
  };
  for (Entry entry : {Entry::kMalloc, Entry::kPosixMemalign, Entry::kMemalign}) {
    for (const ThresholdCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "entry " << static_cast<int>(entry) << " size " << c.size);
      void* p = AllocateThrough(entry, c.size);
      ASSERT_NE(p, nullptr);
      std::memset(p, 0xA5, c.size);
      EXPECT_EQ(InArena(p), c.pooled);
      // Pool blocks start on a page; the aligned entries give 64 either way.
      const size_t alignment = c.pooled ? 4096 : (entry == Entry::kMalloc ? 16 : 64);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      EXPECT_EQ(pmalloc_get_usage().used_bytes, c.charged);
      pmalloc_free(p);
      EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
    }
  }
}

TEST_F(PMallocEntryTest, FreshArenaUsageAfterOneMebibyte) {
  StartPool();
  void* p = pmalloc_malloc(1 * kMiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p), Pool()->ArenaStart());
  EXPECT_EQ(Pool()->ArenaEnd() - Pool()->ArenaStart(), zqtest::kArena30MiB);

  const zq::PMallocUsage u = pmalloc_get_usage();
  const struct {
    const char* field;
    uint64_t got;
    uint64_t want;
  } fields[] = {
      {"used_bytes", u.used_bytes, 1048576},
      {"free_bytes", u.free_bytes, 30408704},
      {"max_used_bytes", u.max_used_bytes, 1048576},
      {"max_growth_bytes", u.max_growth_bytes, 0},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    EXPECT_EQ(f.got, f.want);
  }
  pmalloc_free(p);
}

TEST_F(PMallocEntryTest, GrowthIsMeasuredFromThePreviousQuery) {
  StartPool();
  void* a = pmalloc_malloc(1 * kMiB);
  pmalloc_get_usage();  // level: 1 MiB in use
  pmalloc_free(a);
  void* b = pmalloc_malloc(3 * kMiB);
  pmalloc_free(b);
  const zq::PMallocUsage first = pmalloc_get_usage();
  EXPECT_EQ(first.max_growth_bytes, 2 * kMiB);  // 3 MiB peak over the 1 MiB level
  EXPECT_EQ(first.max_used_bytes, 3 * kMiB);
  EXPECT_EQ(first.used_bytes, 0u);
  EXPECT_EQ(pmalloc_get_usage().max_growth_bytes, 0u);
}

TEST_F(PMallocEntryTest, UsageWithoutPoolIsZero) {
  const zq::PMallocUsage u = pmalloc_get_usage();
  EXPECT_EQ(u.used_bytes, 0u);
  EXPECT_EQ(u.free_bytes, 0u);
  EXPECT_EQ(u.max_used_bytes, 0u);
  EXPECT_EQ(u.max_growth_bytes, 0u);
}

TEST_F(PMallocEntryTest, PosixMemalignAlignments) {
  StartPool();
  // Above a page: the system allocator.
  void* p = nullptr;
  ASSERT_EQ(pmalloc_posix_memalign(&p, 8192, 64 * kKiB), 0);
  EXPECT_FALSE(InArena(p));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8192, 0u);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  pmalloc_free(p);

  // Not a power of two: EINVAL, out pointer untouched.
  void* sentinel = &p;
  void* out = sentinel;
  EXPECT_EQ(pmalloc_posix_memalign(&out, 3, 64 * kKiB), 22);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(pmalloc_memalign(3, 64 * kKiB), nullptr);

  // A page, and 0 (which passes the power-of-two test), come from the pool.
  for (size_t alignment : {size_t{4096}, size_t{0}}) {
    SCOPED_TRACE(alignment);
    void* q = nullptr;
    ASSERT_EQ(pmalloc_posix_memalign(&q, alignment, 64 * kKiB), 0);
    EXPECT_TRUE(InArena(q));
    pmalloc_free(q);
  }
}

TEST_F(PMallocEntryTest, EnableCountNeverGoesBelowZero) {
  ASSERT_TRUE(pmalloc_init_pool(zqtest::kArena30MiB));
  pmalloc_disable();
  pmalloc_disable();
  EXPECT_EQ(Pool()->EnableCount(), 0);
  void* off = pmalloc_malloc(64 * kKiB);
  EXPECT_FALSE(InArena(off));
  pmalloc_free(off);

  pmalloc_enable();  // one enable is enough after the extra disables
  EXPECT_EQ(Pool()->EnableCount(), 1);
  void* on = pmalloc_malloc(64 * kKiB);
  EXPECT_TRUE(InArena(on));
  pmalloc_free(on);
}

TEST_F(PMallocEntryTest, BlocksFreedAfterDisableReturnToTheArena) {
  StartPool();
  void* p = pmalloc_malloc(2 * kMiB);
  ASSERT_TRUE(InArena(p));
  pmalloc_disable();
  void* q = pmalloc_malloc(2 * kMiB);
  EXPECT_FALSE(InArena(q));
  pmalloc_free(q);
  pmalloc_free(p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  EXPECT_TRUE(pmalloc_uninit_pool());
}

TEST_F(PMallocEntryTest, FullArenaFallsBackToTheSystem) {
  StartPool(1 * kMiB);
  void* tooBig = pmalloc_malloc(2 * kMiB);
  EXPECT_FALSE(InArena(tooBig));
  void* all = pmalloc_malloc(1 * kMiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(all), Pool()->ArenaStart());
  void* more = nullptr;
  ASSERT_EQ(pmalloc_posix_memalign(&more, 64, 16 * kKiB), 0);
  EXPECT_FALSE(InArena(more));
  std::memset(more, 1, 16 * kKiB);
  pmalloc_free(more);
  pmalloc_free(all);
  pmalloc_free(tooBig);
}

TEST_F(PMallocEntryTest, UninitWhileEnabledLogsAndReleases) {
  StartPool();
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(pmalloc_uninit_pool());
  EXPECT_NE(logs.Find("still enabled after uninit_pool", 6, "zqlog"), nullptr);
  EXPECT_EQ(Pool()->EnableCount(), 0);
  EXPECT_EQ(Pool()->ArenaStart(), 0u);
  EXPECT_EQ(Pool()->ArenaEnd(), 0u);
  void* p = pmalloc_malloc(1 * kMiB);
  EXPECT_FALSE(InArena(p));
  pmalloc_free(p);
}

TEST_F(PMallocEntryTest, UninitKeepsAnArenaWithBlocksInUse) {
  StartPool();
  void* p = pmalloc_malloc(64 * kKiB);
  pmalloc_disable();
  EXPECT_FALSE(pmalloc_uninit_pool());
  EXPECT_TRUE(InArena(p));
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 64 * kKiB);
  pmalloc_free(p);
  EXPECT_TRUE(pmalloc_uninit_pool());
}

TEST_F(PMallocEntryTest, InitIgnoresTheSizeWhileAPoolExistsAndReinitTakesANewOne) {
  ASSERT_TRUE(pmalloc_init_pool(2 * kMiB));
  EXPECT_TRUE(pmalloc_init_pool(8 * kMiB));
  EXPECT_EQ(Pool()->ArenaEnd() - Pool()->ArenaStart(), 2 * kMiB);
  ASSERT_TRUE(pmalloc_uninit_pool());
  ASSERT_TRUE(pmalloc_init_pool(8 * kMiB));
  EXPECT_EQ(Pool()->ArenaEnd() - Pool()->ArenaStart(), 8 * kMiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Pool()->ArenaStart()) % 4096, 0u);
  pmalloc_enable();
  void* p = pmalloc_malloc(8 * kMiB);
  EXPECT_TRUE(InArena(p));
  pmalloc_free(p);
}

TEST_F(PMallocEntryTest, RequestsTooLargeToRoundFailWithoutEndingTheProcess) {
#if defined(ZQ_SANITIZER_BUILD)
  GTEST_SKIP() << "the sanitizer allocators end the process on impossible sizes";
#else
  StartPool();
  EXPECT_EQ(pmalloc_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(pmalloc_malloc(SIZE_MAX - 4000), nullptr);
  void* p = nullptr;
  EXPECT_EQ(pmalloc_posix_memalign(&p, 64, SIZE_MAX), ENOMEM);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
#endif
}

TEST_F(PMallocEntryTest, NullAndSystemPointersGoToTheSystemFree) {
  pmalloc_free(nullptr);
  void* small = pmalloc_malloc(100);
  ASSERT_NE(small, nullptr);
  StartPool();
  pmalloc_free(small);  // made before the arena existed; ASan checks the free
  pmalloc_free(nullptr);
}

TEST_F(PMallocEntryTest, PoolGuardKeepsAnArenaInUseAndReleasesAnIdleOne) {
  ASSERT_TRUE(pmalloc_init_pool(zqtest::kArena30MiB));
  pmalloc_enable();
  void* p = pmalloc_malloc(64 * kKiB);
  pmalloc_disable();
  {
    zqtest::ScopedLogCapture logs;
    { zq::PMallocPoolGuard guard; }
    EXPECT_NE(logs.Find("pmalloc_uninit_pool", 6, "zqlog/zqlog"), nullptr);
    EXPECT_NE(logs.Find("do not pmalloc_uninit_pool due to used is not 0", 6, "zqlog/zqlog"),
              nullptr);
    EXPECT_NE(Pool()->ArenaStart(), 0u);
  }
  pmalloc_free(p);
  {
    zqtest::ScopedLogCapture logs;
    { zq::PMallocPoolGuard guard; }
    EXPECT_EQ(logs.Count("pmalloc_uninit_pool", 6, "zqlog/zqlog"), 1u);
    EXPECT_EQ(logs.Find("do not pmalloc_uninit_pool"), nullptr);
    EXPECT_EQ(Pool()->ArenaStart(), 0u);
  }
}

// The exit-time clean-up, run in a forked child (it cannot be undone).
void ExitCleanupChild() {
  auto check = [](bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "child check failed: %s\n", what);
    _exit(1);
  };
  check(pmalloc_init_pool(zqtest::kArena30MiB), "init");
  pmalloc_enable();
  void* p = pmalloc_malloc(1 * kMiB);
  check(InArena(p), "block from the arena");

  Pool()->Destroy();
  // Count still 1 and a block in use: the arena stays.
  check(Pool()->ArenaStart() != 0, "arena kept");
  pmalloc_disable();
  pmalloc_enable();
  pmalloc_enable();
  check(Pool()->EnableCount() == 1, "enable and disable do nothing");
  pmalloc_free(p);
  check(pmalloc_get_usage().used_bytes == 1 * kMiB, "arena frees are ignored");
  // Allocations still follow the admission test.
  void* q = pmalloc_malloc(64 * 1024);
  check(InArena(q), "still admitted");
  void* s = pmalloc_malloc(100);
  check(!InArena(s), "small from the system");
  pmalloc_free(s);
  std::fprintf(stderr, "exit clean-up ok\n");
  _exit(0);
}

void IdleExitCleanupChild() {
  if (!pmalloc_init_pool(zqtest::kArena30MiB)) _exit(1);
  Pool()->Destroy();
  const bool released = Pool()->ArenaStart() == 0 && pmalloc_get_usage().free_bytes == 0;
  std::fprintf(stderr, released ? "idle arena released\n" : "idle arena kept\n");
  _exit(released ? 0 : 1);
}

TEST_F(PMallocEntryTest, ExitCleanupFreezesTheCountAndIgnoresArenaFrees) {
  EXPECT_EXIT(ExitCleanupChild(), ::testing::ExitedWithCode(0), "exit clean-up ok");
  EXPECT_EXIT(IdleExitCleanupChild(), ::testing::ExitedWithCode(0), "idle arena released");
}

// ---- Concurrency -------------------------------------------------------------

// Fills a block with a pattern of its owner and checks it before the free, so
// two threads handed overlapping blocks are caught.
void Fill(void* p, size_t size, uint8_t tag) { std::memset(p, tag, size); }

bool Intact(const void* p, size_t size, uint8_t tag) {
  const auto* b = static_cast<const uint8_t*>(p);
  // The first and last pages and one in the middle are enough to see an overlap.
  for (size_t off : {size_t{0}, size / 2, size - 1}) {
    if (b[off] != tag) return false;
  }
  return true;
}

void* AllocateMixed(std::mt19937& rng, size_t size) {
  if (rng() % 2 == 0) return pmalloc_malloc(size);
  void* p = nullptr;
  return pmalloc_posix_memalign(&p, 64, size) == 0 ? p : nullptr;
}

using PMallocStressTest = PoolTest;

TEST_F(PMallocStressTest, ConcurrentAllocateAndFreeKeepBlocksApart) {
  StartPool();
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 rng(1234 + t);
      struct Held {
        void* p;
        size_t size;
      };
      std::vector<Held> held;
      const uint8_t tag = static_cast<uint8_t>(0x10 + t);
      for (int i = 0; i < kRounds; ++i) {
        if (held.size() < 6 && rng() % 3 != 0) {
          // 4 KiB .. 1 MiB: both sides of the threshold.
          const size_t size = 4096 + rng() % (1 * kMiB);
          void* p = AllocateMixed(rng, size);
          if (p == nullptr) {
            ++failures[t];
            continue;
          }
          Fill(p, size, tag);
          held.push_back({p, size});
        } else if (!held.empty()) {
          const size_t k = rng() % held.size();
          if (!Intact(held[k].p, held[k].size, tag)) ++failures[t];
          pmalloc_free(held[k].p);
          held.erase(held.begin() + static_cast<long>(k));
        }
      }
      for (const Held& h : held) {
        if (!Intact(h.p, h.size, tag)) ++failures[t];
        pmalloc_free(h.p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  // Everything came back and merged into one block again.
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  void* whole = pmalloc_malloc(zqtest::kArena30MiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole), Pool()->ArenaStart());
  pmalloc_free(whole);
}

// Workers allocate and free while another thread keeps disabling, releasing,
// re-creating and enabling the pool: a block must never come from an arena
// that is being released (AddressSanitizer and the pattern check see it).
TEST_F(PMallocStressTest, ConcurrentUninitAndInitWhileAllocating) {
  StartPool(4 * kMiB);
  std::atomic<bool> stop{false};
  constexpr int kWorkers = 4;
  std::vector<int> failures(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([t, &stop, &failures] {
      std::mt19937 rng(99 + t);
      const uint8_t tag = static_cast<uint8_t>(0x40 + t);
      while (!stop.load(std::memory_order_relaxed)) {
        const size_t size = 16 * kKiB + rng() % (256 * kKiB);
        void* p = AllocateMixed(rng, size);
        if (p == nullptr) {
          ++failures[t];
          continue;
        }
        Fill(p, size, tag);
        if (!Intact(p, size, tag)) ++failures[t];
        pmalloc_free(p);
        // Pauses let every worker be idle at once now and then, so that the
        // arena can go.
        if (rng() % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  int released = 0;
  // A release needs every worker idle at once; on a loaded machine that can take
  // longer than the first 400 rounds, so keep going (bounded) until one happened.
  for (int i = 0; i < 400 || (released == 0 && i < 40000); ++i) {
    pmalloc_disable();
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (pmalloc_uninit_pool()) {
        ++released;
        break;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(pmalloc_init_pool((i % 2 == 0 ? 2 : 4) * kMiB));
    pmalloc_enable();
    std::this_thread::yield();
  }
  stop.store(true);
  for (std::thread& th : workers) th.join();
  for (int t = 0; t < kWorkers; ++t) EXPECT_EQ(failures[t], 0) << "worker " << t;
  EXPECT_GT(released, 0);
  RecordProperty("arena_releases", released);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
}

}  // namespace
