// zq::DepthTransfer: carries a depth map from a reference frame to the
// current frame. Corner features of the reference image are tracked into the
// current image, lifted to 3-D with the depth map (Z = focal length x
// baseline / disparity) and the camera intrinsics, the points that agree
// with one rigid camera motion are selected by zq::MotionRansac, and a
// homography fitted to them warps the depth map.
//
//   zq::DepthTransfer transfer(20);
//   zq::DepthTransferOutput out;
//   if (transfer.Run(input, &out) == 0) use(out.depth, out.homography);
//
// Codes: 1302 an input is empty; 1303 sizes or types do not fit; 1305 too
// few features or 3-D points; 1306 tracking lost points, no usable pairs or
// no homography; 1307 no motion model. Messages go out under the tag "DT".
//
// Ownership: the CoC calculator owns one object. Every Run replaces the
// images, the feature list and the homography it keeps; the image fields
// share the caller's pixels for the call. Thread-safety: one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engines/coc/motion_point.h"

namespace zq {

// Built by the caller for every run; the four images of one size.
struct DepthTransferInput {
  cv::Mat camera_matrix;  // 3 x 3, 32-bit float: fu (0,0), cx (0,2), fv (1,1), cy (1,2)
  cv::Mat ref_img;        // 8-bit single channel: the frame whose depth is given
  cv::Mat pre_depth;      // depth aligned with ref_img; converted to 8 bits when of another type
  cv::Mat fg_mask;        // 8-bit single channel: where features may be detected (non-zero)
  cv::Mat cur_img;        // 8-bit single channel: the frame to transfer to
  float baseline = 0.0f;
  int32_t frame_count = 0;  // the caller's frame number, kept with the object
};

struct DepthTransferOutput {
  cv::Mat depth;       // 8-bit, the size of pre_depth
  cv::Mat homography;  // 3 x 3, 64-bit float: reference pixels to current pixels
};

class DepthTransfer {
 public:
  // `minFeatures`: an estimate needs more features and more 3-D points than
  // this. The motion RANSAC of every estimate is seeded from the random
  // device, or with `ransacSeed` when one is given.
  explicit DepthTransfer(int32_t minFeatures, std::optional<uint32_t> ransacSeed = std::nullopt);
  ~DepthTransfer();

  // Checks the input, detects features on the reference image and estimates
  // the transferred depth. `out` is left alone when the checks or the feature
  // detection fail; after a failed estimate it holds two empty matrices.
  int Run(const DepthTransferInput& input, DepthTransferOutput* out);

  // Reads fu, fv, cx, cy from a 3 x 3 float matrix and derives 1/fu, 1/fv and
  // fb = (fu + fv) / 2 x baseline.
  void SetCameraParams(const cv::Mat& cameraMatrix, float baseline);
  // Keeps the reference image and depth and detects Shi-Tomasi corners on a
  // quarter-size copy (inside the mask), refined at full size; 1305 when
  // there are not more than the minimum.
  int SetPreImg(const cv::Mat& refImg, const cv::Mat& preDepth, const cv::Mat& fgMask);
  // Tracks the features into `curImg`, lifts them to 3-D, estimates the
  // motion and warps the depth; both outputs are emptied first.
  int EstimateDepth(const cv::Mat& curImg, cv::Mat* depth, cv::Mat* homography);
  // Pyramidal Lucas-Kanade from `refImg` into `curImg`; keeps the pairs that
  // were tracked and lie in [1, width - 2] x [1, height - 2] (both lists are
  // shortened to them). 1306 when the tracker answers another count.
  int FindCorrespondences(const cv::Mat& refImg, const cv::Mat& curImg,
                          std::vector<cv::Point2f>* features, std::vector<cv::Point2f>* tracked,
                          const cv::TermCriteria& criteria) const;
  // One MotionPoint per pair whose rounded reference pixel lies inside the
  // depth map's border of one pixel and whose disparity is not 0. 1306 for no
  // pairs or lists of different lengths.
  int PrepareData(const std::vector<cv::Point2f>& features, const std::vector<cv::Point2f>& tracked,
                  const cv::Mat& depth, std::vector<MotionPoint>* points) const;
  // RANSAC over the points, then a least-squares homography over the
  // inliers, kept as the object's homography. 1305 for not more than
  // params.min_points points, 1307 without a model, 1306 without a 3 x 3
  // homography.
  int EstimateMotion(const MotionParams& params, const std::vector<MotionPoint>& points,
                     std::vector<float>* motion);

  // Timing: MarkTime stores the monotonic time in a slot; LapTime answers
  // the milliseconds since that slot was stored and restarts it.
  void MarkTime(int slot);
  double LapTime(int slot);

  const std::vector<cv::Point2f>& features() const { return features_; }
  const cv::Mat& homography() const { return homography_; }
  // (wx, wy, wz, tx, ty, tz) of the last successful motion estimate.
  const std::vector<float>& motion() const { return motion_; }
  int32_t frame_count() const { return frame_count_; }

 private:
  float inv_fu_ = 0.0f;
  float inv_fv_ = 0.0f;
  float fb_ = 0.0f;
  cv::Mat ref_img_;
  cv::Mat cur_img_;
  cv::Mat depth_;  // 8-bit
  cv::Mat homography_;
  float fu_ = 0.0f;
  float fv_ = 0.0f;
  float cx_ = 0.0f;
  float cy_ = 0.0f;
  float baseline_ = 0.0f;
  std::vector<cv::Point2f> features_;
  std::vector<float> motion_;
  int32_t min_features_;
  int32_t frame_count_ = 0;
  std::array<double, 4> marks_{};  // seconds of the monotonic clock
  std::optional<uint32_t> ransac_seed_;
};

}  // namespace zq
