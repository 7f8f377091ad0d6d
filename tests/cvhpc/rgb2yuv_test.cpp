// BGR to YUV converters: byte-exact against scalar references of the same
// fixed-point formulas, over every width 1..67, odd heights, strides and slice
// heights above and below the width, destinations pre-filled with a sentinel.

#include "cvhpc/rgb2yuv_neon.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/kernel/mat_checks.h"
#include "support/kernel/thread_limit.h"

namespace {

using zqtest::kSentinel;
using zqtest::ScopedThreadLimit;

// ----------------------------------------------------------------------------
// Scalar references.

struct Q20Set {
  // Coefficients are scaled by 2^20 and need 64 bits: a single term such as 614400 x 255 still
  // fits in 32, but the reference keeps every sum wide so no order of additions can overflow.
  int64_t r, g, b, offset;
};
// The three weights add up to exactly 2^20 and the offset is one half, so a grey pixel keeps its
// level: 255 gives 255.5, which floors to 255.
const Q20Set kFullY{315392, 614400, 118784, 524288};
// The weights add up to 0 and the offset is 128.5 x 2^20, so any grey maps to 128.
const Q20Set kFullU{-176128, -348160, 524288, 134742016};
// These weights add up to -2040, not 0. Even at grey 255 that takes 520200 off the rounding half
// of 524288, which leaves 4088, so grey still gives 128.
const Q20Set kFullV{522248, -438272, -86016, 134742016};
// The offset is 16.5 x 2^20 and the weights add up to 900726, which puts black at 16 and white at
// 235 (235.54 before the floor).
const Q20Set kVideoY{269484, 528482, 102760, 17301504};
const Q20Set kVideoU{-155188, -305135, 460324, 134742016};
const Q20Set kVideoV{460324, -385875, -74448, 134742016};

// The argument is 64 bits wide so that the comparison happens before narrowing; casting first
// would wrap 256 to 0 instead of limiting it to 255.
uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Rounds towards minus infinity, as an arithmetic right shift does, where C++ division would
// truncate towards zero. FloorDiv(-1, 256) is -((1 + 255) / 256) = -1, while -1 / 256 is 0. The
// divisor must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// px points to B, G, R.
uint8_t Q20(const Q20Set& k, const uint8_t* px) {
  // The weights are ordered R, G, B but the pixel bytes are B, G, R, hence the reversed indices.
  // The offset already contains the rounding half, so the floor below rounds to nearest.
  const int64_t s = k.r * px[2] + k.g * px[1] + k.b * px[0] + k.offset;
  return Clamp(FloorDiv(s, 1 << 20));
}

// Each product is floored on its own, before the terms are summed, and keeps one extra bit of
// precision. Summing first and flooring once would give different bytes for some colours.
int64_t M14(int64_t sample, int64_t k) { return FloorDiv(4 * sample * k, 32768); }
uint8_t Q14Y(const uint8_t* px) {
  // The sum carries one extra bit, so adding 1 and halving with a floor rounds it to the nearest
  // integer.
  return Clamp(FloorDiv(M14(px[2], 4899) + M14(px[1], 9618) + M14(px[0], 1868) + 1, 2));
}
uint8_t Q14V(const uint8_t* px) {
  // 257 is 2 x 128 for the chroma centre plus 1 for rounding. For grey 128 the terms floor to 127,
  // -107 and -21, so (-1 + 257) / 2 = 128.
  return Clamp(FloorDiv(M14(px[2], 8160) + M14(px[1], -6833) + M14(px[0], -1327) + 257, 2));
}
uint8_t Q14U(const uint8_t* px) {
  // The separate floors show here: for grey 128 the terms are -44, -85 and 127, so (-2 + 257) / 2
  // floors to 127, one below the centre.
  return Clamp(FloorDiv(M14(px[2], -2754) + M14(px[1], -5406) + M14(px[0], 8160) + 257, 2));
}

// Video range Q8; r, g, b given explicitly.
uint8_t Q8Y(int r, int g, int b) {
  // The result stays within 16 to 235 for 8-bit input, so the mask changes nothing: white gives
  // (220 x 255 + 128) / 256 = 219, plus 16.
  return static_cast<uint8_t>((FloorDiv(66 * r + 129 * g + 25 * b + 128, 256) + 16) & 0xFF);
}
// The weights come first and then the channels, both in R, G, B order; callers holding B, G, R
// pixels must swap them.
uint8_t Q8C(int kr, int kg, int kb, int r, int g, int b) {
  int64_t v = FloorDiv(kr * r + kg * g + kb * b + 128, 256);
  // The limit is applied to the signed value, before 128 is added. With the weights used below the
  // value stays within -112 to 112, so the limit is not reached.
  v = v < -128 ? -128 : (v > 127 ? 127 : v);
  return static_cast<uint8_t>(v + 128);
}

using PixelFn = std::function<uint8_t(const uint8_t*)>;

// Where a 4:2:0 reference writes: luma rows lumaPitch apart; chroma value j of
// chroma row k at c1 / c2 + chromaRow(k) + j x chromaStep.
struct Layout420 {
  uint8_t* y;
  // In bytes, and separate from the source pitch, because the destination may be wider or narrower
  // than the image.
  ptrdiff_t lumaPitch;
  // The caller decides whether c1 is U or V; it must pass the matching function as f1. For
  // interleaved layouts c2 is c1 + 1 and chromaStep is 2.
  uint8_t* c1;
  uint8_t* c2;
  ptrdiff_t chromaStep;
  // A function rather than a pitch because some layouts have uneven row offsets: (pitch x k) / 2
  // with pitch 5 gives 0, 2, 5, 7, which no single row distance can produce.
  std::function<ptrdiff_t(int)> chromaRow;
};

// One row pair (top, bottom) into luma rows (ly0, ly1) and chroma row k: luma for
// every column, chroma from the even pixels of the top row that have a partner.
void RefPair(const uint8_t* src, int width, int w, int top, int bottom, int ly0, int ly1, int k,
             const Layout420& L, const PixelFn& luma, const PixelFn& f1, const PixelFn& f2) {
  // Source rows are packed at the full image width, while w is just the number of columns
  // converted. Using w as the pitch would read the wrong rows when the stride is below the width.
  const uint8_t* s0 = src + static_cast<ptrdiff_t>(width) * 3 * top;
  const uint8_t* s1 = src + static_cast<ptrdiff_t>(width) * 3 * bottom;
  for (int x = 0; x < w; ++x) {
    L.y[L.lumaPitch * ly0 + x] = luma(s0 + 3 * x);
    L.y[L.lumaPitch * ly1 + x] = luma(s1 + 3 * x);
    // With w = 5, columns 0 and 2 produce chroma and column 4 does not, so its place keeps the
    // sentinel. A width of 1 gives luma alone.
    if (x % 2 == 0 && x + 1 < w) {
      L.c1[L.chromaRow(k) + (x / 2) * L.chromaStep] = f1(s0 + 3 * x);
      L.c2[L.chromaRow(k) + (x / 2) * L.chromaStep] = f2(s0 + 3 * x);
    }
  }
}

// Whole row pairs of rows [0, r); with closing, an odd r >= 3 also converts rows
// r - 3 and r - 1 as a pair (chroma row (r - 3) / 2).
void Ref420(const uint8_t* src, int width, int w, int r, const Layout420& L, const PixelFn& luma,
            const PixelFn& f1, const PixelFn& f2, bool closing) {
  // Without closing, an odd last row is not converted at all: with r = 5 the luma of row 4 keeps
  // the sentinel, and a converter that writes it fails the comparison.
  for (int k = 0; k < r / 2; ++k) {
    RefPair(src, width, w, 2 * k, 2 * k + 1, 2 * k, 2 * k + 1, k, L, luma, f1, f2);
  }
  // With r = 5 this converts rows 2 and 4. Row 2 and chroma row 1 are rewritten with the values
  // they already had, so the net effect is the luma of row 4. With r = 1 there is no row r - 3 and
  // nothing is written.
  if (closing && r % 2 == 1 && r >= 3) {
    RefPair(src, width, w, r - 3, r - 1, r - 3, r - 1, (r - 3) / 2, L, luma, f1, f2);
  }
}

PixelFn Q20Fn(const Q20Set& k) {
  // The set is captured by value, so the returned function does not depend on the lifetime of the
  // argument.
  return [k](const uint8_t* px) { return Q20(k, px); };
}

// ----------------------------------------------------------------------------
// Test images.

std::vector<uint8_t> MakeImage(int width, int height, int bytesPerPixel, uint32_t seed) {
  // Rows are packed without padding. Widening the first factor makes the whole product size_t.
  std::vector<uint8_t> img(static_cast<size_t>(width) * height * bytesPerPixel);
  std::mt19937 rng(seed);
  // The raw generator output is used because the standard fixes the mt19937 sequence, so a seed
  // gives the same image with any standard library. The distributions carry no such guarantee.
  for (auto& v : img) v = static_cast<uint8_t>(rng() & 0xFF);
  // Mix in saturated colours so the clamps are reached.
  static const uint8_t kColours[][3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255},
                                        {0, 0, 0},   {0, 255, 0}, {255, 0, 255}};
  // Every seventh pixel is replaced. As 7 leaves remainder 1 when divided by 6, pixels 0, 7, 14
  // and so on step through the six colours in turn; a step of 6 would repeat the first one.
  for (size_t p = 0; p + bytesPerPixel <= img.size(); p += 7 * bytesPerPixel) {
    const uint8_t* c = kColours[(p / bytesPerPixel) % 6];
    // Three bytes are set even for four-byte pixels, so the fourth stays random and a converter
    // that lets it leak into the result is exposed.
    for (int i = 0; i < 3; ++i) img[p + i] = c[i];
  }
  return img;
}

struct Buffers {
  // The use depends on the member: a holds the luma or a whole frame, b and c hold separate chroma
  // planes. Unused buffers keep a single sentinel byte that is compared too.
  std::vector<uint8_t> a, b, c;
};

// A case of the sweep: size plus stride and slice height arguments.
struct Case {
  int width;
  int height;
  // Zero for stride or slice means that the width or the height applies.
  int stride;
  int slice;
};

std::string Describe(const Case& c) {
  return "width " + std::to_string(c.width) + " height " + std::to_string(c.height) + " stride " +
         std::to_string(c.stride) + " slice " + std::to_string(c.slice);
}

// Members without stride arguments get the 402 plain sizes. The others get 1462 cases, as three
// variants are added where the size allows them.
std::vector<Case> SweepCases(bool withStride) {
  std::vector<Case> cases;
  for (int w = 1; w <= 67; ++w) {
    for (int h : {1, 2, 3, 4, 5, 7}) {
      cases.push_back({w, h, 0, 0});
      if (withStride) {
        cases.push_back({w, h, w + 3, h + 2});         // wider stride, taller slice
        // The guard keeps the stride at 1 or more; w = 2 would give 0, which selects the default
        // and not a narrower stride.
        if (w > 2) cases.push_back({w, h, w - 2, 0});  // stride limits the width
        // With h above 2 the limit h - 1 is at least 2, so one row pair is still converted. For h
        // = 5 the limit is 4, which turns an odd height into an even one.
        if (h > 2) cases.push_back({w, h, 0, h - 1});  // slice height limits the rows
      }
    }
  }
  return cases;
}

// A member under test: fills `out` (buffers already sized and set to the
// sentinel) either with the converter or with the reference.
struct Member {
  const char* name;
  // Selects which sweep is run; a member whose functions ignore the stride and slice fields sets
  // it to false to avoid repeating identical cases.
  bool withStride;
  // Must run on a buffer set before run or ref, since those write through data() and never resize.
  std::function<void(const Case&, Buffers*)> size;
  std::function<void(const uint8_t*, const Case&, Buffers*)> run;
  std::function<void(const uint8_t*, const Case&, Buffers*)> ref;
};

// Resolves the zero defaults, then limits the converted area to what the destination holds. Width
// 10 with stride 8 gives w = 8, and height 5 with slice 4 gives r = 4. The source pitch remains
// c.width in either case.
void Effective(const Case& c, int* stride, int* slice, int* w, int* r) {
  *stride = c.stride == 0 ? c.width : c.stride;
  *slice = c.slice == 0 ? c.height : c.slice;
  *w = std::min(c.width, *stride);
  *r = std::min(c.height, *slice);
}

void Resize(Buffers* b, size_t a, size_t bb = 0, size_t c = 0) {
  // At least one byte so that data() is a valid pointer.
  b->a.assign(std::max<size_t>(a, 1), kSentinel);
  // An omitted size of 0 still becomes one sentinel byte, on the tested side and on the reference
  // side alike, so the comparison holds.
  b->b.assign(std::max<size_t>(bb, 1), kSentinel);
  b->c.assign(std::max<size_t>(c, 1), kSentinel);
}

std::vector<Member> Members() {
  std::vector<Member> m;
  // Copied into the [=] lambdas below, which outlive this function inside the returned vector;
  // capturing these locals by reference would leave them dangling.
  const PixelFn fy = Q20Fn(kFullY), fu = Q20Fn(kFullU), fv = Q20Fn(kFullV);
  const PixelFn vy = Q20Fn(kVideoY), vu = Q20Fn(kVideoU), vv = Q20Fn(kVideoV);

  m.push_back({"bgr2nv21_neon_high_precision", true,
               [](const Case& c, Buffers* b) {
                 // Sized from width and height alone even when a stride is passed, in line with
                 // the reference below. An odd height adds (height / 2) chroma rows, rounded down.
                 Resize(b, static_cast<size_t>(c.width) * c.height +
                               static_cast<size_t>(c.width) * (c.height / 2));
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 // The return value is pinned as well: the two NV21 members return true, the other
                 // bool members false.
                 EXPECT_TRUE(bgr2nv21_neon_high_precision(s, c.width, c.height, b->a.data(),
                                                          c.stride, c.slice));
               },
               [=](const uint8_t* s, const Case& c, Buffers* b) {
                 // Stride and slice height are ignored.
                 uint8_t* vuPlane = b->a.data() + static_cast<ptrdiff_t>(c.width) * c.height;
                 const ptrdiff_t pitch = c.width;
                 Layout420 L{b->a.data(), pitch, vuPlane,
                             vuPlane + 1, 2,     [pitch](int k) { return pitch * k; }};
                 // V is passed before U because the first chroma pointer is the lower byte of each
                 // pair.
                 Ref420(s, c.width, c.width, c.height, L, fy, fv, fu, false);
               }});

  m.push_back(
      {"bgr2nv12_neon_high_precision", true,
       [](const Case& c, Buffers* b) {
         int stride, slice, w, r;
         Effective(c, &stride, &slice, &w, &r);
         // The chroma plane follows slice rows of luma, not r. Width 8, height 4, stride 11 and
         // slice 6 need 66 + 22 bytes, and luma rows 4 and 5 as well as the three spare columns
         // must keep the sentinel.
         Resize(b, static_cast<size_t>(stride) * slice + static_cast<size_t>(stride) * (r / 2));
       },
       [](const uint8_t* s, const Case& c, Buffers* b) {
         EXPECT_FALSE(
             bgr2nv12_neon_high_precision(s, c.width, c.height, b->a.data(), c.stride, c.slice));
       },
       [=](const uint8_t* s, const Case& c, Buffers* b) {
         int stride, slice, w, r;
         Effective(c, &stride, &slice, &w, &r);
         // The same offset as in the sizing step; using r here would place the chroma too early
         // whenever the slice is taller than the image.
         uint8_t* uv = b->a.data() + static_cast<ptrdiff_t>(stride) * slice;
         const ptrdiff_t pitch = stride;
         Layout420 L{b->a.data(), pitch, uv, uv + 1, 2, [pitch](int k) { return pitch * k; }};
         Ref420(s, c.width, w, r, L, fy, fu, fv, false);
       }});

  m.push_back({"bgr2nv12_neon_high_precision_y_uv", true,
               [](const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 // Separate planes need no slice padding, so the luma buffer ends after r rows.
                 // The slice height matters here only as a limit on the rows.
                 Resize(b, static_cast<size_t>(stride) * r, static_cast<size_t>(stride) * (r / 2));
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 EXPECT_FALSE(bgr2nv12_neon_high_precision_y_uv(s, c.width, c.height, b->a.data(),
                                                                b->b.data(), c.stride, c.slice));
               },
               [=](const uint8_t* s, const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 const ptrdiff_t pitch = stride;
                 Layout420 L{b->a.data(),     pitch, b->b.data(),
                             b->b.data() + 1, 2,     [pitch](int k) { return pitch * k; }};
                 Ref420(s, c.width, w, r, L, fy, fu, fv, false);
               }});

  // Both orders share one geometry and differ in which chroma plane comes first, so one loop
  // builds both members.
  for (bool yv12 : {true, false}) {
    m.push_back({yv12 ? "bgr2YV12_neon_high_precision" : "bgr2I420_neon_high_precision", true,
                 [](const Case& c, Buffers* b) {
                   int stride, slice, w, r;
                   Effective(c, &stride, &slice, &w, &r);
                   const size_t size = static_cast<size_t>(stride) * slice;
                   // The division is done before doubling because each plane begins at a multiple
                   // of size / 4 rounded down. For size 15 the planes get 3 bytes each, where 15 /
                   // 2 would give 7 in total.
                   Resize(b, size + 2 * (size / 4));
                 },
                 [yv12](const uint8_t* s, const Case& c, Buffers* b) {
                   const bool result =
                       yv12 ? bgr2YV12_neon_high_precision(s, c.width, c.height, b->a.data(),
                                                           c.stride, c.slice)
                            : bgr2I420_neon_high_precision(s, c.width, c.height, b->a.data(),
                                                           c.stride, c.slice);
                   EXPECT_FALSE(result);
                 },
                 [=](const uint8_t* s, const Case& c, Buffers* b) {
                   int stride, slice, w, r;
                   Effective(c, &stride, &slice, &w, &r);
                   const ptrdiff_t size = static_cast<ptrdiff_t>(stride) * slice;
                   uint8_t* first = b->a.data() + size;  // V for YV12, U for I420
                   uint8_t* second = first + size / 4;
                   const ptrdiff_t pitch = stride;
                   // The halving comes after the multiplication. For pitch 5 chroma row 2 starts
                   // at 5, while 2 x (5 / 2) would give 4.
                   Layout420 L{b->a.data(), pitch, first,
                               second,      1,     [pitch](int k) { return (pitch * k) / 2; }};
                   Ref420(s, c.width, w, r, L, fy, yv12 ? fv : fu, yv12 ? fu : fv, false);
                 }});
  }

  m.push_back({"bgr2yuv_neon_high_precision", true,
               [](const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 const size_t chroma = static_cast<size_t>(stride / 2) * (r / 2);
                 Resize(b, static_cast<size_t>(stride) * r, chroma, chroma);
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 EXPECT_FALSE(bgr2yuv_neon_high_precision(s, c.width, c.height, b->a.data(),
                                                          b->b.data(), b->c.data(), c.stride,
                                                          c.slice));
               },
               [=](const uint8_t* s, const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 // Here the pitch is halved first, unlike in the single-buffer planar layouts:
                 // stride 5 puts chroma rows at 0, 2, 4.
                 const ptrdiff_t pitch = stride, half = stride / 2;
                 Layout420 L{b->a.data(), pitch, b->b.data(),
                             b->c.data(), 1,     [half](int k) { return half * k; }};
                 // Closing is on, so an odd row count still gets its last luma row.
                 Ref420(s, c.width, w, r, L, fy, fu, fv, true);
               }});

  m.push_back({"bgr2yuyv_neon_high_precision", true,
               [](const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 // Two bytes per pixel, and chroma in every row, so odd row counts need no special
                 // case and the last row is converted.
                 Resize(b, 2 * static_cast<size_t>(stride) * r);
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 EXPECT_FALSE(bgr2yuyv_neon_high_precision(s, c.width, c.height, b->a.data(),
                                                           c.stride, c.slice));
               },
               [=](const uint8_t* s, const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 for (int i = 0; i < r; ++i) {
                   const uint8_t* row = s + static_cast<ptrdiff_t>(c.width) * 3 * i;
                   uint8_t* d = b->a.data() + 2 * static_cast<ptrdiff_t>(stride) * i;
                   for (int x = 0; x < w; ++x) {
                     // Clearing the lowest bit finds the left pixel of the pair, which supplies
                     // both chroma values. Pixel 5 writes its own luma to byte 10 and the V of
                     // pixel 4 to byte 11. With an odd w the last pixel stores a U with no V after
                     // it.
                     const uint8_t* even = row + 3 * (x & ~1);
                     d[2 * x] = fy(row + 3 * x);
                     d[2 * x + 1] = (x % 2 == 0) ? fu(even) : fv(even);
                   }
                 }
               }});

  for (bool yv12 : {true, false}) {
    m.push_back({yv12 ? "bgr2YV12_neon" : "bgr2I420_neon", false,
                 [](const Case& c, Buffers* b) {
                   const size_t size = static_cast<size_t>(c.width) * c.height;
                   Resize(b, size + 2 * (size / 4));
                 },
                 [yv12](const uint8_t* s, const Case& c, Buffers* b) {
                   const bool result = yv12 ? bgr2YV12_neon(s, c.width, c.height, b->a.data())
                                            : bgr2I420_neon(s, c.width, c.height, b->a.data());
                   EXPECT_FALSE(result);
                 },
                 [=](const uint8_t* s, const Case& c, Buffers* b) {
                   const ptrdiff_t size = static_cast<ptrdiff_t>(c.width) * c.height;
                   const ptrdiff_t pitch = c.width;
                   Layout420 L{b->a.data(),
                               pitch,
                               b->a.data() + size,
                               b->a.data() + size + size / 4,
                               1,
                               [pitch](int k) { return (pitch * k) / 2; }};
                   // Same plane geometry as the high-precision pair, but with the video-range sets
                   // and without stride or slice.
                   Ref420(s, c.width, c.width, c.height, L, vy, yv12 ? vv : vu, yv12 ? vu : vv,
                          false);
                 }});
  }

  m.push_back({"bgr2yuv_neon", false,
               [](const Case& c, Buffers* b) {
                 const size_t chroma = static_cast<size_t>(c.width / 2) * (c.height / 2);
                 Resize(b, static_cast<size_t>(c.width) * c.height, chroma, chroma);
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 EXPECT_FALSE(
                     bgr2yuv_neon(s, c.width, c.height, b->a.data(), b->b.data(), b->c.data()));
               },
               [=](const uint8_t* s, const Case& c, Buffers* b) {
                 const ptrdiff_t half = c.width / 2;
                 Layout420 L{b->a.data(), c.width, b->b.data(),
                             b->c.data(), 1,       [half](int k) { return half * k; }};
                 // The chroma planes have height / 2 rows, and the closing pair reuses the last of
                 // them, so an odd height needs no extra chroma space.
                 Ref420(s, c.width, c.width, c.height, L, vy, vu, vv, true);
               }});

  m.push_back({"bgr2nv21_neon_v2_y_uv", true,
               [](const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 Resize(b, static_cast<size_t>(stride) * r, static_cast<size_t>(stride) * (r / 2));
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 EXPECT_TRUE(bgr2nv21_neon_v2_y_uv(s, c.width, c.height, b->a.data(), b->b.data(),
                                                   c.stride, c.slice));
               },
               [](const uint8_t* s, const Case& c, Buffers* b) {
                 int stride, slice, w, r;
                 Effective(c, &stride, &slice, &w, &r);
                 const ptrdiff_t pitch = stride;
                 Layout420 L{b->a.data(),     pitch, b->b.data(),
                             b->b.data() + 1, 2,     [pitch](int k) { return pitch * k; }};
                 // V goes to the first byte of each pair. This is the one member here checked
                 // against the Q14 formulas, whose separate floors make it differ from the Q20
                 // sets even for grey.
                 Ref420(s, c.width, w, r, L, Q14Y, Q14V, Q14U, false);
               }});
  return m;
}

TEST(Rgb2YuvTest, EveryMemberMatchesItsReferenceOverTheSweep) {
  const ScopedThreadLimit fewThreads(2);
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    int failures = 0;
    for (const Case& c : SweepCases(m.withStride)) {
      // The seed depends on the size and not on stride or slice, so the variants of one size
      // convert the same pixels.
      const std::vector<uint8_t> src =
          MakeImage(c.width, c.height, 3, 17 + c.width * 31 + c.height);
      Buffers got, want;
      m.size(c, &got);
      m.size(c, &want);
      m.run(src.data(), c, &got);
      m.ref(src.data(), c, &want);
      // Whole buffers are compared, so a byte written into padding or into an unconverted row
      // fails just like a wrong value.
      if (got.a != want.a || got.b != want.b || got.c != want.c) {
        ADD_FAILURE() << "mismatch at " << Describe(c);
        // Leaves the sweep of this member at its sixth mismatch and continues with the next
        // member, which keeps the log short when a converter is broken throughout.
        if (++failures > 5) break;
      }
    }
  }
}

TEST(Rgb2YuvTest, EveryMemberMatchesItsReferenceAt1080p) {
  // Zeros select the defaults, so this covers a large even-sized frame without padding.
  const Case c{1920, 1080, 0, 0};
  const std::vector<uint8_t> src = MakeImage(c.width, c.height, 3, 99);
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    Buffers got, want;
    m.size(c, &got);
    m.size(c, &want);
    m.run(src.data(), c, &got);
    m.ref(src.data(), c, &want);
    EXPECT_TRUE(got.a == want.a && got.b == want.b && got.c == want.c);
  }
}

// ----------------------------------------------------------------------------
// The video-range Q8 members.

using NvFn = void (*)(uint8_t*, const uint8_t*, int, int, int);

struct NvMember {
  const char* name;
  NvFn fn;
  int bytes;
  // True when byte 0 of a pixel is red, false when it is blue.
  bool rgb;
};

const NvMember kNvMembers[] = {{"bgr2nv_neon", bgr2nv_neon, 3, false},
                               {"bgra2nv_neon", bgra2nv_neon, 4, false},
                               {"rgb2nv_neon", rgb2nv_neon, 3, true},
                               {"rgba2nv_neon", rgba2nv_neon, 4, true}};

// Luma for every pixel; chroma pairs of the complete 2 x 2 blocks, one after the
// other from dst + width x height.
std::vector<uint8_t> RefNv(const NvMember& m, const uint8_t* src, int width, int height,
                           int order) {
  std::vector<uint8_t> out(
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>(height / 2) * (width / 2),
      kSentinel);
  // A running index and not a row formula: pairs are packed with no gap for an odd column. At 5 x
  // 4 luma takes 20 bytes and the second chroma row starts at 24, where a pitch of 5 would put it
  // at 25.
  size_t chroma = static_cast<size_t>(width) * height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = src + (static_cast<size_t>(y) * width + x) * m.bytes;
      // Green is at index 1 in both orders, so only the outer two channels swap. A fourth byte,
      // where present, is skipped by the pixel size and never read.
      const int r = m.rgb ? p[0] : p[2], g = p[1], b = m.rgb ? p[2] : p[0];
      out[static_cast<size_t>(y) * width + x] = Q8Y(r, g, b);
      // Luma above is written for every row, including an odd last one, whereas chroma needs a
      // full 2 x 2 block and is taken from its top left pixel.
      if (y % 2 == 0 && y + 1 < height && x % 2 == 0 && x + 1 < width) {
        const uint8_t u = Q8C(-38, -74, 112, r, g, b);
        const uint8_t v = Q8C(112, -94, -18, r, g, b);
        out[chroma++] = order == 0 ? u : v;
        out[chroma++] = order == 0 ? v : u;
      }
    }
  }
  return out;
}

TEST(Rgb2YuvTest, Q8MembersMatchTheirReferenceOverTheSweep) {
  const ScopedThreadLimit fewThreads(2);
  for (const NvMember& m : kNvMembers) {
    SCOPED_TRACE(m.name);
    for (int order : {0, 1}) {
      for (int w = 1; w <= 67; ++w) {
        for (int h : {1, 2, 3, 4, 5, 7}) {
          SCOPED_TRACE("order " + std::to_string(order) + " width " + std::to_string(w) +
                       " height " + std::to_string(h));
          const std::vector<uint8_t> src = MakeImage(w, h, m.bytes, 5 + w * 7 + h);
          const std::vector<uint8_t> want = RefNv(m, src.data(), w, h, order);
          std::vector<uint8_t> got(want.size(), kSentinel);
          m.fn(got.data(), src.data(), w, h, order);
          // A fatal assertion: the first mismatch ends the whole test, and the nested traces name
          // the member, order and size.
          ASSERT_EQ(got, want);
        }
      }
    }
    const std::vector<uint8_t> big = MakeImage(1920, 1080, m.bytes, 3);
    const std::vector<uint8_t> want = RefNv(m, big.data(), 1920, 1080, 1);
    std::vector<uint8_t> got(want.size(), kSentinel);
    m.fn(got.data(), big.data(), 1920, 1080, 1);
    EXPECT_EQ(got, want);
  }
}

// ----------------------------------------------------------------------------
// Values and layouts worth pinning by hand.

// Converts one 2 x 2 block of the colour (B, G, R) with every 4:2:0 family and
// returns (Y, U, V) of each.
struct Yuv {
  int y, u, v;
};

Yuv ThroughI420HighPrecision(uint8_t b, uint8_t g, uint8_t r) {
  // Four identical pixels, so the result does not depend on which of them a converter samples for
  // chroma.
  const uint8_t px[] = {b, g, r, b, g, r, b, g, r, b, g, r};
  uint8_t out[6];
  // The 2 x 2 output is four luma bytes, then U at 4 and V at 5, as size / 4 is 1.
  bgr2I420_neon_high_precision(px, 2, 2, out, 0, 0);
  return {out[0], out[4], out[5]};
}
Yuv ThroughI420Video(uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t px[] = {b, g, r, b, g, r, b, g, r, b, g, r};
  uint8_t out[6];
  bgr2I420_neon(px, 2, 2, out);
  return {out[0], out[4], out[5]};
}
Yuv ThroughQ14(uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t px[] = {b, g, r, b, g, r, b, g, r, b, g, r};
  uint8_t y[4], vu[2];
  bgr2nv21_neon_v2_y_uv(px, 2, 2, y, vu, 0, 0);
  // The chroma pair is stored V first, so the indices are swapped to return U before V.
  return {y[0], vu[1], vu[0]};
}
Yuv ThroughQ8(uint8_t b, uint8_t g, uint8_t r) {
  const uint8_t px[] = {b, g, r, b, g, r, b, g, r, b, g, r};
  uint8_t out[6];
  // Order 0 stores U before V, which gives the same positions as in the planar helpers.
  bgr2nv_neon(out, px, 2, 2, 0);
  return {out[0], out[4], out[5]};
}

TEST(Rgb2YuvTest, ReferenceColoursGiveTheDocumentedValues) {
  EXPECT_EQ(ThroughI420HighPrecision(255, 255, 255).y, 255);
  EXPECT_EQ(ThroughI420Video(255, 255, 255).y, 235);
  EXPECT_EQ(ThroughI420HighPrecision(0, 0, 0).y, 0);
  EXPECT_EQ(ThroughI420Video(0, 0, 0).y, 16);
  // The Q14 family is left out because its U for grey is 127; it is checked separately below.
  for (auto fn : {ThroughI420HighPrecision, ThroughI420Video, ThroughQ8}) {
    const Yuv grey = fn(128, 128, 128);
    EXPECT_EQ(grey.u, 128);
    EXPECT_EQ(grey.v, 128);
  }
  EXPECT_EQ(ThroughQ14(128, 128, 128).u, 127);
  EXPECT_EQ(ThroughQ14(128, 128, 128).v, 128);
  // Pure blue: U saturates from 256 in the full-range set; 240 in the Q8 set.
  EXPECT_EQ(ThroughI420HighPrecision(255, 0, 0).u, 255);
  // 112 x 255 + 128 is 28688, which floors to 112 after division by 256; adding 128 gives 240,
  // with no limit applied.
  EXPECT_EQ(ThroughQ8(255, 0, 0).u, 240);
}

TEST(Rgb2YuvTest, I420Of4x2TakesChromaFromTheEvenTopPixels) {
  // Four distinct pixels per row; only (0, 0) and (2, 0) feed the chroma.
  const uint8_t src[] = {10,  20,  30,  200, 0, 0, 90, 60, 30, 0,  0,  200,
                         255, 255, 255, 1,   2, 3, 0,  0,  0,  50, 50, 50};
  std::vector<uint8_t> out(12, kSentinel);
  bgr2I420_neon_high_precision(src, 4, 2, out.data(), 0, 0);
  // Each luma value must match its own pixel, which also proves that the second row starts at byte
  // 4 of the output.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], Q20(kFullY, src + 3 * i)) << i;
  // Pixel 0 has B 10, G 20, R 30 and gives U = 121. Averaging with its strongly blue neighbour
  // would move the value.
  EXPECT_EQ(out[8], Q20(kFullU, src + 0));
  // Pixel 2 begins at byte 6 and gives U = 148, so swapping the two samples would be noticed.
  EXPECT_EQ(out[9], Q20(kFullU, src + 6));
  EXPECT_EQ(out[10], Q20(kFullV, src + 0));
  EXPECT_EQ(out[11], Q20(kFullV, src + 6));
}

TEST(Rgb2YuvTest, Nv21HighPrecisionIgnoresStride) {
  const int w = 1000, h = 4;
  const std::vector<uint8_t> src = MakeImage(w, h, 3, 11);
  // 6000 bytes, the packed size. With stride 1024 and slice 8 applied, the luma area alone would
  // take 8192.
  std::vector<uint8_t> a(w * h * 3 / 2, kSentinel), b(w * h * 3 / 2, kSentinel);
  bgr2nv21_neon_high_precision(src.data(), w, h, a.data(), 1024, 8);
  bgr2nv21_neon_high_precision(src.data(), w, h, b.data(), 0, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[w], Q20(kFullY, src.data() + 3 * w));  // row 1 starts at 1000
  EXPECT_EQ(a[w * h], Q20(kFullV, src.data()));      // VU plane at w x h
  EXPECT_EQ(a[w * h + 1], Q20(kFullU, src.data()));
}

TEST(Rgb2YuvTest, ThreePlaneOddHeightClosesWithThePairAbove) {
  const int w = 8, h = 5;
  const std::vector<uint8_t> src = MakeImage(w, h, 3, 21);
  // w / 2 * 2 is two chroma rows of four values, matching h / 2 = 2; the fifth row gets no chroma
  // row of its own.
  std::vector<uint8_t> y(w * h, kSentinel), u(w / 2 * 2, kSentinel), v(w / 2 * 2, kSentinel);
  bgr2yuv_neon(src.data(), w, h, y.data(), u.data(), v.data());
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(y[4 * w + x], Q20(kVideoY, src.data() + 3 * (4 * w + x))) << x;
  }
  // Chroma row 1 holds the chroma of row 2.
  for (int j = 0; j < w / 2; ++j) {
    // The source row is 2, the upper row of the closing pair, and not row 4, whose luma is checked
    // above.
    EXPECT_EQ(u[w / 2 + j], Q20(kVideoU, src.data() + 3 * (2 * w + 2 * j))) << j;
    EXPECT_EQ(v[w / 2 + j], Q20(kVideoV, src.data() + 3 * (2 * w + 2 * j))) << j;
  }
  // A height of 1 converts nothing.
  std::vector<uint8_t> y1(w, kSentinel), u1(1, kSentinel), v1(1, kSentinel);
  // The chroma buffers of one byte only supply valid pointers, since nothing may be written for a
  // single row.
  bgr2yuv_neon(src.data(), w, 1, y1.data(), u1.data(), v1.data());
  EXPECT_EQ(y1, std::vector<uint8_t>(w, kSentinel));
}

TEST(Rgb2YuvTest, Q8Width18PutsTheTailPairAfterTheBlockPairs) {
  const int w = 18, h = 2;
  const std::vector<uint8_t> src = MakeImage(w, h, 3, 31);
  for (int order : {0, 1}) {
    std::vector<uint8_t> out(w * h * 3 / 2, kSentinel);
    bgr2nv_neon(out.data(), src.data(), w, h, order);
    // Pixel 16 is the first one after the leading sixteen, and the top left of the last complete 2
    // x 2 block.
    const uint8_t* p16 = src.data() + 3 * 16;
    const uint8_t u = Q8C(-38, -74, 112, p16[2], p16[1], p16[0]);
    const uint8_t v = Q8C(112, -94, -18, p16[2], p16[1], p16[0]);
    // 8 block pairs (16 bytes), then the pair of pixel 16.
    EXPECT_EQ(out[w * h + 16], order == 0 ? u : v);
    // Luma ends at byte 36 and eight pairs fill bytes 36 to 51, so this pair occupies 52 and 53,
    // the last two bytes of the buffer.
    EXPECT_EQ(out[w * h + 17], order == 0 ? v : u);
  }
}

}  // namespace
