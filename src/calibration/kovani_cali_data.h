// The Kovani calibration formats.
//
// zq::KovaniCaliData, the calibration record of Kovani phones: 288 bytes, 36
// little-endian IEEE-754 doubles, no header. The camera matrices refer to one
// calibration image size that the caller supplies (the same for both
// cameras); there is no skew.
//
//   double  byte  content
//   0       0     main fx            12      96    aux fx
//   1       8     main cx            13      104   aux cx
//   2       16    main fy            14      112   aux fy
//   3       24    main cy            15      120   aux cy
//   4..11   32    main k1 k2 p1 p2 k3 k4 k5 k6
//   16..23  128   aux k1 k2 p1 p2 k3 k4 k5 k6
//   24..32  192   rotation main -> aux, 3x3 row by row
//   33..35  264   translation main -> aux (tx, ty, tz)
//
// zq::KovaniResultData, the record handed back to Kovani software: 13 floats
// (calibration image width and height, quality elements 3, 5, 0, 1 and 6,
// the rotation vector and the translation from main to aux).
//
// zq::KovaniDistortTable: the lens distortion in percent at the normalised
// radii 0, 0.1, ..., 1.0 (radius 1 is half the image diagonal).
//
// Plain data and constants, no state: safe to share between threads. The
// record is only ever read through zq::ByteReader.
#pragma once

#include <cstddef>

namespace zq {

struct KovaniCaliData {
  static constexpr size_t kDoubles = 36;
  static constexpr size_t kSize = kDoubles * 8;

  // Indices of the doubles.
  static constexpr size_t kMainFx = 0;
  static constexpr size_t kMainCx = 1;
  static constexpr size_t kMainFy = 2;
  static constexpr size_t kMainCy = 3;
  static constexpr size_t kMainDistortion = 4;
  static constexpr size_t kAuxFx = 12;
  static constexpr size_t kAuxCx = 13;
  static constexpr size_t kAuxFy = 14;
  static constexpr size_t kAuxCy = 15;
  static constexpr size_t kAuxDistortion = 16;
  static constexpr size_t kRotation = 24;
  static constexpr size_t kTranslation = 33;
  static constexpr size_t kDistortionCount = 8;

  // Byte offsets of the blocks.
  static constexpr size_t kAuxOffset = 96;
  static constexpr size_t kRotationOffset = 192;
  static constexpr size_t kTranslationOffset = 264;

  // Plausibility of a record: focal lengths of at least this many pixels and
  // principal points at most this far from the image centre.
  static constexpr double kMinFocal = 10.0;
  static constexpr double kMaxCentreOffset = 500.0;

  double values[kDoubles];
};

static_assert(sizeof(KovaniCaliData) == KovaniCaliData::kSize, "the Kovani record has 288 bytes");
static_assert(KovaniCaliData::kMainDistortion == KovaniCaliData::kMainCy + 1 &&
                  KovaniCaliData::kAuxFx ==
                      KovaniCaliData::kMainDistortion + KovaniCaliData::kDistortionCount &&
                  KovaniCaliData::kAuxOffset == KovaniCaliData::kAuxFx * 8 &&
                  KovaniCaliData::kAuxDistortion == KovaniCaliData::kAuxCy + 1 &&
                  KovaniCaliData::kRotation ==
                      KovaniCaliData::kAuxDistortion + KovaniCaliData::kDistortionCount &&
                  KovaniCaliData::kRotationOffset == KovaniCaliData::kRotation * 8 &&
                  KovaniCaliData::kTranslation == KovaniCaliData::kRotation + 9 &&
                  KovaniCaliData::kTranslationOffset == KovaniCaliData::kTranslation * 8 &&
                  KovaniCaliData::kTranslation + 3 == KovaniCaliData::kDoubles,
              "the Kovani blocks follow one another");

struct KovaniResultData {
  static constexpr size_t kFloats = 13;
  static constexpr size_t kCalibWidth = 0;
  static constexpr size_t kCalibHeight = 1;
  static constexpr size_t kQuality = 2;  // quality elements 3, 5, 0, 1, 6
  static constexpr size_t kRotationVector = 7;
  static constexpr size_t kTranslation = 10;

  float values[kFloats];
};

static_assert(sizeof(KovaniResultData) == 13 * sizeof(float), "the Kovani result has 13 floats");
static_assert(KovaniResultData::kQuality + 5 == KovaniResultData::kRotationVector &&
                  KovaniResultData::kRotationVector + 3 == KovaniResultData::kTranslation &&
                  KovaniResultData::kTranslation + 3 == KovaniResultData::kFloats,
              "the Kovani result fields follow one another");

struct KovaniDistortTable {
  static constexpr int kEntries = 11;
  // The radii: 0 plus 0.1 added in single precision, entry by entry.
  static constexpr float kStep = 0.1f;
};

}  // namespace zq
