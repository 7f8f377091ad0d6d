// Remap through a floating-point coordinate map with bilinear or Lanczos-4
// interpolation, and the two-dimensional interpolation weight tables it uses.
//
// The tables are built by a static initialiser when the library is loaded and
// are only read afterwards. `remap` is reentrant; `initInterTables` rewrites
// the process-wide tables and must not run while a remap reads them.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace cvhpc {

// 32 sub-positions per axis, 1024 entries per table.
constexpr int kInterTabBits = 5;
constexpr int kInterTabSize = 1 << kInterTabBits;
constexpr int kInterTabSize2 = kInterTabSize * kInterTabSize;
// Fixed-point weights: 32768 is 1.0.
constexpr int kInterRemapCoefBits = 15;
constexpr int kInterRemapCoefScale = 1 << kInterRemapCoefBits;

// Weights of entry f = fx + 32 * fy, row by row (kernel row k1, column k2 at
// k1 * n + k2, n = 2 or 8).
extern int16_t bilinearTableQ15[kInterTabSize2 * 4];
extern float bilinearTableF32[kInterTabSize2 * 4];
extern int16_t lanczos4TableQ15[kInterTabSize2 * 64];
extern float lanczos4TableF32[kInterTabSize2 * 64];

// Rebuilds both tables of `method` (cv::INTER_LINEAR or cv::INTER_LANCZOS4)
// and answers the fixed-point one when `fixedPoint` is true, else the float
// one. Any other method builds nothing and answers null.
const void* initInterTables(int method, bool fixedPoint);

// cv::remap's argument list. Serves a CV_32FC2 map1 with an empty map2 for
// bilinear and Lanczos-4 on 8UC1/8UC2/8UC3 (both), 16UC1 and 32FC1
// (bilinear) and 32FC1 (Lanczos-4). Other interpolations go to cv::remap.
// Map forms or source types not served leave the destination empty.
void remap(cv::InputArray src, cv::OutputArray dst, cv::InputArray map1, cv::InputArray map2,
           int interpolation, int borderMode = cv::BORDER_CONSTANT,
           const cv::Scalar& borderValue = cv::Scalar());

}  // namespace cvhpc
