/*
 * Expands a key into a permutation of 0..255 and XORs data with bytes drawn from it while the
 * permutation keeps changing. The key must be set before the first Rc4Crypt.
 */
#include "base/rc4.h"

#include <utility>

namespace zq {

void Rc4SetKey(Rc4State* state, size_t keyLen, const uint8_t* key) {
  // The schedule takes key[k % keyLen]: an empty key has no byte to take.
  if (keyLen == 0) return;
  state->i = 0;
  state->j = 0;
  for (uint32_t k = 0; k < 256; ++k) state->s[k] = k;
  uint32_t j = 0;
  for (size_t k = 0; k < 256; ++k) {
    j = (j + state->s[k] + key[k % keyLen]) & 0xff;
    std::swap(state->s[k], state->s[j]);
  }
}

void Rc4Crypt(Rc4State* state, size_t len, const uint8_t* in, uint8_t* out) {
  // The mask keeps both indices inside s whatever the state holds.
  uint32_t i = static_cast<uint32_t>(state->i) & 0xff;
  uint32_t j = static_cast<uint32_t>(state->j) & 0xff;
  uint32_t* s = state->s;
  for (size_t k = 0; k < len; ++k) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    std::swap(s[i], s[j]);
    // in[k] is read before out[k] is written, so encrypting in place works.
    out[k] = static_cast<uint8_t>(in[k] ^ s[(s[i] + s[j]) & 0xff]);
  }
  state->i = static_cast<int32_t>(i);
  state->j = static_cast<int32_t>(j);
}

}  // namespace zq
