// zq::RectifyJacobianManager::detectFeatures on grey views prepared here: the
// three failure codes (13 dense matching, 14 first RANSAC, 15 rotation model),
// a successful step on a shifted texture with what it leaves in the output
// record and the manager, and when the self-calibration runs.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "rectification/rectify_jacobian_manager.h"
#include "rectification/rectify_rig.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/stereo_scenes.h"

namespace zqtest {
namespace {

using zq::RectifyJacobianManager;

// The feature size of a 640 x 480 run (RECT_DISFLOW_SIZE 480).
const cv::Size kFeatureSize(464, 348);
constexpr int kDisparity = 8;

// A manager whose camera pair is set up: one run of the identity pair (or of
// the given configuration) on textured views.
void SetUpPair(RectifyJacobianManager* manager, const zq::RectifyConfig& config,
               const zq::RectifyRunParams& params) {
  ASSERT_EQ(manager->init(&config), 0);
  const cv::Mat texture = SceneTexture(cv::Size(640 + kDisparity, 480), 11);
  zq::RectifyInputImages views;
  views.main_ = texture(cv::Rect(0, 0, 640, 480)).clone();
  views.aux_ = texture(cv::Rect(kDisparity, 0, 640, 480)).clone();
  zq::RectifyOutputParams out;
  manager->run(&views, &params, &out);
  ASSERT_GE(manager->cameraInfo().GetState(), 3);
}

// Warped grey views as the image step leaves them: the auxiliary view sees
// every point kDisparity pixels to the left; identity warps.
zq::RectifyOutputParams ShiftedViews() {
  const cv::Mat texture =
      SceneTexture(cv::Size(kFeatureSize.width + kDisparity, kFeatureSize.height), 5);
  zq::RectifyOutputParams out;
  out.warp_params_.gray_main_ =
      texture(cv::Rect(0, 0, kFeatureSize.width, kFeatureSize.height)).clone();
  out.warp_params_.gray_aux_ =
      texture(cv::Rect(kDisparity, 0, kFeatureSize.width, kFeatureSize.height)).clone();
  out.warp_params_.warp_map_main_ = cv::Mat::eye(3, 3, CV_32F);
  out.warp_params_.warp_map_aux_ = cv::Mat::eye(3, 3, CV_32F);
  return out;
}

struct FailureCase {
  const char* name;
  std::function<void(zq::RectifyOutputParams&)> edit;
  int code;
  const char* message;
};

class FeatureStepFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FeatureStepFailureTest, AnswersItsCodeAndMessage) {
  const FailureCase& c = GetParam();
  RectifyJacobianManager manager;
  SetUpPair(&manager, rect::IdentityPairConfig(), rect::IdentityPairRunParams());
  zq::RectifyOutputParams out = ShiftedViews();
  c.edit(out);
  LogLevelScope level(3);
  ScopedLogCapture logs;
  EXPECT_EQ(manager.detectFeatures(&out), c.code);
  const zq_platform::LogRecord* error = logs.Find(c.message, 6);
  ASSERT_NE(error, nullptr) << c.message;
  EXPECT_NE(std::string(error->text).find("synth Jacobian"), std::string::npos);
  EXPECT_EQ(logs.Count("[ERROR]", 6), 1u);
}

const FailureCase kFailureCases[] = {
    // No main view: the dense matcher refuses its input.
    {"NoMainView13", [](zq::RectifyOutputParams& o) { o.warp_params_.gray_main_ = cv::Mat(); }, 13,
     "D-feature error!"},
    // Views too dark to match: the dense matcher finds no points.
    {"DarkViews13",
     [](zq::RectifyOutputParams& o) {
       o.warp_params_.gray_main_ /= 64;
       o.warp_params_.gray_aux_ /= 64;
     },
     13, "D-feature error!"},
    // Texture only in a small patch (the rest too dark or too bright to be
    // measured): a handful of flow points, fewer than RANSAC needs.
    {"FewFlowPoints14",
     [](zq::RectifyOutputParams& o) {
       const cv::Rect box(200, 150, 20, 20);
       const cv::Mat patch = o.warp_params_.gray_main_(box).clone();
       for (cv::Mat* g : {&o.warp_params_.gray_main_, &o.warp_params_.gray_aux_}) {
         g->setTo(0);
         (*g)(cv::Rect(0, 0, g->cols / 2, g->rows)).setTo(255);
         patch.copyTo((*g)(box));
       }
     },
     14, "ransac1 < 9!"},
    // The views match, but the main view is said to have been shrunk ten
    // times by its warp: mapped back, the pairs fit no rotation of the pair.
    {"NoRotationModel15",
     [](zq::RectifyOutputParams& o) {
       o.warp_params_.warp_map_main_ = (cv::Mat_<float>(3, 3) << 0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 1);
     },
     15, "rk_ransac < 9!"},
};

INSTANTIATE_TEST_SUITE_P(Table, FeatureStepFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FeatureStep, ShiftedTextureGivesPairsOnCommonRows) {
  RectifyJacobianManager manager;
  SetUpPair(&manager, rect::IdentityPairConfig(), rect::IdentityPairRunParams());
  zq::RectifyOutputParams out = ShiftedViews();
  LogLevelScope level(3);
  ScopedLogCapture logs;
  ASSERT_EQ(manager.detectFeatures(&out), 0);
  const cv::Mat& m = out.points_main_;
  const cv::Mat& a = out.points_aux_;
  ASSERT_GE(m.rows, 100);
  ASSERT_EQ(m.rows, a.rows);
  ASSERT_EQ(m.cols, 3);
  EXPECT_EQ(m.type(), CV_64F);
  // Well spread flow points: no corners were needed. A count of 400 dense
  // samples on a view without in-plane turn.
  EXPECT_EQ(logs.Count("feature2 ", 3), 0u);
  EXPECT_NE(logs.Find("feature1 ", 3), nullptr);
  EXPECT_LE(out.warp_params_.flow_points_main_.rows, 400);
  EXPECT_GE(out.warp_params_.flow_points_main_.rows, 300);
  double dy = 0.0;
  double dx = 0.0;
  for (int i = 0; i < m.rows; ++i) {
    dx += m.at<double>(i, 0) - a.at<double>(i, 0);
    dy += std::abs(m.at<double>(i, 1) - a.at<double>(i, 1));
    EXPECT_EQ(m.at<double>(i, 2), a.at<double>(i, 2));
  }
  EXPECT_NEAR(dx / m.rows, kDisparity, 0.3);
  EXPECT_LT(dy / m.rows, 0.3);
  // No calibrated distortion: the self-calibration ran; the main
  // coefficients are zeros, the warp record has the auxiliary ones.
  EXPECT_NE(logs.Find("self calibration, time ", 3), nullptr);
  EXPECT_NE(logs.Find("rk_ransac ", 3), nullptr);
  EXPECT_EQ(cv::countNonZero(manager.coeffsMain()), 0);
  EXPECT_EQ(cv::norm(manager.coeffsAux(), out.warp_params_.coeffs_aux_, cv::NORM_INF), 0.0);
  // The flow fields stay in the record for the next frame.
  EXPECT_EQ(out.warp_params_.flow_main_.size(), kFeatureSize);
  EXPECT_EQ(out.warp_params_.flow_aux_.size(), kFeatureSize);
}

TEST(FeatureStep, CornersJoinWhenTheFlowPointsAreBadlySpread) {
  // Texture only in the upper half: the flow points miss the lower half.
  for (int lkflow : {0, 1}) {
    SCOPED_TRACE(lkflow);
    RectifyJacobianManager manager;
    zq::RectifyRunParams params = rect::IdentityPairRunParams();
    params.rectify_params_.RECT_LKFLOW_MODE = lkflow;
    SetUpPair(&manager, rect::IdentityPairConfig(), params);
    zq::RectifyOutputParams out = ShiftedViews();
    for (cv::Mat* g : {&out.warp_params_.gray_main_, &out.warp_params_.gray_aux_}) {
      (*g)(cv::Rect(0, g->rows / 2, g->cols, g->rows - g->rows / 2)).setTo(0);
    }
    LogLevelScope level(3);
    ScopedLogCapture logs;
    ASSERT_EQ(manager.detectFeatures(&out), 0);
    EXPECT_EQ(logs.Count("feature2 ", 3), lkflow == 0 ? 0u : 1u);
    EXPECT_EQ(logs.Count("ransac2 ", 3), lkflow == 0 ? 0u : 1u);
  }
}

TEST(FeatureStep, CalibratedDistortionKeepsTheCoefficients) {
  // The rig's calibration carries distortion in both cameras: no
  // self-calibration, the coefficient vectors stay zero.
  RectifyJacobianManager manager;
  SetUpPair(&manager, rect::Config(), rect::RunParams());
  ASSERT_FALSE(manager.cameraInfo().IsDistortionOff());
  zq::RectifyOutputParams out = ShiftedViews();
  LogLevelScope level(3);
  ScopedLogCapture logs;
  manager.detectFeatures(&out);
  EXPECT_EQ(logs.Count("self calibration", 3), 0u);
  EXPECT_EQ(cv::countNonZero(manager.coeffsAux()), 0);
  EXPECT_EQ(cv::countNonZero(out.warp_params_.coeffs_aux_), 0);
  EXPECT_EQ(cv::countNonZero(out.warp_params_.prev_coeffs_aux_), 0);
}

}  // namespace
}  // namespace zqtest
