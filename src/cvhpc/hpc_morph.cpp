#include "cvhpc/hpc_morph.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

constexpr int kMinFastSize = 33;

template <bool kMax>
inline uint8x16_t extreme(uint8x16_t a, uint8x16_t b) {
  return kMax ? vmaxq_u8(a, b) : vminq_u8(a, b);
}

template <bool kMax>
inline uint8_t extreme(uint8_t a, uint8_t b) {
  return kMax ? std::max(a, b) : std::min(a, b);
}

// Maps a row or column index of a range [0, len) back inside by mirroring.
// The mirrored index lies in the window that reads it; the clamp keeps it in
// the image for ranges shorter than the radius.
inline int mirrorIndex(int q, int len, uint32_t borderMode) {
  const int delta = borderMode == 0 ? 0 : 1;
  if (q < 0) {
    q = -q - 1 + delta;
  } else if (q >= len) {
    q = 2 * len - delta - q - 1;
  }
  return std::min(std::max(q, 0), len - 1);
}

// R is the radius; CN the channel count, or 0 for one known only at run time.
template <bool kMax, int R, int CN>
void morphFilter(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst, int dstStep,
                 uint32_t borderMode, int cnRuntime) {
  const int cn = CN > 0 ? CN : cnRuntime;
  constexpr int r = R;
  if (src == nullptr || dst == nullptr || width < 1 || height < 1 || cn < 1) return;
  const int len = width * cn;
  const int pad = r * cn;
  // Zero-filled row buffer; the working row starts on a 32-byte boundary
  // with r pixels on each side.
  std::vector<uint8_t> buffer(static_cast<size_t>(len) + 2 * pad + 64, 0);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(buffer.data()) + pad;
  uint8_t* row = reinterpret_cast<uint8_t*>((raw + 31) & ~static_cast<uintptr_t>(31));
  const uint8_t* rows[2 * R + 1];
  constexpr int taps = 2 * R + 1;

  for (int y = 0; y < height; ++y) {
    for (int t = 0; t < taps; ++t) {
      rows[t] = src + static_cast<ptrdiff_t>(mirrorIndex(y - r + t, height, borderMode)) * srcStep;
    }
    // Vertical pass into the row buffer.
    int b = 0;
    for (; b <= len - 16; b += 16) {
      uint8x16_t v = vld1q_u8(rows[0] + b);
#pragma GCC unroll 8
      for (int t = 1; t < taps; ++t) v = extreme<kMax>(v, vld1q_u8(rows[t] + b));
      vst1q_u8(row + b, v);
    }
    for (; b < len; ++b) {
      uint8_t v = rows[0][b];
      for (int t = 1; t < taps; ++t) v = extreme<kMax>(v, rows[t][b]);
      row[b] = v;
    }
    // Border pixels of the row buffer.
    for (int j = 1; j <= r; ++j) {
      const int left = mirrorIndex(-j, width, borderMode);
      const int right = mirrorIndex(width - 1 + j, width, borderMode);
      for (int c = 0; c < cn; ++c) {
        row[-j * cn + c] = row[left * cn + c];
        row[(width - 1 + j) * cn + c] = row[right * cn + c];
      }
    }
    // Horizontal pass into the destination row.
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    b = 0;
    for (; b <= len - 16; b += 16) {
      uint8x16_t v = vld1q_u8(row + b - pad);
#pragma GCC unroll 8
      for (int t = 1; t < taps; ++t) v = extreme<kMax>(v, vld1q_u8(row + b - pad + t * cn));
      vst1q_u8(out + b, v);
    }
    for (; b < len; ++b) {
      uint8_t v = row[b - pad];
      for (int t = 1; t < taps; ++t) v = extreme<kMax>(v, row[b - pad + t * cn]);
      out[b] = v;
    }
  }
}

inline int channelsOf(int width, int srcStep) { return width > 0 ? srcStep / width : 0; }

// Byte-wise maximum of two rows into a third.
inline void maxRows(const uint8_t* a, const uint8_t* b, uint8_t* out, int width) {
  int x = 0;
  for (; x <= width - 32; x += 32) {
    const uint8x16_t m0 = vmaxq_u8(vld1q_u8(a + x), vld1q_u8(b + x));
    const uint8x16_t m1 = vmaxq_u8(vld1q_u8(a + x + 16), vld1q_u8(b + x + 16));
    vst1q_u8(out + x, m0);
    vst1q_u8(out + x + 16, m1);
  }
  for (; x <= width - 16; x += 16) vst1q_u8(out + x, vmaxq_u8(vld1q_u8(a + x), vld1q_u8(b + x)));
  for (; x < width; ++x) out[x] = std::max(a[x], b[x]);
}

typedef void (*FilterFn)(const uint8_t*, int, int, int, uint8_t*, int, uint32_t);

// OpenCV with a full rectangle anchored at its centre; pixels outside the
// image never win (the default morphology border value), and a source that
// is a region of a larger image does not see its surroundings.
void libraryMorph(bool isDilate, const cv::Mat& src, cv::OutputArray dst, cv::Size elem) {
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, elem, cv::Point(-1, -1));
  const int border = cv::BORDER_CONSTANT | cv::BORDER_ISOLATED;
  if (isDilate) {
    cv::dilate(src, dst, k, cv::Point(-1, -1), 1, border, cv::morphologyDefaultBorderValue());
  } else {
    cv::erode(src, dst, k, cv::Point(-1, -1), 1, border, cv::morphologyDefaultBorderValue());
  }
}

// Dilation along both axes with the running maximum; the destination is used
// as the transposed intermediate.
void runningMaxDilate(const cv::Mat& src, cv::Mat& dst, int r) {
  if (src.data == nullptr || dst.data == nullptr || src.cols < 1 || src.rows < 1) return;
  const int rows = src.rows, cols = src.cols;
  uint8_t* scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rows) * cols));
  if (scratch == nullptr) return;
  if (maxFilterVerticalWithNeon(src.data, scratch, cols, rows, r) == 1) {
    transposeU8WithNeon(dst.data, scratch, cols, rows);
    if (maxFilterVerticalWithNeon(dst.data, scratch, rows, cols, r) == 1) {
      transposeU8WithNeon(dst.data, scratch, rows, cols);
    }
  }
  std::free(scratch);
}

void morphDriver(bool isDilate, cv::InputArray _src, cv::OutputArray _dst, const cv::Size& ksize) {
  const cv::Mat src = _src.getMat();
  if (!_dst.empty() && _dst.getMat().data == src.data) _dst.release();
  _dst.create(src.rows, src.cols, src.type());
  cv::Mat dst = _dst.getMat();

  if (src.cols < kMinFastSize || src.rows < kMinFastSize) {
    libraryMorph(isDilate, src, _dst, ksize);
    return;
  }
  const int cn = src.channels();
  const int kw = ksize.width;
  FilterFn fn = nullptr;
  bool runningMax = false;
  cv::Size window = ksize;  // what the result is computed over
  if (cn == 1 || cn == 3) {
    static const FilterFn kDilate[2][3] = {
        {dilate3x3C1WithNeon, dilate5x5C1WithNeon, dilate7x7C1WithNeon},
        {dilate3x3C3WithNeon, dilate5x5C3WithNeon, dilate7x7C3WithNeon}};
    static const FilterFn kErode[2][3] = {
        {erode3x3C1WithNeon, erode5x5C1WithNeon, erode7x7C1WithNeon},
        {erode3x3C3WithNeon, erode5x5C3WithNeon, erode7x7C3WithNeon}};
    if (kw == 3 || kw == 5 || kw == 7) {
      fn = (isDilate ? kDilate : kErode)[cn == 3][(kw - 3) / 2];
      window = cv::Size(kw, kw);
    } else if (cn == 1 && isDilate && kw >= 0) {
      runningMax = true;
      window = cv::Size(2 * (kw / 2) + 1, 2 * (kw / 2) + 1);
    }
  }
  // The fast paths take rows end to end and one byte per channel; other
  // layouts and depths, and radii beyond what the running maximum handles
  // exactly, get the same window from OpenCV.
  const bool fastLayout = src.depth() == CV_8U && src.isContinuous() && dst.isContinuous();
  const int r = kw / 2;
  const bool runningExact = 2 * r <= std::min(src.rows, src.cols);
  if ((fn == nullptr && !runningMax) || !fastLayout || (runningMax && !runningExact)) {
    libraryMorph(isDilate, src, _dst, window);
    return;
  }
  if (fn != nullptr) {
    const int step = src.cols * cn;
    fn(src.data, src.cols, src.rows, step, dst.data, step, 1);
  } else {
    runningMaxDilate(src, dst, r);
  }
}

}  // namespace

namespace {

// One-channel members, and three-channel ones whose row step gives 3
// channels (any other count runs the generic instance).
template <bool kMax, int R>
void morphC1(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst, int dstStep,
             uint32_t borderMode) {
  morphFilter<kMax, R, 1>(src, width, height, srcStep, dst, dstStep, borderMode, 1);
}

template <bool kMax, int R>
void morphC3(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst, int dstStep,
             uint32_t borderMode) {
  const int cn = channelsOf(width, srcStep);
  if (cn == 3) {
    morphFilter<kMax, R, 3>(src, width, height, srcStep, dst, dstStep, borderMode, 3);
  } else {
    morphFilter<kMax, R, 0>(src, width, height, srcStep, dst, dstStep, borderMode, cn);
  }
}

}  // namespace

#define ZQ_MORPH_FILTER(name, impl)                                                            \
  void name(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst, int dstStep, \
            uint32_t borderMode) {                                                             \
    impl(src, width, height, srcStep, dst, dstStep, borderMode);                               \
  }

ZQ_MORPH_FILTER(dilate3x3C1WithNeon, (morphC1<true, 1>))
ZQ_MORPH_FILTER(dilate5x5C1WithNeon, (morphC1<true, 2>))
ZQ_MORPH_FILTER(dilate7x7C1WithNeon, (morphC1<true, 3>))
ZQ_MORPH_FILTER(dilate5x5C3WithNeon, (morphC3<true, 2>))
ZQ_MORPH_FILTER(dilate7x7C3WithNeon, (morphC3<true, 3>))
ZQ_MORPH_FILTER(erode3x3C1WithNeon, (morphC1<false, 1>))
ZQ_MORPH_FILTER(erode5x5C1WithNeon, (morphC1<false, 2>))
ZQ_MORPH_FILTER(erode7x7C1WithNeon, (morphC1<false, 3>))
ZQ_MORPH_FILTER(erode3x3C3WithNeon, (morphC3<false, 1>))
ZQ_MORPH_FILTER(erode5x5C3WithNeon, (morphC3<false, 2>))
ZQ_MORPH_FILTER(erode7x7C3WithNeon, (morphC3<false, 3>))

#undef ZQ_MORPH_FILTER

void dilate3x3C3WithNeon(const uint8_t* src, int width, int height, int srcStep, uint8_t* dst,
                         int dstStep, uint32_t borderMode) {
  const int cn = channelsOf(width, srcStep);
  // Debug line of this filter: the byte offset the first left border cell
  // reads and the row length.
  const int leftSource = width > 0 ? mirrorIndex(-1, width, borderMode) : 0;
  std::printf("the number is :%d %d \n", cn * leftSource, cn * width);
  morphC3<true, 1>(src, width, height, srcStep, dst, dstStep, borderMode);
}

int maxFilterVerticalWithNeon(const uint8_t* src, uint8_t* dst, int width, int height, int radius) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return 0;
  if (radius < 0 || 2 * static_cast<int64_t>(radius) > height) return 0;
  const int r = radius;
  const int block = 2 * r + 1;
  const int blocks = (height + block - 1) / block;
  // G (running maximum downward) and H (upward) of two blocks at a time:
  // output rows whose window starts in block b read only blocks b and b + 1.
  const size_t slot = static_cast<size_t>(block) * width;
  uint8_t* g = static_cast<uint8_t*>(std::malloc(2 * slot));
  uint8_t* h = static_cast<uint8_t*>(std::malloc(2 * slot));
  if (g == nullptr || h == nullptr) {
    std::free(g);
    std::free(h);
    return 0;
  }
  auto srcRow = [&](int y) { return src + static_cast<size_t>(y) * width; };
  auto dstRow = [&](int y) { return dst + static_cast<size_t>(y) * width; };
  auto rowIn = [&](uint8_t* base, int y) {
    return base + ((y / block) & 1) * slot + static_cast<size_t>(y % block) * width;
  };
  auto fillBlock = [&](int bi) {
    const int start = bi * block;
    const int end = std::min(start + block, height);
    std::memcpy(rowIn(g, start), srcRow(start), width);
    for (int y = start + 1; y < end; ++y) maxRows(rowIn(g, y - 1), srcRow(y), rowIn(g, y), width);
    std::memcpy(rowIn(h, end - 1), srcRow(end - 1), width);
    for (int y = end - 2; y > start; --y) maxRows(rowIn(h, y + 1), srcRow(y), rowIn(h, y), width);
    if (end - start > 1) std::memcpy(rowIn(h, start), rowIn(g, end - 1), width);
  };
  const int tailStart = blocks * block - r;  // rows whose window lies in the last block
  fillBlock(0);
  for (int y = 0; y < std::min(r, height); ++y) std::memcpy(dstRow(y), rowIn(g, y + r), width);
  for (int bi = 0; bi < blocks; ++bi) {
    if (bi + 1 < blocks) fillBlock(bi + 1);
    const int yEnd = std::min((bi + 1) * block + r, height);
    for (int y = bi * block + r; y < yEnd; ++y) {
      if (tailStart < height && y >= tailStart) {
        std::memcpy(dstRow(y), rowIn(h, y - r), width);
      } else {
        maxRows(rowIn(h, y - r), rowIn(g, std::min(y + r, height - 1)), dstRow(y), width);
      }
    }
  }
  std::free(g);
  std::free(h);
  return 1;
}

namespace {

// 8 x 8 byte block in four 16-byte registers: rows i and i + 4 side by side,
// then interleaving bytes, 16-bit halves and 32-bit words leaves two
// transposed rows (source columns) per register.
inline void transpose8x8(const uint8_t* s, size_t sstep, uint8_t* d, size_t dstep) {
  const uint8x16_t q0 = vcombine_u8(vld1_u8(s), vld1_u8(s + 4 * sstep));
  const uint8x16_t q1 = vcombine_u8(vld1_u8(s + sstep), vld1_u8(s + 5 * sstep));
  const uint8x16_t q2 = vcombine_u8(vld1_u8(s + 2 * sstep), vld1_u8(s + 6 * sstep));
  const uint8x16_t q3 = vcombine_u8(vld1_u8(s + 3 * sstep), vld1_u8(s + 7 * sstep));
  const uint8x16x2_t z01 = vzipq_u8(q0, q1);  // rows 0/1 interleaved | rows 4/5
  const uint8x16x2_t z23 = vzipq_u8(q2, q3);  // rows 2/3 | rows 6/7
  const uint16x8x2_t lo =
      vzipq_u16(vreinterpretq_u16_u8(z01.val[0]), vreinterpretq_u16_u8(z23.val[0]));
  const uint16x8x2_t hi =
      vzipq_u16(vreinterpretq_u16_u8(z01.val[1]), vreinterpretq_u16_u8(z23.val[1]));
  // lo: columns 0-3 | 4-7 of rows 0-3, hi: the same of rows 4-7.
  const uint32x4x2_t c0 =
      vzipq_u32(vreinterpretq_u32_u16(lo.val[0]), vreinterpretq_u32_u16(hi.val[0]));
  const uint32x4x2_t c1 =
      vzipq_u32(vreinterpretq_u32_u16(lo.val[1]), vreinterpretq_u32_u16(hi.val[1]));
  vst1_u8(d, vget_low_u8(vreinterpretq_u8_u32(c0.val[0])));
  vst1_u8(d + dstep, vget_high_u8(vreinterpretq_u8_u32(c0.val[0])));
  vst1_u8(d + 2 * dstep, vget_low_u8(vreinterpretq_u8_u32(c0.val[1])));
  vst1_u8(d + 3 * dstep, vget_high_u8(vreinterpretq_u8_u32(c0.val[1])));
  vst1_u8(d + 4 * dstep, vget_low_u8(vreinterpretq_u8_u32(c1.val[0])));
  vst1_u8(d + 5 * dstep, vget_high_u8(vreinterpretq_u8_u32(c1.val[0])));
  vst1_u8(d + 6 * dstep, vget_low_u8(vreinterpretq_u8_u32(c1.val[1])));
  vst1_u8(d + 7 * dstep, vget_high_u8(vreinterpretq_u8_u32(c1.val[1])));
}

}  // namespace

void transposeU8WithNeon(uint8_t* dst, const uint8_t* src, int width, int height) {
  if (dst == nullptr || src == nullptr || width < 1 || height < 1) return;
  const size_t sw = static_cast<size_t>(width), dh = static_cast<size_t>(height);
  const int bw = width & ~7, bh = height & ~7;
  for (int y = 0; y < bh; y += 8) {
    for (int x = 0; x < bw; x += 8) transpose8x8(src + y * sw + x, sw, dst + x * dh + y, dh);
  }
  // Remaining columns over all rows, then remaining rows over the block columns.
  for (int x = bw; x < width; ++x) {
    for (int y = 0; y < height; ++y) dst[x * dh + y] = src[y * sw + x];
  }
  for (int y = bh; y < height; ++y) {
    for (int x = 0; x < bw; ++x) dst[x * dh + y] = src[y * sw + x];
  }
}

int morphBorderInterpolate(int p, int len, uint32_t borderMode, int ofsLeft, int ofsRight) {
  const int total = ofsLeft + len + ofsRight;
  int q = p + ofsLeft;
  if (q >= 0 && q < total) return p;
  if (borderMode >= 2) return p;
  if (total == 1) return 0;
  if (total < 1) return p;  // nothing to map into
  const int delta = borderMode == 1 ? 1 : 0;
  do {
    if (q < 0) {
      q = -q - 1 + delta;
    } else {
      q = 2 * total - delta - q - 1;
    }
  } while (q < 0 || q >= total);
  return q - ofsLeft;
}

void dilateWithNeon(cv::InputArray src, cv::OutputArray dst, const cv::Size& ksize) {
  morphDriver(true, src, dst, ksize);
}

void erodeWithNeon(cv::InputArray src, cv::OutputArray dst, const cv::Size& ksize) {
  morphDriver(false, src, dst, ksize);
}

void dilate(cv::InputArray src, cv::OutputArray dst, cv::InputArray kernel) {
  dilateWithNeon(src, dst, kernel.size());
}

void erode(cv::InputArray src, cv::OutputArray dst, cv::InputArray kernel) {
  erodeWithNeon(src, dst, kernel.size());
}

}  // namespace cvhpc
