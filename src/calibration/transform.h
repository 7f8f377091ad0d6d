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
};
