// Plain scalar references of the rectification map, the row-band warp
// samplers, the chroma band samplers and the chroma copy of the remap: one
// pixel at a time, in the order of evaluation the library promises, so its
// vector paths can be compared byte for byte.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "mapper/map_adjust_params.h"

namespace maptest {

// Eight float coefficients of D (zero-padded).
inline std::vector<float> Coefficients(const cv::Mat& d) {
  std::vector<float> c(8, 0.0f);
  cv::Mat f;
  d.reshape(1, 1).convertTo(f, CV_32F);
  for (int i = 0; i < static_cast<int>(f.total()); ++i) c[i] = f.ptr<float>()[i];
  return c;
}

// Camera-model value of rectified pixel (j, i) from the forward-differenced
// homogeneous position (X, Y, Z).
inline cv::Vec2f RefExact(float X, float Y, float Z, const cv::Matx33f& k, const float* d,
                          const zq::MapAdjustParams& a) {
  const float fx = k(0, 0), fy = k(1, 1);
  const float cx = a.sx * k(0, 2), cy = a.sy * k(1, 2);
  const float x = ((X / Z + a.ox) - cx) / fx;
  const float y = ((Y / Z + a.oy) - cy) / fy;
  const float r2 = x * x + y * y;
  const float radial = (1.0f + r2 * (d[0] + r2 * (d[1] + r2 * d[4]))) /
                       (1.0f + r2 * (d[5] + r2 * (d[6] + r2 * d[7])));
  const float t = (x + x) * y;
  const float xd = (t * d[2] + x * radial) + ((x * x + x * x) + r2) * d[3];
  const float yd = (y * radial + (r2 + (y * y + y * y)) * d[2]) + t * d[3];
  return cv::Vec2f((cx + fx * xd) - a.ox, (cy + fy * yd) - a.oy);
}

// The camera-model rectification map: exact at even rows and columns (and on
// the second row or column of a side of 2), means in between, the last row or
// column of an even side (> 2) extrapolated.
inline cv::Mat RefRectifyMap(cv::Size size, const cv::Mat& kIn, const cv::Mat& dIn,
                             const cv::Mat& hIn, const zq::MapAdjustParams& a) {
  cv::Mat kf, hf;
  kIn.convertTo(kf, CV_32F);
  hIn.convertTo(hf, CV_32F);
  const cv::Matx33f k(kf.ptr<float>());
  const cv::Mat gm = hf.inv(cv::DECOMP_LU);
  const float* g = gm.ptr<float>();
  const std::vector<float> d = Coefficients(dIn);
  const int W = size.width, N = size.height;
  cv::Mat map(N, W, CV_32FC2, cv::Scalar::all(-12345.0));
  auto exactRow = [&](int i) {
    const float fi = static_cast<float>(i);
    float X = g[1] * fi + g[2], Y = g[4] * fi + g[5], Z = g[7] * fi + g[8];
    const float X0 = X, Y0 = Y, Z0 = Z;
    for (int j = 0; j < W; j += 2) {
      map.at<cv::Vec2f>(i, j) = RefExact(X, Y, Z, k, d.data(), a);
      X += g[0] + g[0];
      Y += g[3] + g[3];
      Z += g[6] + g[6];
    }
    for (int j = 1; j < W - 1; j += 2) {
      map.at<cv::Vec2f>(i, j) = (map.at<cv::Vec2f>(i, j - 1) + map.at<cv::Vec2f>(i, j + 1)) * 0.5f;
    }
    if (W == 2) {
      map.at<cv::Vec2f>(i, 1) = RefExact(X0 + g[0], Y0 + g[3], Z0 + g[6], k, d.data(), a);
    } else if (W % 2 == 0) {
      const cv::Vec2f p = map.at<cv::Vec2f>(i, W - 2), q = map.at<cv::Vec2f>(i, W - 3);
      map.at<cv::Vec2f>(i, W - 1) = (p + p) - q;
    }
  };
  for (int i = 0; i < N; i += 2) exactRow(i);
  if (N == 2) exactRow(1);
  for (int i = 1; i < N - 1; i += 2) {
    for (int j = 0; j < W; ++j) {
      map.at<cv::Vec2f>(i, j) = (map.at<cv::Vec2f>(i - 1, j) + map.at<cv::Vec2f>(i + 1, j)) * 0.5f;
    }
  }
  if (N % 2 == 0 && N >= 4) {
    for (int j = 0; j < W; ++j) {
      const cv::Vec2f p = map.at<cv::Vec2f>(N - 2, j), q = map.at<cv::Vec2f>(N - 3, j);
      map.at<cv::Vec2f>(N - 1, j) = (p + p) - q;
    }
  }
  return map;
}

// The row-band sampler, literally: row starts and column steps accumulated
// pixel by pixel; `distort` selects the lens model (K, D) or the plain
// division by W * s.
template <typename T>
void RefSampleBand(const T* src, T* dst, int a, int r, int dstCols, int originX, int originY,
                   const float* k, const float* d, const float* m, cv::Rect band, int scale,
                   int interpolation, bool distort) {
  if (band.height <= 0) return;
  const float s = static_cast<float>(scale);
  const float stepX = m[0] * s, stepY = m[3] * s, stepW = m[6] * s;
  const float rowX = m[1] * s, rowY = m[4] * s, rowW = m[7] * s;
  const int x0 = band.x, y0 = band.y;
  float RX = m[2] + (stepX * x0 + rowX * y0);
  float RY = m[5] + (stepY * x0 + rowY * y0);
  float RW = (stepW * x0 + rowW * y0) + m[8];
  for (int y = y0; y < y0 + band.height; ++y) {
    float X = RX, Y = RY, Wv = RW;
    for (int x = x0; x < x0 + band.width; ++x) {
      float px, py;
      if (distort) {
        const float q = 1 / Wv;
        const float xn = X * q, yn = Y * q;
        const float x2 = xn * xn, y2 = yn * yn, rr = x2 + y2;
        const float radial = (rr * (d[0] + rr * (d[1] + rr * d[4])) + 1) /
                             (rr * (d[5] + rr * (d[6] + rr * d[7])) + 1);
        const float yd = ((2 * y2 + rr) * d[2] + radial * yn) + (2 * xn * yn) * d[3];
        py = k[5] + k[4] * yd;
        const float xd = (rr + 2 * x2) * d[3] + ((2 * xn * yn) * d[2] + radial * xn);
        px = k[2] + k[0] * xd;
      } else {
        const float q = 1 / (Wv * s);
        px = X * q;
        py = Y * q;
      }
      X += stepX;
      Y += stepY;
      Wv += stepW;
      if (!(px >= 0 && px < static_cast<float>(a - 1) && py >= 0 &&
            py < static_cast<float>(r - 1))) {
        continue;
      }
      uint32_t value;
      if (interpolation == 1) {
        const int ix = static_cast<int>(px), iy = static_cast<int>(py);
        const uint32_t ax = static_cast<int>(px * 256) & 255, ay = static_cast<int>(py * 256) & 255;
        auto S = [&](int i, int j) -> uint32_t { return src[static_cast<size_t>(j) * a + i]; };
        value = (((256 - ax) * S(ix, iy) + ax * S(ix + 1, iy)) * (256 - ay) +
                 ((256 - ax) * S(ix, iy + 1) + ax * S(ix + 1, iy + 1)) * ay) >>
                16;
      } else {
        value =
            src[static_cast<size_t>(static_cast<int>(py + 0.5f)) * a + static_cast<int>(px + 0.5f)];
      }
      dst[static_cast<size_t>(dstCols) * (y - originY) + (x - originX)] = static_cast<T>(value);
    }
    RX += rowX;
    RY += rowY;
    RW += rowW;
  }
}

// The chroma band sampler, literally: chroma sample (x, y) walks the luma
// point (2x, 2y) through M with doubled steps; the index is the integer part
// of q + 0.5 (the addition in double precision) or of u / 2 + 1/2 through
// the lens model, taken in double and compared there before any conversion.
// `planar`: two planes (second at width * height), else pairs.
template <typename T>
void RefChromaBand(const T* src, T* dst, int srcW, int srcH, int dstW, int dstH, int originX,
                   int originY, const float* k, const float* d, const float* m, cv::Rect band,
                   bool planar, bool distort) {
  if (band.height < 1 || band.width < 1) return;
  float m2[9];
  for (int i = 0; i < 9; ++i) m2[i] = m[i] + m[i];
  const float x0 = static_cast<float>(band.x), y0 = static_cast<float>(band.y);
  float RW = (m2[6] * x0 + m2[7] * y0) + m[8];
  float RX = (m2[0] * x0 + m2[1] * y0) + m[2];
  float RY = (m2[3] * x0 + m2[4] * y0) + m[5];
  for (int y = band.y; y < band.y + band.height; ++y) {
    float X = RX, Y = RY, W = RW;
    for (int x = band.x; x < band.x + band.width; ++x) {
      double tx, ty;
      if (distort) {
        const float xn = X * (1 / W), yn = Y * (1 / W);
        const float r2 = xn * xn + yn * yn;
        const float radial = (1 + r2 * (d[0] + r2 * (d[1] + r2 * d[4]))) /
                             (1 + r2 * (d[5] + r2 * (d[6] + r2 * d[7])));
        const float t = (xn + xn) * yn;
        const float xd = (t * d[2] + xn * radial) + ((xn * xn + xn * xn) + r2) * d[3];
        const float yd = (yn * radial + (r2 + (yn * yn + yn * yn)) * d[2]) + t * d[3];
        const float u = k[2] + k[0] * xd, v = k[5] + k[4] * yd;
        tx = std::trunc(static_cast<double>(u * 0.5f + 0.5f));
        ty = std::trunc(static_cast<double>(v * 0.5f + 0.5f));
      } else {
        const float f = 0.5f / W;
        tx = std::trunc(static_cast<double>(X * f) + 0.5);
        ty = std::trunc(static_cast<double>(Y * f) + 0.5);
      }
      X += m2[0];
      Y += m2[3];
      W += m2[6];
      if (!(tx >= 0 && tx < srcW && ty >= 0 && ty < srcH)) continue;
      const size_t s = static_cast<size_t>(ty) * srcW + static_cast<size_t>(tx);
      const size_t o = static_cast<size_t>(y - originY) * dstW + (x - originX);
      if (planar) {
        dst[o] = src[s];
        dst[static_cast<size_t>(dstW) * dstH + o] = src[static_cast<size_t>(srcW) * srcH + s];
      } else {
        dst[2 * o] = src[2 * s];
        dst[2 * o + 1] = src[2 * s + 1];
      }
    }
    RX += m2[1];
    RY += m2[4];
    RW += m2[7];
  }
}

// The remap's chroma copy, literally, with the destination's chroma area as
// the limit of the writes.
template <typename T>
void RefRemapUV(const cv::Mat& src, bool hasLuma, int format, const cv::Mat& map, cv::Mat& dst,
                int offsetX, int offsetY) {
  const int64_t R = src.rows, Q = src.cols;
  const int64_t U = hasLuma ? (2 * R * Q) / 3 : 0;
  const int64_t V = hasLuma ? (U * 5) / 4 : (R * Q) / 2;
  const int64_t h = hasLuma ? R / 3 : R, w = Q / 2;
  const int64_t m = dst.rows, n = dst.cols;
  const int64_t U2 = hasLuma ? (2 * m * n) / 3 : 0;
  const int64_t P = hasLuma ? (m * n) / 6 : (m * n) / 2;
  const int64_t h2 = hasLuma ? m / 3 : m, w2 = n / 2;
  const T* s = src.ptr<T>();
  T* o = dst.ptr<T>();
  for (int i = 0; i < (map.rows + 1) / 2; ++i) {
    for (int k = 0; k < map.cols; k += 2) {
      const cv::Vec2f e = map.at<cv::Vec2f>(2 * i, k);
      const double sxd = std::trunc(static_cast<double>(e[0] * 0.5f + 0.5f));
      const double syd = std::trunc(static_cast<double>(e[1] * 0.5f + 0.5f));
      const int64_t row = offsetY + i, col = offsetX + k / 2;
      if (row < 0 || row >= h2 || col < 0 || col >= w2) continue;
      if (!(sxd >= 0 && syd >= 0 && sxd < w && syd < h)) continue;
      const int64_t sx = static_cast<int64_t>(sxd), sy = static_cast<int64_t>(syd);
      if (format == 23 || format == 24) {
        const int64_t j = U2 + offsetX + w2 * (offsetY + i) + k / 2;
        o[j] = s[U + sy * w + sx];
        o[j + P] = s[V + sy * w + sx];
      } else {
        const int64_t q = U2 + 2 * w2 * (offsetY + i) + 2 * offsetX + k;
        const int64_t a = U + 2 * (sy * w + sx);
        o[q] = s[a];
        o[q + 1] = s[a + 1];
      }
    }
  }
}

}  // namespace maptest
