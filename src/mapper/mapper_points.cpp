// Point mapping through the camera model: undistortion and distortion of point
// sets, homographies applied to point sets and single points, the perspective
// warp of an image and the zoom matrix.

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "mapper/camera_model.h"
#include "mapper/mapper.h"

namespace zq {

using mapper_internal::DistortionCopy;
using mapper_internal::Is3x3;
using mapper_internal::kTag;

namespace {

// Maps points between distorted and undistorted pixels, and through homographies, in code where a
// point set holds one point per row. The set methods work in double precision and hand the result
// back through InTypeOf in the caller's element type; input they reject is logged and returned
// unchanged, so the result alone does not reveal a failure. The single-point methods work in
// single precision, with TransformPixel rounding what TransformPointF returns. The image warp and
// the zoom matrix stand apart from these.
constexpr MapAdjustParams kNoAdjust{};

// The double-precision result P answered in the type of the caller's set.
cv::Mat InTypeOf(const cv::Mat& p, const cv::Mat& pts) {
  // An integer set gets its coordinates rounded and saturated by convertTo, so fractions survive
  // only in floating-point sets.
  if (p.type() == pts.type()) return p;
  cv::Mat out;
  p.convertTo(out, pts.type(), 1.0, 0.0);
  return out;
}

}  // namespace

cv::Mat Mapper::UndistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d) {
  return UndistortPoints(pts, k, d, &kNoAdjust);
}

// The offsets are added before the lens model is inverted and taken off afterwards, so input and
// output share the caller's coordinates. Columns after the second keep their values.
cv::Mat Mapper::UndistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d,
                                const MapAdjustParams* adjust) {
  // A multi-channel set or a K that is not 3x3 would be read out of place.
  if (pts.rows < 1 || pts.cols < 2 || pts.channels() != 1 || !Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] input points error!\n", __LINE__);
    return pts;
  }
  const MapAdjustParams& a = adjust != nullptr ? *adjust : kNoAdjust;
  cv::Mat p = ConvertType(pts, CV_64F);
  cv::Mat kd = ConvertType(k, CV_64F);
  // Only the principal point is scaled, not the focal lengths: with sx = 0.5, a cx of 960 becomes
  // 480 while fx stays.
  kd.at<double>(0, 2) = kd.at<double>(0, 2) * static_cast<double>(a.sx);
  kd.at<double>(1, 2) = kd.at<double>(1, 2) * static_cast<double>(a.sy);
  const double fx = kd.at<double>(0, 0);
  const double fy = kd.at<double>(1, 1);
  const double cx = kd.at<double>(0, 2);
  const double cy = kd.at<double>(1, 2);
  const double ox = a.ox;
  const double oy = a.oy;

  cv::Mat t(p.rows, 1, CV_64FC2);
  for (int i = 0; i < p.rows; ++i) {
    const double* row = p.ptr<double>(i);
    t.at<cv::Vec2d>(i) = cv::Vec2d(row[0] + ox, row[1] + oy);
  }
  // With no rectification or new camera matrix given, the results are normalized coordinates,
  // which is why the loop below applies fx, fy, cx and cy again.
  cv::undistortPoints(t, t, kd, DistortionCopy(d, CV_64F), cv::noArray(), cv::noArray());
  for (int i = 0; i < p.rows; ++i) {
    const cv::Vec2d u = t.at<cv::Vec2d>(i);
    double* row = p.ptr<double>(i);
    row[0] = (fx * u[0] + cx) - ox;
    row[1] = (fy * u[1] + cy) - oy;
  }
  return InTypeOf(p, pts);
}

// The forward lens model, evaluated directly for each point. The third column is carried through
// untouched.
cv::Mat Mapper::DistortPoints(const cv::Mat& pts, const cv::Mat& k, const cv::Mat& d) {
  if (pts.rows < 1 || pts.cols != 3 || pts.channels() != 1 || !Is3x3(k)) {
    ZQ_LOGE(kTag, "[MAP][%d] input points error!\n", __LINE__);
    return pts;
  }
  const cv::Mat kd = ConvertType(k, CV_64F);
  const cv::Mat dd = DistortionCopy(d, CV_64F);
  const cv::Mat p = ConvertType(pts, CV_64F);
  cv::Mat o(p.rows, 3, CV_64F);
  const double fx = kd.at<double>(0, 0);
  const double fy = kd.at<double>(1, 1);
  const double cx = kd.at<double>(0, 2);
  const double cy = kd.at<double>(1, 2);
  const double ifx = 1.0 / fx;
  const double ify = 1.0 / fy;
  const double* coeffs = dd.ptr<double>();
  for (int i = 0; i < p.rows; ++i) {
    const double* in = p.ptr<double>(i);
    double* out = o.ptr<double>(i);
    // With cx = 320 and fx = 500, an input of 420 gives x = 0.2; zero distortion would bring it
    // back as 320 + 500 * 0.2 = 420.
    const double x = (in[0] - cx) * ifx;
    const double y = (in[1] - cy) * ify;
    double xd = 0.0;
    double yd = 0.0;
    mapper_internal::DistortNormalized(x, y, coeffs, &xd, &yd);
    out[0] = cx + fx * xd;
    out[1] = cy + fy * yd;
    out[2] = in[2];
  }
  return InTypeOf(o, pts);
}

cv::Mat Mapper::TransformPoints(const cv::Mat& pts, const cv::Mat& h) {
  if (pts.cols != 3 || pts.channels() != 1 || !Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] input points error!\n", __LINE__);
    return pts;
  }
  const cv::Mat hd = ConvertType(h, CV_64F);
  const cv::Mat p = ConvertType(pts, CV_64F);
  cv::Mat o(pts.rows, 3, CV_64F);
  const double* g = hd.ptr<double>();
  for (int i = 0; i < pts.rows; ++i) {
    const double* in = p.ptr<double>(i);
    double* out = o.ptr<double>(i);
    const double x = in[0];
    const double y = in[1];
    // Dividing by the third homogeneous coordinate makes the overall scale of h irrelevant: h and
    // 2h give the same points.
    const double q = 1.0 / ((g[6] * x + g[7] * y) + g[8]);
    out[0] = q * ((g[0] * x + g[1] * y) + g[2]);
    out[1] = q * ((g[3] * x + g[4] * y) + g[5]);
    out[2] = in[2];
  }
  return InTypeOf(o, pts);
}

// An unusable h yields p itself here, whereas TransformPoint answers (0, 0).
cv::Point2f Mapper::TransformPointF(const cv::Point2f& p, const cv::Mat& h) {
  // Nine elements are read: anything else would be read past its end.
  if (!Is3x3(h)) {
    ZQ_LOGE(kTag, "[MAP][%d] h.size(%d, %d) error.\n", __LINE__, h.cols, h.rows);
    return p;
  }
  const cv::Mat hf = ConvertType(h, CV_32F);
  const float* g = hf.ptr<float>();
  const float q = 1.0f / ((g[6] * p.x + g[7] * p.y) + g[8]);
  return cv::Point2f(q * ((g[0] * p.x + g[1] * p.y) + g[2]),
                     q * ((g[3] * p.x + g[4] * p.y) + g[5]));
}

cv::Point Mapper::TransformPixel(const cv::Point& p, const cv::Mat& h) {
  const cv::Point2f q =
      TransformPointF(cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), h);
  // In the default rounding mode ties go to the even integer: 2.5 becomes 2 and 3.5 becomes 4.
  return cv::Point(static_cast<int>(std::lrintf(q.x)), static_cast<int>(std::lrintf(q.y)));
}

cv::Mat Mapper::WarpPerspective(const cv::Mat& src, const cv::Mat& m) {
  cv::Mat dst;
  // Without WARP_INVERSE_MAP, m is taken as source to destination and inverted by OpenCV. Pixels
  // with no source become 0.
  cv::warpPerspective(src, dst, m, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  return dst;
}

// The translation keeps (cx, cy) fixed: with s = 2 and cx = 100 it is -100, so x = 100 stays at
// 100 and 150 moves to 200.
void Mapper::CreateScaleMatrix(cv::Mat& out, float s, float cx, float cy) {
  out = (cv::Mat_<float>(3, 3) << s, 0.0f, (1.0f - s) * cx,  //
         0.0f, s, (1.0f - s) * cy,                           //
         0.0f, 0.0f, 1.0f);
}

}  // namespace zq
