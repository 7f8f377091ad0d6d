// The Q8 (video and full range) and Q20 members against the scalar reference
// of their formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "cvhpc/yuv2rgb_neon.h"
#include "cvhpc/yuv2rgb_reference.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"

namespace {

using zqtest::kSentinel;

// ---- NV12 high precision (Q8 full range, rounded) ----------------------------

// Every pixel of a frame from 2 x 2 up: an odd last column takes the last full
// chroma pair, an odd last row the chroma row of the pair above.
std::vector<uint8_t> ReferenceNv12Hp(const uint8_t* y, const uint8_t* uv, int stride, int width,
                                     int height, int w, int r) {
  // Pre-filled with the sentinel, so a pixel the converter should leave alone is compared as well
  // as the converted ones.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3, kSentinel);
  // Below 2 the clamps w / 2 - 1 and r / 2 - 1 would be -1 and index before the chroma plane. The
  // all-sentinel result matches a refused call.
  if (w < 2 || r < 2) return out;
  for (int row = 0; row < r; ++row) {
    // With r = 5, rows 0 to 4 take chroma rows 0, 0, 1, 1, 1: row 4 is clamped from 2 to 1. The
    // chroma plane has the same stride as the luma.
    const uint8_t* c = uv + static_cast<size_t>(std::min(row / 2, r / 2 - 1)) * stride;
    for (int x = 0; x < w; ++x) {
      // With w = 5, column 4 is clamped from pair 2 to pair 1, so it reads bytes 2 and 3. Byte 5
      // would already lie beyond a tight chroma row.
      const int k = std::min(x / 2, w / 2 - 1);
      yuvref::Q8Full(y[static_cast<size_t>(row) * stride + x], c[2 * k], c[2 * k + 1],
                     &out[(static_cast<size_t>(row) * width + x) * 3]);
    }
  }
  return out;
}

// The parameter picks the entry point, so both entries go through the same sizes and paddings and
// are held to one reference.
class Nv12HighPrecisionTest : public ::testing::TestWithParam<bool> {
 protected:
  // separate: the _y_uv entry with its own UV plane; otherwise one buffer whose
  // chroma plane holds exactly slice / 2 rows, so reading past it is caught.
  void Check(int width, int height, int stride_pad, int slice_pad, uint32_t seed) {
    const bool separate = GetParam();
    // A negative pad means a tight layout that is passed to the converter as 0, so the default is
    // tested too. The buffers and the reference still need the real value, hence the separate
    // pass_stride and pass_slice below.
    const int stride = stride_pad < 0 ? width : width + stride_pad;
    const int slice = slice_pad < 0 ? height : height + slice_pad;
    const size_t luma = static_cast<size_t>(stride) * slice;
    const size_t chroma = static_cast<size_t>(stride) * (slice / 2);
    std::vector<uint8_t> src = zqtest::RandomBytes(separate ? luma : luma + chroma, seed);
    std::vector<uint8_t> uv_plane = zqtest::RandomBytes(separate ? chroma : 0, seed + 1);
    // In one buffer the chroma starts after stride * slice bytes, not width * height. With a
    // padded slice, a converter that ignored it would take its chroma from the wrong place and
    // differ from the reference.
    const uint8_t* uv = separate ? uv_plane.data() : src.data() + luma;
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 3, kSentinel);
    const int pass_stride = stride_pad < 0 ? 0 : stride;
    const int pass_slice = slice_pad < 0 ? 0 : slice;
    const bool ok = separate
                        ? nv12_to_bgr_neon_high_precision_y_uv(dst.data(), src.data(), uv, width,
                                                               height, pass_stride, pass_slice)
                        : nv12_to_bgr_neon_high_precision(dst.data(), src.data(), width, height,
                                                          pass_stride, pass_slice);
    // Too small to hold one chroma sample: refused, nothing written.
    EXPECT_EQ(ok, width >= 2 && height >= 2);
    // The whole destination is compared, so this also checks that a refused size left every byte
    // at the sentinel.
    EXPECT_TRUE(zqtest::SameBytes(
        ReferenceNv12Hp(src.data(), uv, stride, width, height, width, height), dst, width, 3));
  }
};

TEST_P(Nv12HighPrecisionTest, ConvertsEverySizeLikeTheReference) {
  // The limit is a named local so that it lives to the end of the test body; an unnamed temporary
  // would be destroyed at once.
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 11;
  for (const yuvref::SweepSize& s : yuvref::SweepSizes()) {
    // The three pads give a tight row passed as 0, a row one byte longer than the width, and one
    // 16 bytes longer. With the two slice pads that makes six layouts for each size.
    for (int stride_pad : {-1, 1, 16}) {
      for (int slice_pad : {-1, 1}) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " stride pad "
                                          << stride_pad << " slice pad " << slice_pad);
        Check(s.width, s.height, stride_pad, slice_pad, seed++);
        // Stops at the first size that fails, so that one broken kernel does not report every
        // later size too.
        if (HasFailure()) return;
      }
    }
  }
}

// The second frame is odd both ways, with rows of 1281 + 31 = 1312 bytes: column 1280 reuses pair
// 639 and row 720 reuses chroma row 359.
TEST_P(Nv12HighPrecisionTest, ConvertsLargeFrames) {
  const zqtest::ScopedThreadLimit workers(2);
  Check(1920, 1080, -1, -1, 3);
  Check(1281, 721, 31, -1, 4);
}

INSTANTIATE_TEST_SUITE_P(Entries, Nv12HighPrecisionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "y_uv" : "one_buffer");
                         });

// The row step of a region inside a wider frame is honoured: converting a
// 20 x 6 window of a 64-column frame through its stride matches converting a
// tight copy of the window.
TEST(Nv12HighPrecision, HonoursTheRowStepOfAWindow) {
  const zqtest::ScopedThreadLimit workers(2);
  // x0 and y0 must be even, or the window would start in the middle of a chroma pair or between
  // two chroma rows.
  const int stride = 64, rows = 10, x0 = 8, y0 = 2, w = 20, h = 6;
  const std::vector<uint8_t> frame = zqtest::RandomBytes(stride * rows * 3 / 2, 21);
  std::vector<uint8_t> tight;
  for (int r = 0; r < h; ++r)
    tight.insert(tight.end(), frame.begin() + (y0 + r) * stride + x0,
                 frame.begin() + (y0 + r) * stride + x0 + w);
  // The row offset is halved but x0 is not, since a U, V pair takes two bytes for two columns.
  // Here that is 640 + 1 * 64 + 8 = 712.
  const uint8_t* uv_window = frame.data() + stride * rows + (y0 / 2) * stride + x0;
  for (int r = 0; r < h / 2; ++r)
    tight.insert(tight.end(), uv_window + r * stride, uv_window + r * stride + w);
  // No scalar reference is needed here: b comes from the one-buffer entry, which the sweep above
  // compares with the formula, and serves as the expected image for a.
  std::vector<uint8_t> a(w * h * 3, kSentinel), b(w * h * 3, kSentinel);
  EXPECT_TRUE(nv12_to_bgr_neon_high_precision_y_uv(a.data(), frame.data() + y0 * stride + x0,
                                                   uv_window, w, h, stride, h));
  EXPECT_TRUE(nv12_to_bgr_neon_high_precision(b.data(), tight.data(), w, h, 0, 0));
  EXPECT_TRUE(zqtest::SameBytes(b, a, w, 3));
}

// ---- Q8 video range -----------------------------------------------------------

struct Q8VideoMember {
  const char* name;
  // True when a chroma pair is stored V then U, as in NV21; false for U then V, as in NV12.
  bool v_first;
  bool rgb;
  // Called with destination, source, width and height, in that order.
  std::function<bool(uint8_t*, const uint8_t*, int, int)> run;
};

// Converts the first columns pixels of each row and leaves the rest at the sentinel. The caller
// sets columns to what its kernel covers: the even part of the width, or whole blocks of 8 only.
std::vector<uint8_t> ReferenceQ8Video(const std::vector<uint8_t>& src, int width, int height,
                                      bool v_first, bool rgb, int columns) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3, kSentinel);
  const uint8_t* chroma = src.data() + static_cast<size_t>(width) * height;
  // Clearing the low bit drops an odd last row: height 5 converts rows 0 to 3, and height 1
  // converts none.
  for (int row = 0; row < (height & ~1); ++row) {
    const uint8_t* c = chroma + static_cast<size_t>(row / 2) * width;
    for (int x = 0; x < columns; ++x) {
      const int k = x / 2;
      const int u = v_first ? c[2 * k + 1] : c[2 * k];
      const int v = v_first ? c[2 * k] : c[2 * k + 1];
      // The formula writes B, G, R, so it goes through a temporary and the outer two channels are
      // swapped for RGB output.
      uint8_t bgr[3];
      yuvref::Q8Video(src[static_cast<size_t>(row) * width + x], u, v, bgr);
      uint8_t* d = &out[(static_cast<size_t>(row) * width + x) * 3];
      d[0] = rgb ? bgr[2] : bgr[0];
      d[1] = bgr[1];
      d[2] = rgb ? bgr[0] : bgr[2];
    }
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a parameter would be printed as raw bytes.
void PrintTo(const Q8VideoMember& m, std::ostream* os) { *os << m.name; }

class Q8VideoTest : public ::testing::TestWithParam<Q8VideoMember> {};

// Blocks of 8, then the remaining pairs through the same sums; an odd last
// column or row stays unwritten.
TEST_P(Q8VideoTest, MatchesReferenceOverSizeSweep) {
  const zqtest::ScopedThreadLimit workers(2);
  const Q8VideoMember& m = GetParam();
  uint32_t seed = 31;
  std::vector<yuvref::SweepSize> sizes = yuvref::SweepSizes();
  sizes.push_back({1280, 720});
  sizes.push_back({1283, 723});
  for (const yuvref::SweepSize& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    // The chroma has height / 2 rows, rounded down, because an odd last row is not converted:
    // height 3 gets one row.
    const size_t n =
        static_cast<size_t>(s.width) * s.height + static_cast<size_t>(s.width) * (s.height / 2);
    const std::vector<uint8_t> src = zqtest::RandomBytes(n, seed++);
    std::vector<uint8_t> dst(static_cast<size_t>(s.width) * s.height * 3, kSentinel);
    // Success is expected even for a width or height of 1, where nothing is written; the _neon
    // members below refuse such sizes instead.
    EXPECT_TRUE(m.run(dst.data(), src.data(), s.width, s.height));
    const int columns = s.width >= 2 ? (s.width & ~1) : 0;
    EXPECT_TRUE(zqtest::SameBytes(
        ReferenceQ8Video(src, s.width, s.height, m.v_first, m.rgb, columns), dst, s.width, 3));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Members, Q8VideoTest,
                         ::testing::Values(Q8VideoMember{"nv21_to_rgb", true, true, nv21_to_rgb},
                                           Q8VideoMember{"nv12_to_rgb", false, true, nv12_to_rgb},
                                           Q8VideoMember{"nv21_to_bgr", true, false, nv21_to_bgr}),
                         [](const ::testing::TestParamInfo<Q8VideoMember>& info) {
                           return std::string(info.param.name);
                         });

// nv21_to_rgb_neon and its _y_uv twin: whole blocks of 8 only on even sizes
// from 2 x 2; any other size is refused without a write.
TEST(Q8VideoNeon, ConvertsWholeBlocksOrRefuses) {
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 41;
  std::vector<yuvref::SweepSize> sizes = yuvref::SweepSizes();
  sizes.push_back({1282, 722});
  for (const yuvref::SweepSize& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    const int w = s.width, h = s.height;
    const bool valid = w >= 2 && w % 2 == 0 && h >= 2 && h % 2 == 0;
    const std::vector<uint8_t> src =
        zqtest::RandomBytes(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2), seed++);
    // With w = 20, (20 / 8) * 8 = 16 columns are converted and columns 16 to 19 must keep the
    // sentinel although the call returns true.
    const std::vector<uint8_t> expected =
        valid ? ReferenceQ8Video(src, w, h, true, true, (w / 8) * 8)
              : std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, kSentinel);
    std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3, kSentinel), b(a);
    EXPECT_EQ(nv21_to_rgb_neon(a.data(), src.data(), w, h), valid);
    EXPECT_EQ(nv21_to_rgb_neon_y_uv(b.data(), src.data(), src.data() + w * h, w, h), valid);
    EXPECT_TRUE(zqtest::SameBytes(expected, a, w, 3));
    EXPECT_TRUE(zqtest::SameBytes(expected, b, w, 3));
    if (HasFailure()) return;
  }
}

TEST(Q8VideoNeon, RefusesBadArgumentsWithoutWriting) {
  const zqtest::ScopedThreadLimit workers(2);
  struct Case {
    int width, height;
    bool null_dst, null_src;
    bool ok;
  };
  // The null cases use 8 x 4, a size that would otherwise be converted, so only the pointer can
  // cause the refusal.
  const Case cases[] = {
      {6, 4, false, false, true},   // valid, no full block: nothing written
      {5, 4, false, false, false},  // odd width
      {0, 4, false, false, false}, {8, 3, false, false, false}, {8, 0, false, false, false},
      {8, 4, true, false, false},  {8, 4, false, true, false},
  };
  std::vector<uint8_t> src = zqtest::RandomBytes(8 * 4 * 3 / 2, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " null dst " << c.null_dst
                                      << " null src " << c.null_src);
    std::vector<uint8_t> dst(8 * 4 * 3, kSentinel);
    uint8_t* d = c.null_dst ? nullptr : dst.data();
    const uint8_t* s = c.null_src ? nullptr : src.data();
    EXPECT_EQ(nv21_to_rgb_neon(d, s, c.width, c.height), c.ok);
    // The chroma offset 32 is 8 * 4, the luma size of the largest case. With a null source both
    // plane pointers are null.
    EXPECT_EQ(
        nv21_to_rgb_neon_y_uv(d, s, c.null_src ? nullptr : src.data() + 32, c.width, c.height),
        c.ok);
    EXPECT_EQ(dst, std::vector<uint8_t>(8 * 4 * 3, kSentinel));
  }
}

// ---- NV21 to BGRA (Q8 full range, unrounded) -----------------------------------

std::vector<uint8_t> ReferenceBgra(const std::vector<uint8_t>& src, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, kSentinel);
  if (width < 2) return out;
  const uint8_t* chroma = src.data() + static_cast<size_t>(width) * height;
  // Columns before block_end use the block form of G and the others the per-pixel form: width 20
  // splits at 16.
  const int block_end = (width / 8) * 8;
  for (int row = 0; row < height; ++row) {
    // No row is dropped here, unlike the video range members: with height 5, row 4 reads chroma
    // row 2, so the source must hold that third row.
    const uint8_t* c = chroma + static_cast<size_t>(row / 2) * width;
    for (int x = 0; x < width; ++x) {
      int k = x / 2;
      // With width 5, column 4 would use pair 2, whose second byte is past the 5-byte chroma row,
      // so it steps back to pair 1. Width 1 has no pair to step back to and returned above.
      if (width % 2 == 1 && x == width - 1) k -= 1;
      yuvref::Q8Bgra(src[static_cast<size_t>(row) * width + x], c[2 * k + 1], c[2 * k],
                     x < block_end, &out[(static_cast<size_t>(row) * width + x) * 4]);
    }
  }
  return out;
}

TEST(Nv21ToBgra, MatchesReferenceOverSizeSweep) {
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 51;
  std::vector<yuvref::SweepSize> sizes = yuvref::SweepSizes();
  sizes.push_back({1283, 723});
  for (const yuvref::SweepSize& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    // Row y reads chroma row y / 2, so an odd height has (height + 1) / 2 rows.
    const std::vector<uint8_t> src =
        zqtest::RandomBytes(static_cast<size_t>(s.width) * s.height +
                                static_cast<size_t>(s.width) * ((s.height + 1) / 2),
                            seed++);
    std::vector<uint8_t> dst(static_cast<size_t>(s.width) * s.height * 4, kSentinel);
    // The source comes first here, whereas the other converters take the destination first.
    nv21_to_bgra_neon(src.data(), dst.data(), s.width, s.height);
    EXPECT_TRUE(zqtest::SameBytes(ReferenceBgra(src, s.width, s.height), dst, s.width, 4));
    if (HasFailure()) return;
  }
}

// The block and the per-pixel G differ by one when 183 V' + 88 U' is not a
// multiple of 256: V 129 (V' 1), U 128 gives 1 in the blocks and 0 after them.
TEST(Nv21ToBgra, BlockAndTailGreenDifferForInexactSums) {
  const zqtest::ScopedThreadLimit workers(2);
  // Width 10 gives one block, columns 0 to 7, and a tail of columns 8 and 9. The two rows share
  // one chroma row of five pairs, so pixels 0 and 9 differ only in the form used.
  const int w = 10, h = 2;
  std::vector<uint8_t> src(w * h, 0);
  for (int k = 0; k < w / 2; ++k) {
    src.push_back(129);  // V
    src.push_back(128);  // U
  }
  std::vector<uint8_t> dst(w * h * 4, kSentinel);
  nv21_to_bgra_neon(src.data(), dst.data(), w, h);
  EXPECT_EQ(dst[4 * 0 + 1], 0);  // block: clamp(0 + ((-183) >> 8)) = clamp(-1)
  EXPECT_EQ(dst[4 * 9 + 1], 0);  // tail: clamp(0 - (183 >> 8)) = 0
  // With Y 10 the two forms show: 10 + (-1) = 9 in the block, 10 - 0 = 10 after it.
  std::fill(src.begin(), src.begin() + w * h, 10);
  nv21_to_bgra_neon(src.data(), dst.data(), w, h);
  EXPECT_EQ(dst[4 * 0 + 1], 9);
  EXPECT_EQ(dst[4 * 9 + 1], 10);
  EXPECT_EQ(dst[4 * 9 + 3], 255);
}

// ---- Q20 video range ------------------------------------------------------------

std::vector<uint8_t> ReferenceQ20(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                  int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3, kSentinel);
  const int half = width / 2;
  // Counted in chroma samples, so a block spans 16 luma columns. Width 36 has half = 18 and
  // block_end = 16: columns 0 to 31 belong to blocks and 32 to 35 to the tail.
  const int block_end = (half / 8) * 8;
  for (int row = 0; row < (height & ~1); ++row) {
    for (int j = 0; j < half; ++j) {
      // 524288 is half of 1 << 20, which rounds to nearest. The tail adds 128 more, so the two can
      // differ by one only when a sum lies just below a carry into bit 20.
      const int round = j < block_end ? 524288 : 524416;
      const int cu = u[static_cast<size_t>(row / 2) * half + j];
      const int cv = v[static_cast<size_t>(row / 2) * half + j];
      // Both luma columns of a pair share one U and V. An odd last column lies beyond 2 * half and
      // keeps the sentinel.
      for (int x = 2 * j; x <= 2 * j + 1; ++x)
        yuvref::Q20(y[static_cast<size_t>(row) * width + x], cu, cv, round,
                    &out[(static_cast<size_t>(row) * width + x) * 3]);
    }
  }
  return out;
}

TEST(Q20YuvToBgr, MatchesReferenceForEveryStripeMode) {
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 61;
  std::vector<yuvref::SweepSize> sizes = yuvref::SweepSizes();
  sizes.push_back({512, 512});  // mode 0 switches to coarse stripes from here
  // One column narrower than the size above, to run mode 0 on the other side of its switch, with
  // an odd last column as well.
  sizes.push_back({511, 512});
  sizes.push_back({1283, 723});
  for (const yuvref::SweepSize& s : sizes) {
    const size_t luma = static_cast<size_t>(s.width) * s.height;
    // Both chroma dimensions round down, so a width or height of 1 gives empty planes; the call
    // must still return true and write nothing.
    const size_t chroma = static_cast<size_t>(s.width / 2) * (s.height / 2);
    const std::vector<uint8_t> y = zqtest::RandomBytes(luma, seed++);
    const std::vector<uint8_t> u = zqtest::RandomBytes(chroma, seed++);
    const std::vector<uint8_t> v = zqtest::RandomBytes(chroma, seed++);
    const std::vector<uint8_t> expected =
        ReferenceQ20(y.data(), u.data(), v.data(), s.width, s.height);
    // The expected image is computed once for all modes: the stripe mode may change how the work
    // is divided, but not a single output byte.
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " mode " << mode);
      // A fresh destination for each mode, so that pixels left by the previous mode cannot hide
      // rows that this one skipped.
      std::vector<uint8_t> dst(luma * 3, kSentinel);
      EXPECT_TRUE(
          yuv_to_bgr_neon(dst.data(), y.data(), u.data(), v.data(), s.width, s.height, mode, 0, 0));
      EXPECT_TRUE(zqtest::SameBytes(expected, dst, s.width, 3));
    }
    // Checked after the mode loop, so a failing size still reports all three modes before the
    // sweep stops.
    if (HasFailure()) return;
  }
}

}  // namespace
