// The corner tracker against direct OpenCV calls with its settings, the seed
// mask, ids and refused input.

#include "features/corner_tracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "features/flow_fixtures.h"
#include "features/matched_points.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::CornerTracker;
using zqtest::SameBytes;

constexpr char kTag[] = "zqlog/dc_common";

// The pairs the tracker must give: goodFeaturesToTrack and calcOpticalFlowPyrLK
// called directly with the tracker's settings.
struct Direct {
  // Index i refers to the same corner in all three lists. The order is that of
  // goodFeaturesToTrack, and the expected ids are derived from it.
  std::vector<cv::Point2f> corners;
  std::vector<cv::Point2f> tracked;
  std::vector<uchar> status;
};

// A null mask (an empty Mat) opens the whole image to the corner search. n must be positive
// because it divides the area.
Direct DirectCalls(const cv::Mat& main, const cv::Mat& aux, int n, const cv::Mat& mask) {
  Direct d;
  const float area = static_cast<float>(main.rows) * static_cast<float>(main.cols);
  // Half the rounded side of the square that each of n evenly spread corners would occupy. The
  // arithmetic stays in float up to the rounding, so the distance is always a multiple of 0.5.
  const double minDistance = 0.5 * lrintf(sqrtf(area / static_cast<float>(n)));
  cv::goodFeaturesToTrack(main, d.corners, n, 0.01, minDistance, mask, 3, false, 0.04);
  std::vector<float> error;
  // Without corners, status stays empty and SameAsDirect then expects zero rows.
  if (!d.corners.empty()) {
    cv::calcOpticalFlowPyrLK(
        main, aux, d.corners, d.tracked, d.status, error, cv::Size(21, 21), 3,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  }
  return d;
}

::testing::AssertionResult SameAsDirect(const Direct& d, const cv::Mat& mainPoints,
                                        const cv::Mat& auxPoints, int* gaps = nullptr) {
  // The result is compacted, so row advances only for tracked corners while i counts every
  // detected one. Status 1, 0, 1 must give two rows with ids 500 and 502.
  int row = 0;
  int missing = 0;
  for (size_t i = 0; i < d.status.size(); ++i) {
    if (d.status[i] == 0) {
      ++missing;
      continue;
    }
    // Guards the row pointers below against a result that is too short.
    if (row >= mainPoints.rows || row >= auxPoints.rows) {
      return ::testing::AssertionFailure() << "only " << mainPoints.rows << " rows";
    }
    const double* m = mainPoints.ptr<double>(row);
    const double* a = auxPoints.ptr<double>(row);
    // Exact comparison works because widening a float to double loses nothing. The id is built
    // from the corner index i, not from the row, so a lost corner leaves its number unused.
    if (m[0] != d.corners[i].x || m[1] != d.corners[i].y || m[2] != 500.0 + i ||
        a[0] != d.tracked[i].x || a[1] != d.tracked[i].y || a[2] != 500.0 + i) {
      return ::testing::AssertionFailure() << "row " << row << " differs from corner " << i;
    }
    ++row;
  }
  // The loop only proves that the expected rows are present; this catches surplus rows after them.
  if (row != mainPoints.rows || row != auxPoints.rows) {
    return ::testing::AssertionFailure() << mainPoints.rows << " rows, " << row << " expected";
  }
  if (mainPoints.type() != CV_64FC1 || auxPoints.type() != CV_64FC1 || mainPoints.cols != 3) {
    return ::testing::AssertionFailure() << "not N x 3 CV_64F";
  }
  // Written only on success, so a caller's initial value survives a mismatch.
  if (gaps != nullptr) *gaps = missing;
  return ::testing::AssertionSuccess();
}

class CornerTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = zqtest::LoadSampleGray("rubberwhale1.png");
    aux_ = zqtest::LoadSampleGray("rubberwhale2.png");
    // A skip raised in SetUp keeps the test body from running, so the tests use both images
    // without checking them again.
    if (main_.empty() || aux_.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  }

  cv::Mat main_;
  cv::Mat aux_;
  CornerTracker tracker_;
};

TEST_F(CornerTrackerTest, SameAsDirectCallsWithSeeds) {
  // Seeds: a handful of matched points, as the feature step hands over the
  // RANSAC inliers of the dense pairs.
  cv::Mat seeds;
  // The seeds run diagonally from (30, 40) to (548.7, 336.4), about 15.3 pixels apart, so
  // neighbouring discs overlap and close a continuous band.
  for (int i = 0; i < 40; ++i) {
    const cv::Mat row = (cv::Mat_<double>(1, 3) << 30 + 13.3 * i, 40 + 7.6 * i, i);
    seeds.push_back(row);
  }
  // Run takes the seeds in through mainPoints and hands the corners back in it. The clone keeps
  // the seeds intact for the mask and the distance check below.
  cv::Mat mainPoints = seeds.clone();
  cv::Mat auxPoints;
  ASSERT_EQ(tracker_.Run(main_, aux_, mainPoints, auxPoints, 200), CornerTracker::kOk);
  const Direct d =
      DirectCalls(main_, aux_, 200, CornerTracker::MakeCornerMask(main_.size(), seeds));
  // With no corners at all the comparison would pass on zero rows and prove nothing.
  ASSERT_FALSE(d.corners.empty());
  EXPECT_TRUE(SameAsDirect(d, mainPoints, auxPoints));
  // No corner within 14 pixels of a seed.
  for (int i = 0; i < mainPoints.rows; ++i) {
    for (int s = 0; s < seeds.rows; ++s) {
      const double dx = mainPoints.at<double>(i, 0) - seeds.at<double>(s, 0);
      const double dy = mainPoints.at<double>(i, 1) - seeds.at<double>(s, 1);
      // The limit is a little under 14 because a disc is centred on the rounded seed: (43.3, 47.6)
      // is masked around (43, 48).
      EXPECT_GT(dx * dx + dy * dy, 13.5 * 13.5) << "corner " << i << " seed " << s;
    }
  }
}

TEST_F(CornerTrackerTest, SeedsOfAnotherShapeLeaveTheWholeImageOpen) {
  const Direct open = DirectCalls(main_, aux_, 150, cv::Mat());
  // Only a non-empty list of three columns counts as seeds. Were the 30 x 2 list accepted, it
  // would close the area around (100, 100) and the corners would differ from the open search.
  const cv::Mat shapes[] = {cv::Mat(), cv::Mat(30, 2, CV_64F, cv::Scalar(100)),
                            cv::Mat(0, 3, CV_64F)};
  for (const cv::Mat& seeds : shapes) {
    SCOPED_TRACE(std::to_string(seeds.rows) + " x " + std::to_string(seeds.cols) + " seeds");
    EXPECT_TRUE(CornerTracker::MakeCornerMask(main_.size(), seeds).empty());
    cv::Mat mainPoints = seeds.clone();
    cv::Mat auxPoints;
    ASSERT_EQ(tracker_.Run(main_, aux_, mainPoints, auxPoints, 150), CornerTracker::kOk);
    EXPECT_TRUE(SameAsDirect(open, mainPoints, auxPoints));
  }
}

TEST_F(CornerTrackerTest, BgrMainAndGreyAux) {
  cv::Mat bgr;
  cv::cvtColor(main_, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat mainPoints, auxPoints;
  ASSERT_EQ(tracker_.Run(bgr, aux_, mainPoints, auxPoints, 200), CornerTracker::kOk);
  cv::Mat gray;
  // The reference converts the same BGR image back to grey instead of using main_, so the test
  // does not depend on the round trip restoring every pixel.
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  EXPECT_TRUE(SameAsDirect(DirectCalls(gray, aux_, 200, cv::Mat()), mainPoints, auxPoints));
}

// Corners near the border move out of the view: their tracking fails and
// their ids are missing from the result.
TEST_F(CornerTrackerTest, FailedTracksLeaveGapsInTheIds) {
  const cv::Mat shifted =
      zqtest::WarpWithFlow(main_, [](int, int) { return cv::Vec2f(-60.0f, 0.0f); }).first;
  cv::Mat mainPoints, auxPoints;
  ASSERT_EQ(tracker_.Run(main_, shifted, mainPoints, auxPoints, 200), CornerTracker::kOk);
  int gaps = 0;
  EXPECT_TRUE(
      SameAsDirect(DirectCalls(main_, shifted, 200, cv::Mat()), mainPoints, auxPoints, &gaps));
  // Makes sure the skipping branch of SameAsDirect really ran.
  EXPECT_GT(gaps, 0);
  // Only a lower bound, since corner 0 may itself be lost and the first row then carries a higher
  // id.
  EXPECT_EQ(mainPoints.at<double>(0, 2) >= zq::kCornerIdBase, true);
}

// Corners are tracked into aux and back again, and a pair survives only if it returns close to its
// start.
TEST_F(CornerTrackerTest, BothWaysAgainstDirectCalls) {
  cv::Mat mainPoints, auxPoints;
  EXPECT_EQ(tracker_.TrackCornersBothWays(main_, aux_, mainPoints, auxPoints, 200), 0);
  const Direct forward = DirectCalls(main_, aux_, 200, cv::Mat());
  std::vector<cv::Point2f> back;
  std::vector<uchar> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(
      aux_, main_, forward.tracked, back, status, error, cv::Size(21, 21), 3,
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
  int row = 0;
  for (size_t i = 0; i < back.size(); ++i) {
    const cv::Point2f d = forward.corners[i] - back[i];
    // The status lists are not consulted; the round trip alone decides. An offset of (0.6, 0.7)
    // has length 0.92 and is kept, while (1, 0) is dropped. Written as a negation, the test also
    // drops NaN.
    if (!(std::fabs(d.x) < 25 && std::sqrt(double(d.x) * d.x + double(d.y) * d.y) < 0.99)) {
      continue;
    }
    ASSERT_LT(row, mainPoints.rows);
    // The main point is the position tracked back, not the corner first detected. Ids here start
    // at 1000 and again keep gaps for dropped corners.
    EXPECT_EQ(mainPoints.at<double>(row, 0), back[i].x);
    EXPECT_EQ(mainPoints.at<double>(row, 1), back[i].y);
    EXPECT_EQ(mainPoints.at<double>(row, 2), 1000.0 + i);
    EXPECT_EQ(auxPoints.at<double>(row, 0), forward.tracked[i].x);
    EXPECT_EQ(auxPoints.at<double>(row, 2), 1000.0 + i);
    ++row;
  }
  // Guards against a pass in which nearly every pair was dropped.
  EXPECT_GT(row, 50);
  EXPECT_EQ(row, mainPoints.rows);
}

TEST_F(CornerTrackerTest, DetectGoodCornersClearsAndFills) {
  // The old entries must vanish, since the final comparison allows nothing but the detected
  // corners.
  std::vector<cv::Point2f> corners(3, cv::Point2f(-1, -1));
  const cv::Mat mask =
      CornerTracker::MakeCornerMask(main_.size(), (cv::Mat_<double>(1, 3) << 200, 200, 0));
  EXPECT_EQ(tracker_.DetectGoodCorners(main_, corners, 100, mask), 0);
  const Direct d = DirectCalls(main_, aux_, 100, mask);
  EXPECT_EQ(corners, d.corners);
}

TEST(CornerTrackerMaskTest, DiscAroundEverySeed) {
  const cv::Mat seeds = (cv::Mat_<double>(2, 3) << 50.4, 60.6, 0, 120, 30, 1);
  const cv::Mat mask = CornerTracker::MakeCornerMask(cv::Size(200, 100), seeds);
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), cv::Size(200, 100));
  // Centre (50, 61): nothing within 10, open at 16.
  EXPECT_EQ(mask.at<uchar>(61, 50), 0);
  EXPECT_EQ(mask.at<uchar>(61, 60), 0);
  EXPECT_EQ(mask.at<uchar>(71, 50), 0);
  EXPECT_EQ(mask.at<uchar>(61, 66), 255);
  EXPECT_EQ(mask.at<uchar>(61 + 16, 50), 255);
  EXPECT_EQ(mask.at<uchar>(30, 110), 0);
  EXPECT_EQ(mask.at<uchar>(30, 136), 255);
  EXPECT_EQ(mask.at<uchar>(0, 199), 255);
  // Seeds of another depth are read by value.
  cv::Mat floatSeeds;
  seeds.convertTo(floatSeeds, CV_32F);
  // 50.4 and 60.6 change slightly as floats but still round to the same pixel, so the masks match
  // byte for byte.
  EXPECT_TRUE(SameBytes(CornerTracker::MakeCornerMask(cv::Size(200, 100), floatSeeds), mask));
}

TEST(CornerTrackerMaskTest, MinimumCornerDistance) {
  // 640 x 480 with 200 corners: step round(sqrt(1536)) = 39.
  EXPECT_EQ(CornerTracker::MinCornerDistance(480, 640, 200), 19.5);
  // 388 x 584 / 200 = 1132.96, whose root 33.66 rounds to 34.
  EXPECT_EQ(CornerTracker::MinCornerDistance(388, 584, 200), 0.5 * 34);
  // A count of zero gives 0 where the formula would divide by zero.
  EXPECT_EQ(CornerTracker::MinCornerDistance(480, 640, 0), 0.0);
}

TEST(CornerTrackerInputTest, RefusedInputAndTexturelessImage) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  CornerTracker tracker;
  // A constant image has no gradient and hence no corner, yet it is valid input, so it also serves
  // as the good partner in the refused cases.
  const cv::Mat a(120, 160, CV_8UC1, cv::Scalar(90));
  struct Case {
    const char* name;
    cv::Mat main, aux;
    int n;
  };
  const Case cases[] = {
      {"empty main", cv::Mat(), a, 200},
      {"empty aux", a, cv::Mat(), 200},
      {"widths differ", a, cv::Mat(120, 161, CV_8UC1, cv::Scalar(9)), 200},
      {"heights differ", a, cv::Mat(119, 160, CV_8UC1, cv::Scalar(9)), 200},
      {"no corners wanted", a, a, 0},
      {"negative count", a, a, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the message of an earlier case could satisfy the search below.
    logs.Clear();
    // One row is put in beforehand so that the row counts can show that refused input leaves both
    // lists in place.
    cv::Mat mainPoints = (cv::Mat_<double>(1, 3) << 1, 2, 3);
    cv::Mat auxPoints = mainPoints.clone();
    EXPECT_EQ(tracker.Run(c.main, c.aux, mainPoints, auxPoints, c.n), CornerTracker::kInputError);
    EXPECT_EQ(mainPoints.rows, 1);
    EXPECT_EQ(auxPoints.rows, 1);
    EXPECT_NE(logs.Find("module feature4 input error.", 6, kTag), nullptr);
  }
  // A textureless main view has no corner.
  logs.Clear();
  cv::Mat mainPoints, auxPoints;
  // Finding nothing has its own result code and, unlike refused input, leaves mainPoints empty.
  EXPECT_EQ(tracker.Run(a, a, mainPoints, auxPoints, 200), CornerTracker::kNoPoints);
  EXPECT_TRUE(mainPoints.empty());
  EXPECT_NE(logs.Find("module feature4 do not find points.", 3, kTag), nullptr);
}

}  // namespace
