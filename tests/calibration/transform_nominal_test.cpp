// Calibrations without measured data: the nominal calibration of a module
// record, the golden calibration with its after-sales and ultra-wide
// variants.
#include <gtest/gtest.h>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/golden_params.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::SameMat;

// The coefficients of a camera all differ, mostly by a factor of about ten, so one stored in the
// wrong place cannot pass unnoticed. Main and aux values differ too, which would expose a mix-up
// of the cameras.
zq::GoldenParams Golden() {
  zq::GoldenParams g;
  g.GOLDEN_MAIN_FX = 3100.f;
  g.GOLDEN_MAIN_FY = 3105.f;
  g.GOLDEN_MAIN_U = 2010.f;
  g.GOLDEN_MAIN_V = 1490.f;
  g.GOLDEN_MAIN_K1 = -0.1f;
  g.GOLDEN_MAIN_K2 = 0.02f;
  g.GOLDEN_MAIN_K3 = 0.003f;
  g.GOLDEN_MAIN_K4 = 0.0004f;
  g.GOLDEN_MAIN_K5 = 0.00005f;
  g.GOLDEN_MAIN_K6 = 0.000006f;
  g.GOLDEN_MAIN_P1 = 0.0007f;
  g.GOLDEN_MAIN_P2 = -0.0008f;
  g.GOLDEN_AUX_FX = 1300.f;
  g.GOLDEN_AUX_FY = 1302.f;
  g.GOLDEN_AUX_U = 805.f;
  g.GOLDEN_AUX_V = 601.f;
  g.GOLDEN_AUX_K1 = 0.05f;
  g.GOLDEN_AUX_K2 = -0.01f;
  g.GOLDEN_AUX_K3 = 0.002f;
  g.GOLDEN_AUX_K4 = 0.0003f;
  g.GOLDEN_AUX_K5 = 0.00004f;
  g.GOLDEN_AUX_K6 = 0.000005f;
  g.GOLDEN_AUX_P1 = -0.0006f;
  g.GOLDEN_AUX_P2 = 0.0009f;
  return g;
}

// The expected order is OpenCV's: k1, k2, p1, p2, k3 to k6. The tangential terms sit at indices 2
// and 3, between the second and third radial ones.
cv::Mat GoldenMainD() {
  return (cv::Mat_<float>(1, 8) << -0.1f, 0.02f, 0.0007f, -0.0008f, 0.003f, 0.0004f, 0.00005f,
          0.000006f);
}
cv::Mat GoldenAuxD() {
  return (cv::Mat_<float>(1, 8) << 0.05f, -0.01f, -0.0006f, 0.0009f, 0.002f, 0.0003f, 0.00004f,
          0.000005f);
}

// ---- Nominal -----------------------------------------------------------------------

TEST(TransformNominal, DefaultModuleGivesTheHundredPixelCamera) {
  // Nothing is set, so the expected numbers rest on the defaults of ModuleParams. Changing those
  // defaults changes this test.
  const zq::ModuleParams module;
  CCaliParams cali;
  ASSERT_TRUE(Transform::CvtModuleToCCaliParams(&module, &cali));
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 100.f, 0.f, 0.f, 0.f, 100.f, 0.f, 0.f, 0.f, 1.f);
  EXPECT_TRUE(SameMat("k_main", cali.k_main, k, 1e-3));
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux, k, 1e-3));
  EXPECT_TRUE(SameMat("d_main", cali.d_main, cv::Mat::zeros(1, 8, CV_32F), 0));
  EXPECT_TRUE(SameMat("d_aux", cali.d_aux, cv::Mat::zeros(1, 8, CV_32F), 0));
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, cv::Mat::eye(3, 3, CV_32F), 0));
  // The translation comes from the module's baseline, here the default of 10 along x.
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, (cv::Mat_<float>(3, 1) << 10.f, 0.f, 0.f), 0));
  EXPECT_FLOAT_EQ(cali.quality[2], 0.1f);
  EXPECT_FLOAT_EQ(cali.quality[3], 0.1f);
  EXPECT_STREQ(cali.version_tag, "0x000000");
}

TEST(TransformNominal, ModuleValuesAndUntouchedFields) {
  // A filled record rather than an empty one, so the second half of the test can tell kept fields
  // from written ones.
  CCaliParams cali = zqtest::DistinctCaliParams(2);
  const CCaliParams before = zqtest::Snapshot(cali);
  zq::ModuleParams module;
  module.MODULE_SUPPLIER_ID = 7;
  module.MODULE_NAME = "MOD_N";
  module.FOCUS_MAIN = 3.5f;
  module.CCD_MAIN = 0.00112f;
  module.IMG_WID_MAIN = 401;
  module.IMG_HEI_MAIN = 301;
  module.FOCUS_AUX = 2.0f;
  module.CCD_AUX = 0.00125f;
  module.IMG_WID_AUX = 1600;
  module.IMG_HEI_AUX = 1200;
  module.BASELINE_X = -11.f;
  module.BASELINE_Y = 0.5f;
  module.BASELINE_Z = -0.25f;
  ASSERT_TRUE(Transform::CvtModuleToCCaliParams(&module, &cali));
  // The focal length in pixels is the focus divided by the pixel size: 3.5 / 0.00112 = 3125 for
  // main, and 2.0 / 0.00125 = 1600 for aux.
  const float f = 3.5f / 0.00112f;
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 0), f);
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(1, 1), f);
  // The principal point is half the image size computed in floating point: 401 / 2 gives 200.5,
  // where integer division would give 200.
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 2), 200.5f);  // odd sizes: half pixels
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(1, 2), 150.5f);
  EXPECT_FLOAT_EQ(cali.k_aux.at<float>(0, 0), 1600.f);
  EXPECT_FLOAT_EQ(cali.k_aux.at<float>(1, 2), 600.f);
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, (cv::Mat_<float>(3, 1) << -11.f, 0.5f, -0.25f), 0));
  // The whole module block is taken over, including the supplier id 7; the RAXO conversion, in
  // contrast, writes 255 there.
  EXPECT_TRUE(zqtest::SameModule(cali.module_params, module));
  EXPECT_EQ(cali.control_params.after_sales, 0);
  // Kept: rotation, board block, the rest of control and quality, checksum.
  EXPECT_EQ(cali.rotation, before.rotation);
  EXPECT_EQ(0, std::memcmp(&cali.board_params, &before.board_params, sizeof(cali.board_params)));
  EXPECT_EQ(cali.control_params.ROTATION_FLAG, before.control_params.ROTATION_FLAG);
  EXPECT_EQ(cali.checksum, before.checksum);
  for (int i = 0; i < CCaliParams::kQualityCount; ++i) {
    // Indices 2 and 3 are the two quality values the nominal conversion sets itself, to 0.1 as the
    // test above checks.
    if (i == 2 || i == 3) continue;
    EXPECT_EQ(cali.quality[i], before.quality[i]) << i;
  }
  // The old matrices were replaced, not written through.
  EXPECT_TRUE(SameMat("old k_main", before.k_main, zqtest::DistinctCaliParams(2).k_main, 0));
}

// ---- Golden ------------------------------------------------------------------------

TEST(TransformGolden, GoldenValuesIntoTheRecord) {
  zq::ModuleParams module;
  module.BASELINE_X = -12.f;
  module.BASELINE_Y = 0.75f;
  module.MODULE_NAME = "GOLD";
  const zq::GoldenParams golden = Golden();
  CCaliParams cali;
  // Set before the call: the golden conversion writes the focal lengths and the principal point
  // into the existing matrix, so 0.5 at row 0, column 1 has to come through.
  cali.k_main.at<float>(0, 1) = 0.5f;  // a skew is kept
  // The tag is kept as well, whereas the nominal conversion leaves 0x000000 in a fresh record.
  std::memcpy(cali.version_tag, "1x201911", 9);
  ASSERT_TRUE(Transform::CvtGoldenToCCaliParams(&module, &golden, &cali));
  const cv::Mat kMain =
      (cv::Mat_<float>(3, 3) << 3100.f, 0.5f, 2010.f, 0.f, 3105.f, 1490.f, 0.f, 0.f, 1.f);
  const cv::Mat kAux =
      (cv::Mat_<float>(3, 3) << 1300.f, 0.f, 805.f, 0.f, 1302.f, 601.f, 0.f, 0.f, 1.f);
  EXPECT_TRUE(SameMat("k_main", cali.k_main, kMain, 0));
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux, kAux, 0));
  EXPECT_TRUE(SameMat("d_main", cali.d_main, GoldenMainD(), 0));
  EXPECT_TRUE(SameMat("d_aux", cali.d_aux, GoldenAuxD(), 0));
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, cv::Mat::eye(3, 3, CV_32F), 0));
  // Rotation and translation are not golden values: the rotation is the identity and the
  // translation is the module's baseline, with z left at its default.
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, (cv::Mat_<float>(3, 1) << -12.f, 0.75f, 0.f), 0));
  EXPECT_EQ(cali.module_params.MODULE_NAME, "GOLD");
  // The record did not ask for this mode; the conversion itself marks it as after-sales 1.
  EXPECT_EQ(cali.control_params.after_sales, 1);
  EXPECT_FLOAT_EQ(cali.quality[2], 0.1f);
  EXPECT_STREQ(cali.version_tag, "1x201911");
}

TEST(TransformGolden, AfterSaleVariants) {
  const zq::ModuleParams module;
  const zq::GoldenParams golden = Golden();
  // The mode is read from the record. 0 is refused, 1 replaces the camera matrices and the
  // distortion, and 2 replaces the distortion but keeps the camera matrices. Both accepted modes
  // set the rotation to the identity.
  struct Case {
    int afterSales;
    bool want;
    bool camerasReplaced;
  } cases[] = {{0, false, false}, {1, true, true}, {2, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterSales);
    CCaliParams cali = zqtest::DistinctCaliParams(1);
    cali.control_params.after_sales = c.afterSales;
    const CCaliParams before = zqtest::Snapshot(cali);
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(Transform::CvtGoldenToCCaliParamsAfterSale(&module, &golden, &cali), c.want);
    if (!c.want) {
      // This refusal is expected at level 3, while the null output messages in the next test are
      // counted at level 6.
      EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] This is not after sale mode!\n", 3));
      EXPECT_TRUE(zqtest::SameRecord(cali, before));
      continue;
    }
    EXPECT_TRUE(SameMat("d_main", cali.d_main, GoldenMainD(), 0));
    EXPECT_TRUE(SameMat("d_aux", cali.d_aux, GoldenAuxD(), 0));
    // Tests both directions at once: with mode 1 the entry must equal the golden 3100, with mode 2
    // it must not.
    EXPECT_EQ(cali.k_main.at<float>(0, 0) == 3100.f, c.camerasReplaced);
    EXPECT_EQ(cali.k_aux.at<float>(1, 2) == 601.f, c.camerasReplaced);
    EXPECT_TRUE(SameMat("r", cali.r_main_aux, cv::Mat::eye(3, 3, CV_32F), 0));
    // The mode stays as it was, so a record in mode 2 is not turned into mode 1, as the plain
    // golden conversion would do.
    EXPECT_EQ(cali.control_params.after_sales, c.afterSales);
    EXPECT_EQ(0, std::memcmp(cali.version_tag, before.version_tag, 9));
  }
}

TEST(TransformGolden, NullOutputsAreRefused) {
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  const zq::ModuleParams module;
  const zq::GoldenParams golden = Golden();
  EXPECT_FALSE(Transform::CvtModuleToCCaliParams(&module, nullptr));
  EXPECT_FALSE(Transform::CvtGoldenToCCaliParams(&module, &golden, nullptr));
  EXPECT_FALSE(Transform::CvtGoldenToCCaliParamsAfterSale(&module, &golden, nullptr));
  // One capture spans the three calls, so the count of 3 means that each refusal logs this message
  // and none logs it twice.
  EXPECT_EQ(logs.Count("] output data is nullptr!\n", 6), 3u);
}

TEST(TransformGolden, UltraWideModel) {
  const zq::GoldenParams golden = Golden();
  // The caller supplies K and D already allocated, and their shape decides: K must be a 3 x 3
  // float matrix, while D may be a row or a column of eight. The last row has correct shapes and
  // fails on its focal length of 0.1 alone.
  struct Case {
    const char* name;
    cv::Mat k;
    cv::Mat d;
    float fx;
    bool want;
    const char* tail;  // the refusal's message after the line number
  } cases[] = {
      {"1x8", cv::Mat::zeros(3, 3, CV_32F), cv::Mat::zeros(1, 8, CV_32F), 3100.f, true, nullptr},
      {"8x1", cv::Mat::zeros(3, 3, CV_32F), cv::Mat::zeros(8, 1, CV_32F), 3100.f, true, nullptr},
      {"1x5", cv::Mat::zeros(3, 3, CV_32F), cv::Mat::zeros(1, 5, CV_32F), 3100.f, false,
       "] golden coff_ input size error.\n"},
      {"K 3x4", cv::Mat::zeros(3, 4, CV_32F), cv::Mat::zeros(1, 8, CV_32F), 3100.f, false,
       "] golden intrinsic input size error.\n"},
      {"K of doubles", cv::Mat::zeros(3, 3, CV_64F), cv::Mat::zeros(1, 8, CV_32F), 3100.f, false,
       "] golden intrinsic input size error.\n"},
      {"fx 0.1", cv::Mat::zeros(3, 3, CV_32F), cv::Mat::zeros(1, 8, CV_32F), 0.1f, false,
       "]there's no golden params for ultra undistort.\n"},
  };
  // Not const, because the conversion writes into the matrices held by the table.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    zq::GoldenParams g = golden;
    g.GOLDEN_MAIN_FX = c.fx;
    // A plain copy of a cv::Mat shares its buffer and would change along with c.k, so the
    // comparison after a refusal needs a clone.
    const cv::Mat kBefore = c.k.clone();
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(Transform::CvtGoldenToCCaliParamsUltra(&g, &c.k, &c.d), c.want);
    if (!c.want) {
      // Golden values that are absent are reported at level 3 without the ERROR mark; wrong shapes
      // are reported at level 6 with it. The message text tells the two apart.
      const bool debug = std::string(c.tail).find("no golden") != std::string::npos;
      EXPECT_TRUE(
          zqtest::HasLineMessage(logs, debug ? "[TF][" : "[TF][ERROR][", c.tail, debug ? 3 : 6));
      EXPECT_TRUE(SameMat("K untouched", c.k, kBefore, 0));
      continue;
    }
    const cv::Mat k =
        (cv::Mat_<float>(3, 3) << 3100.f, 0.f, 2010.f, 0.f, 3105.f, 1490.f, 0.f, 0.f, 1.f);
    EXPECT_TRUE(SameMat("K", c.k, k, 0));
    // Reshaping to one row lets the 1 x 8 and 8 x 1 cases share the same expected vector.
    EXPECT_TRUE(SameMat("D", c.d.reshape(1, 1), GoldenMainD(), 0));
  }
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  cv::Mat d = cv::Mat::zeros(1, 8, CV_32F);
  // D is valid here, so the null K alone causes the refusal.
  EXPECT_FALSE(Transform::CvtGoldenToCCaliParamsUltra(&golden, nullptr, &d));
  EXPECT_TRUE(
      zqtest::HasLineMessage(logs, "[TF][ERROR][", "] golden intrinsic or coff_ is empty.\n"));
}

}  // namespace
