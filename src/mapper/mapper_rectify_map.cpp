// Rectification maps: the camera-model map (exact at even rows and columns,
// interpolated in between), the pure perspective map and the inverse map.
//
// The exact values of the camera-model map are computed four rows at a time,
// one row per vector lane: lane l walks its own row with the same forward
// differences as the scalar form, so every value is bit for bit the scalar
// one whatever the grouping, the thread count or the parallel flag.

#include <algorithm>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "cvhpc/neon.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

constexpr MapAdjustParams kNoAdjust{};

// Everything the exact values need, in single precision.
struct RectifyModel {
  float g[9];  // H^-1, row-major
  float fx, fy, cx, cy, ox, oy;
  float d[mapper_internal::kLensCoefficients];
};

// The camera-image position of the undistorted homogeneous point (X, Y, Z).
inline void ExactValue(const RectifyModel& m, float x, float y, float z, float* out) {
  const float xn = ((x / z + m.ox) - m.cx) / m.fx;
  const float yn = ((y / z + m.oy) - m.cy) / m.fy;
  float xd = 0.0f;
  float yd = 0.0f;
  mapper_internal::DistortNormalized(xn, yn, m.d, &xd, &yd);
  out[0] = (m.cx + m.fx * xd) - m.ox;
  out[1] = (m.cy + m.fy * yd) - m.oy;
}

// ExactValue of four points at once, the same operations in the same order.
struct ExactValue4 {
  explicit ExactValue4(const RectifyModel& m)
      : fx(vdupq_n_f32(m.fx)),
        fy(vdupq_n_f32(m.fy)),
        cx(vdupq_n_f32(m.cx)),
        cy(vdupq_n_f32(m.cy)),
        ox(vdupq_n_f32(m.ox)),
        oy(vdupq_n_f32(m.oy)),
        one(vdupq_n_f32(1.0f)) {
    for (int i = 0; i < mapper_internal::kLensCoefficients; ++i) d[i] = vdupq_n_f32(m.d[i]);
  }

  void operator()(float32x4_t x, float32x4_t y, float32x4_t z, float32x4_t* ux,
                  float32x4_t* uy) const {
    const float32x4_t xn = vdivq_f32(vsubq_f32(vaddq_f32(vdivq_f32(x, z), ox), cx), fx);
    const float32x4_t yn = vdivq_f32(vsubq_f32(vaddq_f32(vdivq_f32(y, z), oy), cy), fy);
    const float32x4_t xx = vmulq_f32(xn, xn);
    const float32x4_t yy = vmulq_f32(yn, yn);
    const float32x4_t r2 = vaddq_f32(xx, yy);
    // (1 + r2 (k1 + r2 (k2 + r2 k3))) / (1 + r2 (k4 + r2 (k5 + r2 k6)))
    const float32x4_t num = vaddq_f32(
        one, vmulq_f32(r2, vaddq_f32(d[0], vmulq_f32(r2, vaddq_f32(d[1], vmulq_f32(r2, d[4]))))));
    const float32x4_t den = vaddq_f32(
        one, vmulq_f32(r2, vaddq_f32(d[5], vmulq_f32(r2, vaddq_f32(d[6], vmulq_f32(r2, d[7]))))));
    const float32x4_t radial = vdivq_f32(num, den);
    const float32x4_t t = vmulq_f32(vaddq_f32(xn, xn), yn);
    // xd = (t p1 + x radial) + ((xx + xx) + r2) p2
    const float32x4_t xd = vaddq_f32(vaddq_f32(vmulq_f32(t, d[2]), vmulq_f32(xn, radial)),
                                     vmulq_f32(vaddq_f32(vaddq_f32(xx, xx), r2), d[3]));
    // yd = (y radial + (r2 + (yy + yy)) p1) + t p2
    const float32x4_t yd = vaddq_f32(
        vaddq_f32(vmulq_f32(yn, radial), vmulq_f32(vaddq_f32(r2, vaddq_f32(yy, yy)), d[2])),
        vmulq_f32(t, d[3]));
    *ux = vsubq_f32(vaddq_f32(cx, vmulq_f32(fx, xd)), ox);
    *uy = vsubq_f32(vaddq_f32(cy, vmulq_f32(fy, yd)), oy);
  }

  float32x4_t fx, fy, cx, cy, ox, oy, one;
  float32x4_t d[mapper_internal::kLensCoefficients];
};

// Homogeneous position of (0, i) and its step of `columns` columns.
struct RowStart {
  float x, y, z;
};
inline RowStart StartOf(const float* g, int i) {
  const float fi = static_cast<float>(i);
  return {g[1] * fi + g[2], g[4] * fi + g[5], g[7] * fi + g[8]};
}

// Exact values at the even columns of up to four rows (rows[l], l < count),
// lane l on row rows[l]. Columns advance by two with the doubled steps.
void ExactEvenColumns(const RectifyModel& m, const ExactValue4& model4, cv::Mat& map,
                      const int* rows, int count) {
  const int width = map.cols;
  float sx[4], sy[4], sz[4];
  float* out[4];
  for (int l = 0; l < 4; ++l) {
    const int row = rows[std::min(l, count - 1)];
    const RowStart s = StartOf(m.g, row);
    sx[l] = s.x;
    sy[l] = s.y;
    sz[l] = s.z;
    out[l] = map.ptr<float>(row);
  }
  float32x4_t x = vld1q_f32(sx);
  float32x4_t y = vld1q_f32(sy);
  float32x4_t z = vld1q_f32(sz);
  const float32x4_t dx = vdupq_n_f32(m.g[0] + m.g[0]);
  const float32x4_t dy = vdupq_n_f32(m.g[3] + m.g[3]);
  const float32x4_t dz = vdupq_n_f32(m.g[6] + m.g[6]);
  float ux[4], uy[4];
  for (int j = 0; j < width; j += 2) {
    float32x4_t vx, vy;
    model4(x, y, z, &vx, &vy);
    vst1q_f32(ux, vx);
    vst1q_f32(uy, vy);
    for (int l = 0; l < count; ++l) {
      out[l][2 * j] = ux[l];
      out[l][2 * j + 1] = uy[l];
    }
    x = vaddq_f32(x, dx);
    y = vaddq_f32(y, dy);
    z = vaddq_f32(z, dz);
  }
}

// The odd columns of an exact row: means of their neighbours, the last column
// of an even width extrapolated from the two before it, or, when the width is
// 2 and there is no column before the first, computed exactly.
void FillOddColumns(const RectifyModel& m, int i, float* row, int width) {
  for (int j = 1; j < width - 1; j += 2) {
    row[2 * j] = (row[2 * j - 2] + row[2 * j + 2]) * 0.5f;
    row[2 * j + 1] = (row[2 * j - 1] + row[2 * j + 3]) * 0.5f;
  }
  if (width % 2 != 0) return;
  const int last = width - 1;
  if (width == 2) {
    const RowStart s = StartOf(m.g, i);
    ExactValue(m, s.x + m.g[0], s.y + m.g[3], s.z + m.g[6], row + 2);
    return;
  }
  for (int c = 0; c < 2; ++c) {
    const float a = row[2 * (last - 1) + c];
    const float b = row[2 * (last - 2) + c];
    row[2 * last + c] = (a + a) - b;
  }
}

// Row i of every component as the mean of rows i - 1 and i + 1.
void MeanRow(cv::Mat& map, int i) {
  const float* above = map.ptr<float>(i - 1);
  const float* below = map.ptr<float>(i + 1);
  float* row = map.ptr<float>(i);
  const int n = map.cols * 2;
  for (int k = 0; k < n; ++k) row[k] = (above[k] + below[k]) * 0.5f;
}

// The last row of an even height, extrapolated from the two rows before it.
void ExtrapolateLastRow(cv::Mat& map) {
  const int last = map.rows - 1;
  const float* a = map.ptr<float>(last - 1);
  const float* b = map.ptr<float>(last - 2);
  float* row = map.ptr<float>(last);
  const int n = map.cols * 2;
  for (int k = 0; k < n; ++k) row[k] = (a[k] + a[k]) - b[k];
}

// Rows computed exactly: the even ones, and with a height of 2 (no row before
// the first to extrapolate from) row 1 as well.
int ExactRowCount(int height) { return height == 2 ? 2 : (height + 1) / 2; }
int ExactRow(int height, int k) { return height == 2 ? k : 2 * k; }

}  // namespace

cv::Mat Mapper::RectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                           const cv::Mat& h, bool parallel) {
  return RectifyMap(size, k, d, h, &kNoAdjust, parallel);
}

cv::Mat Mapper::RectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                           const cv::Mat& h, const MapAdjustParams* adjust, bool parallel) {
  if (size.width <= 0 || size.height <= 0) return cv::Mat();
  if (!Is3x3(k) || !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d), h.size(%d, %d) error.\n", __LINE__, k.cols, k.rows,
            h.cols, h.rows);
    return cv::Mat();
  }
  const MapAdjustParams& a = adjust != nullptr ? *adjust : kNoAdjust;
  const cv::Mat kf = ConvertType(k, CV_32F);
  const cv::Mat df = DistortionCopy(d, CV_32F);
  const cv::Mat g = cv::Mat(ConvertType(h, CV_32F).inv(cv::DECOMP_LU));

  RectifyModel m;
  std::copy_n(g.ptr<float>(), 9, m.g);
  std::copy_n(df.ptr<float>(), mapper_internal::kLensCoefficients, m.d);
  m.fx = kf.at<float>(0, 0);
  m.fy = kf.at<float>(1, 1);
  m.cx = a.sx * kf.at<float>(0, 2);
  m.cy = a.sy * kf.at<float>(1, 2);
  m.ox = a.ox;
  m.oy = a.oy;
  const ExactValue4 model4(m);

  const int width = size.width;
  const int height = size.height;
  cv::Mat map(height, width, CV_32FC2);

  // Passes 1 and 2 (exact even columns, then the odd columns) on the exact
  // rows, four rows per group; then, once every exact row is done, pass 3 on
  // the odd rows between two exact rows. One team runs both loops.
  const int exactRows = ExactRowCount(height);
  const int groups = (exactRows + 3) / 4;
  const int odd = height >= 3 ? (height - 1) / 2 : 0;
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(static)
    for (int gi = 0; gi < groups; ++gi) {
      int rows[4];
      const int count = std::min(4, exactRows - 4 * gi);
      for (int l = 0; l < count; ++l) rows[l] = ExactRow(height, 4 * gi + l);
      ExactEvenColumns(m, model4, map, rows, count);
      for (int l = 0; l < count; ++l) FillOddColumns(m, rows[l], map.ptr<float>(rows[l]), width);
    }
#pragma omp for schedule(static)
    for (int kk = 0; kk < odd; ++kk) MeanRow(map, 2 * kk + 1);
  }
  // Pass 4: the last row of an even height.
  if (height >= 4 && height % 2 == 0) ExtrapolateLastRow(map);
  return map;
}

cv::Mat Mapper::RectifyMap(const cv::Size& size, const cv::Mat& h, bool parallel) {
  if (size.width <= 0 || size.height <= 0) return cv::Mat();
  if (!Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] h.size(%d, %d) error.\n", __LINE__, h.cols, h.rows);
    return cv::Mat();
  }
  const cv::Mat gm = cv::Mat(ConvertType(h, CV_32F).inv(cv::DECOMP_LU));
  const float* g = gm.ptr<float>();
  cv::Mat map(size.height, size.width, CV_32FC2);
  const int width = size.width;
#pragma omp parallel for schedule(static) if (parallel)
  for (int i = 0; i < size.height; ++i) {
    RowStart s = StartOf(g, i);
    float* row = map.ptr<float>(i);
    for (int j = 0; j < width; ++j) {
      row[2 * j] = s.x / s.z;
      row[2 * j + 1] = s.y / s.z;
      s.x += g[0];
      s.y += g[3];
      s.z += g[6];
    }
  }
  return map;
}

cv::Mat Mapper::InverseRectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                                  const cv::Mat& h) {
  return InverseRectifyMap(size, k, d, h, &kNoAdjust);
}

cv::Mat Mapper::InverseRectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                                  const cv::Mat& h, const MapAdjustParams* adjust) {
  if (size.width <= 0 || size.height <= 0) return cv::Mat();
  if (!Is3x3(k) || !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d), h.size(%d, %d) error.\n", __LINE__, k.cols, k.rows,
            h.cols, h.rows);
    return cv::Mat();
  }
  const MapAdjustParams& a = adjust != nullptr ? *adjust : kNoAdjust;
  cv::Mat k2 = ConvertType(k, CV_32F);
  k2.at<float>(0, 2) = a.sx * k2.at<float>(0, 2);
  k2.at<float>(1, 2) = a.sy * k2.at<float>(1, 2);
  // The eight coefficients of the model (those RectifyMap reads); more would
  // change the inverse, and a length OpenCV refuses would throw inside the
  // parallel loop.
  const cv::Mat df =
      DistortionCopy(d, CV_32F).reshape(1, 1).colRange(0, mapper_internal::kLensCoefficients);
  const cv::Mat hf = ConvertType(h, CV_32F);
  const float* hh = hf.ptr<float>();
  const float fx = k2.at<float>(0, 0);
  const float fy = k2.at<float>(1, 1);
  const float cx = k2.at<float>(0, 2);
  const float cy = k2.at<float>(1, 2);
  const float ox = a.ox;
  const float oy = a.oy;

  const int width = size.width;
  const int height = size.height;
  cv::Mat map(height, width, CV_32FC2);
  const int exactRows = ExactRowCount(height);
  const int odd = height >= 3 ? (height - 1) / 2 : 0;
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (int kk = 0; kk < exactRows; ++kk) {
      const int i = ExactRow(height, kk);
      cv::Mat row = map.row(i).reshape(2, 1);
      float* p = map.ptr<float>(i);
      for (int j = 0; j < width; ++j) {
        p[2 * j] = static_cast<float>(j) + ox;
        p[2 * j + 1] = static_cast<float>(i) + oy;
      }
      cv::undistortPoints(row, row, k2, df, cv::noArray(), cv::noArray());
      for (int j = 0; j < width; ++j) {
        const float u = (fx * p[2 * j] + cx) - ox;
        const float v = (fy * p[2 * j + 1] + cy) - oy;
        const float q = 1.0f / ((hh[6] * u + hh[7] * v) + hh[8]);
        p[2 * j] = q * ((hh[0] * u + hh[1] * v) + hh[2]);
        p[2 * j + 1] = q * ((hh[3] * u + hh[4] * v) + hh[5]);
      }
    }
    // Odd rows once every even row is done.
#pragma omp for schedule(static)
    for (int kk = 0; kk < odd; ++kk) MeanRow(map, 2 * kk + 1);
  }
  if (height >= 4 && height % 2 == 0) ExtrapolateLastRow(map);
  return map;
}

}  // namespace zq
