// Best-fit block manager of the pool arena.
//
// Free blocks sit in an ordered set of (size, address) pairs, so the first
// entry at or above a requested size is the smallest sufficient block, and
// among blocks of equal size the lowest one. A boundary map links the first
// byte of every free block to its last byte and back, which makes the
// neighbour test of a release constant-time. Blocks handed out are kept in the
// live map with the size charged for them. The nodes of the three
// containers are recycled through a PMallocNodeCache, so a steady cycle of
// allocations and releases does not call the system allocator.
//
// The manager only deals in numbers: it never touches the memory it manages,
// so it can be exercised on a pretend arena.
//
// Thread-safety: Allocate, Release and the arena operations of PMalloc run
// under the manager's spin lock (Lock/Unlock, or taken inside Allocate and
// Release). AddFreeBlock and Reset expect the caller to hold the lock or to
// own the manager alone. The counters are atomics, changed by atomic
// read-modify-write operations, so that the usage numbers can be read without
// the lock (they may then be slightly stale) and CountReleased/CountTaken may
// run without it (the pool's thread caches).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/pmalloc_node_cache.h"

namespace zq {

class PMallocBlockManager {
 public:
  // Remainders below this many bytes stay with the block handed out.
  static constexpr uint64_t kMinSplitRest = 0x4000;

  PMallocBlockManager();

  PMallocBlockManager(const PMallocBlockManager&) = delete;
  PMallocBlockManager& operator=(const PMallocBlockManager&) = delete;

  // Adds [address, address + size) as one free block and counts it in the
  // free bytes, the lowest free bytes and the total added.
  void AddFreeBlock(uint64_t address, uint64_t size);
  // Hands out the low end of the best-fitting free block: the smallest one of
  // at least `size` bytes, the lowest among equal ones. Answers 0 when none is
  // large enough. A size of 0 ends the process. *charged (when not null)
  // receives the size charged for the block.
  uint64_t Allocate(uint64_t size, uint64_t* charged = nullptr);
  // Returns a block handed out by Allocate and merges it with free
  // neighbours. An address that is not a live block start is ignored.
  void Release(uint64_t address);
  // Release with the lock already held.
  void ReleaseLocked(uint64_t address);
  // Release, with the lock held, of a live block whose bytes CountReleased
  // already put back into the free bytes (a block the pool kept in a thread
  // cache): merges it without counting it again.
  void ReleaseCountedLocked(uint64_t address);

  // The free-bytes side of handing a live block to a thread cache (the bytes
  // count as free again) and of taking it back out for a request (they count
  // as used, and the lowest free bytes follow). Lock not needed.
  void CountReleased(uint64_t bytes);
  void CountTaken(uint64_t bytes);

  // Back to the state of a new manager: no blocks, all counters 0. Caller
  // holds the lock.
  void Reset();

  void Lock();
  void Unlock();

  // Sum of the sizes of the free blocks.
  uint64_t FreeBytes() const { return free_bytes_.load(std::memory_order_relaxed); }
  uint64_t LowestFree() const { return lowest_free_.load(std::memory_order_relaxed); }
  uint64_t TotalAdded() const { return total_added_.load(std::memory_order_relaxed); }
  uint64_t LowestFreeSinceQuery() const {
    return lowest_free_since_query_.load(std::memory_order_relaxed);
  }
  uint64_t FreeAtQuery() const { return free_at_query_.load(std::memory_order_relaxed); }
  // What a usage query does after reading: the next growth is measured from
  // the current free bytes.
  void MarkQueried();

  // Inspection (tests and the arena release). Caller holds the lock or owns
  // the manager alone.
  size_t FreeBlockCount() const { return free_set_.size(); }
  size_t LiveBlockCount() const { return live_.size(); }
  // The size charged for a live block; 0 when `address` is not one.
  uint64_t ChargedSize(uint64_t address) const;

 private:
  void LowerMinimums(uint64_t freeBytes);
  void ReleaseImpl(uint64_t address, bool counted);

  using Block = std::pair<uint64_t, uint64_t>;  // (size, address)
  using FreeSet = std::set<Block, std::less<Block>, PMallocNodeAllocator<Block>>;
  using AddressMap =
      std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>,
                         PMallocNodeAllocator<std::pair<const uint64_t, uint64_t>>>;

  // Guarded by lock_ (see the class comment). The cache is declared first so
  // that it outlives the containers whose nodes it keeps.
  PMallocNodeCache node_cache_;
  FreeSet free_set_;
  AddressMap boundary_;  // first <-> last byte of every free block
  AddressMap live_;      // block address -> charged size
  // Changed by read-modify-write operations, read without the lock. On a
  // cache line of their own, and the lock on another: the thread caches
  // change free_bytes_ without taking the lock.
  alignas(64) std::atomic<uint64_t> free_bytes_;
  std::atomic<uint64_t> lowest_free_;
  std::atomic<uint64_t> total_added_;
  std::atomic<uint64_t> lowest_free_since_query_;
  std::atomic<uint64_t> free_at_query_;
  alignas(64) std::atomic<uint8_t> lock_;
};

}  // namespace zq
