// Intrusive strong/weak reference counting for the library's long-lived
// objects (servers, pivot managers, engines, timers).
//
// The counts live in a separately allocated record (RefCounter::Refs), so weak
// holders may outlive the object. The strong count starts at kInitialStrong,
// which marks an object never strongly held; every strong reference also holds
// one weak reference. With the default strong lifetime the object is deleted
// at its last strong reference and the record at its last weak one; with weak
// lifetime (setLifetimeFlags(kLifetimeWeak)) both go at the last weak
// reference. A count released too often ends the process through
// __android_log_assert.
//
// Thread-safety: any thread may take or drop references; the counts are
// atomic. Increments are relaxed, decrements release, and the last-reference
// actions (hooks, deletion) follow an acquire fence.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zq {

// Atomically add or subtract 1 and answer the value before the change. A
// holder frees its object when AtomicDec answers 1.
int32_t AtomicInc(int32_t* counter);
int32_t AtomicDec(int32_t* counter);

class RefCounter {
 public:
  // Marks a strong count that was never taken.
  static constexpr int32_t kInitialStrong = 0x10000000;
  // Lifetime flags (setLifetimeFlags).
  static constexpr int32_t kLifetimeStrong = 0;
  static constexpr int32_t kLifetimeWeak = 1;

  // The count record. It may outlive its object (strong lifetime with weak
  // references left), so weak holders keep a pointer to it, not to the object.
  class Refs {
   public:
    Refs(const Refs&) = delete;
    Refs& operator=(const Refs&) = delete;

    void incWeak(const void* id);
    // The last weak reference frees the record (strong lifetime) or deletes
    // the object (weak lifetime).
    void decWeak(const void* id);
    // Turns a weak reference into a strong one when the object is still alive
    // (or, with weak lifetime, when promoteAllowedHook agrees); on success
    // the caller holds one more strong (and weak) reference.
    bool tryPromote(const void* id);
    // One more weak reference unless the weak count already reached 0.
    bool tryIncWeak(const void* id);
    int32_t weakCount() const;

   private:
    friend class RefCounter;
    explicit Refs(RefCounter* owner);

    std::atomic<int32_t> mStrong;
    std::atomic<int32_t> mWeak;
    RefCounter* const mBase;
    std::atomic<int32_t> mFlags;
  };

  RefCounter();
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  void incStrong(const void* id) const;
  // As incStrong, but a count that had fallen to 0 also calls firstStrongHook.
  void incStrongFromZero(const void* id) const;
  // The last strong reference calls lastStrongHook and, with strong lifetime,
  // deletes the object.
  void decStrong(const void* id) const;
  // The raw strong count (kInitialStrong while never held).
  int32_t strongCount() const;
  // The record, with one more weak reference for the caller.
  Refs* takeWeak(const void* id) const;
  Refs* refsRecord() const;
  // ORs `mode` into the lifetime flags (kLifetimeWeak).
  void setLifetimeFlags(int32_t mode);

  // Empty by default.
  virtual std::string getClassName() const;

  // Public so that owners may also delete an object that was never strongly
  // held. Deleting one that was never held while weak references exist ends
  // the process.
  virtual ~RefCounter();

 protected:
  // The first strong reference was taken.
  virtual void firstStrongHook();
  // The last strong reference went.
  virtual void lastStrongHook(const void* id);
  // Asked by tryPromote on a weak-lifetime object without strong references;
  // the default allows when bit 0 of `flags` is set (the callers pass 1).
  virtual bool promoteAllowedHook(uint32_t flags, const void* id);
  // The last weak reference of a weak-lifetime object went; it is deleted next.
  virtual void lastWeakHook(const void* id);

 private:
  Refs* mRefs;
};

}  // namespace zq
