// Inner kernels of zq::DISFastFlow: the photometric cost of a patch and the
// sums of one gradient-descent step against the bordered second image at a
// bilinear position (patch search), and one pixel row of the densification.
// Each comes as a plain reference (_C) and a NEON form (_NEON, SIMDe off Arm)
// with the same arithmetic, bit for bit. The second image is read as floats
// (the flow keeps its bordered pyramid in CV_32F).
//
// Patch rows are processed kPadded<P> columns wide: the extra lanes read pixels
// right of the patch (the second image's border holds them) and are never
// summed. Every lane keeps its own accumulator over the rows, and the lanes are
// summed in order at the end, so the vector width plays no part in the result.
// Patch sampling is separable: each image row is first interpolated along x,
// then two such rows along y.
//
// Patch kernels read rows y0 .. y0 + P, columns x0 .. x0 + kPadded<P>; the
// caller keeps them inside the bordered image (the patch search clamps the
// position so that they are). Pure functions, reentrant.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cvhpc/neon.h"

namespace zq {
namespace dis_internal {

// Sampling position: the top-left pixel and the fractional parts. The position
// must not be negative (truncation is floor).
struct Bilinear {
  int x0;
  int y0;
  float dx;
  float dy;
};

inline Bilinear MakeBilinear(float x, float y) {
  Bilinear b;
  b.x0 = static_cast<int>(x);
  b.y0 = static_cast<int>(y);
  b.dx = x - static_cast<float>(b.x0);
  b.dy = y - static_cast<float>(b.y0);
  return b;
}

// Columns processed per patch row: P rounded up to a multiple of 4 (at most 12).
template <int P>
constexpr int kPadded = (P + 3) / 4 * 4;

// One patch of the first image and its x and y gradients as floats,
// kPadded<P> values per row, zeros right of the patch.
template <int P>
struct PatchData {
  alignas(16) float i0[P * kPadded<P>];
  alignas(16) float ix[P * kPadded<P>];
  alignas(16) float iy[P * kPadded<P>];
};

// Sums over the P x P differences d = sample(I1) - I0 of a patch.
struct DescentSums {
  float sd;   // sum d
  float sd2;  // sum d^2
  float gx;   // sum d Ix
  float gy;   // sum d Iy
};

// Interpolation along x of one row: (1 - dx) p[c] + dx p[c + 1].
template <int W>
inline void LerpRow_C(const float* p, float dx, float* out) {
  const float dx1 = 1.0f - dx;
  for (int c = 0; c < W; ++c) out[c] = dx1 * p[c] + dx * p[c + 1];
}

// The differences of patch row r: (1 - dy) top + dy bottom - I0.
template <int W>
inline void RowDiff_C(const float* top, const float* bottom, float dy, const float* i0, float* d) {
  const float dy1 = 1.0f - dy;
  for (int c = 0; c < W; ++c) d[c] = (dy1 * top[c] + dy * bottom[c]) - i0[c];
}

// sum d^2 - (sum d)^2 / P^2.
template <int P>
inline float PatchCost_C(const float* I1, size_t stride, const Bilinear& b, const PatchData<P>& p) {
  constexpr int W = kPadded<P>;
  float accD[W] = {};
  float accD2[W] = {};
  const float* row = I1 + static_cast<size_t>(b.y0) * stride + b.x0;
  float top[W], bottom[W], d[W];
  LerpRow_C<W>(row, b.dx, top);
  for (int r = 0; r < P; ++r) {
    row += stride;
    LerpRow_C<W>(row, b.dx, bottom);
    RowDiff_C<W>(top, bottom, b.dy, p.i0 + r * W, d);
    for (int c = 0; c < W; ++c) {
      accD[c] = accD[c] + d[c];
      accD2[c] = accD2[c] + d[c] * d[c];
      top[c] = bottom[c];
    }
  }
  float sd = 0.0f, sd2 = 0.0f;
  for (int c = 0; c < P; ++c) {
    sd += accD[c];
    sd2 += accD2[c];
  }
  return sd2 - sd * sd / static_cast<float>(P * P);
}

template <int P>
inline DescentSums PatchDescentSums_C(const float* I1, size_t stride, const Bilinear& b,
                                      const PatchData<P>& p) {
  constexpr int W = kPadded<P>;
  float accD[W] = {};
  float accD2[W] = {};
  float accX[W] = {};
  float accY[W] = {};
  const float* row = I1 + static_cast<size_t>(b.y0) * stride + b.x0;
  float top[W], bottom[W], d[W];
  LerpRow_C<W>(row, b.dx, top);
  for (int r = 0; r < P; ++r) {
    row += stride;
    LerpRow_C<W>(row, b.dx, bottom);
    RowDiff_C<W>(top, bottom, b.dy, p.i0 + r * W, d);
    const float* gx = p.ix + r * W;
    const float* gy = p.iy + r * W;
    for (int c = 0; c < W; ++c) {
      accD[c] = accD[c] + d[c];
      accD2[c] = accD2[c] + d[c] * d[c];
      accX[c] = accX[c] + d[c] * gx[c];
      accY[c] = accY[c] + d[c] * gy[c];
      top[c] = bottom[c];
    }
  }
  DescentSums s{0.0f, 0.0f, 0.0f, 0.0f};
  for (int c = 0; c < P; ++c) {
    s.sd += accD[c];
    s.sd2 += accD2[c];
    s.gx += accX[c];
    s.gy += accY[c];
  }
  return s;
}

template <int N>
inline void LerpRow_NEON(const float* p, float32x4_t dx1, float32x4_t dx, float32x4_t* out) {
  for (int k = 0; k < N; ++k) {
    out[k] =
        vaddq_f32(vmulq_f32(dx1, vld1q_f32(p + 4 * k)), vmulq_f32(dx, vld1q_f32(p + 4 * k + 1)));
  }
}

template <int P>
inline float PatchCost_NEON(const float* I1, size_t stride, const Bilinear& b,
                            const PatchData<P>& p) {
  constexpr int W = kPadded<P>;
  constexpr int N = W / 4;
  const float32x4_t dx = vdupq_n_f32(b.dx);
  const float32x4_t dx1 = vdupq_n_f32(1.0f - b.dx);
  const float32x4_t dy = vdupq_n_f32(b.dy);
  const float32x4_t dy1 = vdupq_n_f32(1.0f - b.dy);
  float32x4_t accD[N], accD2[N], top[N], bottom[N];
  for (int k = 0; k < N; ++k) accD[k] = accD2[k] = vdupq_n_f32(0.0f);
  const float* row = I1 + static_cast<size_t>(b.y0) * stride + b.x0;
  LerpRow_NEON<N>(row, dx1, dx, top);
  for (int r = 0; r < P; ++r) {
    row += stride;
    LerpRow_NEON<N>(row, dx1, dx, bottom);
    const float* t = p.i0 + r * W;
    for (int k = 0; k < N; ++k) {
      const float32x4_t v = vaddq_f32(vmulq_f32(dy1, top[k]), vmulq_f32(dy, bottom[k]));
      const float32x4_t d = vsubq_f32(v, vld1q_f32(t + 4 * k));
      accD[k] = vaddq_f32(accD[k], d);
      accD2[k] = vaddq_f32(accD2[k], vmulq_f32(d, d));
      top[k] = bottom[k];
    }
  }
  alignas(16) float lanesD[W], lanesD2[W];
  for (int k = 0; k < N; ++k) {
    vst1q_f32(lanesD + 4 * k, accD[k]);
    vst1q_f32(lanesD2 + 4 * k, accD2[k]);
  }
  float sd = 0.0f, sd2 = 0.0f;
  for (int c = 0; c < P; ++c) {
    sd += lanesD[c];
    sd2 += lanesD2[c];
  }
  return sd2 - sd * sd / static_cast<float>(P * P);
}

template <int P>
inline DescentSums PatchDescentSums_NEON(const float* I1, size_t stride, const Bilinear& b,
                                         const PatchData<P>& p) {
  constexpr int W = kPadded<P>;
  constexpr int N = W / 4;
  const float32x4_t dx = vdupq_n_f32(b.dx);
  const float32x4_t dx1 = vdupq_n_f32(1.0f - b.dx);
  const float32x4_t dy = vdupq_n_f32(b.dy);
  const float32x4_t dy1 = vdupq_n_f32(1.0f - b.dy);
  float32x4_t accD[N], accD2[N], accX[N], accY[N], top[N], bottom[N];
  for (int k = 0; k < N; ++k) accD[k] = accD2[k] = accX[k] = accY[k] = vdupq_n_f32(0.0f);
  const float* row = I1 + static_cast<size_t>(b.y0) * stride + b.x0;
  LerpRow_NEON<N>(row, dx1, dx, top);
  for (int r = 0; r < P; ++r) {
    row += stride;
    LerpRow_NEON<N>(row, dx1, dx, bottom);
    const float* t = p.i0 + r * W;
    const float* gx = p.ix + r * W;
    const float* gy = p.iy + r * W;
    for (int k = 0; k < N; ++k) {
      const float32x4_t v = vaddq_f32(vmulq_f32(dy1, top[k]), vmulq_f32(dy, bottom[k]));
      const float32x4_t d = vsubq_f32(v, vld1q_f32(t + 4 * k));
      accD[k] = vaddq_f32(accD[k], d);
      accD2[k] = vaddq_f32(accD2[k], vmulq_f32(d, d));
      accX[k] = vaddq_f32(accX[k], vmulq_f32(d, vld1q_f32(gx + 4 * k)));
      accY[k] = vaddq_f32(accY[k], vmulq_f32(d, vld1q_f32(gy + 4 * k)));
      top[k] = bottom[k];
    }
  }
  alignas(16) float lanesD[W], lanesD2[W], lanesX[W], lanesY[W];
  for (int k = 0; k < N; ++k) {
    vst1q_f32(lanesD + 4 * k, accD[k]);
    vst1q_f32(lanesD2 + 4 * k, accD2[k]);
    vst1q_f32(lanesX + 4 * k, accX[k]);
    vst1q_f32(lanesY + 4 * k, accY[k]);
  }
  DescentSums s{0.0f, 0.0f, 0.0f, 0.0f};
  for (int c = 0; c < P; ++c) {
    s.sd += lanesD[c];
    s.sd2 += lanesD2[c];
    s.gx += lanesX[c];
    s.gy += lanesY[c];
  }
  return s;
}

// ---- Densification -------------------------------------------------------------

// One pixel row r of the densification: every pixel takes the mean of the patch
// flows covering it, each weighted by 1 / max(1, |d|) with d the difference of
// the second image at the pixel moved by the patch flow (position clamped to
// [0, w - 1 - 0.001] x [0, h - 1 - 0.001], bilinear with the weights
// (1 - dx)(1 - dy), dx (1 - dy), (1 - dx) dy, dx dy) and the first image at the
// pixel. The covering patches are patch rows lo .. hi times patch columns
// colLo[c] .. colHi[c]; per pixel they are summed row by row, left to right.
struct DensifyRow {
  const float* Sx;  // patch flows, ws per patch row
  const float* Sy;
  int ws;
  int lo;  // patch rows covering row r
  int hi;
  const int* colLo;  // per pixel column: first and last covering patch column
  const int* colHi;
  const int* colFirst;  // per patch column: first pixel column it covers ...
  const int* colEnd;    // ... and one past the last (the inverse of colLo/colHi)
  const float* I1;      // second image at (0, 0) inside its border
  size_t stride;        // floats per image row
  const uint8_t* i0;    // row r of the first image
  int r;
  int w;
  int h;
  float* ux;  // row r of the dense flow (written)
  float* uy;
};

// The patch columns covering every pixel column of a level w wide (patches
// psz wide every `stride` pixels, ws of them), stepped from column 0: a patch
// joins when the scan reaches its first pixel and leaves behind its last one,
// except that the last patch never leaves, so no band is empty. colLo / colHi
// (w entries) get the band of each pixel column, colFirst / colEnd (ws entries)
// the pixel columns [first, end) of each patch column. The same stepping over
// rows gives the patch rows of a pixel row.
inline void BuildColumnBands(int w, int psz, int stride, int ws, int* colLo, int* colHi,
                             int* colFirst, int* colEnd) {
  int lo = 0;
  int hi = -1;
  for (int c = 0; c < w; ++c) {
    if (c % stride == 0 && c + psz <= w) ++hi;
    if (c - psz >= 0 && (c - psz) % stride == 0 && lo < hi) ++lo;
    colLo[c] = lo;
    colHi[c] = hi;
  }
  for (int pc = 0; pc < ws; ++pc) {
    colFirst[pc] = w;
    colEnd[pc] = 0;
  }
  for (int c = 0; c < w; ++c) {
    for (int pc = colLo[c]; pc <= colHi[c]; ++pc) {
      colFirst[pc] = std::min(colFirst[pc], c);
      colEnd[pc] = c + 1;
    }
  }
}

// The weighted difference term of one pixel and one patch flow.
inline float DensifyWeight(const float* row0, const float* row1, int x0, float dx, float dy,
                           float i0) {
  const float w00 = (1.0f - dx) * (1.0f - dy);
  const float w01 = dx * (1.0f - dy);
  const float w10 = (1.0f - dx) * dy;
  const float w11 = dx * dy;
  float v = w00 * row0[x0];
  v = v + w01 * row0[x0 + 1];
  v = v + w10 * row1[x0];
  v = v + w11 * row1[x0 + 1];
  return 1.0f / std::max(1.0f, std::fabs(v - i0));
}

inline void DensifyRow_C(const DensifyRow& a) {
  const float maxX = static_cast<float>(a.w - 1) - 0.001f;
  const float maxY = static_cast<float>(a.h - 1) - 0.001f;
  const float fr = static_cast<float>(a.r);
  for (int c = 0; c < a.w; ++c) {
    const float fc = static_cast<float>(c);
    const float i0v = static_cast<float>(a.i0[c]);
    float sumW = 0.0f, sumU = 0.0f, sumV = 0.0f;
    for (int pr = a.lo; pr <= a.hi; ++pr) {
      for (int pc = a.colLo[c]; pc <= a.colHi[c]; ++pc) {
        const int k = pr * a.ws + pc;
        const float sx = a.Sx[k];
        const float sy = a.Sy[k];
        const float x = std::min(std::max(fc + sx, 0.0f), maxX);
        const float y = std::min(std::max(fr + sy, 0.0f), maxY);
        const Bilinear b = MakeBilinear(x, y);
        const float* row0 = a.I1 + static_cast<ptrdiff_t>(b.y0) * static_cast<ptrdiff_t>(a.stride);
        const float weight = DensifyWeight(row0, row0 + a.stride, b.x0, b.dx, b.dy, i0v);
        sumW = sumW + weight;
        sumU = sumU + weight * sx;
        sumV = sumV + weight * sy;
      }
    }
    a.ux[c] = sumU / sumW;
    a.uy[c] = sumV / sumW;
  }
}

// Lane-wise IEEE division (AArch64 has the instruction; elsewhere four
// divisions, which the compiler turns into one vector division).
inline float32x4_t Divide_NEON(float32x4_t a, float32x4_t b) {
#if ZQ_NATIVE_NEON && defined(__aarch64__)
  return vdivq_f32(a, b);
#else
  alignas(16) float x[4], y[4];
  vst1q_f32(x, a);
  vst1q_f32(y, b);
  for (int i = 0; i < 4; ++i) x[i] = x[i] / y[i];
  return vld1q_f32(x);
#endif
}

// Patch-major form of DensifyRow_C: each covering patch adds to the running
// sums of the pixels it covers, four pixels at a time; per pixel the order of
// the additions is the same. `sums` holds 3 w floats of scratch. Like the
// reference it reads only pixels inside the w x h image.
inline void DensifyRow_NEON(const DensifyRow& a, float* sums) {
  const float maxX = static_cast<float>(a.w - 1) - 0.001f;
  const float maxY = static_cast<float>(a.h - 1) - 0.001f;
  const float fr = static_cast<float>(a.r);
  float* sumW = sums;
  float* sumU = sums + a.w;
  float* sumV = sums + 2 * a.w;
  for (int c = 0; c < 3 * a.w; ++c) sums[c] = 0.0f;
  static const float kLanes[4] = {0.0f, 1.0f, 2.0f, 3.0f};
  const float32x4_t lane = vld1q_f32(kLanes);
  const float32x4_t one = vdupq_n_f32(1.0f);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t vMaxX = vdupq_n_f32(maxX);
  for (int pr = a.lo; pr <= a.hi; ++pr) {
    for (int pc = 0; pc < a.ws; ++pc) {
      const int k = pr * a.ws + pc;
      const float sx = a.Sx[k];
      const float sy = a.Sy[k];
      const float y = std::min(std::max(fr + sy, 0.0f), maxY);
      const int y0 = static_cast<int>(y);
      const float dy = y - static_cast<float>(y0);
      const float* row0 = a.I1 + static_cast<ptrdiff_t>(y0) * static_cast<ptrdiff_t>(a.stride);
      const float* row1 = row0 + a.stride;
      const float32x4_t vsx = vdupq_n_f32(sx);
      const float32x4_t vsy = vdupq_n_f32(sy);
      const float32x4_t vdy = vdupq_n_f32(dy);
      const float32x4_t vdy1 = vdupq_n_f32(1.0f - dy);
      int c = a.colFirst[pc];
      const int end = a.colEnd[pc];
      for (; c + 4 <= end; c += 4) {
        const float32x4_t fc = vaddq_f32(vdupq_n_f32(static_cast<float>(c)), lane);
        const float32x4_t x = vminq_f32(vmaxq_f32(vaddq_f32(fc, vsx), zero), vMaxX);
        const int32x4_t x0 = vcvtq_s32_f32(x);
        const float32x4_t dx = vsubq_f32(x, vcvtq_f32_s32(x0));
        const float32x4_t dx1 = vsubq_f32(one, dx);
        alignas(16) int32_t xs[4];
        vst1q_s32(xs, x0);
        float32x4_t p00, p01, p10, p11;
        if (xs[1] == xs[0] + 1 && xs[2] == xs[0] + 2 && xs[3] == xs[0] + 3) {
          p00 = vld1q_f32(row0 + xs[0]);
          p01 = vld1q_f32(row0 + xs[0] + 1);
          p10 = vld1q_f32(row1 + xs[0]);
          p11 = vld1q_f32(row1 + xs[0] + 1);
        } else {
          alignas(16) float g00[4], g01[4], g10[4], g11[4];
          for (int l = 0; l < 4; ++l) {
            g00[l] = row0[xs[l]];
            g01[l] = row0[xs[l] + 1];
            g10[l] = row1[xs[l]];
            g11[l] = row1[xs[l] + 1];
          }
          p00 = vld1q_f32(g00);
          p01 = vld1q_f32(g01);
          p10 = vld1q_f32(g10);
          p11 = vld1q_f32(g11);
        }
        float32x4_t v = vmulq_f32(vmulq_f32(dx1, vdy1), p00);
        v = vaddq_f32(v, vmulq_f32(vmulq_f32(dx, vdy1), p01));
        v = vaddq_f32(v, vmulq_f32(vmulq_f32(dx1, vdy), p10));
        v = vaddq_f32(v, vmulq_f32(vmulq_f32(dx, vdy), p11));
        alignas(16) float i0f[4];
        for (int l = 0; l < 4; ++l) i0f[l] = static_cast<float>(a.i0[c + l]);
        const float32x4_t diff = vsubq_f32(v, vld1q_f32(i0f));
        const float32x4_t weight = Divide_NEON(one, vmaxq_f32(one, vabsq_f32(diff)));
        vst1q_f32(sumW + c, vaddq_f32(vld1q_f32(sumW + c), weight));
        vst1q_f32(sumU + c, vaddq_f32(vld1q_f32(sumU + c), vmulq_f32(weight, vsx)));
        vst1q_f32(sumV + c, vaddq_f32(vld1q_f32(sumV + c), vmulq_f32(weight, vsy)));
      }
      for (; c < end; ++c) {
        const float x = std::min(std::max(static_cast<float>(c) + sx, 0.0f), maxX);
        const int x0 = static_cast<int>(x);
        const float dx = x - static_cast<float>(x0);
        const float weight = DensifyWeight(row0, row1, x0, dx, dy, static_cast<float>(a.i0[c]));
        sumW[c] = sumW[c] + weight;
        sumU[c] = sumU[c] + weight * sx;
        sumV[c] = sumV[c] + weight * sy;
      }
    }
  }
  int c = 0;
  for (; c + 4 <= a.w; c += 4) {
    const float32x4_t sw = vld1q_f32(sumW + c);
    vst1q_f32(a.ux + c, Divide_NEON(vld1q_f32(sumU + c), sw));
    vst1q_f32(a.uy + c, Divide_NEON(vld1q_f32(sumV + c), sw));
  }
  for (; c < a.w; ++c) {
    a.ux[c] = sumU[c] / sumW[c];
    a.uy[c] = sumV[c] / sumW[c];
  }
}

}  // namespace dis_internal
}  // namespace zq
