// Descrambler of the data the library carries inside itself (built-in
// configuration documents, OpenCL program texts).
//
// A stored buffer is either unheaded (the data itself, passed through) or
// headed: 10 header bytes (byte 0 == 3 or byte 1 == 0 marks the form; byte 3
// non-zero means the body is scrambled), then the body. A scrambled body is
// XORed with the 16-byte mask of the build settings, byte k with mask[k % 16];
// its last 1..16 bytes (the tail) end at the first stored zero byte, the
// terminator, which is never scrambled. A tail without zero gets its last
// byte replaced by a terminator.
//
// Plain functions; thread-safe. Messages go to the log under the tag "decrypt".
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

// Answers 1 when the output was produced, 0 for invalid arguments (null
// buffers, inSize 0, or outSize + 10 < inSize), which leave `out` untouched.
// The output buffer should be zero-filled: the descrambler stops at the
// terminator and writes nothing after it.
int DecryptData(const char* in, size_t inSize, char* out, size_t outSize);
int DecryptDataU8(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

// Descrambles `buf` into itself (through a copy), with an output size of `size`.
bool DecryptDataInPlace(uint8_t* buf, size_t size);

}  // namespace zq
