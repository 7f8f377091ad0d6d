// Strong/weak reference counting. Freeing of the count record is checked by
// the AddressSanitizer build: a record freed too early is a use after free, one
// never freed a leak.

#include "base/ref_counter.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zq_platform/android_hooks.h>

#include "base/logging.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::RefCounter;

// What a Tracked object saw, in order.
struct Events {
  // Entries are appended as "name;" and never cleared by the object, so one string comparison
  // checks which hooks ran, how often and in what order.
  std::string trail;
  // Read again on each promoteAllowedHook call, so a test can refuse one promotion and allow the
  // next on the same object.
  bool allowPromote = true;
};

// Counted object that reports its hooks and its destruction into an Events it does not own. The
// Events must outlive the object, because the destructor still writes to it; the fixture member
// does, as each test ends its objects before it returns.
class Tracked : public RefCounter {
 public:
  explicit Tracked(Events* events, bool weakLifetime = false) : events_(events) {
    // The lifetime is chosen during construction, before a reference can exist. It decides whether
    // the last strong or the last weak reference deletes the object.
    if (weakLifetime) setLifetimeFlags(kLifetimeWeak);
  }
  ~Tracked() override { events_->trail += "dtor;"; }

 protected:
  void firstStrongHook() override { events_->trail += "first;"; }
  void lastStrongHook(const void*) override { events_->trail += "lastStrong;"; }
  bool promoteAllowedHook(uint32_t flags, const void* id) override {
    // Noted before the answer is worked out, so a refused promotion leaves its mark too. With
    // allowPromote false the base class is not consulted.
    events_->trail += "promoteAsked;";
    return events_->allowPromote && RefCounter::promoteAllowedHook(flags, id);
  }
  void lastWeakHook(const void*) override { events_->trail += "lastWeak;"; }

 private:
  Events* events_;
};

// Prints a pointer with %p, the form the expected log and abort messages carry. The result also
// goes into death-test patterns, where hex digits need no escaping.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

class RefCounterTest : public ::testing::Test {
 protected:
  // Properties and the log configuration are shared by the whole process, so they are reset on
  // both sides of a test and a level set in one test cannot reach another.
  void SetUp() override {
    zq_platform::ClearAllProperties();
    zq::logging::UnfreezeLogConfig();
  }
  void TearDown() override {
    zq_platform::ClearAllProperties();
    zq::logging::UnfreezeLogConfig();
  }
  Events events_;
};

TEST_F(RefCounterTest, NewObjectIsNeverHeld) {
  auto* object = new Tracked(&events_);
  // The strong count starts at a marker, not at 0, which keeps "never held" apart from "held and
  // released". Both states have no holder, but promotion and deletion treat them differently.
  EXPECT_EQ(object->strongCount(), 0x10000000);
  EXPECT_EQ(object->refsRecord()->weakCount(), 0);
  EXPECT_EQ(object->getClassName(), "");
  delete object;  // frees the record quietly
  EXPECT_EQ(events_.trail, "dtor;");
}

TEST_F(RefCounterTest, FirstIncStrongCallsTheHookOnce) {
  auto* object = new Tracked(&events_);
  object->incStrong(this);
  // The first reference also takes the marker away: 0x10000000 + 1 - 0x10000000 = 1. Each strong
  // reference carries a weak one, which is why the weak count follows it from 1 to 2.
  EXPECT_EQ(object->strongCount(), 1);
  EXPECT_EQ(object->refsRecord()->weakCount(), 1);
  EXPECT_EQ(events_.trail, "first;");
  object->incStrong(this);
  EXPECT_EQ(object->strongCount(), 2);
  EXPECT_EQ(object->refsRecord()->weakCount(), 2);
  EXPECT_EQ(events_.trail, "first;");
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;");
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;dtor;");
}

// The last decStrong deletes the object and then drops the weak reference
// through the record, which must not be read from the deleted object.
TEST_F(RefCounterTest, LastDecStrongDoesNotTouchTheDeletedObject) {
  auto* object = new Tracked(&events_);
  object->incStrong(this);
  object->decStrong(this);  // deletes object and record in the same call
  EXPECT_EQ(events_.trail, "first;lastStrong;dtor;");
}

TEST_F(RefCounterTest, WeakReferenceOutlivesAStrongLifetimeObject) {
  auto* object = new Tracked(&events_);
  object->incStrong(this);
  RefCounter::Refs* refs = object->takeWeak(this);
  EXPECT_EQ(refs, object->refsRecord());
  // One weak reference belongs to the strong reference and one to takeWeak. The decStrong below
  // deletes the object and gives back the first, so the record survives with a count of 1; from
  // there on only refs may be used, not object.
  EXPECT_EQ(refs->weakCount(), 2);
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;dtor;");
  EXPECT_EQ(refs->weakCount(), 1);

  EXPECT_FALSE(refs->tryPromote(this)) << "the object is gone";
  EXPECT_EQ(refs->weakCount(), 1) << "a failed promotion gives its weak reference back";
  // A weak reference can still be added because the count is 1, not 0. It keeps the record alive,
  // not the object, so two decWeak calls are then needed: 2 to 1, then 1 to 0.
  EXPECT_TRUE(refs->tryIncWeak(this));
  EXPECT_EQ(refs->weakCount(), 2);
  refs->decWeak(this);
  refs->decWeak(this);  // frees the record
}

TEST_F(RefCounterTest, PromotingAHeldObjectAddsAStrongReference) {
  auto* object = new Tracked(&events_);
  object->incStrong(this);
  RefCounter::Refs* refs = object->takeWeak(this);
  EXPECT_TRUE(refs->tryPromote(this));
  EXPECT_EQ(object->strongCount(), 2);
  // Three weak references: one for each of the two strong ones and one from takeWeak. The two
  // decStrong calls return two of them, and the final decWeak frees the record after the object is
  // gone.
  EXPECT_EQ(refs->weakCount(), 3);
  object->decStrong(this);
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;dtor;");
  refs->decWeak(this);
}

TEST_F(RefCounterTest, PromotingANeverHeldStrongLifetimeObject) {
  auto* object = new Tracked(&events_);
  RefCounter::Refs* refs = object->takeWeak(this);
  EXPECT_TRUE(refs->tryPromote(this));
  // Promotion replaces the marker with a plain count of 1, just as a first incStrong would, but
  // without the first hook. The last hook still runs on release, so the two hooks need not come in
  // pairs.
  EXPECT_EQ(object->strongCount(), 1);
  EXPECT_EQ(refs->weakCount(), 2);
  EXPECT_EQ(events_.trail, "") << "promotion does not call firstStrongHook";
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "lastStrong;dtor;");
  refs->decWeak(this);
}

TEST_F(RefCounterTest, WeakLifetimeObjectLivesUntilTheLastWeakReference) {
  auto* object = new Tracked(&events_, /*weakLifetime=*/true);
  // This weak reference is what carries the object through a strong count of 0. The weak count
  // goes 1, 2 with incStrong, and back to 1 with decStrong.
  RefCounter::Refs* refs = object->takeWeak(this);
  object->incStrong(this);
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;") << "not deleted at the last strong reference";
  EXPECT_EQ(object->strongCount(), 0);
  EXPECT_EQ(refs->weakCount(), 1);

  // Revived through promotion, which the object allows.
  EXPECT_TRUE(refs->tryPromote(this));
  EXPECT_EQ(object->strongCount(), 1);
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;promoteAsked;lastStrong;");

  refs->decWeak(this);  // lastWeakHook, then the destructor frees the record
  EXPECT_EQ(events_.trail, "first;lastStrong;promoteAsked;lastStrong;lastWeak;dtor;");
}

// With no separate weak reference, the one carried by the strong reference is the last. A single
// decStrong therefore runs lastStrongHook, lastWeakHook and the destructor, and object must not be
// used after it.
TEST_F(RefCounterTest, WeakLifetimeLastStrongAndWeakInOneCall) {
  auto* object = new Tracked(&events_, /*weakLifetime=*/true);
  object->incStrong(this);
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;lastWeak;dtor;");
}

TEST_F(RefCounterTest, WeakLifetimePromotionCanBeRefused) {
  events_.allowPromote = false;
  auto* object = new Tracked(&events_, /*weakLifetime=*/true);
  RefCounter::Refs* refs = object->takeWeak(this);
  // A refusal undoes what the attempt took: the weak count is back at 1 and the marker is
  // untouched, so the same record can be asked again below.
  EXPECT_FALSE(refs->tryPromote(this));
  EXPECT_EQ(refs->weakCount(), 1);
  EXPECT_EQ(object->strongCount(), 0x10000000);

  events_.allowPromote = true;
  EXPECT_TRUE(refs->tryPromote(this)) << "never held: the marker is dropped";
  EXPECT_EQ(object->strongCount(), 1);
  object->decStrong(this);
  refs->decWeak(this);
  EXPECT_EQ(events_.trail, "promoteAsked;promoteAsked;lastStrong;lastWeak;dtor;");
}

// Shows where the first hook runs: incStrongFromZero calls it when leaving the marker or 0, but
// not from 1, while incStrong from 0 stays silent. The weak reference in refs keeps the object
// alive each time the strong count falls to 0.
TEST_F(RefCounterTest, IncStrongFromZeroRevivesWithTheHook) {
  auto* object = new Tracked(&events_, /*weakLifetime=*/true);
  RefCounter::Refs* refs = object->takeWeak(this);
  object->incStrongFromZero(this);
  EXPECT_EQ(object->strongCount(), 1);
  object->decStrong(this);
  object->incStrong(this);  // from 0: no hook
  object->decStrong(this);
  object->incStrongFromZero(this);
  object->incStrongFromZero(this);  // from 1: no hook
  EXPECT_EQ(object->strongCount(), 2);
  EXPECT_EQ(events_.trail, "first;lastStrong;lastStrong;first;");
  // Going from 2 to 0 adds one "lastStrong;", since the hook belongs to the last release and not
  // to each one.
  object->decStrong(this);
  object->decStrong(this);
  refs->decWeak(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;lastStrong;first;lastStrong;lastWeak;dtor;");
}

// tryIncWeak only adds to an existing weak reference. The refused call leaves the count at 0, so
// the object can still be deleted directly.
TEST_F(RefCounterTest, TryIncWeakFailsAtZero) {
  auto* object = new Tracked(&events_);
  EXPECT_FALSE(object->refsRecord()->tryIncWeak(this));
  EXPECT_EQ(object->refsRecord()->weakCount(), 0);
  delete object;
}

// Dropping the last weak reference while the strong count holds the marker frees nothing and only
// warns. That is why the same object can go through takeWeak and decWeak twice here.
TEST_F(RefCounterTest, LostLastWeakReferenceOfANeverHeldObjectWarns) {
  auto* object = new Tracked(&events_);
  {
    zqtest::ScopedLogCapture logs;
    object->takeWeak(this);
    object->refsRecord()->decWeak(this);
    EXPECT_TRUE(logs.Records().empty()) << "warnings are below the default level";
  }
  {
    zqtest::ScopedProperty level("debug.zq.log.level", "5");
    zqtest::ScopedLogCapture logs;
    object->takeWeak(this);
    object->refsRecord()->decWeak(this);
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].priority, 5);
    EXPECT_EQ(logs.Records()[0].tag, "zqlog");
    // The message carries the address of the object, unlike the "too many times" aborts, which
    // carry that of the count record.
    EXPECT_EQ(logs.Records()[0].text, "RefCounter: Object at " + Address(object) +
                                          " lost last weak reference before it had a strong "
                                          "reference");
  }
  // Nothing was freed: the record is still there and the object deletes cleanly.
  EXPECT_EQ(object->strongCount(), 0x10000000);
  EXPECT_EQ(object->refsRecord()->weakCount(), 0);
  delete object;
  EXPECT_EQ(events_.trail, "dtor;");
}

// Each round takes and returns the same number of references, so 4 x 5000 rounds must leave both
// counts where they began. The strong reference held by the test keeps the count above 0, so no
// hook runs in the threads and the unlocked trail is not written concurrently.
TEST_F(RefCounterTest, ConcurrentReferencesBalance) {
  auto* object = new Tracked(&events_);
  object->incStrong(this);
  RefCounter::Refs* refs = object->refsRecord();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object, refs] {
      for (int i = 0; i < 5000; ++i) {
        object->incStrong(refs);
        RefCounter::Refs* weak = object->takeWeak(refs);
        if (weak->tryPromote(refs)) object->decStrong(refs);
        weak->decWeak(refs);
        object->decStrong(refs);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->strongCount(), 1);
  EXPECT_EQ(refs->weakCount(), 1);
  EXPECT_EQ(events_.trail, "first;");
  object->decStrong(this);
  EXPECT_EQ(events_.trail, "first;lastStrong;dtor;");
}

// ---- Broken counts -----------------------------------------------------------------

using RefCounterDeathTest = RefCounterTest;

// Needs a weak-lifetime object and an extra weak reference; otherwise the first decStrong would
// delete the object and the second call would have nothing to work on. EXPECT_DEATH runs its
// statement in a child process, so the counts here stay as they were and decWeak ends the object
// normally.
TEST_F(RefCounterDeathTest, DecStrongTooManyTimes) {
  auto* object = new Tracked(&events_, /*weakLifetime=*/true);
  RefCounter::Refs* refs = object->takeWeak(this);  // keeps the object alive
  object->incStrong(this);
  object->decStrong(this);
  ASSERT_EQ(object->strongCount(), 0);
  EXPECT_DEATH(object->decStrong(this),
               "F/LOG_TAG: decStrong\\(\\) called on " + Address(refs) + " too many times");
  refs->decWeak(this);
}

TEST_F(RefCounterDeathTest, DecWeakTooManyTimes) {
  auto* object = new Tracked(&events_);
  RefCounter::Refs* refs = object->refsRecord();
  const std::string message = "F/LOG_TAG: decWeak called on " + Address(refs) + " too many times";
  EXPECT_DEATH(refs->decWeak(this), message);
  // A never-held object passes the strong check, then its weak count breaks.
  EXPECT_DEATH(object->decStrong(this), message);
  delete object;
}

TEST_F(RefCounterDeathTest, ExplicitDestructionWithWeakReferences) {
  auto* object = new Tracked(&events_);
  RefCounter::Refs* refs = object->takeWeak(this);
  EXPECT_DEATH(delete object,
               "F/LOG_TAG: RefCounter: Explicit destruction with non-zero weak reference count");
  // For a strong-lifetime object that was never held, this brings the weak count to 0 without
  // freeing anything, so the explicit delete must follow. It passes now because no weak reference
  // is left.
  refs->decWeak(this);
  delete object;
}

// ---- AtomicInc / AtomicDec ------------------------------------------------------------

TEST(AtomicCounterTest, AnswersTheValueBeforeTheChange) {
  // The answer is the old value, so a decrement that answers 1 has just reached 0. There is no
  // floor: decrementing at 0 answers 0 and leaves -1.
  int32_t counter = 0;
  EXPECT_EQ(zq::AtomicInc(&counter), 0);
  EXPECT_EQ(zq::AtomicInc(&counter), 1);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(zq::AtomicDec(&counter), 2);
  EXPECT_EQ(zq::AtomicDec(&counter), 1) << "the holder frees its object on 1";
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(zq::AtomicDec(&counter), 0);
  EXPECT_EQ(counter, -1);
}

// Even threads add 1 per round; odd threads add 2 and take 1 away. Both gain 1, so 4 x 20000
// rounds give 80000, and one lost update in either direction would show.
TEST(AtomicCounterTest, ConcurrentChangesAreNotLost) {
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < 20000; ++i) {
        if (t % 2 == 0) {
          zq::AtomicInc(&counter);
        } else {
          zq::AtomicInc(&counter);
          zq::AtomicInc(&counter);
          zq::AtomicDec(&counter);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
