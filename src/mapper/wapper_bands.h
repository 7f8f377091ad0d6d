// Pieces shared by the row-band samplers of zq::Wapper (wapper.cpp,
// wapper_yuv.cpp): the band split of a rectangle, the forward-differenced walk
// of a target pixel through a 3x3 matrix and the in-range float truncation of
// the vector paths.
//
// Internal to src/mapper. Stateless inline helpers, reentrant; ForEachBand
// runs its body on the OpenMP team.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

#include "cvhpc/neon.h"

namespace zq {
namespace wapper_internal {

constexpr int kMaxBands = 16;

// Truncation toward zero of the lanes that hold values inside the int range;
// other lanes come out unspecified (the callers mask them). Off Arm this is
// the bare x86 conversion, without the saturation SIMDe adds for NEON's
// out-of-range results.
inline int32x4_t TruncInRange(float32x4_t v) {
#if !ZQ_NATIVE_NEON && defined(SIMDE_X86_SSE2_NATIVE)
  return simde_int32x4_from_m128i(_mm_cvttps_epi32(simde_float32x4_to_m128(v)));
#else
  return vcvtq_s32_f32(v);
#endif
}

// Column and row steps of M (times the scale) and the homogeneous position at
// the band's first pixel.
struct Walk {
  float stepX, stepY, stepW;
  float rowX, rowY, rowW;
  float x, y, w;
};

inline Walk StartWalk(const float* m, const cv::Rect& band, float s) {
  Walk r;
  r.stepX = m[0] * s;
  r.stepY = m[3] * s;
  r.stepW = m[6] * s;
  r.rowX = m[1] * s;
  r.rowY = m[4] * s;
  r.rowW = m[7] * s;
  const float x0 = static_cast<float>(band.x);
  const float y0 = static_cast<float>(band.y);
  r.x = m[2] + (r.stepX * x0 + r.rowX * y0);
  r.y = m[5] + (r.stepY * x0 + r.rowY * y0);
  r.w = (r.stepW * x0 + r.rowW * y0) + m[8];
  return r;
}

// The band loop of a rectangle: min(height, 16) bands on the OpenMP team
// (static schedule), the first n - 1 of height / (n - 1) rows and the last
// with the rest (possibly none). Every band has the rectangle's x and width.
template <typename Body>
void ForEachBand(const cv::Rect& rect, const Body& body) {
  const int h = rect.height;
  if (h < 1) return;
  const int n = std::min(h, kMaxBands);
  const int b = n > 1 ? h / (n - 1) : h;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const int first = rect.y + i * b;
    const int rows = i < n - 1 ? b : rect.y + h - first;
    body(cv::Rect(rect.x, first, rect.width, rows));
  }
}

}  // namespace wapper_internal
}  // namespace zq
