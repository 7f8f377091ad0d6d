#include "cvhpc/hpc_resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cvhpc/hpc_halve.h"
#include "cvhpc/hpc_parallel.h"
#include "cvhpc/hpc_resize_area.h"
#include "cvhpc/neon.h"
#include "cvhpc/neon_portable.h"

namespace cvhpc {
namespace {

using cvhpc::internal::MulHighQ15;

constexpr int kMaxSourceSize = 32767;  // 16-bit column and row indices
constexpr int kOne = 16384;            // 1.0 in Q14

[[noreturn]] void AssertFailed(const char* expr) {
  cv::error(cv::Error::StsAssert, expr, "resize", __FILE__, __LINE__);
}

// Per-call tables of the bilinear path, per destination column and row.
struct BilinearTables {
  std::vector<int32_t> xofs;  // left tap column
  std::vector<int16_t> a0;    // weight of the left tap (Q14)
  std::vector<int16_t> a1;    // weight of the right tap, 16384 - a0
  std::vector<int16_t> yofs;  // upper tap row
  std::vector<int16_t> yw;    // weight of the lower tap (Q14)
  // Per block of 8 columns whose taps lie within 16 values from the block's first
  // left tap: byte indices of the left and right taps in that 32-byte window
  // (otherwise the taps are gathered one by one).
  std::vector<uint8_t> windowed;    // 1 when the block uses its window
  std::vector<uint8_t> leftIndex;   // 16 per block
  std::vector<uint8_t> rightIndex;  // 16 per block
};

// Extra values after each work plane, so that a 16-value window starting at any
// left tap stays inside the buffer.
constexpr int kPlanePad = 16;

void BuildTables(int ws, int hs, int wd, int hd, double fx, double fy, BilinearTables* t) {
  const float sx = static_cast<float>(1.0 / fx);
  const float sy = static_cast<float>(1.0 / fy);
  t->xofs.resize(wd);
  t->a0.resize(wd);
  t->a1.resize(wd);
  for (int x = 0; x < wd; ++x) {
    float u = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
    u = std::max(u, 0.0f);
    const int xo = std::min(static_cast<int>(std::floor(u)), ws - 2);
    const int a = static_cast<int>((static_cast<float>(xo + 1) - u) * 16384.0f);
    t->xofs[x] = xo;
    t->a0[x] = static_cast<int16_t>(a);
    t->a1[x] = static_cast<int16_t>(kOne - a);
  }
  const int blocks = wd / 8;
  t->windowed.assign(blocks, 0);
  t->leftIndex.assign(static_cast<size_t>(blocks) * 16, 0);
  t->rightIndex.assign(static_cast<size_t>(blocks) * 16, 0);
  for (int b = 0; b < blocks; ++b) {
    const int base = t->xofs[8 * b];
    bool fits = true;
    for (int j = 0; j < 8; ++j) {
      const int o = t->xofs[8 * b + j] - base;
      if (o < 0 || o + 1 > 15) {
        fits = false;
        break;
      }
      t->leftIndex[16 * b + 2 * j] = static_cast<uint8_t>(2 * o);
      t->leftIndex[16 * b + 2 * j + 1] = static_cast<uint8_t>(2 * o + 1);
      t->rightIndex[16 * b + 2 * j] = static_cast<uint8_t>(2 * o + 2);
      t->rightIndex[16 * b + 2 * j + 1] = static_cast<uint8_t>(2 * o + 3);
    }
    t->windowed[b] = fits ? 1 : 0;
  }
  t->yofs.resize(hd);
  t->yw.resize(hd);
  for (int y = 0; y < hd; ++y) {
    float v = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
    v = std::max(v, 0.0f);
    const int yo = std::min(static_cast<int>(std::floor(v)), hs - 2);
    t->yofs[y] = static_cast<int16_t>(yo);
    t->yw[y] = static_cast<int16_t>(static_cast<int>((v - static_cast<float>(yo)) * 16384.0f));
  }
}

// 16 T + floor((B - T) x w / 1024) (Q4) of 8 samples.
inline int16x8_t VerticalStep(uint16x8_t t, uint16x8_t b, int16x8_t w) {
  // (B - T) x 32, then the doubling high-half multiply: floor((B - T) x w / 1024).
  const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(b), vreinterpretq_s16_u16(t));
  return vaddq_s16(MulHighQ15(vshlq_n_s16(d, 5), w), vreinterpretq_s16_u16(vshlq_n_u16(t, 4)));
}

inline int16_t VerticalSample(int t, int b, int w) {
  return static_cast<int16_t>(16 * t + (((b - t) * w) >> 10));
}

// The vertical step of one single-channel row.
void VerticalRow(const uint8_t* top, const uint8_t* bottom, int n, int16_t w, int16_t* out) {
  using internal::WidenHigh;
  using internal::WidenLow;
  const int16x8_t wv = vdupq_n_s16(w);
  int k = 0;
  for (; k <= n - 16; k += 16) {
    const uint8x16_t t = vld1q_u8(top + k);
    const uint8x16_t b = vld1q_u8(bottom + k);
    vst1q_s16(out + k, VerticalStep(WidenLow(t), WidenLow(b), wv));
    vst1q_s16(out + k + 8, VerticalStep(WidenHigh(t), WidenHigh(b), wv));
  }
  for (; k < n; ++k) out[k] = VerticalSample(top[k], bottom[k], w);
}

// The vertical step of one three-channel row of n pixels, written as three planes
// (the values are those of the interleaved row; only their places differ).
void VerticalRow3(const uint8_t* top, const uint8_t* bottom, int n, int16_t w, int16_t* planes[3]) {
  using internal::WidenHigh;
  using internal::WidenLow;
  const internal::Packed3Splitter split;
  const int16x8_t wv = vdupq_n_s16(w);
  int k = 0;
  for (; k <= n - 16; k += 16) {
    const uint8x16x3_t t = split.Split(top + 3 * k);
    const uint8x16x3_t b = split.Split(bottom + 3 * k);
    for (int c = 0; c < 3; ++c) {
      vst1q_s16(planes[c] + k, VerticalStep(WidenLow(t.val[c]), WidenLow(b.val[c]), wv));
      vst1q_s16(planes[c] + k + 8, VerticalStep(WidenHigh(t.val[c]), WidenHigh(b.val[c]), wv));
    }
  }
  for (; k < n; ++k) {
    for (int c = 0; c < 3; ++c) planes[c][k] = VerticalSample(top[3 * k + c], bottom[3 * k + c], w);
  }
}

// The two neighbouring 16-bit values at p as one 32-bit lane (first in the low half).
inline int32_t LoadPair(const int16_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Gathers the left taps of 8 columns (returned) and their right neighbours straight
// into vector lanes; the tap pairs are neighbours in the plane.
inline int16x8_t GatherLeft(const int16_t* plane, const int32_t* ofs, int16x8_t* right) {
  int32x4_t p0 = vdupq_n_s32(0), p1 = vdupq_n_s32(0);
  p0 = vsetq_lane_s32(LoadPair(plane + ofs[0]), p0, 0);
  p0 = vsetq_lane_s32(LoadPair(plane + ofs[1]), p0, 1);
  p0 = vsetq_lane_s32(LoadPair(plane + ofs[2]), p0, 2);
  p0 = vsetq_lane_s32(LoadPair(plane + ofs[3]), p0, 3);
  p1 = vsetq_lane_s32(LoadPair(plane + ofs[4]), p1, 0);
  p1 = vsetq_lane_s32(LoadPair(plane + ofs[5]), p1, 1);
  p1 = vsetq_lane_s32(LoadPair(plane + ofs[6]), p1, 2);
  p1 = vsetq_lane_s32(LoadPair(plane + ofs[7]), p1, 3);
  *right = vuzp2q_s16(vreinterpretq_s16_s32(p0), vreinterpretq_s16_s32(p1));
  return vuzp1q_s16(vreinterpretq_s16_s32(p0), vreinterpretq_s16_s32(p1));
}

// floor(L a0 / 32768) + floor(R a1 / 32768) of columns x .. x + 7, then (p + 4) >> 3
// in [0, 255], as 16-bit lanes.
inline uint16x8_t FinishBlock(int16x8_t left, int16x8_t right, const BilinearTables& t, int x) {
  const int16x8_t l = MulHighQ15(left, vld1q_s16(t.a0.data() + x));
  const int16x8_t r = MulHighQ15(right, vld1q_s16(t.a1.data() + x));
  const int16x8_t v = vshrq_n_s16(vaddq_s16(vaddq_s16(l, r), vdupq_n_s16(4)), 3);
  return vreinterpretq_u16_s16(vminq_s16(vmaxq_s16(v, vdupq_n_s16(0)), vdupq_n_s16(255)));
}

// Block columns x .. x + 7 of one plane.
inline uint16x8_t HorizontalBlock(const int16_t* plane, const BilinearTables& t, int x) {
  const int32_t* ofs = t.xofs.data() + x;
  int16x8_t left, right;
  if (t.windowed[x / 8]) {
    // All taps within 16 values: two loads and two byte look-ups.
    const int16_t* w = plane + ofs[0];
    uint8x16x2_t window;
    window.val[0] = vreinterpretq_u8_s16(vld1q_s16(w));
    window.val[1] = vreinterpretq_u8_s16(vld1q_s16(w + 8));
    left = vreinterpretq_s16_u8(vqtbl2q_u8(window, vld1q_u8(t.leftIndex.data() + 2 * x)));
    right = vreinterpretq_s16_u8(vqtbl2q_u8(window, vld1q_u8(t.rightIndex.data() + 2 * x)));
  } else {
    left = GatherLeft(plane, ofs, &right);
  }
  return FinishBlock(left, right, t, x);
}

// The remaining columns: (a0 L + a1 R + 131072) >> 18 in 32 bits, in [0, 255].
inline uint8_t HorizontalTail(const int16_t* plane, const BilinearTables& t, int x) {
  const int16_t* p = plane + t.xofs[x];
  const int32_t v = (t.a0[x] * p[0] + t.a1[x] * p[1] + 131072) >> 18;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Columns [0, blockEnd) in blocks of 8 (blockEnd = 8 x floor(wd / 8)), the rest by
// the tail formula.
void HorizontalRow1(const int16_t* plane, const BilinearTables& t, int wd, uint8_t* out) {
  using internal::NarrowPair;
  const int blockEnd = wd / 8 * 8;
  int x = 0;
  for (; x + 16 <= blockEnd; x += 16) {
    const uint16x8_t lo = HorizontalBlock(plane, t, x);
    vst1q_u8(out + x, NarrowPair(lo, HorizontalBlock(plane, t, x + 8)));
  }
  if (x < blockEnd) {
    const uint16x8_t lo = HorizontalBlock(plane, t, x);
    vst1_u8(out + x, vget_low_u8(NarrowPair(lo, lo)));
    x += 8;
  }
  for (; x < wd; ++x) out[x] = HorizontalTail(plane, t, x);
}

void HorizontalRow3(int16_t* const planes[3], const BilinearTables& t, int wd, uint8_t* out) {
  using internal::NarrowPair;
  const int blockEnd = wd / 8 * 8;
  int x = 0;
  for (; x + 16 <= blockEnd; x += 16) {
    uint8x16x3_t v;
    for (int c = 0; c < 3; ++c) {
      const uint16x8_t lo = HorizontalBlock(planes[c], t, x);
      v.val[c] = NarrowPair(lo, HorizontalBlock(planes[c], t, x + 8));
    }
    vst3q_u8(out + 3 * x, v);
  }
  if (x < blockEnd) {
    uint8x8x3_t v;
    for (int c = 0; c < 3; ++c) {
      const uint16x8_t lo = HorizontalBlock(planes[c], t, x);
      v.val[c] = vget_low_u8(NarrowPair(lo, lo));
    }
    vst3_u8(out + 3 * x, v);
    x += 8;
  }
  for (; x < wd; ++x) {
    for (int c = 0; c < 3; ++c) out[3 * x + c] = HorizontalTail(planes[c], t, x);
  }
}

// Whether the tables describe an exact halving: every tap pair starts at 2 x and
// every weight is 8192. The whole computation then reduces to
// (a + b + c + d + 2) >> 2 of each 2 x 2 block.
bool IsExactHalving(const BilinearTables& t, int ws, int hs, int wd, int hd) {
  if (ws != 2 * wd || hs != 2 * hd) return false;
  for (int x = 0; x < wd; ++x) {
    if (t.xofs[x] != 2 * x || t.a0[x] != 8192 || t.a1[x] != 8192) return false;
  }
  for (int y = 0; y < hd; ++y) {
    if (t.yofs[y] != 2 * y || t.yw[y] != 8192) return false;
  }
  return true;
}

void ResizeBilinear(const cv::Mat& src, cv::Mat& dst, double fx, double fy) {
  const int ws = src.cols, hs = src.rows, wd = dst.cols, hd = dst.rows;
  const int cn = src.channels();
  BilinearTables t;
  BuildTables(ws, hs, wd, hd, fx, fy, &t);
  if (IsExactHalving(t, ws, hs, wd, hd)) {
    parallelFor(hd, grainFor(4 * static_cast<int64_t>(wd) * cn), [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        internal::Halve2x2Row<2>(src.ptr<uint8_t>(2 * y), src.ptr<uint8_t>(2 * y + 1),
                                 dst.ptr<uint8_t>(y), wd, cn);
      }
    });
    return;
  }
  // One work row (cn planes of ws values, each followed by kPlanePad values)
  // per chunk of destination rows.
  const size_t planeLen = static_cast<size_t>(ws) + kPlanePad;
  const size_t rowLen = planeLen * cn;
  const int64_t samplesPerRow = (2 * static_cast<int64_t>(ws) + wd) * cn;
  parallelFor(hd, grainFor(samplesPerRow), [&](int begin, int end) {
    std::vector<int16_t> work(rowLen);
    int16_t* row = work.data();
    int16_t* planes[3] = {row, row + planeLen, row + 2 * planeLen};
    for (int y = begin; y < end; ++y) {
      const uint8_t* top = src.ptr<uint8_t>(t.yofs[y]);
      const uint8_t* bottom = src.ptr<uint8_t>(t.yofs[y] + 1);
      if (cn == 1) {
        VerticalRow(top, bottom, ws, t.yw[y], row);
        HorizontalRow1(row, t, wd, dst.ptr<uint8_t>(y));
      } else {
        VerticalRow3(top, bottom, ws, t.yw[y], planes);
        HorizontalRow3(planes, t, wd, dst.ptr<uint8_t>(y));
      }
    }
  });
}

bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  return a.datastart < b.dataend && b.datastart < a.dataend;
}

}  // namespace

void resize(cv::InputArray _src, cv::OutputArray _dst, cv::Size dsize, double fx, double fy,
            int interpolation) {
  const cv::Size ssize = _src.size();
  if (!(ssize.width > 0 && ssize.height > 0)) {
    AssertFailed("ssize.width > 0 && ssize.height > 0");
  }
  const int64_t area = static_cast<int64_t>(dsize.width) * dsize.height;
  if (area <= 0) {
    if (!(fx > 0 && fy > 0))
      AssertFailed("dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0)");
    if (area == 0) {
      dsize = cv::Size(cv::saturate_cast<int>(ssize.width * fx),
                       cv::saturate_cast<int>(ssize.height * fy));
      if (!(static_cast<int64_t>(dsize.width) * dsize.height > 0)) {
        AssertFailed("dsize.area() > 0");
      }
    }
  } else {
    fx = static_cast<double>(dsize.width) / ssize.width;
    fy = static_cast<double>(dsize.height) / ssize.height;
  }

  cv::Mat src = _src.getMat();
  _dst.create(dsize, src.type());
  cv::Mat dst = _dst.getMat();

  if (interpolation == cv::INTER_AREA) {
    cv::Mat out = dst;
    resizeAreaWithNeon(src, out, dsize, false);
    // The kernel may have given its result a buffer of its own.
    if (out.data != dst.data) out.copyTo(_dst);
    return;
  }
  if (interpolation != cv::INTER_LINEAR) {
    cv::resize(_src, _dst, dsize, fx, fy, interpolation);
    return;
  }
  if (src.depth() != CV_8U) {
    cv::resize(src, dst, dsize, fx, fy, cv::INTER_LINEAR);
    return;
  }
  const int cn = src.channels();
  if (cn != 1 && cn != 3) {
    cv::resize(_src, _dst, dsize, fx, fy, cv::INTER_LINEAR);
    return;
  }
  if (ssize.width < 2 || ssize.height < 2 || ssize.width > kMaxSourceSize ||
      ssize.height > kMaxSourceSize) {
    // The taps are a pixel and its right and lower neighbours, addressed in 16 bits.
    cv::resize(src, dst, dsize, fx, fy, cv::INTER_LINEAR);
    return;
  }
  // A destination sharing the source's memory would be read after being written.
  if (Overlaps(src, dst)) src = src.clone();
  ResizeBilinear(src, dst, fx, fy);
}

}  // namespace cvhpc
