// What the stand-in segmentation library computes.
//
// Stereo (two or three images): the disparity of the rectified pair (left =
// main view, right = auxiliary view) with cv::StereoSGBM, refined edge-aware
// by the weighted-least-squares filter of ximgproc with its left-right check,
// guided by the main view (or the third image); the pair is padded on the
// left by the disparity range first so that the left border gets matches,
// and pixels still invalid take the smaller (farther) of the nearest valid
// disparities on their row. The mask map is that disparity in pixels
// (larger is nearer, >= 0).
//
// Mono (one image): a pseudo-depth, centre prior times colour distinctiveness
// (distance of the blurred Lab colour from the image mean), scaled to the
// disparity range; score -1.
//
// For both, the hole map is a subject probability in [0, 1]: a logistic step
// around the Otsu split of the map's histogram. The stereo score is the near
// fraction (above the split) of the image centre (the middle half of each
// side), the saliency score the mean subject probability there.
//
// Thread-safety: a StereoDepth is used by one thread at a time (it reuses its
// matchers); MonoDepth is reentrant.
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "zyr_segment/zyr_segment_standin.h"

namespace zyrseg {

struct DepthMaps {
  cv::Mat mask;  // CV_32FC1
  cv::Mat hole;  // CV_32FC1, [0, 1]
  float score = -1.0f;
  float saliency = -1.0f;
};

class StereoDepth {
 public:
  explicit StereoDepth(const ZyrSegmentModelSpec& spec);

  // `left` and `right`: 8-bit, one or three channels, of one size; `guide`:
  // empty (the left view guides) or 8-bit of that size.
  void Compute(const cv::Mat& left, const cv::Mat& right, const cv::Mat& guide, DepthMaps* out);

 private:
  ZyrSegmentModelSpec spec_;
  cv::Ptr<cv::StereoSGBM> left_matcher_;
  cv::Ptr<cv::StereoMatcher> right_matcher_;
  cv::Ptr<cv::ximgproc::DisparityWLSFilter> filter_;
};

// `image`: 8-bit, one or three channels; `scale`: value of the most distinct
// centre pixel.
void MonoDepth(const cv::Mat& image, float scale, DepthMaps* out);

// Fills out->hole from out->mask, and (when `withScores`) the two scores.
void SubjectFromDepth(bool withScores, DepthMaps* out);

// Disparity rows in 1/16 pixels: every value below `minValid` takes the
// smaller of the nearest valid values left and right of it on its row (the
// one there is at a border), or `minValid` on a row without valid values.
void FillFromBackground(cv::Mat& disparity16, int16_t minValid);

}  // namespace zyrseg
