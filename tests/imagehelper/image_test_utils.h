// Helpers of the image conversion tests: images with random planes and an
// independent reading of an image's planes by its documented layout (random
// matrices and comparisons are in support/kernel/).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "dc_base/image.h"

namespace imgtest {

inline const char* typeName(int type) {
  switch (type) {
    case zq::Image::NV12:
      return "NV12";
    case zq::Image::NV21:
      return "NV21";
    case zq::Image::I420:
      return "I420";
    case zq::Image::YV12:
      return "YV12";
    case zq::Image::P010:
      return "P010";
    default:
      return "other";
  }
}

inline int sampleDepth(int type) { return type == zq::Image::P010 ? CV_16U : CV_8U; }

// A 4:2:0 image of stored size w x h in the store mode, every plane filled
// with random bytes, real size realW x realH.
inline zq::Image makeYuvImage(int type, int storeMode, int w, int h, int realW, int realH,
                              uint64_t seed) {
  zq::Image img;
  const zq::Image::DataType dt = type == zq::Image::P010 ? zq::Image::DATA_U16 : zq::Image::DATA_U8;
  EXPECT_TRUE(img.create(w, h, static_cast<zq::Image::ImageType>(type), dt,
                         static_cast<zq::Image::StoreMode>(storeMode)));
  cv::RNG rng(seed);
  for (int p = 0; p < 3; ++p) {
    void* d = p == 0 ? img.data1() : p == 1 ? img.data2() : img.data3();
    const size_t n = img.planeBytes(p);
    if (d == nullptr || n == 0) continue;
    uint8_t* b = static_cast<uint8_t*>(d);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng.uniform(0, 256));
  }
  img.setImageWH(realW, realH);
  return img;
}

inline void fillPlanes(zq::Image& img, uint8_t value) {
  for (int p = 0; p < 3; ++p) {
    void* d = p == 0 ? img.data1() : p == 1 ? img.data2() : img.data3();
    if (d != nullptr) std::memset(d, value, img.planeBytes(p));
  }
}

// The logical planes of a 4:2:0 image (copies, sample matrices at the stored
// size), read by the documented layout of each store mode.
struct Planes {
  cv::Mat y, u, v;
};

inline Planes planesOf(const zq::Image& img) {
  const int type = img.imageType();
  const int depth = sampleDepth(type);
  const size_t es = CV_ELEM_SIZE(depth);
  const int w = img.width();
  const int h = img.height();
  const int ch = h / 2;
  const int cw = w / 2;
  uint8_t* d1 = static_cast<uint8_t*>(img.data1());
  Planes p;
  p.y = cv::Mat(h, w, depth, d1).clone();
  if (img.storeMode() == zq::Image::STORE_Y_U_V) {
    p.u = cv::Mat(ch, cw, depth, img.data2()).clone();
    p.v = cv::Mat(ch, cw, depth, img.data3()).clone();
    return p;
  }
  uint8_t* c = img.storeMode() == zq::Image::STORE_Y_UV ? static_cast<uint8_t*>(img.data2())
                                                        : d1 + static_cast<size_t>(w) * h * es;
  p.u.create(ch, cw, depth);
  p.v.create(ch, cw, depth);
  if (type == zq::Image::I420 || type == zq::Image::YV12) {
    const cv::Mat first(ch, cw, depth, c);
    const cv::Mat second(ch, cw, depth, c + static_cast<size_t>(ch) * cw * es);
    (type == zq::Image::I420 ? first : second).copyTo(p.u);
    (type == zq::Image::I420 ? second : first).copyTo(p.v);
    return p;
  }
  const bool vFirst = type == zq::Image::NV21;
  for (int r = 0; r < ch; ++r) {
    const uint8_t* row = c + static_cast<size_t>(r) * w * es;
    for (int x = 0; x < cw; ++x) {
      std::memcpy((vFirst ? p.v : p.u).ptr(r) + x * es, row + (2 * x) * es, es);
      std::memcpy((vFirst ? p.u : p.v).ptr(r) + x * es, row + (2 * x + 1) * es, es);
    }
  }
  return p;
}

// The one-matrix frame of width x height taken from the top-left of planes.
inline cv::Mat assemble(const Planes& p, int type, int width, int height) {
  const int depth = p.y.depth();
  const size_t es = CV_ELEM_SIZE(depth);
  const int ch = height / 2;
  const int cw = width / 2;
  cv::Mat frame(height + ch, width, depth);
  p.y(cv::Rect(0, 0, width, height)).copyTo(frame(cv::Rect(0, 0, width, height)));
  uint8_t* c = frame.ptr(height);
  if (type == zq::Image::I420 || type == zq::Image::YV12) {
    cv::Mat first(ch, cw, depth, c);
    cv::Mat second(ch, cw, depth, c + static_cast<size_t>(ch) * cw * es);
    p.u(cv::Rect(0, 0, cw, ch)).copyTo(type == zq::Image::I420 ? first : second);
    p.v(cv::Rect(0, 0, cw, ch)).copyTo(type == zq::Image::I420 ? second : first);
    return frame;
  }
  const bool vFirst = type == zq::Image::NV21;
  for (int r = 0; r < ch; ++r) {
    uint8_t* row = c + static_cast<size_t>(r) * width * es;
    for (int x = 0; x < cw; ++x) {
      std::memcpy(row + (2 * x) * es, (vFirst ? p.v : p.u).ptr(r) + x * es, es);
      std::memcpy(row + (2 * x + 1) * es, (vFirst ? p.u : p.v).ptr(r) + x * es, es);
    }
  }
  return frame;
}

}  // namespace imgtest
