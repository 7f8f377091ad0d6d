/*
 * Wraps zlib's one-shot calls for byte vectors. Inflation replaces the output with a buffer of the
 * declared size, while compression appends to what the output already holds; both turn a failed
 * allocation into false.
 */
#include "config/mecp_zlib.h"

#include <zlib.h>

#include <new>

#include "base/logging.h"

namespace zq {
namespace mecp {
namespace {

constexpr char kTag[] = "MecpZlib";

}  // namespace

bool MecpZlibUncompress(const uint8_t* src, size_t srcLen, std::vector<char>* out,
                        uint32_t expected) {
  if (out == nullptr || (src == nullptr && srcLen > 0)) return false;
  // Checked before the resize, so a bogus length costs no memory. For example, 100 stored bytes
  // allow at most 103200 inflated ones, and an empty stream allows only 0.
  if (expected > kMaxInflatedSize || static_cast<uint64_t>(expected) > srcLen * kMaxInflateRatio) {
    ZQ_LOGE(kTag, "uncompress refused: inflated length %u out of bounds for %zu stored bytes",
            expected, srcLen);
    return false;
  }
  try {
    out->resize(expected);
  } catch (const std::bad_alloc&) {
    ZQ_LOGV(kTag, "uncompress ret: %d", Z_MEM_ERROR);
    return false;
  }
  // In and out value: zlib takes it as the room available and overwrites it with the count
  // written.
  uLongf destLen = expected;
  const int ret =
      uncompress(reinterpret_cast<Bytef*>(out->data()), &destLen, src, static_cast<uLong>(srcLen));
  ZQ_LOGV(kTag, "uncompress ret: %d", ret);
  return ret == Z_OK;
}

bool MecpZlibCompress(const uint8_t* src, size_t len, std::vector<char>* out) {
  if (out == nullptr || (src == nullptr && len > 0)) return false;
  try {
    uLongf capacity = compressBound(static_cast<uLong>(len));
    std::vector<char> packed(capacity);
    const int ret =
        compress(reinterpret_cast<Bytef*>(packed.data()), &capacity, src, static_cast<uLong>(len));
    ZQ_LOGV(kTag, "compress ret: %d", ret);
    if (ret != Z_OK) return false;
    // compress has lowered capacity from the worst-case bound to the real packed length, so only
    // that part is appended.
    out->insert(out->end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(capacity));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace mecp
}  // namespace zq
