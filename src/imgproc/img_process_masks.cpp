// Difference test of two aligned images, centred crop or pad to a size, and
// the border mask of a position map.

#include "imgproc/img_process.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::IsEmptyImage;

namespace {

constexpr char kTag[] = "dc_common";

// Left and top margin dropped by the difference test.
constexpr int kDiffMargin = 20;
constexpr float kMinDiffRatio = 0.1f;
constexpr float kMaxDiffRatio = 1.0f;
constexpr int kMinDiffKernel = 3;
constexpr int kMaxDiffKernel = 21;

// Width of the map mask's border bands, as a fraction of the rows.
constexpr double kMaskBand = 0.15;

}  // namespace

bool ImgProcess::CheckImageDiff(const cv::Mat& a, const cv::Mat& b, int k, float ratio) {
  if (IsEmptyImage(a) || a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) {
    return false;
  }
  if (ratio < kMinDiffRatio) ratio = kMinDiffRatio;
  if (ratio > kMaxDiffRatio) ratio = kMaxDiffRatio;
  k = std::clamp(k, kMinDiffKernel, kMaxDiffKernel);
  // Nothing is left to compare once the margin is dropped.
  if (a.cols <= kDiffMargin || a.rows <= kDiffMargin) return false;

  // The rectangle reaches the right and bottom edges.
  const cv::Rect rect(kDiffMargin, kDiffMargin, a.cols - kDiffMargin, a.rows - kDiffMargin);
  cv::Mat diff;
  cv::subtract(a(rect), b(rect), diff);
  diff.setTo(255, diff != 0);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
  cv::erode(diff, diff, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  cv::dilate(diff, diff, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  const float s =
      static_cast<float>(cv::countNonZero(diff)) / static_cast<float>(diff.rows * diff.cols);
  if (s > ratio) {
    ZQ_LOGD(kTag, "DIFF : s = %.2f, ratio = %.2f, Size(%d, %d).\n", static_cast<double>(s),
            static_cast<double>(ratio), a.cols, a.rows);
    return false;
  }
  return true;
}

cv::Mat ImgProcess::CropPadToSize(const cv::Mat& image, const cv::Size& target) {
  const int w = image.cols;
  const int h = image.rows;
  const int tw = target.width;
  const int th = target.height;
  if (IsEmptyImage(image) || (w == tw && h == th)) return image;
  const int dx = std::abs(tw - w) / 2;
  const int dy = std::abs(th - h) / 2;
  if (tw <= w && th <= h) return image(cv::Rect(dx, dy, tw, th));

  // The part the image does not cover is zero.
  cv::Mat out = cv::Mat::zeros(th, tw, image.type());
  if (tw < w) {
    // Narrower and taller: a band of columns, centred vertically.
    image(cv::Rect(dx, 0, tw, h)).copyTo(out(cv::Rect(0, dy, tw, h)));
  } else if (th < h) {
    // Wider and lower: a band of rows, centred horizontally.
    image(cv::Rect(0, dy, w, th)).copyTo(out(cv::Rect(dx, 0, w, th)));
  } else {
    image.copyTo(out(cv::Rect(dx, dy, w, h)));
  }
  return out;
}

cv::Mat ImgProcess::GetMapMask(const cv::Mat& map) {
  if (map.empty() || map.type() != CV_32FC2) {
    ZQ_LOGE(kTag, "[%d] map mask error.\n", __LINE__);
    return cv::Mat(map.rows, map.cols, CV_8UC1, cv::Scalar(255));
  }
  const int rows = map.rows;
  const int cols = map.cols;
  cv::Mat mask(rows, cols, CV_8UC1, cv::Scalar(255));
  std::vector<cv::Mat> planes;
  cv::split(map, planes);
  const cv::Mat& x = planes[0];
  const cv::Mat& y = planes[1];

  // One band width on all four sides, taken from the rows; a map narrower
  // than that has side bands of its whole width.
  const int n = static_cast<int>(rows * kMaskBand);
  const int side = std::min(n, cols);
  if (n > 0) {
    const cv::Range left(0, side);
    const cv::Range right(cols - side, cols);
    const cv::Range top(0, n);
    const cv::Range bottom(rows - n, rows);
    const cv::Range all = cv::Range::all();
    mask(all, left).setTo(0, x(all, left) < 0.0f);
    mask(top, all).setTo(0, y(top, all) < 0.0f);
    mask(all, right).setTo(0, x(all, right) > static_cast<float>(cols));
    mask(bottom, all).setTo(0, y(bottom, all) > static_cast<float>(rows));
  }
  return mask;
}

}  // namespace zq
