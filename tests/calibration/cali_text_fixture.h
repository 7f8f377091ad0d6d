// A calibration record with a distinct value in every field the calibration
// text carries, and the comparisons the text tests share.
#pragma once

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "calibration/cali_params.h"

namespace zqtest {

// Builds a calibration record by plain assignment and compares matrices by their largest element
// difference. The values fit together as those of a real module would: both principal points lie
// near the centre of their 4000 x 3000 and 1600 x 1200 images, and the crop sizes are 95 percent
// of the full ones (4000 gives 3800, 1200 gives 1140). Every call makes new matrices, so a test
// may change its record without affecting another's.
inline CCaliParams SampleCaliParams() {
  CCaliParams p;
  p.k_main = (cv::Mat_<float>(3, 3) << 3150.25f, 0.0f, 2001.5f, 0.0f, 3148.75f, 1499.125f, 0.0f,
              0.0f, 1.0f);
  p.k_aux =
      (cv::Mat_<float>(3, 3) << 1210.5f, 0.0f, 801.25f, 0.0f, 1209.0625f, 598.5f, 0.0f, 0.0f, 1.0f);
  p.d_main = (cv::Mat_<float>(1, 8) << 0.0123f, -0.0456f, 0.0007f, -0.0003f, 0.0321f, 0.0f, 0.0f,
              -0.0012f);
  p.d_aux = (cv::Mat_<float>(1, 8) << -0.0123f, 0.0456f, -0.0007f, 0.0003f, -0.0321f, 0.001f,
             0.002f, 0.003f);
  const cv::Mat rvec = (cv::Mat_<float>(3, 1) << 0.0021f, -0.0135f, 0.0042f);
  // Rodrigues yields a true rotation matrix, which nine typed numbers would match only roughly.
  cv::Rodrigues(rvec, p.r_main_aux);
  p.t_main_aux = (cv::Mat_<float>(3, 1) << -11.9f, 0.125f, -0.35f);
  for (int k = 0; k < CCaliParams::kQualityCount; ++k) p.quality[k] = 0.25f * k + 0.125f;
  // Replaces the loop's 0.25 * 2 + 0.125 = 0.625 for this index.
  p.quality[2] = 0.375f;
  p.rotation = 90;
  // Eight characters and the terminating zero.
  std::memcpy(p.version_tag, "1x201911", 9);
  p.checksum = 4321;

  zq::ModuleParams& m = p.module_params;
  m.MODULE_SUPPLIER_ID = 17;
  m.MODULE_NAME = "KV_MOD7";
  m.MODULE_DIRCTION = 1;
  m.FOCUS_MAIN = 3.56f;
  m.CCD_MAIN = 0.00112f;
  m.ORDER_MAIN = 4;
  m.SHARP_MAIN = 10.5f;
  m.IMG_WID_MAIN = 4000;
  m.IMG_HEI_MAIN = 3000;
  m.FOCUS_AUX = 2.2f;
  m.CCD_AUX = 0.00175f;
  m.ORDER_AUX = 5;
  m.SHARP_AUX = 9.25f;
  m.IMG_WID_AUX = 1600;
  m.IMG_HEI_AUX = 1200;
  m.BASELINE_X = 11.5f;
  m.BASELINE_Y = -0.25f;
  m.BASELINE_Z = 0.125f;

  zq::CalibBoardParams& b = p.board_params;
  b.BOARD_TYPE = 3;
  b.BOARD_LEN = 20.5f;
  b.BOARD_COL = 19;
  b.BOARD_ROW = 27;
  b.CALIB_DIST = 650.0f;
  b.CALIB_IMG_WID = 2000;
  b.CALIB_IMG_HEI = 1500;
  b.SPACE_A = 1.5f;
  b.SPACE_B = -2.25f;
  b.SPACE_C = 3.125f;

  zq::CalibControlParams& c = p.control_params;
  c.after_sales = 1;
  c.ROTATION_FLAG = 2;
  c.SPACE_D = 7;
  c.CALIB_IMG_SIZE_FLAG = 1;
  c.INPUT_CALIB_IMG_WID_MAIN = 4000;
  c.INPUT_CALIB_IMG_HEI_MAIN = 3000;
  c.INPUT_CALIB_IMG_WID_AUX = 1600;
  c.INPUT_CALIB_IMG_HEI_AUX = 1200;
  c.CALIB_CROP_FLAG = 1;
  c.CROP_IMG_WID_MAIN = 3800;
  c.CROP_IMG_HEI_MAIN = 2850;
  c.CROP_IMG_WID_AUX = 1520;
  c.CROP_IMG_HEI_AUX = 1140;
  c.OPTICAL_ANGLE = 2.5f;
  c.BLIND_AREAS = 0.09f;
  c.OC_SHIFT = 180.0f;
  c.PHONE_SLANT_ANGLE = 4.5f;
  c.PROJECT_RESID = 0.55f;
  c.DIST_RANGE = 65.0f;
  c.LINEAR_CONTROL = 0.35f;
  c.LINE_POLAR_CONTROL = 0.65f;
  c.reserved = 6.5f;
  c.BOARD_RATIO_CONTROL = 0.45f;
  return p;
}

// Every element of `got` within `tolerance` of `want` (both read as float).
inline void ExpectMatNear(const cv::Mat& got, const cv::Mat& want, double tolerance,
                          const char* what) {
  SCOPED_TRACE(what);
  // A failed ASSERT leaves only this helper; the calling test goes on. Shape is not compared, so a
  // 1 x 8 row matches an 8 x 1 column.
  ASSERT_EQ(got.total(), want.total());
  cv::Mat g, w;
  // The converted copies are continuous, which reshaping to one row requires; a view into a larger
  // matrix would throw.
  got.convertTo(g, CV_32F);
  want.convertTo(w, CV_32F);
  EXPECT_LE(cv::norm(g.reshape(1, 1), w.reshape(1, 1), cv::NORM_INF), tolerance);
}

}  // namespace zqtest
