// Zoom factors that hide the empty borders of a frame warped by a homography
// (the largest centred rectangle of the frame's aspect ratio inside the
// warped outline) or corrected for lens distortion (the stretch of the
// frame's margins about the principal point).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

// Whether v (not a number fails) converts to int without leaving its range.
bool FitsInt(double v) { return v > -2147483648.0 && v < 2147483648.0; }

}  // namespace

cv::Vec2f Mapper::LineThroughPoints(const cv::Point2f& p, const cv::Point2f& q) {
  const float slope = (p.y - q.y) / ((p.x - q.x) + 1e-10f);
  return cv::Vec2f(slope, p.y - p.x * slope);
}

cv::Vec3f Mapper::IntersectLines(const cv::Vec2f& line1, const cv::Vec2f& line2,
                                 const cv::Point2f& ref) {
  const float a1 = line1[0], b1 = line1[1];
  const float a2 = line2[0], b2 = line2[1];
  if (std::fabs(static_cast<double>(a1 - a2)) < 1e-7) return cv::Vec3f(1e9f, 1e9f, 1e9f);
  const float x = (b2 - b1) / (a1 - a2);
  const float y = b1 + a1 * x;
  const double dx = static_cast<double>(x - ref.x);
  const double dy = static_cast<double>(y - ref.y);
  return cv::Vec3f(x, y, std::sqrt(static_cast<float>(dx * dx + dy * dy)));
}

cv::Rect2f Mapper::GetInscribedRect(const cv::Mat& corners, const cv::Rect2f& frame) {
  if (corners.rows != 5 || corners.cols != 3 || corners.channels() != 1) return frame;
  const cv::Mat pts = ConvertType(corners, CV_64F);
  const float c = frame.width * 0.5f;
  const float b = frame.height * 0.5f;
  cv::Point2f p[5];
  for (int i = 0; i < 5; ++i) {
    p[i] = cv::Point2f(static_cast<float>(pts.at<double>(i, 0)) - c,
                       static_cast<float>(pts.at<double>(i, 1)) - b);
  }
  // An outline without area (its corners on one point or one line, or not
  // numbers) has no inside: its edges would cross the diagonals anywhere.
  // It gets the empty rectangle at the centre, as when nothing crosses.
  double area = 0.0;
  for (int i = 0; i < 4; ++i) {
    area += pts.at<double>(i, 0) * pts.at<double>(i + 1, 1) -
            pts.at<double>(i + 1, 0) * pts.at<double>(i, 1);
  }
  const double frameArea = static_cast<double>(frame.width) * frame.height;
  if (!(std::fabs(0.5 * area) > 1e-6 * std::fabs(frameArea))) return cv::Rect2f(c, b, 0.0f, 0.0f);
  const cv::Vec2f diagonals[2] = {LineThroughPoints(cv::Point2f(-c, -b), cv::Point2f(c, b)),
                                  LineThroughPoints(cv::Point2f(c, -b), cv::Point2f(-c, b))};
  // The nearest crossing; a distance that is not a number never wins.
  cv::Point2f best(0.0f, 0.0f);
  float bestDistance = 1e6f;
  bool first = true;
  for (int e = 0; e < 4; ++e) {
    const cv::Vec2f edge = LineThroughPoints(p[e], p[e + 1]);
    for (const cv::Vec2f& diagonal : diagonals) {
      const cv::Vec3f x = IntersectLines(diagonal, edge, cv::Point2f(0.0f, 0.0f));
      if (first ? x[2] < 1e6f : x[2] < bestDistance) {
        best = cv::Point2f(x[0], x[1]);
        bestDistance = x[2];
      }
      first = false;
    }
  }
  const float bx = std::fabs(best.x);
  const float by = std::fabs(best.y);
  return cv::Rect2f(c - bx, b - by, 2.0f * bx, 2.0f * by);
}

void Mapper::GetWarpZoom(const cv::Mat& h, const cv::Size2f& frameSize, const float& referenceWidth,
                         cv::Mat* zoomMatrix, float* zoom) {
  const double w = frameSize.width;
  const double ht = frameSize.height;
  const cv::Mat corners = (cv::Mat_<double>(5, 3) << 0, 0, 1, w, 0, 2, w, ht, 3, 0, ht, 4, 0, 0, 5);
  const cv::Mat warped = TransformPoints(corners, h);
  const cv::Rect2f r =
      GetInscribedRect(warped, cv::Rect2f(0.0f, 0.0f, frameSize.width, frameSize.height));
  const float s = r.width < referenceWidth && r.width > 1.0f ? referenceWidth / r.width : 1.0f;
  if (zoomMatrix != nullptr) {
    CreateScaleMatrix(*zoomMatrix, s, frameSize.width * 0.5f, frameSize.height * 0.5f);
  }
  if (zoom != nullptr) *zoom = s;
}

bool Mapper::GetDistortionZoom(const cv::Size& imageSize, const cv::Mat& k, const cv::Mat& d,
                               float* zoom, cv::Mat& zoomMatrix) {
  if (zoom != nullptr) *zoom = 1.0f;
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d) error.\n", __LINE__, k.cols, k.rows);
    return false;
  }
  cv::Mat kf;
  k.convertTo(kf, CV_32F, 1.0, 0.0);
  const cv::Mat df = DistortionCopy(d, CV_32F);
  const float cx = kf.at<float>(0, 2);
  const float cy = kf.at<float>(1, 2);
  const float fx = kf.at<float>(0, 0);

  // The margin and the virtual frame, each bounded before its conversion.
  const float lo = std::min(cx, cy);
  const float hi = std::max(cx, cy);
  const double margin = static_cast<double>(2.0f * lo) / 7.5;
  bool fits = FitsInt(margin);
  const int t = fits ? static_cast<int>(margin) : 0;
  const float wv = 2.0f * lo + static_cast<float>(t);
  const float hv = 2.0f * hi + static_cast<float>(t);
  fits = fits && FitsInt(wv) && FitsInt(hv);
  const int width = fits ? static_cast<int>(wv) : 0;
  const int height = fits ? static_cast<int>(hv) : 0;
  if (!fits || static_cast<double>(height) * 0.5 + 10.0 >= static_cast<double>(height)) {
    ZQ_LOGE(kTag, "[MAP][%d] the input size error.\n", __LINE__);
    return false;
  }

  // The camera centred on the virtual frame.
  kf.at<float>(0, 2) = static_cast<float>(width) * 0.5f;
  kf.at<float>(1, 2) = static_cast<float>(height) * 0.5f;
  const cv::Mat kinv = cv::Mat(kf.inv(cv::DECOMP_LU));
  const float* ki = kinv.ptr<float>();
  const float* coeffs = df.ptr<float>();

  // Along the middle row, the columns inside the two margins: S, the last
  // whose distorted column lies within one pixel left of the left margin
  // line, U, the first within one pixel left of the right one.
  const float y0 = static_cast<float>(static_cast<int>(static_cast<double>(height) * 0.5));
  float x = ki[1] * y0 + ki[2];
  float y = ki[4] * y0 + ki[5];
  float z = ki[7] * y0 + ki[8];
  const float left = static_cast<float>(t / 2);
  const float right = static_cast<float>(width - t / 2);
  const float centre = static_cast<float>(width) * 0.5f;
  int64_t s0 = -10000;
  int64_t u0 = 10000;
  const int64_t inner = static_cast<int64_t>(width) - t;
  for (int i = 0; i < width; ++i) {
    if (i <= t || i >= inner) {
      const float q = 1.0f / z;
      float xd = 0.0f;
      float yd = 0.0f;
      mapper_internal::DistortNormalized(x * q, y * q, coeffs, &xd, &yd);
      const float u = centre + fx * xd;
      if (u - left > -1.0f && u - left < 0.0f) s0 = i;
      if (right - u > 0.0f && right - u < 1.0f && i < u0) u0 = i;
    }
    x += ki[0];
    y += ki[3];
    z += ki[6];
  }

  float s = static_cast<float>(inner) / static_cast<float>(u0 - s0);
  // Out of bounds, or not a number: no zoom.
  if (u0 == 0 || s0 == width || !(static_cast<double>(s) <= 1.2 && static_cast<double>(s) >= 0.8)) {
    s = 1.0f;
  }
  s = std::min(s, 10.0f);
  if (zoom != nullptr) *zoom = s;
  const float ox = static_cast<float>(imageSize.width) * 0.5f;
  const float oy = static_cast<float>(imageSize.height) * 0.5f;
  zoomMatrix = (cv::Mat_<float>(3, 3) << s, 0.0f, ox * (1.0f - s), 0.0f, s, oy * (1.0f - s), 0.0f,
                0.0f, 1.0f);
  return true;
}

}  // namespace zq
