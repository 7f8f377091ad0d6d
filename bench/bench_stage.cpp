// Stage framework: the cost of StageSubject::publish with synchronous
// notification (one stage, and the three-stage chain of the dual-camera
// pipeline), and the wake-up latency of a parallel stage worker next to a bare
// std::condition_variable hand-off.
//
// The logging configuration is frozen first, as the server does when it is
// built, so the debug messages of the framework cost one level test each.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/logging.h"
#include "bench_common.h"
#include "framework/stage/stage_observer.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace {

using Subject = StageSubject<zq::RTDofData>;

// Reads the newest record of its input and publishes a copy on its own name.
class ForwardStage : public fw::StageObserver {
 public:
  ForwardStage(const std::string& name, std::string input, bool parallel)
      : fw::StageObserver(name, parallel), input_(std::move(input)) {}
  ~ForwardStage() override { stop(); }

  void process(zq::StrList) override {
    std::shared_ptr<zq::RTDofData> in = Subject::instance().get_data(input_);
    if (in) Subject::instance().publish(name(), *in);
  }

 private:
  std::string input_;
};

// Counts its runs; the benchmark spins on the count.
class CountingStage : public fw::StageObserver {
 public:
  explicit CountingStage(bool parallel) : fw::StageObserver("OUTPUT", parallel) {}
  ~CountingStage() override { stop(); }
  void process(zq::StrList) override { runs.fetch_add(1, std::memory_order_release); }
  std::atomic<int64_t> runs{0};
};

zq::RTDofData MakeFrame() {
  zq::RTDofData frame;
  frame.frame_count = 1;
  frame.images.push_back(cv::Mat(720, 640, CV_8UC1, cv::Scalar(1)));
  frame.images.push_back(cv::Mat(720, 640, CV_8UC1, cv::Scalar(2)));
  return frame;
}

void BM_PublishSyncOneStage(benchmark::State& state) {
  Subject& subject = Subject::instance();
  subject.stop_and_release();
  CountingStage stage(false);
  subject.subscribe("RTDOF_INPUT", &stage, true, "SUBSCRIBER_BLUR");
  subject.start();
  const zq::RTDofData frame = MakeFrame();
  for (auto _ : state) subject.publish("RTDOF_INPUT", frame);
  subject.stop_and_release();
  if (stage.runs.load() < static_cast<int64_t>(state.iterations())) state.SkipWithError("missed");
}
BENCHMARK(BM_PublishSyncOneStage)->Name("publish/sync_1_stage/ours");

void BM_PublishSyncChain(benchmark::State& state) {
  Subject& subject = Subject::instance();
  subject.stop_and_release();
  ForwardStage depth("DEPTH_STAGE", "RTDOF_INPUT", false);
  ForwardStage coc("COC_STAGE", "DEPTH_STAGE", false);
  ForwardStage blur("OUTPUT", "COC_STAGE", false);
  subject.subscribe("RTDOF_INPUT", &depth, true, "SUBSCRIBER_DEPTH");
  subject.subscribe("RTDOF_INPUT", &coc, true, "SUBSCRIBER_COC");
  subject.subscribe("DEPTH_STAGE", &coc, true, "SUBSCRIBER_COC");
  subject.subscribe("RTDOF_INPUT", &blur, true, "SUBSCRIBER_BLUR");
  subject.subscribe("COC_STAGE", &blur, true, "SUBSCRIBER_BLUR");
  subject.start();
  const zq::RTDofData frame = MakeFrame();
  for (auto _ : state) {
    subject.publish("RTDOF_INPUT", frame);
    benchmark::DoNotOptimize(subject.fetch_published_output());
  }
  subject.stop_and_release();
}
BENCHMARK(BM_PublishSyncChain)->Name("publish/sync_3_stage_chain/ours");

void SpinUntil(const std::atomic<int64_t>& value, int64_t target) {
  while (value.load(std::memory_order_acquire) < target) {
  }
}

// Outside the timing: leaves the worker time to fall asleep, so that every
// iteration measures the wake-up of a sleeping worker.
void LetWorkerSleep(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  state.ResumeTiming();
}

// Publication of the input to the start of the sleeping parallel worker's
// process.
void BM_WorkerWakeupOurs(benchmark::State& state) {
  Subject& subject = Subject::instance();
  subject.stop_and_release();
  CountingStage stage(true);
  subject.subscribe("RTDOF_INPUT", &stage, true, "SUBSCRIBER_BLUR");
  subject.start();
  auto frame = std::make_shared<zq::RTDofData>(MakeFrame());
  int64_t target = 0;
  for (auto _ : state) {
    LetWorkerSleep(state);
    subject.publish("RTDOF_INPUT", frame);
    SpinUntil(stage.runs, ++target);
  }
  subject.stop_and_release();
}
BENCHMARK(BM_WorkerWakeupOurs)->Name("workerWakeup/roundtrip/ours")->UseRealTime();

// The same hand-off with a bare flag, mutex and condition variable.
void BM_WorkerWakeupCondvar(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  bool stop = false;
  std::atomic<int64_t> runs{0};
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return pending || stop; });
      if (stop) return;
      pending = false;
      lock.unlock();
      runs.fetch_add(1, std::memory_order_release);
      lock.lock();
    }
  });
  int64_t target = 0;
  for (auto _ : state) {
    LetWorkerSleep(state);
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending = true;
    }
    cv.notify_all();
    SpinUntil(runs, ++target);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  cv.notify_all();
  worker.join();
}
BENCHMARK(BM_WorkerWakeupCondvar)->Name("workerWakeup/roundtrip/std_condvar")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zq::logging::FreezeLogConfig();
  return zqbench::RunBenchmarksWithRatios(argc, argv);
}
