// Plain scalar references of the YUV to BGR converters, written from the
// formulas (not from the kernels), and the size sweep of their tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace yuvref {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
inline int ClampU16(int v) { return std::min(65535, std::max(0, v)); }

// m(c, k) = floor(c k / 32768), the doubling multiply returning the high half.
inline int Dmulh(int c, int k) { return (c * k) >> 15; }

// Q14 scalar formula (formula 2). Output B, G, R.
inline void Q14Scalar(int y, int u, int v, uint8_t* d) {
  const int cu = u - 128, cv = v - 128;
  d[0] = Clamp((16384 * y + 29147 * cu + 8192) >> 14);
  d[1] = Clamp((16384 * y - 5661 * cu - 11746 * cv + 8192) >> 14);
  d[2] = Clamp((16384 * y + 23060 * cv + 8192) >> 14);
}

// Q14 vector formula with doubled luma (formula 3).
inline void Q14X2(int y, int u, int v, uint8_t* d) {
  const int cu = 4 * u - 512, cv = 4 * v - 512;
  const int tb = Dmulh(cu, 29147);
  const int tr = Dmulh(cv, 23060);
  const int tg = Dmulh(cu, -5661) + Dmulh(cv, -11746);
  const int l = 2 * y + 1;
  d[0] = Clamp((l + tb) >> 1);
  d[1] = Clamp((l + tg) >> 1);
  d[2] = Clamp((l + tr) >> 1);
}

// Q14 vector formula with quadrupled luma (formula 4).
inline void Q14X4(int y, int u, int v, uint8_t* d) {
  const int cu = 8 * u - 1024, cv = 8 * v - 1024;
  const int tb = Dmulh(cu, 29147);
  const int tr = Dmulh(cv, 23060);
  const int tg = Dmulh(cu, -5661) + Dmulh(cv, -11746);
  const int l = 4 * y + 2;
  d[0] = Clamp((l + tb) >> 2);
  d[1] = Clamp((l + tg) >> 2);
  d[2] = Clamp((l + tr) >> 2);
}

// Q20 video range with the given rounding constant. Output B, G, R.
inline void Q20(int y, int u, int v, int round, uint8_t* d) {
  const int cu = u - 128, cv = v - 128;
  const int l = 1220542 * std::max(y - 16, 0) + round;
  d[0] = Clamp((l + 2116026 * cu) >> 20);
  d[1] = Clamp((l - 409993 * cu - 852492 * cv) >> 20);
  d[2] = Clamp((l + 1673527 * cv) >> 20);
}

// Q8 video range. Output B, G, R.
inline void Q8Video(int y, int u, int v, uint8_t* d) {
  const int cu = u - 128, cv = v - 128;
  const int l = 298 * std::max(y - 16, 0) + 128;
  d[0] = static_cast<uint8_t>(ClampU16(l + 516 * cu) >> 8);
  d[1] = static_cast<uint8_t>(ClampU16(l - 100 * cu - 208 * cv) >> 8);
  d[2] = static_cast<uint8_t>(ClampU16(l + 409 * cv) >> 8);
}

// Q8 full range, rounded. Output B, G, R.
inline void Q8Full(int y, int u, int v, uint8_t* d) {
  const int cu = u - 128, cv = v - 128;
  const int l = 256 * y + 128;
  d[0] = static_cast<uint8_t>(ClampU16(l + 455 * cu) >> 8);
  d[1] = static_cast<uint8_t>(ClampU16(l - 89 * cu - 184 * cv) >> 8);
  d[2] = static_cast<uint8_t>(ClampU16(l + 360 * cv) >> 8);
}

// Q8 full range, unrounded (BGRA); the block and the per-pixel G differ.
inline void Q8Bgra(int y, int u, int v, bool block, uint8_t* d) {
  const int cu = u - 128, cv = v - 128;
  d[0] = Clamp(y + ((454 * cu) >> 8));
  d[1] = block ? Clamp(y + ((-183 * cv - 88 * cu) >> 8)) : Clamp(y - ((183 * cv + 88 * cu) >> 8));
  d[2] = Clamp(y + ((359 * cv) >> 8));
  d[3] = 255;
}

// The size sweep of the kernel tests: widths 1..67 and heights 1..5.
struct SweepSize {
  int width;
  int height;
};

inline std::vector<SweepSize> SweepSizes() {
  std::vector<SweepSize> sizes;
  for (int h = 1; h <= 5; ++h)
    for (int w = 1; w <= 67; ++w) sizes.push_back({w, h});
  return sizes;
}

}  // namespace yuvref
