// Test helpers of the packed calibration record: records built from plain
// float tables (with any tag, checksum and cipher state) and calibration
// records with a distinct value in every field.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <opencv2/calib3d.hpp>

#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/ours_cali_data.h"

namespace zqtest {

// Converts between plain float tables and the packed byte record, so a test can put a value at a
// known float index and see what the converter makes of it. BuildRecord serialises both float
// blocks, sums the data block while it is still plain, enciphers when the tag asks for it and
// places the parts at the offsets of OursCaliData; OpenRecord runs the same path backwards.
// StoredChecksum reads the stored sum, which OpenRecord neither checks nor returns.
// TypicalFullRecord supplies floats for the first path, while DistinctCaliParams starts from the
// other side with a filled CCaliParams.
struct PlainRecord {
  // 93 floats of 4 bytes make the 372-byte data block, the only part the checksum covers.
  std::array<float, 93> data{};
  // Nine floats, 36 bytes: enciphered like the data block but outside the checksum.
  std::array<float, 9> extra{};
  std::string tag = "1x201911";  // up to 8 characters, zero-filled
  uint8_t terminator = 0;
};

// The 419 bytes of `plain`: the checksum of the plain data block (or
// `checksum`), both blocks enciphered when the tag starts with "1x".
inline zq::OursCaliData BuildRecord(const PlainRecord& plain,
                                    std::optional<uint16_t> checksum = std::nullopt) {
  using zq::OursCaliData;
  OursCaliData record{};
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  zq::CalibIO::StoreFloats(plain.data.data(), data, OursCaliData::kDataFloats);
  zq::CalibIO::StoreFloats(plain.extra.data(), extra, OursCaliData::kExtraFloats);
  // The sum must be taken before the cipher step, because the reader compares it with the plain
  // data. A passed value is stored even when it is wrong, 0 included, which is how a test forces a
  // mismatch.
  const uint16_t sum =
      checksum ? *checksum : zq::CalibIO::CaliChecksum(data, static_cast<int>(sizeof(data)));
  char tag[OursCaliData::kTagChars] = {};
  // A longer tag is cut to the array size and a shorter one leaves zeros behind it. A full tag has
  // no closing zero inside the array.
  std::memcpy(tag, plain.tag.data(), std::min(plain.tag.size(), sizeof(tag)));
  if (zq::CalibIO::IsCipheredTag(tag)) {
    zq::CalibIO::CipherCaliData(data, data, static_cast<int>(sizeof(data)));
    // The keystream starts again for this block; running both blocks through one stream would give
    // bytes the reader cannot open.
    zq::CalibIO::CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));
  }
  std::memcpy(record.bytes + OursCaliData::kDataOffset, data, sizeof(data));
  // Low byte first: a sum of 29324 (0x728C) is stored as 0x8C, then 0x72.
  record.bytes[OursCaliData::kChecksumOffset] = static_cast<uint8_t>(sum & 0xFF);
  record.bytes[OursCaliData::kChecksumOffset + 1] = static_cast<uint8_t>(sum >> 8);
  std::memcpy(record.bytes + OursCaliData::kTagOffset, tag, sizeof(tag));
  record.bytes[OursCaliData::kTerminatorOffset] = plain.terminator;
  std::memcpy(record.bytes + OursCaliData::kExtraOffset, extra, sizeof(extra));
  return record;
}

// The plain floats of a record (deciphered when tagged "1x").
inline PlainRecord OpenRecord(const zq::OursCaliData& record) {
  using zq::OursCaliData;
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  std::memcpy(data, record.bytes + OursCaliData::kDataOffset, sizeof(data));
  std::memcpy(extra, record.bytes + OursCaliData::kExtraOffset, sizeof(extra));
  const char* tag = reinterpret_cast<const char*>(record.bytes + OursCaliData::kTagOffset);
  if (zq::CalibIO::IsCipheredTag(tag)) {
    // RC4 is its own inverse, so the enciphering call also deciphers. It works on the local copies
    // and leaves the record as it was.
    zq::CalibIO::CipherCaliData(data, data, static_cast<int>(sizeof(data)));
    zq::CalibIO::CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));
  }
  PlainRecord plain;
  zq::CalibIO::LoadFloats(data, plain.data.data(), OursCaliData::kDataFloats);
  zq::CalibIO::LoadFloats(extra, plain.extra.data(), OursCaliData::kExtraFloats);
  // Stops at the first zero or at the tag's full width, since a full tag carries no zero of its
  // own.
  plain.tag.assign(tag, strnlen(tag, OursCaliData::kTagChars));
  plain.terminator = record.bytes[OursCaliData::kTerminatorOffset];
  return plain;
}

inline uint16_t StoredChecksum(const zq::OursCaliData& record) {
  // The bytes widen to int before the shift, so the high byte is not lost.
  return static_cast<uint16_t>(record.bytes[zq::OursCaliData::kChecksumOffset] |
                               (record.bytes[zq::OursCaliData::kChecksumOffset + 1] << 8));
}

// A plausible full-matrix record of a calibrated 4000 x 3000 / 1600 x 1200
// pair (projection residual 0.4, generation-239 tail).
inline PlainRecord TypicalFullRecord() {
  PlainRecord r;
  const float kMain[9] = {3150.f, 0.f, 2001.5f, 0.f, 3151.f, 1498.25f, 0.f, 0.f, 1.f};
  const float kAux[9] = {1260.f, 0.f, 801.f, 0.f, 1259.5f, 598.5f, 0.f, 0.f, 1.f};
  for (int k = 0; k < 9; ++k) {
    // The 3150 that lands in float 0 also selects the layout: it rounds to a value outside 2..9,
    // so the reader takes the full-matrix one.
    r.data[k] = kMain[k];
    r.data[9 + k] = kAux[k];
  }
  for (int k = 0; k < 8; ++k) {
    r.data[18 + k] = 0.01f * static_cast<float>(k + 1);
    r.data[26 + k] = -0.02f * static_cast<float>(k + 1);
  }
  const float kRot[9] = {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
  for (int k = 0; k < 9; ++k) r.data[34 + k] = kRot[k];
  r.data[43] = -11.9f;
  r.data[44] = 0.2f;
  r.data[45] = 0.1f;
  r.data[46] = 0.4f;   // projection residual
  r.data[47] = 0.f;    // after sales
  r.data[53] = 3.56f;  // FOCUS_MAIN
  r.data[54] = 0.00112f;
  r.data[55] = 3.f;
  r.data[56] = 12.f;
  r.data[57] = 4000.f;
  r.data[58] = 3000.f;
  r.data[59] = 2.2f;
  r.data[60] = 0.00175f;
  r.data[61] = 3.f;
  r.data[62] = 12.f;
  r.data[63] = 1600.f;
  r.data[64] = 1200.f;
  r.data[65] = 12.f;
  r.data[84] = 0.f;  // module id
  r.data[89] = 90.f;
  return r;
}

// A calibration record with a distinct, exactly representable value in every
// field (BOARD_TYPE as given).
inline CCaliParams DistinctCaliParams(int boardType) {
  CCaliParams p;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Element (1, 2) becomes 1012 here and 512 in k_aux, so a swapped row, column or camera
      // shows up as a wrong number.
      p.k_main.at<float>(r, c) = 1000.f + 10.f * r + c;
      p.k_aux.at<float>(r, c) = 500.f + 10.f * r + c;
    }
  }
  for (int k = 0; k < 8; ++k) {
    p.d_main.at<float>(k) = 0.125f * (k + 1);
    p.d_aux.at<float>(k) = -0.0625f * (k + 1);
  }
  // A rotation of 0.1 rad about z, exactly the matrix of its vector.
  cv::Mat rvec = (cv::Mat_<float>(3, 1) << 0.f, 0.f, 0.1f);
  cv::Mat rot;
  cv::Rodrigues(rvec, rot);
  // Rodrigues gives a 3 x 3 matrix of the input's float type, so r_main_aux stays readable with
  // at<float>.
  rot.copyTo(p.r_main_aux);
  p.t_main_aux.at<float>(0) = -12.5f;
  p.t_main_aux.at<float>(1) = 0.25f;
  p.t_main_aux.at<float>(2) = -0.75f;
  for (int k = 0; k < CCaliParams::kQualityCount; ++k) p.quality[k] = 0.5f + 0.25f * k;
  // Replaces the 1.0 set by the loop. This is the projection residual, which the full-matrix
  // reader accepts only from 0 to 2.
  p.quality[2] = 0.375f;
  p.rotation = 270;

  zq::ModuleParams& m = p.module_params;
  m.MODULE_SUPPLIER_ID = 12;
  // Upper case and within 12 characters, so the name survives the float encoding unchanged.
  m.MODULE_NAME = "MOD_A1";
  m.MODULE_DIRCTION = 1;
  m.FOCUS_MAIN = 3.5f;
  m.CCD_MAIN = 0.00125f;
  m.ORDER_MAIN = 4;
  m.SHARP_MAIN = 10.5f;
  m.IMG_WID_MAIN = 4000;
  m.IMG_HEI_MAIN = 3000;
  m.FOCUS_AUX = 2.25f;
  m.CCD_AUX = 0.00175f;
  m.ORDER_AUX = 5;
  m.SHARP_AUX = 9.5f;
  m.IMG_WID_AUX = 1600;
  m.IMG_HEI_AUX = 1200;
  m.BASELINE_X = 11.5f;
  m.BASELINE_Y = -0.5f;
  m.BASELINE_Z = 0.25f;

  zq::CalibBoardParams& b = p.board_params;
  b.BOARD_TYPE = boardType;
  b.BOARD_LEN = 20.5f;
  b.BOARD_COL = 19;
  b.BOARD_ROW = 27;
  b.CALIB_DIST = 450.5f;
  b.CALIB_IMG_WID = 3000;
  b.CALIB_IMG_HEI = 4000;
  b.SPACE_A = 1.5f;
  b.SPACE_B = 2.5f;
  b.SPACE_C = 3.5f;

  zq::CalibControlParams& c = p.control_params;
  // Must stay below 9, or the full-matrix reader skips the scalars that follow it.
  c.after_sales = 1;
  c.ROTATION_FLAG = 2;
  c.SPACE_D = 7;
  c.CALIB_IMG_SIZE_FLAG = 1;
  c.INPUT_CALIB_IMG_WID_MAIN = 4001;
  c.INPUT_CALIB_IMG_HEI_MAIN = 3001;
  c.INPUT_CALIB_IMG_WID_AUX = 1601;
  c.INPUT_CALIB_IMG_HEI_AUX = 1201;
  c.CALIB_CROP_FLAG = -1;
  c.CROP_IMG_WID_MAIN = 3800;
  c.CROP_IMG_HEI_MAIN = 2850;
  c.CROP_IMG_WID_AUX = 1500;
  c.CROP_IMG_HEI_AUX = 1124;
  c.OPTICAL_ANGLE = 2.5f;
  c.BLIND_AREAS = 0.125f;
  c.OC_SHIFT = 150.5f;
  c.PHONE_SLANT_ANGLE = 4.5f;
  c.PROJECT_RESID = 0.75f;
  c.DIST_RANGE = 55.5f;
  c.LINEAR_CONTROL = 0.25f;
  c.LINE_POLAR_CONTROL = 0.5f;
  c.reserved = 6.5f;
  c.BOARD_RATIO_CONTROL = 0.375f;
  return p;
}

}  // namespace zqtest
