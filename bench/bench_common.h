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

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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

// The multi-threaded runs use this many threads on both sides: the benchmark host
// is shared, and a static OpenMP schedule over every core waits for whichever
// thread another process delays.
inline constexpr int kParallelThreads = 8;

// Switches OpenCV's pool and the OpenMP team between one thread and
// kParallelThreads. Only a change is applied: re-creating OpenCV's pool on every
// call leaves its new workers spinning beside the OpenMP team.
inline void SetThreads(bool single) {
  static int current = 0;
  const int wanted = single ? 1 : kParallelThreads;
  if (current == wanted) return;
  current = wanted;
  cv::setNumThreads(wanted);
  omp_set_num_threads(wanted);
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
        std::printf("%-48s %-8s %12s %12s %8s\n", "kernel/case", "peer", "ours ns", "peer ns",
                    "ratio");
        header = true;
      }
      for (const auto& [impl, e] : impls) {
        if (impl == "ours") continue;
        std::printf("%-48s %-8s %12.0f %12.0f %8.2f\n", key.c_str(), impl.c_str(), ours->second.ns,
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
  benchmark::Initialize(&argc, argv);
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
