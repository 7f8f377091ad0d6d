/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters, packing
 * each group into one 24-bit value. The two raw functions work on caller-sized buffers with int
 * lengths; the string wrappers check that the size fits, allocate the buffer and assign the output
 * only after the conversion succeeded.
 */
#include "base/base64.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, -1 for anything outside the alphabet ("=" included).
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64Encode(char* out, const char* in, int len) {
  // Read as unsigned so that bytes from 0x80 up are not sign-extended into the neighbouring bits.
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  int o = 0;
  int i = 0;
  for (; i + 2 < len; i += 3) {
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 0x3f];
    out[o++] = kAlphabet[(v >> 12) & 0x3f];
    out[o++] = kAlphabet[(v >> 6) & 0x3f];
    out[o++] = kAlphabet[v & 0x3f];
  }
  const int rest = len - i;
  if (rest == 1) {
    // One leftover byte fills two characters, the second padded with zero bits: "M" (0x4d) splits
    // into 19 and 16 and gives "TQ==".
    const uint32_t v = uint32_t{src[i]} << 16;
    out[o++] = kAlphabet[(v >> 18) & 0x3f];
    out[o++] = kAlphabet[(v >> 12) & 0x3f];
    out[o++] = '=';
    out[o++] = '=';
  } else if (rest == 2) {
    // Two leftover bytes fill three characters: "Ma" gives 19, 22 and 4, hence "TWE=".
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8);
    out[o++] = kAlphabet[(v >> 18) & 0x3f];
    out[o++] = kAlphabet[(v >> 12) & 0x3f];
    out[o++] = kAlphabet[(v >> 6) & 0x3f];
    out[o++] = '=';
  }
  out[o] = '\0';
  return o;
}

int Base64Decode(char* out, const char* in, int len) {
  if (len == 0) return 0;
  if (len < 4 || len % 4 != 0) return -1;
  int o = 0;
  for (int i = 0; i < len; i += 4) {
    const bool last = i + 4 == len;
    // Only the last group may end in one or two "=".
    int pad = 0;
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    // Padded positions keep the value 0. An "=" anywhere else reaches DecodeChar and is refused.
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = DecodeChar(in[i + k]);
      if (v[k] < 0) return -1;
    }
    const uint32_t bits =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // "TQ==" gives bits 0x4d0000, and with pad 2 just the top byte 0x4d is written.
    out[o++] = static_cast<char>((bits >> 16) & 0xff);
    if (pad < 2) out[o++] = static_cast<char>((bits >> 8) & 0xff);
    if (pad < 1) out[o++] = static_cast<char>(bits & 0xff);
  }
  return o;
}

namespace zq {

bool Base64EncodeString(const std::string& in, std::string* out) {
  // The codec counts in int: the encoded text must fit one.
  if (in.size() > static_cast<size_t>(INT_MAX / 4) * 3 - 3) return false;
  // The largest accepted input, 1610612730 bytes, encodes to 2147483640 characters, so n + 2 and
  // the count with its terminator stay within int.
  const int n = static_cast<int>(in.size());
  std::vector<char> buffer(static_cast<size_t>((n + 2) / 3) * 4 + 1);
  const int written = Base64Encode(buffer.data(), in.data(), n);
  *out = std::string(buffer.data(), static_cast<size_t>(written));
  return true;
}

bool Base64DecodeString(const std::string& in, std::string* out) {
  if (in.size() > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(in.size());
  // The extra room also keeps the buffer non-empty for an empty input.
  std::vector<char> buffer(static_cast<size_t>(n / 4) * 3 + 2);
  const int written = Base64Decode(buffer.data(), in.data(), n);
  if (written < 0) return false;
  *out = std::string(buffer.data(), static_cast<size_t>(written));
  return true;
}

}  // namespace zq
