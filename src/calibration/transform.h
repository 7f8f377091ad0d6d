// Transform: the converters of calibration data into and out of CCaliParams.
// One header; the sources are split by format (transform_ours.cpp: the
// system's packed calibration record, zq::OursCaliData), each format's bytes
// read through zq::ByteReader.
//
// Stateless: static operations returning bool; construction and destruction
// do nothing. Reentrant; two threads must not convert into the same record at
// once. Messages go to the log under the tag "dc_common".
#pragma once

#include "calibration/ours_cali_data.h"

class CCaliParams;

namespace zq {
struct GoldenParams;
struct ModuleParams;
}  // namespace zq

class Transform {
 public:
  Transform() = default;
  ~Transform() = default;

  // Packed record -> `dst`. The record is only read; a record tagged "1x..." is
  // deciphered first. A record of initial numbers only is refused unless
  // `acceptInitial` is set; checksum and value ranges are checked before `dst`
  // is touched.
  static bool CvtOursToCCaliParams(const zq::OursCaliData* record, CCaliParams* dst,
                                   bool acceptInitial);
  // `src` -> packed record tagged "1x201911" with both blocks enciphered.
  static bool CvtCCaliParamsToOurs(const CCaliParams* src, zq::OursCaliData* record,
                                   bool acceptInitial);

  // ---- Nominal and golden calibration (transform_nominal.cpp) ---------------------

  // A complete nominal calibration from the module record: focal length over
  // pixel size, principal points at the image centres, no distortion, identity
  // rotation, the baseline as translation; tagged "0x000000".
  static bool CvtModuleToCCaliParams(const zq::ModuleParams* module, CCaliParams* cali);
  // The golden intrinsics and distortion of both cameras into the existing
  // matrices of `cali` (skew and last rows kept), identity rotation, module
  // baseline; marks the record after-sales (1). The version tag is kept.
  static bool CvtGoldenToCCaliParams(const zq::ModuleParams* module, const zq::GoldenParams* golden,
                                     CCaliParams* cali);
};
