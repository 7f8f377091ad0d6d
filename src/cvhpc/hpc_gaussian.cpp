#include "cvhpc/hpc_gaussian.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

// The four quarters of 16 bytes (or of 16 pair sums) as floats.
struct Floats16 {
  float32x4_t q0, q1, q2, q3;
};

// Widened samples are small non-negative integers: the signed conversion gives
// the same floats (and is the cheap one on every target).
inline float32x4_t toFloat(uint32x4_t v) { return vcvtq_f32_s32(vreinterpretq_s32_u32(v)); }

inline Floats16 toFloats(uint16x8_t lo, uint16x8_t hi) {
  return {toFloat(vmovl_u16(vget_low_u16(lo))), toFloat(vmovl_high_u16(lo)),
          toFloat(vmovl_u16(vget_low_u16(hi))), toFloat(vmovl_high_u16(hi))};
}

// Vertical step of row y into the float work row: centre tap first, then the
// symmetric pairs j = 0 .. cy-1, each pair summed before its multiply (as
// integers for 8-bit samples). Rows beyond the image repeat the edge row.
// 16 samples a step, then 8, then one by one, with the same arithmetic. The
// row pointers live in a local array, so that the stores to the work row do
// not make the compiler reload them.
template <int NY>
void verticalU8(const cv::Mat& src, int y, const float* ky, int nyRuntime, float* w, int n,
                std::vector<const uint8_t*>& loV, std::vector<const uint8_t*>& hiV) {
  const int ny = NY > 0 ? NY : nyRuntime;
  const int h = src.rows, cy = ny / 2;
  constexpr int kLocal = NY > 0 ? NY / 2 + 1 : 1;
  const uint8_t* loA[kLocal];
  const uint8_t* hiA[kLocal];
  const uint8_t** lo = NY > 0 ? loA : loV.data();
  const uint8_t** hi = NY > 0 ? hiA : hiV.data();
  for (int j = 0; j < cy; ++j) {
    lo[j] = src.ptr<uint8_t>(std::max(y - cy + j, 0));
    hi[j] = src.ptr<uint8_t>(std::min(y + cy - j, h - 1));
  }
  const uint8_t* c = src.ptr<uint8_t>(y);
  const float kc = ky[cy];
  int k = 0;
  const float32x4_t vkc = vdupq_n_f32(kc);
  for (; k <= n - 16; k += 16) {
    const uint8x16_t c8 = vld1q_u8(c + k);
    const Floats16 cf = toFloats(vmovl_u8(vget_low_u8(c8)), vmovl_high_u8(c8));
    float32x4_t a0 = vmulq_f32(vkc, cf.q0), a1 = vmulq_f32(vkc, cf.q1);
    float32x4_t a2 = vmulq_f32(vkc, cf.q2), a3 = vmulq_f32(vkc, cf.q3);
    for (int j = 0; j < cy; ++j) {
      const float32x4_t kj = vdupq_n_f32(ky[j]);
      const uint8x16_t l8 = vld1q_u8(lo[j] + k), h8 = vld1q_u8(hi[j] + k);
      const Floats16 sf =
          toFloats(vaddl_u8(vget_low_u8(l8), vget_low_u8(h8)), vaddl_high_u8(l8, h8));
      a0 = vaddq_f32(a0, vmulq_f32(kj, sf.q0));
      a1 = vaddq_f32(a1, vmulq_f32(kj, sf.q1));
      a2 = vaddq_f32(a2, vmulq_f32(kj, sf.q2));
      a3 = vaddq_f32(a3, vmulq_f32(kj, sf.q3));
    }
    vst1q_f32(w + k, a0);
    vst1q_f32(w + k + 4, a1);
    vst1q_f32(w + k + 8, a2);
    vst1q_f32(w + k + 12, a3);
  }
  for (; k <= n - 8; k += 8) {
    const uint16x8_t c16 = vmovl_u8(vld1_u8(c + k));
    float32x4_t a0 = vmulq_f32(vkc, toFloat(vmovl_u16(vget_low_u16(c16))));
    float32x4_t a1 = vmulq_f32(vkc, toFloat(vmovl_high_u16(c16)));
    for (int j = 0; j < cy; ++j) {
      const float32x4_t kj = vdupq_n_f32(ky[j]);
      const uint16x8_t s = vaddl_u8(vld1_u8(lo[j] + k), vld1_u8(hi[j] + k));
      a0 = vaddq_f32(a0, vmulq_f32(kj, toFloat(vmovl_u16(vget_low_u16(s)))));
      a1 = vaddq_f32(a1, vmulq_f32(kj, toFloat(vmovl_high_u16(s))));
    }
    vst1q_f32(w + k, a0);
    vst1q_f32(w + k + 4, a1);
  }
  for (; k < n; ++k) {
    float a = kc * static_cast<float>(c[k]);
    for (int j = 0; j < cy; ++j) a = a + ky[j] * static_cast<float>(lo[j][k] + hi[j][k]);
    w[k] = a;
  }
}

template <int NY>
void verticalF32(const cv::Mat& src, int y, const float* ky, int nyRuntime, float* w, int n,
                 std::vector<const float*>& lo, std::vector<const float*>& hi) {
  const int ny = NY > 0 ? NY : nyRuntime;
  const int h = src.rows, cy = ny / 2;
  for (int j = 0; j < cy; ++j) {
    lo[j] = src.ptr<float>(std::max(y - cy + j, 0));
    hi[j] = src.ptr<float>(std::min(y + cy - j, h - 1));
  }
  const float* c = src.ptr<float>(y);
  const float kc = ky[cy];
  int k = 0;
  const float32x4_t vkc = vdupq_n_f32(kc);
  for (; k <= n - 4; k += 4) {
    float32x4_t a = vmulq_f32(vkc, vld1q_f32(c + k));
    for (int j = 0; j < cy; ++j) {
      const float32x4_t s = vaddq_f32(vld1q_f32(lo[j] + k), vld1q_f32(hi[j] + k));
      a = vaddq_f32(a, vmulq_f32(vdupq_n_f32(ky[j]), s));
    }
    vst1q_f32(w + k, a);
  }
  for (; k < n; ++k) {
    float a = kc * c[k];
    for (int j = 0; j < cy; ++j) a = a + ky[j] * (lo[j][k] + hi[j][k]);
    w[k] = a;
  }
}

// Border pixel of the horizontal step: centre tap first, then the symmetric
// pairs with clamped columns.
inline float horizontalBorder(const float* w, const float* kx, int nx, int width, int cn, int x,
                              int c) {
  const int cx = nx / 2;
  float r = kx[cx] * w[x * cn + c];
  for (int j = 0; j < cx; ++j) {
    const int a = std::max(x - cx + j, 0);
    const int b = std::min(x + cx - j, width - 1);
    r = r + kx[j] * (w[a * cn + c] + w[b * cn + c]);
  }
  return r;
}

// Interior sample: the first nx mod 4 products one by one, the rest in four
// lanes (lane l takes taps m + l, m + 4 + l, ...), lanes summed pairwise and
// added to the head last. `p` points at the first tap's sample.
inline float horizontalInterior(const float* p, const float* kx, int nx, int cn) {
  const int m = nx % 4;
  float h = 0.f;
  for (int j = 0; j < m; ++j) h = j == 0 ? kx[0] * p[0] : h + kx[j] * p[j * cn];
  if (nx == m) return h;
  float l[4];
  for (int i = 0; i < 4; ++i) l[i] = kx[m + i] * p[(m + i) * cn];
  for (int j = m + 4; j < nx; j += 4) {
    for (int i = 0; i < 4; ++i) l[i] = l[i] + kx[j + i] * p[(j + i) * cn];
  }
  const float t = (l[0] + l[1]) + (l[2] + l[3]);
  return m == 0 ? t : h + t;
}

// The same as horizontalInterior for four consecutive samples.
template <int NX>
inline __attribute__((always_inline)) float32x4_t horizontalInterior4(const float* p,
                                                                      const float* kx,
                                                                      int nxRuntime, int cn) {
  const int nx = NX > 0 ? NX : nxRuntime;
  const int m = nx % 4;
  float32x4_t h = vdupq_n_f32(0.f);
  for (int j = 0; j < m; ++j) {
    const float32x4_t t = vmulq_f32(vdupq_n_f32(kx[j]), vld1q_f32(p + j * cn));
    h = j == 0 ? t : vaddq_f32(h, t);
  }
  if (nx == m) return h;
  float32x4_t l0 = vmulq_f32(vdupq_n_f32(kx[m]), vld1q_f32(p + m * cn));
  float32x4_t l1 = vmulq_f32(vdupq_n_f32(kx[m + 1]), vld1q_f32(p + (m + 1) * cn));
  float32x4_t l2 = vmulq_f32(vdupq_n_f32(kx[m + 2]), vld1q_f32(p + (m + 2) * cn));
  float32x4_t l3 = vmulq_f32(vdupq_n_f32(kx[m + 3]), vld1q_f32(p + (m + 3) * cn));
  for (int j = m + 4; j < nx; j += 4) {
    l0 = vaddq_f32(l0, vmulq_f32(vdupq_n_f32(kx[j]), vld1q_f32(p + j * cn)));
    l1 = vaddq_f32(l1, vmulq_f32(vdupq_n_f32(kx[j + 1]), vld1q_f32(p + (j + 1) * cn)));
    l2 = vaddq_f32(l2, vmulq_f32(vdupq_n_f32(kx[j + 2]), vld1q_f32(p + (j + 2) * cn)));
    l3 = vaddq_f32(l3, vmulq_f32(vdupq_n_f32(kx[j + 3]), vld1q_f32(p + (j + 3) * cn)));
  }
  const float32x4_t t = vaddq_f32(vaddq_f32(l0, l1), vaddq_f32(l2, l3));
  return m == 0 ? t : vaddq_f32(h, t);
}

inline uint8_t roundBorderU8(float r) {
  const long v = std::lrint(r);  // nearest, ties to even
  return static_cast<uint8_t>(std::min<long>(std::max<long>(v, 0), 255));
}

inline uint8_t roundInteriorU8(float r) {
  const float v = r + 0.5f;
  if (!(v > 0.f)) return 0;
  return v >= 255.f ? 255 : static_cast<uint8_t>(static_cast<int>(v));
}

template <int NX>
void horizontalU8(const float* w, const float* kx, int nxRuntime, int width, int cn, uint8_t* d) {
  const int nx = NX > 0 ? NX : nxRuntime;
  const int cx = nx / 2;
  const int x0 = std::min(cx, width);
  const int x1 = std::max(width - cx, x0);  // interior pixels: [x0, x1)
  for (int x = 0; x < x0; ++x) {
    for (int c = 0; c < cn; ++c)
      d[x * cn + c] = roundBorderU8(horizontalBorder(w, kx, nx, width, cn, x, c));
  }
  for (int x = x1; x < width; ++x) {
    for (int c = 0; c < cn; ++c)
      d[x * cn + c] = roundBorderU8(horizontalBorder(w, kx, nx, width, cn, x, c));
  }
  const int kEnd = x1 * cn;
  int k = x0 * cn;
  const float32x4_t half = vdupq_n_f32(0.5f);
  // r + 0.5 truncated: the kernel is non-negative and sums to 1, so every
  // interior sample is 0 .. 255 and the narrowing needs no saturation.
  const auto toU16 = [&](const float* p) {
    const float32x4_t r0 = vaddq_f32(horizontalInterior4<NX>(p, kx, nx, cn), half);
    const float32x4_t r1 = vaddq_f32(horizontalInterior4<NX>(p + 4, kx, nx, cn), half);
    return vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(vcvtq_s32_f32(r0))),
                        vmovn_u32(vreinterpretq_u32_s32(vcvtq_s32_f32(r1))));
  };
  for (; k <= kEnd - 16; k += 16) {
    const float* p = w + k - cx * cn;
    vst1q_u8(d + k, vcombine_u8(vmovn_u16(toU16(p)), vmovn_u16(toU16(p + 8))));
  }
  for (; k <= kEnd - 8; k += 8) vst1_u8(d + k, vmovn_u16(toU16(w + k - cx * cn)));
  for (; k < kEnd; ++k) d[k] = roundInteriorU8(horizontalInterior(w + k - cx * cn, kx, nx, cn));
}

template <int NX>
void horizontalF32(const float* w, const float* kx, int nxRuntime, int width, float* d) {
  const int nx = NX > 0 ? NX : nxRuntime;
  const int cx = nx / 2;
  const int x0 = std::min(cx, width);
  const int x1 = std::max(width - cx, x0);
  for (int x = 0; x < x0; ++x) d[x] = horizontalBorder(w, kx, nx, width, 1, x, 0);
  for (int x = x1; x < width; ++x) d[x] = horizontalBorder(w, kx, nx, width, 1, x, 0);
  int k = x0;
  for (; k <= x1 - 4; k += 4) vst1q_f32(d + k, horizontalInterior4<NX>(w + k - cx, kx, nx, 1));
  for (; k < x1; ++k) d[k] = horizontalInterior(w + k - cx, kx, nx, 1);
}

using VerticalU8Fn = void (*)(const cv::Mat&, int, const float*, int, float*, int,
                              std::vector<const uint8_t*>&, std::vector<const uint8_t*>&);
using VerticalF32Fn = void (*)(const cv::Mat&, int, const float*, int, float*, int,
                               std::vector<const float*>&, std::vector<const float*>&);
using HorizontalU8Fn = void (*)(const float*, const float*, int, int, int, uint8_t*);
using HorizontalF32Fn = void (*)(const float*, const float*, int, int, float*);

// Kernel lengths with an unrolled instance; others take the generic one.
template <template <int> class Pick>
auto pickBySize(int n) -> decltype(Pick<0>::fn) {
  switch (n) {
    case 3:
      return Pick<3>::fn;
    case 5:
      return Pick<5>::fn;
    case 7:
      return Pick<7>::fn;
    case 9:
      return Pick<9>::fn;
    case 11:
      return Pick<11>::fn;
    case 13:
      return Pick<13>::fn;
    default:
      return Pick<0>::fn;
  }
}
template <int N>
struct PickVU8 {
  static constexpr VerticalU8Fn fn = verticalU8<N>;
};
template <int N>
struct PickVF32 {
  static constexpr VerticalF32Fn fn = verticalF32<N>;
};
template <int N>
struct PickHU8 {
  static constexpr HorizontalU8Fn fn = horizontalU8<N>;
};
template <int N>
struct PickHF32 {
  static constexpr HorizontalF32Fn fn = horizontalF32<N>;
};

// The vertically filtered row y lives in a work row of the chunk that
// filters row y and is consumed right away by the horizontal step.
void blurRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kxm, const cv::Mat& kym) {
  const int h = src.rows, width = src.cols, cn = src.channels();
  const int n = width * cn;
  const float* kx = kxm.ptr<float>();
  const float* ky = kym.ptr<float>();
  const int nx = kxm.rows * kxm.cols, ny = kym.rows * kym.cols;
  const bool isFloat = src.depth() == CV_32F;
  const VerticalU8Fn vU8 = pickBySize<PickVU8>(ny);
  const VerticalF32Fn vF32 = pickBySize<PickVF32>(ny);
  const HorizontalU8Fn hU8 = pickBySize<PickHU8>(nx);
  const HorizontalF32Fn hF32 = pickBySize<PickHF32>(nx);
  parallelFor(h, grainFor(n), [&](int begin, int end) {
    std::vector<float> work(n);
    std::vector<const uint8_t*> lo8(ny), hi8(ny);
    std::vector<const float*> loF(ny), hiF(ny);
    float* w = work.data();
    for (int y = begin; y < end; ++y) {
      if (isFloat) {
        vF32(src, y, ky, ny, w, n, loF, hiF);
        hF32(w, kx, nx, width, dst.ptr<float>(y));
      } else {
        vU8(src, y, ky, ny, w, n, lo8, hi8);
        hU8(w, kx, nx, width, cn, dst.ptr<uint8_t>(y));
      }
    }
  });
}

}  // namespace

void GaussianBlur(cv::InputArray _src, cv::OutputArray _dst, cv::Size ksize, double sigma1,
                  double sigma2, int borderType) {
  const int type = _src.type();
  const cv::Size size = _src.size();
  _dst.create(size, type);
  cv::Mat src = _src.getMat();
  cv::Mat dst = _dst.getMat();

  const int depth = CV_MAT_DEPTH(type);
  const double s2 = sigma2 > 0 ? sigma2 : sigma1;
  int nx = ksize.width, ny = ksize.height;
  if (sigma1 > 0 && nx <= 0) nx = cvRound(sigma1 * (depth == CV_8U ? 3 : 4) * 2 + 1) | 1;
  if (s2 > 0 && ny <= 0) ny = cvRound(s2 * (depth == CV_8U ? 3 : 4) * 2 + 1) | 1;
  if (!(nx > 0 && nx % 2 == 1 && ny > 0 && ny % 2 == 1)) {
    cv::error(
        cv::Error::StsAssert,
        "ksize.width > 0 && ksize.width % 2 == 1 && ksize.height > 0 && ksize.height % 2 == 1",
        "createGaussianKernels", __FILE__, __LINE__);
  }
  const int ktype = depth == CV_64F ? CV_64F : CV_32F;
  const double sx = std::max(sigma1, 0.0), sy = std::max(s2, 0.0);
  const cv::Mat kx = cv::getGaussianKernel(nx, sx, ktype);
  const cv::Mat ky =
      (ny == nx && std::fabs(sx - sy) < DBL_EPSILON) ? kx : cv::getGaussianKernel(ny, sy, ktype);

  if (type != CV_8UC1 && type != CV_8UC3 && type != CV_32FC1) {
    cv::GaussianBlur(_src, _dst, cv::Size(nx, ny), sigma1, sigma2, borderType);
    return;
  }
  if (src.empty()) return;
  // Rows are read around the one being written: an overlapping destination
  // would feed written rows back in, so filter from a copy then.
  if (src.datastart < dst.dataend && dst.datastart < src.dataend) src = src.clone();
  blurRows(src, dst, kx, ky);
}

}  // namespace cvhpc
