// DIS point matching: the grid and its thresholds, the round-trip error map,
// refused input, the brightness gate and exposure balance, and the pairs found
// on a pair with a known flow.

#include "features/dis_flow.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "features/dis_fast_flow.h"
#include "features/flow_fixtures.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::DisFlow;
using zqtest::SameBytes;

constexpr char kInputError[] = "module feature2 input error.";
constexpr char kNoPoints[] = "module feature2 do not find points.";

cv::Mat Texture(int rows, int cols, uint64_t seed) {
  cv::Mat noise = zqtest::RandomMat(rows, cols, CV_8UC1, seed, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 1.5);
  cv::normalize(smooth, smooth, 20, 235, cv::NORM_MINMAX);
  return smooth;
}

struct Sampled {
  int result;
  cv::Mat main;
  cv::Mat aux;
};

Sampled Sample(const cv::Mat& errors, const cv::Mat& flow, int step) {
  Sampled s;
  s.result = DisFlow::SampleGridPoints(errors, flow, step, s.main, s.aux);
  return s;
}

// ---- Grid sampling ----------------------------------------------------------------

TEST(DisFlowTest, GridOf480x360For400Pairs) {
  // Step 21, margin 1, window 19: 22 x 17 cells, the strips right and below
  // the last cells unsampled.
  EXPECT_EQ(DisFlow::GridStep(360, 480, 400), 21);
  const cv::Mat errors(360, 480, CV_32FC1, cv::Scalar(0));
  const cv::Mat flow(360, 480, CV_32FC2, cv::Scalar(0.25f, -0.5f));
  const Sampled s = Sample(errors, flow, 21);
  EXPECT_EQ(s.result, DisFlow::kOk);
  ASSERT_EQ(s.main.rows, 22 * 17);
  ASSERT_EQ(s.aux.rows, s.main.rows);
  EXPECT_EQ(s.main.type(), CV_64FC1);
  EXPECT_EQ(s.main.cols, 3);
  for (int i = 0; i < s.main.rows; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    const double* m = s.main.ptr<double>(i);
    const double* a = s.aux.ptr<double>(i);
    // Equal errors: the first pixel of each window, which starts 1 inside the cell.
    EXPECT_EQ(m[0], (i % 22) * 21 + 1);
    EXPECT_EQ(m[1], (i / 22) * 21 + 1);
    EXPECT_EQ(m[2], i);
    EXPECT_EQ(a[0], m[0] + 0.25);
    EXPECT_EQ(a[1], m[1] - 0.5);
    EXPECT_EQ(a[2], i);
  }
  // The same facts through the grid step of the count.
  EXPECT_EQ(DisFlow::GridStep(360, 480, 0), 0);
  EXPECT_EQ(DisFlow::GridStep(360, 480, -1), 0);
  EXPECT_EQ(DisFlow::GridStep(2, 2, 16), 0);  // sqrt(0.25) = 0.5 rounds to even
  EXPECT_EQ(DisFlow::GridStep(2, 2, 15), 1);
}

TEST(DisFlowTest, LeastErrorAndFirstPositionInRowOrder) {
  cv::Mat errors(40, 40, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat flow(40, 40, CV_32FC2, cv::Scalar::all(0));
  // Step 20, margin 1: the first cell's window is rows and columns 1 .. 18.
  errors.at<float>(9, 12) = 0.1f;
  errors.at<float>(9, 5) = 0.2f;
  errors.at<float>(12, 3) = 0.1f;  // equal to the first minimum, later in row order
  errors.at<float>(0, 0) = 0.0f;   // outside the window
  const Sampled s = Sample(errors, flow, 20);
  ASSERT_EQ(s.main.rows, 1);  // 40 - 20 leaves one cell per direction
  EXPECT_EQ(s.main.at<double>(0, 0), 12);
  EXPECT_EQ(s.main.at<double>(0, 1), 9);
}

TEST(DisFlowTest, SamplingThresholds) {
  struct Case {
    const char* name;
    float error;
    cv::Vec2f flow;
    bool sampled;
  };
  const Case cases[] = {
      {"error at the limit", 0.5625f, {0, 0}, true},
      {"error above the limit", 0.5626f, {0, 0}, false},
      {"flow of length sqrt(9000)", 0.0f, {90.0f, 30.0f}, true},
      {"flow just longer", 0.0f, {90.0f, 30.01f}, false},
      {"error not a number", std::nanf(""), {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat errors(40, 40, CV_32FC1, cv::Scalar(c.error));
    const cv::Mat flow(40, 40, CV_32FC2, cv::Scalar(c.flow[0], c.flow[1]));
    const Sampled s = Sample(errors, flow, 20);
    EXPECT_EQ(s.main.rows, c.sampled ? 1 : 0);
    EXPECT_EQ(s.aux.rows, s.main.rows);
  }
}

TEST(DisFlowTest, LeftwardPairsOutsideTheFirstTwoRowsAndColumns) {
  // Step 10 on 200 x 200: 19 x 19 cells, margin 0, so the sampled pixel of a
  // cell is its top-left one.
  const cv::Mat errors(200, 200, CV_32FC1, cv::Scalar(0));
  auto run = [&](int counted, int uncounted) {
    cv::Mat flow(200, 200, CV_32FC2, cv::Scalar::all(0));
    int placed = 0;
    for (int cy = 2; cy < 19 && placed < counted; ++cy) {
      for (int cx = 3; cx < 19 && placed < counted; cx += 2, ++placed) {
        flow.at<cv::Vec2f>(cy * 10, cx * 10) = cv::Vec2f(-5.5f, 0);
      }
    }
    // Cells in the first two rows or columns never count, nor a move of 5.
    for (int k = 0; k < uncounted; ++k) {
      flow.at<cv::Vec2f>((k % 2) * 10, (k + 2) * 10) = cv::Vec2f(-30, 0);
      flow.at<cv::Vec2f>((k + 2) * 10, (k % 2) * 10) = cv::Vec2f(-30, 0);
    }
    flow.at<cv::Vec2f>(180, 20) = cv::Vec2f(-5.0f, 0);
    return Sample(errors, flow, 10).result;
  };
  EXPECT_EQ(run(11, 0), DisFlow::kLeftward);
  EXPECT_EQ(run(10, 0), DisFlow::kOk);
  EXPECT_EQ(run(10, 12), DisFlow::kOk);
  EXPECT_EQ(run(0, 0), DisFlow::kOk);
}

TEST(DisFlowTest, StepBelowOneAndNoCell) {
  const cv::Mat errors(40, 40, CV_32FC1, cv::Scalar(0));
  const cv::Mat flow(40, 40, CV_32FC2, cv::Scalar::all(0));
  cv::Mat main = (cv::Mat_<double>(1, 3) << 1, 2, 3);
  cv::Mat aux = main.clone();
  EXPECT_EQ(DisFlow::SampleGridPoints(errors, flow, 0, main, aux), DisFlow::kInputError);
  EXPECT_EQ(DisFlow::SampleGridPoints(errors, flow, -4, main, aux), DisFlow::kInputError);
  EXPECT_EQ(main.rows, 1);
  // A step not below both sides leaves no cell.
  EXPECT_EQ(Sample(errors, flow, 40).main.rows, 0);
  // Rows are appended behind what the matrices hold.
  EXPECT_EQ(DisFlow::SampleGridPoints(errors, flow, 20, main, aux), DisFlow::kOk);
  EXPECT_EQ(main.rows, 2);
  EXPECT_EQ(main.at<double>(1, 2), 0);
}

// ---- Round-trip error map ---------------------------------------------------------

TEST(DisFlowTest, FlowErrorMap) {
  cv::Mat gray(30, 40, CV_8UC1, cv::Scalar(100));
  gray.at<uchar>(10, 10) = 3;
  gray.at<uchar>(10, 11) = 252;
  gray.at<uchar>(10, 12) = 4;
  gray.at<uchar>(10, 13) = 251;
  const cv::Mat forward(30, 40, CV_32FC2, cv::Scalar(2.0f, 0.4f));
  const cv::Mat backward(30, 40, CV_32FC2, cv::Scalar(-1.5f, 0.0f));
  cv::Mat errors;
  EXPECT_EQ(DisFlow::CalcFlowError(gray, forward, backward, errors), 0);
  ASSERT_EQ(errors.type(), CV_32FC1);
  ASSERT_EQ(errors.size(), gray.size());
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      const float e = errors.at<float>(y, x);
      const bool border = y < 3 || y >= 27 || x < 3 || x >= 37;
      const bool dark = y == 10 && (x == 10 || x == 11);
      // x + 2 + 0.5 truncated leaves the image from x = 38 on; y + 0.4 + 0.5
      // truncates back to y.
      if (border || dark) {
        EXPECT_EQ(e, 10.0f);
      } else {
        // x - (x + 2 - 1.5) = -0.5, y - (y + 0) = 0.
        EXPECT_EQ(e, 0.25f);
      }
    }
  }
  // A forward target outside the image is not measured.
  const cv::Mat far(30, 40, CV_32FC2, cv::Scalar(50.0f, 0.0f));
  DisFlow::CalcFlowError(gray, far, backward, errors);
  EXPECT_EQ(cv::countNonZero(errors != 10.0f), 0);
  // Nor is one that is not a number or too far to name a pixel.
  cv::Mat odd(30, 40, CV_32FC2, cv::Scalar(0.0f, 0.0f));
  odd.at<cv::Vec2f>(10, 20) = cv::Vec2f(std::nanf(""), 0.0f);
  odd.at<cv::Vec2f>(11, 20) = cv::Vec2f(0.0f, 3e9f);
  odd.at<cv::Vec2f>(12, 20) = cv::Vec2f(-3e9f, 0.0f);
  DisFlow::CalcFlowError(gray, odd, cv::Mat(30, 40, CV_32FC2, cv::Scalar::all(0)), errors);
  EXPECT_EQ(errors.at<float>(10, 20), 10.0f);
  EXPECT_EQ(errors.at<float>(11, 20), 10.0f);
  EXPECT_EQ(errors.at<float>(12, 20), 10.0f);
  EXPECT_EQ(errors.at<float>(13, 20), 0.0f);
  // Too small for any measured pixel: 10 everywhere.
  const cv::Mat small(6, 40, CV_8UC1, cv::Scalar(100));
  DisFlow::CalcFlowError(small, cv::Mat(6, 40, CV_32FC2, cv::Scalar::all(0)),
                         cv::Mat(6, 40, CV_32FC2, cv::Scalar::all(0)), errors);
  EXPECT_EQ(cv::countNonZero(errors != 10.0f), 0);
}

// ---- MatchPoints --------------------------------------------------------------------

class DisFlowMatchTest : public ::testing::Test {
 protected:
  // Caller state that a refused call must leave as it was.
  void Prime() {
    forward_ = cv::Mat(12, 14, CV_32FC2, cv::Scalar(7.0f, -7.0f));
    backward_ = cv::Mat(12, 14, CV_32FC2, cv::Scalar(-3.0f, 3.0f));
    mainPoints_ = (cv::Mat_<double>(1, 3) << 1, 2, 3);
    auxPoints_ = (cv::Mat_<double>(1, 3) << 4, 5, 3);
    forwardBefore_ = forward_.clone();
    backwardBefore_ = backward_.clone();
  }
  ::testing::AssertionResult Unchanged() {
    if (!SameBytes(forward_, forwardBefore_)) return ::testing::AssertionFailure() << "forward";
    if (!SameBytes(backward_, backwardBefore_)) return ::testing::AssertionFailure() << "backward";
    if (mainPoints_.rows != 1 || mainPoints_.at<double>(0, 0) != 1 || auxPoints_.rows != 1 ||
        auxPoints_.at<double>(0, 0) != 4) {
      return ::testing::AssertionFailure() << "points";
    }
    return ::testing::AssertionSuccess();
  }
  int Match(const cv::Mat& main, const cv::Mat& aux, int count, bool initial, int level = 0) {
    return flow_.MatchPoints(main, aux, forward_, backward_, mainPoints_, auxPoints_, count, level,
                             initial);
  }

  DisFlow flow_;
  cv::Mat forward_, backward_, mainPoints_, auxPoints_;
  cv::Mat forwardBefore_, backwardBefore_;
  zqtest::ScopedLogCapture logs_;
};

TEST_F(DisFlowMatchTest, InputErrorsChangeNothing) {
  const cv::Mat a = Texture(120, 160, 1);
  const cv::Mat b = Texture(120, 160, 2);
  const cv::Mat goodFlow(120, 160, CV_32FC2, cv::Scalar::all(0));
  struct Case {
    const char* name;
    cv::Mat main, aux;
    int count;
    bool initial;
    cv::Mat forward, backward;  // empty: the primed ones
  };
  const Case cases[] = {
      {"empty main", cv::Mat(), b, 400, false, {}, {}},
      {"empty aux", a, cv::Mat(), 400, false, {}, {}},
      {"sizes differ", a, Texture(120, 161, 3), 400, false, {}, {}},
      {"count 0", a, b, 0, false, {}, {}},
      {"count below 0", a, b, -3, false, {}, {}},
      {"grid step below 1", a, b, 4 * 120 * 160 + 1000, false, {}, {}},
      {"too small for the flow", Texture(20, 20, 4), Texture(20, 20, 5), 4, false, {}, {}},
      {"four channels", cv::Mat(120, 160, CV_8UC4, cv::Scalar::all(90)), b, 400, false, {}, {}},
      {"16-bit", cv::Mat(120, 160, CV_16UC1, cv::Scalar(900)), b, 400, false, {}, {}},
      {"initial flows empty", a, b, 400, true, {}, {}},
      {"initial forward flow one channel", a, b, 400, true,
       cv::Mat(120, 160, CV_32FC1, cv::Scalar(0)), goodFlow},
      {"initial backward flow of another size", a, b, 400, true, goodFlow,
       cv::Mat(121, 160, CV_32FC2, cv::Scalar::all(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prime();
    if (!c.forward.empty()) {
      forward_ = c.forward.clone();
      forwardBefore_ = forward_.clone();
    }
    if (!c.backward.empty()) {
      backward_ = c.backward.clone();
      backwardBefore_ = backward_.clone();
    }
    logs_.Clear();
    EXPECT_EQ(Match(c.main, c.aux, c.count, c.initial), DisFlow::kInputError);
    EXPECT_TRUE(Unchanged());
    EXPECT_NE(logs_.Find(kInputError, 6, "zqlog/dc_common"), nullptr);
  }
  // The two flows are written side by side: one matrix, or two headers of one
  // buffer, for both is refused.
  cv::Mat shared(120, 160, CV_32FC2, cv::Scalar::all(0));
  cv::Mat sharedView = shared;
  cv::Mat empty;
  EXPECT_EQ(flow_.MatchPoints(a, b, empty, empty, mainPoints_, auxPoints_, 400, 0, false),
            DisFlow::kInputError);
  EXPECT_EQ(flow_.MatchPoints(a, b, shared, sharedView, mainPoints_, auxPoints_, 400, 0, true),
            DisFlow::kInputError);
  EXPECT_TRUE(empty.empty());
}

TEST_F(DisFlowMatchTest, BrightnessGate) {
  struct Case {
    int mainGrey, auxGrey;
    bool passes;
  };
  // Uniform views: flows of zero, so every cell of a view that passes the gate
  // gives a pair.
  const Case cases[] = {{6, 6, true},     {5, 6, false},     {6, 5, false},
                        {249, 249, true}, {250, 249, false}, {249, 250, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("main " + std::to_string(c.mainGrey) + " aux " + std::to_string(c.auxGrey));
    Prime();
    logs_.Clear();
    const cv::Mat main(90, 120, CV_8UC1, cv::Scalar(c.mainGrey));
    const cv::Mat aux(90, 120, CV_8UC1, cv::Scalar(c.auxGrey));
    const int result = Match(main, aux, 100, false);
    if (c.passes) {
      EXPECT_EQ(result, DisFlow::kOk);
      EXPECT_GT(mainPoints_.rows, 0);
      EXPECT_EQ(forward_.size(), main.size());
    } else {
      EXPECT_EQ(result, DisFlow::kNoPoints);
      EXPECT_TRUE(mainPoints_.empty());
      EXPECT_TRUE(auxPoints_.empty());
      EXPECT_TRUE(SameBytes(forward_, forwardBefore_));
      EXPECT_TRUE(SameBytes(backward_, backwardBefore_));
      EXPECT_NE(logs_.Find(kNoPoints, 6, "zqlog/dc_common"), nullptr);
    }
  }
}

TEST_F(DisFlowMatchTest, ExposureBalanceChangesTheCallersGreyView) {
  const cv::Mat main(90, 120, CV_8UC1, cv::Scalar(100));
  // Mean of exactly 0.9 x the main mean: nothing is added.
  cv::Mat aux90(90, 120, CV_8UC1, cv::Scalar(90));
  Match(main, aux90, 100, false);
  EXPECT_EQ(cv::countNonZero(aux90 != 90), 0);
  // Below it: the difference of the means is added in place, saturating.
  cv::Mat aux = Texture(90, 120, 7) * 0.5;
  aux.at<uchar>(0, 0) = 250;
  cv::Mat expected;
  cv::add(aux, cv::Scalar(100.0 - cv::mean(aux)[0]), expected);
  ASSERT_EQ(expected.at<uchar>(0, 0), 255);
  Match(main, aux, 100, false);
  EXPECT_TRUE(SameBytes(aux, expected));
  // A BGR auxiliary image is converted first: the caller's pixels stay.
  cv::Mat bgr;
  cv::cvtColor(Texture(90, 120, 8) * 0.5, bgr, cv::COLOR_GRAY2BGR);
  const cv::Mat bgrBefore = bgr.clone();
  Match(main, bgr, 100, false);
  EXPECT_TRUE(SameBytes(bgr, bgrBefore));
  // A grey view into a larger image is balanced in place as well, the rest of
  // the image untouched (the flows run on a continuous copy).
  cv::Mat parent(100, 130, CV_8UC1, cv::Scalar(40));
  cv::Mat view = parent(cv::Rect(5, 5, 120, 90));
  EXPECT_EQ(Match(main, view, 100, false), DisFlow::kOk);
  EXPECT_EQ(cv::countNonZero(view != 100), 0);
  EXPECT_EQ(parent.at<uchar>(0, 0), 40);
}

// rubberwhale1 warped by a known smooth flow: every pair sits at a whole
// pixel of the main view and its auxiliary point follows the true flow.
TEST_F(DisFlowMatchTest, PairsFollowAKnownFlow) {
  const cv::Mat image = zqtest::LoadSampleGray("rubberwhale1.png");
  if (image.empty()) GTEST_SKIP() << "opencv-doc samples not installed";
  const zqtest::SyntheticPair pair = zqtest::WarpWithFlow(
      image, [&](int x, int y) { return zqtest::SmoothFlow(x, y, image.size()); });
  cv::Mat bgr;
  cv::cvtColor(pair.first, bgr, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(Match(bgr, pair.second, 400, false), DisFlow::kOk);
  ASSERT_GT(mainPoints_.rows, 200);
  ASSERT_LE(mainPoints_.rows, DisFlow::kMaxPairs);
  ASSERT_EQ(auxPoints_.rows, mainPoints_.rows);
  ASSERT_EQ(mainPoints_.type(), CV_64FC1);
  int close = 0;
  for (int i = 0; i < mainPoints_.rows; ++i) {
    const double* m = mainPoints_.ptr<double>(i);
    const double* a = auxPoints_.ptr<double>(i);
    ASSERT_EQ(m[2], i);
    ASSERT_EQ(a[2], i);
    ASSERT_EQ(m[0], std::floor(m[0]));
    ASSERT_EQ(m[1], std::floor(m[1]));
    const cv::Vec2f f = pair.flow.at<cv::Vec2f>(static_cast<int>(m[1]), static_cast<int>(m[0]));
    if (std::hypot(a[0] - (m[0] + f[0]), a[1] - (m[1] + f[1])) < 0.5) ++close;
  }
  EXPECT_GT(close, 0.95 * mainPoints_.rows);

  // The kept flows seed the next call.
  EXPECT_EQ(Match(bgr, pair.second, 400, true), DisFlow::kOk);
  EXPECT_GT(mainPoints_.rows, 200);
}

TEST_F(DisFlowMatchTest, AtMost399Pairs) {
  const cv::Mat a = Texture(240, 320, 9);
  const zqtest::SyntheticPair pair =
      zqtest::WarpWithFlow(a, [](int, int) { return cv::Vec2f(1.25f, 0.5f); });
  ASSERT_EQ(Match(pair.first, pair.second, 2000, false), DisFlow::kOk);
  ASSERT_EQ(mainPoints_.rows, DisFlow::kMaxPairs);
  ASSERT_EQ(auxPoints_.rows, DisFlow::kMaxPairs);
  EXPECT_EQ(mainPoints_.at<double>(0, 2), 0);
  EXPECT_EQ(mainPoints_.at<double>(398, 2), 398);
  EXPECT_EQ(auxPoints_.at<double>(398, 2), 398);
}

// A scene moving 8 pixels to the left raises the signal and still hands out
// the whole pair set.
TEST_F(DisFlowMatchTest, LeftwardMotionSignal) {
  const cv::Mat a = Texture(240, 320, 10);
  const zqtest::SyntheticPair left =
      zqtest::WarpWithFlow(a, [](int, int) { return cv::Vec2f(-8.0f, 0.5f); });
  EXPECT_EQ(Match(left.first, left.second, 400, false), DisFlow::kLeftward);
  EXPECT_GT(mainPoints_.rows, 300);
  EXPECT_EQ(auxPoints_.rows, mainPoints_.rows);
  const zqtest::SyntheticPair right =
      zqtest::WarpWithFlow(a, [](int, int) { return cv::Vec2f(8.0f, 0.5f); });
  EXPECT_EQ(Match(right.first, right.second, 400, false), DisFlow::kOk);
}

// The two flows run one per thread of a two-thread team (or one after the
// other): the same pairs and flows either way. (Not a race test: the race
// detector does not see the OpenMP runtime's fork and join.)
TEST_F(DisFlowMatchTest, SameResultWithOneOrTwoWorkers) {
  const cv::Mat main = Texture(240, 320, 13);
  const cv::Mat aux = zqtest::WarpWithFlow(main, [](int x, int) {
                        return cv::Vec2f(2.0f + x / 160.0f, 0.5f);
                      }).first;
  cv::Mat firstMain, firstAux, firstForward, firstBackward;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " OpenMP and OpenCV workers");
    const zqtest::ScopedThreadLimit limit(threads);
    cv::Mat forward, backward, mainPoints, auxPoints;
    const int result =
        flow_.MatchPoints(main, aux, forward, backward, mainPoints, auxPoints, 400, 0, false);
    EXPECT_EQ(result, DisFlow::kOk);
    if (firstMain.empty()) {
      firstMain = mainPoints;
      firstAux = auxPoints;
      firstForward = forward;
      firstBackward = backward;
    } else {
      EXPECT_TRUE(SameBytes(mainPoints, firstMain));
      EXPECT_TRUE(SameBytes(auxPoints, firstAux));
      EXPECT_TRUE(SameBytes(forward, firstForward));
      EXPECT_TRUE(SameBytes(backward, firstBackward));
    }
  }
}

TEST(DisFlowCalcFlowTest, OneFlowWithThePreset) {
  const cv::Mat a = Texture(120, 160, 11);
  const cv::Mat b = Texture(120, 160, 12);
  cv::Mat flow;
  EXPECT_EQ(DisFlow::CalcFlow(a, b, flow, zq::DIS_PRESET_COARSE, 0, false), 0);
  zq::DISFastFlow dis;
  dis.SetPreset(zq::DIS_PRESET_COARSE, 0);
  cv::Mat expected;
  dis.Run(a, b, expected, false);
  EXPECT_TRUE(SameBytes(flow, expected));
}

}  // namespace
