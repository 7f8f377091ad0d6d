// Packed configuration buffers carrying a real-time document, for the server
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/mecp_buffer.h"
#include "support/mecp_writer.h"

namespace zqtest {

// A packed buffer whose real-time document selects the pipeline version.
inline std::vector<uint8_t> RtConfigBuffer(int rtdofVersion) {
  const std::string doc =
      "{\"Product\": \"P\", \"id\": \"t\", \"version\": \"1.0\", \"VUR_CONFIG\": "
      "{\"RTDOF_VERSION\": " +
      std::to_string(rtdofVersion) +
      ", \"KESTRIN_STAGE_RUN_MODE\": 1, \"DETECT_MODE\": 0, \"USE_ENV_CTRL_PAUSE\": 0, "
      "\"IMG_ROTATE_WITH_PHONE\": 0, \"OUTPUT_MASK\": 1}, \"ALGO_CONFIG\": {\"BLUR_VERSION\": 1}}";
  return MecpWithEntry(6, "rt_vur_config", doc);
}

inline MecpBuffer AsMecpBuffer(const std::vector<uint8_t>& bytes) {
  return MecpBuffer{bytes.data(), static_cast<int32_t>(bytes.size())};
}

}  // namespace zqtest
