// The dense inverse search flow: presets, pyramid depth, refused input,
// accuracy on a known flow and against OpenCV's DIS, and thread independence.

#include "features/dis_fast_flow.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "features/flow_fixtures.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"

namespace {

using zq::DIS_PRESET_COARSE;
using zq::DIS_PRESET_FINE;
using zq::DISFastFlow;
using zqtest::EndpointError;
using zqtest::SameBytes;

// A smooth random texture: enough structure for every patch.
cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat noise = zqtest::RandomMat(rows, cols, CV_8UC1, seed, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
  cv::normalize(smooth, smooth, 10, 245, cv::NORM_MINMAX);
  return smooth;
}

cv::Mat Flow(const cv::Mat& a, const cv::Mat& b, int preset, int level = 0) {
  DISFastFlow dis;
  dis.SetPreset(preset, level);
  cv::Mat flow;
  dis.Run(a, b, flow, false);
  return flow;
}

TEST(DisFastFlowTest, ConstructorValues) {
  const DISFastFlow dis;
  EXPECT_EQ(dis.finestScale(), 2);
  EXPECT_EQ(dis.coarsestScale(), 5);
  EXPECT_EQ(dis.patchSize(), 8);
  EXPECT_EQ(dis.patchStride(), 4);
  EXPECT_EQ(dis.gradientDescentIterations(), 16);
}

TEST(DisFastFlowTest, PresetTable) {
  struct Case {
    int preset, level;
    int finest, patch, stride, iterations;
  };
  const Case cases[] = {
      {0, 0, 2, 6, 4, 13},  {2, 0, 1, 9, 5, 21},  {0, 11, 1, 9, 5, 5}, {0, 1, 1, 9, 5, 21},
      {0, -1, 2, 6, 4, 13}, {2, -11, 1, 9, 5, 5}, {1, 0, 1, 9, 5, 21}, {7, 0, 1, 9, 5, 21},
      {0, -9, 2, 6, 4, 13}, {0, 9, 2, 6, 4, 13},  {0, 10, 2, 6, 4, 5}, {0, -10, 2, 6, 4, 5},
      {0, 21, 1, 9, 5, 5},  {-1, 0, 1, 9, 5, 21}, {0, 31, 1, 9, 5, 5}, {2, 1, 1, 9, 5, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("preset " + std::to_string(c.preset) + " level " + std::to_string(c.level));
    DISFastFlow dis;
    dis.SetPreset(c.preset, c.level);
    EXPECT_EQ(dis.finestScale(), c.finest);
    EXPECT_EQ(dis.patchSize(), c.patch);
    EXPECT_EQ(dis.patchStride(), c.stride);
    EXPECT_EQ(dis.gradientDescentIterations(), c.iterations);
  }
  // A later preset replaces every setting of an earlier one.
  DISFastFlow dis;
  dis.SetPreset(DIS_PRESET_FINE, 11);
  dis.SetPreset(DIS_PRESET_COARSE, 0);
  EXPECT_EQ(dis.finestScale(), 2);
  EXPECT_EQ(dis.gradientDescentIterations(), 13);
}

TEST(DisFastFlowTest, CoarsestScale) {
  struct Case {
    int cols, rows, preset;
    bool initial;
    int coarsest;
  };
  const Case cases[] = {
      {480, 360, DIS_PRESET_FINE, false, 4},    // min(5, 4): levels 4 .. 1
      {480, 360, DIS_PRESET_COARSE, false, 4},  // min(5, 4): levels 4 .. 2
      {360, 480, DIS_PRESET_FINE, false, 4},
      {480, 360, DIS_PRESET_COARSE, true, 2},  // only level 2
      {480, 360, DIS_PRESET_FINE, true, 2},    // levels 2 and 1
      {584, 388, DIS_PRESET_FINE, false, 4},
      {584, 388, DIS_PRESET_COARSE, false, 5},
      {640, 480, DIS_PRESET_COARSE, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " preset " +
                 std::to_string(c.preset) + (c.initial ? " with initial flow" : ""));
    DISFastFlow dis;
    dis.SetPreset(c.preset, 0);
    EXPECT_EQ(dis.CoarsestScaleFor(cv::Size(c.cols, c.rows), c.initial), c.coarsest);
    const cv::Mat a = Texture(c.rows, c.cols, 1);
    cv::Mat flow = c.initial ? cv::Mat(a.size(), CV_32FC2, cv::Scalar::all(0)) : cv::Mat();
    dis.Run(a, a, flow, c.initial);
    EXPECT_EQ(dis.coarsestScale(), c.coarsest);
    EXPECT_EQ(flow.size(), a.size());
    EXPECT_EQ(flow.type(), CV_32FC2);
  }
}

// Images too small to hold a patch at the coarsest level are refused before
// any pyramid is built; the smallest accepted sizes run.
TEST(DisFastFlowTest, SmallImagesRefused) {
  struct Case {
    int cols, rows, preset;
    bool initial;
    bool fits;
  };
  const Case cases[] = {
      {51, 18, DIS_PRESET_FINE, false, true},   // coarsest 1 = finest
      {50, 18, DIS_PRESET_FINE, false, false},  // max side: coarsest 0
      {51, 17, DIS_PRESET_FINE, false, false},  // min side: coarsest 0
      {18, 51, DIS_PRESET_FINE, false, true},
      {8, 200, DIS_PRESET_FINE, false, false},  // min side / patch is 0
      {36, 36, DIS_PRESET_FINE, true, true},    // level 2 is 9 x 9
      {35, 36, DIS_PRESET_FINE, true, false},
      {68, 24, DIS_PRESET_COARSE, false, true},  // coarsest 2 = finest
      {67, 24, DIS_PRESET_COARSE, false, false},
      {68, 23, DIS_PRESET_COARSE, false, false},
      {24, 24, DIS_PRESET_COARSE, true, true},
      {23, 24, DIS_PRESET_COARSE, true, false},
      {1, 1, DIS_PRESET_COARSE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " preset " +
                 std::to_string(c.preset) + (c.initial ? " with initial flow" : ""));
    DISFastFlow dis;
    dis.SetPreset(c.preset, 0);
    EXPECT_EQ(dis.Fits(cv::Size(c.cols, c.rows), c.initial), c.fits);
    const cv::Mat a = Texture(c.rows, c.cols, 2);
    const cv::Mat b = Texture(c.rows, c.cols, 3);
    cv::Mat flow = c.initial ? cv::Mat(a.size(), CV_32FC2, cv::Scalar::all(0.5)) : cv::Mat();
    if (c.fits) {
      dis.Run(a, b, flow, c.initial);
      EXPECT_EQ(flow.size(), a.size());
      EXPECT_TRUE(cv::checkRange(flow));
    } else {
      EXPECT_THROW(dis.Run(a, b, flow, c.initial), cv::Exception);
    }
  }
}

TEST(DisFastFlowTest, InputErrorsRaiseWithTheirCondition) {
  const cv::Mat a = Texture(120, 160, 4);
  const cv::Mat wide = Texture(120, 200, 5);
  const cv::Mat parent = Texture(130, 170, 6);
  struct Case {
    const char* name;
    cv::Mat I0, I1, flow;
    bool initial;
    const char* text;
  };
  const Case cases[] = {
      {"empty I0", cv::Mat(), a, cv::Mat(), false,
       "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {"three-channel I0", cv::Mat(120, 160, CV_8UC3, cv::Scalar::all(9)), a, cv::Mat(), false,
       "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {"16-bit I1", a, cv::Mat(120, 160, CV_16UC1, cv::Scalar(9)), cv::Mat(), false,
       "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1"},
      {"sizes differ", a, wide, cv::Mat(), false, "I0.sameSize(I1)"},
      {"view into a larger image", parent(cv::Rect(2, 2, 160, 120)), a, cv::Mat(), false,
       "I0.isContinuous() && I1.isContinuous()"},
      {"initial flow empty", a, a, cv::Mat(), true, "!flow.empty() && I0.sameSize(flow)"},
      {"initial flow of another size", a, a, cv::Mat(100, 160, CV_32FC2, cv::Scalar::all(0)), true,
       "!flow.empty() && I0.sameSize(flow)"},
      {"initial flow one channel", a, a, cv::Mat(120, 160, CV_32FC1, cv::Scalar(0)), true,
       "flow.depth() == CV_32F && flow.channels() == 2"},
      {"initial flow double", a, a, cv::Mat(120, 160, CV_64FC2, cv::Scalar::all(0)), true,
       "flow.depth() == CV_32F && flow.channels() == 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DISFastFlow dis;
    dis.SetPreset(DIS_PRESET_COARSE, 0);
    cv::Mat flow = c.flow;
    try {
      dis.Run(c.I0, c.I1, flow, c.initial);
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.func, "Run");
      EXPECT_NE(e.err.find(c.text), std::string::npos) << e.err;
    }
  }
}

// Accuracy on a known smooth flow: rubberwhale1 warped by SmoothFlow. OpenCV's
// DIS at its presets runs on the same pair for comparison (printed).
TEST(DisFastFlowTest, SyntheticWarpEndpointError) {
  const cv::Mat image = zqtest::LoadSampleGray("rubberwhale1.png");
  if (image.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  const zqtest::SyntheticPair pair = zqtest::WarpWithFlow(
      image, [&](int x, int y) { return zqtest::SmoothFlow(x, y, image.size()); });

  std::vector<double> peer(3);
  for (int p = 0; p < 3; ++p) {
    cv::Mat flow;
    cv::DISOpticalFlow::create(p)->calc(pair.first, pair.second, flow);
    peer[p] = EndpointError(flow, pair.flow, pair.valid);
  }
  const double coarse =
      EndpointError(Flow(pair.first, pair.second, DIS_PRESET_COARSE), pair.flow, pair.valid);
  const double fine =
      EndpointError(Flow(pair.first, pair.second, DIS_PRESET_FINE), pair.flow, pair.valid);
  std::printf(
      "synthetic warp %dx%d, EPE (px): ours coarse %.3f, fine %.3f; OpenCV DIS "
      "ultrafast %.3f, fast %.3f, medium %.3f\n",
      image.cols, image.rows, coarse, fine, peer[0], peer[1], peer[2]);
  EXPECT_LT(coarse, 0.55);
  EXPECT_LT(fine, 0.17);
  // The fine preset beats OpenCV's fast preset on this pair.
  EXPECT_LT(fine, peer[1]);
}

// On the real pair there is no ground truth: the flow of OpenCV's best preset
// (medium, with variational refinement) is the reference.
TEST(DisFastFlowTest, RealPairAgainstOpenCvMedium) {
  const cv::Mat a = zqtest::LoadSampleGray("rubberwhale1.png");
  const cv::Mat b = zqtest::LoadSampleGray("rubberwhale2.png");
  if (a.empty() || b.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  cv::Mat reference;
  cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(a, b, reference);
  std::vector<double> peer(2);
  for (int p = 0; p < 2; ++p) {
    cv::Mat flow;
    cv::DISOpticalFlow::create(p)->calc(a, b, flow);
    peer[p] = EndpointError(flow, reference);
  }
  const double coarse = EndpointError(Flow(a, b, DIS_PRESET_COARSE), reference);
  const double fine = EndpointError(Flow(a, b, DIS_PRESET_FINE), reference);
  std::printf(
      "rubberwhale1 -> 2, EPE against OpenCV DIS medium (px): ours coarse %.3f, fine "
      "%.3f; OpenCV DIS ultrafast %.3f, fast %.3f\n",
      coarse, fine, peer[0], peer[1]);
  EXPECT_LT(coarse, 0.52);
  EXPECT_LT(fine, 0.18);
  EXPECT_LT(fine, peer[1]);
}

// Eight fixed stripes with propagation inside each: the same bits for any
// number of OpenCV workers, with and without an initial flow. (Not a race
// test: the race detector does not see into OpenCV's pool.)
TEST(DisFastFlowTest, ResultIdenticalForAnyWorkerCount) {
  const cv::Mat image = zqtest::LoadSampleGray("rubberwhale1.png");
  if (image.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  const cv::Mat other = zqtest::LoadSampleGray("rubberwhale2.png");
  for (int preset : {DIS_PRESET_COARSE, DIS_PRESET_FINE}) {
    for (bool initial : {false, true}) {
      SCOPED_TRACE("preset " + std::to_string(preset) + (initial ? " with initial flow" : ""));
      cv::Mat seed(image.size(), CV_32FC2, cv::Scalar(1.0f, -0.5f));
      cv::Mat first;
      for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        const zqtest::ScopedThreadLimit limit(threads);
        DISFastFlow dis;
        dis.SetPreset(preset, 0);
        cv::Mat flow = initial ? seed.clone() : cv::Mat();
        dis.Run(image, other, flow, initial);
        if (first.empty()) {
          first = flow;
        } else {
          EXPECT_TRUE(SameBytes(flow, first));
        }
      }
    }
  }
}

// With an initial flow the pyramid stops at level 2 and the caller's flow is
// a candidate of every patch: a shift far beyond what level 2 finds from zero
// is recovered when the initial flow is close to it.
TEST(DisFastFlowTest, InitialFlowSeedsEveryPatch) {
  const cv::Mat texture = Texture(240, 320, 8);
  const cv::Vec2f shift(21.0f, -13.0f);
  const zqtest::SyntheticPair pair = zqtest::WarpWithFlow(texture, [&](int, int) { return shift; });
  DISFastFlow dis;
  dis.SetPreset(DIS_PRESET_COARSE, 0);
  cv::Mat seeded(texture.size(), CV_32FC2, cv::Scalar(shift[0] + 0.7f, shift[1] - 0.6f));
  dis.Run(pair.first, pair.second, seeded, true);
  EXPECT_EQ(dis.coarsestScale(), 2);
  cv::Mat zero(texture.size(), CV_32FC2, cv::Scalar::all(0));
  dis.Run(pair.first, pair.second, zero, true);
  const double seededError = EndpointError(seeded, pair.flow, pair.valid);
  const double zeroError = EndpointError(zero, pair.flow, pair.valid);
  EXPECT_LT(seededError, 0.3);
  EXPECT_GT(zeroError, 5.0);
}

// An object reused for a run without an initial flow (on another size) gives
// what a fresh object gives: no candidate of the earlier run's flow survives.
TEST(DisFastFlowTest, ReusedObjectMatchesFreshOne) {
  const cv::Mat a = Texture(240, 320, 9);
  const cv::Mat b = Texture(240, 320, 10);
  const cv::Mat c = Texture(180, 200, 11);
  const cv::Mat d = Texture(180, 200, 12);
  for (int preset : {DIS_PRESET_COARSE, DIS_PRESET_FINE}) {
    SCOPED_TRACE("preset " + std::to_string(preset));
    DISFastFlow reused;
    reused.SetPreset(preset, 0);
    cv::Mat seeded(a.size(), CV_32FC2, cv::Scalar(3.0f, 2.0f));
    reused.Run(a, b, seeded, true);
    cv::Mat again;
    reused.Run(c, d, again, false);
    EXPECT_TRUE(SameBytes(again, Flow(c, d, preset)));
    // And after Release it still runs.
    reused.Release();
    cv::Mat released;
    reused.Run(c, d, released, false);
    EXPECT_TRUE(SameBytes(released, again));
  }
}

// 568 rows give 35 patch rows at the coarse preset's finest level: stripes of
// 5 rows, the eighth empty. The bottom rows are searched like all others.
TEST(DisFastFlowTest, StripesCoverEveryPatchRow) {
  const cv::Mat texture = Texture(568, 200, 13);
  const zqtest::SyntheticPair pair =
      zqtest::WarpWithFlow(texture, [](int, int) { return cv::Vec2f(1.5f, 0.75f); });
  const cv::Mat flow = Flow(pair.first, pair.second, DIS_PRESET_COARSE);
  const cv::Rect bottom(8, 568 - 40, 184, 32);
  EXPECT_LT(EndpointError(flow(bottom), pair.flow(bottom), pair.valid(bottom)), 0.25);
  EXPECT_LT(EndpointError(flow, pair.flow, pair.valid), 0.25);
}

}  // namespace
