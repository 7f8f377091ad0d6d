/*
 * Converts between the packed calibration record and CCaliParams through local block buffers,
 * leaving ciphering, checksum and field layout to CalibIO. Checksum and initial-number test apply
 * to plain bytes, so unpacking deciphers first and packing enciphers last. The two directions must
 * stay mirror images, or a packed record no longer unpacks.
 */
#include "calibration/transform.h"

#include <cstring>

#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"

namespace {

constexpr char kTag[] = "dc_common";

using zq::CalibIO;
using zq::OursCaliData;

}  // namespace

bool Transform::CvtOursToCCaliParams(const OursCaliData* record, CCaliParams* dst,
                                     bool acceptInitial) {
  if (record == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  if (dst == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  // Deciphering happens in place, so it runs on local copies and leaves the caller's record as it
  // was.
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  char tag[OursCaliData::kTagBytes];
  std::memcpy(data, record->bytes + OursCaliData::kDataOffset, sizeof(data));
  std::memcpy(extra, record->bytes + OursCaliData::kExtraOffset, sizeof(extra));
  std::memcpy(tag, record->bytes + OursCaliData::kTagOffset, sizeof(tag));
  // Low byte first, whatever the host's byte order: stored bytes 0x34 0x12 give 0x1234.
  const uint16_t stored =
      static_cast<uint16_t>(record->bytes[OursCaliData::kChecksumOffset] |
                            (record->bytes[OursCaliData::kChecksumOffset + 1] << 8));

  // The tag is stored in plain form, so it can be tested before anything is deciphered. RC4 undoes
  // itself, hence the same call as in packing, again once per block.
  if (CalibIO::IsCipheredTag(tag)) {
    CalibIO::CipherCaliData(data, data, static_cast<int>(sizeof(data)));
    CalibIO::CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));
  }
  if (CalibIO::IsAllInitial(data) && !acceptInitial) {
    ZQ_LOGE(kTag, "[TF][%d] the cali memory all are init number.\n", __LINE__);
    return false;
  }
  const uint16_t calc = CalibIO::CaliChecksum(data, static_cast<int>(sizeof(data)));
  if (calc != stored) {
    ZQ_LOGE(kTag, "[TF][%d] checksum [calc %d != cali %d].\n", __LINE__, calc, stored);
    return false;
  }
  if (!CalibIO::UnpackCaliData(dst, data, extra, tag, stored)) {
    ZQ_LOGE(kTag, "[TF][%d] data pointer to cali.\n", __LINE__);
    return false;
  }
  return true;
}

bool Transform::CvtCCaliParamsToOurs(const CCaliParams* src, OursCaliData* record,
                                     bool acceptInitial) {
  if (record == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] output data is nullptr!\n", __LINE__);
    return false;
  }
  if (src == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  uint16_t checksum = 0;
  {
    const CCaliParams copy(*src);
    if (!CalibIO::PackCaliData(copy, data, extra, &checksum)) return false;
  }
  // Has to come before the enciphering, which would hide the initial numbers.
  if (CalibIO::IsAllInitial(data) && !acceptInitial) {
    ZQ_LOGE(kTag, "[TF][%d] the cali memory all are init number.\n", __LINE__);
    return false;
  }
  CalibIO::CipherCaliData(data, data, static_cast<int>(sizeof(data)));
  CalibIO::CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));

  // The record is first written here, so every refusal above leaves it unchanged.
  uint8_t* out = record->bytes;
  std::memcpy(out + OursCaliData::kDataOffset, data, sizeof(data));
  out[OursCaliData::kChecksumOffset] = static_cast<uint8_t>(checksum & 0xFF);
  out[OursCaliData::kChecksumOffset + 1] = static_cast<uint8_t>(checksum >> 8);
  // Copies the eight characters only; the terminator at offset 382 is set separately. The leading
  // "1x" is what makes the unpacking side decipher.
  std::memcpy(out + OursCaliData::kTagOffset, OursCaliData::kOwnTag, OursCaliData::kTagChars);
  out[OursCaliData::kTerminatorOffset] = 0;
  std::memcpy(out + OursCaliData::kExtraOffset, extra, sizeof(extra));
  return true;
}
