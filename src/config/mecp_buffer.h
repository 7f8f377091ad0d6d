// The packed configuration buffer as a caller hands it in; borrowed for the
// duration of the call that receives it.
#pragma once

#include <cstdint>

struct MecpBuffer {
  const uint8_t* data;
  int32_t size;
};
