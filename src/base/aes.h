// AES block cipher (FIPS-197) and AES-128 in CBC mode (NIST SP 800-38A).
//
// Table-driven: the forward and inverse round tables fold the S-boxes with
// (Inv)MixColumns. Bytes are loaded into 32-bit words big-endian. Plain
// functions without global mutable state; thread-safe. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zq {

struct AesKeySchedule {
  uint32_t roundKeys[60];
  int32_t rounds;  // 10, 12 or 14
};

// Encryption key expansion for 128, 192 or 256 key bits; answers the round
// count, or -1 (schedule untouched) for any other key size.
int AesExpandKey(AesKeySchedule* schedule, const uint8_t* key, int keyBits);

// A new schedule for keyBytes * 8 key bits: the cipher's, or the inverse
// cipher's (round keys reversed, InvMixColumns applied to the inner ones).
// Null when the key size is refused or memory is short.
std::unique_ptr<AesKeySchedule> AesNewEncryptSchedule(const uint8_t* key, int keyBytes);
std::unique_ptr<AesKeySchedule> AesNewDecryptSchedule(const uint8_t* key, int keyBytes);

// One cipher / inverse-cipher application; in and out may coincide.
void AesEncryptBlock(const AesKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]);
void AesDecryptBlock(const AesKeySchedule* schedule, const uint8_t in[16], uint8_t out[16]);

// CBC over the len / 16 whole blocks of data, in place, chaining from iv (which
// is not modified); the last len % 16 bytes are left as they are, no padding is
// added or checked. Answer 0, or -1 (data untouched) when no key schedule could
// be made.
int AesCbcEncrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t len);
int AesCbcDecrypt(const uint8_t key[16], const uint8_t iv[16], uint8_t* data, size_t len);

}  // namespace zq
