/*
 * Keeps released nodes in one linked list per node size, with the link stored in the node itself,
 * so keeping a node needs no extra memory. Get falls back to operator new when no list has a node
 * of that exact size.
 */
#include "base/pmalloc_node_cache.h"

namespace zq {

PMallocNodeCache::~PMallocNodeCache() { Clear(); }

void* PMallocNodeCache::Get(size_t bytes) {
  for (Slot& slot : slots_) {
    if (slot.bytes == bytes && slot.head != nullptr) {
      FreeNode* node = slot.head;
      slot.head = node->next;
      return node;
    }
  }
  return ::operator new(bytes);
}

void PMallocNodeCache::Put(void* node, size_t bytes) {
  Slot* target = nullptr;
  for (Slot& slot : slots_) {
    if (slot.bytes == bytes) {
      target = &slot;
      break;
    }
  }
  if (target == nullptr) {
    for (Slot& slot : slots_) {
      // Only an empty slot may change its size, because Get trusts slot.bytes for every node in
      // the list.
      if (slot.head == nullptr) {
        target = &slot;
        break;
      }
    }
  }
  if (target == nullptr) {
    ::operator delete(node);
    return;
  }
  target->bytes = bytes;
  auto* free = static_cast<FreeNode*>(node);
  free->next = target->head;
  target->head = free;
}

void PMallocNodeCache::Clear() {
  for (Slot& slot : slots_) {
    while (slot.head != nullptr) {
      FreeNode* node = slot.head;
      slot.head = node->next;
      ::operator delete(node);
    }
    slot.bytes = 0;
  }
}

}  // namespace zq
