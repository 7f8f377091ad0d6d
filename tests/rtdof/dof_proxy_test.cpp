#include "rtdof/dof_proxy.h"

#include <zq/rtdof.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_pivot_manager.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::FakeManagerLog;
using zqtest::MakeNv21;

class DofProxyTest : public ::testing::Test {
 protected:
  static FakeManagerLog& log() { return FakeManagerLog::Get(); }
  zqtest::FakeManagerScope fakes_;
};

// Lets several threads start a step at the same moment.
class StartLine {
 public:
  explicit StartLine(int threads) : waiting_(threads) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) cv_.notify_all();
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

// A flag one thread raises and another waits for, with a bound.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  // False when the bound passed first.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// CPU time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

constexpr std::chrono::milliseconds kTokenBound{zq::RTDof::kRunTokenTimeoutMs};

TEST_F(DofProxyTest, MakeAndReleaseCountRecords) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  DofProxy* first = DofProxy::make();
  ASSERT_NE(first, nullptr);
  DofProxy* second = DofProxy::make();
  EXPECT_EQ(first, second);
  EXPECT_NE(first->getServer(), nullptr);
  EXPECT_NE(logs.Find("make() ref: 0", 3), nullptr);
  EXPECT_NE(logs.Find("make() ref: 1", 3), nullptr);
  DofProxy::release();
  EXPECT_EQ(log().Count("destroy 1"), 0u);
  DofProxy::release();
  EXPECT_EQ(log().Count("destroy 1"), 1u);
  EXPECT_NE(logs.Find("dtor", 3), nullptr);
  EXPECT_NE(logs.Find("release ref is descreased to 0, delete the instance", 3), nullptr);

  // Built anew after the last release.
  DofProxy* third = DofProxy::make();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(log().Count("create 1"), 2u);
  DofProxy::release();
}

TEST_F(DofProxyTest, SameThreadKeepsItsToken) {
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  zqtest::ScopedLogCapture logs;
  dof.setImages(main, main);
  dof.setImages(main, main);  // does not wait for itself
  EXPECT_EQ(logs.Count("Token is still valid.", 6), 1u);
  EXPECT_TRUE(dof.run(1, 1, 2.0f, out));
  EXPECT_EQ(log().Count("addImages"), 2u);
}

TEST_F(DofProxyTest, ThreadWaitsForTheTokenUntilTheOtherThreadsRun) {
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  zq::Image otherOut = MakeNv21(64, 48, 0);

  dof.setImages(main, main);  // this thread holds the token
  std::atomic<bool> otherSet{false};
  std::thread other([&] {
    dof.setImages(main, main);
    otherSet = true;
    dof.run(2, 2, 2.0f, otherOut);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(otherSet.load());
  EXPECT_EQ(log().Count("addImages"), 1u);
  EXPECT_TRUE(dof.run(1, 1, 2.0f, out));  // gives the token back
  other.join();
  EXPECT_TRUE(otherSet.load());
  const auto runs = log().Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].focusX, 1);  // the pairs did not interleave
  EXPECT_EQ(runs[1].focusX, 2);
}

TEST_F(DofProxyTest, ThreadRunWithoutTheTokenStillFreesIt) {
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  std::thread holder([&] { dof.setImages(main, main); });  // takes it and never runs
  holder.join();
  std::thread([&] { dof.run(1, 1, 2.0f, out); }).join();  // another thread frees it
  auto third = std::async(std::launch::async, [&] {
    dof.setImages(main, main);
    return dof.run(1, 1, 2.0f, out);
  });
  ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(third.get());
}

// A holder that never calls run must not keep the others waiting for ever:
// after the bound its token is taken over, and the waiter slept meanwhile.
TEST_F(DofProxyTest, ThreadThatNeverRunsLosesTheTokenWithinTheBound) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  Signal holderSet;
  Signal testOver;
  std::chrono::steady_clock::time_point holderCalled;
  std::chrono::steady_clock::time_point holderReturned;
  std::thread holder([&] {
    holderCalled = std::chrono::steady_clock::now();
    dof.setImages(main, main);  // takes the token and never calls run
    holderReturned = std::chrono::steady_clock::now();
    holderSet.Raise();
    testOver.Wait(std::chrono::seconds(60));
  });
  ASSERT_TRUE(holderSet.Wait());

  zqtest::ScopedLogCapture logs;
  struct Waited {
    std::chrono::steady_clock::time_point called;
    std::chrono::steady_clock::time_point returned;
    std::chrono::nanoseconds cpu;
    bool ran;
  };
  auto waiter = std::async(std::launch::async, [&] {
    zq::Image waiterOut = MakeNv21(64, 48, 0);
    const std::chrono::steady_clock::time_point called = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpuBefore = ThreadCpuTime();
    dof.setImages(main, main);
    Waited waited{called, std::chrono::steady_clock::now(), ThreadCpuTime() - cpuBefore, false};
    waited.ran = dof.run(2, 2, 2.0f, waiterOut);
    return waited;
  });
  const bool returned =
      waiter.wait_for(kTokenBound + std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) dof.run(1, 1, 2.0f, out);  // frees the token so that the waiter can end
  testOver.Raise();
  holder.join();
  ASSERT_TRUE(returned) << "setImages still waits for a holder that never runs";

  const Waited waited = waiter.get();
  EXPECT_TRUE(waited.ran);
  // Not before the holder had stayed away from run for the whole bound.
  EXPECT_GE(waited.returned - holderCalled, kTokenBound);
  // Asleep while waiting: a spinning wait burns the bound on the processor.
  EXPECT_LT(waited.cpu, kTokenBound / 4);
  // The wait is announced once; a waiter that a loaded host started only
  // after the bound had passed takes the token over without waiting.
  const size_t announced = logs.Count("Waitting for the token once the last run finish.", 3);
  EXPECT_LE(announced, 1u);
  if (waited.called - holderReturned < kTokenBound / 2) {
    EXPECT_EQ(announced, 1u);
  }
  EXPECT_EQ(logs.Count("without a run, token taken over by thread(", 5), 1u);
  EXPECT_EQ(log().Runs().size(), 1u);
}

// Only a holder outside both calls can lose its token: one held up inside
// its own setImages for longer than the bound keeps its pair together.
TEST_F(DofProxyTest, ThreadInsideItsSetImagesKeepsTheTokenPastTheBound) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  Signal inside;
  Signal open;
  std::atomic<bool> holdNext{true};
  std::mutex orderMutex;
  std::vector<std::string> order;  // guarded by orderMutex
  log().onEvent = [&](const std::string& event) {
    if (event != "addImages" && event != "getRefocusRes") return;
    {
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(event);
    }
    if (event == "addImages" && holdNext.exchange(false)) {
      inside.Raise();
      open.Wait(std::chrono::seconds(60));
    }
  };
  zqtest::ScopedLogCapture logs;
  std::thread holder([&] {
    zq::Image out = MakeNv21(64, 48, 0);
    dof.setImages(main, main);  // held up inside until `open`
    dof.run(1, 1, 2.0f, out);
  });
  ASSERT_TRUE(inside.Wait());
  auto waiter = std::async(std::launch::async, [&] {
    zq::Image out = MakeNv21(64, 48, 0);
    dof.setImages(main, main);
    return dof.run(2, 2, 2.0f, out);
  });
  // Longer than the bound with the holder inside its call.
  EXPECT_EQ(waiter.wait_for(kTokenBound + std::chrono::milliseconds(300)),
            std::future_status::timeout);
  open.Raise();
  holder.join();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  log().onEvent = nullptr;

  EXPECT_EQ(logs.Count("token taken over", 5), 0u);
  const std::vector<std::string> expected = {"addImages", "getRefocusRes", "addImages",
                                             "getRefocusRes"};
  EXPECT_EQ(order, expected);
  const auto runs = log().Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].focusX, 1);
  EXPECT_EQ(runs[1].focusX, 2);
}

TEST_F(DofProxyTest, ThreadsTakingTurnsNeverInterleaveTheirPairs) {
  zq::RTDof dof;
  constexpr int kThreads = 4;
  constexpr int kFrames = 25;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      zq::Image main = MakeNv21(32, 16, static_cast<uint8_t>(t));
      zq::Image out = MakeNv21(32, 16, 0);
      for (int i = 0; i < kFrames; ++i) {
        dof.setImages(main, main);
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
        dof.run(t, t, 2.0f, out);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(log().Runs().size(), static_cast<size_t>(kThreads * kFrames));
}

TEST_F(DofProxyTest, ConcurrentFirstConstructionBuildsOneServer) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  constexpr int kThreads = 8;
  StartLine line(kThreads);
  std::vector<std::unique_ptr<zq::RTDof>> objects(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      line.Arrive();
      objects[t] = std::make_unique<zq::RTDof>();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(log().Count("create 1"), 1u);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(logs.Count("make() ref: " + std::to_string(i)), 1u) << i;
  }
  std::set<const char*> versions;
  for (auto& object : objects) versions.insert(object->getVersion());
  EXPECT_EQ(versions.size(), 1u);
  objects.clear();
  EXPECT_EQ(log().Count("destroy 1"), 1u);
}

TEST_F(DofProxyTest, ConcurrentMakeAndReleaseNeverShareADeletedServer) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        zq::RTDof dof;
        dof.getDetectStatus();
        dof.onPause();
        dof.onResume();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every server built was deleted again, each exactly once.
  EXPECT_EQ(log().Count("create 1"), log().Count("destroy 1"));
  EXPECT_GE(log().Count("create 1"), 1u);
}

}  // namespace
