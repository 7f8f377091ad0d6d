// Scrambler of built-in data: the inverse of zq::DecryptData (base/descrambler.h).
//
// Used by the build-time generator scramble_builtin and by the tests. Header
// only, so that a host build of the generator needs nothing of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {
namespace host {

constexpr size_t kScrambleHeaderSize = 10;

// Stores `text` in the headed, scrambled form: the 10-byte header (form byte 3,
// second byte 0, scramble flag 1), then the body. The body is the text followed
// by 1..16 zero bytes so that its length is 1 modulo 16: the descrambler's tail
// is then the single terminator byte, which stays unscrambled, and every text
// byte lies in a whole block (a scrambled text byte may be 0 there, which the
// tail rule would otherwise read as the end). The descrambled body is the text
// followed by zeros, so the decoded size (stored size - 10) includes the
// terminator. The text must not contain zero bytes.
inline std::vector<uint8_t> ScrambleText(const std::string& text, const uint8_t mask[16]) {
  size_t bodySize = text.size() + 1;
  while (bodySize % 16 != 1) ++bodySize;
  std::vector<uint8_t> stored(kScrambleHeaderSize + bodySize, 0);
  stored[0] = 3;
  stored[1] = 0;
  stored[3] = 1;
  uint8_t* body = stored.data() + kScrambleHeaderSize;
  for (size_t k = 0; k + 1 < bodySize; ++k) {
    const uint8_t plain = k < text.size() ? static_cast<uint8_t>(text[k]) : 0;
    body[k] = static_cast<uint8_t>(plain ^ mask[k % 16]);
  }
  body[bodySize - 1] = 0;  // the terminator, alone in the tail
  return stored;
}

}  // namespace host
}  // namespace zq
