// zq::FormatField: one run of values in the bytes of another maker's
// calibration format (ZEFT, RAXO, the customer offset table) and the slots of
// a plain value record that it fills. A converter walks a table of them
// (ReadFormatFields), so every offset is written down once, next to the slot
// it fills, and checked at compile time (FormatFieldsFit) against the block
// size and against the other fields.
//
// Values are little-endian, stored without alignment: f32 and f64 become
// floats (f64 rounded to nearest, saturating), i32 stays an int. Reading goes through
// zq::ByteReader; a table that does not fit the bytes at hand reads nothing.
//
// Tables are constant: thread-safe. A walk writes only the given record.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/byte_reader.h"

namespace zq {

struct FormatField {
  enum class Type : uint8_t { kF32, kF64, kI32 };

  size_t offset;  // from the first byte of the block
  Type type;
  int count;  // values, one after the other
  int slot;   // first slot: of FormatValues::reals (f32, f64) or ::ints (i32)

  constexpr size_t width() const { return type == Type::kF64 ? 8 : 4; }
  constexpr size_t bytes() const { return static_cast<size_t>(count) * width(); }
  constexpr bool real() const { return type != Type::kI32; }
};

// An f64 as a float: rounded to nearest, saturating to infinity beyond the
// float range (NaN stays NaN).
inline float NarrowF64(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// The values of one block as a converter reads them.
template <int Reals, int Ints = 0>
struct FormatValues {
  static constexpr int kReals = Reals;
  static constexpr int kInts = Ints;
  float reals[Reals > 0 ? Reals : 1] = {};
  int32_t ints[Ints > 0 ? Ints : 1] = {};
};

// True when every field lies inside a block of `blockBytes`, no two fields
// share a byte or a slot, and every slot exists (for static_assert next to a
// table).
template <class V, size_t N>
constexpr bool FormatFieldsFit(const FormatField (&table)[N], size_t blockBytes) {
  for (size_t i = 0; i < N; ++i) {
    const FormatField& a = table[i];
    if (a.count < 1 || a.slot < 0) return false;
    if (a.offset > blockBytes || a.bytes() > blockBytes - a.offset) return false;
    if (a.slot + a.count > (a.real() ? V::kReals : V::kInts)) return false;
    for (size_t j = i + 1; j < N; ++j) {
      const FormatField& b = table[j];
      if (a.offset < b.offset + b.bytes() && b.offset < a.offset + a.bytes()) return false;
      if (a.real() == b.real() && a.slot < b.slot + b.count && b.slot < a.slot + a.count) {
        return false;
      }
    }
  }
  return true;
}

// The bytes one block of the table spans: the end of its last field.
template <size_t N>
constexpr size_t FormatFieldsEnd(const FormatField (&table)[N]) {
  size_t end = 0;
  for (size_t i = 0; i < N; ++i) {
    const size_t e = table[i].offset + table[i].bytes();
    if (e > end) end = e;
  }
  return end;
}

// Reads every field of the table from the block that `block` spans (its
// first byte is offset 0) into `out`. False, with `out` untouched, when a
// field runs past the end of the block.
template <class V, size_t N>
bool ReadFormatFields(const ByteReader& block, const FormatField (&table)[N], V* out) {
  V values = *out;
  ByteReader in = block;
  for (const FormatField& f : table) {
    if (!in.Seek(f.offset)) return false;
    for (int k = 0; k < f.count; ++k) {
      switch (f.type) {
        case FormatField::Type::kF32:
          values.reals[f.slot + k] = in.ReadFloat();
          break;
        case FormatField::Type::kF64:
          values.reals[f.slot + k] = NarrowF64(in.ReadDouble());
          break;
        case FormatField::Type::kI32:
          values.ints[f.slot + k] = in.ReadI32();
          break;
      }
    }
  }
  if (in.overflowed()) return false;
  *out = values;
  return true;
}

}  // namespace zq
