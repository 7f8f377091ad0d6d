// Extraction settings of the customer offset-table calibration format
// (calibration data format 4): where the main, auxiliary and extrinsic blocks
// sit in the caller's bytes, the calibrated image sizes and crops, and whether
// the origin is the image centre.
//
// Plain data (48 bytes), all zero in a fresh record. Not thread-safe.
#pragma once

#include <cstdint>

namespace zq {

struct CaliExtractParams {
  int32_t main_addr_offset = 0;
  int32_t aux_addr_offset = 0;
  int32_t extrinsic_addr_offset = 0;
  int32_t main_size[2] = {0, 0};  // width, height
  int32_t aux_size[2] = {0, 0};
  int32_t main_crop_size[2] = {0, 0};
  int32_t aux_crop_size[2] = {0, 0};
  uint8_t exchange_origin_center = 0;
};

static_assert(sizeof(CaliExtractParams) == 48, "CaliExtractParams is 48 bytes");

}  // namespace zq
