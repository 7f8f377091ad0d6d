// zq::Time stamps under fixed time zones, zq::Timer arithmetic, the scope
// timers and the elapsed-time trace.

#include "base/timer.h"

#include <stdlib.h>
#include <time.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/gtrace.h"
#include "base/logging.h"
#include "base/logging_fixture.h"
#include "base/scope_timer.h"
#include "base/scoped_trace.h"
#include "base/time.h"
#include "base/time_statistics.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// sleep_for waits at least this long and possibly much longer. The tests therefore use the sleep
// as a lower bound and take upper bounds from an enclosing timer.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sets TZ for the scope (and re-reads it), restoring the earlier zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // An unset TZ must be removed again, not set to empty text, because the C library treats the
      // two differently. The tzset after it makes the restored zone take effect.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction, which the destructor needs to tell apart from a TZ
  // that was set to an empty value.
  std::optional<std::string> previous_;
};

// ---- zq::Time ---------------------------------------------------------------

struct EpochCase {
  // POSIX zone text, where the offset is what must be added to local time to get UTC. "JST-9" is
  // therefore nine hours ahead of UTC and "EST5" five hours behind.
  const char* tz;
  const char* stamp;
  // The full year, then fields counted from 1 for month, day, week day (Sunday is 1) and day of
  // the year. This differs from struct tm, where month, week day and year day start at 0.
  int year, month, day, hour, minute, second, week_day, year_day;
};

// Found by GoogleTest through the argument's namespace, so a failing case is shown by its zone and
// not as raw bytes.
void PrintTo(const EpochCase& c, std::ostream* os) { *os << c.tz; }

class TimeEpochTest : public ::testing::TestWithParam<EpochCase> {};

// Modes other than 0 and 1 hold the epoch, seen in the local time zone.
TEST_P(TimeEpochTest, ModeTwoAndMinusOneHoldTheEpochInLocalTime) {
  const EpochCase& c = GetParam();
  ScopedTimeZone zone(c.tz);
  for (int mode : {2, -1}) {
    SCOPED_TRACE(::testing::Message() << "TZ " << c.tz << " mode " << mode);
    const zq::Time t(mode);
    char buffer[128];
    EXPECT_EQ(t.ToStampString(buffer, sizeof(buffer)), c.stamp);
    EXPECT_STREQ(buffer, c.stamp);
    // The stored time is 0 in every zone; only the calendar fields move. For "EST5" midnight less
    // five hours is 19:00 on 31 December 1969, which changes the year as well.
    EXPECT_EQ(t.getTime(), 0);
    EXPECT_EQ(t.getYear(), c.year);
    EXPECT_EQ(t.getMonth(), c.month);
    EXPECT_EQ(t.getDay(), c.day);
    EXPECT_EQ(t.getHour(), c.hour);
    EXPECT_EQ(t.getMinute(), c.minute);
    EXPECT_EQ(t.getSecond(), c.second);
    EXPECT_EQ(t.getWeekDay(), c.week_day);
    EXPECT_EQ(t.getYearDay(), c.year_day);
    EXPECT_EQ(t.isDst(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeEpochTest,
                         ::testing::Values(
                             // 1 January 1970 was a Thursday (week day 5).
                             EpochCase{"UTC0", "19700101000000", 1970, 1, 1, 0, 0, 0, 5, 1},
                             EpochCase{"JST-9", "19700101090000", 1970, 1, 1, 9, 0, 0, 5, 1},
                             // One second west of UTC: the last second of a year, a Wednesday.
                             EpochCase{"WST0:00:01", "19691231235959", 1969, 12, 31, 23, 59, 59, 4,
                                       365},
                             EpochCase{"EST5", "19691231190000", 1969, 12, 31, 19, 0, 0, 4, 365}),
                         [](const ::testing::TestParamInfo<EpochCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so other characters are dropped: "WST0:00:01" becomes
                           // "WST00001". The shortened names must stay different from each other.
                           std::string name;
                           for (const char* p = info.param.tz; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST(Time, CurrentTimeAndItsStamp) {
  ScopedTimeZone zone("UTC0");
  // Clock readings before and after the two constructions bracket them, so the test holds even if
  // a second passes in between.
  const time_t before = ::time(nullptr);
  const zq::Time now;
  zq::Time by_mode(0);
  const time_t after = ::time(nullptr);
  // The cast gives both list elements the same pointer type, which the braced list needs; by_mode
  // itself stays non-const for the set calls below.
  for (const zq::Time* t : {&now, static_cast<const zq::Time*>(&by_mode)}) {
    EXPECT_GE(t->getTime(), before);
    EXPECT_LE(t->getTime(), after);
    char buffer[128];
    const std::string stamp = t->ToStampString(buffer, sizeof(buffer));
    char expected[32];
    // Built from the getters of the same object, not from a new clock reading, so the two texts
    // cannot differ by a tick. Four digits and five pairs make the 14 characters.
    snprintf(expected, sizeof(expected), "%04d%02d%02d%02d%02d%02d", t->getYear(), t->getMonth(),
             t->getDay(), t->getHour(), t->getMinute(), t->getSecond());
    EXPECT_EQ(stamp, expected);
    EXPECT_EQ(stamp.size(), 14u);
  }
  by_mode.set(3);  // re-read by mode: the epoch
  EXPECT_EQ(by_mode.getTime(), 0);
  by_mode.set(0);
  EXPECT_GE(by_mode.getTime(), before);
}

TEST(Time, StampIsCutToTheBuffer) {
  ScopedTimeZone zone("UTC0");
  const zq::Time t(2);
  // Room for four characters and the terminating zero, so "19700101000000" is cut to "1970". A
  // null buffer of size 0 is accepted as well.
  char small[5];
  EXPECT_EQ(t.ToStampString(small, sizeof(small)), "1970");
  EXPECT_EQ(t.ToStampString(nullptr, 0), "");
}

TEST(TimeDeathTest, ModeOneEndsTheProcess) {
  // The threadsafe style starts the test program anew for the dying statement instead of
  // continuing in a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ zq::Time t(1); }, "");
}

// ---- zq::Timer --------------------------------------------------------------

TEST(Timer, ClockUnits) {
  EXPECT_EQ(zq::Timer::ticksPerSecond(), 1e9);
  const int64_t a = zq::Timer::now();
  const int64_t b = zq::Timer::now();
  EXPECT_GE(b, a);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock reading taken after b must not lie below it, which holds when now() counts
  // the nanoseconds of that same clock.
  EXPECT_LE(b, static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

TEST(Timer, StopMeasuresSinceStart) {
  // outer starts before t and stops after it, so its span encloses the measured one. That gives an
  // upper bound that also holds on a slow machine.
  zq::Timer outer, t;
  outer.start();
  t.start();
  SleepMs(2);
  const double seconds = t.stop();
  const double bound = outer.stop();
  EXPECT_GE(seconds, 0.002);
  EXPECT_LE(seconds, bound);
}

// Three laps of at least 1 ms, at least 5 ms outside them: the lap total and
// the time outside the laps add up to no more than the whole span.
TEST(Timer, LapsAndOverall) {
  zq::Timer outer, t;
  outer.start();
  t.reset();
  EXPECT_EQ(t.total(), 0.0);
  double laps = 0.0;
  for (int i = 0; i < 3; ++i) {
    t.startLap();
    SleepMs(1);
    const double lap = t.stopLap();
    EXPECT_GE(lap, 0.001);
    laps += lap;
  }
  SleepMs(5);
  // The total may be summed in another form than the returned laps, so the comparison leaves room
  // for rounding in the last digits.
  EXPECT_DOUBLE_EQ(t.total(), laps);
  EXPECT_GE(t.total(), 0.003);
  // stopOverall answers the time since reset() less the lap total: here at least the 5 ms sleep,
  // not the 8 ms or more of the whole run.
  const double outside = t.stopOverall();
  const double span = outer.stop();
  EXPECT_GE(outside, 0.005);
  EXPECT_LE(outside + t.total(), span);
}

// A lap stopped without startLap after reset() runs from 0: its total exceeds
// the time since reset, whose remainder is then negative and answered as 0.
TEST(Timer, NegativeRemainderIsZero) {
  zq::Timer t;
  t.reset();
  EXPECT_GT(t.stopLap(), 0.0);
  EXPECT_EQ(t.stopOverall(), 0.0);
}

TEST(Timer, CopiesTakeTheFieldsButNotTheCounts) {
  // On the heap because releasing its last strong reference deletes it. The two copies live on the
  // stack and must never be given a strong reference that is then released.
  auto* original = new zq::Timer;
  original->incStrong(nullptr);
  original->start();
  zq::Timer copy(*original);
  zq::Timer assigned;
  assigned = *original;
  SleepMs(2);
  // The copies took over the start time, so they measure from original->start() and include the
  // sleep although they were never started themselves.
  EXPECT_GE(copy.stop(), 0.002);
  EXPECT_GE(assigned.stop(), 0.002);
  EXPECT_EQ(copy.strongCount(), zq::RefCounter::kInitialStrong);
  EXPECT_EQ(original->strongCount(), 1);
  original->decStrong(nullptr);
}

// ---- zq::ScopedTimeStatistics ----------------------------------------------

// The timer's lap total collects the time between scopes; the scopes hold a
// strong reference only while they live.
TEST(ScopedTimeStatistics, LapTotalCollectsTheTimeBetweenScopes) {
  zq::Timer outer;
  outer.start();
  auto* timer = new zq::Timer;
  timer->incStrong(nullptr);
  // Opens the first gap by hand. The total already holds that gap inside the scope, so
  // constructing the scope closes the running lap.
  timer->startLap();
  SleepMs(3);
  {
    zq::ScopedTimeStatistics scope(timer, 0.0);
    EXPECT_EQ(timer->strongCount(), 2);
    const double first_gap = timer->total();
    EXPECT_GE(first_gap, 0.003);
    SleepMs(2);
  }
  EXPECT_EQ(timer->strongCount(), 1);
  SleepMs(3);
  { zq::ScopedTimeStatistics scope(timer, 1.0); }
  // Two gaps of at least 3 ms each. The 2 ms slept inside the first scope are not counted on here.
  EXPECT_GE(timer->total(), 0.006);
  EXPECT_LE(timer->total(), outer.stop());
  timer->decStrong(nullptr);
}

TEST(ScopedTimeStatistics, DefaultScopeOwnsItsTimer) {
  // The scope's own timer goes with it (the leak checker of the sanitizer
  // build reports it otherwise).
  { zq::ScopedTimeStatistics scope; }
  SUCCEED();
}

// ---- ScopeTimer -------------------------------------------------------------

class ScopeTimerTest : public ::testing::Test {
 protected:
  // Makes the logger take up the level set by the test, and the matching call in TearDown keeps
  // that level from lasting into later tests.
  void SetUp() override { zq::logging::UnfreezeLogConfig(); }
  void TearDown() override { zq::logging::UnfreezeLogConfig(); }
};

TEST_F(ScopeTimerTest, SilentAtTheDefaultLevel) {
  // Both level properties are given no value, so a level left in either one cannot make the scope
  // log.
  ScopedProperty debug("debug.zq.log.level", std::nullopt);
  ScopedProperty persist("persist.zq.log.level", std::nullopt);
  ScopedLogCapture logs;
  { ScopeTimer scope("<Run>"); }
  EXPECT_TRUE(logs.Records().empty());
}

TEST_F(ScopeTimerTest, LogsEntryAndExitAtDebugLevel) {
  ScopedProperty debug("debug.zq.log.level", "3");
  ScopedLogCapture logs;
  {
    ScopeTimer scope("<Set Image>");
    SleepMs(2);
  }
  // Read after the inner block, because the "leave" line is written when the scope is destroyed.
  const auto& records = logs.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].priority, 3);
  EXPECT_EQ(records[0].text, "enter ScopeTimer <Set Image> ");
  EXPECT_EQ(records[1].priority, 3);
  double ms = -1.0;
  // The result 1 means the fixed text matched and a number was read. It says nothing about the
  // unit behind the number, which is checked separately below.
  ASSERT_EQ(std::sscanf(records[1].text.c_str(), "leave ScopeTimer <Set Image> %lfms", &ms), 1)
      << records[1].text;
  EXPECT_GE(ms, 2.0);
  // Three decimals.
  const size_t dot = records[1].text.rfind('.');
  ASSERT_NE(dot, std::string::npos);
  // Skipping the last dot and three digits must leave exactly the unit: in "2.123ms" the dot is at
  // 1, so the text from 5 on is "ms".
  EXPECT_EQ(records[1].text.substr(dot + 4), "ms");
}

// ---- gtrace -----------------------------------------------------------------

TEST(Gtrace, FirstCallStartsThenEachPrintsElapsedAndTotal) {
  // The calls build on each other: the later lines report times measured from the earlier ones, so
  // their order and the sleeps between them matter.
  ScopedLogCapture logs;
  gtrace("stage", 12, "begin");
  SleepMs(3);
  gtrace("stage", 13, "middle");
  SleepMs(2);
  gtrace("stage", 14, "end");
  const auto& records = logs.Records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.priority, 6);
    EXPECT_EQ(r.tag, "gtrace");
  }
  EXPECT_EQ(records[0].text, "[gtrace] stage, line# 12, begin|0|start|0|ms\n");
  long d1 = -1, t1 = -1, d2 = -1, t2 = -1;
  ASSERT_EQ(std::sscanf(records[1].text.c_str(), "[gtrace] stage, line# 13, middle|%ld|total|%ld",
                        &d1, &t1),
            2)
      << records[1].text;
  ASSERT_EQ(
      std::sscanf(records[2].text.c_str(), "[gtrace] stage, line# 14, end|%ld|total|%ld", &d2, &t2),
      2)
      << records[2].text;
  EXPECT_GE(d1, 3);
  EXPECT_EQ(t1, d1);
  EXPECT_GE(d2, 2);
  // The total must be the sum of the whole milliseconds already printed. Steps of 3.6 and 2.6 ms
  // would print 3 and 2 with a total of 5, not 6.
  EXPECT_EQ(t2, d1 + d2);
}

// ---- zq::ScopedTrace --------------------------------------------------------

TEST(ScopedTrace, KeepsSignatureAndActiveMark) {
  // The trace is active from construction. end() and begin() switch the mark back and forth, and
  // the signature is kept word for word and can be replaced while active.
  zq::ScopedTrace trace("virtual void zq::stages::BlurStage::process(zq::StrList)");
  EXPECT_TRUE(trace.active());
  EXPECT_EQ(trace.signature(), "virtual void zq::stages::BlurStage::process(zq::StrList)");
  trace.end();
  EXPECT_FALSE(trace.active());
  trace.begin();
  EXPECT_TRUE(trace.active());
  trace.setSignature("other");
  EXPECT_EQ(trace.signature(), "other");
}

}  // namespace
