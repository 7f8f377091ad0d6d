/*
 * Fits two radial distortion coefficients of the auxiliary camera from matched points and caches
 * them per camera pair. SelfCalibrate picks a cache slot by the focal lengths, lets only a well
 * spread point set with a high enough score through to the fit, and hands out what the slot holds
 * afterwards. SolveAuxCoeffs runs the solver over AuxCoeffResidual and blends the fit with the
 * stored vector. A slot must be selected before it is stored, loaded or used in a blend, since
 * these all work on slot_.
 */
#include "rectification/self_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "base/saturate_trunc.h"
#include "imgproc/img_process.h"
#include "mapper/mapper.h"
#include "solver/optimizer.h"

namespace zq {

namespace {

constexpr char kTag[] = "dc_rectification";

// Fit parameters: f, cx, cy, the rotation vector, k1, k2.
constexpr int kParams = 8;
constexpr int kModeRows = 2;  // the only defined residual mode
// Fraction by which f, cx and cy may leave the main camera's values: f = 1000 may move from 850 to
// 1150.
constexpr double kIntrinsicRange = 0.15;
// Bound in radians on each component of the rotation vector.
constexpr double kMaxRotation = 0.4;
constexpr double kMaxCoeff = 100.0;
// Blend of a stored aux vector with a new fit, and how much worse than the
// fit the blend may explain the rows.
constexpr double kStoredWeight = 0.75;
// The float 0.1 widened to double.
constexpr double kBlendTolerance = 0.10000000149011612;
// ClassifyScore: distances are taken over this times the half diagonal.
constexpr double kScoreScale = 200.0;
constexpr int kCoeffCount = 8;

bool IsSingle3x3(const cv::Mat& m) {
  return m.dims == 2 && m.rows == 3 && m.cols == 3 && m.channels() == 1;
}

// Columns 0 and 1 of an N x (2 or more) matrix, or the two channels of an
// N x 1 two-channel one, as a contiguous N x 2 CV_64F copy; empty when the
// matrix has neither shape.
cv::Mat PlanePoints(const cv::Mat& points) {
  cv::Mat xy;
  if (points.dims != 2) return xy;
  if (points.channels() == 1 && points.cols >= 2) {
    xy = points.colRange(0, 2);
  } else if (points.channels() == 2 && points.cols == 1) {
    // Shares the caller's data; the conversion below makes the copy.
    xy = points.reshape(1, points.rows);
  } else {
    return xy;
  }
  cv::Mat out;
  xy.convertTo(out, CV_64F);  // a fresh, contiguous buffer
  return out;
}

cv::Mat CoeffVector(double k1, double k2) {
  cv::Mat v = cv::Mat::zeros(1, kCoeffCount, CV_32F);
  v.at<float>(0, 0) = static_cast<float>(k1);
  v.at<float>(0, 1) = static_cast<float>(k2);
  return v;
}

}  // namespace

// ---- Work record -------------------------------------------------------------------

SelfCalibData::SelfCalibData() : optimizer_(std::make_shared<Optimizer>()) {
  std::fill(slot_scores_, slot_scores_ + kSlots, kInitialScore);
}

SelfCalibData::~SelfCalibData() = default;

// Makes slot_ the first slot that is vacant or holds coefficients under the same key. The key is
// the truncated 10 * fMain + fAux: 1000.26 and 800.5 give 10803, so small focal changes that keep
// this number keep the slot.
void SelfCalibData::SelectSlot(const cv::Mat& Km, const cv::Mat& Ka) {
  const double fMain = Mapper::ConvertType(Km, CV_64F).at<double>(0, 0);
  const double fAux = Mapper::ConvertType(Ka, CV_64F).at<double>(0, 0);
  const int key = internal::SaturateTrunc(10.0 * fMain + fAux);
  slot_ = -1;
  for (int i = 0; i < kSlots; ++i) {
    const bool stored = !slot_coeffs_[i][0].empty();
    if ((slot_keys_[i] == key && stored) || slot_keys_[i] == 0 || !stored) {
      slot_ = i;
      break;
    }
  }
  // With every slot taken by other keys, slot 0 is recycled. Its coefficients are released so that
  // a new fit is not blended with those of another pair, and its score is reset so that the old
  // one does not block new points.
  if (slot_ < 0) {
    slot_ = 0;
    slot_scores_[0] = kInitialScore;
    slot_coeffs_[0][0].release();
    slot_coeffs_[0][1].release();
  }
  slot_keys_[slot_] = key;
}

// Clones keep the cache independent of the caller's matrices. The score is capped, so a later
// point set that reaches the cap can still replace the entry.
void SelfCalibData::StoreSlot(const cv::Mat& mainCoeffs, const cv::Mat& auxCoeffs, double score) {
  slot_coeffs_[slot_][0] = mainCoeffs.clone();
  slot_coeffs_[slot_][1] = auxCoeffs.clone();
  slot_scores_[slot_] = std::min(score, kMaxStoredScore);
}

// Null outputs and empty vectors are skipped and leave the output untouched; true means at least
// one vector was copied.
bool SelfCalibData::LoadSlot(cv::Mat* mainCoeffs, cv::Mat* auxCoeffs) const {
  bool copied = false;
  cv::Mat* outputs[2] = {mainCoeffs, auxCoeffs};
  for (int k = 0; k < 2; ++k) {
    if (outputs[k] == nullptr || slot_coeffs_[slot_][k].empty()) continue;
    slot_coeffs_[slot_][k].copyTo(*outputs[k]);
    copied = true;
  }
  return copied;
}

bool SelfCalibData::HasSlot() const {
  return !slot_coeffs_[slot_][0].empty() && !slot_coeffs_[slot_][1].empty();
}

// Sums the scaled distances from the image centre separately above and below it and returns the
// smaller sum, so points in one half alone score 0. For 800 x 600 the divisor is 200 * 500 =
// 100000; a point 200 pixels from the centre adds 0.002. Points on the centre row count as lower.
double SelfCalibData::ClassifyScore(int width, int height, const cv::Mat& points) {
  const double cx = 0.5 * width;
  const double cy = 0.5 * height;
  const double norm = kScoreScale * std::sqrt(cx * cx + cy * cy);
  const cv::Mat xy = PlanePoints(points);
  double upper = 0.0;
  double lower = 0.0;
  for (int i = 0; i < xy.rows; ++i) {
    const double* p = xy.ptr<double>(i);
    const double dx = p[0] - cx;
    const double dy = p[1] - cy;
    const double d = std::sqrt(dx * dx + dy * dy) / norm;
    if (dy < 0) {
      upper += d;
    } else {
      lower += d;
    }
  }
  const double score = std::min(upper, lower);
  ZQ_LOGD(kTag, "[CS] classify score = %0.2f.\n", score);
  return score;
}

bool SelfCalibData::IsBetter(int width, int height, const cv::Mat& points, double score) const {
  return ImgProcess::CheckPointsDistribution(points, cv::Size(width, height)) ==
             ImgProcess::kPointsWellSpread &&
         score >= slot_scores_[slot_];
}

// ---- Fit ---------------------------------------------------------------------------

bool SelfCalibrate(SelfCalibData& data, const cv::Mat& T, const cv::Mat& Km, const cv::Mat& Ka,
                   const cv::Mat& mainPoints, const cv::Mat& auxPoints, cv::Mat& mainCoeffs,
                   cv::Mat& auxCoeffs) {
  mainCoeffs = cv::Mat::zeros(1, kCoeffCount, CV_32F);
  auxCoeffs = cv::Mat::zeros(1, kCoeffCount, CV_32F);
  if (!IsSingle3x3(T) || !IsSingle3x3(Km) || !IsSingle3x3(Ka)) return false;
  const cv::Mat km = Mapper::ConvertType(Km, CV_64F);
  const cv::Mat ka = Mapper::ConvertType(Ka, CV_64F);
  const cv::Mat turn = Mapper::ConvertType(T, CV_64F);
  // Contiguous copies of the x, y columns: the fit reads them as N pairs.
  const cv::Mat mainXY = PlanePoints(mainPoints);
  const cv::Mat auxXY = PlanePoints(auxPoints);

  data.SelectSlot(km, ka);
  // The image size is not passed in; it is taken as twice the principal point, so cx = 640.5 gives
  // a width of 1281.
  const int width = internal::SaturateTrunc(2.0 * km.at<double>(0, 2));
  const int height = internal::SaturateTrunc(2.0 * km.at<double>(1, 2));
  const double score = SelfCalibData::ClassifyScore(width, height, mainXY);
  const bool paired = !mainXY.empty() && mainXY.rows == auxXY.rows;
  // A rejected point set still delivers the slot's earlier coefficients, or the zeros set above
  // when it has none; the return value tells only whether a new fit was made.
  if (!paired ||
      ImgProcess::CheckPointsDistribution(mainXY, cv::Size(width, height)) !=
          ImgProcess::kPointsWellSpread ||
      score < data.slot_scores_[data.slot_]) {
    data.LoadSlot(&mainCoeffs, &auxCoeffs);
    return false;
  }

  const bool ok = SolveAuxCoeffs(data, km, ka, mainXY.reshape(2, mainXY.rows),
                                 auxXY.reshape(2, auxXY.rows), turn, auxCoeffs);
  // Stored before the load, so the new result comes back through the slot. After a failed fit the
  // load brings the earlier vectors instead. The main vector is stored as zeros, since only the
  // auxiliary one is fitted.
  if (ok) data.StoreSlot(mainCoeffs, auxCoeffs, score);
  data.LoadSlot(&mainCoeffs, &auxCoeffs);
  return ok;
}

// Fits a camera, a rotation and k1, k2 so that the mapped auxiliary points fall on the rows of the
// main points. At least eight pairs are required, one per unknown. On failure auxCoeffs is left as
// it was.
bool SolveAuxCoeffs(SelfCalibData& data, const cv::Mat& Km, const cv::Mat& Ka,
                    const cv::Mat& mainPoints, const cv::Mat& auxPoints, const cv::Mat& T,
                    cv::Mat& auxCoeffs) {
  const cv::Mat mainXY = PlanePoints(mainPoints);
  const cv::Mat auxXY = PlanePoints(auxPoints);
  const int n = mainXY.rows;
  if (!IsSingle3x3(T) || !IsSingle3x3(Km) || !IsSingle3x3(Ka) || auxXY.rows != n || n < kParams) {
    ZQ_LOGD(kTag, "[CSL][%d] compute the aux camera coeff fail.\n", __LINE__);
    return false;
  }
  const cv::Mat km = Mapper::ConvertType(Km, CV_64F);

  const double f0 = km.at<double>(0, 0);
  const double cx0 = km.at<double>(0, 2);
  const double cy0 = km.at<double>(1, 2);
  double x[kParams] = {f0, cx0, cy0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double lo = 1.0 - kIntrinsicRange;
  const double hi = 1.0 + kIntrinsicRange;
  double lower[kParams] = {lo * f0,       lo * cx0,      lo * cy0,   -kMaxRotation,
                           -kMaxRotation, -kMaxRotation, -kMaxCoeff, -kMaxCoeff};
  double upper[kParams] = {hi * f0,      hi * cx0,     hi * cy0,  kMaxRotation,
                           kMaxRotation, kMaxRotation, kMaxCoeff, kMaxCoeff};
  // Rows 0-2 the turn, 3-5 Km, 6-8 Ka.
  cv::Mat stacked = Mapper::ConvertType(T, CV_64F);
  // The stack is 9 x 3, so Ka starts at element 18, where the residual reads it.
  stacked.push_back(km);
  stacked.push_back(Mapper::ConvertType(Ka, CV_64F));
  int header[3] = {kModeRows, n, kParams};
  double* mainData = const_cast<double*>(mainXY.ptr<double>());
  double* auxData = const_cast<double*>(auxXY.ptr<double>());

  Optimizer& optimizer = *data.optimizer_;
  const int code = optimizer.Solve(&AuxCoeffResidual, x, n, kParams, lower, upper, header,
                                   stacked.ptr<double>(), mainData, auxData, nullptr);
  const double fitError = optimizer.GetError(0);
  // An infinite error passes the solver's verdict (it cannot grow): no fit.
  bool finite = std::isfinite(fitError);
  for (double v : x) finite = finite && std::isfinite(v);
  if (code != 0 || !finite) {
    ZQ_LOGD(kTag, "[CSL][%d] compute the aux camera coeff fail.\n", __LINE__);
    return false;
  }

  const bool had = data.LoadSlot(nullptr, &auxCoeffs);
  // Taken before the blend overwrites x[6] and x[7].
  const cv::Mat fitted = CoeffVector(x[6], x[7]);
  double stored[2] = {0.0, 0.0};
  if (had && auxCoeffs.total() >= 2) {
    cv::Mat s;
    auxCoeffs.reshape(1, 1).convertTo(s, CV_64F);
    stored[0] = s.at<double>(0, 0);
    stored[1] = s.at<double>(0, 1);
  }
  // A stored k1 of 0.08 and a fitted 0.04 blend to 0.06 + 0.01 = 0.07; with nothing stored the fit
  // passes unchanged.
  const double w = had ? kStoredWeight : 0.0;
  x[6] = w * stored[0] + (1.0 - w) * x[6];
  x[7] = w * stored[1] + (1.0 - w) * x[7];

  // How well the blend explains the rows, from a fresh record of zeros.
  std::vector<double> residuals(static_cast<size_t>(n));
  SolveErrorRecord record;
  std::fill(record.values, record.values + 6, 0.0);
  int m = n;
  int params = kParams;
  int flag = 1;
  // Only the coefficients differ from the fit here; camera and rotation keep their fitted values.
  AuxCoeffResidual(&m, &params, x, residuals.data(), &flag, &record, lower, upper, header,
                   stacked.ptr<double>(), mainData, auxData, nullptr);
  const double blendError = record[SolveErrorRecord::kLast1];
  // With a fit error of 0.30 a blend at 0.39 is kept and one at 0.41 gives way to the plain fit. A
  // NaN blend error fails the comparison and also selects the fit.
  auxCoeffs = blendError - fitError < kBlendTolerance ? CoeffVector(x[6], x[7]) : fitted;
  return true;
}

void AuxCoeffResidual(int* m, int* n, double* x, double* fvec, int* iflag, SolveErrorRecord* record,
                      void* user1, void* user2, void* user3, void* user4, void* user5, void* user6,
                      void* /*user7*/) {
  *iflag = *n;
  Optimizer::ClampToBounds(x, *n, static_cast<const double*>(user1),
                           static_cast<const double*>(user2));
  const int* header = static_cast<const int*>(user3);
  const int count = std::min(header[1], *m);
  if (header[0] != kModeRows) {
    // NaN in every residual keeps an unknown mode from looking like a perfect fit.
    std::fill(fvec, fvec + *m, std::numeric_limits<double>::quiet_NaN());
    Optimizer::RecordError(fvec, *m, 1, 1, record);
    return;
  }

  const cv::Matx33d K(x[0], 0.0, x[1], 0.0, x[0], x[2], 0.0, 0.0, 1.0);
  cv::Matx33d R;
  cv::Rodrigues(cv::Vec3d(x[3], x[4], x[5]), R);
  const double* stacked = static_cast<const double*>(user4);
  cv::Mat turn;
  cv::Mat auxK;
  Optimizer::ParamsToMat(stacked, 0, 3, 3, turn);
  Optimizer::ParamsToMat(stacked, 18, 3, 3, auxK);
  const cv::Matx33d Ka(auxK);

  // Aux points undistorted with (k1, k2), back in aux pixels.
  const cv::Mat aux(count, 1, CV_64FC2, user6);
  const cv::Matx14d dist(x[6], x[7], 0.0, 0.0);
  cv::Mat normalised;
  // Without a new camera matrix OpenCV returns normalised coordinates, which the loop scales back
  // to pixels with Ka.
  if (count > 0) cv::undistortPoints(aux, normalised, auxK, dist);

  const cv::Matx33d H = cv::Matx33d(turn) * K * R.inv(cv::DECOMP_LU) * Ka.inv(cv::DECOMP_LU);
  const double* mainData = static_cast<const double*>(user5);
  for (int i = 0; i < count; ++i) {
    const cv::Vec2d p = normalised.at<cv::Vec2d>(i);
    const double u = Ka(0, 0) * p[0] + Ka(0, 2);
    const double v = Ka(1, 1) * p[1] + Ka(1, 2);
    const double row =
        (H(1, 0) * u + H(1, 1) * v + H(1, 2)) / (H(2, 0) * u + H(2, 1) * v + H(2, 2));
    // Only the main y is compared; x differs by the disparity and says nothing about row
    // alignment.
    fvec[i] = mainData[2 * static_cast<size_t>(i) + 1] - row;
  }
  Optimizer::RecordError(fvec, *m, 1, 1, record);
}

}  // namespace zq
