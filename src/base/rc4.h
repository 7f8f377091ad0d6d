// RC4 stream cipher (the published key schedule and keystream generator).
//
// The state is owned by the caller, one state per keystream; thread-safe as
// long as each state is used by one thread. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {

struct Rc4State {
  int32_t i;
  int32_t j;
  uint32_t s[256];  // the permutation, one value 0..255 per word
};

// Key schedule with the key bytes taken cyclically. An empty key (keyLen 0)
// leaves the state untouched.
void Rc4SetKey(Rc4State* state, size_t keyLen, const uint8_t* key);

// out[k] = in[k] XOR the next keystream byte; in and out may be the same
// buffer. Consecutive calls continue one keystream.
void Rc4Crypt(Rc4State* state, size_t len, const uint8_t* in, uint8_t* out);

}  // namespace zq
