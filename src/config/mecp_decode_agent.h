// Decode agent of the packed configuration buffer: owns one MecpDecode,
// remembers whether a decode succeeded, and answers entry texts, the head
// information and the label list of a data type.
//
// Copies of an agent share the decoder (two shared counts, zq::AtomicInc /
// zq::AtomicDec). Not thread-safe: Decode must not overlap any other use;
// MecpHelper serialises its agent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/mecp_buffer.h"

class MecpDecode;

// The head information of a decoded buffer.
struct MecpHeadInfo {
  int32_t platform;    // platform index of the INFO platform code
  int32_t sdk;         // sdk index of the INFO sdk code
  uint32_t buildTime;  // INFO build time
  char commitId[9];    // INFO fields copied whole (not terminated when full)
  char model[10];
  char chipset[15];
  char manufacturer[15];
  char version[4];  // "%d.%d" of the VER numbers, cut to 3 characters
};

// One entry of a label list.
struct MecpLabel {
  uint16_t type;         // data-type code
  std::string name;      // entry name
  std::string reserved;  // always empty
};

namespace zq {
namespace mecp {

class MecpDecodeAgent {
 public:
  MecpDecodeAgent();
  ~MecpDecodeAgent();
  MecpDecodeAgent(const MecpDecodeAgent& other);
  MecpDecodeAgent& operator=(const MecpDecodeAgent& other);

  // Verifies and decodes the buffer; on failure the earlier table (and the
  // decoded flag an earlier success set) stays.
  bool Decode(const MecpBuffer* buffer);
  // Appends the text of `label` among the entries of type `index` (0..23) and
  // one zero byte to *out.
  bool GetData(const char* label, int32_t index, std::vector<char>* out) const;
  bool GetMecpHeadInfo(MecpHeadInfo* info) const;
  // Appends one label per entry of type `index`, in buffer order.
  bool GetLabelList(std::vector<MecpLabel>* out, int32_t index) const;

  struct Impl {
    int32_t count;
    MecpDecode* decode;  // owned
    bool decoded;        // set by a successful Decode, never cleared
  };

 private:
  void Release();

  int32_t* count_;  // agent copies sharing impl_
  Impl* impl_;      // null when it could not be allocated
};

}  // namespace mecp
}  // namespace zq
