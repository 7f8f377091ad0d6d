// The RAXO calibration format (calibration data format 3): exactly 768 bytes,
// little-endian, float64 matrices stored row by row and four int32 image
// sizes. The runs below are read; every other byte may hold anything.
//
//   offset   8  9 f64  main camera matrix
//   offset  80  8 f64  main distortion k1 k2 p1 p2 k3 k4 k5 k6
//   offset 312  9 f64  auxiliary camera matrix
//   offset 384  8 f64  auxiliary distortion
//   offset 616  9 f64  rotation matrix, main to auxiliary
//   offset 712  3 f64  translation, main to auxiliary
//   offset 736  4 i32  main width, main height, auxiliary width, height
//
// Plain constants and the field table; thread-safe.
#pragma once

#include <cstddef>

#include "calibration/format_fields.h"

namespace zq {

struct RaxoCaliData {
  static constexpr size_t kSize = 768;

  // Slots of the value record: floats, then ints.
  static constexpr int kMainKSlot = 0;
  static constexpr int kMainDSlot = kMainKSlot + 9;
  static constexpr int kAuxKSlot = kMainDSlot + 8;
  static constexpr int kAuxDSlot = kAuxKSlot + 9;
  static constexpr int kRotationSlot = kAuxDSlot + 8;
  static constexpr int kTranslationSlot = kRotationSlot + 9;
  static constexpr int kRealCount = kTranslationSlot + 3;
  enum SizeSlot { kMainWidth, kMainHeight, kAuxWidth, kAuxHeight, kSizeCount };

  using Values = FormatValues<kRealCount, kSizeCount>;

  static constexpr FormatField kFields[] = {
      {0x008, FormatField::Type::kF64, 9, kMainKSlot},
      {0x050, FormatField::Type::kF64, 8, kMainDSlot},
      {0x138, FormatField::Type::kF64, 9, kAuxKSlot},
      {0x180, FormatField::Type::kF64, 8, kAuxDSlot},
      {0x268, FormatField::Type::kF64, 9, kRotationSlot},
      {0x2C8, FormatField::Type::kF64, 3, kTranslationSlot},
      {0x2E0, FormatField::Type::kI32, kSizeCount, kMainWidth},
  };
};

static_assert(FormatFieldsFit<RaxoCaliData::Values>(RaxoCaliData::kFields, RaxoCaliData::kSize),
              "the RAXO fields lie inside the block, apart from one another");
static_assert(RaxoCaliData::kFields[0].offset == 8 && RaxoCaliData::kFields[2].offset == 312 &&
                  RaxoCaliData::kFields[4].offset == 616 && RaxoCaliData::kFields[6].offset == 736,
              "the matrices and sizes of the RAXO block");
static_assert(RaxoCaliData::kFields[0].offset + RaxoCaliData::kFields[0].bytes() ==
                      RaxoCaliData::kFields[1].offset &&
                  RaxoCaliData::kFields[5].offset + RaxoCaliData::kFields[5].bytes() ==
                      RaxoCaliData::kFields[6].offset,
              "each distortion vector follows its camera matrix, the sizes the translation");
static_assert(FormatFieldsEnd(RaxoCaliData::kFields) == 752,
              "sixteen unread bytes end the RAXO block");

}  // namespace zq
