/*
 * Filters matched point pairs from two views down to those that agree with a fitted fundamental
 * matrix, a homography, or both. Ransac checks the input, builds (x, y, 1) rows, runs the fits
 * that the method asks for and compares the error of each pair with the caller's thresholds. The
 * estimators' own inlier masks are not used. Entry i of an error vector belongs to input row i,
 * and this index ties errors, candidates and copied rows together. In two-plane mode the pairs are
 * first divided by horizontal disparity and each group gets its own homography.
 */
#include "ransac/ransac_point.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_common";

// Estimator settings.
constexpr double kFundamentalReprojection = 1.0;
constexpr double kFundamentalConfidence = 0.99;
constexpr double kHomographyReprojection = 2.0;
constexpr double kFarPlaneReprojection = 3.0;
// Caps the trials of findHomography, so it can stop before the confidence below is reached.
constexpr int kHomographyIterations = 20;
constexpr double kHomographyConfidence = 0.995;

// Two-plane mode: smallest group, and the error weights of the groups.
constexpr int kMinGroup = 25;
constexpr int kGroupShareDivisor = 6;
constexpr double kNearWeight = 1.5;
constexpr double kFarWeightLeftFlow = 0.3;
constexpr double kFarWeight = 0.7;

// Clustered-error rule of RANSAC_FH.
constexpr int kMinCandidates = 20;
constexpr float kMinCandidateShare = 0.2f;
constexpr float kClusterWidth = 1.0f;
constexpr float kMinClusteredShare = 0.6f;

// Disparity split.
constexpr double kMinDisparityRange = 2.0;
constexpr int kLevels = 256;
// 85 / 255 is one third of the range, the same point that SplitDisparity averages with the mapped
// threshold.
constexpr int kDefaultThreshold = 85;

// N x 3 rows (x, y, 1) from the x, y columns of a point set.
cv::Mat Homogeneous(const cv::Mat& points) {
  // The third column stays 1 whatever the third input column holds, so the fits see x and y only.
  cv::Mat h = cv::Mat::ones(points.rows, 3, CV_64F);
  points.colRange(0, 2).copyTo(h.colRange(0, 2));
  return h;
}

// The x, y columns as a continuous N x 2 matrix, as the estimators take them.
cv::Mat PlanePoints(const cv::Mat& homogeneous) { return homogeneous.colRange(0, 2).clone(); }

// The result is empty when no model is found; callers must replace it before converting it to a 3
// x 3 matrix.
cv::Mat FindHomography(const cv::Mat& source, const cv::Mat& target, double threshold) {
  return cv::findHomography(PlanePoints(source), PlanePoints(target), cv::RANSAC, threshold,
                            cv::noArray(), kHomographyIterations, kHomographyConfidence);
}

// Distance of every auxiliary point from its main point mapped by H (u, v, w
// = H x), times `weight`.
std::vector<double> TransferErrors(const cv::Mat& mainH, const cv::Mat& auxH, const cv::Mat& h,
                                   double weight) {
  const cv::Matx33d H = h;
  std::vector<double> errors(static_cast<size_t>(mainH.rows));
  for (int i = 0; i < mainH.rows; ++i) {
    const cv::Vec3d m = H * cv::Vec3d(mainH.ptr<double>(i));
    const double* a = auxH.ptr<double>(i);
    // H x is defined up to scale, so it is divided by its third component. For example, (20, 10,
    // 2) maps to (10, 5); an auxiliary point (13, 9) is then 5 away, or 7.5 with weight 1.5.
    const double s = 1.0 / m[2];
    const double dx = a[0] - m[0] * s;
    const double dy = a[1] - m[1] * s;
    errors[static_cast<size_t>(i)] = std::sqrt(dx * dx + dy * dy) * weight;
  }
  return errors;
}

// Appends to `errors`, so the caller clears it first. With the identity as fallback, the error of
// a pair is simply the distance between its two points.
void SinglePlaneHomography(const cv::Mat& mainH, const cv::Mat& auxH, cv::Mat& homography,
                           std::vector<float>& errors) {
  homography = FindHomography(mainH, auxH, kHomographyReprojection);
  if (homography.empty()) homography = cv::Mat::eye(3, 3, CV_64F);
  for (double e : TransferErrors(mainH, auxH, homography, 1.0)) {
    errors.push_back(static_cast<float>(e));
  }
}

}  // namespace

// Returns true when at least kMinPoints pairs are kept. An unknown method keeps none, which gives
// empty outputs and false.
bool RansacPoint::Ransac(const cv::Mat& mainPoints, const cv::Mat& auxPoints, cv::Mat& mainInliers,
                         cv::Mat& auxInliers, int method, bool twoPlane, bool leftFlow,
                         float fThreshold, float hThreshold) {
  // Rows are read as doubles: sets of another element type are refused too.
  if (mainPoints.size() != auxPoints.size() || mainPoints.rows < kMinPoints ||
      auxPoints.cols != 3 || mainPoints.type() != CV_64FC1 || auxPoints.type() != CV_64FC1) {
    ZQ_LOGD(kTag, "[RP][%d] warning : input points num = (%d, %d) error.\n", __LINE__,
            mainPoints.rows, auxPoints.rows);
    // A refusal leaves both outputs as they were, unlike the false at the end, which comes after
    // they are written.
    return false;
  }
  const int n = mainPoints.rows;
  const cv::Mat mainH = Homogeneous(mainPoints);
  const cv::Mat auxH = Homogeneous(auxPoints);

  // Input row numbers in the order they are kept. With RANSAC_FH the clustered pairs follow the
  // directly accepted ones, so output rows need not be in input order.
  std::vector<int> kept;
  kept.reserve(static_cast<size_t>(n));
  auto keep = [&](int i) { kept.push_back(i); };

  if (method == RANSAC_H) {
    cv::Mat h;
    std::vector<float> errors;
    FitHomography(mainH, auxH, h, errors, twoPlane, leftFlow);
    if (!errors.empty()) {
      for (int i = 0; i < n; ++i) {
        if (errors[static_cast<size_t>(i)] <= hThreshold) keep(i);
      }
    }
  } else if (method == RANSAC_F) {
    cv::Mat f;
    std::vector<float> errors;
    FitFundamental(mainH, auxH, f, errors);
    if (!errors.empty()) {
      for (int i = 0; i < n; ++i) {
        if (errors[static_cast<size_t>(i)] <= fThreshold) keep(i);
      }
    }
  } else if (method == RANSAC_FH) {
    cv::Mat f;
    cv::Mat h;
    std::vector<float> fErrors;
    std::vector<float> hErrors;
    std::exception_ptr failure;
#pragma omp parallel for num_threads(2) schedule(static)
    // Each task writes its own matrix and error vector and only reads the shared point sets, so
    // `failure` is the only variable that needs the critical section.
    for (int task = 0; task < 2; ++task) {
      try {
        if (task == 0) {
          FitFundamental(mainH, auxH, f, fErrors);
        } else {
          FitHomography(mainH, auxH, h, hErrors, twoPlane, leftFlow);
        }
      } catch (...) {
        // An exception must not leave the team; the first one is raised after it.
#pragma omp critical(zq_ransac_point_failure)
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);

    if (!fErrors.empty() && !hErrors.empty()) {
      std::vector<int> candidates;
      float candidateSum = 0.0f;
      for (int i = 0; i < n; ++i) {
        const float fe = fErrors[static_cast<size_t>(i)];
        const float he = hErrors[static_cast<size_t>(i)];
        if (fe > fThreshold) continue;
        if (he > kMaxCandidateError) continue;
        // The epipolar test has already passed here. A pair below hThreshold is accepted at once;
        // one from hThreshold up to kMaxCandidateError waits for the cluster rule.
        if (he < hThreshold) {
          keep(i);
          continue;
        }
        candidates.push_back(i);
        candidateSum += he;
      }
      // A block of pairs with nearly the same homography error (a plane the
      // fit missed) is kept as a whole.
      const int count = static_cast<int>(candidates.size());
      // Both limits are strict. With n = 100, 21 candidates are enough; with n = 200 it takes 41,
      // since 40 is exactly the 0.2 share.
      if (count > kMinCandidates &&
          static_cast<float>(count) / static_cast<float>(n) > kMinCandidateShare) {
        const float mean = candidateSum / static_cast<float>(count);
        int clustered = 0;
        for (int i : candidates) {
          if (std::fabs(hErrors[static_cast<size_t>(i)] - mean) < kClusterWidth) ++clustered;
        }
        // Of 30 candidates, 19 within 1.0 of the mean give 0.63, so those 19 are kept and the
        // other 11 dropped; 18 give 0.6 and none is kept.
        if (static_cast<float>(clustered) / static_cast<float>(count) > kMinClusteredShare) {
          for (int i : candidates) {
            if (std::fabs(hErrors[static_cast<size_t>(i)] - mean) < kClusterWidth) keep(i);
          }
        }
      }
    }
  }

  // Assembled apart from the inputs, so that the outputs may be the inputs.
  cv::Mat keptMain(static_cast<int>(kept.size()), mainPoints.cols, CV_64FC1);
  cv::Mat keptAux(static_cast<int>(kept.size()), auxPoints.cols, CV_64FC1);
  // Whole input rows are copied, including the original third column. Copying row by row also
  // works for inputs whose rows are not contiguous in memory.
  const size_t rowBytes = static_cast<size_t>(mainPoints.cols) * sizeof(double);
  for (size_t k = 0; k < kept.size(); ++k) {
    std::memcpy(keptMain.ptr(static_cast<int>(k)), mainPoints.ptr(kept[k]), rowBytes);
    std::memcpy(keptAux.ptr(static_cast<int>(k)), auxPoints.ptr(kept[k]), rowBytes);
  }
  // Rebinds the caller's matrix to the new buffer instead of writing into the old one.
  mainInliers = keptMain;
  auxInliers = keptAux;
  if (keptMain.rows >= kMinPoints) return true;
  ZQ_LOGD(kTag, "[RP][%d] warning : ransac points number < 9.\n", __LINE__);
  return false;
}

// The error is measured in the auxiliary view only, as the distance from the point to the epipolar
// line of its partner.
bool RansacPoint::FitFundamental(const cv::Mat& mainHomogeneous, const cv::Mat& auxHomogeneous,
                                 cv::Mat& fundamental, std::vector<float>& errors) {
  errors.clear();
  fundamental =
      cv::findFundamentalMat(PlanePoints(mainHomogeneous), PlanePoints(auxHomogeneous),
                             cv::FM_RANSAC, kFundamentalReprojection, kFundamentalConfidence);
  if (fundamental.empty()) fundamental = cv::Mat::eye(3, 3, CV_64F);
  // Epipolar lines l = F x (a, b, c) of the main points in the auxiliary view.
  const cv::Matx33d F = fundamental;
  for (int i = 0; i < mainHomogeneous.rows; ++i) {
    const cv::Vec3d l = F * cv::Vec3d(mainHomogeneous.ptr<double>(i));
    const double* p = auxHomogeneous.ptr<double>(i);
    // Dividing by the length of (a, b) removes the arbitrary scale of F. For l = (3, 4, -5) and p
    // = (3, 4), the distance is 20 / 5 = 4.
    const double e =
        std::fabs(l[0] * p[0] + l[1] * p[1] + l[2]) / std::sqrt(l[0] * l[0] + l[1] * l[1]);
    errors.push_back(static_cast<float>(e));
  }
  return true;
}

// Fills one error per input row, in input order, whether one or two planes were fitted.
bool RansacPoint::FitHomography(const cv::Mat& mainHomogeneous, const cv::Mat& auxHomogeneous,
                                cv::Mat& homography, std::vector<float>& errors, bool twoPlane,
                                bool leftFlow) {
  errors.clear();
  if (!twoPlane) {
    SinglePlaneHomography(mainHomogeneous, auxHomogeneous, homography, errors);
    return true;
  }

  const int n = mainHomogeneous.rows;
  cv::Mat disparity(n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    disparity.at<double>(i) = mainHomogeneous.at<double>(i, 0) - auxHomogeneous.at<double>(i, 0);
  }
  const double split = SplitDisparity(disparity);

  // Group A: disparities below the split; group B: the others.
  std::vector<int> indexA;
  std::vector<int> indexB;
  cv::Mat mainA, auxA, mainB, auxB;
  for (int i = 0; i < n; ++i) {
    if (disparity.at<double>(i) < split) {
      indexA.push_back(i);
      mainA.push_back(mainHomogeneous.row(i));
      auxA.push_back(auxHomogeneous.row(i));
    } else {
      indexB.push_back(i);
      mainB.push_back(mainHomogeneous.row(i));
      auxB.push_back(auxHomogeneous.row(i));
    }
  }
  const int smaller = static_cast<int>(std::min(indexA.size(), indexB.size()));
  // Both groups must be large enough to fit alone. With n = 240 the smaller needs 40 pairs; with n
  // = 120 the share is only 20, so the minimum of 25 decides.
  if (smaller < kMinGroup || smaller < n / kGroupShareDivisor) {
    SinglePlaneHomography(mainHomogeneous, auxHomogeneous, homography, errors);
    return true;
  }

  cv::Mat hA = FindHomography(mainA, auxA, kHomographyReprojection);
  cv::Mat hB = FindHomography(mainB, auxB, kFarPlaneReprojection);
  // The output homography is not fitted in this case.
  homography = cv::Mat::eye(3, 3, CV_64F);
  if (hA.empty() && hB.empty()) {
    hA = cv::Mat::eye(3, 3, CV_64F);
    hB = cv::Mat::eye(3, 3, CV_64F);
  } else if (hA.empty()) {
    // A group whose own fit failed is measured against the plane of the other group.
    hA = hB.clone();
  } else if (hB.empty()) {
    hB = hA.clone();
  }

  // The weights let one threshold act differently on each group. With a limit of 3, group A may be
  // off by 2, and group B by about 4.3, or by 10 with leftFlow.
  std::vector<double> weighted(static_cast<size_t>(n), 0.0);
  const std::vector<double> errorsA = TransferErrors(mainA, auxA, hA, kNearWeight);
  const std::vector<double> errorsB =
      TransferErrors(mainB, auxB, hB, leftFlow ? kFarWeightLeftFlow : kFarWeight);
  // errorsA[k] belongs to the k-th row of the group; the index list puts it back at its input row.
  // Each row is in exactly one group, so every entry is set.
  for (size_t k = 0; k < indexA.size(); ++k) weighted[static_cast<size_t>(indexA[k])] = errorsA[k];
  for (size_t k = 0; k < indexB.size(); ++k) weighted[static_cast<size_t>(indexB[k])] = errorsB[k];
  for (double e : weighted) errors.push_back(static_cast<float>(e));
  return true;
}

double RansacPoint::SplitDisparity(const cv::Mat& disparity) {
  double minimum = 0.0;
  double maximum = 0.0;
  cv::minMaxLoc(disparity, &minimum, &maximum);
  const double range = maximum - minimum;
  // Only pairs equal to the maximum then land in group B, which is normally too small, so
  // FitHomography falls back to one plane. Leaving here also keeps a zero range out of the
  // division below.
  if (range < kMinDisparityRange) return maximum;

  int histogram[kLevels] = {};
  const int n = disparity.rows;
  for (int i = 0; i < n; ++i) {
    const double v = disparity.at<double>(i);
    // The cast rounds to the nearest level: with disparities from 10 to 30, a value of 15 gives
    // 63.75 and is counted at level 64.
    ++histogram[cv::saturate_cast<uchar>((v - minimum) * 255.0 / range)];
  }
  float sum = 0.0f;
  for (int i = 0; i < kLevels; ++i) sum += static_cast<float>(i * histogram[i]);

  // Otsu's threshold over the 256 levels.
  int threshold = kDefaultThreshold;
  float bestScore = -1.0f;
  int weightB = 0;
  float sumB = 0.0f;
  for (int i = 0; i < kLevels - 1; ++i) {
    weightB += histogram[i];
    if (weightB == 0) continue;
    const int weightF = n - weightB;
    if (weightF == 0) break;
    sumB += static_cast<float>(i * histogram[i]);
    const float meanB = sumB / static_cast<float>(weightB);
    const float meanF = (sum - sumB) / static_cast<float>(weightF);
    // Multiplied in 64 bits because groups of 50000 and 50000 give 2.5e9, more than a 32-bit int
    // holds.
    const float product =
        static_cast<float>(static_cast<int64_t>(weightB) * static_cast<int64_t>(weightF));
    const float score = (meanB - meanF) * ((meanB - meanF) * product);
    // The strict comparison keeps the lowest of equally good levels, such as those in an empty gap
    // between two clusters.
    if (score > bestScore) {
      bestScore = score;
      threshold = i;
    }
  }
  // The point one third of the way up from the minimum, averaged with the Otsu level mapped back
  // to disparity. For a range of 10 to 40 and level 102, these are 20 and 22, so the split is 21.
  const double third = maximum / 3.0 + 2.0 * minimum / 3.0;
  const double mapped = minimum + threshold * range / 255.0;
  return (third + mapped) / 2.0;
}

}  // namespace zq
