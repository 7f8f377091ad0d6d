// make_demo_calib: writes the calibration of the demo's stereo pair as the
// system's packed calibration record (419 bytes).
//
//   make_demo_calib <output file>
//
// The pair is the opencv-doc sample aloeL.jpg / aloeR.jpg, a rectified pair
// of 1282 x 1110 pictures (focal length 3740 pixels, baseline 160 mm, the
// auxiliary camera to the right of the main one), cut by the demo to its
// centred 1280 x 960 region: principal point (640, 480), no distortion,
// identity rotation, translation (-160, 0, 0) mm from main to auxiliary
// camera. Run by hand; the demo reads the committed result.
#include <cstdio>

#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/ours_cali_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  constexpr float kFocal = 3740.0f;
  constexpr int kWidth = 1280;
  constexpr int kHeight = 960;
  constexpr float kBaseline = 160.0f;
  CCaliParams c;
  for (cv::Mat* k : {&c.k_main, &c.k_aux}) {
    k->at<float>(0, 0) = kFocal;
    k->at<float>(1, 1) = kFocal;
    k->at<float>(0, 2) = kWidth / 2.0f;
    k->at<float>(1, 2) = kHeight / 2.0f;
  }
  c.t_main_aux.at<float>(0) = -kBaseline;
  c.rotation = 0;
  c.quality[0] = 1.0f;  // equal fields of view
  c.quality[1] = 1.0f;
  c.quality[2] = 0.1f;  // projection residual, pixels
  zq::ModuleParams& m = c.module_params;
  m.MODULE_SUPPLIER_ID = 255;  // no built-in module document
  m.MODULE_NAME = "ALOE";
  m.FOCUS_MAIN = 3.74f;  // mm, with a pixel of 0.001 mm
  m.CCD_MAIN = 0.001f;
  m.FOCUS_AUX = 3.74f;
  m.CCD_AUX = 0.001f;
  m.IMG_WID_MAIN = kWidth;
  m.IMG_HEI_MAIN = kHeight;
  m.IMG_WID_AUX = kWidth;
  m.IMG_HEI_AUX = kHeight;
  m.BASELINE_X = kBaseline;
  c.board_params.CALIB_IMG_WID = kWidth;
  c.board_params.CALIB_IMG_HEI = kHeight;

  zq::OursCaliData record{};
  if (!zq::DualCamParams::PackCaliData(&c, &record)) {
    std::fprintf(stderr, "packing the calibration failed\n");
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(record.bytes, 1, sizeof(record.bytes), f) != sizeof(record.bytes)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  std::printf("wrote %s (%zu bytes)\n", argv[1], sizeof(record.bytes));
  return 0;
}
