// The pool's thread caches: a released block comes back for the next request
// of its charged size on the same thread, counts as free meanwhile, is never
// handed out twice (second releases, overflow, drains), and goes back to the
// manager when the arena needs it; concurrent use (run under ThreadSanitizer
// by name). The cache itself on plain numbers first.

#include "base/pmalloc_thread_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/pmalloc.h"
#include "pool_fixture.h"

namespace {

using zq::PMallocThreadCache;
using zqtest::InArena;
using zqtest::Pool;
using zqtest::PoolTest;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

// ---- The cache on numbers ------------------------------------------------------

TEST(PMallocThreadCacheTest, TakesTheLastOfAnExactSizeAndEvictsTheOldest) {
  PMallocThreadCache cache;
  PMallocThreadCache::Block evicted[PMallocThreadCache::kBlocks];
  int n = -1;
  // Larger than the capacity: refused, nothing evicted.
  EXPECT_FALSE(cache.Put({0x1000, 64 * kKiB}, 32 * kKiB, evicted, &n));
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(cache.Put({0x10000, 16 * kKiB}, 1 * kMiB, evicted, &n));
  ASSERT_TRUE(cache.Put({0x20000, 20 * kKiB}, 1 * kMiB, evicted, &n));
  ASSERT_TRUE(cache.Put({0x30000, 16 * kKiB}, 1 * kMiB, evicted, &n));
  EXPECT_EQ(n, 0);

  PMallocThreadCache::Block b{};
  EXPECT_FALSE(cache.Take(24 * kKiB, &b));  // no block of exactly that size
  ASSERT_TRUE(cache.Take(16 * kKiB, &b));
  EXPECT_EQ(b.address, 0x30000u);  // the one put last
  ASSERT_TRUE(cache.Take(16 * kKiB, &b));
  EXPECT_EQ(b.address, 0x10000u);
  EXPECT_FALSE(cache.Take(16 * kKiB, &b));

  // Full by count: the first ones leave.
  for (uint64_t i = 0; i < PMallocThreadCache::kBlocks; ++i) {
    ASSERT_TRUE(cache.Put({0x100000 + i * 0x10000, 16 * kKiB}, 1 * kMiB, evicted, &n));
  }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(evicted[0].address, 0x20000u);
  // Full by bytes: a large block pushes out as many as needed.
  // (128 KiB cached; 992 KiB more fits in 1 MiB once 96 KiB have left.)
  ASSERT_TRUE(cache.Put({0x900000, 1 * kMiB - 32 * kKiB}, 1 * kMiB, evicted, &n));
  EXPECT_EQ(n, 6);
  EXPECT_EQ(evicted[0].address, 0x100000u);
  EXPECT_EQ(evicted[5].address, 0x150000u);
  PMallocThreadCache::Block all[PMallocThreadCache::kBlocks];
  ASSERT_EQ(cache.TakeAll(all), 3);
  EXPECT_EQ(all[0].address, 0x160000u);
  EXPECT_EQ(all[1].address, 0x170000u);
  EXPECT_EQ(all[2].address, 0x900000u);
  EXPECT_EQ(cache.TakeAll(all), 0);
}

// ---- Through the entry points ----------------------------------------------------

using PMallocCacheTest = PoolTest;
using PMallocCacheStressTest = PoolTest;

TEST_F(PMallocCacheTest, ReleasedBlockComesBackAndCountsAsFreeMeanwhile) {
  StartPool();
  void* p = pmalloc_malloc(1 * kMiB);
  ASSERT_TRUE(InArena(p));
  pmalloc_free(p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  EXPECT_EQ(pmalloc_get_usage().free_bytes, zqtest::kArena30MiB);
  void* q = nullptr;
  ASSERT_EQ(pmalloc_posix_memalign(&q, 64, 1 * kMiB), 0);
  EXPECT_EQ(q, p);
  const zq::PMallocUsage u = pmalloc_get_usage();
  EXPECT_EQ(u.used_bytes, 1 * kMiB);
  EXPECT_EQ(u.max_used_bytes, 1 * kMiB);
  pmalloc_free(q);
}

TEST_F(PMallocCacheTest, OnlyTheExactChargedSizeTakesACachedBlock) {
  StartPool();
  void* p = pmalloc_malloc(64 * kKiB);
  pmalloc_free(p);
  // 60 KiB is charged 60 KiB, not the cached 64 KiB block.
  void* q = pmalloc_malloc(60 * kKiB);
  EXPECT_TRUE(InArena(q));
  EXPECT_NE(q, p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 60 * kKiB);
  pmalloc_free(q);
}

TEST_F(PMallocCacheTest, SecondReleaseOfACachedBlockChangesNothing) {
  StartPool();
  void* p = pmalloc_malloc(64 * kKiB);
  pmalloc_free(p);
  pmalloc_free(p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  void* a = pmalloc_malloc(64 * kKiB);
  void* b = pmalloc_malloc(64 * kKiB);
  EXPECT_NE(a, b);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 128 * kKiB);
  pmalloc_free(a);
  pmalloc_free(b);
  // An address inside a block is ignored too.
  void* c = pmalloc_malloc(64 * kKiB);
  pmalloc_free(static_cast<char*>(c) + 4096);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 64 * kKiB);
  pmalloc_free(c);
}

// Cached blocks fragment the arena as the manager sees it; a request the
// manager cannot serve gets them back first.
TEST_F(PMallocCacheTest, FullArenaRequestTakesTheCachedBlocksBack) {
  StartPool();
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(pmalloc_malloc((64 + 16 * i) * kKiB));
  for (void* p : blocks) pmalloc_free(p);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  void* whole = pmalloc_malloc(zqtest::kArena30MiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole), Pool()->ArenaStart());
  pmalloc_free(whole);
}

// ---- Concurrency ------------------------------------------------------------------

// Producers allocate blocks of a few sizes (so that caches hit), mark them and
// hand half of them to the consumers, which check and release them (so that
// blocks land in other threads' caches); now and then a thread asks for a
// block larger than the free space the manager sees, which drains every
// cache while the others go on. Overlapping blocks break the marks.
TEST_F(PMallocCacheStressTest, ConcurrentCacheUseAcrossThreadsKeepsBlocksApart) {
  StartPool();
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kRounds = 1500;
  struct Item {
    void* p;
    size_t size;
    uint8_t tag;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> queue;
  int producersLeft = kProducers;
  std::atomic<int> failures{0};

  const auto mark = [](void* p, size_t size, uint8_t tag) { std::memset(p, tag, size); };
  const auto intact = [](const void* p, size_t size, uint8_t tag) {
    const auto* b = static_cast<const uint8_t*>(p);
    return b[0] == tag && b[size / 2] == tag && b[size - 1] == tag;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kProducers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(77 + t);
      const size_t sizes[] = {64 * kKiB, 256 * kKiB, 1 * kMiB};
      std::vector<Item> own;
      for (int i = 0; i < kRounds; ++i) {
        if (i % 200 == 199) {
          // More than the manager can hand out while blocks sit in caches.
          void* big = pmalloc_malloc(20 * kMiB);
          if (big == nullptr) {
            failures.fetch_add(1);
          } else {
            mark(big, 20 * kMiB, 0xEE);
            if (!intact(big, 20 * kMiB, 0xEE)) failures.fetch_add(1);
            pmalloc_free(big);
          }
        }
        const size_t size = sizes[rng() % 3];
        void* p = pmalloc_malloc(size);
        if (p == nullptr) {
          failures.fetch_add(1);
          continue;
        }
        const uint8_t tag = static_cast<uint8_t>(1 + (rng() % 250));
        mark(p, size, tag);
        if (rng() % 2 == 0) {
          std::lock_guard<std::mutex> lock(m);
          queue.push_back({p, size, tag});
          cv.notify_one();
        } else {
          own.push_back({p, size, tag});
          if (own.size() > 3) {
            const Item it = own.front();
            own.erase(own.begin());
            if (!intact(it.p, it.size, it.tag)) failures.fetch_add(1);
            pmalloc_free(it.p);
          }
        }
      }
      for (const Item& it : own) {
        if (!intact(it.p, it.size, it.tag)) failures.fetch_add(1);
        pmalloc_free(it.p);
      }
      std::lock_guard<std::mutex> lock(m);
      --producersLeft;
      cv.notify_all();
    });
  }
  for (int t = 0; t < kConsumers; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        Item it;
        {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return !queue.empty() || producersLeft == 0; });
          if (queue.empty()) return;
          it = queue.front();
          queue.pop_front();
        }
        if (!intact(it.p, it.size, it.tag)) failures.fetch_add(1);
        pmalloc_free(it.p);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u);
  void* whole = pmalloc_malloc(zqtest::kArena30MiB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole), Pool()->ArenaStart());
  pmalloc_free(whole);
}

// Two threads release the same block at once, over and over: one release
// counts, the block is handed out once afterwards.
TEST_F(PMallocCacheStressTest, ConcurrentSecondReleasesAreHarmless) {
  StartPool();
  for (int round = 0; round < 300; ++round) {
    void* p = pmalloc_malloc(128 * kKiB);
    ASSERT_TRUE(InArena(p));
    std::atomic<int> ready{0};
    const auto release = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      pmalloc_free(p);
    };
    std::thread a(release), b(release);
    a.join();
    b.join();
    ASSERT_EQ(pmalloc_get_usage().used_bytes, 0u) << "round " << round;
    std::set<void*> taken;
    std::vector<void*> blocks;
    for (int k = 0; k < 3; ++k) {
      void* q = pmalloc_malloc(128 * kKiB);
      ASSERT_TRUE(taken.insert(q).second) << "round " << round;
      blocks.push_back(q);
    }
    EXPECT_EQ(pmalloc_get_usage().used_bytes, 3 * 128 * kKiB);
    for (void* q : blocks) pmalloc_free(q);
  }
}

}  // namespace
