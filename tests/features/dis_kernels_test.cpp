// The inner kernels of the dense flow: vector forms against their plain
// references, bit for bit, on buffers sized exactly to what the kernels may
// read (AddressSanitizer catches a read past them).

#include "features/dis_kernels.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace di = zq::dis_internal;

constexpr int kBorder = 16;

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// A w x h level with its border as the flow keeps it: whole grey values as
// floats, (w + 2 border) x (h + 2 border), nothing beyond.
struct BorderedLevel {
  int w;
  int h;
  size_t stride;
  std::vector<float> pixels;
};

BorderedLevel MakeLevel(int w, int h, std::mt19937& rng) {
  BorderedLevel l{w, h, static_cast<size_t>(w + 2 * kBorder), {}};
  l.pixels.resize(l.stride * static_cast<size_t>(h + 2 * kBorder));
  std::uniform_int_distribution<int> grey(0, 255);
  for (float& p : l.pixels) p = static_cast<float>(grey(rng));
  return l;
}

template <int P>
di::PatchData<P> MakePatch(std::mt19937& rng) {
  constexpr int W = di::kPadded<P>;
  di::PatchData<P> p{};
  std::uniform_int_distribution<int> grey(0, 255);
  std::uniform_int_distribution<int> gradient(-1020, 1020);
  for (int r = 0; r < P; ++r) {
    for (int c = 0; c < P; ++c) {
      p.i0[r * W + c] = static_cast<float>(grey(rng));
      p.ix[r * W + c] = static_cast<float>(gradient(rng));
      p.iy[r * W + c] = static_cast<float>(gradient(rng));
    }
  }
  return p;
}

// Sampling positions the patch search can produce on a w x h level: random
// ones, whole pixels and the corners of its clamp range.
std::vector<std::pair<float, float>> Positions(int P, int w, int h, std::mt19937& rng) {
  const float minPos = static_cast<float>(kBorder - P + 1);
  const float maxX = static_cast<float>(kBorder + w - 1);
  const float maxY = static_cast<float>(kBorder + h - 1);
  std::vector<std::pair<float, float>> out = {
      {minPos, minPos}, {maxX, maxY}, {minPos, maxY}, {maxX, minPos}, {maxX - 0.001f, maxY - 0.5f}};
  std::uniform_real_distribution<float> x(minPos, maxX);
  std::uniform_real_distribution<float> y(minPos, maxY);
  for (int i = 0; i < 12; ++i) out.emplace_back(x(rng), y(rng));
  out.emplace_back(std::floor(x(rng)), std::floor(y(rng)));
  return out;
}

template <int P>
void CheckPatchKernels(int w, int h, uint32_t seed) {
  SCOPED_TRACE("P " + std::to_string(P) + " level " + std::to_string(w) + "x" + std::to_string(h));
  std::mt19937 rng(seed);
  const BorderedLevel level = MakeLevel(w, h, rng);
  const di::PatchData<P> patch = MakePatch<P>(rng);
  for (const auto& [x, y] : Positions(P, w, h, rng)) {
    SCOPED_TRACE("at " + std::to_string(x) + ", " + std::to_string(y));
    const di::Bilinear b = di::MakeBilinear(x, y);
    const float costC = di::PatchCost_C<P>(level.pixels.data(), level.stride, b, patch);
    const float costN = di::PatchCost_NEON<P>(level.pixels.data(), level.stride, b, patch);
    EXPECT_TRUE(SameFloat(costC, costN)) << costC << " vs " << costN;
    const di::DescentSums sc =
        di::PatchDescentSums_C<P>(level.pixels.data(), level.stride, b, patch);
    const di::DescentSums sn =
        di::PatchDescentSums_NEON<P>(level.pixels.data(), level.stride, b, patch);
    EXPECT_TRUE(SameFloat(sc.sd, sn.sd) && SameFloat(sc.sd2, sn.sd2) && SameFloat(sc.gx, sn.gx) &&
                SameFloat(sc.gy, sn.gy))
        << sc.sd << " " << sc.sd2 << " " << sc.gx << " " << sc.gy << " vs " << sn.sd << " "
        << sn.sd2 << " " << sn.gx << " " << sn.gy;
    // The cost is the descent's sums combined the same way.
    EXPECT_TRUE(SameFloat(costC, sc.sd2 - sc.sd * sc.sd / static_cast<float>(P * P)));
  }
}

TEST(DisKernelsTest, PatchKernelsMatchReference) {
  // Every patch size the flow uses; level widths from the patch size up, odd
  // heights, and one large level.
  const int widths[] = {9, 10, 11, 13, 16, 17, 31, 33, 64, 67};
  const int heights[] = {9, 11, 15};
  uint32_t seed = 1;
  for (int w : widths) {
    for (int h : heights) {
      CheckPatchKernels<6>(w, h, seed++);
      CheckPatchKernels<8>(w, h, seed++);
      CheckPatchKernels<9>(w, h, seed++);
    }
  }
  CheckPatchKernels<6>(320, 241, seed++);
  CheckPatchKernels<9>(320, 241, seed++);
}

TEST(DisKernelsTest, ZeroDifferencePatchCostsNothing) {
  // A patch cut from the second image at a whole position: every difference
  // is 0 there, and a shift of the sampling position by half a pixel costs.
  std::mt19937 rng(7);
  const BorderedLevel level = MakeLevel(40, 30, rng);
  constexpr int P = 9;
  constexpr int W = di::kPadded<P>;
  di::PatchData<P> patch{};
  const int x0 = 20, y0 = 22;
  for (int r = 0; r < P; ++r) {
    for (int c = 0; c < P; ++c)
      patch.i0[r * W + c] = level.pixels[(y0 + r) * level.stride + x0 + c];
  }
  const float exact =
      di::PatchCost_NEON<P>(level.pixels.data(), level.stride, di::MakeBilinear(x0, y0), patch);
  const float shifted = di::PatchCost_NEON<P>(level.pixels.data(), level.stride,
                                              di::MakeBilinear(x0 + 0.5f, y0), patch);
  EXPECT_EQ(exact, 0.0f);
  EXPECT_GT(shifted, 0.0f);
}

// The column bands of every pixel are non-empty, cover the pixel (or hold the
// last patch), and the per-patch ranges invert them.
TEST(DisKernelsTest, ColumnBandsNeverEmpty) {
  struct Geometry {
    int psz, stride;
  };
  for (const Geometry g : {Geometry{6, 4}, Geometry{8, 4}, Geometry{9, 5}}) {
    for (int w = g.psz; w <= 67; ++w) {
      SCOPED_TRACE("psz " + std::to_string(g.psz) + " w " + std::to_string(w));
      const int ws = 1 + (w - g.psz) / g.stride;
      std::vector<int> lo(w), hi(w), first(ws), end(ws);
      di::BuildColumnBands(w, g.psz, g.stride, ws, lo.data(), hi.data(), first.data(), end.data());
      for (int c = 0; c < w; ++c) {
        ASSERT_LE(lo[c], hi[c]) << "column " << c;
        ASSERT_GE(lo[c], 0);
        ASSERT_LT(hi[c], ws);
        for (int p = lo[c]; p <= hi[c]; ++p) {
          const bool covers = c >= p * g.stride && c < p * g.stride + g.psz;
          EXPECT_TRUE(covers || p == ws - 1) << "column " << c << " patch " << p;
        }
      }
      for (int p = 0; p < ws; ++p) {
        ASSERT_LT(first[p], end[p]);
        for (int c = 0; c < w; ++c) {
          EXPECT_EQ(c >= first[p] && c < end[p], lo[c] <= p && p <= hi[c]);
        }
      }
    }
  }
}

// One densification row, both forms, on an unbordered second image of exactly
// w x h floats and a first-image row of exactly w bytes; outputs framed by
// sentinels.
void CheckDensify(int psz, int stride, int w, int h, float flowRange, uint32_t seed) {
  SCOPED_TRACE("psz " + std::to_string(psz) + " level " + std::to_string(w) + "x" +
               std::to_string(h) + " flows up to " + std::to_string(flowRange));
  std::mt19937 rng(seed);
  const int ws = 1 + (w - psz) / stride;
  const int hs = 1 + (h - psz) / stride;
  std::vector<float> image(static_cast<size_t>(w) * h);
  std::uniform_int_distribution<int> grey(0, 255);
  for (float& p : image) p = static_cast<float>(grey(rng));
  std::uniform_real_distribution<float> flow(-flowRange, flowRange);
  std::vector<float> sx(static_cast<size_t>(ws) * hs), sy(sx.size());
  for (size_t k = 0; k < sx.size(); ++k) {
    sx[k] = flow(rng);
    sy[k] = flow(rng);
  }
  // Some whole-pixel flows: the vector form's contiguous loads.
  for (size_t k = 0; k < sx.size(); k += 3) sx[k] = std::floor(sx[k]);
  std::vector<int> colLo(w), colHi(w), colFirst(ws), colEnd(ws);
  di::BuildColumnBands(w, psz, stride, ws, colLo.data(), colHi.data(), colFirst.data(),
                       colEnd.data());
  std::vector<int> rowLo(h), rowHi(h), rowFirst(hs), rowEnd(hs);
  di::BuildColumnBands(h, psz, stride, hs, rowLo.data(), rowHi.data(), rowFirst.data(),
                       rowEnd.data());

  constexpr float kMark = -12345.0f;
  std::vector<float> scratch(3 * static_cast<size_t>(w));
  for (int r = 0; r < h; ++r) {
    std::vector<uint8_t> i0(w);
    for (uint8_t& v : i0) v = static_cast<uint8_t>(grey(rng));
    std::vector<float> uxC(w + 2, kMark), uyC(w + 2, kMark), uxN(w + 2, kMark), uyN(w + 2, kMark);
    di::DensifyRow row{sx.data(),
                       sy.data(),
                       ws,
                       rowLo[r],
                       rowHi[r],
                       colLo.data(),
                       colHi.data(),
                       colFirst.data(),
                       colEnd.data(),
                       image.data(),
                       static_cast<size_t>(w),
                       i0.data(),
                       r,
                       w,
                       h,
                       uxC.data() + 1,
                       uyC.data() + 1};
    di::DensifyRow_C(row);
    row.ux = uxN.data() + 1;
    row.uy = uyN.data() + 1;
    di::DensifyRow_NEON(row, scratch.data());
    ASSERT_EQ(uxN.front(), kMark);
    ASSERT_EQ(uxN.back(), kMark);
    ASSERT_EQ(uyN.front(), kMark);
    ASSERT_EQ(uyN.back(), kMark);
    for (int c = 0; c < w; ++c) {
      ASSERT_TRUE(SameFloat(uxC[c + 1], uxN[c + 1]) && SameFloat(uyC[c + 1], uyN[c + 1]))
          << "row " << r << " column " << c << ": " << uxC[c + 1] << ", " << uyC[c + 1] << " vs "
          << uxN[c + 1] << ", " << uyN[c + 1];
      ASSERT_NE(uxC[c + 1], kMark);
    }
  }
}

TEST(DisKernelsTest, DensifyRowMatchesReference) {
  uint32_t seed = 100;
  struct Geometry {
    int psz, stride;
  };
  for (const Geometry g : {Geometry{6, 4}, Geometry{8, 4}, Geometry{9, 5}}) {
    for (int w = g.psz; w <= 67; ++w) {
      const int h = g.psz + (w % 7) * 2 + 1;  // odd heights
      CheckDensify(g.psz, g.stride, w, h, 3.0f, seed++);
      if (w % 5 == 0) CheckDensify(g.psz, g.stride, w, h, 40.0f, seed++);  // clamped samples
    }
    CheckDensify(g.psz, g.stride, 320, 37, 6.0f, seed++);
  }
}

}  // namespace
