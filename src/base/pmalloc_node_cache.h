// Keeps the nodes that the block manager's set and maps free, so that a
// steady allocate/release cycle reuses them instead of calling the system
// allocator for every insert. PMallocNodeAllocator is the container allocator
// over it: single objects go through the cache, arrays (hash buckets) straight
// to operator new.
//
// Thread-safety: none of its own; the block manager uses it under its lock.
#pragma once

#include <cstddef>
#include <new>

namespace zq {

class PMallocNodeCache {
 public:
  PMallocNodeCache() = default;
  ~PMallocNodeCache();

  PMallocNodeCache(const PMallocNodeCache&) = delete;
  PMallocNodeCache& operator=(const PMallocNodeCache&) = delete;

  void* Get(size_t bytes);
  void Put(void* node, size_t bytes);
  // Returns every kept node to the system.
  void Clear();

 private:
  struct FreeNode {
    FreeNode* next;
  };
  struct Slot {
    size_t bytes = 0;
    FreeNode* head = nullptr;
  };
  // One per node size in use (the set's and the maps' nodes).
  static constexpr int kSlots = 4;
  Slot slots_[kSlots];
};

template <typename T>
class PMallocNodeAllocator {
 public:
  using value_type = T;

  explicit PMallocNodeAllocator(PMallocNodeCache* cache) : cache_(cache) {}
  template <typename U>
  PMallocNodeAllocator(const PMallocNodeAllocator<U>& other) : cache_(other.cache()) {}

  T* allocate(size_t n) {
    if (n == 1 && sizeof(T) >= sizeof(void*)) return static_cast<T*>(cache_->Get(sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && sizeof(T) >= sizeof(void*)) {
      cache_->Put(p, sizeof(T));
      return;
    }
    ::operator delete(p);
  }

  PMallocNodeCache* cache() const { return cache_; }

  template <typename U>
  bool operator==(const PMallocNodeAllocator<U>& other) const {
    return cache_ == other.cache();
  }
  template <typename U>
  bool operator!=(const PMallocNodeAllocator<U>& other) const {
    return cache_ != other.cache();
  }

 private:
  PMallocNodeCache* cache_;
};

}  // namespace zq
