// Size, rectangle and rotation arithmetic and the focus window.

#include "imgproc/img_process.h"

#include <algorithm>
#include <cmath>

#include "base/saturate_trunc.h"

namespace zq {

using internal::SaturateTrunc;

namespace {

bool IsEmptySize(const cv::Size& s) { return s.width == 0 && s.height == 0; }

bool IsOddTurn(int rotation) { return (rotation / 90) % 2 != 0; }

// Nearest integer, halves away from zero.
int Nearest(float v) { return static_cast<int>(std::lround(v)); }

// The two sides of a 4:3 size built from g: for a square source g is the short
// side and the long side is (4 g) / 3 truncated; otherwise g is the long side
// and the short side is g x 0.75 to the nearest.
void Sides4x3(int g, bool square, int* longSide, int* shortSide) {
  if (square) {
    *shortSide = g;
    *longSide = (4 * g) / 3;
  } else {
    *longSide = g;
    *shortSide = Nearest(static_cast<float>(g) * 0.75f);
  }
}

// Origin of a window of length `window` around position p (already clamped) in
// an image of length `extent`, with the half length `half` (window / 2 + 1).
// The origin is kept inside [0, extent - window]; the caller guarantees
// window <= extent.
int WindowOrigin(int p, int half, int extent, int window) {
  int origin;
  if (p - half < 0) {
    origin = 0;
  } else if (p + half >= extent - 1) {
    origin = extent - 2 * half - 1;
  } else {
    origin = p - half;
  }
  // For an image at most two pixels longer than the window the branch above
  // gives a negative origin.
  return std::clamp(origin, 0, std::max(0, extent - window));
}

// Moves `rect` into [0, bounds) without changing its size where it fits, and
// cuts it to the bounds where it does not.
cv::Rect ClampInto(cv::Rect rect, const cv::Size& bounds) {
  const int bw = std::max(0, bounds.width);
  const int bh = std::max(0, bounds.height);
  rect.width = std::min(rect.width, bw);
  rect.height = std::min(rect.height, bh);
  rect.x = std::clamp(rect.x, 0, bw - rect.width);
  rect.y = std::clamp(rect.y, 0, bh - rect.height);
  return rect;
}

}  // namespace

ImgProcess::ImgProcess() = default;
ImgProcess::~ImgProcess() = default;

// ---- Comparisons and sides --------------------------------------------------

bool ImgProcess::IsSameOrientation(const cv::Size& a, const cv::Size& b) {
  if (IsEmptySize(a) || IsEmptySize(b)) return false;
  const float p = (static_cast<float>(a.width) / static_cast<float>(a.height) - 1.0f) *
                  (static_cast<float>(b.width) / static_cast<float>(b.height) - 1.0f);
  // An undefined product (a zero side over a zero side) counts as agreement.
  return !(p < 0.0f);
}

bool ImgProcess::IsSameSize(const cv::Size& a, const cv::Size& b, int mode) {
  if (IsEmptySize(a) || IsEmptySize(b)) return false;
  switch (mode) {
    case 2:
      return a.width == b.width && a.height == b.height;
    case 1:
      return GetMinSide(a) == GetMinSide(b) && GetMaxSide(a) == GetMaxSide(b);
    case 0:
      return GetMaxSide(a) == GetMaxSide(b);
    default:
      return true;
  }
}

int ImgProcess::GetMaxSide(const cv::Size& size) { return std::max(size.width, size.height); }

int ImgProcess::GetMinSide(const cv::Size& size) { return std::min(size.width, size.height); }

float ImgProcess::GetMaxSideRatio(const cv::Size& a, const cv::Size& b) {
  return static_cast<float>(GetMaxSide(a)) / static_cast<float>(GetMaxSide(b));
}

float ImgProcess::GetMinSideRatio(const cv::Size& a, const cv::Size& b) {
  return static_cast<float>(GetMinSide(a)) / static_cast<float>(GetMinSide(b));
}

// ---- Sizes ------------------------------------------------------------------

cv::Size ImgProcess::MatchOrientation(const cv::Size& a, const cv::Size& reference) {
  if (IsSameOrientation(a, reference)) return a;
  return cv::Size(a.height, a.width);
}

cv::Size ImgProcess::GetRotatedSize(const cv::Size& size, int rotation) {
  return IsOddTurn(rotation) ? cv::Size(size.height, size.width) : size;
}

cv::Size ImgProcess::GetHalfRotatedSize(const cv::Size& size, int rotation) {
  const cv::Size s = GetRotatedSize(size, rotation);
  return cv::Size(s.width / 2, s.height / 2);
}

cv::Size ImgProcess::ScaleByMaxSide(const cv::Size& value, const cv::Size& from,
                                    const cv::Size& to) {
  const float f = static_cast<float>(GetMaxSide(to)) / static_cast<float>(GetMaxSide(from));
  return cv::Size(Nearest(static_cast<float>(value.width) * f),
                  Nearest(static_cast<float>(value.height) * f));
}

cv::Size ImgProcess::ScaleSize(const cv::Size& size, float scale) {
  return cv::Size(Nearest(static_cast<float>(size.width) * scale),
                  Nearest(static_cast<float>(size.height) * scale));
}

cv::Size ImgProcess::ScaleToMaxSide(const cv::Size& size, int target) {
  const double r = static_cast<double>(GetMaxSide(size)) / target;
  return cv::Size(SaturateTrunc(size.width / r + 0.5), SaturateTrunc(size.height / r + 0.5));
}

cv::Size ImgProcess::GetSize4x3(const cv::Size& a, int landscape, float scale) {
  const int g = Nearest(static_cast<float>(GetMaxSide(a)) * scale);
  int longSide = 0;
  int shortSide = 0;
  Sides4x3(g, a.width == a.height, &longSide, &shortSide);
  return landscape != 0 ? cv::Size(longSide, shortSide) : cv::Size(shortSide, longSide);
}

cv::Size ImgProcess::GetScaledSize4x3(const cv::Size& a, const cv::Size& b, const cv::Size& c) {
  const bool square = a.width == a.height;
  const int sb = square ? GetMinSide(b) : GetMaxSide(b);
  const int sc = square ? GetMinSide(c) : GetMaxSide(c);
  const int g =
      Nearest(static_cast<float>(sc) / static_cast<float>(sb) * static_cast<float>(GetMaxSide(a)));
  int longSide = 0;
  int shortSide = 0;
  Sides4x3(g, square, &longSide, &shortSide);
  // A zero height counts as portrait.
  const bool portrait = c.height == 0 || c.width / c.height == 0;
  return portrait ? cv::Size(shortSide, longSide) : cv::Size(longSide, shortSide);
}

// ---- Rectangles -------------------------------------------------------------

cv::Rect ImgProcess::GetCenterCropRect(const cv::Size& image, const cv::Size& crop, int rotation) {
  if (image.width < crop.width || image.height < crop.height) {
    return cv::Rect(0, 0, image.width, image.height);
  }
  const int dx = (image.width - crop.width) / 2;
  const int dy = (image.height - crop.height) / 2;
  if (IsOddTurn(rotation)) return cv::Rect(dy, dx, crop.height, crop.width);
  return cv::Rect(dx, dy, crop.width, crop.height);
}

cv::Rect ImgProcess::GetRatioCropRect(const cv::Size& image, int rotation, float ratio) {
  if (ratio < 0.0f || ratio >= 1.0f) return cv::Rect(0, 0, image.width, image.height);
  const int w = SaturateTrunc(static_cast<float>(image.width) * ratio);
  const int h = SaturateTrunc(static_cast<float>(image.height) * ratio);
  const int dx = (image.width - w) / 2;
  const int dy = (image.height - h) / 2;
  if (IsOddTurn(rotation)) return cv::Rect(dy, dx, h, w);
  return cv::Rect(dx, dy, w, h);
}

cv::Rect ImgProcess::GetSymmetricRoi(const cv::Size& image, const cv::Rect& region) {
  const cv::Rect whole(0, 0, image.width, image.height);
  if (region.x < 1 || region.x + region.width >= image.width || region.y < 1 ||
      region.y + region.height >= image.height) {
    return whole;
  }
  // The test above leaves image sides of at least 2, so cx and cy are not 0.
  const int cx = image.width / 2;
  const int cy = image.height / 2;
  const int dx = std::max(std::abs(region.x - cx), std::abs(region.x + region.width - cx));
  const int dy = std::max(std::abs(region.y - cy), std::abs(region.y + region.height - cy));
  const int a = static_cast<int>(
      std::lrint(static_cast<float>(cy) / static_cast<float>(cx) * static_cast<float>(dx)));
  const int nh = (2 * std::max(dy, a)) & ~15;
  int nw = static_cast<int>(
      std::lrint(static_cast<float>(cx) / static_cast<float>(cy) * static_cast<float>(nh)));
  nw = (nw / 2) * 2;
  if (image.width - nw < 0 || image.height - nh < 0) return whole;
  return cv::Rect((image.width - nw) / 2, (image.height - nh) / 2, nw, nh);
}

cv::Rect ImgProcess::ScaleRect(const cv::Rect& rect, float scale) {
  return cv::Rect(SaturateTrunc(static_cast<float>(rect.x) * scale),
                  SaturateTrunc(static_cast<float>(rect.y) * scale),
                  SaturateTrunc(static_cast<float>(rect.width) * scale),
                  SaturateTrunc(static_cast<float>(rect.height) * scale));
}

// ---- Rotation angles ----------------------------------------------------------

int ImgProcess::GetRotationAngle(int angle, int c, const cv::Size& size) {
  if (size.width < 1 || size.height < 1 || size.width == size.height || (c != 0 && c != 1) ||
      angle < 0 || angle > 360 || angle % 90 != 0) {
    return -1;
  }
  const int base = 180 * c + (size.width > size.height ? 90 : 0);
  return ((base + 270 - angle) % 360 + 360) % 360;
}

int ImgProcess::GetRotationFromPoints(const std::vector<cv::Point2f>& points, int c,
                                      const cv::Size& size) {
  if (points.size() < 2 || size.width < 1 || (c != 0 && c != 1) || size.height < 1 ||
      size.width == size.height) {
    return -1;
  }
  const float dx = points[1].x - points[0].x;
  const float dy = points[1].y - points[0].y;
  // A NaN difference counts as not negative.
  const bool dxNegative = dx < 0.0f;
  const bool dyNegative = dy < 0.0f;
  int angle;
  if (!dxNegative) {
    angle = dyNegative ? 0 : 270;
  } else {
    angle = dyNegative ? 90 : 180;
  }
  return GetRotationAngle(angle, c, size);
}

// ---- Points and the focus window ----------------------------------------------

cv::Point ImgProcess::RotatePoint(const cv::Point& point, int rotation, const cv::Size& size,
                                  float scale) {
  const int w = size.width;
  const int h = size.height;
  cv::Point mapped;
  switch (rotation / 90) {
    case 1:
      mapped = cv::Point(point.y, w - point.x);
      break;
    case 2:
      mapped = cv::Point(w - point.x, h - point.y);
      break;
    case 3:
      mapped = cv::Point(h - point.y, point.x);
      break;
    default:
      mapped = point;
      break;
  }
  return cv::Point(SaturateTrunc(static_cast<float>(mapped.x) * scale),
                   SaturateTrunc(static_cast<float>(mapped.y) * scale));
}

cv::Rect ImgProcess::GetFocusWindow(const cv::Point& focus, const cv::Size& window,
                                    const cv::Size& image, cv::Rect& focusRect, float sx,
                                    float sy) {
  constexpr int kFocusSide = 7;
  constexpr int kFocusHalf = 3;
  constexpr int kFocusMargin = 5;

  const int w = SaturateTrunc(static_cast<float>(image.width) * sx);
  const int h = SaturateTrunc(static_cast<float>(image.height) * sy);
  focusRect = ClampInto(cv::Rect(w / 2 - kFocusHalf, h / 2 - kFocusHalf, kFocusSide, kFocusSide),
                        cv::Size(w, h));
  if (window.width > w || window.height > h) return cv::Rect(0, 0, w, h);

  int px = SaturateTrunc(static_cast<float>(focus.x) * sx);
  int py = SaturateTrunc(static_cast<float>(focus.y) * sy);
  px = px < kFocusMargin ? kFocusMargin : std::min(px, w - kFocusMargin);
  py = py < kFocusMargin ? kFocusMargin : std::min(py, h - kFocusMargin);

  const int t = window.width / 2 + 1;
  const int u = window.height / 2 + 1;
  const int x0 = WindowOrigin(px, t, w, window.width);
  const int y0 = WindowOrigin(py, u, h, window.height);

  // Near the right or bottom edge the rectangle around the focus point would
  // reach up to two pixels past the window; it is moved back inside.
  focusRect = ClampInto(
      cv::Rect(px - kFocusHalf - x0, py - kFocusHalf - y0, kFocusSide, kFocusSide), window);
  return cv::Rect(x0, y0, window.width, window.height);
}

}  // namespace zq
