/*
 * Checks usage first because pmalloc_uninit_pool would lower a positive enable count even while
 * blocks are in use.
 */
#include "base/pmalloc_pool_guard.h"

#include "base/logging.h"
#include "base/pmalloc.h"

namespace zq {

PMallocPoolGuard::~PMallocPoolGuard() {
  ZQ_LOGE("zqlog", "pmalloc_uninit_pool");
  const PMallocUsage usage = pmalloc_get_usage();
  if (usage.used_bytes != 0) {
    ZQ_LOGE("zqlog", "do not pmalloc_uninit_pool due to used is not 0");
    return;
  }
  pmalloc_uninit_pool();
}

}  // namespace zq
