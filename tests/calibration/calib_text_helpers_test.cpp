// The file and text helpers of the calibration I/O: whole-file reads and
// writes, matrix and P010 files, the tokenizer, number texts, the label
// writers, the value-group test and the test-data folder search.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "calibration/calib_io.h"
#include "log_match.h"
#include "support/scoped_log_capture.h"
#include "support/temp_dir.h"

namespace {

using zq::CalibIO;
using zqtest::HasLineMessage;

// Binary mode keeps the bytes unchanged. A path that cannot be opened gives an empty string, the
// same answer as an empty file.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the helper under test finds the complete file. A failed write is
// not reported here.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// ---- Whole files ---------------------------------------------------------------------

TEST(CalibTextHelpers, ReadFileDataNeedsTheWholeSize) {
  zqtest::TempDir dir;
  const std::string path = dir.File("record.bin");
  std::vector<uint8_t> bytes(419);
  // The factor 7 is odd, so the byte runs through 256 different values before it repeats and a
  // shifted read shows. Byte 5 is 35, byte 37 is 259 - 256 = 3.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7);
  WriteText(path, std::string(bytes.begin(), bytes.end()));

  // One byte more than the file holds: got[419] keeps 0xEE unless the read runs past the 419 bytes
  // asked for. It also leaves room for the later request for 420.
  std::vector<uint8_t> got(420, 0xEE);
  EXPECT_TRUE(CalibIO::ReadFileData(path.c_str(), got.data(), 419));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
  EXPECT_EQ(got[419], 0xEE);
  std::vector<char> chars(419);
  EXPECT_TRUE(CalibIO::ReadFileData(path.c_str(), chars.data(), 419));
  EXPECT_EQ(static_cast<uint8_t>(chars[5]), 35);

  zqtest::ScopedLogCapture logs;
  // Asking for one byte more than the file has is refused by size, not answered with a short read.
  EXPECT_FALSE(CalibIO::ReadFileData(path.c_str(), got.data(), 420));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open file size"));
  EXPECT_FALSE(CalibIO::ReadFileData(path.c_str(), got.data(), -1));
  const std::string missing = dir.File("missing.bin");
  EXPECT_FALSE(CalibIO::ReadFileData(missing.c_str(), got.data(), 1));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open file " + missing));
}

TEST(CalibTextHelpers, ReadFileDataNeedsAWritableFile) {
  // The superuser passes permission checks, so mode 0444 would not stop an open for writing and
  // the refusal below could not occur.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  zqtest::TempDir dir;
  const std::string path = dir.File("read_only.bin");
  WriteText(path, "abc");
  // The request for 3 bytes matches the file size, so the size test cannot explain the refusal;
  // the missing write permission does, although the helper just reads.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  char buffer[3];
  EXPECT_FALSE(CalibIO::ReadFileData(path.c_str(), buffer, 3));
}

TEST(CalibTextHelpers, WriteFileDataReplacesTheFileInOneStep) {
  zqtest::TempDir dir;
  const std::string path = dir.File("data.bin");
  WriteText(path, "old content that is longer");
  const uint8_t bytes[] = {1, 2, 3, 0, 5};
  ASSERT_TRUE(CalibIO::WriteFileData(path.c_str(), bytes, 5));
  // The explicit length is needed because the fourth byte is zero: built from the literal alone,
  // the string would end after three bytes.
  EXPECT_EQ(ReadText(path), std::string("\x01\x02\x03\x00\x05", 5));
  ASSERT_TRUE(CalibIO::WriteFileData(path.c_str(), "xy", 2));
  EXPECT_EQ(ReadText(path), "xy");

  // A short write (the file size limit) fails and leaves the previous file.
  std::vector<char> big(4096, 'b');
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The soft limit alone is lowered. A process may raise it again up to the hard limit without
  // privileges, which the restore below relies on.
  rlimit small = old;
  small.rlim_cur = 100;
  // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process; when it
  // is ignored, the write fails with EFBIG instead. The signal is ignored before the limit drops
  // and its handler returns after the limit is restored, so the two never overlap the wrong way.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Declared outside the block so that the result is checked once the limit and the handler are
  // back.
  bool written;
  {
    zqtest::ScopedLogCapture logs;
    written = CalibIO::WriteFileData(path.c_str(), big.data(), static_cast<int>(big.size()));
    EXPECT_TRUE(
        HasLineMessage(logs, "[IO][", "] write file " + path + ": " + std::strerror(EFBIG)));
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadText(path), "xy");

  zqtest::ScopedLogCapture logs;
  // The parent folder does not exist, and the helper does not create it.
  const std::string nowhere = dir.File("no/such/dir.bin");
  EXPECT_FALSE(CalibIO::WriteFileData(nowhere.c_str(), "x", 1));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open file " + nowhere));
}

TEST(CalibTextHelpers, MatrixFilesRoundTripAndRefusals) {
  zqtest::TempDir dir;
  // The later norm must be exactly 0.0, so the text formats have to carry these doubles, 4e-7
  // included, without loss.
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1.5, -2.25, 3.0, 4e-7, 5.0, 6.125);
  for (const char* name : {"m.yml", "m.xml", "m.json"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    ASSERT_TRUE(CalibIO::SaveMat(m, path.c_str(), "camera_k"));
    cv::Mat back;
    ASSERT_TRUE(CalibIO::LoadMat(&back, path.c_str(), "camera_k"));
    EXPECT_EQ(back.type(), CV_64F);
    EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0.0);
    // An absent node reads as an empty matrix.
    cv::Mat absent = cv::Mat::ones(2, 2, CV_8U);
    // The call still reports success, so a caller that needs the node has to test the matrix for
    // empty.
    EXPECT_TRUE(CalibIO::LoadMat(&absent, path.c_str(), "other"));
    EXPECT_TRUE(absent.empty());
  }
  EXPECT_NE(ReadText(dir.File("m.xml")).find("<camera_k"), std::string::npos);
  // A ".gz" name is written compressed, as FileStorage writes it to a file.
  const std::string gz = dir.File("m.yml.gz");
  ASSERT_TRUE(CalibIO::SaveMat(m, gz.c_str(), "camera_k"));
  // A gzip stream begins with the bytes 0x1f 0x8b; plain YAML text would not.
  EXPECT_EQ(ReadText(gz).substr(0, 2), "\x1f\x8b");
  cv::Mat unpacked;
  ASSERT_TRUE(CalibIO::LoadMat(&unpacked, gz.c_str(), "camera_k"));
  EXPECT_EQ(cv::norm(unpacked, m, cv::NORM_INF), 0.0);

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::SaveMat(cv::Mat(), dir.File("e.yml").c_str(), "k"));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input empty matrix."));
  EXPECT_FALSE(CalibIO::LoadMat(nullptr, dir.File("m.yml").c_str(), "k"));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input empty matrix nullptr."));
  // An identity matrix that both failures below, the missing file and the parse error, must leave
  // alone.
  cv::Mat kept = cv::Mat::eye(3, 3, CV_32F);
  const std::string missing = dir.File("missing.yml");
  EXPECT_FALSE(CalibIO::LoadMat(&kept, missing.c_str(), "k"));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open file " + missing));
  // A file OpenCV cannot parse fails without an exception; `kept` stays.
  const std::string broken = dir.File("broken.yml");
  WriteText(broken, "%YAML:1.0\nk: !!opencv-matrix\n   rows: 2\n   cols: [1, 2\n");
  EXPECT_FALSE(CalibIO::LoadMat(&kept, broken.c_str(), "k"));
  EXPECT_EQ(cv::norm(kept, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 0.0);
  // A node name FileStorage refuses.
  EXPECT_FALSE(CalibIO::SaveMat(m, dir.File("bad.yml").c_str(), "1abc"));
  // access answers -1 for a path that does not exist: the refused save leaves no file behind.
  EXPECT_EQ(access(dir.File("bad.yml").c_str(), F_OK), -1);
}

// A 4 x 2 frame has 8 luma samples and 4 interleaved chroma samples, 12 of 2 bytes each, so 24
// bytes. It is loaded as one 16-bit plane of 2 * 3 / 2 = 3 rows, with the chroma in row 2.
TEST(CalibTextHelpers, P010FrameOfFourByTwo) {
  zqtest::TempDir dir;
  const std::string path = dir.File("frame.p010");
  std::string bytes;
  for (int k = 0; k < 12; ++k) {
    // Both bytes depend on k, so a byte swap or a misplaced sample shows: k = 3 gives 0x0343,
    // stored low byte first as 43 03.
    const uint16_t v = static_cast<uint16_t>(0x0100 * k + 0x40 + k);
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  bytes += "tail";  // bytes after the frame are not read
  WriteText(path, bytes);
  cv::Mat frame;
  ASSERT_TRUE(CalibIO::ReadP010File(path.c_str(), 4, 2, &frame));
  ASSERT_EQ(frame.type(), CV_16UC1);
  ASSERT_EQ(frame.rows, 3);
  ASSERT_EQ(frame.cols, 4);
  for (int k = 0; k < 12; ++k) {
    // Samples come back as stored, the low six bits included; they are not shifted down to 10-bit
    // values.
    EXPECT_EQ(frame.at<uint16_t>(k / 4, k % 4), 0x0100 * k + 0x40 + k) << k;
  }
}

TEST(CalibTextHelpers, P010RefusalsLeaveTheDestination) {
  zqtest::TempDir dir;
  const std::string path = dir.File("short.p010");
  WriteText(path, std::string(23, '\x01'));  // a 4 x 2 frame needs 24 bytes
  const cv::Mat before = cv::Mat::ones(2, 2, CV_8U);
  // Copying a cv::Mat shares its pixels, so the data pointers stay equal until `frame` is
  // reallocated or reassigned. The last check relies on this.
  cv::Mat frame = before;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(CalibIO::ReadP010File(path.c_str(), 4, 2, &frame));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] P010 file " + path + " holds 23 of 24 bytes"));
  // Width 0 needs 0 bytes and height -2 a negative count. The 23 bytes present would satisfy both,
  // so the dimensions need a test of their own.
  EXPECT_FALSE(CalibIO::ReadP010File(path.c_str(), 0, 2, &frame));
  EXPECT_FALSE(CalibIO::ReadP010File(path.c_str(), 4, -2, &frame));
  // At 3 bytes per pixel this frame needs about 1.4e19 bytes, more than a signed 64-bit integer
  // holds, so the size must not be computed carelessly.
  EXPECT_FALSE(CalibIO::ReadP010File(path.c_str(), INT_MAX, INT_MAX, &frame));
  const std::string missing = dir.File("missing.p010");
  EXPECT_FALSE(CalibIO::ReadP010File(missing.c_str(), 4, 2, &frame));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open P010 file " + missing));
  EXPECT_EQ(frame.data, before.data);
}

// ---- Tokens ----------------------------------------------------------------------

TEST(CalibTextHelpers, TokensAndBracketMarks) {
  // `marks` receives the index of each token that contains "[", then the token count. "[x] y[ ]"
  // gives 0, 1 and 3: "y[" counts although the bracket is not in front, "]" does not. An empty
  // text gives just the count 0.
  zqtest::TempDir dir;
  const struct {
    const char* text;
    std::vector<std::string> tokens;
    std::vector<int> marks;
  } cases[] = {
      {"a [b] c", {"a", "[b]", "c"}, {1, 3}},
      {"a\n  [b]\tc\n", {"a", "[b]", "c"}, {1, 3}},
      {"", {}, {0}},
      {" \n\t ", {}, {0}},
      {"[x] y[ ]", {"[x]", "y[", "]"}, {0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.File("tokens.txt");
    WriteText(path, c.text);
    // The old entry shows that the reader clears the vector before filling it.
    std::vector<std::string> tokens = {"stale"};
    std::vector<int> marks;
    ASSERT_TRUE(CalibIO::ReadTextTokens(path.c_str(), &tokens, &marks));
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(marks, c.marks);
    std::vector<std::string> only;
    EXPECT_TRUE(CalibIO::ReadTextTokens(path.c_str(), &only));
    EXPECT_EQ(only, c.tokens);
  }
  zqtest::ScopedLogCapture logs;
  std::vector<std::string> tokens = {"stale"};
  const std::string missing = dir.File("missing.txt");
  EXPECT_FALSE(CalibIO::ReadTextTokens(missing.c_str(), &tokens));
  // The token vector is emptied on failure too, unlike the destinations of the matrix and P010
  // readers.
  EXPECT_TRUE(tokens.empty());
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open file " + missing + ".\n"));
  // A directory opens but cannot be read: a failure, not an empty text.
  std::vector<int> marks;
  EXPECT_FALSE(CalibIO::ReadTextTokens(dir.path().c_str(), &tokens, &marks));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] read file " + dir.path() + ".\n"));
  // Not even the closing count is stored, which sets a read error apart from an empty text with
  // its {0}.
  EXPECT_TRUE(marks.empty());
}

// A group of n values is "(", the values with commas between them, and ")", so the closing bracket
// stands 2 * n tokens after the opening one. For index 1 and count 2 that is token 5. Count 1
// leads to token 3, a comma; count 3 to token 7, past the end; INT_MAX would overflow an int when
// doubled.
TEST(CalibTextHelpers, ValueGroups) {
  const std::vector<std::string> tokens = {"label", "(", "1", ",", "2", ")", "x"};
  const struct {
    int index;
    int count;
    bool want;
  } cases[] = {
      {1, 2, true},  {1, 1, false}, {0, 2, false},       {1, 3, false},  {-1, 1, false},
      {7, 1, false}, {1, 0, false}, {1, INT_MAX, false}, {1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.count));
    EXPECT_EQ(CalibIO::CheckValueGroup(tokens, c.index, c.count), c.want);
  }
  // The brackets may be joined to other text, as in "x(" and ")y", but an empty token is no
  // bracket.
  EXPECT_TRUE(CalibIO::CheckValueGroup({"x(", "5", ")y"}, 0, 1));
  EXPECT_FALSE(CalibIO::CheckValueGroup({"", "5", ")"}, 0, 1));
}

// ---- Numbers ----------------------------------------------------------------------

TEST(CalibTextHelpers, AtoiAndAtofReadings) {
  // The lenient reading skips leading blanks, stops at the first character that does not fit,
  // gives 0 without digits and clamps to the int range.
  const struct {
    const char* text;
    int want;
  } ints[] = {
      {"42", 42},
      {"  -17xyz", -17},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"3.9", 3},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CalibIO::StringToInt(c.text), c.want);
  }
  EXPECT_FLOAT_EQ(CalibIO::StringToFloat(" 2.5e2mm"), 250.0f);
  EXPECT_EQ(CalibIO::StringToFloat("x"), 0.0f);
  // 1e300 fits a double but not a float, so the result is infinity with the sign kept.
  EXPECT_EQ(CalibIO::StringToFloat("1e300"), HUGE_VALF);
  EXPECT_EQ(CalibIO::StringToFloat("-1e300"), -HUGE_VALF);
  EXPECT_EQ(CalibIO::StringToFloat("0.1"), 0.1f);
}

TEST(CalibTextHelpers, CheckedConversions) {
  // The strict reading accepts a token as a whole or not at all: blanks, units, hexadecimal, nan
  // and inf are refused, as is 1e39, which lies beyond the float maximum of about 3.4e38.
  const struct {
    const char* text;
    bool ok;
    float value;
  } floats[] = {
      {"0.08", true, 0.08f}, {"-12.5", true, -12.5f}, {"1.23e+03", true, 1230.0f},
      {"+7", true, 7.0f},    {"", false, 0},          {"1.5mm", false, 0},
      {" 1", false, 0},      {"nan", false, 0},       {"inf", false, 0},
      {"1e39", false, 0},    {"-1e39", false, 0},     {"0x10", false, 0},
      {"(", false, 0},       {"1,5", false, 0},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.text);
    // A value outside the table, so that a refused text that still wrote to the destination shows.
    float v = -99.0f;
    EXPECT_EQ(CalibIO::ParseFloat(c.text, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -99.0f);
  }
  // The limits are tested from both sides: 2147483647 passes, one more fails. "90.0" and "9e1" are
  // refused although their values are whole.
  const struct {
    const char* text;
    bool ok;
    int value;
  } ints[] = {
      {"90", true, 90},         {"-270", true, -270},
      {"0", true, 0},           {"2147483647", true, INT_MAX},
      {"2147483648", false, 0}, {"-2147483649", false, 0},
      {"90.0", false, 0},       {"9e1", false, 0},
      {"", false, 0},           {"1 ", false, 0},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    int v = -99;
    EXPECT_EQ(CalibIO::ParseInt(c.text, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -99);
  }
}

// Floats print in general form with six significant digits, so 1234567 loses its last digit and
// takes an exponent.
TEST(CalibTextHelpers, NumberTexts) {
  EXPECT_EQ(CalibIO::IntToString(-640), "-640");
  EXPECT_EQ(CalibIO::FloatToString(0.1f), "0.1");
  EXPECT_EQ(CalibIO::FloatToString(1234567.0f), "1.23457e+06");
  EXPECT_EQ(CalibIO::FloatToString(-2.5f), "-2.5");
}

// ---- Label writers ----------------------------------------------------------------------

TEST(CalibTextHelpers, LabelWritersByteForByte) {
  // Brackets and commas have blanks around them because the readers split at blanks and count
  // tokens. The blank before the tab stays when there is no unit. A fixed width pads the number
  // alone: 12.50000 has 8 characters and gets 5 blanks for width 13.
  const struct {
    const char* name;
    void (*write)(std::ostream*);
    const char* want;
  } cases[] = {
      {"int pair", [](std::ostream* o) { CalibIO::WriteLabelIntPair("rect size", 640, 480, o); },
       "rect size ( 640 , 480 ) \t"},
      {"float", [](std::ostream* o) { CalibIO::WriteLabelFloat("blind", nullptr, 0.08f, o); },
       "blind ( 0.08 ) \t"},
      {"float, exponent form",
       [](std::ostream* o) { CalibIO::WriteLabelFloat("x", nullptr, 1234.0f, o); },
       "x ( 1.23e+03 ) \t"},
      {"float with unit",
       [](std::ostream* o) { CalibIO::WriteLabelFloat("calib dist", "mm", 500.0f, o); },
       "calib dist ( 500 ) mm\t"},
      {"float rounds to 3 digits",
       [](std::ostream* o) { CalibIO::WriteLabelFloat("v", nullptr, 12.345f, o); },
       "v ( 12.3 ) \t"},
      {"int with unit", [](std::ostream* o) { CalibIO::WriteLabelInt("order", 3, "um", o); },
       "order ( 3 ) um\t"},
      {"int", [](std::ostream* o) { CalibIO::WriteLabelInt("flag", -1, nullptr, o); },
       "flag ( -1 ) \t"},
      {"precision 10",
       [](std::ostream* o) { CalibIO::WriteLabelFloatPrecision("m_fx", 10, 301.125f, o); },
       "m_fx ( 301.125 ) \t"},
      {"float pair",
       [](std::ostream* o) { CalibIO::WriteLabelFloatPair("ratio", 0.5f, 1234.0f, o); },
       "ratio ( 0.5 , 1.23e+03 ) \t"},
      {"fixed", [](std::ostream* o) { CalibIO::WriteFixedFloat(13, 5, 12.5f, o); },
       "     12.50000"},
      {"fixed, negative", [](std::ostream* o) { CalibIO::WriteFixedFloat(13, 7, -0.0123f, o); },
       "   -0.0123000"},
      {"labelled fixed",
       [](std::ostream* o) { CalibIO::WriteLabelFixedFloat("after-sales:", 13, 0, 0.0f, o); },
       "after-sales:            0"},
      {"labelled text",
       [](std::ostream* o) { CalibIO::WriteLabelText("---------ID:", "0x201909", 13, o); },
       "---------ID:     0x201909"},
      // The fixed flag that the fixed writers leave is cleared by the next
      // float item, and a width applies to one value only.
      {"fixed, then general",
       [](std::ostream* o) {
         CalibIO::WriteFixedFloat(8, 2, 1.0f, o);
         // With the fixed flag still set and 3 digits, 1200 would print as 1200.000 instead of
         // 1.2e+03.
         CalibIO::WriteLabelFloat("g", nullptr, 1200.0f, o);
         *o << 7;
       },
       "    1.00g ( 1.2e+03 ) \t7"},
      {"scientific flag cleared",
       [](std::ostream* o) {
         *o << std::scientific;
         // With the scientific flag still set, 0.5 would print as 5.000e-01.
         CalibIO::WriteLabelFloat("s", nullptr, 0.5f, o);
       },
       "s ( 0.5 ) \t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream per case, so format flags left by one writer cannot reach the next case.
    std::ostringstream out;
    c.write(&out);
    EXPECT_EQ(out.str(), c.want);
  }
  // A null stream is answered with false.
  EXPECT_FALSE(CalibIO::WriteLabelInt("x", 1, nullptr, nullptr));
  EXPECT_FALSE(CalibIO::WriteFixedFloat(13, 5, 1.0f, nullptr));
}

// ---- Test-data folder ----------------------------------------------------------------------

TEST(CalibTextHelpers, TestDataPathFromTheWorkingDirectory) {
  // The path is cut first, then completed with whatever the cut part lacks of
  // core/dualcamera/calib/test: after .../core comes /dualcamera/calib/test/, after .../calib just
  // /test/. The cut part keeps its final separator, hence the double slash. An empty string means
  // that no folder was found or that the path already contains calib/test.
  const struct {
    const char* cwd;
    const char* want;
  } cases[] = {
      // Without "CalibrationTool" the directory is cut after its last
      // backslash: a path without one leaves nothing to search.
      {"/home/user/zq_rtdof/build", ""},
      {"C:\\src\\zq_rtdof\\build", "C:\\src\\zq_rtdof\\/core/dualcamera/calib/test/"},
      // Two "CalibrationTool" parts: cut before the last one.
      {"/w/zq_rtdof/core/CalibrationTool/x/CalibrationTool/bin",
       "/w/zq_rtdof/core/CalibrationTool/x//dualcamera/calib/test/"},
      {"/w/core/dualcamera/calib/CalibrationTool/a/CalibrationTool",
       "/w/core/dualcamera/calib/CalibrationTool/a//test/"},
      {"/w/core/dualcamera/calib/test/CalibrationTool/CalibrationTool", ""},
      {"/w/core/dualcamera/CalibrationTool/CalibrationTool",
       "/w/core/dualcamera/CalibrationTool//calib/test/"},
      {"/w/zq_rtdof/CalibrationTool/CalibrationTool",
       "/w/zq_rtdof/CalibrationTool//core/dualcamera/calib/test/"},
      // "factory" with one "CalibrationTool".
      {"/factory/zq_rtdof/CalibrationTool/bin", "/factory/zq_rtdof//core/dualcamera/calib/test/"},
      {"/factory/other/CalibrationTool/bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(CalibIO::FindTestDataPath("calib", c.cwd), c.want);
  }
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Without a second argument the search starts from the current directory.
  EXPECT_EQ(CalibIO::FindTestDataPath("calib"), CalibIO::FindTestDataPath("calib", cwd));
}

}  // namespace
