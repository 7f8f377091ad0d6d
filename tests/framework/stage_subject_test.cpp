#include "framework/stage/stage_subject.h"

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "test_observers.h"

namespace {

using zqtest::RecordingObserver;

// Synthetic frame record: a frame number and the stages that touched it.
struct Frame {
  int number = 0;
  std::string path;
};
using Subject = StageSubject<Frame>;

class StageSubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Subject::instance().stop_and_release();
    Subject::instance().start();
  }
  void TearDown() override { Subject::instance().stop_and_release(); }

  Subject& subject() { return Subject::instance(); }
};

// Declared after a test's observers: empties the subject before they go, as a
// pipeline owner stops its channels before deleting its stages.
class ReleaseAtExit {
 public:
  ~ReleaseAtExit() { Subject::instance().stop_and_release(); }
};

// One stage of a synthetic pipeline: reads the newest record of its input
// channel and publishes a derived record on its own name. A frame number in
// `drop` publishes nothing (like a depth-stopped or static frame).
class ChainStage : public RecordingObserver {
 public:
  ChainStage(const std::string& name, const std::string& input, bool parallel)
      : RecordingObserver(name, parallel), input_(input) {
    action = [this] { Forward(); };
  }

  int drop = -1;

 private:
  void Forward() {
    std::shared_ptr<Frame> in = Subject::instance().get_data(input_);
    if (!in || in->number == drop) return;
    Frame out = *in;
    out.path += "/" + name();
    Subject::instance().publish(name(), out);
  }

  std::string input_;
};

TEST_F(StageSubjectTest, SynchronousChainRunsInsideOnePublication) {
  ChainStage depth("DEPTH_STAGE", "RTDOF_INPUT", false);
  ChainStage coc("COC_STAGE", "DEPTH_STAGE", false);
  ChainStage blur("OUTPUT", "COC_STAGE", false);
  ReleaseAtExit release;
  subject().subscribe("RTDOF_INPUT", &depth, true, "SUBSCRIBER_DEPTH");
  subject().subscribe("RTDOF_INPUT", &coc, true, "SUBSCRIBER_COC");
  subject().subscribe("DEPTH_STAGE", &coc, true, "SUBSCRIBER_COC");
  subject().subscribe("RTDOF_INPUT", &blur, true, "SUBSCRIBER_BLUR");
  subject().subscribe("COC_STAGE", &blur, true, "SUBSCRIBER_BLUR");
  subject().start();

  subject().publish("RTDOF_INPUT", Frame{1, "in"});
  std::shared_ptr<Frame> out = subject().fetch_published_output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->number, 1);
  EXPECT_EQ(out->path, "in/DEPTH_STAGE/COC_STAGE/OUTPUT");
  for (RecordingObserver* stage :
       {static_cast<RecordingObserver*>(&depth), static_cast<RecordingObserver*>(&coc),
        static_cast<RecordingObserver*>(&blur)}) {
    ASSERT_EQ(stage->CallCount(), 1u) << stage->name();
    EXPECT_EQ(stage->Calls()[0].thread, std::this_thread::get_id());
  }

  // A frame the depth stage drops: no output for it, and the caller learns so
  // at once instead of waiting, although the channel still holds frame 1.
  depth.drop = 2;
  subject().publish("RTDOF_INPUT", Frame{2, "in"});
  EXPECT_FALSE(subject().fetch_published_output());
  ASSERT_TRUE(subject().get_output(false, 0));
  EXPECT_EQ(subject().get_output(false, 0)->number, 1);

  subject().publish("RTDOF_INPUT", Frame{3, "in"});
  out = subject().fetch_published_output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->number, 3);
  EXPECT_FALSE(subject().fetch_published_output());  // the flag was taken
}

TEST_F(StageSubjectTest, ParallelStagesMergeFramesAndEndOnTheNewest) {
  ChainStage depth("DEPTH_STAGE", "RTDOF_INPUT", true);
  ChainStage coc("COC_STAGE", "DEPTH_STAGE", true);
  ChainStage blur("OUTPUT", "COC_STAGE", true);
  ReleaseAtExit release;
  zqtest::Gate gate;
  depth.action = [&, forward = depth.action] {
    if (depth.entered.Value() == 1) gate.Wait();
    forward();
  };
  subject().subscribe("RTDOF_INPUT", &depth, true, "SUBSCRIBER_DEPTH");
  subject().subscribe("RTDOF_INPUT", &coc, true, "SUBSCRIBER_COC");
  subject().subscribe("DEPTH_STAGE", &coc, false, "SUBSCRIBER_COC");
  subject().subscribe("RTDOF_INPUT", &blur, true, "SUBSCRIBER_BLUR");
  subject().subscribe("COC_STAGE", &blur, false, "SUBSCRIBER_BLUR");
  subject().start();

  constexpr int kFrames = 30;
  subject().publish("RTDOF_INPUT", Frame{1, "in"});
  ASSERT_TRUE(depth.entered.WaitFor(1));
  for (int i = 2; i <= kFrames; ++i) subject().publish("RTDOF_INPUT", Frame{i, "in"});
  gate.Open();

  // The frames published while the depth stage was busy merged into one more
  // run, and both runs worked on the newest input.
  ASSERT_TRUE(depth.finished.WaitFor(2));
  EXPECT_EQ(depth.CallCount(), 2u);
  std::shared_ptr<Frame> depthOut = subject().get_data("DEPTH_STAGE");
  ASSERT_TRUE(depthOut);
  EXPECT_EQ(depthOut->number, kFrames);

  // The later stages run on each new input with the newest results available.
  std::shared_ptr<Frame> out;
  for (int i = kFrames + 1; i < kFrames + 200 && (!out || out->number < kFrames); ++i) {
    subject().publish("RTDOF_INPUT", Frame{i, "in"});
    out = subject().get_output(true, 100);
  }
  ASSERT_TRUE(out);
  EXPECT_GE(out->number, kFrames);
  EXPECT_EQ(out->path, "in/DEPTH_STAGE/COC_STAGE/OUTPUT");
  subject().stop_and_release();
  for (RecordingObserver* stage :
       {static_cast<RecordingObserver*>(&depth), static_cast<RecordingObserver*>(&coc),
        static_cast<RecordingObserver*>(&blur)}) {
    ASSERT_GE(stage->CallCount(), 1u) << stage->name();
    EXPECT_NE(stage->Calls()[0].thread, std::this_thread::get_id()) << stage->name();
    EXPECT_EQ(stage->Calls()[0].threadName, stage->name());
  }
}

TEST_F(StageSubjectTest, ChannelKeepsOnlyTheNewestRecord) {
  auto first = std::make_shared<Frame>(Frame{1, ""});
  std::weak_ptr<Frame> firstWeak = first;
  subject().publish("DEPTH_STAGE", std::move(first));
  subject().publish("depth_stage", Frame{2, ""});
  EXPECT_TRUE(firstWeak.expired());
  std::shared_ptr<Frame> got = subject().get_data("Depth_Stage");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 2);
  EXPECT_EQ(subject().get_data("DEPTH_STAGE"), got);  // it stays in the channel
}

TEST_F(StageSubjectTest, LowerCaseSubscriptionIsNotifiedByAnyCase) {
  RecordingObserver observer("COC_STAGE", false);
  ReleaseAtExit release;
  subject().subscribe("depth_stage", &observer, true, "SUBSCRIBER_COC");
  subject().publish("Depth_Stage", Frame{1, ""});
  subject().publish("DEPTH_STAGE", Frame{2, ""});
  ASSERT_EQ(observer.CallCount(), 2u);
  EXPECT_EQ(observer.Calls()[0].channels, zq::StrList({"DEPTH_STAGE"}));
}

TEST_F(StageSubjectTest, NullObserverAndMissingSubscribersAreHarmless) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  subject().subscribe("A", nullptr, true, "SUBSCRIBER_DEPTH");
  subject().publish("A", Frame{1, ""});
  EXPECT_NE(logs.Find("no notification made as no subscriber(s) on this channel.\n"), nullptr);
  ASSERT_TRUE(subject().get_data("A"));
}

TEST_F(StageSubjectTest, ReadsOfUnknownChannelsAnswerNull) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(subject().get_output(false, 0));
  EXPECT_NE(logs.Find("try to fetch data from unknown channel: OUTPUT."), nullptr);
  EXPECT_FALSE(subject().get_data("COC_STAGE"));
  EXPECT_NE(logs.Find("try to get data from unknown channels\n"), nullptr);
  EXPECT_FALSE(subject().fetch_published_output());
}

TEST_F(StageSubjectTest, WaitingGetOutputTimesOutAndClearsTheFlag) {
  EXPECT_FALSE(subject().get_output(true, 50));  // nothing at all

  subject().publish("OUTPUT", Frame{7, ""});
  std::shared_ptr<Frame> got = subject().get_output(true, 50);  // the flag is set: at once
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 7);
  // The flag was cleared: a second wait times out and answers the stale record.
  got = subject().get_output(true, 50);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 7);
  EXPECT_FALSE(subject().fetch_published_output());
}

TEST_F(StageSubjectTest, OutputPublishedBeforeAnUnlimitedWaitReturnsAtOnce) {
  subject().publish("OUTPUT", Frame{3, ""});
  auto waiter = std::async(std::launch::async, [this] { return subject().get_output(true, 0); });
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(waiter.get());
}

TEST_F(StageSubjectTest, ThreadWaitingForOutputWakesOnPublication) {
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    started.set_value();
    return subject().get_output(true, 0);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  subject().publish("OUTPUT", Frame{9, ""});
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::shared_ptr<Frame> got = waiter.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->number, 9);
}

TEST_F(StageSubjectTest, ThreadWaitingForOutputWakesOnStop) {
  subject().publish("OUTPUT", Frame{1, ""});
  EXPECT_TRUE(subject().get_output(true, 0));  // takes the flag
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    started.set_value();
    return subject().get_output(true, 0);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  subject().stop_and_release();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

TEST_F(StageSubjectTest, StoppedSubjectDropsPublicationsUntilStart) {
  RecordingObserver observer("OUTPUT", true);
  subject().subscribe("RTDOF_INPUT", &observer, true, "SUBSCRIBER_BLUR");
  subject().publish("RTDOF_INPUT", Frame{1, ""});
  ASSERT_TRUE(observer.finished.WaitFor(1));

  subject().stop_and_release();
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  subject().publish("RTDOF_INPUT", Frame{2, ""});
  EXPECT_NE(logs.Find("publish to RTDOF_INPUT on stopped subject."), nullptr);
  EXPECT_FALSE(subject().get_data("RTDOF_INPUT"));
  EXPECT_FALSE(subject().get_output(true, 0));  // stopped: returns at once
  EXPECT_EQ(observer.CallCount(), 1u);

  // A new pipeline subscribes and starts again.
  RecordingObserver next("OUTPUT", false);
  ReleaseAtExit release;
  subject().subscribe("RTDOF_INPUT", &next, true, "SUBSCRIBER_BLUR");
  subject().start();
  subject().publish("RTDOF_INPUT", Frame{3, ""});
  EXPECT_EQ(next.CallCount(), 1u);
  EXPECT_EQ(observer.CallCount(), 1u);  // the old one was unsubscribed
  ASSERT_TRUE(subject().get_data("RTDOF_INPUT"));
}

TEST_F(StageSubjectTest, ClearOutputEmptiesTheOutputChannel) {
  EXPECT_FALSE(subject().clear_output());
  subject().publish("OUTPUT", Frame{1, ""});
  EXPECT_TRUE(subject().clear_output());
  EXPECT_FALSE(subject().get_output(false, 0));
  EXPECT_TRUE(subject().clear_output());
}

TEST_F(StageSubjectTest, StopAndReleaseJoinsABusyParallelStage) {
  RecordingObserver observer("DEPTH_STAGE", true);
  ReleaseAtExit release;
  subject().subscribe("RTDOF_INPUT", &observer, true, "SUBSCRIBER_DEPTH");
  zqtest::Gate gate;
  std::atomic<bool> done{false};
  observer.action = [&] {
    gate.Wait();
    // A stage publishes from its worker while the owner stops the subject.
    subject().publish("DEPTH_STAGE", Frame{1, ""});
    done = true;
  };
  subject().publish("RTDOF_INPUT", Frame{1, ""});
  ASSERT_TRUE(observer.entered.WaitFor(1));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  subject().stop_and_release();
  EXPECT_TRUE(done.load());
  opener.join();
  EXPECT_FALSE(subject().get_data("DEPTH_STAGE"));
}

TEST(StageSubjectConcurrent, PublishersAndReadersOnManyThreads) {
  Subject& subject = Subject::instance();
  subject.stop_and_release();
  RecordingObserver depth("DEPTH_STAGE", true);
  RecordingObserver blur("OUTPUT", true);
  depth.action = [&] {
    if (auto in = subject.get_data("RTDOF_INPUT")) subject.publish("DEPTH_STAGE", *in);
  };
  blur.action = [&] {
    if (auto in = subject.get_data("DEPTH_STAGE")) subject.publish("OUTPUT", *in);
  };
  subject.subscribe("RTDOF_INPUT", &depth, true, "SUBSCRIBER_DEPTH");
  subject.subscribe("DEPTH_STAGE", &blur, true, "SUBSCRIBER_BLUR");
  subject.start();

  std::atomic<bool> running{true};
  std::thread reader([&] {
    while (running) {
      subject.get_output(false, 0);
      subject.clear_output();
      subject.get_output(true, 1);
    }
  });
  std::thread publisher([&] {
    for (int i = 1; i <= 300; ++i) subject.publish("RTDOF_INPUT", Frame{i, ""});
  });
  publisher.join();
  // A parallel stage runs on its own worker; on a loaded machine the worker
  // may not have been scheduled yet when the publisher finishes, so wait for
  // its first call (bounded) before stopping, which drops pending work.
  EXPECT_TRUE(depth.entered.WaitFor(1));
  running = false;
  reader.join();
  subject.stop_and_release();
  EXPECT_GE(depth.CallCount(), 1u);
}

}  // namespace
