// The remap tables of a run on the camera pair calibrated from the opencv-doc
// chessboard pairs (tests/data/stereo_calib_opencv_sample.yml, with
// cv::stereoRectify's R1 R2 P1 P2): the rectified views of every pair put the
// chessboard corners on common rows, next to the maps of cv::stereoRectify
// (cv::initUndistortRectifyMap) on the same pictures.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rectification/rectify_jacobian_manager.h"

namespace {

const cv::Size kBoard(9, 6);

struct Fixture {
  cv::Size size;
  cv::Mat kMain, dMain, kAux, dAux, r, t, r1, r2, p1, p2;
  double rms = 0.0;
};

bool Load(Fixture* f) {
  cv::FileStorage fs(std::string(ZQ_TEST_DATA_DIR) + "/stereo_calib_opencv_sample.yml",
                     cv::FileStorage::READ);
  if (!fs.isOpened()) return false;
  f->size = cv::Size(static_cast<int>(fs["image_width"]), static_cast<int>(fs["image_height"]));
  fs["K_main"] >> f->kMain;
  fs["D_main"] >> f->dMain;
  fs["K_aux"] >> f->kAux;
  fs["D_aux"] >> f->dAux;
  fs["R"] >> f->r;
  fs["T"] >> f->t;
  fs["R1"] >> f->r1;
  fs["R2"] >> f->r2;
  fs["P1"] >> f->p1;
  fs["P2"] >> f->p2;
  f->rms = static_cast<double>(fs["rms"]);
  return !f->kMain.empty() && !f->p2.empty();
}

cv::Mat Float(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_32F);
  return out;
}

// The calibration as the pipeline would hold it (external data, so the
// calibrated camera matrices are used), on a 640 x 480 module whose nominal
// focal length is the calibration's and whose baseline is the calibrated one
// in the main camera's frame (R^T T), the direction the in-plane turn levels.
zq::RectifyConfig Config(const Fixture& f) {
  zq::RectifyConfig config;
  zq::ModuleParams& m = config.module_params_;
  m.MODULE_NAME = "CHESS";
  m.CCD_MAIN = 0.001f;
  m.CCD_AUX = 0.001f;
  m.FOCUS_MAIN = static_cast<float>(f.kMain.at<double>(0, 0) * 0.001);
  m.FOCUS_AUX = static_cast<float>(f.kAux.at<double>(0, 0) * 0.001);
  m.IMG_WID_MAIN = m.IMG_WID_AUX = f.size.width;
  m.IMG_HEI_MAIN = m.IMG_HEI_AUX = f.size.height;
  const cv::Mat b = f.r.t() * f.t;
  m.BASELINE_X = static_cast<float>(b.at<double>(0));
  m.BASELINE_Y = static_cast<float>(b.at<double>(1));
  CCaliParams& c = config.cali_params_;
  c.k_main = Float(f.kMain);
  c.d_main = Float(f.dMain);
  c.k_aux = Float(f.kAux);
  c.d_aux = Float(f.dAux);
  c.r_main_aux = Float(f.r);
  c.t_main_aux = Float(f.t);
  c.quality[CCaliParams::kQualityProjErr] = static_cast<float>(f.rms);
  c.module_params = m;
  return config;
}

zq::RectifyRunParams RunParams(const Fixture& f, int epipolarFlag) {
  zq::RectifyRunParams p;
  zq::RatioParams& r = p.ratio_params_;
  r.RECT_CROP_FLAG = 0;
  r.CROP_IMG_WID_MAIN = r.CROP_IMG_WID_AUX = f.size.width;
  r.CROP_IMG_HEI_MAIN = r.CROP_IMG_HEI_AUX = f.size.height;
  r.RECT_IMG_WID = f.size.width;
  r.RECT_IMG_HEI = f.size.height;
  r.RECT_IMG_WID_RATIO = r.RECT_IMG_HEI_RATIO = 1.0f;
  zq::RectifyParams& s = p.rectify_params_;
  s.VERSION_NAME = "chess";
  s.RECT_RECTIFY_MODE = 0;
  s.RECT_UNDISTORTED_MODE = 0;
  s.RECT_CALIB_DATA_MODE = 1;
  s.epipolar_flag = epipolarFlag;
  // The calibration as it stands: no online correction.
  s.RECT_CORRECTION_MODE = 0;
  return p;
}

bool Corners(const cv::Mat& gray, std::vector<cv::Point2f>* corners) {
  if (!cv::findChessboardCorners(gray, kBoard, *corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(gray, *corners, cv::Size(11, 11), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
  return true;
}

struct Rows {
  double sum = 0.0;
  double max = 0.0;
  int corners = 0;
  int pairs = 0;
  double mean() const { return corners > 0 ? sum / corners : 0.0; }
};

// |dy| of the corners of one pair rectified with the two position maps.
bool AddPair(const cv::Mat& left, const cv::Mat& right, const cv::Mat& mapMain,
             const cv::Mat& mapAux, Rows* rows) {
  cv::Mat l, r;
  cv::remap(left, l, mapMain, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::remap(right, r, mapAux, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  std::vector<cv::Point2f> cl, cr;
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

TEST(ChessboardRows, CalibratedMapsPutTheCornersOnCommonRows) {
  Fixture f;
  ASSERT_TRUE(Load(&f));
  const std::string dir = ZQ_OPENCV_SAMPLES_DIR;
  if (cv::imread(dir + "/left01.jpg", cv::IMREAD_GRAYSCALE).empty()) {
    GTEST_SKIP() << "opencv-doc samples missing";
  }
  cv::Mat cvMain1, cvMain2, cvAux1, cvAux2;
  cv::initUndistortRectifyMap(f.kMain, f.dMain, f.r1, f.p1, f.size, CV_32FC2, cvMain1, cvMain2);
  cv::initUndistortRectifyMap(f.kAux, f.dAux, f.r2, f.p2, f.size, CV_32FC2, cvAux1, cvAux2);

  const zq::RectifyConfig config = Config(f);
  // The run's views: the first pair (the tables depend on the calibration
  // only, the correction being off).
  zq::RectifyInputImages views;
  views.main_ = cv::imread(dir + "/left01.jpg", cv::IMREAD_GRAYSCALE);
  views.aux_ = cv::imread(dir + "/right01.jpg", cv::IMREAD_GRAYSCALE);
  Rows ours[2];
  Rows reference;
  Rows raw;
  for (int flag = 0; flag < 2; ++flag) {
    zq::RectifyJacobianManager manager;
    ASSERT_EQ(manager.init(&config), 0);
    const zq::RectifyRunParams params = RunParams(f, flag);
    zq::RectifyOutputParams out;
    ASSERT_EQ(manager.run(&views, &params, &out), 0);
    const cv::Mat& mapMain = out.map_table_.map_main_;
    const cv::Mat& mapAux = out.map_table_.map_aux_;
    ASSERT_EQ(mapMain.size(), f.size);
    for (int k = 1; k <= 14; ++k) {
      char name[32];
      std::snprintf(name, sizeof(name), "%02d.jpg", k);
      const cv::Mat left = cv::imread(dir + "/left" + name, cv::IMREAD_GRAYSCALE);
      const cv::Mat right = cv::imread(dir + "/right" + name, cv::IMREAD_GRAYSCALE);
      if (left.empty() || right.empty()) continue;
      Rows mine;
      Rows theirs;
      // A pair counts when both methods find both boards.
      if (!AddPair(left, right, mapMain, mapAux, &mine) ||
          !AddPair(left, right, cvMain1, cvAux1, &theirs)) {
        continue;
      }
      ours[flag].sum += mine.sum;
      ours[flag].max = std::max(ours[flag].max, mine.max);
      ours[flag].corners += mine.corners;
      ++ours[flag].pairs;
      if (flag == 0) {
        reference.sum += theirs.sum;
        reference.max = std::max(reference.max, theirs.max);
        reference.corners += theirs.corners;
        ++reference.pairs;
        std::vector<cv::Point2f> cl, cr;
        if (Corners(left, &cl) && Corners(right, &cr)) {
          for (size_t i = 0; i < cl.size(); ++i) {
            const double dy = std::fabs(cl[i].y - cr[i].y);
            raw.sum += dy;
            raw.max = std::max(raw.max, dy);
            ++raw.corners;
          }
          ++raw.pairs;
        }
      }
    }
  }
  std::printf(
      "[figures] chessboard |dy| over %d pairs (%d corners): unrectified mean %.3f max "
      "%.3f; cv::stereoRectify mean %.3f max %.3f; ours, epipolar flag 1 (%d pairs): mean "
      "%.3f max %.3f; epipolar flag 0 (%d pairs): mean %.3f max %.3f\n",
      reference.pairs, reference.corners, raw.mean(), raw.max, reference.mean(), reference.max,
      ours[1].pairs, ours[1].mean(), ours[1].max, ours[0].pairs, ours[0].mean(), ours[0].max);
  ASSERT_GE(reference.pairs, 12);
  EXPECT_EQ(ours[0].pairs, reference.pairs);
  EXPECT_GE(ours[1].pairs, reference.pairs - 1);
  // Epipolar flag 0 levels the baseline in the image plane: the calibrated
  // tables come within a tenth of a pixel of OpenCV's rectification.
  EXPECT_LT(ours[0].mean(), reference.mean() + 0.1);
  EXPECT_LT(ours[0].max, reference.max + 1.0);
  // Flag 1 leaves the slope of the baseline (0.0085) to the refinement:
  // rows within about a pixel, far below the unrectified views.
  EXPECT_LT(ours[1].mean(), 1.5);
  EXPECT_LT(ours[1].mean(), raw.mean() / 8);
}

}  // namespace
