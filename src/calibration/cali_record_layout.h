// zq::CaliRecordLayout: the field tables of the packed calibration record
// (zq::OursCaliData). A table says, for every field of a CCaliParams that a
// block carries, from which float on and in how many floats it stands and how
// it is converted. Packing and unpacking walk the same table, so a field is
// placed once for both directions; the value checks of an unpacking are
// derived from it too. One layout per record layout: the full-matrix layout
// and the compact layout, each with a table of the data block (93 floats) and
// one of the extra block (9 floats).
//
// The full-matrix layout reads parts of its data block only under conditions
// (see CaliRecordField::Part); the compact layout reads everything at once.
//
// The tables are constant: thread-safe. Walks touch only the given record.
#pragma once

#include <cstddef>
#include <cstdint>

class CCaliParams;

namespace zq {

struct CaliRecordField {
  // When a field of the full-matrix layout is read (the compact layout's
  // fields are all kAlways).
  enum Part : uint8_t {
    kAlways = 1 << 0,
    kResidual = 1 << 1,    // float 46: read once found within 0..2
    kTail = 1 << 2,        // floats 47..83: read while after_sales is 8 or less
    kModuleTail = 1 << 3,  // floats 84..89 of generation 239 on; the tail written
    kLegacyTail = 1 << 4,  // float 84 of earlier generations; never written
  };
  // How the floats hold the field.
  enum class Kind : uint8_t {
    kFloat,           // a float field or matrix elements, as they are
    kInt,             // an int field: truncated toward zero when read
    kModuleId,        // MODULE_SUPPLIER_ID: the low eight bits of the truncation
    kModuleName,      // MODULE_NAME in four floats of three characters
    kRotationVector,  // r_main_aux as its rotation vector (three floats)
    kSplitPair,       // two quality values joined into one float
  };

  int at;     // first float in the block
  int width;  // floats
  Part part;
  Kind kind;
  // Writes the field's floats from `src`; false when the field cannot be
  // expressed (a rotation matrix that the vector conversion refuses).
  bool (*pack)(const CCaliParams& src, float* out);
  // Sets the field from its floats; false when they are refused.
  bool (*unpack)(const float* in, CCaliParams* dst);

  // Each float must fit an int32 before it is read (it fills an integer).
  bool integral() const {
    return kind == Kind::kInt || kind == Kind::kModuleId || kind == Kind::kModuleName;
  }
};

// The fields of one block, in float order.
class CaliFieldTable {
 public:
  template <size_t N>
  constexpr CaliFieldTable(const CaliRecordField (&fields)[N]) : begin_(fields), end_(fields + N) {}

  const CaliRecordField* begin() const { return begin_; }
  const CaliRecordField* end() const { return end_; }

  // `parts` is a mask of CaliRecordField::Part. The walks handle the fields
  // of those parts in table order and stop at the first refusal.
  bool Pack(unsigned parts, const CCaliParams& src, float* block) const;
  bool Unpack(unsigned parts, const float* block, CCaliParams* dst) const;
  // True when every float that the parts read is finite and, for integral
  // fields, fits an int32 (the value check before an unpacking).
  bool Fits(unsigned parts, const float* block) const;

 private:
  const CaliRecordField* begin_;
  const CaliRecordField* end_;
};

struct CaliRecordLayout {
  // Full-matrix floats that steer the unpacking.
  static constexpr int kResidualFloat = 46;
  static constexpr int kAfterSalesFloat = 47;
  // The parts a full-matrix record is written with.
  static constexpr unsigned kWrittenParts = CaliRecordField::kAlways | CaliRecordField::kResidual |
                                            CaliRecordField::kTail | CaliRecordField::kModuleTail;
  static constexpr unsigned kAllParts = kWrittenParts | CaliRecordField::kLegacyTail;

  static const CaliRecordLayout& FullMatrix();
  static const CaliRecordLayout& Compact();

  CaliFieldTable data;   // 93 floats
  CaliFieldTable extra;  // 9 floats
};

}  // namespace zq
