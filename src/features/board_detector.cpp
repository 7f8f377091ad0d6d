// Checkerboard corners: saddle-point response, one candidate per response
// blob, optional grid organisation (board_grid.cpp) and quadratic sub-pixel
// refinement.

#include "features/board_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "base/saturate_trunc.h"
#include "features/circle_grid_detector.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// Line numbers the detector's messages have always carried.
constexpr int kLineBoardSize = 34;
constexpr int kLineImageSize = 38;
constexpr int kLineFewMode2 = 58;
constexpr int kLineCountMode2 = 62;
constexpr int kLineFewMode1 = 73;
constexpr int kLineMismatchMode1 = 77;
constexpr int kLineIdsMode1 = 83;
constexpr int kLineCircles = 102;

// Keeps the middle third that ComputeResponse searches from being empty: at 64 pixels it is still
// 21 pixels wide.
constexpr int kMinImageSide = 64;
constexpr int kMarkerIdSmallBoard = 309;
constexpr int kMarkerIdLargeBoard = 751;

// Compares the sorted sides, so 23 x 31 and 31 x 23 are both accepted.
bool IsSupportedMarkerBoard(int w, int h) {
  const int small = std::min(w, h);
  const int large = std::max(w, h);
  return (small == 23 && large == 31) || (small == 35 && large == 47);
}

bool IsFinite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Inverse corner spacing estimated from the first three reference points;
// false unless there are three finite points, the first two distinct.
bool InverseSpacing(const std::vector<cv::Point2f>& points, float& k) {
  if (points.size() < 3) return false;
  const cv::Point2f& c0 = points[0];
  const cv::Point2f& c1 = points[1];
  const cv::Point2f& c2 = points[2];
  if (!IsFinite(c0) || !IsFinite(c1) || !IsFinite(c2) || c0 == c1) return false;
  // Assumes that the first and third points lie two spacings apart along a grid line and the
  // second one diagonal step from each; 0.708 is about 1/sqrt(2). For (0,0), (20,20), (40,0) the
  // terms are 20, 20.02 and 20.02, so the spacing is about 20 and k about 0.05.
  const float spacing = (static_cast<float>(cv::norm(c0 - c2)) * 0.5f +
                         static_cast<float>(cv::norm(c0 - c1)) * 0.708f +
                         static_cast<float>(cv::norm(c1 - c2)) * 0.708f) /
                        3.0f;
  k = 1.0f / spacing;
  // An overflowing spacing gives k = 0 and a vanishing one gives infinity; both are refused here.
  return std::isfinite(k) && k > 0.0f;
}

// min(((int)(rows k) - 1) x ((int)(cols k) - 1), w x h), every step defined.
int ExpectedFromSpacing(float k, int rows, int cols, int w, int h) {
  // With k = 0.04, 480 rows and 640 columns give 19 and 25, hence 18 x 24 = 432 corners, below the
  // 713 of a 23 x 31 board. The product is formed in 64 bits so that large factors do not overflow
  // an int.
  const int64_t a = internal::SaturateTrunc(static_cast<double>(static_cast<float>(rows) * k));
  const int64_t b = internal::SaturateTrunc(static_cast<double>(static_cast<float>(cols) * k));
  const int64_t expected = std::min((a - 1) * (b - 1), static_cast<int64_t>(w) * h);
  return static_cast<int>(std::max<int64_t>(expected, INT32_MIN));
}

}  // namespace

BoardDetector::BoardDetector(const cv::Size& boardSize, bool organise)
    : board_w_(boardSize.width), board_h_(boardSize.height), organise_(organise) {
  // The fit matrix depends only on the window size, so it is built once here and RefineCorner
  // reuses it for each corner.
  BuildFitMatrix();
}

BoardDetector::~BoardDetector() {
  fit_matrix_.release();
  reference_points_.clear();
}

// The number of reference points picks the mode: none or one runs the plain board search, two or
// more the marker search, which needs three finite points to estimate the spacing. The argument
// checks come before any member or corners is changed, so a refused call leaves the previous
// state.
int BoardDetector::DetectCorners(const cv::Mat& image, BoardCorners& corners,
                                 std::vector<cv::Point2f> referencePoints, float thresholdRatio) {
  const bool withReference = referencePoints.size() >= 2;
  if (withReference && !IsSupportedMarkerBoard(board_w_, board_h_)) {
    ZQ_LOGE(kTag, "[%d] BoardSize(%d, %d) {[23, 31], [35, 47]} error!\n", kLineBoardSize, board_w_,
            board_h_);
    return kBoardSizeError;
  }
  if (image.rows < kMinImageSide || image.cols < kMinImageSide) {
    ZQ_LOGE(kTag, "[%d] input checker board (%d, %d) error!\n", kLineImageSize, image.cols,
            image.rows);
    return kInputError;
  }
  float inverseSpacing = 0.0f;
  if (withReference && !InverseSpacing(referencePoints, inverseSpacing)) {
    ZQ_LOGE(kTag, "[%d] reference points (%d) error!\n", __LINE__,
            static_cast<int>(referencePoints.size()));
    return kInputError;
  }

  reference_points_ = referencePoints;
  threshold_ratio_ = thresholdRatio;
  // FindCandidates appends rows, so results of an earlier call must go first.
  corners.release();
  grid_half_ = std::max(board_w_, board_h_) + 2;
  const int boardCount = board_w_ * board_h_;

  if (!withReference) {
    mode_ = 1;
    expected_count_ = boardCount;
    FindCorners(image, organise_, corners);
    // The column test also catches a matrix that stayed empty, which has no columns.
    if (corners.rows < 9 || corners.cols != 3) {
      ZQ_LOGE(kTag, "[%d] zq detect corners < 9!\n", kLineFewMode1);
      return kTooFewCorners;
    }
    // Without a reference point the board must be found completely. With a single one, a partial
    // board passes if enough rows carry a positive number in column 2: for 9 x 6 corners, at least
    // 54 / 9 = 6.
    if (reference_points_.empty() && corners.rows != boardCount) {
      ZQ_LOGE(kTag, "[%d] zq detect corners %d != %d!\n", kLineMismatchMode1, corners.rows,
              boardCount);
      return kCountMismatch;
    }
    int numbered = 0;
    for (int i = 0; i < corners.rows; ++i) {
      if (corners.at<float>(i, 2) > 0.0f) ++numbered;
    }
    if (reference_points_.empty() || numbered >= expected_count_ / 9) return kOk;
    ZQ_LOGE(kTag, "[%d] zq detect corners %d < %d!\n", kLineIdsMode1, corners.rows,
            expected_count_ / 9);
    return kCountMismatch;
  }

  const cv::Point2f& c0 = reference_points_[0];
  const cv::Point2f& c1 = reference_points_[1];
  reference_centre_ = (c0 + c1) / 2.0f;
  mode_ = 2;
  // Estimates how many corners fit into the image at this spacing, capped at the full board. A
  // third of them is enough below: 432 expected means at least 144 found.
  expected_count_ = ExpectedFromSpacing(inverseSpacing, image.rows, image.cols, board_w_, board_h_);
  // The board check above leaves only 23 or 35 as the shorter side, so the second id stands for
  // the 35 x 47 board.
  marker_id_ = std::min(board_w_, board_h_) == 23 ? kMarkerIdSmallBoard : kMarkerIdLargeBoard;
  FindCorners(image, organise_, corners);
  if (corners.rows < 25 || corners.cols != 3) {
    ZQ_LOGE(kTag, "[%d] zq detect corners < 25!\n", kLineFewMode2);
    return kTooFewCorners;
  }
  if (corners.rows < expected_count_ / 3) {
    ZQ_LOGE(kTag, "[%d] zq detect corners %d < %d!\n", kLineCountMode2, corners.rows,
            expected_count_ / 3);
    return kCountMismatch;
  }
  return kOk;
}

// A wrong count is only logged; the answer is what Detect returned. An expected count of 0 turns
// the comparison off.
int BoardDetector::DetectCircles(const cv::Mat& image, std::vector<cv::Point2f>& centres,
                                 int expectedCount) {
  CircleGridDetector circles;
  const int result = circles.Detect(image, centres, expectedCount);
  if (expectedCount != 0 && static_cast<int>(centres.size()) != expectedCount) {
    ZQ_LOGE(kTag, "[%d] detect %d circles.\n", kLineCircles, expectedCount);
  }
  return result;
}

int BoardDetector::ExpectedCornerCount(const cv::Size& imageSize) const {
  float k = 0.0f;
  if (!InverseSpacing(reference_points_, k)) return 0;
  // Width and height are passed in the opposite order to DetectCorners, which changes nothing
  // because the two factors are multiplied.
  return ExpectedFromSpacing(k, imageSize.width, imageSize.height, board_w_, board_h_);
}

// Runs the search without the checks and counts of DetectCorners, using the threshold ratio as it
// stands. corners is not cleared, so new candidates go below rows the caller left in it. Fewer
// than two points change nothing.
void BoardDetector::DetectCornersFromPair(const cv::Mat& image, int markerId,
                                          const std::vector<cv::Point2f>& points,
                                          BoardCorners& corners) {
  if (points.size() < 2) return;
  SetMarkerReference(points[0], points[1], markerId);
  FindCorners(image, organise_, corners);
}

void BoardDetector::SetMarkerReference(const cv::Point2f& first, const cv::Point2f& second,
                                       int markerId) {
  mode_ = 2;
  reference_centre_ = (first + second) / 2.0f;
  marker_id_ = markerId;
}

float BoardDetector::VectorLength(float x, float y) { return std::sqrt(x * x + y * y); }

void BoardDetector::StartTimer() { timer_start_ = static_cast<double>(cv::getTickCount()); }

// Gives the milliseconds since StartTimer or the previous lap, and restarts from the same tick
// reading, so consecutive laps leave no gap between them.
double BoardDetector::LapTimer() {
  timer_lap_ = static_cast<double>(cv::getTickCount());
  const double ms = (timer_lap_ - timer_start_) * 1000.0 / cv::getTickFrequency();
  timer_start_ = timer_lap_;
  return ms;
}

// ---- Response map and candidates ----------------------------------------------

void BoardDetector::BuildFitMatrix() {
  // Accepts half sizes 1 to 5 and replaces others by 2. A half size of 0 would give one sample for
  // six unknowns and a singular system.
  if (window_half_ - 1 < 0 || window_half_ - 1 > 4) window_half_ = 2;
  const int r = window_half_;
  const int n = 2 * r + 1;
  cv::Mat a(n * n, 6, CV_32F);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const float dx = static_cast<float>(i - r);
      const float dy = static_cast<float>(j - r);
      // Row order is x offset first, then y offset; RefineCorner must fill its samples in the same
      // order.
      float* row = a.ptr<float>(i * n + j);
      row[0] = dx * dx;
      row[1] = dy * dy;
      row[2] = dx;
      row[3] = dy;
      row[4] = dx * dy;
      row[5] = 1.0f;
    }
  }
  cv::Mat normal = a.t() * a;
  cv::Mat inverse;
  cv::invert(normal, inverse, cv::DECOMP_LU);
  // Least-squares solution (AtA)^-1 At for z = a x^2 + b y^2 + c x + d y + e xy + f. With half
  // size 2 it is 6 x 25, so one product with 25 samples yields the six coefficients.
  fit_matrix_ = inverse * a.t();
}

// A single-channel image is returned as a header on the same pixels, so the result must not be
// written to. Colour input is taken as BGR.
cv::Mat BoardDetector::ToGray(const cv::Mat& image) {
  if (image.channels() > 1) {
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  return image;
}

void BoardDetector::Conv2(const cv::Mat& image, const cv::Mat& kernel, cv::Mat& out) {
  cv::Mat flipped;
  // filter2D computes a correlation; turning the kernel by 180 degrees and mirroring the anchor
  // makes it a true convolution. For a 3-wide kernel the anchor is 3 - 1 - 1 = 1, the centre.
  cv::flip(kernel, flipped, -1);
  const cv::Point anchor(kernel.cols - kernel.cols / 2 - 1, kernel.rows - kernel.rows / 2 - 1);
  cv::filter2D(image, out, image.depth(), flipped, anchor, 0, cv::BORDER_CONSTANT);
}

void BoardDetector::ComputeResponse(const cv::Mat& smoothed, cv::Mat& response,
                                    BoardCorners& corners, float thresholdRatio,
                                    double weight) const {
  cv::Mat s;
  cv::GaussianBlur(smoothed, s, cv::Size(19, 19), 5.0, 5.0, cv::BORDER_REFLECT_101);
  const cv::Mat k = (cv::Mat_<double>(1, 3) << -1.0, 0.0, 1.0);
  const cv::Mat kt = k.t();
  cv::Mat gx, gy, gxy;
  Conv2(s, k, gx);
  Conv2(s, kt, gy);
  gx *= 0.7071067811865476;
  gy *= 0.7071067811865475;
  const cv::Mat u = gx + gy;
  const cv::Mat v = gx - gy;
  Conv2(gx, kt, gxy);
  // At a checkerboard corner the gradients nearly vanish while the mixed derivative is large;
  // along a plain edge it is the reverse. With weight 4, gxy = 0.1 and u = v = 0.05 give 1.6 - 0.4
  // = 1.2, while gxy = 0.01 and u = v = 0.1 give -0.64. Absolute values make the sign of the
  // derivative kernels irrelevant.
  response = weight * weight * cv::abs(gxy) - weight * (cv::abs(u) + cv::abs(v));
  // Drops negative values and rounding residue, so flat areas and edges are exactly zero for the
  // threshold.
  response.setTo(0.0, response < 1e-7);

  // The threshold is scaled from the strongest response in the middle third, so strong responses
  // near the border cannot raise it. A 640 x 480 image uses the 213 x 160 pixels starting at (213,
  // 160).
  const cv::Rect centre(response.cols / 3, response.rows / 3, response.cols / 3, response.rows / 3);
  double maxR = 0.0;
  cv::minMaxLoc(response(centre), nullptr, &maxR);
  FindCandidates(response, static_cast<float>(maxR * thresholdRatio), corners);
}

// Reads response as doubles, so it must be CV_64F. Each blob above the threshold gives at most one
// row in corners.
void BoardDetector::FindCandidates(const cv::Mat& response, float threshold,
                                   BoardCorners& corners) {
  const cv::Mat mask = response > static_cast<double>(threshold);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  if (contours.empty()) return;

  std::vector<double> areas(contours.size());
  double sum = 0.0;
  for (size_t i = 0; i < contours.size(); ++i) {
    areas[i] = cv::contourArea(contours[i]);
    sum += areas[i];
  }
  // Areas are measured through pixel centres, so a solid 3 x 3 blob counts as 4, the floor. With
  // areas 20, 20 and 2 the mean is 14 and the limit 4.9, which drops the smallest.
  const double minArea = std::max(0.35 * sum / static_cast<double>(contours.size()), 4.0);

  for (size_t i = 0; i < contours.size(); ++i) {
    if (areas[i] < minArea) continue;
    const cv::RotatedRect box = cv::minAreaRect(contours[i]);
    const float ratio = box.size.width / box.size.height;
    // Corner blobs are roughly square, so long shapes are skipped. The tests are negated so that a
    // NaN ratio from a box of size zero is refused as well.
    if (!(ratio >= 0.5f && ratio <= 2.0f) || !(std::min(box.size.width, box.size.height) >= 2.0f)) {
      continue;
    }
    const cv::Rect rect =
        cv::boundingRect(contours[i]) & cv::Rect(0, 0, response.cols, response.rows);
    if (rect.empty()) continue;
    // The first maximal pixel in row-major order.
    int bestRow = 0;
    int bestCol = 0;
    double best = response.at<double>(rect.y, rect.x);
    for (int y = 0; y < rect.height; ++y) {
      const double* row = response.ptr<double>(rect.y + y) + rect.x;
      for (int x = 0; x < rect.width; ++x) {
        // The strict comparison keeps the first of several equal maxima. The search covers the
        // whole bounding rectangle, not only pixels of the blob.
        if (row[x] > best) {
          best = row[x];
          bestRow = y;
          bestCol = x;
        }
      }
    }
    // Column 2 is a running number from 1, so a fresh candidate counts as numbered in
    // DetectCorners.
    const cv::Mat candidate =
        (cv::Mat_<float>(1, 3) << static_cast<float>(rect.x + bestCol),
         static_cast<float>(rect.y + bestRow), static_cast<float>(corners.rows + 1));
    corners.push_back(candidate);
  }
}

void BoardDetector::RefineCorner(const cv::Mat& response, const cv::Mat& corner,
                                 cv::Mat& out) const {
  // Copied first, so each path that gives up below still returns the unrefined position and its
  // number.
  corner.copyTo(out);
  const float x = corner.at<float>(0, 0);
  const float y = corner.at<float>(0, 1);
  const int r = window_half_;
  const float fr = static_cast<float>(r);
  // Keeps the whole sampling window inside the image after rounding; with half size 2 and 640
  // columns, x must lie in 3 to 637. Negating the test also turns NaN coordinates away.
  if (!(x >= fr + 1 && y >= fr + 1 && x <= static_cast<float>(response.cols) - fr - 1 &&
        y <= static_cast<float>(response.rows) - fr - 1)) {
    return;
  }
  const int n = 2 * r + 1;
  cv::Mat samples(n * n, 1, CV_32F);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int col = static_cast<int>(lrintf(x + static_cast<float>(i - r)));
      const int row = static_cast<int>(lrintf(y + static_cast<float>(j - r)));
      samples.at<float>(i * n + j) = response.at<float>(row, col);
    }
  }
  const cv::Mat coeffs = fit_matrix_ * samples;
  const float a = coeffs.at<float>(0);
  const float b = coeffs.at<float>(1);
  const float c = coeffs.at<float>(2);
  const float d = coeffs.at<float>(3);
  const float e = coeffs.at<float>(4);
  const float det = 4.0f * a * b - e * e;
  float dx = 0.0f;
  float dy = 0.0f;
  // Sets both derivatives of the fitted surface to zero and solves for the offset. With a = b =
  // -1, c = 1, d = 0.4, e = 0, det is 4 and the shift is (0.5, 0.2). A determinant near zero has
  // no stable solution, so the shift stays 0.
  if (std::fabs(det) > 1e-9f) {
    dx = -(2.0f * b * c - e * d) / det;
    dy = -(2.0f * a * d - e * c) / det;
  }
  // An extremum outside the window is extrapolated and is discarded; a NaN shift fails the
  // comparison too.
  if (std::fabs(dx) <= fr && std::fabs(dy) <= fr) {
    out.at<float>(0, 0) = x + dx;
    out.at<float>(0, 1) = y + dy;
  }
}

void BoardDetector::FindCorners(const cv::Mat& image, bool organise, BoardCorners& corners) {
  const cv::Mat gray = ToGray(image);
  cv::Mat gray64;
  // Converts into a new matrix, which leaves the caller's image untouched and provides the doubles
  // that FindCandidates reads.
  gray.convertTo(gray64, CV_64F, 1.0, 0.0);
  const cv::Mat normalised = gray64 * (1.0 / 225.0) + 1e-10;
  cv::Mat smoothed;
  cv::GaussianBlur(normalised, smoothed, cv::Size(3, 3), 0.9, 0.9, cv::BORDER_REFLECT_101);

  cv::Mat response;
  ComputeResponse(smoothed, response, corners, threshold_ratio_, 4.0);
  if (organise) OrganiseGrid(corners);

  cv::Mat response32;
  // The fit matrix is CV_32F, and a matrix product needs both operands of one type.
  response.convertTo(response32, CV_32F);
  cv::Mat scratch(1, corners.cols, corners.type());
  for (int i = 0; i < corners.rows; ++i) {
    // Goes through scratch so that RefineCorner never reads and writes the same row. The copy back
    // has equal size and type, so it lands in the pixels of corners and not in a new buffer.
    RefineCorner(response32, corners.row(i), scratch);
    scratch.copyTo(corners.row(i));
  }
}

}  // namespace zq
