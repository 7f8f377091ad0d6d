/*
 * Flattens channels into columns, then copies or converts, so the result never shares the source's
 * pixels.
 */
#include "calibration/mat_convert.h"

namespace zq {

cv::Mat CvtToFloatMat(const cv::Mat& src) {
  if (src.empty()) return cv::Mat();
  const cv::Mat plain = src.reshape(1);
  cv::Mat out;
  if (plain.type() == CV_32FC1) {
    plain.copyTo(out);
  } else {
    plain.convertTo(out, CV_32F);
  }
  return out;
}

}  // namespace zq
