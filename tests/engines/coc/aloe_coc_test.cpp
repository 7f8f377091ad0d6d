// The CoC engine on the aloe pair of the OpenCV samples, with the ground-truth
// disparity aloeGT.png as its depth map: focused on the plant the map is near
// 0 on the plant and high on the cloth behind it, focused on the cloth
// (foreground blur on) the reverse, on every carry-forward path. The regions
// come from the ground truth itself; the figures are printed and recorded as
// test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "engines/coc/preview_compute_coc_nn_engine.h"
#include "support/aloe_scene.h"

namespace {

namespace aloe = zqtest::aloe;

TEST(AloeCoc, FocusOnThePlantOrOnTheCloth) {
  const cv::Mat gt = aloe::GroundTruth();
  const cv::Mat main = aloe::LeftLuma();
  if (gt.empty() || main.empty()) GTEST_SKIP() << "aloe samples missing";
  ASSERT_EQ(gt.size(), main.size());
  const cv::Size depthSize(320, 277);
  const cv::Size outSize(641, 555);  // half the frame, as for the GPU blurs
  cv::Mat depth, luma, gtOut;
  cv::resize(gt, depth, depthSize, 0, 0, cv::INTER_NEAREST);
  cv::resize(main, luma, depthSize, 0, 0, cv::INTER_LINEAR);
  cv::resize(gt, gtOut, outSize, 0, 0, cv::INTER_NEAREST);

  struct Case {
    const char* name;
    cv::Point focus;  // in the 1282 x 1110 frame
    bool blurFg;
  } cases[] = {{"plant", aloe::kLeaf, false}, {"cloth", aloe::kCloth, true}};
  for (const Case& c : cases) {
    for (int trackMotion : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " track_motion " << trackMotion);
      zq::KRTBokehInitParams init;
      init.max_blur_size = 255;
      init.edge_filter_size = 5;
      init.track_motion = trackMotion;
      init.bg_cut_ratio = 0.88f;
      init.bg_pow_ratio = 0.5f;
      init.last_coc_ratio = 0.75f;
      init.max_weight = 1.0f;
      init.b_smooth_coc = true;
      init.b_blur_fg = c.blurFg;
      init.downsample_ratio = 2;
      zq::PreviewComputeCocNNEngine engine;
      ASSERT_EQ(engine.Init(&init), 0);

      zq::KRTBokehInputImgs in;
      in.depth_img = depth;
      in.depth_main_img = luma;
      in.cur_main_img = luma;
      in.main_k = (cv::Mat_<float>(3, 3) << 300, 0, 160, 0, 300, 138, 0, 0, 1);
      zq::KRTBokehRuntimeParams rt;
      rt.baseline = 10.0f;
      rt.tpos =
          cv::Point(c.focus.x * depthSize.width / gt.cols, c.focus.y * depthSize.height / gt.rows);
      rt.valid_roi_y = cv::Rect(0, 0, outSize.width, outSize.height);
      zq::KRTBokehOutputImgs out;
      out.coc_img = cv::Mat::zeros(outSize, CV_8UC1);
      // Three frames of the still scene: the running blend settles on the
      // same map.
      for (int frame = 0; frame < 3; ++frame) {
        rt.frame_idx = frame;
        rt.disp_update = frame == 0;
        ASSERT_EQ(engine.Run(&in, &rt, &out), 0);
      }
      ASSERT_EQ(out.coc_img.size(), outSize);

      const aloe::RegionStats plant = aloe::PlantStats(out.coc_img, gtOut);
      const aloe::RegionStats cloth = aloe::ClothStats(out.coc_img, gtOut);
      std::printf(
          "[aloe] engine, focus on the %s, track_motion %d: plant mean %.1f "
          "(<=16 %.3f, >=64 %.3f), cloth mean %.1f (<=16 %.3f, >=64 %.3f)\n",
          c.name, trackMotion, plant.mean, plant.sharp, plant.blurred, cloth.mean, cloth.sharp,
          cloth.blurred);
      const std::string key = std::string(c.name) + "_tm" + std::to_string(trackMotion);
      RecordProperty(key + "_plant_mean", std::to_string(plant.mean));
      RecordProperty(key + "_cloth_mean", std::to_string(cloth.mean));
      if (!c.blurFg) {
        // Sharp plant (its farthest leaves, just in front of the cloth, get
        // some blur), blurred cloth.
        EXPECT_LE(plant.mean, 20.0);
        EXPECT_GE(plant.sharp, 0.75);
        EXPECT_GE(cloth.mean, 150.0);
        EXPECT_GE(cloth.blurred, 0.95);
      } else {
        // Sharp cloth (its nearest folds, in front of the focus, get some
        // blur), blurred plant.
        EXPECT_LE(cloth.mean, 25.0);
        EXPECT_GE(cloth.sharp, 0.65);
        EXPECT_GE(plant.mean, 200.0);
        EXPECT_GE(plant.blurred, 0.95);
      }
    }
  }
}

}  // namespace
