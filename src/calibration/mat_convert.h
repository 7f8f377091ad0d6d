// zq::CvtToFloatMat: the single-channel CV_32F deep copy that the calibration
// converters and the rectification's camera set-up take of camera matrices
// and vectors.
//
// Stateless and reentrant; the input is only read.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

// A new single-channel CV_32F matrix with the values of `src`, converted when
// its depth differs; the channels of a multi-channel matrix become columns.
// Empty for an empty `src`.
cv::Mat CvtToFloatMat(const cv::Mat& src);

}  // namespace zq
