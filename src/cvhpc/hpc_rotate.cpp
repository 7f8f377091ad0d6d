#include "cvhpc/hpc_rotate.h"

#include <cstring>
#include <utility>

#include <opencv2/core.hpp>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

// The kernels use only 128-bit vector operations: they map one to one onto
// the Arm vector unit and, through SIMDe, onto SSE instructions on x86 hosts.

// Transposes eight rows of 16 bytes. Afterwards out[k] holds source column 2k
// in its low half and column 2k + 1 in its high half, each the eight rows in
// order. Interleaves bytes, then 16-bit halves, then 32-bit words: two 8 x 8
// byte blocks at once.
inline void transpose8x16(const uint8x16_t r[8], uint8x16_t out[8]) {
  uint16x8_t a[8];
  for (int p = 0; p < 4; ++p) {
    a[2 * p] = vreinterpretq_u16_u8(vzip1q_u8(r[2 * p], r[2 * p + 1]));
    a[2 * p + 1] = vreinterpretq_u16_u8(vzip2q_u8(r[2 * p], r[2 * p + 1]));
  }
  // b[0..3]: columns 0-3, 4-7, 8-11, 12-15 of rows 0-3; b[4..7] the same of rows 4-7.
  const uint32x4_t b[8] = {
      vreinterpretq_u32_u16(vzip1q_u16(a[0], a[2])), vreinterpretq_u32_u16(vzip2q_u16(a[0], a[2])),
      vreinterpretq_u32_u16(vzip1q_u16(a[1], a[3])), vreinterpretq_u32_u16(vzip2q_u16(a[1], a[3])),
      vreinterpretq_u32_u16(vzip1q_u16(a[4], a[6])), vreinterpretq_u32_u16(vzip2q_u16(a[4], a[6])),
      vreinterpretq_u32_u16(vzip1q_u16(a[5], a[7])), vreinterpretq_u32_u16(vzip2q_u16(a[5], a[7]))};
  for (int q = 0; q < 4; ++q) {
    out[2 * q] = vreinterpretq_u8_u32(vzip1q_u32(b[q], b[q + 4]));
    out[2 * q + 1] = vreinterpretq_u8_u32(vzip2q_u32(b[q], b[q + 4]));
  }
}

// Stores the low (lane 0) or high (lane 1) 8 bytes of v.
inline void store8(uint8_t* p, uint8x16_t v, int lane) {
  const uint64_t bits = lane == 0 ? vgetq_lane_u64(vreinterpretq_u64_u8(v), 0)
                                  : vgetq_lane_u64(vreinterpretq_u64_u8(v), 1);
  std::memcpy(p, &bits, 8);
}

// Loads 8 bytes into both halves of a vector.
inline uint8x16_t load8(const uint8_t* p) {
  uint64_t bits;
  std::memcpy(&bits, p, 8);
  return vreinterpretq_u8_u64(vdupq_n_u64(bits));
}

// Transposes a 4 x 4 block of 32-bit values held as four rows.
inline void transpose4x4(uint32x4_t& q0, uint32x4_t& q1, uint32x4_t& q2, uint32x4_t& q3) {
  const uint64x2_t t0 = vreinterpretq_u64_u32(vzip1q_u32(q0, q1));
  const uint64x2_t t1 = vreinterpretq_u64_u32(vzip2q_u32(q0, q1));
  const uint64x2_t t2 = vreinterpretq_u64_u32(vzip1q_u32(q2, q3));
  const uint64x2_t t3 = vreinterpretq_u64_u32(vzip2q_u32(q2, q3));
  q0 = vreinterpretq_u32_u64(vzip1q_u64(t0, t2));
  q1 = vreinterpretq_u32_u64(vzip2q_u64(t0, t2));
  q2 = vreinterpretq_u32_u64(vzip1q_u64(t1, t3));
  q3 = vreinterpretq_u32_u64(vzip2q_u64(t1, t3));
}

// Three-byte pixels travel through the vector transposes as 32-bit values:
// eight pixels (24 bytes) are expanded into two vectors of four 4-byte pixels
// and packed back after the transpose.
struct Pixel3Tables {
  uint8x16_t expandLo;  // bytes 0-11 of a 16-byte load -> pixels 0-3
  uint8x16_t expandHi;  // bytes 4-15 of the load 8 bytes further -> pixels 4-7
  uint8x16_t pack;      // 4 pixels of 4 bytes -> 12 bytes
};

inline Pixel3Tables pixel3Tables() {
  static const uint8_t kLo[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
  static const uint8_t kHi[16] = {4, 5, 6, 0x80, 7, 8, 9, 0x80, 10, 11, 12, 0x80, 13, 14, 15, 0x80};
  static const uint8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
  return Pixel3Tables{vld1q_u8(kLo), vld1q_u8(kHi), vld1q_u8(kPack)};
}

inline void loadPixels8(const uint8_t* p, const Pixel3Tables& t, uint32x4_t& lo, uint32x4_t& hi) {
  lo = vreinterpretq_u32_u8(vqtbl1q_u8(vld1q_u8(p), t.expandLo));
  hi = vreinterpretq_u32_u8(vqtbl1q_u8(vld1q_u8(p + 8), t.expandHi));
}

// Writes the 8 pixels of lo (0-3) and hi (4-7) as 24 bytes at p. The 16-byte
// store of the first half carries 4 spare bytes that the second half
// overwrites, all inside the 24 bytes.
inline void storePixels8(uint8_t* p, uint32x4_t lo, uint32x4_t hi, const Pixel3Tables& t) {
  const uint8x16_t a = vqtbl1q_u8(vreinterpretq_u8_u32(lo), t.pack);
  const uint8x16_t b = vqtbl1q_u8(vreinterpretq_u8_u32(hi), t.pack);
  vst1q_u8(p, a);
  store8(p + 12, b, 0);
  const uint32_t tail = vgetq_lane_u32(vreinterpretq_u32_u8(b), 2);
  std::memcpy(p + 20, &tail, 4);
}

inline void copyPixel3(uint8_t* d, const uint8_t* s) {
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

// Byte range [first, last) covered by a two-dimensional matrix.
bool overlaps(const cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || b.data == nullptr) return false;
  if (a.data == b.data) return true;
  if (a.empty() || b.empty() || a.dims > 2 || b.dims > 2) return false;
  const uint8_t* a0 = a.data;
  const uint8_t* a1 = a.data + (a.rows - 1) * a.step[0] + a.cols * a.elemSize();
  const uint8_t* b0 = b.data;
  const uint8_t* b1 = b.data + (b.rows - 1) * b.step[0] + b.cols * b.elemSize();
  return a0 < b1 && b0 < a1;
}

void rotate90(cv::InputArray srcArr, cv::OutputArray dstArr, bool clockwise) {
  // The header keeps the source buffer alive when the destination is the source.
  const cv::Mat src = srcArr.getMat();
  const int width = src.cols;
  const int height = src.rows;
  if (!dstArr.empty() && dstArr.kind() == cv::_InputArray::MAT && overlaps(dstArr.getMat(), src)) {
    dstArr.release();
  }
  dstArr.create(width, height, src.type());
  cv::Mat dst = dstArr.getMat();
  if (src.empty()) return;

  switch (src.type()) {
    case CV_8UC1:
      if (clockwise) {
        rotate90ClockwiseWithNeon(dst.data, dst.step[0], src.data, src.step[0], width, height);
      } else {
        rotate90CounterClockwiseWithNeon(dst.data, dst.step[0], src.data, src.step[0], width,
                                         height);
      }
      break;
    case CV_8UC3:
      if (clockwise) {
        rotate90ClockwiseC3WithNeon(dst.data, dst.step[0], src.data, src.step[0], width, height);
      } else {
        rotate90CounterClockwiseC3WithNeon(dst.data, dst.step[0], src.data, src.step[0], width,
                                           height);
      }
      break;
    default:
      cv::transpose(src, dst);
      cv::flip(dst, dst, clockwise ? 1 : 0);
      break;
  }
}

}  // namespace

// 8-bit single-channel kernels: blocks of 8 source rows by 16 columns (two
// 8 x 8 blocks through one transpose), then one 8 x 8 block when 8 columns
// remain, then the column tail and the row tail pixel by pixel. The clockwise
// kernel feeds the rows bottom-up, so every transposed column comes out
// mirrored with the block's first row last.
void rotate90ClockwiseWithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep,
                               int width, int height) {
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  const int h8 = height & ~7;
  for (int r0 = 0; r0 < h8; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    uint8_t* d = dst + (height - 8 - r0);
    uint8x16_t r[8], t[8];
    for (int c0 = 0; c0 < w16; c0 += 16) {
      for (int i = 0; i < 8; ++i) r[i] = vld1q_u8(s + (7 - i) * srcStep + c0);
      transpose8x16(r, t);
      for (int k = 0; k < 16; ++k)
        store8(d + static_cast<size_t>(c0 + k) * dstStep, t[k / 2], k & 1);
    }
    if (w8 > w16) {
      for (int i = 0; i < 8; ++i) r[i] = load8(s + (7 - i) * srcStep + w16);
      transpose8x16(r, t);
      for (int k = 0; k < 8; ++k)
        store8(d + static_cast<size_t>(w16 + k) * dstStep, t[k / 2], k & 1);
    }
  }
  for (int c = w8; c < width; ++c) {
    uint8_t* d = dst + static_cast<size_t>(c) * dstStep + (height - 1);
    for (int i = 0; i < height; ++i) d[-i] = src[static_cast<size_t>(i) * srcStep + c];
  }
  for (int r = h8; r < height; ++r) {
    const uint8_t* s = src + static_cast<size_t>(r) * srcStep;
    for (int c = 0; c < width; ++c) dst[static_cast<size_t>(c) * dstStep + (height - 1 - r)] = s[c];
  }
}

void rotate90CounterClockwiseWithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src,
                                      size_t srcStep, int width, int height) {
  const int w16 = width & ~15;
  const int w8 = width & ~7;
  const int h8 = height & ~7;
  for (int r0 = 0; r0 < h8; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    uint8_t* d = dst + r0;
    uint8x16_t r[8], t[8];
    for (int c0 = 0; c0 < w16; c0 += 16) {
      for (int i = 0; i < 8; ++i) r[i] = vld1q_u8(s + i * srcStep + c0);
      transpose8x16(r, t);
      for (int k = 0; k < 16; ++k) {
        store8(d + static_cast<size_t>(width - 1 - c0 - k) * dstStep, t[k / 2], k & 1);
      }
    }
    if (w8 > w16) {
      for (int i = 0; i < 8; ++i) r[i] = load8(s + i * srcStep + w16);
      transpose8x16(r, t);
      for (int k = 0; k < 8; ++k) {
        store8(d + static_cast<size_t>(width - 1 - w16 - k) * dstStep, t[k / 2], k & 1);
      }
    }
  }
  for (int c = w8; c < width; ++c) {
    uint8_t* d = dst + static_cast<size_t>(width - 1 - c) * dstStep;
    for (int i = 0; i < height; ++i) d[i] = src[static_cast<size_t>(i) * srcStep + c];
  }
  for (int r = h8; r < height; ++r) {
    const uint8_t* s = src + static_cast<size_t>(r) * srcStep;
    for (int c = 0; c < width; ++c) dst[static_cast<size_t>(width - 1 - c) * dstStep + r] = s[c];
  }
}

void rotate90ClockwiseWithNeon(uint8_t* dst, const uint8_t* src, int width, int height) {
  rotate90ClockwiseWithNeon(dst, static_cast<size_t>(height), src, static_cast<size_t>(width),
                            width, height);
}

void rotate90CounterClockwiseWithNeon(uint8_t* dst, const uint8_t* src, int width, int height) {
  rotate90CounterClockwiseWithNeon(dst, static_cast<size_t>(height), src,
                                   static_cast<size_t>(width), width, height);
}

// 8-bit three-channel kernels: blocks of 8 x 8 pixels; each row's 8 pixels
// are expanded to 32-bit values, the four 4 x 4 sub-blocks transposed, and
// every destination row packed back to 24 bytes. Then the block rows' column
// tail and the row tail pixel by pixel.
void rotate90ClockwiseC3WithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep,
                                 int width, int height) {
  const Pixel3Tables tables = pixel3Tables();
  const int w8 = width & ~7;
  int r0 = 0;
  for (; r0 + 8 <= height; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    // Source row r0 + i lands in destination column height - 1 - r0 - i.
    uint8_t* d = dst + static_cast<size_t>(height - 8 - r0) * 3;
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint32x4_t lo[8], hi[8];
      for (int i = 0; i < 8; ++i) loadPixels8(s + (7 - i) * srcStep + c0 * 3, tables, lo[i], hi[i]);
      transpose4x4(lo[0], lo[1], lo[2], lo[3]);
      transpose4x4(lo[4], lo[5], lo[6], lo[7]);
      transpose4x4(hi[0], hi[1], hi[2], hi[3]);
      transpose4x4(hi[4], hi[5], hi[6], hi[7]);
      for (int k = 0; k < 4; ++k) {
        storePixels8(d + static_cast<size_t>(c0 + k) * dstStep, lo[k], lo[k + 4], tables);
        storePixels8(d + static_cast<size_t>(c0 + 4 + k) * dstStep, hi[k], hi[k + 4], tables);
      }
    }
    for (int c = w8; c < width; ++c) {
      for (int i = 0; i < 8; ++i) {
        copyPixel3(dst + static_cast<size_t>(c) * dstStep + (height - 1 - r0 - i) * 3,
                   s + i * srcStep + c * 3);
      }
    }
  }
  for (int r = r0; r < height; ++r) {
    const uint8_t* s = src + static_cast<size_t>(r) * srcStep;
    for (int c = 0; c < width; ++c) {
      copyPixel3(dst + static_cast<size_t>(c) * dstStep + (height - 1 - r) * 3, s + c * 3);
    }
  }
}

void rotate90CounterClockwiseC3WithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src,
                                        size_t srcStep, int width, int height) {
  const Pixel3Tables tables = pixel3Tables();
  const int w8 = width & ~7;
  int r0 = 0;
  for (; r0 + 8 <= height; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    uint8_t* d = dst + static_cast<size_t>(r0) * 3;
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint32x4_t lo[8], hi[8];
      for (int i = 0; i < 8; ++i) loadPixels8(s + i * srcStep + c0 * 3, tables, lo[i], hi[i]);
      transpose4x4(lo[0], lo[1], lo[2], lo[3]);
      transpose4x4(lo[4], lo[5], lo[6], lo[7]);
      transpose4x4(hi[0], hi[1], hi[2], hi[3]);
      transpose4x4(hi[4], hi[5], hi[6], hi[7]);
      for (int k = 0; k < 4; ++k) {
        storePixels8(d + static_cast<size_t>(width - 1 - c0 - k) * dstStep, lo[k], lo[k + 4],
                     tables);
        storePixels8(d + static_cast<size_t>(width - 5 - c0 - k) * dstStep, hi[k], hi[k + 4],
                     tables);
      }
    }
    for (int c = w8; c < width; ++c) {
      for (int i = 0; i < 8; ++i) {
        copyPixel3(dst + static_cast<size_t>(width - 1 - c) * dstStep + (r0 + i) * 3,
                   s + i * srcStep + c * 3);
      }
    }
  }
  for (int r = r0; r < height; ++r) {
    const uint8_t* s = src + static_cast<size_t>(r) * srcStep;
    for (int c = 0; c < width; ++c) {
      copyPixel3(dst + static_cast<size_t>(width - 1 - c) * dstStep + r * 3, s + c * 3);
    }
  }
}

namespace {

inline uint8x8x3_t reverse3(uint8x8x3_t v) {
  v.val[0] = vrev64_u8(v.val[0]);
  v.val[1] = vrev64_u8(v.val[1]);
  v.val[2] = vrev64_u8(v.val[2]);
  return v;
}

// Exchanges pixels a and b of the same row (3 bytes each).
inline void swapPixel3(uint8_t* a, uint8_t* b) {
  uint8_t t[3];
  copyPixel3(t, a);
  copyPixel3(a, b);
  copyPixel3(b, t);
}

// 16 pixels of 3 bytes (48 bytes) in three registers.
struct Pixels16 {
  uint8x16_t v0, v1, v2;
};

inline Pixels16 load16(const uint8_t* p) {
  return {vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32)};
}

// Stores the 16 pixels in reverse order: output byte i is input byte
// 3 * (15 - i / 3) + i % 3.
inline void storeReversed16(uint8_t* p, const Pixels16& a) {
  static const uint8_t kFirst[16] = {29, 30, 31, 26, 27, 28, 23, 24,
                                     25, 20, 21, 22, 17, 18, 19, 14};
  static const uint8_t kMiddle[16] = {31, 32, 27, 28, 29, 24, 25, 26,
                                      21, 22, 23, 18, 19, 20, 15, 16};
  static const uint8_t kLast[16] = {17, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2};
  const uint8x16x2_t high = {{a.v1, a.v2}};
  const uint8x16x3_t all = {{a.v0, a.v1, a.v2}};
  const uint8x16x2_t low = {{a.v0, a.v1}};
  vst1q_u8(p, vqtbl2q_u8(high, vld1q_u8(kFirst)));
  vst1q_u8(p + 16, vqtbl3q_u8(all, vld1q_u8(kMiddle)));
  vst1q_u8(p + 32, vqtbl2q_u8(low, vld1q_u8(kLast)));
}

// Reverses one row of 3-byte pixels in place: pixels x and width - 1 - x
// exchanged, in blocks of 16 and of 8 pixels from both ends while they fit,
// then pixel by pixel.
void reverseRowC3(uint8_t* row, int width) {
  int x = 0;
  for (; 2 * x + 32 <= width; x += 16) {
    uint8_t* left = row + x * 3;
    uint8_t* right = row + (width - 16 - x) * 3;
    const Pixels16 l = load16(left);
    const Pixels16 r = load16(right);
    storeReversed16(left, r);
    storeReversed16(right, l);
  }
  for (; 2 * x + 16 <= width; x += 8) {
    uint8_t* left = row + x * 3;
    uint8_t* right = row + (width - 8 - x) * 3;
    const uint8x8x3_t l = vld3_u8(left);
    const uint8x8x3_t r = vld3_u8(right);
    vst3_u8(left, reverse3(r));
    vst3_u8(right, reverse3(l));
  }
  for (; 2 * x + 2 <= width; ++x) swapPixel3(row + x * 3, row + (width - 1 - x) * 3);
}

// 4 floats in reverse order.
inline float32x4_t reverse4(float32x4_t v) {
  const float32x4_t r = vrev64q_f32(v);
  return vcombine_f32(vget_high_f32(r), vget_low_f32(r));
}

void reverseRowF32(float* row, int width) {
  int x = 0;
  for (; 2 * x + 8 <= width; x += 4) {
    float* left = row + x;
    float* right = row + width - 4 - x;
    const float32x4_t l = vld1q_f32(left);
    const float32x4_t r = vld1q_f32(right);
    vst1q_f32(left, reverse4(r));
    vst1q_f32(right, reverse4(l));
  }
  for (; 2 * x + 2 <= width; ++x) std::swap(row[x], row[width - 1 - x]);
}

}  // namespace

// Every pixel goes to the position mirrored through the centre. Row i and row
// height - 1 - i are done together: each group of four pixels (the two ends
// of both rows) is exchanged in one go, 16 and then 8 pixels from each end at
// a time while they fit, then pixel by pixel; the middle pixels of an odd
// width change rows; the middle row of an odd height is reversed.
void rotate180InPlaceC3WithNeon(uint8_t* data, size_t step, int width, int height) {
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* top = data + static_cast<size_t>(i) * step;
    uint8_t* bot = data + static_cast<size_t>(height - 1 - i) * step;
    int x = 0;
    for (; 2 * x + 32 <= width; x += 16) {
      const int left = x * 3;
      const int right = (width - 16 - x) * 3;
      const Pixels16 tl = load16(top + left);
      const Pixels16 tr = load16(top + right);
      const Pixels16 bl = load16(bot + left);
      const Pixels16 br = load16(bot + right);
      storeReversed16(top + left, br);
      storeReversed16(top + right, bl);
      storeReversed16(bot + left, tr);
      storeReversed16(bot + right, tl);
    }
    for (; 2 * x + 16 <= width; x += 8) {
      const int left = x * 3;
      const int right = (width - 8 - x) * 3;
      const uint8x8x3_t tl = vld3_u8(top + left);
      const uint8x8x3_t tr = vld3_u8(top + right);
      const uint8x8x3_t bl = vld3_u8(bot + left);
      const uint8x8x3_t br = vld3_u8(bot + right);
      vst3_u8(top + left, reverse3(br));
      vst3_u8(top + right, reverse3(bl));
      vst3_u8(bot + left, reverse3(tr));
      vst3_u8(bot + right, reverse3(tl));
    }
    for (; 2 * x + 2 <= width; ++x) {
      const int a = x * 3;
      const int b = (width - 1 - x) * 3;
      uint8_t ta[3], tb[3];
      copyPixel3(ta, top + a);
      copyPixel3(tb, top + b);
      copyPixel3(top + a, bot + b);
      copyPixel3(top + b, bot + a);
      copyPixel3(bot + a, tb);
      copyPixel3(bot + b, ta);
    }
    if (width % 2 != 0) swapPixel3(top + (width / 2) * 3, bot + (width / 2) * 3);
  }
  if (height % 2 != 0) reverseRowC3(data + static_cast<size_t>(height / 2) * step, width);
}

void rotate180InPlaceF32WithNeon(float* data, size_t step, int width, int height) {
  auto rowPtr = [&](int r) {
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(data) +
                                    static_cast<size_t>(r) * step);
  };
  for (int i = 0; i < height / 2; ++i) {
    float* top = rowPtr(i);
    float* bot = rowPtr(height - 1 - i);
    int x = 0;
    for (; 2 * x + 8 <= width; x += 4) {
      const int left = x;
      const int right = width - 4 - x;
      const float32x4_t tl = vld1q_f32(top + left);
      const float32x4_t tr = vld1q_f32(top + right);
      const float32x4_t bl = vld1q_f32(bot + left);
      const float32x4_t br = vld1q_f32(bot + right);
      vst1q_f32(top + left, reverse4(br));
      vst1q_f32(top + right, reverse4(bl));
      vst1q_f32(bot + left, reverse4(tr));
      vst1q_f32(bot + right, reverse4(tl));
    }
    for (; 2 * x + 2 <= width; ++x) {
      const int a = x;
      const int b = width - 1 - x;
      const float ta = top[a], tb = top[b];
      top[a] = bot[b];
      top[b] = bot[a];
      bot[a] = tb;
      bot[b] = ta;
    }
    if (width % 2 != 0) {
      const int m = width / 2;
      const float t = top[m];
      top[m] = bot[m];
      bot[m] = t;
    }
  }
  if (height % 2 != 0) reverseRowF32(rowPtr(height / 2), width);
}

void rotate90Clockwise(cv::InputArray src, cv::OutputArray dst) { rotate90(src, dst, true); }

void rotate90CounterClockwise(cv::InputArray src, cv::OutputArray dst) {
  rotate90(src, dst, false);
}

void flip(cv::InputArray srcArr, cv::OutputArray dstArr, int flipCode) {
  const cv::Mat src = srcArr.getMat();
  dstArr.create(src.size(), src.type());
  cv::Mat dst = dstArr.getMat();
  if (src.empty()) return;
  if (src.data != dst.data) {
    cv::flip(src, dst, flipCode);
    return;
  }
  if (flipCode >= 0 || (src.type() != CV_8UC3 && src.type() != CV_32FC1)) {
    cv::flip(src, dst, flipCode);
    return;
  }
  if (src.type() == CV_8UC3) {
    rotate180InPlaceC3WithNeon(dst.data, dst.step[0], dst.cols, dst.rows);
  } else {
    rotate180InPlaceF32WithNeon(dst.ptr<float>(), dst.step[0], dst.cols, dst.rows);
  }
}

}  // namespace cvhpc
