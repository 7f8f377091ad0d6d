// Small rules shared by the CoC and blur stages of both pipelines: the size
// of the CoC map a CoC stage asks for, the key-frame rules of the CoC stages,
// when a parameter reload makes a new blur engine, and the plane-by-plane
// copy of a YUV 4:2:0 frame behind the blur stages' copyOriFrame.
//
// Stateless free functions, callable from any thread.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engines/engine_records.h"

namespace zq {
namespace internal {

// Size of the CoC map (and of valid_roi_y) for a frame of width x height: the
// blur engines of versions 1 and 2 blur by a map down-sampled by the ratio,
// so those versions with a ratio of at least 1 get (width / ratio) x
// (height / ratio); every other case (the CPU engine) gets the full size.
cv::Size CocMapSize(int width, int height, int blurVersion, int downsampleRatio);

// downsample_ratio of a zq::KRTBokehInitParams; 0 for null or a record of
// another type.
int32_t InitDownsampleRatio(const RTBokehInitParams* params);

// Dual-camera rule: a new depth map, or with smallFrame at most 9 every
// (smallFrame + 1)-th frame (a divisor of 0 lets only frame 0 through) and
// every frame below startFrame.
bool DualCocKeyFrame(bool dispUpdate, int frame, int startFrame, int smallFrame);
// Single-camera rule: a new depth map, or smallFrame below 10.
bool SingleCocKeyFrame(bool dispUpdate, int smallFrame);

// What the installed blur engine was made for: its blur version, the stored
// and the real size of the main frame and the CoC map's down-sampling ratio
// (an empty size or a ratio of 0: not known yet).
struct BlurEngineKey {
  int version = 0;
  cv::Size stored;
  cv::Size real;
  int downsampleRatio = 0;
};

// Whether a reload with `next` must replace the engine made for `*installed`:
// another version, or another frame size or ratio once both are known (an
// engine keeps the buffers and the set-up of the frames it has blurred).
// Updates `*installed` to `next` (sizes and ratio only where `next` knows
// them).
bool TakeBlurEngineKey(BlurEngineKey* installed, const BlurEngineKey& next);

// Copies the YUV 4:2:0 frame `src` (luma of srcStored, then its chroma, in
// one 8-bit single-channel matrix) into `dst` (the same layout with
// dstStored): the whole buffer when the stored sizes are equal, else the luma
// region of the real size and the chroma of the real size of NV12, NV21 (one
// interleaved plane) or I420, YV12 (two planes). Other types copy the luma
// only and log "copy ori frame error! unsupport input format!" under `tag`.
// Regions are clipped to both matrices; nothing is ever read or written
// outside them.
void CopyYuv420Frame(const cv::Mat& src, cv::Mat& dst, const cv::Size& srcStored,
                     const cv::Size& real, const cv::Size& dstStored, const cv::Size& dstReal,
                     int imageType, const char* tag);

}  // namespace internal
}  // namespace zq
