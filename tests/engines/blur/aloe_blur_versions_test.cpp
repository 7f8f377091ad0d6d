// The Poisson down-sample blur (luma on OpenGL ES 3, Mesa's llvmpipe here)
// and the CPU blur on the aloe pair of the OpenCV samples, with the
// ground-truth disparity aloeGT.png as the depth map, as the Poisson-sample
// blur in aloe_blur_test.cpp: focused on the plant the plant keeps its detail
// and the patterned cloth behind it loses it, focused on the cloth
// (foreground blur on) the reverse. Detail is the variance of the Laplacian
// of the luma over each region, refocused over sharp; the figures are printed
// and recorded as test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>

#include "engines/blur/aloe_coc_map.h"
#include "engines/blur/gles/gles_context.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "support/aloe_scene.h"

namespace {

namespace aloe = zqtest::aloe;

struct Version {
  int blurVersion;
  const char* name;
  int cocRatio;  // the CoC map's size against the frame
  bool needsGles;
};

class AloeBlurVersions : public ::testing::TestWithParam<Version> {};

TEST_P(AloeBlurVersions, FocusOnThePlantOrOnTheCloth) {
  const Version v = GetParam();
  if (v.needsGles && zq::OpenEglDisplay() == EGL_NO_DISPLAY) GTEST_SKIP() << "no EGL display";
  const cv::Mat gtFull = aloe::GroundTruth();
  const cv::Mat bgrFull = cv::imread(aloe::SamplePath("aloeL.jpg"), cv::IMREAD_COLOR);
  if (gtFull.empty() || bgrFull.empty()) GTEST_SKIP() << "aloe samples missing";
  ASSERT_EQ(bgrFull.size(), gtFull.size());
  const cv::Rect crop(1, 75, 1280, 960);
  const cv::Mat gt = gtFull(crop).clone();
  const cv::Mat bgr = bgrFull(crop).clone();
  const cv::Point offset = crop.tl();
  cv::Mat frame;
  cv::cvtColor(bgr, frame, cv::COLOR_BGR2YUV_I420);
  const cv::Mat luma = frame.rowRange(0, gt.rows);
  const double sharpPlant = aloe::LaplacianVariance(luma, gt, aloe::kPlantMin, 255);
  const double sharpCloth = aloe::LaplacianVariance(luma, gt, aloe::kClothMin, aloe::kClothMax);

  const struct {
    const char* name;
    cv::Point focus;
    bool blurFg;
  } cases[] = {{"plant", aloe::kLeaf - offset, false}, {"cloth", aloe::kCloth - offset, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The preview parameters' bokeh section for 4:3.
    zq::KRTBokehInitParams init;
    init.blur_level = 1;
    init.downsample_ratio = 2;
    init.b_blur_uv = true;
    init.erode_fg = true;
    init.blur_version = 1;
    int version = v.blurVersion;
    std::unique_ptr<zq::IRealtimeBokehEngine> engine(
        zq::factory::KestrinEngineFactory().createBlurEngine(&version));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Init(&init), 0);
    zq::KRTBokehInputImgs in;
    in.src_img = frame;
    in.coc_img = aloe::CocMap(gt, luma, c.focus, c.blurFg,
                              cv::Size(gt.cols / v.cocRatio, gt.rows / v.cocRatio));
    zq::KRTBokehRuntimeParams rt;
    rt.f_number = 2.0f;
    rt.yuv_format = 2;  // I420
    rt.valid_roi_y = cv::Rect(0, 0, gt.cols, gt.rows);
    zq::KRTBokehOutputImgs out;
    out.dst_img = cv::Mat::zeros(frame.size(), CV_8UC1);
    ASSERT_EQ(engine->Run(&in, &rt, &out), 0);
    const cv::Mat blurred = out.dst_img.rowRange(0, gt.rows);
    const double plant = aloe::LaplacianVariance(blurred, gt, aloe::kPlantMin, 255) / sharpPlant;
    const double cloth =
        aloe::LaplacianVariance(blurred, gt, aloe::kClothMin, aloe::kClothMax) / sharpCloth;
    std::printf("[aloe] %s, focus on the %s: detail kept plant %.3f, cloth %.3f\n", v.name, c.name,
                plant, cloth);
    RecordProperty(std::string(c.name) + "_plant_detail_kept", std::to_string(plant));
    RecordProperty(std::string(c.name) + "_cloth_detail_kept", std::to_string(cloth));
    if (!c.blurFg) {
      EXPECT_GE(plant, 0.6);
      EXPECT_LE(cloth, 0.2);
    } else {
      EXPECT_GE(cloth, 0.6);
      EXPECT_LE(plant, 0.2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, AloeBlurVersions,
                         ::testing::Values(Version{2, "poisson_down_sample", 2, true},
                                           Version{0, "cpu_blur", 1, false}),
                         [](const ::testing::TestParamInfo<Version>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
