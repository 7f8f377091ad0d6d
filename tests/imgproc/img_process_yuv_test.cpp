// YUV 4:2:0 and BGR conversions: the fixed-point converter against its plain
// reference and against OpenCV, the double-precision converters, the plane
// moves per format code and the cvtColor wrappers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgproc/img_process.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::ImgProcess;
using zqtest::kSentinel;
using zqtest::MaxAbsDiff;
using zqtest::RandomMat;
using zqtest::SameBytes;

constexpr int kError = 6;
// Tag and priority that the refusal tests pass to the log capture, so a message counts when text,
// priority and tag all match.
constexpr char kTag[] = "zqlog/dc_common";
// The order is relied on: YuvWrappersTest walks this array by index beside arrays listed as NV12,
// NV21, I420, YV12, so 21 pairs with NV12 and 24 with YV12.
constexpr int kCodes[] = {21, 22, 23, 24};

// ---- Plain reference of the 8-bit fixed-point converter ---------------------

uint8_t RefClamp(int x) { return static_cast<uint8_t>(std::min(std::max(x, 0), 65535) >> 8); }

// Scalar model of the converter for tightly packed planes. The outer loops walk chroma samples and
// the inner ones the four pixels sharing each sample, so width and height must be even: with an
// odd side the last row or column of dst would stay unwritten.
void RefFixed(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
              int height) {
  for (int i = 0; i < height / 2; ++i) {
    for (int j = 0; j < width / 2; ++j) {
      const int cu = u[i * (width / 2) + j] - 128;
      const int cv = v[i * (width / 2) + j] - 128;
      // The 128 is half of the 256 that the final shift by 8 divides by, so it turns truncation
      // into rounding. For luma 235 and neutral chroma, 219 x 298 = 65262 would give 254, while
      // 65390 gives 255.
      const int r = 409 * cv + 128;
      const int g = -100 * cu - 208 * cv + 128;
      const int b = 516 * cu + 128;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int row = 2 * i + dy;
          const int col = 2 * j + dx;
          // Luma is limited from below before scaling, so values 0 to 16 all give 0 here and
          // cannot pull the chroma terms further down.
          const int l = std::max(y[row * width + col] - 16, 0) * 298;
          uint8_t* d = dst + (static_cast<size_t>(row) * width + col) * 3;
          // Bytes are stored blue, green, red. The clamp must come before the narrowing to 8 bits:
          // luma 255 with neutral chroma sums to 239 x 298 + 128 = 71350, which is cut to 65535
          // and then shifted to 255.
          d[0] = RefClamp(l + b);
          d[1] = RefClamp(l + g);
          d[2] = RefClamp(l + r);
        }
      }
    }
  }
}

// Three tightly packed planes of one frame.
struct Planes {
  cv::Mat y, u, v;
  // Consecutive seeds are given to the three planes. The halves round down, so a 5 x 3 frame gets
  // chroma of 2 columns and 1 row, which the odd-size test depends on.
  Planes(int width, int height, uint32_t seed)
      : y(RandomMat(height, width, CV_8UC1, seed)),
        u(RandomMat(height / 2, width / 2, CV_8UC1, seed + 1)),
        v(RandomMat(height / 2, width / 2, CV_8UC1, seed + 2)) {}
  // Copies matrix headers, not pixels: the planes share memory with the matrices passed in.
  Planes(cv::Mat yy, cv::Mat uu, cv::Mat vv) : y(yy), u(uu), v(vv) {}
  // The I420 buffer of the planes (h x 3 / 2 rows).
  cv::Mat I420() const {
    cv::Mat buf(y.rows * 3 / 2, y.cols, CV_8UC1);
    // The plain copies need continuous single-channel 8-bit planes, where total() is also the byte
    // count. U follows luma and V follows U, so for 64 x 48 they start at bytes 3072 and 3840.
    std::memcpy(buf.data, y.data, y.total());
    std::memcpy(buf.data + y.total(), u.data, u.total());
    std::memcpy(buf.data + y.total() + u.total(), v.data, v.total());
    return buf;
  }
};

// The output starts uninitialised, so a caller's byte comparison also fails on pixels the
// converter skipped. The check is an EXPECT because a fatal ASSERT cannot be used in a function
// that returns a value.
cv::Mat RunFixed(const Planes& p) {
  cv::Mat out(p.y.size(), CV_8UC3);
  EXPECT_TRUE(
      ImgProcess::YUV420ToBGRFixed(out.data, p.y.data, p.u.data, p.v.data, p.y.cols, p.y.rows));
  return out;
}

cv::Mat RunRef(const Planes& p) {
  cv::Mat out(p.y.size(), CV_8UC3);
  RefFixed(out.data, p.y.data, p.u.data, p.v.data, p.y.cols, p.y.rows);
  return out;
}

// Every (U, V) pair once per 2 x 2 block of a 512 x 512 frame; pass p gives
// the four luma samples of each block the values 4p .. 4p + 3, so 64 passes
// cover every (Y, U, V).
Planes ExhaustivePass(int pass) {
  // A 512 x 512 frame has 256 x 256 chroma samples, exactly one for each of the 65536 (U, V)
  // pairs: U is the chroma column and V the chroma row.
  cv::Mat y(512, 512, CV_8UC1);
  cv::Mat u(256, 256, CV_8UC1);
  cv::Mat v(256, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      u.at<uint8_t>(i, j) = static_cast<uint8_t>(j);
      v.at<uint8_t>(i, j) = static_cast<uint8_t>(i);
      // k numbers the pixels of a block row by row. In pass 0, block (0, 0) holds 0, 1, 2, 3 and
      // block (0, 1) holds 1, 2, 3, 0, so a given luma value does not always sit in the same
      // corner. Pass 63 ends at 4 x 63 + 3 = 255.
      for (int k = 0; k < 4; ++k) {
        // Rotate the four values among the block's pixels with the block.
        const int value = 4 * pass + (k + i + j) % 4;
        y.at<uint8_t>(2 * i + k / 2, 2 * j + k % 2) = static_cast<uint8_t>(value);
      }
    }
  }
  return Planes(y, u, v);
}

// ---- YUV420ToBGRFixed -----------------------------------------------------------

TEST(YuvFixedTest, ReferencePixels) {
  struct Case {
    const char* name;
    int y, u, v;
    int b, g, r;
  };
  const Case cases[] = {
      {"video black", 16, 128, 128, 0, 0, 0},
      {"video white: 298 x 219 + 128 = 65390", 235, 128, 128, 255, 255, 255},
      {"luma below 16 counts as 16", 0, 128, 128, 0, 0, 0},
      {"luma 255 saturates", 255, 128, 128, 255, 255, 255},
      // L = 84 x 298 = 25032; blue 25032 + 516 x 72 + 128 = 62312 -> 243;
      // green 25032 - 7200 + 16224 + 128 = 34184 -> 133; red below 0.
      {"colour", 100, 200, 50, 243, 133, 0},
      // Blue with 516, not 517: 516 x 30 + 128 = 15608 -> 60, where 517 gives 61.
      {"blue factor", 16, 158, 128, 60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One chroma sample with four equal luma samples is the smallest frame the converter accepts,
    // so all four output pixels must be equal.
    const Planes p(cv::Mat(2, 2, CV_8UC1, cv::Scalar(c.y)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(c.u)),
                   cv::Mat(1, 1, CV_8UC1, cv::Scalar(c.v)));
    const cv::Mat out = RunFixed(p);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* px = out.data + 3 * k;
      EXPECT_EQ(px[0], c.b);
      EXPECT_EQ(px[1], c.g);
      EXPECT_EQ(px[2], c.r);
    }
    // Ties the reference itself to the hand-computed values above, which gives the later
    // comparisons against RefFixed their weight.
    EXPECT_TRUE(SameBytes(out, RunRef(p)));
  }
}

TEST(YuvFixedTest, RefusesOddOrTinySizesAndNullPlanesWithoutWriting) {
  // The buffers hold more than the largest case needs, so a conversion that wrongly went ahead
  // would be reported by the checks instead of running off the input.
  std::vector<uint8_t> y(64, 100), u(16, 128), v(16, 128);
  struct Case {
    const char* name;
    int width, height;
    bool nullY, nullU, nullV, nullDst;
  };
  const Case cases[] = {
      {"width 3", 3, 2, false, false, false, false},
      {"width 1", 1, 2, false, false, false, false},
      {"width 0", 0, 2, false, false, false, false},
      {"height 1", 4, 1, false, false, false, false},
      {"height 3", 4, 3, false, false, false, false},
      {"height 0", 4, 0, false, false, false, false},
      {"negative width", -2, 2, false, false, false, false},
      {"null y", 4, 2, true, false, false, false},
      {"null u", 4, 2, false, true, false, false},
      {"null v", 4, 2, false, false, true, false},
      {"null dst", 4, 2, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled anew for each case. The largest frame listed, 4 x 3, would take 36 bytes, so a stray
    // write falls inside these 200 and lowers the sentinel count.
    std::vector<uint8_t> dst(200, kSentinel);
    EXPECT_FALSE(ImgProcess::YUV420ToBGRFixed(
        c.nullDst ? nullptr : dst.data(), c.nullY ? nullptr : y.data(),
        c.nullU ? nullptr : u.data(), c.nullV ? nullptr : v.data(), c.width, c.height));
    EXPECT_EQ(std::count(dst.begin(), dst.end(), kSentinel), 200);
  }
}

TEST(YuvFixedTest, EqualsReferenceForEveryYuvTriple) {
  // 64 passes x 65536 chroma pairs x 4 luma values make 2^24 combinations, each met exactly once.
  for (int pass = 0; pass < 64; ++pass) {
    SCOPED_TRACE(pass);
    const Planes p = ExhaustivePass(pass);
    // Fatal on purpose: the first differing pass ends the test instead of repeating the failure
    // for up to 64 frames.
    ASSERT_TRUE(SameBytes(RunFixed(p), RunRef(p)));
  }
}

TEST(YuvFixedTest, EqualsReferenceOverWidthsAndHeightsWithoutStrayWrites) {
  for (int height : {2, 4, 6, 10, 34}) {
    // Steps through every even width up to 66, so a loop taking 16 or 32 pixels at a time would
    // meet each even remainder, including rows shorter than one block.
    for (int width = 2; width <= 66; width += 2) {
      SCOPED_TRACE(zqtest::SizeText({width, height}));
      // The heights stay below 131, so each size gets its own seed and a failure can be reproduced
      // from the traced size alone.
      const Planes p(width, height, static_cast<uint32_t>(width * 131 + height));
      const size_t bytes = static_cast<size_t>(width) * height * 3;
      // The 64 bytes past the image act as a guard: they must still hold the sentinel after the
      // call, which catches a last block stored beyond the final row.
      std::vector<uint8_t> out(bytes + 64, kSentinel);
      ASSERT_TRUE(
          ImgProcess::YUV420ToBGRFixed(out.data(), p.y.data, p.u.data, p.v.data, width, height));
      std::vector<uint8_t> ref(bytes);
      RefFixed(ref.data(), p.y.data, p.u.data, p.v.data, width, height);
      ASSERT_TRUE(SameBytes(ref, std::vector<uint8_t>(out.begin(), out.begin() + bytes), width, 3));
      EXPECT_EQ(std::count(out.begin() + bytes, out.end(), kSentinel), 64);
    }
  }
}

TEST(YuvFixedTest, LargeFrameEqualsReference) {
  // 1920 x 1080 gives 540 chroma rows, far more than the sweep above, and would show an error that
  // appears only with large offsets or when work is divided over many rows.
  const Planes p(1920, 1080, 77);
  EXPECT_TRUE(SameBytes(RunFixed(p), RunRef(p)));
}

TEST(YuvFixedTest, WithinOneLevelOfOpenCv) {
  double worst = 0.0;
  for (int pass = 0; pass < 64; ++pass) {
    const Planes p = ExhaustivePass(pass);
    cv::Mat expected;
    cv::cvtColor(p.I420(), expected, cv::COLOR_YUV2BGR_I420);
    // Keeps the largest difference over all passes, so the test makes one statement about the
    // whole range. Equality is not expected here, as OpenCV uses its own fixed-point constants.
    worst = std::max(worst, MaxAbsDiff(RunFixed(p), expected));
  }
  EXPECT_LE(worst, 1.0);
}

// ---- Plane front ends -----------------------------------------------------------

TEST(YuvPlanesTest, NeonConverterWithinOneLevelOfOpenCv) {
  // The sizes go from a single chroma sample through a width that is no multiple of 4, 8 or 16 up
  // to a full frame.
  for (const cv::Size size : {cv::Size(2, 2), cv::Size(66, 10), cv::Size(640, 480)}) {
    SCOPED_TRACE(zqtest::SizeText(size));
    const Planes p(size.width, size.height, 9);
    cv::Mat expected;
    cv::cvtColor(p.I420(), expected, cv::COLOR_YUV2BGR_I420);
    const cv::Mat bgr = ImgProcess::YUVPlanesToBGRNeon(p.y, p.u, p.v);
    ASSERT_EQ(bgr.type(), CV_8UC3);
    EXPECT_LE(MaxAbsDiff(bgr, expected), 1.0);
  }
}

TEST(YuvPlanesTest, FixedFrontEndEqualsConverter) {
  const Planes p(64, 48, 21);
  // The front end that takes matrices must give exactly the bytes of the raw-pointer converter on
  // the same planes, with no tolerance.
  EXPECT_TRUE(SameBytes(ImgProcess::YUVPlanesToBGR(p.y, p.u, p.v), RunFixed(p)));
}

TEST(YuvPlanesTest, ViewsIntoLargerPlanesGiveTheSameImage) {
  const Planes p(64, 48, 22);
  // Each view has a row step larger than its width. A front end that handed the data pointer
  // straight to a converter expecting packed rows would read the surrounding bytes from the second
  // row on.
  zqtest::Framed y = zqtest::MakeFramed(48, 64, CV_8UC1);
  zqtest::Framed u = zqtest::MakeFramed(24, 32, CV_8UC1);
  zqtest::Framed v = zqtest::MakeFramed(24, 32, CV_8UC1);
  // copyTo writes into the view because size and type already match. With any other size it would
  // allocate new memory and the view would no longer lie inside the larger matrix.
  p.y.copyTo(y.roi);
  p.u.copyTo(u.roi);
  p.v.copyTo(v.roi);
  EXPECT_TRUE(SameBytes(ImgProcess::YUVPlanesToBGR(y.roi, u.roi, v.roi), RunFixed(p)));
  EXPECT_TRUE(SameBytes(ImgProcess::YUVPlanesToBGRNeon(y.roi, u.roi, v.roi),
                        ImgProcess::YUVPlanesToBGRNeon(p.y, p.u, p.v)));
}

TEST(YuvPlanesTest, OddSidesLeaveZeroWhereNothingIsConverted) {
  const Planes odd(5, 3, 3);  // chroma 1 x 2
  // The fixed converter refuses odd sizes: all zero.
  const cv::Mat fixed = ImgProcess::YUVPlanesToBGR(odd.y, odd.u, odd.v);
  ASSERT_EQ(fixed.size(), cv::Size(5, 3));
  // reshape(1) turns the three channels into one, since countNonZero accepts single-channel
  // matrices only.
  EXPECT_EQ(cv::countNonZero(fixed.reshape(1)), 0);
  // The NEON converter writes whole row and column pairs: the last row and
  // column stay zero.
  const cv::Mat neon = ImgProcess::YUVPlanesToBGRNeon(odd.y, odd.u, odd.v);
  ASSERT_EQ(neon.size(), cv::Size(5, 3));
  EXPECT_EQ(cv::countNonZero(neon.row(2).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(neon.col(4).reshape(1)), 0);
}

TEST(YuvPlanesTest, MismatchedPlanesAreRefused) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const Planes p(16, 8, 4);
  // A 16 x 8 frame needs chroma of 4 rows and 8 columns. This plane is one column short, while the
  // next has the right size but the wrong depth.
  const cv::Mat wrongU(4, 7, CV_8UC1, cv::Scalar(1));
  const cv::Mat wrongType(4, 8, CV_16UC1, cv::Scalar(1));
  EXPECT_TRUE(ImgProcess::YUVPlanesToBGR(p.y, wrongU, p.v).empty());
  EXPECT_TRUE(ImgProcess::YUVPlanesToBGRNeon(p.y, p.u, wrongType).empty());
  EXPECT_TRUE(ImgProcess::YUVPlanesToBGR(cv::Mat(8, 16, CV_8UC3), p.u, p.v).empty());
  // One message per refused call, from both front ends alike: a wrong U size, a wrong V type and a
  // three-channel luma.
  EXPECT_EQ(logs.Count("input planes do not match the format!", kError, kTag), 3u);
}

// ---- RGBToYUVPlanes -------------------------------------------------------------

TEST(RgbToYuvPlanesTest, PureRedAndTheBottomRightChroma) {
  cv::Mat y, u, v;
  // The input order is red, green, blue, so the first channel is the one at 255. The outputs start
  // empty and are allocated by the call.
  ImgProcess::RGBToYUVPlanes(cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 0, 0)), y, u, v);
  ASSERT_EQ(y.size(), cv::Size(2, 2));
  ASSERT_EQ(u.size(), cv::Size(1, 1));
  EXPECT_EQ(cv::countNonZero(y != 81), 0);  // 65.535 + 16 truncated
  EXPECT_EQ(u.at<uint8_t>(0, 0), 90);
  EXPECT_EQ(v.at<uint8_t>(0, 0), 239);

  // Only the bottom-right pixel of the block gives the chroma.
  cv::Mat mixed(2, 2, CV_8UC3, cv::Scalar(0, 255, 0));
  // Three green pixels and one red one: averaging the block, or sampling another corner, would not
  // give the 90 and 239 of pure red. Luma is still taken per pixel, as the last two checks show.
  mixed.at<cv::Vec3b>(1, 1) = cv::Vec3b(255, 0, 0);
  cv::Mat y2, u2, v2;
  ImgProcess::RGBToYUVPlanes(mixed, y2, u2, v2);
  EXPECT_EQ(u2.at<uint8_t>(0, 0), 90);
  EXPECT_EQ(v2.at<uint8_t>(0, 0), 239);
  EXPECT_EQ(y2.at<uint8_t>(1, 1), 81);
  EXPECT_EQ(y2.at<uint8_t>(0, 0), 144);  // 0.504 x 255 + 16 = 144.52
}

TEST(RgbToYuvPlanesTest, WithinOneLevelOfOpenCv) {
  // Luma on random pixels; chroma on 2 x 2 blocks of one colour, since OpenCV
  // takes the block's top-left pixel and this conversion the bottom-right one.
  const cv::Mat noise = RandomMat(240, 320, CV_8UC3, 31);
  cv::Mat blocks;
  // Nearest-neighbour enlargement by exactly 2 repeats each random pixel over one 2 x 2 block, so
  // both sampling positions see the same colour.
  cv::resize(RandomMat(120, 160, CV_8UC3, 32), blocks, cv::Size(320, 240), 0, 0, cv::INTER_NEAREST);
  for (const cv::Mat& rgb : {noise, blocks}) {
    cv::Mat y, u, v;
    ImgProcess::RGBToYUVPlanes(rgb, y, u, v);
    cv::Mat i420;
    cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
    EXPECT_LE(MaxAbsDiff(y, i420.rowRange(0, 240)), 1.0);
    // The list holds copied headers that share pixel data, so comparing data pointers tells which
    // of the two images is being processed.
    if (rgb.data == blocks.data) {
      // OpenCV's I420 matrix is 320 wide, so each of its rows holds two chroma rows of 160. The
      // 120 rows are refolded into 240 rows of 160: U in the first 120 and V in the rest.
      const cv::Mat chroma = i420.rowRange(240, 360).clone().reshape(1, 2 * 120);
      EXPECT_LE(MaxAbsDiff(u, chroma.rowRange(0, 120)), 1.0);
      EXPECT_LE(MaxAbsDiff(v, chroma.rowRange(120, 240)), 1.0);
    }
  }
}

TEST(RgbToYuvPlanesTest, ReusesFittingOutputsAndRefusesTheRest) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const cv::Mat rgb = RandomMat(4, 6, CV_8UC3, 40);
  cv::Mat y(4, 6, CV_8UC1), u(2, 3, CV_8UC1), v(2, 3, CV_8UC1);
  // Remembered to show that an output of fitting size and type is written in place and not
  // reallocated.
  const uint8_t* yData = y.data;
  ImgProcess::RGBToYUVPlanes(rgb, y, u, v);
  EXPECT_EQ(y.data, yData);
  EXPECT_TRUE(logs.Records().empty());

  struct Case {
    const char* name;
    cv::Mat rgb;
    cv::Size ySize, uSize;
  };
  // Sizes are given as width, height: {5, 4} is one column short of the 6 x 4 input, and {2, 2}
  // one column short of its 3 x 2 chroma. {0, 0} stands for outputs that start empty.
  const Case cases[] = {
      {"odd rows", RandomMat(5, 6, CV_8UC3, 1), {0, 0}, {0, 0}},
      {"odd columns", RandomMat(4, 7, CV_8UC3, 1), {0, 0}, {0, 0}},
      {"four channels", RandomMat(4, 6, CV_8UC4, 1), {0, 0}, {0, 0}},
      {"luma output too small", rgb, {5, 4}, {3, 2}},
      {"chroma output too small", rgb, {6, 4}, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.Clear();
    cv::Mat yo, uo, vo;
    if (c.ySize.area() > 0) {
      yo = cv::Mat(c.ySize, CV_8UC1, cv::Scalar(kSentinel));
      uo = cv::Mat(c.uSize, CV_8UC1, cv::Scalar(kSentinel));
      vo = cv::Mat(c.uSize, CV_8UC1, cv::Scalar(kSentinel));
    }
    ImgProcess::RGBToYUVPlanes(c.rgb, yo, uo, vo);
    EXPECT_EQ(logs.Count("RGBToYUVPlanes() - input planes do not match", kError, kTag), 1u);
    // A refusal must leave the outputs as they were: preallocated ones keep every sentinel byte,
    // and empty ones are not allocated.
    if (c.ySize.area() > 0) {
      EXPECT_TRUE(zqtest::AllBytes(yo, kSentinel));
      EXPECT_TRUE(zqtest::AllBytes(uo, kSentinel));
    } else {
      EXPECT_TRUE(yo.empty());
    }
  }
}

// ---- NV12ToRGB ------------------------------------------------------------------

TEST(Nv12ToRgbTest, SmallestBufferAndVideoBlack) {
  // Three rows are two luma rows and one row holding a single U, V pair, so the result has 3 x 2 /
  // 3 = 2 rows. Luma 16 with both chroma bytes at 128 is black in video range.
  cv::Mat yuv(3, 2, CV_8UC1, cv::Scalar(16));
  yuv.at<uint8_t>(2, 0) = 128;
  yuv.at<uint8_t>(2, 1) = 128;
  const cv::Mat rgb = ImgProcess::NV12ToRGB(yuv);
  ASSERT_EQ(rgb.size(), cv::Size(2, 2));
  ASSERT_EQ(rgb.type(), CV_8UC3);
  EXPECT_EQ(cv::countNonZero(rgb.reshape(1)), 0);
}

TEST(Nv12ToRgbTest, WithinOneLevelOfOpenCvForVideoRangeLuma) {
  // Below luma 16 the formula goes on below black where OpenCV clamps the
  // luma first, so the frames keep luma in 16..255.
  cv::Mat yuv = RandomMat(360, 320, CV_8UC1, 50);
  // A view, not a copy: the maximum on the next line writes through it into yuv, so OpenCV and the
  // tested function read the same limited luma. The chroma rows 240 to 359 keep their full random
  // range.
  cv::Mat luma = yuv.rowRange(0, 240);
  cv::max(luma, 16, luma);
  cv::Mat expected;
  cv::cvtColor(yuv, expected, cv::COLOR_YUV2RGB_NV12);
  EXPECT_LE(MaxAbsDiff(ImgProcess::NV12ToRGB(yuv), expected), 1.0);
}

TEST(Nv12ToRgbTest, ShortOrWrongBuffersAreRefused) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  // 2 x 3: one luma row, whose last chroma pair would lie past the buffer.
  EXPECT_TRUE(ImgProcess::NV12ToRGB(cv::Mat(2, 3, CV_8UC1, cv::Scalar(1))).empty());
  EXPECT_TRUE(ImgProcess::NV12ToRGB(cv::Mat(3, 2, CV_16UC1, cv::Scalar(1))).empty());
  // Counted before the single-row call below, whose result is checked but whose logging is not.
  EXPECT_EQ(logs.Count("NV12ToRGB() - input planes do not match", kError, kTag), 2u);
  // A single row has no luma row at all.
  EXPECT_TRUE(ImgProcess::NV12ToRGB(cv::Mat(1, 4, CV_8UC1, cv::Scalar(1))).empty());
  // An odd width with enough rows is converted.
  EXPECT_EQ(ImgProcess::NV12ToRGB(cv::Mat(9, 5, CV_8UC1, cv::Scalar(128))).size(), cv::Size(5, 6));
}

// ---- Plane moves ------------------------------------------------------------------

// Luma h x w and two chroma planes of distinct random bytes.
struct Frame420 {
  // c1 and c2 are the first and second chroma arguments, not fixed as U or V: which is which
  // depends on the format code.
  cv::Mat y, c1, c2;
  Frame420(int w, int h, uint32_t seed)
      : y(RandomMat(h, w, CV_8UC1, seed)),
        c1(RandomMat(h / 2, w / 2, CV_8UC1, seed + 1)),
        c2(RandomMat(h / 2, w / 2, CV_8UC1, seed + 2)) {}
};

// The chroma bytes that MergeYUV must write for `code`.
std::vector<uint8_t> ExpectedChroma(const Frame420& f, int code) {
  const size_t n = f.c1.total();
  std::vector<uint8_t> out(2 * n);
  for (size_t k = 0; k < n; ++k) {
    // Codes 21 and 22 interleave the planes and 23 and 24 store them one after the other; within
    // each pair the order of c1 and c2 is swapped. For a 12 x 8 frame n is 24, so code 23 puts
    // c2[0] at byte 24 and code 22 puts it at byte 1. The default branch stands for 24, the one
    // other code the tests pass.
    switch (code) {
      case 21:
        out[2 * k] = f.c2.data[k];
        out[2 * k + 1] = f.c1.data[k];
        break;
      case 22:
        out[2 * k] = f.c1.data[k];
        out[2 * k + 1] = f.c2.data[k];
        break;
      case 23:
        out[k] = f.c1.data[k];
        out[n + k] = f.c2.data[k];
        break;
      default:
        out[k] = f.c2.data[k];
        out[n + k] = f.c1.data[k];
        break;
    }
  }
  return out;
}

TEST(YuvPlaneMovesTest, MergeLayoutAndSplitRoundTripPerCode) {
  const Frame420 f(12, 8, 60);
  for (int code : kCodes) {
    SCOPED_TRACE(code);
    cv::Mat buf;
    ImgProcess::MergeYUV(f.y, f.c1, f.c2, buf, code);
    ASSERT_EQ(buf.size(), cv::Size(12, 12));
    EXPECT_TRUE(SameBytes(buf.rowRange(0, 8), f.y));
    // The luma takes 12 x 8 = 96 bytes and the two chroma planes 24 each, so the chroma spans
    // bytes 96 to 143.
    const std::vector<uint8_t> chroma(buf.data + 96, buf.data + 144);
    EXPECT_EQ(chroma, ExpectedChroma(f, code));

    cv::Mat y, c1, c2;
    ImgProcess::SplitYUV(buf, y, c1, c2, code);
    EXPECT_TRUE(SameBytes(y, f.y));
    EXPECT_TRUE(SameBytes(c1, f.c1));
    EXPECT_TRUE(SameBytes(c2, f.c2));

    // And the other way round: split, then merge, gives the buffer back.
    const cv::Mat any = RandomMat(12, 12, CV_8UC1, 61);
    // Starting from an arbitrary buffer shows that no byte is lost: a pair of functions that
    // dropped the same part would pass the check above it only if that part were never compared.
    ImgProcess::SplitYUV(any, y, c1, c2, code);
    cv::Mat again;
    ImgProcess::MergeYUV(y, c1, c2, again, code);
    EXPECT_TRUE(SameBytes(again, any));
  }
}

TEST(YuvPlaneMovesTest, MergedBuffersDecodeAlikeInOpenCv) {
  // For the semi-planar codes c1 is V and c2 is U; for the planar ones c1 is U.
  const Frame420 f(32, 16, 62);
  const cv::Mat& u = f.c1;
  const cv::Mat& v = f.c2;
  cv::Mat i420, yv12, nv12, nv21;
  ImgProcess::MergeYUV(f.y, u, v, i420, 23);
  ImgProcess::MergeYUV(f.y, u, v, yv12, 24);
  // The chroma arguments are swapped for the interleaved codes. Code 21 writes its second argument
  // first, so passing V, U yields the U, V pairs of NV12; code 22 writes its first argument first
  // and yields V, U.
  ImgProcess::MergeYUV(f.y, v, u, nv12, 21);
  ImgProcess::MergeYUV(f.y, v, u, nv21, 22);
  cv::Mat expected, got;
  cv::cvtColor(i420, expected, cv::COLOR_YUV2BGR_I420);
  cv::cvtColor(yv12, got, cv::COLOR_YUV2BGR_YV12);
  // All four buffers hold the same samples in different places, so they must decode to identical
  // pixels, not merely close ones.
  EXPECT_TRUE(SameBytes(got, expected));
  cv::cvtColor(nv12, got, cv::COLOR_YUV2BGR_NV12);
  EXPECT_TRUE(SameBytes(got, expected));
  cv::cvtColor(nv21, got, cv::COLOR_YUV2BGR_NV21);
  EXPECT_TRUE(SameBytes(got, expected));
}

TEST(YuvPlaneMovesTest, SplitAndMergeUvRoundTripPerCode) {
  const cv::Mat u = RandomMat(3, 4, CV_8UC1, 70);
  const cv::Mat v = RandomMat(3, 4, CV_8UC1, 71);
  for (int code : kCodes) {
    SCOPED_TRACE(code);
    cv::Mat uv;
    ImgProcess::MergeUV(u, v, uv, code);
    ASSERT_EQ(uv.size(), cv::Size(8, 3));
    const bool planar = code >= 23;
    // The order differs from MergeYUV, where code 21 writes the second chroma argument first. Here
    // the arguments are U and V by name, and U leads for 21 and 23.
    const bool uFirst = code == 21 || code == 23;
    const cv::Mat& first = uFirst ? u : v;
    const cv::Mat& second = uFirst ? v : u;
    // Each plane has 3 x 4 = 12 bytes. In the planar layout the second plane starts at byte 12,
    // which is the middle of the second 8-byte row, so the matrix rows do not line up with the
    // planes.
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(uv.data[planar ? k : 2 * k], first.data[k]);
      EXPECT_EQ(uv.data[planar ? 12 + k : 2 * k + 1], second.data[k]);
    }
    cv::Mat u2, v2;
    ImgProcess::SplitUV(uv, u2, v2, code);
    EXPECT_TRUE(SameBytes(u2, u));
    EXPECT_TRUE(SameBytes(v2, v));
    // Chroma bytes in, the same chroma bytes out.
    const cv::Mat any = RandomMat(3, 8, CV_8UC1, 72);
    ImgProcess::SplitUV(any, u2, v2, code);
    cv::Mat back;
    ImgProcess::MergeUV(u2, v2, back, code);
    EXPECT_TRUE(SameBytes(back, any));
  }
}

TEST(YuvPlaneMovesTest, InvalidCodes) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const Frame420 f(8, 4, 80);
  // MergeYUV and SplitYUV ignore them silently and touch nothing.
  cv::Mat dst(6, 8, CV_8UC1, cv::Scalar(kSentinel));
  // 20 and 25, used in this test, are the nearest values on either side of the valid range 21 to
  // 24.
  ImgProcess::MergeYUV(f.y, f.c1, f.c2, dst, 20);
  EXPECT_TRUE(zqtest::AllBytes(dst, kSentinel));
  cv::Mat y, c1, c2;
  ImgProcess::SplitYUV(dst, y, c1, c2, 25);
  EXPECT_TRUE(y.empty() && c1.empty() && c2.empty());
  EXPECT_TRUE(logs.Records().empty());

  // SplitUV and MergeUV prepare their outputs, then log the code.
  cv::Mat u(2, 4, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat v;
  // u already has the fitting 4 x 2 size and must keep its contents, while v is empty and gets
  // allocated. The new memory has no defined contents, so just its size is checked. Code 25
  // appears in the message as hexadecimal 0x19.
  ImgProcess::SplitUV(RandomMat(2, 8, CV_8UC1, 81), u, v, 25);
  EXPECT_TRUE(zqtest::AllBytes(u, kSentinel));
  EXPECT_EQ(v.size(), cv::Size(4, 2));
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].text, "Invalid format: 0x19 !");
  EXPECT_EQ(logs.Records()[0].priority, kError);
  EXPECT_EQ(logs.Records()[0].tag, kTag);
  cv::Mat uv;
  ImgProcess::MergeUV(f.c1, f.c2, uv, 0x30);
  EXPECT_EQ(uv.size(), cv::Size(8, 2));
  EXPECT_NE(logs.Find("Invalid format: 0x30 !", kError), nullptr);
}

TEST(YuvPlaneMovesTest, OddSizesAndMismatchedPlanesAreRefused) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const Frame420 f(8, 4, 90);
  struct MergeCase {
    const char* name;
    cv::Mat y, c1, c2;
  };
  // Each entry breaks one condition. In the odd cases the chroma planes have the halved size
  // rounded down (7 columns give 3), so the odd side alone is the ground for refusal.
  const MergeCase merges[] = {
      {"odd luma columns", RandomMat(4, 7, CV_8UC1, 1), cv::Mat(2, 3, CV_8UC1),
       cv::Mat(2, 3, CV_8UC1)},
      {"odd luma rows", RandomMat(5, 8, CV_8UC1, 1), cv::Mat(2, 4, CV_8UC1),
       cv::Mat(2, 4, CV_8UC1)},
      {"first chroma plane too small", f.y, cv::Mat(2, 3, CV_8UC1), f.c2},
      {"second chroma plane 16-bit", f.y, f.c1, cv::Mat(2, 4, CV_16UC1)},
      {"luma 16-bit", cv::Mat(4, 8, CV_16UC1), f.c1, f.c2},
  };
  for (const MergeCase& c : merges) {
    for (int code : kCodes) {
      SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
      logs.Clear();
      // Exactly the size a valid 8 x 4 frame needs, so it would not be reallocated, and even a
      // partial write before the check would disturb the sentinel.
      cv::Mat dst(6, 8, CV_8UC1, cv::Scalar(kSentinel));
      ImgProcess::MergeYUV(c.y, c.c1, c.c2, dst, code);
      EXPECT_TRUE(zqtest::AllBytes(dst, kSentinel));
      EXPECT_EQ(logs.Count("MergeYUV() - input planes do not match", kError, kTag), 1u);
    }
  }

  // A whole buffer needs a multiple of 3 rows and an even width.
  for (const cv::Size size : {cv::Size(8, 5), cv::Size(7, 6)}) {
    SCOPED_TRACE(zqtest::SizeText(size));
    logs.Clear();
    const cv::Mat src = RandomMat(size.height, size.width, CV_8UC1, 2);
    cv::Mat y, c1, c2, dst;
    // The same malformed buffer goes through all three functions that take a whole frame. Each
    // must log once and leave its outputs empty, hence the count of 3 below.
    ImgProcess::SplitYUV(src, y, c1, c2, 23);
    ImgProcess::YV12ToNV12(src, dst);
    ImgProcess::YV12ToNV21(src, dst);
    EXPECT_TRUE(y.empty() && c1.empty() && dst.empty());
    EXPECT_EQ(logs.Count("input planes do not match", kError, kTag), 3u);
  }

  logs.Clear();
  cv::Mat u, v, uv;
  ImgProcess::SplitUV(RandomMat(2, 7, CV_8UC1, 3), u, v, 21);
  // The planes have 4 and 3 columns, so they cannot be paired; the SplitUV call before it fails
  // because 7 columns cannot be divided into pairs.
  ImgProcess::MergeUV(f.c1, cv::Mat(2, 3, CV_8UC1), uv, 21);
  EXPECT_TRUE(u.empty() && v.empty() && uv.empty());
  EXPECT_EQ(logs.Count("input planes do not match", kError, kTag), 2u);
}

TEST(YuvPlaneMovesTest, ViewsInAndOut) {
  // Inputs that are views into larger matrices, and an output that is a view
  // of exactly the right size: written in place, nothing around it.
  const Frame420 f(8, 4, 95);
  zqtest::Framed y = zqtest::MakeFramed(4, 8, CV_8UC1);
  f.y.copyTo(y.roi);
  zqtest::Framed out = zqtest::MakeFramed(6, 8, CV_8UC1);
  // A second header on the same memory. Should the function allocate a new matrix, dst would move
  // away from out.roi, which the pointer comparison below detects.
  cv::Mat dst = out.roi;
  ImgProcess::MergeYUV(y.roi, f.c1, f.c2, dst, 21);
  EXPECT_EQ(dst.data, out.roi.data);
  EXPECT_TRUE(zqtest::FrameIntact(out));
  cv::Mat expected;
  ImgProcess::MergeYUV(f.y, f.c1, f.c2, expected, 21);
  EXPECT_TRUE(SameBytes(out.roi, expected));

  cv::Mat ys, c1, c2;
  // Reads the frame back from the view, so splitting has to follow the row step of the larger
  // matrix too.
  ImgProcess::SplitYUV(out.roi, ys, c1, c2, 21);
  EXPECT_TRUE(SameBytes(ys, f.y));
  EXPECT_TRUE(SameBytes(c1, f.c1));
}

TEST(YuvPlaneMovesTest, PlanarToSemiPlanarByteOrder) {
  // 6 x 4: luma 16 bytes, planes of 4 bytes at offsets 16 and 20.
  cv::Mat src(6, 4, CV_8UC1);
  // Each byte holds its own offset, so an output byte names the place it was read from. In the
  // NV12 result the pairs begin 20, 16: the second plane supplies the first byte. NV21 begins 16,
  // 20.
  for (int k = 0; k < 24; ++k) src.data[k] = static_cast<uint8_t>(k);
  cv::Mat nv12, nv21;
  ImgProcess::YV12ToNV12(src, nv12);
  ImgProcess::YV12ToNV21(src, nv21);
  ASSERT_EQ(nv12.size(), src.size());
  const std::vector<uint8_t> lumaBytes(src.data, src.data + 16);
  EXPECT_EQ(std::vector<uint8_t>(nv12.data, nv12.data + 16), lumaBytes);
  EXPECT_EQ(std::vector<uint8_t>(nv12.data + 16, nv12.data + 24),
            (std::vector<uint8_t>{20, 16, 21, 17, 22, 18, 23, 19}));
  EXPECT_EQ(std::vector<uint8_t>(nv21.data + 16, nv21.data + 24),
            (std::vector<uint8_t>{16, 20, 17, 21, 18, 22, 19, 23}));

  // In place gives the same bytes.
  cv::Mat same = src.clone();
  // Source and destination are the same matrix. The interleaved pairs overwrite both planes while
  // they are still needed, so a direct loop would read bytes it had already replaced; matching
  // nv12 rules that out.
  ImgProcess::YV12ToNV12(same, same);
  EXPECT_TRUE(SameBytes(same, nv12));

  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  cv::Mat untouched;
  // An empty matrix has its own message, distinct from the mismatch one, and must leave the
  // destination empty.
  ImgProcess::YV12ToNV12(cv::Mat(), untouched);
  ImgProcess::YV12ToNV21(cv::Mat(), untouched);
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(logs.Count("Null input yuv mat!", kError, kTag), 2u);
}

// ---- cvtColor wrappers ------------------------------------------------------------

TEST(YuvWrappersTest, YuvToBgrIsCvtColorPerCode) {
  // 72 rows are 48 luma rows and 24 rows of chroma, so the decoded image is 64 x 48.
  const cv::Mat buf = RandomMat(72, 64, CV_8UC1, 100);
  // Listed in the order of kCodes, since one index selects from both arrays.
  const int conversions[] = {cv::COLOR_YUV2BGR_NV12, cv::COLOR_YUV2BGR_NV21, cv::COLOR_YUV2BGR_I420,
                             cv::COLOR_YUV2BGR_YV12};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kCodes[i]);
    cv::Mat got, expected;
    EXPECT_EQ(ImgProcess::YUVToBGR(buf, kCodes[i], got), 0);
    cv::cvtColor(buf, expected, conversions[i]);
    EXPECT_TRUE(SameBytes(got, expected));
  }
}

TEST(YuvWrappersTest, BgrToYuvIsCvtColorPerCode) {
  const cv::Mat bgr = RandomMat(48, 64, CV_8UC3, 101);
  cv::Mat yv12, i420;
  cv::cvtColor(bgr, yv12, cv::COLOR_BGR2YUV_YV12);
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  // The semi-planar forms of OpenCV's YV12 (V plane first).
  cv::Mat nv12 = yv12.clone();
  // The clones supply the luma, which is the same in all layouts; the loop below replaces just the
  // chroma bytes.
  cv::Mat nv21 = yv12.clone();
  const size_t luma = 48 * 64;
  const size_t n = luma / 4;
  // luma is 3072 and n is 768, so the V plane starts at 3072 and the U plane at 3840. For k = 0,
  // NV12 bytes 3072 and 3073 come from offsets 3840 and 3072, and NV21 has them the other way
  // round.
  for (size_t k = 0; k < n; ++k) {
    const uint8_t v = yv12.data[luma + k];
    const uint8_t u = yv12.data[luma + n + k];
    nv12.data[luma + 2 * k] = u;
    nv12.data[luma + 2 * k + 1] = v;
    nv21.data[luma + 2 * k] = v;
    nv21.data[luma + 2 * k + 1] = u;
  }
  const cv::Mat expected[] = {nv12, nv21, i420, yv12};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kCodes[i]);
    cv::Mat got;
    EXPECT_EQ(ImgProcess::BGRToYUV(bgr, kCodes[i], got), 0);
    EXPECT_TRUE(SameBytes(got, expected[i]));
    // And back through the other wrapper, as OpenCV would decode it.
    cv::Mat back, reference;
    ASSERT_EQ(ImgProcess::YUVToBGR(got, kCodes[i], back), 0);
    // One reference serves all four codes, because the layouts carry the same samples and differ
    // in their position only.
    cv::cvtColor(i420, reference, cv::COLOR_YUV2BGR_I420);
    EXPECT_TRUE(SameBytes(back, reference));
  }
}

TEST(YuvWrappersTest, InvalidCodeReturnsMinusOne) {
  const zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  cv::Mat dst(2, 2, CV_8UC1, cv::Scalar(kSentinel));
  // Both inputs have a valid shape (6 x 4 is a 4 x 4 frame with chroma), so the code 20 is the one
  // reason to fail. The shared dst must keep its sentinel through both calls.
  EXPECT_EQ(ImgProcess::YUVToBGR(RandomMat(6, 4, CV_8UC1, 1), 20, dst), -1);
  EXPECT_EQ(ImgProcess::BGRToYUV(RandomMat(4, 4, CV_8UC3, 1), 20, dst), -1);
  EXPECT_TRUE(zqtest::AllBytes(dst, kSentinel));
  EXPECT_EQ(logs.Count("Invalid color format!", kError, kTag), 2u);
}

}  // namespace
