/*
 * Turns a stored buffer into its plain bytes. The entry points share one routine, which refuses
 * bad arguments, copies unheaded data and unscrambled bodies as they are, and otherwise XORs the
 * whole blocks first and the tail last. Only the tail is searched for the terminator, so a zero
 * byte in an earlier block is ordinary data.
 */
#include "base/descrambler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/logging.h"
#include "build_settings.h"

namespace zq {
namespace {

constexpr char kTag[] = "decrypt";
constexpr size_t kHeaderSize = 10;
constexpr size_t kBlockSize = 16;

// `byteForm` selects the messages of the byte-buffer entry point.
int Descramble(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool byteForm) {
  // The output may be up to 10 bytes smaller than the input, since a headed input loses its
  // header: for inSize 43 an outSize of 33 passes and 32 is refused.
  if (in == nullptr || inSize == 0 || out == nullptr || outSize + kHeaderSize < inSize) {
    ZQ_LOGE(kTag, "Invalid input, in buf/out buf is null (%d/%d), in / out size(%zu/%zu)",
            in == nullptr ? 1 : 0, out == nullptr ? 1 : 0, inSize, outSize);
    return 0;
  }

  // Byte 1 exists only for inputs of two bytes and more.
  const bool headed = in[0] == 3 || (inSize > 1 && in[1] == 0);
  if (!headed) {
    ZQ_LOGE(kTag, "original data");
    std::memcpy(out, in, std::min(inSize, outSize));
    return 1;
  }

  // A header without body (also a cut-off header) yields nothing; the scramble
  // flag at byte 3 is read only when a body follows it.
  if (inSize <= kHeaderSize) return 1;
  const uint8_t* body = in + kHeaderSize;
  const size_t bodySize = inSize - kHeaderSize;

  if (in[3] == 0) {
    std::memcpy(out, body, std::min(outSize, bodySize));
    return 1;
  }

  const uint8_t* mask = settings::kDescrambleMask;
  // The tail is never empty, so a body that is a multiple of 16 gives up its last whole block: 33
  // bytes split into 32 and 1, 32 bytes into 16 and 16.
  const size_t tail = bodySize % kBlockSize == 0 ? kBlockSize : bodySize % kBlockSize;
  const size_t tailStart = bodySize - tail;
  for (size_t block = 0; block < tailStart; block += kBlockSize) {
    for (size_t k = 0; k < kBlockSize; ++k) {
      out[block + k] = static_cast<uint8_t>(body[block + k] ^ mask[k]);
    }
  }
  for (size_t k = 0; k < tail; ++k) {
    const uint8_t c = body[tailStart + k];
    if (c == 0) {
      ZQ_LOGD(kTag, "(u)array remain, idx: %d, char: %d",
              static_cast<int>(kHeaderSize + tailStart + k), 0);
      return 1;
    }
    out[tailStart + k] = static_cast<uint8_t>(c ^ mask[k]);
  }
  if (byteForm) {
    ZQ_LOGW(kTag, "(u)force add slash zero (out end idx: %d/zero idx: %d)",
            static_cast<int>(tailStart + tail - 1), static_cast<int>(bodySize - 1));
  } else {
    ZQ_LOGW(kTag, "force add slash zero (out end idx: %d/zero idx: %d)",
            static_cast<int>(tailStart + tail - 1), static_cast<int>(bodySize - 1));
  }
  out[bodySize - 1] = 0;
  return 1;
}

}  // namespace

int DecryptData(const char* in, size_t inSize, char* out, size_t outSize) {
  return Descramble(reinterpret_cast<const uint8_t*>(in), inSize, reinterpret_cast<uint8_t*>(out),
                    outSize, false);
}

int DecryptDataU8(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  return Descramble(in, inSize, out, outSize, true);
}

bool DecryptDataInPlace(uint8_t* buf, size_t size) {
  // A null buffer skips the copy, whose range would be invalid, and still gets the usual message
  // and a false answer.
  if (buf == nullptr) return DecryptDataU8(nullptr, size, buf, size) != 0;
  const std::vector<uint8_t> copy(buf, buf + size);
  return DecryptDataU8(copy.data(), size, buf, size) != 0;
}

}  // namespace zq
