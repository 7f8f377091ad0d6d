// Scope object of the server that releases the pool's arena when it goes,
// unless bytes are still in use. A member of the server, destroyed last; it
// has no data of its own.
//
// Thread-safety: as the pool's entry points (any thread).
#pragma once

namespace zq {

class PMallocPoolGuard {
 public:
  PMallocPoolGuard() = default;
  // Logs "pmalloc_uninit_pool", then releases the arena through
  // pmalloc_uninit_pool when no byte is in use; otherwise logs
  // "do not pmalloc_uninit_pool due to used is not 0" and keeps it.
  ~PMallocPoolGuard();

  PMallocPoolGuard(const PMallocPoolGuard&) = delete;
  PMallocPoolGuard& operator=(const PMallocPoolGuard&) = delete;
};

}  // namespace zq
