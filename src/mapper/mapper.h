// Camera-model transforms: matrix casts, rotation vectors and matrices, and
// the camera matrices of resized, cropped or re-framed images.
//
// A static utility class, never instantiated. It keeps no state and takes no
// lock: every operation is reentrant and touches only its arguments. Results
// returned by value have their own data; read-only arguments are never
// modified. Rejected input is logged (tag "dc_common") and answered with a
// fallback (usually a 3x3 identity) instead of an exception.
//
// Camera matrix K: 3x3 [fx, s, cx; 0, fy, cy; 0, 0, 1] in pixels, CV_32F
// unless an operation says otherwise.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

class Mapper {
 public:
  Mapper() = delete;

  // --- Casts and rotations (mapper.cpp) ------------------------------------

  // A deep copy of `src` in the depth of `type` (the channel count of src is
  // kept: CV_32FC2 asked for CV_64F gives CV_64FC2). Empty for an empty src.
  static cv::Mat ConvertType(const cv::Mat& src, int type);
  // Rodrigues: a 3x1 or 1x3 rotation vector gives its 3x3 matrix and a 3x3
  // matrix its 3x1 vector, converted to `type`. Input that is not a 3-element
  // or 3x3 single-channel CV_32F/CV_64F matrix gives the CV_32F identity.
  static cv::Mat EulerToMatrix(const cv::Mat& euler, int type);
  // The CV_32F rotation by `angleDegrees` about 'X', 'Y' or 'Z' (upper case);
  // any other letter gives the identity.
  static cv::Mat AxisRotationToMatrix(char axis, float angleDegrees);

  // --- Camera matrices (mapper.cpp) ----------------------------------------

  // K scaled by the ratio of the long sides of target and source; type of K.
  static cv::Mat ResizeIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& target);
  // Rows 0 and 1 of K times `scale`, third row (0, 0, 1); type of K.
  static cv::Mat ScaleIntrinsic(const cv::Mat& k, float scale);
  // Row 0 of K times sx, row 1 times sy, third row (0, 0, 1); type of K.
  static cv::Mat ScaleIntrinsicXY(const cv::Mat& k, float sx, float sy);
  // ScaleIntrinsicXY with the width and height ratios of target to source.
  static cv::Mat StretchIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& target);
  // CV_32F K with fx and fy times `scale`.
  static cv::Mat ScaleFocalLength(const cv::Mat& k, float scale);
  // `out`: the CV_32F camera matrix of the centred `crop` of a `source` image
  // (skew 0, third row (0, 0, 1)).
  static void CropIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& crop,
                            cv::Mat& out);
  // `out`: K with the principal point moved for the centred `crop` of a
  // `source` image; everything else as in K. False for an empty or non-3x3 K.
  static bool CropRatioIntrinsic(const cv::Mat& k, const cv::Size& source, const cv::Size& crop,
                                 cv::Mat& out);
  // `out`: the CV_32F camera matrix of the centred crop of `size` from the 4:3
  // frame with the same long side, given K of that 4:3 frame.
  static void CropIntrinsicFromFourThree(const cv::Mat& k, const cv::Size& size, cv::Mat& out);
  // The CV_32F camera matrix of the `target` image made from the calibration
  // image (cropFlag 0) or the crop of size `cropSize` (cropFlag non-zero),
  // centre-cropped to the target's aspect ratio. A non-positive size gives the
  // identity.
  static cv::Mat CropResizeIntrinsic(const cv::Mat& k, int cropFlag, const cv::Size& calibSize,
                                     const cv::Size& cropSize, const cv::Size& target);

  // --- Position maps (mapper.cpp) ------------------------------------------

  // Resizes the CV_32FC2 position map `source` to the current size of `target`
  // and scales its positions by the size ratios. `interpolation` is kept only
  // when one of the two ratios is one half, bilinear is used otherwise. False,
  // target untouched, when a map is empty or the source is not CV_32FC2.
  static bool ResizeMap(const cv::Mat& source, cv::Mat& target, int interpolation);
};

}  // namespace zq
