// Bounded reader over a borrowed byte range: no read or seek goes past the
// end. A read that gets fewer bytes than asked sets a sticky overflow flag.
//
// Not thread-safe: one reader per stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct MecpMemoryBuffer {
  const uint8_t* data;
  size_t size;
};

class MecpMemoryStream {
 public:
  // The bytes are borrowed, not copied; they must outlive the stream.
  MecpMemoryStream(const uint8_t* data, size_t size);

  // Copies min(n, remaining) bytes to dst (a null dst skips them), advances by
  // that count and answers it.
  size_t Read(void* dst, size_t n);
  // Little-endian reads; bytes missing at the end count as zero.
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // Position = min(pos, size); always true.
  bool Seek(size_t pos);
  // Position = min(position + n, size); always true.
  bool Skip(size_t n);
  // Copies min(n, size - at) bytes from `at` without moving; 0 when at >= size.
  size_t PeekAt(void* dst, size_t at, size_t n) const;

  size_t position() const { return position_; }
  size_t size() const { return buffer_.size; }
  size_t remaining() const { return buffer_.size - position_; }
  // Some read got fewer bytes than asked.
  bool overflowed() const { return overflowed_; }

 private:
  MecpMemoryBuffer buffer_;
  size_t position_ = 0;
  bool overflowed_ = false;
};
