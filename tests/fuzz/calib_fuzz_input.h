// How the calibration format fuzz targets split one input, shared with the
// seed writer so that the seeds say what the targets read.
//
// RAXO:          the input as the data; then its first 768 bytes (zero padded)
//                as the data with a module record from the next 20 bytes
//                (int32 direction, main width, main height, aux width, aux
//                height), the defaults when the input is shorter.
// Offset table:  a 65-byte header, then the byte area:
//                int32 main, aux and extrinsic address offsets; int32 main
//                size, aux size, main crop, aux crop (width, height each);
//                uint8 exchange flag; int32 module direction, main width,
//                main height, aux width, aux height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zqfuzz {

constexpr size_t kRaxoBytes = 768;
constexpr size_t kRaxoModuleBytes = 20;
constexpr size_t kOffsetHeaderBytes = 65;

struct ModuleTail {
  int32_t direction = 0;
  int32_t mainWidth = 4000;
  int32_t mainHeight = 3000;
  int32_t auxWidth = 1600;
  int32_t auxHeight = 1200;
};

struct OffsetHeader {
  int32_t offsets[3] = {0, 2, 4};
  int32_t mainSize[2] = {4000, 3000};
  int32_t auxSize[2] = {1600, 1200};
  int32_t mainCrop[2] = {0, 0};
  int32_t auxCrop[2] = {0, 0};
  uint8_t exchange = 0;
  ModuleTail module;
};

inline int32_t TakeI32(const uint8_t*& p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  p += 4;
  return v;
}

inline void PutI32(uint8_t*& p, int32_t v) {
  std::memcpy(p, &v, 4);
  p += 4;
}

// 20 bytes at p.
inline ModuleTail ReadModuleTail(const uint8_t* p) {
  ModuleTail m;
  m.direction = TakeI32(p);
  m.mainWidth = TakeI32(p);
  m.mainHeight = TakeI32(p);
  m.auxWidth = TakeI32(p);
  m.auxHeight = TakeI32(p);
  return m;
}

inline void WriteModuleTail(const ModuleTail& m, uint8_t* p) {
  PutI32(p, m.direction);
  PutI32(p, m.mainWidth);
  PutI32(p, m.mainHeight);
  PutI32(p, m.auxWidth);
  PutI32(p, m.auxHeight);
}

// 65 bytes at p.
inline OffsetHeader ReadOffsetHeader(const uint8_t* p) {
  OffsetHeader h;
  for (int32_t& v : h.offsets) v = TakeI32(p);
  for (int32_t* pair : {h.mainSize, h.auxSize, h.mainCrop, h.auxCrop}) {
    pair[0] = TakeI32(p);
    pair[1] = TakeI32(p);
  }
  h.exchange = *p++;
  h.module = ReadModuleTail(p);
  return h;
}

inline void WriteOffsetHeader(const OffsetHeader& h, uint8_t* p) {
  for (int32_t v : h.offsets) PutI32(p, v);
  for (const int32_t* pair : {h.mainSize, h.auxSize, h.mainCrop, h.auxCrop}) {
    PutI32(p, pair[0]);
    PutI32(p, pair[1]);
  }
  *p++ = h.exchange;
  WriteModuleTail(h.module, p);
}

}  // namespace zqfuzz
