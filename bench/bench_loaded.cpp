// The kernels beside a fixed load: every case is timed in runs while the host
// is as it is ("quiet") and while this benchmark keeps N busy child processes
// running ("loaded", N = the number of online processors unless --load=N says
// otherwise), the two states interleaved several times. Each side runs with its
// default threads: ours with the kernels' own team, OpenCV with its own pool.
//
// A run is the mean time of as many calls as fill --run_ms (at least 3 calls).
// Printed per case and side: the median run of the quiet and of the loaded
// state, the worst loaded run, and loaded median / quiet median and worst /
// quiet median. The load average (from /proc/loadavg) is printed at the start
// and at the end of every case.
//
// Flags: --load=N  --phases=P (quiet/loaded pairs, default 3)  --runs=R (runs
// per phase, default 5)  --run_ms=M (default 40)  --filter=TEXT (cases whose
// name contains TEXT). --benchmark_min_time=T (as the other benchmarks take
// it) turns every phase into one run of T seconds beside at most two busy
// processes: the smoke test under ctest.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "cvhpc/hpc_gaussian.h"
#include "cvhpc/hpc_remap.h"
#include "cvhpc/hpc_resize.h"
#include "cvhpc/rgb2yuv_neon.h"
#include "cvhpc/yuv2rgb_neon.h"

namespace {

using Clock = std::chrono::steady_clock;

// N child processes that spin until they are killed; they die with the
// parent as well.
class BusyLoad {
 public:
  BusyLoad(int n, bool sameGroup) : n_(n), sameGroup_(sameGroup) {}
  ~BusyLoad() { Stop(); }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

  bool Start() {
    const pid_t parent = getpid();
    for (int i = 0; i < n_; ++i) {
      const pid_t pid = fork();
      if (pid < 0) return false;
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        // A session of its own, as the other programs of the machine have (with
        // autogroup scheduling the load then competes with this benchmark as
        // another program does), unless the load is to share this one's.
        if (!sameGroup_) setsid();
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      pids_.push_back(pid);
    }
    // Let the scheduler spread them over the processors.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
  }

  void Stop() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  int n_;
  bool sameGroup_;
  std::vector<pid_t> pids_;
};

std::string LoadAverage() {
  char buf[128] = {0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(buf, sizeof(buf), f) == nullptr) buf[0] = 0;
    std::fclose(f);
  }
  std::string s(buf);
  // The three averages only.
  int spaces = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && ++spaces == 3) return s.substr(0, i);
  }
  return s;
}

struct Options {
  int load = 0;
  bool sameGroup = false;
  int phases = 3;
  int runs = 5;
  double runMs = 40.0;
  std::string filter;
  bool smoke = false;
  double smokeSeconds = 0.0;
};

struct Case {
  std::string name;
  std::function<void()> ours;
  std::function<void()> opencv;
};

// The mean time in milliseconds of the calls of one run.
double TimedRun(const std::function<void()>& fn, double runMs) {
  int calls = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0.0;
  while (calls < 3 || elapsed < runMs) {
    fn();
    ++calls;
    elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return elapsed / calls;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct SideResult {
  std::vector<double> quiet, loaded;
};

void PrintSide(const std::string& name, const char* side, const SideResult& r) {
  const double q = Median(r.quiet), l = Median(r.loaded);
  const double worst = r.loaded.empty() ? 0.0 : *std::max_element(r.loaded.begin(), r.loaded.end());
  std::printf("%-34s %-7s %10.3f %10.3f %10.3f %8.2f %8.2f\n", name.c_str(), side, q, l, worst,
              q > 0 ? l / q : 0.0, q > 0 ? worst / q : 0.0);
}

void RunCase(const Case& c, const Options& o) {
  const int load = o.load;
  const std::string avgBefore = LoadAverage();
  SideResult ours, peer;
  const double runMs = o.smoke ? o.smokeSeconds * 1e3 : o.runMs;
  const int runs = o.smoke ? 1 : o.runs;
  const int phases = o.smoke ? 1 : o.phases;
  // Warm-up: buffers allocated, thread teams created.
  TimedRun(c.ours, std::min(runMs, 20.0));
  TimedRun(c.opencv, std::min(runMs, 20.0));
  for (int p = 0; p < phases; ++p) {
    for (bool loaded : {false, true}) {
      BusyLoad busy(load, o.sameGroup);
      if (loaded && !busy.Start()) {
        std::fprintf(stderr, "could not start the load\n");
        std::exit(1);
      }
      // One side at a time within a phase, alternating which goes first.
      for (int side = 0; side < 2; ++side) {
        const bool oursNow = (side == 0) == (p % 2 == 0);
        const std::function<void()>& fn = oursNow ? c.ours : c.opencv;
        SideResult& r = oursNow ? ours : peer;
        fn();  // the other side's team goes idle meanwhile
        for (int k = 0; k < runs; ++k) {
          (loaded ? r.loaded : r.quiet).push_back(TimedRun(fn, runMs));
        }
      }
      busy.Stop();
    }
  }
  PrintSide(c.name, "ours", ours);
  PrintSide(c.name, "opencv", peer);
  std::printf("%-34s load average %s -> %s\n", "", avgBefore.c_str(), LoadAverage().c_str());
  std::fflush(stdout);
}

// A mild rotation and scale about the centre, as a rectification map is.
cv::Mat WarpMap(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32FC2);
  const double a = 0.03, s = 1.02, cx = cols / 2.0, cy = rows / 2.0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const double dx = x - cx, dy = y - cy;
      m.at<cv::Vec2f>(y, x) =
          cv::Vec2f(static_cast<float>(cx + s * (std::cos(a) * dx - std::sin(a) * dy)),
                    static_cast<float>(cy + s * (std::sin(a) * dx + std::cos(a) * dy)));
    }
  }
  return m;
}

std::vector<Case> Cases() {
  constexpr int kW = 1920, kH = 1080;
  static const cv::Mat gray = zqbench::MakeTestImage(kH, kW, CV_8UC1);
  static const cv::Mat bgr = zqbench::MakeTestImage(kH, kW, CV_8UC3);
  static const cv::Mat yuv = zqbench::MakeTestImage(kH * 3 / 2, kW, CV_8UC1);
  static const cv::Mat map = WarpMap(kH, kW);
  static cv::Mat d1, d2;
  static cv::Mat nv21Out(kH * 3 / 2, kW, CV_8UC1);
  static cv::Mat bgrOut(kH, kW, CV_8UC3);
  std::vector<Case> cases;
  cases.push_back(
      {"GaussianBlur/5x5_8UC1_1920x1080",
       [] { cvhpc::GaussianBlur(gray, d1, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); },
       [] { cv::GaussianBlur(gray, d2, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); }});
  cases.push_back({"GaussianBlur/5x5_8UC3_1920x1080",
                   [] { cvhpc::GaussianBlur(bgr, d1, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); },
                   [] { cv::GaussianBlur(bgr, d2, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE); }});
  cases.push_back({"Remap/bilinear_8UC1_1920x1080",
                   [] {
                     cvhpc::remap(gray, d1, map, cv::noArray(), cv::INTER_LINEAR,
                                  cv::BORDER_CONSTANT, cv::Scalar());
                   },
                   [] {
                     cv::remap(gray, d2, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar());
                   }});
  cases.push_back({"Remap/bilinear_8UC3_1920x1080",
                   [] {
                     cvhpc::remap(bgr, d1, map, cv::noArray(), cv::INTER_LINEAR,
                                  cv::BORDER_CONSTANT, cv::Scalar());
                   },
                   [] {
                     cv::remap(bgr, d2, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar());
                   }});
  cases.push_back({"Resize/linear_c3_1920x1080_to_1280x720",
                   [] { cvhpc::resize(bgr, d1, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR); },
                   [] { cv::resize(bgr, d2, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR); }});
  cases.push_back({"Resize/linear_c1_1920x1080_to_1280x720",
                   [] { cvhpc::resize(gray, d1, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR); },
                   [] { cv::resize(gray, d2, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR); }});
  cases.push_back({"Resize/area_c3_1920x1080_to_960x540",
                   [] { cvhpc::resize(bgr, d1, cv::Size(960, 540), 0, 0, cv::INTER_AREA); },
                   [] { cv::resize(bgr, d2, cv::Size(960, 540), 0, 0, cv::INTER_AREA); }});
  cases.push_back({"YUV2BGR/i420_1920x1080",
                   [] { i420_to_bgr_neon(yuv.data, bgrOut.data, kW, kH, 0, 0); },
                   [] { cv::cvtColor(yuv, d2, cv::COLOR_YUV2BGR_I420); }});
  cases.push_back({"YUV2BGR/nv21_1920x1080",
                   [] { nv21_to_bgr_neon(bgrOut.data, yuv.data, kW, kH, 0, 0); },
                   [] { cv::cvtColor(yuv, d2, cv::COLOR_YUV2BGR_NV21); }});
  cases.push_back({"BGR2YUV/nv21_1920x1080",
                   [] { bgr2nv21_neon_high_precision(bgr.data, kW, kH, nv21Out.data, 0, 0); },
                   [] { cv::cvtColor(bgr, d2, cv::COLOR_BGR2YUV_YV12); }});
  return cases;
}

bool ParseFlag(const char* arg, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zqbench::ApplyPeerVectorWidth();
  Options o;
  o.load = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  bool loadGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (ParseFlag(argv[i], "--load", &v)) {
      o.load = std::max(0, std::atoi(v.c_str()));
      loadGiven = true;
    } else if (std::strcmp(argv[i], "--same_group") == 0) {
      o.sameGroup = true;
    } else if (ParseFlag(argv[i], "--phases", &v)) {
      o.phases = std::max(1, std::atoi(v.c_str()));
    } else if (ParseFlag(argv[i], "--runs", &v)) {
      o.runs = std::max(1, std::atoi(v.c_str()));
    } else if (ParseFlag(argv[i], "--run_ms", &v)) {
      o.runMs = std::max(1.0, std::atof(v.c_str()));
    } else if (ParseFlag(argv[i], "--filter", &v)) {
      o.filter = v;
    } else if (ParseFlag(argv[i], "--benchmark_min_time", &v)) {
      o.smoke = true;
      o.smokeSeconds = std::max(0.0, std::atof(v.c_str()));
    } else if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
      // Flags meant for the Google Benchmark binaries (make bench passes them
      // to every benchmark) do not apply here.
    } else {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 1;
    }
  }
  // The smoke run only shows that every case runs: two busy processes do.
  if (o.smoke && !loadGiven) o.load = std::min(o.load, 2);
  zqbench::PrintPeerVectorWidth();
  std::printf(
      "Kernels beside %d busy processes; %d quiet/loaded phase pairs of %d runs of %.0f ms\n",
      o.load, o.smoke ? 1 : o.phases, o.smoke ? 1 : o.runs,
      o.smoke ? o.smokeSeconds * 1e3 : o.runMs);
  std::printf("%s\n", zqbench::KernelThreadsText().c_str());
  std::printf("%-34s %-7s %10s %10s %10s %8s %8s\n", "case", "side", "quiet ms", "loaded ms",
              "worst ms", "load/q", "worst/q");
  for (const Case& c : Cases()) {
    if (!o.filter.empty() && c.name.find(o.filter) == std::string::npos) continue;
    RunCase(c, o);
  }
  return 0;
}
