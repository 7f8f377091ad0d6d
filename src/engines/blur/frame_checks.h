// The input checks every blur engine makes of a frame before it blurs it, in
// the engines' order: the planes, the region of the luma plane, then, after
// the engine's own test of the CoC map's size, the f-number and the layout.
// Each answers 0 or the blur code of its failure (blur_codes.h) and logs
// under the caller's tag. Also the step timer of the engines' time logs.
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "base/timer.h"

namespace zq {
namespace blur {

// The frame, the CoC map and the output: 8-bit single-channel, the output of
// the frame's size. 0, kFrameEmpty, kCocEmpty or kOutputEmpty.
int CheckPlanes(const cv::Mat& frame, const cv::Mat& coc, const cv::Mat& output);

// The region must be a real part of the frame's luma plane (64-bit sums: no
// overflow for any int rectangle). 0 or kRoiOutside, logged under `tag`.
int CheckLumaRegion(const char* tag, const cv::Mat& frame, const cv::Rect& roi);

// The f-number within [1, 16] (a NaN fails) and a layout the engines take.
// 0, kBadFNumber or kBadLayout.
int CheckFNumberAndLayout(float fNumber, int32_t layout);

// Milliseconds since the timer's start; the timer starts again.
double LapMillis(Timer& t);

}  // namespace blur
}  // namespace zq
