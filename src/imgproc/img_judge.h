// Frame judges of the depth stages and the single-camera manager: camera
// motion between a reference frame and the current frame, and occlusion of the
// auxiliary camera at the frame border or in the frame centre.
//
// Every judge is a static operation that keeps no state and takes no lock, so
// all of them are reentrant and may run on any thread. The object itself holds
// nothing; the dual-camera depth stage owns one only as its switch for
// occlusion judging.
//
// Rejected input is logged (tag "dc_common") and answered with the judge's
// neutral code; errors that OpenCV raises on input it does not accept (an
// image depth that the corner detector rejects, for instance) reach the caller.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

class ImgJudge {
 public:
  // Result codes of MotionDetect.
  enum MotionResult : int {
    kMotionNone = 0,
    kMotionInvalid = 1,
    kMotionUnknown = 2,  // too few corners or tracks to judge
    kMotionMoved = 3,
  };

  ImgJudge();
  ~ImgJudge();

  // --- Motion (img_judge_motion.cpp) ---------------------------------------

  // Tracks up to `maxCorners` corners of the centred crop of `reference` (side
  // `cropRatio` of each image side) into the same crop of `current`, both
  // scaled to about 100 pixels on the long side, and compares the mean
  // displacement, expressed at a 480-pixel width, with `threshold`. The
  // images are single-channel of one type and may differ in size. The
  // arguments are clamped: corners into [5, 100], ratio into [0.1, 1.0],
  // threshold into [0, 100]. Answers a MotionResult.
  static int MotionDetect(const cv::Mat& current, const cv::Mat& reference, int maxCorners,
                          float cropRatio, float threshold);

  // --- Occlusion (img_judge.cpp) -------------------------------------------

  // Compares eight inset border cells of a 5 x 5 grid of the two rectified
  // views (of equal size, short side at least 200). 1 occluded, 0 not, -1
  // invalid input.
  static int EdgeOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage);

  // Compares the central region (from 3/8 of each side, a quarter of the side
  // long) of the two luma planes; the auxiliary image may be smaller than the
  // main one. 1 occluded, 0 not, -1 invalid input.
  static int CenterOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage);
};

}  // namespace zq
