// Shared pieces of the benchmarks: the size list, filled test images, the
// thread switch and the ratio reporter.
//
// Naming scheme of compared benchmarks: "<Kernel>/<case>/<impl>", three parts
// separated by '/', where <impl> is "ours" for the system's kernel and the
// peer's short name otherwise ("opencv", "libyuv", ...), e.g.
//   "rotate90Clockwise/8UC1_1920x1080/ours"
//   "rotate90Clockwise/8UC1_1920x1080/opencv"
// Arguments registered with Args() are appended to <case>. Every benchmark of
// a binary runs with the console reporter as usual; afterwards ZQ_BENCH_MAIN()
// prints one table with, for every "<Kernel>/<case>" that has an "ours" run and
// at least one peer run, the time per iteration of each and the ratio
// ours / peer (below 1: ours is faster). With --benchmark_repetitions the
// median is used. Names that do not follow the scheme are simply left out of
// the table.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <libyuv/cpu_id.h>

#include "cvhpc/hpc_parallel.h"
#include "support/kernel/random_mat.h"

namespace zqbench {

struct BenchSize {
  int width;
  int height;
};

// One shared size list: an odd size, VGA, 720p and 1080p.
inline constexpr BenchSize kSizes[] = {{641, 479}, {640, 480}, {1280, 720}, {1920, 1080}};

// Registers the shared sizes (width, height) as benchmark arguments.
inline void AllSizes(benchmark::internal::Benchmark* b) {
  for (const BenchSize& s : kSizes) b->Args({s.width, s.height});
}

// Only VGA and 1080p, for the slower peers.
inline void MainSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480});
  b->Args({1920, 1080});
}

// A deterministic image of random samples in [0, 256) on every channel.
inline cv::Mat MakeTestImage(int rows, int cols, int type, uint32_t seed = 12345) {
  return zqtest::RandomMat(rows, cols, type, seed, 0, 256);
}

// The thread counts of the multi-threaded comparisons: both sides run with the
// same stated count, one side at a time.
inline constexpr int kThreadCounts[] = {1, 4, 8};

// The side of a comparison a benchmark belongs to.
enum class Side { kOurs, kPeer };

// Sets the thread count of every pool a benchmark may use: OpenCV's, the
// OpenMP team and the kernels' own bound. Only a change is applied:
// re-creating OpenCV's pool on every call leaves its new workers spinning
// beside the OpenMP team. When the side changes from the previous benchmark,
// waits until the other side's idle workers have gone to sleep, so that no
// pool spins beside the one measured.
inline void SetThreads(int threads, Side side = Side::kOurs) {
  static int current = 0;
  static int lastSide = -1;
  const int previous = current;
  if (current != threads) {
    current = threads;
    cv::setNumThreads(threads);
    omp_set_num_threads(threads);
    cvhpc::setKernelThreads(threads);
  }
  const int s = side == Side::kOurs ? 0 : 1;
  if (lastSide != -1 && lastSide != s && (threads > 1 || previous > 1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lastSide = s;
}

// The thread count of the benchmarks that compare one single-threaded and one
// multi-threaded case (their names say "_1t"/"_mt" or the like), and the
// switch between the two: SetThreads(true) is one thread, SetThreads(false)
// kParallelThreads, on every pool.
inline constexpr int kParallelThreads = 8;
inline void SetThreads(bool single) { SetThreads(single ? 1 : kParallelThreads); }

// "<name>_<threads>t", the case suffix of a thread count.
inline std::string WithThreads(const std::string& name, int threads) {
  return name + "_" + std::to_string(threads) + "t";
}

// The order in which threaded comparisons are registered: for every thread
// count, with one thread the sides of each case side by side (no pool is
// involved, and neighbours share the same machine load); with more, every
// case of side 0 (ours), then every case of side 1, and so on, so that one
// side's idle workers never spin beside the other's. Calls
// fn(caseIndex, threads, side) for cases [0, cases) and sides [0, sides).
template <class Fn>
void ForEachInSideOrder(int cases, int sides, Fn fn) {
  for (int threads : kThreadCounts) {
    if (threads == 1) {
      for (int c = 0; c < cases; ++c) {
        for (int side = 0; side < sides; ++side) fn(c, threads, side);
      }
    } else {
      for (int side = 0; side < sides; ++side) {
        for (int c = 0; c < cases; ++c) fn(c, threads, side);
      }
    }
  }
}

// The 128-bit pass (make bench-128) runs the peers with 128-bit vectors only.
// OpenCV reads OPENCV_CPU_DISABLE itself when it is loaded (its names here are
// "AVX512-SKX", "AVX2", "FMA3", "AVX", "FP16"). libyuv as packaged here reads
// no environment, so LIBYUV_DISABLE_AVX2 set (and not "0") masks every libyuv
// feature of 256 bits and more here, before the first libyuv call.
inline bool LibyuvHeldTo128() {
  const char* v = std::getenv("LIBYUV_DISABLE_AVX2");
  return v != nullptr && v[0] != 0 && std::strcmp(v, "0") != 0;
}

inline void ApplyPeerVectorWidth() {
  if (LibyuvHeldTo128()) {
    libyuv::MaskCpuFlags(~(libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 |
                           libyuv::kCpuHasF16C | libyuv::kCpuHasAVX512BW | libyuv::kCpuHasAVX512VL |
                           libyuv::kCpuHasAVX512VNNI | libyuv::kCpuHasAVX512VBMI |
                           libyuv::kCpuHasAVX512VBMI2 | libyuv::kCpuHasAVX512VBITALG |
                           libyuv::kCpuHasAVX512VPOPCNTDQ));
  }
}

inline bool OpenCvAbove128() {
  return cv::checkHardwareSupport(CV_CPU_AVX) || cv::checkHardwareSupport(CV_CPU_AVX2) ||
         cv::checkHardwareSupport(CV_CPU_AVX512_SKX);
}

inline bool LibyuvAbove128() {
  return libyuv::TestCpuFlag(libyuv::kCpuHasAVX) || libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) ||
         libyuv::TestCpuFlag(libyuv::kCpuHasAVX512BW);
}

// Widest vectors each peer may use in this process, e.g. "OpenCV 256-bit
// (AVX2), libyuv 256-bit (AVX2)".
inline std::string PeerVectorWidthText() {
  std::string opencv = "128-bit (SSE4.2)";
  if (cv::checkHardwareSupport(CV_CPU_AVX512_SKX)) {
    opencv = "512-bit (AVX-512)";
  } else if (OpenCvAbove128()) {
    opencv = "256-bit (AVX2)";
  }
  std::string yuv = "128-bit (SSSE3/SSE4.1)";
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX512BW)) {
    yuv = "512-bit (AVX-512BW)";
  } else if (LibyuvAbove128()) {
    yuv = "256-bit (AVX2)";
  }
  return "OpenCV " + opencv + ", libyuv " + yuv + "; ours 128-bit (NEON)";
}

// Prints the vector widths and adds them to the benchmark context. When
// either variable of the 128-bit pass is set, both peers must be held to
// 128 bits: otherwise the pass would compare with wider peers unnoticed, so
// the process ends with an error.
inline void PrintPeerVectorWidth() {
  const std::string text = PeerVectorWidthText();
  std::printf("Vector width: %s\n", text.c_str());
  benchmark::AddCustomContext("vector width", text);
  if ((std::getenv("OPENCV_CPU_DISABLE") != nullptr || LibyuvHeldTo128()) &&
      (OpenCvAbove128() || LibyuvAbove128())) {
    std::fprintf(stderr,
                 "128-bit pass asked for, but a peer still uses wider vectors: set "
                 "OPENCV_CPU_DISABLE=AVX512-SKX,AVX2,FMA3,AVX,FP16 and LIBYUV_DISABLE_AVX2=1\n");
    std::exit(1);
  }
}

// The kernels' thread bound and the pools' sizes, for the output header.
inline std::string KernelThreadsText() {
  return "Threads: kernels " + std::to_string(cvhpc::kernelThreads()) + ", OpenMP " +
         std::to_string(omp_get_max_threads()) + ", OpenCV " + std::to_string(cv::getNumThreads());
}

// Bytes processed per iteration, so Google Benchmark prints a throughput.
inline void SetBytes(benchmark::State& state, size_t bytes_per_iteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes_per_iteration));
}

// Console reporter that also keeps the time of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RatioReporter()
      : benchmark::ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      std::string kernelCase, impl;
      if (!SplitName(run, &kernelCase, &impl)) continue;
      const double ns =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      Entry& e = entries_[kernelCase][impl];
      // A median replaces the single runs it summarises.
      if (median || !e.fromMedian) e = Entry{ns, median};
      if (order_.empty() || order_.back() != kernelCase) AddOrder(kernelCase);
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    PrintTable();
  }

 private:
  struct Entry {
    double ns = 0.0;
    bool fromMedian = false;
  };

  static bool SplitName(const Run& run, std::string* kernelCase, std::string* impl) {
    const std::string& name = run.run_name.function_name;
    const size_t last = name.rfind('/');
    if (last == std::string::npos || last == 0) return false;
    const size_t first = name.find('/');
    if (first == last) return false;  // needs <Kernel>/<case>/<impl>
    *kernelCase = name.substr(0, last);
    if (!run.run_name.args.empty()) *kernelCase += "_" + run.run_name.args;
    *impl = name.substr(last + 1);
    return !impl->empty();
  }

  void AddOrder(const std::string& key) {
    for (const std::string& k : order_) {
      if (k == key) return;
    }
    order_.push_back(key);
  }

  void PrintTable() const {
    bool header = false;
    for (const std::string& key : order_) {
      const auto& impls = entries_.at(key);
      const auto ours = impls.find("ours");
      if (ours == impls.end() || impls.size() < 2) continue;
      if (!header) {
        std::printf("\nRatio ours / peer (time per iteration; below 1.00 ours is faster)\n");
        std::printf("%-56s %-8s %12s %12s %8s\n", "kernel/case", "peer", "ours ns", "peer ns",
                    "ratio");
        header = true;
      }
      for (const auto& [impl, e] : impls) {
        if (impl == "ours") continue;
        std::printf("%-56s %-8s %12.0f %12.0f %8.2f\n", key.c_str(), impl.c_str(), ours->second.ns,
                    e.ns, ours->second.ns / e.ns);
      }
    }
    std::fflush(stdout);
  }

  std::map<std::string, std::map<std::string, Entry>> entries_;
  std::vector<std::string> order_;
};

// Runs the benchmarks selected on the command line with the ratio reporter.
inline int RunBenchmarksWithRatios(int argc, char** argv) {
  ApplyPeerVectorWidth();
  benchmark::Initialize(&argc, argv);
  PrintPeerVectorWidth();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zqbench

// Use in place of BENCHMARK_MAIN(): the console output, then the ratio table.
#define ZQ_BENCH_MAIN()                                                                      \
  int main(int argc, char** argv) { return ::zqbench::RunBenchmarksWithRatios(argc, argv); } \
  int main(int, char**)
