// The coordinate chain of the image step and the feature step on the
// opencv-doc chessboard pairs with their cv::stereoCalibrate record
// (tests/data/chess_cali.bin), measured against the corners OpenCV finds:
//   - the grey views: the corners found in gray_main_ / gray_aux_ lie (median
//     over the board) where
//     the undistortion with the pair's camera models and the warp
//     homographies put the corners of the pictures (one axis scaled, one view
//     unwarped or the wrong camera matrix would show here);
//   - the points back in the cameras' coordinates: through the warp
//     homographies they are the dense-flow points of the grey views (a wrong
//     inverse, a turn applied twice or the auxiliary pre-shift left in would
//     show here);
//   - the matcher: with the auxiliary grey view shifted by the board's
//     disparity the dense-flow points on the board land on it within a pixel.
// As the step runs, the board's remaining disparity in the feature view
// (60 to 100 px, two to four squares) is beyond the matcher's reach on the
// periodic pattern; that figure is printed, not asserted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/dual_cam_params.h"
#include "features/feature_module.h"
#include "rectification/rectify_jacobian_manager.h"

namespace {

const cv::Size kBoard(9, 6);
const cv::Size kSize(640, 480);
// Image positions, pixels.
using Points = std::vector<cv::Point2f>;

bool Corners(const cv::Mat& gray, int window, Points* corners) {
  if (!cv::findChessboardCorners(gray, kBoard, *corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(gray, *corners, cv::Size(window, window), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
  return true;
}

Points Through(const cv::Mat& homography, const Points& points) {
  Points out;
  cv::Mat h;
  homography.convertTo(h, CV_64F);
  if (!points.empty()) cv::perspectiveTransform(points, out, h);
  return out;
}

cv::Point2f At(const cv::Mat& points, int row) {
  cv::Mat d;
  points.row(row).convertTo(d, CV_64F);
  return cv::Point2f(static_cast<float>(d.at<double>(0)), static_cast<float>(d.at<double>(1)));
}

double MedianDistance(const Points& a, const Points& b) {
  std::vector<double> d;
  for (size_t i = 0; i < a.size(); ++i) d.push_back(cv::norm(a[i] - b[i]));
  if (d.empty()) return 0.0;
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2];
}

double MeanDistance(const Points& a, const Points& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
  return a.empty() ? 0.0 : sum / static_cast<double>(a.size());
}

bool LoadRecord(zq::RectifyConfig* config) {
  std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/chess_cali.bin", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (!zq::DualCamParams::GetInstance().ParseCaliData(bytes.data(), static_cast<int>(bytes.size()),
                                                      &config->cali_params_)) {
    return false;
  }
  config->module_params_ = config->cali_params_.module_params;
  return true;
}

// Calibrated mode, the calibration as it stands (the output points are the
// feature step's), the in-plane turn kept.
zq::RectifyRunParams RunParams() {
  zq::RectifyRunParams p;
  zq::RatioParams& r = p.ratio_params_;
  r.RECT_CROP_FLAG = 0;
  r.CROP_IMG_WID_MAIN = r.CROP_IMG_WID_AUX = kSize.width;
  r.CROP_IMG_HEI_MAIN = r.CROP_IMG_HEI_AUX = kSize.height;
  r.RECT_IMG_WID = kSize.width;
  r.RECT_IMG_HEI = kSize.height;
  r.RECT_IMG_WID_RATIO = r.RECT_IMG_HEI_RATIO = 1.0f;
  zq::RectifyParams& s = p.rectify_params_;
  s.VERSION_NAME = "chess";
  s.RECT_CALIB_DATA_MODE = 1;
  s.RECT_CORRECTION_MODE = 0;
  s.epipolar_flag = 0;
  return p;
}

// Mean distance of the dense-flow pairs on the board (at least 4 px inside
// its corners) from the board's own mapping between the grey views; the
// auxiliary points are taken back by `shift` first.
double BoardMatchError(const cv::Mat& pointsMain, const cv::Mat& pointsAux, const Points& main,
                       const Points& aux, float shift, int* count) {
  const cv::Mat board = cv::findHomography(main, aux, 0);
  Points hull;
  cv::convexHull(main, hull);
  Points found;
  Points truth;
  for (int i = 0; i < pointsMain.rows; ++i) {
    const cv::Point2f m = At(pointsMain, i);
    if (cv::pointPolygonTest(hull, m, true) < 4.0) continue;
    found.push_back(At(pointsAux, i) - cv::Point2f(shift, 0.0f));
    truth.push_back(m);
  }
  *count = static_cast<int>(found.size());
  return MeanDistance(found, Through(board, truth));
}

TEST(ChessboardFeatureChain, GreyViewsAndPointsFollowTheCalibration) {
  zq::RectifyConfig config;
  ASSERT_TRUE(LoadRecord(&config));
  zq::RectifyJacobianManager manager;
  ASSERT_EQ(manager.init(&config), 0);
  const zq::RectifyRunParams params = RunParams();
  int boards = 0;
  int runs = 0;
  double asRun = 0.0;
  int asRunPoints = 0;
  for (int k = 1; k <= 14; ++k) {
    char name[16];
    std::snprintf(name, sizeof(name), "%02d.jpg", k);
    SCOPED_TRACE(name);
    const cv::Mat left =
        cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/left" + name, cv::IMREAD_GRAYSCALE);
    const cv::Mat right =
        cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/right" + name, cv::IMREAD_GRAYSCALE);
    if (left.empty() || right.empty()) continue;
    Points cornersMain;
    Points cornersAux;
    if (!Corners(left, 11, &cornersMain) || !Corners(right, 11, &cornersAux)) continue;
    zq::RectifyInputImages in;
    cv::cvtColor(left, in.main_, cv::COLOR_GRAY2BGR);
    in.aux_ = right;
    zq::RectifyOutputParams out;
    const int code = manager.run(&in, &params, &out);
    const zq::RectifyWarpParams& warp = out.warp_params_;
    ASSERT_EQ(warp.gray_main_.size(), cv::Size(464, 348));

    // The picture's corners, undistorted with the pair's camera models, then
    // through the warp homographies: the grey views' frames.
    cv::Mat km, dm, ka, da;
    manager.cameraInfo().GetCameraModels(&km, &dm, &ka, &da);
    Points undistortedMain;
    Points undistortedAux;
    cv::undistortPoints(cornersMain, undistortedMain, km, dm, cv::noArray(), km);
    cv::undistortPoints(cornersAux, undistortedAux, ka, da, cv::noArray(), ka);
    const Points expectedMain = Through(warp.warp_map_main_, undistortedMain);
    const Points expectedAux = Through(warp.warp_map_aux_, undistortedAux);
    Points greyMain;
    Points greyAux;
    if (Corners(warp.gray_main_, 7, &greyMain) && Corners(warp.gray_aux_, 7, &greyAux)) {
      EXPECT_LT(MedianDistance(greyMain, expectedMain), 0.1);
      EXPECT_LT(MedianDistance(greyAux, expectedAux), 0.1);
      ++boards;
    }

    // The matcher where the board's disparity is taken out of the auxiliary
    // view first.
    double disparity = 0.0;
    for (size_t i = 0; i < expectedMain.size(); ++i) {
      disparity += expectedMain[i].x - expectedAux[i].x;
    }
    const float shift = static_cast<float>(disparity / static_cast<double>(expectedMain.size()));
    cv::Mat shifted;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, shift, 0, 1, 0);
    cv::warpAffine(warp.gray_aux_, shifted, move, warp.gray_aux_.size());
    zq::FeatureModule features;
    cv::Mat forward, backward, flowMain, flowAux;
    ASSERT_LE(features.MatchByDisFlow(warp.gray_main_, shifted, forward, backward, flowMain,
                                      flowAux, 400, 0, false),
              0);
    int onBoard = 0;
    EXPECT_LT(BoardMatchError(flowMain, flowAux, expectedMain, expectedAux, shift, &onBoard), 1.0);
    EXPECT_GE(onBoard, 20);
    // As the step ran.
    int n = 0;
    asRun += BoardMatchError(warp.flow_points_main_, warp.flow_points_aux_, expectedMain,
                             expectedAux, 0.0f, &n) *
             n;
    asRunPoints += n;

    if (code != 0) continue;
    ++runs;
    // The run's points in the cameras' coordinates, through the warp
    // homographies, are the dense-flow points with their ids (corner points,
    // ids from 500, have no dense-flow row).
    const Points backMain = Through(warp.warp_map_main_, [&] {
      Points p;
      for (int i = 0; i < out.points_main_.rows; ++i) p.push_back(At(out.points_main_, i));
      return p;
    }());
    const Points backAux = Through(warp.warp_map_aux_, [&] {
      Points p;
      for (int i = 0; i < out.points_aux_.rows; ++i) p.push_back(At(out.points_aux_, i));
      return p;
    }());
    int matched = 0;
    double worstMain = 0.0;
    double worstAux = 0.0;
    for (int i = 0; i < out.points_main_.rows; ++i) {
      const int id = static_cast<int>(out.points_main_.at<float>(i, 2));
      for (int j = 0; j < warp.flow_points_main_.rows && id < 500; ++j) {
        if (static_cast<int>(warp.flow_points_main_.at<double>(j, 2)) != id) continue;
        worstMain = std::max(worstMain, cv::norm(backMain[i] - At(warp.flow_points_main_, j)));
        worstAux = std::max(worstAux, cv::norm(backAux[i] - At(warp.flow_points_aux_, j)));
        ++matched;
      }
    }
    EXPECT_GE(matched, 9);
    EXPECT_LT(worstMain, 1e-3);
    EXPECT_LT(worstAux, 1e-3);
  }
  EXPECT_GE(boards, 10);
  EXPECT_GE(runs, 10);
  std::printf(
      "[figures] dense-flow pairs on the board as the feature step runs: %d, mean "
      "distance from the board's mapping %.1f px\n",
      asRunPoints, asRunPoints > 0 ? asRun / asRunPoints : 0.0);
}

}  // namespace
