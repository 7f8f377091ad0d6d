// zq::CalibIO: the calibration input and output functions: the packed
// calibration record (zq::OursCaliData: its fields, layouts, checksum and
// cipher layer) and the calibration file "dualcam_cali.bin". The sources are
// split by topic: calib_io_codes.cpp (checksum, cipher, tag, float blocks,
// module name, value pairs), calib_io_record.cpp (record fields, unpacking and
// packing), calib_io_file.cpp (the calibration file).
//
// The data block has two layouts, chosen by float 0: rounded to 2..9 it is the
// board type of the compact layout, otherwise it is fx of the main camera of
// the full-matrix layout. Packing chooses by the record's BOARD_TYPE. Where
// each field stands is the field tables' business
// (calibration/cali_record_layout.h); bytes are read through zq::ByteReader.
//
// Every input value is checked before use: the checksum, the value ranges
// (non-finite values fail them, as do values that do not fit the integer field
// they fill) and the length of what a file holds.
//
// Messages go to the log under the tag "dc_common"; the key of the cipher
// layer is a build setting and is never logged.
//
// Reentrant: the functions keep no state; the file functions open and close
// the file within the call and do not coordinate concurrent users of a path.
#pragma once

#include <cstdint>
#include <string>

#include "calibration/ours_cali_data.h"

class CCaliParams;

namespace zq {

class ByteReader;

class CalibIO {
 public:
  // Multiplier and divisors of the value pairs of the compact extra block.
  static constexpr int kSplitMultiplier = 100;
  static constexpr int kSplitDivisorFine = 100;
  static constexpr int kSplitDivisorCoarse = 10;
  // Generation from which a full-matrix record carries the module id and name.
  static constexpr int kModuleGeneration = 239;
  // A data block whose floats 0..45 sum (absolute values) below this holds
  // initial numbers only.
  static constexpr double kInitialSumLimit = 100.0;

  // ---- Packed record ------------------------------------------------------

  // The 419 bytes of a record from `in`, its fields as stored; false, with
  // `out` untouched, when fewer remain (`in` has then overflowed).
  static bool ReadRecord(ByteReader& in, OursCaliFields* out);
  // The 419 bytes of the fields at `out`.
  static void StoreRecord(const OursCaliFields& fields, uint8_t* out);
  // RC4 over both blocks when the tag marks them ciphered ("1x"): deciphers
  // stored fields, enciphers plain ones.
  static void ApplyTagCipher(OursCaliFields* fields);

  // Fills `dst` from the plain data block (372 bytes), the plain extra block
  // (36 bytes), the tag (8 characters and the terminator byte) and the stored
  // checksum. Refuses a checksum mismatch and values out of range without
  // touching `dst`.
  static bool UnpackCaliData(CCaliParams* dst, const uint8_t* data, const uint8_t* extra,
                             const char* tag, uint16_t checksum);
  // Packs `src` into a plain data block (372 bytes), a plain extra block (36
  // bytes) and the checksum of the data block.
  static bool PackCaliData(const CCaliParams& src, uint8_t* data, uint8_t* extra,
                           uint16_t* checksum);
  // Unsigned 16-bit sum of the bytes; 0 for a length below 1.
  static uint16_t CaliChecksum(const uint8_t* bytes, int len);
  // RC4 with the record key over `len` bytes, from the start of the keystream
  // (enciphers and deciphers). False for a null pointer or a length below 1.
  static bool CipherCaliData(const uint8_t* in, uint8_t* out, int len);

  // True when tag characters 0 and 1 are "1x" (ciphered blocks).
  static bool IsCipheredTag(const char* tag);
  // 12 x (characters 4-5) + (characters 6-7), each read as a decimal text of
  // up to two characters ending early at a terminator; "1x201911" gives 239.
  static int TagGeneration(const char* tag);
  // Sum of |data floats 0..45| (double precision) below kInitialSumLimit.
  static bool IsAllInitial(const float* dataFloats);
  static bool IsAllInitial(const uint8_t* dataBlock);

  // Layout workers over the 93 data floats and 9 extra floats.
  static bool UnpackFullLayout(CCaliParams* dst, const float* data, const float* extra,
                               const char* tag);
  static bool UnpackCompactLayout(CCaliParams* dst, const float* data, const float* extra);
  static bool PackFullLayout(const CCaliParams& src, float* data, float* extra);
  static bool PackCompactLayout(const CCaliParams& src, float* data, float* extra);

  // Module name <-> four floats of three characters each (upper-cased, cut to
  // 12 characters).
  static void EncodeModuleName(const std::string& name, float out[4]);
  static std::string DecodeModuleName(const float in[4]);
  // packed = trunc(m x a) + b / n; a = trunc(packed) / m, b = (packed -
  // trunc(packed)) x n; single precision throughout.
  static void SplitPackedValue(int m, int n, float* a, float* b, float packed);
  static void JoinPackedValue(int m, int n, float* packed, float a, float b);

  // Little-endian float32 block <-> floats.
  static void LoadFloats(const uint8_t* bytes, float* out, size_t count);
  static void StoreFloats(const float* values, uint8_t* out, size_t count);

  // ---- Calibration file ---------------------------------------------------

  // Reads the record at `offset` of the file into `dst`.
  static bool ReadCaliFile(CCaliParams* dst, const char* path, int offset);
  // Packs `src` into a ciphered record tagged "1x201911" and writes it at
  // `offset`, replacing the file in one step (temporary file and rename), then
  // reloads it and checks its checksum.
  static bool WriteCaliFile(const CCaliParams* src, const char* path, int offset);
  // The four record fields as they stand in the file; false when the file
  // cannot be opened (for reading and updating) or holds fewer bytes.
  static bool ReadCaliFileRaw(const char* path, int offset, uint8_t* data, uint8_t* extra,
                              char* tag, uint16_t* checksum);
  // Writes a file that holds zero bytes up to `offset` and then the four
  // fields; the previous file stays in place when anything fails.
  static bool WriteCaliFileRaw(const char* path, int offset, const uint8_t* data,
                               const uint8_t* extra, const char* tag, uint16_t checksum);
  // Checksum stored in the file's record; 0 when the file cannot be read.
  static uint16_t get_cs(const char* path, int offset);
  // Byte sum of the data block as stored (not deciphered); 0 when unreadable.
  static uint16_t calc_cs(const char* path, int offset);
  // Checks the stored checksum of a record in memory against its plain data
  // block; the record is not changed.
  static bool CheckCaliChecksum(const OursCaliData* record);
};

}  // namespace zq
