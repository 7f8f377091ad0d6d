// The calibration text readers: write-then-parse round trips within the
// printed precision, the refusals (one table: each leaves the destination as
// it was), the accepted short forms, and the block readers on their own.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "cali_text_fixture.h"
#include "calibration/cali_params.h"
#include "calibration/calib_io.h"
#include "calibration/golden_params.h"
#include "log_match.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::CalibIO;
using zqtest::ExpectMatNear;
using zqtest::HasLineMessage;
using Tokens = std::vector<std::string>;

// A missing file reads as an empty string, so callers check the write before they compare texts.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncation lets one test write several texts of different lengths to the same path.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Splits at white space, which gives the token positions that the reader's messages name, such as
// token 30 for the angle label.
Tokens Split(const std::string& text) {
  Tokens tokens;
  std::istringstream in(text);
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// Puts one token on each line. The original line layout is lost, which the parser tolerates
// because it works on tokens. A count beyond the end gives the whole list.
std::string Join(const Tokens& tokens, size_t count) {
  std::string s;
  for (size_t k = 0; k < count && k < tokens.size(); ++k) s += tokens[k] + "\n";
  return s;
}

// The sample comes from the writer itself, so the edits in the tests apply to the real layout. The
// check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::string SampleText() {
  zqtest::TempDir dir;
  const std::string path = dir.File("x_cali.txt");
  const CCaliParams c = zqtest::SampleCaliParams();
  EXPECT_TRUE(CalibIO::WriteCaliText(&c, path.c_str()));
  return ReadText(path);
}

// Replaces the first `from` after position `after` of `text`.
std::string Replace(std::string text, const std::string& from, const std::string& to,
                    const std::string& after = "") {
  // An `after` that does not occur makes the search start at the beginning.
  const size_t start = after.empty() ? 0 : text.find(after);
  const size_t at = text.find(from, start == std::string::npos ? 0 : start);
  // A missing `from` fails the test here; otherwise an unedited text would be parsed and the case
  // would test nothing.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A destination unlike the sample in every field the text carries, with
// distinct values in the fields it does not carry.
CCaliParams Destination() {
  CCaliParams d;
  d.k_main.at<float>(0, 0) = 7.0f;
  d.rotation = 180;
  // A different value per index, -54 for index 4 and -58 for index 8, so a kept value cannot be
  // mistaken for a neighbour's.
  for (int k = 0; k < CCaliParams::kQualityCount; ++k) d.quality[k] = -50.0f - k;
  d.module_params.MODULE_SUPPLIER_ID = 99;
  d.control_params.reserved = 42.5f;
  d.checksum = 77;
  // Eight characters and the terminating zero fill the nine bytes that the comparisons read.
  std::memcpy(d.version_tag, "9x999999", 9);
  return d;
}

// Deep copy, so that a change in place would show.
CCaliParams Snapshot(const CCaliParams& c) {
  // The clones give the snapshot its own pixels. With shared buffers, a parser that wrote into the
  // old matrices would change both sides and the comparison would still pass.
  CCaliParams s(c);
  s.k_main = c.k_main.clone();
  s.k_aux = c.k_aux.clone();
  s.d_main = c.d_main.clone();
  s.d_aux = c.d_aux.clone();
  s.r_main_aux = c.r_main_aux.clone();
  s.t_main_aux = c.t_main_aux.clone();
  return s;
}

// Size and type are compared first, since memcmp then reads the byte count of `a` from both. The
// comparison is bit for bit and needs matrices stored without gaps between rows.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// The module name is compared as a string and the 64 bytes from MODULE_DIRCTION on as one run,
// which depends on how the members are laid out. The board and control records are compared as raw
// memory. A member added to the record outside these ranges needs its own term here, or a change
// to it goes unnoticed.
bool SameRecord(const CCaliParams& a, const CCaliParams& b) {
  return SameMat(a.k_main, b.k_main) && SameMat(a.k_aux, b.k_aux) && SameMat(a.d_main, b.d_main) &&
         SameMat(a.d_aux, b.d_aux) && SameMat(a.r_main_aux, b.r_main_aux) &&
         SameMat(a.t_main_aux, b.t_main_aux) && a.rotation == b.rotation &&
         std::memcmp(a.quality, b.quality, sizeof(a.quality)) == 0 &&
         a.module_params.MODULE_NAME == b.module_params.MODULE_NAME &&
         std::memcmp(&a.module_params.MODULE_DIRCTION, &b.module_params.MODULE_DIRCTION, 64) == 0 &&
         a.module_params.MODULE_SUPPLIER_ID == b.module_params.MODULE_SUPPLIER_ID &&
         std::memcmp(&a.board_params, &b.board_params, sizeof(a.board_params)) == 0 &&
         std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)) == 0 &&
         a.checksum == b.checksum && std::memcmp(a.version_tag, b.version_tag, 9) == 0;
}

// The tolerance grows with the expected value: 500 at 5e-3 allows 2.5. The small constant keeps it
// above zero when the expected value is 0.
void ExpectNearRel(float got, float want, float relative, const char* what) {
  EXPECT_NEAR(got, want, std::fabs(want) * relative + 1e-7f) << what;
}

TEST(CalibTextReader, RoundTripWithinThePrintedPrecision) {
  zqtest::TempDir dir;
  const std::string path = dir.File("x_cali.txt");
  const CCaliParams src = zqtest::SampleCaliParams();
  ASSERT_TRUE(CalibIO::WriteCaliText(&src, path.c_str()));
  CCaliParams got = Destination();
  // Shares the buffer of the destination's matrix, so the test can later see whether the parser
  // wrote into it or put a new matrix in its place.
  const cv::Mat oldK = got.k_main;
  ASSERT_TRUE(CalibIO::ParseCaliText(&got, path.c_str()));

  // Fixed decimals: 5 for the camera matrices and T, 7 for the distortion.
  ExpectMatNear(got.k_main, src.k_main, 5e-6 + 3150 * FLT_EPSILON, "k_main");
  // Half a unit of the fifth decimal is 5e-6. The second term covers rounding to float, which
  // grows with the size of the value, here taken as 1210.
  ExpectMatNear(got.k_aux, src.k_aux, 5e-6 + 1210 * FLT_EPSILON, "k_aux");
  ExpectMatNear(got.t_main_aux, src.t_main_aux, 5e-6 + 12 * FLT_EPSILON, "t");
  // Half a unit of the seventh decimal, with a small allowance for float rounding.
  ExpectMatNear(got.d_main, src.d_main, 5e-8 + FLT_EPSILON / 8, "d_main");
  ExpectMatNear(got.d_aux, src.d_aux, 5e-8 + FLT_EPSILON / 8, "d_aux");
  // R from the angles, written with 8 decimals of degrees.
  ExpectMatNear(got.r_main_aux, src.r_main_aux, 1e-6, "r_main_aux");
  EXPECT_EQ(got.r_main_aux.type(), CV_32F);
  EXPECT_EQ(oldK.at<float>(0, 0), 7.0f);  // new matrices, the old buffer untouched
  // These indices are carried by the text. The five in the next loop are not, and must keep the
  // destination's values.
  for (int k : {0, 1, 2, 3, 5, 6, 7, 12, 13, 14, 15, 16, 17}) {
    EXPECT_NEAR(got.quality[k], src.quality[k], 5e-4) << "quality " << k;
  }
  for (int k : {4, 8, 9, 10, 11}) EXPECT_EQ(got.quality[k], -50.0f - k) << "quality " << k;
  EXPECT_STREQ(got.version_tag, "1x201911");
  EXPECT_EQ(got.rotation, 90);
  // The text does not carry the checksum, so the destination's 77 stays.
  EXPECT_EQ(got.checksum, 77);

  // Module block: 3 significant digits for floats, ints exact.
  const zq::ModuleParams& m = got.module_params;
  const zq::ModuleParams& sm = src.module_params;
  EXPECT_EQ(m.MODULE_NAME, "KV_MOD7");
  // Kept from the destination as well: parsing does not set the supplier.
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 99);
  EXPECT_EQ(m.MODULE_DIRCTION, 1);
  EXPECT_EQ(m.ORDER_MAIN, 4);
  EXPECT_EQ(m.ORDER_AUX, 5);
  EXPECT_EQ(m.IMG_WID_MAIN, 4000);
  EXPECT_EQ(m.IMG_HEI_MAIN, 3000);
  EXPECT_EQ(m.IMG_WID_AUX, 1600);
  EXPECT_EQ(m.IMG_HEI_AUX, 1200);
  // This list and the next must name the members in the same order, since they are compared by
  // index.
  const float* gotFloats[] = {&m.FOCUS_MAIN, &m.CCD_MAIN,   &m.SHARP_MAIN, &m.FOCUS_AUX, &m.CCD_AUX,
                              &m.SHARP_AUX,  &m.BASELINE_X, &m.BASELINE_Y, &m.BASELINE_Z};
  const float* srcFloats[] = {&sm.FOCUS_MAIN, &sm.CCD_MAIN,   &sm.SHARP_MAIN,
                              &sm.FOCUS_AUX,  &sm.CCD_AUX,    &sm.SHARP_AUX,
                              &sm.BASELINE_X, &sm.BASELINE_Y, &sm.BASELINE_Z};
  // Three significant digits are off by at most half a unit of the third digit. The worst case is
  // a value near 1.00, where 0.005 is a relative error of 5e-3.
  for (int k = 0; k < 9; ++k) ExpectNearRel(*gotFloats[k], *srcFloats[k], 5e-3f, "module float");

  // Calibration block: the board and control records, `reserved` kept.
  const zq::CalibBoardParams& b = got.board_params;
  const zq::CalibBoardParams& sb = src.board_params;
  EXPECT_EQ(b.BOARD_TYPE, sb.BOARD_TYPE);
  EXPECT_EQ(b.BOARD_COL, sb.BOARD_COL);
  EXPECT_EQ(b.BOARD_ROW, sb.BOARD_ROW);
  EXPECT_EQ(b.CALIB_IMG_WID, sb.CALIB_IMG_WID);
  EXPECT_EQ(b.CALIB_IMG_HEI, sb.CALIB_IMG_HEI);
  // Pointers to members read the same field from both records, so one loop serves them all.
  for (auto f : {&zq::CalibBoardParams::BOARD_LEN, &zq::CalibBoardParams::CALIB_DIST,
                 &zq::CalibBoardParams::SPACE_A, &zq::CalibBoardParams::SPACE_B,
                 &zq::CalibBoardParams::SPACE_C}) {
    ExpectNearRel(b.*f, sb.*f, 5e-3f, "board float");
  }
  zq::CalibControlParams want = src.control_params;
  // The expected record takes `reserved` from the destination, because the text does not carry it.
  want.reserved = 42.5f;
  const zq::CalibControlParams& c = got.control_params;
  // Reads the ints from after_sales on as an array of 13. This holds only while they lie next to
  // each other in this order; a member inserted between them shifts the comparison.
  const int32_t* gotInts = &c.after_sales;
  const int32_t* wantInts = &want.after_sales;
  for (int k = 0; k < 13; ++k) EXPECT_EQ(gotInts[k], wantInts[k]) << "control int " << k;
  for (auto f :
       {&zq::CalibControlParams::OPTICAL_ANGLE, &zq::CalibControlParams::BLIND_AREAS,
        &zq::CalibControlParams::OC_SHIFT, &zq::CalibControlParams::PHONE_SLANT_ANGLE,
        &zq::CalibControlParams::PROJECT_RESID, &zq::CalibControlParams::DIST_RANGE,
        &zq::CalibControlParams::LINEAR_CONTROL, &zq::CalibControlParams::LINE_POLAR_CONTROL,
        &zq::CalibControlParams::BOARD_RATIO_CONTROL}) {
    ExpectNearRel(c.*f, want.*f, 5e-3f, "control float");
  }
  EXPECT_EQ(c.reserved, 42.5f);

  // Written again, the parsed record gives the same text.
  const std::string again = dir.File("again_cali.txt");
  // The parser left the destination's 99 here, so the source value is put back before the two
  // texts are compared.
  got.module_params.MODULE_SUPPLIER_ID = src.module_params.MODULE_SUPPLIER_ID;
  ASSERT_TRUE(CalibIO::WriteCaliText(&got, again.c_str()));
  // The printed digits are stable: reading rounds a value to float, but printing it again gives
  // the same characters.
  EXPECT_EQ(ReadText(again), ReadText(path));
}

// Every refusal of the calibration text reader, each on an edited sample:
// false, a message, and the destination exactly as it was.
TEST(CalibTextReader, RefusalsLeaveTheDestination) {
  const std::string sample = SampleText();
  const Tokens tokens = Split(sample);
  // Makes sure that the cuts at 75 to 100 tokens below really shorten the text.
  ASSERT_GT(tokens.size(), 150u);
  const struct Case {
    const char* name;
    // Called inside the loop, so an edit that does not find its text is reported under the name of
    // its case.
    std::function<std::string()> text;  // null: no file
    const char* head;                   // message start before the line number
    const char* tail;                   // message after it
  } cases[] = {
      {"no file", nullptr, "[IO][", "] open file "},
      {"75 tokens", [&] { return Join(tokens, 75); }, "[IO][",
       "] the calibration text has 75 tokens, fewer than 76"},
      {"wrong first label", [&] { return Replace(sample, "KL:", "KX:"); }, "[IO][",
       "] token 0 is not \"KL:\""},
      {"wrong angle label", [&] { return Replace(sample, "OurAngle(degree):", "Angle:"); }, "[IO][",
       "] token 30 is not \"OurAngle(degree):\""},
      {"malformed camera value", [&] { return Replace(sample, "3150.25000", "3150.2x000"); },
       "[IO][", "] token 1 \"3150.2x000\" is not a number"},
      {"non-finite value", [&] { return Replace(sample, "0.12500", "nan", "T:"); }, "[IO][",
       "] token 36 \"nan\" is not a number"},
      {"value beyond float", [&] { return Replace(sample, "1.875", "1e39"); }, "[IO][",
       "] token 62 \"1e39\" is not a number"},
      {"ID label", [&] { return Replace(sample, "---------ID:", "ID:"); }, "[IO][",
       "] token 76 is not \"---------ID:\""},
      {"after-sales label", [&] { return Replace(sample, "after-sales:", "sales:"); }, "[IO][",
       "] token 78 is not \"after-sales:\""},
      {"after-sales not an integer",
       [&] { return Replace(sample, "after-sales:            1", "after-sales: 1.5"); }, "[IO][",
       "] token 79 \"1.5\" is not an integer"},
      {"ends within the ID lines", [&] { return Join(tokens, 79); }, "[IO][",
       "] the calibration text ends within its ID lines"},
      {"ends within the rotation line", [&] { return Join(tokens, 81); }, "[IO][",
       "] the calibration text ends within its rotation line"},
      {"rotation not an integer",
       [&] { return Replace(sample, "---rotation:           90", "---rotation: ninety"); }, "[IO][",
       "] token 81 \"ninety\" is not an integer"},
      {"module name with a space", [&] { return Replace(sample, "[KV_MOD7]", "[KV MOD7]"); },
       "[IO][", "] input project index is error!"},
      {"module block cut", [&] { return Join(tokens, 100); }, "[IO][",
       "] the camera data is not enough!"},
      {"portrait aux",
       [&] { return Replace(sample, "size ( 1600 , 1200 )", "size ( 1200 , 1600 )"); }, "[IO][",
       "] main size direction != aux size direction"},
      {"malformed module value", [&] { return Replace(sample, "( 3.56 )", "( 3,56 )"); }, "[IO][",
       "\"3,56\" is not a number"},
      {"module int beyond int", [&] { return Replace(sample, "order ( 4 )", "order ( 3e9 )"); },
       "[IO][", "does not fit an int"},
      {"calibration block of 23 values",
       [&] {
         // Values 0 to 23 are required. The replacement line has four values where the full one
         // has five, because the height of the aux size is left out, so 19 + 4 = 23.
         const size_t at = sample.find("cropped flag");
         return sample.substr(0, at) +
                "cropped flag ( 1 ) \tmain size ( 3800 , 2850 ) \taux size ( 1520 ) \t\n";
       },
       "[IO][", "] the control data < 24!"},
      {"malformed calibration value",
       [&] { return Replace(sample, "( 19 , 27 )", "( 19 , 2_7 )"); }, "[IO][",
       "\"2_7\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::TempDir dir;
    const std::string path = dir.File("x_cali.txt");
    // The first case has no function, so its file is not created.
    if (c.text) WriteText(path, c.text());
    CCaliParams dst = Destination();
    // Taken before the call; SameRecord then shows any partial store, even when the failure comes
    // late in the text.
    const CCaliParams before = Snapshot(dst);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::ParseCaliText(&dst, path.c_str()));
    EXPECT_TRUE(SameRecord(dst, before));
    bool found = false;
    for (const auto& r : logs.Records()) {
      // rfind with position 0 tests whether the text begins with the head. The line number between
      // head and tail is not compared, so edits to the reader's source do not break the cases.
      found |= r.priority == 6 && r.text.rfind(c.head, 0) == 0 &&
               r.text.find(c.tail) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.tail;
  }
}

TEST(CalibTextReader, TextCutAfterTheQualityValues) {
  const Tokens tokens = Split(SampleText());
  zqtest::TempDir dir;
  const std::string path = dir.File("x_cali.txt");
  // The shortest text that is accepted: 76 tokens pass, while the refusal table shows 75 failing.
  // The camera values are stored, and the tag, the rotation and both blocks stay as they were.
  WriteText(path, Join(tokens, 76));
  CCaliParams dst = Destination();
  const CCaliParams before = Snapshot(dst);
  ASSERT_TRUE(CalibIO::ParseCaliText(&dst, path.c_str()));
  EXPECT_FLOAT_EQ(dst.k_main.at<float>(0, 0), 3150.25f);
  EXPECT_NEAR(dst.quality[13], 3.375f, 1e-6);
  EXPECT_STREQ(dst.version_tag, before.version_tag);
  EXPECT_EQ(dst.rotation, before.rotation);
  EXPECT_EQ(dst.control_params.after_sales, before.control_params.after_sales);
  EXPECT_EQ(dst.module_params.MODULE_NAME, before.module_params.MODULE_NAME);
  EXPECT_EQ(std::memcmp(&dst.board_params, &before.board_params, sizeof(dst.board_params)), 0);
}

TEST(CalibTextReader, AcceptedVariants) {
  const std::string sample = SampleText();
  zqtest::TempDir dir;
  const std::string path = dir.File("x_cali.txt");
  // Each call overwrites the same file, so a case depends on the text and the destination passed
  // to it, not on the case before.
  auto parse = [&](const std::string& text, CCaliParams* dst) {
    WriteText(path, text);
    return CalibIO::ParseCaliText(dst, path.c_str());
  };

  // Without the rotation line the rotation is kept.
  CCaliParams dst = Destination();
  // The whole line goes, label, value and line end, so the module block follows the ID lines
  // directly.
  ASSERT_TRUE(parse(Replace(sample, "---rotation:           90\n", ""), &dst));
  EXPECT_EQ(dst.rotation, 180);
  EXPECT_EQ(dst.module_params.MODULE_NAME, "KV_MOD7");

  // An edited R block is not read: R comes from the angles.
  CCaliParams edited = Destination();
  // The first 0.99990 in the text is the one to change. Were the printed matrix used, 5.0 would
  // appear in R and miss the 1e-6 tolerance.
  ASSERT_TRUE(parse(Replace(sample, "0.99990", "5.00000"), &edited));
  ExpectMatNear(edited.r_main_aux, zqtest::SampleCaliParams().r_main_aux, 1e-6, "R");

  // Version tags: cut to eight characters, a short one padded with zeros.
  CCaliParams longTag = Destination();
  ASSERT_TRUE(parse(Replace(sample, "1x201911", "0x2019091234"), &longTag));
  // Comparing nine bytes includes the terminating zero after the cut tag.
  EXPECT_EQ(std::string(longTag.version_tag, 9), std::string("0x201909\0", 9));
  CCaliParams shortTag = Destination();
  ASSERT_TRUE(parse(Replace(sample, "1x201911", "0x12"), &shortTag));
  // Four characters and five zeros. Bytes of the old tag "9x999999" left behind the new one would
  // show here, though a comparison as C strings would miss them.
  EXPECT_EQ(std::string(shortTag.version_tag, 9), std::string("0x12\0\0\0\0\0", 9));

  // A square aux image passes the direction test.
  CCaliParams square = Destination();
  // Width minus height is 0, which agrees with either direction.
  ASSERT_TRUE(parse(Replace(sample, "size ( 1600 , 1200 )", "size ( 1200 , 1200 )"), &square));
  EXPECT_EQ(square.module_params.IMG_WID_AUX, 1200);

  // A text without any "[" token leaves both blocks as they were.
  CCaliParams noBlocks = Destination();
  const CCaliParams before = Snapshot(noBlocks);
  // The brackets mark where the module block starts. Without them the parser still succeeds, so
  // true does not prove that the blocks were read.
  ASSERT_TRUE(parse(Replace(sample, "[KV_MOD7]", "KV_MOD7"), &noBlocks));
  EXPECT_EQ(noBlocks.module_params.MODULE_NAME, before.module_params.MODULE_NAME);
  EXPECT_EQ(
      std::memcmp(&noBlocks.board_params, &before.board_params, sizeof(noBlocks.board_params)), 0);
  EXPECT_EQ(noBlocks.control_params.after_sales, 1);  // from the ID lines
  EXPECT_EQ(noBlocks.control_params.CROP_IMG_WID_MAIN, before.control_params.CROP_IMG_WID_MAIN);

  // A record with an empty tag writes no tag token: its text is refused.
  CCaliParams fresh;
  ASSERT_TRUE(CalibIO::WriteCaliText(&fresh, path.c_str()));
  CCaliParams back = Destination();
  // With the tag token gone the rest moves up by one: "after-sales:" lands on token 77 and its
  // number on 78, where the label is expected.
  EXPECT_FALSE(CalibIO::ParseCaliText(&back, path.c_str()));
}

// ---- Block readers ----------------------------------------------------------------------

std::string ModuleText(int auxWidth, int auxHeight) {
  // Just the aux size varies, so a refusal of the swapped size comes from the direction test.
  zq::ModuleParams m = zqtest::SampleCaliParams().module_params;
  m.IMG_WID_AUX = auxWidth;
  m.IMG_HEI_AUX = auxHeight;
  std::ostringstream os;
  CalibIO::WriteModuleParams(&m, &os);
  return os.str();
}

TEST(CalibTextReader, ModuleBlockAndItsEnd) {
  const Tokens tokens = Split(ModuleText(1600, 1200) + "after the block");
  const int start = 1;  // "[KV_MOD7]"
  // `end` works both ways: on entry the limit of the search, on success the position just after
  // the closing bracket of the last group. The unit behind that bracket is not consumed.
  int end = static_cast<int>(tokens.size());
  zq::ModuleParams m;
  ASSERT_TRUE(CalibIO::ParseModuleText(tokens, start, &end, &m));
  EXPECT_EQ(tokens[static_cast<size_t>(end)], "mm");  // after the group of Tz
  EXPECT_EQ(m.MODULE_NAME, "KV_MOD7");
  EXPECT_NEAR(m.CCD_MAIN, 0.00112f, 1e-9);
  EXPECT_NEAR(m.BASELINE_Z, 0.125f, 1e-7);

  // The case with end - 7 cuts exactly before the last group, because the final seven tokens are
  // "( 0.125 ) mm after the block". The two bad starts, a token without brackets and a negative
  // index, give the same message.
  const struct {
    const char* name;
    Tokens tokens;
    int start;
    int end;
    const char* message;
  } cases[] = {
      {"end past the tokens", tokens, start, static_cast<int>(tokens.size()) + 1,
       "] input strings is not enough!"},
      {"start without brackets", tokens, 2, static_cast<int>(tokens.size()),
       "] input project index is error!"},
      {"start outside", tokens, -1, static_cast<int>(tokens.size()),
       "] input project index is error!"},
      {"end before the last group", tokens, start, static_cast<int>(tokens.size()) - 7,
       "] the camera data is not enough!"},
      {"portrait aux", Split(ModuleText(1200, 1600)), start,
       static_cast<int>(Split(ModuleText(1200, 1600)).size()),
       "] main size direction != aux size direction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    zq::ModuleParams kept;
    // A copy, since the reader may change it; afterwards it must still equal the limit passed in.
    int e = c.end;
    EXPECT_FALSE(CalibIO::ParseModuleText(c.tokens, c.start, &e, &kept));
    EXPECT_EQ(e, c.end);
    // "PHONE" and 0 are what a newly constructed record holds, so nothing was stored before the
    // failure.
    EXPECT_EQ(kept.MODULE_NAME, "PHONE");
    EXPECT_EQ(kept.IMG_WID_MAIN, 0);
    EXPECT_TRUE(HasLineMessage(logs, "[IO][", c.message));
  }
}

TEST(CalibTextReader, CalibrationBlockValueCounts) {
  const CCaliParams src = zqtest::SampleCaliParams();
  std::ostringstream os;
  CalibIO::WriteCalibControlParams(&src.board_params, &src.control_params, &os);
  const std::string block = os.str();

  // 32 values: all stored, the end at the token of the last value.
  Tokens all = Split("junk " + block + "tail");
  // The leading "junk" shows that the start need not be the first token of the block.
  int end = static_cast<int>(all.size());
  zq::CalibBoardParams b;
  zq::CalibControlParams c;
  ASSERT_TRUE(CalibIO::ParseCalibControlText(all, 0, &end, &b, &c));
  // Here `end` points at the last value itself, whereas the module reader stops after the closing
  // bracket. Code that continues from `end` has to allow for the difference.
  EXPECT_EQ(all[static_cast<size_t>(end)], "0.45");
  EXPECT_NEAR(c.BOARD_RATIO_CONTROL, 0.45f, 1e-6);
  EXPECT_EQ(b.CALIB_IMG_HEI, 1500);

  // 28 values (line 13 gone): values 0 to 23 only.
  const std::string cut = block.substr(0, block.find("project resid"));
  Tokens partial = Split(cut);
  // `end` is reset before each call because the previous one replaced it.
  end = static_cast<int>(partial.size());
  zq::CalibBoardParams b28;
  zq::CalibControlParams c28;
  ASSERT_TRUE(CalibIO::ParseCalibControlText(partial, 0, &end, &b28, &c28));
  EXPECT_EQ(c28.CROP_IMG_HEI_AUX, 1140);
  // The optical angle is among the 28 values but comes after the first 24, so it keeps its
  // default: an incomplete second part is dropped as a whole.
  EXPECT_EQ(c28.OPTICAL_ANGLE, zq::CalibControlParams().OPTICAL_ANGLE);
  EXPECT_EQ(c28.PROJECT_RESID, zq::CalibControlParams().PROJECT_RESID);

  // A "<rectification>" tag ends the block two tokens before it.
  Tokens tagged = Split(block.substr(0, block.find("optical angle")) + "x y <rectification> z");
  end = static_cast<int>(tagged.size());
  zq::CalibBoardParams bt;
  zq::CalibControlParams ct;
  ASSERT_TRUE(CalibIO::ParseCalibControlText(tagged, 0, &end, &bt, &ct));
  // The tag is at position p and `end` becomes p - 2, the "x". The 24 values before it are enough
  // for success.
  EXPECT_EQ(tagged[static_cast<size_t>(end)], "x");

  zqtest::ScopedLogCapture logs;
  end = static_cast<int>(all.size()) + 5;
  EXPECT_FALSE(CalibIO::ParseCalibControlText(all, 0, &end, &bt, &ct));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input strings is not enough!"));
}

TEST(CalibTextReader, GoldenBlock) {
  zq::GoldenParams g;
  // The 24 golden floats are filled through a pointer to the first, which relies on their lying
  // next to each other.
  float* v = &g.GOLDEN_MAIN_FX;
  // Signs alternate and sizes run from about 0.0012 to about 2238, so a swapped or dropped value
  // shows, and so does a lost digit.
  for (int k = 0; k < 24; ++k) v[k] = (k % 2 ? -1.0f : 1.0f) * (0.001234567f + 97.3f * k);
  std::ostringstream os;
  CalibIO::WriteGoldenParams(&g, &os);
  const Tokens tokens = Split("lead " + os.str());
  zq::GoldenParams back;
  ASSERT_TRUE(CalibIO::ParseGoldenText(tokens, 0, static_cast<int>(tokens.size()), &back));
  // Ten significant digits carry every float exactly.
  EXPECT_EQ(std::memcmp(&back, &g, sizeof(g)), 0);

  // 23 groups before the end: true, nothing stored; no tag: likewise.
  const zq::GoldenParams zero;
  zq::GoldenParams kept;
  // "a_p2" is the last label; ending there leaves 23 complete groups, one short of the block.
  const int before23 =
      static_cast<int>(std::find(tokens.begin(), tokens.end(), "a_p2") - tokens.begin());
  // True therefore does not mean that values were read. A caller has to look at the contents to
  // tell.
  EXPECT_TRUE(CalibIO::ParseGoldenText(tokens, 0, before23, &kept));
  EXPECT_EQ(std::memcmp(&kept, &zero, sizeof(zero)), 0);
  // Starting at token 3 skips the block's tag, so no block is found.
  EXPECT_TRUE(CalibIO::ParseGoldenText(tokens, 3, static_cast<int>(tokens.size()), &kept));
  EXPECT_EQ(std::memcmp(&kept, &zero, sizeof(zero)), 0);

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ParseGoldenText(tokens, 0, static_cast<int>(tokens.size()) + 1, &kept));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input strings is not enough!"));
  Tokens bad = tokens;
  // A malformed number is a failure, unlike a short or absent block, and the groups read before it
  // are not stored.
  bad[4] = "1..5";
  EXPECT_FALSE(CalibIO::ParseGoldenText(bad, 0, static_cast<int>(bad.size()), &kept));
  EXPECT_EQ(std::memcmp(&kept, &zero, sizeof(zero)), 0);
}

TEST(CalibTextReader, SizeDirections) {
  // The directions differ when one width minus height is positive and the other negative: 1000 and
  // -400 are refused, 1000 and 0 pass. The INT_MAX and INT_MIN rows give a difference of
  // 4294967295, which overflows an int, and the product of two such differences overflows a signed
  // 64-bit integer too.
  const struct {
    int w1, h1, w2, h2;
    bool want;
  } cases[] = {
      {4000, 3000, 1600, 1200, true},       {4000, 3000, 1200, 1600, false},
      {3000, 4000, 1200, 1600, true},       {4000, 3000, 1200, 1200, true},
      {1200, 1200, 1200, 1600, true},       {INT_MAX, INT_MIN, INT_MIN, INT_MAX, false},
      {INT_MAX, INT_MIN, INT_MAX, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CalibIO::IsSameSizeDirection(c.w1, c.h1, c.w2, c.h2), c.want)
        << c.w1 << "x" << c.h1 << " " << c.w2 << "x" << c.h2;
  }
}

TEST(CalibTextReader, GoldenToCameraMatrices) {
  // Zero input has no content: the answer is 0 and both 2 x 2 matrices stay.
  const float zeros[12] = {};
  cv::Mat k = cv::Mat::ones(2, 2, CV_8U);
  cv::Mat d = cv::Mat::ones(2, 2, CV_8U);
  EXPECT_EQ(CalibIO::GoldenToCameraMatrices(zeros, &k, &d, false), 0);
  EXPECT_EQ(k.rows, 2);
  EXPECT_EQ(d.rows, 2);

  // The remaining eleven values are zero. The answer 1 stands for the camera matrix alone, and the
  // distortion keeps its old 2 x 2 matrix.
  const float fxOnly[12] = {1000.0f};
  EXPECT_EQ(CalibIO::GoldenToCameraMatrices(fxOnly, &k, &d, false), 1);
  ExpectMatNear(k, (cv::Mat_<float>(3, 3) << 1000, 0, 0, 0, 0, 0, 0, 0, 1), 0, "k");
  EXPECT_EQ(d.rows, 2);

  const float full[12] = {3000, 3010, 2000, 1500, 0.1f,  -0.2f,
                          0.3f, 0.4f, 0.5f, 0.6f, 0.01f, -0.02f};
  // Both parts have content, so the answer is 1 + 2 = 3.
  EXPECT_EQ(CalibIO::GoldenToCameraMatrices(full, &k, &d, false), 3);
  ExpectMatNear(k, (cv::Mat_<float>(3, 3) << 3000, 0, 2000, 0, 3010, 1500, 0, 0, 1), 0, "k");
  // The order changes on the way: the input holds six radial terms and then two tangential ones,
  // while OpenCV wants the tangential pair after the second radial term. So 0.01 moves from input
  // position 10 to output position 2.
  ExpectMatNear(d, (cv::Mat_<float>(1, 8) << 0.1f, -0.2f, 0.01f, -0.02f, 0.3f, 0.4f, 0.5f, 0.6f), 0,
                "d");
  EXPECT_EQ(d.type(), CV_32F);
  EXPECT_EQ(d.cols, 8);

  // Forced: the empty matrices are assigned too; the answer still says empty.
  cv::Mat kf, df;
  EXPECT_EQ(CalibIO::GoldenToCameraMatrices(zeros, &kf, &df, true), 0);
  // Even the empty camera matrix has its 1 in the corner, so it is not all zeros.
  ExpectMatNear(kf, (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 0, 0, 0, 0, 1), 0, "forced k");
  ExpectMatNear(df, cv::Mat::zeros(1, 8, CV_32F), 0, "forced d");
  // A tiny distortion has no content; a sum below 1.5 of the matrix neither.
  const float tiny[12] = {0.4f, 0, 0, 0, 1e-6f};
  // The matrix sums to 0.4 + 1 = 1.4, below 1.5, and 1e-6 is too small to count as distortion. The
  // outputs may be null here because nothing is assigned.
  EXPECT_EQ(CalibIO::GoldenToCameraMatrices(tiny, nullptr, nullptr, false), 0);
}

}  // namespace
