// The packed calibration record: its four fields, the checks of an unpacking
// and the two layouts, which walk the field tables of
// calibration/cali_record_layout.h.

#include "calibration/calib_io.h"

#include <cmath>
#include <cstring>

#include "base/byte_reader.h"
#include "base/logging.h"
#include "calibration/cali_params.h"
#include "calibration/cali_record_layout.h"
#include "calibration/calib_io_internal.h"

namespace zq {
namespace {

using internal::FitsInt32;
using internal::TruncToInt;
using Part = CaliRecordField::Part;

// Moves a calibration record between its packed bytes, its four separate fields and a CCaliParams.
// A record is split by ReadRecord, deciphered in place by ApplyTagCipher when its tag calls for
// it, and then unpacked: shapes, checksum and value ranges are checked before the first float
// selects the compact or the full-matrix layout. Packing goes the other way and selects the layout
// by the board type. UnpackCaliData computes the checksum over the data block as it is passed in,
// so a ciphered block has to be deciphered first.
constexpr const char* kTag = internal::kCalibTag;

constexpr int kDataFloats = static_cast<int>(OursCaliData::kDataFloats);
constexpr int kExtraFloats = static_cast<int>(OursCaliData::kExtraFloats);
// The last after_sales value of a full-matrix record that carries its tail.
constexpr int kLastAfterSalesWithTail = 8;

// Matrices of a record must keep the shapes and the type of a fresh record:
// the layouts read and write them element by element.
bool IsFloatMat(const cv::Mat& m, int rows, int cols) {
  return m.dims == 2 && m.type() == CV_32FC1 && m.rows == rows && m.cols == cols;
}

// A row and a column are both accepted: 8 values may be 1x8 or 8x1, but not 2x4.
bool IsFloatVector(const cv::Mat& m, int count) {
  return m.dims == 2 && m.type() == CV_32FC1 && m.total() == static_cast<size_t>(count) &&
         (m.rows == 1 || m.cols == 1);
}

bool HasRecordShapes(const CCaliParams& p) {
  return IsFloatMat(p.k_main, 3, 3) && IsFloatMat(p.k_aux, 3, 3) && IsFloatVector(p.d_main, 8) &&
         IsFloatVector(p.d_aux, 8) && IsFloatMat(p.r_main_aux, 3, 3) &&
         IsFloatVector(p.t_main_aux, 3);
}

// Layout selector: float 0 rounded (0.5 added, truncated toward zero).
bool IsCompactSelector(float first) {
  // Floats from 1.5 up to but not including 9.5 select the compact layout: 1.5 becomes 2, while
  // 9.5 becomes 10 and selects the full-matrix one.
  const int32_t board = TruncToInt(first + 0.5f);
  return board >= 2 && board <= 9;
}

// The packing side of the choice made by IsCompactSelector; both must accept the same range, or a
// record would be read with the other layout.
bool IsCompactBoardType(int32_t boardType) { return boardType >= 2 && boardType <= 9; }

// The end of the full-matrix tail that a record of this tag carries.
Part FullTailEnd(const char* tag) {
  return CalibIO::TagGeneration(tag) >= CalibIO::kModuleGeneration ? CaliRecordField::kModuleTail
                                                                   : CaliRecordField::kLegacyTail;
}

// Every data float that the chosen layout reads must be finite, and every one
// that fills an integer field (the module name floats included) must fit an
// int32.
bool ValuesFitLayout(const float* d, const char* tag) {
  // The branches here repeat those of UnpackCaliData and UnpackFullLayout. A part that is unpacked
  // there without being tested here could bring a float into an integer field that cannot hold it,
  // so both places have to change together.
  if (IsCompactSelector(d[0])) {
    return CaliRecordLayout::Compact().data.Fits(CaliRecordLayout::kAllParts, d);
  }
  const CaliFieldTable& full = CaliRecordLayout::FullMatrix().data;
  const float afterSales = d[CaliRecordLayout::kAfterSalesFloat];
  // after_sales is tested by itself because the next step truncates it to decide whether the tail
  // counts.
  if (!full.Fits(CaliRecordField::kAlways | CaliRecordField::kResidual, d) ||
      !FitsInt32(afterSales)) {
    return false;
  }
  // The comparison uses the truncated value: 8.9 becomes 8 and the tail is tested, 9.0 skips it.
  if (TruncToInt(afterSales) > kLastAfterSalesWithTail) return true;  // the tail is not read
  return full.Fits(CaliRecordField::kTail | FullTailEnd(tag), d);
}

bool InRange(float v, float limit) { return std::isfinite(v) && v >= -limit && v <= limit; }

// The layout's fields of `src` into zero-filled blocks, copied to `d` and `e`
// only when every field could be written.
bool PackLayout(const CaliRecordLayout& layout, unsigned parts, const CCaliParams& src, float* d,
                float* e) {
  // Floats that no packed field fills stay 0 in the record. Both copies span whole blocks, so d
  // and e need room for kDataFloats and kExtraFloats.
  float data[kDataFloats] = {};
  float extra[kExtraFloats] = {};
  if (!layout.data.Pack(parts, src, data) || !layout.extra.Pack(parts, src, extra)) return false;
  std::memcpy(d, data, sizeof(data));
  std::memcpy(e, extra, sizeof(extra));
  return true;
}

}  // namespace

// ---- The four fields -----------------------------------------------------------

bool CalibIO::ReadRecord(ByteReader& in, OursCaliFields* out) {
  if (out == nullptr) return false;
  OursCaliFields fields;
  // The read order is the field order of the record: data, checksum, tag, extra. The bytes are
  // taken as they stand, so ciphered blocks stay ciphered until ApplyTagCipher runs.
  in.ReadBytes(fields.data, sizeof(fields.data));
  fields.checksum = in.ReadU16();
  in.ReadBytes(fields.tag, sizeof(fields.tag));
  in.ReadBytes(fields.extra, sizeof(fields.extra));
  // One test after the reads covers them together, and a short input leaves *out as it was.
  if (in.overflowed()) return false;
  *out = fields;
  return true;
}

void CalibIO::StoreRecord(const OursCaliFields& fields, uint8_t* out) {
  // The caller provides a buffer for the whole record; no size is passed in or tested.
  std::memcpy(out + OursCaliData::kDataOffset, fields.data, sizeof(fields.data));
  StoreLe16(fields.checksum, out + OursCaliData::kChecksumOffset);
  std::memcpy(out + OursCaliData::kTagOffset, fields.tag, sizeof(fields.tag));
  std::memcpy(out + OursCaliData::kExtraOffset, fields.extra, sizeof(fields.extra));
}

void CalibIO::ApplyTagCipher(OursCaliFields* fields) {
  if (!IsCipheredTag(fields->tag)) return;
  // Source and destination are the same block. The tag and the checksum are not passed through the
  // cipher, so the tag can be tested before anything is deciphered.
  CipherCaliData(fields->data, fields->data, static_cast<int>(sizeof(fields->data)));
  CipherCaliData(fields->extra, fields->extra, static_cast<int>(sizeof(fields->extra)));
}

bool CalibIO::CheckCaliChecksum(const OursCaliData* record) {
  if (record == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  ByteReader in(record->bytes, sizeof(record->bytes));
  // Deciphering happens in this local copy, so the caller's record keeps its bytes.
  OursCaliFields fields;
  ReadRecord(in, &fields);  // a whole record: never short
  ApplyTagCipher(&fields);
  // The sum covers the deciphered data block alone; a change in the tag or in the extra block is
  // not noticed here.
  if (fields.checksum != CaliChecksum(fields.data, static_cast<int>(sizeof(fields.data)))) {
    ZQ_LOGE(kTag, "[IO][%d] checksum is error.\n", __LINE__);
    return false;
  }
  return true;
}

// ---- Blocks and layouts -----------------------------------------------------------

bool CalibIO::UnpackCaliData(CCaliParams* dst, const uint8_t* data, const uint8_t* extra,
                             const char* tag, uint16_t checksum) {
  if (dst == nullptr || data == nullptr || extra == nullptr || tag == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali para pointer is NULL.\n", __LINE__);
    return false;
  }
  if (!HasRecordShapes(*dst)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali matrix shape.\n", __LINE__);
    return false;
  }
  if (CaliChecksum(data, static_cast<int>(OursCaliData::kDataBytes)) != checksum) {
    ZQ_LOGE(kTag, "[ERROR][%d] dualcamCali.bin check_sum.\n", __LINE__);
    return false;
  }
  float d[kDataFloats];
  float e[kExtraFloats];
  LoadFloats(data, d, OursCaliData::kDataFloats);
  LoadFloats(extra, e, OursCaliData::kExtraFloats);
  // The limit of 99999 applies to floats 0 to 17. Later ones are checked by ValuesFitLayout, as
  // far as the chosen layout reads them.
  for (int k = 0; k <= 17; ++k) {
    if (!InRange(d[k], 99999.0f)) {
      ZQ_LOGE(kTag, "[ERROR][%d] cdata range.\n", __LINE__);
      return false;
    }
  }
  for (int k = 0; k < kExtraFloats; ++k) {
    if (!InRange(e[k], 9999.0f)) {
      ZQ_LOGE(kTag, "[ERROR][%d] edata range.\n", __LINE__);
      return false;
    }
  }
  if (!ValuesFitLayout(d, tag)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cdata range.\n", __LINE__);
    return false;
  }

  // From here on dst changes, so a refusal by either layout function leaves it reset and perhaps
  // partly filled. A caller that needs the old values after a failure has to keep a copy.
  dst->ResetScalars();
  if (IsCompactSelector(d[0])) {
    if (!UnpackCompactLayout(dst, d, e)) return false;
  } else if (!UnpackFullLayout(dst, d, e, tag)) {
    return false;
  }
  std::memcpy(dst->version_tag, tag, OursCaliData::kTagBytes);
  // The bits are kept but the sign can change: 40000 is stored as -25536. Cast back to uint16_t
  // before comparing it with a record's checksum.
  dst->checksum = static_cast<int16_t>(checksum);
  return true;
}

bool CalibIO::UnpackFullLayout(CCaliParams* dst, const float* d, const float* e, const char* tag) {
  const CaliRecordLayout& layout = CaliRecordLayout::FullMatrix();
  layout.data.Unpack(CaliRecordField::kAlways, d, dst);
  const float residual = d[CaliRecordLayout::kResidualFloat];
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // kAlways fields are already in dst at this point.
  if (!(residual >= 0.0f && residual <= 2.0f)) {
    ZQ_LOGE(kTag, "[ERROR][%d] project_resid %.3f.\n", __LINE__, static_cast<double>(residual));
    return false;
  }
  layout.data.Unpack(CaliRecordField::kResidual, d, dst);
  if (TruncToInt(d[CaliRecordLayout::kAfterSalesFloat]) <= kLastAfterSalesWithTail) {
    layout.data.Unpack(CaliRecordField::kTail | FullTailEnd(tag), d, dst);
  }
  layout.extra.Unpack(CaliRecordLayout::kAllParts, e, dst);
  return true;
}

bool CalibIO::UnpackCompactLayout(CCaliParams* dst, const float* d, const float* e) {
  const CaliRecordLayout& layout = CaliRecordLayout::Compact();
  // Only the rotation vector can be refused.
  if (!layout.data.Unpack(CaliRecordLayout::kAllParts, d, dst)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cdata range.\n", __LINE__);
    return false;
  }
  layout.extra.Unpack(CaliRecordLayout::kAllParts, e, dst);
  return true;
}

bool CalibIO::PackCaliData(const CCaliParams& src, uint8_t* data, uint8_t* extra,
                           uint16_t* checksum) {
  if (data == nullptr || extra == nullptr || checksum == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] out para pointer is NULL.\n", __LINE__);
    return false;
  }
  if (!HasRecordShapes(src)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali matrix shape.\n", __LINE__);
    return false;
  }
  float d[kDataFloats] = {};
  float e[kExtraFloats] = {};
  const bool packed = IsCompactBoardType(src.board_params.BOARD_TYPE) ? PackCompactLayout(src, d, e)
                                                                      : PackFullLayout(src, d, e);
  if (!packed) return false;
  // The floats must be stored first, since the checksum is taken over the resulting bytes. Nothing
  // is ciphered here, and a refused src leaves the three outputs untouched.
  StoreFloats(d, data, OursCaliData::kDataFloats);
  StoreFloats(e, extra, OursCaliData::kExtraFloats);
  *checksum = CaliChecksum(data, static_cast<int>(OursCaliData::kDataBytes));
  return true;
}

bool CalibIO::PackFullLayout(const CCaliParams& src, float* d, float* e) {
  return PackLayout(CaliRecordLayout::FullMatrix(), CaliRecordLayout::kWrittenParts, src, d, e);
}

bool CalibIO::PackCompactLayout(const CCaliParams& src, float* d, float* e) {
  // Only the rotation vector can be refused.
  if (!PackLayout(CaliRecordLayout::Compact(), CaliRecordLayout::kAllParts, src, d, e)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali matrix shape.\n", __LINE__);
    return false;
  }
  return true;
}

}  // namespace zq
