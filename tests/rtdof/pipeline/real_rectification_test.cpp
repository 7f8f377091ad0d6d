// The dual-camera pipeline with the library's rectification manager (depth,
// CoC and blur engines are doubles): a calibration of the built-in module
// rectifies frames of every rotation, the views reaching the manager in the
// orientation of the rectified size and the depth coming back in the
// frame's; a calibration the checks refuse leaves the main frame unblurred.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "calibration/dual_cam_params.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/pivot_manager_high.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/engine_doubles.h"
#include "support/log_level_scope.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;

// A calibration of the built-in module (S5K3L6XX03 main camera of 3000 x 4000
// with 3.56 mm on 1.12 um pixels, GC2375H auxiliary camera of 1200 x 1600 with
// 2.2 mm on 1.75 um, 12 mm apart): the nominal cameras, a slight rotation.
std::vector<char> ModuleCalibration(float tx = 12.0f) {
  CCaliParams c;
  const float fm = 3.56f / 0.00112f;
  const float fa = 2.2f / 0.00175f;
  c.k_main = (cv::Mat_<float>(3, 3) << fm, 0, 1500, 0, fm, 2000, 0, 0, 1);
  c.k_aux = (cv::Mat_<float>(3, 3) << fa, 0, 600, 0, fa, 800, 0, 0, 1);
  cv::Mat r;
  cv::Rodrigues(cv::Vec3d(0.002, -0.003, 0.004), r);
  r.convertTo(c.r_main_aux, CV_32F);
  c.t_main_aux = (cv::Mat_<float>(3, 1) << tx, 0, 0);
  c.d_main.at<float>(0) = -0.02f;
  c.quality[0] = 1.0f;
  c.quality[1] = 1.0f;
  c.quality[CCaliParams::kQualityProjErr] = 0.3f;
  c.module_params.MODULE_SUPPLIER_ID = 0;
  zq::OursCaliData record{};
  EXPECT_TRUE(zq::DualCamParams::PackCaliData(&c, &record));
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
}

struct Rig {
  explicit Rig(const std::vector<char>& calibration)
      : probe(std::make_shared<zqtest::DoubleProbe>()) {
    cv::setNumThreads(1);
    config = std::make_unique<zqtest::ScopedPipelineConfig>(zqtest::PipelineConfig());
    doubles = std::make_unique<zqtest::ScopedEngineDoubles>(probe, /*withRectify=*/false);
    manager = std::make_unique<zq::PivotManagerHigh>();
    std::vector<char> bytes = calibration;
    EXPECT_TRUE(manager->setCalibData(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_TRUE(manager->setModel(model.path().c_str(), nullptr, 0));
  }
  ~Rig() {
    manager.reset();
    doubles.reset();
    config.reset();
  }
  // One frame of the given rotation; the output written into `out`.
  bool frame(int rotation, Image& out) {
    const Image mainFrame = zqtest::MakeFrame(640, 480, Image::NV21, 0, 5);
    const Image auxFrame = zqtest::MakeFrame(640, 480, Image::NV21, 3, 5);
    Image main(640, 480, mainFrame.data1(), nullptr, nullptr, Image::NV21, Image::DATA_U8,
               static_cast<Image::Rotation>(rotation));
    Image aux(640, 480, auxFrame.data1(), nullptr, nullptr, Image::NV21, Image::DATA_U8,
              static_cast<Image::Rotation>(rotation));
    manager->addImages(main, aux);
    if (!manager->run(320, 240, 2.0f)) return false;
    return manager->getRefocusRes(&out);
  }

  std::shared_ptr<zqtest::DoubleProbe> probe;
  zqtest::TempDir model;
  std::unique_ptr<zqtest::ScopedPipelineConfig> config;
  std::unique_ptr<zqtest::ScopedEngineDoubles> doubles;
  std::unique_ptr<zq::PivotManagerHigh> manager;
};

bool Inverted(const Image& out, const Image& main) {
  cv::Mat want;
  cv::bitwise_not(zqtest::RealFrame(main), want);
  const cv::Mat got = zqtest::RealFrame(out);
  return got.size() == want.size() && cv::countNonZero(got != want) == 0;
}

TEST(RealRectification, EveryRotationIsRectified) {
  Rig rig(ModuleCalibration());
  const Image reference = zqtest::MakeFrame(640, 480, Image::NV21, 0, 5);
  auto& subject = StageSubject<zq::RTDofData>::instance();
  for (const int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const int depthRuns = rig.probe->depthRuns.load();
    Image out = zqtest::MakeOutput(640, 480);
    ASSERT_TRUE(rig.frame(rotation, out));
    // Rectified, so depth, CoC and blur ran: the blur double's frame.
    EXPECT_EQ(rig.probe->depthRuns.load(), depthRuns + 1);
    EXPECT_TRUE(Inverted(out, reference));
    const auto depth = subject.get_data("DEPTH_STAGE");
    ASSERT_NE(depth, nullptr);
    ASSERT_GE(depth->images.size(), 3u);
    // The depth map in the frame's orientation at the working size; the
    // camera matrix of the main camera at 480 x 640, as the online
    // refinement leaves it near the calibrated one.
    EXPECT_EQ(depth->images[1].size(), cv::Size(640, 480));
    const cv::Mat& k = depth->images[2];
    ASSERT_EQ(k.size(), cv::Size(3, 3));
    EXPECT_NEAR(k.at<float>(0, 0), 3.56f / 0.00112f * 0.16f, 0.02f * 508.6f);
    EXPECT_NEAR(k.at<float>(0, 2), 240.0f, 5.0f);
    EXPECT_NEAR(k.at<float>(1, 2), 320.0f, 5.0f);
    EXPECT_NEAR(depth->baseline, 12.0f, 1e-5);
  }
}

TEST(RealRectification, RefusedCalibrationLeavesTheFrameUnblurred) {
  // A baseline 2 mm off the module's: the calibration check refuses it (12).
  Rig rig(ModuleCalibration(14.0f));
  zqtest::LogLevelScope level(6);
  zqtest::ScopedLogCapture logs;
  Image out = zqtest::MakeOutput(640, 480);
  ASSERT_TRUE(rig.frame(0, out));
  EXPECT_EQ(rig.probe->depthRuns.load(), 0);
  const Image main = zqtest::MakeFrame(640, 480, Image::NV21, 0, 5);
  const cv::Mat got = zqtest::RealFrame(out);
  EXPECT_EQ(cv::countNonZero(got != zqtest::RealFrame(main)), 0);
  EXPECT_NE(logs.Find("std_baseline = 12.00, calc_baseline = 14.00.", 6), nullptr);
  EXPECT_NE(logs.Find("run rectify failed. ret: 12", 6), nullptr);
}

}  // namespace
