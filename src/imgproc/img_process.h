// Image utilities of the geometry code: size, rectangle and rotation
// arithmetic, the focus window of the distance detection, point-set checks,
// gray conversion, and quarter turns, crops and pads of images and points.
//
// A static utility class, never instantiated. No operation keeps state or
// takes a lock: all are reentrant and run on the caller's thread. Where an
// operation has a source and a destination, the two may be the same matrix.
// Rejected input is logged (tag "dc_common") and answered with the neutral
// result each operation names; OpenCV errors on input outside the contract
// reach the caller.
//
// Turning sense: RotatePoint turns counter-clockwise for a quarter turn of 90
// (the right edge becomes the top); RotateImage and RotatePoints turn
// clockwise.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

class ImgProcess {
 public:
  // Result codes of CheckPointsDistribution.
  enum PointsDistribution : int {
    kPointsWellSpread = 0,
    kPointsTooFew = 1,         // fewer than 150 points
    kPointsUnevenColumns = 2,  // fewer than 60 left of, or at/right of, the vertical half line
    kPointsUnevenRows = 3,     // fewer than 60 above, or at/below, the horizontal half line
  };

  ImgProcess();
  ~ImgProcess();

  // --- Sizes, rectangles, rotation angles, focus window (img_process.cpp) ---
  // A size is empty when width and height are both 0. The quarter-turn index
  // of a rotation r is r / 90 truncated toward zero; an odd index swaps width
  // and height.

  // True unless exactly one of the two is landscape and the other portrait (a
  // square agrees with every size); false when either is empty.
  static bool IsSameOrientation(const cv::Size& a, const cv::Size& b);
  // Mode 2: equal sizes; 1: the same sides in either orientation; 0: equal
  // long sides; any other mode: true. False when either is empty.
  static bool IsSameSize(const cv::Size& a, const cv::Size& b, int mode);
  static int GetMaxSide(const cv::Size& size);
  static int GetMinSide(const cv::Size& size);
  // `a`, transposed when its orientation disagrees with `reference`.
  static cv::Size MatchOrientation(const cv::Size& a, const cv::Size& reference);
  static cv::Size GetRotatedSize(const cv::Size& size, int rotation);
  // GetRotatedSize, each side halved.
  static cv::Size GetHalfRotatedSize(const cv::Size& size, int rotation);
  // `value` scaled by max(to) / max(from), rounded to the nearest.
  static cv::Size ScaleByMaxSide(const cv::Size& value, const cv::Size& from, const cv::Size& to);
  static cv::Size ScaleSize(const cv::Size& size, float scale);
  // `size` scaled so that its long side becomes `target`.
  static cv::Size ScaleToMaxSide(const cv::Size& size, int target);
  static float GetMaxSideRatio(const cv::Size& a, const cv::Size& b);
  static float GetMinSideRatio(const cv::Size& a, const cv::Size& b);
  // A 4:3 size from the long side of `a` times `scale`; landscape when
  // `landscape` is non-zero.
  static cv::Size GetSize4x3(const cv::Size& a, int landscape, float scale);
  // A 4:3 size from the long side of `a` scaled by the side ratio of `c` to
  // `b`, in the orientation of `c`.
  static cv::Size GetScaledSize4x3(const cv::Size& a, const cv::Size& b, const cv::Size& c);
  // The centred crop of `crop` in `image` (transposed for an odd rotation); the
  // whole image when the crop does not fit.
  static cv::Rect GetCenterCropRect(const cv::Size& image, const cv::Size& crop, int rotation);
  // The centred crop of `ratio` times each side; the whole image for a ratio
  // outside [0, 1).
  static cv::Rect GetRatioCropRect(const cv::Size& image, int rotation, float ratio);
  // A rectangle centred on the image, of the image's aspect ratio and a height
  // that is a multiple of 16, that contains `region`; the whole image when the
  // region touches the border or no such rectangle fits.
  static cv::Rect GetSymmetricRoi(const cv::Size& image, const cv::Rect& region);
  // Every member times `scale`, truncated.
  static cv::Rect ScaleRect(const cv::Rect& rect, float scale);
  // The rotation for the direction from points[0] to points[1], code c (0, or 1
  // for an added half turn) and the image size; -1 for invalid input.
  static int GetRotationFromPoints(const std::vector<cv::Point2f>& points, int c,
                                   const cv::Size& size);
  // The rotation for an orientation `angle` (0..360, a multiple of 90), code c
  // and the image size; -1 for invalid input.
  static int GetRotationAngle(int angle, int c, const cv::Size& size);
  // `point` of an image of `size` mapped into the image turned by `rotation`
  // (counter-clockwise for 90), then scaled by `scale` and truncated.
  static cv::Point RotatePoint(const cv::Point& point, int rotation, const cv::Size& size,
                               float scale);
  // The `window`-sized region of the image of `image` times (sx, sy) around
  // `focus` (whole scaled image when the window does not fit), and in
  // `focusRect` the 7 x 7 rectangle around the focus point relative to that
  // region. Both always lie inside their containers.
  static cv::Rect GetFocusWindow(const cv::Point& focus, const cv::Size& window,
                                 const cv::Size& image, cv::Rect& focusRect, float sx, float sy);

  // --- Point-set checks and gray conversion (img_process_points.cpp) -------

  // Whether `points` (x in column 0, y in column 1, any element type) spread
  // over all four halves of an image of `size`: a PointsDistribution code.
  static int CheckPointsDistribution(const cv::Mat& points, const cv::Size& size);
  // Keeps the rows whose position in `second` lies on texture of `image` (5 x 5
  // deviation above 2.0). When the filter cannot run or keeps fewer than 9 rows
  // or fewer than 60 %, the outputs are header copies of the inputs.
  static void FilterPointsByTexture(const cv::Mat& image, const cv::Mat& first,
                                    const cv::Mat& second, cv::Mat& firstOut, cv::Mat& secondOut);
  // One gray channel: a header of a single-channel input, else BGR(A) to gray.
  static cv::Mat ToGray(const cv::Mat& image);

  // --- Quarter turns, crop and pad (img_process_rotate.cpp) ----------------
  // A rotation is valid in 0..360 and divisible by 90; 0 and 360 turn nothing,
  // and a negative rotation is invalid. Invalid input is logged and leaves dst
  // as it was.

  // Turns `src` clockwise into `dst`; 0 and 360 make dst a header of src.
  static void RotateImage(const cv::Mat& src, int rotation, cv::Mat& dst);
  // RotateImage by 360 - angle.
  static void RotateImageCounterClockwise(const cv::Mat& src, int angle, cv::Mat& dst);
  // Turns the N x 2 or N x 3 single-channel point set of an image of `size`
  // clockwise; a third column is carried along. dst keeps the points' type.
  static void RotatePoints(const cv::Mat& points, const cv::Size& size, int rotation, cv::Mat& dst);
  // RotatePoints by 360 - angle.
  static void RotatePointsCounterClockwise(const cv::Mat& points, const cv::Size& size, int angle,
                                           cv::Mat& dst);
  // Crops (top-left block) or zero-extends the three 8-bit 4:2:0 planes to a
  // luma size of width x height; nothing happens for odd sizes or a mixed
  // grow-and-shrink.
  static void CropPadYUVPlanes(cv::Mat& y, cv::Mat& u, cv::Mat& v, int width, int height);
  // Deep copies of a and b without their last cutRowsAB rows and cutColsAB
  // columns, and of c without cutRowsC and cutColsC.
  static void CropBottomRight(cv::Mat& a, cv::Mat& b, cv::Mat& c, int cutRowsAB, int cutColsAB,
                              int cutRowsC, int cutColsC);
  // focal * baseline / disparity per element, values below 0 or above maxDepth
  // set to maxDepth. A CV_32FC1 input is rewritten in place and shared by the
  // result. Empty for an empty or multi-channel input.
  static cv::Mat DisparityToDepth(const cv::Mat& disparity, float focal, float baseline,
                                  float maxDepth);
  // The high bytes of a 16-bit single-channel image; any other image copied.
  static void ConvertTo8Bit(const cv::Mat& src, cv::Mat& dst);
};

}  // namespace zq
