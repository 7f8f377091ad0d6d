// Fixed-point vector converters from YUV layouts to packed 8-bit colour.
//
// Free functions over raw byte pointers; each has its own argument order. All
// sizes are in pixels or bytes, all planes 8-bit. Unless stated otherwise:
// - a stride (distance between luma rows in bytes) or slice height (rows of the
//   luma plane) of 0 means the width, respectively the height;
// - the converted area is min(width, stride) columns by min(height, slice
//   height) rows, processed in row pairs sharing one chroma row;
// - the destination is packed B, G, R (3 bytes a pixel), rows exactly
//   width x 3 bytes apart; the caller allocates it (height x width x 3 bytes)
//   and the converters never allocate image memory;
// - chroma sample k of chroma row i serves pixels 2k, 2k+1 of rows 2i, 2i+1;
// - an odd last column or row and an effective width or height below 2 are
//   left unwritten.
//
// Coefficient sets (U' = U - 128, V' = V - 128):
// - Q14 full range: Y + (29147 U', -5661 U' - 11746 V', 23060 V') / 16384;
// - Q20 video range (BT.601): 1.164 (Y - 16) + ... in 20-bit fixed point;
// - Q8 video range: (298 (Y - 16) + ... + 128) >> 8;
// - Q8 full range: (256 Y + 455 U' ... + 128) >> 8, and an unrounded variant.
// Vector blocks and scalar tails use the documented formulas of each member;
// in the Q14 members a vector-block G may be one below the scalar formula.
//
// Thread-safety: stateless and reentrant; the members that run on the kernel
// team (cvhpc::parallelFor) or cv::parallel_for_ split disjoint destination rows
// over their workers.
#pragma once

// ---- Q14 full range -------------------------------------------------------

// NV21 in one buffer (VU plane at source + stride x slice height). Runs
// nv21_to_bgr_neon_s16; always true.
bool nv21_to_bgr_neon(unsigned char* dst, const unsigned char* src, int width, int height,
                      int stride, int sliceHeight);
// NV21 in one buffer over cv::parallel_for_ (row pairs, OpenCV's stripes).
// Always true.
bool nv21_to_bgr_neon_s16(unsigned char* dst, const unsigned char* src, int width, int height,
                          int stride, int sliceHeight);
// NV21 with the VU plane given separately (its rows stride bytes apart).
bool nv21_to_bgr_neon_s16_y_uv(unsigned char* dst, const unsigned char* y, const unsigned char* vu,
                               int width, int height, int stride, int sliceHeight);
// I420 in one buffer: U at source + stride x slice height, V at
// source + (stride x slice height x 5) / 4, chroma rows stride / 2 apart.
void i420_to_bgr_neon(const unsigned char* src, unsigned char* dst, int width, int height,
                      int stride, int sliceHeight);
// YV12 in one buffer: as I420 with the V plane first.
void yv12_to_bgr_neon(const unsigned char* src, unsigned char* dst, int width, int height,
                      int stride, int sliceHeight);
// Planar with separate pointers, chroma rows stride / 2 apart. A stride or slice
// height of 0 is taken as it is (nothing is converted).
void yuv420_2_bgr_neon(const unsigned char* y, const unsigned char* u, const unsigned char* v,
                       unsigned char* dst, int stride, int sliceHeight, int width, int height);
// Planar with separate pointers, chroma rows stride / 2 apart. Also converts an
// odd last column (with the chroma of the last full pixel pair; a width of 1
// takes chroma sample 0). Always true.
bool yuv_to_bgr_neon_s16(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                         const unsigned char* v, int width, int height, int stride,
                         int sliceHeight);
// As yuv_to_bgr_neon_s16 on the calling thread.
bool yuv_to_bgr_neon_s16_serial(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                                const unsigned char* v, int width, int height, int stride,
                                int sliceHeight);
// Packed YUYV (Y0 U Y1 V), every row by itself. Source rows lie
// 2 x min(width, stride) bytes apart. Always true.
bool yuyv_to_bgr_neon_high_precision(unsigned char* dst, const unsigned char* src, int width,
                                     int height, int stride, int sliceHeight);

// ---- Q20 video range ------------------------------------------------------

// Tightly packed planes (luma rows width apart, chroma rows width / 2 apart)
// over cv::parallel_for_; coarseStripes gives (height / 2) / cv::getNumThreads()
// stripes instead of one stripe a row pair. Always true.
bool yuv_to_bgr(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                const unsigned char* v, int width, int height, bool coarseStripes);
// yuv_to_bgr with a stripe mode: 1 one stripe a row pair, 0 coarse stripes for
// frames of at least 9 rows and 262144 pixels, any other value coarse stripes.
// The two trailing integers are not used (callers pass 0). Always true.
bool yuv_to_bgr_neon(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                     const unsigned char* v, int width, int height, int mode, int reserved0,
                     int reserved1);

// ---- Q8 video range -------------------------------------------------------
// Chroma plane at source + width x height, rows width apart. Sizes are meant to
// be an even height and a width that is a multiple of 8; other sizes convert the
// even part (an odd last column or row stays unwritten).

// NV21 to packed R, G, B. Always true.
bool nv21_to_rgb(unsigned char* dst, const unsigned char* src, int width, int height);
// NV12 to packed R, G, B. Always true.
bool nv12_to_rgb(unsigned char* dst, const unsigned char* src, int width, int height);
// NV21 to packed B, G, R. Always true.
bool nv21_to_bgr(unsigned char* dst, const unsigned char* src, int width, int height);
// NV21 to packed R, G, B on the calling thread in blocks of 8 pixels; the last
// width mod 8 columns stay unwritten. False (nothing written) for a null
// pointer, or a width or height below 2 or odd.
bool nv21_to_rgb_neon(unsigned char* dst, const unsigned char* src, int width, int height);
// As nv21_to_rgb_neon with the VU plane given separately (rows width apart).
bool nv21_to_rgb_neon_y_uv(unsigned char* dst, const unsigned char* y, const unsigned char* vu,
                           int width, int height);

// ---- Q8 full range --------------------------------------------------------

// NV12 in one buffer (UV plane at source + stride x slice height, rows stride
// apart). Converts every pixel of any size from 2 x 2 up: an odd last column
// takes the chroma of the last full pixel pair, an odd last row the chroma row
// of the row pair above it. Answers false, writing nothing, when the effective
// width or height is below 2; true otherwise.
bool nv12_to_bgr_neon_high_precision(unsigned char* dst, const unsigned char* src, int width,
                                     int height, int stride, int sliceHeight);
// As nv12_to_bgr_neon_high_precision with the UV plane given separately (rows
// stride apart).
bool nv12_to_bgr_neon_high_precision_y_uv(unsigned char* dst, const unsigned char* y,
                                          const unsigned char* uv, int width, int height,
                                          int stride, int sliceHeight);
// NV21 in one buffer (chroma rows width apart, row y reads chroma row y / 2) to
// B, G, R, A = 255, rows width x 4 apart, each row by itself on the calling
// thread; an odd last column takes the chroma of the last full pixel pair.
// A width below 2 converts nothing.
void nv21_to_bgra_neon(const unsigned char* src, unsigned char* dst, int width, int height);
