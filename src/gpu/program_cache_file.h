// The file of a compiled OpenCL program ("rt_blur.bin", "stereo.bin"), kept so
// that a later start loads the device binary instead of compiling the text.
//
// Layout (little-endian):
//   offset 0          int32   program version, as the builder's caller gives it
//   offset 4          n bytes the device binary, as clGetProgramInfo gives it
//   offset 4 + n      4 bytes "ZQPB"
//   offset 8 + n      uint32  n
//   offset 12 + n     16 bytes MD5 of the first 4 + n bytes
// The trailer lets a truncated or damaged file be told apart before its bytes
// reach the driver (drivers trust the lengths inside their binaries). A file
// without a valid trailer reads as damaged and is rebuilt.
//
// Files are replaced in one step through AtomicFileWriter (temporary file in
// the same directory, then rename), so a reader never sees a half-written
// file; a symbolic link keeps pointing at the replaced file and an existing
// file keeps its permission bits.
//
// Internal to src/gpu/. Plain functions; distinct paths may be used from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {
namespace program_cache {

constexpr size_t kVersionOffset = 0;
constexpr size_t kBinaryOffset = 4;
constexpr size_t kTrailerMagicSize = 4;
constexpr size_t kTrailerLengthSize = 4;
constexpr size_t kTrailerDigestSize = 16;
constexpr size_t kTrailerSize = kTrailerMagicSize + kTrailerLengthSize + kTrailerDigestSize;
static_assert(kBinaryOffset == kVersionOffset + sizeof(int32_t), "binary follows the version");
static_assert(kTrailerSize == 24, "magic, length and digest");
// Larger files are not read (rebuilt instead).
constexpr size_t kMaxBinarySize = size_t{64} << 20;

enum class ReadResult {
  kMissing,  // no file, or it cannot be read
  kStale,    // another version, or nothing after the version
  kDamaged,  // truncated, too large, or trailer or digest wrong
  kOk,       // `binary` holds the device binary
};

// Reads the file at `path` for `version`.
ReadResult Read(const std::string& path, int32_t version, std::vector<unsigned char>* binary);

// Replaces the file at `path` with `version` and the binary; false (and the
// old file left as it was) when it cannot be written.
bool Write(const std::string& path, int32_t version, const unsigned char* binary, size_t size);

}  // namespace program_cache
}  // namespace zq
