// Checkerboard corner detection: input checks, the response and candidate
// steps, sub-pixel refinement, synthetic boards in both modes, and the
// opencv-doc chessboards against cv::findChessboardCorners + cv::cornerSubPix.

#include "features/board_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_images.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::BoardDetector;

constexpr char kTag[] = "zqlog/dc_common";
constexpr int kError = 6;

cv::Point2f Corner(const cv::Mat& corners, int i) {
  return cv::Point2f(corners.at<float>(i, 0), corners.at<float>(i, 1));
}

// Three marker centres one diagonal square apart (spacing 30).
const std::vector<cv::Point2f> kMarkers = {{100, 100}, {130, 130}, {160, 100}};

// ---- Input checks ------------------------------------------------------------------

struct DetectorState {
  std::vector<cv::Point2f> references;
  float ratio;
  int gridHalf, mode, marker, expected;
};

DetectorState StateOf(const BoardDetector& d) {
  return {d.ReferencePoints(), d.ThresholdRatio(), d.GridHalfSize(), d.Mode(),
          d.MarkerId(),        d.ExpectedCount()};
}

void ExpectUnchanged(const BoardDetector& d) {
  const DetectorState s = StateOf(d);
  EXPECT_TRUE(s.references.empty());
  EXPECT_FLOAT_EQ(s.ratio, 0.15f);
  EXPECT_EQ(s.gridHalf, 33);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.marker, 0);
  EXPECT_EQ(s.expected, 0);
}

TEST(BoardDetectorTest, ImageOfAtLeast64x64) {
  struct Case {
    cv::Size size;
    int result;
  };
  // A uniform image passes the size test and then finds no corner (902).
  const Case cases[] = {{{64, 64}, 902}, {{64, 63}, 901}, {{63, 64}, 901}, {{0, 0}, 901}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    BoardDetector detector(cv::Size(9, 6), true);
    cv::Mat corners(2, 3, CV_32F, cv::Scalar(5));
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(detector.DetectCorners(cv::Mat(c.size, CV_8U, cv::Scalar(128)), corners, {}, 0.3f),
              c.result);
    if (c.result == 901) {
      EXPECT_EQ(corners.rows, 2);
      ExpectUnchanged(detector);
      const std::string text = "[38] input checker board (" + std::to_string(c.size.width) + ", " +
                               std::to_string(c.size.height) + ") error!";
      EXPECT_EQ(logs.Count(text, kError, kTag), 1u);
    } else {
      EXPECT_TRUE(corners.empty());
      EXPECT_EQ(logs.Count("[73] zq detect corners < 9!", kError, kTag), 1u);
      EXPECT_FLOAT_EQ(detector.ThresholdRatio(), 0.3f);
    }
  }
}

TEST(BoardDetectorTest, BoardSizeWithReferencePoints) {
  struct Case {
    cv::Size board;
    size_t references;
    int result;
    int marker;
  };
  const Case cases[] = {
      {{23, 31}, 3, 902, 309}, {{31, 23}, 3, 902, 309}, {{35, 47}, 3, 902, 751},
      {{47, 35}, 3, 902, 751}, {{23, 47}, 3, 936, 0},   {{24, 31}, 3, 936, 0},
      {{24, 31}, 1, 902, 0},   {{24, 31}, 0, 902, 0},
  };
  const cv::Mat uniform(200, 200, CV_8U, cv::Scalar(128));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " with " << c.references << " references");
    BoardDetector detector(c.board, true);
    cv::Mat corners;
    zqtest::ScopedLogCapture logs;
    const std::vector<cv::Point2f> refs(kMarkers.begin(), kMarkers.begin() + c.references);
    EXPECT_EQ(detector.DetectCorners(uniform, corners, refs, 0.15f), c.result);
    EXPECT_EQ(detector.MarkerId(), c.marker);
    if (c.result == 936) {
      ExpectUnchanged(detector);
      const std::string text = "[34] BoardSize(" + std::to_string(c.board.width) + ", " +
                               std::to_string(c.board.height) + ") {[23, 31], [35, 47]} error!";
      EXPECT_EQ(logs.Count(text, kError, kTag), 1u);
    } else if (c.references >= 2) {
      EXPECT_EQ(detector.Mode(), 2);
      EXPECT_EQ(detector.ReferenceCentre(), cv::Point2f(115, 115));
      EXPECT_EQ(detector.GridHalfSize(), std::max(c.board.width, c.board.height) + 2);
      EXPECT_EQ(logs.Count("[58] zq detect corners < 25!", kError, kTag), 1u);
    } else {
      EXPECT_EQ(detector.Mode(), 1);
    }
  }
}

// Mode 2 reads three reference points and divides by the first two's
// distance: shorter or degenerate lists are refused as input errors.
TEST(BoardDetectorTest, UnusableReferencePointsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<cv::Point2f> refs;
  };
  const Case cases[] = {
      {"two points", {{100, 100}, {130, 130}}},
      {"first two coincide", {{100, 100}, {100, 100}, {160, 100}}},
      {"all coincide", {{100, 100}, {100, 100}, {100, 100}}},
      {"not a number", {{100, 100}, {nan, 130}, {160, 100}}},
  };
  const cv::Mat uniform(200, 200, CV_8U, cv::Scalar(128));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardDetector detector(cv::Size(23, 31), true);
    cv::Mat corners(1, 3, CV_32F, cv::Scalar(1));
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(detector.DetectCorners(uniform, corners, c.refs, 0.15f), 901);
    EXPECT_EQ(corners.rows, 1);
    ExpectUnchanged(detector);
    EXPECT_EQ(detector.ExpectedCornerCount(uniform.size()), 0);
    EXPECT_EQ(
        logs.Count("reference points (" + std::to_string(c.refs.size()) + ") error!", kError, kTag),
        1u);
  }
}

TEST(BoardDetectorTest, ExpectedCornerCount) {
  BoardDetector detector(cv::Size(23, 31), true);
  EXPECT_EQ(detector.ExpectedCornerCount(cv::Size(640, 480)), 0);
  cv::Mat corners;
  detector.DetectCorners(cv::Mat(480, 640, CV_8U, cv::Scalar(128)), corners, kMarkers, 0.15f);
  // Spacing (60 x 0.5 + 42.43 x 0.708 x 2) / 3 = 30.02: (21 - 1) x (15 - 1) = 280.
  EXPECT_EQ(detector.ExpectedCount(), 280);
  EXPECT_EQ(detector.ExpectedCornerCount(cv::Size(640, 480)), 280);
  // A large image is capped at the board's corner count.
  EXPECT_EQ(detector.ExpectedCornerCount(cv::Size(4000, 3000)), 23 * 31);
}

// ---- Steps ----------------------------------------------------------------------------

TEST(BoardDetectorTest, Conv2IsATrueConvolutionWithZeroBorder) {
  const cv::Mat image = (cv::Mat_<double>(2, 4) << 1, 2, 4, 8, 16, 32, 64, 128);
  const cv::Mat k = (cv::Mat_<double>(1, 3) << -1, 0, 1);
  cv::Mat out;
  BoardDetector::Conv2(image, k, out);
  // Value at x - 1 minus value at x + 1, 0 outside.
  const cv::Mat expected = (cv::Mat_<double>(2, 4) << -2, -3, -6, 4, -32, -48, -96, 64);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  BoardDetector::Conv2(image, k.t(), out);
  const cv::Mat vertical = (cv::Mat_<double>(2, 4) << -16, -32, -64, -128, 1, 2, 4, 8);
  EXPECT_EQ(cv::norm(out, vertical, cv::NORM_INF), 0.0);
}

TEST(BoardDetectorTest, FitMatrixRecoversQuadraticCoefficients) {
  BoardDetector detector(cv::Size(9, 6), true);
  ASSERT_EQ(detector.FitMatrix().size(), cv::Size(25, 6));
  const float coeffs[6] = {-0.5f, -0.25f, 0.3f, -0.2f, 0.1f, 2.0f};
  cv::Mat samples(25, 1, CV_32F);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const float dx = static_cast<float>(i - 2);
      const float dy = static_cast<float>(j - 2);
      samples.at<float>(i * 5 + j) = coeffs[0] * dx * dx + coeffs[1] * dy * dy + coeffs[2] * dx +
                                     coeffs[3] * dy + coeffs[4] * dx * dy + coeffs[5];
    }
  }
  const cv::Mat fitted = detector.FitMatrix() * samples;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(fitted.at<float>(k), coeffs[k], 1e-5) << k;
}

// Response R(x, y) = -(x - px)^2 - (y - py)^2 / 2 + 0.3 (x - px)(y - py).
cv::Mat Bowl(float px, float py) {
  cv::Mat r(40, 40, CV_32F);
  for (int y = 0; y < r.rows; ++y) {
    for (int x = 0; x < r.cols; ++x) {
      const float dx = x - px, dy = y - py;
      r.at<float>(y, x) = 100.0f - dx * dx - 0.5f * dy * dy + 0.3f * dx * dy;
    }
  }
  return r;
}

TEST(BoardDetectorTest, RefineCorner) {
  BoardDetector detector(cv::Size(9, 6), true);
  struct Case {
    const char* name;
    cv::Point2f peak;
    cv::Point2f start;
    cv::Point2f expected;
  };
  const Case cases[] = {
      {"stationary point found", {20.3f, 17.6f}, {20, 18}, {20.3f, 17.6f}},
      // Samples come from the nearest pixels, so a fractional start keeps its
      // offset from them: 20.3 + (21.4 - 21), 17.6 + (16.7 - 17).
      {"fractional start", {20.3f, 17.6f}, {21.4f, 16.7f}, {20.7f, 17.3f}},
      // Window of radius 2 must lie inside: x and y at least 3, at most size - 3.
      {"too close to the left edge", {2.5f, 20}, {2.9f, 20}, {2.9f, 20}},
      {"on the last allowed column", {36.8f, 20}, {37, 20}, {36.8f, 20}},
      {"too close to the bottom edge", {20, 37.5f}, {20, 37.1f}, {20, 37.1f}},
      // The fitted peak lies 2.6 pixels away: the corner stays.
      {"stationary point beyond the window", {20, 22.6f}, {20, 20}, {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat response = Bowl(c.peak.x, c.peak.y);
    const cv::Mat corner = (cv::Mat_<float>(1, 3) << c.start.x, c.start.y, 7);
    cv::Mat out;
    detector.RefineCorner(response, corner, out);
    EXPECT_NEAR(out.at<float>(0, 0), c.expected.x, 1e-3);
    EXPECT_NEAR(out.at<float>(0, 1), c.expected.y, 1e-3);
    EXPECT_EQ(out.at<float>(0, 2), 7.0f);
  }
}

TEST(BoardDetectorTest, FindCandidates) {
  cv::Mat r(120, 200, CV_64F, cv::Scalar(0));
  // Two blobs of 5 x 5, the first maximum of each in row-major order counts.
  r(cv::Rect(20, 20, 5, 5)).setTo(1.0);
  r.at<double>(22, 23) = 3.0;
  r.at<double>(23, 21) = 3.0;
  r(cv::Rect(100, 60, 6, 5)).setTo(2.0);
  r.at<double>(62, 104) = 2.5;
  // A 1-pixel-high line (minimum side below 2), a 3:1 bar, and a single pixel
  // (area below 4) are no candidates.
  r(cv::Rect(150, 10, 12, 1)).setTo(5.0);
  r(cv::Rect(140, 90, 24, 6)).setTo(5.0);
  r.at<double>(100, 20) = 9.0;
  cv::Mat corners = (cv::Mat_<float>(1, 3) << 1, 2, 3);
  BoardDetector::FindCandidates(r, 0.5f, corners);
  const cv::Mat expected = (cv::Mat_<float>(3, 3) << 1, 2, 3, 104, 62, 2, 23, 22, 3);
  ASSERT_EQ(corners.size(), expected.size());
  EXPECT_EQ(cv::norm(corners, expected, cv::NORM_INF), 0.0);
}

// ---- Synthetic boards ------------------------------------------------------------------

struct BoardCase {
  const char* name;
  double angle;
  double tilt;
};

// Mode 1, no reference point: exactly w x h corners in row-major order,
// within 0.2 pixel of the drawn corners.
TEST(BoardDetectorTest, SyntheticBoardsWithoutReference) {
  const BoardCase cases[] = {{"square on", 0.0, 0.0},
                             {"turned 0.2 rad", 0.2, 0.0},
                             {"turned -0.3 rad", -0.3, 0.0},
                             {"perspective", 0.1, 0.0006}};
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.name);
    boardtest::BoardLayout layout;
    layout.square = 40.0f;
    layout.homography = boardtest::CentredPose(layout, c.angle, c.tilt);
    const cv::Mat image = boardtest::DrawBoard(layout);
    const std::vector<cv::Point2f> truth = boardtest::TrueCorners(layout);
    BoardDetector detector(layout.inner, true);
    cv::Mat corners;
    ASSERT_EQ(detector.DetectCorners(image, corners, {}, 0.15f), 0);
    ASSERT_EQ(corners.rows, 54);
    ASSERT_EQ(corners.type(), CV_32F);
    for (int i = 0; i < corners.rows; ++i) {
      EXPECT_EQ(corners.at<float>(i, 2), static_cast<float>(i));
      EXPECT_LT(cv::norm(Corner(corners, i) - truth[static_cast<size_t>(i)]), 0.2) << i;
    }
  }
}

TEST(BoardDetectorTest, BoardSizeLargerThanTheBoard) {
  boardtest::BoardLayout layout;
  layout.square = 40.0f;
  layout.homography = boardtest::CentredPose(layout, 0.0);
  BoardDetector detector(cv::Size(10, 6), true);
  cv::Mat corners;
  zqtest::ScopedLogCapture logs;
  // No block of 10 x 6: the whole grid comes back, 54 of 60 corners.
  EXPECT_EQ(detector.DetectCorners(boardtest::DrawBoard(layout), corners, {}, 0.15f), 909);
  EXPECT_EQ(corners.rows, 54);
  EXPECT_EQ(logs.Count("[77] zq detect corners 54 != 60!", kError, kTag), 1u);
}

TEST(BoardDetectorTest, WithoutOrganisationCandidatesAreNumberedFromOne) {
  boardtest::BoardLayout layout;
  layout.square = 40.0f;
  layout.homography = boardtest::CentredPose(layout, 0.0);
  BoardDetector detector(layout.inner, false);
  cv::Mat corners;
  EXPECT_EQ(detector.DetectCorners(boardtest::DrawBoard(layout), corners, {}, 0.15f), 0);
  ASSERT_EQ(corners.rows, 54);
  for (int i = 0; i < corners.rows; ++i) EXPECT_EQ(corners.at<float>(i, 2), i + 1.0f);
}

// One reference point (the circle detector's (0, 0) for an empty image) keeps
// mode 1 but numbers the whole w x h block, a missing corner as (0, 0, -1).
TEST(BoardDetectorTest, SingleReferencePointMarksMissingCorners) {
  boardtest::BoardLayout layout;
  layout.square = 40.0f;
  layout.homography = boardtest::CentredPose(layout, 0.0);
  cv::Mat image = boardtest::DrawBoard(layout);
  const std::vector<cv::Point2f> truth = boardtest::TrueCorners(layout);
  // Hide corner (row 4, column 6) under a grey disc.
  const int hidden = 4 * 9 + 6;
  cv::circle(image, truth[hidden], 12, cv::Scalar(125), cv::FILLED);
  BoardDetector detector(layout.inner, true);
  cv::Mat corners;
  EXPECT_EQ(detector.DetectCorners(image, corners, {cv::Point2f(0, 0)}, 0.15f), 0);
  ASSERT_EQ(corners.rows, 54);
  for (int i = 0; i < corners.rows; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    if (i == hidden) {
      EXPECT_EQ(Corner(corners, i), cv::Point2f(0, 0));
      EXPECT_EQ(corners.at<float>(i, 2), -1.0f);
    } else {
      EXPECT_EQ(corners.at<float>(i, 2), static_cast<float>(i));
      EXPECT_LT(cv::norm(Corner(corners, i) - truth[static_cast<size_t>(i)]), 0.3);
    }
  }
}

using boardtest::MarkerBoard;

TEST(BoardDetectorTest, MarkerBoardNumbersCornersAbsolutely) {
  const boardtest::BoardLayout layout = MarkerBoard();
  const cv::Mat image = boardtest::DrawBoard(layout);
  const std::vector<cv::Point2f> truth = boardtest::TrueCorners(layout);

  BoardDetector detector(layout.inner, true);
  std::vector<cv::Point2f> centres;
  ASSERT_EQ(detector.DetectCircles(image, centres, 0), 4);
  ASSERT_EQ(centres.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_LT(cv::norm(centres[i] - boardtest::SquarePoint(layout, layout.circles[i])), 0.25) << i;
  }
  cv::Mat corners;
  ASSERT_EQ(detector.DetectCorners(image, corners, centres, 0.15f), 0);
  EXPECT_EQ(detector.Mode(), 2);
  EXPECT_EQ(detector.MarkerId(), 309);
  EXPECT_LT(cv::norm(detector.ReferenceCentre() - boardtest::SquarePoint(layout, {12, 17})), 0.5);
  EXPECT_EQ(detector.ExpectedCount(), 713);
  ASSERT_EQ(corners.rows, 713);
  // Board corner (c, r) in square units is truth index (r - 1) x 23 + (c - 1);
  // (13, 17) is index 380.
  const int offset = 380 - 309;
  for (int i = 0; i < corners.rows; ++i) {
    const int id = static_cast<int>(corners.at<float>(i, 2));
    const int index = id + offset;
    ASSERT_TRUE(index >= 0 && index < 713) << "id " << id;
    EXPECT_LT(cv::norm(Corner(corners, i) - truth[static_cast<size_t>(index)]), 0.15) << id;
  }
}

TEST(BoardDetectorTest, DetectCirclesReportsAMissedCount) {
  const cv::Mat image = boardtest::DrawBoard(
      boardtest::CirclesOnly({{300, 200}, {340, 240}, {300, 280}, {400, 300}}, 12.0f));
  BoardDetector detector(cv::Size(11, 8), true);
  std::vector<cv::Point2f> centres;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(detector.DetectCircles(image, centres, 0), 4);
  EXPECT_EQ(detector.DetectCircles(image, centres, 4), 4);
  EXPECT_EQ(logs.Count("detect", kError, kTag), 0u);
  EXPECT_EQ(detector.DetectCircles(image, centres, 9), -1);
  EXPECT_EQ(logs.Count("[102] detect 9 circles.", kError, kTag), 1u);
}

TEST(BoardDetectorTest, DetectCornersFromPairAppendsInMode2) {
  const boardtest::BoardLayout layout = MarkerBoard();
  const cv::Mat image = boardtest::DrawBoard(layout);
  BoardDetector detector(layout.inner, true);
  std::vector<cv::Point2f> centres;
  detector.DetectCircles(image, centres, 0);
  cv::Mat first;
  ASSERT_EQ(detector.DetectCorners(image, first, centres, 0.15f), 0);

  cv::Mat corners;
  detector.DetectCornersFromPair(image, 5, {centres[0]}, corners);  // one point: nothing
  EXPECT_TRUE(corners.empty());
  detector.DetectCornersFromPair(image, 1000, centres, corners);
  EXPECT_EQ(detector.MarkerId(), 1000);
  ASSERT_EQ(corners.rows, first.rows);
  for (int i = 0; i < corners.rows; ++i) {
    EXPECT_EQ(corners.at<float>(i, 2), first.at<float>(i, 2) - 309 + 1000);
  }
}

TEST(BoardDetectorTest, TimerAndVectorLength) {
  BoardDetector detector(cv::Size(9, 6), true);
  detector.StartTimer();
  EXPECT_GE(detector.LapTimer(), 0.0);
  EXPECT_GE(detector.LapTimer(), 0.0);
  EXPECT_FLOAT_EQ(BoardDetector::VectorLength(3, 4), 5.0f);
}

// ---- The opencv-doc chessboards ----------------------------------------------------------

using boardtest::SampleBoards;

// Both detectors on the same grey images. Ours is given the board size in
// either orientation (9 x 6 and 6 x 9: its rows follow the image's x axis),
// OpenCV's 9 x 6; chessboard.png has 7 x 7 inner corners.
//
// Found: OpenCV 27 of 27; ours 26 of 27 (right02.jpg: the board is sheared,
// the seed square's angle is 1.16 rad, beyond 0.35 of a right angle).
// Positions, 1399 corners of the 26 images found by both (RelWithDebInfo,
// this run): median 0.12 px from OpenCV's, 97.9 % within 0.5 px, 98.6 % within
// 1 px, at most 6.3 px (left02.jpg, whose far board edge is foreshortened to
// squares of 24 px, where the 19 x 19 gradient smoothing pulls the outer row).
TEST(BoardDetectorTest, OpenCvSampleChessboards) {
  int oursFound = 0;
  int peerFound = 0;
  int within = 0;
  int total = 0;
  std::vector<std::string> missed;
  for (const std::string& name : SampleBoards()) {
    SCOPED_TRACE(name);
    const cv::Mat image = cv::imread(boardtest::SamplePath(name), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    const cv::Size pattern = name == "chessboard.png" ? cv::Size(7, 7) : cv::Size(9, 6);

    std::vector<cv::Point2f> peer;
    const bool peerOk = cv::findChessboardCorners(image, pattern, peer);
    if (peerOk) {
      ++peerFound;
      cv::cornerSubPix(image, peer, cv::Size(11, 11), cv::Size(-1, -1),
                       cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01));
    }
    cv::Mat corners;
    cv::Size used;
    for (const cv::Size& board : {pattern, cv::Size(pattern.height, pattern.width)}) {
      BoardDetector detector(board, true);
      if (detector.DetectCorners(image, corners, {}, 0.15f) == 0) {
        used = board;
        break;
      }
    }
    if (used.area() == 0) {
      missed.push_back(name);
      continue;
    }
    ++oursFound;
    ASSERT_EQ(corners.rows, pattern.area());
    if (!peerOk) continue;

    // Each of our corners is one of OpenCV's, one to one, and grid neighbours
    // stay neighbours: the two lists are the same grid up to its symmetries.
    double spacing = 1e9;
    for (size_t i = 0; i < peer.size(); ++i) {
      for (size_t j = i + 1; j < peer.size(); ++j) {
        spacing = std::min(spacing, static_cast<double>(cv::norm(peer[i] - peer[j])));
      }
    }
    std::vector<int> match(static_cast<size_t>(corners.rows));
    std::vector<int> used_by(peer.size(), -1);
    std::vector<double> distance(static_cast<size_t>(corners.rows));
    for (int i = 0; i < corners.rows; ++i) {
      double best = 1e9;
      for (size_t k = 0; k < peer.size(); ++k) {
        const double d = cv::norm(Corner(corners, i) - peer[k]);
        if (d < best) {
          best = d;
          match[static_cast<size_t>(i)] = static_cast<int>(k);
        }
      }
      distance[static_cast<size_t>(i)] = best;
      EXPECT_LT(best, 0.3 * spacing) << "corner " << i;
      EXPECT_EQ(used_by[static_cast<size_t>(match[static_cast<size_t>(i)])], -1) << "corner " << i;
      used_by[static_cast<size_t>(match[static_cast<size_t>(i)])] = i;
      if (best <= 0.5) ++within;
      ++total;
    }
    auto neighbours = [&](int a, int b) {
      const int ra = a / pattern.width, ca = a % pattern.width;
      const int rb = b / pattern.width, cb = b % pattern.width;
      return std::abs(ra - rb) + std::abs(ca - cb) == 1;
    };
    // Our rows follow the image's x axis; when no block of the requested
    // width exists, the whole grid (exactly w x h corners) comes back with
    // rows of the other length.
    auto gridHolds = [&](int width) {
      for (int i = 0; i < corners.rows; ++i) {
        const size_t a = static_cast<size_t>(match[static_cast<size_t>(i)]);
        if (i % width + 1 < width &&
            !neighbours(static_cast<int>(a), match[static_cast<size_t>(i + 1)])) {
          return false;
        }
        if (i + width < corners.rows &&
            !neighbours(static_cast<int>(a), match[static_cast<size_t>(i + width)])) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(gridHolds(used.width) || gridHolds(used.height));
    std::sort(distance.begin(), distance.end());
    EXPECT_LT(distance[distance.size() / 2], 0.2) << "median";
    EXPECT_GE(std::count_if(distance.begin(), distance.end(), [](double d) { return d <= 0.5; }),
              static_cast<long>(distance.size() * 85 / 100));
  }
  EXPECT_EQ(peerFound, 27);
  EXPECT_EQ(oursFound, 26);
  EXPECT_EQ(missed, std::vector<std::string>{"right02.jpg"});
  // Stated tolerance over all common images: 97 % of the corners within 0.5 px.
  EXPECT_EQ(total, 1399);
  EXPECT_GE(within * 100, total * 97);
  RecordProperty("corners within 0.5 px", std::to_string(within) + " of " + std::to_string(total));
}

}  // namespace
