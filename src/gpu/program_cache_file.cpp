/*
 * Stores a device binary in a versioned, checksummed file and hands it back only when every check
 * passes. Write assembles the whole file in memory and passes it to an atomic writer; Read loads
 * it and lets Parse test version, sizes, magic and digest in that order. The results separate a
 * file that is merely out of date from one whose content is wrong.
 */
#include "gpu/program_cache_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/atomic_file_writer.h"
#include "base/byte_reader.h"
#include "base/md5.h"

namespace zq {
namespace program_cache {
namespace {

constexpr uint8_t kMagic[kTrailerMagicSize] = {'Z', 'Q', 'P', 'B'};

struct FileCloser {
  // Lets unique_ptr close the file on every return path of Read.
  void operator()(FILE* file) const { fclose(file); }
};

// Checks the whole file's bytes; on success `binary` gets the device binary.
ReadResult Parse(const std::vector<uint8_t>& content, int32_t version,
                 std::vector<unsigned char>* binary) {
  ByteReader reader(content.data(), content.size());
  // Comes first so that a file of another version counts as stale, whatever its remaining bytes
  // look like.
  if (reader.ReadI32() != version || reader.overflowed()) return ReadResult::kStale;
  if (reader.remaining() == 0) return ReadResult::kStale;
  // At least one binary byte plus the 24-byte trailer must follow, which also keeps the
  // subtraction below from wrapping. A 128-byte file has 124 bytes left here, so its binary is 100
  // bytes.
  if (reader.remaining() < 1 + kTrailerSize) return ReadResult::kDamaged;
  const size_t binarySize = reader.remaining() - kTrailerSize;
  const uint8_t* body = reader.ReadSpan(binarySize);
  const uint8_t* magic = reader.ReadSpan(kTrailerMagicSize);
  const uint32_t storedSize = reader.ReadU32();
  const uint8_t* storedDigest = reader.ReadSpan(kTrailerDigestSize);
  if (reader.overflowed() || reader.remaining() != 0) return ReadResult::kDamaged;
  if (std::memcmp(magic, kMagic, kTrailerMagicSize) != 0 || storedSize != binarySize) {
    return ReadResult::kDamaged;
  }
  uint8_t digest[kTrailerDigestSize];
  // The digest covers the version and the binary; the magic and stored size lie outside it and
  // were compared directly above.
  Md5Sum(content.data(), kBinaryOffset + binarySize, digest);
  if (std::memcmp(digest, storedDigest, kTrailerDigestSize) != 0) return ReadResult::kDamaged;
  binary->assign(body, body + binarySize);
  return ReadResult::kOk;
}

}  // namespace

ReadResult Read(const std::string& path, int32_t version, std::vector<unsigned char>* binary) {
  // Cleared up front and filled only after the last check, so any result but kOk leaves it empty.
  binary->clear();
  if (path.empty()) return ReadResult::kMissing;
  FILE* raw = fopen(path.c_str(), "rb");
  if (raw == nullptr) return ReadResult::kMissing;
  std::unique_ptr<FILE, FileCloser> file(raw);
  if (fseek(raw, 0, SEEK_END) != 0) return ReadResult::kMissing;
  const long length = ftell(raw);
  if (length < 0 || fseek(raw, 0, SEEK_SET) != 0) return ReadResult::kMissing;
  const size_t size = static_cast<size_t>(length);
  // The version decides first, as it does for files of any size.
  if (size > kBinaryOffset + kMaxBinarySize + kTrailerSize) {
    // Only the four version bytes are read, so an oversized file is classified without allocating
    // memory for it.
    uint8_t head[kBinaryOffset];
    if (fread(head, 1, sizeof(head), raw) != sizeof(head)) return ReadResult::kMissing;
    return static_cast<int32_t>(LoadLe32(head)) == version ? ReadResult::kDamaged
                                                           : ReadResult::kStale;
  }
  std::vector<uint8_t> content(size);
  if (fread(content.data(), 1, size, raw) != size) return ReadResult::kDamaged;
  return Parse(content, version, binary);
}

bool Write(const std::string& path, int32_t version, const unsigned char* binary, size_t size) {
  if (path.empty() || binary == nullptr || size == 0 || size > kMaxBinarySize) return false;

  // A 100-byte binary gives 4 + 100 + 24 = 128 bytes.
  std::vector<uint8_t> content(kBinaryOffset + size + kTrailerSize);
  StoreLe32(static_cast<uint32_t>(version), content.data() + kVersionOffset);
  std::memcpy(content.data() + kBinaryOffset, binary, size);
  uint8_t* trailer = content.data() + kBinaryOffset + size;
  std::memcpy(trailer, kMagic, kTrailerMagicSize);
  StoreLe32(static_cast<uint32_t>(size), trailer + kTrailerMagicSize);
  // Has to follow the version and binary copies, since it hashes those bytes in place.
  Md5Sum(content.data(), kBinaryOffset + size, trailer + kTrailerMagicSize + kTrailerLengthSize);

  AtomicFileWriter writer(path);
  // Stops at the first failure, so Commit runs only after the full content was accepted.
  return writer.Open() && writer.Write(content.data(), content.size()) && writer.Commit();
}

}  // namespace program_cache
}  // namespace zq
