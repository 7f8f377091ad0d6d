/*
 * Moves a calibration record between memory and file as data block, checksum, version tag and
 * extra block. Writing packs the floats, sums the plain data bytes, ciphers both blocks, writes
 * them and reads the file back to check it. Reading runs the other way: it deciphers when the tag
 * says so, refuses blocks that look unfilled, checks sum and ranges, then lets float 0 choose the
 * layout. The sum is over plain bytes, so deciphering must come before the check. Float positions
 * are spelled out separately in packing, unpacking and value checks; change them together.
 */
#include "calibration/calib_io.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "base/rc4.h"
#include "build_settings.h"
#include "calibration/atomic_file_writer.h"
#include "calibration/cali_params.h"

namespace zq {
namespace {

constexpr char kTag[] = "dc_common";

constexpr int kDataFloats = static_cast<int>(OursCaliData::kDataFloats);
constexpr int kExtraFloats = static_cast<int>(OursCaliData::kExtraFloats);

// Matrices of a record must keep the shapes and the type of a fresh record:
// the layouts read and write them element by element.
bool IsFloatMat(const cv::Mat& m, int rows, int cols) {
  return m.dims == 2 && m.type() == CV_32FC1 && m.rows == rows && m.cols == cols;
}

// Accepts a row or a column, because the loads and stores use the single-index at<float>(k), which
// runs along either.
bool IsFloatVector(const cv::Mat& m, int count) {
  return m.dims == 2 && m.type() == CV_32FC1 && m.total() == static_cast<size_t>(count) &&
         (m.rows == 1 || m.cols == 1);
}

// UnpackCaliData and PackCaliData both call this before they touch an element: at<float> checks
// its indices in debug builds only, so a wrong shape would otherwise reach memory outside the
// matrix.
bool HasRecordShapes(const CCaliParams& p) {
  return IsFloatMat(p.k_main, 3, 3) && IsFloatMat(p.k_aux, 3, 3) && IsFloatVector(p.d_main, 8) &&
         IsFloatVector(p.d_aux, 8) && IsFloatMat(p.r_main_aux, 3, 3) &&
         IsFloatVector(p.t_main_aux, 3);
}

// The int rule of the layouts: truncation toward zero. Values that do not fit
// are refused before unpacking (ValuesFitLayout); 0 keeps the conversion
// defined should one get here anyway.
bool FitsInt32(float v) {
  // The comparison is done in double because both limits lie next to the int32 range: -2147483648
  // passes and 2147483648 does not. NaN and infinities fail the first test.
  return std::isfinite(v) && static_cast<double>(v) > -2147483649.0 &&
         static_cast<double>(v) < 2147483648.0;
}

int32_t TruncToInt(float v) { return FitsInt32(v) ? static_cast<int32_t>(v) : 0; }

// Going through int32 first keeps negative values defined: -1 gives 255 and 300 gives 44.
uint8_t TruncToId(float v) { return static_cast<uint8_t>(TruncToInt(v) & 0xFF); }

// Layout selector: float 0 rounded (0.5 added, truncated toward zero).
bool IsCompactSelector(float first) {
  // Float 0 is the board type in a compact record and k_main(0, 0) in a full-matrix one. 1.5
  // rounds to 2 and selects compact; 9.5 rounds to 10 and selects full-matrix, as does the 1 of an
  // identity matrix. NaN becomes 0, so it is also treated as full-matrix.
  const int32_t board = TruncToInt(first + 0.5f);
  return board >= 2 && board <= 9;
}

// The packing side of IsCompactSelector; both must use the same 2..9. A type outside it is packed
// in the full-matrix layout, which does not carry BOARD_TYPE, so it reads back as the default 1.
bool IsCompactBoardType(int32_t boardType) { return boardType >= 2 && boardType <= 9; }

// Both ends are included, here and in AllFitIntRange, so a call names the last float itself.
bool AllFinite(const float* v, int first, int last) {
  for (int k = first; k <= last; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  return true;
}

bool AllFitInt(const float* v, std::initializer_list<int> indices) {
  for (int k : indices) {
    if (!FitsInt32(v[k])) return false;
  }
  return true;
}

bool AllFitIntRange(const float* v, int first, int last) {
  for (int k = first; k <= last; ++k) {
    if (!FitsInt32(v[k])) return false;
  }
  return true;
}

// Every data float that the chosen layout reads must be finite, and every one
// that fills an integer field (the module name floats included) must fit an
// int32.
bool ValuesFitLayout(const float* d, const char* tag) {
  // The indices listed here are the ones UnpackCompactLayout passes through TruncToInt, TruncToId
  // or DecodeModuleName. A field that changes between int and float there needs the same change in
  // this list.
  if (IsCompactSelector(d[0])) {
    return AllFinite(d, 0, 79) &&
           AllFitInt(d, {0, 31, 38, 40, 41, 44, 46, 47, 48, 53, 54, 56, 57, 58, 59, 60, 65, 79}) &&
           AllFitIntRange(d, 32, 35) && AllFitIntRange(d, 61, 64) && AllFitIntRange(d, 66, 69);
  }
  // Float 47 decides whether the tail is read, so it has to be proven finite and convertible
  // before the next line uses it.
  if (!AllFinite(d, 0, 47) || !FitsInt32(d[47])) return false;
  if (TruncToInt(d[47]) > 8) return true;  // floats 48..89 are not read
  if (!AllFinite(d, 48, 83) || !AllFitInt(d, {51, 52, 55, 57, 58, 61, 63, 64, 68, 69, 73, 78}) ||
      !AllFitIntRange(d, 74, 77) || !AllFitIntRange(d, 79, 82)) {
    return false;
  }
  // The tag decides what the last floats mean: supplier id, four name floats and rotation in
  // 84..89, or the rotation alone in 84. The test must match the one in UnpackFullLayout.
  if (CalibIO::TagGeneration(tag) >= CalibIO::kModuleGeneration) {
    return AllFitIntRange(d, 84, 89);
  }
  return FitsInt32(d[84]);
}

// The limit itself is accepted, and NaN is refused by the isfinite test.
bool InRange(float v, float limit) { return std::isfinite(v) && v >= -limit && v <= limit; }

void StoreMatRows(const cv::Mat& m, float* out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = m.at<float>(r, c);
  }
}

// Fills the matrix buffer in place, row by row, so element (1, 2) comes from in[5]. Record copies
// that share the buffer change with it.
void LoadMatRows(const float* in, cv::Mat& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.at<float>(r, c) = in[r * 3 + c];
  }
}

void StoreVector(const cv::Mat& m, int count, float* out) {
  for (int k = 0; k < count; ++k) out[k] = m.at<float>(k);
}

void LoadVector(const float* in, int count, cv::Mat& m) {
  for (int k = 0; k < count; ++k) m.at<float>(k) = in[k];
}

float IntToFloat(int32_t v) { return static_cast<float>(v); }

// Decimal number of up to two characters at tag[pos], stopping at the first
// non-digit (a terminator included).
int TwoDigitNumber(const char* tag, int pos) {
  // In "1x201911" position 4 gives 19 and position 6 gives 11. The second character is looked at
  // only after the first proved to be a digit, so a terminator at pos ends the read.
  int value = 0;
  for (int k = pos; k < pos + 2; ++k) {
    const char c = tag[k];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

void LogReadDetail(int line, const char* detail) {
  ZQ_LOGE(kTag, "[IO][%d] read dualcam_cali.bin file, detail: %s\n", line, detail);
}

void LogWriteDetail(int line, const char* detail) {
  ZQ_LOGE(kTag, "[IO][%d] write dualcam_cali.bin file, detail: %s\n", line, detail);
}

}  // namespace

// ---- Packed record ---------------------------------------------------------

uint16_t CalibIO::CaliChecksum(const uint8_t* bytes, int len) {
  // A null or empty block sums to 0, which is also a possible sum of real bytes.
  if (bytes == nullptr || len < 1) return 0;
  uint32_t sum = 0;
  // Keeps the sum modulo 65536: 372 bytes of 255 add up to 94860, which leaves 29324. Wrapping of
  // the 32-bit sum would not alter the low 16 bits.
  for (int k = 0; k < len; ++k) sum += bytes[k];
  return static_cast<uint16_t>(sum & 0xFFFFu);
}

// RC4 combines the bytes with a key stream by XOR, so the same call ciphers and deciphers, and
// callers pass one buffer as both input and output. The key is set anew on each call, so the data
// and extra blocks each start at the beginning of the stream and must be handled by separate
// calls.
bool CalibIO::CipherCaliData(const uint8_t* in, uint8_t* out, int len) {
  if (in == nullptr || out == nullptr || len < 1) return false;
  Rc4State state;
  Rc4SetKey(&state, settings::kCaliRc4KeyLength, settings::kCaliRc4Key);
  Rc4Crypt(&state, static_cast<size_t>(len), in, out);
  std::memset(&state, 0, sizeof(state));
  return true;
}

// Looks at the first two characters and stops at the first mismatch, so an empty text is not read
// past its terminator.
bool CalibIO::IsCipheredTag(const char* tag) {
  return tag != nullptr && tag[0] == '1' && tag[1] == 'x';
}

int CalibIO::TagGeneration(const char* tag) {
  if (tag == nullptr) return 0;
  // Characters 4..7 are read only while the text has not ended.
  const size_t len = strnlen(tag, OursCaliData::kTagChars);
  // Fewer than five characters hold no year digit, so the tag counts as generation 0 and gets the
  // legacy reading of float 84.
  if (len < 5) return 0;
  const int year = TwoDigitNumber(tag, 4);
  const int month = len < 7 ? 0 : TwoDigitNumber(tag, 6);
  // Counts months, so generations compare as plain numbers: "1x201911" gives 12 * 19 + 11 = 239,
  // and "1x2019", with no month, gives 228.
  return 12 * year + month;
}

bool CalibIO::IsAllInitial(const float* dataFloats) {
  double sum = 0.0;
  // Floats 0..45 are the matrices and vectors of the full-matrix layout; a fresh record adds up to
  // 9 there, from its three identity matrices. Absolute values keep opposite signs from
  // cancelling. A NaN makes the comparison below false, so such a block is left for the range
  // checks to refuse.
  for (int k = 0; k <= 45; ++k) sum += std::fabs(static_cast<double>(dataFloats[k]));
  return sum < kInitialSumLimit;
}

// Expects plain bytes: on a ciphered block the sum would say nothing about the calibration.
bool CalibIO::IsAllInitial(const uint8_t* dataBlock) {
  float floats[kDataFloats];
  LoadFloats(dataBlock, floats, OursCaliData::kDataFloats);
  return IsAllInitial(floats);
}

void CalibIO::LoadFloats(const uint8_t* bytes, float* out, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* p = bytes + 4 * k;
    // Builds the value from little-endian bytes, so the result depends neither on the byte order
    // of the machine nor on the alignment of the buffer. The bytes 00 00 80 3F give 1.0.
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    std::memcpy(&out[k], &u, sizeof(float));
  }
}

void CalibIO::StoreFloats(const float* values, uint8_t* out, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    uint32_t u;
    // Copies the bit pattern without converting the number, so LoadFloats gets back the same bits.
    std::memcpy(&u, &values[k], sizeof(float));
    uint8_t* p = out + 4 * k;
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
  }
}

void CalibIO::EncodeModuleName(const std::string& name, float out[4]) {
  for (size_t group = 0; group < 4; ++group) {
    out[group] = 0.0f;
    // Groups past the end of the name stay 0, which DecodeModuleName skips. Characters after the
    // twelfth are dropped.
    if (name.size() <= 3 * group) continue;
    float value = 0.0f;
    for (size_t k = 3 * group; k < 3 * group + 3 && k < name.size(); ++k) {
      const int c = static_cast<signed char>(name[k]);
      // Each character takes two decimal digits, and moving lower case to upper case keeps letter
      // codes below 100. "ab1" becomes 65, 66, 49 and so 656649, small enough for a float to hold
      // exactly. The name reads back in upper case.
      value = value * 100.0f + static_cast<float>(c < 97 ? c : c - 32);
    }
    out[group] = value;
  }
}

std::string CalibIO::DecodeModuleName(const float in[4]) {
  std::string name;
  static const float kDivisors[3] = {10000.0f, 100.0f, 1.0f};
  for (int group = 0; group < 4; ++group) {
    float v = in[group];
    // Written as a negated comparison so that NaN is skipped together with zero and negative
    // values.
    if (!(v > 0.0f) || !FitsInt32(v)) continue;
    for (float divisor : kDivisors) {
      // Peels off the characters from the left: 656649 gives 65, then 6649 gives 66, then 49, so
      // "AB1". A short group such as 7986 has 0 at the first divisor, which is skipped, and yields
      // 79 and 86, "OV".
      const int32_t e = TruncToInt(v / divisor);
      if (e == 0) continue;
      name.push_back(static_cast<char>(e & 0xFF));
      v -= static_cast<float>(e) * divisor;
    }
  }
  return name;
}

void CalibIO::SplitPackedValue(int m, int n, float* a, float* b, float packed) {
  // Truncation keeps the sign on both parts, so a packed -12.05 splits into -12 and about -0.05,
  // and two negative values come back negative.
  const float whole = std::trunc(packed);
  if (a != nullptr) *a = whole / static_cast<float>(m);
  if (b != nullptr) *b = (packed - whole) * static_cast<float>(n);
}

// The whole part holds m * a without its fraction, and b / n fills the fraction. With m = 10 and n
// = 100, a = 1.23 and b = 5 give 12.05, which splits back into 1.2 and about 5. For b to return,
// it must be smaller than n in magnitude and must not have the opposite sign to a.
void CalibIO::JoinPackedValue(int m, int n, float* packed, float a, float b) {
  if (packed == nullptr) return;
  *packed = std::trunc(static_cast<float>(m) * a) + b / static_cast<float>(n);
}

bool CalibIO::UnpackCaliData(CCaliParams* dst, const uint8_t* data, const uint8_t* extra,
                             const char* tag, uint16_t checksum) {
  // Takes plain bytes; deciphering is the caller's task. The record is left untouched until all
  // checks up to ValuesFitLayout have passed.
  if (dst == nullptr || data == nullptr || extra == nullptr || tag == nullptr) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali para pointer is NULL.\n", __LINE__);
    return false;
  }
  if (!HasRecordShapes(*dst)) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali matrix shape.\n", __LINE__);
    return false;
  }
  // Checked before the floats are interpreted, so damaged or still ciphered data is reported as a
  // checksum error and not as a range error.
  if (CaliChecksum(data, static_cast<int>(OursCaliData::kDataBytes)) != checksum) {
    ZQ_LOGE(kTag, "[ERROR][%d] dualcamCali.bin check_sum.\n", __LINE__);
    return false;
  }
  float d[kDataFloats];
  float e[kExtraFloats];
  LoadFloats(data, d, OursCaliData::kDataFloats);
  LoadFloats(extra, e, OursCaliData::kExtraFloats);
  // In the full-matrix layout these 18 floats are the two camera matrices. The same limit is
  // applied to a compact record, where they also take in the board type and the first distortion
  // values.
  for (int k = 0; k <= 17; ++k) {
    if (!InRange(d[k], 99999.0f)) {
      ZQ_LOGE(kTag, "[ERROR][%d] cdata range.\n", __LINE__);
      return false;
    }
  }
  // The extra floats are not part of the checksum, so this range test is the check they get before
  // use.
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

  // Gives fields that the chosen layout does not carry their fresh values, so nothing from an
  // earlier calibration stays in them. It has to come before the layout step, which fills the same
  // scalars.
  dst->ResetScalars();
  if (IsCompactSelector(d[0])) {
    // A refusal here leaves the record partly filled, so after a false result the caller must not
    // use its contents.
    if (!UnpackCompactLayout(dst, d, e)) return false;
  } else if (!UnpackFullLayout(dst, d, e, tag)) {
    return false;
  }
  // Copies the full kTagBytes whatever the length of the text, so the caller's tag buffer must be
  // that large. Tag and checksum are set last and so belong to a completed unpacking.
  std::memcpy(dst->version_tag, tag, OursCaliData::kTagBytes);
  // Values above 32767 turn negative in the signed field, 40000 into -25536; a cast back to
  // uint16_t restores them.
  dst->checksum = static_cast<int16_t>(checksum);
  return true;
}

bool CalibIO::UnpackFullLayout(CCaliParams* dst, const float* d, const float* e, const char* tag) {
  LoadMatRows(d + 0, dst->k_main);
  LoadMatRows(d + 9, dst->k_aux);
  LoadVector(d + 18, 8, dst->d_main);
  LoadVector(d + 26, 8, dst->d_aux);
  LoadMatRows(d + 34, dst->r_main_aux);
  LoadVector(d + 43, 3, dst->t_main_aux);

  // The negated form also refuses NaN. The matrices above are already overwritten at this point.
  if (!(d[46] >= 0.0f && d[46] <= 2.0f)) {
    ZQ_LOGE(kTag, "[ERROR][%d] project_resid %.3f.\n", __LINE__, static_cast<double>(d[46]));
    return false;
  }
  dst->quality[2] = d[46];

  const int32_t m = TruncToInt(d[47]);
  // With a larger value the tail is ignored: after_sales itself stays 0 and the other tail fields
  // keep the values set by ResetScalars.
  if (m <= 8) {
    zq::ModuleParams& mod = dst->module_params;
    zq::CalibBoardParams& board = dst->board_params;
    zq::CalibControlParams& ctrl = dst->control_params;
    ctrl.after_sales = m;
    dst->quality[5] = d[48];
    dst->quality[0] = d[49];
    dst->quality[1] = d[50];
    mod.MODULE_DIRCTION = TruncToInt(d[51]);
    ctrl.ROTATION_FLAG = TruncToInt(d[52]);
    mod.FOCUS_MAIN = d[53];
    mod.CCD_MAIN = d[54];
    mod.ORDER_MAIN = TruncToInt(d[55]);
    mod.SHARP_MAIN = d[56];
    mod.IMG_WID_MAIN = TruncToInt(d[57]);
    mod.IMG_HEI_MAIN = TruncToInt(d[58]);
    mod.FOCUS_AUX = d[59];
    mod.CCD_AUX = d[60];
    mod.ORDER_AUX = TruncToInt(d[61]);
    mod.SHARP_AUX = d[62];
    mod.IMG_WID_AUX = TruncToInt(d[63]);
    mod.IMG_HEI_AUX = TruncToInt(d[64]);
    mod.BASELINE_X = d[65];
    mod.BASELINE_Y = d[66];
    mod.BASELINE_Z = d[67];
    board.CALIB_IMG_WID = TruncToInt(d[68]);
    board.CALIB_IMG_HEI = TruncToInt(d[69]);
    ctrl.OPTICAL_ANGLE = d[70];
    ctrl.BLIND_AREAS = d[71];
    ctrl.OC_SHIFT = d[72];
    ctrl.CALIB_CROP_FLAG = TruncToInt(d[73]);
    ctrl.CROP_IMG_WID_MAIN = TruncToInt(d[74]);
    ctrl.CROP_IMG_HEI_MAIN = TruncToInt(d[75]);
    ctrl.CROP_IMG_WID_AUX = TruncToInt(d[76]);
    ctrl.CROP_IMG_HEI_AUX = TruncToInt(d[77]);
    ctrl.CALIB_IMG_SIZE_FLAG = TruncToInt(d[78]);
    ctrl.INPUT_CALIB_IMG_WID_MAIN = TruncToInt(d[79]);
    ctrl.INPUT_CALIB_IMG_HEI_MAIN = TruncToInt(d[80]);
    ctrl.INPUT_CALIB_IMG_WID_AUX = TruncToInt(d[81]);
    ctrl.INPUT_CALIB_IMG_HEI_AUX = TruncToInt(d[82]);
    board.CALIB_DIST = d[83];
    // Earlier generations have no supplier id or module name, so those fields keep their defaults
    // and float 84 is the rotation.
    if (TagGeneration(tag) >= kModuleGeneration) {
      mod.MODULE_SUPPLIER_ID = TruncToId(d[84]);
      mod.MODULE_NAME = DecodeModuleName(d + 85);
      dst->rotation = TruncToInt(d[89]);
    } else {
      dst->rotation = TruncToInt(d[84]);
    }
  }

  // The extra floats are read even when the tail was skipped. quality[5] is not among them: it
  // came from data float 48.
  dst->quality[3] = e[0];
  dst->quality[6] = e[1];
  dst->quality[7] = e[2];
  for (int k = 0; k < 6; ++k) dst->quality[12 + k] = e[3 + k];
  return true;
}

bool CalibIO::UnpackCompactLayout(CCaliParams* dst, const float* d, const float* e) {
  zq::ModuleParams& mod = dst->module_params;
  zq::CalibBoardParams& board = dst->board_params;
  zq::CalibControlParams& ctrl = dst->control_params;

  board.BOARD_TYPE = TruncToInt(d[0]);
  // Four elements of each camera matrix are stored. The other five are not written here or by
  // ResetScalars, so the record must arrive with its zeros and final 1 in place.
  dst->k_main.at<float>(0, 0) = d[1];
  dst->k_main.at<float>(0, 2) = d[2];
  dst->k_main.at<float>(1, 1) = d[3];
  dst->k_main.at<float>(1, 2) = d[4];
  dst->k_aux.at<float>(0, 0) = d[5];
  dst->k_aux.at<float>(0, 2) = d[6];
  dst->k_aux.at<float>(1, 1) = d[7];
  dst->k_aux.at<float>(1, 2) = d[8];
  LoadVector(d + 9, 8, dst->d_main);
  LoadVector(d + 17, 8, dst->d_aux);

  cv::Mat rvec(3, 1, CV_32F);
  for (int k = 0; k < 3; ++k) rvec.at<float>(k) = d[25 + k];
  try {
    // Rebuilds the 3x3 rotation from its three-float vector. The existing CV_32F matrix is filled
    // in place, as the element writes above do.
    cv::Rodrigues(rvec, dst->r_main_aux);
  } catch (const cv::Exception&) {
    ZQ_LOGE(kTag, "[ERROR][%d] cdata range.\n", __LINE__);
    return false;
  }
  LoadVector(d + 28, 3, dst->t_main_aux);

  mod.MODULE_SUPPLIER_ID = TruncToId(d[31]);
  mod.MODULE_NAME = DecodeModuleName(d + 32);
  mod.FOCUS_MAIN = d[36];
  mod.CCD_MAIN = d[37];
  mod.ORDER_MAIN = TruncToInt(d[38]);
  mod.SHARP_MAIN = d[39];
  mod.IMG_WID_MAIN = TruncToInt(d[40]);
  mod.IMG_HEI_MAIN = TruncToInt(d[41]);
  mod.FOCUS_AUX = d[42];
  mod.CCD_AUX = d[43];
  mod.ORDER_AUX = TruncToInt(d[44]);
  mod.SHARP_AUX = d[45];
  mod.IMG_WID_AUX = TruncToInt(d[46]);
  mod.IMG_HEI_AUX = TruncToInt(d[47]);
  mod.MODULE_DIRCTION = TruncToInt(d[48]);
  mod.BASELINE_X = d[49];
  mod.BASELINE_Y = d[50];
  mod.BASELINE_Z = d[51];
  board.BOARD_LEN = d[52];
  board.BOARD_COL = TruncToInt(d[53]);
  board.BOARD_ROW = TruncToInt(d[54]);
  board.CALIB_DIST = d[55];
  board.CALIB_IMG_WID = TruncToInt(d[56]);
  board.CALIB_IMG_HEI = TruncToInt(d[57]);
  ctrl.after_sales = TruncToInt(d[58]);
  ctrl.ROTATION_FLAG = TruncToInt(d[59]);
  ctrl.CALIB_IMG_SIZE_FLAG = TruncToInt(d[60]);
  ctrl.INPUT_CALIB_IMG_WID_MAIN = TruncToInt(d[61]);
  ctrl.INPUT_CALIB_IMG_HEI_MAIN = TruncToInt(d[62]);
  ctrl.INPUT_CALIB_IMG_WID_AUX = TruncToInt(d[63]);
  ctrl.INPUT_CALIB_IMG_HEI_AUX = TruncToInt(d[64]);
  ctrl.CALIB_CROP_FLAG = TruncToInt(d[65]);
  ctrl.CROP_IMG_WID_MAIN = TruncToInt(d[66]);
  ctrl.CROP_IMG_HEI_MAIN = TruncToInt(d[67]);
  ctrl.CROP_IMG_WID_AUX = TruncToInt(d[68]);
  ctrl.CROP_IMG_HEI_AUX = TruncToInt(d[69]);
  ctrl.BOARD_RATIO_CONTROL = d[70];
  ctrl.BLIND_AREAS = d[71];
  ctrl.OPTICAL_ANGLE = d[72];
  ctrl.OC_SHIFT = d[73];
  ctrl.PHONE_SLANT_ANGLE = d[74];
  ctrl.PROJECT_RESID = d[75];
  ctrl.LINEAR_CONTROL = d[76];
  ctrl.LINE_POLAR_CONTROL = d[77];
  ctrl.DIST_RANGE = d[78];
  dst->rotation = TruncToInt(d[79]);

  float* q = dst->quality;
  q[2] = e[0];
  // The pairs and divisors must match the JoinPackedValue calls of PackCompactLayout. The first
  // value of a pair comes from the whole part, the second from the fraction.
  SplitPackedValue(kSplitMultiplier, kSplitDivisorFine, &q[3], &q[5], e[1]);
  SplitPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &q[0], &q[1], e[2]);
  // Elements 7 and 6 stand in this order in the compact extra block; the full-matrix block has 6
  // first.
  q[7] = e[3];
  q[6] = e[4];
  q[12] = e[5];
  q[13] = e[6];
  SplitPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &q[14], &q[15], e[7]);
  SplitPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &q[16], &q[17], e[8]);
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
  // Starting from zeros gives a defined value to floats that carry no field; they still count in
  // the checksum.
  float d[kDataFloats] = {};
  float e[kExtraFloats] = {};
  // The board type alone picks the layout, and the compact one stores it in float 0, where the
  // reader finds its selector.
  const bool packed = IsCompactBoardType(src.board_params.BOARD_TYPE) ? PackCompactLayout(src, d, e)
                                                                      : PackFullLayout(src, d, e);
  if (!packed) return false;
  // The caller's buffers are written after packing has succeeded, so a refusal leaves them as they
  // were. The checksum is taken from the stored bytes, before a caller ciphers them.
  StoreFloats(d, data, OursCaliData::kDataFloats);
  StoreFloats(e, extra, OursCaliData::kExtraFloats);
  *checksum = CaliChecksum(data, static_cast<int>(OursCaliData::kDataBytes));
  return true;
}

bool CalibIO::PackFullLayout(const CCaliParams& src, float* d, float* e) {
  const zq::ModuleParams& mod = src.module_params;
  const zq::CalibBoardParams& board = src.board_params;
  const zq::CalibControlParams& ctrl = src.control_params;

  StoreMatRows(src.k_main, d + 0);
  StoreMatRows(src.k_aux, d + 9);
  StoreVector(src.d_main, 8, d + 18);
  StoreVector(src.d_aux, 8, d + 26);
  StoreMatRows(src.r_main_aux, d + 34);
  StoreVector(src.t_main_aux, 3, d + 43);
  // Packing does not test the range. The -1 of a record without calibration is written as it is,
  // and UnpackFullLayout refuses it later.
  d[46] = src.quality[2];
  // This value steers the reader: above 8, it ignores floats 48..89.
  d[47] = IntToFloat(ctrl.after_sales);
  d[48] = src.quality[5];
  d[49] = src.quality[0];
  d[50] = src.quality[1];
  d[51] = IntToFloat(mod.MODULE_DIRCTION);
  d[52] = IntToFloat(ctrl.ROTATION_FLAG);
  d[53] = mod.FOCUS_MAIN;
  d[54] = mod.CCD_MAIN;
  d[55] = IntToFloat(mod.ORDER_MAIN);
  d[56] = mod.SHARP_MAIN;
  d[57] = IntToFloat(mod.IMG_WID_MAIN);
  d[58] = IntToFloat(mod.IMG_HEI_MAIN);
  d[59] = mod.FOCUS_AUX;
  d[60] = mod.CCD_AUX;
  d[61] = IntToFloat(mod.ORDER_AUX);
  d[62] = mod.SHARP_AUX;
  d[63] = IntToFloat(mod.IMG_WID_AUX);
  d[64] = IntToFloat(mod.IMG_HEI_AUX);
  d[65] = mod.BASELINE_X;
  d[66] = mod.BASELINE_Y;
  d[67] = mod.BASELINE_Z;
  d[68] = IntToFloat(board.CALIB_IMG_WID);
  d[69] = IntToFloat(board.CALIB_IMG_HEI);
  d[70] = ctrl.OPTICAL_ANGLE;
  d[71] = ctrl.BLIND_AREAS;
  d[72] = ctrl.OC_SHIFT;
  d[73] = IntToFloat(ctrl.CALIB_CROP_FLAG);
  d[74] = IntToFloat(ctrl.CROP_IMG_WID_MAIN);
  d[75] = IntToFloat(ctrl.CROP_IMG_HEI_MAIN);
  d[76] = IntToFloat(ctrl.CROP_IMG_WID_AUX);
  d[77] = IntToFloat(ctrl.CROP_IMG_HEI_AUX);
  d[78] = IntToFloat(ctrl.CALIB_IMG_SIZE_FLAG);
  d[79] = IntToFloat(ctrl.INPUT_CALIB_IMG_WID_MAIN);
  d[80] = IntToFloat(ctrl.INPUT_CALIB_IMG_HEI_MAIN);
  d[81] = IntToFloat(ctrl.INPUT_CALIB_IMG_WID_AUX);
  d[82] = IntToFloat(ctrl.INPUT_CALIB_IMG_HEI_AUX);
  d[83] = board.CALIB_DIST;
  d[84] = static_cast<float>(mod.MODULE_SUPPLIER_ID);
  // Fills floats 85..88, so the rotation follows at 89. Readers look for this arrangement when the
  // tag's generation reaches kModuleGeneration.
  EncodeModuleName(mod.MODULE_NAME, d + 85);
  d[89] = IntToFloat(src.rotation);
  d[90] = d[91] = d[92] = 0.0f;

  e[0] = src.quality[3];
  e[1] = src.quality[6];
  e[2] = src.quality[7];
  for (int k = 0; k < 6; ++k) e[3 + k] = src.quality[12 + k];
  return true;
}

bool CalibIO::PackCompactLayout(const CCaliParams& src, float* d, float* e) {
  const zq::ModuleParams& mod = src.module_params;
  const zq::CalibBoardParams& board = src.board_params;
  const zq::CalibControlParams& ctrl = src.control_params;

  // Converted before any output float is set, so a refused matrix leaves d and e as they came.
  cv::Mat rvec;
  try {
    cv::Rodrigues(src.r_main_aux, rvec);
  } catch (const cv::Exception&) {
    ZQ_LOGE(kTag, "[ERROR][%d] cali matrix shape.\n", __LINE__);
    return false;
  }

  d[0] = IntToFloat(board.BOARD_TYPE);
  d[1] = src.k_main.at<float>(0, 0);
  d[2] = src.k_main.at<float>(0, 2);
  d[3] = src.k_main.at<float>(1, 1);
  d[4] = src.k_main.at<float>(1, 2);
  d[5] = src.k_aux.at<float>(0, 0);
  d[6] = src.k_aux.at<float>(0, 2);
  d[7] = src.k_aux.at<float>(1, 1);
  d[8] = src.k_aux.at<float>(1, 2);
  StoreVector(src.d_main, 8, d + 9);
  StoreVector(src.d_aux, 8, d + 17);
  // The vector has the float depth of r_main_aux, which HasRecordShapes has verified, so reading
  // it as float is correct.
  for (int k = 0; k < 3; ++k) d[25 + k] = rvec.at<float>(k);
  StoreVector(src.t_main_aux, 3, d + 28);
  d[31] = static_cast<float>(mod.MODULE_SUPPLIER_ID);
  EncodeModuleName(mod.MODULE_NAME, d + 32);
  d[36] = mod.FOCUS_MAIN;
  d[37] = mod.CCD_MAIN;
  d[38] = IntToFloat(mod.ORDER_MAIN);
  d[39] = mod.SHARP_MAIN;
  d[40] = IntToFloat(mod.IMG_WID_MAIN);
  d[41] = IntToFloat(mod.IMG_HEI_MAIN);
  d[42] = mod.FOCUS_AUX;
  d[43] = mod.CCD_AUX;
  d[44] = IntToFloat(mod.ORDER_AUX);
  d[45] = mod.SHARP_AUX;
  d[46] = IntToFloat(mod.IMG_WID_AUX);
  d[47] = IntToFloat(mod.IMG_HEI_AUX);
  d[48] = IntToFloat(mod.MODULE_DIRCTION);
  d[49] = mod.BASELINE_X;
  d[50] = mod.BASELINE_Y;
  d[51] = mod.BASELINE_Z;
  d[52] = board.BOARD_LEN;
  d[53] = IntToFloat(board.BOARD_COL);
  d[54] = IntToFloat(board.BOARD_ROW);
  d[55] = board.CALIB_DIST;
  d[56] = IntToFloat(board.CALIB_IMG_WID);
  d[57] = IntToFloat(board.CALIB_IMG_HEI);
  d[58] = IntToFloat(ctrl.after_sales);
  d[59] = IntToFloat(ctrl.ROTATION_FLAG);
  d[60] = IntToFloat(ctrl.CALIB_IMG_SIZE_FLAG);
  d[61] = IntToFloat(ctrl.INPUT_CALIB_IMG_WID_MAIN);
  d[62] = IntToFloat(ctrl.INPUT_CALIB_IMG_HEI_MAIN);
  d[63] = IntToFloat(ctrl.INPUT_CALIB_IMG_WID_AUX);
  d[64] = IntToFloat(ctrl.INPUT_CALIB_IMG_HEI_AUX);
  d[65] = IntToFloat(ctrl.CALIB_CROP_FLAG);
  d[66] = IntToFloat(ctrl.CROP_IMG_WID_MAIN);
  d[67] = IntToFloat(ctrl.CROP_IMG_HEI_MAIN);
  d[68] = IntToFloat(ctrl.CROP_IMG_WID_AUX);
  d[69] = IntToFloat(ctrl.CROP_IMG_HEI_AUX);
  d[70] = ctrl.BOARD_RATIO_CONTROL;
  d[71] = ctrl.BLIND_AREAS;
  d[72] = ctrl.OPTICAL_ANGLE;
  d[73] = ctrl.OC_SHIFT;
  d[74] = ctrl.PHONE_SLANT_ANGLE;
  d[75] = ctrl.PROJECT_RESID;
  d[76] = ctrl.LINEAR_CONTROL;
  d[77] = ctrl.LINE_POLAR_CONTROL;
  d[78] = ctrl.DIST_RANGE;
  d[79] = IntToFloat(src.rotation);
  for (int k = 80; k < kDataFloats; ++k) d[k] = 0.0f;

  const float* q = src.quality;
  e[0] = q[2];
  // Digits of q[3] finer than one step of kSplitMultiplier are lost here, so the paired values
  // come back rounded while the unpaired ones return unchanged.
  JoinPackedValue(kSplitMultiplier, kSplitDivisorFine, &e[1], q[3], q[5]);
  JoinPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &e[2], q[0], q[1]);
  e[3] = q[7];
  e[4] = q[6];
  e[5] = q[12];
  e[6] = q[13];
  JoinPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &e[7], q[14], q[15]);
  JoinPackedValue(kSplitMultiplier, kSplitDivisorCoarse, &e[8], q[16], q[17]);
  return true;
}

// ---- Calibration file ------------------------------------------------------

bool CalibIO::ReadCaliFileRaw(const char* path, int offset, uint8_t* data, uint8_t* extra,
                              char* tag, uint16_t* checksum) {
  if (path == nullptr || data == nullptr || extra == nullptr || tag == nullptr ||
      checksum == nullptr) {
    LogReadDetail(__LINE__, std::strerror(EINVAL));
    return false;
  }
  // Opened for reading and updating, as the calibration file always was.
  FILE* file = std::fopen(path, "rb+");
  // Update mode needs write permission, so a file that may be read but not written also ends here.
  if (file == nullptr) {
    LogReadDetail(__LINE__, std::strerror(errno));
    return false;
  }
  // A negative offset is caught before fseek runs and so leaves errno unset, which is why the
  // message below picks EINVAL itself. An offset past the end passes the seek and fails at the
  // first read.
  bool ok = offset >= 0 && std::fseek(file, offset, SEEK_SET) == 0;
  if (!ok) {
    LogReadDetail(__LINE__, offset < 0 ? std::strerror(EINVAL) : std::strerror(errno));
    std::fclose(file);
    return false;
  }
  uint8_t cs[2] = {0, 0};
  // Fixes the order in the file: data, two checksum bytes with the low one first, tag, extra. The
  // chain stops at the first short read, so on failure the caller's buffers may be partly
  // overwritten while its checksum keeps its old value.
  ok = std::fread(data, 1, OursCaliData::kDataBytes, file) == OursCaliData::kDataBytes &&
       std::fread(cs, 1, sizeof(cs), file) == sizeof(cs) &&
       std::fread(tag, 1, OursCaliData::kTagBytes, file) == OursCaliData::kTagBytes &&
       std::fread(extra, 1, OursCaliData::kExtraBytes, file) == OursCaliData::kExtraBytes;
  if (!ok) {
    // A short read without a stream error means the file is too small, a case in which errno says
    // nothing useful.
    LogReadDetail(__LINE__, std::ferror(file) ? std::strerror(errno) : "unexpected end of file");
  } else {
    *checksum = static_cast<uint16_t>(cs[0] | (cs[1] << 8));
  }
  std::fclose(file);
  return ok;
}

bool CalibIO::WriteCaliFileRaw(const char* path, int offset, const uint8_t* data,
                               const uint8_t* extra, const char* tag, uint16_t checksum) {
  if (path == nullptr || data == nullptr || extra == nullptr || tag == nullptr || offset < 0) {
    LogWriteDetail(__LINE__, std::strerror(EINVAL));
    return false;
  }
  AtomicFileWriter writer(path);
  if (!writer.Open()) {
    LogWriteDetail(__LINE__, std::strerror(writer.error()));
    return false;
  }
  // Low byte first, as ReadCaliFileRaw and CheckCaliChecksum put it together again.
  const uint8_t cs[2] = {static_cast<uint8_t>(checksum & 0xFF),
                         static_cast<uint8_t>(checksum >> 8)};
  // The bytes before the offset read back as zero, as in an emptied file.
  const bool written = writer.Skip(static_cast<size_t>(offset)) &&
                       writer.Write(data, OursCaliData::kDataBytes) &&
                       writer.Write(cs, sizeof(cs)) && writer.Write(tag, OursCaliData::kTagBytes) &&
                       writer.Write(extra, OursCaliData::kExtraBytes);
  // Commit is reached only when every piece was written, so an incomplete record is not committed.
  if (!written || !writer.Commit()) {
    LogWriteDetail(__LINE__, std::strerror(writer.error()));
    return false;
  }
  return true;
}

bool CalibIO::ReadCaliFile(CCaliParams* dst, const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] read cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  char tag[OursCaliData::kTagBytes];
  uint16_t checksum = 0;
  if (!ReadCaliFileRaw(path, offset, data, extra, tag, &checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] read dualcam_cali.bin file.\n", __LINE__);
    return false;
  }
  // Blocks under another tag are taken as plain bytes.
  if (IsCipheredTag(tag)) {
    CipherCaliData(data, data, static_cast<int>(sizeof(data)));
    CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));
  }
  // Has to follow the deciphering, and comes before unpacking so that an unfilled block gets its
  // own log message.
  if (IsAllInitial(data)) {
    ZQ_LOGE(kTag, "[IO][%d] read cali memory all are init number.\n", __LINE__);
    return false;
  }
  // A null dst is refused in here, after the file has been read.
  if (!UnpackCaliData(dst, data, extra, tag, checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] read data pointer to cali.\n", __LINE__);
    return false;
  }
  return true;
}

bool CalibIO::WriteCaliFile(const CCaliParams* src, const char* path, int offset) {
  if (src == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  uint16_t checksum = 0;
  {
    // The copy shares its matrix elements with src, so another thread must not change those while
    // packing runs.
    const CCaliParams copy(*src);
    if (!PackCaliData(copy, data, extra, &checksum)) return false;
  }
  // Tested before the file is opened, so an unfilled record does not replace an existing
  // calibration.
  if (IsAllInitial(data)) {
    ZQ_LOGE(kTag, "[IO][%d] write cali memory all are init number.\n", __LINE__);
    return false;
  }
  char tag[OursCaliData::kTagBytes];
  // The file gets this library's own tag, whatever version_tag the record holds. Both blocks are
  // ciphered below in any case, so kOwnTag must satisfy IsCipheredTag for readers to decipher
  // them.
  std::memcpy(tag, OursCaliData::kOwnTag, OursCaliData::kTagChars);
  tag[OursCaliData::kTagChars] = '\0';
  CipherCaliData(data, data, static_cast<int>(sizeof(data)));
  CipherCaliData(extra, extra, static_cast<int>(sizeof(extra)));

  ZQ_LOGD(kTag, "[%d] write cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  if (!WriteCaliFileRaw(path, offset, data, extra, tag, checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] write dualcam_cali.bin file.\n", __LINE__);
    return false;
  }

  uint8_t reloadData[OursCaliData::kDataBytes];
  uint8_t reloadExtra[OursCaliData::kExtraBytes];
  // Overwrites tag and checksum with what the file holds, so the test below judges the stored
  // record and not the variables it was written from. A false result from here on comes after the
  // file has been written.
  if (!ReadCaliFileRaw(path, offset, reloadData, reloadExtra, tag, &checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] reload dualcam_cali.bin file.\n", __LINE__);
    return false;
  }
  if (IsCipheredTag(tag)) {
    CipherCaliData(reloadData, reloadData, static_cast<int>(sizeof(reloadData)));
    CipherCaliData(reloadExtra, reloadExtra, static_cast<int>(sizeof(reloadExtra)));
  }
  // The sum was taken before ciphering, so it is compared with the deciphered bytes.
  if (checksum != CaliChecksum(reloadData, static_cast<int>(sizeof(reloadData)))) {
    ZQ_LOGE(kTag, "[IO][%d] reload check dualcam_cali.bin params.\n", __LINE__);
    return false;
  }
  return true;
}

// Returns the checksum field as stored, without testing it against the data. A failed read gives
// 0, which a caller cannot tell from a stored 0.
uint16_t CalibIO::get_cs(const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] get_cs cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  char tag[OursCaliData::kTagBytes];
  uint16_t checksum = 0;
  if (!ReadCaliFileRaw(path, offset, data, extra, tag, &checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] get_cs dualcam_cali.bin file.\n", __LINE__);
    return 0;
  }
  return checksum;
}

uint16_t CalibIO::calc_cs(const char* path, int offset) {
  ZQ_LOGD(kTag, "[%d] calc_cs cali path = %s.\n", __LINE__, path != nullptr ? path : "(null)");
  uint8_t data[OursCaliData::kDataBytes];
  uint8_t extra[OursCaliData::kExtraBytes];
  char tag[OursCaliData::kTagBytes];
  uint16_t checksum = 0;
  if (!ReadCaliFileRaw(path, offset, data, extra, tag, &checksum)) {
    ZQ_LOGE(kTag, "[IO][%d] calc_cs dualcam_cali.bin file.\n", __LINE__);
    return 0;
  }
  // Sums the data block as it lies in the file, with no deciphering step.
  return CaliChecksum(data, static_cast<int>(sizeof(data)));
}

bool CalibIO::CheckCaliChecksum(const OursCaliData* record) {
  if (record == nullptr) {
    ZQ_LOGE(kTag, "[IO][%d] the input cali pointer is null.\n", __LINE__);
    return false;
  }
  uint8_t data[OursCaliData::kDataBytes];
  // Works on a copy because deciphering is done in place and the caller's record must stay as it
  // is.
  std::memcpy(data, record->bytes + OursCaliData::kDataOffset, sizeof(data));
  if (IsCipheredTag(reinterpret_cast<const char*>(record->bytes + OursCaliData::kTagOffset))) {
    CipherCaliData(data, data, static_cast<int>(sizeof(data)));
  }
  // Put together from single bytes, low one first, so the record needs no particular alignment.
  const uint16_t stored =
      static_cast<uint16_t>(record->bytes[OursCaliData::kChecksumOffset] |
                            (record->bytes[OursCaliData::kChecksumOffset + 1] << 8));
  if (stored != CaliChecksum(data, static_cast<int>(sizeof(data)))) {
    ZQ_LOGE(kTag, "[IO][%d] checksum is error.\n", __LINE__);
    return false;
  }
  return true;
}

}  // namespace zq
