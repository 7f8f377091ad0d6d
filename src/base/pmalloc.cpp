#include "base/pmalloc.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "base/logging.h"
#include "base/pmalloc_block_manager.h"
#include "base/pmalloc_thread_cache.h"

// The instance must be usable before any dynamic initialiser ran.
#if defined(__clang__)
#define ZQ_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define ZQ_CONSTINIT __constinit
#else
#define ZQ_CONSTINIT
#endif

namespace zq {

namespace {

static_assert(std::is_trivially_destructible<PMalloc>::value,
              "the pool must outlive every static destructor that frees through it");

ZQ_CONSTINIT PMalloc gStorage;
// The published instance; set before the instance is set up.
ZQ_CONSTINIT std::atomic<PMalloc*> gPublished{nullptr};
// Serialises instance creation.
ZQ_CONSTINIT std::atomic<uint8_t> gCreateFlag{0};
// Serialises pmalloc_init_pool.
ZQ_CONSTINIT std::atomic<uint8_t> gInitFlag{0};
// Size of the arena in bytes, written by pmalloc_init_pool.
ZQ_CONSTINIT std::atomic<uint64_t> gArenaSize{0};
// Where the exit-time destructor finds the instance.
ZQ_CONSTINIT std::atomic<PMalloc*> gExitSlot{nullptr};

void SpinAcquire(std::atomic<uint8_t>& flag) {
  while (flag.exchange(1, std::memory_order_acquire) != 0) sched_yield();
}

void SpinRelease(std::atomic<uint8_t>& flag) { flag.store(0, std::memory_order_release); }

// A thread cache holds at most this share of the arena; a released block is
// cached only while the manager keeps at least this share of the arena for
// the other threads (a pool close to full gets its blocks back at once).
constexpr uint64_t kCacheShareOfArena = 4;

constexpr uint64_t MakeCharge(uint32_t generation, uint64_t pages) {
  return (static_cast<uint64_t>(generation) << 32) | (pages & 0xFFFFFFFFu);
}

// The size rounded up to whole pages; the caller made sure it cannot wrap.
uint64_t RoundToPages(size_t size) {
  return static_cast<uint64_t>(size) + ((0 - static_cast<uint64_t>(size)) % PMalloc::kPageSize);
}

// Registered at load; runs the exit-time clean-up when the process ends or
// the library is unloaded. Objects destroyed later still free through the
// pool, which then hands their pointers to the system or ignores them.
struct PMallocExitHook {
  ~PMallocExitHook() {
    if (PMalloc* pool = gExitSlot.load(std::memory_order_acquire)) pool->Destroy();
  }
};
PMallocExitHook gExitHook;

}  // namespace

PMalloc* PMalloc::Instance() {
  PMalloc* pool = gPublished.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  SpinAcquire(gCreateFlag);
  if (gPublished.load(std::memory_order_acquire) == nullptr) {
    // Published first, so that a call made while it is being set up (on this
    // thread or another) is served from the bootstrap buffer instead of
    // waiting here.
    gPublished.store(&gStorage, std::memory_order_release);
    gStorage.Construct();
    gExitSlot.store(&gStorage, std::memory_order_release);
  }
  pool = gPublished.load(std::memory_order_acquire);
  SpinRelease(gCreateFlag);
  return pool;
}

void PMalloc::Construct() {
  // The bootstrap bump pointer, the count, the flags and the arena bounds are
  // zero from the static initialisation; clearing them again here could undo
  // a call that another thread made through the published pointer.
  constructed_.store(1, std::memory_order_release);
  // Without this key there are no thread caches; the pool works as well.
  if (pthread_key_create(&cache_key_, &PMalloc::RetireThreadCache) == 0) {
    cache_key_created_.store(1, std::memory_order_release);
  }
  const int err = pthread_key_create(&thread_key_, &PMalloc::FreeThreadCounter);
  if (err != 0) {
    ZQ_LOGE("", "DEBUG::pmalloc:PMalloc pthread_key_create error=%d", err);
    return;
  }
  key_created_.store(1, std::memory_order_release);
}

void PMalloc::FreeThreadCounter(void* cell) {
  if (cell != nullptr) std::free(cell);
}

int64_t* PMalloc::ThreadCounter() {
  if (key_created_.load(std::memory_order_acquire) == 0) return nullptr;
  auto* cell = static_cast<int64_t*>(pthread_getspecific(thread_key_));
  if (cell != nullptr) return cell;
  cell = static_cast<int64_t*>(std::malloc(sizeof(int64_t)));
  if (cell == nullptr) return nullptr;
  *cell = 0;
  if (pthread_setspecific(thread_key_, cell) != 0) {
    std::free(cell);
    return nullptr;
  }
  return cell;
}

PMallocThreadCache* PMalloc::ThreadCache() {
  if (cache_key_created_.load(std::memory_order_acquire) == 0) return nullptr;
  auto* cache = static_cast<PMallocThreadCache*>(pthread_getspecific(cache_key_));
  if (cache != nullptr) return cache;
  cache = new (std::nothrow) PMallocThreadCache();
  if (cache == nullptr) return nullptr;
  if (pthread_setspecific(cache_key_, cache) != 0) {
    delete cache;
    return nullptr;
  }
  SpinAcquire(registry_lock_);
  cache->next = registry_;
  if (registry_ != nullptr) registry_->prev = cache;
  registry_ = cache;
  SpinRelease(registry_lock_);
  return cache;
}

void PMalloc::RetireThreadCache(void* cell) {
  auto* cache = static_cast<PMallocThreadCache*>(cell);
  PMalloc* pool = &gStorage;
  SpinAcquire(pool->registry_lock_);
  if (cache->prev != nullptr) cache->prev->next = cache->next;
  if (cache->next != nullptr) cache->next->prev = cache->prev;
  if (pool->registry_ == cache) pool->registry_ = cache->next;
  SpinRelease(pool->registry_lock_);
  PMallocThreadCache::Block blocks[PMallocThreadCache::kBlocks];
  const int n = cache->TakeAll(blocks);
  pool->UncountCached(blocks, n);
  PMallocBlockManager* manager = pool->manager_.load(std::memory_order_acquire);
  // After the exit-time clean-up releases are ignored; the blocks stay
  // counted as free.
  if (n > 0 && manager != nullptr && pool->destroying_.load(std::memory_order_acquire) == 0) {
    manager->Lock();
    for (int i = 0; i < n; ++i) manager->ReleaseCountedLocked(blocks[i].address);
    manager->Unlock();
  }
  delete cache;
}

void PMalloc::UncountCached(const PMallocThreadCache::Block* blocks, int n) {
  uint64_t bytes = 0;
  for (int i = 0; i < n; ++i) bytes += blocks[i].charged;
  if (bytes != 0) cached_bytes_.fetch_sub(bytes, std::memory_order_relaxed);
}

void PMalloc::DrainCaches(int64_t* counter) {
  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  if (manager == nullptr) return;
  // Nothing cached: nothing to do (a pool that is full without caches does
  // not pay for the walk at every request).
  if (cached_bytes_.load(std::memory_order_relaxed) == 0) return;
  PMallocThreadCache::Block blocks[PMallocThreadCache::kBlocks];
  if (counter != nullptr) ++*counter;
  SpinAcquire(registry_lock_);
  for (PMallocThreadCache* c = registry_; c != nullptr; c = c->next) {
    const int n = c->TakeAll(blocks);
    if (n == 0) continue;
    UncountCached(blocks, n);
    manager->Lock();
    for (int i = 0; i < n; ++i) manager->ReleaseCountedLocked(blocks[i].address);
    manager->Unlock();
  }
  SpinRelease(registry_lock_);
  if (counter != nullptr) --*counter;
}

void PMalloc::RecordCharge(uint64_t block, uint64_t charged) {
  // The arena cannot change while the block is live.
  const uint64_t page = (block - arena_start_.load(std::memory_order_relaxed)) / kPageSize;
  charges_.load(std::memory_order_acquire)
      ->entries[page]
      .store(MakeCharge(arena_generation_.load(std::memory_order_relaxed), charged / kPageSize),
             std::memory_order_release);
}

uint64_t PMalloc::TakeCharge(uintptr_t p, uintptr_t arenaStart) {
  if ((p - arenaStart) % kPageSize != 0) return 0;
  const uint32_t generation = arena_generation_.load(std::memory_order_acquire);
  const ChargeTable* table = charges_.load(std::memory_order_acquire);
  const uint64_t page = (p - arenaStart) / kPageSize;
  if (table == nullptr || page >= table->pages) return 0;
  std::atomic<uint64_t>& cell = table->entries[page];
  uint64_t entry = cell.load(std::memory_order_acquire);
  do {
    if (entry == 0 || static_cast<uint32_t>(entry >> 32) != generation) return 0;
  } while (
      !cell.compare_exchange_weak(entry, 0, std::memory_order_acq_rel, std::memory_order_acquire));
  return (entry & 0xFFFFFFFFu) * kPageSize;
}

void PMalloc::ReleaseBlock(uintptr_t p, uint64_t charged, int64_t* counter) {
  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  const uint64_t share = gArenaSize.load(std::memory_order_relaxed) / kCacheShareOfArena;
  const uint64_t cached = cached_bytes_.load(std::memory_order_relaxed);
  const uint64_t freeBytes = manager->FreeBytes();
  const bool roomy = freeBytes >= cached && freeBytes - cached >= share;
  PMallocThreadCache* cache = nullptr;
  if (enable_count_.load(std::memory_order_acquire) > 0 && roomy) {
    cache = ThreadCache();
  }
  if (cache != nullptr) {
    cached_bytes_.fetch_add(charged, std::memory_order_relaxed);
    PMallocThreadCache::Block evicted[PMallocThreadCache::kBlocks];
    int evictedCount = 0;
    if (cache->Put({p, charged}, share, evicted, &evictedCount)) {
      manager->CountReleased(charged);
      UncountCached(evicted, evictedCount);
      if (evictedCount > 0) {
        if (counter != nullptr) ++*counter;
        manager->Lock();
        for (int i = 0; i < evictedCount; ++i) manager->ReleaseCountedLocked(evicted[i].address);
        manager->Unlock();
        if (counter != nullptr) --*counter;
      }
      return;
    }
    cached_bytes_.fetch_sub(charged, std::memory_order_relaxed);
  }
  if (counter != nullptr) ++*counter;
  manager->Release(p);
  if (counter != nullptr) --*counter;
}

void* PMalloc::BootstrapMalloc(size_t size) {
  // Every request takes at least 16 bytes, so each answer lies inside the
  // buffer (pmalloc_free recognises and ignores it).
  const size_t need =
      size > kBootstrapSize ? kBootstrapSize + 1 : (size == 0 ? 16 : (size + 15) & ~size_t{15});
  size_t used = bootstrap_used_.load(std::memory_order_relaxed);
  do {
    if (need > kBootstrapSize - used) abort();
  } while (!bootstrap_used_.compare_exchange_weak(used, used + need, std::memory_order_relaxed));
  return bootstrap_ + used;
}

bool PMalloc::InBootstrap(const void* ptr) const {
  const auto p = reinterpret_cast<uintptr_t>(ptr);
  const auto start = reinterpret_cast<uintptr_t>(bootstrap_);
  return p >= start && p < start + kBootstrapSize;
}

bool PMalloc::Admit(size_t size, int64_t** counter) {
  if (size < kPoolMinSize) return false;
  // A size this close to the top cannot be rounded to pages; the system
  // allocator answers it (with a failure).
  if (size > SIZE_MAX - (kPageSize - 1)) return false;
  if (enable_count_.load(std::memory_order_acquire) <= 0) return false;
  if (pool_present_.load(std::memory_order_acquire) == 0) return false;
  if (manager_.load(std::memory_order_acquire) == nullptr) return false;
  int64_t* cell = ThreadCounter();
  if (cell != nullptr && *cell != 0) return false;
  *counter = cell;
  return true;
}

uint64_t PMalloc::AllocateFromPool(size_t size, int64_t* counter) {
  const uint64_t rounded = RoundToPages(size);
  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  uint64_t charged = 0;
  uint64_t block = 0;
  PMallocThreadCache* cache = ThreadCache();
  PMallocThreadCache::Block cached;
  if (cache != nullptr && cache->Take(rounded, &cached)) {
    cached_bytes_.fetch_sub(cached.charged, std::memory_order_relaxed);
    manager->CountTaken(cached.charged);
    block = cached.address;
    charged = cached.charged;
  } else {
    if (counter != nullptr) *counter = 1;
    block = manager->Allocate(rounded, &charged);
    if (block == 0) {
      // Blocks kept in the threads' caches may be what is missing.
      if (counter != nullptr) *counter = 0;
      DrainCaches(counter);
      if (counter != nullptr) *counter = 1;
      block = manager->Allocate(rounded, &charged);
    }
    if (counter != nullptr) *counter = 0;
  }
  if (block != 0) RecordCharge(block, charged);
  return block;
}

void* PMalloc::Malloc(size_t size) {
  if (constructed_.load(std::memory_order_acquire) == 0) return BootstrapMalloc(size);
  int64_t* counter = nullptr;
  if (!Admit(size, &counter)) return std::malloc(size);
  const uint64_t block = AllocateFromPool(size, counter);
  if (block == 0) return std::malloc(size);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(block));
}

int PMalloc::PosixMemalign(void** out, size_t alignment, size_t size) {
  if (((alignment - 1) & alignment) != 0) return EINVAL;
  int64_t* counter = nullptr;
  if (alignment > kPageSize || !Admit(size, &counter)) {
    return posix_memalign(out, alignment, size);
  }
  const uint64_t block = AllocateFromPool(size, counter);
  *out = reinterpret_cast<void*>(static_cast<uintptr_t>(block));
  if (block != 0) return 0;
  return posix_memalign(out, alignment, size);
}

void PMalloc::Free(void* ptr) {
  if (InBootstrap(ptr)) return;
  const auto p = reinterpret_cast<uintptr_t>(ptr);
  // A block of the arena is classified right here: the arena cannot go while
  // the block is in use. A system pointer can be taken for an arena one only
  // when the bounds change between the two loads; the test under the lock
  // below sorts that out.
  if (p < arena_start_.load(std::memory_order_acquire) ||
      p >= arena_end_.load(std::memory_order_acquire)) {
    std::free(ptr);
    return;
  }
  int64_t* counter = ThreadCounter();
  if (destroying_.load(std::memory_order_acquire) != 0) return;
  const uint64_t charged = TakeCharge(p, arena_start_.load(std::memory_order_acquire));
  if (charged != 0) {
    ReleaseBlock(p, charged, counter);
    return;
  }
  // Not the start of a block a caller holds (already released, cached, inside
  // a block), or not an arena pointer after all: decided under the lock, where
  // the bounds and the pool state change.
  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  manager->Lock();
  const bool inArena = pool_present_.load(std::memory_order_relaxed) != 0 &&
                       p >= arena_start_.load(std::memory_order_relaxed) &&
                       p < arena_end_.load(std::memory_order_relaxed);
  manager->Unlock();
  if (!inArena) std::free(ptr);
}

bool PMalloc::InitPool(size_t size) {
  if (pool_present_.load(std::memory_order_acquire) != 0) return true;
  SpinAcquire(gInitFlag);
  if (pool_present_.load(std::memory_order_acquire) != 0) {
    SpinRelease(gInitFlag);
    return true;
  }
  // Only whole pages are handed out; a partial last page stays unused.
  const uint64_t managed = static_cast<uint64_t>(size) & ~static_cast<uint64_t>(kPageSize - 1);
  gArenaSize.store(managed, std::memory_order_relaxed);

  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = static_cast<long>(kPageSize);
  void* arena = nullptr;
  if (posix_memalign(&arena, static_cast<size_t>(page), size) != 0 || arena == nullptr) abort();
  const auto start = reinterpret_cast<uintptr_t>(arena);
  if (start % kPageSize != 0) abort();

  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  if (manager == nullptr) {
    manager = new (std::nothrow) PMallocBlockManager();
    if (manager == nullptr) abort();
    manager_.store(manager, std::memory_order_release);
  }
  // The charge table: a larger one when this arena has more pages than any
  // before (the old one stays allocated, see the header), else the old one
  // cleared; no block of an earlier arena is live now.
  const uint64_t pages = managed / kPageSize;
  const ChargeTable* current = charges_.load(std::memory_order_acquire);
  if (current == nullptr || current->pages < pages) {
    auto* entries = new (std::nothrow) std::atomic<uint64_t>[pages == 0 ? 1 : pages]();
    auto* table = new (std::nothrow) ChargeTable{current, pages, entries};
    if (entries == nullptr || table == nullptr) abort();
    charges_.store(table, std::memory_order_release);
  } else {
    for (uint64_t i = 0; i < pages; ++i) current->entries[i].store(0, std::memory_order_relaxed);
  }
  manager->Lock();
  manager->Reset();
  if (managed != 0) manager->AddFreeBlock(start, managed);
  arena_start_.store(start, std::memory_order_release);
  arena_end_.store(start + managed, std::memory_order_release);
  arena_generation_.fetch_add(1, std::memory_order_acq_rel);
  pool_present_.store(1, std::memory_order_release);
  manager->Unlock();

  SpinRelease(gInitFlag);
  return true;
}

bool PMalloc::UninitPool() {
  if (enable_count_.load(std::memory_order_acquire) > 0) {
    ZQ_LOGE("", "still enabled after uninit_pool");
    if (destroying_.load(std::memory_order_acquire) == 0) Disable();
  }
  if (pool_present_.load(std::memory_order_acquire) != 0 &&
      enable_count_.load(std::memory_order_acquire) == 0) {
    PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
    void* arena = nullptr;
    // Cached blocks count as free but are live in the manager.
    DrainCaches(ThreadCounter());
    manager->Lock();
    manager->MarkQueried();
    // Checked again under the lock: a caller that passed the admission test
    // before the count fell may have taken a block since the test above.
    if (pool_present_.load(std::memory_order_relaxed) != 0 &&
        manager->FreeBytes() == gArenaSize.load(std::memory_order_relaxed) &&
        manager->LiveBlockCount() == 0) {
      arena = reinterpret_cast<void*>(arena_start_.load(std::memory_order_relaxed));
      pool_present_.store(0, std::memory_order_release);
      arena_start_.store(0, std::memory_order_release);
      arena_end_.store(0, std::memory_order_release);
      // The manager stays (empty) for callers still on their way to it.
      manager->Reset();
    }
    manager->Unlock();
    std::free(arena);
  }
  return pool_present_.load(std::memory_order_acquire) == 0;
}

void PMalloc::Enable() {
  if (destroying_.load(std::memory_order_acquire) != 0) return;
  enable_count_.fetch_add(1, std::memory_order_acq_rel);
}

void PMalloc::Disable() {
  if (destroying_.load(std::memory_order_acquire) != 0) return;
  // Takes one off unless the count is already 0; it never goes below 0.
  int64_t count = enable_count_.load(std::memory_order_acquire);
  while (count > 0 && !enable_count_.compare_exchange_weak(
                          count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

PMallocUsage PMalloc::GetUsage() {
  if (pool_present_.load(std::memory_order_acquire) == 0) return PMallocUsage{0, 0, 0, 0};
  PMallocBlockManager* manager = manager_.load(std::memory_order_acquire);
  const uint64_t arenaSize = gArenaSize.load(std::memory_order_relaxed);
  const uint64_t freeBytes = manager->FreeBytes();
  const uint64_t sinceQuery = manager->LowestFreeSinceQuery();
  const uint64_t atQuery = manager->FreeAtQuery();
  PMallocUsage usage;
  usage.used_bytes = arenaSize - freeBytes;
  usage.free_bytes = freeBytes;
  usage.max_used_bytes = manager->TotalAdded() - manager->LowestFree();
  usage.max_growth_bytes = atQuery > sinceQuery ? atQuery - sinceQuery : 0;
  manager->MarkQueried();
  return usage;
}

void PMalloc::Destroy() {
  destroying_.store(1, std::memory_order_release);
  if (key_created_.load(std::memory_order_acquire) != 0) {
    key_created_.store(0, std::memory_order_release);
    pthread_key_delete(thread_key_);
  }
  if (cache_key_created_.load(std::memory_order_acquire) != 0) {
    cache_key_created_.store(0, std::memory_order_release);
    pthread_key_delete(cache_key_);
  }
  if (pool_present_.load(std::memory_order_acquire) != 0) UninitPool();
}

}  // namespace zq

bool pmalloc_init_pool(size_t size) { return zq::PMalloc::Instance()->InitPool(size); }

bool pmalloc_uninit_pool() { return zq::PMalloc::Instance()->UninitPool(); }

void pmalloc_enable() { zq::PMalloc::Instance()->Enable(); }

void pmalloc_disable() { zq::PMalloc::Instance()->Disable(); }

zq::PMallocUsage pmalloc_get_usage() { return zq::PMalloc::Instance()->GetUsage(); }

void* pmalloc_malloc(size_t size) { return zq::PMalloc::Instance()->Malloc(size); }

int pmalloc_posix_memalign(void** out, size_t alignment, size_t size) {
  return zq::PMalloc::Instance()->PosixMemalign(out, alignment, size);
}

void* pmalloc_memalign(size_t alignment, size_t size) {
  void* ptr = nullptr;
  return pmalloc_posix_memalign(&ptr, alignment, size) == 0 ? ptr : nullptr;
}

void pmalloc_free(void* ptr) { zq::PMalloc::Instance()->Free(ptr); }
