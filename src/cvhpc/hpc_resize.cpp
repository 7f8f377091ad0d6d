#include "cvhpc/hpc_resize.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cvhpc/hpc_resize_area.h"
#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

constexpr int kMaxSourceSize = 32767;  // 16-bit column and row indices
constexpr int kOne = 16384;            // 1.0 in Q14

[[noreturn]] void AssertFailed(const char* expr) {
  cv::error(cv::Error::StsAssert, expr, "resize", __FILE__, __LINE__);
}

// Per-call tables of the bilinear path. Columns are expanded to samples (channels
// interleaved) so one and three channels share the horizontal code: sample q of
// destination pixel x = q / cn reads work[ofs[q]] and work[ofs[q] + cn].
struct BilinearTables {
  std::vector<int32_t> ofs;  // per sample: cn x xofs[x] + channel
  std::vector<int16_t> a0;   // per sample: weight of the left tap
  std::vector<int16_t> a1;   // per sample: weight of the right tap
  std::vector<int16_t> yofs;
  std::vector<int16_t> yw;  // weight of the lower tap
};

void BuildTables(int ws, int hs, int wd, int hd, int cn, double fx, double fy,
                 BilinearTables* t) {
  const float sx = static_cast<float>(1.0 / fx);
  const float sy = static_cast<float>(1.0 / fy);
  t->ofs.resize(static_cast<size_t>(wd) * cn);
  t->a0.resize(static_cast<size_t>(wd) * cn);
  t->a1.resize(static_cast<size_t>(wd) * cn);
  for (int x = 0; x < wd; ++x) {
    float u = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
    u = std::max(u, 0.0f);
    const int xo = std::min(static_cast<int>(std::floor(u)), ws - 2);
    const int a = static_cast<int>((static_cast<float>(xo + 1) - u) * 16384.0f);
    for (int c = 0; c < cn; ++c) {
      const size_t q = static_cast<size_t>(x) * cn + c;
      t->ofs[q] = xo * cn + c;
      t->a0[q] = static_cast<int16_t>(a);
      t->a1[q] = static_cast<int16_t>(kOne - a);
    }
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

// work[k] = 16 T[k] + floor((B[k] - T[k]) x w / 1024) (Q4).
void VerticalRow(const uint8_t* top, const uint8_t* bottom, int n, int16_t w, int16_t* out) {
  int k = 0;
  for (; k <= n - 16; k += 16) {
    const uint8x16_t t = vld1q_u8(top + k);
    const uint8x16_t b = vld1q_u8(bottom + k);
    const int16x8_t dlo = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(b), vget_low_u8(t)));
    const int16x8_t dhi = vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(b), vget_high_u8(t)));
    const int16x8_t tlo = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(t), 4));
    const int16x8_t thi = vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(t), 4));
    vst1q_s16(out + k, vaddq_s16(vqdmulhq_n_s16(vshlq_n_s16(dlo, 5), w), tlo));
    vst1q_s16(out + k + 8, vaddq_s16(vqdmulhq_n_s16(vshlq_n_s16(dhi, 5), w), thi));
  }
  for (; k < n; ++k) {
    const int d = bottom[k] - top[k];
    out[k] = static_cast<int16_t>(16 * top[k] + ((d * w) >> 10));
  }
}

// Destination samples [0, blockEnd) in blocks of 8 (truncating each product), the
// rest with one exact sum and a single shift.
void HorizontalRow(const int16_t* work, const BilinearTables& t, int samples, int blockEnd,
                   int cn, uint8_t* out) {
  const int32_t* ofs = t.ofs.data();
  const int16_t* a0 = t.a0.data();
  const int16_t* a1 = t.a1.data();
  int q = 0;
  alignas(16) int16_t left[8];
  alignas(16) int16_t right[8];
  for (; q < blockEnd; q += 8) {
    for (int j = 0; j < 8; ++j) {
      const int16_t* p = work + ofs[q + j];
      left[j] = p[0];
      right[j] = p[cn];
    }
    const int16x8_t l = vqdmulhq_s16(vld1q_s16(left), vld1q_s16(a0 + q));
    const int16x8_t r = vqdmulhq_s16(vld1q_s16(right), vld1q_s16(a1 + q));
    vst1_u8(out + q, vqrshrun_n_s16(vaddq_s16(l, r), 3));
  }
  for (; q < samples; ++q) {
    const int16_t* p = work + ofs[q];
    const int32_t s = a0[q] * p[0] + a1[q] * p[cn] + 131072;
    const int32_t v = s >> 18;
    out[q] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

void ResizeBilinear(const cv::Mat& src, cv::Mat& dst, double fx, double fy) {
  const int ws = src.cols, hs = src.rows, wd = dst.cols, hd = dst.rows;
  const int cn = src.channels();
  BilinearTables t;
  BuildTables(ws, hs, wd, hd, cn, fx, fy, &t);
  const int rowLen = ws * cn;
  const int samples = wd * cn;
  const int blockEnd = (wd / 8) * 8 * cn;  // whole groups of 8 pixels
  // One work row per thread, allocated before the parallel region.
  const int threads = std::max(1, omp_get_max_threads());
  std::vector<int16_t> work(static_cast<size_t>(threads) * rowLen);
#pragma omp parallel num_threads(threads)
  {
    int16_t* row = work.data() + static_cast<size_t>(omp_get_thread_num()) * rowLen;
#pragma omp for schedule(static)
    for (int y = 0; y < hd; ++y) {
      const int yo = t.yofs[y];
      VerticalRow(src.ptr<uint8_t>(yo), src.ptr<uint8_t>(yo + 1), rowLen, t.yw[y], row);
      HorizontalRow(row, t, samples, blockEnd, cn, dst.ptr<uint8_t>(y));
    }
  }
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
    if (!(fx > 0 && fy > 0)) AssertFailed("dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0)");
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
