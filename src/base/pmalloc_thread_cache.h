// PMallocThreadCache: a few arena blocks that one thread released, kept in
// front of the shared block manager so that the thread's next request of the
// same size takes one back without the manager's lock.
//
// The cache only holds numbers (address and charged size of each block). The
// pool counts a cached block as free (its bytes are back in the free bytes the
// usage reports) while the block manager still has it as a live block; the
// pool returns cached blocks to the manager when a cache is full, when its
// thread ends, when a request finds no block in the manager, and before the
// arena is released.
//
// Thread-safety: the owning thread takes and puts blocks; any thread may
// empty the cache (TakeAll). Every operation takes the cache's own spin lock,
// which only an emptying thread ever contends for. The registry links of
// every cache are guarded by the pool's registry lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq {

class PMallocThreadCache {
 public:
  struct Block {
    uint64_t address;
    uint64_t charged;
  };
  static constexpr int kBlocks = 8;

  PMallocThreadCache() = default;
  PMallocThreadCache(const PMallocThreadCache&) = delete;
  PMallocThreadCache& operator=(const PMallocThreadCache&) = delete;

  // Takes the block put last among those charged exactly `size` bytes (a
  // request is charged what it asks for, rounded to pages, as a split block
  // of the manager would be). Answers false when there is none.
  bool Take(uint64_t size, Block* out);
  // Keeps `block` when it is at most `capacity` bytes. To make room, the
  // blocks put first leave the cache into evicted[] (at most kBlocks);
  // *evictedCount says how many. Answers false (nothing kept, nothing
  // evicted) when the block is larger than `capacity`.
  bool Put(const Block& block, uint64_t capacity, Block* evicted, int* evictedCount);
  // Empties the cache into out[] (room for kBlocks); answers the count.
  int TakeAll(Block* out);

  // Registry links, guarded by the pool's registry lock.
  PMallocThreadCache* prev = nullptr;
  PMallocThreadCache* next = nullptr;

 private:
  void Lock();
  void Unlock() { lock_.store(0, std::memory_order_release); }

  // Guarded by lock_; blocks_[0] was put first.
  Block blocks_[kBlocks] = {};
  int count_ = 0;
  uint64_t bytes_ = 0;
  std::atomic<uint8_t> lock_{0};
};

}  // namespace zq
