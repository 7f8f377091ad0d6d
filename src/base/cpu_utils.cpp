/*
 * Identifies the chip, keeps a table of CPU features and adjusts thread placement, priority and
 * frequency governors. The first chip getter reads the processor description once, unless values
 * were already stored, and passes the hardware name through the parser into two atomics. The
 * feature table is built at load from fixed defaults and an environment list of names to disable,
 * and is only read afterwards. The scheduling functions keep no state of their own and act on the
 * calling thread or on files under /sys.
 */
#include "base/cpu_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace zq {

namespace {

// ---- Chip identification ------------------------------------------------------

constexpr char kCpuInfoPath[] = "/proc/cpuinfo";
constexpr char kHardwareKey[] = "Hardware";

// Vendor and model are separate relaxed atomics; the once-control guards the lazy identification,
// not later stores by the parsers or SetSocInfo.
std::atomic<int32_t> g_socVendor{kSocVendorNone};
std::atomic<int32_t> g_socModel{0};
pthread_once_t g_socOnce = PTHREAD_ONCE_INIT;

void IdentifySocOnce() {
  // Values stored before the first getter call win, and the file is then not read at all.
  if (g_socVendor.load(std::memory_order_relaxed) != 0 ||
      g_socModel.load(std::memory_order_relaxed) != 0) {
    return;  // stored through SetSocInfo
  }
  internal::IdentifySocFromFile(kCpuInfoPath);
}

void StoreSoc(int32_t vendor, int32_t model) {
  g_socVendor.store(vendor, std::memory_order_relaxed);
  g_socModel.store(model, std::memory_order_relaxed);
}

std::string UpperCase(const char* text) {
  std::string s(text);
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// ---- CPU feature table --------------------------------------------------------

constexpr int kFeatureCount = 256;

struct FeatureName {
  int32_t feature;
  const char* name;
};

// Each feature number is used directly as an index into names, so it must stay below kFeatureCount
// - 1.
constexpr FeatureName kFeatureNames[] = {
    {kCpuMmx, "MMX"},           {kCpuSse, "SSE"},
    {kCpuSse2, "SSE2"},         {kCpuSse3, "SSE3"},
    {kCpuSsse3, "SSSE3"},       {kCpuSse41, "SSE4.1"},
    {kCpuSse42, "SSE4.2"},      {kCpuPopcnt, "POPCNT"},
    {kCpuFp16, "FP16"},         {kCpuAvx, "AVX"},
    {kCpuAvx2, "AVX2"},         {kCpuFma3, "FMA3"},
    {kCpuAvx512F, "AVX512F"},   {kCpuAvx512Bw, "AVX512BW"},
    {kCpuAvx512Cd, "AVX512CD"}, {kCpuAvx512Dq, "AVX512DQ"},
    {kCpuAvx512Er, "AVX512ER"}, {kCpuAvx512Ifma, "AVX512IFMA"},
    {kCpuAvx512Pf, "AVX512PF"}, {kCpuAvx512Vbmi, "AVX512VBMI"},
    {kCpuAvx512Vl, "AVX512VL"}, {kCpuNeon, "NEON"},
    {kCpuVsx, "VSX"},
};

// Used unconditionally by the code (0 is a placeholder entry).
constexpr int32_t kBaselineFeatures[] = {0, kCpuNeon, kCpuFp16};

// The text the build configuration dump prints; this system has none.
constexpr char kBuildConfiguration[] = "";

struct FeatureTable {
  bool available[kFeatureCount];
  // One entry shorter than available, so name lookups stop one number earlier than availability
  // lookups.
  const char* names[kFeatureCount - 1];

  FeatureTable() {
    if (getenv("ZQ_DUMP_CONFIG") != nullptr) {
      fprintf(stderr, "\nbuild configuration is:\n%s\n", kBuildConfiguration);
    }
    // The constructor has to clear both arrays itself, since plain array members are not
    // initialised by new here.
    for (bool& a : available) a = false;
    for (const char*& n : names) n = nullptr;
    for (const FeatureName& f : kFeatureNames) names[f.feature] = f.name;
    available[kCpuNeon] = true;
    available[kCpuFp16] = true;
    // Must come last: Disable looks names up in the table and clears flags set just above.
    ApplyDisableList(getenv("ZQ_CPU_DISABLE"));
  }

  const char* Name(int32_t feature) const {
    const char* n = feature >= 0 && feature < kFeatureCount - 1 ? names[feature] : nullptr;
    return n != nullptr ? n : "Unknown feature";
  }

  static bool IsBaseline(int32_t feature) {
    for (int32_t f : kBaselineFeatures) {
      if (f == feature) return true;
    }
    return false;
  }

  // Names separated by ',', '-' or ';' (spaces belong to the names).
  void ApplyDisableList(const char* list) {
    if (list == nullptr || list[0] == '\0') return;
    const std::string text(list);
    size_t begin = 0;
    // For "FP16,,AVX2" the pieces are FP16, an empty one that is skipped, and AVX2. The last end
    // is 10, so begin becomes 11 and passes the size, ending the loop.
    while (begin <= text.size()) {
      size_t end = text.find_first_of(",-;", begin);
      if (end == std::string::npos) end = text.size();
      if (end > begin) Disable(text.substr(begin, end - begin));
      begin = end + 1;
    }
  }

  void Disable(const std::string& name) {
    for (int32_t feature = 0; feature < kFeatureCount - 1; ++feature) {
      // The match is exact and case-sensitive, so "neon" is reported as unknown.
      if (names[feature] == nullptr || name != names[feature]) continue;
      // A baseline feature gets a warning, but its flag is still cleared below and
      // CheckHardwareSupport then answers false for it.
      if (IsBaseline(feature)) {
        fprintf(stderr,
                "zqlog: Trying to disable baseline CPU feature: '%s'. This has very limited "
                "effect, because code optimizations for this feature are executed "
                "unconditionally in the most cases.\n",
                Name(feature));
      }
      if (!available[feature]) {
        fprintf(stderr,
                "zqlog: Trying to disable unavailable CPU feature on the current "
                "platform: '%s'.\n",
                Name(feature));
      }
      available[feature] = false;
      return;
    }
    fprintf(stderr, "zqlog: Trying to disable unknown CPU feature: '%s'.\n", name.c_str());
  }
};

const FeatureTable& Features() {
  // Kept on the heap and not freed, so it stays valid for code that runs during static
  // destruction.
  static const FeatureTable* table = new FeatureTable;  // never destroyed
  return *table;
}

// Filled at load, before any entry point runs.
[[maybe_unused]] const bool g_featuresReady = (Features(), true);

// ---- Files under /sys ---------------------------------------------------------

int ReadMaxFrequency(int cpu) {
  char path[96];
  snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/cpufreq/cpuinfo_max_freq", cpu);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Eight characters plus a terminator. A value such as "2841600" with its newline just fits, and
  // atoi stops at the newline.
  char text[9] = {};
  ssize_t n;
  do {
    n = read(fd, text, 8);
  } while (n < 0 && errno == EINTR);
  close(fd);
  // An unreadable frequency counts as 0, which BindToBigCores then compares like any other value.
  if (n <= 0) return 0;
  text[n] = '\0';
  return atoi(text);
}

int32_t WriteGovernors(const char* governor) {
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  const size_t length = strlen(governor);
  for (long cpu = 0; cpu < cpus; ++cpu) {
    char path[96];
    snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%ld/cpufreq/scaling_governor", cpu);
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    // CPUs whose governor file cannot be opened are skipped, so a result of 0 does not prove that
    // any governor was changed.
    if (fd < 0) continue;
    ssize_t n;
    do {
      n = write(fd, governor, length);
    } while (n < 0 && errno == EINTR);
    close(fd);
    // A failed or short write ends the loop at once; CPUs handled earlier keep the new governor.
    if (n != static_cast<ssize_t>(length)) return -1;
  }
  return 0;
}

}  // namespace

// ---- Chip identification ------------------------------------------------------

int32_t GetSocVendor() {
  // Concurrent first callers wait here until identification has finished, so none reads the values
  // before it is done.
  pthread_once(&g_socOnce, IdentifySocOnce);
  return g_socVendor.load(std::memory_order_relaxed);
}

int32_t GetSocModel() {
  pthread_once(&g_socOnce, IdentifySocOnce);
  return g_socModel.load(std::memory_order_relaxed);
}

void ParseSocName(const char* hardware) {
  if (hardware == nullptr) return;
  const std::string s = UpperCase(hardware);
  // The order of the tests decides: a name containing "MT" anywhere is settled here, whatever else
  // it contains. A name that matches no branch leaves the stored values unchanged.
  if (Contains(s, "MT")) {
    StoreSoc(kSocVendorMediaTek, Contains(s, "MT6761") ? 100 : 0);
  } else if (Contains(s, "SDM")) {
    int32_t model = 0;
    // "sdm660" is upper-cased first and stores model 2; an SDM name outside this list stores model
    // 0.
    if (Contains(s, "SDM450")) {
      model = 1;
    } else if (Contains(s, "SDM660")) {
      model = 2;
    } else if (Contains(s, "SDM710")) {
      model = 3;
    } else if (Contains(s, "SDM850")) {
      model = 4;
    }
    StoreSoc(kSocVendorQualcomm, model);
  } else if (Contains(s, "KRIN")) {
    StoreSoc(kSocVendorKirin, 0);
  } else if (Contains(s, "EXYNOS")) {
    StoreSoc(kSocVendorExynos, Contains(s, "9630") ? 200 : 0);
  }
}

void ParseSocVendorAndName(const char* vendor, const char* name) {
  if (vendor == nullptr) return;
  const std::string v = UpperCase(vendor);
  // Case does not matter here because ParseSocName upper-cases the combined text.
  const std::string n = name != nullptr ? name : "";
  if (Contains(v, "MTK")) {
    // Vendor "mtk" with name "6761" becomes "MT6761" and stores model 100. A name that already has
    // the prefix gives "MTMT6761", which still matches.
    ParseSocName(("MT" + n).c_str());
  } else if (Contains(v, "QCOM")) {
    ParseSocName(("SDM" + n).c_str());
  } else if (Contains(v, "HISILICON")) {
    ParseSocName(("KRIN" + n).c_str());
  } else if (Contains(v, "SAMSUNG")) {
    ParseSocName(("EXYNOS" + n).c_str());
  } else {
    // An unrecognised vendor text is parsed as if it were a hardware name, and the name argument
    // is ignored.
    ParseSocName(vendor);
  }
}

void SetSocInfo(int32_t vendor, int32_t model) { StoreSoc(vendor, model); }

int32_t GetFileLength(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ZQ_LOGD("", "Can't open %s: %s\n", path, strerror(error));
    return -1;
  }
  // The length is found by reading to the end, because files under /proc commonly report a size of
  // 0.
  int32_t total = 0;
  char chunk[256];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n > 0) {
      total += static_cast<int32_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ZQ_LOGD("", "Error while reading %s: %s\n", path, strerror(error));
      // A read error ends the count, and the bytes seen so far are still returned as the length.
      break;
    }
  }
  close(fd);
  return total;
}

int32_t ReadFileInto(const char* path, char* buffer, int32_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ZQ_LOGD("", "Could not open %s: %s\n", path, strerror(error));
    return -1;
  }
  int32_t count = 0;
  // One read may deliver less than asked, so it repeats until the buffer is full or the file ends.
  // No terminator is added.
  while (count < size) {
    const ssize_t n = read(fd, buffer + count, static_cast<size_t>(size - count));
    if (n > 0) {
      count += static_cast<int32_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ZQ_LOGD("", "Error while reading from %s: %s\n", path, strerror(error));
      // An error after some data keeps that data; -1 is left for an error with nothing read.
      if (count == 0) count = -1;
      break;
    }
  }
  close(fd);
  return count;
}

namespace internal {

bool FindHardwareValue(const char* text, int32_t length, std::string* value) {
  if (text == nullptr || length <= 0) return false;
  const char* end = text + length;
  const size_t key_length = sizeof(kHardwareKey) - 1;
  const char* p = text;
  const char* key = nullptr;
  // Stops when too few bytes remain to hold the key.
  while (p + key_length <= end) {
    const char* hit = static_cast<const char*>(memmem(p, end - p, kHardwareKey, key_length));
    if (hit == nullptr) return false;
    // The key counts only at the start of a line. Testing for the start of the text first keeps
    // hit[-1] inside the buffer.
    if (hit == text || hit[-1] == '\n') {
      key = hit;
      break;
    }
    p = hit + 1;  // found mid-line: look further
  }
  if (key == nullptr) return false;
  const char* after = key + key_length;
  const char* colon = static_cast<const char*>(memchr(after, ':', end - after));
  // Requires ": " after the key and checks that a character follows the colon before reading it.
  // "Hardware\t: SDM660" gives "SDM660".
  if (colon == nullptr || colon + 1 >= end || colon[1] != ' ') return false;
  const char* begin = colon + 2;  // at most `end`
  // The last line may lack a newline; the value then runs to the end of the text.
  const char* stop = static_cast<const char*>(memchr(begin, '\n', end - begin));
  value->assign(begin, stop != nullptr ? stop : end);
  return true;
}

void IdentifySocFromFile(const char* path) {
  const int32_t length = GetFileLength(path);
  if (length < 0) {
    ZQ_LOGD("", "cpuinfo_len cannot be computed!");
    return;
  }
  // Asking for at least one byte makes a null result mean failure, since malloc(0) may return
  // null.
  char* buffer = static_cast<char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (buffer == nullptr) {
    ZQ_LOGD("", "cpuinfo buffer could not be allocated");
    return;
  }
  const int32_t n = ReadFileInto(path, buffer, length);
  ZQ_LOGD("", "cpuinfo_len is (%d):\n%.*s\n", n, n > 0 ? n : 0, buffer);
  std::string hardware;
  // Uses n rather than length, because the second read may return less and the buffer has no
  // terminator.
  if (n >= 0 && FindHardwareValue(buffer, n, &hardware)) ParseSocName(hardware.c_str());
  free(buffer);
}

}  // namespace internal

// ---- CPU features, priority and affinity ------------------------------------

bool CheckHardwareSupport(int32_t feature) {
  if (feature < 0 || feature >= kFeatureCount) return false;
  return Features().available[feature];
}

// On Linux a process id of 0 here addresses the calling thread, not the whole process.
int32_t SetThreadPriority(int32_t nice) { return setpriority(PRIO_PROCESS, 0, nice); }

int32_t SetCpuAffinity(int32_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 8; ++cpu) {
    // Bit k selects CPU k, and bits above 7 are ignored: 0xF0 selects CPUs 4 to 7. A mask of 0
    // leaves the set empty, which the kernel refuses, giving -1.
    if (mask & (1 << cpu)) CPU_SET(cpu, &set);
  }
  return sched_setaffinity(0, sizeof(set), &set) == 0 ? 0 : -1;
}

int32_t BindToBigCores() {
  const long cpus = sysconf(_SC_NPROCESSORS_CONF);
  if (cpus < 8) return -1;
  // The last CPU must be faster than CPU 0 for the cores to count as unequal; two unreadable
  // frequencies compare as 0 and 0 and give -1.
  if (ReadMaxFrequency(static_cast<int>(cpus - 1)) <= ReadMaxFrequency(0)) return -1;
  // With more than eight CPUs the affinity is left as it is and success is answered.
  if (cpus > 8) return 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // With exactly eight CPUs, the upper four are taken as the fast ones.
  for (int cpu = 4; cpu < 8; ++cpu) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0 ? 0 : -1;
}

int32_t SetPerformanceGovernor() { return WriteGovernors("performance"); }

int32_t SetSchedutilGovernor() { return WriteGovernors("schedutil"); }

}  // namespace zq
