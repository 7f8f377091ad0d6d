// Camera-model transforms and the maps and warps built on them: matrix casts,
// rotation vectors and matrices, the camera matrices of resized, cropped,
// re-framed or turned images, point distortion and undistortion, rectification
// maps and their inverse, and the rectangle warp of gray and BGR images.
//
// A static utility class, never instantiated. It keeps no state and takes no
// lock: every operation is reentrant and touches only its arguments. Results
// returned by value have their own data; read-only arguments are never
// modified. Rejected input is logged (tag "dc_common") and answered with a
// fallback (a 3x3 identity, the input itself, false, an empty map) instead of
// an exception; exceptions raised inside OpenCV pass to the caller. The
// parallel loops are OpenMP loops with a static schedule and no thread count
// of their own (nested when called from inside a parallel region).
//
// Camera matrix K: 3x3 [fx, s, cx; 0, fy, cy; 0, 0, 1] in pixels, CV_32F
// unless an operation says otherwise. Distortion D: k1 k2 p1 p2 k3 k4 k5 k6
// (OpenCV's order); a D with fewer than eight values is read as if padded with
// zeros, by every operation here. Homography H: 3x3, maps undistorted source
// pixels to target (rectified) pixels. Point sets: N x M single-channel
// matrices with x in column 0, y in column 1, further columns carried along.
#pragma once

#include <opencv2/core.hpp>

#include "mapper/map_adjust_params.h"

namespace zq {

class Mapper {
 public:
  Mapper() = delete;

  // --- Casts and rotations (mapper_intrinsic.cpp) ------------------------------------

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

  // --- Camera matrices (mapper_intrinsic.cpp) ----------------------------------------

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

  // --- Position maps (mapper_intrinsic.cpp) ------------------------------------------

  // Resizes the CV_32FC2 position map `source` to the current size of `target`
  // and scales its positions by the size ratios. `interpolation` is kept only
  // when one of the two ratios is one half, bilinear is used otherwise. False,
  // target untouched, when a map is empty or the source is not CV_32FC2.
  static bool ResizeMap(const cv::Mat& source, cv::Mat& target, int interpolation);

  // --- Camera parameters of turned images (mapper_rotate.cpp) --------------
  //
  // A quarter turn of 90 is counter-clockwise: pixel (x, y) of a W x H image
  // goes to (y, W - x); 180 to (W - x, H - y); 270 to (H - y, x). The rule is
  // chosen by angle % 360 (sign of the angle): a negative angle that is not a
  // multiple of 360 turns nothing. An angle that is not a multiple of 90 is
  // rejected.

  // The CV_32F camera matrix of the turned image (skew 0, third row 0 0 1);
  // `size` is the image size before the turn. The identity for a K that is not
  // 3x3 or a bad angle.
  static cv::Mat RotateIntrinsic(const cv::Mat& k, const cv::Size& size, int angle);
  // The rotation between the cameras (3-element vector or 3x3 matrix) for the
  // turned images, CV_32F. mode 2: a 3x3 matrix; 0: the form of the input;
  // otherwise a vector. The identity for a bad shape or angle.
  static cv::Mat RotateEuler(const cv::Mat& r, int angle, int mode);
  // CV_32F D with (p1, p2) turned (at least eight values); the input itself
  // for a bad angle.
  static cv::Mat RotateDistortion(const cv::Mat& d, int angle);
  // CV_32F translation (3 values) with (tx, ty) turned; the input itself for a
  // bad angle or a T that does not hold three values.
  static cv::Mat RotateTranslation(const cv::Mat& t, int angle);
  // h1: the CV_32F turn by minus the angle of the slope dy/dx about the image
  // centre; h2: the scale about the centre that keeps the turned image inside
  // the frame. Returns the turn angle in radians; 0 and two identities when a
  // slope component is below 0.001 in magnitude or a side is not positive.
  static float CvtSlopeToWarpH(cv::Mat& h1, cv::Mat& h2, const cv::Size& size, float dx, float dy);
  // cv::undistort of the image with K and D, K kept as the new camera matrix.
  static cv::Mat UndistortImage(const cv::Mat& image, const cv::Mat& k, const cv::Mat& d);

  // --- Point mapping through the camera model (mapper_points.cpp) ----------
  //
  // The point-set operations work in double precision and answer a new matrix
  // in the type of `pts`; rejected input (too few rows or columns, a
  // multi-channel set, a K or H that is not 3x3) is logged and answered with
  // `pts` itself (a header sharing the caller's data).

  // Distorted pixel points to undistorted pixel points (OpenCV's iterative
  // inversion, five iterations). `adjust` (null: no adjustment) places the
  // points in the calibration frame. Needs at least one row and two columns.
  static cv::Mat UndistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d);
  static cv::Mat UndistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d,
                                 const MapAdjustParams* adjust);
  // Undistorted pixel points (N x 3, N >= 1) to distorted pixel points.
  static cv::Mat DistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d);
  // An N x 3 point set through H (zero rows give an empty set).
  static cv::Mat TransformPoints(const cv::Mat& pts, const cv::Mat& h);
  // One point through H in single precision; p itself when H is not 3x3.
  static cv::Point2f TransformPointF(const cv::Point2f& p, const cv::Mat& h);
  // TransformPointF of the pixel, rounded to the nearest (ties to even).
  static cv::Point TransformPixel(const cv::Point& p, const cv::Mat& h);
  // cv::warpPerspective of src by M (forward map) to src's size, bilinear,
  // constant border 0.
  static cv::Mat WarpPerspective(const cv::Mat& src, const cv::Mat& m);
  // out = a new CV_32F zoom by s about (cx, cy).
  static void CreateScaleMatrix(cv::Mat& out, float s, float cx, float cy);

  // --- Rectification maps (mapper_rectify_map.cpp) ------------------------
  //
  // CV_32FC2 position maps of `size` (width x height). RectifyMap: element
  // (i, j) is the position in the camera's (distorted) image from which
  // rectified pixel (j, i) is sampled; the camera model is evaluated exactly
  // at even rows and columns and interpolated in between (a side of 2 is
  // computed exactly). InverseRectifyMap: element (i, j) is the rectified
  // position of camera pixel (j, i), exact on even rows. `adjust` null means
  // no adjustment. A side that is not positive, or a K or H that is not 3x3,
  // gives an empty map. parallel = true runs the passes as OpenMP loops;
  // both settings give bit-identical maps.
  static cv::Mat RectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                            const cv::Mat& h, const MapAdjustParams* adjust, bool parallel);
  static cv::Mat RectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                            const cv::Mat& h, bool parallel);
  // The pure perspective map: H^-1 applied to every pixel.
  static cv::Mat RectifyMap(const cv::Size& size, const cv::Mat& h, bool parallel);
  static cv::Mat InverseRectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                                   const cv::Mat& h, const MapAdjustParams* adjust);
  static cv::Mat InverseRectifyMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d,
                                   const cv::Mat& h);

  // --- Rectangle warps (mapper_warp.cpp) ----------------------------------
  //
  // dst receives the rectangle `rect` of the target frame (output pixel (u, v)
  // is target pixel (rect.x + u, rect.y + v)), each pixel pulled from src
  // through H^-1, K^-1, the lens model and K (camera-matrix form) or through
  // H^-1 alone (one-matrix form). interpolation 1 is bilinear, any other value
  // nearest. Pixels whose source position falls outside src are not written:
  // a reused destination (right size and type already) keeps them, a newly
  // allocated one holds 0 there. Sources CV_8UC1/3 and CV_16UC1/3; any other
  // type answers false (dst still gets the rectangle's size and src's type),
  // as does a K or H that is not 3x3. A singular H or K writes nothing and
  // answers true. src and dst may be the same matrix.
  static bool WarpRectBGR(const cv::Mat& src, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                          const cv::Rect& rect, cv::Mat& dst, int interpolation);
  static bool WarpRectBGR(const cv::Mat& src, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst,
                          int interpolation);
};

}  // namespace zq
