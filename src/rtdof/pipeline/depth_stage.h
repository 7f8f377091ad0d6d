// zq::stages::DepthStage: the first stage of the dual-camera pipeline.
//
// Subscribed to "RTDOF_INPUT", it takes the newest frame record, decides from
// a motion test against the last processed frame (the key-frame gate of the
// "KFRAME_" settings) whether the frame needs a new depth map, scales, crops
// and turns the two views (by the frame's rotation, and a further quarter
// turn when that leaves them across the rectified size, so that every
// rotation reaches the rectification in the orientation of its calibration;
// depth map and mask turn back by the same angle), rectifies them through
// the rectification manager, remaps both, optionally tests the auxiliary view
// for occlusion and measures the distance at the focus point, runs the depth
// engine and publishes a new record on its own channel ("DEPTH_STAGE"). A
// skipped or failed frame publishes nothing.
//
// Ownership: the stage owns its depth engine, the holder of the shared
// rectification manager and its image judge; installing a new engine or
// holder deletes the previous one.
//
// Thread-safety: process runs on the stage's worker (parallel mode) or on the
// publishing thread (synchronous mode); the configuration calls come from the
// pivot manager on the caller's thread. One mutex (mutex_) guards every field
// below and is held across each configuration call and across the work of
// process (released before the publication), so a reload never overlaps a
// frame in flight. Published images are never written again by the stage.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/engine_params.h"
#include "engines/i_depth_engine.h"
#include "framework/stage/stage_observer.h"
#include "imgproc/img_judge.h"
#include "rectification/i_rectification_manager.h"
#include "rectification/rectify_config.h"
#include "rectification/rectify_run_params.h"
#include "rtdof/pipeline/rtdof_data.h"

namespace zq {
namespace stages {

class DepthStage : public fw::StageObserver {
 public:
  // Starts the worker in parallel mode (base class).
  DepthStage(const std::string& name, bool parallel);
  // Stops the worker, then releases the state.
  ~DepthStage() override;

  // Takes ownership of `engine` (may be null) and destroys the previous one.
  void setDepthEngine(IDepthEngine* engine);
  // Takes ownership of the heap holder `manager` (may be null) and deletes
  // the previous holder.
  void setRectifyManager(std::shared_ptr<IRectificationManager>* manager);
  // Copies the records and initialises the rectification manager; answers
  // (and keeps as the ready flag) whether that succeeded; false without a
  // manager.
  bool initRectify(const RectifyConfig& config);
  // Copies the ratio and rectification records used by every frame.
  void updateRectifyParams(const RectifyRunParams& params);
  // Keeps the record and initialises the engine once per stage; later calls
  // only replace the record and answer true.
  bool initDepthEngine(const NNDepthInitParams& params);
  // Replaces the seven runtime values and forgets the motion reference, so
  // the next frame is processed.
  void setDepthParams(const NNDepthRuntimeParams& params);

  void process(zq::StrList channels) override;

  // Checks of one frame: both images present and not empty, the rotation a
  // multiple of 90 in [0, 360], real sizes inside their matrices, a
  // rectification size of at least 1 x 1. Hands back the two matrices.
  bool checkInput(const std::vector<cv::Mat>& images, const cv::Size& mainSize,
                  const cv::Size& auxSize, const cv::Size& rectifySize, int rotation, cv::Mat& main,
                  cv::Mat& aux);
  // -2 without an image judge, -1 for an empty view, else the border
  // occlusion judge (1 occluded, 0 clear, -1 bad input).
  int detectOcclusion(const cv::Mat& mainRect, const cv::Mat& auxRect);
  // Runs the depth engine and turns its depth map and mask back by
  // 360 - rotation (the depth map is dumped with the stage dumps on); false
  // after a logged failure.
  bool generateDisparity(NNDepthInputImgs& input, int rotation, int frameCount,
                         NNDepthOutputImgs& output);
  // With the stage dumps (kDumpStages, base/dump_ids.h) switched on, writes the two incoming
  // frames and the two rectified views as pictures named after the frame.
  void dumpRectify(const cv::Mat& mainIn, const cv::Mat& auxIn, const cv::Mat& mainOut,
                   const cv::Mat& auxOut, int frameCount, int mainType, int auxType, int rotation);
  // Distance in metres (at most 10) of the subject at `focus` from the
  // rectified pair; -1.0 for empty or mismatched views and for a module or
  // ratio record without a usable focal length, pixel size or image size.
  float detectDistance(const cv::Mat& mainRect, const cv::Mat& auxRect, const cv::Point& focus);

 private:
  // The work of process on the newest input record; the record to publish,
  // or null when the frame is dropped.
  std::shared_ptr<RTDofData> processLocked(const zq::StrList& channels);
  int detectOcclusionLocked(const cv::Mat& mainRect, const cv::Mat& auxRect) const;
  bool generateDisparityLocked(NNDepthInputImgs& input, int rotation, int frameCount,
                               NNDepthOutputImgs& output);
  float detectDistanceLocked(const cv::Mat& mainRect, const cv::Mat& auxRect,
                             const cv::Point& focus);

  std::mutex mutex_;
  // Everything below is guarded by mutex_.
  bool engine_ready_ = false;   // set by the first successful engine init, kept
  bool rectify_ready_ = false;  // outcome of the last rectification init
  RectifyConfig rectify_config_;
  RectifyRunParams run_params_;
  NNDepthInitParams depth_init_params_;  // the model directory is borrowed
  NNDepthRuntimeParams depth_runtime_params_;
  std::unique_ptr<ImgJudge> img_judge_;  // made when occlusion tests are asked for
  std::unique_ptr<IDepthEngine> depth_engine_;
  std::unique_ptr<std::shared_ptr<IRectificationManager>> rectify_manager_;
  int32_t static_frames_ = 0;   // consecutive processed frames judged static
  cv::Mat motion_ref_;          // luma reference of the motion test; published, never written
  cv::Mat last_focus_disp_;     // smoothed 1/16-pixel disparity of the focus rectangle
  cv::Point last_focus_point_;  // focus point the smoothing started at
};

}  // namespace stages
}  // namespace zq
