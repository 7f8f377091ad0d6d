/*
 * Decides from system properties whether a feature's dumps are on, and finds the directory they go
 * to. IsDumpEnabled asks IsDumpAllowed first, then compares the id with the property masks; while
 * caching is on, each keeps its answers in its own map. The directory is worked out separately
 * under g_pathMutex and reused while it stays readable and writable. EnableDebugCache starts a
 * fresh round of decisions, but does not reset the directory.
 */
#include "base/debug_dump.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/logging.h"
#include "base/platform_utils.h"

namespace zq {

namespace {

constexpr char kTag[] = "DUMP";

constexpr char kPropPersistDump[] = "persist.zq.dump";
constexpr char kPropDebugDump[] = "debug.zq.dump";
constexpr char kPropDumpPath[] = "debug.zq.dump.path";
constexpr char kPropSecurity[] = "debug.zq.dump.security";

constexpr char kDumpFolder[] = "zqDump";
// The folder is shared by the camera processes of one group, not by everyone.
constexpr mode_t kDumpFolderMode = 0770;

constexpr uint32_t kSecurityBits = 0xFu;

// Counts the terminator, so the longest usable path has 511 characters.
constexpr size_t kPathSize = 512;
// GetProperty is given no size, and the other callers here pass PROP_VALUE_MAX bytes, so this
// buffer must not be smaller than that.
constexpr size_t kPropertyBufferSize = 96;

// ---- Decision caches ----------------------------------------------------------

std::atomic<bool> g_cacheOn{false};

std::mutex g_switchMutex;  // guards g_switchCache; taken before g_securityMutex
std::map<int32_t, bool> g_switchCache;

std::mutex g_securityMutex;  // guards g_securityCache
std::map<int32_t, bool> g_securityCache;

// ---- Dump path -----------------------------------------------------------------

std::mutex g_pathMutex;  // guards the two buffers below
char g_propertyBuffer[kPropertyBufferSize] = "";
char g_dumpPath[kPathSize] = "";

struct PrefixEntry {
  uint32_t id;
  const char* prefix;
};

// Ids are compared whole, not bit by bit: 0x120 has its own entry although 0x100 and 0x20 are
// listed too, and 0x140 matches none.
constexpr PrefixEntry kPrefixes[] = {
    {0x10, "CALI_"},
    {0x20, "DEPTH_"},
    {0x40, "DOF_"},
    {0x80, "SN_"},
    {0x100, "REFOCUS_"},
    {0x120, "RT_REFOCUS_"},
    {0x200, "RTDOF_"},
    {0x400, "UNDISTORT_"},
    {0x800, "MATTING_"},
    {0x1200, "SUPER_RESOLUTION_"},
    {0x1400, "DOLLY_ZOOM_"},
    {0x2100, "OPTZOOM_FUSION_"},
    {0x2200, "OPTZOOM_SAT_"},
    {0x4000, "MFD_"},
    {0x8000, "TOF_"},
    {0x10000, "RELIGHT_"},
    {0x20000, "RT_RELIGHT_"},
    {0x100000, "SINGLEBOKEH_"},
    {0x200000, "SINGLEBOKEH_RT_"},
    {0x400000, "DOF_HDR_"},
    {0x800000, "OPTZOOM_SAT_"},
};

// The decimal bit mask of a dump property ("0" when unset), on 32 bits.
uint32_t ParseMask(const char* value) { return static_cast<uint32_t>(strtol(value, nullptr, 10)); }

bool ReadAllowed(int featureId) {
  if ((static_cast<uint32_t>(featureId) & kSecurityBits) == 0) return true;
  char value[PROP_VALUE_MAX] = "";
  if (GetProperty(kPropSecurity, "0", value) > 0) ZQ_LOGD(kTag, "security value: %s", value);
  // The default "0" is not "off", so sensitive dumps stay blocked while the property is unset.
  return strcasecmp(value, "off") == 0;
}

bool ReadEnabled(int featureId) {
  if (!IsDumpAllowed(featureId)) return false;
  char mainValue[PROP_VALUE_MAX] = "";
  if (GetProperty(kPropPersistDump, "0", mainValue) > 0) {
    ZQ_LOGD(kTag, "main key value: %s", mainValue);
  }
  char subValue[PROP_VALUE_MAX] = "";
  if (GetProperty(kPropDebugDump, "0", subValue) > 0) ZQ_LOGD(kTag, "sub key value: %s", subValue);
  const uint32_t mainMask = ParseMask(mainValue);
  const uint32_t subMask = ParseMask(subValue);
  // Bits may come from either property. Id 0x201 (513) passes with masks 512 and 1, but with 512
  // alone bit 0 is left over and the result is false. Id 0 has no bits to miss and passes.
  return (static_cast<uint32_t>(featureId) & ~(mainMask | subMask)) == 0;
}

void ClearCaches() {
  // The flag drops before the maps are emptied, so calls starting meanwhile read the properties
  // directly. The two locks are taken one after the other, not nested.
  g_cacheOn.store(false);
  {
    std::lock_guard<std::mutex> lock(g_switchMutex);
    g_switchCache.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g_securityMutex);
    g_securityCache.clear();
  }
}

// Copies `text` into the dump path when it fits whole; a cut path would name
// another directory, so a longer one leaves the dump path empty.
void SetDumpPathLocked(const char* text) {
  // snprintf returns the length the whole text needs, so 512 or more means it was cut. The caller
  // must hold g_pathMutex.
  const int n = snprintf(g_dumpPath, sizeof(g_dumpPath), "%s", text);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(g_dumpPath)) {
    ZQ_LOGE(kTag, "dump path too long: %s", text);
    g_dumpPath[0] = '\0';
  }
}

bool IsReadWrite(const char* path) { return access(path, R_OK | W_OK) == 0; }

void UpdateDumpPathLocked() {
  // A working path is kept, so a changed path property is not seen until this path stops being
  // accessible.
  if (g_dumpPath[0] != '\0' && IsReadWrite(g_dumpPath)) return;
  memset(g_propertyBuffer, 0, sizeof(g_propertyBuffer));
  g_dumpPath[0] = '\0';

  const char* base;
  if (GetProperty(kPropDumpPath, "", g_propertyBuffer) > 0) {
    base = g_propertyBuffer;
    ZQ_LOGD(kTag, "get dump path by property: %s", base);
  } else {
    base = GetStorageDir();
    if (base == nullptr) base = "";
  }
  ZQ_LOGE(kTag, "dump path: %s", base);
  if (base[0] == '\0') {
    ZQ_LOGE(kTag, "dump path is NULL!");
    return;
  }
  if (!IsReadWrite(base)) {
    // Saved at once, because the logging call may overwrite errno.
    const int error = errno;
    ZQ_LOGE(kTag, "ERROR: Do not write or read permission, Details: %s", strerror(error));
    // The base is stored even though the check failed, so callers get a non-empty path. The next
    // call tests it again and, if it still fails, starts over.
    SetDumpPathLocked(base);
    return;
  }

  char dir[kPathSize];
  const int n = snprintf(dir, sizeof(dir), "%s/%s", base, kDumpFolder);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(dir)) {
    ZQ_LOGE(kTag, "dump path too long: %s", base);
    return;
  }
  if (access(dir, F_OK) == 0) {
    SetDumpPathLocked(dir);
    return;
  }
  const int missing = errno;
  ZQ_LOGD(kTag, "Create zqDump directory, Details: %s", strerror(missing));
  if (mkdir(dir, kDumpFolderMode) == 0) {
    SetDumpPathLocked(dir);
    return;
  }
  const int error = errno;
  ZQ_LOGE(kTag, "Create dir failed: %s, use random dir: %s, details: %s", dir, base,
          strerror(error));
  // This base passed the read and write check, so later calls keep it and do not try to create the
  // folder again while it stays accessible.
  SetDumpPathLocked(base);
}

// The dump directory into `out` (kPathSize bytes); false when there is none.
bool CopyDumpPath(char* out) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  UpdateDumpPathLocked();
  // Copied under the lock, so another thread's update cannot change the text while the caller uses
  // it.
  memcpy(out, g_dumpPath, kPathSize);
  return out[0] != '\0';
}

}  // namespace

void EnableDebugCache() {
  logging::FreezeLogConfig();
  ClearCaches();
  // Set last, so lookups use the maps only after they have been emptied.
  g_cacheOn.store(true);
}

void DisableDebugCache() {
  logging::UnfreezeLogConfig();
  ClearCaches();
}

const char* GetDumpPath() {
  thread_local char path[kPathSize];
  CopyDumpPath(path);
  return path;
}

bool IsDumpEnabled(int featureId) {
  if (!g_cacheOn.load()) return ReadEnabled(featureId);
  std::lock_guard<std::mutex> lock(g_switchMutex);
  const auto it = g_switchCache.find(featureId);
  if (it != g_switchCache.end()) return it->second;
  // Runs with g_switchMutex held and takes g_securityMutex inside IsDumpAllowed; taking them in
  // the opposite order elsewhere could deadlock. Holding the lock also makes simultaneous callers
  // share one reading per id.
  const bool enabled = ReadEnabled(featureId);
  g_switchCache.emplace(featureId, enabled);
  return enabled;
}

bool IsDumpAllowed(int featureId) {
  if (!g_cacheOn.load()) return ReadAllowed(featureId);
  std::lock_guard<std::mutex> lock(g_securityMutex);
  const auto it = g_securityCache.find(featureId);
  if (it != g_securityCache.end()) return it->second;
  const bool allowed = ReadAllowed(featureId);
  g_securityCache.emplace(featureId, allowed);
  return allowed;
}

std::string GetDumpPrefix(int maskedFeatureId) {
  // An id with low bits still set, such as 0x201, matches nothing and gets "DUMP_".
  const uint32_t id = static_cast<uint32_t>(maskedFeatureId);
  for (const PrefixEntry& entry : kPrefixes) {
    if (entry.id == id) return entry.prefix;
  }
  return "DUMP_";
}

bool GetPropertySwitch(const char* name) {
  char value[PROP_VALUE_MAX] = "";
  GetProperty(name, "0", value);
  // Read afresh on each call, outside the caches. "1" is on; "true" parses as 0 and "3" is not 1,
  // so both are off.
  return strtol(value, nullptr, 10) == 1;
}

}  // namespace zq
