/*
 * Checks how a stage collects notifications from its input channels and when it runs process(). A
 * synchronising subscription adds a flag that notify() sets; once all flags are set they are
 * cleared and process() gets the list of subscribed channel names. With the constructor's second
 * argument false, the run happens inside notify() on the caller's thread; with true, a worker
 * thread owned by the observer does it and stop() joins that worker. The parallel tests therefore
 * wait on the recorder's entered and finished counters, and read final counts only after stop().
 */
#include "framework/stage/stage_observer.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_observers.h"

namespace {

using zqtest::RecordingObserver;

TEST(StageObserverToUpper, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(fw::to_upper("output"), "OUTPUT");
  EXPECT_EQ(fw::to_upper("Depth_Stage-2"), "DEPTH_STAGE-2");
  EXPECT_EQ(fw::to_upper(""), "");
  // Bytes of 0x80 and above pass through unchanged, so a UTF-8 character survives while the x
  // after it is raised. The hex escape ends at x because x is not a hex digit.
  EXPECT_EQ(fw::to_upper("\xe4\xb8\x80x"), "\xe4\xb8\x80X");
}

TEST(StageObserverSync, RunsOnceWhenEverySynchronisingChannelWasNotified) {
  RecordingObserver observer("COC_STAGE", false);
  observer.subscribe("RTDOF_INPUT", true);
  observer.subscribe("DEPTH_STAGE", true);

  observer.notify("RTDOF_INPUT");
  EXPECT_EQ(observer.CallCount(), 0u);
  observer.notify("RTDOF_INPUT");  // a flag, not a counter
  EXPECT_EQ(observer.CallCount(), 0u);
  observer.notify("DEPTH_STAGE");
  ASSERT_EQ(observer.CallCount(), 1u);
  // A synchronous run has already finished on the notifying thread when notify() returns, which is
  // why no waiting is needed here.
  EXPECT_EQ(observer.Calls()[0].thread, std::this_thread::get_id());

  // Both flags were cleared by the run.
  observer.notify("DEPTH_STAGE");
  EXPECT_EQ(observer.CallCount(), 1u);
  observer.notify("RTDOF_INPUT");
  EXPECT_EQ(observer.CallCount(), 2u);
}

TEST(StageObserverSync, ChannelNamesIgnoreCase) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("output", true);
  observer.notify("OUTPUT");
  observer.notify("Output");
  // One flag is the whole set, so each of the two notifications completes it and runs.
  ASSERT_EQ(observer.CallCount(), 2u);
  EXPECT_EQ(observer.Calls()[0].channels, zq::StrList({"OUTPUT"}));
}

TEST(StageObserverSync, ProcessGetsEverySubscribedChannelInOrder) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("rtdof_input", true);
  observer.subscribe("Coc_Stage", false);
  observer.subscribe("rtdof_input", true);  // listed twice, one flag
  observer.notify("COC_STAGE");             // not synchronising: sets nothing
  EXPECT_EQ(observer.CallCount(), 0u);
  observer.notify("RTDOF_INPUT");
  ASSERT_EQ(observer.CallCount(), 1u);
  // The list keeps subscription order and duplicates, in upper case, and includes the channel that
  // has no flag.
  EXPECT_EQ(observer.Calls()[0].channels, zq::StrList({"RTDOF_INPUT", "COC_STAGE", "RTDOF_INPUT"}));
}

TEST(StageObserverSync, WithoutSynchronisingChannelsNeverRuns) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("RTDOF_INPUT", false);
  observer.notify("RTDOF_INPUT");
  observer.notify("UNKNOWN");
  EXPECT_EQ(observer.CallCount(), 0u);
}

TEST(StageObserverSync, UnsubscribeEmptiesTheListButKeepsTheFlags) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("RTDOF_INPUT", true);
  observer.unsubscribe();
  // The flag of RTDOF_INPUT outlives its subscription, so this still completes the set, but
  // process() receives an empty list.
  observer.notify("RTDOF_INPUT");
  ASSERT_EQ(observer.CallCount(), 1u);
  EXPECT_TRUE(observer.Calls()[0].channels.empty());
}

TEST(StageObserverSync, ClearSyncFlagForgetsEarlierNotifications) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("A", true);
  observer.subscribe("B", true);
  observer.notify("A");
  observer.clear_sync_flag();
  // Had A's flag survived the clear, this would complete the set. B stays set, so the A that
  // follows is enough.
  observer.notify("B");
  EXPECT_EQ(observer.CallCount(), 0u);
  observer.notify("A");
  EXPECT_EQ(observer.CallCount(), 1u);
}

TEST(StageObserverSync, StopChangesNothingForASynchronousObserver) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("A", true);
  observer.stop();
  observer.stop();
  observer.notify("A");
  EXPECT_EQ(observer.CallCount(), 1u);
}

TEST(StageObserverSync, ProcessMayNotifyItselfAgain) {
  RecordingObserver observer("OUTPUT", false);
  observer.subscribe("A", true);
  int depth = 0;
  observer.action = [&] {
    // Re-entry on the same thread: depth goes 1, 2, 3 and the third run stops notifying, giving
    // three runs. A non-recursive lock held across process() would break this.
    if (++depth < 3) observer.notify("A");
  };
  observer.notify("A");
  EXPECT_EQ(observer.CallCount(), 3u);
}

TEST(StageObserverParallel, WorkerRunsOnItsOwnNamedThread) {
  RecordingObserver observer("DEPTH_STAGE", true);
  observer.subscribe("RTDOF_INPUT", true);
  observer.subscribe("DEPTH_STAGE", false);

  observer.notify("RTDOF_INPUT");
  // Waiting has to come before stop(), because a set completed but not yet picked up is dropped
  // when the worker stops.
  ASSERT_TRUE(observer.finished.WaitFor(1));
  observer.stop();
  const auto calls = observer.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].threadName, "DEPTH_STAGE");
  EXPECT_EQ(calls[0].channels, zq::StrList({"RTDOF_INPUT", "DEPTH_STAGE"}));
}

TEST(StageObserverParallel, NonSynchronisingChannelNeverWakesTheWorker) {
  RecordingObserver observer("COC_STAGE", true);
  observer.subscribe("RTDOF_INPUT", true);
  observer.subscribe("DEPTH_STAGE", false);
  for (int i = 0; i < 20; ++i) observer.notify("DEPTH_STAGE");
  observer.notify("RTDOF_INPUT");
  ASSERT_TRUE(observer.finished.WaitFor(1));
  observer.stop();
  EXPECT_EQ(observer.CallCount(), 1u);
}

TEST(StageObserverParallel, NotificationsDuringProcessMergeIntoOneRun) {
  RecordingObserver observer("BLUR", true);
  observer.subscribe("RTDOF_INPUT", true);
  zqtest::Gate gate;
  observer.action = [&] {
    // Only the first run blocks; by the second, entered is 2 and the closure passes straight
    // through.
    if (observer.entered.Value() == 1) gate.Wait();
  };

  observer.notify("RTDOF_INPUT");
  // The first run must have taken its flag before the next five notifications, otherwise they
  // could merge into it and no second run would follow.
  ASSERT_TRUE(observer.entered.WaitFor(1));
  for (int i = 0; i < 5; ++i) observer.notify("RTDOF_INPUT");
  gate.Open();
  ASSERT_TRUE(observer.finished.WaitFor(2));
  observer.stop();
  EXPECT_EQ(observer.CallCount(), 2u);
}

TEST(StageObserverParallel, StopWaitsForARunningProcessAndRunsNoMore) {
  RecordingObserver observer("DEPTH_STAGE", true);
  observer.subscribe("RTDOF_INPUT", true);
  zqtest::Gate gate;
  std::atomic<bool> processDone{false};
  observer.action = [&] {
    gate.Wait();
    processDone = true;
  };
  observer.notify("RTDOF_INPUT");
  ASSERT_TRUE(observer.entered.WaitFor(1));
  observer.notify("RTDOF_INPUT");  // completes the flags again during the run

  std::atomic<bool> stopReturned{false};
  bool doneWhenStopReturned = false;
  // stop() blocks until the gate opens, and this thread opens it, so the call needs a thread of
  // its own. The plain bool is read only after join(), which orders the write before the read.
  std::thread stopper([&] {
    observer.stop();
    doneWhenStopReturned = processDone.load();
    stopReturned = true;
  });
  // Gives stop() time to register before the gate opens; otherwise the worker could take the
  // pending set and run a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(stopReturned.load());
  gate.Open();
  stopper.join();
  EXPECT_TRUE(doneWhenStopReturned);
  EXPECT_EQ(observer.CallCount(), 1u);

  // After stop, notifications wake nobody.
  observer.notify("RTDOF_INPUT");
  observer.stop();
  EXPECT_EQ(observer.CallCount(), 1u);
}

TEST(StageObserverParallel, DestructorStopsAWorkerThatWasNeverStopped) {
  // A stage that does not stop itself in its destructor: the base stops and
  // joins the idle worker, so no thread outlives the observer.
  class BareObserver : public fw::StageObserver {
   public:
    BareObserver() : fw::StageObserver("BARE", true) {}
    void process(zq::StrList) override {}
  };
  for (int i = 0; i < 20; ++i) {
    auto observer = std::make_unique<BareObserver>();
    observer->subscribe("A", true);
    // Channel A is never notified, so the worker is idle here and process() is not called while
    // the base destructor runs, when the override is already gone.
    observer.reset();
  }
  SUCCEED();
}

TEST(StageObserverParallel, ConcurrentNotifiersAllReachTheWorker) {
  RecordingObserver observer("OUTPUT", true);
  observer.subscribe("A", true);
  observer.subscribe("B", true);
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) observer.notify("A");
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) observer.notify("B");
  });
  a.join();
  b.join();
  // Both flags ended set at least once together; the last pair completes a run.
  observer.notify("A");
  observer.notify("B");
  ASSERT_TRUE(observer.finished.WaitFor(1));
  observer.stop();
  // A run uses up at least one notification of A, and A gets 200 + 1, hence at most 201. Merging
  // can lower the count as far as 1, since the wait may be satisfied by an earlier run and stop()
  // may drop the last pair.
  EXPECT_GE(observer.CallCount(), 1u);
  EXPECT_LE(observer.CallCount(), 201u);
}

}  // namespace
