/*
 * Translates between small table indexes and the 16-bit codes of the packed buffer by plain array
 * lookup. A row's position is its index, so reordering or inserting rows changes the meaning of
 * indexes. Unknown input falls back to the table's "none" entry in either direction.
 */
#include "config/mecp_code_tables.h"

#include <cstddef>

namespace zq {
namespace mecp {
namespace {

constexpr uint16_t kDataTypeCodes[] = {
    0x0401, 0x0411, 0x0412, 0x0403, 0x0402, 0x0404, 0x0405, 0x0406,  // 0..7
    0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x040D, 0x040F,  // 8..15
    0x0410, 0x040E, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,  // 16..23
    0x0400,                                                          // 24: none
};

constexpr uint16_t kPlatformCodes[] = {0x0101, 0x0102, 0x0103, 0x0104, 0x0100};
constexpr const char* kPlatformNames[] = {"MTK", "QCOM", "SAMSUNG", "HISILICON"};

// Index 10 is 0x020C, 11 is 0x020D and 12 is 0x020B.
constexpr uint16_t kSdkCodes[] = {
    0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209,
    0x020A, 0x020C, 0x020D, 0x020B, 0x020E, 0x020F, 0x0210, 0x0211, 0x0200,
};

template <size_t N>
bool InTable(int32_t index, const uint16_t (&)[N]) {
  // N comes from the array type, so the bound follows the table when rows are added.
  return index >= 0 && static_cast<size_t>(index) < N;
}

template <size_t N>
int32_t IndexOf(const uint16_t (&table)[N], uint16_t code, int32_t none) {
  // A search is needed because codes do not rise with the index: sdk code 0x020B is found at 12,
  // while 0x020C is at 10.
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == code) return static_cast<int32_t>(i);
  }
  return none;
}

}  // namespace

uint16_t DataTypeCodeOfIndex(int32_t index) {
  return InTable(index, kDataTypeCodes) ? kDataTypeCodes[index] : 0x0400;
}

uint16_t PlatformCodeOfIndex(int32_t index) {
  return InTable(index, kPlatformCodes) ? kPlatformCodes[index] : 0x0100;
}

int32_t PlatformIndexOfCode(uint16_t code) { return IndexOf(kPlatformCodes, code, kPlatformNone); }

const char* PlatformNameOfIndex(int32_t index) {
  // The name table has four rows, one fewer than the codes, so index 4 must be stopped here.
  if (index >= 0 && index < kPlatformNone) return kPlatformNames[index];
  return "UNKNOWN";
}

uint16_t SdkCodeOfIndex(int32_t index) {
  return InTable(index, kSdkCodes) ? kSdkCodes[index] : 0x0200;
}

int32_t SdkIndexOfCode(uint16_t code) { return IndexOf(kSdkCodes, code, kSdkNone); }

}  // namespace mecp
}  // namespace zq
