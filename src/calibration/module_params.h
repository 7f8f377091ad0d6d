// Camera module of a dual-camera pair: the record of the section
// "Module_Params" of the camera parameter document, also embedded in every
// calibration record.
//
// The byte layout is shared with the calibration plug-in library, which reads
// this record in place: uint8 id at 0, seven padding bytes, the name string at
// 8, then the 4-byte fields from 8 + sizeof(std::string) on (96 bytes with a
// 24-byte string). Keep the order and the types.
//
// Plain data, copied field by field (the name as a string copy). Not
// thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

struct ModuleParams {
  uint8_t MODULE_SUPPLIER_ID = 255;  // selects the module's built-in document
  std::string MODULE_NAME = "PHONE";
  int32_t MODULE_DIRCTION = 0;  // 0 or 1
  float FOCUS_MAIN = 0.1f;      // focal length, mm
  float CCD_MAIN = 0.001f;      // pixel size, mm
  int32_t ORDER_MAIN = 3;
  float SHARP_MAIN = 12.0f;
  int32_t IMG_WID_MAIN = 0;  // pixels
  int32_t IMG_HEI_MAIN = 0;
  float FOCUS_AUX = 0.1f;
  float CCD_AUX = 0.001f;
  int32_t ORDER_AUX = 3;
  float SHARP_AUX = 12.0f;
  int32_t IMG_WID_AUX = 0;
  int32_t IMG_HEI_AUX = 0;
  float BASELINE_X = 10.0f;
  float BASELINE_Y = 0.0f;
  float BASELINE_Z = 0.0f;
};

}  // namespace zq
