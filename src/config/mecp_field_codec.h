// Field encodings of the entries of a packed configuration buffer: plain,
// Base64, RC4 and AES-128-CBC under the keys of the build settings.
//
// Plain functions; thread-safe (every call keys a fresh cipher state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq {
namespace mecp {

// The entry text of `len` data bytes under the field encoding *encoding
// (MecpFieldEncoding). False for an unknown encoding (text unchanged), an
// undecodable Base64 field, or a failed AES key schedule.
bool DecodeField(const uint16_t* encoding, const char* data, size_t len, std::string* text);

// RC4 with the decoder's key, keystream started fresh; always true. RC4 is its
// own inverse, so this also enciphers.
bool DecipherRc4Field(char* out, const char* in, size_t len);

// AES-128-CBC with the decoder's key and IV over the floor(len / 16) whole
// blocks; the last len % 16 bytes are copied unchanged, no padding is removed
// or added. True when the cipher ran.
bool DecryptAesField(char* out, const char* in, size_t len);
bool EncryptAesField(char* out, const char* in, size_t len);

}  // namespace mecp
}  // namespace zq
