// zq::RectifyJacobianManager: the rectification manager behind
// zq::IRectificationManager. It owns the engine state (zq::CameraInfo), the
// OpenCL warp of the image step and the correction coefficients of both
// cameras; `init` takes the configuration, `run` checks the input and the
// settings, sets up the camera pair, prepares the warped grey views and
// builds the remap tables of both views.
//
// Steps of a run: the input check (rectify_jacobian_manager.cpp), the image
// step (rectify_image_step.cpp: both views to grey, warped into the
// rectified frame by table remap, CPU warp or OpenCL warp, with the warp
// homographies, into the output's warp record), the feature step
// (rectify_feature_step.cpp: matched points between the warped views,
// filtered by RANSAC and the rotation model, with the online estimate of the
// auxiliary distortion), then the rectification step (rectify_v2_step.cpp:
// the rectification optimiser on a copy of the camera pair, whose result the
// output stage accepts against RECT_ERROR, stores in the engine and turns
// into the output record and the remap tables).
//
// Result codes of run: 0 success, 5 main view, 6 auxiliary view, 7 rectify
// mode, 8 correction mode, 9 engine, 10 calibration of initial numbers, 11
// focal lengths, 12 baseline, 13 dense matching found nothing, 14 and 15 too
// few RANSAC inliers, 17 error above RECT_ERROR with the output maps off (or
// not finite), 18 no output record, 19 inconsistent sizes.
//
// Ownership: the warp object (shared pointer, made by the first OpenCL-mode
// run) holds one user of the process-wide GPU device until the manager is
// destroyed.
//
// Thread-safety: none. One thread (the depth stage's) calls init and run,
// one call at a time. The remap tables are built on a team of two threads.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "rectification/camera_info.h"
#include "rectification/camera_pair_params.h"
#include "rectification/i_rectification_manager.h"
#include "rectification/warp_image_with_coff.h"

namespace zq {

class RectifyJacobianManager : public IRectificationManager {
 public:
  static constexpr int kMainImageError = 5;
  static constexpr int kAuxImageError = 6;
  static constexpr int kDenseFeatureError = 13;
  static constexpr int kRansacError = 14;
  static constexpr int kRotationRansacError = 15;
  static constexpr int kRectifyError = 17;
  static constexpr int kNoOutputError = 18;

  RectifyJacobianManager();
  ~RectifyJacobianManager() override;
  RectifyJacobianManager(const RectifyJacobianManager&) = delete;
  RectifyJacobianManager& operator=(const RectifyJacobianManager&) = delete;

  // Takes the configuration into the engine state and zeroes both
  // coefficient vectors. Returns 0.
  int init(const RectifyConfig* config) override;
  int run(const RectifyInputImages* input, const RectifyRunParams* params,
          RectifyOutputParams* output) override;

  // Stopwatch slots: 0 times init and the steps of run, 1 the inner phases.
  void StartTimer(int slot);
  // Milliseconds since the slot's start; the stop becomes the new start.
  double LapTimer(int slot);

  // The feature step (rectify_feature_step.cpp): matches points between the
  // warped grey views of the output's warp record (dense flow, densified by
  // tracked corners when the inliers are few or badly spread), filters them by
  // RANSAC, maps them back into the pair's camera coordinates, estimates the
  // auxiliary distortion when the calibration carries none (coefficient
  // vectors of the manager and of the warp record) and filters the pairs by
  // the rotation-homography model. 0 with points_main_ / points_aux_ set; 13
  // the dense matching found bad input or no points, 14 fewer than 9 RANSAC
  // inliers, 15 the rotation model kept fewer than 9 pairs. Called by run
  // after the image step.
  int detectFeatures(RectifyOutputParams* output);
  // The rectification step (rectify_v2_step.cpp): the rectification
  // optimiser refines a copy of the engine's pair on the output's points;
  // the result goes through finishRectification. 0, or 17 when it is
  // rejected (the engine's pair, the coefficients and the output record stay
  // as they were). Called by run after the feature step.
  int rectifyV2(const RectifyInputImages* input, RectifyOutputParams* output);
  // The error test of the rectification step: a finite error at most
  // RECT_ERROR, or any finite error while the output maps are on
  // (RECT_OUTPUT_MAPS rounded halves away from zero not 0).
  static bool AcceptsRectification(const RectifyParams& settings, float error);

  const CameraInfo& cameraInfo() const { return camera_info_; }
  const cv::Mat& coeffsMain() const { return coeffs_main_; }
  const cv::Mat& coeffsAux() const { return coeffs_aux_; }

 private:
  // Output record, view sizes and the engine's checks and set-up; 0 or the
  // code of the first failing check.
  int checkInput(const RectifyInputImages* input, const RectifyRunParams* params,
                 RectifyOutputParams* output);
  // The image step: both views to grey, warped into the rectified frame of
  // the camera set-up by the way RECT_LAST_PARAMS chooses (below 2 table
  // remap, 2 or 3 CPU warp, 4 or more OpenCL warp), into gray_main_ and
  // gray_aux_ of the output's warp record with the two warp homographies
  // (the engine state moves to 3 or 4). An OpenCL warp that cannot run (no
  // device, a failed step, views not of the output size in the feature mode)
  // is logged and replaced by the CPU warp. Always true.
  bool processImage(const RectifyInputImages* input, RectifyOutputParams* output);
  // Accepts the pair `pair` by AcceptsRectification (17 when it fails),
  // stores it in the engine state, and fills
  // the camera record, the remap tables, the scalars and the point sets of
  // the output record.
  int finishRectification(const RectifyParams& settings, CameraPairParams pair,
                          RectifyOutputParams* output);

  friend class RectifyJacobianManagerTestPeer;

  CameraInfo camera_info_;
  std::shared_ptr<WarpImageWithCoff<unsigned char>> warp_;  // OpenCL warp; made on first use
  cv::Mat coeffs_main_;  // 1 x 8 CV_32F correction coefficients of the main camera
  cv::Mat coeffs_aux_;   // 1 x 8 CV_32F correction coefficients of the auxiliary camera
  double timer_start_[3] = {0.0, 0.0, 0.0};
  double timer_stop_[3] = {0.0, 0.0, 0.0};
};

}  // namespace zq
