#include "base/embedded_text.h"

#include <cstring>
#include <vector>

#include "base/descrambler.h"

namespace zq {

std::string DescrambleEmbeddedText(const EmbeddedText& text) {
  if (text.data == nullptr || text.storedSize <= 0 || text.decodedSize <= 0) return std::string();
  // Zero-filled: the descrambler stops at the terminator and writes nothing after it.
  std::vector<uint8_t> plain(static_cast<size_t>(text.decodedSize), 0);
  if (DecryptDataU8(text.data, static_cast<size_t>(text.storedSize), plain.data(), plain.size()) ==
      0) {
    return std::string();
  }
  const char* begin = reinterpret_cast<const char*>(plain.data());
  return std::string(begin, strnlen(begin, plain.size()));
}

}  // namespace zq
