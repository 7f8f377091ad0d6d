// The CoC engine on the aloe stereo pair of the OpenCV samples, with the
// ground-truth disparity aloeGT.png as its depth map: focused on the plant
// the map is near 0 on the plant and high on the cloth behind it, focused on
// the cloth (foreground blur on) the reverse. The regions come from the
// ground truth itself; the figures are recorded as test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/coc/preview_compute_coc_nn_engine.h"

namespace {

const std::string kSamples = ZQ_OPENCV_SAMPLES_DIR;

// Plant: ground-truth disparity of 84 and more; cloth behind it: 40 to 60
// (0 marks pixels without ground truth). The histogram of aloeGT.png has a
// gap between 76 and 84.
constexpr int kPlantMin = 84;
constexpr int kClothMin = 40;
constexpr int kClothMax = 60;

struct RegionStats {
  double mean = 0.0;
  double share = 0.0;  // of the region's pixels meeting the bound
};

// Mean CoC over the pixels of `gt` in [lo, hi], and the share of them with a
// CoC at most `atMost` (atMost >= 0) or at least -atMost (atMost < 0).
RegionStats Stats(const cv::Mat& coc, const cv::Mat& gt, int lo, int hi, int atMost) {
  cv::Mat region;
  cv::inRange(gt, lo, hi, region);
  // Away from the region's edge, where the box filter and the resize mix in
  // the other side.
  cv::erode(region, region, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
  RegionStats s;
  const int n = cv::countNonZero(region);
  if (n == 0) return s;
  s.mean = cv::mean(coc, region)[0];
  cv::Mat meets = atMost >= 0 ? coc <= atMost : coc >= -atMost;
  s.share = static_cast<double>(cv::countNonZero(meets & region)) / n;
  return s;
}

class AloeCocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gt_ = cv::imread(kSamples + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
    main_ = cv::imread(kSamples + "/aloeL.jpg", cv::IMREAD_GRAYSCALE);
    if (gt_.empty() || main_.empty()) GTEST_SKIP() << "aloe samples missing in " << kSamples;
    ASSERT_EQ(gt_.size(), main_.size());
  }

  cv::Mat gt_;    // 1282 x 1110
  cv::Mat main_;  // same size
};

TEST_F(AloeCocTest, FocusOnThePlantOrOnTheCloth) {
  const cv::Size depthSize(320, 277);
  const cv::Size outSize(641, 555);  // half the frame, as for the GPU blurs
  cv::Mat depth, luma, gtOut;
  cv::resize(gt_, depth, depthSize, 0, 0, cv::INTER_NEAREST);
  cv::resize(main_, luma, depthSize, 0, 0, cv::INTER_LINEAR);
  cv::resize(gt_, gtOut, outSize, 0, 0, cv::INTER_NEAREST);
  const cv::Point plant(760, 500);  // a leaf, ground truth about 115
  const cv::Point cloth(200, 300);  // the cloth behind, about 53

  struct Case {
    const char* name;
    cv::Point focus;  // in the 1282 x 1110 frame
    bool blurFg;
  } cases[] = {{"plant", plant, false}, {"cloth", cloth, true}};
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
      rt.tpos = cv::Point(c.focus.x * depthSize.width / gt_.cols,
                          c.focus.y * depthSize.height / gt_.rows);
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

      const RegionStats plantSharp = Stats(out.coc_img, gtOut, kPlantMin, 255, 16);
      const RegionStats plantBlurred = Stats(out.coc_img, gtOut, kPlantMin, 255, -64);
      const RegionStats clothSharp = Stats(out.coc_img, gtOut, kClothMin, kClothMax, 16);
      const RegionStats clothBlurred = Stats(out.coc_img, gtOut, kClothMin, kClothMax, -64);
      std::printf(
          "[aloe] focus %s track_motion %d: plant mean %.1f (<=16 %.3f, >=64 %.3f), "
          "cloth mean %.1f (<=16 %.3f, >=64 %.3f)\n",
          c.name, trackMotion, plantSharp.mean, plantSharp.share, plantBlurred.share,
          clothSharp.mean, clothSharp.share, clothBlurred.share);
      const std::string key = std::string(c.name) + "_tm" + std::to_string(trackMotion);
      RecordProperty(key + "_plant_mean", std::to_string(plantSharp.mean));
      RecordProperty(key + "_cloth_mean", std::to_string(clothSharp.mean));
      if (!c.blurFg) {
        // Sharp plant (its farthest leaves, just in front of the cloth, get
        // some blur), blurred cloth.
        EXPECT_LE(plantSharp.mean, 20.0);
        EXPECT_GE(plantSharp.share, 0.75);
        EXPECT_GE(clothSharp.mean, 150.0);
        EXPECT_GE(clothBlurred.share, 0.95);
      } else {
        // Sharp cloth (its nearest folds, in front of the focus, get some
        // blur), blurred plant.
        EXPECT_LE(clothSharp.mean, 25.0);
        EXPECT_GE(clothSharp.share, 0.65);
        EXPECT_GE(plantSharp.mean, 200.0);
        EXPECT_GE(plantBlurred.share, 0.95);
      }
    }
  }
}

}  // namespace
