// One named entry of a configuration wrapper; owned by the wrapper. Name and
// data are borrowed (normally from a BuiltinConfigEntry).
#pragma once

#include <cstdint>

struct ConfigEntry {
  const char* name;
  const void* data;
  int32_t size;         // stored size
  int32_t decodedSize;  // size of the plain text buffer
  bool encoded;         // data must be descrambled
};
