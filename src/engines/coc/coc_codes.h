// Result codes of the CoC engine and of the depth carry-forward behind it.
// The input codes (11xx) are returned by the CoC engine's Run; the codes of
// the feature tracking, the depth transfer and the motion RANSAC (13xx) stay
// inside the CoC calculator, which then keeps its previous depth.
#pragma once

namespace zq {
namespace coc {

constexpr int kOk = 0;
// CoC calculator input checks.
constexpr int kDepthEmpty = 1103;    // depth map empty
constexpr int kDepthType = 1104;     // depth map not 8-bit single channel
constexpr int kFocusOutside = 1113;  // focus point outside the depth map
constexpr int kCocMapEmpty = 1114;   // output CoC map empty (or no output size)
constexpr int kRecordType = 1115;    // a record of the wrong type (engine shell)
// Depth carry-forward.
constexpr int kImageEmpty = 1302;     // an input image (or the camera matrix) is empty
constexpr int kImageMismatch = 1303;  // sizes differ, or an image or the camera matrix is malformed
constexpr int kTooFewFeatures = 1305;  // too few features or 3-D points
constexpr int kTrackingFailed = 1306;  // tracking lost points, no usable pairs, no homography
constexpr int kNoMotionModel = 1307;   // the motion RANSAC found no model
constexpr int kMotionTooLarge = 1308;  // feature homography empty or its shift too large
constexpr int kNoCarryForward = 1309;  // carry-forward off (only logged)

}  // namespace coc
}  // namespace zq
