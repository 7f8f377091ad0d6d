/*
 * Derives the S-boxes and round tables at compile time, then runs encryption and decryption
 * through one shared round template. A key is first expanded into a schedule; the decryption
 * schedule starts as the encryption one, has its round keys reversed and its inner ones
 * transformed, so each kind of schedule fits only its own block function. The CBC functions build
 * a schedule per call and walk the blocks in order, because each block is combined with the
 * ciphertext before it. The only shared data is the constant table set.
 */
#include "base/aes.h"

#include <cstring>
#include <new>

namespace zq {
namespace {

// ---- Tables, derived at compile time from the field arithmetic of FIPS-197 ----

constexpr uint8_t XTime(uint8_t x) {
  // Doubling in the field: a bit shifted out of the top is folded back as 0x1b, and the cast drops
  // bit 8. For example 0x80 becomes 0x1b, while 0x40 simply becomes 0x80.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    // Shift-and-add multiplication where adding is XOR: a holds the original factor doubled once
    // per bit of b already consumed. With b = 3 the result is a ^ XTime(a).
    if ((b & 1) != 0) product = static_cast<uint8_t>(product ^ a);
    a = XTime(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return product;
}

// Multiplicative inverse in GF(2^8) as x^254 (0 maps to 0).
constexpr uint8_t GfInverse(uint8_t x) {
  uint8_t result = 1;
  uint8_t power = x;
  // Square-and-multiply: 254 is 11111110 in binary, so the first pass only squares and the next
  // seven multiply x^2, x^4 up to x^128 into the result.
  for (int exponent = 254; exponent != 0; exponent >>= 1) {
    if ((exponent & 1) != 0) result = GfMul(result, power);
    power = GfMul(power, power);
  }
  return x == 0 ? 0 : result;
}

constexpr uint8_t RotateByte(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr uint32_t RotateRight(uint32_t x, int n) {
  // Zero needs its own case because shifting a 32-bit value by 32 is undefined; MakeTables passes
  // 0 for row 0.
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
}

struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];  // SubBytes + MixColumns, one table per byte row
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns
};

constexpr AesTables MakeTables() {
  AesTables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t inv = GfInverse(static_cast<uint8_t>(x));
    // The affine step of the S-box. For x = 0 the inverse is 0, so the entry is 0x63.
    const uint8_t s = static_cast<uint8_t>(inv ^ RotateByte(inv, 1) ^ RotateByte(inv, 2) ^
                                           RotateByte(inv, 3) ^ RotateByte(inv, 4) ^ 0x63);
    t.sbox[x] = s;
    // The S-box is a permutation, so this fills every inverse entry. The loop must finish before
    // the next one, which reads invSbox at arbitrary positions.
    t.invSbox[s] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = t.sbox[x];
    const uint8_t si = t.invSbox[x];
    // The column that a byte in row 0 contributes to the mixed state; the other rows contribute
    // the same column rotated down by one byte per row.
    const uint32_t e = Word(GfMul(s, 2), s, s, GfMul(s, 3));
    const uint32_t d = Word(GfMul(si, 14), GfMul(si, 9), GfMul(si, 13), GfMul(si, 11));
    for (int row = 0; row < 4; ++row) {
      t.te[row][x] = RotateRight(e, 8 * row);
      t.td[row][x] = RotateRight(d, 8 * row);
    }
  }
  return t;
}

constexpr AesTables kTables = MakeTables();

inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

inline uint32_t SubWord(uint32_t w) {
  const uint8_t* s = kTables.sbox;
  return Word(s[w >> 24], s[(w >> 16) & 0xff], s[(w >> 8) & 0xff], s[w & 0xff]);
}

// InvMixColumns of one round-key word.
inline uint32_t InvMixWord(uint32_t w) {
  // The td tables apply the inverse S-box themselves, so passing each byte through sbox first
  // cancels that and leaves InvMixColumns alone.
  const uint8_t* s = kTables.sbox;
  return kTables.td[0][s[w >> 24]] ^ kTables.td[1][s[(w >> 16) & 0xff]] ^
         kTables.td[2][s[(w >> 8) & 0xff]] ^ kTables.td[3][s[w & 0xff]];
}

inline void XorBlock(uint8_t* dst, const uint8_t* src) {
  for (int k = 0; k < 16; ++k) dst[k] = static_cast<uint8_t>(dst[k] ^ src[k]);
}

// One cipher run over the block: the rounds with the four tables `t`, the
// last one with the byte box `box`. The byte of row i of state column j comes
// from column (j + kStep * i) % 4: kStep 1 shifts the rows left (encryption),
// 3 right (decryption).
template <int kStep>
void CipherBlock(const AesKeySchedule* schedule, const uint32_t (&t)[4][256],
                 const uint8_t* box, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* rk = schedule->roundKeys;
  uint32_t s[4];
  // The whole input is held in s before anything is stored, which is what lets in and out be the
  // same block.
  for (int j = 0; j < 4; ++j) s[j] = Load(in + 4 * j) ^ rk[j];
  for (int r = 1; r < schedule->rounds; ++r) {
    rk += 4;
    uint32_t next[4];
    for (int j = 0; j < 4; ++j) {
      // For j = 0 the four bytes come from columns 0, 1, 2, 3 with kStep 1, and from 0, 3, 2, 1
      // with kStep 3. Results go to next because every new column still needs the old ones.
      next[j] = t[0][s[j] >> 24] ^ t[1][(s[(j + kStep) & 3] >> 16) & 0xff] ^
                t[2][(s[(j + 2 * kStep) & 3] >> 8) & 0xff] ^ t[3][s[(j + 3 * kStep) & 3] & 0xff] ^
                rk[j];
    }
    for (int j = 0; j < 4; ++j) s[j] = next[j];
  }
  rk += 4;
  // The last round has no column mixing, so it substitutes through the byte box instead of the
  // round tables.
  for (int j = 0; j < 4; ++j) {
    Store(Word(box[s[j] >> 24], box[(s[(j + kStep) & 3] >> 16) & 0xff],
               box[(s[(j + 2 * kStep) & 3] >> 8) & 0xff], box[s[(j + 3 * kStep) & 3] & 0xff]) ^
              rk[j],
          out + 4 * j);
  }
}

}  // namespace

int AesExpandKey(AesKeySchedule* schedule, const uint8_t* key, int keyBits) {
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return -1;
  // Key sizes of 4, 6 or 8 words give 10, 12 or 14 rounds and 44, 52 or 60 schedule words; the
  // largest exactly fills roundKeys.
  const int nk = keyBits / 32;
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  uint32_t* w = schedule->roundKeys;
  for (int k = 0; k < nk; ++k) w[k] = Load(key + 4 * k);
  uint8_t rcon = 1;
  for (int k = nk; k < words; ++k) {
    uint32_t temp = w[k - 1];
    if (k % nk == 0) {
      // Rotates the word left by one byte, substitutes it and XORs the round constant into the top
      // byte.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
      rcon = XTime(rcon);
    } else if (nk > 6 && k % nk == 4) {
      // Reached for 256-bit keys only: an extra substitution halfway through each group of eight
      // words.
      temp = SubWord(temp);
    }
    w[k] = w[k - nk] ^ temp;
  }
  schedule->rounds = rounds;
  return rounds;
}

std::unique_ptr<AesKeySchedule> AesNewEncryptSchedule(const uint8_t* key, int keyBytes) {
  std::unique_ptr<AesKeySchedule> schedule(new (std::nothrow) AesKeySchedule());
  if (!schedule || AesExpandKey(schedule.get(), key, keyBytes * 8) < 0) return nullptr;
  return schedule;
}

std::unique_ptr<AesKeySchedule> AesNewDecryptSchedule(const uint8_t* key, int keyBytes) {
  std::unique_ptr<AesKeySchedule> schedule = AesNewEncryptSchedule(key, keyBytes);
  if (!schedule) return nullptr;
  uint32_t* w = schedule->roundKeys;
  const int rounds = schedule->rounds;
  // Reverse the order of the round keys (groups of four words).
  for (int lo = 0, hi = 4 * rounds; lo < hi; lo += 4, hi -= 4) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t tmp = w[lo + k];
      w[lo + k] = w[hi + k];
      w[hi + k] = tmp;
    }
  }
  // The first and last round keys are left out because the rounds using them have no column
  // mixing. This runs after the reversal, though the same inner range would be covered either way.
  for (int k = 4; k < 4 * rounds; ++k) w[k] = InvMixWord(w[k]);
  return schedule;
}

void AesEncryptBlock(const AesKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  CipherBlock<1>(schedule, kTables.te, kTables.sbox, in, out);
}

void AesDecryptBlock(const AesKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]) {
  CipherBlock<3>(schedule, kTables.td, kTables.invSbox, in, out);
}

int AesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t len) {
  const std::unique_ptr<AesKeySchedule> schedule = AesNewEncryptSchedule(key, 16);
  if (!schedule) return -1;
  const uint8_t* chain = iv;
  for (size_t b = 0; b < len / 16; ++b) {
    uint8_t* block = data + 16 * b;
    XorBlock(block, chain);
    AesEncryptBlock(schedule.get(), block, block);
    // Points at the ciphertext just written in place, so no copy is needed for the next block.
    chain = block;
  }
  return 0;
}

int AesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t len) {
  const std::unique_ptr<AesKeySchedule> schedule = AesNewDecryptSchedule(key, 16);
  if (!schedule) return -1;
  uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (size_t b = 0; b < len / 16; ++b) {
    uint8_t* block = data + 16 * b;
    uint8_t saved[16];
    // Decrypting in place destroys this ciphertext, which the next block still needs as its chain
    // value.
    std::memcpy(saved, block, 16);
    AesDecryptBlock(schedule.get(), block, block);
    XorBlock(block, chain);
    std::memcpy(chain, saved, 16);
  }
  return 0;
}

}  // namespace zq
