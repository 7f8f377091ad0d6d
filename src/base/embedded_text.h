// Text files carried inside the library: configuration documents, OpenCL
// program texts (.cl) and shaders (.glsl). Each is kept as a readable file in
// the source tree and scrambled into a generated source at build time
// (cmake/BuiltinData.cmake, zq_embed_text); the generated source defines one
// constant EmbeddedText descriptor, declared by the header of its user.
//
// Descriptors are constants with static storage; DescrambleEmbeddedText is a
// plain function and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

struct EmbeddedText {
  const char* name;           // the file name the text was made from, e.g. "rt_blur.cl"
  const unsigned char* data;  // stored bytes: the descrambler's 10-byte header and scrambled body
  int32_t storedSize;         // bytes at data
  int32_t decodedSize;        // size of the plain text buffer (storedSize - 10): the text,
                              // then 1..16 zero bytes
  const char* digest;         // MD5 of the plain text, 32 lowercase hex digits
};

// The plain text of `text`, through zq::DecryptDataU8 (base/descrambler.h).
// An empty descriptor (no data or no stored bytes) answers an empty text.
std::string DescrambleEmbeddedText(const EmbeddedText& text);

}  // namespace zq
