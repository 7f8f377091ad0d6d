// Shared fixture of the pool and OpenCV hook tests: every test starts with no
// arena and the enable count at 0, and must leave no block in use.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "base/pmalloc.h"

namespace zqtest {

constexpr size_t kArena30MiB = 0x1E00000;

inline zq::PMalloc* Pool() { return zq::PMalloc::Instance(); }

// Whether `p` lies inside the current arena.
inline bool InArena(const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return a >= Pool()->ArenaStart() && a < Pool()->ArenaEnd();
}

// Takes the enable count to 0 and releases the arena; false when blocks are
// still in use.
inline bool ResetPool() {
  while (Pool()->EnableCount() > 0) pmalloc_disable();
  return pmalloc_uninit_pool();
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ResetPool()) << "an earlier test left pool blocks in use"; }
  void TearDown() override {
    EXPECT_EQ(pmalloc_get_usage().used_bytes, 0u) << "pool blocks left in use";
    EXPECT_TRUE(ResetPool());
  }

  // A fresh 30 MiB arena, enabled once.
  static void StartPool(size_t size = kArena30MiB) {
    ASSERT_TRUE(pmalloc_init_pool(size));
    pmalloc_enable();
  }
};

}  // namespace zqtest
