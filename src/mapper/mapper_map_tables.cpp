// Map tables for crops and ratio changes: the map of a uniformly scaled source
// with its homography and lens model folded in, the chaining of two maps,
// one point through a homography and the test for an identity matrix.

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

bool HasElements(const cv::Mat& m) { return m.data != nullptr && !m.empty(); }

// lrintf(v) clamped to [0, n - 1], n >= 1; bounded in float before the
// conversion, so that a value beyond the int range or not a number (which
// takes index 0) converts nothing undefined.
int NearestIndex(float v, int n) {
  const float last = static_cast<float>(n - 1);
  if (v >= last) return n - 1;
  if (!(v > 0.0f)) return 0;
  return std::min(n - 1, std::max(0, static_cast<int>(std::lrintf(v))));
}

}  // namespace

cv::Point2f Mapper::TransformPoint(const cv::Point2f& p, const cv::Mat& h) {
  if (!Is3x3(h)) return cv::Point2f(0.0f, 0.0f);
  cv::Mat hf;
  h.convertTo(hf, CV_32F, 1.0, 0.0);
  const float* g = hf.ptr<float>();
  const float x = g[2] + (g[0] * p.x + g[1] * p.y);
  const float y = g[5] + (g[3] * p.x + g[4] * p.y);
  const float w = g[8] + (g[6] * p.x + g[7] * p.y);
  const float r = 1.0f / w;
  return cv::Point2f(r * x, r * y);
}

cv::Mat Mapper::CreateMapTable(const cv::Mat& h, const cv::Mat& k, const cv::Mat& d,
                               const cv::Size& srcSize, const cv::Size& dstSize, int extraWidth,
                               int extraHeight) {
  // The scale divides by both sizes.
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0 ||
      !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] src(%d, %d), dst(%d, %d), h.size(%d, %d) error.\n", __LINE__,
            srcSize.width, srcSize.height, dstSize.width, dstSize.height, h.cols, h.rows);
    return cv::Mat();
  }
  const float sw = static_cast<float>(srcSize.width);
  const float sh = static_cast<float>(srcSize.height);
  const float dw = static_cast<float>(dstSize.width);
  const float dh = static_cast<float>(dstSize.height);
  const float diff = sw / sh - dw / dh;
  if (static_cast<double>(diff) > 0.001) {
    ZQ_LOGD(kTag, "[%d]CreateMapTable() - diff image ratio.\n", __LINE__);
  }
  const float s = std::min(dw / sw, dh / sh);
  const cv::Mat scale = (cv::Mat_<float>(3, 3) << s, 0.0f, 0.0f, 0.0f, s, 0.0f, 0.0f, 0.0f, 1.0f);
  const cv::Mat hs = scale * ConvertType(h, CV_32F);
  const cv::Size out(dstSize.width + extraWidth, dstSize.height + extraHeight);
  if (HasElements(k) && HasElements(d)) {
    const MapAdjustParams none{0.0f, 0.0f, 1.0f, 1.0f};
    return RectifyMap(out, k, d, hs, &none, false);
  }
  return RectifyMap(out, hs, false);
}

cv::Mat Mapper::ComposeMaps(const cv::Mat& first, const cv::Mat& second) {
  // Every element of second reads an element of first.
  if (!HasElements(first) || first.dims != 2 || first.channels() != 2 ||
      (!second.empty() && second.channels() != 2)) {
    ZQ_LOGE(kTag, "[MAP][%d] maps (%d, %d) and (%d, %d) error.\n", __LINE__, first.cols, first.rows,
            second.cols, second.rows);
    return cv::Mat();
  }
  cv::Mat a, b;
  first.convertTo(a, CV_32FC2, 1.0, 0.0);
  if (!second.empty()) second.convertTo(b, CV_32FC2, 1.0, 0.0);
  cv::Mat out(second.rows, second.cols, CV_32FC2);
  for (int r = 0; r < out.rows; ++r) {
    const cv::Vec2f* in = b.ptr<cv::Vec2f>(r);
    cv::Vec2f* o = out.ptr<cv::Vec2f>(r);
    for (int c = 0; c < out.cols; ++c) {
      const int xi = NearestIndex(in[c][0], a.cols);
      const int yi = NearestIndex(in[c][1], a.rows);
      o[c] = a.at<cv::Vec2f>(yi, xi);
    }
  }
  return out;
}

bool Mapper::IsIdentity(const cv::Mat& m) {
  if (m.rows != m.cols) return false;
  // Only a square single-channel matrix can be one; an empty one is none.
  if (!HasElements(m) || m.dims != 2 || m.channels() != 1) return false;
  cv::Mat f;
  m.convertTo(f, CV_32F, 1.0, 0.0);
  for (int i = 0; i < f.rows; ++i) {
    if (f.at<float>(i, i) - 1.0f > 1e-4f) return false;
  }
  const double sum = cv::sum(cv::abs(f))[0];
  return std::fabs(sum - f.rows) <= static_cast<double>(0.01f);
}

}  // namespace zq
