// YUV 4:2:0 warps: the chroma band samplers against their scalar reference
// byte for byte, then the warps as one table over the three frame layouts,
// the two transforms and both sample depths (identity copies, the rectangle
// warp against the full warp's rectangle, chroma placement at odd origins,
// the format pairs), clipping and refusals.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "mapper/map_reference.h"
#include "mapper/mapper.h"
#include "mapper/wapper.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;
using zq::Wapper;

// ---- Chroma band samplers -----------------------------------------------------------------

// A camera of a luma frame of `cols` x `rows` and a homography that turns,
// shifts and zooms a little, so that bands reach inside and beyond every
// edge of the chroma area.
struct Geometry {
  float k[9], d[8], m[9];
};

Geometry MakeGeometry(int cols, int rows, bool distort, uint64_t seed) {
  cv::RNG rng(seed);
  const float f = static_cast<float>(std::max(cols, rows));
  const cv::Mat k =
      (cv::Mat_<float>(3, 3) << f, 0, cols * 0.5f, 0, f * 1.02f, rows * 0.5f, 0, 0, 1);
  const float a = static_cast<float>(rng.uniform(-0.2, 0.2));
  const cv::Mat h = (cv::Mat_<float>(3, 3) << 1.05f * std::cos(a), -std::sin(a), 3.5f, std::sin(a),
                     1.05f * std::cos(a), -2.5f, 1e-4f, -2e-4f, 1.0f);
  Geometry g{};
  std::memcpy(g.k, k.ptr<float>(), sizeof(g.k));
  const float d[8] = {-0.21f, 0.04f, 0.002f, -0.003f, -0.01f, 0.001f, 0.0f, -0.05f};
  std::memcpy(g.d, d, sizeof(g.d));
  const cv::Mat m = distort ? cv::Mat(k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU))
                            : cv::Mat(h.inv(cv::DECOMP_LU));
  std::memcpy(g.m, m.ptr<float>(), sizeof(g.m));
  return g;
}

template <typename T>
T Sentinel() {
  return sizeof(T) == 1 ? T(77) : T(51966);
}

// A chroma area of width x height: two planes one after the other, or rows of
// pairs.
cv::Mat ChromaArea(int width, int height, bool planar, int depth) {
  return planar ? cv::Mat(2 * height, width, CV_MAKETYPE(depth, 1))
                : cv::Mat(height, 2 * width, CV_MAKETYPE(depth, 1));
}

struct Written {
  int64_t copied = 0, kept = 0;
};

// One sampler call and the reference on the same sentinel-filled destination
// area (wider and higher than the band, starting at its corner).
template <typename T>
void CheckChroma(const cv::Rect& band, bool planar, bool distort, int srcW, int srcH,
                 const float* k, const float* d, const float* m, Written* written = nullptr) {
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  cv::Mat src = ChromaArea(srcW, srcH, planar, depth);
  src = zqtest::RandomMat(src.rows, src.cols, src.type(), 31 * srcW + srcH + band.width);
  const int dstW = band.width + 3, dstH = band.height + 1;
  cv::Mat ours = ChromaArea(dstW, dstH, planar, depth);
  ours.setTo(cv::Scalar::all(Sentinel<T>()));
  cv::Mat expected = ours.clone();
  int result;
  const T* s = src.ptr<T>();
  T* o = ours.ptr<T>();
  if (planar && distort) {
    result = Wapper::WarpUVPlanarRowsDistort<T>(s, o, srcW, srcH, dstW, dstH, band.x, band.y, k, d,
                                                m, band);
  } else if (planar) {
    result = Wapper::WarpUVPlanarRows<T>(s, o, srcW, srcH, dstW, dstH, band.x, band.y, m, band);
  } else if (distort) {
    result = Wapper::WarpUVInterleavedRowsDistort<T>(s, o, srcW, srcH, dstW, band.x, band.y, k, d,
                                                     m, band);
  } else {
    result = Wapper::WarpUVInterleavedRows<T>(s, o, srcW, srcH, dstW, band.x, band.y, m, band);
  }
  maptest::RefChromaBand<T>(s, expected.ptr<T>(), srcW, srcH, dstW, dstH, band.x, band.y, k, d, m,
                            band, planar, distort);
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(zqtest::SameBytes(ours, expected));
  if (written != nullptr) {
    const int64_t n = cv::countNonZero(ours.reshape(1) != Sentinel<T>());
    written->copied += n;
    written->kept += static_cast<int64_t>(ours.total()) - n;
  }
}

// Every band width from 1 to 67 with odd heights (one to three rows after
// the four-row groups), both arrangements, both transforms, both depths;
// source areas just larger than the band and 1-wide or 1-high ones.
TEST(ChromaSampler, MatchesReferenceOverWidthsAndHeights) {
  const zqtest::ScopedThreadLimit threads(2);
  Written written;
  for (const bool planar : {true, false}) {
    for (const bool distort : {true, false}) {
      for (int w = 1; w <= 67; ++w) {
        const int h = 1 + 2 * (w % 6);
        SCOPED_TRACE(::testing::Message() << (planar ? "planar " : "pairs ")
                                          << (distort ? "camera " : "matrix ") << w << "x" << h);
        const int srcW = w + 4, srcH = h + 3;
        const Geometry g = MakeGeometry(2 * srcW, 2 * srcH, distort, w);
        const cv::Rect band(w % 5 - 2, w % 3 - 1, w, h);
        CheckChroma<uint8_t>(band, planar, distort, srcW, srcH, g.k, g.d, g.m, &written);
        CheckChroma<uint16_t>(band, planar, distort, srcW, srcH, g.k, g.d, g.m, &written);
      }
      for (const cv::Size src : {cv::Size(1, 9), cv::Size(9, 1), cv::Size(1, 1)}) {
        SCOPED_TRACE(::testing::Message() << "source " << src);
        const Geometry g = MakeGeometry(2 * src.width, 2 * src.height, distort, 3);
        CheckChroma<uint8_t>(cv::Rect(-1, -1, 11, 9), planar, distort, src.width, src.height, g.k,
                             g.d, g.m);
        CheckChroma<uint16_t>(cv::Rect(-1, -1, 11, 9), planar, distort, src.width, src.height, g.k,
                              g.d, g.m);
      }
    }
  }
  // Copied and kept samples both in fair numbers.
  EXPECT_GT(written.copied, (written.copied + written.kept) / 4);
  EXPECT_GT(written.kept, (written.copied + written.kept) / 10);
}

TEST(ChromaSampler, MatchesReferenceOnALargeBand) {
  for (const bool planar : {true, false}) {
    for (const bool distort : {true, false}) {
      SCOPED_TRACE(::testing::Message() << planar << distort);
      const Geometry g = MakeGeometry(2 * 263, 2 * 121, distort, 5);
      CheckChroma<uint8_t>(cv::Rect(0, 0, 259, 123), planar, distort, 263, 121, g.k, g.d, g.m);
      CheckChroma<uint16_t>(cv::Rect(0, 0, 259, 123), planar, distort, 263, 121, g.k, g.d, g.m);
    }
  }
}

// The one-matrix index rounds q + 0.5 in double precision: positions a
// float step away from the halves, from -1.5 and from width - 0.5 round as
// the double sum says, and positions that are huge, infinite or not a
// number are outside (never converted). M = [0 0 2qx; 0 0 2qy; 0 0 w] puts
// every sample of the band at (qx, qy).
TEST(ChromaSampler, OneMatrixIndexRoundsAsTheDoubleSum) {
  const float below = std::nextafter(0.5f, 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[] = {-1.5f,
                         std::nextafter(-1.5f, 0.0f),
                         -0.5f,
                         std::nextafter(-0.5f, -1.0f),
                         below,
                         0.5f,
                         2.0f + below,
                         2.5f,
                         std::nextafter(7.5f, 0.0f),
                         7.5f,
                         3e9f,
                         -3e9f,
                         inf,
                         -inf};
  const int srcW = 8, srcH = 6;
  for (const bool planar : {true, false}) {
    for (const float q : cases) {
      for (const bool alongX : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << "q " << q << (alongX ? " x" : " y") << (planar ? " planar" : " pairs"));
        const float qx = alongX ? q : 2.0f, qy = alongX ? 3.0f : q;
        const float m[9] = {0, 0, 2 * qx, 0, 0, 2 * qy, 0, 0, 1};
        // Five rows: one vector group and one scalar row.
        CheckChroma<uint8_t>(cv::Rect(0, 0, 6, 5), planar, false, srcW, srcH, nullptr, nullptr, m);
      }
    }
    // W = 0: (0 * inf) is not a number.
    const float nan[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    CheckChroma<uint8_t>(cv::Rect(0, 0, 6, 5), planar, false, srcW, srcH, nullptr, nullptr, nan);
  }
}

// Singular transforms give positions that are not numbers: nothing is copied.
TEST(ChromaSampler, PositionsThatAreNotNumbersCopyNothing) {
  const float zero[9] = {};
  const Geometry g = MakeGeometry(40, 30, true, 1);
  for (const bool planar : {true, false}) {
    cv::Mat src = ChromaArea(20, 15, planar, CV_8U);
    src.setTo(cv::Scalar::all(9));
    cv::Mat dst = ChromaArea(12, 9, planar, CV_8U);
    dst.setTo(cv::Scalar::all(Sentinel<uint8_t>()));
    const cv::Mat before = dst.clone();
    if (planar) {
      Wapper::WarpUVPlanarRowsDistort<uint8_t>(src.ptr(), dst.ptr(), 20, 15, 12, 9, 0, 0, g.k, g.d,
                                               zero, cv::Rect(0, 0, 12, 9));
      Wapper::WarpUVPlanarRows<uint8_t>(src.ptr(), dst.ptr(), 20, 15, 12, 9, 0, 0, zero,
                                        cv::Rect(0, 0, 12, 9));
    } else {
      Wapper::WarpUVInterleavedRowsDistort<uint8_t>(src.ptr(), dst.ptr(), 20, 15, 12, 0, 0, g.k,
                                                    g.d, zero, cv::Rect(0, 0, 12, 9));
      Wapper::WarpUVInterleavedRows<uint8_t>(src.ptr(), dst.ptr(), 20, 15, 12, 0, 0, zero,
                                             cv::Rect(0, 0, 12, 9));
    }
    EXPECT_TRUE(zqtest::SameBytes(dst, before));
  }
}

// ---- The warps as one table ---------------------------------------------------------------

enum class Layout { kOneBuffer, kLumaChroma, kThreePlanes };

const char* Name(Layout l) {
  return l == Layout::kOneBuffer ? "one buffer" : l == Layout::kLumaChroma ? "Y+UV" : "Y,U,V";
}

constexpr Layout kLayouts[] = {Layout::kOneBuffer, Layout::kLumaChroma, Layout::kThreePlanes};

// A frame: one, two or three matrices in layout order.
struct Frame {
  std::vector<cv::Mat> m;
  Frame Clone() const {
    Frame f;
    for (const cv::Mat& x : m) f.m.push_back(x.clone());
    return f;
  }
};

// A W x H frame (luma size) of random samples, or of `fill` everywhere.
Frame MakeFrame(Layout l, int W, int H, int depth, uint64_t seed, int fill = -1) {
  const int type = CV_MAKETYPE(depth, 1);
  std::vector<cv::Size> sizes;
  if (l == Layout::kOneBuffer) sizes = {cv::Size(W, H + H / 2)};
  if (l == Layout::kLumaChroma) sizes = {cv::Size(W, H), cv::Size(W, H / 2)};
  if (l == Layout::kThreePlanes)
    sizes = {cv::Size(W, H), cv::Size(W / 2, H / 2), cv::Size(W / 2, H / 2)};
  Frame f;
  for (size_t i = 0; i < sizes.size(); ++i) {
    f.m.push_back(fill >= 0 ? cv::Mat(sizes[i], type, cv::Scalar::all(fill))
                            : zqtest::RandomMat(sizes[i].height, sizes[i].width, type, seed + i));
  }
  return f;
}

cv::Mat Luma(Layout l, const Frame& f) {
  return l == Layout::kOneBuffer ? f.m[0].rowRange(0, (f.m[0].rows * 2) / 3) : f.m[0];
}

// The chroma planes as images: two planes (planar shared area, or U and V)
// of one channel, or one plane of pairs (two channels).
std::vector<cv::Mat> Chroma(Layout l, const Frame& f, int format) {
  if (l == Layout::kThreePlanes) return {f.m[1], f.m[2]};
  const cv::Mat& a = l == Layout::kOneBuffer ? f.m[0] : f.m[1];
  uchar* start = const_cast<uchar*>(a.data) +
                 (l == Layout::kOneBuffer ? (a.total() * 2) / 3 : 0) * a.elemSize();
  const int w = a.cols / 2, h = l == Layout::kOneBuffer ? a.rows / 3 : a.rows;
  if (format == 23 || format == 24) {
    return {cv::Mat(h, w, a.type(), start),
            cv::Mat(h, w, a.type(), start + static_cast<size_t>(w) * h * a.elemSize())};
  }
  return {cv::Mat(h, w, CV_MAKETYPE(a.depth(), 2), start)};
}

// The transform: one matrix M (source to destination pixels) or K, D, H.
struct Xform {
  bool camera;
  cv::Mat m, k, d, h;
};

Xform Identity(bool camera) {
  Xform x{camera, cv::Mat::eye(3, 3, CV_64F), cv::Mat::eye(3, 3, CV_32F),
          cv::Mat::zeros(1, 8, CV_32F), cv::Mat::eye(3, 3, CV_64F)};
  return x;
}

// A mild camera and homography for a W x H frame (the one-matrix form uses
// the homography alone).
Xform Mild(bool camera, int W, int H) {
  Xform x;
  x.camera = camera;
  x.k = (cv::Mat_<double>(3, 3) << W * 0.9, 0, W * 0.5 + 0.3, 0, W * 0.92, H * 0.5 - 0.2, 0, 0, 1);
  x.d = (cv::Mat_<double>(1, 8) << -0.12, 0.03, 0.001, -0.0015, -0.004, 0.0, 0.0, 0.0);
  const double a = 0.05;
  x.h = (cv::Mat_<double>(3, 3) << 1.03 * std::cos(a), -std::sin(a), 2.7, std::sin(a),
         1.03 * std::cos(a), -1.9, 2e-4, -1e-4, 1);
  x.m = x.h;
  return x;
}

bool WarpFull(Layout l, const Xform& x, const Frame& s, int format, const cv::Rect& rect,
              Frame& d) {
  d.m.resize(s.m.size());
  switch (l) {
    case Layout::kOneBuffer:
      return x.camera ? Mapper::WarpFullYUV(s.m[0], format, rect, x.k, x.d, x.h, d.m[0])
                      : Mapper::WarpFullYUV(s.m[0], format, rect, x.m, d.m[0]);
    case Layout::kLumaChroma:
      return x.camera
                 ? Mapper::WarpFullYUV(s.m[0], s.m[1], format, rect, x.k, x.d, x.h, d.m[0], d.m[1])
                 : Mapper::WarpFullYUV(s.m[0], s.m[1], format, rect, x.m, d.m[0], d.m[1]);
    default:
      return x.camera
                 ? Mapper::WarpFullYUV(s.m[0], s.m[1], s.m[2], rect, x.k, x.d, x.h, d.m[0], d.m[1],
                                       d.m[2])
                 : Mapper::WarpFullYUV(s.m[0], s.m[1], s.m[2], rect, x.m, d.m[0], d.m[1], d.m[2]);
  }
}

bool WarpRect(Layout l, const Xform& x, const Frame& s, int format, const cv::Rect& rect,
              Frame& d) {
  d.m.resize(s.m.size());
  switch (l) {
    case Layout::kOneBuffer:
      return x.camera ? Mapper::WarpRectYUV(s.m[0], format, x.k, x.d, x.h, rect, d.m[0])
                      : Mapper::WarpRectYUV(s.m[0], format, x.m, rect, d.m[0]);
    case Layout::kLumaChroma:
      return x.camera
                 ? Mapper::WarpRectYUV(s.m[0], s.m[1], format, x.k, x.d, x.h, rect, d.m[0], d.m[1])
                 : Mapper::WarpRectYUV(s.m[0], s.m[1], format, x.m, rect, d.m[0], d.m[1]);
    default:
      return x.camera
                 ? Mapper::WarpRectYUV(s.m[0], s.m[1], s.m[2], x.k, x.d, x.h, rect, d.m[0], d.m[1],
                                       d.m[2])
                 : Mapper::WarpRectYUV(s.m[0], s.m[1], s.m[2], x.m, rect, d.m[0], d.m[1], d.m[2]);
  }
}

::testing::AssertionResult SameFrames(const Frame& a, const Frame& b) {
  if (a.m.size() != b.m.size()) return ::testing::AssertionFailure() << "matrix count";
  for (size_t i = 0; i < a.m.size(); ++i) {
    ::testing::AssertionResult r = zqtest::SameBytes(a.m[i], b.m[i]);
    if (!r) return r << " (matrix " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

int SentinelOf(int depth) { return depth == CV_8U ? 77 : 51966; }

// The table: every layout, both transforms, both depths, and for the layouts
// with a shared chroma area an interleaved and a planar format.
struct Case {
  Layout layout;
  bool camera;
  int depth;
  int format;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Layout l : kLayouts) {
    for (const bool camera : {false, true}) {
      for (const int depth : {CV_8U, CV_16U}) {
        if (l == Layout::kThreePlanes) {
          cases.push_back({l, camera, depth, 0});
        } else {
          cases.push_back({l, camera, depth, 22});
          cases.push_back({l, camera, depth, 23});
        }
      }
    }
  }
  return cases;
}

std::string Trace(const Case& c) {
  return std::string(Name(c.layout)) + (c.camera ? " camera" : " matrix") +
         (c.depth == CV_8U ? " 8-bit" : " 16-bit") + " format " + std::to_string(c.format);
}

// The identity over the whole frame copies every luma sample but the last
// row and column (the bilinear bound), every sample of a shared chroma area
// (nearest), and every U and V sample but their planes' last row and column.
// The frame is 46 rows high: bands of 3 rows and a last one of 4.
TEST(WarpYuv, IdentityCopiesTheFrame) {
  const int W = 38, H = 46;
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(Trace(c));
    const Frame src = MakeFrame(c.layout, W, H, c.depth, 3);
    Frame dst = MakeFrame(c.layout, W, H, c.depth, 0, SentinelOf(c.depth));
    ASSERT_TRUE(WarpFull(c.layout, Identity(c.camera), src, c.format, cv::Rect(0, 0, W, H), dst));

    Frame expected = MakeFrame(c.layout, W, H, c.depth, 0, SentinelOf(c.depth));
    Luma(c.layout, src)(cv::Rect(0, 0, W - 1, H - 1))
        .copyTo(Luma(c.layout, expected)(cv::Rect(0, 0, W - 1, H - 1)));
    const std::vector<cv::Mat> from = Chroma(c.layout, src, c.format);
    std::vector<cv::Mat> to = Chroma(c.layout, expected, c.format);
    for (size_t p = 0; p < from.size(); ++p) {
      const cv::Rect all(0, 0, from[p].cols, from[p].rows);
      const cv::Rect part = c.layout == Layout::kThreePlanes
                                ? cv::Rect(0, 0, from[p].cols - 1, from[p].rows - 1)
                                : all;
      from[p](part).copyTo(to[p](part));
    }
    EXPECT_TRUE(SameFrames(dst, expected));
  }
}

// For rectangles inside the frame, the rectangle warp is that rectangle of
// the full-frame warp, sample for sample (written or not): odd origins and
// sizes, the whole frame, one row (no chroma rows) and 44 rows (15 bands of
// 2 and a last one of 14).
TEST(WarpYuv, RectangleWarpIsTheFullWarpsRectangle) {
  const int W = 64, H = 48;
  const cv::Rect rects[] = {
      {3, 5, 37, 29}, {0, 0, W, H}, {6, 2, 44, 1}, {1, 1, 12, 44}, {0, 7, 63, 40}};
  for (const Case& c : AllCases()) {
    const Frame src = MakeFrame(c.layout, W, H, c.depth, 11);
    const Xform x = Mild(c.camera, W, H);
    for (const cv::Rect& r : rects) {
      SCOPED_TRACE(Trace(c) + " rect " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                   std::to_string(r.width) + "x" + std::to_string(r.height));
      const int fill = SentinelOf(c.depth);
      Frame full = MakeFrame(c.layout, W, H, c.depth, 0, fill);
      ASSERT_TRUE(WarpFull(c.layout, x, src, c.format, r, full));
      // Destinations of the rectangle's sizes, filled alike.
      Frame part;
      ASSERT_TRUE(WarpRect(c.layout, x, src, c.format, r, part));
      for (cv::Mat& m : part.m) m.setTo(cv::Scalar::all(fill));
      ASSERT_TRUE(WarpRect(c.layout, x, src, c.format, r, part));

      // A one-buffer frame of an odd height holds one luma row less: its
      // (3 h) / 2 rows leave (3 h) / 2 * 2 / 3 of them to the luma.
      const cv::Mat luma = Luma(c.layout, part);
      EXPECT_EQ(luma.rows, c.layout == Layout::kOneBuffer ? (3 * r.height) / 2 * 2 / 3 : r.height);
      ASSERT_TRUE(
          zqtest::SameBytes(luma, Luma(c.layout, full)(cv::Rect(r.x, r.y, luma.cols, luma.rows))));
      const cv::Rect cr((r.x + 1) / 2, (r.y + 1) / 2, r.width / 2, r.height / 2);
      const std::vector<cv::Mat> a = Chroma(c.layout, part, c.format);
      const std::vector<cv::Mat> b = Chroma(c.layout, full, c.format);
      for (size_t p = 0; p < a.size(); ++p) {
        SCOPED_TRACE(::testing::Message() << "chroma plane " << p);
        ASSERT_EQ(a[p].size(), cr.size());
        if (cr.area() > 0) {
          EXPECT_TRUE(zqtest::SameBytes(a[p], b[p](cr)));
        }
      }
      // The warp moved something: the luma differs from the source's.
      if (r.height > 2) {
        EXPECT_GT(
            zqtest::MaxAbsDiff(luma, Luma(c.layout, src)(cv::Rect(r.x, r.y, luma.cols, luma.rows))),
            0);
      }
    }
  }
}

// A rectangle at (3, 5): luma sample (x, y) lands at (x - 3, y - 5), the
// chroma rectangle starts at ((3 + 1) / 2, (5 + 1) / 2) = (2, 3), and with a
// shift of (4, 6) luma pixels every plane is read at half the luma shift.
TEST(WarpYuv, ChromaOfOddOriginsRoundsUp) {
  const int W = 40, H = 30;
  const cv::Rect r(3, 5, 20, 12);
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(Trace(c));
    const Frame src = MakeFrame(c.layout, W, H, c.depth, 5);
    Xform x = Identity(c.camera);
    // Source pixel p goes to p - (4, 6): frame pixel q reads q + (4, 6).
    const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -4, 0, 1, -6, 0, 0, 1);
    x.m = shift;
    x.h = shift;
    Frame part;
    ASSERT_TRUE(WarpRect(c.layout, x, src, c.format, r, part));
    EXPECT_TRUE(zqtest::SameBytes(Luma(c.layout, part),
                                  Luma(c.layout, src)(cv::Rect(r.x + 4, r.y + 6, 20, 12))));
    const std::vector<cv::Mat> a = Chroma(c.layout, part, c.format);
    const std::vector<cv::Mat> b = Chroma(c.layout, src, c.format);
    for (size_t p = 0; p < a.size(); ++p) {
      EXPECT_TRUE(zqtest::SameBytes(a[p], b[p](cv::Rect(2 + 2, 3 + 3, 10, 6)))) << "plane " << p;
    }

    // The full warp at an odd x leaves chroma column (x - 1) / 2 alone and
    // writes from (x + 1) / 2 on.
    Frame full = MakeFrame(c.layout, W, H, c.depth, 0, SentinelOf(c.depth));
    ASSERT_TRUE(WarpFull(c.layout, x, src, c.format, r, full));
    const std::vector<cv::Mat> f = Chroma(c.layout, full, c.format);
    for (size_t p = 0; p < f.size(); ++p) {
      const cv::Mat column1 = f[p](cv::Rect(1, 3, 1, 6)).reshape(1);
      EXPECT_EQ(cv::countNonZero(column1 != SentinelOf(c.depth)), 0) << "plane " << p;
      EXPECT_TRUE(zqtest::SameBytes(f[p](cv::Rect(2, 3, 10, 6)), b[p](cv::Rect(4, 6, 10, 6))));
    }
  }
}

// NV12 and NV21 take one path, I420 and YV12 another; any other code is
// interleaved.
TEST(WarpYuv, FormatPairsTakeTheSamePath) {
  const int W = 48, H = 36;
  for (const Layout l : {Layout::kOneBuffer, Layout::kLumaChroma}) {
    for (const bool camera : {false, true}) {
      for (const int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(::testing::Message() << Name(l) << " camera " << camera << " depth " << depth);
        const Frame src = MakeFrame(l, W, H, depth, 17);
        const Xform x = Mild(camera, W, H);
        const cv::Rect r(2, 3, 41, 30);
        auto warp = [&](int format, bool full) {
          Frame d = MakeFrame(l, W, H, depth, 0, SentinelOf(depth));
          EXPECT_TRUE(full ? WarpFull(l, x, src, format, r, d) : WarpRect(l, x, src, format, r, d));
          return d;
        };
        for (const bool full : {true, false}) {
          const Frame nv12 = warp(21, full);
          EXPECT_TRUE(SameFrames(nv12, warp(22, full)));
          EXPECT_TRUE(SameFrames(nv12, warp(0, full)));
          EXPECT_TRUE(SameFrames(nv12, warp(99, full)));
          const Frame i420 = warp(23, full);
          EXPECT_TRUE(SameFrames(i420, warp(24, full)));
          EXPECT_FALSE(SameFrames(nv12, i420));
        }
      }
    }
  }
}

// The warps are the luma sampler plus the chroma samplers on the frame's
// areas: against the samplers called on the planes directly.
TEST(WarpYuv, FullWarpIsItsSamplersOnThePlanes) {
  const int W = 52, H = 34;
  const cv::Rect r(1, 2, 49, 31);
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "camera" : "matrix");
    const Frame src = MakeFrame(Layout::kLumaChroma, W, H, CV_8U, 23);
    const Xform x = Mild(camera, W, H);
    Frame ours = MakeFrame(Layout::kLumaChroma, W, H, CV_8U, 0, 77);
    ASSERT_TRUE(WarpFull(Layout::kLumaChroma, x, src, 22, r, ours));

    cv::Mat kf, hf, df = cv::Mat::zeros(1, 8, CV_32F);
    x.k.convertTo(kf, CV_32F);
    x.h.convertTo(hf, CV_32F);
    x.d.convertTo(df, CV_32F);
    const cv::Mat mi = camera ? cv::Mat(kf.inv() * hf.inv()) : cv::Mat(hf.inv());
    Frame expected = MakeFrame(Layout::kLumaChroma, W, H, CV_8U, 0, 77);
    const int n = std::min(r.height, 16), b = r.height / (n - 1);
    for (int i = 0; i < n; ++i) {
      const cv::Rect band(r.x, r.y + i * b, r.width, i < n - 1 ? b : r.height - (n - 1) * b);
      maptest::RefSampleBand<uint8_t>(src.m[0].ptr(), expected.m[0].ptr(), W, H, W, 0, 0,
                                      kf.ptr<float>(), df.ptr<float>(), mi.ptr<float>(), band, 1, 1,
                                      camera);
    }
    const cv::Rect cr(1, 1, 24, 15);
    const int cn = std::min(cr.height, 16), cb = cr.height / (cn - 1);
    for (int i = 0; i < cn; ++i) {
      const cv::Rect band(cr.x, cr.y + i * cb, cr.width,
                          i < cn - 1 ? cb : cr.height - (cn - 1) * cb);
      maptest::RefChromaBand<uint8_t>(src.m[1].ptr(), expected.m[1].ptr(), W / 2, H / 2, W / 2,
                                      H / 2, 0, 0, kf.ptr<float>(), df.ptr<float>(),
                                      mi.ptr<float>(), band, false, camera);
    }
    EXPECT_TRUE(SameFrames(ours, expected));
  }
}

// The full-frame warp writes its rectangle at frame positions and clips it
// to every plane: rectangles reaching outside write their in-frame part only
// (the identity makes that part a copy).
TEST(WarpYuv, FullWarpClipsItsRectangleToThePlanes) {
  const int W = 30, H = 20;
  const cv::Rect rects[] = {
      {-5, -3, 20, 12}, {20, 12, 40, 40}, {-100, -100, 50, 50}, {-2, 5, 100, 4}};
  for (const Case& c : AllCases()) {
    const Frame src = MakeFrame(c.layout, W, H, c.depth, 8);
    for (const cv::Rect& r : rects) {
      SCOPED_TRACE(Trace(c) + " rect " + std::to_string(r.x) + "," + std::to_string(r.y));
      const int fill = SentinelOf(c.depth);
      Frame dst = MakeFrame(c.layout, W, H, c.depth, 0, fill);
      ASSERT_TRUE(WarpFull(c.layout, Identity(c.camera), src, c.format, r, dst));
      Frame expected = MakeFrame(c.layout, W, H, c.depth, 0, fill);
      const cv::Rect luma = r & cv::Rect(0, 0, W - 1, H - 1);
      if (!luma.empty()) Luma(c.layout, src)(luma).copyTo(Luma(c.layout, expected)(luma));
      const cv::Rect cr((r.x + 1) / 2, (r.y + 1) / 2, r.width / 2, r.height / 2);
      const std::vector<cv::Mat> from = Chroma(c.layout, src, c.format);
      std::vector<cv::Mat> to = Chroma(c.layout, expected, c.format);
      for (size_t p = 0; p < from.size(); ++p) {
        const int edge = c.layout == Layout::kThreePlanes ? 1 : 0;
        const cv::Rect part = cr & cv::Rect(0, 0, from[p].cols - edge, from[p].rows - edge);
        if (!part.empty()) from[p](part).copyTo(to[p](part));
      }
      EXPECT_TRUE(SameFrames(dst, expected));
    }
  }
}

// Rectangles at the ends of the int range write nothing and overflow nothing
// (UndefinedBehaviorSanitizer checks the arithmetic).
TEST(WarpYuv, RectanglesAtTheEndsOfTheIntRangeWriteNothing) {
  const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
  const cv::Rect rects[] = {{big - 5, 0, 100, 10}, {0, big - 3, 10, big}, {small, small, big, big},
                            {small, 0, 50, 10}};
  for (const Case& c : AllCases()) {
    const Frame src = MakeFrame(c.layout, 20, 10, c.depth, 2);
    for (const cv::Rect& r : rects) {
      SCOPED_TRACE(Trace(c) + " rect " + std::to_string(r.x) + "," + std::to_string(r.y));
      Frame dst = MakeFrame(c.layout, 20, 10, c.depth, 0, SentinelOf(c.depth));
      const Frame before = dst.Clone();
      ASSERT_TRUE(WarpFull(c.layout, Identity(c.camera), src, c.format, r, dst));
      EXPECT_TRUE(SameFrames(dst, before));
    }
  }
}

// Frames of odd sizes (a one-buffer matrix whose rows are no multiple of 3,
// odd luma sides, chroma matrices that do not match the luma) are warped
// within every plane; under AddressSanitizer a write or read outside fails.
TEST(WarpYuv, OddSizesStayInsideEveryPlane) {
  const Xform x = Mild(true, 37, 23);
  for (const int depth : {CV_8U, CV_16U}) {
    const int type = CV_MAKETYPE(depth, 1);
    for (const int format : {21, 23}) {
      for (const bool camera : {false, true}) {
        Xform t = x;
        t.camera = camera;
        const cv::Mat one = zqtest::RandomMat(35, 37, type, 1);
        cv::Mat dst;
        EXPECT_TRUE(
            camera ? Mapper::WarpFullYUV(one, format, cv::Rect(-3, -3, 50, 50), t.k, t.d, t.h, dst)
                   : Mapper::WarpFullYUV(one, format, cv::Rect(-3, -3, 50, 50), t.m, dst));
        EXPECT_EQ(dst.size(), one.size());
        EXPECT_TRUE(Mapper::WarpRectYUV(one, format, t.m, cv::Rect(-4, 7, 41, 31), dst));
        EXPECT_EQ(dst.size(), cv::Size(41, 46));
        const cv::Mat y = zqtest::RandomMat(23, 37, type, 2);
        const cv::Mat uv = zqtest::RandomMat(5, 9, type, 3);
        cv::Mat dy, duv;
        EXPECT_TRUE(
            Mapper::WarpFullYUV(y, uv, format, cv::Rect(0, 0, 37, 23), t.k, t.d, t.h, dy, duv));
        EXPECT_TRUE(Mapper::WarpRectYUV(y, uv, format, t.m, cv::Rect(1, 1, 35, 21), dy, duv));
        EXPECT_EQ(duv.size(), cv::Size(35, 10));
      }
    }
    const cv::Mat y = zqtest::RandomMat(23, 37, type, 4);
    const cv::Mat u = zqtest::RandomMat(7, 8, type, 5), v = zqtest::RandomMat(7, 8, type, 6);
    cv::Mat dy, du, dv;
    EXPECT_TRUE(Mapper::WarpFullYUV(y, u, v, cv::Rect(0, 0, 37, 23), x.k, x.d, x.h, dy, du, dv));
    EXPECT_EQ(du.size(), u.size());
    EXPECT_TRUE(Mapper::WarpRectYUV(y, u, v, x.m, cv::Rect(-1, -1, 39, 25), dy, du, dv));
    EXPECT_EQ(du.size(), cv::Size(19, 12));
  }
}

// A source of an unsupported type answers false with one message, the
// destinations created (at the source's or the rectangle's sizes); so do
// chroma matrices of another type than the luma, U and V of different sizes
// and matrices that are not 3x3.
TEST(WarpYuv, RefusedFramesAnswerFalse) {
  const cv::Rect r(0, 0, 16, 12);
  const Xform id = Identity(true);
  for (const int type : {CV_8UC3, CV_32FC1, CV_16SC1}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    zqtest::ScopedLogCapture logs;
    const cv::Mat one(30, 20, type, cv::Scalar::all(1));
    cv::Mat dst;
    EXPECT_FALSE(Mapper::WarpFullYUV(one, 21, r, id.m, dst));
    EXPECT_EQ(dst.size(), one.size());
    EXPECT_EQ(dst.type(), type);
    cv::Mat part;
    EXPECT_FALSE(Mapper::WarpRectYUV(one, 21, id.k, id.d, id.h, r, part));
    EXPECT_EQ(part.size(), cv::Size(16, 18));
    EXPECT_EQ(part.type(), type);
    EXPECT_EQ(logs.Count("the image format!"), 2u);
    EXPECT_EQ(logs.Records().size(), 2u);
  }
  zqtest::ScopedLogCapture logs;
  const cv::Mat y(20, 20, CV_8UC1, cv::Scalar(1)), uv16(10, 20, CV_16UC1, cv::Scalar(1));
  cv::Mat dy, duv, du, dv;
  EXPECT_FALSE(Mapper::WarpFullYUV(y, uv16, 21, r, id.m, dy, duv));
  EXPECT_EQ(duv.type(), CV_16UC1);
  const cv::Mat u(10, 10, CV_8UC1, cv::Scalar(1)), v(9, 10, CV_8UC1, cv::Scalar(1));
  EXPECT_FALSE(Mapper::WarpFullYUV(y, u, v, r, id.m, dy, du, dv));
  EXPECT_FALSE(Mapper::WarpRectYUV(y, u, u, cv::Mat::eye(2, 3, CV_32F), r, dy, du, dv));
  EXPECT_FALSE(Mapper::WarpRectYUV(y, u, u, cv::Mat::eye(2, 2, CV_32F), id.d, id.h, r, dy, du, dv));
  EXPECT_EQ(logs.Records().size(), 4u);
}

// One matrix as source and destination is read as it was before the call.
TEST(WarpYuv, InPlaceWarpReadsTheFrameBeforeTheCall) {
  const int W = 40, H = 30;
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(Name(l));
    const Frame src = MakeFrame(l, W, H, CV_8U, 29);
    const Xform x = Mild(true, W, H);
    Frame expected = src.Clone();
    ASSERT_TRUE(WarpFull(l, x, src, 21, cv::Rect(0, 0, W, H), expected));
    Frame same = src.Clone();
    ASSERT_TRUE(WarpFull(l, x, same, 21, cv::Rect(0, 0, W, H), same));
    EXPECT_TRUE(SameFrames(same, expected));
  }
}

}  // namespace
