// NEON operations whose portable (SIMDe) implementation is a scalar loop, in a
// form that maps to vector instructions off Arm: three-way de-interleaving loads,
// a two-way interleaving store, the doubling multiply returning the high half,
// and widening and narrowing of whole vectors.
//
// On Arm each is the native instruction (vld3q_u8, vld3q_s16, vst2_u8,
// vqdmulhq_s16). Elsewhere the loads are split by table look-ups (byte shuffles),
// the store is a zip and the multiply is built from the rounding multiply. Both
// forms give the same results.
#pragma once

#include <cstdint>

#include "cvhpc/neon.h"

namespace cvhpc {
namespace internal {

// Splits packed triples: Split(p) returns the three planes of the 48 bytes at p
// (16 pixels of 3 bytes, or 8 triples of 16-bit values with Split16).
//
// Construct one splitter per row loop (it holds the shuffle indices of the
// portable form) and reuse it.
class Packed3Splitter {
 public:
  Packed3Splitter() {
#if !ZQ_NATIVE_NEON
    for (int i = 0; i < 9; ++i) {
      idx8_[i] = vld1q_u8(kIdx8[i / 3][i % 3]);
      idx16_[i] = vld1q_u8(kIdx16[i / 3][i % 3]);
    }
#endif
  }

  uint8x16x3_t Split(const uint8_t* p) const {
#if ZQ_NATIVE_NEON
    return vld3q_u8(p);
#else
    return Apply(idx8_, vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32));
#endif
  }

  // The same split of 24 values held in three vectors (a: values 0..7, b: 8..15,
  // c: 16..23).
  int16x8x3_t Split16(int16x8_t a, int16x8_t b, int16x8_t c) const {
#if ZQ_NATIVE_NEON
    int16_t tmp[24];
    vst1q_s16(tmp, a);
    vst1q_s16(tmp + 8, b);
    vst1q_s16(tmp + 16, c);
    return vld3q_s16(tmp);
#else
    const uint8x16x3_t s =
        Apply(idx16_, vreinterpretq_u8_s16(a), vreinterpretq_u8_s16(b), vreinterpretq_u8_s16(c));
    int16x8x3_t out;
    out.val[0] = vreinterpretq_s16_u8(s.val[0]);
    out.val[1] = vreinterpretq_s16_u8(s.val[1]);
    out.val[2] = vreinterpretq_s16_u8(s.val[2]);
    return out;
#endif
  }

  int16x8x3_t Split16(const int16_t* p) const {
#if ZQ_NATIVE_NEON
    return vld3q_s16(p);
#else
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    const uint8x16x3_t s = Apply(idx16_, vld1q_u8(b), vld1q_u8(b + 16), vld1q_u8(b + 32));
    int16x8x3_t out;
    out.val[0] = vreinterpretq_s16_u8(s.val[0]);
    out.val[1] = vreinterpretq_s16_u8(s.val[1]);
    out.val[2] = vreinterpretq_s16_u8(s.val[2]);
    return out;
#endif
  }

 private:
#if !ZQ_NATIVE_NEON
  // plane = a[idx[3 plane]] | b[idx[3 plane + 1]] | c[idx[3 plane + 2]]; an index of
  // 0xFF gives 0.
  static uint8x16x3_t Apply(const uint8x16_t* idx, uint8x16_t a, uint8x16_t b, uint8x16_t c) {
    uint8x16x3_t out;
    out.val[0] =
        vorrq_u8(vorrq_u8(vqtbl1q_u8(a, idx[0]), vqtbl1q_u8(b, idx[1])), vqtbl1q_u8(c, idx[2]));
    out.val[1] =
        vorrq_u8(vorrq_u8(vqtbl1q_u8(a, idx[3]), vqtbl1q_u8(b, idx[4])), vqtbl1q_u8(c, idx[5]));
    out.val[2] =
        vorrq_u8(vorrq_u8(vqtbl1q_u8(a, idx[6]), vqtbl1q_u8(b, idx[7])), vqtbl1q_u8(c, idx[8]));
    return out;
  }

  // Byte j of plane c of packed bytes: 3j + c.
  static constexpr uint8_t kIdx8[3][3][16] = {
      {{0, 3, 6, 9, 12, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 5, 8, 11, 14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 4, 7, 10, 13}},
      {{1, 4, 7, 10, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 3, 6, 9, 12, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 5, 8, 11, 14}},
      {{2, 5, 8, 11, 14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 4, 7, 10, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 3, 6, 9, 12, 15}}};
  // Bytes of 16-bit lane j of plane c: 6j + 2c and 6j + 2c + 1.
  static constexpr uint8_t kIdx16[3][3][16] = {
      {{0, 1, 6, 7, 12, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 3, 8, 9, 14, 15, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 5, 10, 11}},
      {{2, 3, 8, 9, 14, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 5, 10, 11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 6, 7, 12, 13}},
      {{4, 5, 10, 11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 6, 7, 12, 13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 3, 8, 9, 14, 15}}};

  uint8x16_t idx8_[9];
  uint8x16_t idx16_[9];
#endif
};

// Stores a0 b0 a1 b1 ... a7 b7 (16 bytes).
inline void StoreInterleaved2x8(uint8_t* p, uint8x8_t a, uint8x8_t b) {
#if ZQ_NATIVE_NEON
  uint8x8x2_t v;
  v.val[0] = a;
  v.val[1] = b;
  vst2_u8(p, v);
#else
  // The portable vst2_u8 is a byte loop; a zip of the low halves is one unpack.
  vst1q_u8(p, vzip1q_u8(vcombine_u8(a, a), vcombine_u8(b, b)));
#endif
}

// floor(a x b / 32768) per lane, as vqdmulhq_s16, for lanes where neither a nor b
// is -32768 (there the portable rounding multiply overflows; no kernel multiplies
// by -32768).
inline int16x8_t MulHighQ15(int16x8_t a, int16x8_t b) {
#if ZQ_NATIVE_NEON
  return vqdmulhq_s16(a, b);
#else
  // vqrdmulhq_s16 gives floor((a b + 2^14) / 2^15), one more than the floor exactly
  // when bit 14 of the product is set; the low half of the product holds that bit.
  const int16x8_t rounded = vqrdmulhq_s16(a, b);
  const uint16x8_t low = vreinterpretq_u16_s16(vmulq_s16(a, b));
  const uint16x8_t bit14 = vandq_u16(vshrq_n_u16(low, 14), vdupq_n_u16(1));
  return vsubq_s16(rounded, vreinterpretq_s16_u16(bit14));
#endif
}

inline int16x8_t MulHighQ15(int16x8_t a, int16_t b) { return MulHighQ15(a, vdupq_n_s16(b)); }

// Widening and narrowing on whole 128-bit vectors (the portable forms of the
// 64-bit half operations go through memory): bytes 0..7 / 8..15 zero-extended to
// 16 bits, and the low bytes of two 16-bit vectors (values 0..255) joined.
inline uint16x8_t WidenLow(uint8x16_t v) {
  return vreinterpretq_u16_u8(vzip1q_u8(v, vdupq_n_u8(0)));
}
inline uint16x8_t WidenHigh(uint8x16_t v) {
  return vreinterpretq_u16_u8(vzip2q_u8(v, vdupq_n_u8(0)));
}
inline uint8x16_t NarrowPair(uint16x8_t lo, uint16x8_t hi) {
  return vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi));
}

}  // namespace internal
}  // namespace cvhpc
