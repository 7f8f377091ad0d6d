/*
 * Moves blocks between free and live, keeping the containers in step under one spin lock. Allocate
 * takes a block out of free_set_ and boundary_, puts a large enough rest back as a smaller free
 * block and records the part handed out in live_. ReleaseImpl reverses this, absorbing free
 * neighbours it finds through boundary_. A mismatch found between free_set_ and boundary_ ends the
 * process. The byte counters move separately, so a cached block can count as free while it is
 * still in live_.
 */
#include "base/pmalloc_block_manager.h"

#include <sched.h>

#include <cstdlib>
#include <initializer_list>

namespace zq {

namespace {

// Spins before the lock holder gets the CPU back through sched_yield.
constexpr int kSpinsBeforeYield = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

PMallocBlockManager::PMallocBlockManager()
    : free_set_(std::less<Block>(), PMallocNodeAllocator<Block>(&node_cache_)),
      boundary_(0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
                AddressMap::allocator_type(&node_cache_)),
      live_(0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
            AddressMap::allocator_type(&node_cache_)),
      free_bytes_(0),
      lowest_free_(0),
      total_added_(0),
      lowest_free_since_query_(0),
      free_at_query_(0),
      lock_(0) {
  boundary_.max_load_factor(1.0f);
  live_.max_load_factor(1.0f);
}

void PMallocBlockManager::Lock() {
  int spins = 0;
  // Acquire pairs with the release store in Unlock, so a new holder sees the containers as the
  // previous one left them.
  while (lock_.exchange(1, std::memory_order_acquire) != 0) {
    // Wait on a plain load until the holder lets go, so that waiters do not
    // keep stealing the line from it.
    while (lock_.load(std::memory_order_relaxed) != 0) {
      if (++spins >= kSpinsBeforeYield) {
        spins = 0;
        sched_yield();
      } else {
        CpuRelax();
      }
    }
  }
}

void PMallocBlockManager::Unlock() { lock_.store(0, std::memory_order_release); }

void PMallocBlockManager::Reset() {
  free_set_.clear();
  boundary_.clear();
  live_.clear();
  // Clearing the containers hands their nodes to node_cache_, so it must be emptied after them or
  // it would keep those nodes.
  node_cache_.Clear();
  free_bytes_.store(0, std::memory_order_relaxed);
  lowest_free_.store(0, std::memory_order_relaxed);
  total_added_.store(0, std::memory_order_relaxed);
  lowest_free_since_query_.store(0, std::memory_order_relaxed);
  free_at_query_.store(0, std::memory_order_relaxed);
}

void PMallocBlockManager::AddFreeBlock(uint64_t address, uint64_t size) {
  free_bytes_.fetch_add(size, std::memory_order_relaxed);
  lowest_free_.fetch_add(size, std::memory_order_relaxed);
  total_added_.fetch_add(size, std::memory_order_relaxed);
  free_set_.insert({size, address});
  // Ends are inclusive: 0x8000 bytes at 0x10000 give 0x10000 -> 0x17FFF and the reverse. No
  // merging with neighbours happens here.
  boundary_[address] = address + size - 1;
  boundary_[address + size - 1] = address;
}

void PMallocBlockManager::LowerMinimums(uint64_t freeBytes) {
  for (std::atomic<uint64_t>* lowest : {&lowest_free_, &lowest_free_since_query_}) {
    uint64_t current = lowest->load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop also ends once another thread has stored a
    // value as low.
    while (freeBytes < current &&
           !lowest->compare_exchange_weak(current, freeBytes, std::memory_order_relaxed)) {
    }
  }
}

void PMallocBlockManager::CountReleased(uint64_t bytes) {
  free_bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

void PMallocBlockManager::CountTaken(uint64_t bytes) {
  // fetch_sub returns the old value, so subtracting again gives the level this call reached, which
  // a separate load could miss.
  LowerMinimums(free_bytes_.fetch_sub(bytes, std::memory_order_relaxed) - bytes);
}

uint64_t PMallocBlockManager::Allocate(uint64_t size, uint64_t* chargedOut) {
  if (size == 0) abort();
  Lock();
  auto it = free_set_.lower_bound({size, 0});
  if (it == free_set_.end()) {
    Unlock();
    return 0;
  }
  const uint64_t blockSize = it->first;
  const uint64_t block = it->second;
  free_set_.erase(it);
  if (boundary_.erase(block) != 1) abort();

  const uint64_t rest = blockSize - size;
  uint64_t charged;
  // With a free block of 0x9000 bytes at 0x100000, a request for 0x6000 leaves 0x3000, too little
  // to split, and is charged all 0x9000. A request for 0x4000 leaves 0x5000, which becomes a free
  // block at 0x104000 whose last byte is still 0x108FFF.
  if (rest < kMinSplitRest) {
    boundary_.erase(block + blockSize - 1);
    charged = blockSize;
  } else {
    const uint64_t tail = block + size;
    free_set_.insert({rest, tail});
    boundary_[tail] = block + blockSize - 1;
    boundary_[block + blockSize - 1] = tail;
    charged = size;
  }
  live_[block] = charged;

  CountTaken(charged);
  Unlock();
  if (chargedOut != nullptr) *chargedOut = charged;
  return block;
}

void PMallocBlockManager::Release(uint64_t address) {
  Lock();
  ReleaseLocked(address);
  Unlock();
}

void PMallocBlockManager::ReleaseLocked(uint64_t address) { ReleaseImpl(address, false); }

void PMallocBlockManager::ReleaseCountedLocked(uint64_t address) { ReleaseImpl(address, true); }

void PMallocBlockManager::ReleaseImpl(uint64_t address, bool counted) {
  // Erasing the live entry makes a repeated release stop here, before it can count or insert the
  // block twice.
  auto live = live_.find(address);
  if (live == live_.end()) return;
  uint64_t size = live->second;
  live_.erase(live);
  if (!counted) CountReleased(size);

  // A free block ending just below this one.
  auto before = boundary_.find(address - 1);
  // A hit must be the last byte of a free block, since one reaching further would overlap this
  // live block. Only that inner entry is erased; the one at the merged block's outer end is
  // overwritten below.
  if (before != boundary_.end()) {
    const uint64_t start = before->second;
    if (free_set_.erase({address - start, start}) != 1) abort();
    boundary_.erase(before);
    size += address - start;
    address = start;
  }
  // A free block starting just above this one.
  auto after = boundary_.find(address + size);
  if (after != boundary_.end()) {
    const uint64_t next = address + size;
    const uint64_t last = after->second;
    if (free_set_.erase({last + 1 - next, next}) != 1) abort();
    boundary_.erase(after);
    size = last + 1 - address;
  }
  free_set_.insert({size, address});
  boundary_[address] = address + size - 1;
  boundary_[address + size - 1] = address;
}

void PMallocBlockManager::MarkQueried() {
  const uint64_t freeBytes = free_bytes_.load(std::memory_order_relaxed);
  free_at_query_.store(freeBytes, std::memory_order_relaxed);
  lowest_free_since_query_.store(freeBytes, std::memory_order_relaxed);
}

uint64_t PMallocBlockManager::ChargedSize(uint64_t address) const {
  auto it = live_.find(address);
  return it == live_.end() ? 0 : it->second;
}

}  // namespace zq
