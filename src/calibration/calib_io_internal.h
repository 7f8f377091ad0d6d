// Shared pieces of the zq::CalibIO sources and the record field tables: the
// log tag and the integer rule of the packed record.
//
// Stateless and reentrant.
#pragma once

#include <cmath>
#include <cstdint>

namespace zq {
namespace internal {

constexpr char kCalibTag[] = "dc_common";

// True when `v` truncates to an int32.
inline bool FitsInt32(float v) {
  return std::isfinite(v) && static_cast<double>(v) > -2147483649.0 &&
         static_cast<double>(v) < 2147483648.0;
}

// The int rule of the layouts: truncation toward zero. Values that do not fit
// are refused before unpacking; 0 keeps the conversion defined should one get
// here anyway.
inline int32_t TruncToInt(float v) { return FitsInt32(v) ? static_cast<int32_t>(v) : 0; }

inline uint8_t TruncToId(float v) { return static_cast<uint8_t>(TruncToInt(v) & 0xFF); }

}  // namespace internal
}  // namespace zq
