// RAXO calibration format: a byte-built block converted for every module
// orientation, principal points moved to the module image sizes, truncated
// and corrupted copies refused with the record untouched.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/module_params.h"
#include "calibration/transform.h"
#include "format_fixtures.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::RaxoFixture;
using zqtest::SameMat;

// Builds the module that steers a conversion. The supplier id 3 differs from the 255 the
// conversion writes into the record, so a copied id would show. Fields not set here keep their
// defaults.
zq::ModuleParams Module(int direction, int mainW, int mainH, int auxW, int auxH) {
  zq::ModuleParams m;
  m.MODULE_SUPPLIER_ID = 3;
  m.MODULE_NAME = "RAXO_MOD";
  m.MODULE_DIRCTION = direction;
  m.IMG_WID_MAIN = mainW;
  m.IMG_HEI_MAIN = mainH;
  m.IMG_WID_AUX = auxW;
  m.IMG_HEI_AUX = auxH;
  m.BASELINE_X = -12.5f;
  return m;
}

// Passes the true byte count of the block. The refusal test calls the converter directly instead,
// because it has to combine null pointers with a chosen length.
bool Convert(const std::vector<uint8_t>& bytes, const zq::ModuleParams& module, CCaliParams* cali) {
  return Transform::CvtRaxoToCCaliParams(bytes.data(), static_cast<int>(bytes.size()), &module,
                                         cali);
}

cv::Mat Float(const double* v, int rows, int cols) {
  cv::Mat m;
  // The inner header wraps the caller's array without copying, and convertTo fills a fresh buffer,
  // so the result does not depend on the lifetime of v. The const_cast only satisfies the
  // constructor; the array is read, never written.
  cv::Mat(rows, cols, CV_64F, const_cast<double*>(v)).convertTo(m, CV_32F);
  return m;
}

TEST(RaxoFormat, UnturnedModuleKeepsTheStoredValues) {
  const RaxoFixture f;
  const zq::ModuleParams module = Module(0, 4000, 3000, 1600, 1200);
  // The record starts out filled, so the fields the conversion leaves alone can be checked against
  // their old values further down.
  CCaliParams cali = zqtest::DistinctCaliParams(1);
  const CCaliParams before = zqtest::Snapshot(cali);
  ASSERT_TRUE(Convert(f.Build(), module, &cali));
  // Tolerance 0 works because both sides narrow the same double to float once, with no arithmetic
  // in between.
  EXPECT_TRUE(SameMat("k_main", cali.k_main, Float(f.kMain, 3, 3), 0));
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux, Float(f.kAux, 3, 3), 0));
  EXPECT_TRUE(SameMat("d_main", cali.d_main, Float(f.dMain, 1, 8), 0));
  EXPECT_TRUE(SameMat("d_aux", cali.d_aux, Float(f.dAux, 1, 8), 0));
  // The rotation passes through its vector: equal up to rounding.
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, Float(f.r, 3, 3), 2e-4));
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, Float(f.t, 3, 1), 0));
  // The supplier id is replaced, 3 becoming 255, while the name and the baseline come over from
  // the module.
  EXPECT_EQ(cali.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(cali.module_params.MODULE_NAME, "RAXO_MOD");
  EXPECT_FLOAT_EQ(cali.module_params.BASELINE_X, -12.5f);
  EXPECT_EQ(cali.control_params.after_sales, 0);
  EXPECT_FLOAT_EQ(cali.quality[2], 0.1f);
  EXPECT_FLOAT_EQ(cali.quality[3], 0.1f);
  EXPECT_STREQ(cali.version_tag, "0x201909");
  // From here on the expected values come from the earlier record: rotation, checksum, board block
  // and quality[5] are not part of what this conversion writes.
  EXPECT_EQ(cali.rotation, before.rotation);
  EXPECT_EQ(cali.checksum, before.checksum);
  EXPECT_EQ(0, std::memcmp(&cali.board_params, &before.board_params, sizeof(cali.board_params)));
  EXPECT_EQ(cali.quality[5], before.quality[5]);
}

TEST(RaxoFormat, ModuleOrientations) {
  const RaxoFixture f;
  // Row-major 3 x 3 indices: 0 and 4 are the focal lengths, 2 and 5 the principal point. In the
  // distortion vector, 2 and 3 are the tangential terms in OpenCV's order.
  const double fx = f.kMain[0], fy = f.kMain[4], cx = f.kMain[2], cy = f.kMain[5];
  const double p1 = f.dMain[2], p2 = f.dMain[3];
  const double tx = f.t[0], ty = f.t[1];
  // Mirrored coordinates are taken against the 4000 x 3000 image. A quarter turn sends a pixel (x,
  // y) to (y, W - x), which is why direction 0 in portrait expects cx = cy and cy = W - cx.
  const double W = 4000, H = 3000;
  struct Case {
    const char* name;
    zq::ModuleParams module;
    double k[4];  // fx fy cx cy of the main camera
    double p[2];
    double t[2];
  } cases[] = {
      // Portrait module image: a quarter turn; the turned 3000 x 4000 image
      // is the module image, so no shift follows.
      {"direction 0, portrait",
       Module(0, 3000, 4000, 1200, 1600),
       {fy, fx, cy, W - cx},
       {-p2, p1},
       {ty, -tx}},
      {"direction 1, landscape",
       Module(1, 4000, 3000, 1600, 1200),
       {fx, fy, W - cx, H - cy},
       {-p1, -p2},
       {-tx, -ty}},
      {"direction 1, portrait",
       Module(1, 3000, 4000, 1200, 1600),
       {fy, fx, H - cy, cx},
       {p2, -p1},
       {-ty, tx}},
      // A larger module image: the principal points move by half the
      // difference (+16, +12).
      {"module 4032 x 3024",
       Module(0, 4032, 3024, 1616, 1212),
       {fx, fy, cx + 16, cy + 12},
       {p1, p2},
       {tx, ty}},
  };
  // Each case converts the same bytes, so differences in the results come from the module alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams cali;
    ASSERT_TRUE(Convert(f.Build(), c.module, &cali));
    const cv::Mat k = (cv::Mat_<float>(3, 3) << c.k[0], 0, c.k[2], 0, c.k[1], c.k[3], 0, 0, 1);
    EXPECT_TRUE(SameMat("k_main", cali.k_main, k, 1e-3));
    // The tangential terms turn with the image axes exactly as the x and y of the translation do:
    // (p1, p2) becomes (-p2, p1) where (tx, ty) becomes (ty, -tx).
    EXPECT_NEAR(cali.d_main.at<float>(2), c.p[0], 1e-7);
    EXPECT_NEAR(cali.d_main.at<float>(3), c.p[1], 1e-7);
    // Radial distortion depends only on the distance from the principal point, so a turn leaves
    // its coefficients as stored.
    EXPECT_FLOAT_EQ(cali.d_main.at<float>(0), static_cast<float>(f.dMain[0]));
    EXPECT_NEAR(cali.t_main_aux.at<float>(0), c.t[0], 1e-5);
    EXPECT_NEAR(cali.t_main_aux.at<float>(1), c.t[1], 1e-5);
    // The turn is about the optical axis, so the z component keeps its value in every case.
    EXPECT_NEAR(cali.t_main_aux.at<float>(2), f.t[2], 1e-6);
    EXPECT_EQ(cali.r_main_aux.rows, 3);
    EXPECT_EQ(cali.r_main_aux.cols, 3);
  }
  // The auxiliary camera follows its own sizes: 1616 x 1212 moves it by (8, 6).
  CCaliParams cali;
  // The shift is half the size difference: (1616 - 1600) / 2 = 8 and (1212 - 1200) / 2 = 6. Using
  // the main camera's sizes by mistake would give 16 and 12.
  ASSERT_TRUE(Convert(f.Build(), Module(0, 4032, 3024, 1616, 1212), &cali));
  EXPECT_NEAR(cali.k_aux.at<float>(0, 2), f.kAux[2] + 8, 1e-3);
  EXPECT_NEAR(cali.k_aux.at<float>(1, 2), f.kAux[5] + 6, 1e-3);
}

TEST(RaxoFormat, SkewIsDroppedAndOtherBytesIgnored) {
  RaxoFixture f;
  f.kMain[1] = 2.5;   // skew
  f.kMain[6] = 0.25;  // a last row other than 0 0 1
  CCaliParams reference;
  // The reference is built with the fixture's own fill value. The loop below then changes only the
  // fill, so equal records show that the filled bytes do not reach the result.
  ASSERT_TRUE(Convert(f.Build(), Module(0, 4000, 3000, 1600, 1200), &reference));
  EXPECT_EQ(reference.k_main.at<float>(0, 1), 0.f);
  EXPECT_EQ(reference.k_main.at<float>(2, 0), 0.f);
  EXPECT_EQ(reference.k_main.at<float>(2, 2), 1.f);
  for (uint8_t fill : {0x00, 0xFF}) {
    f.fill = fill;
    CCaliParams cali;
    ASSERT_TRUE(Convert(f.Build(), Module(0, 4000, 3000, 1600, 1200), &cali));
    EXPECT_TRUE(zqtest::SameRecord(cali, reference));
  }
}

TEST(RaxoFormat, TruncatedAndCorruptedCopiesAreRefused) {
  const RaxoFixture good;
  // Edits a copy, so the good block stays intact for the other cases. The lambdas passed in
  // capture nothing, which lets them convert to a plain function pointer.
  auto corrupt = [&](void (*edit)(RaxoFixture&)) {
    RaxoFixture f = good;
    edit(f);
    return f.Build();
  };
  std::vector<uint8_t> cut = good.Build();
  cut.pop_back();
  std::vector<uint8_t> longer = good.Build();
  longer.push_back(0);
  // The rows also fix the order of the checks: with 769 bytes and null data the length message is
  // the one expected, so the length is tested before the pointer. The value 1e300 is finite as a
  // double and fails only because a float cannot hold it.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool nullData;
    bool nullRecord;
    const char* tail;
  } cases[] = {
      {"767 bytes", cut, false, false, "] Data length != 768.\n"},
      {"769 bytes", longer, false, false, "] Data length != 768.\n"},
      {"769 bytes, null data", longer, true, false, "] Data length != 768.\n"},
      {"null data", good.Build(), true, false, "] RAXO calib data is nullptr!\n"},
      {"null record", good.Build(), false, true, "] RAXO output data is nullptr!\n"},
      {"NaN in the main matrix",
       corrupt([](RaxoFixture& f) { f.kMain[4] = std::numeric_limits<double>::quiet_NaN(); }),
       false, false, "] RAXO calib data ERROR!\n"},
      {"infinite rotation",
       corrupt([](RaxoFixture& f) { f.r[8] = std::numeric_limits<double>::infinity(); }), false,
       false, "] RAXO calib data ERROR!\n"},
      {"beyond the float range", corrupt([](RaxoFixture& f) { f.dAux[7] = 1e300; }), false, false,
       "] RAXO calib data ERROR!\n"},
      {"main height 0", corrupt([](RaxoFixture& f) { f.sizes[1] = 0; }), false, false,
       "] RAXO calib data ERROR!\n"},
      {"negative aux width", corrupt([](RaxoFixture& f) { f.sizes[2] = -1600; }), false, false,
       "] RAXO calib data ERROR!\n"},
  };
  // This module would turn the calibration, so a refusal that came after part of the work was
  // stored would show up as a changed record.
  const zq::ModuleParams module = Module(1, 3000, 4000, 1200, 1600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams cali = zqtest::DistinctCaliParams(1);
    const CCaliParams before = zqtest::Snapshot(cali);
    zqtest::ScopedLogCapture logs;
    // The length is passed on even when the data pointer is null, so a block of the right length
    // is refused for its pointer alone.
    EXPECT_FALSE(Transform::CvtRaxoToCCaliParams(c.nullData ? nullptr : c.bytes.data(),
                                                 static_cast<int>(c.bytes.size()), &module,
                                                 c.nullRecord ? nullptr : &cali));
    // The message is matched by its start and its tail, which leaves the line number between them
    // free to change.
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    EXPECT_TRUE(zqtest::SameRecord(cali, before));
  }
  // Extreme but finite sizes stay defined (no overflow in the shifts).
  RaxoFixture extreme = good;
  // With a stored width of 2147483647 and a module width of -2147483648 the difference is
  // -4294967295, outside the range of a 32-bit int. The shift therefore has to be computed in a
  // wider type.
  extreme.sizes[0] = 2147483647;
  extreme.sizes[1] = 2147483647;
  zq::ModuleParams small = Module(0, 3000, 4000, 1200, 1600);
  // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
  // spelled as one negated int literal.
  small.IMG_WID_MAIN = -2147483647 - 1;
  CCaliParams cali;
  ASSERT_TRUE(Convert(extreme.Build(), small, &cali));
  // checkRange fails on NaN and infinity, so this asks only for finite entries, not for particular
  // values.
  EXPECT_TRUE(cv::checkRange(cali.k_main));
}

}  // namespace
