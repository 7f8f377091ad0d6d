// The rectification optimiser's driver and its two schedules.

#include "rectification/rectify_optimizer.h"

#include <cmath>

#include "mapper/mapper.h"
#include "solver/optimizer.h"

namespace zq {

const RectifyRange kIntrinsicPassRange = {0.2, 0.01, 0.01, 0.0, 0.0, 0.0};
const RectifyRange kWidePassRange = {0.1, 0.15, 0.15, 0.1, 0.1, 0.1};
const RectifyRange kRotationPassRange = {0.0, 0.0, 0.0, 0.1, 0.1, 0.1};

void SearchStageRange(int stage, double range[kRectifyRangeSize]) {
  range[0] = 0.1;
  range[1] = 0.02 * stage;
  range[2] = 0.03 * stage;
  range[3] = 0.1;
  range[4] = 0.1;
  range[5] = 0.1;
}

bool SearchStageStops(float error, float reference) {
  const float gap = error - reference;
  return gap < kSearchStopMargin;
}

void DetachCameraPair(CameraPairParams& pair) {
  cv::Mat* const mats[] = {
      &pair.camera_main_,    &pair.camera_aux_,   &pair.calib_camera_main_, &pair.calib_camera_aux_,
      &pair.dist_main_,      &pair.dist_aux_,     &pair.rotation_,          &pair.translation_,
      &pair.turn_,           &pair.turn_scale_,   &pair.map_scale_,         &pair.init_turn_main_,
      &pair.init_turn_aux_,  &pair.init_uncalib_, &pair.init_calib_,        &pair.opt_camera_main_,
      &pair.opt_camera_aux_, &pair.opt_rotation_, &pair.rectify_main_,      &pair.rectify_aux_};
  for (cv::Mat* m : mats) *m = m->clone();
}

namespace {

// Correction switched off: an error just below the limit lets the rectification
// step accept the start set.
void MarkCorrectionOff(const RectifyParams& params, CameraPairParams& pair) {
  pair.epipolar_error_ = params.RECT_ERROR - 0.01f;
}

float SkipMarker(const RectifyParams& params) { return params.RECT_ERROR + 0.01f; }

}  // namespace

int OptimizeRectifyQuick(const std::shared_ptr<Optimizer>& optimizer,
                         const RectifyOptimizeData& data, const RectifyParams& params,
                         CameraPairParams& pair) {
  if (params.RECT_CORRECTION_MODE == 0) {
    MarkCorrectionOff(params, pair);
    return 1;
  }
  RunRectifyPass(optimizer, data, kIntrinsicPassRange, pair);
  RunRectifyPass(optimizer, data, kWidePassRange, pair);
  if (params.RECT_TEXTURE_MODE == 1) RefineMinDisparity(data, pair);
  ShiftDisparity(pair, false);
  return 1;
}

int OptimizeRectifySearch(const std::shared_ptr<Optimizer>& optimizer,
                          const RectifyOptimizeData& data, const RectifyParams& params,
                          CameraPairParams& pair, int* stages) {
  if (stages != nullptr) *stages = 0;
  if (params.RECT_CORRECTION_MODE == 3) {
    RunRectifyPass(optimizer, data, kRotationPassRange, pair);
    ShiftDisparity(pair, false);
    return 1;
  }
  if (params.RECT_CORRECTION_MODE == 0) {
    MarkCorrectionOff(params, pair);
    return 1;
  }
  RunRectifyPass(optimizer, data, kIntrinsicPassRange, pair);
  {
    // Every pass gives the matrices it writes new buffers, so the trial may
    // share the pair's until then.
    CameraPairParams trial;
    trial = pair;
    RunRectifyPass(optimizer, data, kWidePassRange, trial);
    const float reference = trial.epipolar_error_;
    pair.epipolar_error_ = reference;
    for (int i = 1; i <= kSearchStages; ++i) {
      trial = pair;
      double range[kRectifyRangeSize];
      SearchStageRange(i, range);
      RunRectifyPass(optimizer, data, range, trial);
      if (stages != nullptr) *stages = i;
      if (SearchStageStops(trial.epipolar_error_, reference)) break;
    }
    pair = trial;
  }
  if (params.RECT_TEXTURE_MODE == 1) RefineMinDisparity(data, pair);
  ShiftDisparity(pair, params.RECT_CORRECTION_MODE == 1);
  return 1;
}

int OptimizeRectify(const std::shared_ptr<Optimizer>& optimizer, const RectifyOptimizeData& data,
                    const RectifyParams& params, CameraPairParams& pair) {
  // A focal length below 10 px, or one that is not a number at all, gives no
  // usable model to start from.
  const cv::Mat& km = pair.calib_camera_main_;
  double f0 = 0.0;
  if (km.rows >= 1 && km.cols >= 1 && km.channels() == 1 &&
      (km.depth() == CV_32F || km.depth() == CV_64F)) {
    f0 = km.depth() == CV_32F ? km.at<float>(0, 0) : km.at<double>(0, 0);
  }
  if (!std::isfinite(f0) || f0 < 10.0) {
    pair.epipolar_error_ = SkipMarker(params);
    return 0;
  }

  // The pair as handed in: its buffers are never written below, so a rejected
  // run can go back to it.
  const CameraPairParams entry = pair;
  DetachCameraPair(pair);
  // The optimised set starts from 32-bit float copies of the start set.
  pair.opt_camera_main_ = Mapper::ConvertType(pair.calib_camera_main_, CV_32F);
  pair.opt_camera_aux_ = Mapper::ConvertType(pair.calib_camera_aux_, CV_32F);
  pair.opt_rotation_ = Mapper::ConvertType(pair.rotation_, CV_32F);
  pair.rectify_main_ = Mapper::ConvertType(pair.init_turn_aux_, CV_32F);
  pair.rectify_aux_ = Mapper::ConvertType(pair.init_calib_, CV_32F);

  if (params.RECT_RECTIFY_MODE == 0) {
    if (pair.after_sales_ == 0) {
      OptimizeRectifySearch(optimizer, data, params, pair);
    } else {
      OptimizeRectifyQuick(optimizer, data, params, pair);
    }
  } else if (params.RECT_RECTIFY_MODE == 1) {
    OptimizeRectifyQuick(optimizer, data, params, pair);
  }

  if (!std::isfinite(pair.epipolar_error_)) {
    pair = entry;
    pair.epipolar_error_ = SkipMarker(params);
    return 0;
  }
  return 1;
}

}  // namespace zq
