/*
 * Moves a cursor over borrowed bytes, with Take as the single gate for reads, skips and
 * sub-ranges; Seek applies the same failure rule itself. Typed reads turn a refused Take into
 * zero, so the overflow flag is what tells a real zero from a failed read.
 */
#include "base/byte_reader.h"

namespace zq {

bool ByteReader::Take(size_t n, const uint8_t** at) {
  // Comparing with remaining() avoids the wraparound that position_ + n could have. The flag is
  // tested first so that a zero-length request also fails after an overflow.
  if (overflowed_ || n > remaining()) {
    overflowed_ = true;
    position_ = size_;
    *at = nullptr;
    return false;
  }
  *at = data_ != nullptr ? data_ + position_ : nullptr;
  position_ += n;
  return true;
}

uint8_t ByteReader::ReadU8() {
  const uint8_t* p = nullptr;
  return Take(1, &p) ? p[0] : 0;
}

uint16_t ByteReader::ReadU16() {
  const uint8_t* p = nullptr;
  return Take(2, &p) ? LoadLe16(p) : 0;
}

uint32_t ByteReader::ReadU32() {
  const uint8_t* p = nullptr;
  return Take(4, &p) ? LoadLe32(p) : 0;
}

uint64_t ByteReader::ReadU64() {
  const uint8_t* p = nullptr;
  return Take(8, &p) ? LoadLe64(p) : 0;
}

float ByteReader::ReadFloat() {
  // After an overflow the bits are zero, which yields 0.0.
  const uint32_t bits = ReadU32();
  float v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

double ByteReader::ReadDouble() {
  const uint64_t bits = ReadU64();
  double v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

bool ByteReader::ReadBytes(void* dst, size_t n) {
  const uint8_t* p = nullptr;
  if (!Take(n, &p)) {
    if (dst != nullptr && n > 0) std::memset(dst, 0, n);
    return false;
  }
  if (dst != nullptr && n > 0) std::memcpy(dst, p, n);
  return true;
}

const uint8_t* ByteReader::ReadSpan(size_t n) {
  const uint8_t* p = nullptr;
  return Take(n, &p) ? p : nullptr;
}

bool ByteReader::Skip(size_t n) {
  const uint8_t* p = nullptr;
  return Take(n, &p);
}

bool ByteReader::Seek(size_t pos) {
  // A position equal to size_ is accepted and leaves nothing to read.
  if (overflowed_ || pos > size_) {
    overflowed_ = true;
    position_ = size_;
    return false;
  }
  position_ = pos;
  return true;
}

ByteReader ByteReader::SubRange(size_t n) {
  const uint8_t* p = nullptr;
  if (!Take(n, &p)) {
    // The child carries the flag from the start, so a parser given it sees the failure too.
    ByteReader failed;
    failed.overflowed_ = true;
    return failed;
  }
  return ByteReader(p, n);
}

}  // namespace zq
