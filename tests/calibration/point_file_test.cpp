// Point matrix files: the written form, the column choice of the reader and
// the refusals, which leave the destination as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// Reads the bytes unchanged, so line ends and padding can be compared exactly. A path that can't
// be opened gives an empty string, the same result as a file with no bytes.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream closes when the function returns, so the text has been
// flushed before a reader opens the path.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(PointFile, IdRowsWrittenAndReadBack) {
  zqtest::TempDir dir;
  const std::string path = dir.File("points.txt");
  // All values are multiples of 1/8, which five decimals hold exactly, so the read-back can be
  // compared with a tolerance of zero. Row 1 is 100.125 - 3.5 = 96.625, 0.5 + 7.25 = 7.75 and 11.
  // Fifteen values divide by 3 but not by 4, and the third ones are whole numbers.
  cv::Mat pts(5, 3, CV_32F);
  for (int r = 0; r < 5; ++r) {
    pts.at<float>(r, 0) = 100.125f * r - 3.5f;
    pts.at<float>(r, 1) = 0.5f + 7.25f * r;
    pts.at<float>(r, 2) = static_cast<float>(r + 10);
  }
  ASSERT_TRUE(CalibIO::WritePointFile(pts, path.c_str()));
  EXPECT_EQ(ReadText(path),
            "     -3.50000      0.50000     10.00000\n"
            "     96.62500      7.75000     11.00000\n"
            "    196.75000     15.00000     12.00000\n"
            "    296.87500     22.25000     13.00000\n"
            "    397.00000     29.50000     14.00000\n");
  cv::Mat back;
  ASSERT_TRUE(CalibIO::ReadPointFile(&back, path.c_str()));
  EXPECT_EQ(back.type(), CV_32F);
  EXPECT_EQ(cv::norm(back, pts, cv::NORM_INF), 0.0);

  // A destination of that shape is reused.
  cv::Mat reused(5, 3, CV_32F, cv::Scalar(9));
  // The same address after the read shows that the matrix was filled in place and not allocated
  // again; other headers sharing the buffer would see the new values.
  const uchar* data = reused.data;
  ASSERT_TRUE(CalibIO::ReadPointFile(&reused, path.c_str()));
  EXPECT_EQ(reused.data, data);
  EXPECT_EQ(cv::norm(reused, pts, cv::NORM_INF), 0.0);
}

TEST(PointFile, ColumnCountFromTheThirdValues) {
  zqtest::TempDir dir;
  const std::string path = dir.File("points.txt");
  // Fractions in the third column: four columns.
  const cv::Mat four = (cv::Mat_<float>(3, 4) << 1, 2, 0.5f, 9, 3, 4, 1.25f, 8, 5, 6, 7, 7);
  // Twelve values would fit three or four columns, so the count alone can't decide. The values
  // probed here are 0.5, 4, 5 and 7 (indexes 2, 5, 8 and 11), and the 0.5 rules out three columns.
  ASSERT_TRUE(CalibIO::WritePointFile(four, path.c_str()));
  cv::Mat back;
  ASSERT_TRUE(CalibIO::ReadPointFile(&back, path.c_str()));
  EXPECT_EQ(back.size(), cv::Size(4, 3));
  EXPECT_EQ(cv::norm(back, four, cv::NORM_INF), 0.0);

  // Twelve values whose values 2, 5, 8 and 11 are integers: read as 4 x 3.
  const cv::Mat ints = (cv::Mat_<float>(3, 4) << 1, 2, 3, 4, 5, 6.005f, 7, 8, 9, 10, 11, 12);
  // Value 5 is 6.005 and still passes as an integer, so the check has a tolerance. The matrix
  // therefore comes back in another shape than it was written, with 6.005 at row 1, column 2.
  ASSERT_TRUE(CalibIO::WritePointFile(ints, path.c_str()));
  ASSERT_TRUE(CalibIO::ReadPointFile(&back, path.c_str()));
  EXPECT_EQ(back.size(), cv::Size(3, 4));
  EXPECT_FLOAT_EQ(back.at<float>(1, 2), 6.005f);

  // A 64-bit matrix is written rounded to single precision.
  const cv::Mat wide = (cv::Mat_<double>(1, 3) << 0.1234567890123, 1e-9, 2.0);
  // Five decimals limit what survives: 0.1234567890123 becomes 0.12346 and 1e-9 becomes zero.
  ASSERT_TRUE(CalibIO::WritePointFile(wide, path.c_str()));
  EXPECT_EQ(ReadText(path), "      0.12346      0.00000      2.00000\n");

  // An empty file is an empty 0 x 3 matrix.
  WriteText(path, "");
  // Starts with another shape and type, so the checks show that both are set even when there are
  // no values to store.
  cv::Mat empty = cv::Mat::ones(2, 2, CV_8U);
  ASSERT_TRUE(CalibIO::ReadPointFile(&empty, path.c_str()));
  EXPECT_EQ(empty.rows, 0);
  EXPECT_EQ(empty.cols, 3);
  EXPECT_EQ(empty.type(), CV_32F);

  // Any white space separates the numbers.
  WriteText(path, "1 2 3\t4\n\n5 6");
  // Line breaks don't mark rows: the first line holds four numbers, yet the six values form two
  // rows of three. cv::Size is width first, so (3, 2) means 3 columns and 2 rows.
  ASSERT_TRUE(CalibIO::ReadPointFile(&back, path.c_str()));
  EXPECT_EQ(back.size(), cv::Size(3, 2));
}

TEST(PointFile, Refusals) {
  zqtest::TempDir dir;
  const std::string path = dir.File("points.txt");
  // Ten numbers fit neither three nor four columns. Eight would fit four, but values 2 and 5 are 3
  // and 6, which select three columns, and 8 is no multiple of 3. The position in a "point value"
  // message counts from zero: the "x" after five numbers is value 5.
  const struct {
    const char* name;
    const char* text;  // null: no file
    const char* message;
  } reads[] = {
      {"no file", nullptr, "] open point fail, path("},
      {"ten numbers", "1 2 3 4 5 6 7 8 9 10", "] data 0/0 [3, 4] != 0.\n"},
      {"eight numbers with integer ids", "1 2 3 4 5 6 7 8", "] data 0/0 [3, 4] != 0.\n"},
      {"a word", "1 2 3 4 5 x", "] point value 5 of "},
      {"a number with a unit", "1 2 3mm", "] point value 2 of "},
      {"beyond float", "1 2 1e40", "] point value 2 of "},
      {"a directory", "", "] read point fail, path("},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous row, so that the path is free for a new file or for mkdir.
    std::remove(path.c_str());
    const bool directory = c.text != nullptr && *c.text == '\0';
    if (c.text != nullptr && !directory) WriteText(path, c.text);
    if (directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    cv::Mat dst = cv::Mat::ones(2, 3, CV_32F);
    // Together with the norm below, this checks that a refused read neither reallocates the
    // destination nor alters its values.
    const uchar* data = dst.data;
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::ReadPointFile(&dst, path.c_str()));
    EXPECT_TRUE(HasLineMessage(logs, "[IO][", c.message) || logs.Find(c.message) != nullptr);
    EXPECT_EQ(dst.data, data);
    EXPECT_EQ(cv::norm(dst, cv::Mat::ones(2, 3, CV_32F), cv::NORM_INF), 0.0);
    // The path must be free again, because the write cases below create a regular file there.
    if (directory) rmdir(path.c_str());
  }

  // The messages give rows, then columns. The last entry has a valid 2 x 3 shape, so only its
  // three channels can cause the refusal.
  const struct {
    const char* name;
    cv::Mat points;
    const char* message;
  } writes[] = {
      {"empty", cv::Mat(), "] points[0,0] error!"},
      {"two columns", cv::Mat::ones(4, 2, CV_32F), "] points[4,2] error!"},
      {"five columns", cv::Mat::ones(1, 5, CV_64F), "] points[1,5] error!"},
      {"three channels", cv::Mat::ones(2, 3, CV_32FC3), "] points[2,3] error!"},
  };
  // This text must outlast all the refused writes, which shows that the matrix is checked before
  // the file is opened for writing and truncated.
  WriteText(path, "kept");
  for (const auto& c : writes) {
    SCOPED_TRACE(c.name);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(CalibIO::WritePointFile(c.points, path.c_str()));
    EXPECT_TRUE(HasLineMessage(logs, "[IO][", c.message));
  }
  EXPECT_EQ(ReadText(path), "kept");
  zqtest::ScopedLogCapture logs;
  // The parent directory doesn't exist and the writer doesn't create it. The matrix is valid, so
  // the failure comes from opening the file.
  const std::string nowhere = dir.File("missing/points.txt");
  EXPECT_FALSE(CalibIO::WritePointFile(cv::Mat::ones(1, 3, CV_32F), nowhere.c_str()));
  EXPECT_TRUE(HasLineMessage(logs, "[IO][", "] open fail, path(" + nowhere + ").\n"));
}

}  // namespace
