// zq::PreviewCalcCocNN: turns the newest depth map into the circle-of-
// confusion (CoC) map the blur engines consume; the implementation behind
// zq::PreviewComputeCocNNEngine.
//
// Per frame it carries the depth forward to the current frame (off, by the
// 3-D camera motion of zq::DepthTransfer, or by a homography of tracked
// features, as track_motion says), reads the depth under the focus point,
// builds a 256-entry depth-to-CoC table from a 16-bin histogram of the depth
// map, maps the depth through it, smooths the result with a box filter,
// blends it with the previous frame's map and scales it to the output size.
// Depth values are 8-bit, larger is nearer; CoC values run from 0 (sharp) to
// max_blur_size (saturated at 255).
//
// A failed carry-forward never fails Run: the previous transferred depth (or
// the input depth map) is used. State carried between frames (last CoC map,
// transferred depth, reference image, foreground mask, feature list) survives
// Init; all of it is dropped when the depth map's size changes.
//
// Messages go out under the tag "RTCOCNN"; debug dumps under feature 520.
//
// Ownership: the engine shell owns one object; the record images are
// borrowed for the call. Thread-safety: one thread at a time (the CoC stage).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/coc/depth_transfer.h"
#include "engines/engine_records.h"

namespace zq {

class PreviewCalcCocNN {
 public:
  // `ransacSeed` seeds the motion RANSAC of every depth transfer (tests);
  // without one each estimate is seeded from the random device.
  explicit PreviewCalcCocNN(std::optional<uint32_t> ransacSeed = std::nullopt);
  virtual ~PreviewCalcCocNN();

  // Copies the configuration fields; the carried state stays. Returns 0.
  virtual int Init(const KRTBokehInitParams& params);
  // One frame: depth_img, cur_main_img, depth_main_img and main_k of `in`;
  // frame_idx, depth_frame_idx, baseline, tpos, valid_roi_y and disp_update
  // of `rt`; the map replaces out.coc_img. Returns 0 or a CheckInput code
  // (1114 also for an output rectangle without area).
  virtual int Run(const KRTBokehInputImgs& in, const KRTBokehRuntimeParams& rt,
                  KRTBokehOutputImgs& out);

  // 1103 empty depth, 1104 depth not 8-bit single channel, 1114 empty CoC
  // map, 1113 focus outside [0, width] x [0, height]; else 0.
  int CheckInput(const cv::Mat& depth, const cv::Mat& coc, const cv::Point& focus) const;
  // The window of up to 10 x 10 pixels at the focus point, clipped to the
  // map.
  static cv::Rect GetFocusRect(const cv::Point& focus, int width, int height);
  // The 3-D motion path; 0 or the code of zq::DepthTransfer::Run.
  int UpdateDepth(const KRTBokehInputImgs& in, const KRTBokehRuntimeParams& rt,
                  const cv::Rect& focusRect, cv::Mat& transferred);
  // The feature homography path; 0, 1305, 1306 or 1308.
  int TrackMotion(const KRTBokehInputImgs& in, bool newDepth, const cv::Rect& focusRect,
                  cv::Mat& transferred);
  // The depth-to-CoC table of `depth` for the focus value, then the map
  // through it, box-smoothed (skipped for an edge filter size below 1).
  int CalculateCoc(const cv::Mat& depth, int focusValue, bool blurFg, int maxCoc,
                   cv::Mat& coc) const;
  // The table alone.
  std::array<uint8_t, 256> CocTable(const cv::Mat& depth, int focusValue, bool blurFg,
                                    int maxCoc) const;
  // Writes `image` under "<frame>_coc_<name>" when dump feature 520 is on.
  static void DumpImage(const cv::Mat& image, int frame, const char* name, bool normalise);

 private:
  // Empties the state of another depth-map size.
  void DropStateOfOtherSize(const cv::Size& depthSize);
  // Foreground mask: 255 where `depth` is above 0.85 x its minimum inside
  // the focus window.
  void UpdateForegroundMask(const cv::Mat& depth, const cv::Rect& focusRect);

  // Configuration.
  int32_t max_blur_size_ = 255;
  int32_t edge_filter_size_ = 5;
  int32_t downsample_scale = 2;
  int32_t track_motion = 0;
  bool b_smooth_coc_ = true;
  bool b_blur_fg_ = false;
  float bg_cut_ratio_ = 0.88f;
  float bg_pow_ratio_ = 0.5f;
  float last_coc_ratio_ = 0.75f;
  float max_weight_ = 1.0f;

  // Carried state.
  cv::Mat last_coc_;                   // depth-map size
  cv::Mat ref_img_;                    // current main image of the previous call
  cv::Mat fg_mask_;                    // depth-map size
  cv::Mat transferred_;                // depth carried to the current frame
  std::vector<cv::Point2f> features_;  // of the newest depth map's main image
  cv::Size state_size_;                // depth-map size of the carried state
  std::shared_ptr<DepthTransfer> depth_transfer_;
};

}  // namespace zq
