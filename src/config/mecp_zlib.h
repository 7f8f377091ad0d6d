// zlib inflation of the packed configuration body, and its companion
// compressor (used by tests and tools, not by the decoder).
//
// Plain functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq {
namespace mecp {

// Largest inflated body the decoder accepts.
constexpr uint32_t kMaxInflatedSize = 64u << 20;
// deflate cannot expand more than about 1032:1; a declared length above this
// ratio to the stored stream cannot be genuine.
constexpr uint64_t kMaxInflateRatio = 1032;

// Inflates the zlib stream into *out, resized to `expected` bytes (new bytes
// zero). A declared length above kMaxInflatedSize or above kMaxInflateRatio
// times srcLen is refused before anything is allocated. True for Z_OK; out
// keeps `expected` bytes even when zlib wrote fewer.
bool MecpZlibUncompress(const uint8_t* src, size_t srcLen, std::vector<char>* out,
                        uint32_t expected);

// Compresses `len` bytes with zlib's compress and appends them to *out; true
// for Z_OK.
bool MecpZlibCompress(const uint8_t* src, size_t len, std::vector<char>* out);

}  // namespace mecp
}  // namespace zq
