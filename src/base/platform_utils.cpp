/*
 * Wraps property, environment and copy calls, and picks a directory that can be written to. The
 * storage choice tries the external directory first and walks the internal candidates only when
 * that one fails the write check. Returned strings are owned by the environment or are constants,
 * so callers must not free them.
 */
#include "base/platform_utils.h"

#include <errno.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace zq {

namespace {

constexpr char kDefaultExternalStorage[] = "/storage/sdcard0";

// Internal storage candidates, tried in this order.
constexpr const char* kInternalStorageDirs[] = {
    "/data/misc/camera",          "/data/misc/user",
    "/data/misc/cameraserver",    "/data/camera",
    "/data/vendor/camera",        "/persist/camera",
    "/mnt/vendor/persist/camera", "/storage/emulated/0/DCIM/Camera",
};

// Passing null to %s is undefined, so a failed lookup is logged through this.
const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

int32_t GetProperty(const char* name, const char* defaultValue, char* out) {
  if (__system_property_find(name) != nullptr) {
    const int n = __system_property_get(name, out);
    // A property that exists but is empty falls through to the default. The result is then 0, even
    // though out may hold text.
    if (n >= 1) return n;
  }
  if (defaultValue != nullptr) snprintf(out, PROP_VALUE_MAX, "%s", defaultValue);
  return 0;
}

const char* GetEnv(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

int32_t SafeMemcpy(void* dst, size_t dstSize, const void* src, size_t srcSize) {
  const size_t n = dstSize < srcSize ? dstSize : srcSize;
  // Skipping zero sizes keeps null pointers away from memcpy. A source that is too long is cut
  // without any sign in the result.
  if (n > 0) memcpy(dst, src, n);
  return 0;
}

bool CheckWritePermission(const char* dir) {
  if (access(dir, W_OK) == 0) return true;
  // Saved first, since later calls may overwrite errno.
  const int error = errno;
  ZQ_LOGE("", "ERROR: %s not write permission, details: %s", dir, strerror(error));
  return false;
}

const char* GetExternalStorageDir() {
  const char* dir = getenv("EXTERNAL_STORAGE");
  if (dir == nullptr || dir[0] == '\0') {
    ZQ_LOGE("", "EXTERNAL_STORAGE undefined; falling back to default");
    dir = kDefaultExternalStorage;
  }
  // An unwritable EXTERNAL_STORAGE gives null; the default path is not tried in its place.
  if (!CheckWritePermission(dir)) dir = nullptr;
  ZQ_LOGI("", "External storage: %s", Printable(dir));
  return dir;
}

const char* GetInternalStorageDir() {
  const char* found = nullptr;
  for (const char* dir : kInternalStorageDirs) {
    if (CheckWritePermission(dir)) {
      found = dir;
      break;
    }
  }
  ZQ_LOGI("", "Internal storage: %s", Printable(found));
  return found;
}

const char* GetStorageDir() {
  const char* dir = GetExternalStorageDir();
  if (dir == nullptr) dir = GetInternalStorageDir();
  ZQ_LOGI("", "Storage: %s", Printable(dir));
  return dir;
}

}  // namespace zq
