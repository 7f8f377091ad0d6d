// zq::CvtToFloatMat: a deep single-channel float copy whatever the input.
#include "calibration/mat_convert.h"

#include <gtest/gtest.h>

namespace {

// Runs the conversion on float, double and int sources and on a region of a wider matrix, and
// checks each result for type, size, values and independence from its source. Two-channel and
// empty inputs follow as edge cases.
TEST(CvtToFloatMat, DeepFloatCopies) {
  struct Case {
    const char* name;
    cv::Mat src;
  } cases[] = {
      {"float", (cv::Mat_<float>(2, 3) << 1.5f, -2.f, 3.f, 4.f, 5.25f, 6.f)},
      {"double", (cv::Mat_<double>(2, 3) << 1.5, -2.0, 3.0, 4.0, 5.25, 6.0)},
      {"int", (cv::Mat_<int>(2, 3) << 1, -2, 3, 4, 5, 6)},
      {"roi of a wider matrix", cv::Mat(cv::Mat::ones(4, 5, CV_64F) * 2.5, cv::Rect(1, 1, 3, 2))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cloned ahead of the call: if the result shared the source's buffer, setTo() below would
    // change c.src but not this reference.
    const cv::Mat before = c.src.clone();
    cv::Mat out = zq::CvtToFloatMat(c.src);
    ASSERT_EQ(out.type(), CV_32FC1);
    ASSERT_EQ(out.size(), c.src.size());
    cv::Mat expect;
    c.src.convertTo(expect, CV_32F);
    EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0.0);
    // A copy of its own: writing it leaves the source alone.
    out.setTo(99.f);
    EXPECT_EQ(cv::norm(c.src, before, cv::NORM_INF), 0.0);
  }
  // Two pixels of two channels flatten to 1, 2, 1, 2 in one row, so column 3 is the second channel
  // of the second pixel.
  const cv::Mat twoChannels(1, 2, CV_64FC2, cv::Scalar(1.0, 2.0));
  const cv::Mat out = zq::CvtToFloatMat(twoChannels);
  EXPECT_EQ(out.type(), CV_32FC1);
  EXPECT_EQ(out.cols, 4);
  EXPECT_FLOAT_EQ(out.at<float>(0, 3), 2.f);
  EXPECT_TRUE(zq::CvtToFloatMat(cv::Mat()).empty());
}

}  // namespace
