#include "cvhpc/hpc_rotate.h"

#include <cstring>

#include <opencv2/core.hpp>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

// Transposes an 8 x 8 byte block held as eight rows: afterwards r[k] holds
// column k (top to bottom). Interleaves pairs of bytes, then of 16-bit halves,
// then of 32-bit words.
inline void transpose8x8(uint8x8_t r[8]) {
  const uint8x8x2_t b0 = vtrn_u8(r[0], r[1]);
  const uint8x8x2_t b1 = vtrn_u8(r[2], r[3]);
  const uint8x8x2_t b2 = vtrn_u8(r[4], r[5]);
  const uint8x8x2_t b3 = vtrn_u8(r[6], r[7]);
  const uint16x4x2_t c0 = vtrn_u16(vreinterpret_u16_u8(b0.val[0]), vreinterpret_u16_u8(b1.val[0]));
  const uint16x4x2_t c1 = vtrn_u16(vreinterpret_u16_u8(b0.val[1]), vreinterpret_u16_u8(b1.val[1]));
  const uint16x4x2_t c2 = vtrn_u16(vreinterpret_u16_u8(b2.val[0]), vreinterpret_u16_u8(b3.val[0]));
  const uint16x4x2_t c3 = vtrn_u16(vreinterpret_u16_u8(b2.val[1]), vreinterpret_u16_u8(b3.val[1]));
  const uint32x2x2_t d0 =
      vtrn_u32(vreinterpret_u32_u16(c0.val[0]), vreinterpret_u32_u16(c2.val[0]));
  const uint32x2x2_t d1 =
      vtrn_u32(vreinterpret_u32_u16(c1.val[0]), vreinterpret_u32_u16(c3.val[0]));
  const uint32x2x2_t d2 =
      vtrn_u32(vreinterpret_u32_u16(c0.val[1]), vreinterpret_u32_u16(c2.val[1]));
  const uint32x2x2_t d3 =
      vtrn_u32(vreinterpret_u32_u16(c1.val[1]), vreinterpret_u32_u16(c3.val[1]));
  r[0] = vreinterpret_u8_u32(d0.val[0]);
  r[1] = vreinterpret_u8_u32(d1.val[0]);
  r[2] = vreinterpret_u8_u32(d2.val[0]);
  r[3] = vreinterpret_u8_u32(d3.val[0]);
  r[4] = vreinterpret_u8_u32(d0.val[1]);
  r[5] = vreinterpret_u8_u32(d1.val[1]);
  r[6] = vreinterpret_u8_u32(d2.val[1]);
  r[7] = vreinterpret_u8_u32(d3.val[1]);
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
  if (!dstArr.empty() && dstArr.kind() == cv::_InputArray::MAT &&
      overlaps(dstArr.getMat(), src)) {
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

void rotate90ClockwiseWithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src, size_t srcStep,
                               int width, int height) {
  const int w8 = width & ~7;
  const int h8 = height & ~7;
  for (int r0 = 0; r0 < h8; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    uint8_t* d = dst + (height - 8 - r0);
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint8x8_t r[8];
      for (int i = 0; i < 8; ++i) r[i] = vld1_u8(s + i * srcStep + c0);
      transpose8x8(r);
      for (int k = 0; k < 8; ++k) {
        vst1_u8(d + static_cast<size_t>(c0 + k) * dstStep, vrev64_u8(r[k]));
      }
    }
  }
  // Columns past the last full block, then rows past the last full block.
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
  const int w8 = width & ~7;
  const int h8 = height & ~7;
  for (int r0 = 0; r0 < h8; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint8x8_t r[8];
      for (int i = 0; i < 8; ++i) r[i] = vld1_u8(s + i * srcStep + c0);
      transpose8x8(r);
      for (int k = 0; k < 8; ++k) {
        vst1_u8(dst + static_cast<size_t>(width - 1 - c0 - k) * dstStep + r0, r[k]);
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

void rotate90ClockwiseC3WithNeon(uint8_t* dst, size_t dstStep, const uint8_t* src,
                                 size_t srcStep, int width, int height) {
  const int w8 = width & ~7;
  int r0 = 0;
  for (; r0 + 8 <= height; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    // Source row r0 + i lands in destination column height - 1 - r0 - i.
    uint8_t* d = dst + static_cast<size_t>(height - 8 - r0) * 3;
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint8x8x3_t px[8];
      for (int i = 0; i < 8; ++i) px[i] = vld3_u8(s + i * srcStep + c0 * 3);
      uint8x8_t ch[3][8];
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 8; ++i) ch[c][i] = px[i].val[c];
        transpose8x8(ch[c]);
      }
      for (int k = 0; k < 8; ++k) {
        uint8x8x3_t out;
        out.val[0] = vrev64_u8(ch[0][k]);
        out.val[1] = vrev64_u8(ch[1][k]);
        out.val[2] = vrev64_u8(ch[2][k]);
        vst3_u8(d + static_cast<size_t>(c0 + k) * dstStep, out);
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
  const int w8 = width & ~7;
  int r0 = 0;
  for (; r0 + 8 <= height; r0 += 8) {
    const uint8_t* s = src + static_cast<size_t>(r0) * srcStep;
    uint8_t* d = dst + static_cast<size_t>(r0) * 3;
    for (int c0 = 0; c0 < w8; c0 += 8) {
      uint8x8x3_t px[8];
      for (int i = 0; i < 8; ++i) px[i] = vld3_u8(s + i * srcStep + c0 * 3);
      uint8x8_t ch[3][8];
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 8; ++i) ch[c][i] = px[i].val[c];
        transpose8x8(ch[c]);
      }
      for (int k = 0; k < 8; ++k) {
        uint8x8x3_t out;
        out.val[0] = ch[0][k];
        out.val[1] = ch[1][k];
        out.val[2] = ch[2][k];
        vst3_u8(d + static_cast<size_t>(width - 1 - c0 - k) * dstStep, out);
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

// Reverses one row of 3-byte pixels in place.
void reverseRowC3(uint8_t* row, int width) {
  const int steps = width / 16;
  for (int s = 0; s < steps; ++s) {
    uint8_t* left = row + s * 8 * 3;
    uint8_t* right = row + (width - 8 - s * 8) * 3;
    const uint8x8x3_t l = vld3_u8(left);
    const uint8x8x3_t r = vld3_u8(right);
    vst3_u8(left, reverse3(r));
    vst3_u8(right, reverse3(l));
  }
  const int pairs = (width % 16) / 2;
  for (int p = 0; p < pairs; ++p) {
    swapPixel3(row + (steps * 8 + p) * 3, row + (width - 1 - steps * 8 - p) * 3);
  }
}

void reverseRowF32(float* row, int width) {
  const int steps = width / 4;
  for (int s = 0; s < steps; ++s) {
    float* left = row + s * 2;
    float* right = row + width - 2 - s * 2;
    const float32x2_t l = vld1_f32(left);
    const float32x2_t r = vld1_f32(right);
    vst1_f32(left, vrev64_f32(r));
    vst1_f32(right, vrev64_f32(l));
  }
  if (width % 4 >= 2) {
    const int a = steps * 2;
    const int b = width - 1 - steps * 2;
    const float t = row[a];
    row[a] = row[b];
    row[b] = t;
  }
}

}  // namespace

void rotate180InPlaceC3WithNeon(uint8_t* data, size_t step, int width, int height) {
  const int steps = width / 16;
  const int pairs = (width % 16) / 2;
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* top = data + static_cast<size_t>(i) * step;
    uint8_t* bot = data + static_cast<size_t>(height - 1 - i) * step;
    for (int s = 0; s < steps; ++s) {
      const int left = s * 8 * 3;
      const int right = (width - 8 - s * 8) * 3;
      const uint8x8x3_t tl = vld3_u8(top + left);
      const uint8x8x3_t tr = vld3_u8(top + right);
      const uint8x8x3_t bl = vld3_u8(bot + left);
      const uint8x8x3_t br = vld3_u8(bot + right);
      vst3_u8(top + left, reverse3(br));
      vst3_u8(top + right, reverse3(bl));
      vst3_u8(bot + left, reverse3(tr));
      vst3_u8(bot + right, reverse3(tl));
    }
    for (int p = 0; p < pairs; ++p) {
      const int a = (steps * 8 + p) * 3;
      const int b = (width - 1 - steps * 8 - p) * 3;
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
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(data) + static_cast<size_t>(r) * step);
  };
  const int steps = width / 4;
  for (int i = 0; i < height / 2; ++i) {
    float* top = rowPtr(i);
    float* bot = rowPtr(height - 1 - i);
    for (int s = 0; s < steps; ++s) {
      const int left = s * 2;
      const int right = width - 2 - s * 2;
      const float32x2_t tl = vld1_f32(top + left);
      const float32x2_t tr = vld1_f32(top + right);
      const float32x2_t bl = vld1_f32(bot + left);
      const float32x2_t br = vld1_f32(bot + right);
      vst1_f32(top + left, vrev64_f32(br));
      vst1_f32(top + right, vrev64_f32(bl));
      vst1_f32(bot + left, vrev64_f32(tr));
      vst1_f32(bot + right, vrev64_f32(tl));
    }
    if (width % 4 >= 2) {
      const int a = steps * 2;
      const int b = width - 1 - steps * 2;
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
