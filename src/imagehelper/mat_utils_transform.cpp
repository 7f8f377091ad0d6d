// Rotation, aspect-ratio crop / pad and area resize of whole images.
#include <algorithm>
#include <cstdlib>

#include <libyuv/rotate.h>

#include "base/logging.h"
#include "cvhpc/hpc_resize.h"
#include "cvhpc/hpc_utils.h"
#include "imagehelper/mat_utils.h"
#include "imagehelper/mat_utils_internal.h"

namespace zq {
namespace {

// Shape of a plane after the turn.
cv::Size turned(const cv::Mat& plane, int mode) {
  return (mode == 90 || mode == 270) ? cv::Size(plane.rows, plane.cols) : plane.size();
}

// A destination plane: created at the result's shape when empty, else it must
// already be a continuous 8-bit plane of exactly that shape.
bool prepareDst(cv::Mat& dst, const cv::Size& shape) {
  if (dst.empty()) {
    dst.create(shape, CV_8UC1);
    return true;
  }
  if (dst.type() == CV_8UC1 && dst.size() == shape && dst.isContinuous()) return true;
  internal::logOutputRefused("rotateI420", dst);
  return false;
}

// libyuv's I420Rotate with mode in degrees clockwise. The chroma planes must
// be ((h + 1) / 2) x ((w + 1) / 2), as libyuv reads them.
bool i420Rotate(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV, int mode, int angle,
                cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV) {
  const cv::Size chroma((srcY.cols + 1) / 2, (srcY.rows + 1) / 2);
  const auto planeOk = [](const cv::Mat& p) { return p.type() == CV_8UC1 && !p.empty(); };
  if (!planeOk(srcY) || !planeOk(srcU) || !planeOk(srcV) || srcU.size() != chroma ||
      srcV.size() != chroma) {
    internal::logInputRefused("rotateI420", srcY);
    return false;
  }
  if (!prepareDst(dstY, turned(srcY, mode)) || !prepareDst(dstU, turned(srcU, mode)) ||
      !prepareDst(dstV, turned(srcV, mode))) {
    return false;
  }
  // Destination strides: a turned plane's rows are as long as the source
  // plane's column count for 0 and 180, its row count for 90 and 270.
  const bool quarter = angle == 90 || angle == 270;
  const auto stride = [quarter](const cv::Mat& p) { return quarter ? p.rows : p.cols; };
  const int rc = libyuv::I420Rotate(
      srcY.data, static_cast<int>(srcY.step[0]), srcU.data, static_cast<int>(srcU.step[0]),
      srcV.data, static_cast<int>(srcV.step[0]), dstY.data, stride(srcY), dstU.data, stride(srcU),
      dstV.data, stride(srcV), srcY.cols, srcY.rows, static_cast<libyuv::RotationMode>(mode));
  return rc == 0;
}

// Turns src clockwise by 0 (or 360), 90, 180 or 270 degrees; false, with
// nothing written, for any other angle.
bool turnClockwise(const cv::Mat& src, int angle, cv::Mat& dst) {
  switch (angle) {
    case 0:
    case 360:
      if (&dst != &src) dst = src;
      return true;
    case 90:
      cvhpc::rotate90Clockwise(src, dst);
      return true;
    case 180:
      cvhpc::flip(src, dst, -1);
      return true;
    case 270:
      cvhpc::rotate90CounterClockwise(src, dst);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MatTransformUtils::rotateClockwise(const cv::Mat& src, int angle, cv::Mat& dst) {
  if (turnClockwise(src, angle, dst)) return true;
  ZQ_LOGE("", "ERROR: clockwise rotation should be 0, 90, 180, 270. angle: %d", angle);
  return false;
}

bool MatTransformUtils::rotateAntiClockwise(const cv::Mat& src, int angle, cv::Mat& dst) {
  // A quarter turn one way is three quarters the other.
  const int clockwise = (angle == 90 || angle == 270) ? 360 - angle : angle;
  if (turnClockwise(src, clockwise, dst)) return true;
  ZQ_LOGE("", "ERROR: anti-clockwise rotation(angle) should be 0, 90, 180, 270. rotation:%d",
          angle);
  return false;
}

bool MatTransformUtils::rotateI420Angle(const cv::Mat& srcY, const cv::Mat& srcU,
                                        const cv::Mat& srcV, int angle, cv::Mat& dstY,
                                        cv::Mat& dstU, cv::Mat& dstV) {
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
    ZQ_LOGE("", "ERROR: clockwise rotation(angle) should be 0, 90, 180, 270. rotation: %d", angle);
    return false;
  }
  return i420Rotate(srcY, srcU, srcV, angle, angle, dstY, dstU, dstV);
}

bool MatTransformUtils::rotateI420Multi(const cv::Mat& srcY, const cv::Mat& srcU,
                                        const cv::Mat& srcV, int angle, cv::Mat& dstY,
                                        cv::Mat& dstU, cv::Mat& dstV) {
  switch (angle) {
    case 0:
    case 360:
      if (&dstY != &srcY) dstY = srcY;
      if (&dstU != &srcU) dstU = srcU;
      if (&dstV != &srcV) dstV = srcV;
      return true;
    case 90:
      return i420Rotate(srcY, srcU, srcV, 270, angle, dstY, dstU, dstV);
    case 180:
      return i420Rotate(srcY, srcU, srcV, 180, angle, dstY, dstU, dstV);
    case 270:
      return i420Rotate(srcY, srcU, srcV, 90, angle, dstY, dstU, dstV);
    default:
      ZQ_LOGE("", "ERROR: clockwise rotation(multi) should be 0, 90, 180, 270. rotation: %d",
              angle);
      return false;
  }
}

int MatTransformUtils::aspectClass(const cv::Mat& image) {
  return aspectClass(image.rows, image.cols);
}

int MatTransformUtils::aspectClass(int a, int b) {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  if (lo <= 0) return 0;
  const float ratio = static_cast<float>(static_cast<double>(lo) / static_cast<double>(hi));
  if (ratio == 0.75f) return 1;
  if (ratio == 0.5625f) return 2;
  if (ratio == 0.5f) return 3;
  return 0;
}

void MatTransformUtils::scaleWithRadio(cv::Mat& image, int aspectClass) {
  float r;
  switch (aspectClass) {
    case 1:
      r = 0.75f;
      break;
    case 2:
      r = 0.5625f;
      break;
    case 3:
      r = 0.5f;
      break;
    default:
      ZQ_LOGD("", "[MatTransformUtils] ratio error for scaleWithRadio()!");
      return;
  }
  int cols = image.cols;
  int rows = image.rows;
  if (image.cols > image.rows) {
    rows = static_cast<int>(static_cast<float>(image.cols) * r);
  } else {
    cols = static_cast<int>(static_cast<float>(image.rows) * r);
  }
  image = centerCropOrPad(image, cols, rows);
}

void MatTransformUtils::scaleWithRadio(const cv::Mat& image) {
  const int lo = std::min(image.rows, image.cols);
  const int hi = std::max(image.rows, image.cols);
  const float ratio = hi > 0 ? static_cast<float>(lo) / static_cast<float>(hi) : 0.0f;
  ZQ_LOGE("", "[MatTransformUtils] scaleWithRadio(), img w: %d, h: %d, radio: %.5f\n", image.cols,
          image.rows, ratio);
}

cv::Mat MatTransformUtils::centerCropOrPad(const cv::Mat& src, int width, int height) {
  if (width < 1 || height < 1) return cv::Mat();
  const int dx = std::abs(width - src.cols) / 2;
  const int dy = std::abs(height - src.rows) / 2;
  if (width <= src.cols && height <= src.rows) {
    return src(cv::Rect(dx, dy, width, height)).clone();
  }
  cv::Mat result = cv::Mat::zeros(height, width, src.type());
  if (src.empty()) return result;
  // Per dimension: cropped from the centre when the target is smaller,
  // centred with zero borders when it is larger.
  const int srcX = width < src.cols ? dx : 0;
  const int dstX = width < src.cols ? 0 : dx;
  const int srcY = height < src.rows ? dy : 0;
  const int dstY = height < src.rows ? 0 : dy;
  const int copyW = std::min(width, src.cols);
  const int copyH = std::min(height, src.rows);
  src(cv::Rect(srcX, srcY, copyW, copyH)).copyTo(result(cv::Rect(dstX, dstY, copyW, copyH)));
  return result;
}

void MatTransformUtils::resizeArea(const cv::Mat& src, cv::Mat& dst, const cv::Size& size) {
  const cv::Mat source = src;  // keeps the pixels alive when dst is src
  cvhpc::resize(source, dst, size, 0, 0, cv::INTER_AREA);
}

}  // namespace zq
