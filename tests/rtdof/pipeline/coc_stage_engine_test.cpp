// The CoC stages with the library's CoC engine (made by the engine factory and
// the single-camera creator): the map size of every blur version, and the
// aloe pair of the OpenCV samples through the dual-camera stage, focused on
// the plant and on the cloth behind it, with its ground-truth disparity in the
// depth record and with the depth of the library's NN depth engine on the
// stand-in segmentation library. The regions are those of the ground truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "engines/depth/rt_nn_depth_engine.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/bokeh_stage_test_support.h"
#include "rtdof/pipeline/coc_stage.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/single_coc_stage.h"
#include "rtdof/pipeline/single_engines.h"
#include "support/aloe_scene.h"
#include "support/segment_standin.h"
#include "support/stereo_scenes.h"
#include "support/temp_dir.h"

namespace {

namespace aloe = zqtest::aloe;
using zqtest::bokeh::ScopedAlgoConfig;
using DualSubject = StageSubject<zq::RTDofData>;
using SingleSubject = StageSubject<zq::singlert::RTDofData>;

const zq::StrList kChannels = {"RTDOF_INPUT", "DEPTH_STAGE"};

zq::KRTBokehInitParams CocInit(int downsampleRatio, bool blurFg = false) {
  zq::KRTBokehInitParams p;
  p.max_blur_size = 255;
  p.edge_filter_size = 5;
  p.track_motion = 1;
  p.bg_cut_ratio = 0.88f;
  p.bg_pow_ratio = 0.5f;
  p.last_coc_ratio = 0.75f;
  p.max_weight = 1.0f;
  p.b_smooth_coc = true;
  p.b_blur_fg = blurFg;
  p.downsample_ratio = downsampleRatio;
  return p;
}

class CocStageEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    DualSubject::instance().stop_and_release();
    DualSubject::instance().start();
    SingleSubject::instance().stop_and_release();
    SingleSubject::instance().start();
  }

  // Publishes both records, runs one frame and answers the new CoC map
  // (empty when none came out).
  template <typename Stage, typename Record>
  static cv::Mat RunFrame(Stage& stage, const Record& input, const Record& depth) {
    auto& subject = StageSubject<Record>::instance();
    subject.publish("RTDOF_INPUT", input);
    subject.publish("DEPTH_STAGE", depth);
    const auto before = subject.get_data("COC_STAGE");
    stage.process(kChannels);
    const auto after = subject.get_data("COC_STAGE");
    if (after == nullptr || after == before || after->images.empty()) return cv::Mat();
    return after->images[0];
  }
};

TEST_F(CocStageEngineTest, MapSizeOfEveryBlurVersion) {
  struct Case {
    int blurVersion, ratio, cocW, cocH;
  } cases[] = {
      {1, 2, 320, 240}, {2, 4, 160, 120}, {1, 3, 213, 160}, {2, 1, 640, 480},
      {0, 2, 640, 480}, {3, 2, 640, 480}, {1, 0, 640, 480}, {7, 4, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.blurVersion << " ratio " << c.ratio);
    ScopedAlgoConfig algo(10, 0, 1);
    zq::KRTBokehInitParams init = CocInit(c.ratio);

    zq::stages::CocStage dual("COC_STAGE", false);
    dual.setEngine(std::unique_ptr<zq::IRealtimeBokehEngine>(
        zq::factory::KestrinEngineFactory().createCocEngine()));
    dual.setBlurVersion(c.blurVersion);
    ASSERT_TRUE(dual.init(&init));
    const cv::Mat dualMap = RunFrame(dual, zqtest::bokeh::MakeDualInput(640, 480, 1, 320, 240),
                                     zqtest::bokeh::MakeDualDepth(160, 120, 1));
    ASSERT_FALSE(dualMap.empty());
    EXPECT_EQ(dualMap.size(), cv::Size(c.cocW, c.cocH));
    EXPECT_EQ(dualMap.type(), CV_8UC1);

    zq::singlert::CocStage single("COC_STAGE", false);
    single.setEngine(std::unique_ptr<zq::IRealtimeBokehEngine>(zq::singlert::createCocEngine()));
    single.setBlurVersion(c.blurVersion);
    ASSERT_TRUE(single.init(&init));
    const cv::Mat singleMap =
        RunFrame(single, zqtest::bokeh::MakeSingleInput(640, 480, 1, 320, 240),
                 zqtest::bokeh::MakeSingleDepth(160, 120, 1));
    ASSERT_FALSE(singleMap.empty());
    EXPECT_EQ(singleMap.size(), cv::Size(c.cocW, c.cocH));
  }
}

TEST_F(CocStageEngineTest, AloeThroughTheDualStage) {
  const cv::Mat gt = aloe::GroundTruth();
  const cv::Mat main = aloe::LeftLuma();
  if (gt.empty() || main.empty()) GTEST_SKIP() << "aloe samples missing";
  const int width = main.cols;  // 1282 x 1110: even, as NV21 wants
  const int height = main.rows;
  const cv::Size depthSize(320, 277);
  ScopedAlgoConfig algo(0, 0, 1);  // every frame a key frame

  struct Case {
    const char* name;
    cv::Point focus;
    bool blurFg;
  } cases[] = {{"plant", aloe::kLeaf, false}, {"cloth", aloe::kCloth, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::KRTBokehInitParams init = CocInit(2, c.blurFg);
    zq::stages::CocStage stage("COC_STAGE", false);
    stage.setEngine(std::unique_ptr<zq::IRealtimeBokehEngine>(
        zq::factory::KestrinEngineFactory().createCocEngine()));
    stage.setBlurVersion(1);  // the Poisson-sample blur takes a half-size map
    ASSERT_TRUE(stage.init(&init));

    // The main frame as NV21 (grey chroma) and the depth record the depth
    // stage would publish: main luma, depth map, camera matrix, mask.
    zq::RTDofData input = zqtest::bokeh::MakeDualInput(width, height, 1, c.focus.x, c.focus.y);
    main.copyTo(input.images[0].rowRange(0, height));
    zq::RTDofData depth = zqtest::bokeh::MakeDualDepth(depthSize.width, depthSize.height, 1);
    cv::resize(main, depth.images[0], depthSize, 0, 0, cv::INTER_LINEAR);
    cv::resize(gt, depth.images[1], depthSize, 0, 0, cv::INTER_NEAREST);
    depth.images[2] = (cv::Mat_<float>(3, 3) << 300, 0, 160, 0, 300, 138, 0, 0, 1);

    cv::Mat coc;
    for (int frame = 1; frame <= 3; ++frame) {
      input.frame_count = frame;
      coc = RunFrame(stage, input, depth);
      ASSERT_FALSE(coc.empty()) << "frame " << frame;
    }
    ASSERT_EQ(coc.size(), cv::Size(width / 2, height / 2));
    cv::Mat gtOut;
    cv::resize(gt, gtOut, coc.size(), 0, 0, cv::INTER_NEAREST);
    const aloe::RegionStats plant = aloe::PlantStats(coc, gtOut);
    const aloe::RegionStats cloth = aloe::ClothStats(coc, gtOut);
    std::printf(
        "[aloe] dual CoC stage, focus on the %s: plant mean %.1f (<=16 %.3f, >=64 %.3f), "
        "cloth mean %.1f (<=16 %.3f, >=64 %.3f)\n",
        c.name, plant.mean, plant.sharp, plant.blurred, cloth.mean, cloth.sharp, cloth.blurred);
    if (!c.blurFg) {
      EXPECT_LE(plant.mean, 20.0);
      EXPECT_GE(plant.sharp, 0.75);
      EXPECT_GE(cloth.mean, 150.0);
      EXPECT_GE(cloth.blurred, 0.95);
    } else {
      EXPECT_LE(cloth.mean, 25.0);
      EXPECT_GE(cloth.sharp, 0.65);
      EXPECT_GE(plant.mean, 200.0);
      EXPECT_GE(plant.blurred, 0.95);
    }
  }
}

TEST_F(CocStageEngineTest, AloeDepthEngineIntoTheDualStage) {
  // The rectification manager is not part of this build, so the depth stage
  // cannot run: the depth engine gets the (already rectified) pair directly
  // and its depth map goes into the depth record the stage would publish.
  zqtest::AloeData aloe;
  if (!zqtest::LoadAloe(ZQ_OPENCV_SAMPLES_DIR, cv::Size(640, 480), &aloe)) {
    GTEST_SKIP() << "aloe samples missing";
  }
  zqtest::ScopedSegmentHooks hooks;
  zqtest::TempDir model;
  ASSERT_TRUE(zqtest::WriteSegmentModel(model.path(), zqtest::SegmentSpec(640, 480, 3, 1, 96)));
  std::unique_ptr<zq::IDepthEngine> depthEngine(
      zq::factory::KestrinEngineFactory().createDepthEngine());
  NNDepthInitParams depthInit;
  depthInit.model_dir = model.path().c_str();
  ASSERT_EQ(depthEngine->Init(&depthInit), 0);
  NNDepthInputImgs depthIn;
  depthIn.left_img = aloe.left;
  cv::cvtColor(aloe.right, depthIn.right_img, cv::COLOR_BGR2GRAY);
  NNDepthRuntimeParams depthRt;
  NNDepthOutputImgs depthOut;
  ASSERT_EQ(depthEngine->Run(&depthIn, &depthRt, &depthOut), 0);
  ASSERT_EQ(depthOut.depth_img.size(), cv::Size(640, 480));

  cv::Mat luma;
  cv::cvtColor(aloe.left, luma, cv::COLOR_BGR2GRAY);
  ScopedAlgoConfig algo(0, 0, 1);
  struct Case {
    const char* name;
    cv::Point focus;  // the aloe points in the centred 640 x 480 crop
    bool blurFg;
  } cases[] = {{"plant", {379, 212}, false}, {"cloth", {99, 112}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::KRTBokehInitParams init = CocInit(2, c.blurFg);
    zq::stages::CocStage stage("COC_STAGE", false);
    stage.setEngine(std::unique_ptr<zq::IRealtimeBokehEngine>(
        zq::factory::KestrinEngineFactory().createCocEngine()));
    stage.setBlurVersion(1);
    ASSERT_TRUE(stage.init(&init));
    zq::RTDofData input = zqtest::bokeh::MakeDualInput(640, 480, 1, c.focus.x, c.focus.y);
    luma.copyTo(input.images[0].rowRange(0, 480));
    zq::RTDofData depth = zqtest::bokeh::MakeDualDepth(640, 480, 1);
    depth.images[0] = luma;
    depth.images[1] = depthOut.depth_img;
    depth.images[2] = (cv::Mat_<float>(3, 3) << 500, 0, 320, 0, 500, 240, 0, 0, 1);
    cv::Mat coc;
    for (int frame = 1; frame <= 3; ++frame) {
      input.frame_count = frame;
      coc = RunFrame(stage, input, depth);
      ASSERT_FALSE(coc.empty()) << "frame " << frame;
    }
    ASSERT_EQ(coc.size(), cv::Size(320, 240));
    cv::Mat gtOut;
    cv::resize(aloe.gt, gtOut, coc.size(), 0, 0, cv::INTER_NEAREST);
    const aloe::RegionStats plant = aloe::PlantStats(coc, gtOut);
    const aloe::RegionStats cloth = aloe::ClothStats(coc, gtOut);
    std::printf(
        "[aloe] NN depth engine into the dual CoC stage, focus on the %s: plant mean "
        "%.1f (<=16 %.3f, >=64 %.3f), cloth mean %.1f (<=16 %.3f, >=64 %.3f)\n",
        c.name, plant.mean, plant.sharp, plant.blurred, cloth.mean, cloth.sharp, cloth.blurred);
    // The measured depth is coarser than the ground truth: wider bounds for
    // the sharp side.
    if (!c.blurFg) {
      EXPECT_LE(plant.mean, 25.0);
      EXPECT_GE(plant.sharp, 0.8);
      EXPECT_GE(cloth.mean, 150.0);
      EXPECT_GE(cloth.blurred, 0.95);
    } else {
      EXPECT_LE(cloth.mean, 50.0);
      EXPECT_GE(cloth.sharp, 0.6);
      EXPECT_GE(plant.mean, 200.0);
      EXPECT_GE(plant.blurred, 0.95);
    }
  }
}

}  // namespace
