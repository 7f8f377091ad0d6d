// PMalloc: the process-wide pool for large blocks.
//
// While the pool is enabled (enable count above 0) and an arena exists, every
// request of kPoolMinSize bytes or more that reaches one of the pmalloc_*
// entry points is served from one page-aligned arena, carved by a best-fit
// block manager with coalescing (PMallocBlockManager) in 4096-byte pages.
// Smaller requests, requests while the pool is disabled or absent, and
// requests the arena cannot satisfy go to the system allocator (malloc,
// posix_memalign, free). The pool does not replace the process's malloc:
// only callers of the entry points use it (the OpenCV allocation hooks and
// the server, which creates, enables, disables and releases the pool).
//
// The one instance is a static object that needs no dynamic initialisation;
// it is set up on the first call of any entry point, so calls that arrive
// before the library's static initialisers ran (OpenCV allocating at load)
// are served too. While it is being set up, other callers are served from a
// 4096-byte bootstrap buffer that is never reused.
//
// Thread caches: while the pool is enabled, a block a thread releases goes
// into that thread's cache (PMallocThreadCache, a few blocks) instead of back
// to the block manager, and the thread's next request of the same charged
// size takes it from there without the manager's lock; its bytes count as
// free while it is cached, so the usage numbers are those of a pool without
// caches. Cached blocks go back to the manager when a cache overflows, when
// its thread ends, when the manager has no block for a request (the request
// is then tried once more), and before the arena is released. A table of the
// charged size of every block handed out (by first page) lets a release find
// its block's size without the manager and makes a second release of a
// block, cached or not, do nothing.
//
// Thread-safety: every entry point may be called from any thread. Instance
// creation and pmalloc_init_pool are serialised by their own spin flags;
// block allocation, release and the arena's creation and release run under
// the block manager's spin lock; each thread cache has a spin lock of its own
// and the list of caches one more (the registry lock). Locks held together:
// the registry lock with one cache's lock or with the manager's lock; never a
// cache's lock with the manager's. The block manager lives as long as the
// process once created, and the arena's release re-checks under that lock
// that no block is in use, so an allocation that passed the lock-free
// admission test never reaches a freed arena or a destroyed manager: it gets
// no block and falls back to the system allocator.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/pmalloc_thread_cache.h"

namespace zq {

class PMallocBlockManager;

// Usage numbers of the pool, all in bytes.
struct PMallocUsage {
  uint64_t used_bytes;        // arena size minus free bytes
  uint64_t free_bytes;        // free bytes
  uint64_t max_used_bytes;    // highest use since the arena was created
  uint64_t max_growth_bytes;  // highest rise of use above the level of the previous query
};

class PMalloc {
 public:
  // Requests below this size never touch the pool.
  static constexpr size_t kPoolMinSize = 0x4000;
  // Block granularity and highest alignment the pool serves.
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kBootstrapSize = 4096;

  // The instance, set up on first use.
  static PMalloc* Instance();

  bool InitPool(size_t size);
  bool UninitPool();
  void Enable();
  void Disable();
  PMallocUsage GetUsage();
  void* Malloc(size_t size);
  int PosixMemalign(void** out, size_t alignment, size_t size);
  void Free(void* ptr);

  // Inspection (tests).
  uintptr_t ArenaStart() const { return arena_start_.load(std::memory_order_acquire); }
  uintptr_t ArenaEnd() const { return arena_end_.load(std::memory_order_acquire); }
  int64_t EnableCount() const { return enable_count_.load(std::memory_order_acquire); }

  // Exit-time clean-up: afterwards enable, disable and releases of arena
  // blocks do nothing; an arena without live blocks and with the count at 0
  // is released.
  void Destroy();

  // Needed for the constant initialisation of the static object only.
  constexpr PMalloc() = default;

 private:
  // The set-up steps, run once by Instance() after the address is published.
  void Construct();
  void* BootstrapMalloc(size_t size);
  // This thread's re-entrance counter, created on first use; null when the
  // thread key could not be created (no guard then).
  int64_t* ThreadCounter();
  // The admission test shared by Malloc and PosixMemalign; on success
  // *counter is this thread's counter (possibly null).
  bool Admit(size_t size, int64_t** counter);
  uint64_t AllocateFromPool(size_t size, int64_t* counter);
  bool InBootstrap(const void* ptr) const;
  static void FreeThreadCounter(void* cell);

  // Thread caches and the charge table (see the file comment).
  PMallocThreadCache* ThreadCache();
  static void RetireThreadCache(void* cache);
  // Returns every cached block of every thread to the manager.
  void DrainCaches(int64_t* counter);
  // Takes blocks that left a cache off the cached bytes.
  void UncountCached(const PMallocThreadCache::Block* blocks, int n);
  // A block of the current arena leaves the manager or a cache for a caller.
  void RecordCharge(uint64_t block, uint64_t charged);
  // The charged size of the live block starting at `p` (an address inside
  // the arena bounds read by the caller), now marked released; 0 when `p` is
  // not the start of a block a caller holds.
  uint64_t TakeCharge(uintptr_t p, uintptr_t arenaStart);
  // Release of a block whose charged size TakeCharge gave.
  void ReleaseBlock(uintptr_t p, uint64_t charged, int64_t* counter);

  // Read with acquire loads, set once with a release store by Construct().
  std::atomic<uint8_t> constructed_{0};
  std::atomic<uint8_t> destroying_{0};
  std::atomic<int64_t> enable_count_{0};
  std::atomic<uint8_t> pool_present_{0};
  pthread_key_t thread_key_ = 0;
  std::atomic<uint8_t> key_created_{0};
  // [start, end) of the arena; both 0 without a pool. Written under the
  // manager's lock.
  std::atomic<uintptr_t> arena_start_{0};
  std::atomic<uintptr_t> arena_end_{0};
  alignas(16) unsigned char bootstrap_[kBootstrapSize] = {};
  // Bump pointer of the bootstrap buffer, as an offset from its start.
  std::atomic<size_t> bootstrap_used_{0};
  // Created by the first pmalloc_init_pool and kept for the life of the
  // process (see the file comment).
  std::atomic<PMallocBlockManager*> manager_{nullptr};

  // Arena generation, one more for every arena created; set before the pool
  // is marked present.
  std::atomic<uint32_t> arena_generation_{0};
  // Charge table: per page of the arena, (generation << 32) | charged pages of
  // the block a caller holds that starts there, else 0. Tables only grow; a
  // replaced one stays allocated and linked from its successor, so a release
  // racing with the arena's re-creation still reads valid memory, and an
  // entry of another generation is not taken. A table never changes its size
  // or entry array once published.
  struct ChargeTable {
    const ChargeTable* previous;
    uint64_t pages;
    std::atomic<uint64_t>* entries;
  };
  std::atomic<const ChargeTable*> charges_{nullptr};

  pthread_key_t cache_key_ = 0;
  std::atomic<uint8_t> cache_key_created_{0};
  // Bytes in all thread caches together (a count the caches' operations keep
  // up to date around them, read without a lock).
  std::atomic<uint64_t> cached_bytes_{0};
  // Every thread's cache; guarded by registry_lock_.
  std::atomic<uint8_t> registry_lock_{0};
  PMallocThreadCache* registry_ = nullptr;
};

}  // namespace zq

// Entry points. Each forwards to PMalloc::Instance().

// Creates the arena of `size` bytes unless one exists (the size is then
// ignored). Answers whether a pool is present afterwards.
bool pmalloc_init_pool(size_t size);
// Takes one off the enable count when it is above 0 (with a logged warning),
// then releases the arena when the count is 0 and no byte is in use. Answers
// true when no pool remains.
bool pmalloc_uninit_pool();
void pmalloc_enable();
// Takes one off the enable count; it never goes below 0.
void pmalloc_disable();
zq::PMallocUsage pmalloc_get_usage();
void* pmalloc_malloc(size_t size);
// 0 or an error number (22 for an alignment that is not a power of two, with
// *out untouched).
int pmalloc_posix_memalign(void** out, size_t alignment, size_t size);
void* pmalloc_memalign(size_t alignment, size_t size);
void pmalloc_free(void* ptr);
