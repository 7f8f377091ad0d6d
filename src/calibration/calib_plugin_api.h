// Binary interface of the calibration plug-in library
// "libzyr_dc_plugin_kovani_v2.so": a separate shared library, opened at run
// time, that converts a calibration format only it understands into a
// CCaliParams.
//
// The library exports one unmangled function,
//   bool zyr_calib_get_apis_lite(void* table, int tableSize, const char* version);
// which fills a zq::CalibPluginApi when tableSize is 24 and version is
// "1.0.0". The converter then runs as create, convert, release on a handle
// slot that the plug-in fills and empties.
//
// The plug-in reads the caller's zq::ModuleParams and writes the CCaliParams
// in place, so both sides must share the system's matrix and string layouts
// (calibration/cali_params.h, calibration/module_params.h). The size fields
// carry the byte sizes of those records as this build lays them out: 96 and
// 896 bytes on the Android target (24-byte std::string, 96-byte cv::Mat).
#pragma once

#include <cstdint>

class CCaliParams;

namespace zq {

struct ModuleParams;

// Input of convert (32 bytes).
struct CalibPluginInput {
  const uint8_t* data;         // the calibration bytes
  int32_t size;                // their count
  int32_t reserved0;           // padding
  const ModuleParams* module;  // the caller's module record
  int32_t module_size;         // sizeof(ModuleParams)
  int32_t reserved1;           // padding
};

// Output of convert (16 bytes).
struct CalibPluginOutput {
  CCaliParams* calibration;  // the record to fill in place
  int32_t calibration_size;  // sizeof(CCaliParams)
  int32_t reserved;          // padding
};

// The function table, three entries in this order. The results of create and
// release are not used.
struct CalibPluginApi {
  int (*create)(void** handle);
  int (*release)(void** handle);
  bool (*convert)(void** handle, const CalibPluginInput* input, CalibPluginOutput* output);
};

using CalibPluginGetApis = bool (*)(void* table, int tableSize, const char* version);

// Symbol, table size and version text of the entry point.
constexpr char kCalibPluginEntry[] = "zyr_calib_get_apis_lite";
constexpr int kCalibPluginTableSize = 24;
constexpr char kCalibPluginVersion[] = "1.0.0";

static_assert(sizeof(void*) != 8 || sizeof(CalibPluginInput) == 32,
              "the plug-in input record has 32 bytes");
static_assert(sizeof(void*) != 8 || sizeof(CalibPluginOutput) == 16,
              "the plug-in output record has 16 bytes");
static_assert(sizeof(void*) != 8 || sizeof(CalibPluginApi) == kCalibPluginTableSize,
              "the plug-in table has three entries");

}  // namespace zq
