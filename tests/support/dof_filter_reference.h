// A plain CPU re-implementation of the depth-of-field filter's shader
// arithmetic (engines/blur/gles/*.glsl), for comparing the GPU result.
//
//   cv::Mat expected = zqtest::DofFilterReference(luma, coc, radiusScale, maxCocRadius);
//
// Textures are 8-bit (values / 255 when sampled), sampled bilinearly with
// OpenGL's rules (texel centres at (i + 0.5) / size, clamped to the edge);
// every render target is an 8-bit texture, so each pass's result is rounded
// to the nearest of 256 levels before the next pass samples it. Arithmetic is
// single precision, like the shaders on a desktop driver. The driver's own
// filtering runs with fewer fraction bits, so results agree within a few
// levels, not bit for bit.
//
// Header-only; reentrant.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/blur/gles/possion_dof_filter.h"

namespace zqtest {

// An 8-bit texture as floats in [0, 1].
struct RefTexture {
  int width = 0;
  int height = 0;
  std::vector<float> texels;

  float at(int x, int y) const {
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    return texels[static_cast<size_t>(y) * width + x];
  }
  // Bilinear sample at normalised coordinates (s, t).
  float sample(float s, float t) const {
    const float u = s * width - 0.5f;
    const float v = t * height - 0.5f;
    const float fu = std::floor(u);
    const float fv = std::floor(v);
    const float a = u - fu;
    const float b = v - fv;
    const int x0 = static_cast<int>(fu);
    const int y0 = static_cast<int>(fv);
    const float top = at(x0, y0) * (1.0f - a) + at(x0 + 1, y0) * a;
    const float bottom = at(x0, y0 + 1) * (1.0f - a) + at(x0 + 1, y0 + 1) * a;
    return top * (1.0f - b) + bottom * b;
  }
};

inline RefTexture RefTextureOf(const cv::Mat& image) {
  RefTexture t;
  t.width = image.cols;
  t.height = image.rows;
  t.texels.resize(static_cast<size_t>(t.width) * t.height);
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      t.texels[static_cast<size_t>(y) * t.width + x] = image.at<uint8_t>(y, x) / 255.0f;
    }
  }
  return t;
}

// What an 8-bit render target keeps of a value.
inline float Quantise(float v) {
  return std::round(std::min(std::max(v, 0.0f), 1.0f) * 255.0f) / 255.0f;
}

// One pass of the Gauss program into a target of w x h.
inline RefTexture RefGaussPass(const RefTexture& in, int w, int h, bool horizontal) {
  const float* weights = zq::PossionDofFilter::GaussWeights();
  const float px = 1.0f / w;
  const float py = 1.0f / h;
  RefTexture out;
  out.width = w;
  out.height = h;
  out.texels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float s = (x + 0.5f) * px;
      const float t = (y + 0.5f) * py;
      const float ds = horizontal ? px : 0.0f;
      const float dt = horizontal ? 0.0f : py;
      float r = in.sample(s, t) * weights[0];
      r += (in.sample(s + ds, t + dt) + in.sample(s - ds, t - dt)) * weights[1];
      out.texels[static_cast<size_t>(y) * w + x] = Quantise(r);
    }
  }
  return out;
}

// The filter's result for the luma `luma` (source size) and `coc` (small
// size).
inline cv::Mat DofFilterReference(const cv::Mat& luma, const cv::Mat& coc, float radiusScale,
                                  float maxCocRadius) {
  const RefTexture source = RefTextureOf(luma);
  const RefTexture cocTex = RefTextureOf(coc);
  const int sw = coc.cols;
  const int sh = coc.rows;
  RefTexture a = RefGaussPass(source, sw, sh, false);
  RefTexture b = RefGaussPass(a, sw, sh, true);
  a = RefGaussPass(b, sw, sh, false);
  const RefTexture low = RefGaussPass(a, sw, sh, true);

  const auto& taps = zq::PossionDofFilter::Taps();
  const float phx = 1.0f / luma.cols;
  const float phy = 1.0f / luma.rows;
  const float plx = 1.0f / sw;
  const float ply = 1.0f / sh;
  const float doubled = 2.0f * maxCocRadius;
  cv::Mat out(luma.size(), CV_8UC1);
  for (int y = 0; y < luma.rows; ++y) {
    for (int x = 0; x < luma.cols; ++x) {
      const float s = (x + 0.5f) * phx;
      const float t = (y + 0.5f) * phy;
      const float c0 = cocTex.sample(s, t);
      const float radius = std::fabs(c0 * doubled);
      const float radiusLow = radius * radiusScale;
      float sum = 0.0f;
      float weightSum = 0.0f;
      for (int i = 0; i < zq::dof::kNumTaps; ++i) {
        const float ls = s + plx * taps[i][0] * radiusLow;
        const float lt = t + ply * taps[i][1] * radiusLow;
        const float hs = s + phx * taps[i][0] * radius;
        const float ht = t + phy * taps[i][1] * radius;
        const float high = source.sample(hs, ht);
        const float lowValue = low.sample(ls, lt);
        const float bw = cocTex.sample(ls, lt);
        const float value = high * (1.0f - bw) + lowValue * bw;
        const float mix = (1.0f - bw) + bw * bw;
        const float w = mix >= c0 ? 1.0f : mix;
        sum += value * w;
        weightSum += w;
      }
      out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(Quantise(sum / weightSum) * 255.0f));
    }
  }
  return out;
}

}  // namespace zqtest
