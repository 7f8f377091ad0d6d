#include "gpu/program_cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/md5.h"

namespace zq {
namespace program_cache {
namespace {

constexpr unsigned char kMagic[kTrailerMagicSize] = {'Z', 'Q', 'P', 'B'};

uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint32_t value, unsigned char* p) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

bool WriteAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ReadResult Read(const std::string& path, int32_t version, std::vector<unsigned char>* binary) {
  binary->clear();
  if (path.empty()) return ReadResult::kMissing;
  FILE* raw = fopen(path.c_str(), "rb");
  if (raw == nullptr) return ReadResult::kMissing;
  std::unique_ptr<FILE, FileCloser> file(raw);
  if (fseek(raw, 0, SEEK_END) != 0) return ReadResult::kMissing;
  const long length = ftell(raw);
  if (length < 0 || fseek(raw, 0, SEEK_SET) != 0) return ReadResult::kMissing;
  const size_t size = static_cast<size_t>(length);

  // The version, and at least one byte after it.
  unsigned char head[kBinaryOffset];
  if (size <= kBinaryOffset) return ReadResult::kStale;
  if (fread(head, 1, sizeof(head), raw) != sizeof(head)) return ReadResult::kMissing;
  if (static_cast<int32_t>(LoadLe32(head + kVersionOffset)) != version) return ReadResult::kStale;

  if (size < kBinaryOffset + 1 + kTrailerSize) return ReadResult::kDamaged;
  const size_t binarySize = size - kBinaryOffset - kTrailerSize;
  if (binarySize > kMaxBinarySize) return ReadResult::kDamaged;

  std::vector<unsigned char> content(size);
  std::memcpy(content.data(), head, sizeof(head));
  const size_t rest = size - sizeof(head);
  if (fread(content.data() + sizeof(head), 1, rest, raw) != rest) return ReadResult::kDamaged;

  const unsigned char* trailer = content.data() + kBinaryOffset + binarySize;
  if (std::memcmp(trailer, kMagic, kTrailerMagicSize) != 0) return ReadResult::kDamaged;
  if (LoadLe32(trailer + kTrailerMagicSize) != binarySize) return ReadResult::kDamaged;
  uint8_t digest[kTrailerDigestSize];
  Md5Sum(content.data(), kBinaryOffset + binarySize, digest);
  if (std::memcmp(digest, trailer + kTrailerMagicSize + kTrailerLengthSize, sizeof(digest)) != 0) {
    return ReadResult::kDamaged;
  }

  binary->assign(content.begin() + kBinaryOffset, content.begin() + kBinaryOffset + binarySize);
  return ReadResult::kOk;
}

bool Write(const std::string& path, int32_t version, const unsigned char* binary, size_t size) {
  if (path.empty() || binary == nullptr || size == 0 || size > kMaxBinarySize) return false;

  std::vector<unsigned char> content(kBinaryOffset + size + kTrailerSize);
  StoreLe32(static_cast<uint32_t>(version), content.data() + kVersionOffset);
  std::memcpy(content.data() + kBinaryOffset, binary, size);
  unsigned char* trailer = content.data() + kBinaryOffset + size;
  std::memcpy(trailer, kMagic, kTrailerMagicSize);
  StoreLe32(static_cast<uint32_t>(size), trailer + kTrailerMagicSize);
  Md5Sum(content.data(), kBinaryOffset + size, trailer + kTrailerMagicSize + kTrailerLengthSize);

  std::vector<char> temp(path.begin(), path.end());
  static const char kSuffix[] = ".XXXXXX";
  temp.insert(temp.end(), kSuffix, kSuffix + sizeof(kSuffix));
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp.data(), path.c_str()) == 0;
  if (!ok) unlink(temp.data());
  return ok;
}

}  // namespace program_cache
}  // namespace zq
