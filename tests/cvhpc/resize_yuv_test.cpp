// YUV 4:2:0 resize: the semi-planar kernel byte-exact against a plain
// reference of the same formulas; the planar path against OpenCV's resize.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cvhpc/hpc_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::FrameIntact;
using zqtest::kSentinel;
using zqtest::MakeFramed;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Plain reference of the semi-planar scaling. src and dst are frame matrices
// (luma rows, then chroma rows, any row pitch); dst is written only where the
// kernel writes, so a pre-filled dst keeps its other bytes.
void refSemiPlanar(const cv::Mat& src, cv::Mat& dst, int srcW, int srcH, int dstW, int dstH) {
  const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
  const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
  auto column = [&](int x, int& left, int& right, float& wx) {
    const float t = sx * static_cast<float>(x);
    const int i0 = static_cast<int>(t);
    left = i0 < srcW ? i0 : srcW - 1;
    right = i0 + 1 < srcW ? i0 + 1 : srcW - 1;
    wx = t - static_cast<float>(i0);
  };
  auto blend = [](float p00, float p01, float p10, float p11, float wx, float fy) {
    const float h = fy * wx;
    const float g = wx - h;
    const float w00 = (1.0f - fy) - g;
    const float w01 = g;
    const float w10 = fy - h;
    const float w11 = h;
    const float v = ((w00 * p00 + w01 * p01) + w10 * p10) + w11 * p11;
    return static_cast<uint8_t>(static_cast<int>(v));
  };
  for (int y = 0; y < dstH; ++y) {
    const float t = sy * static_cast<float>(y);
    const int y0 = static_cast<int>(t);
    const float fy = t - static_cast<float>(y0);
    const int top = y0 < srcH ? y0 : srcH - 1;
    const int bottom = top + 1 < srcH ? top + 1 : srcH - 1;
    for (int x = 0; x < dstW; ++x) {
      int l, r;
      float wx;
      column(x, l, r, wx);
      const uint8_t* a = src.ptr<uint8_t>(top);
      const uint8_t* b = src.ptr<uint8_t>(bottom);
      dst.ptr<uint8_t>(y)[x] = blend(a[l], a[r], b[l], b[r], wx, fy);
    }
    if (y < dstH / 2) {
      // Chroma rows limited to the chroma plane, both pairs to the row's last
      // pair (the left one never reaches it for even source widths).
      const int ct = std::min(top, srcH / 2 - 1);
      const int cb = std::min(bottom, srcH / 2 - 1);
      const uint8_t* a = src.ptr<uint8_t>(srcH + ct);
      const uint8_t* b = src.ptr<uint8_t>(srcH + cb);
      uint8_t* out = dst.ptr<uint8_t>(dstH + y);
      for (int x = 0; x < dstW / 2; ++x) {
        int l, r;
        float wx;
        column(x, l, r, wx);
        l = std::min(l, srcW / 2 - 1);
        r = std::min(r, srcW / 2 - 1);
        for (int c = 0; c < 2; ++c) {
          out[2 * x + c] = blend(a[2 * l + c], a[2 * r + c], b[2 * l + c], b[2 * r + c], wx, fy);
        }
      }
    }
  }
}

// A continuous frame matrix over an exactly sized heap buffer, so that a read
// past the frame's last byte is caught by AddressSanitizer.
struct ExactFrame {
  std::vector<uint8_t> bytes;
  cv::Mat mat;
  ExactFrame(int rows, int cols, uint64_t seed) : bytes(static_cast<size_t>(rows) * cols) {
    const cv::Mat r = RandomMat(rows, cols, CV_8UC1, seed);
    std::memcpy(bytes.data(), r.data, bytes.size());
    mat = cv::Mat(rows, cols, CV_8UC1, bytes.data());
  }
};

// Destination widths 1..67 and heights 1..9 rows of dsize (luma heights 0..6)
// from sources that shrink, grow and keep odd shapes; exactly sized sources,
// destinations inside a sentinel frame.
TEST(ResizeYuvTest, SemiPlanarMatchesReferenceOverDestinationSweep) {
  const cv::Size sources[] = {{64, 48}, {2, 2}, {18, 10}, {30, 4}, {130, 6}, {17, 9}};
  for (const cv::Size& s : sources) {
    ExactFrame src(s.height * 3 / 2, s.width, s.width * 31 + s.height);
    for (int rows = 1; rows <= 9; ++rows) {
      for (int w = 1; w <= 67; ++w) {
        SCOPED_TRACE(::testing::Message() << s << " -> " << w << "x" << rows);
        zqtest::Framed out = MakeFramed(rows, w, CV_8UC1);
        cv::Mat expected = out.roi.clone();
        refSemiPlanar(src.mat, expected, s.width, (2 * src.mat.rows) / 3, w, 2 * (rows / 3));
        cv::Mat dst = out.roi;
        cvhpc::resizeYUV420(src.mat, dst, cv::Size(w, rows), cvhpc::kYuvNV21);
        ASSERT_EQ(dst.data, out.roi.data);
        ASSERT_TRUE(SameBytes(dst, expected));
        ASSERT_TRUE(FrameIntact(out));
      }
    }
  }
}

// Source widths 2..67 (odd ones included) and luma heights 2..5, read through a
// sub-matrix with a wider row pitch.
TEST(ResizeYuvTest, SemiPlanarMatchesReferenceOverSourceSweep) {
  const cv::Size targets[] = {{33, 12}, {8, 6}, {100, 15}};
  for (int h = 2; h <= 5; ++h) {
    for (int w = 2; w <= 67; ++w) {
      const int rows = h + h / 2;
      zqtest::Framed in = MakeFramed(rows, w, CV_8UC1);
      RandomMat(rows, w, CV_8UC1, w * 100 + h).copyTo(in.roi);
      for (const cv::Size& d : targets) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " -> " << d);
        cv::Mat expected(d.height, d.width, CV_8UC1, cv::Scalar::all(kSentinel));
        refSemiPlanar(in.roi, expected, w, (2 * rows) / 3, d.width, 2 * (d.height / 3));
        cv::Mat dst(d.height, d.width, CV_8UC1, cv::Scalar::all(kSentinel));
        cvhpc::resizeYUV420(in.roi, dst, d, cvhpc::kYuvNV12);
        ASSERT_TRUE(SameBytes(dst, expected));
        ASSERT_TRUE(FrameIntact(in));
      }
    }
  }
}

TEST(ResizeYuvTest, SemiPlanarMatchesReferenceAtLargeSizes) {
  ExactFrame src(1620, 1920, 77);
  const cv::Size targets[] = {{1280, 1080}, {960, 810},   {640, 720},
                              {1440, 1620}, {2560, 2160}, {1918, 1617}};
  for (const cv::Size& d : targets) {
    SCOPED_TRACE(d);
    cv::Mat expected(d.height, d.width, CV_8UC1, cv::Scalar::all(kSentinel));
    refSemiPlanar(src.mat, expected, 1920, 1080, d.width, 2 * (d.height / 3));
    cv::Mat dst(d.height, d.width, CV_8UC1, cv::Scalar::all(kSentinel));
    cvhpc::resizeYUV420(src.mat, dst, d, cvhpc::kYuvNV21);
    EXPECT_TRUE(SameBytes(dst, expected));
  }
}

TEST(ResizeYuvTest, RawKernelOverContinuousFrames) {
  ExactFrame src(72, 64, 5);
  std::vector<uint8_t> out(40 * 60 + 8, kSentinel);
  cvhpc::resizeYUV420SemiPlanar(src.mat.data, out.data(), 64, 48, 40, 40);
  cv::Mat expected(60, 40, CV_8UC1, cv::Scalar::all(kSentinel));
  refSemiPlanar(src.mat, expected, 64, 48, 40, 40);
  EXPECT_TRUE(SameBytes(cv::Mat(60, 40, CV_8UC1, out.data()), expected));
  for (size_t i = 40 * 60; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel);
}

// 1440 x 1080 to 720 x 540: every position falls on a source sample.
TEST(ResizeYuvTest, HalvingPicksEverySecondSample) {
  ExactFrame src(1620, 1440, 9);
  cv::Mat dst;
  cvhpc::resizeYUV420(src.mat, dst, cv::Size(720, 810), cvhpc::kYuvNV21);
  ASSERT_EQ(dst.size(), cv::Size(720, 810));
  ASSERT_EQ(dst.type(), CV_8UC1);
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 720; ++x) {
      ASSERT_EQ(dst.at<uint8_t>(y, x), src.mat.at<uint8_t>(2 * y, 2 * x)) << y << "," << x;
    }
  }
  for (int y = 0; y < 270; ++y) {
    for (int x = 0; x < 360; ++x) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(dst.at<uint8_t>(540 + y, 2 * x + c),
                  src.mat.at<uint8_t>(1080 + 2 * y, 4 * x + c));
      }
    }
  }
}

TEST(ResizeYuvTest, SameSizeReproducesTheSource) {
  ExactFrame src(720, 640, 10);
  cv::Mat dst;
  cvhpc::resizeYUV420(src.mat, dst, cv::Size(640, 720), cvhpc::kYuvNV12);
  EXPECT_TRUE(SameBytes(dst, src.mat));
  // Also into the source matrix itself.
  cv::Mat self = src.mat.clone();
  cvhpc::resizeYUV420(self, self, self.size(), cvhpc::kYuvNV21);
  EXPECT_TRUE(SameBytes(self, src.mat));
}

TEST(ResizeYuvTest, Nv12AndNv21GiveTheSameBytes) {
  ExactFrame src(360, 320, 12);
  cv::Mat a, b;
  cvhpc::resizeYUV420(src.mat, a, cv::Size(200, 225), cvhpc::kYuvNV12);
  cvhpc::resizeYUV420(src.mat, b, cv::Size(200, 225), cvhpc::kYuvNV21);
  EXPECT_TRUE(SameBytes(a, b));
}

// Enlarging: the last rows and columns repeat the last source row and column
// (the exactly sized source makes any read beyond the frame fail under ASan).
TEST(ResizeYuvTest, EnlargingRepeatsTheLastRowAndColumn) {
  ExactFrame src(360, 320, 13);
  cv::Mat dst;
  cvhpc::resizeYUV420(src.mat, dst, cv::Size(640, 720), cvhpc::kYuvNV21);
  cv::Mat expected(720, 640, CV_8UC1, cv::Scalar::all(0));
  refSemiPlanar(src.mat, expected, 320, 240, 640, 480);
  EXPECT_TRUE(SameBytes(dst, expected));
  // Column 639 sits at 319.5 and row 479 at 239.5: all four samples are the last one.
  EXPECT_EQ(dst.at<uint8_t>(479, 639), src.mat.at<uint8_t>(239, 319));
}

TEST(ResizeYuvTest, DestinationOfAnotherSizeIsRecreated) {
  ExactFrame src(144, 128, 14);
  cv::Mat dst(10, 10, CV_8UC3, cv::Scalar::all(1));
  cvhpc::resizeYUV420(src.mat, dst, cv::Size(64, 48), cvhpc::kYuvNV21);
  ASSERT_EQ(dst.size(), cv::Size(64, 48));
  ASSERT_EQ(dst.type(), CV_8UC1);
  cv::Mat expected(48, 64, CV_8UC1, cv::Scalar::all(0));
  refSemiPlanar(src.mat, expected, 128, 96, 64, 32);
  EXPECT_TRUE(SameBytes(dst, expected));
}

TEST(ResizeYuvTest, PlanarUsesThreeBandResizes) {
  for (int code : {cvhpc::kYuvI420, cvhpc::kYuvYV12}) {
    SCOPED_TRACE(code);
    zqtest::Framed in = MakeFramed(720, 640, CV_8UC1);
    RandomMat(720, 640, CV_8UC1, 15).copyTo(in.roi);
    cv::Mat dst;
    cvhpc::resizeYUV420(in.roi, dst, cv::Size(320, 360), code);
    ASSERT_EQ(dst.size(), cv::Size(320, 360));
    cv::Mat y, u, v;
    cv::resize(in.roi.rowRange(0, 480), y, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
    cv::resize(in.roi.rowRange(480, 600), u, cv::Size(320, 60), 0, 0, cv::INTER_LINEAR);
    cv::resize(in.roi.rowRange(600, 720), v, cv::Size(320, 60), 0, 0, cv::INTER_LINEAR);
    EXPECT_TRUE(SameBytes(dst.rowRange(0, 240), y));
    EXPECT_TRUE(SameBytes(dst.rowRange(240, 300), u));
    EXPECT_TRUE(SameBytes(dst.rowRange(300, 360), v));
  }
}

int cvErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const cv::Exception& e) {
    return e.code;
  }
  return 0;
}

TEST(ResizeYuvTest, PlanarLumaHeightNotMultipleOfFourRaisesAssertion) {
  const cv::Mat src = RandomMat(720, 640, CV_8UC1, 16);
  cv::Mat dst;
  // dsize height 363: luma 242 rows, the second chroma band 61 rows for 60.
  EXPECT_EQ(cvErrorCode([&] { cvhpc::resizeYUV420(src, dst, cv::Size(320, 363), 23); }),
            cv::Error::StsAssert);
  EXPECT_EQ(cvErrorCode([&] { cvhpc::resizeYUV420(cv::Mat(), dst, cv::Size(320, 360), 24); }),
            cv::Error::StsAssert);
}

TEST(ResizeYuvTest, SemiPlanarRefusesSourcesItCannotRead) {
  cv::Mat dst;
  const cv::Mat bad[] = {cv::Mat(), cv::Mat(6, 1, CV_8UC1, cv::Scalar::all(0)),
                         cv::Mat(2, 8, CV_8UC1, cv::Scalar::all(0)),
                         cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(0))};
  for (const cv::Mat& s : bad) {
    SCOPED_TRACE(::testing::Message() << s.size() << " type " << s.type());
    EXPECT_EQ(cvErrorCode([&] { cvhpc::resizeYUV420(s, dst, cv::Size(4, 6), 22); }),
              cv::Error::StsAssert);
  }
}

TEST(ResizeYuvTest, UnknownCodeScalesNothing) {
  const cv::Mat src = RandomMat(72, 64, CV_8UC1, 17);
  for (int code : {20, 25, 0}) {
    SCOPED_TRACE(code);
    cv::Mat dst(36, 32, CV_8UC1, cv::Scalar::all(kSentinel));
    const uint8_t* before = dst.data;
    cvhpc::resizeYUV420(src, dst, cv::Size(32, 36), code);
    EXPECT_EQ(dst.data, before);
    EXPECT_EQ(cv::countNonZero(dst != kSentinel), 0);
    cv::Mat empty;
    cvhpc::resizeYUV420(src, empty, cv::Size(32, 36), code);
    EXPECT_EQ(empty.size(), cv::Size(32, 36));
    EXPECT_EQ(empty.type(), CV_8UC1);
  }
}

}  // namespace
