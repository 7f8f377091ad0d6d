// The whole library under load, with every real engine on the aloe pair
// (tests/support/aloe_pipeline.h) at 640 x 480 NV21: run by `make soak`, not
// by `make test` (an AddressSanitizer build, so LeakSanitizer checks the heap
// at the end of each test and at exit).
//
//   SoakParallel.AloeFramesKeepMemoryFlat
//       10,000 frames in parallel stage mode through one zq::RTDof, paced at
//       30 frames per second as a camera delivers them (ZQ_SOAK_FRAMES
//       changes the count). Focus, f-number, exposure, pause and resume,
//       reset and the getters change along the way. The resident size, the
//       heap, the pool's bytes in use, the mappings and the threads are
//       printed every 1,000 frames; after the first 1,000 (warm-up) neither
//       the resident size nor the heap may rise more than its bound above
//       its level at frame 1,000. Every run must answer true, the stages
//       must publish refocused frames, and the pool must hold no byte once
//       the object is gone.
//   SoakThreads.EightCallersOwnObjectsAndTables
//       8 caller threads, each with its own zq::RTDof and its own handles of
//       the exported function tables: all objects at once, then all handles
//       at once (the process runs one dual-camera pipeline: the handles take
//       turns), then both mixed. Every call must answer one of its documented
//       results.
//
// Both run under a watchdog: a phase that does not end within its budget (a
// deadlock, a lost wake-up) ends the process with status 124 and the name of
// the phase.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zq/rtdof.h>
#include <zq/yimage_api.h>
#include <zq/yrtdof_api.h>

#include "base/pmalloc.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/aloe_pipeline.h"
#include "support/segment_standin.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The sanitizer runtime's count of the bytes the program holds (GCC 12 ships
// no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using zq::Image;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kDefaultFrames = 10000;
constexpr int kReportEvery = 1000;

// Growth allowed after the warm-up (the first 1,000 frames), from the
// reading at frame 1,000 to the highest later one. The heap (the bytes the
// program holds from malloc) is the leak measure: a leak of 1 KB per frame
// exceeds its bound within 9,000 frames. The resident size adds what the
// allocators keep: in the sanitizer build its size-class regions keep
// spreading (some 4 to 7 MiB per 1,000 frames here, with the heap flat to
// 0.1 MiB), so that build gets a wide bound; without the sanitizer the
// resident size stays within 2 MiB over 10,000 frames.
constexpr double kHeapGrowthBoundMiB = 8.0;
#if defined(__SANITIZE_ADDRESS__)
constexpr double kRssGrowthBoundMiB = 96.0;
#else
constexpr double kRssGrowthBoundMiB = 16.0;
#endif
constexpr auto kFramePeriod = std::chrono::microseconds(33333);
constexpr auto kSoakBudget = std::chrono::minutes(25);
constexpr auto kThreadsBudget = std::chrono::minutes(10);
constexpr int kThreads = 8;
constexpr int kThreadFrames = 40;
constexpr int kMixedRounds = 6;

// Ends the process (status 124) when it is not disarmed within `budget`.
class Watchdog {
 public:
  Watchdog(const char* phase, Clock::duration budget)
      : phase_(phase), thread_([this, budget] { Watch(budget); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void SetPhase(const char* phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
  }

 private:
  void Watch(Clock::duration budget) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cv_.wait_for(lock, budget, [this] { return done_; })) return;
    std::fprintf(
        stderr, "soak: watchdog: \"%s\" did not finish within %lld s (deadlock?)\n", phase_,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(budget).count()));
    std::fflush(stderr);
    _exit(124);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  const char* phase_;
  std::thread thread_;
};

double ResidentMiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (n != 2) return 0.0;
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// Lines of /proc/self/maps: the process's memory mappings.
int Mappings() {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) return 0;
  int lines = 0;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) lines += c == '\n' ? 1 : 0;
  std::fclose(f);
  return lines;
}

// The "Threads:" line of /proc/self/status.
int Threads() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  int threads = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(f);
  return threads;
}

// Bytes the program holds from malloc (the sanitizer's count in a sanitizer
// build, whose quarantine and caches are not counted).
double HeapMiB() {
#if defined(__SANITIZE_ADDRESS__)
  const double bytes = static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  const double bytes = static_cast<double>(info.uordblks + info.hblkhd);
#endif
  return bytes / (1024.0 * 1024.0);
}

double PoolUsedMiB() {
  return static_cast<double>(zq::PMalloc::Instance()->GetUsage().used_bytes) / (1024.0 * 1024.0);
}

int SoakFrames() {
  const char* text = std::getenv("ZQ_SOAK_FRAMES");
  if (text == nullptr) return kDefaultFrames;
  const int n = std::atoi(text);
  return n > 0 ? n : kDefaultFrames;
}

void ExpectNoLeak() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see above)";
#endif
}

// The model set, frames, configuration and calibration of one setup.
class AloeInputs {
 public:
  explicit AloeInputs(int stageRunMode) {
    setup_.width = kWidth;
    setup_.height = kHeight;
    setup_.stageRunMode = stageRunMode;
    const cv::Size model = zqtest::aloe::ModelSize(setup_);
    ok_ = zqtest::WriteSegmentModel(dir_.path(),
                                    zqtest::SegmentSpec(model.width, model.height, 3, 1, 48)) &&
          zqtest::aloe::MakePipelineInputs(setup_, dir_.path(), &in_);
  }
  bool ok() const { return ok_; }
  zqtest::aloe::PipelineInputs& in() { return in_; }

 private:
  zqtest::aloe::PipelineSetup setup_;
  zqtest::TempDir dir_;
  zqtest::aloe::PipelineInputs in_;
  bool ok_ = false;
};

bool Differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) != 0;
}

TEST(SoakParallel, AloeFramesKeepMemoryFlat) {
  Watchdog dog("parallel soak: set-up", kSoakBudget);
  AloeInputs inputs(0);
  ASSERT_TRUE(inputs.ok()) << "aloe pair, configuration or model set missing";
  zqtest::aloe::PipelineInputs& in = inputs.in();
  // A second exposure of the pair (luma + 24): the scene changes every 250
  // frames.
  std::vector<uint8_t> brightMain = in.main, brightAux = in.aux;
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  for (std::vector<uint8_t>* v : {&brightMain, &brightAux}) {
    for (size_t i = 0; i < luma; ++i) (*v)[i] = static_cast<uint8_t>(std::min(255, (*v)[i] + 24));
  }
  const int frames = SoakFrames();
  std::vector<uint8_t> outBytes(in.main.size(), 0);
  std::vector<double> rss;
  std::vector<double> pool;
  std::vector<double> heap;
  int failedRuns = 0, refocused = 0, outputs = 0, statusOutside = 0;
  // Time of the caller's setImages + run, per report interval.
  double callMsSum = 0.0, callMsMax = 0.0;
  {
    zq::RTDof rtdof;
    YRTDofConfig config = in.Config();
    ASSERT_TRUE(rtdof.init(config));
    Image main[2] = {in.MainImage(), in.Header(brightMain.data())};
    Image aux[2] = {in.AuxImage(), in.Header(brightAux.data())};
    Image out = in.Header(outBytes.data());
    StageSubject<zq::RTDofData>& subject = StageSubject<zq::RTDofData>::instance();
    std::shared_ptr<zq::RTDofData> last = subject.get_data("OUTPUT");
    const cv::Point focus[2] = {cv::Point(380, 200), cv::Point(100, 110)};  // leaf, cloth
    const float fNumbers[3] = {2.0f, 2.8f, 4.0f};
    Image mask;
    dog.SetPhase("parallel soak: frames");
    auto next = Clock::now();
    for (int k = 1; k <= frames; ++k) {
      next += kFramePeriod;
      const auto now = Clock::now();
      if (next < now) next = now;  // behind: no catching up
      std::this_thread::sleep_until(next);

      const int exposure = (k / 250) % 2;
      const cv::Point f = focus[(k / 500) % 2];
      const auto t0 = Clock::now();
      rtdof.setImages(main[exposure], aux[exposure]);
      if (!rtdof.run(f.x, f.y, fNumbers[(k / 100) % 3], out)) ++failedRuns;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      callMsSum += ms;
      callMsMax = std::max(callMsMax, ms);
      if (Differs(outBytes, exposure == 0 ? in.main : brightMain)) ++refocused;
      std::shared_ptr<zq::RTDofData> now2 = subject.get_data("OUTPUT");
      if (now2 && now2 != last) {
        ++outputs;
        last = std::move(now2);
      }
      if (k % 50 == 0) {
        rtdof.getMask(mask);
        const int status = rtdof.getDetectStatus();
        if (status != 0 && status != 2 && status != 3 && status != 4) ++statusOutside;
        rtdof.getDistanceFlag();
      }
      if (k % 250 == 0) rtdof.onFocused();
      if (k % 2000 == 1000) rtdof.onPause();
      if (k % 2000 == 1030) rtdof.onResume();
      if (k % 3000 == 0) rtdof.reset();
      if (k % kReportEvery == 0) {
        rss.push_back(ResidentMiB());
        pool.push_back(PoolUsedMiB());
        heap.push_back(HeapMiB());
        std::printf(
            "soak: frame %5d  resident %6.1f MiB  heap %6.1f MiB  pool %5.1f MiB  "
            "mappings %5d  threads %3d  outputs %5d  refocused %5d  call %.2f ms "
            "(max %.1f)\n",
            k, rss.back(), heap.back(), pool.back(), Mappings(), Threads(), outputs, refocused,
            callMsSum / kReportEvery, callMsMax);
        std::fflush(stdout);
        callMsSum = 0.0;
        callMsMax = 0.0;
      }
    }
    dog.SetPhase("parallel soak: destruction");
  }
  EXPECT_EQ(failedRuns, 0);
  EXPECT_EQ(statusOutside, 0);
  EXPECT_GT(outputs, 0) << "the stages published no output";
  EXPECT_GT(refocused, 0) << "no refocused frame came back";
  EXPECT_EQ(zq::PMalloc::Instance()->GetUsage().used_bytes, 0u)
      << "pool bytes still in use with no server";
  if (rss.size() >= 2) {
    const double rssPeak = *std::max_element(rss.begin() + 1, rss.end());
    const double heapPeak = *std::max_element(heap.begin() + 1, heap.end());
    std::printf(
        "soak: after the warm-up: resident %.1f MiB, later peak %.1f MiB (bound +%.0f); "
        "heap %.1f MiB, later peak %.1f MiB (bound +%.0f)\n",
        rss[0], rssPeak, kRssGrowthBoundMiB, heap[0], heapPeak, kHeapGrowthBoundMiB);
    EXPECT_LE(rssPeak - rss[0], kRssGrowthBoundMiB) << "resident size grew after the warm-up";
    EXPECT_LE(heapPeak - heap[0], kHeapGrowthBoundMiB) << "heap grew after the warm-up";
  }
  std::printf("soak: %d frames, %d outputs published, %d refocused frames returned\n", frames,
              outputs, refocused);
  ExpectNoLeak();
}

// Results a call may answer, and how often it answered something else.
struct Tally {
  std::atomic<int> unexpected{0};
  std::atomic<int> objectFramesOk{0};      // zq::RTDof::run answered true
  std::atomic<int> objectFramesNoPipe{0};  // false: the object got no pipeline
  std::atomic<int> tableFramesOk{0};       // the table's run answered 0
  std::atomic<int> tableCreateBusy{0};     // create answered 1: another pipeline runs
  std::atomic<int> tableHandles{0};        // handles made
  void Expect(bool ok, const char* what, int value) {
    if (ok) return;
    ++unexpected;
    std::fprintf(stderr, "soak: unexpected answer of %s: %d\n", what, value);
  }
};

// A barrier for the caller threads (std::barrier is C++20).
class Barrier {
 public:
  explicit Barrier(int n) : n_(n) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int generation = generation_;
    if (++arrived_ == n_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int n_;
  int arrived_ = 0;
  int generation_ = 0;
};

// One caller thread's images and table handles.
class Caller {
 public:
  Caller(zqtest::aloe::PipelineInputs* in, const YRTDofApis* dof, const YImageApis* img,
         Tally* tally)
      : in_(in), dof_(dof), img_(img), tally_(tally), out_(in->main.size(), 0) {}

  // Frames through an own zq::RTDof; `pipelineExpected`: the object must
  // have the pipeline (no table handle can hold it meanwhile).
  void ObjectFrames(zq::RTDof& rtdof, int frames, bool pipelineExpected) {
    Image main = in_->MainImage();
    Image aux = in_->AuxImage();
    Image out = in_->Header(out_.data());
    Image mask;
    for (int k = 0; k < frames; ++k) {
      rtdof.setImages(main, aux);
      const bool ok = rtdof.run(kWidth / 2, kHeight / 2, 2.0f, out);
      if (ok) {
        ++tally_->objectFramesOk;
      } else {
        ++tally_->objectFramesNoPipe;
        tally_->Expect(!pipelineExpected, "zq::RTDof::run", 0);
      }
      const int status = rtdof.getDetectStatus();
      tally_->Expect(status >= 0 && status <= 4, "zq::RTDof::getDetectStatus", status);
      if (k % 8 == 0) {
        rtdof.getMask(mask);
        rtdof.getDistanceFlag();
        rtdof.onFocused();
      }
      ImageTableRound();
    }
  }

  // One handle of the function table: create (1 while another pipeline
  // runs), init, frames, release. True when the handle was made.
  bool TableRound(int frames) {
    _YRTDofHandle* handle = nullptr;
    const int32_t created = dof_->create(&handle);
    tally_->Expect(created == 0 || created == 1, "create", created);
    if (created != 0) {
      tally_->Expect(handle == nullptr, "create (busy) handle", 0);
      ++tally_->tableCreateBusy;
      return false;
    }
    ++tally_->tableHandles;
    YRTDofConfig config = in_->Config();
    const int32_t init = dof_->init(handle, &config);
    tally_->Expect(init == 0, "init", init);
    YImage* images[3] = {nullptr, nullptr, nullptr};
    for (YImage*& image : images)
      tally_->Expect(img_->CreateHandle(&image) == 0, "CreateHandle", 0);
    uint8_t* planes[3] = {in_->main.data(), in_->aux.data(), out_.data()};
    for (int i = 0; i < 3; ++i) {
      const int32_t r =
          img_->Prepare(images[i], kWidth, kHeight, planes[i], nullptr, nullptr, YIMAGE_TYPE_NV21);
      tally_->Expect(r == 0, "Prepare", r);
    }
    YRTDofRunParams params{};
    params.fNumber = 2.0f;
    params.focusX = kWidth / 2;
    params.focusY = kHeight / 2;
    for (int k = 0; k < frames; ++k) {
      const int32_t r = dof_->run(handle, &params, images[0], images[1], images[2]);
      tally_->Expect(r == 0, "run", r);
      if (r == 0) ++tally_->tableFramesOk;
      const int32_t status = dof_->getDetectStatus(handle);
      tally_->Expect(status == 0 || (status >= 2 && status <= 4), "getDetectStatus", status);
      if (k % 8 == 0) tally_->Expect(dof_->onFocused(handle) == 0, "onFocused", 0);
    }
    for (YImage*& image : images)
      tally_->Expect(img_->ReleaseHandle(&image) == 0, "ReleaseHandle", 0);
    const int32_t released = dof_->release(&handle);
    tally_->Expect(released == 0 && handle == nullptr, "release", released);
    return true;
  }

  // The image table on handles of this thread alone, and the table entries
  // that answer without a pipeline.
  void ImageTableRound() {
    YImage* image = nullptr;
    tally_->Expect(img_->CreateHandle(&image) == 0, "CreateHandle", 0);
    const int32_t p =
        img_->Prepare(image, kWidth, kHeight, in_->main.data(), nullptr, nullptr, YIMAGE_TYPE_NV21);
    tally_->Expect(p == 0, "Prepare", p);
    tally_->Expect(img_->GetWidth(image) == kWidth && img_->GetHeight(image) == kHeight,
                   "GetWidth/GetHeight", img_->GetWidth(image));
    tally_->Expect(img_->SetRealSize(image, kWidth / 2, kHeight / 2) == 0, "SetRealSize", 0);
    tally_->Expect(img_->GetData1(image) == in_->main.data(), "GetData1", 0);
    tally_->Expect(img_->ReleaseHandle(&image) == 0 && image == nullptr, "ReleaseHandle", 0);
    tally_->Expect(dof_->getVersion(nullptr) != nullptr, "getVersion", 0);
    tally_->Expect(dof_->getDetectStatus(nullptr) == 1, "getDetectStatus(null)", 0);
    tally_->Expect(dof_->run(nullptr, nullptr, nullptr, nullptr, nullptr) == 11, "run(null)", 0);
  }

 private:
  zqtest::aloe::PipelineInputs* in_;
  const YRTDofApis* dof_;
  const YImageApis* img_;
  Tally* tally_;
  std::vector<uint8_t> out_;
};

TEST(SoakThreads, EightCallersOwnObjectsAndTables) {
  Watchdog dog("threads: set-up", kThreadsBudget);
  AloeInputs inputs(0);
  ASSERT_TRUE(inputs.ok()) << "aloe pair, configuration or model set missing";
  YRTDofApis dof;
  YImageApis img;
  ASSERT_EQ(zyr_rtdof_get_apis_lite(&dof, sizeof(dof), ZYR_APIS_VERSION), 1);
  ASSERT_EQ(zyr_image_get_apis_lite(&img, sizeof(img), ZYR_APIS_VERSION), 1);
  Tally tally;
  Barrier barrier(kThreads);
  std::atomic<int> tableRoundsDone{0};

  const auto body = [&](int t) {
    Caller caller(&inputs.in(), &dof, &img, &tally);
    // All objects at once: they share one server; the table cannot make a
    // handle meanwhile.
    {
      zq::RTDof rtdof;
      YRTDofConfig config = inputs.in().Config();
      tally.Expect(rtdof.init(config), "zq::RTDof::init", 0);
      barrier.Wait();
      if (t == 0) dog.SetPhase("threads: objects");
      caller.ObjectFrames(rtdof, kThreadFrames, true);
      _YRTDofHandle* handle = nullptr;
      const int32_t created = dof.create(&handle);
      tally.Expect(created == 1 && handle == nullptr, "create beside live objects", created);
      barrier.Wait();
    }
    barrier.Wait();
    // All handles at once: one pipeline at a time, every thread until it had
    // its own.
    if (t == 0) dog.SetPhase("threads: table handles");
    while (!caller.TableRound(kThreadFrames)) sched_yield();
    ++tableRoundsDone;
    barrier.Wait();
    // Mixed: objects and handles of different threads at once.
    if (t == 0) dog.SetPhase("threads: mixed");
    for (int round = 0; round < kMixedRounds; ++round) {
      if ((t + round) % 2 == 0) {
        zq::RTDof rtdof;
        YRTDofConfig config = inputs.in().Config();
        const bool init = rtdof.init(config);
        caller.ObjectFrames(rtdof, kThreadFrames / 4, false);
        (void)init;  // false when a handle holds the pipeline
      } else {
        caller.TableRound(kThreadFrames / 4);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
  dog.SetPhase("threads: done");

  EXPECT_EQ(tally.unexpected.load(), 0);
  EXPECT_EQ(tableRoundsDone.load(), kThreads);
  EXPECT_GE(tally.objectFramesOk.load(), kThreads * kThreadFrames);
  EXPECT_GE(tally.tableFramesOk.load(), kThreads * kThreadFrames);
  std::printf(
      "threads: %d caller threads; object frames %d answered true, %d without a pipeline; "
      "%d table handles, %d table frames answered 0, %d creates answered busy\n",
      kThreads, tally.objectFramesOk.load(), tally.objectFramesNoPipe.load(),
      tally.tableHandles.load(), tally.tableFramesOk.load(), tally.tableCreateBusy.load());
  EXPECT_EQ(zq::PMalloc::Instance()->GetUsage().used_bytes, 0u)
      << "pool bytes still in use with no server";
  ExpectNoLeak();
}

}  // namespace
