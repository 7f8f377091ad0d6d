// The OpenCL correction warp on the installed driver (PoCL here): the
// identity warp of both kernels, agreement with the CPU warp
// (zq::Mapper::WarpRectBGR) on a distorted rectification at three sizes,
// and the refusals and re-initialisation of the warp object.
#include "rectification/warp_image_with_coff.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gpu/gpu_test_util.h"
#include "mapper/mapper.h"
#include "support/scoped_log_capture.h"

namespace {

using Warp = zq::WarpImageWithCoff<unsigned char>;

cv::Mat RandomImage(int width, int height, int seed) {
  cv::Mat image(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A grey view of the aloe pair at the given size (a random image when the
// sample is missing).
cv::Mat SceneImage(int width, int height) {
  const cv::Mat aloe =
      cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/aloeL.jpg", cv::IMREAD_GRAYSCALE);
  if (aloe.empty()) return RandomImage(width, height, 7);
  cv::Mat out;
  cv::resize(aloe, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return out;
}

// Camera matrix, distortion and homography of a rectification at the size:
// a small rotation of the camera, k1..k3, the rational terms and both
// tangential terms.
struct Rectification {
  cv::Mat k, d, h;
};

Rectification Distorted(int width, int height) {
  Rectification r;
  const float f = 0.9f * static_cast<float>(width);
  r.k = (cv::Mat_<float>(3, 3) << f, 0, 0.5f * width + 3.3f, 0, f * 1.004f, 0.5f * height - 2.1f, 0,
         0, 1);
  r.d = (cv::Mat_<float>(1, 8) << -0.12f, 0.05f, 0.0012f, -0.0008f, -0.01f, 0.01f, -0.004f, 0.001f);
  cv::Mat rot;
  cv::Rodrigues(cv::Vec3d(0.004, -0.012, 0.02), rot);
  rot.convertTo(rot, CV_32F);
  cv::Mat h = r.k * rot * r.k.inv();
  h.convertTo(r.h, CV_32F);
  return r;
}

// ---- Identity warp --------------------------------------------------------------------------

struct IdentityCase {
  bool bilinear;
  int width;
  int height;
};

class WarpIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

// Zero coefficients, identity homography and a skew-free camera matrix whose
// focal length is a power of two and whose principal point is integral: every
// step of the mapping is exact, so each output pixel inside the sampled
// region is its own source pixel and the rest (last column and row) are 0.
TEST_P(WarpIdentityTest, EachPixelTakesItsOwnSource) {
  const IdentityCase c = GetParam();
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  Warp warp;
  ASSERT_TRUE(warp.init_gray(c.width, c.height, c.width, c.height, c.width, c.height, c.width,
                             c.height, c.bilinear));
  const cv::Mat src = RandomImage(c.width, c.height, c.width);
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 512, 0, c.width / 2, 0, 512, c.height / 2, 0, 0, 1);
  cv::Mat dst(c.height, c.width, CV_8UC1, cv::Scalar(77));
  ASSERT_TRUE(warp.warpImgProcess(src, cv::Mat::eye(3, 3, CV_32F), 0, dst, k,
                                  cv::Mat::zeros(1, 8, CV_32F)));
  cv::Mat expected = cv::Mat::zeros(c.height, c.width, CV_8UC1);
  const cv::Rect inside(0, 0, c.width - 1, c.height - 1);
  if (!inside.empty()) src(inside).copyTo(expected(inside));
  EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Kernels, WarpIdentityTest,
                         ::testing::Values(IdentityCase{true, 640, 480},
                                           IdentityCase{false, 640, 480},
                                           IdentityCase{true, 1279, 719},
                                           IdentityCase{false, 1279, 719}, IdentityCase{true, 7, 5},
                                           IdentityCase{false, 7, 5}, IdentityCase{true, 1, 1}));

// ---- Against the CPU warp -------------------------------------------------------------------

struct CompareCase {
  bool bilinear;
  int width;
  int height;
};

class WarpAgainstCpuTest : public ::testing::TestWithParam<CompareCase> {};

// Source position of an output pixel, in double precision.
cv::Point2d SourcePosition(const Rectification& r, double u, double v) {
  cv::Mat k, d, h;
  r.k.convertTo(k, CV_64F);
  r.d.convertTo(d, CV_64F);
  r.h.convertTo(h, CV_64F);
  const cv::Mat m = k.inv() * h.inv();
  const cv::Mat p = m * (cv::Mat_<double>(3, 1) << u, v, 1.0);
  const double x = p.at<double>(0) / p.at<double>(2);
  const double y = p.at<double>(1) / p.at<double>(2);
  const double* kd = d.ptr<double>();
  const double r2 = x * x + y * y;
  const double radial = (1 + r2 * (kd[0] + r2 * (kd[1] + r2 * kd[4]))) /
                        (1 + r2 * (kd[5] + r2 * (kd[6] + r2 * kd[7])));
  const double xd = x * radial + 2 * kd[2] * x * y + kd[3] * (r2 + 2 * x * x);
  const double yd = y * radial + kd[2] * (r2 + 2 * y * y) + 2 * kd[3] * x * y;
  return {k.at<double>(0, 2) + k.at<double>(0, 0) * xd,
          k.at<double>(1, 2) + k.at<double>(1, 1) * yd};
}

// Whether a position lies within `eps` of a decision of the sampler: the
// border of the sampled region or a rounding half (nearest). Float arithmetic of two
// implementations may fall on either side there. (The bilinear weight steps are tolerated by the
// comparison itself: one step moves a value by at most one level.)
bool AtDecision(const cv::Point2d& p, int width, int height, bool bilinear, double eps) {
  auto near = [eps](double value, double step) {
    const double t = value / step;
    return std::fabs(t - std::round(t)) * step < eps;
  };
  if (std::fabs(p.x) < eps || std::fabs(p.y) < eps || std::fabs(p.x - (width - 1)) < eps ||
      std::fabs(p.y - (height - 1)) < eps) {
    return true;
  }
  return !bilinear && (near(p.x + 0.5, 1.0) || near(p.y + 0.5, 1.0));
}

// The sample of the warp at a double-precision source position; -1 outside
// the sampled region.
int ReferenceSample(const cv::Mat& src, const cv::Point2d& p, bool bilinear) {
  if (!(p.x >= 0 && p.x < src.cols - 1 && p.y >= 0 && p.y < src.rows - 1)) return -1;
  if (!bilinear) return src.at<uint8_t>(static_cast<int>(p.y + 0.5), static_cast<int>(p.x + 0.5));
  const int fx = static_cast<int>(p.x * 256), fy = static_cast<int>(p.y * 256);
  const uint32_t ax = fx & 255, ay = fy & 255;
  const int x = fx >> 8, y = fy >> 8;
  const uint32_t top = (256 - ax) * src.at<uint8_t>(y, x) + ax * src.at<uint8_t>(y, x + 1);
  const uint32_t bottom =
      (256 - ax) * src.at<uint8_t>(y + 1, x) + ax * src.at<uint8_t>(y + 1, x + 1);
  return static_cast<int>((top * (256 - ay) + bottom * ay) >> 16);
}

// The OpenCL warp follows the mapping in double precision: every pixel off
// the sampler's decisions (within 1e-3 pixel of the border or of a rounding
// half) is the reference sample (bilinear: within one level), and the CPU
// warp agrees with it within one grey level on at least 99.9 % (bilinear) or
// 99 % (nearest) of the pixels. The CPU walks its positions incrementally
// along a row, a few hundredths of a pixel off at the end of wide rows, which
// flips border tests and roundings there.
TEST_P(WarpAgainstCpuTest, AgreesWithinOneGreyLevel) {
  const CompareCase c = GetParam();
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const cv::Mat src = SceneImage(c.width, c.height);
  const Rectification r = Distorted(c.width, c.height);
  Warp warp;
  ASSERT_TRUE(warp.init_gray(c.width, c.height, c.width, c.height, c.width, c.height, c.width,
                             c.height, c.bilinear));
  cv::Mat gpu;
  ASSERT_TRUE(warp.warpImgProcess(src, r.h, 0, gpu, r.k, r.d));
  cv::Mat cpu = cv::Mat::zeros(c.height, c.width, CV_8UC1);
  ASSERT_TRUE(zq::Mapper::WarpRectBGR(src, r.k, r.d, r.h, cv::Rect(0, 0, c.width, c.height), cpu,
                                      c.bilinear ? 1 : 0));
  int offReference = 0, atDecision = 0, cpuWithin1 = 0, worstCpu = 0;
  std::string first;
  for (int v = 0; v < c.height; ++v) {
    for (int u = 0; u < c.width; ++u) {
      const int g = gpu.at<uint8_t>(v, u);
      const int diff = std::abs(g - cpu.at<uint8_t>(v, u));
      if (diff <= 1) ++cpuWithin1;
      worstCpu = std::max(worstCpu, diff);
      const cv::Point2d p = SourcePosition(r, u, v);
      const int ref = std::max(ReferenceSample(src, p, c.bilinear), 0);
      // A bilinear weight one step off moves the value by at most one level.
      if (g == ref || (c.bilinear && std::abs(g - ref) <= 1)) continue;
      if (AtDecision(p, c.width, c.height, c.bilinear, 1e-3)) {
        ++atDecision;
      } else if (offReference++ == 0) {
        first = "(" + std::to_string(u) + ", " + std::to_string(v) + "): gpu " + std::to_string(g) +
                ", reference " + std::to_string(ref);
      }
    }
  }
  const int total = c.width * c.height;
  std::printf(
      "[ warp ] %s %dx%d: OpenCL vs CPU within 1 level %d of %d (%.3f %%, worst %d); "
      "vs double reference: %d differ, all at a sampling decision\n",
      c.bilinear ? "bilinear" : "nearest", c.width, c.height, cpuWithin1, total,
      100.0 * cpuWithin1 / total, worstCpu, atDecision);
  EXPECT_EQ(offReference, 0) << "first at " << first;
  EXPECT_LT(atDecision, total / 1000);
  if (c.bilinear) {
    EXPECT_GE(cpuWithin1, total - total / 1000);
  } else {
    EXPECT_GE(cpuWithin1, total * 99 / 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WarpAgainstCpuTest,
    ::testing::Values(CompareCase{true, 640, 480}, CompareCase{false, 640, 480},
                      CompareCase{true, 464, 348}, CompareCase{false, 464, 348},
                      CompareCase{true, 1279, 719}, CompareCase{false, 1279, 719}));

// ---- Object behaviour -----------------------------------------------------------------------

TEST(WarpImageWithCoffTest, RefusesBeforeInitAndLeavesTheDestination) {
  Warp warp;
  zqtest::ScopedLogCapture logs;
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(9));
  const cv::Mat k = cv::Mat::eye(3, 3, CV_32F);
  EXPECT_FALSE(warp.warpImgProcess(RandomImage(4, 4, 1), cv::Mat::eye(3, 3, CV_32F), 0, dst, k,
                                   cv::Mat::zeros(1, 8, CV_32F)));
  EXPECT_NE(logs.Find("PLEASE INIT GRAY FIRST - START."), nullptr);
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
  EXPECT_EQ(warp.layout(), Warp::kLayoutNone);
}

TEST(WarpImageWithCoffTest, RefusesAnEmptySourceBeforeTheCamera) {
  Warp warp;
  zqtest::ScopedLogCapture logs;
  cv::Mat dst;
  // The camera matrix is not even 3 x 3: the empty source is refused first.
  EXPECT_FALSE(
      warp.warpImgProcess(cv::Mat(), cv::Mat::eye(3, 3, CV_32F), 0, dst, cv::Mat(), cv::Mat()));
  EXPECT_NE(logs.Find("WarpYUVImageWithCoff::ProcessGray() - input src image is empty!"), nullptr);
  EXPECT_TRUE(dst.empty());
}

// Coefficients that never reach the device are a failure, not a warp with
// the ones of an earlier call.
TEST(WarpImageWithCoffTest, UnwrittenCoefficientsAreAFailure) {
  Warp warp;
  EXPECT_FALSE(warp.setCamera(cv::Mat::eye(3, 3, CV_32F), cv::Mat::zeros(1, 8, CV_32F)));
}

TEST(WarpImageWithCoffTest, MasterImageSizeMustBeTheImageSize) {
  Warp warp;
  EXPECT_THROW(warp.init(64, 48, 64, 48, 63, 48, 64, 48), cv::Exception);
  EXPECT_THROW(warp.init(64, 48, 64, 48, 64, 47, 64, 48), cv::Exception);
}

TEST(WarpImageWithCoffTest, RefusesSizesOfNothingAndWorkOutsideTheImage) {
  Warp warp;
  EXPECT_FALSE(warp.init_gray(0, 48, 0, 48, 0, 48, 0, 48, true));
  EXPECT_FALSE(warp.init_gray(64, 48, 65, 48, 64, 48, 64, 48, true));
  EXPECT_FALSE(warp.ready());
}

TEST(WarpImageWithCoffTest, LaunchRangeCoversRaggedWidthsInWholeGroups) {
  size_t global[2];
  Warp::GlobalSize(1279, 719, global);
  // 320 items of four pixels (the last with three) per row: ten groups.
  EXPECT_EQ(global[0], 320u);
  EXPECT_EQ(global[1], 736u);
  Warp::GlobalSize(640, 480, global);
  EXPECT_EQ(global[0], 160u);
  EXPECT_EQ(global[1], 480u);
  Warp::GlobalSize(7, 5, global);
  EXPECT_EQ(global[0], 32u);
  EXPECT_EQ(global[1], 32u);
}

TEST(WarpImageWithCoffTest, ReinitialisingKeepsOneDeviceUser) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const int before = GPUDevice::userCount();
  {
    Warp warp;
    ASSERT_TRUE(warp.init_gray(64, 48, 64, 48, 64, 48, 64, 48, false));
    EXPECT_EQ(warp.kernelArgCount(), 18);
    EXPECT_EQ(GPUDevice::userCount(), before + 1);
    ASSERT_TRUE(warp.init_gray(100, 30, 100, 30, 100, 30, 100, 30, true));
    EXPECT_EQ(warp.kernelArgCount(), 19);
    EXPECT_EQ(GPUDevice::userCount(), before + 1);
    EXPECT_EQ(warp.imageWidth(), 100);
    // The new buffers take a warp of the new size; the old size is refused.
    cv::Mat dst;
    const cv::Mat k = (cv::Mat_<float>(3, 3) << 64, 0, 50, 0, 64, 15, 0, 0, 1);
    EXPECT_TRUE(warp.warpImgProcess(RandomImage(100, 30, 3), cv::Mat::eye(3, 3, CV_32F), 0, dst, k,
                                    cv::Mat::zeros(1, 8, CV_32F)));
    EXPECT_EQ(dst.size(), cv::Size(100, 30));
    zqtest::ScopedLogCapture logs;
    cv::Mat other;
    EXPECT_FALSE(warp.warpImgProcess(RandomImage(64, 48, 3), cv::Mat::eye(3, 3, CV_32F), 0, other,
                                     k, cv::Mat::zeros(1, 8, CV_32F)));
    EXPECT_NE(logs.Find("is not the image 100 x 30"), nullptr);
  }
  EXPECT_EQ(GPUDevice::userCount(), before);
}

// A non-continuous source (a region of a wider image) and a non-continuous
// destination are warped as their continuous copies would be.
TEST(WarpImageWithCoffTest, TakesRegionsOfWiderImages) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const int w = 130, h = 70;
  Warp warp;
  ASSERT_TRUE(warp.init_gray(w, h, w, h, w, h, w, h, true));
  const Rectification r = Distorted(w, h);
  const cv::Mat wide = RandomImage(w + 20, h, 5);
  const cv::Mat region = wide(cv::Rect(10, 0, w, h));
  cv::Mat plain;
  ASSERT_TRUE(warp.warpImgProcess(region.clone(), r.h, 0, plain, r.k, r.d));
  cv::Mat canvas(h, w + 20, CV_8UC1, cv::Scalar(3));
  cv::Mat target = canvas(cv::Rect(10, 0, w, h));
  ASSERT_TRUE(warp.warpImgProcess(region, r.h, 0, target, r.k, r.d));
  EXPECT_EQ(cv::norm(target, plain, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(canvas(cv::Rect(0, 0, 10, h)) != 3), 0);
}

}  // namespace
