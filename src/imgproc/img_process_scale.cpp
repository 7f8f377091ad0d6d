// Relative scale of two views of one scene from tracked corners.

#include "imgproc/img_process.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "base/logging.h"
#include "ransac/ransac_point.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// The second image is magnified by this about the centre before tracking.
constexpr double kScaleZoom = 1.2;
constexpr int kScaleCorners = 300;

// Rows closer than this to the reference (in the first image) are skipped.
constexpr float kMinChainDistance = 30.0f;

// Distance of row i from row ref of the point rows m: the squared sum in
// double precision, the root in single precision; `square` receives the
// squared sum.
float RowDistance(const cv::Mat& m, int i, int ref, double* square) {
  // Both matrices must hold CV_64F, as at<double> does not convert.
  const double dx = m.at<double>(i, 0) - m.at<double>(ref, 0);
  const double dy = m.at<double>(i, 1) - m.at<double>(ref, 1);
  *square = dx * dx + dy * dy;
  return std::sqrt(static_cast<float>(*square));
}

}  // namespace

// Walks the rows in order and compares each accepted step in `a` with the same step in `b`. Rows
// must correspond, and `b` needs at least as many as `a`.
ImgProcess::ScaleChain ImgProcess::ChainDistanceRatios(const cv::Mat& a, const cv::Mat& b) {
  ScaleChain chain;
  if (a.rows < 1) return chain;
  // Row 0 enters the coordinate sums but not `count`, so the sums cover count + 1 points.
  chain.sumAx = a.at<double>(0, 0);
  chain.sumAy = a.at<double>(0, 1);
  chain.sumBx = b.at<double>(0, 0);
  chain.sumBy = b.at<double>(0, 1);
  int ref = 0;
  for (int i = 1; i < a.rows; ++i) {
    double square = 0.0;
    const float da = RowDistance(a, i, ref, &square);
    // Over short distances a small tracking error would change the ratio a lot. The reference
    // stays where it is, so the next row is measured from the same point.
    if (da < kMinChainDistance) continue;
    const float db = RowDistance(b, i, ref, &square);
    // `square` now holds the value for `b`. Coinciding points there would make the ratio divide by
    // zero.
    if (square == 0.0) continue;
    chain.ratioSum += da / db;
    chain.count += 1.0f;
    chain.sumAx += a.at<double>(i, 0);
    chain.sumAy += a.at<double>(i, 1);
    chain.sumBx += b.at<double>(i, 0);
    chain.sumBy += b.at<double>(i, 1);
    // Only an accepted row becomes the new reference, so the ratios come from successive links
    // instead of all sharing one point.
    ref = i;
  }
  return chain;
}

float scale_compute(const cv::Mat& first, const cv::Mat& second, cv::Mat& scale,
                    cv::Mat& translation) {
  const int w = first.cols;
  const int h = first.rows;
  const double zoom = kScaleZoom;
  // The offsets keep the centre fixed: for w = 640 the shift is -64, and 1.2 * 320 - 64 = 320.
  const cv::Matx33f magnify(
      static_cast<float>(zoom), 0.0f, static_cast<float>(w * (1.0 - zoom) * 0.5), 0.0f,
      static_cast<float>(zoom), static_cast<float>(h * (1.0 - zoom) * 0.5), 0.0f, 0.0f, 1.0f);
  cv::Mat magnified;
  cv::warpPerspective(second, magnified, cv::Mat(magnify), cv::Size(w, h), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar());
  // Equalising both images brings their contrast closer, which helps the tracker, as it compares
  // intensities. equalizeHist requires 8-bit single-channel input.
  cv::equalizeHist(magnified, magnified);
  // The caller's first image is equalised in place.
  cv::equalizeHist(first, first);

  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(first, corners, kScaleCorners, 0.01, 10.0, cv::noArray(), 7, 3, false,
                          0.04);
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
  std::vector<float> error;
  // Without corners the tracker is not called, `status` stays empty and the call ends at the point
  // count check.
  if (!corners.empty()) {
    cv::calcOpticalFlowPyrLK(
        first, magnified, corners, tracked, status, error, cv::Size(25, 25), 4,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  }
  const int n = status.empty() ? 0 : cv::countNonZero(status);
  // This and the later failures return 1 and leave `scale` and `translation` untouched, but
  // `first` has already been equalised.
  if (n <= 8) {
    ZQ_LOGE(kTag, "[ERROR]scale_compute match point number < 9!\n");
    return 1.0f;
  }

  // Sized by the number of tracked corners, so `k` fills each row once. The third column holds the
  // tracking error in the first matrix and stays 0 in the second.
  cv::Mat firstPoints = cv::Mat::zeros(n, 3, CV_64F);
  cv::Mat secondPoints = cv::Mat::zeros(n, 3, CV_64F);
  int k = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    if (status[i] != 1) continue;
    double* a = firstPoints.ptr<double>(k);
    double* b = secondPoints.ptr<double>(k);
    a[0] = corners[i].x;
    a[1] = corners[i].y;
    a[2] = error[i];
    b[0] = tracked[i].x;
    b[1] = tracked[i].y;
    ++k;
  }

  cv::Mat firstKept;
  cv::Mat secondKept;
  RansacPoint::Ransac(firstPoints, secondPoints, firstKept, secondKept, RANSAC_FH, true, false,
                      2.0f, 3.0f);
  // The chain reads the second matrix at the row numbers of the first, so the second must not be
  // shorter.
  if (firstKept.empty() || firstKept.rows < 3 || secondKept.rows < firstKept.rows) {
    ZQ_LOGE(kTag, "[ERROR]scale compute ransac point number < 3!\n");
    return 1.0f;
  }

  const ImgProcess::ScaleChain chain = ImgProcess::ChainDistanceRatios(firstKept, secondKept);
  if (chain.count < 1.0f) {
    ZQ_LOGE(kTag, "[ERROR]scale_compute failed!\n");
    return 1.0f;
  }
  // Distances in the magnified copy are `zoom` times longer.
  const float s = static_cast<float>(static_cast<double>(chain.ratioSum / chain.count) * zoom);
  // Scaling about the image centre: for w = 640 and s = 0.9 the offset is 32, and 0.9 * 320 + 32 =
  // 320.
  const float ex = (1.0f - s) * static_cast<float>(w) * 0.5f;
  const float ey = (1.0f - s) * static_cast<float>(h) * 0.5f;
  scale = (cv::Mat_<double>(3, 3) << s, 0.0, ex, 0.0, s, ey, 0.0, 0.0, 1.0);

  // One more than the number of ratios, because the chain's starting point is part of the sums.
  const double points = static_cast<double>(chain.count) + 1.0;
  const double mAx = chain.sumAx / points;
  const double mAy = chain.sumAy / points;
  const double mBx = chain.sumBx / points;
  const double mBy = chain.sumBy / points;
  const float tx = static_cast<float>(mAx - (mBx * s + ex));
  const float ty = static_cast<float>(mAy - (mBy * s + ey));
  translation = (cv::Mat_<double>(3, 3) << 1.0, 0.0, tx, 0.0, 1.0, ty, 0.0, 0.0, 1.0);
  return s;
}

}  // namespace zq
