// Code tables of the packed configuration buffer: data types, platforms and
// sdks by index and by code. Every lookup goes by the rows of its table.
// Plain functions over constant tables; thread-safe.
#pragma once

#include <cstdint>

namespace zq {
namespace mecp {

// Index 24 (no type) and every index without a row answer 0x0400.
uint16_t DataTypeCodeOfIndex(int32_t index);

// Indexes 0..3 are MTK, QCOM, SAMSUNG and HISILICON; 4 stands for none.
constexpr int32_t kPlatformNone = 4;
uint16_t PlatformCodeOfIndex(int32_t index);  // 0x0100 without a row
int32_t PlatformIndexOfCode(uint16_t code);   // kPlatformNone without a row
// "MTK", "QCOM", "SAMSUNG", "HISILICON"; "UNKNOWN" for any other index.
const char* PlatformNameOfIndex(int32_t index);

constexpr int32_t kSdkNone = 17;
uint16_t SdkCodeOfIndex(int32_t index);  // 0x0200 without a row
int32_t SdkIndexOfCode(uint16_t code);   // kSdkNone without a row

}  // namespace mecp
}  // namespace zq
