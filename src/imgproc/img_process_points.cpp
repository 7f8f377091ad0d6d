// Point-set checks of the rectification and gray conversion.

#include "imgproc/img_process.h"

#include <opencv2/imgproc.hpp>

#include "base/saturate_trunc.h"

namespace zq {

using internal::SaturateTrunc;

namespace {

constexpr int kMinPoints = 150;
constexpr int kMinPerHalf = 60;

constexpr int kPatchMargin = 5;
constexpr int kPatchSide = 5;
constexpr double kMinPatchDeviation = 2.0;
constexpr int kMinKeptRows = 9;
// Applies together with kMinKeptRows: of 100 points at least 60 must survive, of 12 at least 9.
constexpr double kMinKeptFraction = 0.6;

// Rows of `column` (one column of a point matrix) below `limit`.
int CountBelow(const cv::Mat& column, float limit) {
  // The comparison is strict, so a point exactly on the limit counts for the right or bottom half.
  cv::Mat mask;
  cv::compare(column, static_cast<double>(limit), mask, cv::CMP_LT);
  return cv::countNonZero(mask);
}

// Element `index` of row `row`, read by the matrix's own row step and depth.
double ReadElement(const cv::Mat& m, int row, int index) {
  // Each depth needs its own cast, since the callers' point matrices are not converted to a common
  // type first.
  const uchar* p = m.ptr(row);
  switch (m.depth()) {
    case CV_8U:
      return reinterpret_cast<const uint8_t*>(p)[index];
    case CV_8S:
      return reinterpret_cast<const int8_t*>(p)[index];
    case CV_16U:
      return reinterpret_cast<const uint16_t*>(p)[index];
    case CV_16S:
      return reinterpret_cast<const int16_t*>(p)[index];
    case CV_32S:
      return reinterpret_cast<const int32_t*>(p)[index];
    case CV_32F:
      return reinterpret_cast<const float*>(p)[index];
    case CV_64F:
      return reinterpret_cast<const double*>(p)[index];
    default:  // CV_16F
      return static_cast<float>(reinterpret_cast<const cv::float16_t*>(p)[index]);
  }
}

}  // namespace

int ImgProcess::CheckPointsDistribution(const cv::Mat& points, const cv::Size& size) {
  const int rows = points.rows;
  if (rows < kMinPoints) return kPointsTooFew;

  const int left = CountBelow(points.col(0), static_cast<float>(size.width) * 0.5f);
  // With 150 points and 95 on the left, 55 remain on the right and the set is rejected. Columns
  // are tested before rows, so a set uneven in both reports the columns.
  if (left < kMinPerHalf || rows - left < kMinPerHalf) return kPointsUnevenColumns;

  const int top = CountBelow(points.col(1), static_cast<float>(size.height) * 0.5f);
  if (rows - top < kMinPerHalf || top < kMinPerHalf) return kPointsUnevenRows;
  return kPointsWellSpread;
}

void ImgProcess::FilterPointsByTexture(const cv::Mat& image, const cv::Mat& first,
                                       const cv::Mat& second, cv::Mat& firstOut,
                                       cv::Mat& secondOut) {
  const auto passThrough = [&]() {
    // Ordered so that outputs aliasing the other input are still served.
    cv::Mat a = first;
    cv::Mat b = second;
    firstOut = a;
    secondOut = b;
  };
  if (image.empty() || first.cols < 2 || first.rows != second.rows || first.cols != second.cols) {
    passThrough();
    return;
  }

  const cv::Mat gray = ToGray(image);
  const int n = first.rows;
  cv::Mat keptFirst;
  cv::Mat keptSecond;
  for (int i = 0; i < n; ++i) {
    // The patch is placed at the point of the second set, so `image` has to be the picture those
    // coordinates refer to.
    const int x = SaturateTrunc(ReadElement(second, i, 0));
    const int y = SaturateTrunc(ReadElement(second, i, 1));
    // The margin exceeds the 2 pixels the patch needs on each side, so the Rect below stays
    // inside. In 100 columns x may run from 5 to 94.
    if (x < kPatchMargin || y < kPatchMargin || x >= gray.cols - kPatchMargin ||
        y >= gray.rows - kPatchMargin) {
      continue;
    }
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(gray(cv::Rect(x - 2, y - 2, kPatchSide, kPatchSide)), mean, deviation);
    // A nearly uniform patch gives a point little to be located by, so the pair is dropped.
    if (deviation[0] > kMinPatchDeviation) {
      // Both rows are appended together, which keeps row k of one output paired with row k of the
      // other.
      keptFirst.push_back(first.row(i));
      keptSecond.push_back(second.row(i));
    }
  }

  const int kept = keptFirst.rows;
  // When too few pairs survive, the full sets are returned, flat patches included, instead of a
  // thin selection.
  if (kept < kMinKeptRows || kMinKeptFraction * n > kept) {
    passThrough();
    return;
  }
  firstOut = keptFirst;
  secondOut = keptSecond;
}

cv::Mat ImgProcess::ToGray(const cv::Mat& image) {
  // The result shares its pixels with the input here, so writing to it changes the caller's image.
  if (image.channels() == 1) return image;
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY, 0);
  return gray;
}

}  // namespace zq
