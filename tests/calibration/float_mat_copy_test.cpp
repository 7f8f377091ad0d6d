// zq::CvtToFloatMat: a single-channel CV_32F copy of its own, whatever the
// type, shape and layout of the input.
#include <gtest/gtest.h>

#include "calibration/mat_convert.h"

namespace {

TEST(FloatMatCopy, ConvertsAndOwnsItsValues) {
  // The "region" case views the values 6, 7, 10 and 11 of this matrix, so its rows are not
  // adjacent in memory.
  const cv::Mat wide = (cv::Mat_<double>(3, 4) << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
  const struct {
    const char* name;
    cv::Mat src;
  } cases[] = {
      {"float", (cv::Mat_<float>(3, 3) << 1.5f, 0, 2, 0, 1.5f, 3, 0, 0, 1)},
      {"double", (cv::Mat_<double>(1, 8) << -0.25, 0.125, 1e-3, -1e-3, 0, 0, 0, 0)},
      {"int", (cv::Mat_<int>(3, 1) << 10, -2, 7)},
      {"region", wide(cv::Rect(1, 1, 2, 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat before = c.src.clone();
    cv::Mat out = zq::CvtToFloatMat(c.src);
    ASSERT_EQ(out.type(), CV_32FC1);
    ASSERT_EQ(out.size(), c.src.size());
    cv::Mat want;
    c.src.convertTo(want, CV_32F);
    EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);
    // Overwriting the result must leave the source alone. The float case is the telling one, since
    // its type needs no conversion and a shared buffer would go unnoticed until now.
    out.setTo(-7.0f);
    EXPECT_EQ(cv::norm(c.src, before, cv::NORM_INF), 0.0);
  }
  // Two channels become two columns: 2 rows of (3, 4) turn into a 2x2 matrix.
  const cv::Mat pairs(2, 1, CV_32FC2, cv::Scalar(3.0, 4.0));
  const cv::Mat flat = zq::CvtToFloatMat(pairs);
  EXPECT_EQ(flat.size(), cv::Size(2, 2));
  EXPECT_EQ(flat.at<float>(1, 1), 4.0f);
  EXPECT_NE(flat.data, pairs.data);
  EXPECT_TRUE(zq::CvtToFloatMat(cv::Mat()).empty());
}

}  // namespace
