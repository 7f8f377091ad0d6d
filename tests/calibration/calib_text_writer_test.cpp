// The calibration text writers: the whole text of a sample record byte for
// byte, its line table rebuilt with printf formatting, and the module,
// calibration and golden blocks.
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
using zqtest::HasLineMessage;

// Binary mode keeps the bytes exactly as written. A path that cannot be opened yields an empty
// string rather than an error, so a caller that depends on the file has to check for that.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The newline ends a line and is dropped. Blank lines stay as empty entries, but a final newline
// adds none, so "a\n\nb\n" gives three entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Written(const CCaliParams& c) {
  zqtest::TempDir dir;
  const std::string path = dir.File("x_cali.txt");
  // EXPECT, because ASSERT returns without a value and would not compile in a function that
  // returns a string. The text is read back while dir is still in scope.
  EXPECT_TRUE(CalibIO::WriteCaliText(&c, path.c_str()));
  return ReadText(path);
}

// Right-aligns v in 13 columns with the precision taken from the argument: Fixed(5, 12.5f) is five
// spaces and "12.50000". The width is a minimum, so a longer number widens the line. With the up
// to 8 decimals used here, even the largest float fits in buf.
std::string Fixed(int decimals, float v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%13.*f", decimals, static_cast<double>(v));
  return buf;
}

// Reads the elements as float, so m must be CV_32F. The columns get no separator of their own; the
// padding from Fixed keeps them apart.
std::string FixedRow(const cv::Mat& m, int row, int decimals) {
  std::string s;
  for (int c = 0; c < m.cols; ++c) s += Fixed(decimals, m.at<float>(row, c));
  return s;
}

TEST(CalibTextWriter, SampleRecordByteForByte) {
  const std::string want = ReadText(std::string(ZQ_TEST_DATA_DIR) + "/calib_text/sample_cali.txt");
  // ReadText hides a missing reference file behind an empty string, so the test stops here instead
  // of comparing against nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Written(zqtest::SampleCaliParams()), want);
}

// Lines 1 to 40 of the line table, rebuilt with printf's fixed formatting.
TEST(CalibTextWriter, LinesFollowTheLineTable) {
  const CCaliParams c = zqtest::SampleCaliParams();
  cv::Mat angles;
  // Rodrigues turns the 3x3 rotation into a vector of three radian values, in the depth of its
  // input; at<float> below relies on that being CV_32F.
  cv::Rodrigues(c.r_main_aux, angles);
  const float* q = c.quality;
  std::vector<std::string> want = {"KL:"};
  for (int r = 0; r < 3; ++r) want.push_back(FixedRow(c.k_main, r, 5));
  want.push_back("KR:");
  for (int r = 0; r < 3; ++r) want.push_back(FixedRow(c.k_aux, r, 5));
  want.insert(want.end(), {"", "R:"});
  for (int r = 0; r < 3; ++r) want.push_back(FixedRow(c.r_main_aux, r, 5));
  want.insert(want.end(), {"", "OurAngle(degree):"});
  // Radians to degrees, so 0.1 becomes about 5.73. The product is rounded to float before it is
  // printed, and with 8 decimals that rounding shows in the text.
  for (int k = 0; k < 3; ++k) want.push_back(Fixed(8, angles.at<float>(k) * 57.29578f));
  want.push_back("T:");
  // The translation is 3x1; transposing it puts its three values in one row, which FixedRow prints
  // on one line.
  want.push_back(FixedRow(c.t_main_aux.t(), 0, 5));
  want.insert(want.end(), {"", "distortL:", FixedRow(c.d_main, 0, 7),
                           "distortR:", FixedRow(c.d_aux, 0, 7), "", "linearity:"});
  // The text does not follow the order of the quality array: slots 14 to 17 come first here, and
  // the deteY line takes slots 3 and 5 but not 4.
  want.push_back(Fixed(3, q[14]) + Fixed(3, q[15]) + Fixed(3, q[16]) + Fixed(3, q[17]));
  want.push_back("");
  want.push_back("distance:" + Fixed(3, q[7]));
  want.push_back(" projErr:" + Fixed(3, q[2]));
  want.push_back("   deteY:" + Fixed(3, q[3]) + Fixed(3, q[5]));
  want.push_back("fovRatio:" + Fixed(3, q[0]) + Fixed(3, q[1]));
  want.push_back("   blind:" + Fixed(3, q[6]));
  want.push_back("oc_shift:" + Fixed(3, q[12]) + Fixed(3, q[13]));
  want.push_back("");
  // The tag is right-aligned in the same 13 columns as the numbers: five spaces and eight
  // characters.
  want.push_back("---------ID:     1x201911");
  want.push_back("after-sales:" + Fixed(0, 1.0f));
  want.push_back("---rotation:" + Fixed(0, 90.0f));
  want.push_back("");
  want.push_back(std::string(116, '-'));
  want.push_back("[KV_MOD7]");

  const std::vector<std::string> got = Lines(Written(c));
  // The comparison covers the leading lines and lets the text go on after them. The size check
  // must stop the test, or got[k] could run past the end.
  ASSERT_GE(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "line " << k + 1;
}

TEST(CalibTextWriter, FreshRecordAndValueForms) {
  CCaliParams c;
  c.k_main.at<float>(0, 0) = 12.5f;
  c.d_main.at<float>(0) = -0.0123f;
  // Written multiplied by 1000 as um, so 0.00112 appears as 1.12.
  c.module_params.CCD_MAIN = 0.00112f;
  c.board_params.CALIB_IMG_WID = 1200;
  c.board_params.CALIB_IMG_HEI = 1600;
  // Large enough to force exponent form: at three significant digits, as with printf's %.3g, 1200
  // prints as 1.2e+03, while the integer image sizes stay 1200 and 1600.
  c.module_params.BASELINE_Y = 1200.0f;
  const std::string text = Written(c);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 42u);
  EXPECT_EQ(lines[1].substr(0, 13), "     12.50000");
  EXPECT_EQ(lines[22].substr(0, 13), "   -0.0123000");
  EXPECT_EQ(lines[37], "after-sales:            0");
  EXPECT_EQ(lines[36], "---------ID:             ");  // an empty tag
  EXPECT_EQ(lines[40], std::string(116, '-'));
  EXPECT_EQ(lines[41], "[PHONE]");
  // Found anywhere in the text, including the trailing blank and tab. The distance, optical shift
  // and blind values are not set above, so they come from the defaults of a new record.
  for (const char* item :
       {" calib size ( 1200 , 1600 ) \t", "calib dist ( 500 ) mm\t", "optical shift ( 200 ) \t",
        "ccd ( 1.12 ) um\t", "Ty ( 1.2e+03 ) mm\t", "rectify blind ( 0.08 ) \t"}) {
    EXPECT_NE(text.find(item), std::string::npos) << item;
  }
}

TEST(CalibTextWriter, BlocksWrittenAlone) {
  const CCaliParams c = zqtest::SampleCaliParams();
  std::ostringstream module;
  ASSERT_TRUE(CalibIO::WriteModuleParams(&c.module_params, &module));
  std::ostringstream control;
  ASSERT_TRUE(CalibIO::WriteCalibControlParams(&c.board_params, &c.control_params, &control));
  const std::string text = Written(c);
  // The calibration text ends with exactly these two blocks.
  const std::string blocks = module.str() + control.str();
  // The sizes are unsigned: if the text were shorter than the blocks, the subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(text.size(), blocks.size());
  EXPECT_EQ(text.substr(text.size() - blocks.size()), blocks);
  EXPECT_EQ(Lines(control.str()).size(), 14u);
  EXPECT_EQ(Lines(module.str()).size(), 9u);

  zq::GoldenParams g;
  g.GOLDEN_MAIN_FX = 301.125f;
  // Not exactly representable as float: the nearest value is 3148.12353515625, which ten
  // significant digits show as 3148.123535. The same precision turns 1e-7f into 1.000000012e-07,
  // while 2000 prints without a decimal point.
  g.GOLDEN_MAIN_FY = 3148.123456f;
  g.GOLDEN_MAIN_U = 2000.0f;
  g.GOLDEN_MAIN_K1 = -0.0123456789f;
  g.GOLDEN_AUX_FX = 1200.5f;
  g.GOLDEN_AUX_P2 = 1e-7f;
  std::ostringstream golden;
  ASSERT_TRUE(CalibIO::WriteGoldenParams(&g, &golden));
  EXPECT_EQ(golden.str(),
            "<golden>\n"
            "\n"
            "m_fx ( 301.125 ) \tm_fy ( 3148.123535 ) \tm_u0 ( 2000 ) \tm_v0 ( 0 ) \t\n"
            "m_k1 ( -0.0123456791 ) \tm_k2 ( 0 ) \tm_k3 ( 0 ) \t\n"
            "m_k4 ( 0 ) \tm_k5 ( 0 ) \tm_k6 ( 0 ) \t\n"
            "m_p1 ( 0 ) \tm_p2 ( 0 ) \t\n"
            "\n"
            "a_fx ( 1200.5 ) \ta_fy ( 0 ) \ta_u0 ( 0 ) \ta_v0 ( 0 ) \t\n"
            "a_k1 ( 0 ) \ta_k2 ( 0 ) \ta_k3 ( 0 ) \t\n"
            "a_k4 ( 0 ) \ta_k5 ( 0 ) \ta_k6 ( 0 ) \t\n"
            "a_p1 ( 0 ) \ta_p2 ( 1.000000012e-07 ) \t\n"
            "\n");
}

TEST(CalibTextWriter, RefusalsLeaveNoFile) {
  zqtest::TempDir dir;
  zqtest::ScopedLogCapture logs;
  const CCaliParams c = zqtest::SampleCaliParams();
  EXPECT_FALSE(CalibIO::WriteModuleParams(&c.module_params, nullptr));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input camera params is nullptr"));
  EXPECT_FALSE(CalibIO::WriteCalibControlParams(&c.board_params, &c.control_params, nullptr));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input control params is nullptr"));
  EXPECT_FALSE(CalibIO::WriteGoldenParams(nullptr, nullptr));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] input golden params is nullptr"));

  const std::string nowhere = dir.File("missing/x_cali.txt");
  EXPECT_FALSE(CalibIO::WriteCaliText(&c, nowhere.c_str()));
  // The failed write must not create the missing directory either.
  EXPECT_EQ(access(dir.File("missing").c_str(), F_OK), -1);

  // A matrix without its element count is refused; the previous file stays.
  const std::string path = dir.File("x_cali.txt");
  // A good file has to exist first, so that the refusals below have something they could damage.
  ASSERT_TRUE(CalibIO::WriteCaliText(&c, path.c_str()));
  const std::string before = ReadText(path);
  CCaliParams odd = c;
  // The 1x5 shape differs from the 1x8 one, so OpenCV allocates a new buffer and the matrix in c
  // keeps its values even if the copy shares its data.
  odd.d_aux = cv::Mat::zeros(1, 5, CV_32F);
  EXPECT_FALSE(CalibIO::WriteCaliText(&odd, path.c_str()));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] cali matrices are not 3x3, 1x8 and 3x1"));
  EXPECT_FALSE(CalibIO::WriteCaliText(nullptr, path.c_str()));
  // One comparison covers both refusals before it, the wrong shape and the null record.
  EXPECT_EQ(ReadText(path), before);

  // Matrices of another depth are written as floats.
  CCaliParams wide = c;
  // Float to double and back is exact, so the file must come out byte for byte the same. The
  // change of depth makes convertTo allocate, which leaves c as it was.
  c.k_main.convertTo(wide.k_main, CV_64F);
  cv::Mat(c.t_main_aux.t()).convertTo(wide.t_main_aux, CV_64F);  // 1x3: the same three values
  ASSERT_TRUE(CalibIO::WriteCaliText(&wide, path.c_str()));
  EXPECT_EQ(ReadText(path), before);
}

}  // namespace
