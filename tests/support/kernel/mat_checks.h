// Checks of the kernel tests: sentinel-filled destinations, byte-exact and
// tolerant matrix comparisons that name the first or worst difference.
//
// Header only, OpenCV and GoogleTest only. Plain functions over the caller's
// matrices; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace zqtest {

// The byte destinations are pre-filled with: a kernel that writes outside its
// area, or misses a byte of it, leaves a trace.
constexpr uint8_t kSentinel = 0xA5;

// "<width>x<height>", for traces.
inline std::string SizeText(cv::Size s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Whether every byte of `m` (its rows, not the padding between them) is `value`.
inline ::testing::AssertionResult AllBytes(const cv::Mat& m, uint8_t value) {
  const size_t rowBytes = static_cast<size_t>(m.cols) * m.elemSize();
  for (int y = 0; y < m.rows; ++y) {
    const uint8_t* p = m.ptr<uint8_t>(y);
    for (size_t x = 0; x < rowBytes; ++x) {
      if (p[x] != value) {
        return ::testing::AssertionFailure()
               << "byte " << x << " of row " << y << " is " << int(p[x]) << ", not " << int(value);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A rows x cols sub-matrix at (column 2, row 1) of a parent that is 3 rows and
// 5 columns larger and filled with the sentinel: its row pitch exceeds its width.
struct Framed {
  cv::Mat parent;
  cv::Mat roi;
};

inline Framed MakeFramed(int rows, int cols, int type) {
  Framed f;
  f.parent.create(rows + 3, cols + 5, type);
  std::memset(f.parent.data, kSentinel, f.parent.total() * f.parent.elemSize());
  f.roi = f.parent(cv::Rect(2, 1, cols, rows));
  return f;
}

// Whether every byte of the parent outside the sub-matrix is still the sentinel.
inline ::testing::AssertionResult FrameIntact(const Framed& f) {
  const cv::Rect r(2, 1, f.roi.cols, f.roi.rows);
  const size_t es = f.parent.elemSize();
  for (int y = 0; y < f.parent.rows; ++y) {
    const uint8_t* row = f.parent.ptr<uint8_t>(y);
    for (int x = 0; x < f.parent.cols; ++x) {
      if (r.contains(cv::Point(x, y))) continue;
      for (size_t b = 0; b < es; ++b) {
        if (row[x * es + b] != kSentinel) {
          return ::testing::AssertionFailure() << "frame byte changed at row " << y << " col " << x;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Byte-exact equality of two matrices: shape, type and every byte of their rows.
inline ::testing::AssertionResult SameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) {
    return ::testing::AssertionFailure() << "shape " << a.size() << " type " << a.type() << " vs "
                                         << b.size() << " type " << b.type();
  }
  const size_t rowBytes = static_cast<size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    const uint8_t* pa = a.ptr<uint8_t>(y);
    const uint8_t* pb = b.ptr<uint8_t>(y);
    for (size_t x = 0; x < rowBytes; ++x) {
      if (pa[x] != pb[x]) {
        return ::testing::AssertionFailure()
               << "byte " << x << " of row " << y << ": " << int(pa[x]) << " vs " << int(pb[x]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Byte-exact equality of two images of packed pixels, `width` pixels of
// `channels` bytes a row; names the pixel of the first difference.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected,
                                            const std::vector<uint8_t>& actual, int width,
                                            int channels) {
  if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "size differs";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      const size_t pixel = i / channels;
      return ::testing::AssertionFailure()
             << "first difference at row " << pixel / width << " column " << pixel % width
             << " channel " << i % channels << ": expected " << int(expected[i]) << ", got "
             << int(actual[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Largest absolute difference over every sample of two matrices of one size
// and channel count (any depths; 0 for two empty matrices).
inline double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() && b.empty()) return 0;
  cv::Mat fa, fb, d;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  cv::absdiff(fa, fb, d);
  double m = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &m);
  return m;
}

// Whether two matrices of one shape and type differ by at most `tolerance` in
// every sample; names the worst sample and how many are beyond the tolerance.
inline ::testing::AssertionResult NearMat(const cv::Mat& actual, const cv::Mat& expected,
                                          double tolerance) {
  if (actual.size() != expected.size() || actual.type() != expected.type()) {
    return ::testing::AssertionFailure() << "shape " << actual.size() << " type " << actual.type()
                                         << " vs " << expected.size() << " type "
                                         << expected.type();
  }
  if (actual.empty()) return ::testing::AssertionSuccess();
  cv::Mat a, b, d;
  actual.convertTo(a, CV_64F);
  expected.convertTo(b, CV_64F);
  cv::absdiff(a, b, d);
  const cv::Mat flat = d.reshape(1);
  double worst = 0;
  cv::Point at;
  cv::minMaxLoc(flat, nullptr, &worst, nullptr, &at);
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  const int cn = actual.channels();
  return ::testing::AssertionFailure()
         << cv::countNonZero(flat > tolerance) << " samples differ by more than " << tolerance
         << "; the largest difference, " << worst << ", at row " << at.y << " column "
         << at.x / cn << " channel " << at.x % cn << ": " << a.reshape(1).at<double>(at)
         << " vs " << b.reshape(1).at<double>(at);
}

}  // namespace zqtest
