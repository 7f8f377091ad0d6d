#include "cvhpc/hpc_parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cvhpc {
namespace {

constexpr int kMaxThreads = 64;
constexpr int kDefaultThreads = 4;
// Chunks per participating thread: enough that a late or preempted thread
// holds up little, few enough that claiming stays cheap.
constexpr int kChunksPerThread = 8;
// Jobs that can run at the same time; a call finding none free runs serially.
constexpr int kSlots = 8;
// How long an idle worker keeps looking for work before it sleeps, and how
// long a caller spins on chunks still running before it sleeps.
constexpr auto kWorkerSpin = std::chrono::microseconds(30);
constexpr auto kCallerSpin = std::chrono::microseconds(200);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

int processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(std::min<long>(n, kMaxThreads)) : 1;
}

int configuredThreads() {
  static const int threads =
      internal::kernelThreadsSetting(std::getenv("ZQ_KERNEL_THREADS"), processors());
  return threads;
}

std::atomic<int> overrideThreads{0};

// One job: the chunks of one parallelFor call. The state word packs the
// job's generation (high 32 bits), its chunk count and the next chunk to hand
// out (16 bits each), so that a claim is one compare-and-swap that fails for
// a finished job even when its slot already carries the next one.
struct Slot {
  std::atomic<uint64_t> state{0};
  std::atomic<int> done{0};
  internal::ChunkFn fn = nullptr;
  void* ctx = nullptr;
  int n = 0;
  int chunkSize = 0;
  std::mutex m;  // with cv: the caller sleeping until the last chunk is done
  std::condition_variable cv;
  bool busy = false;  // guarded by the team's mutex
};

constexpr uint64_t pack(uint32_t gen, uint32_t total, uint32_t next) {
  return (static_cast<uint64_t>(gen) << 32) | (static_cast<uint64_t>(total) << 16) | next;
}
constexpr uint32_t genOf(uint64_t s) { return static_cast<uint32_t>(s >> 32); }
constexpr uint32_t totalOf(uint64_t s) { return static_cast<uint32_t>((s >> 16) & 0xFFFF); }
constexpr uint32_t nextOf(uint64_t s) { return static_cast<uint32_t>(s & 0xFFFF); }

thread_local bool onTeamThread = false;

class Team {
 public:
  Team() = default;
  ~Team() { stop(); }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  void run(int n, int grain, internal::ChunkFn fn, void* ctx, int threads) {
    const int maxChunks = std::min(threads * kChunksPerThread, 0xFFFF);
    // No chunk shorter than the grain, except the last.
    const int chunks = std::max(1, std::min(n / grain, maxChunks));
    if (chunks == 1) {
      fn(ctx, 0, n);
      return;
    }
    const int chunkSize = (n + chunks - 1) / chunks;
    const int total = (n + chunkSize - 1) / chunkSize;
    Slot* slot = acquire(threads - 1);
    if (slot == nullptr) {
      fn(ctx, 0, n);
      return;
    }
    slot->fn = fn;
    slot->ctx = ctx;
    slot->n = n;
    slot->chunkSize = chunkSize;
    slot->done.store(0, std::memory_order_relaxed);
    const uint32_t gen = genOf(slot->state.load(std::memory_order_relaxed)) + 1;
    slot->state.store(pack(gen, static_cast<uint32_t>(total), 0), std::memory_order_release);
    wake();

    int mine = 0;
    while (claimAndRun(*slot, gen)) ++mine;
    if (mine > 0) slot->done.fetch_add(mine, std::memory_order_acq_rel);
    waitDone(*slot, total);

    // No chunk of this generation can be claimed any more.
    slot->state.store(pack(gen + 1, 0, 0), std::memory_order_release);
    release(slot);
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
      ++epoch_;
    }
    cv_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) t.join();
    }
    workers_.clear();
  }

 private:
  // Takes a free slot and makes sure `helpers` workers exist and that those
  // (and no others) help; null when every slot is taken or the team has
  // stopped.
  Slot* acquire(int helpers) {
    std::lock_guard<std::mutex> lock(m_);
    if (stopping_) return nullptr;
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
      if (!s.busy) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) return nullptr;
    slot->busy = true;
    allowed_.store(helpers, std::memory_order_relaxed);
    while (static_cast<int>(workers_.size()) < helpers) {
      const int index = static_cast<int>(workers_.size());
      workers_.emplace_back([this, index] { workerLoop(index); });
    }
    return slot;
  }

  void release(Slot* slot) {
    std::lock_guard<std::mutex> lock(m_);
    slot->busy = false;
  }

  void wake() {
    bool sleepers;
    {
      std::lock_guard<std::mutex> lock(m_);
      ++epoch_;
      epochSeen_.store(epoch_, std::memory_order_release);
      sleepers = sleeping_ > 0;
    }
    if (sleepers) cv_.notify_all();
  }

  // Claims the next chunk of the job of generation `gen` and runs it.
  static bool claimAndRun(Slot& slot, uint32_t gen) {
    uint64_t s = slot.state.load(std::memory_order_acquire);
    for (;;) {
      if (genOf(s) != gen || nextOf(s) >= totalOf(s)) return false;
      if (slot.state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        break;
      }
    }
    const int begin = static_cast<int>(nextOf(s)) * slot.chunkSize;
    const int end = std::min(slot.n, begin + slot.chunkSize);
    slot.fn(slot.ctx, begin, end);
    return true;
  }

  // A worker's pass over all jobs; whether it ran any chunk.
  bool serveAll() {
    bool any = false;
    for (Slot& slot : slots_) {
      const uint64_t s = slot.state.load(std::memory_order_acquire);
      if (nextOf(s) >= totalOf(s)) continue;
      const uint32_t gen = genOf(s);
      int ran = 0;
      while (claimAndRun(slot, gen)) ++ran;
      if (ran == 0) continue;
      any = true;
      const int total = static_cast<int>(totalOf(s));
      if (slot.done.fetch_add(ran, std::memory_order_acq_rel) + ran == total) {
        // The caller may be asleep on the last chunk.
        std::lock_guard<std::mutex> lock(slot.m);
        slot.cv.notify_all();
      }
    }
    return any;
  }

  static void waitDone(Slot& slot, int total) {
    const auto until = std::chrono::steady_clock::now() + kCallerSpin;
    int spins = 0;
    while (slot.done.load(std::memory_order_acquire) != total) {
      cpuRelax();
      if ((++spins & 63) == 0 && std::chrono::steady_clock::now() > until) {
        std::unique_lock<std::mutex> lock(slot.m);
        slot.cv.wait(lock, [&] { return slot.done.load(std::memory_order_acquire) == total; });
        return;
      }
    }
  }

  void workerLoop(int index) {
    onTeamThread = true;
    const std::string name = "zq_kernel" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    uint64_t seen = 0;
    for (;;) {
      if (index < allowed_.load(std::memory_order_relaxed)) {
        if (serveAll()) continue;
        // Spin a little: a kernel right after another finds us awake.
        const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
        int spins = 0;
        bool found = false;
        while (epochSeen_.load(std::memory_order_acquire) == seen) {
          cpuRelax();
          if ((++spins & 63) == 0 && std::chrono::steady_clock::now() > until) break;
        }
        if (epochSeen_.load(std::memory_order_acquire) != seen) found = true;
        if (found) {
          seen = epochSeen_.load(std::memory_order_acquire);
          continue;
        }
      }
      std::unique_lock<std::mutex> lock(m_);
      if (stopping_) return;
      if (epoch_ == seen) {
        ++sleeping_;
        cv_.wait(lock, [&] { return stopping_ || epoch_ != seen; });
        --sleeping_;
        if (stopping_) return;
      }
      seen = epoch_;
    }
  }

  Slot slots_[kSlots];
  std::mutex m_;  // guards the fields below and the slots' busy flags
  std::condition_variable cv_;
  uint64_t epoch_ = 0;
  int sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> epochSeen_{0};  // epoch_, readable without the lock
  std::atomic<int> allowed_{0};         // workers with a lower index help
};

// The team lives until the static destructors run (exit or unload); a call
// after that runs serially.
std::atomic<bool> teamAlive{false};

struct TeamHolder {
  TeamHolder() { teamAlive.store(true, std::memory_order_release); }
  ~TeamHolder() {
    teamAlive.store(false, std::memory_order_release);
    team.stop();
  }
  Team team;
};

Team* team() {
  static TeamHolder holder;
  return teamAlive.load(std::memory_order_acquire) ? &holder.team : nullptr;
}

}  // namespace

int kernelThreads() {
  const int o = overrideThreads.load(std::memory_order_relaxed);
  return o > 0 ? o : configuredThreads();
}

void setKernelThreads(int threads) {
  overrideThreads.store(threads <= 0 ? 0 : std::min(threads, kMaxThreads),
                        std::memory_order_relaxed);
}

namespace internal {

int kernelThreadsSetting(const char* value, int processors) {
  if (value != nullptr && *value != 0) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end != value && *end == 0 && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
  }
  return std::max(1, std::min(kDefaultThreads, processors));
}

void parallelForImpl(int n, int grain, ChunkFn fn, void* ctx) {
  if (n <= 0) return;
  grain = std::max(grain, 1);
  const int threads = kernelThreads();
  if (threads <= 1 || n <= grain || onTeamThread) {
    fn(ctx, 0, n);
    return;
  }
  Team* t = team();
  if (t == nullptr) {
    fn(ctx, 0, n);
    return;
  }
  t->run(n, grain, fn, ctx, threads);
}

}  // namespace internal
}  // namespace cvhpc
