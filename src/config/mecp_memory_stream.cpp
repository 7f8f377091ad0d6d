/*
 * Serves little-endian reads from a borrowed byte range through one moving position. The integer
 * readers all go through Read, which alone sets the overflow flag; Seek and Skip clamp silently,
 * and PeekAt leaves the state untouched.
 */
#include "config/mecp_memory_stream.h"

#include <algorithm>
#include <cstring>

MecpMemoryStream::MecpMemoryStream(const uint8_t* data, size_t size)
    : buffer_{data, data != nullptr ? size : 0} {}

size_t MecpMemoryStream::Read(void* dst, size_t n) {
  // position_ never exceeds the size, so remaining() cannot wrap. With size 10 and position 8,
  // ReadU32 copies two bytes, keeps its upper two at zero, sets the flag and ends at 10.
  const size_t k = std::min(n, remaining());
  if (k < n) overflowed_ = true;
  if (dst != nullptr && k > 0) std::memcpy(dst, buffer_.data + position_, k);
  position_ += k;
  return k;
}

uint8_t MecpMemoryStream::ReadU8() {
  uint8_t b[1] = {0};
  Read(b, sizeof(b));
  return b[0];
}

uint16_t MecpMemoryStream::ReadU16() {
  uint8_t b[2] = {0, 0};
  Read(b, sizeof(b));
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t MecpMemoryStream::ReadU32() {
  uint8_t b[4] = {0, 0, 0, 0};
  Read(b, sizeof(b));
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

bool MecpMemoryStream::Seek(size_t pos) {
  position_ = std::min(pos, buffer_.size);
  return true;
}

bool MecpMemoryStream::Skip(size_t n) {
  position_ += std::min(n, remaining());
  return true;
}

size_t MecpMemoryStream::PeekAt(void* dst, size_t at, size_t n) const {
  if (at >= buffer_.size) return 0;
  const size_t k = std::min(n, buffer_.size - at);
  if (dst != nullptr && k > 0) std::memcpy(dst, buffer_.data + at, k);
  return k;
}
