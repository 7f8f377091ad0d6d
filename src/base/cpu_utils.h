// Chip identification from "/proc/cpuinfo", the CPU feature table, thread
// priority, CPU affinity and frequency governors.
//
// Thread-safety: the chip identification runs once per process (pthread_once);
// the feature table is filled at load and only read afterwards; the other
// calls act on the calling thread or on system files and keep no state.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// Vendor classes of GetSocVendor.
enum SocVendor : int32_t {
  kSocVendorNone = 0,
  kSocVendorQualcomm = 1,
  kSocVendorMediaTek = 2,
  kSocVendorExynos = 3,
  kSocVendorKirin = 4,
};

// Feature numbers of CheckHardwareSupport with a name (0..255).
enum CpuFeature : int32_t {
  kCpuMmx = 1,
  kCpuSse = 2,
  kCpuSse2 = 3,
  kCpuSse3 = 4,
  kCpuSsse3 = 5,
  kCpuSse41 = 6,
  kCpuSse42 = 7,
  kCpuPopcnt = 8,
  kCpuFp16 = 9,
  kCpuAvx = 10,
  kCpuAvx2 = 11,
  kCpuFma3 = 12,
  kCpuAvx512F = 13,
  kCpuAvx512Bw = 14,
  kCpuAvx512Cd = 15,
  kCpuAvx512Dq = 16,
  kCpuAvx512Er = 17,
  kCpuAvx512Ifma = 18,
  kCpuAvx512Pf = 19,
  kCpuAvx512Vbmi = 20,
  kCpuAvx512Vl = 21,
  kCpuNeon = 100,
  kCpuVsx = 200,
};

// The chip classes, identified from "/proc/cpuinfo" on the first call of
// either (unless SetSocInfo stored a class before).
int32_t GetSocVendor();
int32_t GetSocModel();
// Classifies a "Hardware" value (first matching rule: "MT", "SDM", "KRIN",
// "EXYNOS", case-insensitive); no match leaves the classes unchanged.
void ParseSocName(const char* hardware);
// Classifies "MT", "SDM", "KRIN" or "EXYNOS" + name by the vendor text
// (MTK, QCOM, HISILICON, SAMSUNG), else the vendor text itself.
void ParseSocVendorAndName(const char* vendor, const char* name);
void SetSocInfo(int32_t vendor, int32_t model);

// Bytes readable from `path` (read through to the end), -1 when it cannot be
// opened.
int32_t GetFileLength(const char* path);
// Reads up to `size` bytes of `path` into `buffer`; the count read, -1 when the
// file cannot be opened or a read fails before any byte.
int32_t ReadFileInto(const char* path, char* buffer, int32_t size);

// Whether the feature is available (fixed at build time for 64-bit Arm: NEON
// and FP16), less those disabled through "ZQ_CPU_DISABLE" at load.
bool CheckHardwareSupport(int32_t feature);

// setpriority for the calling thread; its result.
int32_t SetThreadPriority(int32_t nice);
// Binds the calling thread to the CPUs of bits 0..7 of `mask`; 0 or -1.
int32_t SetCpuAffinity(int32_t mask);
// On a chip of 8 CPUs whose last CPU is faster than the first, binds the
// calling thread to CPUs 4..7; 0 or -1 (0 without binding above 8 CPUs).
int32_t BindToBigCores();
// Writes "performance" or "schedutil" to every CPU's scaling governor.
int32_t SetPerformanceGovernor();
int32_t SetSchedutilGovernor();

namespace internal {

// The chip identification on a given cpuinfo text file (what GetSocVendor does
// once with "/proc/cpuinfo"): finds the "Hardware" line and classifies it.
void IdentifySocFromFile(const char* path);
// The value of the first "Hardware" entry that starts a line and has ": "
// after it, up to the end of its line; false when there is none.
bool FindHardwareValue(const char* text, int32_t length, std::string* value);

}  // namespace internal

}  // namespace zq
