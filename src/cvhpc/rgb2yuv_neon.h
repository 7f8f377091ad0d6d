// Fixed-point vector converters from packed 8-bit BGR (and BGRA, RGB, RGBA) to
// the YUV layouts: NV21, NV12, YV12, I420, three separate planes and YUYV.
//
// Conventions shared by every member:
// - Source rows are exactly width x 3 bytes apart (width x 4 for the four-byte
//   inputs of the Q8 members); there is no source stride.
// - A stride or slice height of 0 means the width, respectively the height.
//   The converted width is min(width, stride) and the converted rows are
//   min(height, slice height).
// - Each chroma value comes from one pixel: the top-left pixel of its 2 x 2
//   block (no averaging). Chroma is written only for complete pixel pairs of
//   complete row pairs, so an odd size never writes past the chroma planes a
//   caller sized from the (even) layout. Luma is written for every column.
//   The members working on row pairs leave an odd last row unwritten, except
//   the three-plane members, which convert it with the chroma of the pair
//   above (a closing pair of rows h - 3 and h - 1).
// - Full-range members (suffix _high_precision): Q20 BT.601 full range;
//   bgr2YV12_neon, bgr2I420_neon, bgr2yuv_neon: Q20 video range;
//   bgr2nv21_neon_v2_y_uv: Q14 doubling multiply, full range;
//   bgr2nv_neon and its siblings: Q8 video range.
//
// No member checks its pointers or keeps state; all are reentrant. The members
// that run in parallel write disjoint rows only.
#pragma once

#include <cstdint>

// NV21 (luma, then pairs V, U), rows width apart, VU plane at dst + width x height.
// stride and sliceHeight are ignored. Runs on OpenCV's parallel loop. Returns true.
bool bgr2nv21_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight);

// NV12 (pairs U, V), luma and UV rows stride apart, UV plane at dst + stride x sliceHeight.
// Runs on OpenCV's parallel loop. Returns false (no caller reads the result).
bool bgr2nv12_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight);

// NV12 with the UV plane given separately; luma and UV rows stride apart.
bool bgr2nv12_neon_high_precision_y_uv(const uint8_t* src, int width, int height, uint8_t* y,
                                       uint8_t* uv, int stride, int sliceHeight);

// YV12: luma rows stride apart; V plane at dst + size, U plane at dst + size + size / 4
// (size = stride x sliceHeight); chroma row k at (stride x k) / 2. Returns false.
bool bgr2YV12_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight);

// I420: as YV12 with the U and V planes exchanged. Returns false.
bool bgr2I420_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight);

// Three planes: luma rows stride apart, chroma rows stride / 2 apart. Returns false.
bool bgr2yuv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* u,
                                 uint8_t* v, int stride, int sliceHeight);

// YUYV (Y0 U Y1 V per pixel pair), rows 2 x stride bytes apart; every row carries its
// chroma, taken from the even pixel of each pair. Returns false.
bool bgr2yuyv_neon_high_precision(const uint8_t* src, int width, int height, uint8_t* dst,
                                  int stride, int sliceHeight);

// Video-range YV12 / I420 with size = width x height, rows width apart, chroma row k at
// (width x k) / 2. Row pairs split over the kernel team. Return false.
bool bgr2YV12_neon(const uint8_t* src, int width, int height, uint8_t* dst);
bool bgr2I420_neon(const uint8_t* src, int width, int height, uint8_t* dst);

// Video-range three planes: luma rows width apart, chroma rows width / 2 apart.
bool bgr2yuv_neon(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* u, uint8_t* v);

// NV21 with a separate VU plane, rows stride apart, Q14 doubling-multiply arithmetic.
// Converts nothing below two rows. Row pairs split over the kernel team. Returns true.
bool bgr2nv21_neon_v2_y_uv(const uint8_t* src, int width, int height, uint8_t* y, uint8_t* vu,
                           int stride, int sliceHeight);

// Video-range Q8 NV12 (order 0: U first) or NV21 (order 1: V first) on the calling thread,
// row by row: luma for every pixel (rows width apart), and for each complete 2 x 2 block
// one chroma pair from its top-left pixel, the pairs following each other from
// dst + width x height.
// bgr2nv_neon reads B, G, R; bgra2nv_neon B, G, R, X; rgb2nv_neon R, G, B; rgba2nv_neon
// R, G, B, X (the fourth byte is ignored).
void bgr2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order);
void bgra2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order);
void rgb2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order);
void rgba2nv_neon(uint8_t* dst, const uint8_t* src, int width, int height, int order);
