// The layout of the YUV 4:2:0 frames the blur engines take: one 8-bit
// single-channel matrix of the luma rows followed by the chroma rows, 3/2 as
// many rows as the luma.
//
// Pure function; thread-safe.
#pragma once

namespace zq {
namespace blur {

// Rows of the luma plane of a frame of `frameRows` rows (the chroma rows
// start there): 2/3 of them, rounded up for odd luma heights.
constexpr int LumaRows(int frameRows) { return (2 * frameRows + 2) / 3; }

}  // namespace blur
}  // namespace zq
