// Remaps by position maps: the chroma copy against its scalar reference byte
// for byte, every plane of the YUV remaps against cv::remap of that plane
// (luma and U, V bilinear with the map or its half; shared chroma nearest
// with the chroma indices of the blocks' top-left entries), placement, odd
// sizes and refusals.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/map_reference.h"
#include "mapper/mapper.h"
#include "mapper/stereo_fixture.h"
#include "mapper/wapper.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Mapper;
using zq::Wapper;

// A map that turns, zooms and shifts a rows x cols output over a source of
// srcCols x srcRows, reaching beyond every edge of it.
cv::Mat MakeMap(int rows, int cols, int srcCols, int srcRows, uint64_t seed) {
  cv::RNG rng(seed);
  const double a = rng.uniform(-0.15, 0.15), s = rng.uniform(0.9, 1.15);
  const double cx = cols * 0.5, cy = rows * 0.5;
  cv::Mat map(rows, cols, CV_32FC2);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double x = j - cx, y = i - cy;
      map.at<cv::Vec2f>(i, j) =
          cv::Vec2f(static_cast<float>(s * (std::cos(a) * x - std::sin(a) * y) + srcCols * 0.5 +
                                       rng.uniform(-0.3, 0.3)),
                    static_cast<float>(s * (std::sin(a) * x + std::cos(a) * y) + srcRows * 0.5 +
                                       rng.uniform(-0.3, 0.3)));
    }
  }
  return map;
}

// ---- The chroma copy ----------------------------------------------------------------------

template <typename T>
void CheckRemapUV(const cv::Mat& src, bool hasLuma, int format, const cv::Mat& map,
                  cv::Size dstSize, int ox, int oy) {
  const int type = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
  cv::Mat ours(dstSize, type, cv::Scalar::all(sizeof(T) == 1 ? 77 : 51966));
  cv::Mat expected = ours.clone();
  EXPECT_TRUE(Wapper::RemapUV<T>(src, hasLuma, format, map, ours, ox, oy));
  maptest::RefRemapUV<T>(src, hasLuma, format, map, expected, ox, oy);
  ASSERT_TRUE(zqtest::SameBytes(ours, expected));
}

// Map widths 1 to 67 (the four-column vector groups and their tails), odd
// and even map heights, both arrangements and depths, whole frames and
// chroma matrices, offsets inside, negative and reaching past the
// destination's chroma area.
TEST(RemapUV, MatchesReferenceOverWidths) {
  const zqtest::ScopedThreadLimit threads(2);
  for (const int format : {21, 23}) {
    for (const bool hasLuma : {true, false}) {
      for (int w = 1; w <= 67; ++w) {
        const int h = 1 + (w % 7);
        SCOPED_TRACE(::testing::Message() << "format " << format << (hasLuma ? " frame " : " uv ")
                                          << "map " << w << "x" << h);
        const int W = w + (w % 2) + 4, H = 2 * ((h + 5) / 2);  // an even source frame
        const cv::Mat map = MakeMap(h, w, W, H, w);
        const cv::Size srcSize(W, hasLuma ? H + H / 2 : H / 2);
        const cv::Mat src8 = zqtest::RandomMat(srcSize.height, srcSize.width, CV_8UC1, w);
        const cv::Mat src16 = zqtest::RandomMat(srcSize.height, srcSize.width, CV_16UC1, w);
        const int dw = w + (w % 2), dh = h + (h % 2);
        const cv::Size dstSize(dw, hasLuma ? dh + dh / 2 : dh / 2);
        for (const cv::Point o :
             {cv::Point(0, 0), cv::Point(1, 0), cv::Point(-2, -1), cv::Point(w / 2, h / 2)}) {
          SCOPED_TRACE(::testing::Message() << "offset " << o);
          CheckRemapUV<uint8_t>(src8, hasLuma, format, map, dstSize, o.x, o.y);
          CheckRemapUV<uint16_t>(src16, hasLuma, format, map, dstSize, o.x, o.y);
        }
      }
    }
  }
}

// Positions that are huge, infinite or not a number are outside; a luma
// position in (-3, 1) gives chroma index 0, -3 or less is outside.
TEST(RemapUV, PositionsOutsideTheSourceAreSkipped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float xs[] = {-3.0f,         std::nextafter(-3.0f, 0.0f),
                      -0.5f,         0.99f,
                      3e9f,          -3e9f,
                      inf,           -inf,
                      std::nanf(""), 15.0f,
                      14.9f};
  cv::Mat map(2, 2 * std::size(xs), CV_32FC2, cv::Scalar(4, 4));
  for (size_t i = 0; i < std::size(xs); ++i) map.at<cv::Vec2f>(0, 2 * i) = cv::Vec2f(xs[i], 2.0f);
  const cv::Mat src = zqtest::RandomMat(8, 16, CV_8UC1, 1);  // pairs: 8 wide, 8 high
  for (const int format : {21, 23}) {
    CheckRemapUV<uint8_t>(src, false, format, map, cv::Size(2 * std::size(xs), 1), 0, 0);
    cv::Mat dst(1, 2 * std::size(xs), CV_8UC1, cv::Scalar(0));
    Wapper::RemapUV<uint8_t>(src, false, 22, map, dst, 0, 0);
    EXPECT_EQ(dst.at<uint8_t>(0, 0), 0);                        // -3
    EXPECT_EQ(dst.at<uint8_t>(0, 2), src.at<uint8_t>(1, 0));    // just above -3: column 0
    EXPECT_EQ(dst.at<uint8_t>(0, 4), src.at<uint8_t>(1, 0));    // -0.5
    EXPECT_EQ(dst.at<uint8_t>(0, 18), 0);                       // 15 halves to 8: outside
    EXPECT_EQ(dst.at<uint8_t>(0, 20), src.at<uint8_t>(1, 14));  // 14.9: column 7
  }
}

// ---- The YUV remaps against cv::remap per plane -------------------------------------------

enum class Layout { kOneBuffer, kLumaChroma, kThreePlanes };
constexpr Layout kLayouts[] = {Layout::kOneBuffer, Layout::kLumaChroma, Layout::kThreePlanes};

const char* Name(Layout l) {
  return l == Layout::kOneBuffer ? "one buffer" : l == Layout::kLumaChroma ? "Y+UV" : "Y,U,V";
}

struct Frame {
  std::vector<cv::Mat> m;
};

Frame MakeFrame(Layout l, int W, int H, int type, uint64_t seed) {
  Frame f;
  if (l == Layout::kOneBuffer) {
    f.m = {zqtest::RandomMat(H + H / 2, W, type, seed)};
  } else if (l == Layout::kLumaChroma) {
    f.m = {zqtest::RandomMat(H, W, type, seed), zqtest::RandomMat(H / 2, W, type, seed + 1)};
  } else {
    f.m = {zqtest::RandomMat(H, W, type, seed), zqtest::RandomMat(H / 2, W / 2, type, seed + 1),
           zqtest::RandomMat(H / 2, W / 2, type, seed + 2)};
  }
  return f;
}

cv::Mat Luma(Layout l, const Frame& f) {
  return l == Layout::kOneBuffer ? f.m[0].rowRange(0, (f.m[0].rows * 2) / 3) : f.m[0];
}

// The chroma planes as images (see the YUV warp tests): two planes, or one
// of pairs.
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

bool RemapFull(Layout l, const Frame& s, int format, const cv::Mat& map, Frame& d) {
  d.m.resize(s.m.size());
  if (l == Layout::kOneBuffer) return Mapper::RemapFullYUV(s.m[0], format, map, d.m[0]);
  if (l == Layout::kLumaChroma) {
    return Mapper::RemapFullYUV(s.m[0], s.m[1], format, map, d.m[0], d.m[1]);
  }
  return Mapper::RemapFullYUV(s.m[0], s.m[1], s.m[2], map, d.m[0], d.m[1], d.m[2]);
}

bool RemapRect(Layout l, const Frame& s, int format, const cv::Mat& map, const cv::Rect& r,
               Frame& d) {
  d.m.resize(s.m.size());
  if (l == Layout::kOneBuffer) return Mapper::RemapRectYUV(s.m[0], format, map, r, d.m[0]);
  if (l == Layout::kLumaChroma) {
    return Mapper::RemapRectYUV(s.m[0], s.m[1], format, map, r, d.m[0], d.m[1]);
  }
  return Mapper::RemapRectYUV(s.m[0], s.m[1], s.m[2], map, r, d.m[0], d.m[1], d.m[2]);
}

// The shared chroma's own map: for chroma sample (j, i) the integer source
// chroma index of the map entry at (2j, 2i), -1 where it falls outside (so
// that a nearest remap with a transparent border leaves it).
cv::Mat ChromaIndexMap(const cv::Mat& map, cv::Size area) {
  cv::Mat out((map.rows + 1) / 2, (map.cols + 1) / 2, CV_32FC2);
  for (int i = 0; i < out.rows; ++i) {
    for (int j = 0; j < out.cols; ++j) {
      const cv::Vec2f e = map.at<cv::Vec2f>(2 * i, 2 * j);
      const float x = std::trunc(e[0] * 0.5f + 0.5f), y = std::trunc(e[1] * 0.5f + 0.5f);
      const bool in = x >= 0 && y >= 0 && x < area.width && y < area.height;
      out.at<cv::Vec2f>(i, j) = in ? cv::Vec2f(x, y) : cv::Vec2f(-1, -1);
    }
  }
  return out;
}

// Positions exactly halfway between two of the bilinear remap's 1/32 steps
// (x * 64 an odd integer) round half away from zero in cvhpc::remap and half
// to even in cv::remap. The largest difference of a and b (two images of the
// map's size) over the pixels whose positions are no such ties.
double MaxDiffOffTies(const cv::Mat& a, const cv::Mat& b, const cv::Mat& map,
                      int* tiesOut = nullptr) {
  cv::Mat off(map.size(), CV_8U);
  int ties = 0;
  for (int i = 0; i < map.rows; ++i) {
    for (int j = 0; j < map.cols; ++j) {
      const cv::Vec2f e = map.at<cv::Vec2f>(i, j);
      auto tie = [](float v) {
        const float t = v * 64.0f;
        return t == std::floor(t) && std::fmod(std::fabs(t), 2.0f) == 1.0f;
      };
      const bool t = tie(e[0]) || tie(e[1]);
      ties += t;
      off.at<uint8_t>(i, j) = t ? 0 : 255;
    }
  }
  EXPECT_LT(ties, map.total() / 50) << "ties";
  if (tiesOut != nullptr) *tiesOut = ties;
  cv::Mat fa, fb, d;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  cv::absdiff(fa, fb, d);
  double worst = 0;
  std::vector<cv::Mat> channels;
  cv::split(d, channels);
  for (const cv::Mat& c : channels) {
    double w = 0;
    cv::minMaxLoc(c, nullptr, &w, nullptr, nullptr, off);
    worst = std::max(worst, w);
  }
  return worst;
}

// Every plane of RemapFullYUV is cv::remap of its source plane: luma with the
// map (bilinear, border 0), U and V planes with the halved map, the shared
// chroma (nearest) with the chroma index map. The destinations come in
// filled with a sentinel, which the chroma keeps where nothing is copied.
TEST(RemapYuv, EveryPlaneIsCvRemapOfItsPlane) {
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const int W = 640, H = 480;
  // The rectification map of the main camera, which reaches outside the
  // frame.
  cv::Mat map, unused;
  cv::initUndistortRectifyMap(pair.main.k, pair.main.d, pair.main.r, pair.main.p, cv::Size(W, H),
                              CV_32FC2, map, unused);
  for (const Layout l : kLayouts) {
    for (const int type : {CV_8UC1, CV_16UC1}) {
      for (const int format : {22, 23}) {
        if (l == Layout::kThreePlanes && format == 23) continue;
        SCOPED_TRACE(::testing::Message() << Name(l) << " type " << type << " format " << format);
        // A smooth source, so that the two bilinear kernels' weights (1/32
        // steps against exact positions) differ by at most a level.
        Frame src = MakeFrame(l, W, H, type, 4);
        for (cv::Mat& m : src.m) cv::GaussianBlur(m, m, cv::Size(7, 7), 2.0);
        Frame dst;
        for (const cv::Mat& m : src.m) dst.m.push_back(cv::Mat(m.size(), m.type(), cv::Scalar(77)));
        ASSERT_TRUE(RemapFull(l, src, format, map, dst));

        cv::Mat luma;
        cv::remap(Luma(l, src), luma, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        int ties = 0;
        const double lumaOff = MaxDiffOffTies(Luma(l, dst), luma, map, &ties);
        std::printf(
            "[ figures  ] %s %s luma against cv::remap: max %.0f off the %d ties of %zu "
            "positions, %.0f over all\n",
            Name(l), type == CV_8UC1 ? "8-bit" : "16-bit", lumaOff, ties, map.total(),
            zqtest::MaxAbsDiff(Luma(l, dst), luma));
        EXPECT_LE(lumaOff, type == CV_8UC1 ? 0 : 1);

        const std::vector<cv::Mat> from = Chroma(l, src, format);
        const std::vector<cv::Mat> ours = Chroma(l, dst, format);
        for (size_t p = 0; p < from.size(); ++p) {
          SCOPED_TRACE(::testing::Message() << "chroma plane " << p);
          cv::Mat expected(ours[p].size(), ours[p].type(), cv::Scalar::all(77));
          if (l == Layout::kThreePlanes) {
            cv::Mat half(H / 2, W / 2, CV_32FC2);
            ASSERT_TRUE(Mapper::ResizeMap(map, half, 0));
            cv::remap(from[p], expected, half, cv::noArray(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
            EXPECT_LE(MaxDiffOffTies(ours[p], expected, half), type == CV_8UC1 ? 0 : 1);
          } else {
            cv::remap(from[p], expected, ChromaIndexMap(map, from[p].size()), cv::noArray(),
                      cv::INTER_NEAREST, cv::BORDER_TRANSPARENT);
            EXPECT_TRUE(zqtest::SameBytes(ours[p], expected));
          }
        }
      }
    }
  }
}

// RemapRectYUV places the remapped frame into a frame like the source: luma
// at (rect.x, rect.y), chroma at ((x + 1) / 2, (y + 1) / 2); the rest keeps
// its content. Against RemapFullYUV's planes placed there.
TEST(RemapYuv, RectangleRemapPlacesTheFullRemap) {
  const int W = 96, H = 72;
  const cv::Mat map = MakeMap(40, 52, W, H, 9);
  for (const Layout l : kLayouts) {
    for (const int format : {21, 24}) {
      for (const cv::Point at : {cv::Point(3, 5), cv::Point(10, 20), cv::Point(0, 0)}) {
        SCOPED_TRACE(::testing::Message() << Name(l) << " format " << format << " at " << at);
        const Frame src = MakeFrame(l, W, H, CV_8UC1, 6);
        Frame full;
        ASSERT_TRUE(RemapFull(l, src, format, map, full));
        Frame placed;
        for (const cv::Mat& m : src.m)
          placed.m.push_back(cv::Mat(m.size(), m.type(), cv::Scalar(9)));
        ASSERT_TRUE(RemapRect(l, src, format, map, cv::Rect(at, cv::Size(1, 1)), placed));

        Frame expected;
        for (const cv::Mat& m : src.m)
          expected.m.push_back(cv::Mat(m.size(), m.type(), cv::Scalar(9)));
        Luma(l, full).copyTo(Luma(l, expected)(cv::Rect(at, map.size())));
        const cv::Point co((at.x + 1) / 2, (at.y + 1) / 2);
        std::vector<cv::Mat> to = Chroma(l, expected, format);
        if (l == Layout::kThreePlanes) {
          // The rectangle form halves the map rounding up: not the full
          // form's planes, but cv::remap with that half map.
          cv::Mat half(20, 26, CV_32FC2);
          ASSERT_TRUE(Mapper::ResizeMap(map, half, 0));
          for (int p = 0; p < 2; ++p) {
            cv::Mat plane;
            cv::remap(src.m[1 + p], plane, half, cv::noArray(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
            plane.copyTo(to[p](cv::Rect(co, plane.size())));
          }
        } else {
          const std::vector<cv::Mat> from = Chroma(l, full, format);
          for (size_t p = 0; p < from.size(); ++p) {
            from[p].copyTo(to[p](cv::Rect(co, from[p].size())));
          }
        }
        for (size_t i = 0; i < placed.m.size(); ++i) {
          EXPECT_TRUE(zqtest::SameBytes(placed.m[i], expected.m[i])) << "matrix " << i;
        }
      }
    }
  }
}

// NV12 and NV21 give identical results, and so do I420 and YV12; a code
// outside 21..24 is interleaved.
TEST(RemapYuv, FormatPairsTakeTheSamePath) {
  const int W = 64, H = 48;
  const cv::Mat map = MakeMap(H, W, W, H, 2);
  for (const Layout l : {Layout::kOneBuffer, Layout::kLumaChroma}) {
    SCOPED_TRACE(Name(l));
    const Frame src = MakeFrame(l, W, H, CV_16UC1, 7);
    auto remap = [&](int format) {
      Frame d;
      EXPECT_TRUE(RemapFull(l, src, format, map, d));
      return d;
    };
    const Frame nv12 = remap(21), i420 = remap(23);
    for (const int format : {22, 0, 25}) {
      const Frame other = remap(format);
      for (size_t i = 0; i < other.m.size(); ++i) {
        EXPECT_TRUE(zqtest::SameBytes(other.m[i], nv12.m[i])) << format;
      }
    }
    const Frame yv12 = remap(24);
    for (size_t i = 0; i < yv12.m.size(); ++i) EXPECT_TRUE(zqtest::SameBytes(yv12.m[i], i420.m[i]));
    EXPECT_FALSE(zqtest::SameBytes(nv12.m.back(), i420.m.back()));
  }
}

// A 5 x 7 map: the full three-plane form makes 2 x 3 U and V planes (the map
// halved truncating), the rectangle form places 3 x 4 ones (rounding up).
TEST(RemapYuv, HalfMapsOfOddMaps) {
  const Frame src = MakeFrame(Layout::kThreePlanes, 20, 16, CV_8UC1, 3);
  const cv::Mat map = MakeMap(5, 7, 20, 16, 4);
  Frame full;
  ASSERT_TRUE(RemapFull(Layout::kThreePlanes, src, 0, map, full));
  EXPECT_EQ(full.m[0].size(), cv::Size(7, 5));
  EXPECT_EQ(full.m[1].size(), cv::Size(3, 2));
  EXPECT_EQ(full.m[2].size(), cv::Size(3, 2));

  Frame placed;
  for (const cv::Mat& m : src.m) placed.m.push_back(cv::Mat(m.size(), m.type(), cv::Scalar(0)));
  ASSERT_TRUE(RemapRect(Layout::kThreePlanes, src, 0, map, cv::Rect(2, 2, 0, 0), placed));
  cv::Mat half(3, 4, CV_32FC2);
  ASSERT_TRUE(Mapper::ResizeMap(map, half, 0));
  cv::Mat u;
  cv::remap(src.m[1], u, half, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_TRUE(zqtest::SameBytes(placed.m[1](cv::Rect(1, 1, 4, 3)), u));
}

// Odd map sizes, odd frames and placements reaching past the destination are
// clipped to every plane: what lies inside is written as the reference says,
// nothing outside (AddressSanitizer catches a stray write).
TEST(RemapYuv, OddSizesAndPlacementsStayInsideThePlanes) {
  for (const int format : {21, 23}) {
    SCOPED_TRACE(::testing::Message() << "format " << format);
    const cv::Mat src = zqtest::RandomMat(36, 30, CV_8UC1, 1);  // 30 x 24 luma
    const cv::Mat map = MakeMap(7, 9, 30, 24, 5);
    cv::Mat dst;
    ASSERT_TRUE(Mapper::RemapFullYUV(src, format, map, dst));
    EXPECT_EQ(dst.size(), cv::Size(9, 10));
    cv::Mat expected(10, 9, CV_8UC1, cv::Scalar(0));
    cv::Mat luma = expected.rowRange(0, 7);
    cv::remap(src.rowRange(0, 24), luma, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    maptest::RefRemapUV<uint8_t>(src, true, format, map, expected, 0, 0);
    EXPECT_TRUE(zqtest::SameBytes(dst, expected));

    for (const cv::Point at : {cv::Point(25, 20), cv::Point(-5, -3), cv::Point(-40, 0)}) {
      SCOPED_TRACE(::testing::Message() << "at " << at);
      cv::Mat placed(36, 30, CV_8UC1, cv::Scalar(9));
      ASSERT_TRUE(Mapper::RemapRectYUV(src, format, map, cv::Rect(at, cv::Size(1, 1)), placed));
      cv::Mat want(36, 30, CV_8UC1, cv::Scalar(9));
      const cv::Rect inside = cv::Rect(at, map.size()) & cv::Rect(0, 0, 30, 24);
      if (!inside.empty()) {
        cv::Mat part;
        cv::remap(src.rowRange(0, 24), part, map(inside - at), cv::noArray(), cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT);
        part.copyTo(want(inside));
      }
      maptest::RefRemapUV<uint8_t>(src, true, format, map, want, (at.x + 1) / 2, (at.y + 1) / 2);
      EXPECT_TRUE(zqtest::SameBytes(placed, want));
    }
    // Y and chroma, and three planes, placed past the far corner.
    const cv::Mat y = zqtest::RandomMat(24, 30, CV_8UC1, 2),
                  uv = zqtest::RandomMat(12, 30, CV_8UC1, 3);
    cv::Mat dy = y.clone(), duv = uv.clone();
    EXPECT_TRUE(Mapper::RemapRectYUV(y, uv, format, map, cv::Rect(27, 21, 0, 0), dy, duv));
    const cv::Mat u = zqtest::RandomMat(12, 15, CV_8UC1, 4),
                  v = zqtest::RandomMat(12, 15, CV_8UC1, 5);
    cv::Mat du, dv;
    EXPECT_TRUE(Mapper::RemapRectYUV(y, u, v, map, cv::Rect(27, 21, 0, 0), dy, du, dv));
    EXPECT_TRUE(Mapper::RemapRectYUV(y, u, v, map, cv::Rect(-30, -30, 0, 0), dy, du, dv));
    // Placements at the ends of the int range write nothing and overflow
    // nothing.
    for (const int far : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
      cv::Mat frame = src.clone();
      EXPECT_TRUE(Mapper::RemapRectYUV(src, format, map, cv::Rect(far, far, 0, 0), frame));
      EXPECT_TRUE(zqtest::SameBytes(frame, src));
      cv::Mat py = y.clone(), pu = u.clone(), pv = v.clone();
      EXPECT_TRUE(Mapper::RemapRectYUV(y, u, v, map, cv::Rect(far, 0, 0, 0), py, pu, pv));
      EXPECT_TRUE(zqtest::SameBytes(pu, u));
    }
  }
}

// A luma source of another type answers false after its luma is remapped; a
// chroma matrix of another type than the luma, and a map that is empty or
// not CV_32FC2, are refused.
TEST(RemapYuv, RefusedInputsAnswerFalse) {
  const cv::Mat map = MakeMap(8, 8, 16, 16, 1);
  zqtest::ScopedLogCapture logs;
  const cv::Mat f32 = zqtest::RandomMat(24, 16, CV_32FC1, 1);
  cv::Mat dst;
  EXPECT_FALSE(Mapper::RemapFullYUV(f32, 21, map, dst));
  ASSERT_EQ(dst.size(), cv::Size(8, 12));
  cv::Mat luma;
  cv::remap(f32.rowRange(0, 16), luma, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_LE(zqtest::MaxAbsDiff(dst.rowRange(0, 8), luma), 1e-3);
  EXPECT_EQ(logs.Count("the image format!"), 1u);

  const cv::Mat y = zqtest::RandomMat(16, 16, CV_8UC1, 2),
                uv = zqtest::RandomMat(8, 16, CV_16UC1, 3);
  cv::Mat dy, duv;
  EXPECT_FALSE(Mapper::RemapFullYUV(y, uv, 21, map, dy, duv));
  EXPECT_FALSE(Mapper::RemapRectYUV(y, uv, 21, map, cv::Rect(), dy, duv));
  EXPECT_EQ(logs.Count("the image format!"), 3u);

  logs.Clear();
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(8, 8, CV_32FC1, cv::Scalar(1)),
                             cv::Mat(8, 8, CV_64FC2, cv::Scalar(1))}) {
    cv::Mat out, du, dv;
    EXPECT_FALSE(Mapper::Remap(y, bad, out, true));
    EXPECT_FALSE(Mapper::RemapFullYUV(y, 21, bad, out));
    EXPECT_FALSE(Mapper::RemapFullYUV(y, y, y, bad, out, du, dv));
    EXPECT_FALSE(Mapper::RemapRectYUV(y, y, y, bad, cv::Rect(), out, du, dv));
  }
  EXPECT_EQ(logs.Records().size(), 12u);
}

// Remap: a map of another size is resized to the source's size unless it is
// to be used as it is.
TEST(Remap, MapOfAnotherSizeIsResizedUnlessUsedAsIs) {
  const cv::Mat src = zqtest::RandomMat(30, 40, CV_8UC1, 3);
  const cv::Mat map = MakeMap(15, 20, 40, 30, 2);
  cv::Mat asIs, resized;
  ASSERT_TRUE(Mapper::Remap(src, map, asIs, true));
  EXPECT_EQ(asIs.size(), map.size());
  cv::Mat expected;
  cv::remap(src, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_TRUE(zqtest::SameBytes(asIs, expected));

  ASSERT_TRUE(Mapper::Remap(src, map, resized, false));
  EXPECT_EQ(resized.size(), src.size());
  cv::Mat big(30, 40, CV_32FC2);
  ASSERT_TRUE(Mapper::ResizeMap(map, big, 0));
  cv::remap(src, expected, big, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  EXPECT_TRUE(zqtest::SameBytes(resized, expected));

  // A source type the remap does not serve leaves no image, and says so.
  cv::Mat out;
  EXPECT_FALSE(Mapper::Remap(cv::Mat(30, 40, CV_8UC4, cv::Scalar::all(1)), map, out, true));
  EXPECT_TRUE(out.empty());
}

// One matrix as source and destination is read as it was before the call.
TEST(RemapYuv, InPlaceRemapReadsTheFrameBeforeTheCall) {
  const cv::Mat map = MakeMap(48, 64, 64, 48, 8);
  for (const Layout l : kLayouts) {
    SCOPED_TRACE(Name(l));
    const Frame src = MakeFrame(l, 64, 48, CV_8UC1, 5);
    Frame expected;
    for (const cv::Mat& m : src.m) expected.m.push_back(m.clone());
    ASSERT_TRUE(RemapRect(l, src, 21, map, cv::Rect(0, 0, 0, 0), expected));
    Frame same;
    for (const cv::Mat& m : src.m) same.m.push_back(m.clone());
    ASSERT_TRUE(RemapRect(l, same, 21, map, cv::Rect(0, 0, 0, 0), same));
    for (size_t i = 0; i < same.m.size(); ++i)
      EXPECT_TRUE(zqtest::SameBytes(same.m[i], expected.m[i]));
  }
}

}  // namespace
