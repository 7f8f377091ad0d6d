// Camera parameters of images turned by quarter turns, the in-plane turn and
// scale warps of a baseline slope, and the undistortion of an image.

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

// The value at storage position `i` of a continuous single-channel CV_32F
// matrix.
float& At(cv::Mat& m, int i) { return m.ptr<float>()[i]; }

// Accepts a row as well as a column because callers read the values by storage position, where the
// two look alike. Without the channel test a two-channel 3x1 matrix would pass, and position 1
// would hold the first element's second channel.
bool IsVector3(const cv::Mat& m) {
  return m.dims == 2 && m.channels() == 1 &&
         ((m.rows == 3 && m.cols == 1) || (m.rows == 1 && m.cols == 3));
}

}  // namespace

// Derives the turned camera from where each turn sends a pixel: 90 takes (x, y) to (y, w - x), so
// the focal lengths swap and the principal point moves the same way. RotateEuler, RotateDistortion
// and RotateTranslation turn in the same direction, so one camera needs the same angle in all
// four.
cv::Mat Mapper::RotateIntrinsic(const cv::Mat& k, const cv::Size& size, int angle) {
  if (angle % 90 != 0 || !Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d) error.\n", __LINE__, k.cols, k.rows);
    return cv::Mat::eye(3, 3, CV_32F);
  }
  cv::Mat kf = ConvertType(k, CV_32F);
  const float fx = At(kf, 0);
  const float cx = At(kf, 2);
  const float fy = At(kf, 4);
  const float cy = At(kf, 5);
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  // Full circles fold away, so 450 takes the 90 case. The cases expect a non-negative angle: C++
  // keeps the sign of a remainder, and -90 matches none of them.
  switch (angle % 360) {
    case 0:
      return (cv::Mat_<float>(3, 3) << fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f);
    case 90:
      // With a 640x480 image and a principal point of (300, 200), the new point is (200, 340).
      return (cv::Mat_<float>(3, 3) << fy, 0.0f, cy, 0.0f, fx, w - cx, 0.0f, 0.0f, 1.0f);
    case 180:
      return (cv::Mat_<float>(3, 3) << fx, 0.0f, w - cx, 0.0f, fy, h - cy, 0.0f, 0.0f, 1.0f);
    case 270:
      return (cv::Mat_<float>(3, 3) << fy, 0.0f, h - cy, 0.0f, fx, cx, 0.0f, 0.0f, 1.0f);
    default:
      return kf;
  }
}

// Turns the rotation in its vector form, where a quarter turn about the optical axis only swaps
// and negates the first two components. Mode 2 returns a matrix, mode 0 the form that came in, any
// other mode the vector; refused input gives a 3x3 identity in every mode.
cv::Mat Mapper::RotateEuler(const cv::Mat& r, int angle, int mode) {
  // cv::Rodrigues takes a 3-element vector or a 3x3 matrix, nothing else with
  // three or nine values.
  const bool matrix = Is3x3(r);
  const int elements = r.rows * r.cols;
  if ((elements != 3 && elements != 9) || (!matrix && !IsVector3(r))) {
    ZQ_LOGE(kTag, "[MAP][%d] euler.size(%d, %d) error.\n", __LINE__, r.cols, r.rows);
    return cv::Mat::eye(3, 3, CV_32F);
  }
  if (angle % 90 != 0) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation = %d error.\n", __LINE__, angle);
    return cv::Mat::eye(3, 3, CV_32F);
  }
  cv::Mat v;
  if (matrix) {
    // Rodrigues works in the matrix's own depth when it can.
    const bool native = r.depth() == CV_32F || r.depth() == CV_64F;
    cv::Rodrigues(native ? r : ConvertType(r, CV_32F), v);
    // Rodrigues keeps the depth of its input, so a 64-bit matrix gives a 64-bit vector, which At
    // would misread as 32-bit floats.
    v = ConvertType(v, CV_32F);
  } else {
    v = ConvertType(r, CV_32F);
  }
  cv::Mat out = v.clone();
  const float rx = At(v, 0);
  const float ry = At(v, 1);
  switch (angle % 360) {
    // The vector (0.1, 0.2, 0.3) becomes (0.2, -0.1, 0.3).
    case 90:
      At(out, 0) = ry;
      At(out, 1) = -rx;
      break;
    case 180:
      At(out, 0) = -rx;
      At(out, 1) = -ry;
      break;
    case 270:
      At(out, 0) = -ry;
      At(out, 1) = rx;
      break;
    default:
      break;
  }
  if (mode == 2 || (mode == 0 && matrix)) {
    cv::Mat m;
    cv::Rodrigues(out, m);
    return m;
  }
  return out;
}

// Only the tangential pair at positions 2 and 3 depends on direction; the radial terms use the
// squared radius, which a turn leaves alone. A refused angle returns a header that shares the data
// of d.
cv::Mat Mapper::RotateDistortion(const cv::Mat& d, int angle) {
  if (angle % 90 != 0) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation = %d error.\n", __LINE__, angle);
    return d;
  }
  cv::Mat out = DistortionCopy(d, CV_32F);
  const float p1 = At(out, 2);
  const float p2 = At(out, 3);
  switch (angle % 360) {
    // With X = y and Y = -x put into the tangential formula, the old p1 takes the role of p2, and
    // the old p2 that of p1 with its sign changed.
    case 90:
      At(out, 2) = -p2;
      At(out, 3) = p1;
      break;
    case 180:
      At(out, 2) = -p1;
      At(out, 3) = -p2;
      break;
    case 270:
      At(out, 2) = p2;
      At(out, 3) = -p1;
      break;
    default:
      break;
  }
  return out;
}

cv::Mat Mapper::RotateTranslation(const cv::Mat& t, int angle) {
  if (angle % 90 != 0) {
    ZQ_LOGE(kTag, "[MAP][%d] rotation = %d error.\n", __LINE__, angle);
    return t;
  }
  // tx and ty are read by storage position: a 1x3 row holds them as well as a
  // 3x1 column, anything else does not hold a translation.
  if (!IsVector3(t)) {
    ZQ_LOGE(kTag, "[MAP][%d] t.size(%d, %d) error.\n", __LINE__, t.cols, t.rows);
    return t;
  }
  cv::Mat out = ConvertType(t, CV_32F);
  const float tx = At(out, 0);
  const float ty = At(out, 1);
  // The third component lies along the turn axis and stays; (1, 2, 3) at 90 becomes (2, -1, 3).
  switch (angle % 360) {
    case 90:
      At(out, 0) = ty;
      At(out, 1) = -tx;
      break;
    case 180:
      At(out, 0) = -tx;
      At(out, 1) = -ty;
      break;
    case 270:
      At(out, 0) = -ty;
      At(out, 1) = tx;
      break;
    default:
      break;
  }
  return out;
}

// Gives h1, which turns the image about its centre until the direction (dx, dy) is horizontal, and
// h2, which shrinks it about the same centre so the turned frame fits. If either component is
// below 0.001 in size, both stay identity and the angle is 0.
float Mapper::CvtSlopeToWarpH(cv::Mat& h1, cv::Mat& h2, const cv::Size& size, float dx, float dy) {
  h1 = cv::Mat::eye(3, 3, CV_32F);
  h2 = cv::Mat::eye(3, 3, CV_32F);
  if (std::fabs(static_cast<double>(dx)) < 0.001 || std::fabs(static_cast<double>(dy)) < 0.001) {
    return 0.0f;
  }
  // Half sides of zero would divide the scale by zero, negative ones flip it.
  if (size.width <= 0 || size.height <= 0) return 0.0f;

  const float cx = static_cast<float>(size.width) * 0.5f;
  const float cy = static_cast<float>(size.height) * 0.5f;
  const float a = std::atan(dy / dx);
  const float theta = -a;
  const float s = std::sin(theta);
  const float c = std::cos(a);

  const cv::Mat rz = (cv::Mat_<float>(3, 3) << c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f);
  const cv::Mat shift = (cv::Mat_<float>(3, 3) << 1.0f, 0.0f, cx, 0.0f, 1.0f, cy, 0.0f, 0.0f, 1.0f);
  h1 = shift * rz * shift.inv(cv::DECOMP_LU);

  // The turned frame's half extents plus one pixel, relative to the old half sides. For 640x480
  // and a slope of 3/4, kx is 401/320 = 1.25 and ky is 385/240 = 1.60; the larger one is taken so
  // both sides fit, giving g = 0.62.
  const float kx = (cx * std::fabs(c) + cy * std::fabs(s) + 1.0f) / cx;
  const float ky = (cx * std::fabs(s) + cy * std::fabs(c) + 1.0f) / cy;
  const float k = kx < ky ? ky : kx;
  const float g = 1.0f / k;
  const float rest = 1.0f - g;
  h2 = (cv::Mat_<float>(3, 3) << g, 0.0f, cx * rest, 0.0f, g, cy * rest, 0.0f, 0.0f, 1.0f);
  return theta;
}

// No new camera matrix is passed, so the result keeps the projection k and the size of the input.
cv::Mat Mapper::UndistortImage(const cv::Mat& image, const cv::Mat& k, const cv::Mat& d) {
  cv::Mat out;
  cv::undistort(image, out, k, DistortionCopy(d, CV_64F), cv::noArray());
  return out;
}

}  // namespace zq
