#include "cvhpc/hpc_cube.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

int gHardwarePlatform = kPlatformNone;

void transformRow(const float* src, float* dst, int y, int X, int Y, int D) {
  const size_t plane = static_cast<size_t>(Y) * X;
  const float* s = src + static_cast<size_t>(y) * X;
  float* d = dst + static_cast<size_t>(y) * X * D;
  const int lead = D % 4;
  int x = 0;
  for (; x <= X - 4; x += 4) {
    int p = 0;
    if (lead != 0) {
      if (D > 3) {
        // Leading planes with overlapping 4-float stores; the group stores
        // below overwrite the surplus lanes.
        const float32x4_t a = vld1q_f32(s + x);
        const float32x4_t b = vld1q_f32(s + plane + x);
        const float32x4_t c = vld1q_f32(s + 2 * plane + x);
        const float32x4x2_t ab = vzipq_f32(a, b);  // a0 b0 a1 b1 | a2 b2 a3 b3
        const float32x4x2_t cc = vzipq_f32(c, c);  // c0 c0 c1 c1 | c2 c2 c3 c3
        vst1q_f32(d + (x + 0) * D, vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cc.val[0])));
        vst1q_f32(d + (x + 1) * D,
                  vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cc.val[0])));
        vst1q_f32(d + (x + 2) * D, vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cc.val[1])));
        vst1q_f32(d + (x + 3) * D,
                  vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cc.val[1])));
      } else {
        for (int i = 0; i < 4; ++i) {
          for (int k = 0; k < D; ++k) d[(x + i) * D + k] = s[k * plane + x + i];
        }
      }
      p = lead;
    }
    for (; p < D; p += 4) {
      const float32x4_t r0 = vld1q_f32(s + p * plane + x);
      const float32x4_t r1 = vld1q_f32(s + (p + 1) * plane + x);
      const float32x4_t r2 = vld1q_f32(s + (p + 2) * plane + x);
      const float32x4_t r3 = vld1q_f32(s + (p + 3) * plane + x);
      // 4 x 4 transpose: column i of the block holds column x + i's planes.
      const float32x4x2_t t01 = vtrnq_f32(r0, r1);
      const float32x4x2_t t23 = vtrnq_f32(r2, r3);
      vst1q_f32(d + (x + 0) * D + p,
                vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0])));
      vst1q_f32(d + (x + 1) * D + p,
                vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1])));
      vst1q_f32(d + (x + 2) * D + p,
                vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0])));
      vst1q_f32(d + (x + 3) * D + p,
                vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1])));
    }
  }
  for (; x < X; ++x) {
    for (int k = 0; k < D; ++k) d[x * D + k] = s[k * plane + x];
  }
}

}  // namespace

void cubeTransformDYX2YXDNeon(const cv::Mat& src, cv::Mat& dst, int Y, int X, int D) {
  CV_Assert(Y >= 0 && X >= 0 && D >= 0);
  const double need = static_cast<double>(Y) * X * D * sizeof(float);
  CV_Assert(need == 0 ||
            (src.isContinuous() &&
             static_cast<double>(src.total()) * static_cast<double>(src.elemSize()) >= need));
  // The result goes into a buffer of the source's shape, never over the
  // source itself.
  cv::Mat in = src;
  if (!dst.empty() && dst.data == src.data) in = src.clone();
  dst.create(src.dims, src.size.p, src.type());
  if (!dst.isContinuous()) dst = cv::Mat(src.dims, src.size.p, src.type());
  if (need == 0) return;
  const float* s = reinterpret_cast<const float*>(in.data);
  float* d = reinterpret_cast<float*>(dst.data);
  parallelFor(Y, grainFor(static_cast<int64_t>(X) * D), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) transformRow(s, d, y, X, Y, D);
  });
}

namespace internal {

int detectHardwarePlatformFrom(const char* path) {
  if (gHardwarePlatform != kPlatformNone) return gHardwarePlatform;
  FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) return gHardwarePlatform;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) != -1) {
    if (n < 8 || line[0] != 'H' || std::strstr(line, "Hardware") == nullptr) continue;
    if (std::strstr(line, "Qualcomm") != nullptr) {
      gHardwarePlatform = kPlatformQualcomm;
    } else if (std::strstr(line, "MT") != nullptr) {
      gHardwarePlatform = kPlatformMediaTek;
    }
  }
  std::free(line);
  std::fclose(f);
  return gHardwarePlatform;
}

void resetHardwarePlatform() { gHardwarePlatform = kPlatformNone; }

}  // namespace internal

int detectHardwarePlatform() { return internal::detectHardwarePlatformFrom("/proc/cpuinfo"); }

}  // namespace cvhpc
