/*
 * Draws crosses, numbers and guide lines on stereo views or a single image, so that matches and
 * values can be checked by eye. The two-view functions build one canvas with sideBySide, convert
 * the point matrices to double and mark row by row, shifting right-view points by one view width.
 * Coordinates pass through truncCoord before drawing. Nothing is kept between calls, but
 * DrawRectifiedPair and DrawPoints change some of their reference arguments. Rejected input yields
 * a black picture or the caller's own image, whose pixels the result then shares.
 */
#include "base/debug_draw.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <sstream>

namespace zq {
namespace {

// Channel order is blue, green, red, so kAzure is full blue with half green.
const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kMagenta(255, 0, 255, 0);
const cv::Scalar kAzure(255, 128, 0, 0);
const cv::Scalar kYellow(0, 255, 255, 0);

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.5;

// Truncation toward zero into a drawing coordinate; values far outside any
// picture (and NaN) land far outside it instead of overflowing.
int truncCoord(double v) {
  constexpr double kLimit = 1 << 20;
  // The negated form matters: a comparison with NaN is false, so NaN returns here instead of
  // reaching the cast, which is undefined for it. The limit of 1048576 leaves room to add a view
  // width or a text offset without int overflow.
  if (!(v > -kLimit)) return -(1 << 20);
  if (v > kLimit) return 1 << 20;
  return static_cast<int>(v);
}

void drawCross(cv::Mat& canvas, int x, int y, const cv::Scalar& colour) {
  cv::line(canvas, cv::Point(x - 3, y - 3), cv::Point(x + 3, y + 3), colour, 1, cv::LINE_8, 0);
  cv::line(canvas, cv::Point(x + 3, y - 3), cv::Point(x - 3, y + 3), colour, 1, cv::LINE_8, 0);
}

// The origin is the bottom-left corner of the text, so callers adding (3, 3) put the baseline 3
// pixels below the point.
void drawText(cv::Mat& canvas, const std::string& text, cv::Point org, const cv::Scalar& colour,
              int thickness) {
  cv::putText(canvas, text, org, kFont, kFontScale, colour, thickness, cv::LINE_8, false);
}

// R x 2W canvas: the first view left, the second right, both as BGR.
cv::Mat sideBySide(const cv::Mat& img1, const cv::Mat& img2) {
  const int rows = img1.rows, cols = img1.cols;
  cv::Mat canvas(rows, 2 * cols, CV_8UC3);
  const cv::Mat left = ToDisplayBGR(img1);
  const cv::Mat right = ToDisplayBGR(img2);
  // The canvas starts uninitialised and is filled only by the two copies below, so both halves
  // must match its type and size. A 16-bit grey view stays 16-bit in ToDisplayBGR and stops here
  // with an exception.
  CV_Assert(left.type() == CV_8UC3 && right.type() == CV_8UC3 && left.size() == right.size());
  left.copyTo(canvas(cv::Rect(0, 0, cols, rows)));
  right.copyTo(canvas(cv::Rect(cols, 0, cols, rows)));
  return canvas;
}

bool hasElements(const cv::Mat& m) { return m.data != nullptr && m.total() != 0; }

cv::Mat toDouble(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_64F);
  return out;
}

double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

}  // namespace

std::string IntToString(int value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

std::string DoubleToString(double value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

cv::Mat ToDisplayBGR(const cv::Mat& img) {
  // The clone is needed because callers draw on the result; a plain assignment would share pixels
  // with img.
  if (img.channels() == 3) return img.clone();
  cv::Mat out;
  cv::cvtColor(img, out, cv::COLOR_GRAY2BGR);
  return out;
}

cv::Scalar ValueBandColor(double value, double step) {
  static const cv::Scalar kBands[8] = {cv::Scalar(128, 255, 0, 0), cv::Scalar(255, 255, 0, 0),
                                       cv::Scalar(255, 0, 0, 0),   cv::Scalar(128, 255, 255, 0),
                                       cv::Scalar(255, 0, 255, 0), cv::Scalar(0, 0, 255, 0),
                                       cv::Scalar(0, 0, 64, 0),    cv::Scalar(64, 0, 0, 0)};
  // With value 1.0 and step 0.4, q is 2.5 and band 2 is chosen. A zero step gives infinity or NaN,
  // which fails the range test below and takes the default, the same colour as band 1.
  const double q = value / step;
  // k = q truncated toward zero; bands 0..7, anything else the default.
  if (!(q > -1.0 && q < 8.0)) return cv::Scalar(255, 255, 0, 0);
  return kBands[static_cast<int>(q)];
}

void DrawValueLabel(const cv::Point2d& pt, cv::Mat& canvas, bool left, double value) {
  // The sign is dropped and the rest cut, not rounded: -1.239 becomes 1.23, which falls in band 3
  // (1.23 / 0.4 = 3.07).
  const double v = std::trunc(std::fabs(value) * 100.0) / 100.0;
  const double dx = left ? 3.0 : static_cast<double>(canvas.cols / 2) + 3.0;
  const cv::Point org(truncCoord(pt.x + dx), truncCoord(pt.y + 3.0));
  drawText(canvas, DoubleToString(v), org, ValueBandColor(v, 0.4), 2);
}

cv::Mat DrawMatchedFeatures(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& pts1,
                            const cv::Mat& pts2, float a, float b) {
  const bool valid = hasElements(img1) && img1.rows == img2.rows && img1.cols == img2.cols &&
                     hasElements(pts1) && pts1.cols >= 3 && pts1.rows == pts2.rows &&
                     pts1.cols == pts2.cols;
  if (!valid) return cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(0));

  cv::Mat canvas = sideBySide(img1, img2);
  const int w = img1.cols;
  const cv::Mat p1 = toDouble(pts1), p2 = toDouble(pts2);
  const bool distOk = std::fabs(a) > 1.f && b > 1.f;
  // For a = 700 and b = 60, f is 42: a disparity of 12 gives 3.5, and one of 60 gives 0.7.
  const double f = static_cast<double>(std::fabs(a) * b) / 1000.0;
  const double yTolerance = static_cast<double>(0.99f);

  for (int i = 0; i < p1.rows; ++i) {
    const double* r1 = p1.ptr<double>(i);
    const double* r2 = p2.ptr<double>(i);
    // Pairs are matched by row index; the ids are tested for sign only, not for equality. A NaN id
    // is skipped too.
    if (!(r1[2] >= 0 && r2[2] >= 0)) continue;
    const double x1 = r1[0], y1 = r1[1], x2 = r2[0], y2 = r2[1];
    const cv::Scalar& colour = std::fabs(y1 - y2) >= yTolerance ? kAzure : kGreen;
    const int ix1 = truncCoord(x1), iy1 = truncCoord(y1);
    const int ix2 = truncCoord(x2), iy2 = truncCoord(y2);
    drawCross(canvas, ix1, iy1, colour);
    const double d = x1 - x2;
    if (distOk && d > 0) {
      const double z = f / d;
      // Two decimals below 0.8, one above. The limit of 4.0 applies after rounding, so 3.94 is
      // drawn as 3.9 while 3.96 becomes 4 and is left out.
      const double rz = z < 0.8 ? roundTo(z, 100.0) : roundTo(z, 10.0);
      if (rz < 4.0) drawText(canvas, DoubleToString(rz), cv::Point(ix1 + 3, iy1 + 3), kYellow, 1);
    }
    drawCross(canvas, w + ix2, iy2, colour);
    drawText(canvas, DoubleToString(roundTo(d, 10.0)), cv::Point(w + ix2 + 3, iy2 + 3), kRed, 1);
  }
  return canvas;
}

cv::Mat DrawRectifiedPair(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& pts1, cv::Mat& pts2,
                          cv::Mat& values) {
  if (!hasElements(img1) || img1.rows != img2.rows || img1.cols != img2.cols) return img1;
  if (pts1.empty() || pts2.empty() || values.empty() || pts1.rows != pts2.rows ||
      pts1.rows != values.rows) {
    // These are references, so the caller's matrices are emptied as well. The test further down
    // then returns the canvas with guide lines only.
    pts1 = cv::Mat();
    pts2 = cv::Mat();
    values = cv::Mat();
  }
  cv::Mat canvas = sideBySide(img1, img2);
  const int rows = img1.rows, w = img1.cols;
  for (int i = 1; i <= 25; ++i) {
    // Integer division sets the spacing: 480 rows give a step of 19 and lines from 19 to 475.
    // Below 25 rows the step is 0 and the lines all fall on row 0.
    const int y = (rows / 25) * i;
    cv::line(canvas, cv::Point(0, y), cv::Point(2 * w, y), kRed, 1, cv::LINE_8, 0);
  }
  // Point rows are x, y, id: with fewer than 3 columns only the guide lines
  // are drawn.
  if (pts1.empty() || pts2.empty() || values.empty() || pts1.cols < 3 || pts2.cols < 3) {
    return canvas;
  }
  const cv::Mat p1 = toDouble(pts1), p2 = toDouble(pts2);
  // Converts the caller's matrix in place, so that the ptr<double> reads below match its element
  // type.
  values.convertTo(values, CV_64F);
  for (int i = 0; i < values.rows; ++i) {
    const double* r1 = p1.ptr<double>(i);
    const double* r2 = p2.ptr<double>(i);
    if (!(r1[2] >= 0 && r2[2] >= 0)) continue;
    DrawValueLabel(cv::Point2d(r1[0], r1[1]), canvas, true, r1[0] - r2[0]);
    DrawValueLabel(cv::Point2d(r2[0], r2[1]), canvas, false, values.ptr<double>(i)[0]);
  }
  return canvas;
}

cv::Mat DrawPointValues(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& pts1,
                        const cv::Mat& pts2, const cv::Mat& values1, const cv::Mat& values2) {
  if (!hasElements(img1) || img1.size() != img2.size()) return img1;
  if (!hasElements(pts1) || pts1.cols < 3 || pts2.cols < 3) return img1;
  const cv::Mat p1 = toDouble(pts1), p2 = toDouble(pts2);
  const cv::Mat v1 = toDouble(values1), v2 = toDouble(values2);
  cv::Mat canvas = sideBySide(img1, img2);
  // One mismatch drops the labels of both views, since the loops index values by point row. The
  // two views may still have different point counts.
  const bool labels = v1.rows == p1.rows && v2.rows == p2.rows && (p1.rows == 0 || v1.cols > 0) &&
                      (p2.rows == 0 || v2.cols > 0);
  if (labels) {
    for (int i = 0; i < p1.rows; ++i) {
      const double* r = p1.ptr<double>(i);
      if (r[2] >= 0) DrawValueLabel(cv::Point2d(r[0], r[1]), canvas, true, v1.ptr<double>(i)[0]);
    }
    for (int i = 0; i < p2.rows; ++i) {
      const double* r = p2.ptr<double>(i);
      if (r[2] >= 0) DrawValueLabel(cv::Point2d(r[0], r[1]), canvas, false, v2.ptr<double>(i)[0]);
    }
  }
  return canvas;
}

cv::Mat DrawPoints(const cv::Mat& img, const cv::Mat& pts, std::string& name, bool save,
                   bool show) {
  cv::Mat result = img;
  if (!hasElements(img) || !hasElements(pts) || pts.cols < 2) return result;
  const cv::Mat p = toDouble(pts);
  result = ToDisplayBGR(result);
  double s = 1.0;
  // Only unsaved pictures are halved. Points must shrink with the image: at s = 0.5, x = 1001 is
  // drawn at 500.
  if (!save && result.rows >= 1081) {
    cv::Mat half;
    cv::resize(result, half,
               cv::Size(static_cast<int>(result.cols * 0.5), static_cast<int>(result.rows * 0.5)),
               0, 0, cv::INTER_AREA);
    result = half;
    s = 0.5;
  }
  for (int i = 0; i < p.rows; ++i) {
    const double* r = p.ptr<double>(i);
    const int x = truncCoord(s * r[0]), y = truncCoord(s * r[1]);
    // Without a third column the label is the row number counted from 1, so the colours for
    // negative labels do not occur.
    const int label = p.cols >= 3 ? truncCoord(r[2]) : i + 1;
    const cv::Scalar& colour = label == -3   ? kMagenta
                               : label == -2 ? kBlue
                               : label == -1 ? kRed
                                             : kGreen;
    drawCross(result, x, y, colour);
    drawText(result, IntToString(label), cv::Point(x + 3, y + 3), colour, 1);
  }
  if (save) {
    // "image" is the name assigned below for unsaved pictures, so a caller passing the same string
    // back with save set writes no file.
    if (!name.empty() && name != "image") cv::imwrite(name, result);
    return result;
  }
  if (name.empty()) name = "image";
  if (show) {
    // This build has no window support: asking for a window raises the error
    // OpenCV's window functions raise without one (code -2, "not
    // implemented"), before any wait or clean-up.
    cv::error(cv::Error::StsError,
              "The function is not implemented. This build of the library has no window support",
              "cvShowImage", __FILE__, __LINE__);
  }
  return result;
}

}  // namespace zq
