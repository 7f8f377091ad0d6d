// The portable forms of the vector helpers give exactly the lanes of the NEON
// operations they stand for (on Arm they are those operations).

#include "cvhpc/neon_portable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace cvhpc::internal;

// A structured load puts element 3 * i + c into lane i of plane c. 48 bytes fill three planes of
// 16 lanes and 24 words fill three planes of 8, so each round compares complete vectors for both
// widths.
TEST(NeonPortableTest, SplitGivesTheStructuredLoadLanes) {
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(48);
  std::vector<int16_t> words(24);
  const Packed3Splitter split;
  for (int round = 0; round < 200; ++round) {
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (auto& w : words) w = static_cast<int16_t>(rng());
    const uint8x16x3_t got = split.Split(bytes.data());
    const uint8x16x3_t want = vld3q_u8(bytes.data());
    const int16x8x3_t got16 = split.Split16(words.data());
    const int16x8x3_t want16 = vld3q_s16(words.data());
    for (int c = 0; c < 3; ++c) {
      uint8_t g[16], w[16];
      vst1q_u8(g, got.val[c]);
      vst1q_u8(w, want.val[c]);
      ASSERT_EQ(std::memcmp(g, w, 16), 0) << "plane " << c;
      int16_t g16[8], w16[8];
      vst1q_s16(g16, got16.val[c]);
      vst1q_s16(w16, want16.val[c]);
      ASSERT_EQ(std::memcmp(g16, w16, 16), 0) << "plane " << c;
    }
  }
}

TEST(NeonPortableTest, MulHighQ15IsTheDoublingMultiplyHighHalf) {
  std::mt19937 rng(2);
  const int16_t edges[] = {-32768, -32767, -32766, -16385, -16384, -1, 0, 1, 16383, 16384, 32767};
  // The values cluster around the extremes, the halves and zero, where sign and carry mistakes
  // show; leaving out -32768 keeps 100 ordered pairs.
  std::vector<int16_t> a, b;
  for (int16_t x : edges) {
    for (int16_t y : edges) {
      if (x == -32768 || y == -32768) continue;  // outside the helper's contract
      a.push_back(x);
      b.push_back(y);
    }
  }
  for (int i = 0; i < 80000; ++i) {
    const int16_t x = static_cast<int16_t>(rng());
    const int16_t y = static_cast<int16_t>(rng());
    if (x == -32768 || y == -32768) continue;
    a.push_back(x);
    b.push_back(y);
  }
  // The loop below loads eight lanes at a time, so zero pairs fill the last group and keep the
  // loads within the vectors.
  while (a.size() % 8 != 0) {
    a.push_back(0);
    b.push_back(0);
  }
  for (size_t i = 0; i < a.size(); i += 8) {
    int16_t got[8];
    vst1q_s16(got, MulHighQ15(vld1q_s16(&a[i]), vld1q_s16(&b[i])));
    for (int j = 0; j < 8; ++j) {
      // vqdmulhq_s16: the high half of the doubled product, i.e. floor(a b / 32768).
      const int64_t p = int64_t{a[i + j]} * b[i + j];
      // C++ division rounds toward zero, so negative products need this form to round down: p = -1
      // gives -((1 + 32767) / 32768) = -1, not 0.
      const int64_t want = p >= 0 ? p / 32768 : -((-p + 32767) / 32768);
      ASSERT_EQ(got[j], want) << a[i + j] << " x " << b[i + j];
    }
  }
}

TEST(NeonPortableTest, WidenNarrowAndInterleaveKeepTheBytes) {
  uint8_t bytes[16];
  // The values fall from 250 to 145, all different and all above 127, so swapped lanes or a sign
  // extension would change the comparison.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(250 - 7 * i);
  const uint8x16_t v = vld1q_u8(bytes);
  uint16_t lo[8], hi[8];
  vst1q_u16(lo, WidenLow(v));
  vst1q_u16(hi, WidenHigh(v));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(lo[i], bytes[i]);
    EXPECT_EQ(hi[i], bytes[8 + i]);
  }
  uint8_t back[16];
  // The low half goes first; the other order would swap the two groups of eight bytes.
  vst1q_u8(back, NarrowPair(WidenLow(v), WidenHigh(v)));
  EXPECT_EQ(std::memcmp(back, bytes, 16), 0);

  uint8_t pairs[16];
  // The output alternates between the inputs: bytes[0], bytes[8], bytes[1], bytes[9] and so on.
  StoreInterleaved2x8(pairs, vld1_u8(bytes), vld1_u8(bytes + 8));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pairs[2 * i], bytes[i]);
    EXPECT_EQ(pairs[2 * i + 1], bytes[8 + i]);
  }
}

}  // namespace
