// zq::CalibIO: the calibration input and output functions: the packed
// calibration record (zq::OursCaliData: its fields, layouts, checksum and
// cipher layer) and the calibration file "dualcam_cali.bin". The sources are
// split by topic: calib_io_codes.cpp (checksum, cipher, tag, float blocks,
// module name, value pairs), calib_io_record.cpp (record fields, unpacking and
// packing), calib_io_file.cpp (the calibration file), calib_io_helpers.cpp
// (whole-file reads and writes, matrix and P010 files, the tokenizer, number
// texts and the label writers), calib_io_text_writer.cpp and
// calib_io_text_reader.cpp (the calibration text and its module, calibration
// and golden blocks), calib_io_points.cpp (point matrix files).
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
// Text input is parsed with bounds: a missing label, a malformed number or a
// text that ends early fails with a message and leaves the destination as it
// was. Numbers are read with checked conversions in the C locale. Files are
// written to a temporary file that replaces the target only when complete.
// Paths are the callers' own: they are used as given, and nothing read from a
// file ever becomes a path.
//
// Messages go to the log under the tag "dc_common"; the key of the cipher
// layer is a build setting and is never logged.
//
// Reentrant: the functions keep no state; the file functions open and close
// the file within the call and do not coordinate concurrent users of a path.
// A stream handed to a writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "calibration/ours_cali_data.h"

class CCaliParams;

namespace cv {
class Mat;
}  // namespace cv

namespace zq {

class ByteReader;
struct CalibBoardParams;
struct CalibControlParams;
struct GoldenParams;
struct ModuleParams;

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

  // ---- File and text helpers (calib_io_helpers.cpp) ------------------------

  // Reads exactly `size` bytes from the start of the file, which must exist
  // and be writable (opened for reading and updating). False, with a message,
  // when it cannot be opened or holds fewer bytes.
  static bool ReadFileData(const char* path, char* buffer, int size);
  static bool ReadFileData(const char* path, uint8_t* buffer, int size);
  // Replaces the file by the `size` bytes (temporary file and rename); false
  // when any byte cannot be written, the previous file then stays.
  static bool WriteFileData(const char* path, const char* buffer, int size);
  static bool WriteFileData(const char* path, const uint8_t* buffer, int size);
  // The matrix under `node` of an OpenCV FileStorage file (an absent node
  // gives an empty matrix). False, `dst` untouched, when the file cannot be
  // opened or parsed.
  static bool LoadMat(cv::Mat* dst, const char* path, const char* node);
  // Writes the matrix as the only node of a FileStorage file; the format
  // follows the file name's extension as OpenCV chooses it (.xml, .json,
  // otherwise YAML; ".gz" after it compresses). An empty matrix is refused.
  static bool SaveMat(const cv::Mat& m, const char* path, const char* node);
  // A raw P010 frame of width x height: ((h x w x 3) / 2) x 2 little-endian
  // bytes into a CV_16UC1 matrix of (h x 3) / 2 rows of w samples (luma, then
  // interleaved chroma). False, `dst` untouched, for sizes below 1, a file
  // that cannot be opened or one that holds fewer bytes.
  static bool ReadP010File(const char* path, int width, int height, cv::Mat* dst);
  // Every whitespace-separated token of the text file, in order (the list is
  // emptied first). With `marks`, appends the index of every token that
  // contains "[", then the number of tokens. False when the file cannot be
  // opened or read (a directory).
  static bool ReadTextTokens(const char* path, std::vector<std::string>* tokens,
                             std::vector<int>* marks = nullptr);

  // atoi's reading (leading white space, an optional sign, the leading
  // digits; 0 without digits), saturated at the int range instead of being
  // undefined beyond it.
  static int StringToInt(const std::string& text);
  // atof's reading narrowed to float, saturated at the float range.
  static float StringToFloat(const std::string& text);
  // Checked conversions: the whole text must be one decimal number (C
  // locale) that fits the type; floats must be finite. False, `out`
  // untouched, otherwise.
  static bool ParseInt(const std::string& text, int* out);
  static bool ParseFloat(const std::string& text, float* out);
  // The texts a default string stream writes ("0.1", "1.23457e+06").
  static std::string IntToString(int value);
  static std::string FloatToString(float value);

  // Label and value writers of the calibration and rectification texts. Each
  // clears the stream's fixed and scientific flags first, writes, and returns
  // true (false for a null stream). Items are written as
  //   label " ( " value " ) " [comment] "\t"     (pairs: a " , " b)
  // floats in general notation with 3 significant digits unless a precision
  // is given. The fixed writers right-align the value in `width` characters;
  // precision, alignment and fixed notation stay set on the stream.
  static bool WriteLabelText(const char* label, const std::string& text, int width,
                             std::ostream* os);
  static bool WriteLabelInt(const char* label, int value, const char* comment, std::ostream* os);
  static bool WriteLabelFloat(const char* label, const char* comment, float x, std::ostream* os);
  static bool WriteLabelFloatPrecision(const char* label, int digits, float x, std::ostream* os);
  static bool WriteLabelIntPair(const char* label, int a, int b, std::ostream* os);
  static bool WriteLabelFloatPair(const char* label, float a, float b, std::ostream* os);
  static bool WriteFixedFloat(int width, int decimals, float x, std::ostream* os);
  static bool WriteLabelFixedFloat(const char* label, int width, int decimals, float x,
                                   std::ostream* os);

  // True when tokens[index] opens a group of `count` values written by the
  // label writers: it holds "(", and tokens[index + 2 x count] exists and
  // holds ")".
  static bool CheckValueGroup(const std::vector<std::string>& tokens, int index, int count);

  // Test aid: the test-data folder of `subPath` below "core/dualcamera" of a
  // source tree, found from the working directory ("" when none).
  static std::string FindTestDataPath(const std::string& subPath);
  // The same from a given working directory.
  static std::string FindTestDataPath(const std::string& subPath, const std::string& workingDir);

  // ---- Calibration text (calib_io_text_writer.cpp, calib_io_text_reader.cpp)

  // Writes the calibration text of `cali` (camera matrices, rotation and its
  // angles, translation, distortion, quality values, tag, after-sales flag,
  // rotation, then the module and calibration blocks). False when the record
  // is null, a matrix lacks its element count, or the file cannot be written
  // (nothing is left behind then).
  static bool WriteCaliText(const CCaliParams* cali, const char* path);
  // The module block: dash line, "[" name "]", camera and baseline items.
  static bool WriteModuleParams(const ModuleParams* module, std::ostream* os);
  // The "<calibration>" block: 32 board and control values.
  static bool WriteCalibControlParams(const CalibBoardParams* board,
                                      const CalibControlParams* control, std::ostream* os);
  // The "<golden>" block: 24 values with 10 significant digits.
  static bool WriteGoldenParams(const GoldenParams* golden, std::ostream* os);

  // Reads a calibration text written by WriteCaliText into `dst`: the camera
  // matrices, R from the angles, T, distortion, quality elements 0-3, 5-7 and
  // 12-17, and, when present, tag, after-sales flag, rotation and the two
  // blocks. The matrices are replaced by new ones; fields the text does not
  // carry keep their values. False, `dst` untouched, on any fault.
  static bool ParseCaliText(CCaliParams* dst, const char* path);
  // ParseCaliText on tokens and marks as ReadTextTokens gives them.
  static bool ParseCaliTokens(const std::vector<std::string>& tokens, std::vector<int> marks,
                              CCaliParams* dst);
  // The module block from tokens[start] ("[" name "]") up to tokens[*end];
  // on success *end moves past the sixteenth value. False, `dst` and *end
  // untouched, for too few tokens or values, a malformed value or main and
  // aux sizes of different orientation.
  static bool ParseModuleText(const std::vector<std::string>& tokens, int start, int* end,
                              ModuleParams* dst);
  // The calibration block from the "<calibration>" tag (else from `start`)
  // up to tokens[*end] or a "<rectification>" tag: values 0-23, and 24-31
  // when all 32 are there. Updates *end on success. False, records untouched,
  // for fewer than 24 values or a malformed one.
  static bool ParseCalibControlText(const std::vector<std::string>& tokens, int start, int* end,
                                    CalibBoardParams* board, CalibControlParams* control);
  // The golden block after a "<golden>" tag: stored only when exactly 24
  // one-value groups are found before `end` (true either way). False for too
  // few tokens or a malformed value.
  static bool ParseGoldenText(const std::vector<std::string>& tokens, int start, int end,
                              GoldenParams* dst);
  // True unless one size is landscape and the other portrait.
  static bool IsSameSizeDirection(int width1, int height1, int width2, int height2);
  // Twelve golden values of one camera (fx fy u v k1..k6 p1 p2) as a 3x3
  // camera matrix and a 1x8 distortion vector (k1 k2 p1 p2 k3 k4 k5 k6),
  // CV_32F. Bit 0 of the answer: the matrix has content (the absolute sum
  // less 1 rounds to non-zero); bit 1: the vector has (absolute sum above
  // 1e-5). A given destination is assigned when it has content or `force`.
  static int GoldenToCameraMatrices(const float* golden, cv::Mat* k, cv::Mat* d, bool force);

  // ---- Point matrix files (calib_io_points.cpp) ------------------------------

  // N x 3 or N x 4 points (any depth, one channel), one row per line, each
  // value fixed with 5 decimals in 13 characters.
  static bool WritePointFile(const cv::Mat& points, const char* path);
  // White-space separated numbers into an N x 3 matrix, or N x 4 when a third
  // value of a row of three is not an integer id; CV_32F. False, `dst`
  // untouched, when the file cannot be opened, holds a token that is not a
  // number, or its values do not fill whole rows.
  static bool ReadPointFile(cv::Mat* dst, const char* path);
};

}  // namespace zq
