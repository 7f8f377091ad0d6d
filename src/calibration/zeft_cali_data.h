// The ZEFT calibration format (calibration data format 2): exactly 3946
// bytes of little-endian float32 stored without alignment. Three runs are
// read; every other byte may hold anything.
//
//   offset   63  10 floats  main camera: fx fy cx cy k1 k2 k3 k4 p1 p2
//   offset 1580  10 floats  auxiliary camera, same order
//   offset 3918   6 floats  rotation vector (x y z, radians) and
//                           translation (x y z), main to auxiliary
//
// Plain constants and the field table; thread-safe.
#pragma once

#include <cstddef>

#include "calibration/format_fields.h"

namespace zq {

struct ZeftCaliData {
  static constexpr size_t kSize = 3946;

  // A camera block: ten floats in this order.
  enum CameraValue { kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4, kP1, kP2, kCameraValues };

  // Slots of the value record.
  static constexpr int kMainSlot = 0;
  static constexpr int kAuxSlot = kMainSlot + kCameraValues;
  static constexpr int kRotationSlot = kAuxSlot + kCameraValues;  // 3 floats
  static constexpr int kTranslationSlot = kRotationSlot + 3;      // 3 floats
  static constexpr int kValueCount = kTranslationSlot + 3;

  using Values = FormatValues<kValueCount>;

  static constexpr size_t kMainOffset = 0x03F;
  static constexpr size_t kAuxOffset = 0x62C;
  static constexpr size_t kExtrinsicOffset = 0xF4E;

  static constexpr FormatField kFields[] = {
      {kMainOffset, FormatField::Type::kF32, kCameraValues, kMainSlot},
      {kAuxOffset, FormatField::Type::kF32, kCameraValues, kAuxSlot},
      {kExtrinsicOffset, FormatField::Type::kF32, 6, kRotationSlot},
  };
};

static_assert(FormatFieldsFit<ZeftCaliData::Values>(ZeftCaliData::kFields, ZeftCaliData::kSize),
              "the ZEFT fields lie inside the block, apart from one another");
static_assert(ZeftCaliData::kMainOffset == 63 && ZeftCaliData::kAuxOffset == 1580 &&
                  ZeftCaliData::kExtrinsicOffset == 3918,
              "the three runs of the ZEFT block");
static_assert(FormatFieldsEnd(ZeftCaliData::kFields) == 3942,
              "four unread bytes end the ZEFT block");

}  // namespace zq
