// Relative scale of two views of one scene from tracked corners.

#include "imgproc/img_process.h"

#include <cmath>

namespace zq {

namespace {

// Rows closer than this to the reference (in the first image) are skipped.
constexpr float kMinChainDistance = 30.0f;

// Distance of row i from row ref of the point rows m: the squared sum in
// double precision, the root in single precision; `square` receives the
// squared sum.
float RowDistance(const cv::Mat& m, int i, int ref, double* square) {
  const double dx = m.at<double>(i, 0) - m.at<double>(ref, 0);
  const double dy = m.at<double>(i, 1) - m.at<double>(ref, 1);
  *square = dx * dx + dy * dy;
  return std::sqrt(static_cast<float>(*square));
}

}  // namespace

ImgProcess::ScaleChain ImgProcess::ChainDistanceRatios(const cv::Mat& a, const cv::Mat& b) {
  ScaleChain chain;
  if (a.rows < 1) return chain;
  chain.sumAx = a.at<double>(0, 0);
  chain.sumAy = a.at<double>(0, 1);
  chain.sumBx = b.at<double>(0, 0);
  chain.sumBy = b.at<double>(0, 1);
  int ref = 0;
  for (int i = 1; i < a.rows; ++i) {
    double square = 0.0;
    const float da = RowDistance(a, i, ref, &square);
    if (da < kMinChainDistance) continue;
    const float db = RowDistance(b, i, ref, &square);
    if (square == 0.0) continue;
    chain.ratioSum += da / db;
    chain.count += 1.0f;
    chain.sumAx += a.at<double>(i, 0);
    chain.sumAy += a.at<double>(i, 1);
    chain.sumBx += b.at<double>(i, 0);
    chain.sumBy += b.at<double>(i, 1);
    ref = i;
  }
  return chain;
}

}  // namespace zq
