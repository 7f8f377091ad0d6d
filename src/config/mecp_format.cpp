/*
 * Cuts the text of a fixed-width field at its first zero byte, or takes the full width when there
 * is none.
 */
#include "config/mecp_format.h"

#include <cstring>

namespace zq {
namespace mecp {

std::string FieldText(const uint8_t* field, size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const size_t length =
      zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : width;
  return std::string(reinterpret_cast<const char*>(field), length);
}

}  // namespace mecp
}  // namespace zq
