#include "base/debug_dump.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include <opencv2/imgcodecs.hpp>

#include "base/logging.h"
#include "base/platform_utils.h"
#include "base/time.h"
#include "imagehelper/mat_utils.h"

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

constexpr uint32_t kFeatureMask = 0x7FFFFFF0u;
constexpr uint32_t kSecurityBits = 0xFu;

constexpr size_t kPathSize = 512;
constexpr size_t kStampSize = 128;
constexpr size_t kPropertyBufferSize = 96;

// ---- Decision caches ----------------------------------------------------------

std::atomic<bool> g_cacheOn{false};

std::mutex g_switchMutex;  // guards g_switchCache; taken before g_securityMutex
std::map<int32_t, bool> g_switchCache;

std::mutex g_securityMutex;  // guards g_securityCache
std::map<int32_t, bool> g_securityCache;

// ---- Dump path and time stamp -------------------------------------------------

std::mutex g_pathMutex;  // guards the three buffers below
char g_propertyBuffer[kPropertyBufferSize] = "";
char g_dumpPath[kPathSize] = "";
char g_timeStamp[kStampSize] = "";

struct PrefixEntry {
  uint32_t id;
  const char* prefix;
};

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
  return (static_cast<uint32_t>(featureId) & ~(mainMask | subMask)) == 0;
}

void ClearCaches() {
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
  const int n = snprintf(g_dumpPath, sizeof(g_dumpPath), "%s", text);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(g_dumpPath)) {
    ZQ_LOGE(kTag, "dump path too long: %s", text);
    g_dumpPath[0] = '\0';
  }
}

bool IsReadWrite(const char* path) { return access(path, R_OK | W_OK) == 0; }

void UpdateDumpPathLocked() {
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
    const int error = errno;
    ZQ_LOGE(kTag, "ERROR: Do not write or read permission, Details: %s", strerror(error));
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
  SetDumpPathLocked(base);
}

// The dump directory into `out` (kPathSize bytes); false when there is none.
bool CopyDumpPath(char* out) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  UpdateDumpPathLocked();
  memcpy(out, g_dumpPath, kPathSize);
  return out[0] != '\0';
}

void RefreshTimeStamp() {
  ZQ_LOGD(kTag, "refresh dump time buf.");
  const Time now;
  std::lock_guard<std::mutex> lock(g_pathMutex);
  memset(g_timeStamp, 0, sizeof(g_timeStamp));
  now.ToStampString(g_timeStamp, sizeof(g_timeStamp));
}

void CopyTimeStamp(char* out) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  memcpy(out, g_timeStamp, kStampSize);
}

// A caller's name text made safe as part of one file name: no "/" survives,
// so the name stays inside the dump directory (it always starts with the
// prefix, so it is never "." or "..").
std::string FileNamePart(const char* text) {
  std::string part(text);
  for (char& c : part) {
    if (c == '/') c = '_';
  }
  return part;
}

// Formats "<dir>/<prefix><stamp><rest>" into `out` (kPathSize bytes); false,
// with a message, when it does not fit.
bool FormatDumpName(char* out, const char* dir, const std::string& prefix, const char* stamp,
                    const std::string& rest) {
  const int n = snprintf(out, kPathSize, "%s/%s%s%s", dir, prefix.c_str(), stamp, rest.c_str());
  if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
    ZQ_LOGE(kTag, "dump file name too long: %s", out);
    return false;
  }
  return true;
}

const char* ImageExtension(int imageType) {
  switch (imageType) {
    case Image::GRAY:
      return ".GRAY";
    case Image::RGB:
      return ".RGB";
    case Image::BGR:
      return ".BGR";
    case Image::RGBA:
      return ".RGBA";
    case Image::BGRA:
      return ".BGRA";
    case Image::NV12:
      return ".NV12";
    case Image::NV21:
      return ".NV21";
    case Image::I420:
      return ".I420";
    case Image::YV12:
      return ".YV12";
    case Image::YUYV:
      return ".YUYV";
    case Image::YVYU:
      return ".YVYU";
    case Image::UYVY:
      return ".UYVY";
    case Image::VYUY:
      return ".VYUY";
    case Image::P010:
      return ".P010";
    default:
      return ".data";
  }
}

// Whether the type has chroma planes of its own (the luma share k of the
// file layout: 4 for 4:2:0, 2 for 4:2:2).
bool HasChromaShare(int imageType) {
  switch (imageType) {
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
    case Image::P010:
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      return true;
    default:
      return false;
  }
}

// The picture DumpMat writes for `src` (continuous); false, with a message,
// for a type it cannot show.
bool MakeBgrPicture(const cv::Mat& src, int imageType, int dataType, cv::Mat& out) {
  switch (imageType) {
    case Image::GRAY:
      if (dataType == Image::DATA_F32 || dataType == Image::DATA_U16) {
        cv::Mat normalised;
        cv::normalize(src, normalised, 0, 255, cv::NORM_MINMAX, -1);
        normalised.convertTo(out, CV_8U, 1, 0);
      } else {
        out = src;
      }
      return true;
    case Image::RGB:
    case Image::RGBA:
      MatUtils::toBGR(src, imageType, out);
      return true;
    case Image::BGR:
    case Image::BGRA:
      out = src;
      return true;
    case Image::NV12:
    case Image::NV21:
    case Image::I420:
    case Image::YV12:
      // rows x 3/2 rows of luma and chroma; at most cols x rows bytes are read.
      MatUtils::yuvToBGR_noCV(src.data, imageType, src.cols, src.rows * 2 / 3, out);
      return true;
    case Image::YUYV:
    case Image::YVYU:
    case Image::UYVY:
    case Image::VYUY:
      // Two bytes per pixel are read: the matrix must hold them.
      if (src.elemSize() < 2) {
        ZQ_LOGE(kTag, "Packed YUV image needs 2 bytes per pixel, has %zu!", src.elemSize());
        return false;
      }
      MatUtils::yuvToBGR_noCV(src.data, imageType, src.cols, src.rows, out);
      return true;
    case Image::P010: {
      const cv::Mat scaled = src / 256.0;  // rounds to nearest
      cv::Mat eightBit;
      scaled.convertTo(eightBit, CV_8U, 1);
      MatUtils::yuvToBGR_noCV(eightBit.data, Image::NV12, eightBit.cols, eightBit.rows * 2 / 3,
                              out);
      return true;
    }
    default:
      ZQ_LOGE(kTag, "Not a supportted image type!");
      return false;
  }
}

// Writes `bytes` bytes from `data`; false on a short write.
bool WriteBlock(FILE* file, const void* data, size_t bytes) {
  if (bytes == 0) return true;
  return fwrite(data, 1, bytes, file) == bytes;
}

}  // namespace

void EnableDebugCache() {
  logging::FreezeLogConfig();
  ClearCaches();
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
  const uint32_t id = static_cast<uint32_t>(maskedFeatureId);
  for (const PrefixEntry& entry : kPrefixes) {
    if (entry.id == id) return entry.prefix;
  }
  return "DUMP_";
}

bool DumpMat(const cv::Mat& mat, int featureId, const char* suffix, bool refreshTime, int rotation,
             int imageType, int dataType, bool withFrame, size_t frameIndex) {
  if (!IsDumpAllowed(featureId)) return false;
  if (!IsDumpEnabled(featureId)) {
    ZQ_LOGE(kTag, "Feature off to dump Mat");
    return false;
  }
  if (mat.data == nullptr || mat.dims == 0 || mat.total() == 0) {
    ZQ_LOGE(kTag, "Input image is empty!");
    return false;
  }
  char frameTag[32] = "";
  if (withFrame && frameIndex != 0) snprintf(frameTag, sizeof(frameTag), "_f%zu", frameIndex);
  ZQ_LOGD(kTag, "[START to dump]");

  char dir[kPathSize];
  if (!CopyDumpPath(dir)) {
    ZQ_LOGE(kTag, "undefine dump mat path");
    return false;
  }
  const std::string prefix =
      GetDumpPrefix(static_cast<int>(static_cast<uint32_t>(featureId) & kFeatureMask));
  char rotationTag[8];
  snprintf(rotationTag, sizeof(rotationTag), "_r%d", rotation);

  std::string tail = rotationTag;
  if (suffix != nullptr) {
    tail += "_";
    tail += FileNamePart(suffix);
  } else {
    ZQ_LOGI(kTag, "No path suffix set.");
  }
  tail += frameTag;
  tail += ".jpg";

  if (refreshTime) RefreshTimeStamp();
  char stamp[kStampSize];
  CopyTimeStamp(stamp);
  char fileName[kPathSize];
  if (!FormatDumpName(fileName, dir, prefix, stamp, tail)) return false;
  ZQ_LOGI(kTag, "Dump path: %s", fileName);

  bool written = false;
  try {
    // The converters read the matrix as one buffer.
    const cv::Mat src = mat.isContinuous() ? mat : mat.clone();
    cv::Mat picture;
    if (!MakeBgrPicture(src, imageType, dataType, picture)) return false;
    written = cv::imwrite(fileName, picture);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "fail to write dump image: %s", e.what());
    return false;
  }
  ZQ_LOGD(kTag, "[END dump]");
  return written;
}

bool DumpImage(const Image& image, int featureId, const char* suffix, bool refreshTime,
               bool withFrame) {
  if (!IsDumpAllowed(featureId)) return false;
  if (!IsDumpEnabled(featureId)) {
    ZQ_LOGE(kTag, "Feature off to dump image");
    return false;
  }
  const Image img(image);
  if (img.empty()) {
    ZQ_LOGE(kTag, "Input image is empty!");
    return false;
  }
  char frameTag[32] = "";
  if (withFrame && img.exifTimestamp() != 0) {
    snprintf(frameTag, sizeof(frameTag), "_f%" PRIu64, img.exifTimestamp());
  }
  ZQ_LOGD(kTag, "[START to dump]");

  char dir[kPathSize];
  if (!CopyDumpPath(dir)) {
    ZQ_LOGE(kTag, "undefine dump image path");
    return false;
  }
  const std::string prefix =
      GetDumpPrefix(static_cast<int>(static_cast<uint32_t>(featureId) & kFeatureMask));
  if (refreshTime) RefreshTimeStamp();

  std::string suffixPart;
  if (suffix != nullptr) {
    suffixPart = FileNamePart(suffix);
  } else {
    ZQ_LOGI(kTag, "No path suffix set.");
  }
  suffixPart += frameTag;

  char sizeTag[96];
  snprintf(sizeTag, sizeof(sizeTag), "_%dx%d_%dx%d_r%d_", img.realWidth(), img.realHeight(),
           img.width(), img.height(), static_cast<int>(img.rotation()));
  const int type = img.imageType();
  const std::string rest = std::string(sizeTag) + suffixPart + ImageExtension(type);

  char stamp[kStampSize];
  CopyTimeStamp(stamp);
  char fileName[kPathSize];
  if (!FormatDumpName(fileName, dir, prefix, stamp, rest)) return false;
  ZQ_LOGI(kTag, "Dump path: %s", fileName);

  FILE* file = fopen(fileName, "wb+");
  if (file == nullptr) {
    const int error = errno;
    ZQ_LOGE(kTag, "fail to dump data to file, file not accessable! details: %s", strerror(error));
    return false;
  }

  // Each plane is written with the bytes the image holds in it. For the even
  // frame sizes of the pipeline, with T the total and k the luma share (4 for
  // 4:2:0), these are T*k/(k+2) luma bytes and T*2/(k+2) chroma bytes (T/(k+2)
  // per chroma plane); for odd sizes the planes' own sizes keep every read
  // inside them.
  const int storeMode = img.storeMode();
  bool ok = true;
  if (storeMode == Image::STORE_Y_U_V || storeMode == Image::STORE_Y_UV) {
    if (HasChromaShare(type)) {
      ok = WriteBlock(file, img.data1(), img.planeBytes(0));
      if (storeMode == Image::STORE_Y_U_V) {
        const bool vFirst = type == Image::YV12;
        if (ok)
          ok = WriteBlock(file, vFirst ? img.data3() : img.data2(), img.planeBytes(vFirst ? 2 : 1));
        if (ok)
          ok = WriteBlock(file, vFirst ? img.data2() : img.data3(), img.planeBytes(vFirst ? 1 : 2));
      } else if (ok) {
        ok = WriteBlock(file, img.data2(), img.planeBytes(1));
      }
    } else if (type == Image::GRAY) {
      const size_t bytes = static_cast<size_t>(img.width()) * static_cast<size_t>(img.height()) *
                           static_cast<size_t>(img.elemSize());
      ok = WriteBlock(file, img.data1(), bytes);
      if (!ok) ZQ_LOGE(kTag, "fail to write dump data, details: %s", strerror(errno));
      fclose(file);
      return ok;
    } else {
      ZQ_LOGE(kTag, "not a correct storeMode under this image type.");
    }
  } else {
    ok = WriteBlock(file, img.data1(), img.total());
  }
  if (!ok) {
    const int error = errno;
    ZQ_LOGE(kTag, "fail to write dump data, details: %s", strerror(error));
    fclose(file);
    return false;
  }
  fclose(file);
  ZQ_LOGD(kTag, "[END dump]");
  return true;
}

bool GetPropertySwitch(const char* name) {
  char value[PROP_VALUE_MAX] = "";
  GetProperty(name, "0", value);
  return strtol(value, nullptr, 10) == 1;
}

}  // namespace zq
