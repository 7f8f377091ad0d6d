// The packed calibration record: checksum, cipher layer, version tag, the
// full-matrix and compact layouts in both directions, the value codes, and the
// refusal of damaged records.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "base/rc4.h"
#include "build_settings.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::CalibIO;
using zq::OursCaliData;
using zqtest::BuildRecord;
using zqtest::HasLineMessage;
using zqtest::OpenRecord;
using zqtest::PlainRecord;

// ---- Checksum, cipher, tag -------------------------------------------------

TEST(PackedRecordChecksum, SumsBytesModulo65536) {
  // As many bytes as the data block, each at its maximum: 372 * 255 = 94860, and 94860 - 65536 =
  // 29324. A sum kept in more than 16 bits would fail here. A null pointer or a length of zero or
  // less must give 0 without reading.
  std::vector<uint8_t> ff(372, 0xFF);
  const uint8_t small[3] = {1, 2, 250};
  struct Case {
    const uint8_t* bytes;
    int len;
    uint16_t want;
  } cases[] = {
      {small, 3, 253},
      {ff.data(), 372, static_cast<uint16_t>((372 * 255) % 65536)},  // 29324: wraps
      {small, 0, 0},
      {small, -5, 0},
      {nullptr, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    EXPECT_EQ(CalibIO::CaliChecksum(c.bytes, c.len), c.want);
  }
}

// Computes the expected bytes with the RC4 functions directly, then checks that CipherCaliData
// gives the same for a long call, a short call and a call in place. BuildRecord and OpenRecord
// rely on this, as they cipher the two blocks in separate calls.
TEST(PackedRecordCipher, EveryCallStartsTheKeystreamAfresh) {
  std::vector<uint8_t> plain(372);
  for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<uint8_t>(k * 7 + 3);

  // The record key of the build, RC4 from the start of the keystream.
  std::vector<uint8_t> expected(plain.size());
  // The state advances as bytes are processed, so the reference sets the key once and crypts the
  // whole buffer in one call.
  zq::Rc4State state;
  zq::Rc4SetKey(&state, zq::settings::kCaliRc4KeyLength, zq::settings::kCaliRc4Key);
  zq::Rc4Crypt(&state, plain.size(), plain.data(), expected.data());

  std::vector<uint8_t> out(plain.size());
  ASSERT_TRUE(CalibIO::CipherCaliData(plain.data(), out.data(), 372));
  EXPECT_EQ(out, expected);
  // A second (36-byte) call is not a continuation of the first.
  std::vector<uint8_t> head(36);
  // Were the keystream continued, these 36 bytes would be combined with its bytes from 372 on and
  // differ from the head of the reference.
  ASSERT_TRUE(CalibIO::CipherCaliData(plain.data(), head.data(), 36));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), expected.begin()));
  // In place, and its own inverse.
  ASSERT_TRUE(CalibIO::CipherCaliData(out.data(), out.data(), 372));
  EXPECT_EQ(out, plain);
}

// Each refusal must come back as false, since the callers in the builder ignore the result and
// would otherwise carry on with unciphered bytes unnoticed.
TEST(PackedRecordCipher, RefusesNullPointersAndEmptyLengths) {
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_FALSE(CalibIO::CipherCaliData(nullptr, buf, 4));
  EXPECT_FALSE(CalibIO::CipherCaliData(buf, nullptr, 4));
  EXPECT_FALSE(CalibIO::CipherCaliData(buf, buf, 0));
  EXPECT_FALSE(CalibIO::CipherCaliData(buf, buf, -1));
  // A refused call leaves the buffer alone.
  EXPECT_EQ(buf[0], 1);
}

TEST(PackedRecordTag, GenerationAndCipherFlag) {
  struct Case {
    // Eight characters and the closing zero; shorter tags are zero-filled. For a complete tag the
    // wanted generation is (first four digits - 2000) * 12 plus the last two: 201911 gives 19 * 12
    // + 11 = 239, and 202001 gives 241. If the last two are absent or not a number they count as
    // 0, so "1x2019" and "1x2019a1" both give 228. The first two characters do not enter the
    // generation, but only exactly "1x" means ciphered.
    const char tag[9];
    int generation;
    bool ciphered;
  } cases[] = {
      {"1x201911", 239, true},  {"0x201909", 237, false}, {"0x201905", 233, false},
      {"0x000000", 0, false},   {"1x202001", 241, true},  {"1y201911", 239, false},
      {"2x201911", 239, false}, {"1x20", 0, true},        {"1x2019", 228, true},
      {"1x2019a1", 228, true},  {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(CalibIO::TagGeneration(c.tag), c.generation);
    EXPECT_EQ(CalibIO::IsCipheredTag(c.tag), c.ciphered);
  }
}

// ---- Value codes -------------------------------------------------------------

TEST(PackedRecordCodes, ModuleNameEncoding) {
  struct Case {
    std::string name;
    // Each float holds three characters as two-digit decimal ASCII codes: "ABC" is 65, 66, 67, so
    // 656667. A short last group is not padded, so "AB" is 6566. Letters are raised to upper case,
    // whose codes have two digits, whereas "d" is already 100. Four floats hold 12 characters and
    // the rest of the name is dropped. Six-digit whole numbers are exact in a float, which allows
    // the comparison by EXPECT_EQ.
    float floats[4];
    std::string decoded;
  } cases[] = {
      {"ABC", {656667.f, 0.f, 0.f, 0.f}, "ABC"},
      {"phone2", {807279.f, 786950.f, 0.f, 0.f}, "PHONE2"},
      {"S5K3L6_GC2375H", {835375.f, 517654.f, 957167.f, 505155.f}, "S5K3L6_GC237"},
      {"", {0.f, 0.f, 0.f, 0.f}, ""},
      {"AB", {6566.f, 0.f, 0.f, 0.f}, "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with -1 so that a float the encoder fails to write cannot pass for the zero it has to
    // store.
    float out[4] = {-1.f, -1.f, -1.f, -1.f};
    CalibIO::EncodeModuleName(c.name, out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.floats[k]) << "float " << k;
    EXPECT_EQ(CalibIO::DecodeModuleName(out), c.decoded);
  }
  // Non-positive floats are skipped.
  const float skipped[4] = {-656667.f, 0.f, 656667.f, 0.f};
  EXPECT_EQ(CalibIO::DecodeModuleName(skipped), "ABC");
}

TEST(PackedRecordCodes, SplitValuePairs) {
  struct Case {
    // Two values share one float: a is scaled by 100 and cut to a whole number, and b / n becomes
    // the fraction. For a = 1.2345, b = 0.5 and n = 100 that is 123 + 0.005 = 123.005, which
    // splits into 1.23 and 0.5. So a keeps two decimals.
    float a, b;
    int n;
    float packed, a_back, b_back;
  } cases[] = {
      {1.2345f, 0.5f, 100, 123.005f, 1.23f, 0.5f},
      {0.8f, 0.9f, 10, 80.09f, 0.8f, 0.9f},
      {2.0f, 5.0f, 10, 200.5f, 2.0f, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    float packed = 0.f;
    CalibIO::JoinPackedValue(100, c.n, &packed, c.a, c.b);
    EXPECT_FLOAT_EQ(packed, c.packed);
    float a = 0.f, b = 0.f;
    CalibIO::SplitPackedValue(100, c.n, &a, &b, packed);
    EXPECT_FLOAT_EQ(a, c.a_back);
    // The fraction loses precision next to the whole part. Near 123 a float is off by up to about
    // 4e-6, and multiplying by n = 100 raises that to about 4e-4, hence the wider tolerance.
    EXPECT_NEAR(b, c.b_back, 1e-3);
  }
  // The second value survives only while b / n stays below 1.
  float packed = 0.f;
  // Here b / n is 1.2, so its whole part spills into the first value: 100 + 1.2 = 101.2, which
  // splits into 101 / 100 = 1.01 and 0.2 * 10 = 2.
  CalibIO::JoinPackedValue(100, 10, &packed, 1.0f, 12.0f);
  float a = 0.f, b = 0.f;
  CalibIO::SplitPackedValue(100, 10, &a, &b, packed);
  EXPECT_FLOAT_EQ(a, 1.01f);
  EXPECT_NEAR(b, 2.0f, 1e-3);
}

// ---- Layout tables -----------------------------------------------------------

struct FieldCase {
  // Position in the data block or in the extra block, depending on which table the row comes from;
  // the row itself does not say.
  int index;
  const char* name;
  // Reads the field from whichever record is passed in, so one table serves unpacking, packing and
  // round trips. A double holds both the int and the float fields exactly.
  std::function<double(const CCaliParams&)> get;
};

// The member pointer and indices are captured by value, because the returned function outlives
// this call.
std::function<double(const CCaliParams&)> MatAt(cv::Mat CCaliParams::*m, int r, int c) {
  return [m, r, c](const CCaliParams& p) { return (p.*m).at<float>(r, c); };
}
// With a single index, at() walks a one-row or a one-column matrix alike, so the vector's
// orientation does not matter.
std::function<double(const CCaliParams&)> VecAt(cv::Mat CCaliParams::*m, int k) {
  return [m, k](const CCaliParams& p) { return (p.*m).at<float>(k); };
}
// The index is not checked here; it must be below CCaliParams::kQualityCount.
std::function<double(const CCaliParams&)> Quality(int k) {
  return [k](const CCaliParams& p) { return p.quality[k]; };
}

// Macros, because a field name of any type can be pasted into the lambda. The cast brings int and
// float fields to one return type. All three are undefined again after the tables.
#define MOD(f) [](const CCaliParams& p) { return static_cast<double>(p.module_params.f); }
#define BOARD(f) [](const CCaliParams& p) { return static_cast<double>(p.board_params.f); }
#define CTRL(f) [](const CCaliParams& p) { return static_cast<double>(p.control_params.f); }

// Lists where the matrices sit in either layout. The full one stores 3 x 3 matrices row by row, so
// k = 5 is row 1, column 2. The compact one stores just four camera elements and a rotation vector
// in place of R.
std::vector<FieldCase> MatrixCases(bool full) {
  std::vector<FieldCase> cases;
  if (full) {
    for (int k = 0; k < 9; ++k) {
      cases.push_back({k, "k_main", MatAt(&CCaliParams::k_main, k / 3, k % 3)});
      cases.push_back({9 + k, "k_aux", MatAt(&CCaliParams::k_aux, k / 3, k % 3)});
      cases.push_back({34 + k, "r_main_aux", MatAt(&CCaliParams::r_main_aux, k / 3, k % 3)});
    }
    for (int k = 0; k < 8; ++k) {
      cases.push_back({18 + k, "d_main", VecAt(&CCaliParams::d_main, k)});
      cases.push_back({26 + k, "d_aux", VecAt(&CCaliParams::d_aux, k)});
    }
    for (int k = 0; k < 3; ++k) cases.push_back({43 + k, "t", VecAt(&CCaliParams::t_main_aux, k)});
  } else {
    // The two focal lengths and the principal point of a camera matrix, in stored order: floats
    // 1..4 for the main camera, 5..8 for the other.
    const int rc[4][2] = {{0, 0}, {0, 2}, {1, 1}, {1, 2}};
    for (int k = 0; k < 4; ++k) {
      cases.push_back({1 + k, "k_main", MatAt(&CCaliParams::k_main, rc[k][0], rc[k][1])});
      cases.push_back({5 + k, "k_aux", MatAt(&CCaliParams::k_aux, rc[k][0], rc[k][1])});
    }
    for (int k = 0; k < 8; ++k) {
      cases.push_back({9 + k, "d_main", VecAt(&CCaliParams::d_main, k)});
      cases.push_back({17 + k, "d_aux", VecAt(&CCaliParams::d_aux, k)});
    }
    // Floats 25..27 before these hold the rotation vector. They match no field directly, so the
    // tests check them separately.
    for (int k = 0; k < 3; ++k) cases.push_back({28 + k, "t", VecAt(&CCaliParams::t_main_aux, k)});
  }
  return cases;
}

// Data floats of the full-matrix layout after the matrices (generation 239).
std::vector<FieldCase> FullScalarCases() {
  // Starts at 46, right after the matrices. The gap at 85..88 is the module name, which needs
  // decoding and is compared on its own. The quality entries do not follow their own numbering:
  // float 48 is quality[5] and float 49 is quality[0].
  return {
      {46, "quality[2]", Quality(2)},
      {47, "after_sales", CTRL(after_sales)},
      {48, "quality[5]", Quality(5)},
      {49, "quality[0]", Quality(0)},
      {50, "quality[1]", Quality(1)},
      {51, "MODULE_DIRCTION", MOD(MODULE_DIRCTION)},
      {52, "ROTATION_FLAG", CTRL(ROTATION_FLAG)},
      {53, "FOCUS_MAIN", MOD(FOCUS_MAIN)},
      {54, "CCD_MAIN", MOD(CCD_MAIN)},
      {55, "ORDER_MAIN", MOD(ORDER_MAIN)},
      {56, "SHARP_MAIN", MOD(SHARP_MAIN)},
      {57, "IMG_WID_MAIN", MOD(IMG_WID_MAIN)},
      {58, "IMG_HEI_MAIN", MOD(IMG_HEI_MAIN)},
      {59, "FOCUS_AUX", MOD(FOCUS_AUX)},
      {60, "CCD_AUX", MOD(CCD_AUX)},
      {61, "ORDER_AUX", MOD(ORDER_AUX)},
      {62, "SHARP_AUX", MOD(SHARP_AUX)},
      {63, "IMG_WID_AUX", MOD(IMG_WID_AUX)},
      {64, "IMG_HEI_AUX", MOD(IMG_HEI_AUX)},
      {65, "BASELINE_X", MOD(BASELINE_X)},
      {66, "BASELINE_Y", MOD(BASELINE_Y)},
      {67, "BASELINE_Z", MOD(BASELINE_Z)},
      {68, "CALIB_IMG_WID", BOARD(CALIB_IMG_WID)},
      {69, "CALIB_IMG_HEI", BOARD(CALIB_IMG_HEI)},
      {70, "OPTICAL_ANGLE", CTRL(OPTICAL_ANGLE)},
      {71, "BLIND_AREAS", CTRL(BLIND_AREAS)},
      {72, "OC_SHIFT", CTRL(OC_SHIFT)},
      {73, "CALIB_CROP_FLAG", CTRL(CALIB_CROP_FLAG)},
      {74, "CROP_IMG_WID_MAIN", CTRL(CROP_IMG_WID_MAIN)},
      {75, "CROP_IMG_HEI_MAIN", CTRL(CROP_IMG_HEI_MAIN)},
      {76, "CROP_IMG_WID_AUX", CTRL(CROP_IMG_WID_AUX)},
      {77, "CROP_IMG_HEI_AUX", CTRL(CROP_IMG_HEI_AUX)},
      {78, "CALIB_IMG_SIZE_FLAG", CTRL(CALIB_IMG_SIZE_FLAG)},
      {79, "INPUT_CALIB_IMG_WID_MAIN", CTRL(INPUT_CALIB_IMG_WID_MAIN)},
      {80, "INPUT_CALIB_IMG_HEI_MAIN", CTRL(INPUT_CALIB_IMG_HEI_MAIN)},
      {81, "INPUT_CALIB_IMG_WID_AUX", CTRL(INPUT_CALIB_IMG_WID_AUX)},
      {82, "INPUT_CALIB_IMG_HEI_AUX", CTRL(INPUT_CALIB_IMG_HEI_AUX)},
      {83, "CALIB_DIST", BOARD(CALIB_DIST)},
      {84, "MODULE_SUPPLIER_ID", MOD(MODULE_SUPPLIER_ID)},
      {89, "rotation", [](const CCaliParams& p) { return static_cast<double>(p.rotation); }},
  };
}

std::vector<FieldCase> FullExtraCases() {
  // These rows index the extra block. Floats 3..8 take quality[12] to quality[17] in order.
  std::vector<FieldCase> cases = {
      {0, "quality[3]", Quality(3)}, {1, "quality[6]", Quality(6)}, {2, "quality[7]", Quality(7)}};
  for (int k = 0; k < 6; ++k) cases.push_back({3 + k, "quality[12+]", Quality(12 + k)});
  return cases;
}

std::vector<FieldCase> CompactScalarCases() {
  // Floats 1..30 are left to MatrixCases and the module name at 32..35 to the tests. The order
  // differs from the full layout, for instance BLIND_AREAS comes before OPTICAL_ANGLE here, so the
  // tables cannot be merged by adding an offset.
  return {
      {0, "BOARD_TYPE", BOARD(BOARD_TYPE)},
      {31, "MODULE_SUPPLIER_ID", MOD(MODULE_SUPPLIER_ID)},
      {36, "FOCUS_MAIN", MOD(FOCUS_MAIN)},
      {37, "CCD_MAIN", MOD(CCD_MAIN)},
      {38, "ORDER_MAIN", MOD(ORDER_MAIN)},
      {39, "SHARP_MAIN", MOD(SHARP_MAIN)},
      {40, "IMG_WID_MAIN", MOD(IMG_WID_MAIN)},
      {41, "IMG_HEI_MAIN", MOD(IMG_HEI_MAIN)},
      {42, "FOCUS_AUX", MOD(FOCUS_AUX)},
      {43, "CCD_AUX", MOD(CCD_AUX)},
      {44, "ORDER_AUX", MOD(ORDER_AUX)},
      {45, "SHARP_AUX", MOD(SHARP_AUX)},
      {46, "IMG_WID_AUX", MOD(IMG_WID_AUX)},
      {47, "IMG_HEI_AUX", MOD(IMG_HEI_AUX)},
      {48, "MODULE_DIRCTION", MOD(MODULE_DIRCTION)},
      {49, "BASELINE_X", MOD(BASELINE_X)},
      {50, "BASELINE_Y", MOD(BASELINE_Y)},
      {51, "BASELINE_Z", MOD(BASELINE_Z)},
      {52, "BOARD_LEN", BOARD(BOARD_LEN)},
      {53, "BOARD_COL", BOARD(BOARD_COL)},
      {54, "BOARD_ROW", BOARD(BOARD_ROW)},
      {55, "CALIB_DIST", BOARD(CALIB_DIST)},
      {56, "CALIB_IMG_WID", BOARD(CALIB_IMG_WID)},
      {57, "CALIB_IMG_HEI", BOARD(CALIB_IMG_HEI)},
      {58, "after_sales", CTRL(after_sales)},
      {59, "ROTATION_FLAG", CTRL(ROTATION_FLAG)},
      {60, "CALIB_IMG_SIZE_FLAG", CTRL(CALIB_IMG_SIZE_FLAG)},
      {61, "INPUT_CALIB_IMG_WID_MAIN", CTRL(INPUT_CALIB_IMG_WID_MAIN)},
      {62, "INPUT_CALIB_IMG_HEI_MAIN", CTRL(INPUT_CALIB_IMG_HEI_MAIN)},
      {63, "INPUT_CALIB_IMG_WID_AUX", CTRL(INPUT_CALIB_IMG_WID_AUX)},
      {64, "INPUT_CALIB_IMG_HEI_AUX", CTRL(INPUT_CALIB_IMG_HEI_AUX)},
      {65, "CALIB_CROP_FLAG", CTRL(CALIB_CROP_FLAG)},
      {66, "CROP_IMG_WID_MAIN", CTRL(CROP_IMG_WID_MAIN)},
      {67, "CROP_IMG_HEI_MAIN", CTRL(CROP_IMG_HEI_MAIN)},
      {68, "CROP_IMG_WID_AUX", CTRL(CROP_IMG_WID_AUX)},
      {69, "CROP_IMG_HEI_AUX", CTRL(CROP_IMG_HEI_AUX)},
      {70, "BOARD_RATIO_CONTROL", CTRL(BOARD_RATIO_CONTROL)},
      {71, "BLIND_AREAS", CTRL(BLIND_AREAS)},
      {72, "OPTICAL_ANGLE", CTRL(OPTICAL_ANGLE)},
      {73, "OC_SHIFT", CTRL(OC_SHIFT)},
      {74, "PHONE_SLANT_ANGLE", CTRL(PHONE_SLANT_ANGLE)},
      {75, "PROJECT_RESID", CTRL(PROJECT_RESID)},
      {76, "LINEAR_CONTROL", CTRL(LINEAR_CONTROL)},
      {77, "LINE_POLAR_CONTROL", CTRL(LINE_POLAR_CONTROL)},
      {78, "DIST_RANGE", CTRL(DIST_RANGE)},
      {79, "rotation", [](const CCaliParams& p) { return static_cast<double>(p.rotation); }},
  };
}

std::vector<FieldCase> CompactExtraCases() {
  // Extra floats 1, 2, 7 and 8 hold split pairs and are missing here because they do not equal a
  // field. quality[7] precedes quality[6], the reverse of the full layout.
  return {{0, "quality[2]", Quality(2)},
          {3, "quality[7]", Quality(7)},
          {4, "quality[6]", Quality(6)},
          {5, "quality[12]", Quality(12)},
          {6, "quality[13]", Quality(13)}};
}

#undef MOD
#undef BOARD
#undef CTRL

// A plain full-matrix record with a distinct value in every carried float.
PlainRecord DistinctFullPlain() {
  PlainRecord r;
  r.tag = "0x201911";  // plain, generation 239
  // Whole numbers, so int fields hold them without loss. Float 0 becomes 100, which also makes the
  // reader choose the full-matrix layout.
  for (int k = 0; k < 84; ++k) r.data[k] = 100.0f + k;
  // The 146 from the loop would be refused, as the residual must lie in 0..2.
  r.data[46] = 1.5f;
  // Below 9, so the tail is read; 147 would make the reader skip it.
  r.data[47] = 3.0f;
  // Below 256, because only the low eight bits of the module id are kept.
  r.data[84] = 200.0f;
  // Twelve characters fill floats 85..88 completely, so a dropped or shifted group changes the
  // name.
  CalibIO::EncodeModuleName("MODULE_NAME1", &r.data[85]);
  r.data[89] = 180.0f;
  for (int k = 0; k < 9; ++k) r.extra[k] = 10.0f + k;
  return r;
}

// The compact counterpart of DistinctFullPlain. Floats 80..92 stay zero, as this layout does not
// use them.
PlainRecord DistinctCompactPlain() {
  PlainRecord r;
  r.tag = "0x201911";
  for (int k = 0; k < 80; ++k) r.data[k] = 100.0f + k;
  // Rounds to a value within 2..9, which selects the compact layout; the 100 from the loop would
  // select the other one.
  r.data[0] = 5.0f;
  r.data[25] = 0.0f;
  r.data[26] = 0.0f;
  // With the two zeros before it, a rotation vector of 0.25 rad about z. The loop's values of 125
  // and more would be a valid but unwieldy rotation to compare.
  r.data[27] = 0.25f;
  r.data[31] = 77.0f;
  // Eight characters take three floats; the fourth is stored as 0 and skipped on decoding.
  CalibIO::EncodeModuleName("CMP_NAME", &r.data[32]);
  for (int k = 0; k < 9; ++k) r.extra[k] = 10.0f + k;
  return r;
}

TEST(PackedRecordLayout, FullMatrixUnpackPlacesEveryFloat) {
  const PlainRecord plain = DistinctFullPlain();
  const OursCaliData record = BuildRecord(plain);
  CCaliParams p;
  // With false as the last argument, a record that still holds only initial values is refused;
  // this one does not.
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
  std::vector<FieldCase> cases = MatrixCases(true);
  const std::vector<FieldCase> scalars = FullScalarCases();
  cases.insert(cases.end(), scalars.begin(), scalars.end());
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "float " << c.index << " " << c.name);
    // Float 57 holds 157, for example, so IMG_WID_MAIN must read 157. As the stored values differ,
    // a swapped pair of fields cannot pass.
    EXPECT_EQ(c.get(p), plain.data[c.index]);
  }
  for (const FieldCase& c : FullExtraCases()) {
    SCOPED_TRACE(testing::Message() << "extra " << c.index << " " << c.name);
    EXPECT_EQ(c.get(p), plain.extra[c.index]);
  }
  EXPECT_EQ(p.module_params.MODULE_NAME, "MODULE_NAME1");
  // Read as a C string, which works because the terminator byte in this record is 0.
  EXPECT_EQ(std::string(p.version_tag), "0x201911");
  // The cast compares the low 16 bits, whatever integer type the field has.
  EXPECT_EQ(static_cast<uint16_t>(p.checksum), zqtest::StoredChecksum(record));
}

TEST(PackedRecordLayout, CompactUnpackPlacesEveryFloat) {
  const PlainRecord plain = DistinctCompactPlain();
  const OursCaliData record = BuildRecord(plain);
  CCaliParams p;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
  std::vector<FieldCase> cases = MatrixCases(false);
  // Shares no float position with the matrix list, so each index is judged once.
  const std::vector<FieldCase> scalars = CompactScalarCases();
  cases.insert(cases.end(), scalars.begin(), scalars.end());
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "float " << c.index << " " << c.name);
    EXPECT_EQ(c.get(p), plain.data[c.index]);
  }
  for (const FieldCase& c : CompactExtraCases()) {
    SCOPED_TRACE(testing::Message() << "extra " << c.index << " " << c.name);
    EXPECT_EQ(c.get(p), plain.extra[c.index]);
  }
  EXPECT_EQ(p.module_params.MODULE_NAME, "CMP_NAME");
  // R is the rotation of the stored vector (0, 0, 0.25).
  cv::Mat expected;
  cv::Rodrigues(cv::Mat(cv::Vec3f(0.f, 0.f, 0.25f)), expected);
  // R is computed rather than copied, hence a small tolerance on the largest element difference in
  // place of equality.
  EXPECT_LT(cv::norm(p.r_main_aux, expected, cv::NORM_INF), 1e-6);
  // The split pairs: 11 -> (0.11, 0), 12 -> (0.12, 0), 17 -> (0.17, 0) ...
  EXPECT_FLOAT_EQ(p.quality[3], 0.11f);
  EXPECT_FLOAT_EQ(p.quality[0], 0.12f);
  EXPECT_FLOAT_EQ(p.quality[14], 0.17f);
  EXPECT_FLOAT_EQ(p.quality[16], 0.18f);
}

TEST(PackedRecordLayout, PackingWritesEveryFieldInItsFloat) {
  struct Case {
    int boardType;
    // Expected layout for the board type: 2 to 9 pack as compact, while 0, 1 and 10 fall outside
    // and pack as full-matrix.
    bool full;
  } cases[] = {{1, true}, {0, true}, {10, true}, {2, false}, {5, false}, {9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boardType);
    const CCaliParams source = zqtest::DistinctCaliParams(c.boardType);
    OursCaliData record{};
    ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));
    // The writer tags its records "1x201911", so this deciphers them before the floats are
    // compared.
    const PlainRecord plain = OpenRecord(record);
    EXPECT_EQ(plain.tag, "1x201911");
    EXPECT_EQ(plain.terminator, 0);
    uint8_t plainData[OursCaliData::kDataBytes];
    CalibIO::StoreFloats(plain.data.data(), plainData, OursCaliData::kDataFloats);
    // Turns the deciphered floats back into bytes and sums those, which shows that the stored
    // checksum belongs to the plain data and not to the ciphered bytes.
    EXPECT_EQ(zqtest::StoredChecksum(record), CalibIO::CaliChecksum(plainData, 372));

    std::vector<FieldCase> fields = MatrixCases(c.full);
    const std::vector<FieldCase> scalars = c.full ? FullScalarCases() : CompactScalarCases();
    fields.insert(fields.end(), scalars.begin(), scalars.end());
    for (const FieldCase& f : fields) {
      SCOPED_TRACE(testing::Message() << "float " << f.index << " " << f.name);
      // The getter returns a double, so the source value is narrowed to the float that was stored.
      EXPECT_EQ(plain.data[f.index], static_cast<float>(f.get(source)));
    }
    for (const FieldCase& f : c.full ? FullExtraCases() : CompactExtraCases()) {
      SCOPED_TRACE(testing::Message() << "extra " << f.index << " " << f.name);
      EXPECT_EQ(plain.extra[f.index], static_cast<float>(f.get(source)));
    }
    const int nameAt = c.full ? 85 : 32;
    EXPECT_EQ(CalibIO::DecodeModuleName(&plain.data[nameAt]), "MOD_A1");
    // The floats after the last used one must be zero, not left-over memory: 90..92 in the full
    // layout, 80..92 in the compact one.
    for (int k = c.full ? 90 : 80; k < 93; ++k) EXPECT_EQ(plain.data[k], 0.0f) << k;
    if (!c.full) {
      EXPECT_NEAR(plain.data[25], 0.0f, 1e-6);
      EXPECT_NEAR(plain.data[26], 0.0f, 1e-6);
      // The source R was made from the vector (0, 0, 0.1); packing turns the matrix back into that
      // vector, with a small rounding error.
      EXPECT_NEAR(plain.data[27], 0.1f, 1e-6);
    }
  }
}

TEST(PackedRecordLayout, UnpackChoosesTheLayoutByRoundedFloatZero) {
  struct Case {
    // Float 0 is rounded first and the compact layout is taken for 2..9. So 1.6 rounds to 2 and
    // 9.49 to 9, while 1.49 gives 1 and 9.5 gives 10, both full-matrix. There float 0 is simply
    // the first camera element.
    float first;
    bool compact;
  } cases[] = {{1.6f, true},   {2.0f, true},   {9.49f, true},  {9.5f, false},
               {1.49f, false}, {-2.0f, false}, {535.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // The other floats must suit the layout being tested, or the residual and range checks could
    // refuse the record for another reason.
    PlainRecord plain = c.compact ? DistinctCompactPlain() : DistinctFullPlain();
    plain.data[0] = c.first;
    const OursCaliData record = BuildRecord(plain);
    CCaliParams p;
    ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
    if (c.compact) {
      // BOARD_TYPE follows the int rule (truncation), not the rounding.
      EXPECT_EQ(p.board_params.BOARD_TYPE, static_cast<int>(c.first));
      EXPECT_EQ(p.k_main.at<float>(0, 0), plain.data[1]);
    } else {
      // The full layout does not store a board type, so it comes back as 1 and float 0 goes to the
      // camera matrix.
      EXPECT_EQ(p.board_params.BOARD_TYPE, 1);
      EXPECT_EQ(p.k_main.at<float>(0, 0), c.first);
    }
  }
}

// ---- Round trips ---------------------------------------------------------------

TEST(PackedRecordRoundTrip, FullMatrixKeepsCarriedFieldsAndResetsTheOthers) {
  const CCaliParams source = zqtest::DistinctCaliParams(1);
  OursCaliData record{};
  ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));
  CCaliParams back;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &back, false));

  // Data and extra rows can share one list here, because only the getters are used and the index
  // is never looked at.
  std::vector<FieldCase> fields = MatrixCases(true);
  const std::vector<FieldCase> scalars = FullScalarCases();
  fields.insert(fields.end(), scalars.begin(), scalars.end());
  const std::vector<FieldCase> extras = FullExtraCases();
  fields.insert(fields.end(), extras.begin(), extras.end());
  for (const FieldCase& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.get(back), f.get(source));
  }
  EXPECT_EQ(back.module_params.MODULE_NAME, "MOD_A1");

  // A default record gives the values expected of fields the full layout leaves out. The source
  // set other values for the board length, columns and rows, so a match means they were reset.
  const CCaliParams fresh;
  const zq::CalibBoardParams& b = back.board_params;
  EXPECT_EQ(b.BOARD_TYPE, fresh.board_params.BOARD_TYPE);
  EXPECT_EQ(b.BOARD_LEN, fresh.board_params.BOARD_LEN);
  EXPECT_EQ(b.BOARD_COL, fresh.board_params.BOARD_COL);
  EXPECT_EQ(b.BOARD_ROW, fresh.board_params.BOARD_ROW);
  // The source held 1.5, 2.5 and 3.5 in these; the layout has no place for them.
  EXPECT_EQ(b.SPACE_A, -1.0f);
  EXPECT_EQ(b.SPACE_B, -1.0f);
  EXPECT_EQ(b.SPACE_C, -1.0f);
  const zq::CalibControlParams& c = back.control_params;
  EXPECT_EQ(c.SPACE_D, -1);
  // From here on the fields get fixed values instead of the source's, for example 5 where the
  // source had 4.5. Code that packs and reloads a full-matrix record must not count on them.
  EXPECT_EQ(c.PHONE_SLANT_ANGLE, 5.0f);
  EXPECT_EQ(c.PROJECT_RESID, 0.6f);
  EXPECT_EQ(c.DIST_RANGE, 60.0f);
  EXPECT_EQ(c.LINEAR_CONTROL, 0.3f);
  EXPECT_EQ(c.LINE_POLAR_CONTROL, 0.6f);
  EXPECT_EQ(c.reserved, 5.0f);
  EXPECT_EQ(c.BOARD_RATIO_CONTROL, 0.4f);
  // These quality entries have no float in the layout, so they come back as -1.
  for (int k : {4, 8, 9, 10, 11}) EXPECT_EQ(back.quality[k], -1.0f) << "quality " << k;
  EXPECT_EQ(std::string(back.version_tag), "1x201911");
  EXPECT_EQ(static_cast<uint16_t>(back.checksum), zqtest::StoredChecksum(record));
}

TEST(PackedRecordRoundTrip, CompactKeepsPreviousSkewRebuildsRAndQuantisesPairs) {
  CCaliParams source = zqtest::DistinctCaliParams(5);
  // Has more decimals than a split pair can keep: 123.45 is cut to 123, so 1.23 comes back.
  source.quality[3] = 1.2345f;
  source.quality[5] = 0.5f;
  OursCaliData record{};
  ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));

  CCaliParams back;
  // The compact layout stores four elements per camera matrix, so these two are set to unusual
  // values beforehand to show that unpacking does not clear them.
  back.k_main.at<float>(0, 1) = 0.5f;  // skew and bottom row stay as they were
  back.k_aux.at<float>(2, 0) = 0.25f;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &back, false));
  EXPECT_EQ(back.k_main.at<float>(0, 0), source.k_main.at<float>(0, 0));
  EXPECT_EQ(back.k_main.at<float>(1, 2), source.k_main.at<float>(1, 2));
  EXPECT_EQ(back.k_main.at<float>(0, 1), 0.5f);
  EXPECT_EQ(back.k_main.at<float>(1, 0), 0.0f);
  EXPECT_EQ(back.k_main.at<float>(2, 2), 1.0f);
  EXPECT_EQ(back.k_aux.at<float>(2, 0), 0.25f);
  // R passes through a rotation vector and back, so it matches within rounding and not bit for
  // bit.
  EXPECT_LT(cv::norm(back.r_main_aux, source.r_main_aux, cv::NORM_INF), 1e-6);
  EXPECT_EQ(back.board_params.BOARD_TYPE, 5);
  EXPECT_EQ(back.board_params.BOARD_LEN, source.board_params.BOARD_LEN);
  EXPECT_EQ(back.board_params.SPACE_A, -1.0f);
  EXPECT_EQ(back.control_params.SPACE_D, -1);
  EXPECT_EQ(back.control_params.reserved, 5.0f);
  // Unlike the full layout, the compact one carries this field, so the source value returns
  // instead of a default.
  EXPECT_EQ(back.control_params.PHONE_SLANT_ANGLE, source.control_params.PHONE_SLANT_ANGLE);
  EXPECT_EQ(back.rotation, 270);
  EXPECT_EQ(back.module_params.MODULE_NAME, "MOD_A1");

  EXPECT_FLOAT_EQ(back.quality[3], 1.23f);
  EXPECT_NEAR(back.quality[5], 0.5f, 1e-3);
  EXPECT_EQ(back.quality[2], source.quality[2]);
  EXPECT_EQ(back.quality[6], source.quality[6]);
  EXPECT_EQ(back.quality[7], source.quality[7]);
  EXPECT_EQ(back.quality[12], source.quality[12]);
  EXPECT_EQ(back.quality[13], source.quality[13]);
  // Pairs with n = 10: the second value survives only below 10.
  EXPECT_FLOAT_EQ(back.quality[0], source.quality[0]);
  // Stored as 50 + 0.75 / 10 = 50.075, which splits back into 0.5 and 0.75.
  EXPECT_NEAR(back.quality[1], source.quality[1], 1e-3);
  for (int k : {4, 8, 9, 10, 11}) EXPECT_EQ(back.quality[k], -1.0f) << "quality " << k;
}

TEST(PackedRecordRoundTrip, ModuleNamesComeBackUpperCasedAndCut) {
  struct Case {
    std::string name, back;
  } cases[] = {{"phone2", "PHONE2"}, {"abcdefghijklmno", "ABCDEFGHIJKL"}, {"", ""}};
  // Board type 1 packs as full-matrix and 4 as compact, so both name positions are covered. The
  // empty name must come back empty and not turn into a default name.
  for (int boardType : {1, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << boardType << " " << c.name);
      CCaliParams source = zqtest::DistinctCaliParams(boardType);
      source.module_params.MODULE_NAME = c.name;
      OursCaliData record{};
      ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&source, &record, false));
      CCaliParams back;
      ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &back, false));
      EXPECT_EQ(back.module_params.MODULE_NAME, c.back);
    }
  }
}

// ---- Special values of the full-matrix layout ----------------------------------

TEST(PackedRecordFullLayout, ProjectionResidualBounds) {
  struct Case {
    float value;
    // Both bounds belong to the accepted range.
    bool accepted;
  } cases[] = {{0.0f, true}, {2.0f, true}, {2.001f, false}, {-0.001f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    PlainRecord plain = zqtest::TypicalFullRecord();
    plain.data[46] = c.value;
    const OursCaliData record = BuildRecord(plain);
    CCaliParams p;
    // A marker that shows whether a refused call still changed the destination.
    p.rotation = 33;
    // Must exist before the call to catch its messages. Being local to the loop, it keeps the
    // output of one case from satisfying the next.
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(Transform::CvtOursToCCaliParams(&record, &p, false), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(p.quality[2], c.value);
      continue;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "] project_resid %.3f.\n", c.value);
    EXPECT_TRUE(HasLineMessage(logs, "[ERROR][", text));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] data pointer to cali.\n"));
    // Scalars reset, matrices written, tag and checksum not set.
    EXPECT_EQ(p.rotation, 0);
    EXPECT_EQ(p.k_main.at<float>(0, 0), plain.data[0]);
    EXPECT_EQ(p.checksum, 0);
    EXPECT_EQ(p.version_tag[0], '\0');
  }
}

TEST(PackedRecordFullLayout, AfterSalesNineOrMoreSkipsTheTail) {
  PlainRecord plain = zqtest::TypicalFullRecord();
  // The lowest value that makes the reader leave out floats 48..89.
  plain.data[47] = 9.0f;
  const OursCaliData record = BuildRecord(plain);
  CCaliParams p;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
  const CCaliParams fresh;
  // The field reads 0 and not the stored 9, so after unpacking a caller cannot tell from it that
  // the tail was skipped.
  EXPECT_EQ(p.control_params.after_sales, 0);
  // The record does hold 4000 for this width, so 0 shows that it was not read.
  EXPECT_EQ(p.module_params.IMG_WID_MAIN, 0);
  EXPECT_EQ(p.module_params.FOCUS_MAIN, fresh.module_params.FOCUS_MAIN);
  EXPECT_EQ(p.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(p.module_params.MODULE_NAME, "PHONE");
  EXPECT_EQ(p.control_params.OPTICAL_ANGLE, 2.0f);
  EXPECT_EQ(p.rotation, 0);
  // The matrices, the residual and the extra block are still read.
  EXPECT_EQ(p.k_main.at<float>(0, 0), plain.data[0]);
  EXPECT_EQ(p.quality[2], plain.data[46]);
}

// The same floats are read under different tags. For the generations 233 and 237, float 84 is the
// rotation and there is no stored id or name, so 255 and "PHONE" are used. For 239, float 84 is
// the module id, the name follows it and the rotation is in float 89.
TEST(PackedRecordFullLayout, TagGenerationDecidesTheTail) {
  PlainRecord plain = zqtest::TypicalFullRecord();
  // Valid both as a rotation and as an id, so the result reveals which role it was given.
  plain.data[84] = 90.0f;
  CalibIO::EncodeModuleName("TAILNAME", &plain.data[85]);
  plain.data[89] = 180.0f;
  struct Case {
    const char* tag;
    int rotation;
    int id;
    const char* name;
  } cases[] = {
      {"0x201909", 90, 255, "PHONE"},
      {"0x201905", 90, 255, "PHONE"},
      {"1x201911", 180, 90, "TAILNAME"},
      {"0x201911", 180, 90, "TAILNAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    plain.tag = c.tag;
    // Built again for each case, since the tag also decides whether the blocks are enciphered.
    // Both 201911 tags must give the same fields.
    const OursCaliData record = BuildRecord(plain);
    CCaliParams p;
    ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
    EXPECT_EQ(p.rotation, c.rotation);
    EXPECT_EQ(p.module_params.MODULE_SUPPLIER_ID, c.id);
    EXPECT_EQ(p.module_params.MODULE_NAME, c.name);
    EXPECT_EQ(std::string(p.version_tag), c.tag);
  }
}

TEST(PackedRecordFullLayout, ModuleIdKeepsTheLowEightBits) {
  struct Case {
    float stored;
    // The fraction is cut first, then the value is taken modulo 256: 300.7 becomes 300, and 300 -
    // 256 = 44.
    int id;
  } cases[] = {{255.0f, 255}, {256.0f, 0}, {300.7f, 44}, {12.9f, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    PlainRecord plain = zqtest::TypicalFullRecord();
    plain.data[84] = c.stored;
    const OursCaliData record = BuildRecord(plain);
    CCaliParams p;
    ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
    EXPECT_EQ(p.module_params.MODULE_SUPPLIER_ID, c.id);
  }
}

// ---- Refusals ---------------------------------------------------------------------

TEST(PackedRecordRefusal, AllInitialRecordsInBothDirections) {
  CCaliParams fresh;  // identity matrices: floats 0..45 sum to 9
  // Lies within 0..2, so the forced read further down is not stopped by the residual check.
  fresh.quality[2] = 0.5f;
  OursCaliData record{};
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtCCaliParamsToOurs(&fresh, &record, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] the cali memory all are init number.\n"));
  }
  for (uint8_t b : record.bytes) ASSERT_EQ(b, 0) << "destination untouched";
  // With true as the last argument the check for initial values is passed over and the same record
  // is packed.
  ASSERT_TRUE(Transform::CvtCCaliParamsToOurs(&fresh, &record, true));

  CCaliParams p;
  p.rotation = 5;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtOursToCCaliParams(&record, &p, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] the cali memory all are init number.\n"));
  }
  EXPECT_EQ(p.rotation, 5);
  // The flag works the same way when reading: the 5 that survived the refusal is now overwritten.
  EXPECT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, true));
  EXPECT_EQ(p.rotation, 0);
}

TEST(PackedRecordRefusal, ChecksumMismatchNamesBothValues) {
  PlainRecord plain = zqtest::TypicalFullRecord();
  const OursCaliData good = BuildRecord(plain);
  const uint16_t calc = zqtest::StoredChecksum(good);
  // The damaged record stores 0, so the real sum must differ from 0 for the mismatch to exist.
  ASSERT_NE(calc, 0);
  // The 0 arrives as a present optional value, so it is stored as it is and does not mean "compute
  // the sum".
  const OursCaliData bad = BuildRecord(plain, 0);
  CCaliParams p;
  p.rotation = 5;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(Transform::CvtOursToCCaliParams(&bad, &p, false));
  EXPECT_TRUE(
      HasLineMessage(logs, "[TF][", "] checksum [calc " + std::to_string(calc) + " != cali 0].\n"));
  // The checksum is compared before anything is written to the destination.
  EXPECT_EQ(p.rotation, 5);
}

TEST(PackedRecordRefusal, CipheredBytesReadAsPlainUnderAnotherTag) {
  const OursCaliData ciphered = BuildRecord(zqtest::TypicalFullRecord());
  CCaliParams p;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&ciphered, &p, false));

  // The same bytes tagged 0x...: the checksum runs over the ciphered bytes.
  OursCaliData relabelled = ciphered;
  // Only the tag changes, to "0x201911", so the reader no longer deciphers.
  relabelled.bytes[OursCaliData::kTagOffset] = '0';
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(Transform::CvtOursToCCaliParams(&relabelled, &p, false));
  // Which check objects first depends on what the ciphered bytes look like as floats, so either
  // message is accepted.
  EXPECT_TRUE(logs.Find("] checksum [calc ", 6) != nullptr ||
              HasLineMessage(logs, "[TF][", "] the cali memory all are init number.\n"));
}

TEST(PackedRecordRefusal, RangeAndNonFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // Chooses the base record: DistinctCompactPlain or TypicalFullRecord.
    bool compact;
    // True when the index counts in the extra block. That block has the lower limit, 9999 against
    // 99999 for the camera matrices, and its own message.
    bool extra;
    int index;
    // NaN is not greater or smaller than any limit, so a plain comparison would let it through.
    // Values such as 3e9 exceed a 32-bit int, and converting them to an int field is undefined in
    // C++, so they have to be refused before the conversion.
    float value;
    const char* message;
  } cases[] = {
      {"fx above 99999", false, false, 0, 100000.0f, "] cdata range.\n"},
      {"k_aux below -99999", false, false, 17, -99999.5f, "] cdata range.\n"},
      {"NaN camera element", false, false, 4, nan, "] cdata range.\n"},
      {"infinite camera element", false, false, 9, inf, "] cdata range.\n"},
      {"extra above 9999", false, true, 3, 9999.5f, "] edata range.\n"},
      {"NaN extra", false, true, 0, nan, "] edata range.\n"},
      {"NaN distortion", false, false, 20, nan, "] cdata range.\n"},
      {"NaN translation", false, false, 44, inf, "] cdata range.\n"},
      {"NaN residual", false, false, 46, nan, "] cdata range.\n"},
      {"NaN after-sales", false, false, 47, nan, "] cdata range.\n"},
      {"huge image width", false, false, 57, 3.0e9f, "] cdata range.\n"},
      {"NaN pixel size", false, false, 54, nan, "] cdata range.\n"},
      {"huge module id", false, false, 84, -1.0e12f, "] cdata range.\n"},
      {"huge name float", false, false, 86, 1.0e20f, "] cdata range.\n"},
      {"infinite rotation", false, false, 89, -inf, "] cdata range.\n"},
      {"compact NaN rotation vector", true, false, 26, nan, "] cdata range.\n"},
      {"compact huge crop", true, false, 67, 5.0e9f, "] cdata range.\n"},
      {"compact NaN pair", true, true, 7, nan, "] edata range.\n"},
      {"compact NaN name", true, false, 33, nan, "] cdata range.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlainRecord plain = c.compact ? DistinctCompactPlain() : zqtest::TypicalFullRecord();
    (c.extra ? plain.extra[c.index] : plain.data[c.index]) = c.value;
    // The checksum is computed with the bad value already in place, so it matches and the range
    // check is what refuses the record.
    const OursCaliData record = BuildRecord(plain);
    CCaliParams p;
    // Two markers, a scalar and a matrix element: the range check must finish before the first
    // write to either.
    p.rotation = 17;
    p.k_main.at<float>(0, 0) = 2.0f;
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtOursToCCaliParams(&record, &p, false));
    EXPECT_TRUE(HasLineMessage(logs, "[ERROR][", c.message));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] data pointer to cali.\n"));
    EXPECT_EQ(p.rotation, 17) << "destination untouched";
    EXPECT_EQ(p.k_main.at<float>(0, 0), 2.0f);
  }
}

TEST(PackedRecordRefusal, UnreadTailValuesDoNotMatter) {
  // After-sales 9: floats 48..89 are not read, so their values are not judged.
  PlainRecord plain = zqtest::TypicalFullRecord();
  plain.data[47] = 9.0f;
  plain.data[57] = std::numeric_limits<float>::quiet_NaN();
  // Float 90 lies behind the last one the full layout uses.
  plain.data[90] = std::numeric_limits<float>::infinity();
  const OursCaliData record = BuildRecord(plain);
  CCaliParams p;
  EXPECT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
}

// One changed byte always shows in the checksum. Flipping bits of a ciphered byte flips the same
// bits of the plain one, which moves the sum by 1 to 255, too little to wrap round to the same
// 16-bit value. Several changed bytes could cancel out, and that is not claimed here.
TEST(PackedRecordRefusal, EverySingleByteDamageOfDataOrChecksumIsCaught) {
  const OursCaliData good = BuildRecord(zqtest::TypicalFullRecord());
  // Everything before the tag: the 372 data bytes and the two checksum bytes. The extra block is
  // left out, as no checksum covers it.
  for (size_t pos = 0; pos < OursCaliData::kTagOffset; ++pos) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      OursCaliData bad = good;
      bad.bytes[pos] ^= flip;
      // Fresh for each flip, so nothing carries over from the case before.
      CCaliParams p;
      ASSERT_FALSE(Transform::CvtOursToCCaliParams(&bad, &p, false))
          << "byte " << pos << " flip " << int(flip);
    }
  }
}

TEST(PackedRecordRefusal, NullPointers) {
  const OursCaliData record = BuildRecord(zqtest::TypicalFullRecord());
  CCaliParams p;
  {
    zqtest::ScopedLogCapture logs;
    // Each direction names the missing argument in its log message, so the input and the output
    // pointer are tested separately.
    EXPECT_FALSE(Transform::CvtOursToCCaliParams(nullptr, &p, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] the input cali pointer is null.\n"));
  }
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtOursToCCaliParams(&record, nullptr, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] output data is nullptr!\n"));
  }
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtCCaliParamsToOurs(&p, nullptr, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] output data is nullptr!\n"));
  }
  {
    OursCaliData out{};
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtCCaliParamsToOurs(nullptr, &out, false));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] the input cali pointer is null.\n"));
  }
  // Zeroed buffers of the real block sizes for calling the lower-level functions directly. Their
  // byte sum is 0 and so matches the checksum of 0 passed below, leaving the null pointer as the
  // reason for refusal.
  uint8_t data[372] = {};
  uint8_t extra[36] = {};
  uint16_t cs = 0;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::UnpackCaliData(&p, nullptr, extra, "1x201911", 0));
    EXPECT_FALSE(CalibIO::UnpackCaliData(&p, data, extra, nullptr, 0));
    EXPECT_FALSE(CalibIO::UnpackCaliData(nullptr, data, extra, "1x201911", 0));
    // One message for each of the three calls.
    EXPECT_EQ(logs.Count("] cali para pointer is NULL.\n", 6), 3u);
  }
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::PackCaliData(p, data, nullptr, &cs));
    EXPECT_FALSE(CalibIO::PackCaliData(p, data, extra, nullptr));
    EXPECT_TRUE(HasLineMessage(logs, "[ERROR][", "] out para pointer is NULL.\n"));
  }
}

TEST(PackedRecordRefusal, UnpackChecksumMismatch) {
  uint8_t data[372] = {};
  uint8_t extra[36] = {};
  // Makes the sum 1 while the caller passes 0. The tag starts with "0x", so the bytes are summed
  // as they stand.
  data[0] = 1;
  CCaliParams p;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::UnpackCaliData(&p, data, extra, "0x201911", 0));
  EXPECT_TRUE(HasLineMessage(logs, "[ERROR][", "] dualcamCali.bin check_sum.\n"));
}

// Matrices replaced by ones of another shape or type are refused instead of
// being written out of bounds.
TEST(PackedRecordRefusal, MatricesOfAnotherShapeOrType) {
  const OursCaliData record = BuildRecord(zqtest::TypicalFullRecord());
  // Each entry spoils one matrix: by element type, by size, by length, by leaving it empty, and by
  // type again. Reading 64-bit elements with at<float>, or indexing beyond a smaller matrix, would
  // touch the wrong memory.
  std::vector<std::function<void(CCaliParams&)>> breakers = {
      [](CCaliParams& p) { p.k_main = cv::Mat::eye(3, 3, CV_64F); },
      [](CCaliParams& p) { p.k_aux = cv::Mat::eye(2, 2, CV_32F); },
      [](CCaliParams& p) { p.d_main = cv::Mat::zeros(1, 5, CV_32F); },
      [](CCaliParams& p) { p.r_main_aux = cv::Mat(); },
      [](CCaliParams& p) { p.t_main_aux = cv::Mat::zeros(3, 1, CV_64F); },
  };
  for (size_t k = 0; k < breakers.size(); ++k) {
    SCOPED_TRACE(k);
    CCaliParams p;
    breakers[k](p);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtOursToCCaliParams(&record, &p, false));
    CCaliParams source = zqtest::DistinctCaliParams(1);
    // The same damage is applied to the source, since packing reads the matrices it is given just
    // as unpacking writes them.
    breakers[k](source);
    OursCaliData out{};
    EXPECT_FALSE(Transform::CvtCCaliParamsToOurs(&source, &out, false));
    // One message from each direction.
    EXPECT_EQ(logs.Count("] cali matrix shape.\n", 6), 2u);
  }
  // A distortion vector stored as a column is still eight elements in order.
  CCaliParams column;
  column.d_main = cv::Mat::zeros(8, 1, CV_32F);
  EXPECT_TRUE(Transform::CvtOursToCCaliParams(&record, &column, false));
  // Distortion starts at float 18, so its third element is float 20.
  EXPECT_EQ(column.d_main.at<float>(2), zqtest::TypicalFullRecord().data[20]);
}

TEST(PackedRecordConvert, LeavesTheRecordBufferUnchanged) {
  // The default tag marks this record as ciphered. Deciphering in the caller's buffer would change
  // it and spoil a second read, so the reader has to work on a copy.
  const OursCaliData record = BuildRecord(zqtest::TypicalFullRecord());
  const OursCaliData before = record;
  CCaliParams p;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
  EXPECT_EQ(std::memcmp(record.bytes, before.bytes, OursCaliData::kSize), 0);
}

TEST(PackedRecordConvert, TerminatorByteIsCarriedIntoTheTag) {
  PlainRecord plain = zqtest::TypicalFullRecord();
  // Any value other than 0 shows that the byte is copied and not replaced by a zero.
  plain.terminator = 0x5A;
  const OursCaliData record = BuildRecord(plain);
  CCaliParams p;
  ASSERT_TRUE(Transform::CvtOursToCCaliParams(&record, &p, false));
  // Compares nine bytes, the eight of the tag and the terminator. With this value the tag does not
  // end after eight characters, so reading it as a C string would run on.
  EXPECT_EQ(std::memcmp(p.version_tag, "1x201911\x5A", 9), 0);
}

}  // namespace
