// Plain-buffer YUV utilities on small fixtures with hand-computed results.

#include "imagehelper/mat_utils.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::MatUtils;

// Priority of the error messages, passed to the log capture so that a text logged at another level
// does not count.
constexpr int kError = 6;
// Fill value for outputs before a call. Bytes that still hold it afterwards were not written,
// which is how the refusal tests show that a buffer was left alone.
constexpr uint8_t kSentinel = 0xEE;

// Layout codes as the plain integers the functions take. The error messages print these numbers,
// so the expected texts below depend on them.
constexpr int kNV12 = 5, kNV21 = 6, kI420 = 7, kYV12 = 8;
constexpr int kYUYV = 9, kYVYU = 10, kUYVY = 11, kVYUY = 12;

using Bytes = std::vector<uint8_t>;

// Joins planes in the given order, which is all a planar frame needs.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds chroma pairs, with the first argument leading in each pair. The second plane must be at
// least as long as the first, because only the first one's length is used.
Bytes Interleave(const Bytes& first, const Bytes& second) {
  Bytes out;
  for (size_t i = 0; i < first.size(); ++i) {
    out.push_back(first[i]);
    out.push_back(second[i]);
  }
  return out;
}

// A 4:2:0 frame of a layout from its planes.
Bytes Frame420(int layout, const Bytes& y, const Bytes& u, const Bytes& v) {
  // NV12 and NV21 differ in which sample leads each pair, I420 and YV12 in which plane comes
  // first. The default stands for YV12.
  switch (layout) {
    case kNV12:
      return Concat({y, Interleave(u, v)});
    case kNV21:
      return Concat({y, Interleave(v, u)});
    case kI420:
      return Concat({y, u, v});
    default:
      return Concat({y, v, u});
  }
}

// ---- i420ToBGR_noCV ----------------------------------------------------------------

TEST(PlainBufferYuvTest, I420ToBgrRefusesOddOrTinySizesAndNullPointers) {
  const Bytes y(64, 100), u(16, 128), v(16, 128);
  // The sizes cover an odd width, an odd height, a height of 1, a zero and a negative number. The
  // buffers are larger than any of these pictures, so a write would show as a changed sentinel.
  const int sizes[][2] = {{3, 2}, {2, 1}, {2, 3}, {0, 2}, {1, 1}, {-2, 2}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    Bytes bgr(64 * 3, kSentinel);
    EXPECT_FALSE(
        MatUtils::i420ToBGR_noCV(y.data(), u.data(), v.data(), s[0], s[1], bgr.data()));
    EXPECT_EQ(bgr, Bytes(64 * 3, kSentinel));
  }
  Bytes bgr(12, kSentinel);
  // One pointer at a time is null while the rest are valid, so each check is reached on its own.
  EXPECT_FALSE(MatUtils::i420ToBGR_noCV(nullptr, u.data(), v.data(), 2, 2, bgr.data()));
  EXPECT_FALSE(MatUtils::i420ToBGR_noCV(y.data(), nullptr, v.data(), 2, 2, bgr.data()));
  EXPECT_FALSE(MatUtils::i420ToBGR_noCV(y.data(), u.data(), nullptr, 2, 2, bgr.data()));
  EXPECT_FALSE(MatUtils::i420ToBGR_noCV(y.data(), u.data(), v.data(), 2, 2, nullptr));
  EXPECT_EQ(bgr, Bytes(12, kSentinel));
}

TEST(PlainBufferYuvTest, I420ToBgrFixedPointValues) {
  // One 2 x 2 block per case: (Y, U, V) -> B, G, R, worked by hand from
  // Y' = 298 (max(Y, 16) - 16), sums clamped to 0..65535, then >> 8.
  struct Case {
    uint8_t y, u, v;
    uint8_t b, g, r;
  };
  // Grey of Y = 100 gives 298 * 84 = 25032, or 97.8 when divided by 256, and the expected value is
  // 98. Y = 0 and Y = 16 both end in black because luma below 16 is lifted to 16 first.
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
      {100, 90, 200, 21, 54, 213}, {100, 128, 128, 98, 98, 98},    {100, 90, 128, 21, 113, 98},
      {16, 0, 128, 0, 50, 0},      {255, 255, 255, 255, 125, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "/" + std::to_string(c.u) + "/" + std::to_string(c.v));
    const Bytes y(4, c.y), u(1, c.u), v(1, c.v);
    Bytes bgr(12, kSentinel);
    ASSERT_TRUE(MatUtils::i420ToBGR_noCV(y.data(), u.data(), v.data(), 2, 2, bgr.data()));
    // The 2 x 2 block has a single chroma sample, so all four pixels must come out the same.
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(bgr[3 * p + 0], c.b);
      EXPECT_EQ(bgr[3 * p + 1], c.g);
      EXPECT_EQ(bgr[3 * p + 2], c.r);
    }
  }
}

TEST(PlainBufferYuvTest, I420ToBgrSharesChromaPer2x2Block) {
  // 4 x 4 luma of 100; chroma 2 x 2: U (90, 128 / 128, 90), V (200, 128 / 128, 128).
  const Bytes y(16, 100), u = {90, 128, 128, 90}, v = {200, 128, 128, 128};
  Bytes bgr(16 * 3, kSentinel);
  ASSERT_TRUE(MatUtils::i420ToBGR_noCV(y.data(), u.data(), v.data(), 4, 4, bgr.data()));
  // Each entry is the colour of one 2 x 2 block. U and V change in different blocks, so exchanged
  // planes or a wrong chroma step would move a colour to the wrong place.
  const uint8_t blocks[2][2][3] = {{{21, 54, 213}, {98, 98, 98}}, {{98, 98, 98}, {21, 113, 98}}};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
      // Halving row and column gives the block: row 3, column 1 belongs to block (1, 0).
      const uint8_t* expected = blocks[row / 2][col / 2];
      const uint8_t* actual = &bgr[(row * 4 + col) * 3];
      EXPECT_EQ(actual[0], expected[0]);
      EXPECT_EQ(actual[1], expected[1]);
      EXPECT_EQ(actual[2], expected[2]);
    }
  }
}

// ---- yuvPixelToRGB and nv21ToBGR ------------------------------------------------------

TEST(PlainBufferYuvTest, PixelToRgbTruncatesAndClamps) {
  struct Case {
    uint8_t y, u, v;
    int r, g, b;
  };
  // This formula takes luma at full range, so grey 128 stays 128, and it cuts fractions off
  // instead of rounding. The input 100/90/200 therefore gives R = 201 here, against 213 from
  // i420ToBGR_noCV.
  const Case cases[] = {
      {128, 128, 128, 128, 128, 128},
      {255, 128, 255, 255, 163, 255},  // R 433.75 clamped; G 163.95 truncated
      {100, 90, 200, 201, 61, 32},     // 201.34, 61.51, 32.40
      {10, 128, 0, 0, 101, 10},        // R -170.16 clamped to 0
      {0, 128, 127, 0, 0, 0},          // R -1.41 -> -1 -> 0, G 0.72 -> 0
      {0, 255, 128, 0, 0, 225},        // B 225.93, G -43.88 -> 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "/" + std::to_string(c.u) + "/" + std::to_string(c.v));
    // The results come back through references. A start value of -1 lies outside the valid range,
    // so a channel that was never assigned is noticed.
    int r = -1, g = -1, b = -1;
    MatUtils::yuvPixelToRGB(c.y, c.u, c.v, r, g, b);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
}

TEST(PlainBufferYuvTest, Nv21ToBgrUniformGrey) {
  // 12 rows hold 8 rows of luma and 4 of chroma. With every byte at 128 chroma is neutral, so the
  // picture must be 128 throughout.
  const cv::Mat src(12, 8, CV_8UC1, cv::Scalar(128));
  const cv::Mat bgr = MatUtils::nv21ToBGR(src);
  ASSERT_EQ(bgr.type(), CV_8UC3);
  ASSERT_EQ(bgr.size(), cv::Size(8, 8));
  // The infinity norm is the largest single difference, so zero means that all pixels match.
  EXPECT_EQ(cv::norm(bgr, cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), cv::NORM_INF), 0.0);
}

TEST(PlainBufferYuvTest, Nv21ToBgrPicksTheChromaPairOfEachPixel) {
  // 2 x 4 frame, luma rows (100 100 50 50 / 100 100 50 50), chroma V0 U0 V1 U1.
  const Bytes frame = {100, 100, 50, 50, 100, 100, 50, 50, 200, 90, 128, 128};
  const cv::Mat src(3, 4, CV_8UC1, const_cast<uint8_t*>(frame.data()));
  const cv::Mat bgr = MatUtils::nv21ToBGR(src);
  ASSERT_EQ(bgr.size(), cv::Size(4, 2));
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Columns 0 and 1 share the pair V = 200, U = 90, columns 2 and 3 the neutral pair.
      // cv::Vec3b holds B, G, R, so (32, 61, 201) is the R, G, B result of yuvPixelToRGB for
      // 100/90/200 in reverse order.
      const cv::Vec3b expected = c < 2 ? cv::Vec3b(32, 61, 201) : cv::Vec3b(50, 50, 50);
      EXPECT_EQ(bgr.at<cv::Vec3b>(r, c), expected);
    }
  }

  // Luma rows 2 and 3 read the second chroma row.
  const Bytes tall = {128, 128, 128, 128, 100, 100, 100, 100, 128, 128, 200, 90};
  // Six rows of 2 bytes hold a picture 4 rows high. Rows 4 and 5 are chroma: a neutral pair first,
  // then V = 200, U = 90.
  const cv::Mat tallSrc(6, 2, CV_8UC1, const_cast<uint8_t*>(tall.data()));
  const cv::Mat tallBgr = MatUtils::nv21ToBGR(tallSrc);
  ASSERT_EQ(tallBgr.size(), cv::Size(2, 4));
  // Row 1 still belongs to the first chroma row. Row 2 below is the first that moves on to the
  // second.
  EXPECT_EQ(tallBgr.at<cv::Vec3b>(1, 1), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(tallBgr.at<cv::Vec3b>(2, 0), cv::Vec3b(32, 61, 201));
  EXPECT_EQ(tallBgr.at<cv::Vec3b>(3, 1), cv::Vec3b(32, 61, 201));
}

TEST(PlainBufferYuvTest, Nv21ToBgrRefusesWhatItCannotRead) {
  // The matrix is 9 columns wide so that a region of 4 columns has gaps between its rows and is
  // not continuous.
  const cv::Mat whole(12, 9, CV_8UC1, cv::Scalar(128));
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(MatUtils::nv21ToBGR(cv::Mat()).empty());
  EXPECT_TRUE(MatUtils::nv21ToBGR(cv::Mat(6, 4, CV_8UC3, cv::Scalar::all(1))).empty());
  EXPECT_TRUE(MatUtils::nv21ToBGR(whole(cv::Rect(0, 0, 4, 6))).empty());  // not continuous
  // Odd width and one chroma row: the last pixel's pair would lie past the end.
  EXPECT_TRUE(MatUtils::nv21ToBGR(cv::Mat(3, 3, CV_8UC1, cv::Scalar(1))).empty());
  // Each of the four refusals logs the same text once, so the count shows that none of them failed
  // silently.
  EXPECT_EQ(logs.Count("nv21ToBGR: invalid input", kError), 4u);
  // An odd width with enough chroma rows is read inside the frame.
  const cv::Mat odd(6, 3, CV_8UC1, cv::Scalar(128));
  EXPECT_EQ(MatUtils::nv21ToBGR(odd).size(), cv::Size(3, 4));
}

// ---- Split, merge and re-layout --------------------------------------------------------

TEST(PlainBufferYuvTest, SplitAndMergeSemiPlanar) {
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 2
  Bytes y(8, kSentinel), uv(4, kSentinel);
  // The first 4 * 2 = 8 bytes are luma and the remaining 4 are chroma pairs. The function is not
  // told which of U and V leads, so the pairs have to keep their order.
  MatUtils::splitYUV420SP(frame.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(y, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(uv, Bytes({9, 10, 11, 12}));
  Bytes merged(12, kSentinel);
  // Merging undoes the split exactly, which works for NV12 and NV21 alike because the chroma bytes
  // are moved as they are.
  MatUtils::mergeYUV420SP(y.data(), uv.data(), 4, 2, merged.data());
  EXPECT_EQ(merged, frame);
}

TEST(PlainBufferYuvTest, MergePlanesPerLayout) {
  const Bytes y = {1, 2, 3, 4, 5, 6, 7, 8}, u = {20, 21}, v = {30, 31};  // 4 x 2
  // Only the chroma part is listed, since luma comes first and unchanged in all four layouts.
  const std::pair<int, Bytes> cases[] = {
      {kNV12, {20, 30, 21, 31}},
      {kNV21, {30, 20, 31, 21}},
      {kI420, {20, 21, 30, 31}},
      {kYV12, {30, 31, 20, 21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Bytes out(12, kSentinel);
    MatUtils::yuvMergePlanes(y.data(), u.data(), v.data(), c.first, 4, 2, out.data());
    EXPECT_EQ(out, Concat({y, c.second}));
  }
  // The START and END lines have priority 3. The level must be set before the call so that they
  // reach the capture.
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  Bytes out(12, kSentinel);
  MatUtils::yuvMergePlanes(y.data(), u.data(), v.data(), kYUYV, 4, 2, out.data());
  // An unknown layout leaves even the luma part unwritten here, unlike yuv420Convert, which fills
  // luma before it looks at the output layout.
  EXPECT_EQ(out, Bytes(12, kSentinel));
  EXPECT_NE(logs.Find("Invalid format 9!", kError), nullptr);
  // START and END mark the refusal too.
  ASSERT_EQ(logs.Records().size(), 3u);
  // The three records are START, the error and END in this order, so a refused call still closes
  // its timing pair.
  EXPECT_EQ(logs.Records()[0].text, "[START YUV Merge TIME]");
  EXPECT_EQ(logs.Records()[0].priority, 3);
  EXPECT_EQ(logs.Records()[2].text, "[END YUV Merge TIME]");
}

TEST(PlainBufferYuvTest, PlanarToSemiPlanar) {
  // 4 x 4: U plane (20 21 22 23), V plane (30 31 32 33).
  Bytes y(16);
  for (int i = 0; i < 16; ++i) y[i] = static_cast<uint8_t>(i);
  const Bytes u = {20, 21, 22, 23}, v = {30, 31, 32, 33};
  Bytes out(24, kSentinel);
  // The temporary frame lives until the end of this statement, so its data pointer is valid for
  // the whole call.
  MatUtils::yuv420PlanarToSemiPlanar(Concat({y, u, v}).data(), 4, 4, out.data());
  EXPECT_EQ(out, Frame420(kNV12, y, u, v));
  // The same walk turns YV12 into NV21.
  MatUtils::yuv420PlanarToSemiPlanar(Frame420(kYV12, y, u, v).data(), 4, 4, out.data());
  EXPECT_EQ(out, Frame420(kNV21, y, u, v));
}

// A packed 4:2:2 frame of the layout from per-pixel Y and per-group U and V
// (one U and V per two pixels of a row).
Bytes Packed422(int layout, const Bytes& y, const Bytes& u, const Bytes& v) {
  // Each pass writes one group of 4 bytes for two pixels that share U and V. Luma must hold two
  // values per chroma entry, so the picture width has to be even.
  Bytes out;
  for (size_t g = 0; g < u.size(); ++g) {
    const uint8_t y0 = y[2 * g], y1 = y[2 * g + 1];
    // Luma comes first in the two layouts that start with Y, and second in the two that start with
    // chroma. Within each kind U and V trade places; the default stands for VYUY.
    switch (layout) {
      case kYUYV:
        out.insert(out.end(), {y0, u[g], y1, v[g]});
        break;
      case kYVYU:
        out.insert(out.end(), {y0, v[g], y1, u[g]});
        break;
      case kUYVY:
        out.insert(out.end(), {u[g], y0, v[g], y1});
        break;
      default:
        out.insert(out.end(), {v[g], y0, u[g], y1});
        break;
    }
  }
  return out;
}

TEST(PlainBufferYuvTest, Yuv422ToYuv420TakesUFromEvenRowsAndVFromOddRows) {
  // 4 x 4: groups of two pixels, U and V per group g (row-major, 2 per row).
  Bytes y(16);
  // Luma, U and V use separate number ranges (100 to 115, 10 to 17, 50 to 57), so a sample in the
  // wrong place can be told at once.
  for (int i = 0; i < 16; ++i) y[i] = static_cast<uint8_t>(100 + i);
  const Bytes u = {10, 11, 12, 13, 14, 15, 16, 17}, v = {50, 51, 52, 53, 54, 55, 56, 57};
  // Chroma row k: U of row 2k, V of row 2k + 1; the rest is dropped.
  const Bytes keptU = {10, 11, 14, 15}, keptV = {52, 53, 56, 57};
  // All 16 combinations of input and output must give the same kept samples. Chroma is picked from
  // alternating rows and not averaged, so the expected values are original ones.
  for (const int in : {kYUYV, kYVYU, kUYVY, kVYUY}) {
    const Bytes packed = Packed422(in, y, u, v);
    for (const int out : {kNV12, kNV21, kI420, kYV12}) {
      SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
      Bytes result(24, kSentinel);
      ASSERT_TRUE(MatUtils::yuv422ToYuv420(packed.data(), in, 4, 4, result.data(), out));
      EXPECT_EQ(result, Frame420(out, y, keptU, keptV));
    }
  }
}

TEST(PlainBufferYuvTest, Yuv422ToYuv420SmallestFrameIntoNv12) {
  // 4 x 2 YUYV: row 0 Y0 U00 Y1 V00 Y2 U01 Y3 V01, row 1 likewise.
  const Bytes packed = {1, 10, 2, 20, 3, 11, 4, 21, 5, 12, 6, 22, 7, 13, 8, 23};
  Bytes out(12, kSentinel);
  ASSERT_TRUE(MatUtils::yuv422ToYuv420(packed.data(), kYUYV, 4, 2, out.data(), kNV12));
  // U comes from row 0 (10 and 11) and V from row 1 (22 and 23). V of row 0 and U of row 1 do not
  // appear in the output.
  EXPECT_EQ(out, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 10, 22, 11, 23}));
}

TEST(PlainBufferYuvTest, Yuv422ToYuv420Refusals) {
  // A 4 x 2 frame in 4:2:2 takes 2 bytes per pixel, 16 in all, while the 4:2:0 output takes 12.
  const Bytes packed(16, 9);
  zqtest::ScopedLogCapture logs;
  Bytes out(12, kSentinel);
  // A refused output layout leaves the luma written.
  EXPECT_FALSE(MatUtils::yuv422ToYuv420(packed.data(), kYUYV, 4, 2, out.data(), 4));
  // The first 8 bytes are the copied luma, and the last 4 still hold the sentinel. Callers must
  // not use the output after a false result, since it may be half filled.
  EXPECT_EQ(out, Concat({Bytes(8, 9), Bytes(4, kSentinel)}));
  EXPECT_NE(logs.Find("Invalid output yuv420 format 4!", kError), nullptr);

  // The first refusal wrote luma, so the buffer is reset. The refusals from here on are found
  // before any write, and one comparison at the end covers them all.
  out.assign(12, kSentinel);
  EXPECT_FALSE(MatUtils::yuv422ToYuv420(packed.data(), kNV12, 4, 2, out.data(), kNV12));
  EXPECT_NE(logs.Find("Invalid input yuv422 format: 5!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv422ToYuv420(nullptr, kYUYV, 4, 2, out.data(), kNV12));
  EXPECT_NE(logs.Find("Null input yuv data!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv422ToYuv420(packed.data(), kYUYV, 0, 2, out.data(), kNV12));
  EXPECT_NE(logs.Find("Invalid input image width/height 0/2!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv422ToYuv420(packed.data(), kYUYV, 4, 2, nullptr, kNV12));
  EXPECT_NE(logs.Find("Null output yuv data!", kError), nullptr);
  EXPECT_EQ(out, Bytes(12, kSentinel));
}

TEST(PlainBufferYuvTest, Yuv420ConvertEveryLayoutPair) {
  Bytes y(16);
  for (int i = 0; i < 16; ++i) y[i] = static_cast<uint8_t>(i * 3);
  const Bytes u = {20, 21, 22, 23}, v = {30, 31, 32, 33};
  // Equal input and output layouts are part of the loop, so the plain copy is held to the same
  // result as the conversions.
  for (const int in : {kNV12, kNV21, kI420, kYV12}) {
    for (const int out : {kNV12, kNV21, kI420, kYV12}) {
      SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
      Bytes result(24, kSentinel);
      ASSERT_TRUE(MatUtils::yuv420Convert(Frame420(in, y, u, v).data(), in, 4, 4,
                                                result.data(), out));
      EXPECT_EQ(result, Frame420(out, y, u, v));
    }
  }
  // NV21 -> I420 -> NV21 reproduces the input.
  const Bytes nv21 = Frame420(kNV21, y, u, v);
  // Both directions only move samples, so nothing is lost on the way and the round trip must be
  // byte exact.
  Bytes i420(24), back(24);
  ASSERT_TRUE(MatUtils::yuv420Convert(nv21.data(), kNV21, 4, 4, i420.data(), kI420));
  ASSERT_TRUE(MatUtils::yuv420Convert(i420.data(), kI420, 4, 4, back.data(), kNV21));
  EXPECT_EQ(back, nv21);
}

TEST(PlainBufferYuvTest, Yuv420ConvertRefusals) {
  const Bytes frame(24, 7);
  Bytes out(24, kSentinel);
  zqtest::ScopedLogCapture logs;
  // A size that is not positive is refused without any message here, whereas yuv422ToYuv420 logs
  // an error for it. The return value is the only sign a caller gets.
  EXPECT_FALSE(MatUtils::yuv420Convert(frame.data(), kNV21, 0, 4, out.data(), kI420));
  EXPECT_FALSE(MatUtils::yuv420Convert(frame.data(), kNV21, 4, -1, out.data(), kI420));
  EXPECT_EQ(logs.Count("", kError), 0u);  // width 0: silent

  // The input layout is checked before luma is copied, so the output stays untouched. Its code is
  // printed in hexadecimal (42 as 0x2a), while the output layout is printed in decimal.
  EXPECT_FALSE(MatUtils::yuv420Convert(frame.data(), 42, 4, 4, out.data(), kI420));
  EXPECT_NE(logs.Find("Invalid input yuv420 format 0x2a!", kError), nullptr);
  EXPECT_EQ(out, Bytes(24, kSentinel));
  // A bad output layout is noticed only after the 16 luma bytes have been written, so this refusal
  // leaves a partly filled buffer.
  EXPECT_FALSE(MatUtils::yuv420Convert(frame.data(), kNV21, 4, 4, out.data(), kYUYV));
  EXPECT_NE(logs.Find("Invalid output yuv420 format 9!", kError), nullptr);
  EXPECT_EQ(out, Concat({Bytes(16, 7), Bytes(8, kSentinel)}));  // luma already written
  EXPECT_FALSE(MatUtils::yuv420Convert(nullptr, kNV21, 4, 4, out.data(), kI420));
  EXPECT_FALSE(MatUtils::yuv420Convert(frame.data(), kNV21, 4, 4, nullptr, kI420));
  EXPECT_EQ(logs.Count("Null input yuv data!", kError), 1u);
  EXPECT_EQ(logs.Count("Null output yuv data!", kError), 1u);

  // Equal layouts copy the frame, whatever the layout.
  const Bytes odd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes copy(12, kSentinel);
  EXPECT_TRUE(MatUtils::yuv420Convert(odd.data(), kYV12, 4, 2, copy.data(), kYV12));
  EXPECT_EQ(copy, odd);
}

// ---- yuv420Resize ----------------------------------------------------------------------

TEST(PlainBufferYuvTest, Yuv420ResizeDownscaleAveragesAreas) {
  // 4 x 4 I420 to 2 x 2: every output sample is the mean of a 2 x 2 block.
  const Bytes y = {10, 20, 50, 70, 30, 40, 90, 110, 0, 0, 200, 200, 4, 8, 200, 200};
  // U averages to (10 + 20 + 30 + 40) / 4 = 25 and V to 404 / 4 = 101. The top-left luma block is
  // (10 + 20 + 30 + 40) / 4 = 25, and the bottom-left one (0 + 0 + 4 + 8) / 4 = 3.
  const Bytes u = {10, 20, 30, 40}, v = {100, 100, 100, 104};
  // One planar and one interleaved layout are used. In the interleaved one U and V must be
  // averaged separately, since mixing neighbouring bytes would blend the two.
  for (const int layout : {kI420, kNV21}) {
    SCOPED_TRACE(layout);
    Bytes out(6, kSentinel);
    ASSERT_TRUE(MatUtils::yuv420Resize(Frame420(layout, y, u, v).data(), layout, 4, 4,
                                             out.data(), 2, 2));
    EXPECT_EQ(out, Frame420(layout, {25, 80, 3, 200}, {25}, {101}));
  }
}

TEST(PlainBufferYuvTest, Yuv420ResizeUpscaleIsBilinear) {
  // 2 x 2 to 4 x 4: columns 0, 200 become 0, 50, 150, 200 (half-pixel centres,
  // replicated border); the single chroma sample is replicated.
  const Bytes y = {0, 200, 0, 200};
  Bytes out(24, kSentinel);
  ASSERT_TRUE(MatUtils::yuv420Resize(Frame420(kNV12, y, {60}, {70}).data(), kNV12, 2, 2,
                                           out.data(), 4, 4));
  Bytes expectedY;
  // Both input rows are equal, so the vertical step changes nothing and all four rows repeat the
  // horizontal result. Output column 1 lies a quarter of the way between the two samples: 200 / 4
  // = 50.
  for (int r = 0; r < 4; ++r) expectedY.insert(expectedY.end(), {0, 50, 150, 200});
  // The 4 x 4 output needs four samples each of U and V, all taken from the only one in the input.
  EXPECT_EQ(out, Frame420(kNV12, expectedY, Bytes(4, 60), Bytes(4, 70)));
}

TEST(PlainBufferYuvTest, Yuv420ResizeChoosesAreaUnlessBothSidesGrow) {
  // Wider but lower (the 1280 x 240 case of 640 x 480, scaled) and narrower
  // but higher use area averaging; both larger bilinear.
  const int inW = 8, inH = 8;
  Bytes y(inW * inH), u(16), v(16);
  // The values jump from pixel to pixel, so averaging and interpolation give clearly different
  // results. On a smooth ramp the two could agree and the test would prove nothing.
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 37) % 251);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(i * 13);
    v[i] = static_cast<uint8_t>(255 - u[i]);
  }
  const Bytes src = Frame420(kI420, y, u, v);
  const cv::Mat yMat(inH, inW, CV_8UC1, y.data());
  // Area averaging is expected as soon as one side shrinks. The last case keeps the width at 8 and
  // grows only the height, and it is bilinear, so an unchanged side does not count as shrinking.
  const struct {
    int w, h, interpolation;
  } cases[] = {{16, 4, cv::INTER_AREA},
               {4, 16, cv::INTER_AREA},
               {6, 6, cv::INTER_AREA},
               {16, 16, cv::INTER_LINEAR},
               {8, 12, cv::INTER_LINEAR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Bytes out(c.w * c.h * 3 / 2, kSentinel);
    ASSERT_TRUE(MatUtils::yuv420Resize(src.data(), kI420, inW, inH, out.data(), c.w, c.h));
    cv::Mat expected, other;
    // OpenCV's result on the luma plane alone is the reference, and luma must match it exactly.
    cv::resize(yMat, expected, cv::Size(c.w, c.h), 0, 0, c.interpolation);
    const int otherInterpolation =
        c.interpolation == cv::INTER_AREA ? cv::INTER_LINEAR : cv::INTER_AREA;
    cv::resize(yMat, other, cv::Size(c.w, c.h), 0, 0, otherInterpolation);
    // Luma lies at the start of the output, so this header covers just the first w * h bytes and
    // leaves chroma out of the comparison.
    const cv::Mat outY(c.h, c.w, CV_8UC1, out.data());
    EXPECT_EQ(cv::norm(outY, expected, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(outY, other, cv::NORM_INF), 0.0);  // the fixture tells them apart
  }
}

TEST(PlainBufferYuvTest, Yuv420ResizeRefusalsAndCopy) {
  const Bytes src(24, 5);
  Bytes out(24, kSentinel);
  zqtest::ScopedLogCapture logs;
  // Each call breaks one argument and keeps the others valid, so the message shows which check
  // refused it.
  EXPECT_FALSE(MatUtils::yuv420Resize(nullptr, kNV21, 4, 4, out.data(), 2, 2));
  EXPECT_NE(logs.Find("Null input yuv data!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv420Resize(src.data(), kNV21, 4, 0, out.data(), 2, 2));
  EXPECT_NE(logs.Find("Invalid input width/height(4/0)!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv420Resize(src.data(), kNV21, 4, 4, nullptr, 2, 2));
  EXPECT_NE(logs.Find("Null output yuv data!", kError), nullptr);
  EXPECT_FALSE(MatUtils::yuv420Resize(src.data(), kNV21, 4, 4, out.data(), -2, 2));
  EXPECT_NE(logs.Find("Invalid output width/height(-2/2)!", kError), nullptr);
  // A layout the chroma split does not know: nothing written.
  EXPECT_FALSE(MatUtils::yuv420Resize(src.data(), kYUYV, 4, 4, out.data(), 2, 2));
  EXPECT_NE(logs.Find("Invalid type: 0x9 !", kError), nullptr);
  // The code 300 is outside the known layouts and is refused like the packed one. The comparison
  // that follows covers all refusals since the start of the test.
  EXPECT_FALSE(MatUtils::yuv420Resize(src.data(), 300, 4, 4, out.data(), 2, 2));
  EXPECT_EQ(out, Bytes(24, kSentinel));

  // With equal sizes the frame is copied without resampling, so the output is identical to the
  // input.
  EXPECT_TRUE(MatUtils::yuv420Resize(src.data(), kNV21, 4, 4, out.data(), 4, 4));
  EXPECT_EQ(out, src);
}

TEST(PlainBufferYuvTest, Yuv420ResizeOddAndThinFramesStayInsideTheBuffers) {
  // Exact-size buffers: the sanitizer build catches any access past them.
  const int sizes[][4] = {{5, 3, 3, 3}, {3, 5, 7, 9}, {4, 1, 2, 1}, {1, 4, 3, 8}, {2, 2, 1, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " -> " + std::to_string(s[2]) +
                 "x" + std::to_string(s[3]));
    // Integer division sets the buffer length: 5 x 3 gives 45 / 2 = 22 bytes. A 1 x 1 output gets
    // a single byte, so there is no room at all for chroma.
    const Bytes src(s[0] * s[1] * 3 / 2, 90);
    Bytes out(s[2] * s[3] * 3 / 2, kSentinel);
    for (const int layout : {kNV12, kI420}) {
      EXPECT_TRUE(
          MatUtils::yuv420Resize(src.data(), layout, s[0], s[1], out.data(), s[2], s[3]));
      // The input is 90 throughout, so averaging and interpolation must both return 90. Luma is
      // the part checked by value.
      for (int i = 0; i < s[2] * s[3]; ++i) EXPECT_EQ(out[i], 90);
    }
  }
}

// ---- dispDataTypeConvert ---------------------------------------------------------------

TEST(PlainBufferYuvTest, DispFloatToU8NormalisesMinMaxAndKeepsTheSource) {
  const std::vector<float> disp = {2.0f, 4.0f, 6.0f, 10.0f};
  // The stretch could be done in place on the input, so a copy is kept to show that the source
  // buffer stays as it was.
  const std::vector<float> original = disp;
  Bytes out(4, kSentinel);
  // The type codes are 0 for 8-bit, 1 for float and 2 for 16-bit samples. The buffers are untyped,
  // so a wrong code would read or write with the wrong element size.
  ASSERT_TRUE(MatUtils::dispDataTypeConvert(disp.data(), 1, 2, 2, out.data(), 0));
  // scale 255 / 8: 2 -> 0, 4 -> 63.75, 6 -> 127.5, 10 -> 255, rounded half to even
  EXPECT_EQ(out, Bytes({0, 64, 128, 255}));
  EXPECT_EQ(disp, original);
}

TEST(PlainBufferYuvTest, DispConversionsBetweenTypes) {
  const std::vector<float> f = {-1.0f, 2.6f, 70000.0f, 3.5f};
  std::vector<uint16_t> u16(4, 0xBEEF);
  ASSERT_TRUE(MatUtils::dispDataTypeConvert(f.data(), 1, 4, 1, u16.data(), 2));
  // Values are rounded and limited, not stretched: -1 becomes 0, 2.6 becomes 3, 70000 becomes
  // 65535, and 3.5 goes to the even neighbour 4.
  EXPECT_EQ(u16, std::vector<uint16_t>({0, 3, 65535, 4}));

  const std::vector<uint16_t> wide = {0, 1, 65535, 300};
  std::vector<float> asFloat(4, -7.0f);
  ASSERT_TRUE(MatUtils::dispDataTypeConvert(wide.data(), 2, 1, 4, asFloat.data(), 1));
  EXPECT_EQ(asFloat, std::vector<float>({0.0f, 1.0f, 65535.0f, 300.0f}));

  const Bytes narrow = {0, 7, 255, 128};
  // Widening from 8 to 16 bits keeps the numbers, so 255 stays 255 and is not scaled up to 65535.
  ASSERT_TRUE(MatUtils::dispDataTypeConvert(narrow.data(), 0, 2, 2, u16.data(), 2));
  EXPECT_EQ(u16, std::vector<uint16_t>({0, 7, 255, 128}));

  const std::vector<uint16_t> depth = {1000, 1500, 3000, 3000};
  Bytes out(4, kSentinel);
  // The stretch also applies to 16-bit input: the range is 3000 - 1000 = 2000, so 1500 becomes 500
  // * 255 / 2000 = 63.75, rounded to 64.
  ASSERT_TRUE(MatUtils::dispDataTypeConvert(depth.data(), 2, 2, 2, out.data(), 0));
  EXPECT_EQ(out, Bytes({0, 64, 255, 255}));
}

TEST(PlainBufferYuvTest, DispRefusals) {
  const std::vector<float> f(4, 1.0f);
  // 16 bytes are enough for four floats, because the first call names float as its output type.
  Bytes out(16, kSentinel);
  zqtest::ScopedProperty level("debug.zq.log.level", "4");
  zqtest::ScopedLogCapture logs;
  // Equal types return false and copy nothing. A caller who treats false as a failure must handle
  // this case on its own, since the output is not filled.
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(f.data(), 1, 2, 2, out.data(), 1));
  EXPECT_NE(logs.Find("Same input and output type, do nothing."), nullptr);
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(f.data(), 3, 2, 2, out.data(), 0));
  EXPECT_NE(logs.Find("Invalid input disp data type: 3!", kError), nullptr);
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(f.data(), 1, 2, 2, out.data(), 5));
  EXPECT_NE(logs.Find("Invalid output disp data type: 5!", kError), nullptr);
  // Null pointers and a zero width are refused as well. The last comparison shows that no call of
  // this test wrote to the output.
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(nullptr, 1, 2, 2, out.data(), 0));
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(f.data(), 1, 2, 2, nullptr, 0));
  EXPECT_FALSE(MatUtils::dispDataTypeConvert(f.data(), 1, 0, 2, out.data(), 0));
  EXPECT_EQ(out, Bytes(16, kSentinel));
}

}  // namespace
