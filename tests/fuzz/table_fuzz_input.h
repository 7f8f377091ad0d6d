// How the table fuzz targets (image_table, rtdof_table) read their input,
// shared with the seed writer so that the seeds say what the targets do.
//
// An input is a stream of values read from the front; a value the input does
// not hold reads as 0. A number takes one selector byte s:
//   s < 128        the value s;
//   128 <= s < 192 kSpecials[(s - 128) % kSpecialCount] (bounds and
//                  overflow points);
//   s >= 192       the next four bytes, a little-endian int32.
// A text is a length byte (% (max + 1)) and that many bytes; a float four
// bytes; a choice a byte (% count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zqfuzz {

constexpr int32_t kSpecials[] = {
    -1,         0,         1,     2,     3,       -2147483647 - 1,
    2147483647, 65535,     65536, 46341, 1 << 30, -65536,
    90,         180,       270,   360,   -90,     1073741823,
    1431655766, 715827883, 100,   101,   102,     103,
    200,        300,       4,     256,   257,     16,
};
constexpr int kSpecialCount = static_cast<int>(sizeof(kSpecials) / sizeof(kSpecials[0]));

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  int32_t Number() {
    const uint8_t s = Byte();
    if (s < 128) return s;
    if (s < 192) return kSpecials[(s - 128) % kSpecialCount];
    return Raw32();
  }

  int32_t Raw32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    int32_t out;
    std::memcpy(&out, &v, sizeof(out));
    return out;
  }

  float Float() {
    const int32_t bits = Raw32();
    float out;
    std::memcpy(&out, &bits, sizeof(out));
    return out;
  }

  int Choice(int count) { return count > 0 ? Byte() % count : 0; }

  std::string Text(size_t max) {
    const size_t n = Byte() % (max + 1);
    std::string out;
    for (size_t i = 0; i < n && !empty(); ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }

  // The rest of the input, at most `max` bytes.
  std::vector<uint8_t> Bytes(size_t max) {
    const size_t n = left() < max ? left() : max;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The writing side, for the seeds.
class Writer {
 public:
  Writer& Byte(uint8_t b) {
    out_.push_back(b);
    return *this;
  }
  // Small values in one byte, the specials by their selector, others raw.
  Writer& Number(int32_t v) {
    if (v >= 0 && v < 128) return Byte(static_cast<uint8_t>(v));
    for (int i = 0; i < kSpecialCount; ++i) {
      if (kSpecials[i] == v) return Byte(static_cast<uint8_t>(128 + i));
    }
    Byte(192);
    return Raw32(v);
  }
  Writer& Raw32(int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof(u));
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  Writer& Float(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return Raw32(bits);
  }
  Writer& Text(const std::string& text) {
    Byte(static_cast<uint8_t>(text.size()));
    for (char c : text) Byte(static_cast<uint8_t>(c));
    return *this;
  }
  Writer& Bytes(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Operations of the image table target: the op byte's low seven bits %
// kImageOpCount; its top bit picks one of two handles.
enum ImageOp : uint8_t {
  kOpAllocate = 0,  // w, h, type, data type, store mode (numbers)
  kOpPrepare,       // w, h (numbers), plane mask (byte: 1 data1, 2 data2, 4 data3), type
  kOpSetDataType,   // data type
  kOpSetRealSize,   // w, h
  kOpSetIonFd,      // count (number), null flag (byte), four fds (numbers)
  kOpSetRotation,   // rotation
  kOpSetExif,       // null flag (byte), text (up to 40)
  kOpSetParams,     // role type, int param (numbers), three floats
  kOpRenew,         // release the handle and create it again
  kOpNullHandle,    // every entry on a null handle
  kOpFillTable,     // size (number), version text (up to 8)
  kImageOpCount
};

// How the function-table target reads an input:
//   choice  init (kInitNone, kInitConfigured, kInitFuzzed); for kInitFuzzed:
//           a length byte and that many bytes of the input's own (at most
//           255); MECP choice (null, the configuration, the input's bytes, the
//           configuration with eight numbers of the camera document from the
//           input: rectified width and height of the "4:3" and "16:9" entries,
//           main crop width and height, RECT_CALIB_DATA_MODE,
//           RECT_RECTIFY_MODE), its size (number); calibration choice (null,
//           the fixture record, the input's bytes), its size (number); model
//           choice (null, the model set, a missing folder, an empty text, a
//           text of up to 24 characters);
//   three images (main, aux, out), each: kind (Allocate, Prepare), type index
//           (kFrameTypes, or a number when the index is kFrameTypeCount), data
//           type (number), store mode (number, Allocate) or plane mask (byte,
//           Prepare), stride width and height (byte each, % 65), real size
//           flag (byte: 0 none) and real width and height (numbers), rotation
//           (number), EXIF text flag (byte) and text (up to 24), role type;
//           a pattern byte fills the planes;
//   run parameters: f-number (float), focus x and y, face count (numbers),
//           faces flag (byte: 0 null), up to 4 faces of four numbers each
//           (the rest of the 256 face records repeat them), phone angle;
//   a last op byte: 0 run once, 1 run twice, 2 run on a handle that is not
//           one, 3 onFocused and getDetectStatus, 4 create on the live handle.
enum InitChoice : uint8_t { kInitNone = 0, kInitConfigured, kInitFuzzed, kInitChoiceCount };
constexpr int32_t kFrameTypes[] = {101, 100, 102, 103, 0, 300, 200, 1};
constexpr int kFrameTypeCount = static_cast<int>(sizeof(kFrameTypes) / sizeof(kFrameTypes[0]));

}  // namespace zqfuzz
