/*
 * Interleaves two sample runs into pairs and splits them again, with NEON registers for whole
 * blocks and plain loops for the rest. Each vector kernel moves one pair index through its block
 * loops, then hands the remaining pairs to its _C counterpart with the pointers advanced to match.
 * Both versions must produce the same bytes, so a change to one belongs in the other too.
 */
#include "imagehelper/plane_interleave.h"

#include <cstring>

#include "cvhpc/neon.h"

namespace zq {
namespace internal {

void interleavePairs8_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    dst[2 * i] = a[i];
    dst[2 * i + 1] = b[i];
  }
}

void deinterleavePairs8_C(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    a[i] = src[2 * i];
    b[i] = src[2 * i + 1];
  }
}

void interleavePairs16_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    // memcpy moves the sample without needing 2-byte alignment and keeps its byte order.
    std::memcpy(dst + 4 * i, a + 2 * i, 2);
    std::memcpy(dst + 4 * i + 2, b + 2 * i, 2);
  }
}

void deinterleavePairs16_C(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs) {
  for (size_t i = 0; i < pairs; ++i) {
    std::memcpy(a + 2 * i, src + 4 * i, 2);
    std::memcpy(b + 2 * i, src + 4 * i + 2, 2);
  }
}

void interleavePairs8(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs) {
  size_t i = 0;
  // Adding to i avoids pairs - 32, which would wrap for short runs because size_t is unsigned.
  // With 55 pairs this loop takes 32, the next 16 and the scalar tail 7.
  for (; i + 32 <= pairs; i += 32) {
    uint8x16x2_t v0, v1;
    v0.val[0] = vld1q_u8(a + i);
    v0.val[1] = vld1q_u8(b + i);
    v1.val[0] = vld1q_u8(a + i + 16);
    v1.val[1] = vld1q_u8(b + i + 16);
    vst2q_u8(dst + 2 * i, v0);
    vst2q_u8(dst + 2 * i + 32, v1);
  }
  for (; i + 16 <= pairs; i += 16) {
    uint8x16x2_t v;
    v.val[0] = vld1q_u8(a + i);
    v.val[1] = vld1q_u8(b + i);
    vst2q_u8(dst + 2 * i, v);
  }
  interleavePairs8_C(a + i, b + i, dst + 2 * i, pairs - i);
}

void deinterleavePairs8(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs) {
  size_t i = 0;
  for (; i + 32 <= pairs; i += 32) {
    // vuzpq_u8 collects the even-numbered bytes of both registers in val[0] and the odd ones in
    // val[1], giving 16 samples for each output.
    const uint8x16x2_t v0 = vuzpq_u8(vld1q_u8(src + 2 * i), vld1q_u8(src + 2 * i + 16));
    const uint8x16x2_t v1 = vuzpq_u8(vld1q_u8(src + 2 * i + 32), vld1q_u8(src + 2 * i + 48));
    vst1q_u8(a + i, v0.val[0]);
    vst1q_u8(b + i, v0.val[1]);
    vst1q_u8(a + i + 16, v1.val[0]);
    vst1q_u8(b + i + 16, v1.val[1]);
  }
  for (; i + 16 <= pairs; i += 16) {
    const uint8x16x2_t v = vld2q_u8(src + 2 * i);
    vst1q_u8(a + i, v.val[0]);
    vst1q_u8(b + i, v.val[1]);
  }
  deinterleavePairs8_C(src + 2 * i, a + i, b + i, pairs - i);
}

// 16-bit samples are moved as bytes (the buffers need not be 2-byte aligned);
// the lanes are only reinterpreted for the zip.
void interleavePairs16(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs) {
  size_t i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const uint16x8_t va = vreinterpretq_u16_u8(vld1q_u8(a + 2 * i));
    const uint16x8_t vb = vreinterpretq_u16_u8(vld1q_u8(b + 2 * i));
    // Zipping 16-bit lanes keeps the two bytes of a sample together; val[0] holds pairs 0 to 3 of
    // the block and val[1] pairs 4 to 7.
    const uint16x8x2_t z = vzipq_u16(va, vb);
    vst1q_u8(dst + 4 * i, vreinterpretq_u8_u16(z.val[0]));
    vst1q_u8(dst + 4 * i + 16, vreinterpretq_u8_u16(z.val[1]));
  }
  interleavePairs16_C(a + 2 * i, b + 2 * i, dst + 4 * i, pairs - i);
}

void deinterleavePairs16(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs) {
  size_t i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const uint16x8_t lo = vreinterpretq_u16_u8(vld1q_u8(src + 4 * i));
    const uint16x8_t hi = vreinterpretq_u16_u8(vld1q_u8(src + 4 * i + 16));
    const uint16x8x2_t u = vuzpq_u16(lo, hi);
    vst1q_u8(a + 2 * i, vreinterpretq_u8_u16(u.val[0]));
    vst1q_u8(b + 2 * i, vreinterpretq_u8_u16(u.val[1]));
  }
  // The index counts pairs, so it is scaled by 4 for src and by 2 for each run: with 11 pairs the
  // tail handles 3, from bytes 32 and 16.
  deinterleavePairs16_C(src + 4 * i, a + 2 * i, b + 2 * i, pairs - i);
}

}  // namespace internal
}  // namespace zq
