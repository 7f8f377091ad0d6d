// The feature module hands every call to its worker unchanged; the pair sets
// it hands out follow the matched-points convention.

#include "features/feature_module.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "features/corner_tracker.h"
#include "features/dis_fast_flow.h"
#include "features/dis_flow.h"
#include "features/flow_fixtures.h"
#include "features/matched_points.h"
#include "support/kernel/mat_checks.h"

namespace {

using zq::FeatureModule;
using zqtest::SameBytes;

// Loads the image pair afresh for each test. The module is const, so the entries under test must
// be callable without changing it.
class FeatureModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = zqtest::LoadSampleGray("rubberwhale1.png");
    aux_ = zqtest::LoadSampleGray("rubberwhale2.png");
    // A skip in SetUp keeps gtest from running the test body, so the tests use both images without
    // checking them again.
    if (main_.empty() || aux_.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  }

  cv::Mat main_;
  cv::Mat aux_;
  const FeatureModule module_;
};

// The feature step's order: dense pairs, then corners kept away from them,
// appended behind; ids of the two kinds never meet.
TEST_F(FeatureModuleTest, DensePairsThenCornersAsTheWorkersGiveThem) {
  cv::Mat forward, backward, mainPoints, auxPoints;
  const int result =
      module_.MatchByDisFlow(main_, aux_, forward, backward, mainPoints, auxPoints, 1000, 0, false);
  // Either code is accepted here; the direct worker call below then has to return the very same
  // one.
  ASSERT_TRUE(result == 0 || result == -1);
  cv::Mat f2, b2, m2, a2;
  EXPECT_EQ(zq::DisFlow().MatchPoints(main_, aux_, f2, b2, m2, a2, 1000, 0, false), result);
  EXPECT_TRUE(SameBytes(mainPoints, m2));
  EXPECT_TRUE(SameBytes(auxPoints, a2));
  EXPECT_TRUE(SameBytes(forward, f2));
  EXPECT_TRUE(SameBytes(backward, b2));
  // This pair fills the list up to its cap. Column 2 holds the ids, and the last one is the row
  // count less one.
  ASSERT_EQ(mainPoints.rows, zq::DisFlow::kMaxPairs);
  EXPECT_EQ(mainPoints.at<double>(mainPoints.rows - 1, 2), zq::DisFlow::kMaxPairs - 1);

  // The first point matrix is both input and output: dense pairs go in and corners come out. A
  // plain cv::Mat assignment would share the pixels, so a clone keeps mainPoints intact for the
  // second run and for the append below.
  cv::Mat cornersMain = mainPoints.clone();
  cv::Mat cornersAux;
  ASSERT_EQ(module_.TrackCorners(main_, aux_, cornersMain, cornersAux, 200), 0);
  cv::Mat expectedMain = mainPoints.clone();
  cv::Mat expectedAux;
  ASSERT_EQ(zq::CornerTracker().Run(main_, aux_, expectedMain, expectedAux, 200), 0);
  EXPECT_TRUE(SameBytes(cornersMain, expectedMain));
  EXPECT_TRUE(SameBytes(cornersAux, expectedAux));
  double minId = 0.0;
  // Checking the smallest id covers all corner rows at once.
  cv::minMaxLoc(cornersMain.col(2), &minId);
  EXPECT_GE(minId, zq::kCornerIdBase);

  // Both sides are extended together, because row i of one is the partner of row i of the other.
  mainPoints.push_back(cornersMain);
  auxPoints.push_back(cornersAux);
  EXPECT_EQ(mainPoints.rows, auxPoints.rows);
  EXPECT_EQ(mainPoints.cols, zq::kMatchedPointCols);
}

TEST_F(FeatureModuleTest, InputErrorsPassThrough) {
  cv::Mat forward, backward;
  // The one-row matrices act as marks: after each refusal they must still have their single row.
  cv::Mat mainPoints = (cv::Mat_<double>(1, 3) << 1, 2, 3);
  cv::Mat auxPoints = mainPoints.clone();
  EXPECT_EQ(module_.MatchByDisFlow(main_, cv::Mat(), forward, backward, mainPoints, auxPoints, 400,
                                   0, false),
            1);
  // The second image is cut to 100 x 100 here, so the refusal is for unequal sizes rather than for
  // an empty image.
  EXPECT_EQ(module_.MatchByDisFlow(main_, aux_(cv::Rect(0, 0, 100, 100)), forward, backward,
                                   mainPoints, auxPoints, 400, 0, false),
            1);
  EXPECT_TRUE(forward.empty());
  EXPECT_EQ(mainPoints.rows, 1);
  EXPECT_EQ(module_.TrackCorners(cv::Mat(), aux_, mainPoints, auxPoints, 200), 1);
  EXPECT_EQ(mainPoints.rows, 1);
}

TEST_F(FeatureModuleTest, CalcDisFlowIsOneFlowAndReturnsZero) {
  cv::Mat flow;
  EXPECT_EQ(module_.CalcDisFlow(main_, aux_, flow, zq::DIS_PRESET_FINE, 0, false), 0);
  zq::DISFastFlow dis;
  // The preset has to be set before Run, as it configures the flow being compared.
  dis.SetPreset(zq::DIS_PRESET_FINE, 0);
  cv::Mat expected;
  dis.Run(main_, aux_, expected, false);
  EXPECT_TRUE(SameBytes(flow, expected));
  // Seeded with its own result.
  EXPECT_EQ(module_.CalcDisFlow(main_, aux_, flow, zq::DIS_PRESET_COARSE, 0, true), 0);
  // Only the size is checked for the seeded run; its values are not compared with a worker.
  EXPECT_EQ(flow.size(), main_.size());
}

}  // namespace
