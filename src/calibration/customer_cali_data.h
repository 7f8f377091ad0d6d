// The customer offset-table calibration format (calibration data format 4):
// a byte area of any length, little-endian. The caller names three byte
// offsets inside it; each holds the int16 address of one block, which starts
// at byte 128 + address (an address may be negative).
//
//   camera block (main, auxiliary)  offset 23: 10 f32
//                                   fx fy cx cy k1 k2 k3 k4 p1 p2
//   extrinsic block                 offset 0: 6 f32
//                                   rotation vector x y z, translation x y z
//
// Every block and address is checked against the area before it is read.
// Plain constants and the field tables; thread-safe.
#pragma once

#include <cstddef>

#include "calibration/format_fields.h"

namespace zq {

struct CustomerCaliData {
  static constexpr int kAddressBase = 0x80;  // a block starts at base + address
  static constexpr size_t kAddressBytes = 2;

  enum CameraValue { kFx, kFy, kCx, kCy, kK1, kK2, kK3, kK4, kP1, kP2, kCameraValues };
  using CameraValues = FormatValues<kCameraValues>;
  static constexpr FormatField kCameraFields[] = {
      {0x17, FormatField::Type::kF32, kCameraValues, 0},
  };
  static constexpr size_t kCameraBlockBytes = 0x17 + 4 * kCameraValues;

  static constexpr int kRotationSlot = 0;
  static constexpr int kTranslationSlot = 3;
  using ExtrinsicValues = FormatValues<6>;
  static constexpr FormatField kExtrinsicFields[] = {
      {0, FormatField::Type::kF32, 6, kRotationSlot},
  };
  static constexpr size_t kExtrinsicBlockBytes = 24;
};

static_assert(FormatFieldsFit<CustomerCaliData::CameraValues>(CustomerCaliData::kCameraFields,
                                                              CustomerCaliData::kCameraBlockBytes),
              "the camera fields fill the end of the camera block");
static_assert(FormatFieldsEnd(CustomerCaliData::kCameraFields) ==
                  CustomerCaliData::kCameraBlockBytes,
              "the camera block ends with p2");
static_assert(CustomerCaliData::kCameraBlockBytes == 63, "main fx at 23, p2 at 59");
static_assert(FormatFieldsFit<CustomerCaliData::ExtrinsicValues>(
                  CustomerCaliData::kExtrinsicFields, CustomerCaliData::kExtrinsicBlockBytes),
              "the extrinsic fields fill the extrinsic block");
static_assert(FormatFieldsEnd(CustomerCaliData::kExtrinsicFields) ==
                  CustomerCaliData::kExtrinsicBlockBytes,
              "six floats, no more");

}  // namespace zq
