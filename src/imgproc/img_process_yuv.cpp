// Conversions between YUV 4:2:0 and packed BGR or RGB, and the plane moves
// between whole buffers, separate planes and chroma layouts.

#include "imgproc/img_process.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "cvhpc/neon.h"
#include "cvhpc/yuv2rgb_neon.h"
#include "imagehelper/plane_interleave.h"
#include "imgproc/imgproc_internal.h"

namespace zq {

using internal::deinterleavePairs8;
using internal::interleavePairs8;
using internal::IsEmptyImage;

namespace {

constexpr char kTag[] = "dc_common";

constexpr int kNV12 = 21;
constexpr int kNV21 = 22;
constexpr int kI420 = 23;
constexpr int kYV12 = 24;

bool IsYuvCode(int code) { return code >= kNV12 && code <= kYV12; }

// Whether the pixel memory of two matrices overlaps.
bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  return a.data != nullptr && b.data != nullptr && a.datastart < b.dataend &&
         b.datastart < a.dataend;
}

// A continuous matrix with m's pixels: m itself when it already is continuous
// and does not share memory with `output`, else a copy.
cv::Mat InputOf(const cv::Mat& m, const cv::Mat& output) {
  return m.isContinuous() && !Overlaps(m, output) ? m : m.clone();
}
cv::Mat InputOf(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

// An 8-bit single-channel output prepared with cv::Mat::create, written
// through one continuous buffer: the output itself, or (for a view into a
// larger matrix that already had the size) a buffer copied in by Commit.
class PlaneOut {
 public:
  PlaneOut(cv::Mat& dst, int rows, int cols) : dst_(dst) {
    dst.create(rows, cols, CV_8UC1);
    work_ = dst.isContinuous() ? dst : cv::Mat(rows, cols, CV_8UC1);
  }
  uint8_t* data() { return work_.data; }
  const cv::Mat& mat() const { return work_; }
  void Commit() {
    if (work_.data != dst_.data) work_.copyTo(dst_);
  }

 private:
  cv::Mat& dst_;
  cv::Mat work_;
};

bool IsPlane(const cv::Mat& m, int rows, int cols) {
  return m.type() == CV_8UC1 && m.rows == rows && m.cols == cols;
}

// Planes of one 4:2:0 image: 8-bit luma and chroma of half its sides.
bool PlanesMatch(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  return y.type() == CV_8UC1 && y.dims == 2 && IsPlane(u, y.rows / 2, y.cols / 2) &&
         IsPlane(v, y.rows / 2, y.cols / 2);
}

// A whole 8-bit buffer of even luma sides (rows a multiple of 3, even columns).
bool IsWholeBuffer(const cv::Mat& m) {
  return m.type() == CV_8UC1 && m.dims == 2 && m.rows % 3 == 0 && m.cols % 2 == 0;
}

void LogRefused(const char* operation) {
  ZQ_LOGE(kTag, "[%d] %s() - input planes do not match the format!", __LINE__, operation);
}

// ---- 8-bit fixed point --------------------------------------------------------
// BT.601 video range with the factors 1.164, 1.596, 0.391, 0.813 and 2.018
// scaled by 256 (blue 516); each result is clamp(x, 0, 65535) >> 8 of
//   x = 298 max(Y - 16, 0) + t,  t_b = 516 U' + 128,
//   t_g = -100 U' - 208 V' + 128,  t_r = 409 V' + 128.

constexpr int kFixY = 298;
constexpr int kFixVR = 409;
constexpr int kFixUG = -100;
constexpr int kFixVG = -208;
constexpr int kFixUB = 516;
constexpr int kFixRound = 128;

inline uint8_t FixClamp(int x) {
  return static_cast<uint8_t>(std::min(std::max(x, 0), 65535) >> 8);
}

inline void FixPixel(int y, int tb, int tg, int tr, uint8_t* d) {
  const int l = std::max(y - 16, 0) * kFixY;
  d[0] = FixClamp(l + tb);
  d[1] = FixClamp(l + tg);
  d[2] = FixClamp(l + tr);
}

// Pairs of columns [j, end) of one row pair.
void FixRowPairTail(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                    uint8_t* d0, uint8_t* d1, int j, int end) {
  for (; j < end; ++j) {
    const int cu = u[j] - 128;
    const int cv = v[j] - 128;
    const int tr = kFixVR * cv + kFixRound;
    const int tg = kFixUG * cu + kFixVG * cv + kFixRound;
    const int tb = kFixUB * cu + kFixRound;
    const int x = 2 * j;
    FixPixel(y0[x], tb, tg, tr, d0 + 3 * x);
    FixPixel(y0[x + 1], tb, tg, tr, d0 + 3 * x + 3);
    FixPixel(y1[x], tb, tg, tr, d1 + 3 * x);
    FixPixel(y1[x + 1], tb, tg, tr, d1 + 3 * x + 3);
  }
}

// The vector body splits x exactly so that every step stays in 16 bits:
// with L = max(Y - 16, 0) and x = 256 (L + w) + (42 L + r),
//   blue  w = 2 U',  r = 4 U' + 128
//   green w = -V',   r = 48 V' - 100 U' + 128
//   red   w = V',    r = 153 V' + 128,
// |42 L + r| < 2^15, and clamp(x, 0, 65535) >> 8 = sat8(L + w + ((42 L + r) >> 8))
// (the shift an arithmetic one, i.e. a floor). Even and odd pixels of a row
// go in separate lanes, so that each lane of w and r serves its block's two
// pixels without being duplicated.
struct FixTerm {
  int16x8_t whole;  // w of eight blocks
  int16x8_t rest;   // r of eight blocks
};

// The 16 lanes of lo and hi saturated to 0..255, lo first.
inline uint8x16_t NarrowSat(int16x8_t lo, int16x8_t hi) {
#if ZQ_NATIVE_NEON
  return vqmovun_high_s16(vqmovun_s16(lo), hi);
#else
  // The portable narrowing takes several steps a half; clamped lanes are
  // their own low bytes, which one unzip gathers.
  const int16x8_t zero = vdupq_n_s16(0);
  const int16x8_t top = vdupq_n_s16(255);
  lo = vminq_s16(vmaxq_s16(lo, zero), top);
  hi = vminq_s16(vmaxq_s16(hi, zero), top);
  return vuzp1q_u8(vreinterpretq_u8_s16(lo), vreinterpretq_u8_s16(hi));
#endif
}

// One channel of 16 pixels: the even pixels in bytes 0..7, the odd in 8..15.
inline uint8x16_t FixChannel(int16x8_t even, int16x8_t odd, int16x8_t even42, int16x8_t odd42,
                             const FixTerm& t) {
  return NarrowSat(vsraq_n_s16(vaddq_s16(even, t.whole), vaddq_s16(even42, t.rest), 8),
                   vsraq_n_s16(vaddq_s16(odd, t.whole), vaddq_s16(odd42, t.rest), 8));
}

// Stores three channels of 16 pixels (each even pixels first, then odd) as 16
// packed triples (48 bytes). The portable vst3q_u8 is a byte loop; elsewhere
// than on Arm the triples are put together by table look-ups (byte shuffles)
// with constant indices.
#if !ZQ_NATIVE_NEON
// Output vector k, channel c: byte m is channel c of pixel p = (16 k + m) / 3
// when (16 k + m) mod 3 is c (lane p / 2, plus 8 for an odd p), else 0 (index
// 0xFF).
constexpr uint8_t kStoreIdx[9][16] = {
    {0, 0xFF, 0xFF, 8, 0xFF, 0xFF, 1, 0xFF, 0xFF, 9, 0xFF, 0xFF, 2, 0xFF, 0xFF, 10},
    {0xFF, 0, 0xFF, 0xFF, 8, 0xFF, 0xFF, 1, 0xFF, 0xFF, 9, 0xFF, 0xFF, 2, 0xFF, 0xFF},
    {0xFF, 0xFF, 0, 0xFF, 0xFF, 8, 0xFF, 0xFF, 1, 0xFF, 0xFF, 9, 0xFF, 0xFF, 2, 0xFF},
    {0xFF, 0xFF, 3, 0xFF, 0xFF, 11, 0xFF, 0xFF, 4, 0xFF, 0xFF, 12, 0xFF, 0xFF, 5, 0xFF},
    {10, 0xFF, 0xFF, 3, 0xFF, 0xFF, 11, 0xFF, 0xFF, 4, 0xFF, 0xFF, 12, 0xFF, 0xFF, 5},
    {0xFF, 10, 0xFF, 0xFF, 3, 0xFF, 0xFF, 11, 0xFF, 0xFF, 4, 0xFF, 0xFF, 12, 0xFF, 0xFF},
    {0xFF, 13, 0xFF, 0xFF, 6, 0xFF, 0xFF, 14, 0xFF, 0xFF, 7, 0xFF, 0xFF, 15, 0xFF, 0xFF},
    {0xFF, 0xFF, 13, 0xFF, 0xFF, 6, 0xFF, 0xFF, 14, 0xFF, 0xFF, 7, 0xFF, 0xFF, 15, 0xFF},
    {5, 0xFF, 0xFF, 13, 0xFF, 0xFF, 6, 0xFF, 0xFF, 14, 0xFF, 0xFF, 7, 0xFF, 0xFF, 15},
};
#endif

inline void StorePixels16(uint8_t* d, uint8x16_t p0, uint8x16_t p1, uint8x16_t p2) {
#if ZQ_NATIVE_NEON
  // Back to pixel order, then interleaved by the store.
  const uint8x16x3_t px = {{vzip1q_u8(p0, vextq_u8(p0, p0, 8)), vzip1q_u8(p1, vextq_u8(p1, p1, 8)),
                            vzip1q_u8(p2, vextq_u8(p2, p2, 8))}};
  vst3q_u8(d, px);
#else
  const auto part = [&](int k) {
    return vorrq_u8(vorrq_u8(vqtbl1q_u8(p0, vld1q_u8(kStoreIdx[3 * k])),
                             vqtbl1q_u8(p1, vld1q_u8(kStoreIdx[3 * k + 1]))),
                    vqtbl1q_u8(p2, vld1q_u8(kStoreIdx[3 * k + 2])));
  };
  vst1q_u8(d, part(0));
  vst1q_u8(d + 16, part(1));
  vst1q_u8(d + 32, part(2));
#endif
}

inline void FixRow16(const uint8_t* y, const FixTerm& b, const FixTerm& g, const FixTerm& r,
                     uint8_t* d) {
  const uint16x8_t l = vreinterpretq_u16_u8(vqsubq_u8(vld1q_u8(y), vdupq_n_u8(16)));
  const int16x8_t even = vreinterpretq_s16_u16(vandq_u16(l, vdupq_n_u16(0xFF)));
  const int16x8_t odd = vreinterpretq_s16_u16(vshrq_n_u16(l, 8));
  const int16x8_t even42 = vmulq_n_s16(even, 42);
  const int16x8_t odd42 = vmulq_n_s16(odd, 42);
  StorePixels16(d, FixChannel(even, odd, even42, odd42, b), FixChannel(even, odd, even42, odd42, g),
                FixChannel(even, odd, even42, odd42, r));
}

void FixRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                uint8_t* d0, uint8_t* d1, int halfWidth) {
  int j = 0;
  const uint8x8_t bias = vdup_n_u8(128);
  const int16x8_t round = vdupq_n_s16(kFixRound);
  for (; j + 8 <= halfWidth; j += 8) {
    const int16x8_t cu = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(u + j), bias));
    const int16x8_t cv = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(v + j), bias));
    const FixTerm b = {vshlq_n_s16(cu, 1), vaddq_s16(vshlq_n_s16(cu, 2), round)};
    const FixTerm g = {vnegq_s16(cv),
                       vaddq_s16(vsubq_s16(vmulq_n_s16(cv, 48), vmulq_n_s16(cu, 100)), round)};
    const FixTerm r = {cv, vaddq_s16(vmulq_n_s16(cv, 153), round)};
    FixRow16(y0 + 2 * j, b, g, r, d0 + 6 * j);
    FixRow16(y1 + 2 * j, b, g, r, d1 + 6 * j);
  }
  FixRowPairTail(y0, y1, u, v, d0, d1, j, halfWidth);
}

// ---- Double precision ---------------------------------------------------------

inline uint8_t RoundClamp(double x) {
  return static_cast<uint8_t>(std::min(std::max(static_cast<int>(x + 0.5), 0), 255));
}

// Bytes an NV12 buffer of `rows` x `cols` must hold for NV12ToRGB: the last
// chroma pair read, that of luma row h - 1 and column cols - 1.
int64_t Nv12BytesRead(int rows, int cols) {
  const int64_t h = (2 * static_cast<int64_t>(rows)) / 3;
  const int64_t evenCols = cols & ~1;
  return h * cols + evenCols * ((h - 1) / 2) + ((cols - 1) & ~1) + 2;
}

}  // namespace

// ---- BGR from YUV -------------------------------------------------------------

cv::Mat ImgProcess::YUVPlanesToBGRNeon(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  if (!PlanesMatch(y, u, v)) {
    LogRefused("YUVPlanesToBGRNeon");
    return cv::Mat();
  }
  const cv::Mat yc = InputOf(y);
  const cv::Mat uc = InputOf(u);
  const cv::Mat vc = InputOf(v);
  // The converter writes whole row and column pairs only.
  cv::Mat bgr = (y.rows % 2 != 0 || y.cols % 2 != 0) ? cv::Mat::zeros(y.size(), CV_8UC3)
                                                     : cv::Mat(y.size(), CV_8UC3);
  yuv_to_bgr_neon(bgr.data, yc.data, uc.data, vc.data, y.cols, y.rows, 0, 0, 0);
  return bgr;
}

bool ImgProcess::YUV420ToBGRFixed(unsigned char* dst, const unsigned char* y,
                                  const unsigned char* u, const unsigned char* v, int width,
                                  int height) {
  if (width < 2 || width % 2 != 0 || v == nullptr || u == nullptr || y == nullptr ||
      dst == nullptr || height < 2 || height % 2 != 0) {
    return false;
  }
  const int pairs = height / 2;
  const int halfWidth = width / 2;
  const size_t luma = static_cast<size_t>(width);
  const size_t chroma = static_cast<size_t>(halfWidth);
  const size_t out = luma * 3;
  // On the caller's thread: a static team over the rows stalls on a loaded
  // machine for as long as its slowest thread is kept waiting.
  for (int i = 0; i < pairs; ++i) {
    const uint8_t* y0 = y + 2 * luma * i;
    uint8_t* d0 = dst + 2 * out * i;
    FixRowPair(y0, y0 + luma, u + chroma * i, v + chroma * i, d0, d0 + out, halfWidth);
  }
  return true;
}

cv::Mat ImgProcess::YUVPlanesToBGR(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  if (!PlanesMatch(y, u, v)) {
    LogRefused("YUVPlanesToBGR");
    return cv::Mat();
  }
  const cv::Mat yc = InputOf(y);
  const cv::Mat uc = InputOf(u);
  const cv::Mat vc = InputOf(v);
  cv::Mat bgr(y.size(), CV_8UC3);
  if (!YUV420ToBGRFixed(bgr.data, yc.data, uc.data, vc.data, y.cols, y.rows)) bgr.setTo(0);
  return bgr;
}

cv::Mat ImgProcess::NV12ToRGB(const cv::Mat& yuv) {
  const int rows = yuv.rows;
  const int cols = yuv.cols;
  const int h = (2 * rows) / 3;
  if (rows <= 1 || cols <= 0) return cv::Mat(std::max(h, 0), std::max(cols, 0), CV_8UC3);
  if (yuv.type() != CV_8UC1 || Nv12BytesRead(rows, cols) > static_cast<int64_t>(rows) * cols) {
    LogRefused("NV12ToRGB");
    return cv::Mat();
  }
  const cv::Mat in = InputOf(yuv);
  const uint8_t* src = in.data;
  const size_t w = static_cast<size_t>(cols);
  const uint8_t* chroma = src + static_cast<size_t>(h) * w;
  const size_t evenCols = w & ~static_cast<size_t>(1);
  cv::Mat rgb(h, cols, CV_8UC3);
  for (int i = 0; i < h; ++i) {
    const uint8_t* luma = src + static_cast<size_t>(i) * w;
    const uint8_t* pairs = chroma + evenCols * static_cast<size_t>(i / 2);
    uint8_t* d = rgb.ptr<uint8_t>(i);
    for (int j = 0; j < cols; ++j) {
      const double Y = luma[j];
      const uint8_t* p = pairs + (j & ~1);
      const double U = p[0];
      const double V = p[1];
      d[3 * j] = RoundClamp(1.164 * Y + 1.596 * V - 222.912);
      d[3 * j + 1] = RoundClamp(1.164 * Y - 0.391 * U - 0.813 * V + 135.488);
      d[3 * j + 2] = RoundClamp(1.164 * Y + 2.018 * U - 276.928);
    }
  }
  return rgb;
}

// ---- YUV from RGB -------------------------------------------------------------

void ImgProcess::RGBToYUVPlanes(const cv::Mat& rgb, cv::Mat& y, cv::Mat& u, cv::Mat& v) {
  const int rows = rgb.rows;
  const int cols = rgb.cols;
  const auto fits = [](const cv::Mat& m, int r, int c) { return m.empty() || IsPlane(m, r, c); };
  if (rgb.type() != CV_8UC3 || rgb.dims != 2 || rows % 2 != 0 || cols % 2 != 0 ||
      !fits(y, rows, cols) || !fits(u, rows / 2, cols / 2) || !fits(v, rows / 2, cols / 2)) {
    LogRefused("RGBToYUVPlanes");
    return;
  }
  if (y.empty()) y.create(rows, cols, CV_8UC1);
  if (u.empty()) u.create(rows / 2, cols / 2, CV_8UC1);
  if (v.empty()) v.create(rows / 2, cols / 2, CV_8UC1);
  for (int i = 0; i < rows; ++i) {
    const uint8_t* p = rgb.ptr<uint8_t>(i);
    uint8_t* yo = y.ptr<uint8_t>(i);
    for (int k = 0; k < cols; ++k) {
      const double r = p[3 * k];
      const double g = p[3 * k + 1];
      const double b = p[3 * k + 2];
      yo[k] = static_cast<uint8_t>(static_cast<int>(0.098 * b + (0.504 * g + 0.257 * r) + 16.0));
    }
  }
  // Each chroma sample from the bottom-right pixel of its block.
  for (int i = 0; i < rows / 2; ++i) {
    const uint8_t* p = rgb.ptr<uint8_t>(2 * i + 1);
    uint8_t* uo = u.ptr<uint8_t>(i);
    uint8_t* vo = v.ptr<uint8_t>(i);
    for (int k = 0; k < cols / 2; ++k) {
      const double r = p[3 * (2 * k + 1)];
      const double g = p[3 * (2 * k + 1) + 1];
      const double b = p[3 * (2 * k + 1) + 2];
      uo[k] = static_cast<uint8_t>(static_cast<int>(0.439 * b + (-0.148 * r - 0.291 * g) + 128.0));
      vo[k] = static_cast<uint8_t>(static_cast<int>(0.439 * r - 0.368 * g - 0.071 * b + 128.0));
    }
  }
}

// ---- Plane moves ----------------------------------------------------------------

void ImgProcess::MergeYUV(const cv::Mat& y, const cv::Mat& c1, const cv::Mat& c2, cv::Mat& dst,
                          int code) {
  if (!IsYuvCode(code)) return;
  if (!PlanesMatch(y, c1, c2) || y.rows % 2 != 0 || y.cols % 2 != 0) {
    LogRefused("MergeYUV");
    return;
  }
  const cv::Mat yc = InputOf(y, dst);
  const cv::Mat p1 = InputOf(c1, dst);
  const cv::Mat p2 = InputOf(c2, dst);
  PlaneOut out(dst, y.rows + y.rows / 2, y.cols);
  const size_t luma = yc.total();
  const size_t n = p1.total();
  uint8_t* chroma = out.data() + luma;
  std::memcpy(out.data(), yc.data, luma);
  switch (code) {
    case kNV12:
      interleavePairs8(p2.data, p1.data, chroma, n);
      break;
    case kNV21:
      interleavePairs8(p1.data, p2.data, chroma, n);
      break;
    case kI420:
      std::memcpy(chroma, p1.data, n);
      std::memcpy(chroma + n, p2.data, n);
      break;
    default:  // kYV12
      std::memcpy(chroma, p2.data, n);
      std::memcpy(chroma + n, p1.data, n);
      break;
  }
  out.Commit();
}

void ImgProcess::SplitYUV(const cv::Mat& src, cv::Mat& y, cv::Mat& c1, cv::Mat& c2, int code) {
  if (!IsYuvCode(code)) return;
  if (!IsWholeBuffer(src)) {
    LogRefused("SplitYUV");
    return;
  }
  const int rows = src.rows;
  const int cols = src.cols;
  // Headers taken first: an output may be the source itself.
  const cv::Mat in = InputOf(src, y);
  const cv::Mat in1 = Overlaps(in, c1) || Overlaps(in, c2) ? in.clone() : in;
  PlaneOut yo(y, 2 * rows / 3, cols);
  PlaneOut o1(c1, rows / 3, cols / 2);
  PlaneOut o2(c2, rows / 3, cols / 2);
  const size_t luma = yo.mat().total();
  const size_t n = o1.mat().total();
  const uint8_t* chroma = in1.data + luma;
  std::memcpy(yo.data(), in1.data, luma);
  switch (code) {
    case kNV12:
      deinterleavePairs8(chroma, o2.data(), o1.data(), n);
      break;
    case kNV21:
      deinterleavePairs8(chroma, o1.data(), o2.data(), n);
      break;
    case kI420:
      std::memcpy(o1.data(), chroma, n);
      std::memcpy(o2.data(), chroma + n, n);
      break;
    default:  // kYV12
      std::memcpy(o2.data(), chroma, n);
      std::memcpy(o1.data(), chroma + n, n);
      break;
  }
  yo.Commit();
  o1.Commit();
  o2.Commit();
}

void ImgProcess::SplitUV(const cv::Mat& uv, cv::Mat& u, cv::Mat& v, int code) {
  if (uv.type() != CV_8UC1 || uv.dims != 2 || uv.cols % 2 != 0) {
    LogRefused("SplitUV");
    return;
  }
  const cv::Mat in0 = InputOf(uv);
  const cv::Mat in = Overlaps(in0, u) || Overlaps(in0, v) ? in0.clone() : in0;
  PlaneOut uo(u, uv.rows, uv.cols / 2);
  PlaneOut vo(v, uv.rows, uv.cols / 2);
  if (!IsYuvCode(code)) {
    ZQ_LOGE(kTag, "Invalid format: 0x%x !", code);
    return;
  }
  const size_t n = uo.mat().total();
  switch (code) {
    case kNV12:
      deinterleavePairs8(in.data, uo.data(), vo.data(), n);
      break;
    case kNV21:
      deinterleavePairs8(in.data, vo.data(), uo.data(), n);
      break;
    case kI420:
      std::memcpy(uo.data(), in.data, n);
      std::memcpy(vo.data(), in.data + n, n);
      break;
    default:  // kYV12
      std::memcpy(vo.data(), in.data, n);
      std::memcpy(uo.data(), in.data + n, n);
      break;
  }
  uo.Commit();
  vo.Commit();
}

void ImgProcess::MergeUV(const cv::Mat& u, const cv::Mat& v, cv::Mat& uv, int code) {
  if (u.type() != CV_8UC1 || u.dims != 2 || !IsPlane(v, u.rows, u.cols)) {
    LogRefused("MergeUV");
    return;
  }
  const cv::Mat uc = InputOf(u, uv);
  const cv::Mat vc = InputOf(v, uv);
  PlaneOut out(uv, u.rows, 2 * u.cols);
  if (!IsYuvCode(code)) {
    ZQ_LOGE(kTag, "Invalid format: 0x%x !", code);
    return;
  }
  const size_t n = uc.total();
  switch (code) {
    case kNV12:
      interleavePairs8(uc.data, vc.data, out.data(), n);
      break;
    case kNV21:
      interleavePairs8(vc.data, uc.data, out.data(), n);
      break;
    case kI420:
      std::memcpy(out.data(), uc.data, n);
      std::memcpy(out.data() + n, vc.data, n);
      break;
    default:  // kYV12
      std::memcpy(out.data(), vc.data, n);
      std::memcpy(out.data() + n, uc.data, n);
      break;
  }
  out.Commit();
}

namespace {

// Planar to semi-planar in one buffer; `secondFirst` puts the second plane's
// byte first in each pair.
void PlanarToSemiPlanar(const cv::Mat& src, cv::Mat& dst, bool secondFirst, const char* name) {
  if (IsEmptyImage(src)) {
    ZQ_LOGE(kTag, "Null input yuv mat!");
    return;
  }
  if (!IsWholeBuffer(src)) {
    LogRefused(name);
    return;
  }
  const cv::Mat in = InputOf(src, dst);
  PlaneOut out(dst, src.rows, src.cols);
  const size_t luma = static_cast<size_t>(2 * src.rows / 3) * src.cols;
  const size_t n = luma / 4;
  const uint8_t* first = in.data + luma;
  const uint8_t* second = first + n;
  std::memcpy(out.data(), in.data, luma);
  if (secondFirst) {
    interleavePairs8(second, first, out.data() + luma, n);
  } else {
    interleavePairs8(first, second, out.data() + luma, n);
  }
  out.Commit();
}

}  // namespace

void ImgProcess::YV12ToNV12(const cv::Mat& src, cv::Mat& dst) {
  PlanarToSemiPlanar(src, dst, true, "YV12ToNV12");
}

void ImgProcess::YV12ToNV21(const cv::Mat& src, cv::Mat& dst) {
  PlanarToSemiPlanar(src, dst, false, "YV12ToNV21");
}

// ---- Through cv::cvtColor -------------------------------------------------------

int ImgProcess::YUVToBGR(const cv::Mat& src, int code, cv::Mat& dst) {
  int conversion;
  switch (code) {
    case kNV12:
      conversion = cv::COLOR_YUV2BGR_NV12;
      break;
    case kNV21:
      conversion = cv::COLOR_YUV2BGR_NV21;
      break;
    case kI420:
      conversion = cv::COLOR_YUV2BGR_I420;
      break;
    case kYV12:
      conversion = cv::COLOR_YUV2BGR_YV12;
      break;
    default:
      ZQ_LOGE(kTag, "Invalid color format!");
      return -1;
  }
  cv::cvtColor(src, dst, conversion, 0);
  return 0;
}

int ImgProcess::BGRToYUV(const cv::Mat& bgr, int code, cv::Mat& dst) {
  switch (code) {
    case kNV12:
    case kNV21: {
      cv::cvtColor(bgr, dst, cv::COLOR_BGR2YUV_YV12);
      const cv::Mat planar = dst.clone();
      if (code == kNV12) {
        YV12ToNV12(planar, dst);
      } else {
        YV12ToNV21(planar, dst);
      }
      return 0;
    }
    case kI420:
      // The channel count comes from the source: the same as BGR2YUV_I420.
      cv::cvtColor(bgr, dst, cv::COLOR_BGRA2YUV_I420);
      return 0;
    case kYV12:
      cv::cvtColor(bgr, dst, cv::COLOR_BGR2YUV_YV12);
      return 0;
    default:
      ZQ_LOGE(kTag, "Invalid color format!");
      return -1;
  }
}

}  // namespace zq
