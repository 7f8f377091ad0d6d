// Row kernels that interleave two sample runs into pairs and split pairs back
// into two runs, for 8-bit samples and for 16-bit samples held in byte
// buffers (P010 chroma). Each kernel has a vector body over blocks of 16
// pairs (8 for 16-bit samples) and a scalar tail with the same effect, so
// any count gives exactly the bytes of the plain loop.
//
// No pointer may be null when the count is positive; the source and
// destination ranges must not overlap. Buffers need no alignment.
//
// Stateless and reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq {
namespace internal {

// dst[2i] = a[i], dst[2i + 1] = b[i] for i < pairs.
void interleavePairs8(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs);
// a[i] = src[2i], b[i] = src[2i + 1] for i < pairs.
void deinterleavePairs8(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs);

// The same with two-byte samples: sample i of a goes to bytes 4i, 4i + 1 of
// dst, sample i of b to bytes 4i + 2, 4i + 3.
void interleavePairs16(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs);
void deinterleavePairs16(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs);

// Plain references of the four kernels (one pair at a time).
void interleavePairs8_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs);
void deinterleavePairs8_C(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs);
void interleavePairs16_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pairs);
void deinterleavePairs16_C(const uint8_t* src, uint8_t* a, uint8_t* b, size_t pairs);

}  // namespace internal
}  // namespace zq
