// Distortion model fit: a given distortion (an eight-coefficient vector or a
// dense distortion map) re-expressed with 2, 3 or 6 radial terms by least
// squares on the Levenberg-Marquardt solver.
//
// A grid of points over the image (step = the longer side / 20) is paired
// through the given distortion: source points S and target points T, both in
// normalised camera coordinates. The fit chooses the coefficients Dc so that
// undistorting S with Dc lands on T.

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "base/logging.h"
#include "calibration/calib_io_internal.h"
#include "calibration/transform.h"
#include "mapper/mapper.h"
#include "solver/optimizer.h"

namespace {

constexpr const char* kTag = zq::internal::kCalibTag;
constexpr float kRefused = 100.0f;
constexpr int kMinSide = 129;
constexpr int kGridDivisions = 20;
constexpr int kCoefficients = 8;

// User record of the residual function.
struct FitDims {
  int m;       // residuals: 2 per point
  int n;       // unknowns: order + 2
  int points;  // grid points
};

// The grid over a W x H image: step, columns, rows.
struct Grid {
  int step = 0;
  int cols = 0;
  int rows = 0;
  int points() const { return cols * rows; }
  int x(int i) const { return (i % cols) * step; }
  int y(int i) const { return (i / cols) * step; }
};

Grid MakeGrid(int width, int height) {
  Grid g;
  g.step = std::max(width, height) / kGridDivisions;
  g.cols = width / g.step;
  g.rows = height / g.step;
  return g;
}

// The fit order (2, 3 or 6) and the output of both fits; logs what is wrong.
bool ValidOutput(int order, const cv::Mat* out) {
  if (order != 2 && order != 3 && order != 6) {
    ZQ_LOGE(kTag, "[TF][%d] the output order size!\n", __LINE__);
    return false;
  }
  if (out == nullptr) {
    ZQ_LOGE(kTag, "[TF][%d] the output buffer is nullptr!\n", __LINE__);
    return false;
  }
  return true;
}

bool IsCameraMatrix(const cv::Mat& k) { return k.rows == 3 && k.cols == 3 && k.channels() == 1; }

// Normalised camera coordinates with a CV_64F camera matrix.
struct Normaliser {
  explicit Normaliser(const cv::Mat& k64)
      : fx(k64.at<double>(0, 0)),
        fy(k64.at<double>(1, 1)),
        cx(k64.at<double>(0, 2)),
        cy(k64.at<double>(1, 2)) {}
  cv::Vec2d operator()(double x, double y) const { return {(x - cx) / fx, (y - cy) / fy}; }
  double fx, fy, cx, cy;
};

// Runs the fit of `sources` onto `targets` (N x 1 CV_64FC2 each) and writes
// the eight coefficients, as `resultType`, into `out`.
float Fit(const cv::Mat& sources, const cv::Mat& targets, int order, double fx, int resultType,
          cv::Mat* out) {
  const int points = sources.rows;
  FitDims dims{2 * points, order + 2, points};
  double params[kCoefficients] = {};
  cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  zq::Optimizer optimizer;
  const int code =
      optimizer.Solve(&Transform::DistortionFitResidual, params, dims.m, dims.n, nullptr, nullptr,
                      &dims, identity.ptr<double>(), const_cast<double*>(targets.ptr<double>()),
                      nullptr, const_cast<double*>(sources.ptr<double>()));
  const double error = static_cast<double>(optimizer.GetError(0)) * fx;
  bool finite = std::isfinite(error);
  for (double p : params) finite = finite && std::isfinite(p);
  // A fit over values that are not finite (in K, D or the map) ends with
  // coefficients that are not either: that is a failed fit too.
  if (code != 0 || !finite) {
    ZQ_LOGE(kTag, "[TF][%d] transform opt fail.\n", __LINE__);
    return kRefused;
  }
  const cv::Mat coefficients(1, kCoefficients, CV_64F, params);
  *out = zq::Mapper::ConvertType(coefficients, resultType);
  return static_cast<float>(error);
}

}  // namespace

void Transform::DistortionFitResidual(int* /*m*/, int* /*n*/, double* x, double* fvec, int* iflag,
                                      zq::SolveErrorRecord* record, void* /*lower*/,
                                      void* /*upper*/, void* dims, void* identity, void* targets,
                                      void* /*unused*/, void* sources) {
  const FitDims& d = *static_cast<const FitDims*>(dims);
  const cv::Mat k(3, 3, CV_64F, identity);
  const cv::Mat s(d.points, 1, CV_64FC2, sources);
  const cv::Vec2d* t = static_cast<const cv::Vec2d*>(targets);
  const cv::Mat coefficients(1, d.n, CV_64F, x);
  cv::Mat undistorted;
  cv::undistortPoints(s, undistorted, k, coefficients);
  for (int i = 0; i < d.points; ++i) {
    const cv::Vec2d& q = undistorted.at<cv::Vec2d>(i);
    fvec[2 * i] = t[i][0] - q[0];
    fvec[2 * i + 1] = t[i][1] - q[1];
  }
  zq::Optimizer::RecordError(fvec, d.m, 1, 2, record);
  *iflag = 1;
}

float Transform::FitDistortionModel(const cv::Size* size, const cv::Mat& K, const cv::Mat& D,
                                    int order, cv::Mat* out) {
  if (size == nullptr || size->width < kMinSide || size->height < kMinSide) {
    ZQ_LOGE(kTag, "[TF][%d] the image size!\n", __LINE__);
    return kRefused;
  }
  const Grid grid = MakeGrid(size->width, size->height);
  if (grid.points() == 0) {
    // The shorter side is below the step: no grid to fit on.
    ZQ_LOGE(kTag, "[TF][%d] the image size!\n", __LINE__);
    return kRefused;
  }
  if (!IsCameraMatrix(K)) {
    ZQ_LOGE(kTag, "[TF][%d] the k size!\n", __LINE__);
    return kRefused;
  }
  if (D.rows != 1 || D.cols != kCoefficients || D.channels() != 1) {
    ZQ_LOGE(kTag, "[TF][%d] the distort size!\n", __LINE__);
    return kRefused;
  }
  if (!ValidOutput(order, out)) return kRefused;
  try {
    const cv::Mat k64 = zq::Mapper::ConvertType(K, CV_64F);
    const Normaliser normalise(k64);
    cv::Mat sources(grid.points(), 1, CV_64FC2);
    for (int i = 0; i < grid.points(); ++i) {
      sources.at<cv::Vec2d>(i) = normalise(grid.x(i), grid.y(i));
    }
    cv::Mat targets;
    cv::undistortPoints(sources, targets, cv::Mat::eye(3, 3, CV_64F),
                        zq::Mapper::ConvertType(D, CV_64F));
    return Fit(sources, targets, order, normalise.fx, D.type(), out);
  } catch (const cv::Exception&) {
    ZQ_LOGE(kTag, "[TF][%d] transform opt fail.\n", __LINE__);
    return kRefused;
  }
}

float Transform::FitDistortionMap(const cv::Mat& map, const cv::Mat& K, int order, cv::Mat* out) {
  if (map.rows < kMinSide || map.cols < kMinSide) {
    ZQ_LOGE(kTag, "[TF][%d] the input map size!\n", __LINE__);
    return kRefused;
  }
  const Grid grid = MakeGrid(map.cols, map.rows);
  if (grid.points() == 0) {
    ZQ_LOGE(kTag, "[TF][%d] the input map size!\n", __LINE__);
    return kRefused;
  }
  if (map.type() != CV_32FC2 && map.type() != CV_64FC2) {
    ZQ_LOGE(kTag, "[TF][%d] the input map type!\n", __LINE__);
    return kRefused;
  }
  if (!IsCameraMatrix(K)) {
    ZQ_LOGE(kTag, "[TF][%d] the k size!\n", __LINE__);
    return kRefused;
  }
  if (!ValidOutput(order, out)) return kRefused;
  try {
    const cv::Mat k64 = zq::Mapper::ConvertType(K, CV_64F);
    const Normaliser normalise(k64);
    cv::Mat sources(grid.points(), 1, CV_64FC2);
    cv::Mat targets(grid.points(), 1, CV_64FC2);
    const bool single = map.depth() == CV_32F;
    for (int i = 0; i < grid.points(); ++i) {
      // Only the grid elements of the map are read, as doubles.
      const int r = grid.y(i);
      const int c = grid.x(i);
      const cv::Vec2d at = single ? cv::Vec2d(map.at<cv::Vec2f>(r, c)) : map.at<cv::Vec2d>(r, c);
      sources.at<cv::Vec2d>(i) = normalise(at[0], at[1]);
      targets.at<cv::Vec2d>(i) = normalise(c, r);
    }
    return Fit(sources, targets, order, normalise.fx, K.type(), out);
  } catch (const cv::Exception&) {
    ZQ_LOGE(kTag, "[TF][%d] transform opt fail.\n", __LINE__);
    return kRefused;
  }
}
