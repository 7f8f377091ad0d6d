// Byte-built fixtures of the other makers' calibration formats: ZEFT (3946
// bytes of unaligned float32), RAXO (768 bytes of float64 and int32) and the
// customer offset table (int16 block addresses behind caller-given offsets).
// The offsets are written out here as the formats define them, apart from
// the converters' own tables, so a misplaced field shows up in the tests.
// Bytes no field takes are filled with a pattern.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zqtest {

// A little-endian byte image with typed stores at absolute offsets.
class ByteImage {
 public:
  explicit ByteImage(size_t size, uint8_t fill = 0xA5) : bytes_(size, fill) {}

  void PutF32(size_t at, float v) { Put(at, &v, 4); }
  void PutF64(size_t at, double v) { Put(at, &v, 8); }
  void PutI32(size_t at, int32_t v) { Put(at, &v, 4); }
  void PutI16(size_t at, int16_t v) { Put(at, &v, 2); }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  // The tests run on little-endian hosts only (x86-64, arm64).
  void Put(size_t at, const void* v, size_t n) {
    if (at + n > bytes_.size()) bytes_.resize(at + n, 0);
    std::memcpy(bytes_.data() + at, v, n);
  }

  std::vector<uint8_t> bytes_;
};

// A camera block of the float formats: fx fy cx cy k1 k2 k3 k4 p1 p2.
struct CameraBlock {
  float v[10];
};

inline CameraBlock MainBlock() {
  return {
      {3000.0f, 3010.0f, 2001.5f, 1499.25f, -0.11f, 0.031f, 0.0021f, -0.0007f, 0.0011f, -0.0013f}};
}
inline CameraBlock AuxBlock() {
  return {{1400.0f, 1402.0f, 801.0f, 598.5f, 0.051f, -0.021f, 0.0031f, 0.0004f, -0.0017f, 0.0019f}};
}

// ---- ZEFT ------------------------------------------------------------------------

struct ZeftFixture {
  CameraBlock main = MainBlock();
  CameraBlock aux = AuxBlock();
  float rvec[3] = {0.01f, -0.02f, 0.005f};
  float t[3] = {-12.5f, 0.25f, -0.125f};
  uint8_t fill = 0xA5;

  std::vector<uint8_t> Build() const {
    ByteImage b(3946, fill);
    for (int i = 0; i < 10; ++i) b.PutF32(63 + 4 * i, main.v[i]);
    for (int i = 0; i < 10; ++i) b.PutF32(1580 + 4 * i, aux.v[i]);
    for (int i = 0; i < 3; ++i) b.PutF32(3918 + 4 * i, rvec[i]);
    for (int i = 0; i < 3; ++i) b.PutF32(3930 + 4 * i, t[i]);
    return b.bytes();
  }
};

// ---- RAXO ------------------------------------------------------------------------

struct RaxoFixture {
  double kMain[9] = {3000.0, 0.0, 2001.5, 0.0, 3010.0, 1499.25, 0.0, 0.0, 1.0};
  double dMain[8] = {-0.11, 0.031, 0.0011, -0.0013, 0.0021, -0.0007, 0.0003, 0.0001};
  double kAux[9] = {1400.0, 0.0, 801.0, 0.0, 1402.0, 598.5, 0.0, 0.0, 1.0};
  double dAux[8] = {0.051, -0.021, -0.0017, 0.0019, 0.0031, 0.0004, -0.0002, 0.0005};
  double r[9] = {0.99980,  -0.00500, 0.01920, 0.00510, 0.99998,
                 -0.00300, -0.01918, 0.00310, 0.99981};
  double t[3] = {-12.5, 0.25, -0.125};
  int32_t sizes[4] = {4000, 3000, 1600, 1200};
  uint8_t fill = 0xA5;

  std::vector<uint8_t> Build() const {
    ByteImage b(768, fill);
    for (int i = 0; i < 9; ++i) b.PutF64(8 + 8 * i, kMain[i]);
    for (int i = 0; i < 8; ++i) b.PutF64(80 + 8 * i, dMain[i]);
    for (int i = 0; i < 9; ++i) b.PutF64(312 + 8 * i, kAux[i]);
    for (int i = 0; i < 8; ++i) b.PutF64(384 + 8 * i, dAux[i]);
    for (int i = 0; i < 9; ++i) b.PutF64(616 + 8 * i, r[i]);
    for (int i = 0; i < 3; ++i) b.PutF64(712 + 8 * i, t[i]);
    for (int i = 0; i < 4; ++i) b.PutI32(736 + 4 * i, sizes[i]);
    return b.bytes();
  }
};

// ---- Customer offset table ---------------------------------------------------------

// The customer table's auxiliary camera has the wider field of view (its
// measure |c| / fx is 1.1 against the main camera's 0.83), so the cameras
// keep their order.
inline CameraBlock CustomerAuxBlock() {
  CameraBlock b = AuxBlock();
  b.v[0] = 900.0f;
  b.v[1] = 902.0f;
  return b;
}

struct CustomerFixture {
  // Where the three int16 addresses stand, and their values: blocks at 128 +
  // address.
  int offsets[3] = {0, 2, 4};
  int16_t addresses[3] = {0, 100, 200};
  CameraBlock main = MainBlock();
  CameraBlock aux = CustomerAuxBlock();
  float rvec[3] = {0.01f, -0.02f, 0.005f};
  float t[3] = {-12.5f, 0.25f, -0.125f};
  size_t size = 400;
  uint8_t fill = 0xA5;

  std::vector<uint8_t> Build() const {
    ByteImage b(size, fill);
    for (int i = 0; i < 3; ++i) {
      if (offsets[i] >= 0) b.PutI16(offsets[i], addresses[i]);
    }
    // A block before the first byte is not written.
    const int mainAt = 128 + addresses[0];
    const int auxAt = 128 + addresses[1];
    const int extrinsicAt = 128 + addresses[2];
    if (mainAt >= 0) {
      for (int i = 0; i < 10; ++i) b.PutF32(mainAt + 23 + 4 * i, main.v[i]);
    }
    if (auxAt >= 0) {
      for (int i = 0; i < 10; ++i) b.PutF32(auxAt + 23 + 4 * i, aux.v[i]);
    }
    if (extrinsicAt >= 0) {
      for (int i = 0; i < 3; ++i) b.PutF32(extrinsicAt + 4 * i, rvec[i]);
      for (int i = 0; i < 3; ++i) b.PutF32(extrinsicAt + 12 + 4 * i, t[i]);
    }
    // A block placed past `size` grows the image: cut it back.
    b.bytes().resize(size);
    return b.bytes();
  }
};

}  // namespace zqtest
