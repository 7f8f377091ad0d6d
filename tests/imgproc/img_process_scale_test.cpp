// Scale between two views: the chain of distance ratios.

#include <vector>

#include <gtest/gtest.h>

#include "imgproc/img_process.h"

namespace zq {

// Reaches the utilities' private helpers.
class ImgProcessTestPeer {
 public:
  static ImgProcess::ScaleChain Chain(const cv::Mat& a, const cv::Mat& b) {
    return ImgProcess::ChainDistanceRatios(a, b);
  }
};

}  // namespace zq

namespace {

using Peer = zq::ImgProcessTestPeer;

// N x 3 CV_64F rows (x, y, 0).
cv::Mat Points(const std::vector<cv::Point2d>& p) {
  cv::Mat m(static_cast<int>(p.size()), 3, CV_64F, cv::Scalar(0));
  for (size_t i = 0; i < p.size(); ++i) {
    m.at<double>(static_cast<int>(i), 0) = p[i].x;
    m.at<double>(static_cast<int>(i), 1) = p[i].y;
  }
  return m;
}

TEST(ScaleChainTest, RatiosAlongTheChain) {
  struct Case {
    const char* name;
    std::vector<cv::Point2d> a, b;
    float ratioSum, count;
    double sumAx, sumBx;
  };
  const Case cases[] = {
      {"one row only", {{5, 5}}, {{7, 7}}, 0, 0, 5, 7},
      // Both rows at 40 from their reference: ratio 40 / 80.
      {"one accepted row", {{0, 0}, {40, 0}}, {{0, 0}, {80, 0}}, 0.5f, 1, 40, 80},
      // Row 1 is 29 from row 0 in a: skipped, never the reference; row 2 is
      // 60 from row 0 (b: 30).
      {"close row skipped",
       {{0, 0}, {29, 0}, {60, 0}},
       {{0, 0}, {500, 0}, {30, 0}},
       2.0f,
       1,
       60,
       30},
      // Exactly 30 counts.
      {"30 pixels count", {{0, 0}, {30, 0}}, {{0, 0}, {0, 60}}, 0.5f, 1, 30, 0},
      // Row 1 has b on b's reference: skipped; row 2 measured from row 0.
      {"same second position skipped",
       {{0, 0}, {50, 0}, {0, 90}},
       {{3, 4}, {3, 4}, {3, 49}},
       2.0f,
       1,
       0,
       6},
      // Each accepted row becomes the reference: row 2 is measured from row 1.
      {"reference moves",
       {{0, 0}, {40, 0}, {40, 30}},
       {{0, 0}, {20, 0}, {20, 60}},
       2.5f,
       2,
       80,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chain = Peer::Chain(Points(c.a), Points(c.b));
    EXPECT_FLOAT_EQ(chain.ratioSum, c.ratioSum);
    EXPECT_EQ(chain.count, c.count);
    EXPECT_DOUBLE_EQ(chain.sumAx, c.sumAx);
    EXPECT_DOUBLE_EQ(chain.sumBx, c.sumBx);
  }
}

}  // namespace
