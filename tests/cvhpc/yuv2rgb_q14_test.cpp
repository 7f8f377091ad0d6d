// The Q14 full-range members on 4:2:0 frames (NV21, I420, YV12, planar) and
// YUYV, against the scalar reference of their formulas.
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

// Where a member finds its planes.
enum class Layout {
  kNv21Buffer,    // luma, then VU pairs at stride x slice height
  kNv21Separate,  // VU plane given separately, rows stride apart
  kI420Buffer,    // U at stride x slice height, V at 5/4 of it
  kYv12Buffer,    // V first, then U
  kPlanar,        // three pointers, chroma rows stride / 2 apart
};

// Chooses between yuvref::Q14X2 and yuvref::Q14X4 for the vector blocks. Both may give a G one
// below the scalar formula, but for different numbers of chroma pairs, as the counting test
// further down pins.
enum class Formula { kX2, kX4 };

// A source frame with its planes located as the member will locate them.
struct Frame {
  // The plane pointers below point into these vectors. Moving a Frame keeps them valid because the
  // vectors hand over their storage, but a copy would still point into the Frame it was copied
  // from.
  std::vector<uint8_t> buffer;  // luma (and chroma for one-buffer layouts)
  std::vector<uint8_t> plane1;  // separate chroma planes
  std::vector<uint8_t> plane2;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  // Set only for the two interleaved layouts; MakeFrame uses it as the sign that U and V have to
  // be derived from one plane.
  const uint8_t* vu = nullptr;
  int stride = 0;         // effective luma stride
  int chroma_stride = 0;  // distance of chroma rows
  int chroma_step = 1;    // distance of chroma samples within a row

  // Takes a chroma row and a sample number, not luma coordinates. The step of 2 skips the other
  // component when the chroma is interleaved.
  int U(int row, int k) const { return u[row * chroma_stride + k * chroma_step]; }
  int V(int row, int k) const { return v[row * chroma_stride + k * chroma_step]; }
};

// Allocates only what the layout needs for the given stride and slice height, so a member that
// locates a plane wrongly reads other random bytes or leaves the buffer.
Frame MakeFrame(Layout layout, int width, int stride, int slice, uint32_t seed) {
  Frame f;
  f.stride = stride;
  const size_t luma = static_cast<size_t>(stride) * slice;
  // An odd slice height loses its half chroma row: 723 lines give 361 rows.
  const size_t chroma_rows = slice / 2;
  switch (layout) {
    case Layout::kNv21Buffer:
      f.buffer = zqtest::RandomBytes(luma + stride * chroma_rows, seed);
      f.vu = f.buffer.data() + luma;
      break;
    case Layout::kNv21Separate:
      f.buffer = zqtest::RandomBytes(luma, seed);
      f.plane1 = zqtest::RandomBytes(stride * chroma_rows, seed + 1);
      f.vu = f.plane1.data();
      break;
    case Layout::kI420Buffer:
    case Layout::kYv12Buffer: {
      // The second chroma plane starts at five quarters of the luma size. For stride 38 and slice
      // height 6 the luma takes 228 bytes, the second plane starts at 285 and the buffer ends at
      // 285 + 19 * 3 = 342.
      f.buffer = zqtest::RandomBytes((luma * 5) / 4 + (stride >> 1) * chroma_rows, seed);
      const uint8_t* first = f.buffer.data() + luma;
      const uint8_t* second = f.buffer.data() + (luma * 5) / 4;
      // Only the assignment differs between the two layouts: I420 has U in the first plane, YV12
      // has V there.
      f.u = layout == Layout::kI420Buffer ? first : second;
      f.v = layout == Layout::kI420Buffer ? second : first;
      f.chroma_stride = stride >> 1;
      break;
    }
    case Layout::kPlanar: {
      f.buffer = zqtest::RandomBytes(luma, seed);
      // A width of 1 still reads chroma sample 0 of each row pair.
      const size_t n = std::max<size_t>((stride >> 1) * chroma_rows, width == 1 ? 1 : 0);
      // Separate seeds keep the two planes different, so exchanged chroma pointers change the
      // result.
      f.plane1 = zqtest::RandomBytes(n, seed + 1);
      f.plane2 = zqtest::RandomBytes(n, seed + 2);
      f.u = f.plane1.data();
      f.v = f.plane2.data();
      f.chroma_stride = stride >> 1;
      break;
    }
  }
  if (f.vu != nullptr) {
    // Each pair is stored V first, so U lies one byte further, samples are two bytes apart and the
    // rows share the luma stride.
    f.v = f.vu;
    f.u = f.vu + 1;
    f.chroma_stride = stride;
    f.chroma_step = 2;
  }
  // Taken last, when the buffer has its final storage; an earlier pointer would be lost when the
  // vector is assigned.
  f.y = f.buffer.data();
  return f;
}

// The member's block rules: floor(w / 16) vector blocks, tail pairs by the
// scalar formula, optionally the odd last column with the last full pair.
std::vector<uint8_t> Reference420(const Frame& f, Formula formula, bool odd_column, int width,
                                  int height, int w, int r) {
  // Pixels that a member must leave alone keep the sentinel, so the comparison also catches writes
  // to an odd last row or an unhandled odd last column.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3, kSentinel);
  // For w = 1283 this is 80 * 16 = 1280: columns 0 to 1279 follow the vector formula, 1280 and
  // 1281 the scalar one, and 1282 is left to the odd-column rule.
  const int vector_end = (w / 16) * 16;
  // Rows are handled in pairs that share a chroma row. For r = 723 there are 361 pairs, and row
  // 722 stays untouched.
  for (int i = 0; i < r / 2; ++i) {
    for (int row = 2 * i; row <= 2 * i + 1; ++row) {
      for (int x = 0; x < (w & ~1); ++x) {
        const int k = x / 2;
        const int y = f.y[row * f.stride + x];
        uint8_t* d = &out[(static_cast<size_t>(row) * width + x) * 3];
        if (x >= vector_end)
          yuvref::Q14Scalar(y, f.U(i, k), f.V(i, k), d);
        else if (formula == Formula::kX2)
          yuvref::Q14X2(y, f.U(i, k), f.V(i, k), d);
        else
          yuvref::Q14X4(y, f.U(i, k), f.V(i, k), d);
      }
      if (odd_column && (w & 1)) {
        // The odd column reuses the last full pair instead of x / 2. For w = 1283 that is sample
        // 640, where x / 2 would give 641, one past the row when the chroma stride is 641. A width
        // of 1 has no full pair and takes sample 0.
        const int k = w >= 2 ? w / 2 - 1 : 0;
        yuvref::Q14Scalar(f.y[row * f.stride + w - 1], f.U(i, k), f.V(i, k),
                          &out[(static_cast<size_t>(row) * width + w - 1) * 3]);
      }
    }
  }
  return out;
}

using Runner =
    std::function<void(uint8_t* dst, const Frame& f, int width, int height, int stride, int slice)>;

struct Member420 {
  const char* name;
  Layout layout;
  Formula formula;
  // True when the member also converts the last column of an odd width; otherwise that column is
  // expected to keep the sentinel.
  bool odd_column;
  bool zero_means_size;  // a stride or slice height of 0 stands for the size
  // Adapts the member's own argument order to one signature, so that Check can treat all of them
  // alike.
  Runner run;
};

// The table ties each member to its layout, vector formula and edge rules. A new member needs
// these to match its real behaviour, since the expected image is built from them alone.
std::vector<Member420> Members420() {
  return {
      {"nv21_to_bgr_neon", Layout::kNv21Buffer, Formula::kX2, false, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         EXPECT_TRUE(nv21_to_bgr_neon(d, f.y, w, h, s, sh));
       }},
      {"nv21_to_bgr_neon_s16", Layout::kNv21Buffer, Formula::kX2, false, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         EXPECT_TRUE(nv21_to_bgr_neon_s16(d, f.y, w, h, s, sh));
       }},
      {"nv21_to_bgr_neon_s16_y_uv", Layout::kNv21Separate, Formula::kX2, false, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         EXPECT_TRUE(nv21_to_bgr_neon_s16_y_uv(d, f.y, f.vu, w, h, s, sh));
       }},
      {"i420_to_bgr_neon", Layout::kI420Buffer, Formula::kX4, false, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         i420_to_bgr_neon(f.y, d, w, h, s, sh);
       }},
      {"yv12_to_bgr_neon", Layout::kYv12Buffer, Formula::kX4, false, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         yv12_to_bgr_neon(f.y, d, w, h, s, sh);
       }},
      {"yuv420_2_bgr_neon", Layout::kPlanar, Formula::kX4, false, false,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         // Stride and slice height come before width and height here, the reverse of the other
         // members; they are all integers, so a mix-up would compile.
         yuv420_2_bgr_neon(f.y, f.u, f.v, d, s, sh, w, h);
       }},
      {"yuv_to_bgr_neon_s16", Layout::kPlanar, Formula::kX2, true, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         EXPECT_TRUE(yuv_to_bgr_neon_s16(d, f.y, f.u, f.v, w, h, s, sh));
       }},
      {"yuv_to_bgr_neon_s16_serial", Layout::kPlanar, Formula::kX2, true, true,
       [](uint8_t* d, const Frame& f, int w, int h, int s, int sh) {
         EXPECT_TRUE(yuv_to_bgr_neon_s16_serial(d, f.y, f.u, f.v, w, h, s, sh));
       }},
  };
}

void PrintTo(const Member420& m, std::ostream* os) { *os << m.name; }

class Q14Frame420Test : public ::testing::TestWithParam<Member420> {
 protected:
  // Converts one frame; stride_pad / slice_pad < 0 pass 0 (or the size itself
  // for the members without zero defaults).
  void Check(int width, int height, int stride_pad, int slice_pad, uint32_t seed) {
    const Member420& m = GetParam();
    const int stride = stride_pad < 0 ? width : width + stride_pad;
    const int slice = slice_pad < 0 ? height : height + slice_pad;
    // The member gets 0 while the frame is built with the real size, so the test fails if the
    // member does not replace 0 by the width or height. A member without that default gets the
    // size itself.
    const int pass_stride = stride_pad < 0 && m.zero_means_size ? 0 : stride;
    const int pass_slice = slice_pad < 0 && m.zero_means_size ? 0 : slice;
    const Frame f = MakeFrame(m.layout, width, stride, slice, seed);
    // The destination rows are width pixels apart whatever the source stride is, so padding in the
    // source must not show up in the output.
    std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 3, kSentinel);
    m.run(dst.data(), f, width, height, pass_stride, pass_slice);
    const std::vector<uint8_t> expected =
        Reference420(f, m.formula, m.odd_column, width, height, width, height);
    EXPECT_TRUE(zqtest::SameBytes(expected, dst, width, 3));
  }
};

TEST_P(Q14Frame420Test, MatchesReferenceOverSizeSweep) {
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 1;
  for (const yuvref::SweepSize& s : yuvref::SweepSizes()) {
    // The negative pad asks for the default, 3 turns an even width into an odd stride, and 16 adds
    // one block width. Together with the two slice pads this makes six frames for each size.
    for (int stride_pad : {-1, 3, 16}) {
      for (int slice_pad : {-1, 1}) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " stride pad "
                                          << stride_pad << " slice pad " << slice_pad);
        Check(s.width, s.height, stride_pad, slice_pad, seed++);
        // Stops at the first failing size, which keeps the log short; the trace above names the
        // size and the pads.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_P(Q14Frame420Test, MatchesReferenceOnLargeFrames) {
  const zqtest::ScopedThreadLimit workers(2);
  {
    SCOPED_TRACE("1920x1080, stride and slice height 0");
    // 1920 is 120 blocks of 16 and 1080 is even, so neither a tail nor an odd edge occurs here.
    Check(1920, 1080, -1, -1, 7);
  }
  {
    SCOPED_TRACE("1283x723, stride 1300, slice height 730");
    // This size has a tail of three columns and an odd last row, and its stride and slice height
    // differ from the width and height.
    Check(1283, 723, 17, 7, 8);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, Q14Frame420Test, ::testing::ValuesIn(Members420()),
                         [](const ::testing::TestParamInfo<Member420>& info) {
                           // Test names may hold only letters, digits and underscores, which the
                           // member names satisfy, and they must be unique within the suite.
                           return std::string(info.param.name);
                         });

// A 512 x 512 frame whose 2 x 2 blocks hold every (U, V) pair once, with a luma
// that keeps G away from the clamp; only vector blocks run (512 = 32 x 16).
struct AllPairsFrame {
  static constexpr int kSize = 512;
  std::vector<uint8_t> y, u, v;  // planes: luma, and 256 x 256 chroma

  AllPairsFrame() : y(kSize * kSize), u(256 * 256), v(256 * 256) {
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 256; ++k) {
        // U is constant along a chroma row and V runs through its values, so block (i, k) stands
        // for U = i and V = k.
        u[i * 256 + k] = static_cast<uint8_t>(i);
        v[i * 256 + k] = static_cast<uint8_t>(k);
        // The chroma share of G in Q14, where 8192 is one half for rounding. Luma is set to 128
        // minus it, which brings G back to about 128. At U = V = 255 the share is -135, luma
        // clamps from 263 to 255, and G still ends at 120.
        const int g = (-5661 * (i - 128) - 11746 * (k - 128) + 8192) >> 14;
        const uint8_t luma = yuvref::Clamp(128 - g);
        // All four pixels of the block get the same luma, so it does not matter which of them is
        // compared later.
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 2; ++c) y[(2 * i + r) * kSize + 2 * k + c] = luma;
      }
    }
  }
  std::vector<uint8_t> Nv21() const {
    std::vector<uint8_t> f(y);
    for (int n = 0; n < 256 * 256; ++n) {
      f.push_back(v[n]);
      f.push_back(u[n]);
    }
    return f;
  }
  std::vector<uint8_t> I420() const {
    std::vector<uint8_t> f(y);
    f.insert(f.end(), u.begin(), u.end());
    f.insert(f.end(), v.begin(), v.end());
    return f;
  }
  // Only the even luma rows are taken. YUYV carries chroma on each row, so 256 rows of 512 pixels
  // already hold all pairs.
  std::vector<uint8_t> Yuyv() const {  // one row per chroma row: 256 rows
    std::vector<uint8_t> f;
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 256; ++k) {
        f.push_back(y[(2 * i) * kSize + 2 * k]);
        f.push_back(u[i * 256 + k]);
        f.push_back(y[(2 * i) * kSize + 2 * k + 1]);
        f.push_back(v[i * 256 + k]);
      }
    }
    return f;
  }
};

struct GCountCase {
  const char* name;
  // An exact count, not a limit: a changed rounding in the vector code fails the test even if it
  // comes closer to the scalar result.
  int expected_g_one_less;
  int rows;  // output rows holding each pair once per row step
  // Distance between output rows with different U: 2 for the 4:2:0 members, whose chroma row
  // covers two lines, and 1 for YUYV.
  int row_step;
  std::function<void(const AllPairsFrame&, uint8_t*)> run;
};

void PrintTo(const GCountCase& c, std::ostream* os) { *os << c.name; }

class Q14GDifferenceTest : public ::testing::TestWithParam<GCountCase> {};

// B and R always match the scalar formula; G matches or is one less, for a
// fixed number of the 65536 (U, V) pairs.
TEST_P(Q14GDifferenceTest, VectorGIsOneLessForStatedPairCount) {
  const zqtest::ScopedThreadLimit workers(2);
  const GCountCase& c = GetParam();
  const AllPairsFrame frame;
  std::vector<uint8_t> dst(static_cast<size_t>(AllPairsFrame::kSize) * c.rows * 3, kSentinel);
  c.run(frame, dst.data());
  int one_less = 0, other = 0, br_mismatch = 0;
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 256; ++k) {
      // Chroma row i lands in output row 2i or i, depending on the step; the column is 2k in both
      // cases, the left pixel of the pair.
      const int row = i * c.row_step;
      const uint8_t* d = &dst[(static_cast<size_t>(row) * AllPairsFrame::kSize + 2 * k) * 3];
      uint8_t s[3];
      // The indices themselves are the chroma values, i for U and k for V, so the frame's chroma
      // planes need not be read back.
      yuvref::Q14Scalar(frame.y[(2 * i) * AllPairsFrame::kSize + 2 * k], i, k, s);
      if (d[0] != s[0] || d[2] != s[2]) ++br_mismatch;
      // Adding one to the vector result avoids a negative difference. Equal values count nowhere,
      // and each remaining difference goes to other, which must stay at zero.
      if (d[1] + 1 == s[1])
        ++one_less;
      else if (d[1] != s[1])
        ++other;
    }
  }
  EXPECT_EQ(one_less, c.expected_g_one_less);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(br_mismatch, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, Q14GDifferenceTest,
    ::testing::Values(GCountCase{"nv21_x2", 16257, 512, 2,
                                 [](const AllPairsFrame& f, uint8_t* d) {
                                   const std::vector<uint8_t> src = f.Nv21();
                                   nv21_to_bgr_neon(d, src.data(), 512, 512, 0, 0);
                                 }},
                      GCountCase{"planar_s16_x2", 16257, 512, 2,
                                 [](const AllPairsFrame& f, uint8_t* d) {
                                   yuv_to_bgr_neon_s16(d, f.y.data(), f.u.data(), f.v.data(), 512,
                                                       512, 0, 0);
                                 }},
                      GCountCase{"yuyv_x2", 16257, 256, 1,
                                 [](const AllPairsFrame& f, uint8_t* d) {
                                   const std::vector<uint8_t> src = f.Yuyv();
                                   // The height is 256 because the YUYV frame has one row for each
                                   // chroma row, matching the 256 rows and the step of 1 in this
                                   // case.
                                   yuyv_to_bgr_neon_high_precision(d, src.data(), 512, 256, 0, 0);
                                 }},
                      GCountCase{"i420_x4", 8129, 512, 2,
                                 [](const AllPairsFrame& f, uint8_t* d) {
                                   const std::vector<uint8_t> src = f.I420();
                                   i420_to_bgr_neon(src.data(), d, 512, 512, 0, 0);
                                 }}),
    [](const ::testing::TestParamInfo<GCountCase>& info) { return std::string(info.param.name); });

// Absolute values (not only agreement with the reference): white stays white and
// Y 0, U 255, V 128 gives B 226, in the vector blocks and in the tail (width 24).
TEST(Q14Values, WhiteAndSaturatedBlueInBlocksAndTail) {
  const zqtest::ScopedThreadLimit workers(2);
  struct Input {
    uint8_t y, u, v;
    uint8_t b, g, r;
  };
  // For U = 255 the blue share is 29147 * 127 / 16384 = 225.93, which rounds to 226. The green
  // share is about -44 and clamps to 0 on black luma, and V = 128 adds nothing to red.
  for (const Input& in : {Input{255, 128, 128, 255, 255, 255}, Input{0, 255, 128, 226, 0, 0}}) {
    // 24 columns make one block of 16 and a tail of 8, and two rows need a single chroma row of 12
    // samples.
    const int w = 24, h = 2;
    std::vector<uint8_t> nv21(w * h, in.y), i420(w * h, in.y);
    for (int k = 0; k < w / 2; ++k) {
      nv21.push_back(in.v);
      nv21.push_back(in.u);
    }
    i420.insert(i420.end(), w / 2, in.u);
    i420.insert(i420.end(), w / 2, in.v);
    std::vector<uint8_t> a(w * h * 3, kSentinel), b(w * h * 3, kSentinel);
    nv21_to_bgr_neon(a.data(), nv21.data(), w, h, 0, 0);
    i420_to_bgr_neon(i420.data(), b.data(), w, h, 0, 0);
    for (int p = 0; p < w * h; ++p) {
      SCOPED_TRACE(::testing::Message()
                   << "Y " << int(in.y) << " U " << int(in.u) << " pixel " << p);
      for (const std::vector<uint8_t>* out : {&a, &b}) {
        EXPECT_EQ((*out)[3 * p + 0], in.b);
        EXPECT_EQ((*out)[3 * p + 1], in.g);
        EXPECT_EQ((*out)[3 * p + 2], in.r);
      }
    }
  }
}

// The same frame as I420 and, with the planes exchanged, as YV12.
TEST(Q14Values, I420AndYv12WithExchangedPlanesAgree) {
  const zqtest::ScopedThreadLimit workers(2);
  const int w = 38, h = 6;
  // The luma takes 38 * 6 = 228 bytes and each chroma plane 19 * 3 = 57, so U starts at 228 and V
  // at 285 of 342 bytes.
  const std::vector<uint8_t> i420 = zqtest::RandomBytes(w * h * 3 / 2, 99);
  std::vector<uint8_t> yv12(i420.begin(), i420.begin() + w * h);
  // Appends the V plane first and then U, which turns the I420 frame into YV12. Both calls must
  // then give the same image, including the six tail columns after two blocks.
  yv12.insert(yv12.end(), i420.begin() + w * h * 5 / 4, i420.end());
  yv12.insert(yv12.end(), i420.begin() + w * h, i420.begin() + w * h * 5 / 4);
  std::vector<uint8_t> a(w * h * 3, kSentinel), b(w * h * 3, kSentinel);
  i420_to_bgr_neon(i420.data(), a.data(), w, h, 0, 0);
  yv12_to_bgr_neon(yv12.data(), b.data(), w, h, 0, 0);
  EXPECT_TRUE(zqtest::SameBytes(a, b, w, 3));
}

// yuv420_2_bgr_neon takes a stride or slice height of 0 as it is.
TEST(Q14Values, PlanarWithoutDefaultsConvertsNothingForZeroStride) {
  const zqtest::ScopedThreadLimit workers(2);
  const int w = 32, h = 4;
  // The same random plane serves as U and V because no pixel should be converted, so its content
  // does not matter.
  const std::vector<uint8_t> y = zqtest::RandomBytes(w * h, 1), u = zqtest::RandomBytes(64, 2);
  for (const auto& sizes : {std::pair<int, int>{0, h}, std::pair<int, int>{w, 0}}) {
    std::vector<uint8_t> dst(w * h * 3, kSentinel);
    yuv420_2_bgr_neon(y.data(), u.data(), u.data(), dst.data(), sizes.first, sizes.second, w, h);
    // The whole output must still hold the sentinel, which shows that zero was not replaced by the
    // width or height.
    EXPECT_EQ(dst, std::vector<uint8_t>(w * h * 3, kSentinel));
  }
}

// ---- YUYV -------------------------------------------------------------------

// Pixel x of a YUYV row: vector blocks while x + 16 <= w, then the scalar rule.
std::vector<uint8_t> ReferenceYuyv(const std::vector<uint8_t>& src, int width, int height, int w,
                                   int r) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3, kSentinel);
  // A limited width below 2 has no complete pair, so the expected output stays entirely at the
  // sentinel.
  if (w < 2) return out;
  const int vector_end = (w / 16) * 16;
  for (int row = 0; row < r; ++row) {
    // Source rows are packed at the limited width w, whereas output rows stay width pixels apart.
    // A narrower stride therefore moves the start of each source row after the first.
    const uint8_t* s = &src[static_cast<size_t>(row) * 2 * w];
    for (int x = 0; x < w; ++x) {
      uint8_t* d = &out[(static_cast<size_t>(row) * width + x) * 3];
      if (x < vector_end) {
        // Pair p takes four bytes. For x = 5 the luma is s[10], p is 2, U is s[9] and V is s[11].
        const int p = x / 2;
        yuvref::Q14X2(s[2 * x], s[4 * p + 1], s[4 * p + 3], d);
        continue;
      }
      int u, v;
      if (x % 2 == 0) {
        u = s[2 * x + 1];
        // In an odd row the last pixel has its own U but no V behind it, so the V of the previous
        // pair is used. For w = 17 and x = 16 the row ends at byte 33: U is s[33] and V is s[31].
        v = (w % 2 == 1 && x == w - 1) ? s[2 * x - 1] : s[2 * x + 3];
      } else {
        u = s[2 * x - 1];
        v = s[2 * x + 1];
      }
      yuvref::Q14Scalar(s[2 * x], u, v, d);
    }
  }
  return out;
}

TEST(Q14Yuyv, MatchesReferenceOverSizeSweep) {
  const zqtest::ScopedThreadLimit workers(2);
  uint32_t seed = 5;
  std::vector<yuvref::SweepSize> sizes = yuvref::SweepSizes();
  sizes.push_back({1283, 723});
  for (const yuvref::SweepSize& s : sizes) {
    // The stride limits the width only: 0 (the width), wider, or narrower.
    for (int stride : {0, s.width + 5, s.width - 1}) {
      if (stride < 0) continue;
      for (int slice : {0, s.height + 2, s.height - 1}) {
        if (slice < 0) continue;
        SCOPED_TRACE(::testing::Message()
                     << s.width << "x" << s.height << " stride " << stride << " slice " << slice);
        // The same limits as expected of the member: 0 stands for the full size, and a larger
        // value changes nothing. For a width of 1, s.width - 1 is 0 as well and so means the full
        // width.
        const int w = std::min(s.width, stride == 0 ? s.width : stride);
        const int r = std::min(s.height, slice == 0 ? s.height : slice);
        // The source holds exactly 2 * w bytes for each of the r rows, without the extra columns a
        // wider stride might suggest.
        const std::vector<uint8_t> src =
            zqtest::RandomBytes(static_cast<size_t>(2) * w * std::max(r, 0), seed++);
        // Sized for the full image, so columns and rows beyond the limits must still show the
        // sentinel after the call.
        std::vector<uint8_t> dst(static_cast<size_t>(s.width) * s.height * 3, kSentinel);
        EXPECT_TRUE(yuyv_to_bgr_neon_high_precision(dst.data(), src.data(), s.width, s.height,
                                                    stride, slice));
        EXPECT_TRUE(
            zqtest::SameBytes(ReferenceYuyv(src, s.width, s.height, w, r), dst, s.width, 3));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
