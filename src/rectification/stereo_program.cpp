/*
 * Folds up to seven leading digest digits, highest first, into one integer; seven hex digits take
 * 28 bits, so int32_t cannot overflow.
 */
#include "rectification/stereo_program.h"

namespace zq {

int32_t StereoProgramVersion() {
  const char* digest = internal::kStereoProgramText.digest;
  int32_t version = 0;
  for (int i = 0; i < 7 && digest != nullptr && digest[i] != '\0'; ++i) {
    const char c = digest[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0);
    version = version * 16 + v;
  }
  return version;
}

}  // namespace zq
