// One bounded pass of the rectification optimiser: the solve over focal
// length, principal point and rotation, its residual function and the
// evaluation of the fitted pair.

#include <algorithm>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "mapper/mapper.h"
#include "rectification/rectify_optimizer.h"
#include "solver/optimizer.h"

namespace zq {

namespace {

// Tag of this file's log line, the one a solve with a non-zero code writes.
constexpr char kTag[] = "dc_rectification";

// Models of the residual function.
constexpr int kModelFixedRotation = 1;
constexpr int kModelShiftScale = 2;
constexpr int kModelFull = 3;

// Control vector of the residual function.
enum Control { kModel = 0, kResiduals, kParams, kVertical, kMatrixOffset, kControlSize };

// One focal length serves both axes and the skew is 0, so a fitted camera costs three unknowns.
cv::Mat CameraMatrix(double f, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0);
}

// Builds the 3 x 3 map that takes an auxiliary pixel to the frame of the main points. For the two
// rotation models c starts with the auxiliary f, cx, cy, and the control vector says where M
// begins in c.
cv::Mat ModelHomography(const double* x, const int* k, const double* c) {
  switch (k[kModel]) {
    case kModelFixedRotation:
    case kModelFull: {
      // M K(f, cx, cy) R^-1 Ka^-1, the rotation fixed in c or fitted in x.
      cv::Mat M;
      Optimizer::ParamsToMat(c, k[kMatrixOffset], 3, 3, M);
      const double* v = k[kModel] == kModelFull ? x + 3 : c + 3;
      cv::Mat r;
      // The 3 x 1 matrix is only a header over the caller's doubles; Rodrigues just reads it,
      // hence the const_cast.
      cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(v)), r);
      const cv::Mat ka = CameraMatrix(c[0], c[1], c[2]);
      return M * CameraMatrix(x[0], x[1], x[2]) * r.inv(cv::DECOMP_LU) * ka.inv(cv::DECOMP_LU);
    }
    case kModelShiftScale: {
      // diag(f, f, 1) [1 0 cx; 0 1 cy; 0 0 1] N, N read from c at 9.
      cv::Mat n;
      Optimizer::ParamsToMat(c, 9, 3, 3, n);
      const cv::Mat s = (cv::Mat_<double>(3, 3) << x[0], 0.0, 0.0, 0.0, x[0], 0.0, 0.0, 0.0, 1.0);
      // The shift acts before the scale: with f = 2 and cx = 3 a coordinate of 1 becomes 2 * (1 +
      // 3) = 8.
      const cv::Mat t = (cv::Mat_<double>(3, 3) << 1.0, 0.0, x[1], 0.0, 1.0, x[2], 0.0, 0.0, 1.0);
      return s * t * n;
    }
    default:
      return cv::Mat::eye(3, 3, CV_64F);
  }
}

// N x 3 contiguous doubles (x, y, id; id 0 when the set has only two columns).
cv::Mat PointRows(const cv::Mat& pts) {
  if (pts.empty() || pts.channels() != 1 || pts.cols < 2) return cv::Mat(0, 3, CV_64F);
  cv::Mat out = cv::Mat::zeros(pts.rows, 3, CV_64F);
  Mapper::ConvertType(pts.colRange(0, std::min(pts.cols, 3)), CV_64F)
      .copyTo(out.colRange(0, std::min(pts.cols, 3)));
  return out;
}

}  // namespace

// Solver callback: user1 to user6 are the lower and upper bounds, k, c, the main rows and the
// auxiliary rows. The first k[kVertical] residuals are y differences, the rest x differences of
// points picked by an index in c.
void RectifyResidual(int* m, int* n, double* x, double* fvec, int* iflag, SolveErrorRecord* record,
                     void* user1, void* user2, void* user3, void* user4, void* user5, void* user6,
                     void* /*user7*/) {
  *iflag = *n;
  Optimizer::ClampToBounds(x, *n, static_cast<const double*>(user1),
                           static_cast<const double*>(user2));
  const int* k = static_cast<const int*>(user3);
  const double* c = static_cast<const double*>(user4);
  const double* p = static_cast<const double*>(user5);
  const double* q = static_cast<const double*>(user6);

  const cv::Mat hm = ModelHomography(x, k, c);
  const double* h = hm.ptr<double>();
  const int vertical = k[kVertical];
  for (int i = 0; i < vertical; ++i) {
    const double u = q[3 * i];
    const double v = q[3 * i + 1];
    fvec[i] = p[3 * i + 1] - (h[3] * u + h[4] * v + h[5]) / (h[6] * u + h[7] * v + h[8]);
  }
  const int horizontal = k[kResiduals] - vertical;
  for (int j = 0; j < horizontal; ++j) {
    // Point indices beyond the vertical residuals' points name no point.
    const double index = c[3 + j];
    // Written as a negated range test so that a NaN index fails it too. With 10 points, 9.7
    // truncates to point 9, while 10 gives a residual of 0.
    if (!(index > -1.0 && index < vertical)) {
      fvec[vertical + j] = 0.0;
      continue;
    }
    const int i = static_cast<int>(index);
    const double u = q[3 * i];
    const double v = q[3 * i + 1];
    fvec[vertical + j] = p[3 * i] - (h[0] * u + h[1] * v + h[2]) / (h[6] * u + h[7] * v + h[8]);
  }
  Optimizer::RecordError(fvec, *m, 1, 1, record);
}

// Moves the auxiliary points through rectify_aux_ and compares them with the main points row by
// row: the mean absolute y difference is the epipolar error, the x differences give the disparity
// range. Without a common row nothing is written.
void EvaluateRectifyPair(CameraPairParams& pair, const cv::Mat& mainPoints,
                         const cv::Mat& auxPoints, cv::Mat* index) {
  const cv::Mat p = PointRows(mainPoints);
  const cv::Mat q = PointRows(auxPoints);
  const int n = std::min(p.rows, q.rows);
  if (n < 1) return;
  const cv::Mat t = Mapper::TransformPoints(q.rowRange(0, n), pair.rectify_aux_);
  cv::Mat dx = p.rowRange(0, n).col(0) - t.col(0);
  const cv::Mat dy = p.rowRange(0, n).col(1) - t.col(1);
  pair.epipolar_error_ = static_cast<float>(cv::mean(cv::abs(dy))[0]);
  if (index != nullptr) cv::sortIdx(dx, *index, cv::SORT_EVERY_COLUMN | cv::SORT_ASCENDING);
  // The averages below read up to s[4], so fewer than five points leave both disparity fields as
  // they were.
  if (n < 5) return;
  cv::Mat sorted;
  cv::sort(dx, sorted, cv::SORT_EVERY_COLUMN | cv::SORT_ASCENDING);
  const double* s = sorted.ptr<double>();
  // Averaging near the ends damps single outliers: differences 0 to 9 give (1 + 2 + 3 + 4) / 4 =
  // 2.5 and (7 + 8) / 2 = 7.5.
  pair.min_disparity_ = static_cast<float>((s[1] + s[2] + s[3] + s[4]) / 4.0);
  pair.max_disparity_ = static_cast<float>((s[n - 3] + s[n - 2]) / 2.0);
}

int RunRectifyPass(const std::shared_ptr<Optimizer>& optimizer, const RectifyOptimizeData& data,
                   const double range[kRectifyRangeSize], CameraPairParams& pair) {
  const cv::Mat a = Mapper::ConvertType(pair.opt_camera_main_, CV_64F);
  const cv::Mat b = Mapper::ConvertType(pair.opt_camera_aux_, CV_64F);
  const cv::Mat e = Mapper::ConvertType(pair.turn_, CV_64F);
  // EulerToMatrix works both ways here: the rotation matrix becomes a three-element vector for the
  // solver, and the fitted vector becomes a matrix again below.
  const cv::Mat w = Mapper::EulerToMatrix(Mapper::ConvertType(pair.opt_rotation_, CV_64F), CV_64F);

  double x[6] = {a.at<double>(0, 0), a.at<double>(0, 2), a.at<double>(1, 2),
                 w.at<double>(0),    w.at<double>(1),    w.at<double>(2)};
  double lower[6];
  double upper[6];
  for (int j = 0; j < 3; ++j) {
    // The first three ranges are fractions of the start value, the last three absolute offsets: f
    // = 1000 with range 0.1 may move from 900 to 1100.
    lower[j] = (1.0 - range[j]) * x[j];
    upper[j] = (1.0 + range[j]) * x[j];
    lower[3 + j] = x[3 + j] - range[3 + j];
    upper[3 + j] = x[3 + j] + range[3 + j];
  }
  cv::Mat c(2, 6, CV_64F);
  double* cd = c.ptr<double>();
  cd[0] = b.at<double>(0, 0);
  cd[1] = b.at<double>(0, 2);
  cd[2] = b.at<double>(1, 2);
  for (int i = 0; i < 9; ++i) cd[3 + i] = e.at<double>(i / 3, i % 3);

  // The solver reads row i of both sets as one correspondence.
  const cv::Mat p = PointRows(data.points_main_);
  const cv::Mat q = PointRows(data.points_aux_);
  int m = std::min(p.rows, q.rows);
  // All m residuals are vertical, so no point index is read from c[3] onwards and the turn matrix
  // can sit there, at offset 3.
  int k[kControlSize] = {kModelFull, m, 6, m, 3};
  const int code = optimizer->Solve(RectifyResidual, x, m, 6, lower, upper, k, cd,
                                    const_cast<double*>(p.ptr<double>()),
                                    const_cast<double*>(q.ptr<double>()), nullptr);
  if (code != 0) {
    ZQ_LOGD(kTag, "OP[%d] = %.3f.\n", __LINE__, optimizer->GetError(0));
  }

  // A fresh matrix replaces the header in the pair; converting straight into opt_camera_main_
  // could write into a buffer that copies of the pair share.
  cv::Mat km;
  CameraMatrix(x[0], x[1], x[2]).convertTo(km, CV_32F);
  pair.opt_camera_main_ = km;
  const cv::Mat v = (cv::Mat_<float>(3, 1) << static_cast<float>(x[3]), static_cast<float>(x[4]),
                     static_cast<float>(x[5]));
  pair.opt_rotation_ = Mapper::EulerToMatrix(v, CV_32F);
  const cv::Mat turn = Mapper::ConvertType(pair.turn_, CV_32F);
  const cv::Mat ka = Mapper::ConvertType(pair.opt_camera_aux_, CV_32F);
  // A new matrix: assigning the product to rectify_aux_ would write into the
  // buffer it may share with other records.
  const cv::Mat h =
      turn * pair.opt_camera_main_ * pair.opt_rotation_.inv(cv::DECOMP_LU) * ka.inv(cv::DECOMP_LU);
  pair.rectify_aux_ = h;
  EvaluateRectifyPair(pair, p.rowRange(0, m), q.rowRange(0, m));
  return 1;
}

}  // namespace zq
