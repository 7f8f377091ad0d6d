// Thin wrappers over the platform: Android system properties with a default,
// environment variables, a bounded memory copy and the choice of a writable
// storage directory.
//
// Thread-safety: stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Writes the property's value into `out` (a buffer of PROP_VALUE_MAX, 92
// bytes) and answers its length when it exists with 1 or more characters;
// otherwise writes `defaultValue` (when not null, cut to the buffer) and
// answers 0.
int32_t GetProperty(const char* name, const char* defaultValue, char* out);

// The variable's value, or "" when it is not set.
const char* GetEnv(const char* name);

// Copies min(dstSize, srcSize) bytes; answers 0.
int32_t SafeMemcpy(void* dst, size_t dstSize, const void* src, size_t srcSize);

// Whether `dir` is writable; logs the reason when it is not.
bool CheckWritePermission(const char* dir);

// "EXTERNAL_STORAGE" (or "/storage/sdcard0" when it is unset or empty) when
// writable, else null.
const char* GetExternalStorageDir();
// The first writable directory of the camera data directories, else null.
const char* GetInternalStorageDir();
// The external directory, else the internal one, else null.
const char* GetStorageDir();

}  // namespace zq
