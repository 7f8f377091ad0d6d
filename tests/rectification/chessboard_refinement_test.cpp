// The whole rectification run (image step, feature step, optimiser) on the
// opencv-doc chessboard pairs, with the cv::stereoCalibrate calibration of
// them as the library's packed record (tests/data/chess_cali.bin) and with
// its rotation perturbed by 0.5 degree (chess_cali_rot05.bin, both made by
// tools/calib_fixture/make_chess_calib). The row differences of the
// chessboard corners that OpenCV finds in both rectified views are compared
// with those of cv::stereoRectify (the unperturbed calibration) and of
// cv::stereoRectifyUncalibrated (the fundamental matrix of all corners,
// undistorted with the calibration), on the same pictures:
//   - the calibration taken as it stands (correction off) rectifies as
//     cv::stereoRectify does, and the perturbation shows;
//   - the refinement of the perturbed calibration on exact correspondences
//     (the corners themselves as the rectification step's points) comes back
//     to cv::stereoRectify's rows;
//   - the whole run, refined on the matched points of the feature step, in
//     calibrated and uncalibrated mode, is printed with the figures.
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
#include "mapper/mapper.h"
#include "rectification/rectify_jacobian_manager.h"

namespace {

const cv::Size kBoard(9, 6);
const cv::Size kSize(640, 480);

struct Rows {
  double sum = 0.0;
  double max = 0.0;
  int corners = 0;
  int pairs = 0;
  double mean() const { return corners > 0 ? sum / corners : 0.0; }
  void Add(const Rows& o) {
    sum += o.sum;
    max = std::max(max, o.max);
    corners += o.corners;
    pairs += o.pairs;
  }
};

bool Corners(const cv::Mat& gray, std::vector<cv::Point2f>* corners) {
  if (!cv::findChessboardCorners(gray, kBoard, *corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(gray, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
  return true;
}

// |dy| of the corners of a pair rectified with the two position maps; false
// when a board is not found.
bool PairRows(const cv::Mat& left, const cv::Mat& right, const cv::Mat& mapMain,
              const cv::Mat& mapAux, Rows* rows) {
  cv::Mat l;
  cv::Mat r;
  cv::remap(left, l, mapMain, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::remap(right, r, mapAux, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  std::vector<cv::Point2f> cl;
  std::vector<cv::Point2f> cr;
  if (!Corners(l, &cl) || !Corners(r, &cr)) return false;
  for (size_t i = 0; i < cl.size(); ++i) {
    const double dy = std::fabs(cl[i].y - cr[i].y);
    rows->sum += dy;
    rows->max = std::max(rows->max, dy);
    ++rows->corners;
  }
  ++rows->pairs;
  return true;
}

struct Pair {
  std::string name;
  cv::Mat left;
  cv::Mat right;
};

std::vector<Pair> LoadPairs() {
  std::vector<Pair> pairs;
  for (int k = 1; k <= 14; ++k) {
    char name[32];
    std::snprintf(name, sizeof(name), "%02d.jpg", k);
    Pair p;
    p.name = name;
    p.left = cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/left" + name, cv::IMREAD_GRAYSCALE);
    p.right =
        cv::imread(std::string(ZQ_OPENCV_SAMPLES_DIR) + "/right" + name, cv::IMREAD_GRAYSCALE);
    if (!p.left.empty() && !p.right.empty()) pairs.push_back(p);
  }
  return pairs;
}

bool LoadRecord(const char* file, zq::RectifyConfig* config) {
  std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/" + file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  if (!zq::DualCamParams::GetInstance().ParseCaliData(bytes.data(), static_cast<int>(bytes.size()),
                                                      &config->cali_params_)) {
    return false;
  }
  config->module_params_ = config->cali_params_.module_params;
  return true;
}

zq::RectifyRunParams RunParams(bool uncalibrated) {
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
  s.RECT_RECTIFY_MODE = uncalibrated ? 1 : 0;
  s.RECT_UNDISTORTED_MODE = uncalibrated ? 1 : 0;
  s.RECT_CALIB_DATA_MODE = 1;
  // The rectified views keep the in-plane turn that levels the baseline.
  s.epipolar_flag = 0;
  return p;
}

// How a run's points are made.
enum class Points {
  kFeatureStep,  // the run's own feature step
  kCorners,      // the pair's chessboard corners, as the feature step leaves points
};

// One manager over the pairs, one run per pair; the corner rows of the pairs
// whose boards are found in both rectified views. With Points::kCorners the
// rectification step runs again on the corners OpenCV finds in the pictures
// (undistorted in the pair's working cameras, main points turned), in place
// of the matched points.
Rows Ours(const zq::RectifyConfig& config, bool uncalibrated, int correction, Points points,
          const std::vector<Pair>& pairs, int* failures) {
  zq::RectifyJacobianManager manager;
  EXPECT_EQ(manager.init(&config), 0);
  zq::RectifyRunParams params = RunParams(uncalibrated);
  params.rectify_params_.RECT_CORRECTION_MODE = correction;
  Rows rows;
  *failures = 0;
  for (const Pair& p : pairs) {
    zq::RectifyInputImages in;
    cv::cvtColor(p.left, in.main_, cv::COLOR_GRAY2BGR);
    in.aux_ = p.right;
    zq::RectifyOutputParams out;
    int code = manager.run(&in, &params, &out);
    if (points == Points::kCorners) {
      std::vector<cv::Point2f> cl;
      std::vector<cv::Point2f> cr;
      if (!Corners(p.left, &cl) || !Corners(p.right, &cr)) continue;
      const zq::CameraPairParams pair = manager.cameraInfo().GetCameraPair();
      cv::Mat km, ka, dm, da;
      manager.cameraInfo().GetCameraModels(&km, &dm, &ka, &da);
      std::vector<cv::Point2f> um;
      std::vector<cv::Point2f> ua;
      cv::undistortPoints(cl, um, km, dm, cv::noArray(), km);
      cv::undistortPoints(cr, ua, ka, da, cv::noArray(), ka);
      cv::Mat pm;
      cv::Mat pa;
      for (size_t i = 0; i < um.size(); ++i) {
        pm.push_back(cv::Mat((cv::Mat_<double>(1, 3) << um[i].x, um[i].y, i)));
        pa.push_back(cv::Mat((cv::Mat_<double>(1, 3) << ua[i].x, ua[i].y, i)));
      }
      zq::RectifyOutputParams fresh;
      fresh.warp_params_ = out.warp_params_;
      fresh.points_main_ = zq::Mapper::TransformPoints(pm, pair.turn_);
      fresh.points_aux_ = pa;
      out = fresh;
      code = manager.rectifyV2(&in, &out);
    }
    if (code != 0 || out.map_table_.map_main_.empty()) {
      ++*failures;
      continue;
    }
    Rows pair;
    if (PairRows(p.left, p.right, out.map_table_.map_main_, out.map_table_.map_aux_, &pair)) {
      rows.Add(pair);
    }
  }
  return rows;
}

TEST(ChessboardRefinement, RefinedRowsMatchOpenCvsRectifications) {
  const std::vector<Pair> pairs = LoadPairs();
  if (pairs.size() < 13) GTEST_SKIP() << "opencv-doc samples missing";
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  cv::Mat kMain, dMain, kAux, dAux, r1, r2, p1, p2;
  fs["K_main"] >> kMain;
  fs["D_main"] >> dMain;
  fs["K_aux"] >> kAux;
  fs["D_aux"] >> dAux;
  fs["R1"] >> r1;
  fs["R2"] >> r2;
  fs["P1"] >> p1;
  fs["P2"] >> p2;

  // cv::stereoRectify of the calibration.
  cv::Mat sm1, sm2, sa1, sa2;
  cv::initUndistortRectifyMap(kMain, dMain, r1, p1, kSize, CV_32FC2, sm1, sm2);
  cv::initUndistortRectifyMap(kAux, dAux, r2, p2, kSize, CV_32FC2, sa1, sa2);
  // cv::stereoRectifyUncalibrated of the fundamental matrix of every corner
  // pair, with the calibrated distortion (as OpenCV's stereo_calib sample).
  std::vector<cv::Point2f> allLeft;
  std::vector<cv::Point2f> allRight;
  for (const Pair& p : pairs) {
    std::vector<cv::Point2f> cl;
    std::vector<cv::Point2f> cr;
    if (Corners(p.left, &cl) && Corners(p.right, &cr)) {
      allLeft.insert(allLeft.end(), cl.begin(), cl.end());
      allRight.insert(allRight.end(), cr.begin(), cr.end());
    }
  }
  // In undistorted pixels, the space in which cv::initUndistortRectifyMap
  // applies the rectifying rotations.
  cv::undistortPoints(allLeft, allLeft, kMain, dMain, cv::noArray(), kMain);
  cv::undistortPoints(allRight, allRight, kAux, dAux, cv::noArray(), kAux);
  const cv::Mat f = cv::findFundamentalMat(allLeft, allRight, cv::FM_8POINT, 0, 0);
  cv::Mat h1, h2;
  ASSERT_TRUE(cv::stereoRectifyUncalibrated(allLeft, allRight, f, kSize, h1, h2, 3));
  const cv::Mat ur1 = kMain.inv() * h1 * kMain;
  const cv::Mat ur2 = kAux.inv() * h2 * kAux;
  cv::Mat um1, um2, ua1, ua2;
  cv::initUndistortRectifyMap(kMain, dMain, ur1, kMain, kSize, CV_32FC2, um1, um2);
  cv::initUndistortRectifyMap(kAux, dAux, ur2, kAux, kSize, CV_32FC2, ua1, ua2);

  Rows stereo;
  Rows uncal;
  for (const Pair& p : pairs) {
    PairRows(p.left, p.right, sm1, sa1, &stereo);
    PairRows(p.left, p.right, um1, ua1, &uncal);
  }

  zq::RectifyConfig calibrated;
  zq::RectifyConfig perturbed;
  ASSERT_TRUE(LoadRecord("chess_cali.bin", &calibrated));
  ASSERT_TRUE(LoadRecord("chess_cali_rot05.bin", &perturbed));
  int failures[7] = {};
  // The calibration as it stands (correction off).
  const Rows asCalibrated = Ours(calibrated, false, 0, Points::kFeatureStep, pairs, &failures[0]);
  const Rows asPerturbed = Ours(perturbed, false, 0, Points::kFeatureStep, pairs, &failures[1]);
  // The refinement of the perturbed calibration on exact correspondences.
  const Rows onCorners = Ours(perturbed, false, 2, Points::kCorners, pairs, &failures[2]);
  // The whole run: the refinement on the matched points of the feature step.
  const Rows calExact = Ours(calibrated, false, 2, Points::kFeatureStep, pairs, &failures[3]);
  const Rows calPerturbed = Ours(perturbed, false, 2, Points::kFeatureStep, pairs, &failures[4]);
  const Rows uncalExact = Ours(calibrated, true, 2, Points::kFeatureStep, pairs, &failures[5]);
  const Rows uncalPerturbed = Ours(perturbed, true, 2, Points::kFeatureStep, pairs, &failures[6]);

  auto line = [](const char* what, const Rows& r, int failed) {
    std::printf("[figures]   %-58s mean %.3f max %.3f px over %d pairs (%d runs failed)\n", what,
                r.mean(), r.max, r.pairs, failed);
  };
  std::printf("[figures] chessboard corner |dy| after rectification, 640x480:\n");
  line("cv::stereoRectify (calibration)", stereo, 0);
  line("cv::stereoRectifyUncalibrated (F of all corners)", uncal, 0);
  line("ours, calibration as it stands", asCalibrated, failures[0]);
  line("ours, perturbed 0.5 deg, as it stands", asPerturbed, failures[1]);
  line("ours, perturbed, refined on the corner pairs", onCorners, failures[2]);
  line("ours calibrated, refined on matched points", calExact, failures[3]);
  line("ours calibrated, perturbed, refined on matched points", calPerturbed, failures[4]);
  line("ours uncalibrated (self-calibration)", uncalExact, failures[5]);
  line("ours uncalibrated, perturbed", uncalPerturbed, failures[6]);

  ASSERT_EQ(stereo.pairs, 13);
  // The calibration taken as it stands rectifies as cv::stereoRectify does
  // (on the pairs whose feature step keeps enough points).
  EXPECT_GE(asCalibrated.pairs, 11);
  EXPECT_LE(asCalibrated.mean(), stereo.mean() + 0.06);
  // The perturbation is seen, and the refinement removes it on exact
  // correspondences: at or below cv::stereoRectify's rows with the exact
  // calibration.
  EXPECT_GT(asPerturbed.mean(), 1.0);
  EXPECT_EQ(onCorners.pairs, 13);
  EXPECT_LE(onCorners.mean(), stereo.mean() + 0.02);
}

}  // namespace
