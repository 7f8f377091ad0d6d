// Frame judges of the depth stages and the single-camera manager: camera
// motion between a reference frame and the current frame, occlusion of the
// auxiliary camera at the frame border, in the frame centre, in its flattest
// region or by border-cell statistics, and the texture, scene-change,
// repeated-texture and checkerboard tests.
//
// Every judge is a static operation that keeps no state and takes no lock, so
// all of them are reentrant and may run on any thread (SATOcclusionDetectOmp
// opens an OpenMP team of its own). The object itself holds nothing; the
// dual-camera depth stage owns one only as its switch for occlusion judging.
//
// Rejected input is logged (tag "dc_common") and answered with the judge's
// neutral code; errors that OpenCV raises on input it does not accept (an
// image depth that the corner detector rejects, for instance) reach the caller.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

class ImgJudge {
 public:
  // Result codes of MotionDetect.
  enum MotionResult : int {
    kMotionNone = 0,
    kMotionInvalid = 1,
    kMotionUnknown = 2,  // too few corners or tracks to judge
    kMotionMoved = 3,
  };

  ImgJudge();
  ~ImgJudge();

  // --- Motion (img_judge_motion.cpp) ---------------------------------------

  // Tracks up to `maxCorners` corners of the centred crop of `reference` (side
  // `cropRatio` of each image side) into the same crop of `current`, both
  // scaled to about 100 pixels on the long side, and compares the mean
  // displacement, expressed at a 480-pixel width, with `threshold`. The
  // images are single-channel of one type and may differ in size. The
  // arguments are clamped: corners into [5, 100], ratio into [0.1, 1.0],
  // threshold into [0, 100]. Answers a MotionResult.
  static int MotionDetect(const cv::Mat& current, const cv::Mat& reference, int maxCorners,
                          float cropRatio, float threshold);

  // --- Occlusion (img_judge.cpp) -------------------------------------------

  // Compares eight inset border cells of a 5 x 5 grid of the two rectified
  // views (of equal size, short side at least 200). 1 occluded, 0 not, -1
  // invalid input.
  static int EdgeOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage);

  // Compares the central region (from 3/8 of each side, a quarter of the side
  // long) of the two luma planes; the auxiliary image may be smaller than the
  // main one. 1 occluded, 0 not, -1 invalid input.
  static int CenterOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage);

  // --- Region and border-cell occlusion (img_judge_region.cpp) -------------
  // a, b, c and d are positive factors relating the two cameras' fields of
  // view. The statistics use the first channel.

  // Result codes of SATOcclusionDetect and SATOcclusionDetectOmp.
  enum SatResult : int {
    kSatInvalid = -1,
    kSatNone = 0,
    kSatMainOccluded = 1,
    kSatSubOccluded = 2,
  };

  // Whether the auxiliary camera is covered: the flattest of six cells of the
  // auxiliary view cropped to the main camera's field of view (long side
  // max(main side) c b / (a d)) is compared with the same region of the main
  // view. Images of one size. 1 occluded, 0 not, -1 invalid input (also for a
  // crop too small to hold six cells). A crop that does not fit the image
  // raises OpenCV's error.
  static int RegionOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& auxImage, float a,
                                   float b, float c, float d);
  // With both images: the eight border cells of the edge test, on the main
  // image and on the centred crop of the sub image by max(1, (c / d) a / b),
  // judged pair by pair. With one (the other empty): a dark and flat whole
  // frame. Single-channel images of short side 200 or more; a SatResult
  // (kSatInvalid also when the cells of either grid have no area).
  static int SATOcclusionDetect(const cv::Mat& mainImage, const cv::Mat& subImage, float a, float b,
                                float c, float d);
  // The two-image form of SATOcclusionDetect with the eight cells judged in
  // parallel (OpenMP, default team); both images are required. Same result.
  static int SATOcclusionDetectOmp(const cv::Mat& mainImage, const cv::Mat& subImage, float a,
                                   float b, float c, float d);

  // --- Texture, scene change, checkerboard (img_judge_texture.cpp) ---------

  // 1 when the deviation of the whole image (16-bit single-channel reduced to
  // its high bytes) is above `threshold`, 0 for weak texture or an empty image.
  static int CheckTexture(const cv::Mat& image, float threshold);
  // 1 when the 99 x 99 window around (x, y) has a deviation above 10. The
  // centre is clamped so that the window lies inside the image and written
  // back. 0 for weak texture or an image smaller than 99 x 99.
  static int CheckTextureAt(const cv::Mat& image, int& x, int& y);
  // 1 when at least 25 of 100 sampled 8 x 8 blocks of the centred 480 x 480
  // crops differ by more than 32 x the first crop's mean (absolute difference
  // summed). Images of one size, at least 480 x 480; 0 otherwise.
  static int SceneChangeDetect(const cv::Mat& image1, const cv::Mat& image2);
  // Non-empty, of one size and type, and equal in every pixel byte.
  static bool IsSameImage(const cv::Mat& a, const cv::Mat& b);
  // 1 when the histograms of strips `width` wide and of strips `height` high
  // correlate so often that the image repeats itself; 0 otherwise.
  static int RepeatTextureDetect(const cv::Mat& image, int width, int height);
  // The fraction of pairs of strips of size n (side by side for direction 0,
  // stacked otherwise) whose histograms correlate above 0.75 in magnitude; NaN
  // with fewer than two strips (n < 1 gives none). Always true.
  static bool GetMatchRatio(const cv::Mat& image, int n, float& ratio, int direction);
  // 255 where 130 < a < 173 and 77 < b < 125, else 0; a's size, 8-bit.
  static void BuildRangeMask(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask);
  // Whether the contours of the binarised 8-bit single-channel image have the
  // many similar short lengths of a checkerboard.
  static bool CheckerBoard(const cv::Mat& image);

 private:
  friend class ImgJudgeTestPeer;

  // One deviation below half the other.
  static bool CheckDevRatio(const cv::Mat& a, const cv::Mat& b);
  // The view of the auxiliary image covering the main camera's field of view.
  static void CropScaledRegion(const cv::Mat& mainImage, const cv::Mat& auxImage, cv::Mat& view,
                               float a, float b, float c, float d);
  // 255 where the (saturated) Sobel gradient sum is at least 50; the count.
  static int GetEdgeMap(const cv::Mat& image, cv::Mat& edges);
  // Appends the six overlapping cells of `edges` (3 x 2 when wider than tall,
  // else 2 x 3); `area` is one cell's area.
  static void GetGridRects(const cv::Mat& edges, std::vector<cv::Rect>& rects, int& area);
  // 0, kSatMainOccluded or kSatSubOccluded for one pair of cells.
  static int JudgeCellPair(const cv::Mat& mainImage, const cv::Mat& subImage,
                           const cv::Rect& mainRect, const cv::Rect& subRect);
};

}  // namespace zq
