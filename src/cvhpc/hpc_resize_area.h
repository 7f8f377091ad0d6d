// Area (pixel-averaging) reduction of 8-bit images with 16-bit fixed-point
// vector arithmetic.
//
// Every destination pixel is the mean of the source area it covers, partly
// covered source pixels counted by the covered fraction (weights in Q14). The
// vertical pass accumulates whole source rows into one 16-bit row buffer
// holding twice the vertical mean; the horizontal pass sums that buffer over
// each destination column and rounds the Q15 result up to the next integer.
// Destination rows are split over OpenCV's parallel loop.
//
// Free functions without state or logging; reentrant.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

// Shrinks src (8-bit, 1 or 3 channels) to dsize by area averaging.
// - An empty source changes nothing.
// - A non-empty destination of the source's type that does not share the source's
//   data is written in place at its own size (dsize is then ignored); a destination
//   of another type is re-created. Otherwise a new matrix of dsize is made (nothing
//   happens when dsize is not positive).
// - Enlargements in either direction go to cv::resize with INTER_AREA; an unchanged
//   size is a copy.
// - Cases the 16-bit vector path cannot serve exactly go to cv::resize with
//   INTER_AREA: other depths, 2 or 4 channels, sizes above 32767, and ratios whose
//   column sums would not fit in 16 bits (width ratios above about 64).
// flag has no effect. OpenCV errors (allocation, resize) propagate as cv::Exception.
void resizeAreaWithNeon(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, bool flag);

// Horizontal pass of one destination row for 1 and 3 interleaved channels.
// acc: the row accumulator (srcWidth x channels values, twice the vertical mean);
// colTable: per destination column (partial before or -1, run start, run end
// (exclusive), partial after or -1); colWeights: per column the Q14 weights of the
// two partial pixels. The full weight is trunc(dstWidth / srcWidth x 16384 + 0.5).
// The caller guarantees that every run sum fits in 16 bits.
void resizeAreaRowC1WithNeon(const int16_t* acc, uint8_t* dstRow, const int16_t* colTable,
                             const int16_t* colWeights, int dstWidth, int srcWidth);
void resizeAreaRowC3WithNeon(const int16_t* acc, uint8_t* dstRow, const int16_t* colTable,
                             const int16_t* colWeights, int dstWidth, int srcWidth);
