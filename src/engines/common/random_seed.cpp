/*
 * Reads one 32-bit seed from the random device and, if opening or reading it throws, logs the
 * error and uses the clock's low 32 bits.
 */
#include "engines/common/random_seed.h"

#include <chrono>
#include <exception>
#include <random>

#include "base/logging.h"

namespace zq {

uint32_t RandomDeviceSeed() {
  try {
    std::random_device device("/dev/urandom");
    return static_cast<uint32_t>(device());
  } catch (const std::exception& e) {
    ZQ_LOGE("", "random device unusable (%s), seeding from the clock.", e.what());
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() &
                                 0xFFFFFFFFu);
  }
}

}  // namespace zq
