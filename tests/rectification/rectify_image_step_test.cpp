// The image step of the rectification manager: the way RECT_LAST_PARAMS
// chooses (table remap, CPU warp, OpenCL warp) and the size its parity
// gives, the correction coefficients that replace the distortion vectors,
// the one initialisation of the OpenCL warp per camera set-up, and the CPU
// warp standing in for an OpenCL warp that cannot run.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gpu/gpu_test_util.h"
#include "mapper/mapper.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_rig.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {

class RectifyJacobianManagerTestPeer {
 public:
  static void SetCoeffs(RectifyJacobianManager& m, const cv::Mat& main, const cv::Mat& aux) {
    m.coeffs_main_ = main.clone();
    m.coeffs_aux_ = aux.clone();
  }
  static std::shared_ptr<WarpImageWithCoff<unsigned char>>& Warp(RectifyJacobianManager& m) {
    return m.warp_;
  }
  // The steps of a run up to the image step: the input check, then the image
  // step; the input check's code.
  static int CheckAndProcess(RectifyJacobianManager& m, const RectifyInputImages& in,
                             const RectifyRunParams& params, RectifyOutputParams* out) {
    const int code = m.checkInput(&in, &params, out);
    if (code != 0) return code;
    m.processImage(&in, out);
    return 0;
  }
};

}  // namespace zq

namespace zqtest {
namespace {

using Peer = zq::RectifyJacobianManagerTestPeer;

const cv::Size kFull(640, 480);
// RECT_DISFLOW_SIZE 480: 464 on the long side.
const cv::Size kFeature(464, 348);

// The aloe pair at 640 x 480 (main BGR, auxiliary grey), or the rig's random
// views when the samples are missing.
zq::RectifyInputImages SceneViews() {
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  const cv::Mat left = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
  const cv::Mat right = cv::imread(dir + "/aloeR.jpg", cv::IMREAD_GRAYSCALE);
  if (left.empty() || right.empty()) return rect::Views();
  zq::RectifyInputImages in;
  cv::resize(left, in.main_, kFull, 0, 0, cv::INTER_AREA);
  cv::resize(right, in.aux_, kFull, 0, 0, cv::INTER_AREA);
  return in;
}

cv::Mat Gray(const cv::Mat& view) {
  if (view.channels() == 1) return view;
  cv::Mat g;
  cv::cvtColor(view, g, cv::COLOR_BGR2GRAY);
  return g;
}

// The CPU warp of a view into a zero image of `size`.
cv::Mat CpuReference(const cv::Mat& view, const cv::Mat& k, const cv::Mat& d, const cv::Mat& h,
                     const cv::Size& size) {
  cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
  zq::Mapper::WarpRectBGR(Gray(view), k, d, h, cv::Rect(cv::Point(), size), out, 1);
  return out;
}

double ShareWithin(const cv::Mat& a, const cv::Mat& b, int levels) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return static_cast<double>(cv::countNonZero(diff <= levels)) / static_cast<double>(a.total());
}

struct StepRun {
  std::shared_ptr<zq::RectifyJacobianManager> manager =
      std::make_shared<zq::RectifyJacobianManager>();
  zq::RectifyInputImages input = SceneViews();
  zq::RectifyOutputParams out;
  int code = -1;

  explicit StepRun(float lastParams) {
    const zq::RectifyConfig config = rect::Config();
    manager->init(&config);
    params = rect::RunParams();
    params.rectify_params_.RECT_LAST_PARAMS = lastParams;
  }
  // The input check and the image step of a run (the feature step would
  // match on the scene, which the rig's cameras did not take).
  int Go() {
    out = zq::RectifyOutputParams();
    code = Peer::CheckAndProcess(*manager, input, params, &out);
    return code;
  }
  // The set-up's camera models, the distortion as the step takes it.
  void Models(cv::Mat* km, cv::Mat* dm, cv::Mat* ka, cv::Mat* da) const {
    manager->cameraInfo().GetCameraModels(km, dm, ka, da);
  }
  zq::RectifyRunParams params;
};

// ---- The three ways and the two sizes ---------------------------------------------------

enum class Way { kRemap, kCpu, kOpenCl };

struct ModeCase {
  float last;
  Way way;
  bool continuous;
};

std::string ModeName(const ::testing::TestParamInfo<ModeCase>& info) {
  std::string s = std::to_string(info.param.last);
  for (char& c : s) {
    if (c == '-') c = 'm';
    if (c == '.') c = '_';
  }
  return "last_" + s;
}

class ImageStepModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ImageStepModeTest, WarpsBothViewsByTheChosenWay) {
  const ModeCase c = GetParam();
  if (c.way == Way::kOpenCl && c.continuous) {
    DeviceLease lease;
    ZQ_REQUIRE_DEVICE(lease);
  }
  StepRun run(c.last);
  ScopedLogCapture logs;
  LogLevelScope level(3);
  ASSERT_EQ(run.Go(), 0);
  const zq::RectifyWarpParams& w = run.out.warp_params_;
  const cv::Size size = c.continuous ? kFull : kFeature;
  ASSERT_EQ(w.gray_main_.size(), size);
  ASSERT_EQ(w.gray_aux_.size(), size);
  EXPECT_EQ(w.gray_main_.type(), CV_8UC1);
  EXPECT_EQ(w.gray_aux_.type(), CV_8UC1);
  ASSERT_EQ(w.warp_map_main_.size(), cv::Size(3, 3));
  ASSERT_EQ(w.warp_map_aux_.type(), CV_32F);
  EXPECT_EQ(run.manager->cameraInfo().GetState(), c.continuous ? 3 : 4);

  cv::Mat km, dm, ka, da;
  run.Models(&km, &dm, &ka, &da);
  const cv::Mat refMain = CpuReference(run.input.main_, km, dm, w.warp_map_main_, size);
  const cv::Mat refAux = CpuReference(run.input.aux_, ka, da, w.warp_map_aux_, size);
  // Real content: the views are warped, not left black.
  EXPECT_GT(cv::mean(w.gray_main_)[0], 40.0);
  EXPECT_GT(cv::mean(w.gray_aux_)[0], 40.0);
  const bool tip = logs.Find("OpenCL warp takes") != nullptr;
  switch (c.way) {
    case Way::kCpu:
      EXPECT_EQ(cv::norm(w.gray_main_, refMain, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(w.gray_aux_, refAux, cv::NORM_INF), 0.0);
      EXPECT_FALSE(Peer::Warp(*run.manager));
      break;
    case Way::kOpenCl:
      EXPECT_TRUE(Peer::Warp(*run.manager));
      if (c.continuous) {
        EXPECT_FALSE(tip);
        EXPECT_GE(ShareWithin(w.gray_main_, refMain, 1), 0.999);
        EXPECT_GE(ShareWithin(w.gray_aux_, refAux, 1), 0.999);
        EXPECT_EQ(logs.Find("OpenCL warp failed"), nullptr);
      } else {
        // The views are larger than the feature output: the CPU warp runs.
        EXPECT_TRUE(tip);
        EXPECT_EQ(cv::norm(w.gray_main_, refMain, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(w.gray_aux_, refAux, cv::NORM_INF), 0.0);
      }
      break;
    case Way::kRemap:
      // Sampled maps (odd rows and columns interpolated) and OpenCV's
      // five-bit weights: close to the direct warp, not equal.
      EXPECT_GE(ShareWithin(w.gray_main_, refMain, 3), 0.97);
      EXPECT_GE(ShareWithin(w.gray_aux_, refAux, 3), 0.97);
      EXPECT_FALSE(Peer::Warp(*run.manager));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LastParams, ImageStepModeTest,
    ::testing::Values(ModeCase{0.0f, Way::kRemap, false}, ModeCase{-1.0f, Way::kRemap, false},
                      ModeCase{1.0f, Way::kRemap, true}, ModeCase{1.5f, Way::kCpu, false},
                      ModeCase{2.5f, Way::kCpu, false}, ModeCase{3.0f, Way::kCpu, true},
                      ModeCase{3.5f, Way::kOpenCl, false}, ModeCase{5.0f, Way::kOpenCl, true}),
    ModeName);

// ---- Correction coefficients -----------------------------------------------------------

struct CoeffCase {
  const char* name;
  float auxK1;   // k1 of coeffs_aux_, the rest zero; coeffs_main_ zero
  bool replace;  // the coefficient vectors replace both distortion vectors
};

class ImageStepCoeffTest : public ::testing::TestWithParam<CoeffCase> {};

TEST_P(ImageStepCoeffTest, NonZeroCoefficientsReplaceBothDistortions) {
  const CoeffCase c = GetParam();
  StepRun run(3.0f);
  cv::Mat aux = cv::Mat::zeros(1, 8, CV_32F);
  aux.at<float>(0, 0) = c.auxK1;
  Peer::SetCoeffs(*run.manager, cv::Mat::zeros(1, 8, CV_32F), aux);
  ASSERT_EQ(run.Go(), 0);
  const zq::RectifyWarpParams& w = run.out.warp_params_;
  cv::Mat km, dm, ka, da;
  run.Models(&km, &dm, &ka, &da);
  ASSERT_GT(cv::norm(dm), 0.0);
  if (c.replace) {
    dm = cv::Mat::zeros(1, 8, CV_32F);
    da = aux;
  }
  EXPECT_EQ(cv::norm(w.gray_main_, CpuReference(run.input.main_, km, dm, w.warp_map_main_, kFull),
                     cv::NORM_INF),
            0.0);
  EXPECT_EQ(cv::norm(w.gray_aux_, CpuReference(run.input.aux_, ka, da, w.warp_map_aux_, kFull),
                     cv::NORM_INF),
            0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, ImageStepCoeffTest,
    ::testing::Values(CoeffCase{"zero", 0.0f, false}, CoeffCase{"aux_0_002", 0.002f, true},
                      // The largest float not above 0.001 stays below the
                      // threshold (0.001f itself lies just above it).
                      CoeffCase{"below_0_001", std::nextafter(0.001f, 0.0f), false},
                      CoeffCase{"negative", -0.002f, true}),
    [](const ::testing::TestParamInfo<CoeffCase>& info) { return std::string(info.param.name); });

// ---- The OpenCL warp object --------------------------------------------------------------

TEST(ImageStepOpenCl, InitialisedOncePerCameraSetUp) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  StepRun run(5.0f);
  ScopedLogCapture logs;
  LogLevelScope level(3);
  ASSERT_EQ(run.Go(), 0);
  ASSERT_EQ(run.Go(), 0);
  EXPECT_EQ(logs.Count("WarpImageWithCoff::init_gray() - START."), 1u);
  // A new configuration sets the cameras up again, and the warp with them.
  const zq::RectifyConfig config = rect::Config();
  run.manager->init(&config);
  ASSERT_EQ(run.Go(), 0);
  EXPECT_EQ(logs.Count("WarpImageWithCoff::init_gray() - START."), 2u);
  EXPECT_EQ(logs.Count("OpenCL warp failed"), 0u);
}

// An output record whose grey views already hold pixels of the output size
// (a record used again) gets zeros where no source position reaches.
TEST(ImageStepCpu, UnreachedPixelsAreZeroInAReusedRecord) {
  for (const float last : {3.0f, 5.0f}) {
    SCOPED_TRACE(last);
    StepRun run(last);
    run.out = zq::RectifyOutputParams();
    run.out.warp_params_.gray_main_ = cv::Mat(kFull, CV_8UC1, cv::Scalar(200));
    run.out.warp_params_.gray_aux_ = cv::Mat(kFull, CV_8UC1, cv::Scalar(200));
    const cv::Mat oldMain = run.out.warp_params_.gray_main_;
    ASSERT_EQ(Peer::CheckAndProcess(*run.manager, run.input, run.params, &run.out), 0);
    const zq::RectifyWarpParams& w = run.out.warp_params_;
    cv::Mat km, dm, ka, da;
    run.Models(&km, &dm, &ka, &da);
    const cv::Mat ref = CpuReference(run.input.main_, km, dm, w.warp_map_main_, kFull);
    // The rig's distortion leaves a border the source does not reach.
    ASSERT_GT(cv::countNonZero(ref == 0), 0);
    // The OpenCL warp may sample a few border pixels the CPU warp's
    // incremental positions just miss.
    EXPECT_LE(cv::countNonZero((ref == 0) & (w.gray_main_ != 0)), last == 3.0f ? 0 : 16);
    EXPECT_EQ(cv::countNonZero((ref == 0) & (w.gray_main_ == 200)), 0);
    EXPECT_GE(ShareWithin(w.gray_main_, ref, 1), 0.999);
    EXPECT_EQ(cv::countNonZero(oldMain != 200), 0);
  }
}

// A warp object that was never initialised (the set-up did not change since)
// refuses; the CPU warp fills both views instead, and the failure is logged.
TEST(ImageStepOpenCl, ARefusedWarpFallsBackToTheCpuWarp) {
  StepRun run(5.0f);
  ASSERT_EQ(run.Go(), 0);
  Peer::Warp(*run.manager) = std::make_shared<zq::WarpImageWithCoff<unsigned char>>();
  ScopedLogCapture logs;
  ASSERT_EQ(run.Go(), 0);
  EXPECT_NE(logs.Find("PLEASE INIT GRAY FIRST - START."), nullptr);
  EXPECT_NE(logs.Find("OpenCL warp failed (main 0, aux 0): CPU warp."), nullptr);
  const zq::RectifyWarpParams& w = run.out.warp_params_;
  cv::Mat km, dm, ka, da;
  run.Models(&km, &dm, &ka, &da);
  EXPECT_EQ(cv::norm(w.gray_main_, CpuReference(run.input.main_, km, dm, w.warp_map_main_, kFull),
                     cv::NORM_INF),
            0.0);
  EXPECT_EQ(cv::norm(w.gray_aux_, CpuReference(run.input.aux_, ka, da, w.warp_map_aux_, kFull),
                     cv::NORM_INF),
            0.0);
}

// The warped views are images of their own: a grey main view handed in is
// not written into, whatever the way.
TEST(ImageStepOpenCl, InputViewsAreLeftAsTheyWere) {
  for (const float last : {0.0f, 3.0f, 5.0f}) {
    SCOPED_TRACE(last);
    StepRun run(last);
    run.input.main_ = Gray(run.input.main_);
    const cv::Mat mainBefore = run.input.main_.clone();
    const cv::Mat auxBefore = run.input.aux_.clone();
    ASSERT_EQ(run.Go(), 0);
    EXPECT_EQ(cv::norm(run.input.main_, mainBefore, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(run.input.aux_, auxBefore, cv::NORM_INF), 0.0);
    EXPECT_NE(run.out.warp_params_.gray_main_.data, run.input.main_.data);
  }
}

}  // namespace
}  // namespace zqtest
