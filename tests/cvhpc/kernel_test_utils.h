// Helpers of the cvhpc kernel tests: random images, sub-matrices with wider
// row pitches inside sentinel-filled parents, byte-exact comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace cvhpc_test {

constexpr uint8_t kSentinel = 0xA5;

inline cv::Mat randomMat(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  if (CV_MAT_DEPTH(type) == CV_32F) {
    rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(-1000), cv::Scalar::all(1000));
  } else if (CV_MAT_DEPTH(type) == CV_8U) {
    rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  } else {
    rng.fill(m, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(65536));
  }
  return m;
}

// A rows x cols sub-matrix at (1, 2) of a parent that is 3 rows and 5 columns
// larger and filled with the sentinel byte: its row pitch exceeds its width.
struct Framed {
  cv::Mat parent;
  cv::Mat roi;
};

inline Framed framed(int rows, int cols, int type) {
  Framed f;
  f.parent.create(rows + 3, cols + 5, type);
  std::memset(f.parent.data, kSentinel, f.parent.total() * f.parent.elemSize());
  f.roi = f.parent(cv::Rect(2, 1, cols, rows));
  return f;
}

// Whether every byte of the parent outside the sub-matrix is still the sentinel.
inline ::testing::AssertionResult frameIntact(const Framed& f) {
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

// Byte-exact equality of two matrices (shape, type and every byte).
inline ::testing::AssertionResult sameBytes(const cv::Mat& a, const cv::Mat& b) {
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

}  // namespace cvhpc_test
