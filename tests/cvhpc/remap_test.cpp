/*
 * Checks cvhpc::remap and its interpolation tables against plain scalar code. refConvert turns a
 * map position into a base pixel and a table index, refRemap gathers the taps and weighs them with
 * the library's own tables, and SameBytes compares the outcome with the library's. Since the
 * reference reads those same tables, an error in them would show on both sides, so the RemapTables
 * tests check them separately. Later tests pin edge rules, destination handling and agreement with
 * cv::remap. The kernel window starts at the base pixel for bilinear and 3 before it for Lanczos
 * throughout.
 */
#include "cvhpc/hpc_remap.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"

namespace {

using zqtest::RandomMat;
using zqtest::SameBytes;

using cvhpc::bilinearTableF32;
using cvhpc::bilinearTableQ15;
using cvhpc::lanczos4TableF32;
using cvhpc::lanczos4TableQ15;

// ---------------------------------------------------------------------------
// Scalar reference of the remap rules.

struct Pos {
  // ix and iy are the floored pixel. f counts 1/32 steps, horizontal ones plus 32 times the
  // vertical ones, so it runs from 0 to 1023. It must be multiplied by 4 or 64 to reach the first
  // weight of its table entry.
  int ix, iy, f;
};

// Converting a NaN or an out-of-range float to int32_t is undefined in C++, so those inputs are
// answered before the cast. The upper test uses >= because 2147483648 does not fit; the lower one
// uses < because -2147483648 does.
int32_t refTruncSat(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Clamps pixel coordinates to 16 bits, which keeps far positions outside small sources: 70000
// becomes 32767 instead of wrapping to 4464.
int refSat16(int32_t v) { return std::min(std::max(v, -32768), 32767); }

Pos refConvert(float mx, float my) {
  const float tx = mx * 32.f, ty = my * 32.f;
  const int32_t X = refTruncSat(tx + (std::signbit(tx) ? -0.5f : 0.5f));
  const int32_t Y = refTruncSat(ty + (std::signbit(ty) ? -0.5f : 0.5f));
  // The fraction comes from the value before the 16-bit clamp, so clamping ix or iy leaves f
  // unchanged.
  return {refSat16(X >> 5), refSat16(Y >> 5), (X & 31) + 32 * (Y & 31)};
}

template <typename T>
T refCastQ15(int32_t s) {
  // Adding half of 32768 before the shift rounds to nearest with ties up. The bilinear sum still
  // fits in 32 bits at full 16-bit scale: 65535 * 32768 + 16384 = 2147467264, just below
  // 2147483647.
  const int32_t v = (s + 16384) >> 15;
  const int32_t hi = std::numeric_limits<T>::max();
  return static_cast<T>(std::min(std::max(v, 0), hi));
}

template <typename T>
T refBorder(double v) {
  // Float borders pass through unrounded. Integer borders are masked and not saturated, so with 8
  // bits 256 becomes 0 and -1 becomes 255.
  if constexpr (std::is_same<T, float>::value) return static_cast<T>(v);
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<T>(sizeof(T) == 1 ? (i & 0xFF) : (i & 0xFFFF));
}

// Sample of the source or 0 outside it.
template <typename T>
T tap(const cv::Mat& src, int x, int y, int c) {
  // Zero is returned whatever the border mode, so a window that hangs over the edge loses that
  // weight instead of taking border or replicated pixels.
  if (x < 0 || y < 0 || x >= src.cols || y >= src.rows) return T(0);
  return src.ptr<T>(y)[x * src.channels() + c];
}

template <typename T>
cv::Mat refRemap(const cv::Mat& src, const cv::Mat& map, int interp, int borderMode,
                 const cv::Scalar& bv) {
  const int cn = src.channels();
  const bool lanczos = interp == cv::INTER_LANCZOS4;
  const int n = lanczos ? 8 : 2, off = lanczos ? 3 : 0;
  cv::Mat dst(map.size(), src.type());
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const cv::Vec2f m = map.at<cv::Vec2f>(y, x);
      const Pos p = refConvert(m[0], m[1]);
      const int x0 = p.ix - off, y0 = p.iy - off;
      // One tap inside the source is enough to overlap. With a source 6 wide and bilinear taps, ix
      // = -1 and ix = 5 still overlap, while ix = -2 and ix = 6 do not.
      const bool overlaps = x0 + n - 1 >= 0 && x0 < src.cols && y0 + n - 1 >= 0 && y0 < src.rows;
      T* out = dst.ptr<T>(y) + x * cn;
      for (int c = 0; c < cn; ++c) {
        // The border value is used only when the whole window misses the source. With another
        // border mode the code goes on to the weighted sum, where the taps are then all zero.
        if (!overlaps && borderMode == cv::BORDER_CONSTANT) {
          out[c] = refBorder<T>(bv[c]);
          continue;
        }
        if constexpr (std::is_same<T, float>::value) {
          if (!lanczos) {
            const float* w = bilinearTableF32 + p.f * 4;
            const float p00 = tap<T>(src, x0, y0, c), p01 = tap<T>(src, x0 + 1, y0, c);
            const float p10 = tap<T>(src, x0, y0 + 1, c), p11 = tap<T>(src, x0 + 1, y0 + 1, c);
            // Left column, right column, then their sum. Float addition is not associative, so
            // regrouping these terms can change the last bit and break the byte comparison.
            out[c] = static_cast<T>((w[0] * p00 + w[2] * p10) + (w[1] * p01 + w[3] * p11));
          } else {
            // Columns 0-3 and 4-7 in two accumulators over the rows, added
            // lane by lane, then pairwise; one half added.
            const float* w = lanczos4TableF32 + p.f * 64;
            float lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
            for (int k = 0; k < 8; ++k) {
              for (int l = 0; l < 4; ++l) {
                lo[l] = lo[l] + w[k * 8 + l] * static_cast<float>(tap<T>(src, x0 + l, y0 + k, c));
                hi[l] = hi[l] +
                        w[k * 8 + 4 + l] * static_cast<float>(tap<T>(src, x0 + 4 + l, y0 + k, c));
              }
            }
            float s[4];
            for (int l = 0; l < 4; ++l) s[l] = lo[l] + hi[l];
            // The half stays in the float result because no integer cast follows, so a window of
            // zeros gives 0.5. FloatOutsidePixels and the 0.5 offset in InsidePixelsMatchOpenCV
            // depend on it.
            out[c] = static_cast<T>(((s[0] + s[1]) + (s[2] + s[3])) + 0.5f);
          }
        } else {
          // Both tables store an entry row by row, so k1 * n + k2 fits either kernel once p.f is
          // scaled by the number of taps. Integer sums are exact, so unlike in the float branch
          // the order of the taps does not matter.
          const int16_t* w = (lanczos ? lanczos4TableQ15 + p.f * 64 : bilinearTableQ15 + p.f * 4);
          int32_t s = 0;
          for (int k1 = 0; k1 < n; ++k1) {
            for (int k2 = 0; k2 < n; ++k2) {
              s += static_cast<int32_t>(tap<T>(src, x0 + k2, y0 + k1, c)) * w[k1 * n + k2];
            }
          }
          out[c] = refCastQ15<T>(s);
        }
      }
    }
  }
  return dst;
}

// Picks the sample type from the depth. Whatever is not 8-bit or 16-bit unsigned is read as float,
// so callers must pass just those three depths.
cv::Mat refRemapAny(const cv::Mat& src, const cv::Mat& map, int interp, int borderMode,
                    const cv::Scalar& bv) {
  switch (src.depth()) {
    case CV_8U:
      return refRemap<uint8_t>(src, map, interp, borderMode, bv);
    case CV_16U:
      return refRemap<uint16_t>(src, map, interp, borderMode, bv);
    default:
      return refRemap<float>(src, map, interp, borderMode, bv);
  }
}

// Samples in [0, 256), in [0, 65536) for 16-bit unsigned and in [-100, 300)
// for float images.
cv::Mat randomImage(int rows, int cols, int type, uint64_t seed) {
  switch (CV_MAT_DEPTH(type)) {
    case CV_32F:
      return RandomMat(rows, cols, type, seed, -100, 300);
    case CV_16U:
      return RandomMat(rows, cols, type, seed, 0, 65536);
    default:
      return RandomMat(rows, cols, type, seed, 0, 256);
  }
}

// Map positions spread over the inside, the edge band and beyond.
cv::Mat randomMap(int rows, int cols, int srcRows, int srcCols, uint64_t seed, float margin) {
  cv::Mat m(rows, cols, CV_32FC2);
  cv::RNG rng(seed);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      m.at<cv::Vec2f>(y, x) =
          cv::Vec2f(rng.uniform(-margin, srcCols + margin), rng.uniform(-margin, srcRows + margin));
    }
  }
  return m;
}

struct Served {
  int interp;
  int type;
};

// Pairs for which cvhpc::remap must equal the reference byte for byte. A new pair needs a depth
// that refRemapAny can handle. CV_16UC1 is listed with bilinear alone, because
// UnservedFormsLeaveTheDestinationEmpty expects an empty result for it with Lanczos.
const Served kServed[] = {
    {cv::INTER_LINEAR, CV_8UC1},   {cv::INTER_LINEAR, CV_8UC2},   {cv::INTER_LINEAR, CV_8UC3},
    {cv::INTER_LINEAR, CV_16UC1},  {cv::INTER_LINEAR, CV_32FC1},  {cv::INTER_LANCZOS4, CV_8UC1},
    {cv::INTER_LANCZOS4, CV_8UC2}, {cv::INTER_LANCZOS4, CV_8UC3}, {cv::INTER_LANCZOS4, CV_32FC1},
};

// ---------------------------------------------------------------------------
// Interpolation tables

TEST(RemapTables, EveryFixedPointEntrySumsToOne) {
  // 32768 stands for 1.0 in these Q15 weights, and an exact sum keeps flat areas flat. A shortfall
  // of 1 would already darken bright 16-bit pixels; SixteenBitFullScaleSurvivesInside has the
  // numbers.
  for (int f = 0; f < cvhpc::kInterTabSize2; ++f) {
    int b = 0, l = 0;
    for (int k = 0; k < 4; ++k) b += bilinearTableQ15[f * 4 + k];
    for (int k = 0; k < 64; ++k) l += lanczos4TableQ15[f * 64 + k];
    ASSERT_EQ(b, 32768) << "bilinear entry " << f;
    ASSERT_EQ(l, 32768) << "lanczos entry " << f;
  }
}

// At sub-position zero one tap would weigh 32768, which int16_t cannot hold. It is stored as 32767
// and the missing 1 goes to the diagonal neighbour: tap 3 of the bilinear entry, row 4 and column
// 4 of the Lanczos one. The float tables need no such split and hold exactly 1.
TEST(RemapTables, EntryZeroCarriesTheSaturationCorrection) {
  EXPECT_EQ(bilinearTableQ15[0], 32767);
  EXPECT_EQ(bilinearTableQ15[1], 0);
  EXPECT_EQ(bilinearTableQ15[2], 0);
  EXPECT_EQ(bilinearTableQ15[3], 1);
  for (int k = 0; k < 64; ++k) {
    const int want = k == 3 * 8 + 3 ? 32767 : (k == 4 * 8 + 4 ? 1 : 0);
    EXPECT_EQ(lanczos4TableQ15[k], want) << "tap " << k;
  }
  EXPECT_EQ(bilinearTableF32[0], 1.f);
  EXPECT_EQ(lanczos4TableF32[3 * 8 + 3], 1.f);
}

// The fixed-point weights are the float weights rounded (ties to even) and
// saturated, except one tap of the central 2 x 2 block that takes the sum's
// error; for the bilinear kernel that happens in entry 0 alone.
TEST(RemapTables, FixedPointIsRoundedFloatUpToOneCentralTap) {
  struct Table {
    const char* name;
    const int16_t* q;
    const float* f;
    int n;
  };
  const Table tables[] = {{"bilinear", bilinearTableQ15, bilinearTableF32, 2},
                          {"lanczos", lanczos4TableQ15, lanczos4TableF32, 8}};
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    int corrected = 0;
    const int n2 = t.n * t.n;
    for (int e = 0; e < cvhpc::kInterTabSize2; ++e) {
      int diffs = 0;
      for (int k = 0; k < n2; ++k) {
        // Scaling by 32768 is exact for these floats, so the one rounding is that of lrint. A
        // weight of 1.0 gives 32768 and is clamped to 32767.
        const long r = std::lrint(t.f[e * n2 + k] * 32768.f);
        const int want = static_cast<int>(std::min(std::max(r, -32768L), 32767L));
        if (t.q[e * n2 + k] != want) {
          ++diffs;
          const int k1 = k / t.n, k2 = k % t.n;
          // For n = 2 the bounds 1 to 2 leave just tap (1, 1), as k1 and k2 stop at 1. For n = 8
          // they admit rows and columns 4 and 5.
          EXPECT_TRUE(k1 >= t.n / 2 && k1 <= t.n / 2 + 1 && k2 >= t.n / 2 && k2 <= t.n / 2 + 1)
              << "entry " << e << " tap " << k;
        }
      }
      ASSERT_LE(diffs, 1) << "entry " << e;
      corrected += diffs;
      if (t.n == 2 && e != 0) {
        EXPECT_EQ(diffs, 0) << "entry " << e;
      }
    }
    // Entry 0 needs a corrected tap in both tables, so the count cannot be zero.
    EXPECT_GT(corrected, 0);
  }
}

TEST(RemapTables, FloatEntriesAreOuterProductsOfTheAxisWeights) {
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      const float ty = i / 32.f, tx = j / 32.f;
      // The vertical step i is the high part of the entry index, matching f in refConvert. Exact
      // comparison works for the bilinear weights because products of multiples of 1/32 are
      // multiples of 1/1024, which a float holds without rounding.
      const float* w = bilinearTableF32 + (i * 32 + j) * 4;
      EXPECT_EQ(w[0], (1.f - ty) * (1.f - tx));
      EXPECT_EQ(w[1], (1.f - ty) * tx);
      EXPECT_EQ(w[2], ty * (1.f - tx));
      EXPECT_EQ(w[3], ty * tx);
      // Lanczos: the 2D entry factors as a row weight times a column weight,
      // both taken from the entries with the other sub-position 0.
      const float* l = lanczos4TableF32 + (i * 32 + j) * 64;
      // An axis at sub-position 0 has weight 1 at tap 3 and 0 elsewhere. Column 3 of rowOnly and
      // row 3 of colOnly therefore hold the plain vertical and horizontal weights, and their float
      // product must equal the 2D weight exactly.
      const float* rowOnly = lanczos4TableF32 + (i * 32) * 64;  // horizontal delta
      const float* colOnly = lanczos4TableF32 + j * 64;         // vertical delta
      for (int k1 = 0; k1 < 8; ++k1) {
        for (int k2 = 0; k2 < 8; ++k2) {
          ASSERT_EQ(l[k1 * 8 + k2], rowOnly[k1 * 8 + 3] * colOnly[3 * 8 + k2]);
        }
      }
    }
  }
}

TEST(RemapTables, LanczosAxisWeightsFollowTheWindow) {
  // Entry j of the top row (vertical sub-position 0): horizontal weights.
  for (int j = 1; j < 32; ++j) {
    // j starts at 1 because t = 0 would give d = 0 at tap 3, and the formula below would divide 0
    // by 0.
    const float t = j / 32.f;
    const float* w = lanczos4TableF32 + j * 64 + 3 * 8;
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
      // Tap k sits k - 3 pixels from the base pixel and the sample sits at t, so d is the signed
      // distance between them. For j = 16, taps 3 and 4 have d = 0.5 and -0.5 and thus equal
      // weights. The sum serves to normalise the eight weights to a total of 1.
      const double d = t + 3 - k;
      sum += std::sin(CV_PI * d) * std::sin(CV_PI * d / 4) / (CV_PI * CV_PI * d * d / 4);
    }
    for (int k = 0; k < 8; ++k) {
      const double d = t + 3 - k;
      const double want =
          std::sin(CV_PI * d) * std::sin(CV_PI * d / 4) / (CV_PI * CV_PI * d * d / 4) / sum;
      EXPECT_NEAR(w[k], want, 2e-6) << "j " << j << " k " << k;
    }
  }
}

TEST(RemapTables, InitAnswersTheRequestedTable) {
  // This copy of 64 weights for 1024 entries shows that asking for a table again does not alter
  // its contents. Nearest and cubic must answer nullptr rather than another kernel's table.
  std::vector<int16_t> before(lanczos4TableQ15, lanczos4TableQ15 + 64 * 1024);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_LINEAR, true), bilinearTableQ15);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_LINEAR, false), bilinearTableF32);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_LANCZOS4, true), lanczos4TableQ15);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_LANCZOS4, false), lanczos4TableF32);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_NEAREST, true), nullptr);
  EXPECT_EQ(cvhpc::initInterTables(cv::INTER_CUBIC, false), nullptr);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), lanczos4TableQ15));
}

// ---------------------------------------------------------------------------
// Remap against the scalar reference

TEST(Remap, MatchesReferenceOverWidthsAndBorders) {
  for (const Served& s : kServed) {
    for (int bm : {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE}) {
      // Widths run from 1 to 20 one by one, then 27, 34 and so on up to 62, so short rows and a
      // spread of remainders are both met. The height cycles through 3, 5, 7 and 9.
      for (int w = 1; w <= 67; w += (w < 20 ? 1 : 7)) {
        const int h = 3 + 2 * (w % 4);
        SCOPED_TRACE(testing::Message() << "interp " << s.interp << " type " << s.type << " border "
                                        << bm << " width " << w);
        // A source ROI (wider row step) and a map ROI.
        const cv::Mat big = randomImage(h + 4, w + 9, s.type, 100 + w);
        // Random pixels surround the ROI in the parent matrix, so a read past the ROI can pick up
        // one of them where the reference has 0.
        const cv::Mat src = big(cv::Rect(3, 2, w, h));
        // A margin of 6 exceeds the reach of the Lanczos window, 3 back and 4 ahead, so the map
        // can hold windows fully outside the source as well as partly outside.
        const cv::Mat bigMap = randomMap(h + 2, w + 5, h, w, 7 * w + s.type, 6.f);
        const cv::Mat map = bigMap(cv::Rect(1, 1, w + 3, h));
        // Four different values, so that a mix-up of channels in the border fill shows.
        const cv::Scalar bv(17, 42, 250, 5);
        // A supplied destination of the right size and type, pre-filled.
        cv::Mat dst(map.size(), s.type, cv::Scalar::all(99));
        cvhpc::remap(src, dst, map, cv::noArray(), s.interp, bm, bv);
        const cv::Mat want = refRemapAny(src, map, s.interp, bm, bv);
        ASSERT_TRUE(SameBytes(dst, want));
      }
    }
  }
}

TEST(Remap, TinySourcesForEveryBorderRule) {
  // Even 7 x 7 is smaller than the 8 x 8 Lanczos window, so with that kernel no pixel here has a
  // full window.
  const cv::Size sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {5, 5}, {7, 7}};
  for (const Served& s : kServed) {
    // The reference treats every mode except BORDER_CONSTANT alike, with zeros outside the source.
    // Reflect and wrap must therefore give the same pixels as replicate, not mirrored or wrapped
    // ones.
    for (int bm : {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_REFLECT, cv::BORDER_WRAP,
                   cv::BORDER_REFLECT_101}) {
      for (const cv::Size& sz : sizes) {
        SCOPED_TRACE(testing::Message() << "interp " << s.interp << " type " << s.type << " border "
                                        << bm << " size " << sz);
        const cv::Mat src = randomImage(sz.height, sz.width, s.type, sz.area() + bm);
        const cv::Mat map = randomMap(9, 11, sz.height, sz.width, 31 * sz.area() + bm, 5.f);
        cv::Mat dst;
        cvhpc::remap(src, dst, map, cv::noArray(), s.interp, bm, cv::Scalar(3, 4, 5));
        ASSERT_TRUE(SameBytes(dst, refRemapAny(src, map, s.interp, bm, cv::Scalar(3, 4, 5))));
      }
    }
  }
}

TEST(Remap, LargeImageMatchesReference) {
  const cv::Mat src = randomImage(301, 417, CV_8UC3, 5);
  // The map is wider than the source (421 against 417) but lower (299 against 301), so mixing up
  // the two sizes in either direction would matter.
  const cv::Mat map = randomMap(299, 421, 301, 417, 6, 10.f);
  for (int interp : {cv::INTER_LINEAR, cv::INTER_LANCZOS4}) {
    cv::Mat dst;
    cvhpc::remap(src, dst, map, cv::noArray(), interp, cv::BORDER_CONSTANT, cv::Scalar(1, 2, 3));
    EXPECT_TRUE(
        SameBytes(dst, refRemapAny(src, map, interp, cv::BORDER_CONSTANT, cv::Scalar(1, 2, 3))));
  }
}

cv::Mat identityMap(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32FC2);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) m.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x), float(y));
  }
  return m;
}

TEST(Remap, IdentityMapReproducesTheSource) {
  for (int interp : {cv::INTER_LINEAR, cv::INTER_LANCZOS4}) {
    // Just 8-bit types, because entry 0 holds 32767 and 1 and not a single 32768. The error (p11 -
    // p00) / 32768 stays below half a level for 8 bits, but 16-bit samples p00 = 0 and p11 = 65535
    // would give (65535 + 16384) >> 15 = 2.
    for (int type : {CV_8UC1, CV_8UC2, CV_8UC3}) {
      SCOPED_TRACE(testing::Message() << "interp " << interp << " type " << type);
      const cv::Mat src = randomImage(23, 37, type, type);
      cv::Mat dst;
      cvhpc::remap(src, dst, identityMap(23, 37), cv::noArray(), interp);
      EXPECT_TRUE(SameBytes(dst, src));
    }
  }
}

TEST(Remap, SixteenBitFullScaleSurvivesInside) {
  const cv::Mat src(12, 12, CV_16UC1, cv::Scalar(65535));
  cv::Mat dst;
  cvhpc::remap(src, dst, identityMap(12, 12), cv::noArray(), cv::INTER_LINEAR);
  // The last row and column are left out: there the diagonal tap is outside and counts 0, giving
  // (65535 * 32767 + 16384) >> 15 = 65533. Further inside, the weights 32767 and 1 both meet 65535
  // and the result is exact.
  EXPECT_EQ(dst(cv::Rect(0, 0, 11, 11)).clone().reshape(1).at<uint16_t>(5, 5), 65535);
  double mn = 0;
  cv::minMaxIdx(dst(cv::Rect(0, 0, 11, 11)), &mn);
  EXPECT_EQ(mn, 65535);
}

// The result is read as uint8_t, so src must be CV_8UC1. x and y become the two channels of a
// one-pixel map.
uint8_t remapOnePixel(const cv::Mat& src, float x, float y, int interp, int bm,
                      const cv::Scalar& bv) {
  const cv::Mat map(1, 1, CV_32FC2, cv::Scalar(x, y));
  cv::Mat dst;
  cvhpc::remap(src, dst, map, cv::noArray(), interp, bm, bv);
  return dst.at<uint8_t>(0, 0);
}

TEST(Remap, EdgeRules) {
  cv::Mat src(6, 6, CV_8UC1, cv::Scalar(10));
  // One bright pixel in column 0 makes it visible which tap was weighted. At (-0.5, 2) the base
  // pixel is column -1 with fraction 16, so the sum is (201 * 16384 + 16384) >> 15 = 101.
  src.at<uint8_t>(2, 0) = 201;
  struct Case {
    const char* what;
    float x, y;
    int bm;
    double border;
    int want;
  };
  const Case cases[] = {
      // Left tap outside counts 0, right tap weight 16384: (p + 1) >> 1.
      {"half a pixel left of column 0", -0.5f, 2.f, cv::BORDER_CONSTANT, 0, (201 + 1) >> 1},
      {"same with replicate border", -0.5f, 2.f, cv::BORDER_REPLICATE, 0, (201 + 1) >> 1},
      {"far outside, constant border", 100.f, 2.f, cv::BORDER_CONSTANT, 200, 200},
      {"far outside, replicate border", 100.f, 2.f, cv::BORDER_REPLICATE, 200, 0},
      {"border value keeps its low 8 bits", -50.f, -50.f, cv::BORDER_CONSTANT, 300, 44},
      {"border value truncated toward zero", -50.f, -50.f, cv::BORDER_CONSTANT, 7.9, 7},
      {"beyond the 16-bit range is outside", 70000.f, 2.f, cv::BORDER_CONSTANT, 77, 77},
      {"far below the 16-bit range is outside", -1e9f, 2.f, cv::BORDER_CONSTANT, 78, 78},
      {"just past the last column overlaps", 5.5f, 3.f, cv::BORDER_CONSTANT, 99, (10 + 1) >> 1},
  };
  // The huge coordinates meet both clamps of refConvert's rules: -1e9 * 32 saturates to the
  // int32_t minimum, shifts to -67108864 and is clamped to column -32768, which is still outside.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remapOnePixel(src, c.x, c.y, cv::INTER_LINEAR, c.bm, cv::Scalar(c.border)), c.want);
  }
}

TEST(Remap, FloatOutsidePixels) {
  const cv::Mat src(8, 8, CV_32FC1, cv::Scalar(3.f));
  // From -40 the Lanczos window ends at column -36, so no tap reaches the source.
  const cv::Mat map(1, 1, CV_32FC2, cv::Scalar(-40.f, -40.f));
  cv::Mat d;
  cvhpc::remap(src, d, map, cv::noArray(), cv::INTER_LANCZOS4, cv::BORDER_CONSTANT,
               cv::Scalar(7.25));
  EXPECT_EQ(d.at<float>(0, 0), 7.25f);  // the border value, without the half
  cvhpc::remap(src, d, map, cv::noArray(), cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);
  EXPECT_EQ(d.at<float>(0, 0), 0.5f);
  cvhpc::remap(src, d, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_EQ(d.at<float>(0, 0), 0.f);
}

TEST(Remap, LanczosOvershootSaturates) {
  cv::Mat src(20, 20, CV_8UC1, cv::Scalar(0));
  src(cv::Rect(10, 0, 10, 20)).setTo(255);
  cv::Mat map(20, 20, CV_32FC2);
  for (int y = 0; y < 20; ++y) {
    // The step of 0.93 visits varied sub-positions across the edge at column 10 while y stays
    // whole, so the ringing is horizontal. Positions end at 19 * 0.93 + 0.4 = 18.07, so each
    // window keeps a part inside the source and the border arguments below have no influence.
    for (int x = 0; x < 20; ++x) map.at<cv::Vec2f>(y, x) = cv::Vec2f(x * 0.93f + 0.4f, float(y));
  }
  cv::Mat dst;
  cvhpc::remap(src, dst, map, cv::noArray(), cv::INTER_LANCZOS4);
  EXPECT_TRUE(SameBytes(dst, refRemapAny(src, map, cv::INTER_LANCZOS4, 0, cv::Scalar())));
  // The unsaturated sums leave the 8-bit range on both sides of the edge.
  bool below = false, above = false;
  for (int x = 0; x < 20; ++x) {
    const Pos p = refConvert(map.at<cv::Vec2f>(5, x)[0], 5.f);
    // The sum below reads pixels directly and not through tap, so columns ix - 3 to ix + 4 must
    // lie within 0 to 19. Rows 2 to 9 around row 5 are inside as well.
    if (p.ix < 3 || p.ix > 15) continue;
    int32_t s = 0;
    for (int k1 = 0; k1 < 8; ++k1) {
      for (int k2 = 0; k2 < 8; ++k2) {
        s += src.at<uint8_t>(5 - 3 + k1, p.ix - 3 + k2) * lanczos4TableQ15[p.f * 64 + k1 * 8 + k2];
      }
    }
    below = below || ((s + 16384) >> 15) < 0;
    above = above || ((s + 16384) >> 15) > 255;
  }
  // If one of the flags stayed false, the comparison above could pass without having needed the
  // clamp on that side.
  EXPECT_TRUE(below);
  EXPECT_TRUE(above);
}

TEST(Remap, OtherInterpolationsGoToOpenCV) {
  // Four channels are not in kServed, yet nearest and cubic must match cv::remap. With bilinear
  // the same type leaves an empty destination in the next test, so the outcome for such a source
  // depends on the interpolation.
  const cv::Mat src = randomImage(30, 30, CV_8UC4, 3);
  const cv::Mat map = randomMap(20, 20, 30, 30, 4, 3.f);
  for (int interp : {cv::INTER_NEAREST, cv::INTER_CUBIC}) {
    cv::Mat ours, theirs;
    cvhpc::remap(src, ours, map, cv::noArray(), interp, cv::BORDER_REFLECT, cv::Scalar(9));
    cv::remap(src, theirs, map, cv::noArray(), interp, cv::BORDER_REFLECT, cv::Scalar(9));
    EXPECT_TRUE(SameBytes(ours, theirs)) << interp;
  }
}

TEST(Remap, UnservedFormsLeaveTheDestinationEmpty) {
  const cv::Mat src8 = randomImage(10, 10, CV_8UC1, 1);
  const cv::Mat map = randomMap(5, 5, 10, 10, 2, 1.f);
  std::vector<cv::Mat> xy;
  // Splitting gives separate x and y maps, and convertMaps gives integer positions plus a map of
  // fractions. cv::remap accepts both forms.
  cv::split(map, xy);
  cv::Mat fixedXY, fixedA;
  cv::convertMaps(map, cv::noArray(), fixedXY, fixedA, CV_16SC2);
  struct Case {
    const char* what;
    cv::Mat src, m1, m2;
    int interp;
  };
  const Case cases[] = {
      {"two one-channel float maps", src8, xy[0], xy[1], cv::INTER_LINEAR},
      {"integer map with fractions", src8, fixedXY, fixedA, cv::INTER_LINEAR},
      {"integer map alone", src8, fixedXY, cv::Mat(), cv::INTER_LINEAR},
      {"four channels", randomImage(10, 10, CV_8UC4, 3), map, cv::Mat(), cv::INTER_LINEAR},
      {"signed 16-bit", randomImage(10, 10, CV_16SC1, 3), map, cv::Mat(), cv::INTER_LINEAR},
      {"16-bit Lanczos", randomImage(10, 10, CV_16UC1, 3), map, cv::Mat(), cv::INTER_LANCZOS4},
      {"float three channels", randomImage(10, 10, CV_32FC3, 3), map, cv::Mat(), cv::INTER_LINEAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination starts with the right size and full of ones, so an empty Mat afterwards
    // proves that the call released it and did not merely leave it alone.
    cv::Mat dst(5, 5, c.src.type(), cv::Scalar::all(1));
    cvhpc::remap(c.src, dst, c.m1, c.m2, c.interp);
    EXPECT_TRUE(dst.empty());
  }
}

TEST(Remap, EmptySourceGivesBorderPixels) {
  const cv::Mat map(3, 4, CV_32FC2, cv::Scalar(0.f, 0.f));
  cv::Mat dst;
  cvhpc::remap(cv::Mat(), dst, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
               cv::Scalar(7));
  // An empty cv::Mat has type CV_8UC1, so the output has one 8-bit channel. Its size is that of
  // the map, 4 wide and 3 high.
  ASSERT_EQ(dst.size(), cv::Size(4, 3));
  EXPECT_EQ(cv::countNonZero(dst != 7), 0);
  // dst still holds 7 from the first call, so the zeros must really be written.
  cvhpc::remap(cv::Mat(), dst, map, cv::noArray(), cv::INTER_LANCZOS4, cv::BORDER_REPLICATE);
  EXPECT_EQ(cv::countNonZero(dst), 0);
}

TEST(Remap, InPlaceGivesANewBufferWithTheSameResult) {
  const cv::Mat orig = randomImage(16, 16, CV_8UC3, 8);
  const cv::Mat map = randomMap(16, 16, 16, 16, 9, 2.f);
  cv::Mat want;
  cvhpc::remap(orig, want, map, cv::noArray(), cv::INTER_LINEAR);
  // m already has the map's size and the source's type, so it would qualify for writing in place.
  // Early output would then overwrite pixels still to be read, which is why a new buffer is
  // required.
  cv::Mat m = orig.clone();
  const uchar* before = m.data;
  cvhpc::remap(m, m, map, cv::noArray(), cv::INTER_LINEAR);
  EXPECT_NE(m.data, before);
  EXPECT_TRUE(SameBytes(m, want));
}

TEST(Remap, ResizesAMismatchedDestination) {
  const cv::Mat src = randomImage(10, 10, CV_8UC1, 1);
  const cv::Mat map = randomMap(7, 9, 10, 10, 2, 1.f);
  // Both size and type are wrong here. The right ones come from two places: the size from the map,
  // the type from the source.
  cv::Mat dst(3, 3, CV_32FC2);
  cvhpc::remap(src, dst, map, cv::noArray(), cv::INTER_LINEAR);
  EXPECT_EQ(dst.size(), cv::Size(9, 7));
  EXPECT_EQ(dst.type(), CV_8UC1);
}

// Map positions away from the rounding ties (k / 32 + 1 / 64), where the two
// conversions agree.
cv::Mat untiedMap(int rows, int cols, int srcRows, int srcCols, uint64_t seed) {
  cv::Mat m = randomMap(rows, cols, srcRows, srcCols, seed, 4.f);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      cv::Vec2f& v = m.at<cv::Vec2f>(y, x);
      for (int c = 0; c < 2; ++c) {
        // In units of 1/32 pixel a tie has the fraction 0.5; refConvert sends 2.5 to 3, where
        // rounding to even would give 2. Values within 0.02 of a tie move by 0.01 pixel, which is
        // 0.32 of a step and leaves them well clear of it.
        const float t = v[c] * 32.f;
        if (std::fabs(t - std::floor(t) - 0.5f) < 0.02f) v[c] += 0.01f;
      }
    }
  }
  return m;
}

// Pixels whose whole kernel window lies inside the source.
cv::Mat insideMask(const cv::Mat& map, const cv::Size& src, int interp) {
  const bool lanczos = interp == cv::INTER_LANCZOS4;
  cv::Mat mask(map.size(), CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const Pos p = refConvert(map.at<cv::Vec2f>(y, x)[0], map.at<cv::Vec2f>(y, x)[1]);
      // For a source 67 wide, ix may run from 3 to 62 for Lanczos and from 0 to 65 for bilinear.
      // Windows over the edge follow the zero-tap rule, which the reference tests cover.
      const bool in =
          lanczos ? (p.ix >= 3 && p.ix + 4 < src.width && p.iy >= 3 && p.iy + 4 < src.height)
                  : (p.ix >= 0 && p.ix + 1 < src.width && p.iy >= 0 && p.iy + 1 < src.height);
      mask.at<uint8_t>(y, x) = in ? 255 : 0;
    }
  }
  return mask;
}

TEST(Remap, InsidePixelsMatchOpenCV) {
  struct Case {
    int interp, type;
    double tol;     // largest difference allowed
    double offset;  // ours minus OpenCV's
  };
  const Case cases[] = {
      {cv::INTER_LINEAR, CV_8UC1, 0, 0},     {cv::INTER_LINEAR, CV_8UC2, 0, 0},
      {cv::INTER_LINEAR, CV_8UC3, 0, 0},     {cv::INTER_LINEAR, CV_16UC1, 1, 0},
      {cv::INTER_LINEAR, CV_32FC1, 1e-3, 0}, {cv::INTER_LANCZOS4, CV_8UC1, 0, 0},
      {cv::INTER_LANCZOS4, CV_8UC3, 0, 0},   {cv::INTER_LANCZOS4, CV_32FC1, 1e-3, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interp " << c.interp << " type " << c.type);
    const cv::Mat src = randomImage(61, 67, c.type, c.type + 11);
    const cv::Mat map = untiedMap(59, 71, 61, 67, c.interp + 5);
    cv::Mat ours, theirs;
    cvhpc::remap(src, ours, map, cv::noArray(), c.interp);
    cv::remap(src, theirs, map, cv::noArray(), c.interp);
    const cv::Mat mask = insideMask(map, src.size(), c.interp);
    // Without this check a mask with few or no pixels would let the test pass unnoticed.
    ASSERT_GT(cv::countNonZero(mask), map.total() / 2);
    cv::Mat a, b;
    // Doubles can take the 0.5 offset, which integer matrices would round or saturate.
    ours.convertTo(a, CV_64F);
    theirs.convertTo(b, CV_64F);
    b += cv::Scalar::all(c.offset);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    std::vector<cv::Mat> ch;
    // minMaxLoc needs a single channel when it is given a mask, hence the split; worst collects
    // the largest difference over the channels.
    cv::split(diff, ch);
    double worst = 0;
    for (const cv::Mat& d : ch) {
      double w = 0;
      cv::minMaxLoc(d, nullptr, &w, nullptr, nullptr, mask);
      worst = std::max(worst, w);
    }
    EXPECT_LE(worst, c.tol);
  }
}

}  // namespace
