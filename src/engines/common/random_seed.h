// Seeds of the engines' pseudo-random generators (the Mersenne Twister of
// the motion RANSAC and of the Poisson-disc sample pattern): one 32-bit value
// read from the system random device "/dev/urandom".
//
// Stateless; callable from any thread.
#pragma once

#include <cstdint>

namespace zq {

// One 32-bit value of the random device. Should the device be unusable (it
// throws), the monotonic clock stands in, so a caller always gets a seed.
uint32_t RandomDeviceSeed();

}  // namespace zq
