// Base64 (RFC 4648, standard alphabet, "=" padding) over byte buffers.
//
// Plain functions without state; thread-safe. Nothing here logs.
#pragma once

#include <string>

// Writes ((len + 2) / 3) * 4 characters and a terminating zero to `out`, which
// must hold that many plus one; answers the number of characters written.
int Base64Encode(char* out, const char* in, int len);

// Decodes `len` characters of `in` into `out`, which must hold (len / 4) * 3
// bytes; answers the number of bytes written, or -1 for a length that is not a
// multiple of 4 (an empty input answers 0) or a character outside the alphabet.
// One or two "=" at the very end are padding, any other "=" is an error. On -1
// some bytes may already have been written.
int Base64Decode(char* out, const char* in, int len);

namespace zq {

// Encodes the bytes of `in` into *out. Answers false (leaving *out unchanged)
// only for an input too large for the int-sized codec.
bool Base64EncodeString(const std::string& in, std::string* out);

// Decodes `in` into *out; answers false and leaves *out unchanged when the text
// is no valid Base64.
bool Base64DecodeString(const std::string& in, std::string* out);

}  // namespace zq
