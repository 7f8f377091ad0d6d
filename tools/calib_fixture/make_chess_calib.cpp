// Writes the cv::stereoCalibrate result of the opencv-doc chessboard pairs
// (tests/data/stereo_calib_opencv_sample.yml, made by make_calib_fixture) as
// the system's packed calibration record, once as calibrated and once with
// its rotation turned by a further 0.5 degree about the axis (1, 1, 1), the
// start a rectification has to refine online.
//
//   make_chess_calib <stereo_calib .yml> <output .bin> <perturbed output .bin>
//
// The module block describes a 640 x 480 pair of the calibrated focal length
// on 0.001 mm pixels, its baseline the calibrated one in the main camera's
// frame (R^T T, board squares taken as 25 mm). Run by hand; the tests and the
// rectify_pair examples read the committed results.
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"

namespace {

constexpr double kPerturbDegrees = 0.5;
// The records hold baselines in millimetres; the calibration's unit is one
// board square, taken as 25 mm (the board spans about 0.22 m at the
// disparities of the pictures).
constexpr double kSquareMm = 25.0;

cv::Mat Float(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_32F);
  return out;
}

bool Write(const CCaliParams& c, const char* path) {
  zq::OursCaliData record{};
  if (!zq::DualCamParams::PackCaliData(&c, &record)) {
    std::fprintf(stderr, "packing the calibration failed\n");
    return false;
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr ||
      std::fwrite(record.bytes, 1, sizeof(record.bytes), f) != sizeof(record.bytes)) {
    std::fprintf(stderr, "cannot write %s\n", path);
    if (f != nullptr) std::fclose(f);
    return false;
  }
  std::fclose(f);
  std::printf("wrote %s (%zu bytes)\n", path, sizeof(record.bytes));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <stereo_calib .yml> <output .bin> <perturbed .bin>\n", argv[0]);
    return 2;
  }
  cv::FileStorage fs(argv[1], cv::FileStorage::READ);
  if (!fs.isOpened()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const cv::Size size(static_cast<int>(fs["image_width"]), static_cast<int>(fs["image_height"]));
  cv::Mat kMain, dMain, kAux, dAux, r, t;
  fs["K_main"] >> kMain;
  fs["D_main"] >> dMain;
  fs["K_aux"] >> kAux;
  fs["D_aux"] >> dAux;
  fs["R"] >> r;
  fs["T"] >> t;
  t = t * kSquareMm;
  if (kMain.empty() || kAux.empty() || r.empty() || t.empty() || size.area() == 0) {
    std::fprintf(stderr, "incomplete calibration in %s\n", argv[1]);
    return 1;
  }

  CCaliParams c;
  c.k_main = Float(kMain);
  c.d_main = Float(dMain.reshape(1, 1));
  c.k_aux = Float(kAux);
  c.d_aux = Float(dAux.reshape(1, 1));
  c.r_main_aux = Float(r);
  c.t_main_aux = Float(t.reshape(1, 3));
  c.rotation = 0;
  c.quality[CCaliParams::kQualityFovRatio0] = 1.0f;
  c.quality[CCaliParams::kQualityFovRatio1] = 1.0f;
  c.quality[CCaliParams::kQualityProjErr] = static_cast<float>(static_cast<double>(fs["rms"]));
  zq::ModuleParams& m = c.module_params;
  m.MODULE_SUPPLIER_ID = 255;  // no built-in module document
  m.MODULE_NAME = "CHESS";
  m.CCD_MAIN = 0.001f;
  m.CCD_AUX = 0.001f;
  m.FOCUS_MAIN = static_cast<float>(kMain.at<double>(0, 0) * 0.001);
  m.FOCUS_AUX = static_cast<float>(kAux.at<double>(0, 0) * 0.001);
  m.IMG_WID_MAIN = m.IMG_WID_AUX = size.width;
  m.IMG_HEI_MAIN = m.IMG_HEI_AUX = size.height;
  const cv::Mat b = r.t() * t;
  m.BASELINE_X = static_cast<float>(b.at<double>(0));
  m.BASELINE_Y = static_cast<float>(b.at<double>(1));
  m.BASELINE_Z = static_cast<float>(b.at<double>(2));
  c.board_params.CALIB_IMG_WID = size.width;
  c.board_params.CALIB_IMG_HEI = size.height;
  if (!Write(c, argv[2])) return 1;

  // The same calibration with its rotation turned a little further.
  const double angle = kPerturbDegrees * CV_PI / 180.0;
  const cv::Vec3d axis = cv::normalize(cv::Vec3d(1.0, 1.0, 1.0));
  cv::Mat turn;
  cv::Rodrigues(axis * angle, turn);
  c.r_main_aux = Float(turn * r);
  return Write(c, argv[3]) ? 0 : 1;
}
