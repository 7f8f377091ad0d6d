// MD5 message digest (RFC 1321) with a lowercase hexadecimal text form.
//
// Plain functions over a caller-owned context; thread-safe as long as each
// context is used by one thread. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {

struct Md5Context {
  uint32_t state[4];   // chaining words A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // partial block
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const std::string& data);
// One compression step over a 64-byte block.
void Md5Transform(Md5Context* context, const uint8_t block[64]);
// Pads, writes the 16-byte digest and wipes the context.
void Md5Final(uint8_t digest[16], Md5Context* context);

// MD5 of `len` bytes at `data`.
void Md5Sum(const void* data, size_t len, uint8_t digest[16]);
// 32 lowercase hexadecimal characters, high nibble first.
std::string Md5ToHex(const uint8_t digest[16]);
std::string Md5Hex(const std::string& data);

}  // namespace zq
