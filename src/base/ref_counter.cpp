#include "base/ref_counter.h"

#include <android/log.h>

#include "base/logging.h"

namespace zq {

namespace {

// Valid strong counts lie in 1..0xFFFFF, optionally with the kInitialStrong
// marker; any other bit means the count was released too often.
constexpr uint32_t kBadStrongBits = 0xEFF00000u;
// A weak count reaching this (as unsigned) after a decrement is broken.
constexpr uint32_t kMaxWeak = 0xFFFFFu;

// Makes every write done under the references released before `counter`
// reached its last value visible to this thread. ThreadSanitizer does not
// model fences, so its build uses the equivalent acquire load of the counter
// (it reads the end of the release sequence of every earlier decrement).
inline void AcquireAfterLastRelease(const std::atomic<int32_t>& counter) {
#if defined(ZQ_TSAN_BUILD)
  (void)counter.load(std::memory_order_acquire);
#else
  (void)counter;
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

}  // namespace

int32_t AtomicInc(int32_t* counter) { return __atomic_fetch_add(counter, 1, __ATOMIC_RELEASE); }

int32_t AtomicDec(int32_t* counter) {
  // Acquire as well as release: the holder that sees 1 frees the object and
  // must see every write the other holders made before their decrement.
  return __atomic_fetch_sub(counter, 1, __ATOMIC_ACQ_REL);
}

// ---- Count record ---------------------------------------------------------------

RefCounter::Refs::Refs(RefCounter* owner)
    : mStrong(kInitialStrong), mWeak(0), mBase(owner), mFlags(kLifetimeStrong) {}

void RefCounter::Refs::incWeak(const void* /*id*/) {
  mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefCounter::Refs::decWeak(const void* id) {
  const int32_t c = mWeak.fetch_sub(1, std::memory_order_release);
  if (static_cast<uint32_t>(c) - 1u >= kMaxWeak) {
    __android_log_assert("\"BAD_WEAK(c)\"", "LOG_TAG", "decWeak called on %p too many times",
                         static_cast<const void*>(this));
  }
  if (c != 1) return;
  AcquireAfterLastRelease(mWeak);

  if ((mFlags.load(std::memory_order_relaxed) & kLifetimeWeak) != 0) {
    // The object's destructor frees this record; touch nothing afterwards.
    mBase->lastWeakHook(id);
    delete mBase;
    return;
  }
  if (mStrong.load(std::memory_order_relaxed) != kInitialStrong) {
    // Strong lifetime: the object went with its last strong reference.
    delete this;
    return;
  }
  // Never strongly held: the owner may still delete the object, which frees
  // the record then.
  ZQ_LOGW("", "RefCounter: Object at %p lost last weak reference before it had a strong reference",
          static_cast<const void*>(mBase));
}

bool RefCounter::Refs::tryPromote(const void* id) {
  incWeak(id);
  int32_t cur = mStrong.load(std::memory_order_relaxed);
  while (cur > 0 && cur != kInitialStrong) {
    if (mStrong.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) return true;
  }

  if ((mFlags.load(std::memory_order_relaxed) & kLifetimeWeak) != 0) {
    // No strong reference (none yet, or all gone): the object lives on while
    // weak references exist, and it decides whether it may be revived.
    if (!mBase->promoteAllowedHook(1, id)) {
      decWeak(id);
      return false;
    }
    cur = mStrong.fetch_add(1, std::memory_order_relaxed);
    // Another thread revived the object meanwhile: balance the hook it got.
    if (cur != 0 && cur != kInitialStrong) mBase->lastStrongHook(id);
  } else {
    if (cur <= 0) {
      // The object is gone.
      decWeak(id);
      return false;
    }
    // Never held: take the first strong reference atomically.
    while (cur > 0) {
      if (mStrong.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) break;
    }
    if (cur <= 0) {
      decWeak(id);
      return false;
    }
  }
  // `cur` is the count before this promotion; drop the never-held marker.
  if (cur == kInitialStrong) mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
  return true;
}

bool RefCounter::Refs::tryIncWeak(const void* /*id*/) {
  int32_t cur = mWeak.load(std::memory_order_relaxed);
  while (cur > 0) {
    if (mWeak.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

int32_t RefCounter::Refs::weakCount() const { return mWeak.load(std::memory_order_relaxed); }

// ---- RefCounter -------------------------------------------------------------------

RefCounter::RefCounter() : mRefs(new Refs(this)) {}

RefCounter::~RefCounter() {
  Refs* const refs = mRefs;
  if ((refs->mFlags.load(std::memory_order_relaxed) & kLifetimeWeak) != 0) {
    if (refs->mWeak.load(std::memory_order_relaxed) == 0) delete refs;
  } else if (refs->mStrong.load(std::memory_order_relaxed) == kInitialStrong) {
    // Deleted without ever being strongly held.
    if (refs->mWeak.load(std::memory_order_acquire) != 0) {
      __android_log_assert("\"mRefs->mWeak.load() != 0\"", "LOG_TAG",
                           "RefCounter: Explicit destruction with non-zero weak reference count");
    }
    delete refs;
  }
  // Otherwise the remaining weak references free the record.
  mRefs = nullptr;
}

void RefCounter::incStrong(const void* id) const {
  Refs* const refs = mRefs;
  refs->incWeak(id);
  const int32_t c = refs->mStrong.fetch_add(1, std::memory_order_relaxed);
  if (c != kInitialStrong) return;
  refs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
  const_cast<RefCounter*>(this)->firstStrongHook();
}

void RefCounter::incStrongFromZero(const void* id) const {
  Refs* const refs = mRefs;
  refs->incWeak(id);
  const int32_t c = refs->mStrong.fetch_add(1, std::memory_order_relaxed);
  if (c == kInitialStrong) {
    refs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
  } else if (c != 0) {
    return;
  }
  const_cast<RefCounter*>(this)->firstStrongHook();
}

void RefCounter::decStrong(const void* id) const {
  // Deleting the object clears mRefs, so keep the record's address first.
  Refs* const refs = mRefs;
  const int32_t c = refs->mStrong.fetch_sub(1, std::memory_order_release);
  if (c == 0 || (static_cast<uint32_t>(c) & kBadStrongBits) != 0) {
    __android_log_assert("\"BAD_STRONG(c)\"", "LOG_TAG", "decStrong() called on %p too many times",
                         static_cast<const void*>(refs));
  }
  if (c == 1) {
    AcquireAfterLastRelease(refs->mStrong);
    RefCounter* const self = const_cast<RefCounter*>(this);
    self->lastStrongHook(id);
    if ((refs->mFlags.load(std::memory_order_relaxed) & kLifetimeWeak) == 0) delete self;
  }
  // The record may outlive the object.
  refs->decWeak(id);
}

int32_t RefCounter::strongCount() const { return mRefs->mStrong.load(std::memory_order_relaxed); }

RefCounter::Refs* RefCounter::takeWeak(const void* id) const {
  mRefs->incWeak(id);
  return mRefs;
}

RefCounter::Refs* RefCounter::refsRecord() const { return mRefs; }

void RefCounter::setLifetimeFlags(int32_t mode) {
  mRefs->mFlags.fetch_or(mode, std::memory_order_relaxed);
}

std::string RefCounter::getClassName() const { return std::string(); }

void RefCounter::firstStrongHook() {}

void RefCounter::lastStrongHook(const void* /*id*/) {}

bool RefCounter::promoteAllowedHook(uint32_t flags, const void* /*id*/) {
  return (flags & 1u) != 0;
}

void RefCounter::lastWeakHook(const void* /*id*/) {}

}  // namespace zq
