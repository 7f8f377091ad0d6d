// The CoC engine and the Poisson-sample blur on the aloe pair of the OpenCV
// samples, with the ground-truth disparity aloeGT.png as the depth map:
// focused on the plant the plant keeps its detail and the patterned cloth
// behind it loses it, focused on the cloth (foreground blur on) the reverse.
// The frame is the demo's: the centred 1280 x 960 (4:3) region of the pair.
// Detail is the variance of the Laplacian of the luma over each region of
// the ground truth, refocused over sharp; the figures are printed and
// recorded as test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "engines/blur/aloe_coc_map.h"
#include "engines/blur/kpreview_blur_ps_engine.h"
#include "gpu/gpu_test_util.h"
#include "support/aloe_scene.h"

namespace {

namespace aloe = zqtest::aloe;

TEST(AloeBlur, FocusOnThePlantOrOnTheCloth) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const cv::Mat gtFull = aloe::GroundTruth();
  const cv::Mat bgrFull = cv::imread(aloe::SamplePath("aloeL.jpg"), cv::IMREAD_COLOR);
  if (gtFull.empty() || bgrFull.empty()) GTEST_SKIP() << "aloe samples missing";
  ASSERT_EQ(gtFull.size(), cv::Size(1282, 1110));
  ASSERT_EQ(bgrFull.size(), gtFull.size());
  const cv::Rect crop(1, 75, 1280, 960);
  const cv::Mat gt = gtFull(crop).clone();
  const cv::Mat bgr = bgrFull(crop).clone();
  const cv::Point offset = crop.tl();
  // An I420 frame of the left view.
  cv::Mat frame;
  cv::cvtColor(bgr, frame, cv::COLOR_BGR2YUV_I420);
  const cv::Mat luma = frame.rowRange(0, gt.rows);
  const double sharpPlant = aloe::LaplacianVariance(luma, gt, aloe::kPlantMin, 255);
  const double sharpCloth = aloe::LaplacianVariance(luma, gt, aloe::kClothMin, aloe::kClothMax);

  struct Case {
    const char* name;
    cv::Point focus;
    bool blurFg;
  } cases[] = {{"plant", aloe::kLeaf - offset, false}, {"cloth", aloe::kCloth - offset, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::KRTBokehInitParams init;
    init.downsample_ratio = 2;
    init.sample_num = 30;
    init.b_blur_uv = true;
    zq::KPreviewBlurPSEngine engine;
    ASSERT_EQ(engine.Init(&init), 0);
    zq::KRTBokehInputImgs in;
    in.src_img = frame;
    in.coc_img = aloe::CocMap(gt, luma, c.focus, c.blurFg, cv::Size(gt.cols / 2, gt.rows / 2));
    zq::KRTBokehRuntimeParams rt;
    rt.f_number = 2.0f;
    rt.yuv_format = 2;  // I420
    rt.valid_roi_y = cv::Rect(0, 0, gt.cols, gt.rows);
    zq::KRTBokehOutputImgs out;
    out.dst_img = cv::Mat::zeros(frame.size(), CV_8UC1);
    ASSERT_EQ(engine.Run(&in, &rt, &out), 0);
    const cv::Mat blurred = out.dst_img.rowRange(0, gt.rows);
    const double plant = aloe::LaplacianVariance(blurred, gt, aloe::kPlantMin, 255) / sharpPlant;
    const double cloth =
        aloe::LaplacianVariance(blurred, gt, aloe::kClothMin, aloe::kClothMax) / sharpCloth;
    std::printf("[aloe] blur, focus on the %s: detail kept plant %.3f, cloth %.3f\n", c.name, plant,
                cloth);
    RecordProperty(std::string(c.name) + "_plant_detail_kept", std::to_string(plant));
    RecordProperty(std::string(c.name) + "_cloth_detail_kept", std::to_string(cloth));
    if (!c.blurFg) {
      EXPECT_GE(plant, 0.8);
      EXPECT_LE(cloth, 0.2);
    } else {
      EXPECT_GE(cloth, 0.8);
      EXPECT_LE(plant, 0.2);
    }
  }
}

}  // namespace
