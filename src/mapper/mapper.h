// Camera-model transforms and the maps and warps built on them: matrix casts,
// rotation vectors and matrices, the camera matrices of resized, cropped,
// re-framed or turned images, point distortion and undistortion,
// rectification and undistortion maps and their inverses, turned maps and
// points, map tables, rectangle and whole-image warps of gray, BGR and YUV
// 4:2:0 images, remaps by position maps, and the zoom factors that hide the
// empty borders of warped or undistorted frames.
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

  // --- Undistortion maps (mapper_undistort.cpp) ---------------------------
  //
  // CV_32FC2 maps of `size` (width x height), K serving as source and target
  // projection (no rectifying transform). UndistortMap: element (i, j) is the
  // position in the distorted image of undistorted pixel (j, i), exact at
  // every pixel (normalised through the full K^-1, skew included; projected
  // with fx, fy, cx, cy). InverseUndistortMap: element (i, j) is the
  // undistorted position of distorted pixel (j, i) (OpenCV's iterative
  // inversion). A side that is not positive, or a K that is not 3x3, gives an
  // empty map.
  static cv::Mat UndistortMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d);
  static cv::Mat InverseUndistortMap(const cv::Size& size, const cv::Mat& k, const cv::Mat& d);

  // --- Turned maps and points (mapper_rotate_maps.cpp) --------------------
  //
  // Rotations 0, 90, 180, 270 and 360 (as 0) are accepted, anything else
  // (negative values included) is logged and answered with false, the
  // destination untouched; so is a map that is empty or not CV_32FC2.

  // Turns a position map as a whole, grid and positions (90: counter-
  // clockwise, the right edge becomes the top edge; the positions are turned
  // within a frame of the map's own size). 0 and 360: dst shares src's data.
  static bool RotateMap(const cv::Mat& src, cv::Mat& dst, int rotation);
  // Turns only the grid, like an image; the stored values stay as they are.
  static bool RotateMapGrid(const cv::Mat& src, int rotation, cv::Mat& dst);
  // Keeps the grid and rewrites the positions, scaled by `valueScale`, for a
  // source image of lrintf(cols * widthScale) x lrintf(rows * heightScale)
  // turned clockwise by `rotation`. dst is a new or reused map, never shared.
  static bool RotateMapValues(const cv::Mat& src, cv::Mat& dst, int rotation, float valueScale,
                              float widthScale, float heightScale);
  // Turns the (x, y) columns of a point list (N x M, M >= 2, one channel) in a
  // W x H frame counter-clockwise: 90 gives (y, W - x), 180 (W - x, H - y),
  // 270 (H - y, x). The list becomes CV_32F (also for rotation 0); columns 2
  // and on are kept. A multi-channel list or one of fewer than two columns is
  // refused.
  static bool RotatePoints(const cv::Size& size, int rotation, cv::Mat& pts);

  // --- Whole-image warps (mapper_warp.cpp) --------------------------------
  //
  // dst gets src's size and type (a newly allocated one is zero-filled); the
  // pixels of `rect` are pulled from src through H^-1 (one-matrix form) or
  // H^-1, K^-1, the lens model and K (camera-matrix form), bilinear, at
  // their frame positions; every other pixel keeps its value. The rectangle
  // is clipped to the frame. Types and shapes as for WarpRectBGR.
  static bool WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& h, cv::Mat& dst);
  static bool WarpFullBGR(const cv::Mat& src, const cv::Rect& rect, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, cv::Mat& dst);

  // --- YUV 4:2:0 warps (mapper_warp_yuv.cpp) ------------------------------
  //
  // Frames of CV_8UC1 or CV_16UC1 samples in three layouts: one buffer (3H/2
  // rows of W: luma, then the chroma area), a Y plane with a chroma matrix
  // (H/2 rows of W), or Y, U and V planes (U and V of one size, H/2 x W/2).
  // `format` 23 (I420) or 24 (YV12) holds the shared chroma as two planes,
  // any other value (21 NV12, 22 NV21) as interleaved pairs. The transform is
  // one matrix M (source to destination pixels) or the camera model K, D, H.
  // Luma and separate U, V planes are bilinear, a shared chroma area takes
  // the nearest sample. `rect` is in luma pixels; its chroma rectangle is
  // ((x + 1) / 2, (y + 1) / 2, width / 2, height / 2).
  //
  // WarpFullYUV: destinations like their sources; the rectangle's pixels are
  // written at their frame positions, clipped to each plane. WarpRectYUV:
  // destinations that hold the rectangle only (one buffer (3h / 2) x w; Y
  // h x w and chroma h / 2 x w; or Y h x w and U, V h / 2 x w / 2), equal to
  // that rectangle of the full-frame warp. Newly allocated destinations are
  // zero-filled; samples whose source position falls outside keep their
  // value. False, with the destinations created, for a luma source that is
  // neither CV_8UC1 nor CV_16UC1, chroma matrices of another type than the
  // luma, U and V planes of different sizes, or a K, H or M that is not 3x3.
  static bool WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& m,
                          cv::Mat& dst);
  static bool WarpFullYUV(const cv::Mat& src, int format, const cv::Rect& rect, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, cv::Mat& dst);
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                          const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstUV);
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                          const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, cv::Mat& dstY, cv::Mat& dstUV);
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Rect& rect, const cv::Mat& m, cv::Mat& dstY, cv::Mat& dstU,
                          cv::Mat& dstV);
  static bool WarpFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Rect& rect, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);
  static bool WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& m, const cv::Rect& rect,
                          cv::Mat& dst);
  static bool WarpRectYUV(const cv::Mat& src, int format, const cv::Mat& k, const cv::Mat& d,
                          const cv::Mat& h, const cv::Rect& rect, cv::Mat& dst);
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& m,
                          const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV);
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format, const cv::Mat& k,
                          const cv::Mat& d, const cv::Mat& h, const cv::Rect& rect, cv::Mat& dstY,
                          cv::Mat& dstUV);
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& m, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                          cv::Mat& dstV);
  static bool WarpRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                          const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                          const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);

  // --- Remaps by position maps (mapper_remap.cpp) -------------------------
  //
  // `map` is a non-empty CV_32FC2 position map; anything else is logged and
  // answered with false. Planes are remapped by cvhpc::remap, bilinear with
  // a constant border of 0; the shared chroma of the one-buffer and
  // Y-and-chroma layouts takes, per 2x2 luma block, the nearest source sample
  // of the block's top-left map entry (formats as for the YUV warps).

  // src remapped into dst (the map's size): the map as given when useMapAsIs
  // or when it has src's size, else resized to src's size first. False also
  // for a source type the remap does not serve (dst left empty).
  static bool Remap(const cv::Mat& src, const cv::Mat& map, cv::Mat& dst, bool useMapAsIs);
  // The frame remapped into a frame of the map's size: luma by the map, U and
  // V planes by the map halved (truncating), shared chroma as above. False
  // for a luma source that is neither CV_8UC1 nor CV_16UC1 (after its luma
  // was remapped) or a chroma matrix of another type, in the layouts with a
  // shared chroma area. Newly allocated destinations are zero-filled.
  static bool RemapFullYUV(const cv::Mat& src, int format, const cv::Mat& map, cv::Mat& dst);
  static bool RemapFullYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                           const cv::Mat& map, cv::Mat& dstY, cv::Mat& dstUV);
  static bool RemapFullYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                           const cv::Mat& map, cv::Mat& dstY, cv::Mat& dstU, cv::Mat& dstV);
  // The same into destinations like the sources, the remapped frame placed
  // with its top-left luma pixel at (rect.x, rect.y) (only the origin is
  // read) and its chroma at ((x + 1) / 2, (y + 1) / 2); U and V planes use
  // the map halved rounding up. What falls outside a destination plane is
  // not written.
  static bool RemapRectYUV(const cv::Mat& src, int format, const cv::Mat& map, const cv::Rect& rect,
                           cv::Mat& dst);
  static bool RemapRectYUV(const cv::Mat& srcY, const cv::Mat& srcUV, int format,
                           const cv::Mat& map, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstUV);
  static bool RemapRectYUV(const cv::Mat& srcY, const cv::Mat& srcU, const cv::Mat& srcV,
                           const cv::Mat& map, const cv::Rect& rect, cv::Mat& dstY, cv::Mat& dstU,
                           cv::Mat& dstV);

  // --- Map tables (mapper_map_tables.cpp) ---------------------------------

  // p through H in single precision; (0, 0) when H is not 3x3.
  static cv::Point2f TransformPoint(const cv::Point2f& p, const cv::Mat& h);
  // The CV_32FC2 map from a target of dstSize (plus extraWidth columns and
  // extraHeight rows) to a srcSize source scaled uniformly, about the origin,
  // to fit the target, H (and the lens model of K and D when both are given)
  // folded in: RectifyMap with S H, S = diag(s, s, 1), s = min of the side
  // ratios. Empty for a size that is not positive or an H that is not 3x3.
  static cv::Mat CreateMapTable(const cv::Mat& h, const cv::Mat& k, const cv::Mat& d,
                                const cv::Size& srcSize, const cv::Size& dstSize, int extraWidth,
                                int extraHeight);
  // The map of second's size whose element is first at the nearest pixel
  // (ties to even, clamped to first's grid) of second's element. Empty when
  // first is empty or a map has not two channels.
  static cv::Mat ComposeMaps(const cv::Mat& first, const cv::Mat& second);
  // Whether a square single-channel M is close to the identity: no diagonal
  // element above 1 + 1e-4 and the sum of absolute values within 0.01 of the
  // size. False for any other matrix, an empty one included.
  static bool IsIdentity(const cv::Mat& m);

  // --- Zoom factors (mapper_zoom.cpp) -------------------------------------
  //
  // Lines are (slope, intercept) of y = slope x + intercept, slopes taken
  // with 1e-10 added to the x difference.

  static cv::Vec2f LineThroughPoints(const cv::Point2f& p, const cv::Point2f& q);
  // (x, y, distance to ref) of the crossing; (1e9, 1e9, 1e9) for (nearly)
  // parallel lines.
  static cv::Vec3f IntersectLines(const cv::Vec2f& line1, const cv::Vec2f& line2,
                                  const cv::Point2f& ref);
  // The rectangle centred on the frame (taken to start at (0, 0)) whose corner
  // is the nearest crossing of a frame diagonal with an edge of the outline
  // `corners` (5x3: top-left, top-right, bottom-right, bottom-left, top-left
  // again). frame itself for corners of another shape; an empty rectangle at
  // the centre when no crossing lies nearer than 1e6, or when the outline has
  // no area (corners on one point or line, or not numbers).
  static cv::Rect2f GetInscribedRect(const cv::Mat& corners, const cv::Rect2f& frame);
  // The zoom s about the frame centre that brings the inscribed rectangle of
  // the frame's outline warped by H to `referenceWidth` (1 when the rectangle
  // is at least that wide, or 1 pixel wide or less, degenerate outlines
  // included), and its zoom matrix; null outputs are skipped.
  static void GetWarpZoom(const cv::Mat& h, const cv::Size2f& frameSize,
                          const float& referenceWidth, cv::Mat* zoomMatrix, float* zoom);
  // The zoom in [0.8, 1.2] (else 1) that the lens distortion of K, D asks
  // for, measured at the margins of a virtual frame around the principal
  // point, and its CV_32F zoom matrix about the image centre. False, zoom 1
  // and the matrix untouched, for a virtual frame 20 pixels high or less (or
  // one that does not fit int) or a K that is not 3x3.
  static bool GetDistortionZoom(const cv::Size& imageSize, const cv::Mat& k, const cv::Mat& d,
                                float* zoom, cv::Mat& zoomMatrix);
};

}  // namespace zq
