// Exact halving of 8-bit images with 1 or 3 channels: every destination sample is
// (a + b + c + d + kRound) >> 2 of its 2 x 2 source block.
//
// This is what the area reduction (kRound 3: its horizontal step rounds up) and
// the bilinear resize (kRound 2) compute when the source is exactly twice the
// destination in both directions: all their weights are then halves, and the
// fixed-point steps reduce to these sums. Both use this row kernel for that case.
#pragma once

#include <cstdint>

#include "cvhpc/neon.h"
#include "cvhpc/neon_portable.h"

namespace cvhpc {
namespace internal {

// One destination row from source rows s0 and s1 (cn = 1 or 3).
template <int kRound>
void Halve2x2Row(const uint8_t* s0, const uint8_t* s1, uint8_t* d, int dstWidth, int cn) {
  const uint16x8_t round = vdupq_n_u16(kRound);
  auto finish = [&](uint8x16_t a, uint8x16_t b) {
    return vshrq_n_u16(vaddq_u16(vaddq_u16(vpaddlq_u8(a), vpaddlq_u8(b)), round), 2);
  };
  int x = 0;
  if (cn == 1) {
    for (; x <= dstWidth - 16; x += 16) {
      const uint8_t* a = s0 + 2 * x;
      const uint8_t* b = s1 + 2 * x;
      const uint16x8_t lo = finish(vld1q_u8(a), vld1q_u8(b));
      const uint16x8_t hi = finish(vld1q_u8(a + 16), vld1q_u8(b + 16));
      vst1q_u8(d + x, NarrowPair(lo, hi));
    }
  } else {
    const Packed3Splitter split;
    for (; x <= dstWidth - 16; x += 16) {
      const uint8_t* a = s0 + 6 * x;
      const uint8_t* b = s1 + 6 * x;
      const uint8x16x3_t a0 = split.Split(a), a1 = split.Split(a + 48);
      const uint8x16x3_t b0 = split.Split(b), b1 = split.Split(b + 48);
      uint8x16x3_t out;
      for (int c = 0; c < 3; ++c) {
        out.val[c] = NarrowPair(finish(a0.val[c], b0.val[c]), finish(a1.val[c], b1.val[c]));
      }
      vst3q_u8(d + 3 * x, out);
    }
  }
  for (; x < dstWidth; ++x) {
    for (int c = 0; c < cn; ++c) {
      const int i = 2 * x * cn + c;
      d[x * cn + c] = static_cast<uint8_t>((s0[i] + s0[i + cn] + s1[i] + s1[i + cn] + kRound) >> 2);
    }
  }
}

}  // namespace internal
}  // namespace cvhpc
