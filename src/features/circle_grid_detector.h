// zq::CircleGridDetector: finds the dark marker circles of a calibration board,
// a group of four or nine circles of which three form a right-angled isosceles
// triangle, and returns their centres in a fixed order that starts from that
// triangle (the hypotenuse end that lies a quarter turn from the right-angle
// corner, then the corner, then the other end).
//
// The detector has no state: any number of detections may run in parallel.
// Nothing is logged; results are pattern codes (see Detect).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace zq {

class CircleGridDetector {
 public:
  // Pattern codes besides 1 .. 4 (an accepted group).
  static constexpr int kNoPattern = -1;
  static constexpr int kTooFewPoints = -2;
  static constexpr int kUnknownNine = -3;

  CircleGridDetector() = default;
  ~CircleGridDetector() = default;

  // Centres of an 8-bit grey or BGR image (cleared first). Returns the pattern
  // code: 1 .. 4, or -1 (no group; an empty image leaves the point (0, 0)),
  // -2 or -3 from the classification. expectedCount 0 accepts any count.
  int Detect(const cv::Mat& image, std::vector<cv::Point2f>& centres, int expectedCount);

  static cv::Mat ToGray(const cv::Mat& image);
  // Centres of the isolated near-circular blobs of a 0/255 mask.
  static void FindCircleCandidates(const cv::Mat& mask, std::vector<cv::Point2f>& centres);
  static bool IsIsolatedBlob(const cv::Mat& mask, const cv::RotatedRect& ellipse);
  // 1 with the triangle first and the rest in chain order, 0 when rejected.
  static int SelectPattern(const std::vector<cv::Point2f>& candidates,
                           std::vector<cv::Point2f>& selected, int expectedCount);
  // Points by ascending distance from their mean (stable); limit 0 keeps all.
  static int SortByDistanceFromMean(const std::vector<cv::Point2f>& points,
                                    std::vector<cv::Point2f>& sorted, int limit);
  static int ClassifyPattern(const std::vector<cv::Point2f>& selected);

  // Removes from `points` the one nearest to (or farthest from) the reference
  // and writes it to `out`; `out` stays as it was when there is none.
  static void TakeExtreme(const cv::Point2f& reference, std::vector<cv::Point2f>& points,
                          cv::Point2f& out, bool nearest);
  // With m = (a + c) / 2: the angle between a - m and b - m turned a quarter
  // turn is below 0.175.
  static bool IsQuarterTurn(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c);
  static float LineAngle(const cv::Point2f& a, const cv::Point2f& b);
  static cv::Point2f RotatePoint(const cv::Point2f& v, float angle);
  static float VectorAngle(const cv::Point2f& a, const cv::Point2f& b);
  static float PointDistance(const cv::Point2f& a, const cv::Point2f& b);
};

}  // namespace zq
