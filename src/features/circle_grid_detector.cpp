// Marker circles of a calibration board: thresholded blobs, the right-angled
// triangle that orders them, and the classification of the group.

#include "features/circle_grid_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zq {

namespace {

// Thresholds tried in turn on the blurred, brightness-normalised image.
constexpr int kThresholds[] = {128, 113, 143, 98, 158};
// Cosine of the quarter turn used to turn the right-angle leg.
constexpr float kQuarterTurnCos = 1.2675908e-06f;
// An angle in radians, about 10 degrees, allowed between the two directions that IsQuarterTurn
// compares.
constexpr float kQuarterTurnLimit = 0.175f;
// Start value of the nearest search in TakeExtreme, so a point 10000 pixels or more from the
// reference is never taken as the nearest.
constexpr float kFarDistance = 10000.0f;

// (x, y) turned by a quarter turn: (x q - y, x + y q).
cv::Point2f QuarterTurn(const cv::Point2f& v) {
  // The cosine is so small that the result is (-y, x) apart from rounding: (3, 0) becomes (0, 3).
  // With y pointing down this turn looks clockwise in the image.
  return cv::Point2f(v.x * kQuarterTurnCos - v.y, v.x + v.y * kQuarterTurnCos);
}

float Length(const cv::Point2f& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace

// A single-channel image comes back as a header on the same pixels, not a copy, so writing into
// the result would change the caller's image.
cv::Mat CircleGridDetector::ToGray(const cv::Mat& image) {
  if (image.channels() > 1) {
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  return image;
}

float CircleGridDetector::PointDistance(const cv::Point2f& a, const cv::Point2f& b) {
  return Length(a - b);
}

// The slope alone goes into atan, so the result lies between -pi/2 and pi/2 and doesn't tell which
// way the line runs. The tiny terms vanish next to ordinary differences and matter only at zero: a
// vertical line gives a huge finite slope, and two equal points give atan(1) instead of 0 / 0.
float CircleGridDetector::LineAngle(const cv::Point2f& a, const cv::Point2f& b) {
  return std::atan((a.y - b.y + 1e-23f) / (a.x - b.x + 1e-23f));
}

cv::Point2f CircleGridDetector::RotatePoint(const cv::Point2f& v, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return cv::Point2f(v.x * c - v.y * s, v.x * s + v.y * c);
}

float CircleGridDetector::VectorAngle(const cv::Point2f& a, const cv::Point2f& b) {
  // The added 1e-7 keeps a zero-length vector from dividing by zero; its cosine becomes 0 and the
  // angle pi/2, which fails the quarter-turn test.
  float cosine = (a.x * b.x + a.y * b.y) / (Length(a) * Length(b) + 1e-7f);
  // Rounding can push the cosine just past 1, where acos returns NaN. The clamp prevents that and
  // makes about 0.014 the smallest angle returned, still well below kQuarterTurnLimit.
  cosine = std::min(0.9999f, std::max(-0.9999f, cosine));
  return std::acos(cosine);
}

bool CircleGridDetector::IsQuarterTurn(const cv::Point2f& a, const cv::Point2f& b,
                                       const cv::Point2f& c) {
  // m is the middle of the hypotenuse when b is the right-angle corner. With a = (10, 0), b = (0,
  // 0), c = (0, 10), m is (5, 5), a - m is (5, -5) and b - m = (-5, -5) turns into (5, -5): same
  // direction, so true. Swapping a and c gives opposite directions and false, which is how
  // SelectPattern tells the two ends apart.
  const cv::Point2f m = (a + c) / 2.0f;
  return VectorAngle(a - m, QuarterTurn(b - m)) < kQuarterTurnLimit;
}

void CircleGridDetector::TakeExtreme(const cv::Point2f& reference, std::vector<cv::Point2f>& points,
                                     cv::Point2f& out, bool nearest) {
  // Both comparisons are strict, so the earlier of two equally distant points wins. The farthest
  // search starts at 0 and therefore never picks a point that coincides with the reference.
  float best = nearest ? kFarDistance : 0.0f;
  size_t found = points.size();
  for (size_t i = 0; i < points.size(); ++i) {
    const float d = PointDistance(reference, points[i]);
    if (nearest ? d < best : d > best) {
      best = d;
      found = i;
    }
  }
  // With an empty list, or no point that beats the start value, list and output stay as they were.
  // SelectPattern recognises this by the unchanged size.
  if (found == points.size()) return;
  out = points[found];
  // Erasing keeps the order of the other points, on which the choice between equal distances in
  // later calls depends.
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(found));
}

int CircleGridDetector::SortByDistanceFromMean(const std::vector<cv::Point2f>& points,
                                               std::vector<cv::Point2f>& sorted, int limit) {
  sorted.clear();
  // An empty input also returns 1, with `sorted` left empty; the result code doesn't tell the two
  // cases apart.
  if (points.empty()) return 1;
  const float count = static_cast<float>(points.size());
  cv::Point2f mean(0.0f, 0.0f);
  for (const cv::Point2f& p : points) {
    mean.x += p.x / count;
    mean.y += p.y / count;
  }
  struct Record {
    float x, y, distance;
  };
  std::vector<Record> records;
  records.reserve(points.size());
  for (const cv::Point2f& p : points) records.push_back({p.x, p.y, PointDistance(p, mean)});
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.distance < b.distance; });
  // A negative limit keeps all points just as 0 does, and a limit above the number of points is
  // cut down to it.
  const size_t keep =
      limit > 0 ? std::min(records.size(), static_cast<size_t>(limit)) : records.size();
  for (size_t i = 0; i < keep; ++i) sorted.emplace_back(records[i].x, records[i].y);
  return 1;
}

int CircleGridDetector::SelectPattern(const std::vector<cv::Point2f>& candidates,
                                      std::vector<cv::Point2f>& selected, int expectedCount) {
  selected.clear();
  const int count = static_cast<int>(candidates.size());
  // More points expected than found can be rejected at once. Too many points show only at the end,
  // when the size of `selected` is compared.
  if (count < 4 || (expectedCount != 0 && expectedCount > count)) return 0;

  std::vector<cv::Point2f> remaining;
  SortByDistanceFromMean(candidates, remaining, 0);
  const float n = static_cast<float>(remaining.size());
  cv::Point2f mean(0.0f, 0.0f);
  for (const cv::Point2f& p : remaining) {
    mean.x += p.x / n;
    mean.y += p.y / n;
  }

  // Chain from the start point, always to the nearest remaining point.
  std::vector<cv::Point2f> chain;
  cv::Point2f start(0.0f, 0.0f);
  // Groups of up to seven points start at the one nearest the mean, larger groups at the farthest
  // one. The start decides which three points come first in the chain, and only those three are
  // tested as the triangle.
  TakeExtreme(mean, remaining, start, count < 8);
  chain.push_back(start);
  while (!remaining.empty()) {
    const size_t before = remaining.size();
    cv::Point2f next = chain.back();
    TakeExtreme(chain.back(), remaining, next, true);
    if (remaining.size() == before) break;  // nothing within reach
    chain.push_back(next);
  }
  if (chain.size() < 3) return 0;

  const cv::Point2f& p0 = chain[0];
  const cv::Point2f& p1 = chain[1];
  const cv::Point2f& p2 = chain[2];
  const float d01 = PointDistance(p0, p1);
  const float d12 = PointDistance(p1, p2);
  const float d20 = PointDistance(p2, p0);
  // Hypotenuse ends (end, other end), right-angle corner and the two legs.
  const cv::Point2f* end = nullptr;
  const cv::Point2f* other = nullptr;
  const cv::Point2f* corner = nullptr;
  float hypotenuse = 0.0f, legA = 0.0f, legB = 0.0f;
  // The longest side is the hypotenuse and the point not on it is the right-angle corner. If two
  // sides tie for longest, `corner` stays null and the first three points are left out, so four
  // candidates yield one selected point and Detect goes on to its next threshold.
  if (d01 > d12 && d01 > d20) {
    end = &p1, other = &p0, corner = &p2, hypotenuse = d01, legA = d12, legB = d20;
  } else if (d12 > d01 && d12 > d20) {
    end = &p2, other = &p1, corner = &p0, hypotenuse = d12, legA = d01, legB = d20;
  } else if (d20 > d01 && d20 > d12) {
    end = &p0, other = &p2, corner = &p1, hypotenuse = d20, legA = d01, legB = d12;
  }
  if (corner != nullptr) {
    const double m = std::min(legA, legB);
    // The hypotenuse may miss 1.414 times the shorter leg by a fifth of that leg, and the legs may
    // differ by as much. Legs 10 and 11 with hypotenuse 14.9 pass (0.76 and 1, limit 2); legs 10
    // and 12.5 fail.
    if (std::fabs(static_cast<double>(hypotenuse) - 1.414 * m) > 0.2 * m ||
        std::fabs(static_cast<double>(legA) - static_cast<double>(legB)) > 0.2 * m) {
      return 0;
    }
    // Whichever end fits the quarter turn goes first, so the order of the triangle doesn't depend
    // on the direction in which the chain ran through it.
    if (IsQuarterTurn(*end, *corner, *other)) {
      selected.push_back(*end);
      selected.push_back(*corner);
      selected.push_back(*other);
    } else {
      selected.push_back(*other);
      selected.push_back(*corner);
      selected.push_back(*end);
    }
  }
  for (size_t i = 3; i < chain.size(); ++i) selected.push_back(chain[i]);

  if (expectedCount != 0 && expectedCount != static_cast<int>(selected.size())) {
    selected.clear();
    return 0;
  }
  return 1;
}

// Counts the points after the triangle that lie on a line parallel to p0-p1, once through p1 and
// once through p2. With p0 = (10, 0), p1 = (0, 0), p2 = (0, 10), the point (20, 0) counts for p1:
// distance 20 is below 40 and the angle is 0. Seen from p2 its angle is about -0.46, beyond the
// 0.17 allowed.
int CircleGridDetector::ClassifyPattern(const std::vector<cv::Point2f>& selected) {
  if (selected.size() < 4) return kTooFewPoints;
  const cv::Point2f& p0 = selected[0];
  const cv::Point2f& p1 = selected[1];
  const cv::Point2f& p2 = selected[2];
  const float a0 = LineAngle(p1, p0);
  const float r = 4.0f * PointDistance(p1, p0);
  int line1 = 0;
  int line2 = 0;
  for (size_t i = 3; i < selected.size(); ++i) {
    const cv::Point2f& q = selected[i];
    if (PointDistance(q, p1) < r && std::fabs(LineAngle(q, p1) - a0) < 0.17f) ++line1;
    if (PointDistance(q, p2) < r && std::fabs(LineAngle(q, p2) - a0) < 0.17f) ++line2;
  }
  if (line2 == 1 && line1 == 1) return 1;
  if (line2 == 2 && line1 == 2) return 2;
  if (line2 == 2 && line1 == 1) return 3;
  return selected.size() == 4 ? 4 : kUnknownNine;
}

bool CircleGridDetector::IsIsolatedBlob(const cv::Mat& mask, const cv::RotatedRect& ellipse) {
  // Written as a negated comparison so that the NaN of a 0 / 0 axis ratio is rejected too. Ratios
  // from 0.8 to 1.2 pass.
  if (!(std::fabs(ellipse.size.width / ellipse.size.height - 1.0f) <= 0.2f)) return false;
  // The bounds come first: the pixel reads below stay inside the mask.
  const cv::Rect box = ellipse.boundingRect();
  if (box.x < 3 || box.y < 3 || box.x + box.width >= mask.cols - 3 ||
      box.y + box.height >= mask.rows - 3) {
    return false;
  }
  const int row = cvRound(ellipse.center.y);
  const int col = cvRound(ellipse.center.x);
  if (row < 0 || col < 0 || row >= mask.rows || col >= mask.cols) return false;
  // The contour search also returns the outlines of holes; their centre is normally background,
  // and this test drops them.
  if (mask.at<uchar>(row, col) == 0) return false;

  // One pixel wider than the box on each side. The margin of 3 checked above keeps this frame
  // inside the mask.
  const cv::Rect frame(box.x - 1, box.y - 1, box.width + 2, box.height + 2);
  const cv::Mat region = mask(frame);
  // `region` shares the mask's pixels, so the outline has to be blanked in a copy. The subtraction
  // then leaves just the frame's outline, and any set pixel there means that something reaches
  // across it.
  cv::Mat inner = region.clone();
  cv::rectangle(inner, cv::Rect(0, 0, frame.width, frame.height), cv::Scalar(0), 1, cv::LINE_8);
  cv::Mat border;
  cv::subtract(region, inner, border);
  return cv::countNonZero(border) == 0;
}

void CircleGridDetector::FindCircleCandidates(const cv::Mat& mask,
                                              std::vector<cv::Point2f>& centres) {
  centres.clear();
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  // Limits the contour's stored points, not its length, since straight runs are reduced to their
  // ends. A 1920 x 1080 mask allows 3000 / 13, about 230 points.
  const float maxPoints = static_cast<float>(mask.rows + mask.cols) / 13.0f;
  for (const std::vector<cv::Point>& contour : contours) {
    const float n = static_cast<float>(contour.size());
    // The lower bound also guarantees the five points that cv::fitEllipse requires.
    if (n < 10.0f || n > maxPoints) continue;
    const float perimeter = static_cast<float>(cv::arcLength(contour, true));
    const float area = std::fabs(static_cast<float>(cv::contourArea(contour)));
    // Perimeter squared over 4 pi times the area: 1 for a circle, 1.27 for a square, 1.70 for a
    // 1:3 rectangle, which is rejected. A zero area gives infinity or NaN and fails the negated
    // test below.
    const float circularity = perimeter * perimeter / (area * 12.566372f);
    if (!(circularity >= 1.0f && circularity <= 1.6f)) continue;
    const cv::RotatedRect ellipse = cv::fitEllipse(contour);
    // The ellipse's area may differ from the contour's by as many square pixels as the perimeter
    // is long, roughly a one-pixel strip around the blob. For radius 10 that is about 63 of 314.
    if (!(std::fabs(area - ellipse.size.width * ellipse.size.height * 3.1415929f * 0.25f) <=
          perimeter)) {
      continue;
    }
    if (IsIsolatedBlob(mask, ellipse)) centres.push_back(ellipse.center);
  }
}

int CircleGridDetector::Detect(const cv::Mat& image, std::vector<cv::Point2f>& centres,
                               int expectedCount) {
  centres.clear();
  if (image.data == nullptr || image.total() == 0) {
    centres.emplace_back(0.0f, 0.0f);
    return kNoPattern;
  }
  const cv::Mat gray = ToGray(image);
  const double mean = cv::mean(gray)[0];
  // Besides rejecting dark images, this keeps the division below away from zero and the gain at or
  // under 128 / 35, about 3.7.
  if (mean < 35.0) return kNoPattern;

  cv::Mat normalised;
  // Brings the mean to about 128 so that fixed thresholds suit differently exposed images. With
  // mean 64 the gain is 2: a pixel of 30 becomes 60, one of 140 saturates at 255.
  gray.convertTo(normalised, CV_8U, 128.0 / mean);
  cv::Mat blurred;
  cv::GaussianBlur(normalised, blurred, cv::Size(9, 9), 5.0, 5.0, cv::BORDER_REFLECT_101);

  std::vector<cv::Point2f> selected;
  bool found = false;
  for (int threshold : kThresholds) {
    cv::Mat mask;
    // The inverted threshold makes dark circles the white regions that the contour search and
    // IsIsolatedBlob expect.
    cv::threshold(blurred, mask, threshold, 255, cv::THRESH_BINARY_INV);
    std::vector<cv::Point2f> candidates;
    FindCircleCandidates(mask, candidates);
    SelectPattern(candidates, selected, expectedCount);
    // The size of `selected` decides, not the return value, because with expectedCount 0
    // SelectPattern accepts other sizes as well. The first threshold that gives four or nine
    // points ends the search.
    if (selected.size() == 4 || selected.size() == 9) {
      found = true;
      break;
    }
  }
  if (!found) return kNoPattern;

  const int code = ClassifyPattern(selected);
  if (code == 1 || code == 4) {
    centres = selected;
  } else if (code == 2 || code == 3) {
    // Walk the group from its first point, each next centre the nearest
    // remaining point to a named one; the last is the point left over.
    std::vector<cv::Point2f> remaining(selected.begin() + 1, selected.end());
    centres.assign(9, cv::Point2f(0.0f, 0.0f));
    centres[0] = selected[0];
    // (target, from) pairs for centres 1 .. 7.
    static const int kWalk2[7][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 1}, {6, 5}, {7, 4}};
    static const int kWalk3[7][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 1}, {7, 6}};
    const int(*walk)[2] = code == 2 ? kWalk2 : kWalk3;
    // The order of the pairs matters, as each step removes its point from `remaining` and so
    // changes what is nearest for the next one. Under code 2, centre 5 is looked for around centre
    // 1 only after 2, 3 and 4 are gone. Seven steps use up seven of the eight points.
    for (int k = 0; k < 7; ++k) {
      TakeExtreme(centres[static_cast<size_t>(walk[k][1])], remaining,
                  centres[static_cast<size_t>(walk[k][0])], true);
    }
    if (!remaining.empty()) centres[8] = remaining.front();
  }
  // A group that matched no known layout returns its negative code with `centres` still empty.
  return code;
}

}  // namespace zq
