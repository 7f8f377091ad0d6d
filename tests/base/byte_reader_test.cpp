// The bounded byte reader: reads at the end of the range, sub-ranges, the
// sticky overflow flag and the little-endian byte order. Ranges live in heap
// blocks of exactly their size, so an over-read fails under AddressSanitizer.
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using zq::ByteReader;

// A heap copy of exactly the given bytes.
class ExactBytes {
 public:
  explicit ExactBytes(std::vector<uint8_t> bytes)
      : size_(bytes.size()), data_(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  ByteReader Reader() const { return ByteReader(data_.get(), size_); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(0x11 * (k + 1));
  return bytes;
}

// One typed read: its width and the value it answers as 64 bits.
struct TypedRead {
  const char* name;
  size_t width;
  std::function<uint64_t(ByteReader&)> read;
};

std::vector<TypedRead> TypedReads() {
  auto bits = [](auto v) {
    uint64_t out = 0;
    std::memcpy(&out, &v, sizeof(v));
    return out;
  };
  return {
      {"u8", 1, [](ByteReader& r) { return uint64_t{r.ReadU8()}; }},
      {"i8", 1,
       [](ByteReader& r) { return static_cast<uint64_t>(static_cast<uint8_t>(r.ReadI8())); }},
      {"u16", 2, [](ByteReader& r) { return uint64_t{r.ReadU16()}; }},
      {"i16", 2,
       [](ByteReader& r) { return static_cast<uint64_t>(static_cast<uint16_t>(r.ReadI16())); }},
      {"u32", 4, [](ByteReader& r) { return uint64_t{r.ReadU32()}; }},
      {"i32", 4,
       [](ByteReader& r) { return static_cast<uint64_t>(static_cast<uint32_t>(r.ReadI32())); }},
      {"float", 4, [bits](ByteReader& r) { return bits(r.ReadFloat()); }},
      {"u64", 8, [](ByteReader& r) { return r.ReadU64(); }},
      {"i64", 8, [](ByteReader& r) { return static_cast<uint64_t>(r.ReadI64()); }},
      {"double", 8, [bits](ByteReader& r) { return bits(r.ReadDouble()); }},
  };
}

// Each typed read at 0, 1 and 2 bytes short of its width, and with a byte to
// spare: it gets its whole width or yields 0 and leaves the reader at the end.
TEST(ByteReaderTest, TypedReadsAtTheEndOfTheRange) {
  for (const TypedRead& t : TypedReads()) {
    for (int spare : {1, 0, -1, -2}) {
      const int size = static_cast<int>(t.width) + spare;
      if (size < 0) continue;
      SCOPED_TRACE(testing::Message() << t.name << " over " << size << " bytes");
      const ExactBytes bytes(Counting(static_cast<size_t>(size)));
      ByteReader r = bytes.Reader();
      const uint64_t value = t.read(r);
      if (spare >= 0) {
        uint64_t want = 0;
        for (size_t k = 0; k < t.width; ++k) want |= uint64_t{bytes.data()[k]} << (8 * k);
        EXPECT_EQ(value, want);
        EXPECT_FALSE(r.overflowed());
        EXPECT_EQ(r.position(), t.width);
      } else {
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(r.overflowed());
        EXPECT_EQ(r.position(), bytes.size());
        EXPECT_EQ(r.remaining(), 0u);
      }
    }
  }
}

TEST(ByteReaderTest, ByteCopiesSpansAndSkipsAtTheEndOfTheRange) {
  struct Case {
    size_t size, skipFirst, n;
    bool ok;
  } cases[] = {
      {8, 0, 8, true},  {8, 3, 5, true}, {8, 3, 6, false}, {8, 8, 0, true},
      {8, 8, 1, false}, {0, 0, 0, true}, {0, 0, 1, false}, {8, 0, SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.n << " after " << c.skipFirst);
    const ExactBytes bytes(Counting(c.size));
    {
      ByteReader r = bytes.Reader();
      ASSERT_TRUE(r.Skip(c.skipFirst));
      // A length beyond any buffer is asked with no destination.
      std::vector<uint8_t> out(c.n <= 64 ? c.n : 0, 0xEE);
      EXPECT_EQ(r.ReadBytes(c.n <= 64 ? out.data() : nullptr, c.n), c.ok);
      EXPECT_EQ(r.overflowed(), !c.ok);
      for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(out[k], c.ok ? bytes.data()[c.skipFirst + k] : 0) << "byte " << k;
      }
      EXPECT_EQ(r.position(), c.ok ? c.skipFirst + c.n : c.size);
    }
    {
      ByteReader r = bytes.Reader();
      ASSERT_TRUE(r.Skip(c.skipFirst));
      const uint8_t* span = r.ReadSpan(c.n);
      if (c.ok && c.n > 0) {
        EXPECT_EQ(span, bytes.data() + c.skipFirst);
      } else if (!c.ok) {
        EXPECT_EQ(span, nullptr);
      }
      EXPECT_EQ(r.overflowed(), !c.ok);
    }
    {
      ByteReader r = bytes.Reader();
      ASSERT_TRUE(r.Skip(c.skipFirst));
      EXPECT_EQ(r.Skip(c.n), c.ok);
      EXPECT_EQ(r.position(), c.ok ? c.skipFirst + c.n : c.size);
    }
  }
}

TEST(ByteReaderTest, LittleEndianWhateverTheHost) {
  const ExactBytes bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  ByteReader r = bytes.Reader();
  EXPECT_EQ(r.ReadU16(), 0x0201u);
  r = bytes.Reader();
  EXPECT_EQ(r.ReadU32(), 0x04030201u);
  r = bytes.Reader();
  EXPECT_EQ(r.ReadU64(), 0x0807060504030201u);

  const ExactBytes negative({0xFF, 0x80, 0xFE, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF});
  r = negative.Reader();
  EXPECT_EQ(r.ReadI8(), -1);
  EXPECT_EQ(r.ReadI8(), -128);
  EXPECT_EQ(r.ReadI16(), -2);
  EXPECT_EQ(r.ReadI32(), -3);
  EXPECT_EQ(r.ReadI64(), -4);

  // 1.0f, -2.5f, 1.0, -0.1 and a quiet NaN as stored by a little-endian writer.
  const ExactBytes reals({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x9A, 0x99, 0x99, 0x99,
                          0x99, 0x99, 0xB9, 0xBF, 0x00, 0x00, 0xC0, 0x7F});
  r = reals.Reader();
  EXPECT_EQ(r.ReadFloat(), 1.0f);
  EXPECT_EQ(r.ReadFloat(), -2.5f);
  EXPECT_EQ(r.ReadDouble(), 1.0);
  EXPECT_EQ(r.ReadDouble(), -0.1);
  EXPECT_TRUE(std::isnan(r.ReadFloat()));
  EXPECT_FALSE(r.overflowed());
  EXPECT_EQ(r.remaining(), 0u);

  uint8_t out[4];
  zq::StoreLe32(0x0A0B0C0Du, out);
  EXPECT_EQ(zq::LoadLe32(out), 0x0A0B0C0Du);
  EXPECT_EQ(out[0], 0x0D);
  zq::StoreLe16(0xBEEF, out);
  EXPECT_EQ(out[0], 0xEF);
  EXPECT_EQ(out[1], 0xBE);
}

// Once a read ran past the end nothing reads again, not even bytes that are
// there after a seek back, so a record is checked once at its end.
TEST(ByteReaderTest, OverflowIsSticky) {
  const ExactBytes bytes(Counting(6));
  ByteReader r = bytes.Reader();
  EXPECT_EQ(r.ReadU32(), 0x44332211u);
  EXPECT_EQ(r.ReadU32(), 0u);  // two bytes were left: none is read
  ASSERT_TRUE(r.overflowed());

  EXPECT_FALSE(r.Seek(0));
  EXPECT_EQ(r.position(), 6u);
  EXPECT_EQ(r.ReadU8(), 0u);
  EXPECT_EQ(r.ReadFloat(), 0.0f);
  uint8_t out[2] = {9, 9};
  EXPECT_FALSE(r.ReadBytes(out, 2));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_FALSE(r.ReadBytes(out, 0));
  EXPECT_FALSE(r.Skip(0));
  EXPECT_EQ(r.ReadSpan(0), nullptr);
  ByteReader child = r.SubRange(0);
  EXPECT_TRUE(child.overflowed());
  EXPECT_TRUE(r.overflowed());

  // A seek past the end overflows too; one within the range does not.
  ByteReader s = bytes.Reader();
  EXPECT_TRUE(s.Seek(6));
  EXPECT_TRUE(s.Seek(2));
  EXPECT_EQ(s.ReadU8(), 0x33u);
  EXPECT_FALSE(s.Seek(7));
  EXPECT_TRUE(s.overflowed());
  EXPECT_EQ(s.ReadU8(), 0u);
}

TEST(ByteReaderTest, SubRangesAreBoundedAndChecked) {
  const ExactBytes bytes(Counting(10));
  ByteReader r = bytes.Reader();
  r.Skip(2);
  ByteReader child = r.SubRange(4);  // bytes 2..5
  ASSERT_FALSE(r.overflowed());
  EXPECT_EQ(r.position(), 6u);
  EXPECT_EQ(child.size(), 4u);
  EXPECT_EQ(child.ReadU16(), 0x4433u);
  ByteReader grandChild = child.SubRange(2);  // bytes 4..5
  EXPECT_EQ(grandChild.ReadU16(), 0x6655u);
  // The child ends at its own end, though the parent's bytes go on.
  EXPECT_EQ(child.ReadU8(), 0u);
  EXPECT_TRUE(child.overflowed());
  EXPECT_FALSE(r.overflowed()) << "a child's overflow stays in the child";
  EXPECT_EQ(r.ReadU8(), 0x77u);

  // A sub-range longer than what remains: both overflow, the child is empty.
  ByteReader tooLong = r.SubRange(4);
  EXPECT_TRUE(r.overflowed());
  EXPECT_TRUE(tooLong.overflowed());
  EXPECT_EQ(tooLong.size(), 0u);
  EXPECT_EQ(tooLong.ReadU8(), 0u);

  // One that takes exactly what remains.
  ByteReader s = bytes.Reader();
  s.Skip(7);
  ByteReader tail = s.SubRange(3);
  EXPECT_FALSE(s.overflowed());
  EXPECT_EQ(s.remaining(), 0u);
  EXPECT_EQ(tail.remaining(), 3u);
  EXPECT_EQ(tail.ReadU8(), 0x88u);
}

TEST(ByteReaderTest, EmptyAndNullRanges) {
  for (ByteReader r : {ByteReader(), ByteReader(nullptr, 16)}) {
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(r.Skip(0));
    EXPECT_TRUE(r.Seek(0));
    EXPECT_FALSE(r.overflowed());
    EXPECT_EQ(r.ReadU8(), 0u);
    EXPECT_TRUE(r.overflowed());
  }
}

}  // namespace
