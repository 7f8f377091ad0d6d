// Converters of the system's packed calibration record.

#include "calibration/transform.h"

#include <cstring>

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/calib_io_internal.h"

namespace {

// Turns a packed calibration record into a CCaliParams and back, with OursCaliFields as the
// working form between the two. Reading splits the record, applies the tag cipher, rejects
// unusable contents and then unpacks. Writing packs first, sets the own tag, applies the same
// cipher and stores the bytes last. Failures are answered with false.
constexpr const char* kTag = zq::internal::kCalibTag;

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
  zq::ByteReader in(record->bytes, sizeof(record->bytes));
  zq::OursCaliFields fields;
  CalibIO::ReadRecord(in, &fields);  // a whole record: never short
  // Works in place on the fields, so the initial-value test, the checksum and the unpacking below
  // all see its result and must stay after it.
  CalibIO::ApplyTagCipher(&fields);
  if (CalibIO::IsAllInitial(fields.data) && !acceptInitial) {
    ZQ_LOGE(kTag, "[TF][%d] the cali memory all are init number.\n", __LINE__);
    return false;
  }
  const uint16_t stored = fields.checksum;
  // Covers fields.data alone; the extra bytes and the tag take no part in the sum.
  const uint16_t calc = CalibIO::CaliChecksum(fields.data, static_cast<int>(sizeof(fields.data)));
  if (calc != stored) {
    ZQ_LOGE(kTag, "[TF][%d] checksum [calc %d != cali %d].\n", __LINE__, calc, stored);
    return false;
  }
  if (!CalibIO::UnpackCaliData(dst, fields.data, fields.extra, fields.tag, stored)) {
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
  zq::OursCaliFields fields;
  {
    const CCaliParams copy(*src);
    // The checksum is filled in before the cipher runs, which matches the reader: it compares the
    // sum after its own cipher call.
    if (!CalibIO::PackCaliData(copy, fields.data, fields.extra, &fields.checksum)) return false;
  }
  if (CalibIO::IsAllInitial(fields.data) && !acceptInitial) {
    ZQ_LOGE(kTag, "[TF][%d] the cali memory all are init number.\n", __LINE__);
    return false;
  }
  // The tag has to be in place before ApplyTagCipher, which is given nothing but the fields.
  std::memcpy(fields.tag, OursCaliData::kOwnTag, OursCaliData::kTagChars);
  fields.tag[OursCaliData::kTagChars] = '\0';
  CalibIO::ApplyTagCipher(&fields);
  // The first write to the record, so every failure above leaves it unchanged.
  CalibIO::StoreRecord(fields, record->bytes);
  return true;
}
