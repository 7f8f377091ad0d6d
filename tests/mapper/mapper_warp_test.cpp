// Rectangle warps: the row-band samplers against the scalar reference byte
// for byte, the warp against cv::remap and cv::warpPerspective on the
// calibrated sample pair, and the entry's handling of destinations, types,
// rectangles and matrices.

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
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

// Largest difference over every channel of the pixels that `mask` (one
// 8-bit value per pixel, empty: all) selects.
int MaxAbsDiffWhere(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  cv::Mat perSample;
  if (!mask.empty()) {
    cv::merge(std::vector<cv::Mat>(a.channels(), mask), perSample);
    perSample = perSample.reshape(1, a.rows);
  }
  double mx = 0;
  if (perSample.empty()) {
    cv::minMaxLoc(d.reshape(1, a.rows), nullptr, &mx);
  } else {
    cv::minMaxLoc(d.reshape(1, a.rows), nullptr, &mx, nullptr, nullptr, perSample);
  }
  return static_cast<int>(mx);
}

// How many samples of the masked pixels differ by more than `levels`.
int CountOver(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, int levels) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  std::vector<cv::Mat> planes;
  cv::split(d, planes);
  int n = 0;
  for (const cv::Mat& p : planes) n += cv::countNonZero((p > levels) & mask);
  return n;
}

// A mild camera and a homography that turns, shifts and zooms a little, so a
// band covers pixels inside the source and pixels beyond each of its edges.
struct Geometry {
  float k[9], d[8], m[9];
};

Geometry MakeGeometry(int srcCols, int srcRows, bool distort, uint64_t seed) {
  cv::RNG rng(seed);
  const float f = static_cast<float>(std::max(srcCols, srcRows));
  cv::Mat k =
      (cv::Mat_<float>(3, 3) << f, 0, srcCols * 0.5f, 0, f * 1.02f, srcRows * 0.5f, 0, 0, 1);
  const float a = static_cast<float>(rng.uniform(-0.2, 0.2));
  cv::Mat h = (cv::Mat_<float>(3, 3) << 1.05f * std::cos(a), -std::sin(a), 2.5f, std::sin(a),
               1.05f * std::cos(a), -1.5f, 1e-4f, -2e-4f, 1.0f);
  Geometry g{};
  std::memcpy(g.k, k.ptr<float>(), sizeof(g.k));
  const float d[8] = {-0.21f, 0.04f, 0.002f, -0.003f, -0.01f, 0.001f, 0.0f, -0.05f};
  std::memcpy(g.d, d, sizeof(g.d));
  const cv::Mat m = distort ? cv::Mat(k.inv(cv::DECOMP_LU) * h.inv(cv::DECOMP_LU))
                            : cv::Mat(h.inv(cv::DECOMP_LU));
  std::memcpy(g.m, m.ptr<float>(), sizeof(g.m));
  return g;
}

// One sampler call and the reference on the same sentinel-filled destination
// (wider than the band); the whole destination must match.
struct Coverage {
  int64_t written = 0, kept = 0;
};

template <typename T>
void CheckSampler(int w, int h, int scale, int interpolation, bool distort, int srcCols,
                  int srcRows, uint64_t seed, Coverage* coverage = nullptr) {
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  const cv::Mat src = zqtest::RandomMat(srcRows, srcCols, CV_MAKETYPE(depth, 1), seed);
  // The band in target coordinates; the destination starts at its corner.
  const cv::Rect band(static_cast<int>(seed % 5) - 2, static_cast<int>(seed % 3) - 1, w, h);
  const int dstCols = w + 3;
  const Geometry g = MakeGeometry(srcCols * scale, srcRows * scale, distort, seed);
  cv::Mat ours(h + 1, dstCols, CV_MAKETYPE(depth, 1), cv::Scalar::all(sizeof(T) == 1 ? 77 : 51966));
  cv::Mat expected = ours.clone();
  int result;
  if (distort) {
    result =
        Wapper::WarpPlaneRowsDistort<T>(src.ptr<T>(), ours.ptr<T>(), srcCols, srcRows, dstCols,
                                        band.x, band.y, g.k, g.d, g.m, band, scale, interpolation);
  } else {
    result = Wapper::WarpPlaneRows<T>(src.ptr<T>(), ours.ptr<T>(), srcCols, srcRows, dstCols,
                                      band.x, band.y, g.m, band, scale, interpolation);
  }
  maptest::RefSampleBand<T>(src.ptr<T>(), expected.ptr<T>(), srcCols, srcRows, dstCols, band.x,
                            band.y, g.k, g.d, g.m, band, scale, interpolation, distort);
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(zqtest::SameBytes(ours, expected));
  if (coverage != nullptr) {
    const int written = cv::countNonZero(ours(cv::Rect(0, 0, w, h)) != ours.at<T>(h, 0));
    coverage->written += written;
    coverage->kept += w * h - written;
  }
}

// Every width from 1 to 67 with odd heights (tails of 1 to 3 rows after the
// four-row groups), both interpolations, scales 1 and 2, both samplers and
// sample types; sources just larger than the band and 1-wide or 1-high ones.
TEST(WarpSampler, MatchesReferenceOverWidthsAndHeights) {
  const zqtest::ScopedThreadLimit threads(2);
  Coverage coverage;
  for (const bool distort : {true, false}) {
    for (const int interpolation : {1, 0}) {
      for (const int scale : {1, 2}) {
        for (int w = 1; w <= 67; ++w) {
          const int h = 1 + 2 * (w % 6);
          SCOPED_TRACE(::testing::Message()
                       << (distort ? "distort" : "plain") << " interp " << interpolation
                       << " scale " << scale << " " << w << "x" << h);
          const uint64_t seed = 1000 * w + 10 * scale + interpolation + (distort ? 7 : 0);
          CheckSampler<uint8_t>(w, h, scale, interpolation, distort, w + 4, h + 3, seed, &coverage);
          CheckSampler<uint16_t>(w, h, scale, interpolation, distort, w + 4, h + 3, seed,
                                 &coverage);
        }
        for (const cv::Size src : {cv::Size(1, 9), cv::Size(9, 1), cv::Size(2, 2)}) {
          SCOPED_TRACE(::testing::Message() << "source " << src);
          CheckSampler<uint8_t>(11, 9, scale, interpolation, distort, src.width, src.height, 3);
          CheckSampler<uint16_t>(11, 9, scale, interpolation, distort, src.width, src.height, 3);
        }
      }
    }
  }
  // The geometry reaches both sampled and skipped pixels in fair numbers.
  EXPECT_GT(coverage.written, (coverage.written + coverage.kept) / 4);
  EXPECT_GT(coverage.kept, (coverage.written + coverage.kept) / 10);
}

TEST(WarpSampler, MatchesReferenceOnALargeBand) {
  for (const int interpolation : {1, 0}) {
    for (const bool distort : {true, false}) {
      SCOPED_TRACE(::testing::Message() << interpolation << (distort ? " distort" : " plain"));
      CheckSampler<uint8_t>(517, 243, 1, interpolation, distort, 509, 251, 11);
      CheckSampler<uint16_t>(517, 243, 1, interpolation, distort, 509, 251, 12);
    }
  }
}

// ---- The warp on the calibrated pair ------------------------------------------------

class WarpRectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(maptest::LoadStereoPair(&pair_)) << "fixture missing"; }
  maptest::StereoPair pair_;
};

// Bilinear samples of `src` at the positions of `map`, in double precision,
// unrounded (one double per sample).
cv::Mat ExactRemap(const cv::Mat& src, const cv::Mat& map) {
  const int cn = src.channels();
  cv::Mat out(map.rows, map.cols * cn, CV_64F, cv::Scalar::all(0));
  for (int i = 0; i < map.rows; ++i) {
    for (int j = 0; j < map.cols; ++j) {
      const cv::Vec2f q = map.at<cv::Vec2f>(i, j);
      const int x0 = static_cast<int>(std::floor(q[0])), y0 = static_cast<int>(std::floor(q[1]));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= src.cols || y0 + 1 >= src.rows) continue;
      const double ax = q[0] - x0, ay = q[1] - y0;
      for (int c = 0; c < cn; ++c) {
        auto s = [&](int y, int x) { return static_cast<double>(src.ptr<uint8_t>(y)[x * cn + c]); };
        out.at<double>(i, j * cn + c) = (s(y0, x0) * (1 - ax) + s(y0, x0 + 1) * ax) * (1 - ay) +
                                        (s(y0 + 1, x0) * (1 - ax) + s(y0 + 1, x0 + 1) * ax) * ay;
      }
    }
  }
  return out;
}

// Largest |a - exact| over the masked pixels.
double MaxFromExact(const cv::Mat& a, const cv::Mat& exact, const cv::Mat& mask) {
  cv::Mat a64;
  a.reshape(1, a.rows).convertTo(a64, CV_64F);
  double worst = 0.0;
  for (int i = 0; i < a.rows; ++i) {
    for (int j = 0; j < a64.cols; ++j) {
      if (mask.at<uint8_t>(i, j / a.channels()) == 0) continue;
      worst = std::max(worst, std::fabs(a64.at<double>(i, j) - exact.at<double>(i, j)));
    }
  }
  return worst;
}

// Where both sample inside the image, WarpRectBGR and cv::remap through the
// map of cv::initUndistortRectifyMap differ by their weights (1/256 and
// truncated against positions rounded to 1/32 and rounded results) and the
// single-precision positions only. Against bilinear samples in double
// precision at the same positions ours stays within 1.5 levels.
TEST_F(WarpRectTest, MatchesRemapInTheValidArea) {
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  cv::Mat bgr = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat gray = cv::imread(dir + "/left01.jpg", cv::IMREAD_GRAYSCALE);
  if (bgr.empty() || gray.empty()) GTEST_SKIP() << "opencv-doc samples not installed in " << dir;
  cv::resize(bgr, bgr, pair_.size, 0, 0, cv::INTER_AREA);
  for (const auto* cam : {&pair_.main, &pair_.aux}) {
    cv::Mat map, unused;
    cv::initUndistortRectifyMap(cam->k, cam->d, cam->r, cam->p, pair_.size, CV_32FC2, map, unused);
    // Valid: the map position lies inside [0, W - 1) x [0, H - 1) with half a
    // pixel to spare for the position differences.
    cv::Mat valid(pair_.size, CV_8U);
    for (int i = 0; i < map.rows; ++i) {
      for (int j = 0; j < map.cols; ++j) {
        const cv::Vec2f q = map.at<cv::Vec2f>(i, j);
        valid.at<uint8_t>(i, j) = q[0] >= 0.5f && q[1] >= 0.5f && q[0] < pair_.size.width - 1.5f &&
                                  q[1] < pair_.size.height - 1.5f;
      }
    }
    for (const cv::Mat* src : {static_cast<const cv::Mat*>(&bgr), &gray}) {
      SCOPED_TRACE(::testing::Message()
                   << (cam == &pair_.main ? "main " : "aux ") << (src == &bgr ? "BGR" : "gray"));
      cv::Mat expected, ours;
      cv::remap(*src, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      ASSERT_TRUE(Mapper::WarpRectBGR(*src, cam->k, cam->d, cam->h,
                                      cv::Rect(0, 0, pair_.size.width, pair_.size.height), ours,
                                      1));
      ASSERT_EQ(ours.type(), src->type());
      const int worst = MaxAbsDiffWhere(ours, expected, valid);
      const cv::Mat exact = ExactRemap(*src, map);
      const double oursExact = MaxFromExact(ours, exact, valid);
      const double cvExact = MaxFromExact(expected, exact, valid);
      std::printf(
          "[ figures  ] %s %s: valid %.1f%% of the pixels; against cv::remap max %d levels, "
          "%d of %d samples over 2, %d over 1; against exact bilinear ours %.2f, opencv %.2f\n",
          cam == &pair_.main ? "main" : "aux", src == &bgr ? "BGR" : "gray",
          100.0 * cv::countNonZero(valid) / pair_.size.area(), worst,
          CountOver(ours, expected, valid, 2), cv::countNonZero(valid) * src->channels(),
          CountOver(ours, expected, valid, 1), oursExact, cvExact);
      EXPECT_LE(oursExact, 1.5);
      // OpenCV's 1/32 positions move sharp edges by up to 2.5 levels: the two
      // differ by 3 levels at a few edge samples, by at most 2 elsewhere.
      EXPECT_LE(worst, 3);
      EXPECT_LE(CountOver(ours, expected, valid, 2) * 5000,
                cv::countNonZero(valid) * src->channels());
      EXPECT_GT(cv::countNonZero(valid), pair_.size.area() * 9 / 10);
    }
  }
}

// The one-matrix form against cv::warpPerspective with H as forward map.
TEST_F(WarpRectTest, OneMatrixFormMatchesWarpPerspective) {
  const cv::Mat src = zqtest::RandomMat(480, 640, CV_8UC3, 5);
  cv::Mat smooth;
  cv::GaussianBlur(src, smooth, cv::Size(9, 9), 3.0);
  const cv::Mat& h = pair_.aux.h;
  cv::Mat expected, ours;
  cv::warpPerspective(smooth, expected, h, smooth.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  ASSERT_TRUE(Mapper::WarpRectBGR(smooth, h, cv::Rect(0, 0, 640, 480), ours, 1));
  // Valid: H^-1 of the pixel well inside the source.
  cv::Mat grid(smooth.size(), CV_32FC2), back;
  for (int i = 0; i < grid.rows; ++i) {
    for (int j = 0; j < grid.cols; ++j) grid.at<cv::Vec2f>(i, j) = cv::Vec2f(j, i);
  }
  cv::perspectiveTransform(grid, back, h.inv());
  cv::Mat valid(smooth.size(), CV_8U);
  for (int i = 0; i < grid.rows; ++i) {
    for (int j = 0; j < grid.cols; ++j) {
      const cv::Vec2f q = back.at<cv::Vec2f>(i, j);
      valid.at<uint8_t>(i, j) = q[0] >= 0.5f && q[1] >= 0.5f && q[0] < 638.5f && q[1] < 478.5f;
    }
  }
  EXPECT_LE(MaxAbsDiffWhere(ours, expected, valid), 2);
}

// A three-channel image is warped as its three planes one by one.
TEST_F(WarpRectTest, ThreeChannelsAreWarpedAsTheirPlanes) {
  const cv::Rect rect(-7, 5, 301, 203);
  for (const int depth : {CV_8U, CV_16U}) {
    const cv::Mat src = zqtest::RandomMat(240, 320, CV_MAKETYPE(depth, 3), 9 + depth);
    std::vector<cv::Mat> planes;
    cv::split(src, planes);
    for (const int interpolation : {1, 0}) {
      for (const bool camera : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth << " interp " << interpolation
                                          << (camera ? " camera" : " one-matrix"));
        const maptest::StereoCamera& cam = pair_.main;
        auto warp = [&](const cv::Mat& in, cv::Mat& out) {
          return camera
                     ? Mapper::WarpRectBGR(in, cam.k * 0.5, cam.d, cam.h, rect, out, interpolation)
                     : Mapper::WarpRectBGR(in, cam.h, rect, out, interpolation);
        };
        cv::Mat whole;
        ASSERT_TRUE(warp(src, whole));
        std::vector<cv::Mat> out(3);
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(warp(planes[c], out[c]));
        cv::Mat merged;
        cv::merge(out, merged);
        EXPECT_TRUE(zqtest::SameBytes(whole, merged));
      }
    }
  }
}

// The same over every width from 1 to 67 and odd heights, both sample types,
// sources just larger than the rectangle (so that positions reach their last
// row and column) and rectangles starting off the frame.
TEST(WarpRect, ThreeChannelsMatchTheirPlanesOverWidths) {
  const zqtest::ScopedThreadLimit threads(2);
  int64_t written = 0, samples = 0;
  for (const int depth : {CV_8U, CV_16U}) {
    for (const int interpolation : {1, 0}) {
      for (int w = 1; w <= 67; ++w) {
        const int h = 1 + 2 * (w % 6);
        SCOPED_TRACE(::testing::Message()
                     << "depth " << depth << " interp " << interpolation << " " << w << "x" << h);
        const cv::Mat src = zqtest::RandomMat(h + 2, w + 3, CV_MAKETYPE(depth, 3), 77 * w + depth);
        const Geometry g = MakeGeometry(src.cols, src.rows, true, w);
        const cv::Mat k(3, 3, CV_32F, const_cast<float*>(g.k));
        const cv::Mat d(1, 8, CV_32F, const_cast<float*>(g.d));
        const cv::Mat h3 =
            (cv::Mat_<float>(3, 3) << 1.02f, 0.03f, -1.5f, -0.02f, 0.99f, 0.5f, 0, 0, 1);
        const cv::Rect rect(-1, -1, w + 2, h + 2);
        cv::Mat whole(rect.size(), src.type(), cv::Scalar::all(7));
        ASSERT_TRUE(Mapper::WarpRectBGR(src, k, d, h3, rect, whole, interpolation));
        std::vector<cv::Mat> planes, out(3);
        cv::split(src, planes);
        for (int c = 0; c < 3; ++c) {
          out[c] = cv::Mat(rect.size(), CV_MAKETYPE(depth, 1), cv::Scalar::all(7));
          ASSERT_TRUE(Mapper::WarpRectBGR(planes[c], k, d, h3, rect, out[c], interpolation));
        }
        cv::Mat merged;
        cv::merge(out, merged);
        ASSERT_TRUE(zqtest::SameBytes(whole, merged));
        written += cv::countNonZero(whole.reshape(1) != 7);
        samples += static_cast<int64_t>(whole.total()) * 3;
      }
    }
  }
  // Both sampled and untouched pixels in fair numbers.
  EXPECT_GT(written, samples / 3);
  EXPECT_LT(written, samples * 19 / 20);
}

// ---- Destinations, rectangles and types ------------------------------------------------

// fx = fy = 1, cx = cy = 0, no distortion, H the identity: target pixel
// (x, y) samples the source at (x, y) exactly.
struct Identity {
  cv::Mat k = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat d = cv::Mat::zeros(1, 8, CV_32F);
  cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
};

TEST(WarpRect, IdentityCopiesTheSourceExceptTheLastRowAndColumn) {
  const Identity id;
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3}) {
    const cv::Mat src = zqtest::RandomMat(37, 53, type, 21);
    for (const int interpolation : {1, 0, 2, -1}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " interp " << interpolation);
      cv::Mat part;
      ASSERT_TRUE(
          Mapper::WarpRectBGR(src, id.k, id.d, id.h, cv::Rect(0, 0, 52, 36), part, interpolation));
      EXPECT_TRUE(zqtest::SameBytes(part, src(cv::Rect(0, 0, 52, 36))));

      // The whole source into a reused destination: its last column and row
      // are beyond the bilinear bound and keep their values.
      cv::Mat reused(src.size(), type, cv::Scalar::all(99));
      const uchar* buffer = reused.data;
      ASSERT_TRUE(Mapper::WarpRectBGR(src, id.k, id.d, id.h, cv::Rect(0, 0, 53, 37), reused,
                                      interpolation));
      EXPECT_EQ(reused.data, buffer);
      cv::Mat expected(src.size(), type, cv::Scalar::all(99));
      src(cv::Rect(0, 0, 52, 36)).copyTo(expected(cv::Rect(0, 0, 52, 36)));
      EXPECT_TRUE(zqtest::SameBytes(reused, expected));
    }
  }
}

// A destination that had to be allocated holds 0 where no source position
// reaches (as a remap's constant border), instead of whatever the allocator
// left there.
TEST(WarpRect, NewDestinationIsZeroFilledWhereNothingIsWritten) {
  const Identity id;
  for (const int type : {CV_8UC1, CV_8UC3, CV_16UC1}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    const cv::Mat src = zqtest::RandomMat(20, 30, type, 4) + cv::Scalar::all(1);
    // A destination of another size: reallocated, however dirty it was.
    cv::Mat dst(5, 5, type, cv::Scalar::all(200));
    ASSERT_TRUE(Mapper::WarpRectBGR(src, id.k, id.d, id.h, cv::Rect(-3, -2, 40, 30), dst, 1));
    ASSERT_EQ(dst.size(), cv::Size(40, 30));
    cv::Mat expected = cv::Mat::zeros(30, 40, type);
    src(cv::Rect(0, 0, 29, 19)).copyTo(expected(cv::Rect(3, 2, 29, 19)));
    EXPECT_TRUE(zqtest::SameBytes(dst, expected));
  }
}

// Rectangles with an empty height or width, negative corners, one row, and
// heights whose bands end with an empty, short or long last band.
TEST(WarpRect, EveryRowOfTheRectangleIsWarped) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(130, 90, CV_8UC1, 8);
  const cv::Rect rects[] = {{0, 0, 80, 100}, {0, 0, 80, 17},   {3, 7, 60, 1}, {0, 0, 80, 16},
                            {0, 0, 80, 2},   {-2, -3, 40, 30}, {5, 4, 1, 33}, {0, 0, 89, 129}};
  for (const cv::Rect& r : rects) {
    SCOPED_TRACE(::testing::Message() << r);
    cv::Mat dst(r.height, r.width, CV_8UC1, cv::Scalar::all(0));
    ASSERT_TRUE(Mapper::WarpRectBGR(src, id.k, id.d, id.h, r, dst, 1));
    cv::Mat expected(r.height, r.width, CV_8UC1, cv::Scalar::all(0));
    const cv::Rect inside = r & cv::Rect(0, 0, 89, 129);
    src(inside).copyTo(expected(inside - r.tl()));
    EXPECT_TRUE(zqtest::SameBytes(dst, expected));
  }
  for (const cv::Rect& r : {cv::Rect(0, 0, 10, 0), cv::Rect(0, 0, 0, 10)}) {
    for (const int type : {CV_8UC1, CV_8UC3}) {
      SCOPED_TRACE(::testing::Message() << r << " type " << type);
      cv::Mat dst(3, 3, type, cv::Scalar::all(1));
      EXPECT_TRUE(
          Mapper::WarpRectBGR(zqtest::RandomMat(9, 9, type, 1), id.k, id.d, id.h, r, dst, 1));
      EXPECT_TRUE(dst.empty());
    }
  }
}

TEST(WarpRect, UnsupportedTypesAnswerFalseWithTheRectangleSize) {
  const Identity id;
  for (const int type : {CV_32FC1, CV_8UC2, CV_8UC4, CV_16SC1}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    zqtest::ScopedLogCapture logs;
    cv::Mat dst;
    EXPECT_FALSE(Mapper::WarpRectBGR(cv::Mat(10, 10, type, cv::Scalar::all(3)), id.k, id.d, id.h,
                                     cv::Rect(0, 0, 7, 5), dst, 1));
    EXPECT_EQ(dst.size(), cv::Size(7, 5));
    EXPECT_EQ(dst.type(), type);
    EXPECT_EQ(logs.Count("the image format!"), 1u);
    EXPECT_EQ(logs.Records().size(), 1u);
    EXPECT_FALSE(Mapper::WarpRectBGR(cv::Mat(10, 10, type), id.h, cv::Rect(0, 0, 7, 5), dst, 0));
  }
}

TEST(WarpRect, SixteenBitExtremesDoNotOverflow) {
  const cv::Mat src(31, 29, CV_16UC3, cv::Scalar::all(65535));
  cv::Mat k = (cv::Mat_<double>(3, 3) << 30, 0, 14.3, 0, 30, 15.2, 0, 0, 1);
  cv::Mat d = (cv::Mat_<double>(1, 5) << -0.2, 0.05, 0.001, 0.001, 0.0);
  cv::Mat h = (cv::Mat_<double>(3, 3) << 0.9, 0.05, 1.3, -0.04, 0.92, 0.7, 0, 0, 1);
  cv::Mat dst(25, 23, CV_16UC3, cv::Scalar::all(0));
  ASSERT_TRUE(Mapper::WarpRectBGR(src, k, d, h, cv::Rect(2, 2, 23, 25), dst, 1));
  cv::Mat written = dst.reshape(1) != 0;
  ASSERT_GT(cv::countNonZero(written), 0);
  cv::Mat notMax = (dst.reshape(1) != 65535) & written;
  EXPECT_EQ(cv::countNonZero(notMax), 0);
}

// Matrices OpenCV inverts to zero: nothing is written, the result is true.
TEST(WarpRect, SingularMatricesWriteNothing) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(20, 20, CV_8UC3, 2);
  const cv::Mat singular = (cv::Mat_<double>(3, 3) << 1, 2, 3, 2, 4, 6, 0, 0, 1);
  cv::Mat dst(10, 10, CV_8UC3, cv::Scalar::all(42));
  const cv::Mat before = dst.clone();
  EXPECT_TRUE(Mapper::WarpRectBGR(src, id.k, id.d, singular, cv::Rect(0, 0, 10, 10), dst, 1));
  EXPECT_TRUE(zqtest::SameBytes(dst, before));
  EXPECT_TRUE(Mapper::WarpRectBGR(src, singular, id.d, id.h, cv::Rect(0, 0, 10, 10), dst, 1));
  EXPECT_TRUE(zqtest::SameBytes(dst, before));
  EXPECT_TRUE(Mapper::WarpRectBGR(src, singular, cv::Rect(0, 0, 10, 10), dst, 0));
  EXPECT_TRUE(zqtest::SameBytes(dst, before));
}

// K and H are read as 3x3 arrays and D as eight values: other matrices are
// refused, shorter distortion vectors padded with zeros.
TEST(WarpRect, MatrixShapes) {
  const Identity id;
  const cv::Mat src = zqtest::RandomMat(40, 50, CV_8UC1, 6);
  const cv::Rect rect(0, 0, 45, 35);
  zqtest::ScopedLogCapture logs;
  cv::Mat dst;
  EXPECT_FALSE(Mapper::WarpRectBGR(src, cv::Mat::eye(2, 2, CV_32F), id.d, id.h, rect, dst, 1));
  EXPECT_FALSE(Mapper::WarpRectBGR(src, id.k, id.d, cv::Mat::eye(3, 4, CV_32F), rect, dst, 1));
  EXPECT_FALSE(Mapper::WarpRectBGR(src, cv::Mat::eye(2, 3, CV_32F), rect, dst, 1));
  EXPECT_EQ(logs.Records().size(), 3u);

  cv::Mat k = (cv::Mat_<double>(3, 3) << 60, 0, 25, 0, 61, 20, 0, 0, 1);
  cv::Mat d5 = (cv::Mat_<double>(5, 1) << -0.2, 0.03, 0.001, -0.002, 0.01);
  cv::Mat d8 = cv::Mat::zeros(8, 1, CV_64F);
  d5.copyTo(d8.rowRange(0, 5));
  cv::Mat a, b;
  ASSERT_TRUE(Mapper::WarpRectBGR(src, k, d5, id.h, rect, a, 1));
  ASSERT_TRUE(Mapper::WarpRectBGR(src, k, d8, id.h, rect, b, 1));
  EXPECT_TRUE(zqtest::SameBytes(a, b));
}

// Regions of larger images are handled as the images they show; a source
// that is also the destination is read as it was before the call.
TEST(WarpRect, RegionsAndInPlaceWarps) {
  const maptest::StereoCamera cam = [] {
    maptest::StereoPair p;
    EXPECT_TRUE(maptest::LoadStereoPair(&p));
    return p.main;
  }();
  for (const int type : {CV_8UC1, CV_8UC3}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    const cv::Mat big = zqtest::RandomMat(500, 700, type, 17);
    const cv::Mat region = big(cv::Rect(30, 10, 640, 480));
    const cv::Mat plain = region.clone();
    const cv::Rect rect(0, 0, 640, 480);
    cv::Mat expected;
    ASSERT_TRUE(Mapper::WarpRectBGR(plain, cam.k, cam.d, cam.h, rect, expected, 1));

    cv::Mat fromRegion;
    ASSERT_TRUE(Mapper::WarpRectBGR(region, cam.k, cam.d, cam.h, rect, fromRegion, 1));
    EXPECT_TRUE(zqtest::SameBytes(fromRegion, expected));

    // A destination region of the right size is written in place; the rest
    // of its image is untouched.
    cv::Mat canvas(490, 660, type, cv::Scalar::all(0));
    cv::Mat into = canvas(cv::Rect(10, 5, 640, 480));
    const uchar* buffer = into.data;
    ASSERT_TRUE(Mapper::WarpRectBGR(plain, cam.k, cam.d, cam.h, rect, into, 1));
    EXPECT_EQ(into.data, buffer);
    EXPECT_TRUE(zqtest::SameBytes(into, expected));
    cv::Mat rest = canvas.clone();
    rest(cv::Rect(10, 5, 640, 480)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::countNonZero(rest.reshape(1)), 0);

    // One matrix as source and destination, of the same and of another size.
    cv::Mat same = plain.clone();
    ASSERT_TRUE(Mapper::WarpRectBGR(same, cam.k, cam.d, cam.h, rect, same, 1));
    EXPECT_TRUE(zqtest::SameBytes(same, expected));
    cv::Mat other = plain.clone();
    cv::Mat expectedOther;
    const cv::Rect smaller(20, 10, 300, 200);
    ASSERT_TRUE(Mapper::WarpRectBGR(plain, cam.k, cam.d, cam.h, smaller, expectedOther, 1));
    ASSERT_TRUE(Mapper::WarpRectBGR(other, cam.k, cam.d, cam.h, smaller, other, 1));
    EXPECT_TRUE(zqtest::SameBytes(other, expectedOther));
  }
}

// Bands write disjoint rows: any team size gives the same image.
TEST(WarpRect, ThreadCountsGiveTheSameImage) {
#if defined(ZQ_TSAN_BUILD)
  // libgomp is not instrumented: the race detector sees the team's work but
  // not the barriers that order it.
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  maptest::StereoPair pair;
  ASSERT_TRUE(maptest::LoadStereoPair(&pair));
  const cv::Mat src = zqtest::RandomMat(480, 640, CV_8UC3, 23);
  const int before = omp_get_max_threads();
  cv::Mat reference;
  omp_set_num_threads(1);
  Mapper::WarpRectBGR(src, pair.aux.k, pair.aux.d, pair.aux.h, cv::Rect(0, 0, 640, 480), reference,
                      1);
  for (const int threads : {2, 3, 4, 16}) {
    omp_set_num_threads(threads);
    cv::Mat dst;
    Mapper::WarpRectBGR(src, pair.aux.k, pair.aux.d, pair.aux.h, cv::Rect(0, 0, 640, 480), dst, 1);
    EXPECT_TRUE(zqtest::SameBytes(dst, reference)) << threads << " threads";
  }
  omp_set_num_threads(before);
}

}  // namespace
