// Undistortion maps: the camera's own matrix as source and target projection,
// the lens distortion removed (UndistortMap) or added (InverseUndistortMap).

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

// An empty or negative size is refused silently, a wrong matrix with a log line; both callers then
// return an empty map.
bool UsableInputs(const cv::Size& size, const cv::Mat& k) {
  if (size.width <= 0 || size.height <= 0) return false;
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d) error.\n", __LINE__, k.cols, k.rows);
    return false;
  }
  return true;
}

}  // namespace

// For each pixel of the corrected image, finds where to sample the distorted one: the inverse
// matrix turns the pixel into a ray, the lens model bends it, and the focal lengths and centre
// project it back. With all coefficients zero, fx = 500 and cx = 320, column 420 gives 0.2 and
// returns to 420.
cv::Mat Mapper::UndistortMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d) {
  if (!UsableInputs(size, k)) return cv::Mat();
  const cv::Mat kf = ConvertType(k, CV_32F);
  const cv::Mat df = DistortionCopy(d, CV_32F);
  const cv::Mat ki = cv::Mat(kf.inv(cv::DECOMP_LU));
  const float* m = ki.ptr<float>();
  const float* coeffs = df.ptr<float>();
  const float fx = kf.at<float>(0, 0);
  const float fy = kf.at<float>(1, 1);
  const float cx = kf.at<float>(0, 2);
  const float cy = kf.at<float>(1, 2);
  const int width = size.width;
  cv::Mat map(size.height, size.width, CV_32FC2);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < size.height; ++i) {
    const float fi = static_cast<float>(i);
    // Each row starts from its own index, so rows can run in any order on several threads and
    // rounding from the column steps does not pass from one row to the next.
    float x = m[1] * fi + m[2];
    float y = m[4] * fi + m[5];
    float z = m[7] * fi + m[8];
    float* row = map.ptr<float>(i);
    for (int j = 0; j < width; ++j) {
      const float q = 1.0f / z;
      float xd = 0.0f;
      float yd = 0.0f;
      mapper_internal::DistortNormalized(x * q, y * q, coeffs, &xd, &yd);
      row[2 * j] = cx + fx * xd;
      row[2 * j + 1] = cy + fy * yd;
      // One column to the right adds the first column of the inverse matrix, which saves a full
      // matrix product per pixel.
      x += m[0];
      y += m[3];
      z += m[6];
    }
  }
  return map;
}

// The opposite direction to UndistortMap: each entry tells where a pixel of the distorted image
// lies in the corrected one.
cv::Mat Mapper::InverseUndistortMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d) {
  if (!UsableInputs(size, k)) return cv::Mat();
  const cv::Mat kf = ConvertType(k, CV_32F);
  // The eight coefficients of the model: a length OpenCV refuses would throw
  // inside the parallel loop.
  const cv::Mat df =
      DistortionCopy(d, CV_32F).reshape(1, 1).colRange(0, mapper_internal::kLensCoefficients);
  const float fx = kf.at<float>(0, 0);
  const float fy = kf.at<float>(1, 1);
  const float cx = kf.at<float>(0, 2);
  const float cy = kf.at<float>(1, 2);
  const int width = size.width;
  cv::Mat map(size.height, size.width, CV_32FC2);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < size.height; ++i) {
    float* p = map.ptr<float>(i);
    for (int j = 0; j < width; ++j) {
      p[2 * j] = static_cast<float>(j);
      p[2 * j + 1] = static_cast<float>(i);
    }
    // This header wraps the map's own row without copying. The loop below reads the results
    // through p, so undistortPoints has to write into this same buffer.
    cv::Mat row(1, width, CV_32FC2, p);
    cv::undistortPoints(row, row, kf, df, cv::noArray(), cv::noArray());
    for (int j = 0; j < width; ++j) {
      // Without a new projection matrix undistortPoints returns normalized coordinates, so they
      // are brought back to pixels here.
      p[2 * j] = fx * p[2 * j] + cx;
      p[2 * j + 1] = fy * p[2 * j + 1] + cy;
    }
  }
  return map;
}

}  // namespace zq
