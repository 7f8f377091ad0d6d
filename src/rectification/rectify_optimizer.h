// The rectification optimiser: once per frame it refits the model by which the
// auxiliary view is rectified onto the rows of the main view,
//
//   rectify_aux_ = turn_ x opt_camera_main_ x opt_rotation_^-1 x opt_camera_aux_^-1,
//
// over the focal length f (both axes), the principal point (cx, cy) of
// opt_camera_main_ and the main-to-auxiliary rotation, so that the matched
// inlier points of the feature step share their rows. It records the mean
// vertical error and the robust disparity range and finally shifts the
// rectified views horizontally (ShiftDisparity).
//
// OptimizeRectify is the driver; OptimizeRectifyQuick (intrinsic pass, wide
// pass) and OptimizeRectifySearch (intrinsic pass, then principal-point ranges
// widened stage by stage until the error comes within 0.025 px of the wide
// pass) are its two schedules. RunRectifyPass is one bounded solve with its
// residual function RectifyResidual and evaluation EvaluateRectifyPair.
//
// Ownership: the pair handed in is the caller's copy. Before it writes, the
// driver gives every matrix of that copy data of its own (deep copies), so no
// write ever reaches a record that shared matrix buffers with it (the engine's
// pair in zq::CameraInfo): a rejected run leaves the engine's pair as it was.
// The schedules, the passes and the shift, called on their own, assign new
// matrices to what they change and never write into a matrix's buffer. The
// data record is only read. Threading: runs on the caller's thread; the
// zq::Optimizer is used by that thread only. Log tag "dc_rectification".
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "calibration/rectify_params.h"
#include "rectification/camera_pair_params.h"
#include "rectification/rectify_optimize_data.h"
#include "solver/solve_error_record.h"

namespace zq {

class Optimizer;

// Range vectors of a pass: relative ranges of f, cx, cy (fractions of the
// start value) and absolute ranges of the three rotation-vector components
// (radians). A range of 0 fixes the parameter.
constexpr int kRectifyRangeSize = 6;
using RectifyRange = double[kRectifyRangeSize];

// The schedules.
extern const RectifyRange kIntrinsicPassRange;  // 0.2, 0.01, 0.01, 0, 0, 0
extern const RectifyRange kWidePassRange;       // 0.1, 0.15, 0.15, 0.1, 0.1, 0.1
extern const RectifyRange kRotationPassRange;   // 0, 0, 0, 0.1, 0.1, 0.1
// Stages 1 .. kSearchStages of the extended search: 0.1, 0.02 i, 0.03 i, 0.1 x 3.
constexpr int kSearchStages = 8;
void SearchStageRange(int stage, double range[kRectifyRangeSize]);
// The search stops at the first stage whose error lies less than this above
// the wide pass's error.
constexpr float kSearchStopMargin = 0.025f;
// (error - reference) < kSearchStopMargin, in single precision; a NaN
// difference does not stop the search.
bool SearchStageStops(float error, float reference);

// --- Driver and schedules (rectify_optimizer.cpp) ---------------------------

// Skips (returns 0, epipolar_error_ = RECT_ERROR + 0.01, nothing else
// changed) when calib_camera_main_(0,0) is below 10.0 or not finite. Else
// resets the optimised set (opt_camera_main_ from calib_camera_main_,
// opt_camera_aux_ from calib_camera_aux_, opt_rotation_ from rotation_,
// rectify_main_ from init_turn_aux_, rectify_aux_ from init_calib_) and runs,
// by RECT_RECTIFY_MODE: 0 the extended search when after_sales_ is 0, else
// the quick sequence; 1 the quick sequence; any other mode nothing (the
// error keeps its value). Returns 1. A run that ends with a non-finite
// epipolar_error_ is rejected: the pair is put back as it was handed in, with
// epipolar_error_ = RECT_ERROR + 0.01, and the result is 0.
int OptimizeRectify(const std::shared_ptr<Optimizer>& optimizer, const RectifyOptimizeData& data,
                    const RectifyParams& params, CameraPairParams& pair);

// Correction mode 0: epipolar_error_ = RECT_ERROR - 0.01. Else the intrinsic
// and the wide pass, RefineMinDisparity when RECT_TEXTURE_MODE is 1, and
// ShiftDisparity with the plain rule. Returns 1.
int OptimizeRectifyQuick(const std::shared_ptr<Optimizer>& optimizer,
                         const RectifyOptimizeData& data, const RectifyParams& params,
                         CameraPairParams& pair);

// Correction mode 3: the rotation pass and the plain shift. Mode 0:
// epipolar_error_ = RECT_ERROR - 0.01. Else: the intrinsic pass; the wide pass
// on a trial copy gives the reference error E (the pair keeps the intrinsic
// result and carries E); stages 1 .. 8 each start from the pair and stop as
// soon as (error - E) < kSearchStopMargin; the last stage's result becomes
// the pair; RefineMinDisparity when RECT_TEXTURE_MODE is 1; ShiftDisparity,
// near rule when the correction mode is 1. Returns 1. `stages` (optional)
// receives the number of stages run.
int OptimizeRectifySearch(const std::shared_ptr<Optimizer>& optimizer,
                          const RectifyOptimizeData& data, const RectifyParams& params,
                          CameraPairParams& pair, int* stages = nullptr);

// Gives every matrix of `pair` a deep copy of its data.
void DetachCameraPair(CameraPairParams& pair);

// --- One pass (rectify_pass.cpp) --------------------------------------------

// Fits f, cx, cy and the rotation vector of opt_rotation_ within `range`
// around their current values to data.points_main_ / data.points_aux_ (N x 3
// CV_64F: x, y, id), writes opt_camera_main_ = K(f, cx, cy), opt_rotation_ and
// rectify_aux_ (CV_32F, new matrices) and evaluates. A failed solve still
// writes its result (logged at debug severity). Returns 1.
int RunRectifyPass(const std::shared_ptr<Optimizer>& optimizer, const RectifyOptimizeData& data,
                   const double range[kRectifyRangeSize], CameraPairParams& pair);

// Residual function of the pass (zq::ResidualCallback). user1 / user2: lower
// and upper bounds; user3: int[5] {model, m, n, vertical count, offset of M in
// c}; user4: the constants c (fa, cxa, cya, then turn_ row by row, 12
// doubles; horizontal residual j reads its point index at c[3 + j],
// truncated, and is 0 when that names none of the vertical count); user5 /
// user6: main / aux points, N x 3 doubles. Models: 1 M K(x0..2) R(c3..5)^-1
// Ka^-1, 2 diag(x0, x0, 1) [1 0 x1; 0 1 x2] N(c9..17), 3 M K(x0..2)
// R(x3..5)^-1 Ka^-1, any other the identity.
void RectifyResidual(int* m, int* n, double* x, double* fvec, int* iflag, SolveErrorRecord* record,
                     void* user1, void* user2, void* user3, void* user4, void* user5, void* user6,
                     void* user7);

// Maps `auxPoints` through rectify_aux_ and writes epipolar_error_ (mean
// |dy|), min_disparity_ (mean of the 2nd .. 5th smallest dx) and
// max_disparity_ (mean of the 3rd and 2nd largest dx), dx = main x - aux x.
// `index` (optional) receives the ascending sort order of dx (N x 1 CV_32S).
// With fewer than five pairs the disparity range is left as it was; a set of
// no pairs leaves the error as well.
void EvaluateRectifyPair(CameraPairParams& pair, const cv::Mat& mainPoints,
                         const cv::Mat& auxPoints, cv::Mat* index = nullptr);

// --- Disparity range (rectify_disparity.cpp) --------------------------------

// Lowers min_disparity_ when the textured dense-flow matches of the frame
// (data.warp_params_) show smaller disparities than the inliers: to their
// robust minimum m when A / (min - m) >= 240 (A = |focal_length_ x
// baseline_|), by A / 480 when the ratio is between 0 and 240. Needs at least
// three matches; changes nothing else.
void RefineMinDisparity(const RectifyOptimizeData& data, CameraPairParams& pair);

// Shifts both rectified views horizontally by s (added to row 0 of
// opt_camera_main_ and rectify_aux_ through [1 0 s; 0 1 0; 0 0 1]) and the
// disparity range by -s. Plain rule: s = min_disparity_ - 0.25. Near rule
// (min_disparity_ > 0 only): s = 0, or nd (0.3185 - 0.0028 nd) - 1 with nd =
// near_disparity_ when min_disparity_ > nd / 4.
void ShiftDisparity(CameraPairParams& pair, bool nearRule);

}  // namespace zq
