/*
 * Reorders a stack of float planes so that the values of one pixel lie side by side, and
 * separately reads the platform out of a cpuinfo text. The transform entry checks sizes, settles
 * which buffers are read and written, and hands ranges of rows to parallelFor. Each row task
 * writes just its own X * D floats, so tasks need no locking among themselves.
 */
#include "cvhpc/hpc_cube.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cvhpc/hpc_parallel.h"
#include "cvhpc/neon.h"

namespace cvhpc {
namespace {

int gHardwarePlatform = kPlatformNone;

// The four columns of a 4 x 4 block whose rows are r0..r3 (column i holds
// lane i of every row), with 128-bit interleaves only.
inline void transpose4(float32x4_t r0, float32x4_t r1, float32x4_t r2, float32x4_t r3,
                       float32x4_t* c) {
  const float64x2_t t0 = vreinterpretq_f64_f32(vzip1q_f32(r0, r1));  // r0[0] r1[0] r0[1] r1[1]
  const float64x2_t t1 = vreinterpretq_f64_f32(vzip2q_f32(r0, r1));  // r0[2] r1[2] r0[3] r1[3]
  const float64x2_t t2 = vreinterpretq_f64_f32(vzip1q_f32(r2, r3));
  const float64x2_t t3 = vreinterpretq_f64_f32(vzip2q_f32(r2, r3));
  c[0] = vreinterpretq_f32_f64(vzip1q_f64(t0, t2));
  c[1] = vreinterpretq_f32_f64(vzip2q_f64(t0, t2));
  c[2] = vreinterpretq_f32_f64(vzip1q_f64(t1, t3));
  c[3] = vreinterpretq_f32_f64(vzip2q_f64(t1, t3));
}

// Gathers output row y from the D planes, which lie Y * X floats apart. With Y = 2, X = 4, D = 3,
// row 1 reads from offsets 4, 12 and 20 and writes from offset 12.
void transformRow(const float* src, float* dst, int y, int X, int Y, int D) {
  const size_t plane = static_cast<size_t>(Y) * X;
  const float* s = src + static_cast<size_t>(y) * X;
  float* d = dst + static_cast<size_t>(y) * X * D;
  const int lead = D % 4;
  int x = 0;
  if (D == 1) {
    std::memcpy(d, s, static_cast<size_t>(X) * sizeof(float));
    return;
  }
  if (D == 2 || D == 3) {
    // Fewer planes than a group: interleaving stores, four columns a time.
    for (; x <= X - 4; x += 4) {
      if (D == 2) {
        vst2q_f32(d + x * 2, (float32x4x2_t{{vld1q_f32(s + x), vld1q_f32(s + plane + x)}}));
      } else {
        vst3q_f32(d + x * 3, (float32x4x3_t{{vld1q_f32(s + x), vld1q_f32(s + plane + x),
                                             vld1q_f32(s + 2 * plane + x)}}));
      }
    }
  } else {
    for (; x <= X - 4; x += 4) {
      int p = 0;
      float32x4_t c[4];
      // A non-zero lead gets here only from D = 5 up, so plane 2 exists and a 4-float store stays
      // inside its pixel. D = 6 keeps planes 0 and 1 from this step, then stores 2 to 5 as a
      // group.
      if (lead != 0) {
        // Leading planes with overlapping 4-float stores (planes 0, 1, 2, 2);
        // the group stores below overwrite the surplus lanes.
        const float32x4_t a = vld1q_f32(s + x);
        const float32x4_t b = vld1q_f32(s + plane + x);
        const float32x4_t cc = vld1q_f32(s + 2 * plane + x);
        transpose4(a, b, cc, cc, c);
        for (int i = 0; i < 4; ++i) vst1q_f32(d + (x + i) * D, c[i]);
        p = lead;
      }
      for (; p < D; p += 4) {
        transpose4(vld1q_f32(s + p * plane + x), vld1q_f32(s + (p + 1) * plane + x),
                   vld1q_f32(s + (p + 2) * plane + x), vld1q_f32(s + (p + 3) * plane + x), c);
        for (int i = 0; i < 4; ++i) vst1q_f32(d + (x + i) * D + p, c[i]);
      }
    }
  }
  for (; x < X; ++x) {
    for (int k = 0; k < D; ++k) d[x * D + k] = s[k * plane + x];
  }
}

}  // namespace

void cubeTransformDYX2YXDNeon(const cv::Mat& src, cv::Mat& dst, int Y, int X, int D) {
  CV_Assert(Y >= 0 && X >= 0 && D >= 0);
  // Computed in double because the int product could overflow for large cubes.
  const double need = static_cast<double>(Y) * X * D * sizeof(float);
  CV_Assert(need == 0 ||
            (src.isContinuous() &&
             static_cast<double>(src.total()) * static_cast<double>(src.elemSize()) >= need));
  // The result goes into a buffer of the source's shape, never over the
  // source itself.
  cv::Mat in = src;
  if (!dst.empty() && dst.data == src.data) in = src.clone();
  dst.create(src.dims, src.size.p, src.type());
  // A view with gaps is replaced by a new matrix. Shape and type equal the source's, so the byte
  // check above covers the destination too.
  if (!dst.isContinuous()) dst = cv::Mat(src.dims, src.size.p, src.type());
  if (need == 0) return;
  const float* s = reinterpret_cast<const float*>(in.data);
  float* d = reinterpret_cast<float*>(dst.data);
  parallelFor(Y, grainFor(static_cast<int64_t>(X) * D), [&](int begin, int end) {
    for (int y = begin; y < end; ++y) transformRow(s, d, y, X, Y, D);
  });
}

namespace internal {

// A kept result is returned before path is looked at, so probing another file needs
// resetHardwarePlatform first. A null or unopenable path answers 0.
int detectHardwarePlatformFrom(const char* path) {
  if (gHardwarePlatform != kPlatformNone) return gHardwarePlatform;
  FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) return gHardwarePlatform;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) != -1) {
    // There is no early exit: the last recognised line decides, and within one line Qualcomm is
    // tested before MT.
    if (n < 8 || line[0] != 'H' || std::strstr(line, "Hardware") == nullptr) continue;
    if (std::strstr(line, "Qualcomm") != nullptr) {
      gHardwarePlatform = kPlatformQualcomm;
    } else if (std::strstr(line, "MT") != nullptr) {
      gHardwarePlatform = kPlatformMediaTek;
    }
  }
  // getline regrows this one buffer, so a single free after the loop is enough.
  std::free(line);
  std::fclose(f);
  return gHardwarePlatform;
}

void resetHardwarePlatform() { gHardwarePlatform = kPlatformNone; }

}  // namespace internal

int detectHardwarePlatform() { return internal::detectHardwarePlatformFrom("/proc/cpuinfo"); }

}  // namespace cvhpc
