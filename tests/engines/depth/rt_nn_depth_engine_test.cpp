// zq::RTNNdepthEngine end to end on the segmentation library's real stereo
// depth: the shell's forwarding, a synthetic rectified pair (depth, subject
// mask, flattening and erosion sizes), a portrait pair, and the rank
// correlation of the depth of the opencv-doc aloe pair with its ground truth.
#include "engines/depth/rt_nn_depth_engine.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/kernel/thread_limit.h"
#include "support/segment_standin.h"
#include "support/stereo_scenes.h"
#include "support/temp_dir.h"

namespace {

// Size and type are compared first because cv::norm throws on arrays that differ in either. A
// largest absolute difference of zero means equality in each element, so the tests that use this
// allow no rounding slack.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// An engine initialised on a model set of the given size.
class Engine {
 public:
  // The model set has to be on disk before Init, which reads it from this directory. The checks
  // are EXPECTs, so a failed setup is recorded while construction carries on.
  explicit Engine(const ZyrSegmentModelSpec& spec) {
    EXPECT_TRUE(zqtest::WriteSegmentModel(dir_.path(), spec));
    NNDepthInitParams init;
    init.model_dir = dir_.path().c_str();
    init.qcom_perf_level = 2;
    init.qcom_priority_level = 1;
    EXPECT_EQ(engine_->Init(&init), 0);
  }
  zq::IDepthEngine& operator*() { return *engine_; }
  zq::IDepthEngine* operator->() { return engine_.get(); }

  // The parameters come by value, so a test can pass a temporary or reuse one variable between
  // runs, whatever the engine does through the pointer it is given.
  NNDepthOutputImgs Run(const zqtest::StereoScene& s, NNDepthRuntimeParams rt) {
    NNDepthInputImgs in;
    // Assigning a cv::Mat shares its pixels, so the engine sees the scene's own buffers.
    in.left_img = s.left;
    in.right_img = s.right;
    NNDepthOutputImgs out;
    EXPECT_EQ(engine_->Run(&in, &rt, &out), 0);
    return out;
  }

 private:
  // Declared before the engine, so it is destroyed after it and the model directory outlives its
  // user.
  zqtest::TempDir dir_;
  std::unique_ptr<zq::IDepthEngine> engine_ = std::make_unique<zq::RTNNdepthEngine>();
};

TEST(RTNNdepthEngine, ForwardsToTheManagerAndKnowsNoModelBeforeInit) {
  zqtest::ScopedSegmentHooks hooks;
  std::unique_ptr<zq::IDepthEngine> engine = std::make_unique<zq::RTNNdepthEngine>();
  // Starting from zeros shows that the -1 values below were written by the call, which succeeds
  // although no model is loaded.
  NNModelInfo info{0, 0, 0, 0};
  EXPECT_EQ(engine->GetModelInfo(&info), 0);
  EXPECT_EQ(info.input_width, -1);
  EXPECT_EQ(info.input_height, -1);
  EXPECT_EQ(info.left_channels, -1);
  EXPECT_EQ(info.right_channels, -1);
  zqtest::TempDir dir;
  NNDepthInitParams init;
  init.model_dir = dir.path().c_str();
  // A failed Init is not final: the same object with the same parameters succeeds once the files
  // exist.
  EXPECT_EQ(engine->Init(&init), 2002);  // no model set there yet
  ASSERT_TRUE(zqtest::WriteSegmentModel(dir.path(), zqtest::SegmentSpec(96, 64, 3, 1)));
  EXPECT_EQ(engine->Init(&init), 0);
  EXPECT_EQ(engine->GetModelInfo(&info), 0);
  EXPECT_EQ(info.input_width, 96);
  EXPECT_EQ(info.input_height, 64);
  EXPECT_EQ(info.left_channels, 3);
  EXPECT_EQ(info.right_channels, 1);
  NNDepthInputImgs in;
  NNDepthRuntimeParams rt;
  NNDepthOutputImgs out;
  // The images are still empty here, so an initialised engine answers with its input error.
  EXPECT_EQ(engine->Run(&in, &rt, &out), 1001);
  // The pair below matches the 96 x 64 model with 3 and 1 channels, so the failure comes from the
  // hooked library run. The engine reports its own 2005 and not the library's 1.
  hooks.hooks.run_result = 1;
  hooks.Apply();
  in.left_img = cv::Mat(64, 96, CV_8UC3, cv::Scalar(1, 2, 3));
  in.right_img = cv::Mat(64, 96, CV_8UC1, cv::Scalar(2));
  EXPECT_EQ(engine->Run(&in, &rt, &out), 2005);
}

class SyntheticPair : public ::testing::Test {
 protected:
  // A textured background at disparity 4 and a box at disparity 14, at the
  // model size of 160 x 120.
  const cv::Rect box_{50, 35, 60, 50};
  // Built from box_, which must therefore stay declared above it.
  const zqtest::StereoScene scene_ = zqtest::MakeBoxScene(cv::Size(160, 120), box_, 4, 14);
  Engine engine_{zqtest::SegmentSpec(160, 120, 3, 1, 32)};
};

TEST_F(SyntheticPair, DepthIsBrighterOnTheBoxAndTheSubjectIsFlat) {
  NNDepthRuntimeParams noMask;
  noMask.mask_score_thresh = 1.0f;  // the score (a fraction) never exceeds it
  // With the mask out of play this is the unflattened depth, the baseline for the exact comparison
  // at the end.
  const NNDepthOutputImgs plain = engine_.Run(scene_, noMask);
  ASSERT_EQ(plain.depth_img.size(), cv::Size(160, 120));
  ASSERT_EQ(plain.depth_img.type(), CV_8UC1);
  EXPECT_FALSE(plain.mask_valid);
  // Six pixels are trimmed from each side, leaving 48 x 38, so that uncertain matches at the box
  // edges stay out of the mean.
  const cv::Rect inside(box_.x + 6, box_.y + 6, box_.width - 12, box_.height - 12);
  cv::Mat background(120, 160, CV_8UC1, cv::Scalar(255));
  // The margin is wider on the left because background there is hidden from the right view, over
  // 14 - 4 = 10 columns. The cleared area spans x 30 to 115 and y 29 to 90.
  background(cv::Rect(box_.x - 20, box_.y - 6, box_.width + 26, box_.height + 12)).setTo(0);
  const double onBox = cv::mean(plain.depth_img(inside))[0];
  const double behind = cv::mean(plain.depth_img, background)[0];
  std::printf("synthetic pair: depth %.1f on the box, %.1f on the background\n", onBox, behind);
  // The bounds need disparities stretched over the 8-bit range: a plain disparity of 14 would fail
  // here.
  EXPECT_GT(onBox, 200.0);
  EXPECT_LT(behind, 40.0);

  const NNDepthOutputImgs out = engine_.Run(scene_, NNDepthRuntimeParams{});
  ASSERT_TRUE(out.mask_valid);
  // The cut at 150 has to pick the same pixels the engine flattened, or the exact comparison below
  // fails.
  const cv::Mat subject = out.mask_img > 150;
  // The subject mask lies over the box.
  cv::Mat boxMask(120, 160, CV_8UC1, cv::Scalar(0));
  boxMask(box_).setTo(255);
  const double overlap = cv::countNonZero(subject & boxMask);
  const double either = cv::countNonZero(subject | boxMask);
  // Intersection over union. A subject covering all 3000 box pixels may spill over fewer than 750
  // others, as 3000 / 3750 is exactly 0.8.
  EXPECT_GT(overlap / either, 0.8);
  EXPECT_EQ(cv::countNonZero(subject(inside) == 0), 0);
  // Flattened to the mean depth of the subject plus 24; the rest unchanged.
  const int value = static_cast<int>(cv::mean(plain.depth_img, subject)[0]) + 24;
  cv::Mat want = plain.depth_img.clone();
  want.setTo(cv::saturate_cast<uchar>(value), subject);
  EXPECT_TRUE(Same(out.depth_img, want));
}

TEST_F(SyntheticPair, ErosionSidesOfTheDepthMap) {
  NNDepthRuntimeParams rt;
  // Flattening is kept off so that erosion is the only change from the two baselines.
  rt.mask_score_thresh = 1.0f;
  const NNDepthOutputImgs plain = engine_.Run(scene_, rt);
  const zqtest::StereoScene green = zqtest::MakeBoxScene(cv::Size(160, 120), box_, 4, 14, true);
  const NNDepthOutputImgs plainGreen = engine_.Run(green, rt);
  struct Case {
    int size;
    bool green;
    int side;
  };
  // Expected kernel sides: size 1 leaves the map alone, 2 becomes 3 and 5 stays 5, while the green
  // pair gets a side larger by 2 whenever it erodes.
  const Case cases[] = {{1, false, 0}, {2, false, 3}, {5, false, 5},
                        {1, true, 0},  {2, true, 5},  {5, true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.green ? " green" : ""));
    rt.depth_erode_filter = c.size;
    const NNDepthOutputImgs out = engine_.Run(c.green ? green : scene_, rt);
    const cv::Mat& base = c.green ? plainGreen.depth_img : plain.depth_img;
    cv::Mat want = base.clone();
    if (c.side > 0) {
      // Erosion takes the local minimum, so bright, near areas shrink. The comparison is exact, so
      // the elliptical shape counts as well as the side.
      cv::erode(base, want, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(c.side, c.side)));
    }
    EXPECT_TRUE(Same(out.depth_img, want));
  }
}

TEST(RTNNdepthEngineOrientation, PortraitPairComesBackUpright) {
  // A landscape model; the pair is turned for it and the depth turned back.
  Engine engine(zqtest::SegmentSpec(160, 120, 3, 1, 32));
  const cv::Rect box(30, 50, 60, 60);
  const zqtest::StereoScene s = zqtest::MakeBoxScene(cv::Size(120, 160), box, 3, 12);
  NNDepthRuntimeParams rt;
  rt.mask_score_thresh = 1.0f;
  const NNDepthOutputImgs out = engine.Run(s, rt);
  ASSERT_EQ(out.depth_img.size(), cv::Size(120, 160));
  const cv::Rect inside(box.x + 6, box.y + 6, box.width - 12, box.height - 12);
  EXPECT_GT(cv::mean(out.depth_img(inside))[0], 200.0);
  // This patch lies below the box, which ends at y 109, so it holds background only.
  EXPECT_LT(cv::mean(out.depth_img(cv::Rect(80, 130, 40, 30)))[0], 60.0);
}

TEST(RTNNdepthEngineAloe, DepthRanksLikeTheGroundTruth) {
  zqtest::AloeData aloe;
  ASSERT_TRUE(zqtest::LoadAloe(ZQ_OPENCV_SAMPLES_DIR, cv::Size(640, 480), &aloe))
      << "the opencv-doc samples are installed by scripts/install-deps.sh";
  Engine engine(zqtest::SegmentSpec(640, 480, 3, 1, 96));
  zqtest::StereoScene s;
  s.left = aloe.left;
  cv::cvtColor(aloe.right, s.right, cv::COLOR_BGR2GRAY);  // the auxiliary view is grey
  const NNDepthOutputImgs out = engine.Run(s, NNDepthRuntimeParams{});
  ASSERT_EQ(out.depth_img.size(), cv::Size(640, 480));
  // Rank correlation compares order alone, so 8-bit depth and ground truth need no common scale.
  const double depth = zqtest::Spearman(out.depth_img, aloe.gt);
  // Reported for comparison only; the limit below applies to the 8-bit depth.
  const double raw = zqtest::Spearman(out.raw_output, aloe.gt);
  std::printf("aloe 640x480: Spearman %.4f (8-bit depth), %.4f (library map), mask %d\n", depth,
              raw, out.mask_valid ? 1 : 0);
  ::testing::Test::RecordProperty("aloe_spearman_depth", std::to_string(depth));
  ::testing::Test::RecordProperty("aloe_spearman_raw", std::to_string(raw));
  EXPECT_GE(depth, 0.85);
}

TEST(RTNNdepthEngineConcurrency, EnginesOnParallelThreadsGiveTheSingleThreadResult) {
  // OpenCV's loops on the calling thread, as in the library's process (and
  // out of sight of the race detector otherwise).
  const auto limit = zqtest::ScopedThreadLimit::OpenCvOnly(1);
  const zqtest::StereoScene s =
      zqtest::MakeBoxScene(cv::Size(160, 120), cv::Rect(50, 35, 60, 50), 4, 14);
  const ZyrSegmentModelSpec spec = zqtest::SegmentSpec(160, 120, 3, 1, 32);
  Engine reference(spec);
  // Computed before any thread starts, as the single-thread answer.
  const cv::Mat want = reference.Run(s, NNDepthRuntimeParams{}).depth_img;
  ASSERT_FALSE(want.empty());
  constexpr int kThreads = 3;
  constexpr int kFrames = 4;
  std::vector<std::unique_ptr<Engine>> engines;
  for (int i = 0; i < kThreads; ++i) engines.push_back(std::make_unique<Engine>(spec));
  // Each thread writes only its own element and the main thread reads after the joins, so no lock
  // is needed.
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      for (int f = 0; f < kFrames; ++f) {
        NNDepthRuntimeParams rt;
        // The frame number varies from 0 to 3, yet each frame must equal the reference.
        rt.frame_num = f;
        NNDepthInputImgs in;
        in.left_img = s.left;
        in.right_img = s.right;
        NNDepthOutputImgs out;
        // Calls the engine directly and counts successes, leaving the assertions to the main
        // thread.
        if ((*engines[i])->Run(&in, &rt, &out) == 0 && Same(out.depth_img, want)) ++same[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(same[i], kFrames) << "thread " << i;
}

}  // namespace
