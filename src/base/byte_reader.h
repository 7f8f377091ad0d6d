// zq::ByteReader: a bounded cursor over a borrowed range of bytes, the one
// way binary input from outside (packed configuration, calibration records,
// calibration files and every format still to come) is read.
//
// Reads are typed and little-endian, whatever the host. A read gets its whole
// width or nothing: a read, skip, seek or sub-range that runs past the end
// sets a sticky overflow flag and moves the position to the end. From then on
// every read fails and yields zeros (byte copies zero-fill their destination),
// so a parser reads a whole record and checks overflowed() once. No read ever
// touches a byte outside the range, and lengths are compared with what
// remains before any pointer is formed.
//
// Ownership: the bytes are borrowed, never copied; they must outlive the
// reader and its sub-ranges. Copies are independent cursors over the same
// bytes. Not thread-safe: one reader per thread (distinct readers over the
// same bytes may run in parallel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq {

// Little-endian values at `p` (at least 2, 4 or 8 readable bytes).
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}
inline void StoreLe16(uint16_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint32_t v, uint8_t* p) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

class ByteReader {
 public:
  // An empty range: every read fails.
  ByteReader() = default;
  // The `size` bytes at `data`; a null `data` is an empty range.
  ByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data != nullptr ? size : 0) {}

  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  uint64_t ReadU64();
  int8_t ReadI8() { return static_cast<int8_t>(ReadU8()); }
  int16_t ReadI16() { return static_cast<int16_t>(ReadU16()); }
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  int64_t ReadI64() { return static_cast<int64_t>(ReadU64()); }
  // IEEE-754 binary32 / binary64 from their little-endian bit patterns.
  float ReadFloat();
  double ReadDouble();

  // Copies the next `n` bytes to `dst` (a null `dst` steps over them); false,
  // with `dst` zero-filled, when fewer remain.
  bool ReadBytes(void* dst, size_t n);
  // The next `n` bytes in place, stepped over; null when fewer remain (and
  // possibly for n == 0). The pointer borrows the reader's range.
  const uint8_t* ReadSpan(size_t n);
  // Steps over `n` bytes; false when fewer remain.
  bool Skip(size_t n);
  // Moves to absolute position `pos` (0..size()); false past the end, and on
  // a reader that has overflowed (the flag is never cleared).
  bool Seek(size_t pos);
  // A reader over the next `n` bytes, which this reader steps over. When
  // fewer remain both this reader and the answer overflow (the answer is
  // empty). The child's overflow does not reach the parent.
  ByteReader SubRange(size_t n);

  size_t position() const { return position_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - position_; }
  // Some read, skip, seek or sub-range ran past the end.
  bool overflowed() const { return overflowed_; }

 private:
  // Points *at to the next `n` bytes and steps over them; false (the flag
  // set, the position at the end) when the reader has overflowed or fewer
  // remain.
  bool Take(size_t n, const uint8_t** at);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool overflowed_ = false;
};

}  // namespace zq
