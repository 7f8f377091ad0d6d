// Geometry helpers for crop regions: the warp of a crop onto its image,
// rectangles carried between image sizes, scaled, moved inside or warped,
// the zoom and offset of a region of interest, a linear interval map and the
// optimal transform sizes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "base/logging.h"
#include "calibration/calib_io_internal.h"
#include "calibration/transform.h"
#include "mapper/mapper.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;

// The largest transform size, 2^5 x 3^12 x 5^3; sizes from it on have none.
constexpr int kMaxDftSize = 2125764000;
// The largest power of 3 in a transform size.
constexpr int kMaxPowerOfThree = 14;

// Every 2^a x 3^b x 5^c up to kMaxDftSize with b at most 14, ascending,
// optionally only the multiples of 16.
std::vector<int> DftSizes(bool multiplesOf16) {
  std::vector<int> sizes;
  for (int64_t a = 1; a <= kMaxDftSize; a *= 2) {
    int64_t b = a;
    for (int k = 0; k <= kMaxPowerOfThree && b <= kMaxDftSize; ++k, b *= 3) {
      for (int64_t c = b; c <= kMaxDftSize; c *= 5) {
        if (!multiplesOf16 || c % 16 == 0) sizes.push_back(static_cast<int>(c));
      }
    }
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The smallest table entry not below n; -1 for a negative n and from the last
// entry on.
int NextSize(const std::vector<int>& table, int n) {
  if (n < 0 || n >= table.back()) return -1;
  return *std::lower_bound(table.begin(), table.end(), n);
}

bool AspectTakesEffect(const cv::Size& aspect) { return aspect.width > 0 && aspect.height > 0; }

int Round(float v) { return cvRound(v); }

// Truncation toward zero; 0 for values that do not fit an int.
int Trunc(float v) { return zq::internal::TruncToInt(v); }

// The four corners of the rectangle through m: top-left, top-right,
// bottom-left, bottom-right.
void WarpCorners(float x, float y, float w, float h, const cv::Mat& m, cv::Point2f q[4]) {
  q[0] = zq::Mapper::TransformPointF(cv::Point2f(x, y), m);
  q[1] = zq::Mapper::TransformPointF(cv::Point2f(x + w, y), m);
  q[2] = zq::Mapper::TransformPointF(cv::Point2f(x, y + h), m);
  q[3] = zq::Mapper::TransformPointF(cv::Point2f(x + w, y + h), m);
}

// One axis of WarpRect's clamping: the origin moved inside [0, bound), the
// extent cut to the bound when it does not fit.
template <class T>
void ClampAxis(T* origin, T* extent, T bound) {
  if (*origin < 0) *origin = 0;
  if (*origin + *extent >= bound) {
    *origin = bound - *extent;
    if (*origin < 0) {
      *origin = 0;
      *extent = bound;
    }
  }
}

// One axis of MapRectToSize's clamping: the origin moved inside, the extent
// kept (an extent larger than the bound ends with a negative origin).
template <class T>
void MoveAxis(T* origin, T extent, T bound) {
  if (*origin < 0) *origin = 0;
  if (*origin + extent >= bound) *origin = bound - extent;
}

// ShiftRectInside's clamping: as MoveAxis, but an extent larger than the
// bound starts at 0, so that the rectangle's origin stays inside the image.
template <class T>
void ShiftAxis(T* origin, T extent, T bound) {
  MoveAxis(origin, extent, bound);
  if (*origin < 0) *origin = 0;
}

// The warped rectangle before rounding: origin and size.
cv::Rect2f WarpedBox(const cv::Rect2f& r, const cv::Mat& m, const cv::Size& aspect) {
  cv::Point2f q[4];
  WarpCorners(r.x, r.y, r.width, r.height, m, q);
  const float w = ((q[1].x - q[0].x) + (q[3].x - q[2].x)) / 2.0f;
  float h = ((q[2].y - q[0].y) + (q[3].y - q[1].y)) / 2.0f;
  if (AspectTakesEffect(aspect)) {
    h = w / static_cast<float>(aspect.width) * static_cast<float>(aspect.height);
  }
  const float cx = (q[0].x + q[1].x + q[2].x + q[3].x) / 4.0f;
  const float cy = (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0f;
  return cv::Rect2f(cx - w / 2.0f, cy - h / 2.0f, w, h);
}

// MapRectToSize before rounding: origin and size in the target image.
cv::Rect2f MappedBox(const cv::Size& target, const cv::Size& source, const cv::Rect2f& r,
                     const cv::Size& aspect) {
  const float tw = static_cast<float>(target.width);
  const float th = static_cast<float>(target.height);
  const float sw = static_cast<float>(source.width);
  const float sh = static_cast<float>(source.height);
  const float nw = tw / sw * r.width;
  const float nh = AspectTakesEffect(aspect)
                       ? nw / static_cast<float>(aspect.width) * static_cast<float>(aspect.height)
                       : th / sh * r.height;
  const float ox = (tw - sw) / 2.0f + r.x - (nw - r.width) / 2.0f;
  const float oy = (th - sh) / 2.0f + r.y - (nh - r.height) / 2.0f;
  return cv::Rect2f(ox, oy, nw, nh);
}

cv::Mat ScaleAboutCenter(const cv::Size& image, float s) {
  return (cv::Mat_<float>(3, 3) << s, 0.0f, (1.0f - s) * image.width / 2.0f, 0.0f, s,
          (1.0f - s) * image.height / 2.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace

bool Transform::LinearMap(float* out, float a, float b, float c, float d, float e) {
  if (out == nullptr) return false;
  if (b == c) {
    *out = a;
    return false;
  }
  *out = (a - b) * (e - d) / (c - b) + d;
  return true;
}

bool Transform::CvtCropRectToWarpH(const cv::Size& imageSize, const cv::Rect& crop, float tolerance,
                                   cv::Mat* out) {
  const float W = static_cast<float>(imageSize.width);
  const float H = static_cast<float>(imageSize.height);
  const float w = static_cast<float>(crop.width);
  const float h = static_cast<float>(crop.height);
  if (out == nullptr || !(std::fabs(w / h * H - W) <= tolerance)) {
    ZQ_LOGE(kTag, "Transform::CvtCropRectToWarpH() - ori_size isn't equal to crop_rect size.");
    return false;
  }
  const float k = W / w;
  const cv::Mat s = (cv::Mat_<float>(3, 3) << k, 0.0f, W / 2.0f * (1.0f - k), 0.0f, k,
                     H / 2.0f * (1.0f - k), 0.0f, 0.0f, 1.0f);
  const cv::Mat t = (cv::Mat_<float>(3, 3) << 1.0f, 0.0f, W / 2.0f - (crop.x + w / 2.0f), 0.0f,
                     1.0f, H / 2.0f - (crop.y + h / 2.0f), 0.0f, 0.0f, 1.0f);
  *out = s * t;
  return true;
}

cv::Size Transform::OrientSize(const cv::Size& reference, const cv::Size& size) {
  const int longer = std::max(size.width, size.height);
  const int shorter = std::min(size.width, size.height);
  if (reference.height < reference.width) return cv::Size(longer, shorter);
  return cv::Size(shorter, longer);
}

cv::Rect Transform::MapRectToSize(const cv::Size& target, const cv::Size& source,
                                  const cv::Rect& rect, const cv::Size& aspect) {
  const cv::Rect2f box = MappedBox(target, source, cv::Rect2f(rect), aspect);
  cv::Rect r(Round(box.x + 1.0f), Round(box.y + 1.0f), Round(box.width), Round(box.height));
  MoveAxis(&r.x, r.width, target.width);
  MoveAxis(&r.y, r.height, target.height);
  return r;
}

cv::Rect2f Transform::MapRectToSize(const cv::Size& target, const cv::Size& source,
                                    const cv::Rect2f& rect, const cv::Size& aspect) {
  cv::Rect2f r = MappedBox(target, source, rect, aspect);
  MoveAxis(&r.x, r.width, static_cast<float>(target.width));
  MoveAxis(&r.y, r.height, static_cast<float>(target.height));
  return r;
}

cv::Rect Transform::ScaleRectAboutCenter(const cv::Rect& rect, const cv::Size& image,
                                         const cv::Size& aspect, float scale) {
  cv::Rect out;
  WarpRect(rect, ScaleAboutCenter(image, scale), image, aspect, &out);
  return out;
}

cv::Rect2f Transform::ScaleRectAboutCenter(const cv::Rect2f& rect, const cv::Size& image,
                                           const cv::Size& aspect, float scale) {
  cv::Rect2f out;
  WarpRect(rect, ScaleAboutCenter(image, scale), image, aspect, &out);
  return out;
}

cv::Point Transform::WarpRect(const cv::Rect& rect, const cv::Mat& m, const cv::Size& bounds,
                              const cv::Size& aspect, cv::Rect* out) {
  const cv::Rect2f box = WarpedBox(cv::Rect2f(rect), m, aspect);
  cv::Rect r(Round(box.x), Round(box.y), Round(box.width), Round(box.height));
  const cv::Point unclamped = r.tl();
  ClampAxis(&r.x, &r.width, bounds.width);
  ClampAxis(&r.y, &r.height, bounds.height);
  if (out != nullptr) *out = r;
  return r.tl() - unclamped;
}

cv::Point2f Transform::WarpRect(const cv::Rect2f& rect, const cv::Mat& m, const cv::Size& bounds,
                                const cv::Size& aspect, cv::Rect2f* out) {
  cv::Rect2f r = WarpedBox(rect, m, aspect);
  const cv::Point2f unclamped = r.tl();
  ClampAxis(&r.x, &r.width, static_cast<float>(bounds.width));
  ClampAxis(&r.y, &r.height, static_cast<float>(bounds.height));
  if (out != nullptr) *out = r;
  return r.tl() - unclamped;
}

cv::Rect Transform::ScaleRect(const cv::Rect& rect, float factor) {
  return cv::Rect(Round(rect.x * factor), Round(rect.y * factor), Round(rect.width * factor),
                  Round(rect.height * factor));
}

cv::Rect2f Transform::ScaleRect(const cv::Rect2f& rect, float factor) {
  return cv::Rect2f(rect.x * factor, rect.y * factor, rect.width * factor, rect.height * factor);
}

cv::Rect Transform::ShiftRectInside(const cv::Point2f& offset, const cv::Rect& rect,
                                    const cv::Size& bounds) {
  cv::Rect r(Round(rect.x + offset.x), Round(rect.y + offset.y), rect.width, rect.height);
  ShiftAxis(&r.x, r.width, bounds.width);
  ShiftAxis(&r.y, r.height, bounds.height);
  return r;
}

cv::Rect2f Transform::ShiftRectInside(const cv::Point2f& offset, const cv::Rect2f& rect,
                                      const cv::Size& bounds) {
  cv::Rect2f r(rect.x + offset.x, rect.y + offset.y, rect.width, rect.height);
  ShiftAxis(&r.x, r.width, static_cast<float>(bounds.width));
  ShiftAxis(&r.y, r.height, static_cast<float>(bounds.height));
  return r;
}

cv::Rect Transform::InnerWarpedRect(const cv::Rect& rect, const cv::Mat& m, float left, float top,
                                    float right, float bottom) {
  cv::Point2f q[4];
  WarpCorners(static_cast<float>(rect.x), static_cast<float>(rect.y),
              static_cast<float>(rect.width), static_cast<float>(rect.height), m, q);
  const float l = std::max({q[0].x, q[2].x, left});
  const float t = std::max({q[0].y, q[1].y, top});
  const float r = std::min({q[1].x, q[3].x, right});
  const float b = std::min({q[2].y, q[3].y, bottom});
  const int x = Trunc(l + 0.5f);
  const int y = Trunc(t + 0.5f);
  return cv::Rect(x, y, Trunc(r - static_cast<float>(x)), Trunc(b - static_cast<float>(y)));
}

bool Transform::CvtRoiToScaleOffset(const cv::Size& image, const cv::Rect& roi, float* outScale,
                                    cv::Point2f* outOffset, float scale) {
  if (outScale == nullptr || outOffset == nullptr) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] output is nullptr.\n", __LINE__);
    return false;
  }
  if (roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] input_roi is error.\n", __LINE__);
    return false;
  }
  if (image.width < static_cast<int64_t>(roi.x) + roi.width ||
      image.height < static_cast<int64_t>(roi.y) + roi.height) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] input_roi is larger.\n", __LINE__);
    return false;
  }
  // A scale of 0 (or NaN) would divide the offsets by 0.
  if (!(scale > 0.0f)) {
    ZQ_LOGE(kTag, "[TF][ERROR][%d] input_scale is error.\n", __LINE__);
    return false;
  }
  const float W = static_cast<float>(image.width);
  const float H = static_cast<float>(image.height);
  const float w = static_cast<float>(roi.width);
  const float h = static_cast<float>(roi.height);
  *outScale = W * scale / w;
  *outOffset = cv::Point2f((roi.x - (W - w) / 2.0f) / scale, (roi.y - (H - h) / 2.0f) / scale);
  return true;
}

int Transform::GetOptimalDFTSize(int n) {
  static const std::vector<int> kSizes = DftSizes(false);
  return NextSize(kSizes, n);
}

int Transform::GetOptimalDFTSize16(int n) {
  static const std::vector<int> kSizes = DftSizes(true);
  return NextSize(kSizes, n);
}
