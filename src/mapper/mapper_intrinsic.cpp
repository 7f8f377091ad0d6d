// Matrix casts, rotations, the camera matrices of resized or cropped images and
// the resize of position maps.

#include "mapper/mapper.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "base/saturate_trunc.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// Checks the shape only; element type and channel count are left to the callers.
bool Is3x3(const cv::Mat& k) { return k.rows == 3 && k.cols == 3; }

bool IsEmptyMat(const cv::Mat& m) { return m.data == nullptr || m.dims == 0 || m.empty(); }

// Rows 0 and 1 of `k` times sx and sy written into a 3x3 identity of k's type.
cv::Mat ScaleRows(const cv::Mat& k, double sx, double sy) {
  // Starting from the identity fixes the bottom row at 0, 0, 1 whatever `k` holds there.
  cv::Mat result = cv::Mat::eye(3, 3, k.type());
  cv::Mat row0 = result.row(0);
  cv::Mat row1 = result.row(1);
  // The row headers share result's storage, and the product has the same size and type, so it is
  // written in place. A whole row is scaled at once: focal length, skew and principal point of one
  // axis change together.
  row0 = k.row(0).mul(sx);
  row1 = k.row(1).mul(sy);
  return result;
}

// Subtracts `delta` from element (row, col) in the matrix's own element type
// (single precision for CV_32F).
void SubtractFromElement(cv::Mat& m, int row, int col, float delta) {
  switch (m.depth()) {
    case CV_32F:
      m.at<float>(row, col) -= delta;
      break;
    case CV_64F:
      m.at<double>(row, col) -= static_cast<double>(delta);
      break;
    default: {
      // A 1x1 view onto the element. Converting it to its own type keeps the storage, so the
      // result lands in `m`, rounded and saturated for integer depths.
      cv::Mat element = m(cv::Rect(col, row, 1, 1));
      element.convertTo(element, -1, 1.0, -static_cast<double>(delta));
      break;
    }
  }
}

}  // namespace

// ---- Casts and rotations ------------------------------------------------------

cv::Mat Mapper::ConvertType(const cv::Mat& src, int type) {
  // Both branches fill a newly allocated matrix, so the result is continuous and never shares data
  // with `src`. CropIntrinsic and ScaleFocalLength rely on this.
  cv::Mat result;
  if (src.type() == type) {
    src.copyTo(result);
  } else {
    src.convertTo(result, type, 1.0, 0.0);
  }
  return result;
}

// The three values are taken as a rotation vector: its direction is the axis and its length the
// angle in radians. They are not three successive axis turns. A 3x3 input runs the other way and
// yields a three-element vector.
cv::Mat Mapper::EulerToMatrix(const cv::Mat& euler, int type) {
  const int elements = euler.rows * euler.cols;
  // cv::Rodrigues accepts only 3x1, 1x3 and 3x3 single-channel CV_32F or CV_64F.
  const bool vector = (euler.rows == 3 && euler.cols == 1) || (euler.rows == 1 && euler.cols == 3);
  const bool matrix = Is3x3(euler);
  const bool accepted = (vector || matrix) && euler.channels() == 1 &&
                        (euler.depth() == CV_32F || euler.depth() == CV_64F);
  if ((elements != 3 && elements != 9) || !accepted) {
    ZQ_LOGE(kTag, "[MAP][%d] euler.size(%d, %d).\n", __LINE__, euler.cols, euler.rows);
    // The fallback is CV_32F even when `type` asks for another type.
    return cv::Mat::eye(3, 3, CV_32F);
  }
  cv::Mat result;
  cv::Rodrigues(euler, result, cv::noArray());
  // Rodrigues keeps the depth of its input, so a conversion is needed only when the caller wants a
  // different one.
  if (result.type() != type) result.convertTo(result, type, 1.0, 0.0);
  return result;
}

// Builds a right-handed rotation for column vectors. With 'Z' and 90 degrees, c is about 0 and s
// about 1, so (1, 0, 0) goes to (0, 1, 0). The axis letter must be upper case; other characters
// give the identity.
cv::Mat Mapper::AxisRotationToMatrix(char axis, float angleDegrees) {
  const float r = angleDegrees * 0.017453292f;
  float s = 0.0f;
  float c = 0.0f;
  ::sincosf(r, &s, &c);
  cv::Mat m = cv::Mat::eye(3, 3, CV_32F);
  switch (axis) {
    case 'X':
      m.at<float>(1, 1) = c;
      m.at<float>(1, 2) = -s;
      m.at<float>(2, 1) = s;
      m.at<float>(2, 2) = c;
      break;
    case 'Y':
      // The sine signs are mirrored compared with X and Z because a positive turn about Y carries
      // Z towards X.
      m.at<float>(0, 0) = c;
      m.at<float>(0, 2) = s;
      m.at<float>(2, 0) = -s;
      m.at<float>(2, 2) = c;
      break;
    case 'Z':
      m.at<float>(0, 0) = c;
      m.at<float>(0, 1) = -s;
      m.at<float>(1, 0) = s;
      m.at<float>(1, 1) = c;
      break;
    default:
      break;
  }
  return m;
}

// ---- Camera matrices ------------------------------------------------------------

cv::Mat Mapper::ResizeIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& target) {
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] resize intrinsic.\n", __LINE__);
    return cv::Mat::eye(3, 3, k.type());
  }
  // One factor from the longer sides serves both axes, so a swap between portrait and landscape
  // does not affect it. From 4000x3000 to 1000x750 it is 0.25, and a principal point x of 2000
  // becomes 500. The longer source side must not be zero.
  const double scale =
      static_cast<double>(static_cast<float>(std::max(target.width, target.height)) /
                          static_cast<float>(std::max(source.width, source.height)));
  return ScaleRows(k, scale, scale);
}

cv::Mat Mapper::ScaleIntrinsic(const cv::Mat& k, float scale) {
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d) error.\n", __LINE__, k.cols, k.rows);
    return cv::Mat::eye(3, 3, k.type());
  }
  return ScaleRows(k, scale, scale);
}

cv::Mat Mapper::ScaleIntrinsicXY(const cv::Mat& k, float sx, float sy) {
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] k.size(%d, %d) error.\n", __LINE__, k.cols, k.rows);
    return cv::Mat::eye(3, 3, k.type());
  }
  return ScaleRows(k, sx, sy);
}

cv::Mat Mapper::StretchIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& target) {
  // Each axis gets its own ratio, so the aspect may change. Both source sides must be nonzero
  // because they are divisors here.
  const float sx = static_cast<float>(target.width) / static_cast<float>(source.width);
  const float sy = static_cast<float>(target.height) / static_cast<float>(source.height);
  return ScaleIntrinsicXY(k, sx, sy);
}

cv::Mat Mapper::ScaleFocalLength(const cv::Mat& k, float scale) {
  if (!Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] resize intrinsic.\n", __LINE__);
    return cv::Mat::eye(3, 3, k.type());
  }
  // Working on a CV_32F copy leaves `k` untouched and makes the float access valid. The principal
  // point stays, as only the two focal lengths are multiplied.
  cv::Mat result = ConvertType(k, CV_32F);
  result.at<float>(0, 0) *= scale;
  result.at<float>(1, 1) *= scale;
  return result;
}

void Mapper::CropIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& crop,
                           cv::Mat& out) {
  if (!Is3x3(k)) {
    out = cv::Mat::eye(3, 3, CV_32F);
    return;
  }
  // This is only logged. The offsets below turn negative and move the principal point outwards, as
  // padding would: a crop 100 wider gives dx = -50.
  if (source.width < crop.width || source.height < crop.height) {
    ZQ_LOGD(kTag, "[MAP][%d] src size < dst size.\n", __LINE__);
  }
  // Read through a continuous CV_32F copy whatever K's layout.
  const cv::Mat kf = ConvertType(k, CV_32F);
  const float* e = kf.ptr<float>(0);
  // The crop is centred, so half of the removed size comes off each side. Going from 4000x3000 to
  // 4000x2250 gives dy = 375, and a principal point y of 1500 becomes 1125.
  const float dx = static_cast<float>(source.width - crop.width) * 0.5f;
  const float dy = static_cast<float>(source.height - crop.height) * 0.5f;
  out = (cv::Mat_<float>(3, 3) << e[0], 0.0f, e[2] - dx,  //
         0.0f, e[4], e[5] - dy,                           //
         0.0f, 0.0f, 1.0f);
}

bool Mapper::CropRatioIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& crop,
                                cv::Mat& out) {
  if (IsEmptyMat(k) || !Is3x3(k)) {
    ZQ_LOGE(kTag, "[ERROR][%d]Mapper::CropRatioIntrinsic() - input k is error.\n", __LINE__);
    out = cv::Mat::eye(3, 3, k.type());
    return false;
  }
  const float dx = static_cast<float>(source.width - crop.width) * 0.5f;
  const float dy = static_cast<float>(source.height - crop.height) * 0.5f;
  // Unlike CropIntrinsic, this keeps the type of `k` and its other elements, skew included. The
  // clone protects the caller's matrix from the subtraction.
  cv::Mat result = k.clone();
  SubtractFromElement(result, 0, 2, dx);
  SubtractFromElement(result, 1, 2, dy);
  out = result;
  ZQ_LOGD(kTag, "[%d]Mapper::CropRatioIntrinsic() - END.\n", __LINE__);
  return true;
}

void Mapper::CropIntrinsicFromFourThree(const cv::Mat& k, const cv::Size& size, cv::Mat& out) {
  if (!Is3x3(k)) {
    out = cv::Mat::eye(3, 3, CV_32F);
    return;
  }
  const int longSide = std::max(size.width, size.height);
  const int shortSide = std::min(size.width, size.height);
  // `k` is taken to belong to a 4:3 image with the same long side, and `d` is half of what was cut
  // from its short side. For 1920x1080 that is (1440 - 1080) / 2 = 180. It comes off y in
  // landscape and off x in portrait.
  const float d = (static_cast<float>(longSide) * 0.75f - static_cast<float>(shortSide)) * 0.5f;
  const cv::Mat kf = ConvertType(k, CV_32F);
  const float* e = kf.ptr<float>(0);
  const bool portrait = size.width < size.height;
  out = (cv::Mat_<float>(3, 3) << e[0], 0.0f, portrait ? e[2] - d : e[2],  //
         0.0f, e[4], portrait ? e[5] : e[5] - d,                           //
         0.0f, 0.0f, 1.0f);
}

cv::Mat Mapper::CropResizeIntrinsic(const cv::Mat& k, int cropFlag, const cv::Size& calibSize,
                                    const cv::Size& cropSize, const cv::Size& target) {
  // The flag selects which size the crop is fitted to; the crop offset further down is measured
  // from calibSize in either case.
  const cv::Size base = cropFlag == 0 ? calibSize : cropSize;
  // Zero marks "no crop found" and leads to the identity fallback if the sizes are not all
  // positive.
  int cw = 0;
  int ch = 0;
  if (target.width > 0 && target.height > 0 && base.width > 0 && base.height > 0) {
    if (target.width == target.height) {
      cw = ch = std::min(base.width, base.height);
    } else {
      // The long side of `base` is kept and the other follows from the target's ratio. A 4000x3000
      // base with a 2000x1000 target has r = 2, giving a 4000x2000 crop.
      const float r = static_cast<float>(target.width) / static_cast<float>(target.height);
      if (base.width < base.height) {
        cw = internal::SaturateTrunc(r * static_cast<float>(base.height));
        ch = base.height;
      } else {
        cw = base.width;
        ch = internal::SaturateTrunc(static_cast<float>(base.width) / r);
      }
    }
  }
  // Without positive sizes (or with a crop that rounds to nothing) there is no
  // scale to take.
  if (cw <= 0 || ch <= 0 || calibSize.width <= 0 || calibSize.height <= 0) {
    ZQ_LOGE(kTag,
            "[MAP][%d] crop resize intrinsic: calib(%d, %d), crop(%d, %d), target(%d, %d) "
            "error.\n",
            __LINE__, calibSize.width, calibSize.height, cropSize.width, cropSize.height,
            target.width, target.height);
    return cv::Mat::eye(3, 3, CV_32F);
  }

  cv::Mat cropped;
  // Cropping must come before scaling, since the offsets are in calibration pixels.
  CropIntrinsic(k, calibSize, cv::Size(cw, ch), cropped);
  // Here the crop itself is stretched to the target: 4000x2000 to 2000x1000 scales both axes by
  // 0.5.
  if (cropFlag != 0) {
    return ScaleIntrinsicXY(cropped, static_cast<float>(target.width) / static_cast<float>(cw),
                            static_cast<float>(target.height) / static_cast<float>(ch));
  }
  return ScaleIntrinsicXY(cropped,
                          static_cast<float>(target.width) / static_cast<float>(calibSize.width),
                          static_cast<float>(target.height) / static_cast<float>(calibSize.height));
}

// ---- Position maps ------------------------------------------------------------------

bool Mapper::ResizeMap(const cv::Mat& source, cv::Mat& target, int interpolation) {
  // The positions are rescaled as float pairs, so only CV_32FC2 maps can be
  // handled.
  if (IsEmptyMat(source) || IsEmptyMat(target) || source.type() != CV_32FC2) {
    ZQ_LOGE(kTag, "[MAP][%d] dst_map is error.\n", __LINE__);
    return false;
  }
  // The target must be allocated beforehand, as its size is the requested output size.
  const float sx = static_cast<float>(target.cols) / static_cast<float>(source.cols);
  const float sy = static_cast<float>(target.rows) / static_cast<float>(source.rows);
  // The caller's interpolation is kept if at least one ratio is within 1e-5 of one half; otherwise
  // linear is used.
  if (std::fabs(static_cast<double>(sx - 0.5f)) > 1e-5 &&
      std::fabs(static_cast<double>(sy - 0.5f)) > 1e-5) {
    interpolation = cv::INTER_LINEAR;
  }
  cv::resize(source, target, cv::Size(target.cols, target.rows), 0, 0, interpolation);
  // Resizing changes only the grid, while the stored positions are still in the old pixel units.
  // With sx = 0.5 a stored x of 800 becomes 400. Fetching the pointer per row allows for padding
  // between rows.
  for (int r = 0; r < target.rows; ++r) {
    float* p = target.ptr<float>(r);
    for (int c = 0; c < target.cols; ++c) {
      p[2 * c] *= sx;
      p[2 * c + 1] *= sy;
    }
  }
  return true;
}

}  // namespace zq
