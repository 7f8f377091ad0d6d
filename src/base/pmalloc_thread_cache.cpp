/*
 * Holds blocks in an array ordered from oldest to newest, with count_ and bytes_ updated under the
 * same lock. Put appends at the end and evicts from the front, while Take searches from the end
 * and so reuses the newest match. Removed blocks are copied out, letting the caller handle them
 * after the lock is released.
 */
#include "base/pmalloc_thread_cache.h"

#include <sched.h>

namespace zq {

void PMallocThreadCache::Lock() {
  while (lock_.exchange(1, std::memory_order_acquire) != 0) {
    while (lock_.load(std::memory_order_relaxed) != 0) sched_yield();
  }
}

bool PMallocThreadCache::Take(uint64_t size, Block* out) {
  Lock();
  for (int i = count_ - 1; i >= 0; --i) {
    if (blocks_[i].charged == size) {
      *out = blocks_[i];
      for (int k = i; k + 1 < count_; ++k) blocks_[k] = blocks_[k + 1];
      --count_;
      bytes_ -= out->charged;
      Unlock();
      return true;
    }
  }
  Unlock();
  return false;
}

bool PMallocThreadCache::Put(const Block& block, uint64_t capacity, Block* evicted,
                             int* evictedCount) {
  *evictedCount = 0;
  if (block.charged > capacity) return false;
  Lock();
  int drop = 0;
  uint64_t bytes = bytes_;
  // With capacity 100 and blocks of 40 and 50, adding 30 evicts the 40 and leaves 80 bytes cached.
  while (drop < count_ && (count_ - drop >= kBlocks || bytes + block.charged > capacity)) {
    bytes -= blocks_[drop].charged;
    evicted[drop] = blocks_[drop];
    ++drop;
  }
  for (int k = drop; k < count_; ++k) blocks_[k - drop] = blocks_[k];
  count_ -= drop;
  blocks_[count_++] = block;
  bytes_ = bytes + block.charged;
  Unlock();
  *evictedCount = drop;
  return true;
}

int PMallocThreadCache::TakeAll(Block* out) {
  Lock();
  const int n = count_;
  for (int i = 0; i < n; ++i) out[i] = blocks_[i];
  count_ = 0;
  bytes_ = 0;
  Unlock();
  return n;
}

}  // namespace zq
