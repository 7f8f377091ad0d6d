// zq::DepthTransfer: a textured plane seen before and after a known small
// camera shift and rotation (motion, homography and warped depth recovered),
// the corner-count bound, the point lifting, and every failure code with what
// it leaves in the output record.
#include "engines/coc/depth_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engines/coc/coc_codes.h"
#include "engines/coc/coc_test_support.h"

namespace {

using coctest::Motion;
using coctest::PlaneScene;

zq::DepthTransferInput InputOf(const PlaneScene& s) {
  zq::DepthTransferInput in;
  in.camera_matrix = s.camera.K();
  in.ref_img = s.reference;
  in.pre_depth = s.disparity;
  in.fg_mask = cv::Mat(s.reference.size(), CV_8UC1, cv::Scalar(255));
  in.cur_img = s.current;
  in.baseline = s.baseline;
  in.frame_count = 42;
  return in;
}

// Largest distance, over a grid of the plane's pixels, between where the
// small-motion parameters send a pixel and where the true motion does (the
// true homography).
double PredictionError(const PlaneScene& s, const std::vector<float>& p) {
  const Motion m{p[0], p[1], p[2], p[3], p[4], p[5]};
  double worst = 0.0;
  for (int v = 8; v < s.camera.height; v += 16) {
    for (int u = 8; u < s.camera.width; u += 16) {
      const float z = s.fb() / (s.a + s.b * u + s.c * v);
      const float x = (u - s.camera.cx) * z / s.camera.fu;
      const float y = (v - s.camera.cy) * z / s.camera.fv;
      const cv::Point2f predicted = coctest::MoveLinear(s.camera, m, x, y, z);
      std::vector<cv::Point2f> truth;
      cv::perspectiveTransform(std::vector<cv::Point2f>{{float(u), float(v)}}, truth, s.homography);
      worst = std::max(worst, double(cv::norm(predicted - truth[0])));
    }
  }
  return worst;
}

TEST(DepthTransfer, RecoversAKnownShiftAndRotationOfAPlane) {
  // Rotation about the optical axis and a sideways shift (about 2 pixels of
  // image motion each), with and without a small tilt.
  const Motion motions[] = {
      {0.0f, 0.0f, 0.012f, 0.3f, -0.2f, 0.0f},
      {0.0f, 0.0f, -0.008f, -0.25f, 0.15f, 0.0f},
      {0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f},
      {0.004f, -0.003f, 0.01f, 0.2f, 0.1f, 0.0f},
  };
  for (const Motion& m : motions) {
    for (uint32_t seed : {3u, 77u}) {
      SCOPED_TRACE(testing::Message()
                   << "wz " << m.wz << " tx " << m.tx << " ty " << m.ty << " seed " << seed);
      PlaneScene s = coctest::MakePlaneScene();
      s.Move(m);
      zq::DepthTransfer transfer(20, seed);
      zq::DepthTransferOutput out;
      ASSERT_EQ(transfer.Run(InputOf(s), &out), zq::coc::kOk);
      EXPECT_EQ(transfer.frame_count(), 42);
      EXPECT_GT(transfer.features().size(), 20u);

      // The homography: within a quarter pixel of the true one everywhere.
      ASSERT_EQ(out.homography.type(), CV_64FC1);
      ASSERT_EQ(out.homography.size(), cv::Size(3, 3));
      EXPECT_LT(coctest::HomographyDistance(out.homography, s.homography, 320, 240), 0.25);

      // The motion is the best three-point model, not refitted: on a plane
      // a sideways shift and a turn about the other axis look alike, so the
      // test holds it to what it predicts. Every pixel of the plane lands
      // within 2 pixels of where the true motion takes it (the inlier
      // threshold is 1.2), and the turn about the optical axis is found
      // within 4 mrad.
      const std::vector<float>& p = transfer.motion();
      ASSERT_EQ(p.size(), 6u);
      EXPECT_NEAR(p[2], m.wz, 4e-3);
      EXPECT_LT(PredictionError(s, p), 2.0);

      // The depth, warped accordingly: the true warp of the disparity up to
      // one step of quantisation, on all but a sliver of pixels.
      cv::Mat expected;
      cv::warpPerspective(s.disparity, expected, s.homography, s.disparity.size(),
                          cv::INTER_NEAREST, cv::BORDER_REPLICATE);
      ASSERT_EQ(out.depth.type(), CV_8UC1);
      ASSERT_EQ(out.depth.size(), s.disparity.size());
      cv::Mat diff;
      cv::absdiff(expected, out.depth, diff);
      EXPECT_LE(cv::countNonZero(diff > 1), 320 * 240 / 100);
      EXPECT_GT(cv::norm(out.depth, s.disparity, cv::NORM_L1), 0.0);  // it did move
    }
  }
}

TEST(DepthTransfer, DepthOfAnotherTypeIsConvertedToEightBits) {
  PlaneScene s = coctest::MakePlaneScene();
  s.Move({0.0f, 0.0f, 0.01f, 0.2f, 0.0f, 0.0f});
  zq::DepthTransferInput in = InputOf(s);
  s.disparity.convertTo(in.pre_depth, CV_32F);
  zq::DepthTransfer transfer(20, 1u);
  zq::DepthTransferOutput out;
  ASSERT_EQ(transfer.Run(in, &out), zq::coc::kOk);
  EXPECT_EQ(out.depth.type(), CV_8UC1);
  EXPECT_LT(coctest::HomographyDistance(out.homography, s.homography, 320, 240), 0.25);
}

TEST(DepthTransfer, InputChecks) {
  const PlaneScene s = [] {
    PlaneScene scene = coctest::MakePlaneScene();
    scene.Move({0.0f, 0.0f, 0.01f, 0.2f, 0.0f, 0.0f});
    return scene;
  }();
  struct Case {
    const char* name;
    std::function<void(zq::DepthTransferInput&)> spoil;
    int code;
  } cases[] = {
      {"no reference", [](zq::DepthTransferInput& in) { in.ref_img.release(); }, 1302},
      {"no depth", [](zq::DepthTransferInput& in) { in.pre_depth.release(); }, 1302},
      {"no current", [](zq::DepthTransferInput& in) { in.cur_img.release(); }, 1302},
      {"no mask", [](zq::DepthTransferInput& in) { in.fg_mask.release(); }, 1302},
      {"no camera matrix", [](zq::DepthTransferInput& in) { in.camera_matrix.release(); }, 1302},
      {"depth size",
       [](zq::DepthTransferInput& in) { in.pre_depth = in.pre_depth(cv::Rect(0, 0, 319, 240)); },
       1303},
      {"current size",
       [](zq::DepthTransferInput& in) { in.cur_img = in.cur_img(cv::Rect(0, 0, 320, 200)); }, 1303},
      {"mask size",
       [](zq::DepthTransferInput& in) { in.fg_mask = in.fg_mask(cv::Rect(0, 0, 100, 100)); }, 1303},
      {"colour current",
       [](zq::DepthTransferInput& in) { cv::cvtColor(in.cur_img, in.cur_img, cv::COLOR_GRAY2BGR); },
       1303},
      {"colour reference",
       [](zq::DepthTransferInput& in) { cv::cvtColor(in.ref_img, in.ref_img, cv::COLOR_GRAY2BGR); },
       1303},
      {"16-bit reference",
       [](zq::DepthTransferInput& in) { in.ref_img.convertTo(in.ref_img, CV_16U); }, 1303},
      {"16-bit mask", [](zq::DepthTransferInput& in) { in.fg_mask.convertTo(in.fg_mask, CV_16U); },
       1303},
      {"double camera matrix",
       [](zq::DepthTransferInput& in) { in.camera_matrix.convertTo(in.camera_matrix, CV_64F); },
       1303},
      {"2 x 3 camera matrix",
       [](zq::DepthTransferInput& in) {
         in.camera_matrix = in.camera_matrix.rowRange(0, 2).clone();
       },
       1303},
      {"1 x 9 camera matrix",
       [](zq::DepthTransferInput& in) {
         in.camera_matrix = in.camera_matrix.reshape(1, 1).clone();
       },
       1303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::DepthTransferInput in = InputOf(s);
    c.spoil(in);
    zq::DepthTransfer transfer(20, 1u);
    zq::DepthTransferOutput out;
    out.depth = cv::Mat(2, 2, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(transfer.Run(in, &out), c.code);
    // Refused before anything ran: the output record is untouched.
    EXPECT_EQ(out.depth.size(), cv::Size(2, 2));
    EXPECT_TRUE(transfer.features().empty());
  }
}

// N separate blobs: one corner each on the quarter-size image.
cv::Mat Blobs(int n) {
  cv::Mat img(240, 320, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < n; ++i) {
    cv::circle(img, cv::Point(30 + (i % 6) * 50, 30 + (i / 6) * 50), 6, cv::Scalar(255), -1);
  }
  cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
  return img;
}

TEST(DepthTransfer, MoreCornersThanTheMinimumAreNeeded) {
  const cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(255));
  const cv::Mat depth(240, 320, CV_8UC1, cv::Scalar(80));
  for (int n : {20, 21}) {
    SCOPED_TRACE(n);
    const cv::Mat img = Blobs(n);
    // The fixture: exactly n corners on the quarter-size image.
    cv::Mat small;
    cv::resize(img, small, cv::Size(80, 60), 0, 0, cv::INTER_LINEAR);
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(small, corners, 100, 0.05, 3.0, cv::Mat(), 5, false, 0.04);
    ASSERT_EQ(static_cast<int>(corners.size()), n);

    zq::DepthTransfer transfer(20);
    EXPECT_EQ(transfer.SetPreImg(img, depth, mask), n > 20 ? 0 : 1305);
    EXPECT_EQ(static_cast<int>(transfer.features().size()), n > 20 ? n : 0);
  }
  // The mask limits the search: the top half only holds 18 blobs.
  cv::Mat top(240, 320, CV_8UC1, cv::Scalar(0));
  top.rowRange(0, 120).setTo(255);
  zq::DepthTransfer transfer(20);
  EXPECT_EQ(transfer.SetPreImg(Blobs(30), depth, top), 1305);
  // Too small for a quarter-size copy.
  EXPECT_EQ(transfer.SetPreImg(cv::Mat(3, 300, CV_8UC1, cv::Scalar(1)),
                               cv::Mat(3, 300, CV_8UC1, cv::Scalar(1)),
                               cv::Mat(3, 300, CV_8UC1, cv::Scalar(255))),
            1305);
}

TEST(DepthTransfer, FailuresAfterTheFeaturesEmptyTheOutput) {
  struct Case {
    const char* name;
    std::function<void(zq::DepthTransferInput&)> spoil;
    int code;
    bool estimated;  // features were found, so the estimate ran and failed
  } cases[] = {
      // Features, but no 3-D point: every disparity is 0.
      {"zero disparity",
       [](zq::DepthTransferInput& in) {
         in.pre_depth = cv::Mat::zeros(in.pre_depth.size(), CV_8UC1);
       },
       1305, true},
      // Nothing to track: no corner on the reference image.
      {"flat reference",
       [](zq::DepthTransferInput& in) {
         in.ref_img = cv::Mat(in.ref_img.size(), CV_8UC1, cv::Scalar(90));
       },
       1305, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaneScene s = coctest::MakePlaneScene();
    s.Move({0.0f, 0.0f, 0.01f, 0.2f, 0.0f, 0.0f});
    zq::DepthTransferInput in = InputOf(s);
    c.spoil(in);
    zq::DepthTransfer transfer(20, 1u);
    zq::DepthTransferOutput out;
    out.depth = cv::Mat(2, 2, CV_8UC1, cv::Scalar(9));
    out.homography = cv::Mat::eye(3, 3, CV_64F);
    EXPECT_EQ(transfer.Run(in, &out), c.code);
    EXPECT_EQ(transfer.features().empty(), !c.estimated);
    if (c.estimated) {
      EXPECT_TRUE(out.depth.empty());
      EXPECT_TRUE(out.homography.empty());
    } else {
      // SetPreImg failed: the output record was not touched.
      EXPECT_EQ(out.depth.size(), cv::Size(2, 2));
      EXPECT_FALSE(out.homography.empty());
    }
  }
}

TEST(DepthTransfer, PrepareDataLiftsThePairsInsideTheBorder) {
  PlaneScene s = coctest::MakePlaneScene();
  zq::DepthTransfer transfer(20);
  transfer.SetCameraParams(s.camera.K(), 10.0f);  // fb = 2500
  cv::Mat depth(20, 30, CV_8UC1, cv::Scalar(50));
  depth.at<uint8_t>(5, 7) = 0;
  struct Case {
    float u, v;
    bool kept;
  } cases[] = {
      {0.4f, 5.0f, false},    // rounds to column 0
      {0.5f, 5.0f, true},     // half away from zero: column 1
      {28.4f, 5.0f, true},    // column 28 = width - 2
      {28.5f, 5.0f, false},   // column 29 = width - 1
      {10.0f, 0.49f, false},  // row 0
      {10.0f, 18.49f, true},  // row 18 = height - 2
      {10.0f, 18.5f, false},  // row 19
      {7.2f, 4.6f, false},    // on a zero disparity
      {12.25f, 9.75f, true},
  };
  std::vector<cv::Point2f> features, tracked;
  for (const Case& c : cases) {
    features.emplace_back(c.u, c.v);
    tracked.emplace_back(c.u + 1.5f, c.v - 0.5f);
  }
  std::vector<zq::MotionPoint> points;
  ASSERT_EQ(transfer.PrepareData(features, tracked, depth, &points), 0);
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
    if (!c.kept) continue;
    ASSERT_LT(next, points.size());
    const zq::MotionPoint& p = points[next++];
    EXPECT_FLOAT_EQ(p.Z, 2500.0f / 50.0f);
    EXPECT_FLOAT_EQ(p.X, (c.u - 160.0f) * 50.0f / 250.0f);
    EXPECT_FLOAT_EQ(p.Y, (c.v - 120.0f) * 50.0f / 250.0f);
    EXPECT_EQ(p.u, c.u);
    EXPECT_EQ(p.v, c.v);
    EXPECT_EQ(p.u_cur, c.u + 1.5f);
    EXPECT_EQ(p.v_cur, c.v - 0.5f);
  }
  EXPECT_EQ(next, points.size());

  // No pairs, or lists of different lengths.
  EXPECT_EQ(transfer.PrepareData({}, {}, depth, &points), 1306);
  tracked.pop_back();
  EXPECT_EQ(transfer.PrepareData(features, tracked, depth, &points), 1306);
}

TEST(DepthTransfer, TrackingKeepsThePairsInsideTheImage) {
  PlaneScene s = coctest::MakePlaneScene();
  s.Move({0.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.0f});  // about 5 pixels to the right
  zq::DepthTransfer transfer(20);
  std::vector<cv::Point2f> features = {
      {100.0f, 100.0f}, {1.0f, 50.0f}, {0.5f, 60.0f}, {318.0f, 80.0f}, {200.0f, 238.5f}};
  std::vector<cv::Point2f> tracked;
  ASSERT_EQ(transfer.FindCorrespondences(
                s.reference, s.current, &features, &tracked,
                cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03)),
            0);
  // (1, 50) is on the border and kept; (0.5, 60) and (200, 238.5) lie
  // outside it; (318, 80) moves out of the image.
  ASSERT_EQ(features.size(), tracked.size());
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], cv::Point2f(100.0f, 100.0f));
  EXPECT_EQ(features[1], cv::Point2f(1.0f, 50.0f));
}

TEST(DepthTransfer, MotionWithoutAConsistentModelAnswers1307) {
  PlaneScene s = coctest::MakePlaneScene();
  zq::DepthTransfer transfer(20, 4u);
  transfer.SetCameraParams(s.camera.K(), 10.0f);
  zq::MotionParams params;
  params.fu = params.fv = 250.0f;
  params.cx = 160.0f;
  params.cy = 120.0f;
  params.baseline = 10.0f;
  cv::RNG rng(8);
  std::vector<zq::MotionPoint> points = coctest::ExactPoints(s.camera, {}, 60);
  for (zq::MotionPoint& p : points) {
    p.u_cur = rng.uniform(0.0f, 320.0f);
    p.v_cur = rng.uniform(0.0f, 240.0f);
  }
  std::vector<float> motion;
  EXPECT_EQ(transfer.EstimateMotion(params, points, &motion), 1307);
  EXPECT_TRUE(motion.empty());
  // Not more than the minimum point count.
  points.resize(20);
  EXPECT_EQ(transfer.EstimateMotion(params, points, &motion), 1305);
}

}  // namespace
