// Image utilities of the geometry code: size, rectangle and rotation
// arithmetic, the focus window of the distance detection, point-set checks,
// gray conversion, quarter turns, crops and pads of images and points, image
// difference and map masks, the scale between two views, brightness
// matching, and conversions between YUV 4:2:0 and packed BGR or RGB.
//
// A static utility class, never instantiated. No operation keeps state or
// takes a lock: all are reentrant and run on the caller's thread (the
// per-pixel loop of AdjustImageBright splits over an OpenMP team, the NEON
// converter over OpenCV's workers). Where an operation has a
// source and a destination, the two may be the same matrix.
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

// The scale s of `second` relative to `first` (8-bit gray images of one
// scene, of one size): corners of `first` are tracked into `second` magnified
// by 1.2 about the centre, filtered by RANSAC, and s is 1.2 times the mean
// ratio of distances between successive corners at least 30 pixels apart. On
// success `scale` is the 3 x 3 CV_64F scaling by s about the image centre
// (offsets ex, ey) and `translation` the 3 x 3 CV_64F shift by the corners'
// mean minus s times the tracked positions' mean plus (ex, ey). Returns 1.0
// and leaves both matrices alone when too few corners survive. `first` is
// histogram-equalised in place (its pixels are overwritten). Reentrant; the
// RANSAC fits run side by side on a team of two threads.
float scale_compute(const cv::Mat& first, const cv::Mat& second, cv::Mat& scale,
                    cv::Mat& translation);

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

  // --- Image difference, crop or pad to size, map masks (img_process_masks.cpp)

  // Whether at most `ratio` (clamped into [0.1, 1]) of the pixels from (20, 20)
  // to the bottom-right corner have a > b after an opening with a k x k
  // rectangle (k clamped into [3, 21]). Single-channel images of one size and
  // type; false for empty, mismatched or images smaller than 21 x 21.
  static bool CheckImageDiff(const cv::Mat& a, const cv::Mat& b, int k, float ratio);
  // The centred `target`-sized part of `image`: a view when the target fits in
  // both sides, the image itself when empty or already of that size, else a
  // new matrix with the image centred and the rest zero.
  static cv::Mat CropPadToSize(const cv::Mat& image, const cv::Size& target);
  // 255, and 0 in the border bands (15 % of the rows wide) where a CV_32FC2
  // position map points outside the image across that band's edge. All 255,
  // with an error message, for another map type.
  static cv::Mat GetMapMask(const cv::Mat& map);

  // --- Brightness (img_process_bright.cpp) ---------------------------------

  // One point of a radial brightness profile.
  struct BrightSample {
    float distance;  // squared distance from the image centre
    float value;     // luma there, 0..255
    float gain;      // target / value once computed, else 0
  };

  // Result codes of MatchMeanBright and MatchHistBright.
  enum MatchBrightResult : int {
    kMatchDone = 0,
    kMatchNoData = 1,
    kMatchSizesDiffer = 2,
    kMatchNotSingleChannel = 3,
    kMatchNot8Bit = 4,
  };
  // Result codes of CalcHistMatchLut and CalcHistMatchLutMulti.
  enum HistLutResult : int {
    kLutDone = 0,
    kLutNoData = 1,
    kLutTypesDiffer = 2,
    kLutUnsupported = 3,  // neither CV_8UC1 nor CV_16UC1
  };
  // Result codes of CalcCumHist and CalcCumHistMulti.
  enum CumHistResult : int {
    kCumHistDone = 0,
    kCumHistNoData = 1,
    kCumHistUnsupported = 2,  // neither CV_8UC1 nor CV_16UC1
  };

  // Replaces `image` by its gray version and evens out its radial fall-off:
  // every pixel times a gain fitted as a quadratic in the squared distance
  // from the centre, limited by `target` (<= 0: from the brightest centre
  // sample) and saturated to 0..255. Only 8-bit images are changed. Always 0.
  static int AdjustImageBright(cv::Mat& image, int target);
  // Drops samples too dark or off the running gain, computes the gains of the
  // rest (target / value) and extends the profile to its former reach.
  static void FilterBrightSamples(std::vector<BrightSample>& profile, int target, float low,
                                  float high);
  // The least-squares (a, b, c) of gain = a d^2 + b d + c; (0, 0, 1) for fewer
  // than three samples.
  static cv::Vec3f FitBrightGain(const std::vector<BrightSample>& profile);
  // Both images scaled so that their maximum becomes 212 (an image whose
  // maximum is 0 is left as it is). Always 0.
  static int ScaleToMaxBright(cv::Mat& first, cv::Mat& second);
  // `image` scaled to the mean of `reference` (8-bit single-channel, one
  // size); an image of mean 0 is left as it is. A MatchBrightResult.
  static int MatchMeanBright(const cv::Mat& reference, cv::Mat* image);
  // `image` remapped to the histogram of `reference` (8-bit single-channel,
  // one size). A MatchBrightResult, or the code of CalcHistMatchLut.
  static int MatchHistBright(const cv::Mat& reference, cv::Mat* image);
  // The 1 x bins CV_16S table mapping each level of `image` to the level of
  // `reference` with the nearest cumulative frequency (as an offset from the
  // level when `offsets`); `weighted` keeps sparse levels near identity,
  // `smooth` box-filters the table over 40 levels. A HistLutResult.
  static int CalcHistMatchLut(const cv::Mat& reference, const cv::Mat& image, cv::Mat* table,
                              bool offsets, bool smooth, bool weighted);
  // The 1 x bins float cumulative histogram (256 bins for 8-bit, 1024 for
  // 16-bit), normalised to end at 1 when asked; `weights` (may be null) gets
  // each bin's pixel count over 15, clipped to 1, and 0 below 3 pixels.
  // A CumHistResult.
  static int CalcCumHist(const cv::Mat& image, cv::Mat* cumulative, bool normalise,
                         cv::Mat* weights);
  // CalcHistMatchLut over the summed histograms of `count` images each
  // (checked on the first); kLutNoData also for a null array or count < 1.
  static int CalcHistMatchLutMulti(const cv::Mat* references, const cv::Mat* images, cv::Mat* table,
                                   int count, bool offsets, bool smooth, bool weighted);
  // CalcCumHist over the summed histograms of `count` images (checked on the
  // first); kCumHistNoData also for a null array or count < 1.
  static int CalcCumHistMulti(const cv::Mat* images, cv::Mat* cumulative, int count, bool normalise,
                              cv::Mat* weights);

  // --- YUV 4:2:0 and BGR (img_process_yuv.cpp) -----------------------------
  // Format codes: 21 NV12, 22 NV21, 23 I420, 24 YV12. Buffers and planes are
  // 8-bit single-channel; a whole buffer has h x 3 / 2 rows of w columns
  // (luma, then chroma), separate planes are Y h x w and U, V
  // (h / 2) x (w / 2). Views into larger matrices are accepted. An output is
  // reused when it already has the size and type, otherwise (re)created.
  // The plane moves require even luma sizes and planes that match them, and
  // refuse anything else with an error message, writing nothing.

  // BT.601 video range in 20-bit fixed point through the NEON converter; y's
  // size CV_8UC3 (zero for odd sides beyond the last even row and column).
  // Empty for planes that do not match.
  static cv::Mat YUVPlanesToBGRNeon(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v);
  // BT.601 video range in 8-bit fixed point from tightly packed planes into
  // width x height packed B, G, R. False, writing nothing, for a null pointer
  // or an odd or smaller-than-2 width or height.
  static bool YUV420ToBGRFixed(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                               const unsigned char* v, int width, int height);
  // YUV420ToBGRFixed into a new y-sized CV_8UC3 (zero where it refuses).
  // Empty for planes that do not match.
  static cv::Mat YUVPlanesToBGR(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v);
  // BT.601 video range in double precision from R, G, B; each chroma sample
  // from the bottom-right pixel of its 2 x 2 block. Empty outputs are created;
  // odd sizes or outputs of another size or type are refused.
  static void RGBToYUVPlanes(const cv::Mat& rgb, cv::Mat& y, cv::Mat& u, cv::Mat& v);
  // A whole NV12 buffer to R, G, B in double precision ((2 rows / 3) x cols).
  static cv::Mat NV12ToRGB(const cv::Mat& yuv);
  // Luma and two chroma planes into one buffer of the format; other codes do
  // nothing. For 21 and 22 c1 is V and c2 is U (NV12 pairs are (c2, c1)); for
  // 23 and 24 c1 is U and c2 is V (I420 stores c1 first, YV12 c2).
  static void MergeYUV(const cv::Mat& y, const cv::Mat& c1, const cv::Mat& c2, cv::Mat& dst,
                       int code);
  // The inverse of MergeYUV.
  static void SplitYUV(const cv::Mat& src, cv::Mat& y, cv::Mat& c1, cv::Mat& c2, int code);
  // The chroma part (h / 2 rows, w columns) of a buffer into U and V planes.
  static void SplitUV(const cv::Mat& uv, cv::Mat& u, cv::Mat& v, int code);
  // The inverse of SplitUV.
  static void MergeUV(const cv::Mat& u, const cv::Mat& v, cv::Mat& uv, int code);
  // A planar buffer to semi-planar, the second plane's byte first in each pair
  // (YV12 gives NV12).
  static void YV12ToNV12(const cv::Mat& src, cv::Mat& dst);
  // A planar buffer to semi-planar, the first plane's byte first in each pair
  // (YV12 gives NV21).
  static void YV12ToNV21(const cv::Mat& src, cv::Mat& dst);
  // cv::cvtColor of a whole buffer to BGR; -1 for an invalid code.
  static int YUVToBGR(const cv::Mat& src, int code, cv::Mat& dst);
  // cv::cvtColor of BGR to a whole buffer of the format; -1 for an invalid code.
  static int BGRToYUV(const cv::Mat& bgr, int code, cv::Mat& dst);

 private:
  friend class ImgProcessTestPeer;
  friend float scale_compute(const cv::Mat& first, const cv::Mat& second, cv::Mat& scale,
                             cv::Mat& translation);

  // --- Scale between views (img_process_scale.cpp) -------------------------

  // The chain of distance ratios over row-aligned point rows (x, y in
  // columns 0 and 1, CV_64F) of the first image (a) and the magnified second
  // one (b).
  struct ScaleChain {
    float ratioSum = 0.0f;  // sum of |a_i - a_ref| / |b_i - b_ref| over accepted rows
    float count = 0.0f;     // accepted rows
    double sumAx = 0.0, sumAy = 0.0, sumBx = 0.0, sumBy = 0.0;  // row 0 and accepted rows
  };
  // From row 0 as the reference: a row at least 30 pixels from the reference
  // in a, and not on it in b, adds its ratio and becomes the reference.
  static ScaleChain ChainDistanceRatios(const cv::Mat& a, const cv::Mat& b);
};

}  // namespace zq
