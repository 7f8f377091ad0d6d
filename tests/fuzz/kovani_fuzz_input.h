// How the Kovani fuzz target splits one input, shared with the seed writer so
// that the seeds say what the target reads:
//
//   288 bytes  the record (zero padded when the input is shorter)
//    20 bytes  int32 module direction, main width, main height, aux width,
//              aux height
//     8 bytes  int32 calibration width, height
//    44 bytes  11 floats of a distortion table
//     2 bytes  map width and height, each byte % 65
//
// A piece the input does not hold whole keeps its default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zqfuzz {

struct KovaniInput {
  static constexpr size_t kRecordBytes = 288;
  static constexpr size_t kModuleBytes = 20;
  static constexpr size_t kCalibBytes = 8;
  static constexpr size_t kTableBytes = 44;
  static constexpr size_t kMapBytes = 2;

  double record[36] = {};
  struct {
    int32_t direction = 0;
    int32_t mainWidth = 4000;
    int32_t mainHeight = 3000;
    int32_t auxWidth = 4000;
    int32_t auxHeight = 3000;
  } module;
  int32_t calibWidth = 4000;
  int32_t calibHeight = 3000;
  float table[11] = {};
  int mapWidth = 8;
  int mapHeight = 6;
};

inline KovaniInput ReadKovaniInput(const uint8_t* data, size_t size) {
  KovaniInput in;
  std::memcpy(in.record, data, size < KovaniInput::kRecordBytes ? size : KovaniInput::kRecordBytes);
  size_t at = KovaniInput::kRecordBytes;
  auto take = [&](void* dst, size_t n) {
    if (at + n > size) return false;
    std::memcpy(dst, data + at, n);
    at += n;
    return true;
  };
  int32_t module[5];
  if (take(module, sizeof(module))) {
    in.module.direction = module[0];
    in.module.mainWidth = module[1];
    in.module.mainHeight = module[2];
    in.module.auxWidth = module[3];
    in.module.auxHeight = module[4];
  }
  int32_t calib[2];
  if (take(calib, sizeof(calib))) {
    in.calibWidth = calib[0];
    in.calibHeight = calib[1];
  }
  take(in.table, sizeof(in.table));
  uint8_t map[2];
  if (take(map, sizeof(map))) {
    in.mapWidth = map[0] % 65;
    in.mapHeight = map[1] % 65;
  }
  return in;
}

inline std::vector<uint8_t> WriteKovaniInput(const KovaniInput& in) {
  std::vector<uint8_t> out(KovaniInput::kRecordBytes + KovaniInput::kModuleBytes +
                           KovaniInput::kCalibBytes + KovaniInput::kTableBytes +
                           KovaniInput::kMapBytes);
  uint8_t* p = out.data();
  auto put = [&](const void* src, size_t n) {
    std::memcpy(p, src, n);
    p += n;
  };
  put(in.record, sizeof(in.record));
  const int32_t module[5] = {in.module.direction, in.module.mainWidth, in.module.mainHeight,
                             in.module.auxWidth, in.module.auxHeight};
  put(module, sizeof(module));
  const int32_t calib[2] = {in.calibWidth, in.calibHeight};
  put(calib, sizeof(calib));
  put(in.table, sizeof(in.table));
  const uint8_t map[2] = {static_cast<uint8_t>(in.mapWidth), static_cast<uint8_t>(in.mapHeight)};
  put(map, sizeof(map));
  return out;
}

}  // namespace zqfuzz
