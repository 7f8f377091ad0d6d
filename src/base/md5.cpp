/*
 * Computes MD5 digests over data that arrives in pieces of any size. Input runs through the
 * internal Update, which counts its bits, collects partial blocks in the context's buffer and
 * hands each full 64-byte block to the compression function, where it is folded into the four
 * state words. A context must be initialised first, then fed, then finalised; finalising feeds
 * padding and length through the same path before the state is written out. The one-shot helpers
 * run that sequence on a local context.
 */
#include "base/md5.h"

#include <cstring>

namespace zq {
namespace {

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined. The
// kShift values run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void Update(Md5Context* context, const uint8_t* data, size_t len) {
  // Fill level of the buffer, derived from the bit count: 560 bits are 70 bytes, so 6 bytes are
  // waiting.
  size_t index = (context->count[0] >> 3) & 0x3f;
  const uint64_t bits =
      (uint64_t{context->count[1]} << 32 | context->count[0]) + (static_cast<uint64_t>(len) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  size_t i = 0;
  const size_t partLen = 64 - index;
  // With 6 bytes waiting and len 130, 58 bytes complete the buffer, one block is hashed straight
  // from data, and the last 8 bytes go to the start of the buffer.
  if (len >= partLen) {
    std::memcpy(&context->buffer[index], data, partLen);
    Md5Transform(context, context->buffer);
    for (i = partLen; i + 63 < len; i += 64) Md5Transform(context, data + i);
    index = 0;
  }
  if (len > i) std::memcpy(&context->buffer[index], data + i, len - i);
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
}

void Md5Update(Md5Context* context, const std::string& data) {
  Update(context, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void Md5Transform(Md5Context* context, const uint8_t block[64]) {
  uint32_t m[16];
  for (int k = 0; k < 16; ++k) {
    m[k] = uint32_t{block[4 * k]} | uint32_t{block[4 * k + 1]} << 8 |
           uint32_t{block[4 * k + 2]} << 16 | uint32_t{block[4 * k + 3]} << 24;
  }
  uint32_t a = context->state[0];
  uint32_t b = context->state[1];
  uint32_t c = context->state[2];
  uint32_t d = context->state[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t f;
    int g;
    if (step < 16) {
      // Each group of 16 steps has its own mixing function and visits all 16 message words in a
      // different order; steps 16, 17 and 18 read words 1, 6 and 11.
      f = (b & c) | (~b & d);
      g = step;
    } else if (step < 32) {
      f = (d & b) | (~d & c);
      g = (5 * step + 1) % 16;
    } else if (step < 48) {
      f = b ^ c ^ d;
      g = (3 * step + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * step) % 16;
    }
    const uint32_t next = b + RotateLeft(a + f + kSine[step] + m[g], kShift[step]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, rather than replacing it, chains this block to all earlier ones.
  context->state[0] += a;
  context->state[1] += b;
  context->state[2] += c;
  context->state[3] += d;
}

void Md5Final(uint8_t digest[16], Md5Context* context) {
  uint8_t length[8];
  for (int k = 0; k < 4; ++k) {
    // The length is saved before padding, because Update adds the padding to count as well.
    length[k] = static_cast<uint8_t>(context->count[0] >> (8 * k));
    length[4 + k] = static_cast<uint8_t>(context->count[1] >> (8 * k));
  }
  // 0x80, then zeros up to 56 bytes modulo 64, then the 64-bit bit length.
  static const uint8_t kPadding[64] = {0x80};
  const size_t index = (context->count[0] >> 3) & 0x3f;
  // At least one byte is always added, as the 0x80 marker is mandatory: index 55 gives 1, index 56
  // gives 64.
  const size_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(context, kPadding, padLen);
  // These 8 bytes complete the block, so Update compresses it and state is final before it is read
  // below.
  Update(context, length, sizeof(length));
  for (int k = 0; k < 4; ++k) {
    for (int byte = 0; byte < 4; ++byte) {
      digest[4 * k + byte] = static_cast<uint8_t>(context->state[k] >> (8 * byte));
    }
  }
  // The zeroed state is not a valid MD5 start, so reusing the context takes a new Md5Init.
  std::memset(context, 0, sizeof(*context));
}

void Md5Sum(const void* data, size_t len, uint8_t digest[16]) {
  Md5Context context;
  Md5Init(&context);
  Update(&context, static_cast<const uint8_t*>(data), len);
  Md5Final(digest, &context);
}

std::string Md5ToHex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int k = 0; k < 16; ++k) {
    text[2 * k] = kDigits[digest[k] >> 4];
    text[2 * k + 1] = kDigits[digest[k] & 0x0f];
  }
  return text;
}

std::string Md5Hex(const std::string& data) {
  uint8_t digest[16];
  Md5Sum(data.data(), data.size(), digest);
  return Md5ToHex(digest);
}

}  // namespace zq
