// zq::DocField: one key of a section of the camera parameter document and the
// field of record R that it fills, with the document's number rule. A
// section reader walks a table of them (ReadDocFields), so each key is named
// once, next to its field.
//
// Number rules: int keys read the document's integer; float keys narrow the
// document's double (saturating beyond the float range); the two truncating
// int rules go through a float or straight from the double; an id keeps the
// low eight bits of the integer; a text key falls back to its stand-in when
// absent. A missing number reads as the parser's stand-in (see
// config/json_parser.h).
//
// Tables are constant: thread-safe. A walk writes only the given record.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/json_parser.h"

struct cJSON;

namespace zq {

// A document number narrowed the way the system reads it; values beyond the
// float range saturate instead of being undefined.
inline float NarrowToFloat(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// Truncation toward zero, saturating at the int32 range; NaN reads 0.
inline int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <class R>
struct DocField {
  enum class Rule : uint8_t {
    kInt,          // the integer
    kFloat,        // the double, narrowed
    kIntViaFloat,  // the double narrowed, then truncated
    kIntOfDouble,  // the double, truncated
    kId,           // the integer's low eight bits
    kText,         // the string, or `fallback` when absent
  };

  const char* key;
  Rule rule;
  int32_t R::*integer = nullptr;
  float R::*real = nullptr;
  uint8_t R::*id = nullptr;
  std::string R::*text = nullptr;
  const char* fallback = nullptr;
};

template <class R>
constexpr DocField<R> DocKey(const char* key, int32_t R::*field) {
  return {key, DocField<R>::Rule::kInt, field};
}
template <class R>
constexpr DocField<R> DocKey(const char* key, float R::*field) {
  return {key, DocField<R>::Rule::kFloat, nullptr, field};
}
template <class R>
constexpr DocField<R> DocKey(const char* key, uint8_t R::*field) {
  return {key, DocField<R>::Rule::kId, nullptr, nullptr, field};
}
template <class R>
constexpr DocField<R> DocKey(const char* key, std::string R::*field, const char* fallback) {
  return {key, DocField<R>::Rule::kText, nullptr, nullptr, nullptr, field, fallback};
}
template <class R>
constexpr DocField<R> DocKeyViaFloat(const char* key, int32_t R::*field) {
  return {key, DocField<R>::Rule::kIntViaFloat, field};
}
template <class R>
constexpr DocField<R> DocKeyOfDouble(const char* key, int32_t R::*field) {
  return {key, DocField<R>::Rule::kIntOfDouble, field};
}

// Reads every key of the table from `section` into `out`, in table order.
template <class R, size_t N>
void ReadDocFields(const JsonParser& p, const cJSON* section, const DocField<R> (&table)[N],
                   R* out) {
  using Rule = typename DocField<R>::Rule;
  for (const DocField<R>& f : table) {
    switch (f.rule) {
      case Rule::kInt:
        out->*f.integer = p.GetInt(section, f.key);
        break;
      case Rule::kFloat:
        out->*f.real = NarrowToFloat(p.GetDouble(section, f.key));
        break;
      case Rule::kIntViaFloat:
        out->*f.integer = TruncToInt32(NarrowToFloat(p.GetDouble(section, f.key)));
        break;
      case Rule::kIntOfDouble:
        out->*f.integer = TruncToInt32(p.GetDouble(section, f.key));
        break;
      case Rule::kId:
        out->*f.id = static_cast<uint8_t>(p.GetInt(section, f.key) & 0xFF);
        break;
      case Rule::kText: {
        const char* value = p.GetString(section, f.key);
        out->*f.text = value != nullptr ? value : f.fallback;
        break;
      }
    }
  }
}

// True when no two entries share a key or fill the same field (a check for
// static_assert next to a table).
template <class R, size_t N>
constexpr bool DocFieldsDistinct(const DocField<R> (&table)[N]) {
  auto sameKey = [](const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return *a == *b;
  };
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      const DocField<R>& a = table[i];
      const DocField<R>& b = table[j];
      if (sameKey(a.key, b.key)) return false;
      if ((a.integer != nullptr && a.integer == b.integer) ||
          (a.real != nullptr && a.real == b.real) || (a.id != nullptr && a.id == b.id) ||
          (a.text != nullptr && a.text == b.text)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace zq
