// libFuzzer target: the packed configuration decoder and its front on
// arbitrary bytes. Every decoded entry is fetched back, through the decoder
// and through the front's fall-back, so that a table the decoder accepted is
// also read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/mecp_buffer.h"
#include "config/mecp_decode.h"
#include "config/mecp_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MecpDecode decode;
  if (decode.SetBuffer(data, size) && decode.DecodePacket()) {
    for (const auto& type : decode.context().map_data_) {
      for (const auto& entry : type.second) {
        std::vector<char> out;
        if (decode.GetData(type.first, entry.first.c_str(), &out) && out.back() != '\0') {
          __builtin_trap();
        }
      }
    }
  }

  if (size > 0x7FFFFFFF) return 0;
  MecpHelper helper;
  const MecpBuffer buffer{data, static_cast<int32_t>(size)};
  if (helper.SetData(&buffer)) {
    for (int32_t index = 0; index < 24; ++index) {
      bool isDefault = false;
      helper.GetData("absent label", index, &isDefault);
    }
    helper.GetPlatformName();
    helper.GetChipset();
  }
  return 0;
}
