// Synthetic YUV 4:2:0 frames for the pipeline tests and benchmarks: a
// textured main frame and an auxiliary frame of the same texture shifted
// horizontally (a rectified pair with one disparity), as zq::Image objects
// that own their planes.
//
// Header-only; reentrant.
#pragma once

#include <cstdint>
#include <cstring>

#include <dc_base/image.h>
#include <opencv2/core.hpp>

namespace zqtest {

// Luma of a deterministic texture: blocks of pseudo-random grey levels (8 x 8
// pixels), so that features and stereo matches exist; `shift` moves the
// texture to the left by that many pixels.
inline uint8_t TextureLuma(int x, int y, int shift, uint32_t seed) {
  const uint32_t bx = static_cast<uint32_t>((x + shift) >> 3);
  const uint32_t by = static_cast<uint32_t>(y >> 3);
  uint32_t h = bx * 73856093u ^ by * 19349663u ^ seed * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<uint8_t>(32 + (h % 192));
}

// A frame of the given real size, stored at (storedW, storedH) (0: the real
// size), of a 4:2:0 type in store mode 0, filled with the texture (chroma
// 128 + small offsets) and zeros in the padding.
inline zq::Image MakeFrame(int w, int h, zq::Image::ImageType type = zq::Image::NV21,
                           int shift = 0, uint32_t seed = 1, int storedW = 0, int storedH = 0) {
  if (storedW <= 0) storedW = w;
  if (storedH <= 0) storedH = h;
  zq::Image image;
  if (!image.create(storedW, storedH, type, zq::Image::DATA_U8, zq::Image::STORE_ONE_BUFFER)) {
    return image;
  }
  uint8_t* p = static_cast<uint8_t*>(image.data1());
  std::memset(p, 0, image.total());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * storedW + x] = TextureLuma(x, y, shift, seed);
  }
  uint8_t* c = p + static_cast<size_t>(storedW) * storedH;
  if (type == zq::Image::NV12 || type == zq::Image::NV21) {
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w; ++x) {
        c[static_cast<size_t>(y) * storedW + x] = static_cast<uint8_t>(120 + (x & 1) * 16);
      }
    }
  } else {
    const size_t quarter = static_cast<size_t>(storedW / 2) * (storedH / 2);
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        c[static_cast<size_t>(y) * (storedW / 2) + x] = 120;
        c[quarter + static_cast<size_t>(y) * (storedW / 2) + x] = 136;
      }
    }
  }
  image.setImageWH(w, h);
  return image;
}

// An empty-content frame of the same layout to receive an output.
inline zq::Image MakeOutput(int w, int h, zq::Image::ImageType type = zq::Image::NV21,
                            int storedW = 0, int storedH = 0, uint8_t fill = 0) {
  if (storedW <= 0) storedW = w;
  if (storedH <= 0) storedH = h;
  zq::Image image;
  if (image.create(storedW, storedH, type, zq::Image::DATA_U8, zq::Image::STORE_ONE_BUFFER)) {
    std::memset(image.data1(), fill, image.total());
    image.setImageWH(w, h);
  }
  return image;
}

// The image's planes as one matrix of stored width x (stored height x 3 / 2)
// rows, sharing its memory (store mode 0 only).
inline cv::Mat StoredPlanes(const zq::Image& image) {
  return cv::Mat(image.height() * 3 / 2, image.width(), CV_8UC1, image.data1());
}

// The real-size content of a store-mode-0 4:2:0 image as one continuous
// matrix of real width x real height x 3 / 2 rows.
inline cv::Mat RealFrame(const zq::Image& image) {
  const int w = image.realWidth();
  const int h = image.realHeight();
  const int sw = image.width();
  const int sh = image.height();
  const uint8_t* p = static_cast<const uint8_t*>(image.data1());
  cv::Mat out(h * 3 / 2, w, CV_8UC1);
  for (int y = 0; y < h; ++y) std::memcpy(out.ptr(y), p + static_cast<size_t>(y) * sw, w);
  const uint8_t* c = p + static_cast<size_t>(sw) * sh;
  const zq::Image::ImageType t = image.imageType();
  if (t == zq::Image::NV12 || t == zq::Image::NV21) {
    for (int y = 0; y < h / 2; ++y) std::memcpy(out.ptr(h + y), c + static_cast<size_t>(y) * sw, w);
  } else {
    // Two planes of (h / 2) x (w / 2), stored at (sh / 2) x (sw / 2).
    uint8_t* dst = out.ptr(h);
    const size_t quarter = static_cast<size_t>(sw / 2) * (sh / 2);
    for (int plane = 0; plane < 2; ++plane) {
      for (int y = 0; y < h / 2; ++y) {
        std::memcpy(dst, c + plane * quarter + static_cast<size_t>(y) * (sw / 2), w / 2);
        dst += w / 2;
      }
    }
  }
  return out;
}

}  // namespace zqtest
