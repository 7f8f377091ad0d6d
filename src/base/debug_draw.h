// Debug pictures drawn with OpenCV: labelled points on one image, and the two
// camera views side by side with matched points, guide lines and numbers.
//
// Stateless free functions, callable from any thread. The picture helpers
// draw on a copy or a new canvas, never on the caller's images;
// DrawValueLabel draws on the canvas it is given. OpenCV errors (views that
// are not 8-bit, two- or four-channel views, a failed imwrite) reach the
// caller as cv::Exception.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace zq {

// The left view (img1) and the right view (img2) side by side, with a cross
// per matched pair (rows of N x 3 point matrices: x, y, id; pairs with a
// negative id are skipped), the disparity under the right cross and, when
// |a| > 1 and b > 1, the distance |a| * b / 1000 / disparity under the left
// one. Invalid input (empty or unequal views, point matrices that are empty,
// of unequal shape or with fewer than 3 columns) gives a black 320 x 320
// picture.
cv::Mat DrawMatchedFeatures(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& pts1,
                            const cv::Mat& pts2, float a, float b);

// The views side by side with 25 red guide lines and, per pair, the
// disparity on the left and values (i, 0) on the right. Empty or unequal
// point/value matrices are emptied; values becomes 64-bit float.
cv::Mat DrawRectifiedPair(const cv::Mat& img1, const cv::Mat& img2, cv::Mat& pts1, cv::Mat& pts2,
                          cv::Mat& values);

// The views side by side with values1 (i, 0) at the points of pts1 and
// values2 (i, 0) at those of pts2.
cv::Mat DrawPointValues(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& pts1,
                        const cv::Mat& pts2, const cv::Mat& values1, const cv::Mat& values2);

// Crosses with labels on a BGR copy of img. save writes it to `name` (unless
// empty or "image"); otherwise an empty name becomes "image", and show asks
// for a window, which this build does not have: it raises OpenCV's
// not-implemented error after drawing.
cv::Mat DrawPoints(const cv::Mat& img, const cv::Mat& pts, std::string& name, bool save, bool show);

// |value| truncated to two decimals, in the colour of its 0.4-wide band,
// thickness 2, at pt + (3, 3) (plus half the canvas width for the right view).
void DrawValueLabel(const cv::Point2d& pt, cv::Mat& canvas, bool left, double value);

// Colour of band trunc(value / step).
cv::Scalar ValueBandColor(double value, double step);

// A three-channel copy of img (grey images converted to BGR).
cv::Mat ToDisplayBGR(const cv::Mat& img);

std::string IntToString(int value);
std::string DoubleToString(double value);

}  // namespace zq
