// The rectification and ratio text blocks: the written text byte for byte
// (tests/data/rectify_text), the round trip with its integer codes, the
// readers' block boundaries and end index, and every refused input leaving
// record and end index as they were.

#include "rectification/rectify_params_text.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calib_io.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::RatioParams;
using zq::RectifyParams;
using Tokens = std::vector<std::string>;

// The readers and writers log their refusals under this tag at level kError. Log counts in the
// tests filter on both, so a message logged at another level or tag counts as missing.
constexpr char kTag[] = "zqlog/dc_rectification";
constexpr int kError = 6;

std::string FixturePath() {
  return std::string(ZQ_TEST_DATA_DIR) + "/rectify_text/rectify_ratio_blocks.txt";
}

// Binary mode keeps line endings as they are, which the byte comparison needs. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at whitespace alone, so "( 640 )" gives three tokens but "(640)" would give one. Texts
// edited in the tests therefore keep the blanks around parentheses and commas.
Tokens Split(const std::string& text) {
  std::istringstream in(text);
  return Tokens(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
}

// Gives the first match, or -1 when the token is absent; -1 never equals a valid end index, so a
// missing header fails the comparison.
int IndexOf(const Tokens& tokens, const std::string& token) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == token) return static_cast<int>(i);
  }
  return -1;
}

// The records of the fixture.
RectifyParams FixtureRectify() {
  // Apart from spare_flag these values must agree with the fixture file: a change to one needs the
  // same change in the other.
  RectifyParams p;
  p.VERSION_NAME = "rtdof";
  p.RECT_RECTIFY_MODE = 2;
  p.RECT_CORRECTION_MODE = 1;
  p.RECT_UNDISTORTED_MODE = 3;
  p.RECT_CALIB_DATA_MODE = 5;
  p.RECT_LKFLOW_MODE = 0;
  p.RECT_TEXTURE_MODE = 1;
  p.RECT_DISFLOW_SIZE = 640;
  // The nearest float to 2.345 lies slightly above it, at about 2.34500003, so rounding to two
  // decimals goes up to 2.35 and not down to 2.34.
  p.RECT_RANSAC_FPOLAR = 2.345f;  // written as 2.35
  p.RECT_RANSAC_HPOLAR = 0.5f;
  p.RECT_ERROR = 1.25f;
  p.RECT_OUTPUT_MAPS = 11111.0f;
  p.RECT_LAST_PARAMS = 5.0f;
  p.RECT_CHECK_SALES = 0.0f;
  p.RECT_MODEL_ANGLE = 1005.0f;
  p.RECT_MAIN_UNDISTORT_ADJUSTMANT = 620453;
  p.epipolar_flag = 0;
  p.spare_flag = 7;  // not part of the text
  return p;
}

RatioParams FixtureRatio() {
  RatioParams r;
  r.name = "4:3";
  // The value of the key is height over width: 3 / 4 = 0.75 for "4:3".
  r.ratio = 0.75f;
  r.RECT_CROP_FLAG = -1;
  r.CROP_IMG_WID_MAIN = 4000;
  r.CROP_IMG_HEI_MAIN = 3000;
  r.CROP_IMG_WID_AUX = 3000;
  r.CROP_IMG_HEI_AUX = 2250;
  r.RECT_IMG_WID = 640;
  r.RECT_IMG_HEI = 480;
  r.RECT_IMG_WID_RATIO = 1.0f;
  r.RECT_IMG_HEI_RATIO = 1.0f;
  r.DEPTH_DIVISOR_WID = 4;
  r.DEPTH_DIVISOR_HEI = 4;
  return r;
}

// A record no reader would produce, to see that refused input leaves it.
RectifyParams SentinelRectify() {
  RectifyParams p;
  p.VERSION_NAME = "sentinel";
  p.RECT_RECTIFY_MODE = p.RECT_CORRECTION_MODE = p.RECT_UNDISTORTED_MODE = -77;
  p.RECT_CALIB_DATA_MODE = p.RECT_LKFLOW_MODE = p.RECT_TEXTURE_MODE = p.RECT_DISFLOW_SIZE = -77;
  // -77.5 has an exact binary form, so ExpectSame can compare it without a tolerance.
  p.RECT_RANSAC_FPOLAR = p.RECT_RANSAC_HPOLAR = p.RECT_ERROR = -77.5f;
  p.RECT_OUTPUT_MAPS = p.RECT_LAST_PARAMS = p.RECT_CHECK_SALES = p.RECT_MODEL_ANGLE = -77.5f;
  // spare_flag gets the mark too, which lets the round trip show that the reader does not touch
  // it.
  p.RECT_MAIN_UNDISTORT_ADJUSTMANT = p.epipolar_flag = p.spare_flag = -77;
  return p;
}

RatioParams SentinelRatio() {
  RatioParams r;
  r.name = "sentinel";
  r.ratio = -77.5f;
  r.RECT_CROP_FLAG = r.CROP_IMG_WID_MAIN = r.CROP_IMG_HEI_MAIN = -77;
  r.CROP_IMG_WID_AUX = r.CROP_IMG_HEI_AUX = r.RECT_IMG_WID = r.RECT_IMG_HEI = -77;
  r.RECT_IMG_WID_RATIO = r.RECT_IMG_HEI_RATIO = -77.5f;
  r.DEPTH_DIVISOR_WID = r.DEPTH_DIVISOR_HEI = -77;
  return r;
}

// Floats are compared exactly, so callers must first adjust values that the text rounds. EXPECT
// instead of ASSERT reports each differing field in one run. A field added to the record needs a
// line here, or a reader that spoils it goes unnoticed.
void ExpectSame(const RectifyParams& a, const RectifyParams& b) {
  EXPECT_EQ(a.VERSION_NAME, b.VERSION_NAME);
  EXPECT_EQ(a.RECT_RECTIFY_MODE, b.RECT_RECTIFY_MODE);
  EXPECT_EQ(a.RECT_CORRECTION_MODE, b.RECT_CORRECTION_MODE);
  EXPECT_EQ(a.RECT_UNDISTORTED_MODE, b.RECT_UNDISTORTED_MODE);
  EXPECT_EQ(a.RECT_CALIB_DATA_MODE, b.RECT_CALIB_DATA_MODE);
  EXPECT_EQ(a.RECT_LKFLOW_MODE, b.RECT_LKFLOW_MODE);
  EXPECT_EQ(a.RECT_TEXTURE_MODE, b.RECT_TEXTURE_MODE);
  EXPECT_EQ(a.RECT_DISFLOW_SIZE, b.RECT_DISFLOW_SIZE);
  EXPECT_EQ(a.RECT_RANSAC_FPOLAR, b.RECT_RANSAC_FPOLAR);
  EXPECT_EQ(a.RECT_RANSAC_HPOLAR, b.RECT_RANSAC_HPOLAR);
  EXPECT_EQ(a.RECT_ERROR, b.RECT_ERROR);
  EXPECT_EQ(a.RECT_OUTPUT_MAPS, b.RECT_OUTPUT_MAPS);
  EXPECT_EQ(a.RECT_LAST_PARAMS, b.RECT_LAST_PARAMS);
  EXPECT_EQ(a.RECT_CHECK_SALES, b.RECT_CHECK_SALES);
  EXPECT_EQ(a.RECT_MODEL_ANGLE, b.RECT_MODEL_ANGLE);
  EXPECT_EQ(a.RECT_MAIN_UNDISTORT_ADJUSTMANT, b.RECT_MAIN_UNDISTORT_ADJUSTMANT);
  EXPECT_EQ(a.epipolar_flag, b.epipolar_flag);
  // The text does not carry this field, so after a successful read the caller has to align it in
  // the expected record.
  EXPECT_EQ(a.spare_flag, b.spare_flag);
}

void ExpectSame(const RatioParams& a, const RatioParams& b) {
  EXPECT_EQ(a.name, b.name);
  // Compared as well, although the reader derives it from the key: a refused key must not leave a
  // new ratio behind.
  EXPECT_EQ(a.ratio, b.ratio);
  EXPECT_EQ(a.RECT_CROP_FLAG, b.RECT_CROP_FLAG);
  EXPECT_EQ(a.CROP_IMG_WID_MAIN, b.CROP_IMG_WID_MAIN);
  EXPECT_EQ(a.CROP_IMG_HEI_MAIN, b.CROP_IMG_HEI_MAIN);
  EXPECT_EQ(a.CROP_IMG_WID_AUX, b.CROP_IMG_WID_AUX);
  EXPECT_EQ(a.CROP_IMG_HEI_AUX, b.CROP_IMG_HEI_AUX);
  EXPECT_EQ(a.RECT_IMG_WID, b.RECT_IMG_WID);
  EXPECT_EQ(a.RECT_IMG_HEI, b.RECT_IMG_HEI);
  EXPECT_EQ(a.RECT_IMG_WID_RATIO, b.RECT_IMG_WID_RATIO);
  EXPECT_EQ(a.RECT_IMG_HEI_RATIO, b.RECT_IMG_HEI_RATIO);
  EXPECT_EQ(a.DEPTH_DIVISOR_WID, b.DEPTH_DIVISOR_WID);
  EXPECT_EQ(a.DEPTH_DIVISOR_HEI, b.DEPTH_DIVISOR_HEI);
}

// The order matters: the fixture holds the rectification block first and the ratio block after it.
// A writer that fails is reported here, and the text written so far is still returned.
std::string WriteBoth(const RectifyParams& p, const RatioParams& r) {
  std::ostringstream os;
  EXPECT_TRUE(zq::WriteRectifyParams(p, &os));
  EXPECT_TRUE(zq::WriteRatioParams(r, &os));
  return os.str();
}

// ---- Writers -----------------------------------------------------------------------

TEST(RectifyParamsText, WritersGiveTheFixtureByteForByte) {
  const std::string expected = ReadFile(FixturePath());
  // An unreadable fixture comes back empty; stopping here tells that apart from a real difference
  // in the text.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(WriteBoth(FixtureRectify(), FixtureRatio()), expected);
}

// A stream whose locale groups thousands still gets the plain format, and
// keeps its own locale afterwards.
TEST(RectifyParamsText, WritersUseTheCLocaleAndRestoreTheStreams) {
  // Groups of three digits parted by commas would turn 620453 into "620,453" and 4000 into
  // "4,000", so a writer using the stream's own locale cannot match the fixture.
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::ostringstream os;
  // The locale takes ownership of the facet and deletes it with the last locale that refers to it,
  // so there is no delete here.
  os.imbue(std::locale(std::locale::classic(), new Grouping));
  ASSERT_TRUE(zq::WriteRectifyParams(FixtureRectify(), &os));
  ASSERT_TRUE(zq::WriteRatioParams(FixtureRatio(), &os));
  EXPECT_EQ(os.str(), ReadFile(FixturePath()));
  // Clearing the buffer leaves the imbued locale in place; the next number shows whether the
  // writers put it back.
  os.str("");
  os << 4000;
  EXPECT_EQ(os.str(), "4,000");
}

TEST(RectifyParamsText, WritersRefuseANullStream) {
  // The capture has to exist before the calls. Both writers use the same message, hence a count of
  // two.
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(zq::WriteRectifyParams(RectifyParams(), nullptr));
  EXPECT_FALSE(zq::WriteRatioParams(RatioParams(), nullptr));
  EXPECT_EQ(logs.Count("the file is nullptr", kError, kTag), 2u);
}

// ---- Round trip ----------------------------------------------------------------------

// The fixture read back: the rectification reader stops at the ratio block's
// header and reports its index, from which the ratio reader goes on.
TEST(RectifyParamsText, FixtureReadsBackBlockAfterBlock) {
  Tokens tokens;
  ASSERT_TRUE(zq::CalibIO::ReadTextTokens(FixturePath().c_str(), &tokens));
  const int n = static_cast<int>(tokens.size());
  RectifyParams p;
  // The end index goes in as the limit of the search, one past the last usable token, and comes
  // out as the place where the block ended. It has to be set before each call.
  int end = n;
  ASSERT_TRUE(zq::ParseRectifyParams(&p, tokens, 0, &end));
  EXPECT_EQ(end, IndexOf(tokens, "{4:3}"));
  RectifyParams expected = FixtureRectify();
  // The text holds the rounded value, so the float nearest to 2.35 comes back and not the 2.345
  // that was written.
  expected.RECT_RANSAC_FPOLAR = 2.35f;
  // The record read into was default constructed and the reader leaves this field, so the default
  // is expected instead of the fixture's 7.
  expected.spare_flag = RectifyParams().spare_flag;
  ExpectSame(p, expected);

  RatioParams r;
  // A wrong key and value to start with: both must be replaced by what the header "{4:3}" says.
  r.name = "16:9";
  r.ratio = 0.5625f;
  int ratioEnd = n;
  ASSERT_TRUE(zq::ParseRatioParams(&r, tokens, end, &ratioEnd));
  ExpectSame(r, FixtureRatio());
  // Unlike the rectification reader, which reports one past its block, this reader reports the
  // last value itself. With n tokens, ")" is at n - 1 and "4" at n - 2.
  EXPECT_EQ(ratioEnd, n - 2);  // the last value, "4" before ")"
  EXPECT_EQ(tokens[static_cast<size_t>(ratioEnd)], "4");
}

// Integer fields come back exactly, however large: they are read as integer
// texts, not through a float. The model angle's codes keep their digits.
TEST(RectifyParamsText, RoundTripKeepsIntegersAndCodes) {
  struct Case {
    const char* name;
    int32_t disflowSize;
    // 16777217 is 2^24 + 1, the smallest positive integer a float cannot hold; read through a
    // float it would come back as 16777216.
    int32_t adjust;
    int32_t epipolar;
    // 123456789.0f is stored as 123456792, the nearest float, and exactly that must return. Six
    // significant digits would give 123457000 and fail.
    float modelAngle;
    float outputMaps;
  } cases[] = {
      {"dof", 480, -1, 1, -1.0f, 1.0f},
      {"dump", INT_MAX, 999999999, 0, 1005.0f, 11111.0f},
      {"v2.1_x", INT_MIN, 620453, INT_MIN, -1005.0f, 0.0f},
      {"", 1, 123456789, INT_MAX, 123456789.0f, 99999.0f},
      {"a", 0, 16777217, -1, 1005.5f, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RectifyParams p = FixtureRectify();
    p.VERSION_NAME = c.name;
    p.RECT_DISFLOW_SIZE = c.disflowSize;
    p.RECT_MAIN_UNDISTORT_ADJUSTMANT = c.adjust;
    p.epipolar_flag = c.epipolar;
    p.RECT_MODEL_ANGLE = c.modelAngle;
    p.RECT_OUTPUT_MAPS = c.outputMaps;
    // The fixture's 2.345 would be rounded in the text and not compare equal; 2.5 survives
    // unchanged.
    p.RECT_RANSAC_FPOLAR = 2.5f;
    std::ostringstream os;
    ASSERT_TRUE(zq::WriteRectifyParams(p, &os));
    const Tokens tokens = Split(os.str());
    // Starting from the sentinel shows that the reader sets each field of the text: one it skipped
    // would still hold -77 or -77.5.
    RectifyParams back = SentinelRectify();
    int end = static_cast<int>(tokens.size());
    ASSERT_TRUE(zq::ParseRectifyParams(&back, tokens, 0, &end));
    // With nothing after the block the end index is the token count.
    EXPECT_EQ(end, static_cast<int>(tokens.size()));
    // Aligned so that ExpectSame judges the fields of the text; the check below it then shows that
    // the reader left the sentinel's value.
    p.spare_flag = back.spare_flag;
    ExpectSame(back, p);
    EXPECT_EQ(back.spare_flag, -77);  // not part of the text
  }
}

TEST(RectifyParamsText, RatioRoundTripAndTheValueOfTheKey) {
  struct Case {
    const char* key;
    // The ratio comes from the key and not from the written record, which holds 0.75 in each case:
    // "16:9" gives 9 / 16 = 0.5625.
    float ratio;  // expected after reading, from a record holding -77.5
    float widthRatio;
    float widthRatioBack;
  } cases[] = {
      {"4:3", 0.75f, 1.5f, 1.5f},
      {"16:9", 0.5625f, 0.333333f, 0.333f},
      {"1:1", 1.0f, 2.0f, 2.0f},
      {"Auto_Ratio", -77.5f, 1.0f, 1.0f},  // no W:H key: the value stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    RatioParams r = FixtureRatio();
    r.name = c.key;
    r.RECT_IMG_WID_RATIO = c.widthRatio;
    // The extremes of int, one in the first half of a pair and one in the second, would not
    // survive a detour through float: INT_MAX would become 2147483648.
    r.CROP_IMG_WID_MAIN = INT_MAX;
    r.DEPTH_DIVISOR_HEI = INT_MIN;
    std::ostringstream os;
    ASSERT_TRUE(zq::WriteRatioParams(r, &os));
    const Tokens tokens = Split(os.str());
    RatioParams back = SentinelRatio();
    int end = static_cast<int>(tokens.size());
    ASSERT_TRUE(zq::ParseRatioParams(&back, tokens, 0, &end));
    r.ratio = c.ratio;
    r.RECT_IMG_WID_RATIO = c.widthRatioBack;
    ExpectSame(back, r);
  }
}

// Values that are not integer texts: truncated toward zero, the undistort
// adjustment and the epipolar flag rounded (halves to even).
TEST(RectifyParamsText, IntegerFieldsFromOtherNumbers) {
  std::ostringstream os;
  zq::WriteRectifyParams(FixtureRectify(), &os);
  std::string text = os.str();
  const std::pair<const char*, const char*> edits[] = {
      {"rectify mode ( 2 )", "rectify mode ( -3.7 )"},
      {"correct mode ( 1 )", "correct mode ( 1.9 )"},
      {"feature size ( 640 )", "feature size ( 4.809e2 )"},
      {"undistort adjust ( 620453 )", "undistort adjust ( -2.5 )"},
      {"epipolar flag ( 0 )", "epipolar flag ( 1.5 )"},
  };
  for (const auto& e : edits) {
    // Each edit replaces the first match. The assertion stops the test if the writer's wording
    // changes, since otherwise the unedited value would be read.
    const size_t at = text.find(e.first);
    ASSERT_NE(at, std::string::npos) << e.first;
    text.replace(at, std::strlen(e.first), e.second);
  }
  RectifyParams p;
  const Tokens tokens = Split(text);
  int end = static_cast<int>(tokens.size());
  ASSERT_TRUE(zq::ParseRectifyParams(&p, tokens, 0, &end));
  // Toward zero, -3.7 gives -3; rounding down would give -4.
  EXPECT_EQ(p.RECT_RECTIFY_MODE, -3);
  EXPECT_EQ(p.RECT_CORRECTION_MODE, 1);
  // 4.809e2 is 480.9: exponent notation is accepted for an integer field, and the fraction is
  // dropped.
  EXPECT_EQ(p.RECT_DISFLOW_SIZE, 480);
  // The tie at -2.5 goes to the even -2; rounding halves away from zero would give -3.
  EXPECT_EQ(p.RECT_MAIN_UNDISTORT_ADJUSTMANT, -2);
  // The tie at 1.5 goes to the even 2, where truncation would give 1.
  EXPECT_EQ(p.epipolar_flag, 2);
}

// ---- Block boundaries ------------------------------------------------------------

std::string RectifyText(const RectifyParams& p) {
  std::ostringstream os;
  zq::WriteRectifyParams(p, &os);
  return os.str();
}

// The block without its last group: 15 values.
std::string WithoutEpipolarFlag(const RectifyParams& p) {
  std::string text = RectifyText(p);
  // If the label were not found, find would give npos and the whole block would be returned, with
  // the flag still in it.
  return text.substr(0, text.find("epipolar flag"));
}

TEST(RectifyParamsText, FifteenValuesGiveEpipolarFlagOne) {
  RectifyParams p = FixtureRectify();
  const struct Case {
    const char* what;
    std::string after;  // what follows the block
  } cases[] = {
      {"end of text", ""},
      {"ratio block", "{4:3} cropped flag ( 7 ) "},
      // The next block's values are not taken for the missing one.
      {"golden block", "<golden> main : fx ( 7 ) fy ( 7 ) "},
      {"module block", "[MODULE] main : f ( 7 ) mm "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tokens tokens = Split(WithoutEpipolarFlag(p) + c.after);
    RectifyParams back = SentinelRectify();
    const int n = static_cast<int>(tokens.size());
    int end = n;
    ASSERT_TRUE(zq::ParseRectifyParams(&back, tokens, 0, &end));
    // The 1 can only be the reader's default for a missing flag: the record held -77, the
    // fixture's flag is 0, and a value taken from the following block would be 7.
    EXPECT_EQ(back.epipolar_flag, 1);
    EXPECT_EQ(back.RECT_MAIN_UNDISTORT_ADJUSTMANT, p.RECT_MAIN_UNDISTORT_ADJUSTMANT);
    // With a block following, the end index is that block's first token, which equals the token
    // count of the shortened block; a next reader can start there.
    EXPECT_EQ(end, c.after.empty() ? n : static_cast<int>(Split(WithoutEpipolarFlag(p)).size()));
  }
}

// The header is searched from the start index; the values end at the
// given end index.
TEST(RectifyParamsText, StartAndEndIndexBoundTheBlock) {
  const RectifyParams first = FixtureRectify();
  RectifyParams second = first;
  second.VERSION_NAME = "second";
  // The two blocks differ in the content of single tokens but not in their number, so the second
  // header lies exactly at n / 2. The assertion below guards this.
  second.RECT_DISFLOW_SIZE = 320;
  const Tokens tokens = Split(RectifyText(first) + RectifyText(second));
  const int n = static_cast<int>(tokens.size());
  const int secondHeader = n / 2;
  ASSERT_EQ(tokens[static_cast<size_t>(secondHeader)], "<rectification>");

  RectifyParams back;
  int end = n;
  ASSERT_TRUE(zq::ParseRectifyParams(&back, tokens, 0, &end));
  EXPECT_EQ(back.VERSION_NAME, "rtdof");
  EXPECT_EQ(end, secondHeader);  // sixteen values, or the next header: the same place
  // The first call moved the end index to the second header; left there, it would cut off the
  // block searched for next.
  end = n;
  // Starting at 1 skips the first header at token 0, so the search runs past the rest of that
  // block to the second header.
  ASSERT_TRUE(zq::ParseRectifyParams(&back, tokens, 1, &end));
  EXPECT_EQ(back.VERSION_NAME, "second");
  EXPECT_EQ(back.RECT_DISFLOW_SIZE, 320);
  EXPECT_EQ(end, n);
}

// ---- Refused input ---------------------------------------------------------------

struct Refused {
  const char* what;
  std::string text;
  int start;
  int endShift;  // end index = token count + endShift
  const char* message;
};

TEST(RectifyParamsText, RectifyReaderRefusesAndLeavesEverything) {
  const std::string good = RectifyText(FixtureRectify());
  const Tokens goodTokens = Split(good);
  // The text up to "rectify error (".
  const std::string cut = good.substr(0, good.find("rectify error") + 15);
  // Changes the first match in a copy of the good text. The searched text must occur in it: with
  // npos, std::string::replace throws std::out_of_range.
  auto replace = [&good](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Sixteen values are written and fifteen are enough, so a single lost group passes the count and
  // is caught by its label. An end index 9 tokens short drops the 5 tokens of "epipolar flag ( 0
  // )" and the last 4 of "undistort adjust ( 620453 )", which leaves 14 values. 2147483648 is
  // INT_MAX + 1.
  const Refused cases[] = {
      {"end beyond the list", good, 0, 1, "input strings is not enough!"},
      {"negative start", good, -1, 0, "is negative!"},
      {"no header", replace("<rectification>", "<rectify>"), 0, 0, "no <rectification> block"},
      {"header after the start", good, 1, 0, "no <rectification> block"},
      {"header alone", "<rectification> version name", 0, 0, "has no version name"},
      {"name not enclosed", replace("<rtdof>", "rtdof"), 0, 0, "has no version name"},
      {"name label missing", replace("version name", "version"), 0, 0, "has no version name"},
      {"truncated", cut, 0, 0, "the rectification data 9 < 15"},
      // Without its labels the values after a missing one would shift.
      {"a value missing", replace("( 1.25 )", "1.25"), 0, 0, "lacks \"rectify error\""},
      {"a label changed", replace("texture mode", "texture mod"), 0, 0, "lacks \"texture mode\""},
      {"empty value", replace("( 640 )", "( )"), 0, 0, "lacks \"feature size\""},
      {"end index inside", good, 0, -9, "the rectification data 14 < 15"},
      {"malformed float", replace("( 1.25 )", "( 1.2.5 )"), 0, 0, "\"1.2.5\" is not a number"},
      {"not finite", replace("( 1.25 )", "( inf )"), 0, 0, "\"inf\" is not a number"},
      {"malformed integer", replace("( 640 )", "( 64O )"), 0, 0, "\"64O\" is not a number"},
      {"integer too large", replace("( 640 )", "( 2147483648 )"), 0, 0, "does not fit an int"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const Tokens tokens = Split(c.text);
    RectifyParams p = SentinelRectify();
    const int endGiven = static_cast<int>(tokens.size()) + c.endShift;
    int end = endGiven;
    // A new capture for each case keeps the count at one; messages of earlier cases are not in it.
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(zq::ParseRectifyParams(&p, tokens, c.start, &end));
    EXPECT_EQ(logs.Count(c.message, kError, kTag), 1u);
    // Several cases fail on a late value, after earlier ones were readable, so a reader that
    // stored values as it went would be caught here.
    ExpectSame(p, SentinelRectify());
    EXPECT_EQ(end, endGiven);
  }
  int end = 0;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(zq::ParseRectifyParams(nullptr, goodTokens, 0, &end));
  RectifyParams p;
  EXPECT_FALSE(zq::ParseRectifyParams(&p, goodTokens, 0, nullptr));
  // A null record and a null end index are refused with the same message, one for each call.
  EXPECT_EQ(logs.Count("input rectify params is nullptr", kError, kTag), 2u);
}

TEST(RectifyParamsText, RatioReaderRefusesAndLeavesEverything) {
  std::ostringstream os;
  zq::WriteRatioParams(FixtureRatio(), &os);
  const std::string good = os.str();
  auto replace = [&good](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Cutting the last pair leaves 9 of the 11 values: the crop flag and four pairs.
  const std::string noDivisor = good.substr(0, good.find("depth divisor"));
  // This count must match exactly, where the rectification block may lack its last value. An end
  // index 3 tokens short cuts ", 4 )" off the last pair, and the opened pair counts for nothing,
  // which gives 9. Width 0 is refused because the ratio divides by it. A key without a colon is
  // accepted elsewhere, so only keys with one are refused here.
  const Refused cases[] = {
      {"end beyond the list", good, 0, 1, "input strings is not enough!"},
      {"negative start", good, -1, 0, "is negative!"},
      {"no header", replace("{4:3}", "4:3"), 0, 0, "no ratio block"},
      // Key and ratio value are not set either.
      {"depth divisor missing", noDivisor, 0, 0, "the ratio data 9 != 11"},
      {"depth divisor missing before the next ratio", noDivisor + "{16:9} cropped flag ( 0 )", 0, 0,
       "the ratio data 9 != 11"},
      {"depth divisor missing before the golden block",
       noDivisor + "<golden> main : fx ( 1 ) fy ( 2 ) u ( 3 )", 0, 0, "the ratio data 9 != 11"},
      {"end index inside", good, 0, -3, "the ratio data 9 != 11"},
      {"pair written as one value", replace("( 3000 , 2250 )", "( 3000 )"), 0, 0,
       "lacks \"aux size\""},
      {"key without a width", replace("{4:3}", "{:3}"), 0, 0, "is not W:H"},
      {"zero width", replace("{4:3}", "{0:3}"), 0, 0, "is not W:H"},
      {"key not numeric", replace("{4:3}", "{4:x}"), 0, 0, "is not W:H"},
      {"malformed value", replace("( 1 , 1 )", "( 1 , 1x )"), 0, 0, "\"1x\" is not a number"},
      {"integer too large", replace("( 640 , 480 )", "( 1e10 , 480 )"), 0, 0,
       "does not fit an int"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const Tokens tokens = Split(c.text);
    RatioParams r = SentinelRatio();
    // Kept apart from end, which the reader could overwrite, so that the check afterwards has the
    // value passed in.
    const int endGiven = static_cast<int>(tokens.size()) + c.endShift;
    int end = endGiven;
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(zq::ParseRatioParams(&r, tokens, c.start, &end));
    EXPECT_EQ(logs.Count(c.message, kError, kTag), 1u);
    // The comparison includes name and ratio, so the header's key may not be stored before the
    // values after it have been accepted.
    ExpectSame(r, SentinelRatio());
    EXPECT_EQ(end, endGiven);
  }
  int end = 0;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(zq::ParseRatioParams(nullptr, Split(good), 0, &end));
  EXPECT_EQ(logs.Count("input ratio params is nullptr", kError, kTag), 1u);
}

}  // namespace
