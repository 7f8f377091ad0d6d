// Rotation of calibration records: the table of the four turns over every
// turned field, round trips, the refused rotations, and the crop-and-resize
// variant.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::SameMat;

// A record of a 4000 x 3000 main and 1600 x 1200 aux calibration with every
// size field distinct and a rotation with all three vector components.
CCaliParams Record() {
  CCaliParams c = zqtest::DistinctCaliParams(1);
  // The principal point lies one pixel off the image centre on each axis, so mirroring shows: 4000
  // - 2001 = 1999 and 3000 - 1499 = 1501. The skew of 0.5 is there to be dropped by the turn.
  c.k_main = (cv::Mat_<float>(3, 3) << 3000.f, 0.5f, 2001.f, 0.f, 3010.f, 1499.f, 0.f, 0.f, 1.f);
  c.k_aux = (cv::Mat_<float>(3, 3) << 1400.f, 0.f, 801.f, 0.f, 1402.f, 598.f, 0.f, 0.f, 1.f);
  const cv::Mat rvec = (cv::Mat_<float>(3, 1) << 0.01f, -0.02f, 0.03f);
  cv::Rodrigues(rvec, c.r_main_aux);
  c.t_main_aux = (cv::Mat_<float>(3, 1) << -12.f, 0.5f, 0.25f);
  zq::ModuleParams& m = c.module_params;
  m.IMG_WID_MAIN = 4000;
  m.IMG_HEI_MAIN = 3000;
  m.IMG_WID_AUX = 1600;
  m.IMG_HEI_AUX = 1200;
  // The baseline differs from the translation (-11.5 against -12), so a turn that filled one from
  // the other would be caught.
  m.BASELINE_X = -11.5f;
  m.BASELINE_Y = 0.75f;
  m.BASELINE_Z = 0.125f;
  c.board_params.CALIB_IMG_WID = 1201;
  c.board_params.CALIB_IMG_HEI = 1601;
  zq::CalibControlParams& k = c.control_params;
  k.INPUT_CALIB_IMG_WID_MAIN = 4001;
  k.INPUT_CALIB_IMG_HEI_MAIN = 3001;
  k.INPUT_CALIB_IMG_WID_AUX = 1602;
  k.INPUT_CALIB_IMG_HEI_AUX = 1202;
  k.CROP_IMG_WID_MAIN = 4003;
  k.CROP_IMG_HEI_MAIN = 3003;
  k.CROP_IMG_WID_AUX = 1604;
  k.CROP_IMG_HEI_AUX = 1204;
  // Nine bytes: the eight characters and the terminating zero.
  std::memcpy(c.version_tag, "0x201909", 9);
  c.checksum = 1234;
  return c;
}

// A turn about the optical axis merely swaps and negates the first two components of the rotation
// vector, so the tables can state the result directly, which a matrix would not allow as simply.
cv::Mat RotationVector(const cv::Mat& r) {
  cv::Mat v;
  cv::Rodrigues(r, v);
  return v;
}

// No image size is passed: the turn takes the widths and heights it mirrors against from the
// record itself.
bool ByModule(const CCaliParams& src, int rotation, CCaliParams* dst) {
  return Transform::RotateCCaliParamsByModule(&src, rotation, dst);
}

TEST(RotateRecord, TurnTable) {
  const CCaliParams src = Record();
  const float fx = 3000.f, fy = 3010.f, cx = 2001.f, cy = 1499.f, W = 4000.f, H = 3000.f;
  const float p1 = src.d_main.at<float>(2), p2 = src.d_main.at<float>(3);
  // The expected vector is recovered from the stored matrix instead of using the literals 0.01,
  // -0.02 and 0.03, so the rounding of that first conversion does not count as an error of the
  // turn.
  const cv::Mat v = RotationVector(src.r_main_aux);
  const float r1 = v.at<float>(0), r2 = v.at<float>(1), r3 = v.at<float>(2);
  const float tx = -12.f, ty = 0.5f, bx = -11.5f, by = 0.75f;
  // One row per accepted rotation. For 90 the main matrix becomes fx 3010, cx 1499, fy 3000, cy
  // 4000 - 2001 = 1999. Tangential terms, translation and baseline all follow the same pattern of
  // swaps and signs, and 360 gives the same result as 0.
  struct Case {
    int rotation;
    float k[4];  // fx cx fy cy
    float p[2];
    float r[3];
    float t[2];
    float b[2];
    bool swapped;
  } cases[] = {
      {0, {fx, cx, fy, cy}, {p1, p2}, {r1, r2, r3}, {tx, ty}, {bx, by}, false},
      {90, {fy, cy, fx, W - cx}, {-p2, p1}, {r2, -r1, r3}, {ty, -tx}, {by, -bx}, true},
      {180, {fx, W - cx, fy, H - cy}, {-p1, -p2}, {-r1, -r2, r3}, {-tx, -ty}, {-bx, -by}, false},
      {270, {fy, H - cy, fx, cx}, {p2, -p1}, {-r2, r1, r3}, {-ty, tx}, {-by, bx}, true},
      {360, {fx, cx, fy, cy}, {p1, p2}, {r1, r2, r3}, {tx, ty}, {bx, by}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    CCaliParams dst;
    // A marker set before the call, so that a write to this field by the turn would be noticed.
    dst.rotation = 77;
    ASSERT_TRUE(ByModule(src, c.rotation, &dst));
    const cv::Mat k =
        (cv::Mat_<float>(3, 3) << c.k[0], 0.f, c.k[1], 0.f, c.k[2], c.k[3], 0.f, 0.f, 1.f);
    EXPECT_TRUE(SameMat("k_main", dst.k_main, k, 1e-3));  // skew dropped
    EXPECT_FLOAT_EQ(dst.d_main.at<float>(2), c.p[0]);
    EXPECT_FLOAT_EQ(dst.d_main.at<float>(3), c.p[1]);
    // These are the radial coefficients, which a turn does not affect. Indices 2 and 3 hold the
    // tangential terms checked above.
    for (int i : {0, 1, 4, 5, 6, 7}) {
      EXPECT_EQ(dst.d_main.at<float>(i), src.d_main.at<float>(i)) << i;
    }
    EXPECT_TRUE(SameMat("rvec", RotationVector(dst.r_main_aux),
                        (cv::Mat_<float>(3, 1) << c.r[0], c.r[1], c.r[2]), 1e-6));
    EXPECT_EQ(dst.r_main_aux.rows, 3);
    EXPECT_EQ(dst.r_main_aux.cols, 3);
    EXPECT_TRUE(SameMat("t", dst.t_main_aux, (cv::Mat_<float>(3, 1) << c.t[0], c.t[1], 0.25f), 0));
    EXPECT_FLOAT_EQ(dst.module_params.BASELINE_X, c.b[0]);
    EXPECT_FLOAT_EQ(dst.module_params.BASELINE_Y, c.b[1]);
    EXPECT_FLOAT_EQ(dst.module_params.BASELINE_Z, 0.125f);
    const zq::ModuleParams& m = dst.module_params;
    const zq::CalibControlParams& k2 = dst.control_params;
    // Gives the expected width and height: in the given order for 0, 180 and 360, exchanged for 90
    // and 270.
    auto pair = [&](int a, int b) {
      return c.swapped ? std::make_pair(b, a) : std::make_pair(a, b);
    };
    // The size pairs have different numbers, so an exchange that mixed two fields, or skipped one,
    // fails on its own line.
    EXPECT_EQ(std::make_pair(m.IMG_WID_MAIN, m.IMG_HEI_MAIN), pair(4000, 3000));
    EXPECT_EQ(std::make_pair(m.IMG_WID_AUX, m.IMG_HEI_AUX), pair(1600, 1200));
    EXPECT_EQ(std::make_pair(dst.board_params.CALIB_IMG_WID, dst.board_params.CALIB_IMG_HEI),
              pair(1201, 1601));
    EXPECT_EQ(std::make_pair(k2.INPUT_CALIB_IMG_WID_MAIN, k2.INPUT_CALIB_IMG_HEI_MAIN),
              pair(4001, 3001));
    EXPECT_EQ(std::make_pair(k2.INPUT_CALIB_IMG_WID_AUX, k2.INPUT_CALIB_IMG_HEI_AUX),
              pair(1602, 1202));
    EXPECT_EQ(std::make_pair(k2.CROP_IMG_WID_MAIN, k2.CROP_IMG_HEI_MAIN), pair(4003, 3003));
    EXPECT_EQ(std::make_pair(k2.CROP_IMG_WID_AUX, k2.CROP_IMG_HEI_AUX), pair(1604, 1204));
    // Copied unchanged; the rotation field of dst is not written.
    EXPECT_EQ(dst.rotation, 77);
    EXPECT_EQ(m.MODULE_SUPPLIER_ID, src.module_params.MODULE_SUPPLIER_ID);
    EXPECT_EQ(m.MODULE_NAME, src.module_params.MODULE_NAME);
    EXPECT_EQ(m.FOCUS_AUX, src.module_params.FOCUS_AUX);
    EXPECT_EQ(dst.board_params.BOARD_COL, src.board_params.BOARD_COL);
    EXPECT_EQ(k2.after_sales, src.control_params.after_sales);
    EXPECT_EQ(k2.BOARD_RATIO_CONTROL, src.control_params.BOARD_RATIO_CONTROL);
    EXPECT_EQ(0, std::memcmp(dst.quality, src.quality, sizeof(dst.quality)));
    EXPECT_EQ(dst.checksum, 1234);
    EXPECT_STREQ(dst.version_tag, "0x201909");
  }
  // The aux camera follows its own size: 90 gives [fy 0 cy; 0 fx 1600 - cx].
  CCaliParams dst;
  // Here 1600 - 801 = 799. Mirroring against the main width would give 4000 - 801 = 3199.
  ASSERT_TRUE(ByModule(src, 90, &dst));
  EXPECT_TRUE(SameMat("k_aux", dst.k_aux,
                      (cv::Mat_<float>(3, 3) << 1402.f, 0.f, 598.f, 0.f, 1400.f, 799.f, 0, 0, 1),
                      1e-3));
}

TEST(RotateRecord, RoundTrips) {
  const CCaliParams start = Record();
  CCaliParams c = zqtest::Snapshot(start);
  c.k_main.at<float>(0, 1) = 0.f;  // the turn drops a skew: compare without
  const CCaliParams unskewed = zqtest::Snapshot(c);
  // Source and destination are the same record, so every input must be read before it is
  // overwritten. The principal point runs (2001, 1499), (1499, 1999), (1999, 1501), (1501, 2001)
  // and back to (2001, 1499).
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(ByModule(c, 90, &c));  // in place
  EXPECT_TRUE(zqtest::SameRecord(c, unskewed, 1e-3));

  // Fresh records keep their own rotation field: start from copies.
  CCaliParams there = zqtest::Snapshot(unskewed);
  CCaliParams back = zqtest::Snapshot(unskewed);
  ASSERT_TRUE(ByModule(unskewed, 90, &there));
  // 270 undoes 90: from (1499, 1999) in a 3000 x 4000 image it gives cx = 4000 - 1999 = 2001 and
  // cy = 1499. This needs the exchanged sizes that the first turn stored.
  ASSERT_TRUE(ByModule(there, 270, &back));
  EXPECT_TRUE(zqtest::SameRecord(back, unskewed, 1e-3));
  ASSERT_TRUE(ByModule(unskewed, 180, &there));
  ASSERT_TRUE(ByModule(there, 180, &back));
  EXPECT_TRUE(zqtest::SameRecord(back, unskewed, 1e-3));
}

TEST(RotateRecord, RotationsOtherThanQuarterTurnsAreRefused) {
  // Angles are not reduced to one full turn: -90 and 450 are refused although they equal 270 and
  // 90, and so is 720, although the turn table accepts 360.
  for (int rotation : {45, -90, -270, 450, 720, 1}) {
    SCOPED_TRACE(rotation);
    const CCaliParams src = Record();
    CCaliParams dst = zqtest::DistinctCaliParams(2);
    const CCaliParams before = zqtest::Snapshot(dst);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(ByModule(src, rotation, &dst));
    EXPECT_TRUE(zqtest::HasLineMessage(
        logs, "[TF][", "] rotation number is error:" + std::to_string(rotation) + "\n"));
    EXPECT_TRUE(zqtest::SameRecord(dst, before));
  }
}

// Unlike the record turn, this helper has no way to refuse: -90 exchanges the sides just as 90
// does, and 45 returns the size unchanged.
TEST(RotateRecord, RotateSize) {
  const cv::Size s(4000, 3000);
  EXPECT_EQ(Transform::RotateSize(&s, 90), cv::Size(3000, 4000));
  EXPECT_EQ(Transform::RotateSize(&s, 270), cv::Size(3000, 4000));
  EXPECT_EQ(Transform::RotateSize(&s, -90), cv::Size(3000, 4000));
  EXPECT_EQ(Transform::RotateSize(&s, 0), s);
  EXPECT_EQ(Transform::RotateSize(&s, 180), s);
  EXPECT_EQ(Transform::RotateSize(&s, 45), s);
}

TEST(RotateRecord, CropAndResize) {
  const CCaliParams src = Record();
  const cv::Size mainSize(4000, 3000);
  const cv::Size auxSize(1600, 1200);
  const cv::Size none(0, 0);
  // The steps are turn, crop, then scale. A crop moves the principal point by half the size
  // difference: (2250 - 3000) / 2 = -375, so cy 1499 becomes 1124. The scale is output over input:
  // 1000 / 4000 = 0.25 for main and 1000 / 1600 = 0.625 for aux, so the one output size scales the
  // two cameras differently.
  struct Case {
    const char* name;
    int rotation;
    cv::Size mainInput;
    cv::Size auxInput;
    cv::Size output;
    float main[4];  // fx cx fy cy of the result
    float aux[4];
  } cases[] = {
      {"input 4000 x 2250: cy - 375",
       0,
       {4000, 2250},
       none,
       none,
       {3000.f, 2001.f, 3010.f, 1124.f},
       {1400.f, 801.f, 1402.f, 598.f}},
      {"output 1000 x 750: a quarter",
       0,
       none,
       none,
       {1000, 750},
       {750.f, 500.25f, 752.5f, 374.75f},
       {875.f, 500.625f, 876.25f, 373.75f}},
      {"output of width 0 scales nothing",
       0,
       none,
       none,
       {0, 750},
       {3000.f, 2001.f, 3010.f, 1499.f},
       {1400.f, 801.f, 1402.f, 598.f}},
      {"an input of height 0 skips that camera only",
       0,
       {4000, 0},
       {1500, 1200},
       none,
       {3000.f, 2001.f, 3010.f, 1499.f},
       {1400.f, 751.f, 1402.f, 598.f}},
      // Turned by 90: the input 4000 x 2250 becomes 2250 x 4000 against the
      // turned 3000 x 4000: cx moves by -375.
      {"turned, then cropped",
       90,
       {4000, 2250},
       none,
       none,
       {3010.f, 1499.f - 375.f, 3000.f, 4000.f - 2001.f},
       {1402.f, 598.f, 1400.f, 799.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams dst;
    // The calibration sizes are passed in explicitly here, and they must be those before the turn,
    // as the 90 case shows.
    ASSERT_TRUE(Transform::RotateCropResizeCCaliParams(&src, &mainSize, &auxSize, c.rotation,
                                                       &c.mainInput, &c.auxInput, &c.output, &dst));
    // The outer cv::Mat turns the comma initialiser into a matrix that can be returned. The entry
    // order is fx, cx, fy, cy, as in the turn table.
    auto k = [](const float* e) {
      return cv::Mat((cv::Mat_<float>(3, 3) << e[0], 0.f, e[1], 0.f, e[2], e[3], 0.f, 0.f, 1.f));
    };
    EXPECT_TRUE(SameMat("k_main", dst.k_main, k(c.main), 1e-3));
    EXPECT_TRUE(SameMat("k_aux", dst.k_aux, k(c.aux), 1e-3));
    // The stored sizes are the turned calibration sizes.
    EXPECT_EQ(dst.module_params.IMG_WID_MAIN, c.rotation == 90 ? 3000 : 4000);
  }
}

TEST(RotateRecord, CropAndResizeRefusals) {
  const CCaliParams src = Record();
  const cv::Size mainSize(4000, 3000);
  const cv::Size auxSize(1600, 1200);
  const cv::Size narrow(0, 1200);
  // Rotation 360 is refused here although RotateCCaliParamsByModule accepts it, so the two
  // functions do not share one set of allowed angles.
  struct Case {
    const char* name;
    const cv::Size* main;
    int rotation;
    bool nullDst;
    std::string tail;
  } cases[] = {
      {"rotation 45", &mainSize, 45, false, "] rotation number is error:45\n"},
      {"rotation 360", &mainSize, 360, false, "] rotation number is error:360\n"},
      {"null dst", &mainSize, 0, true, "] output data is nullptr!\n"},
      {"main width 0", &narrow, 0, false, "] input original size is error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams dst = zqtest::DistinctCaliParams(3);
    const CCaliParams before = zqtest::Snapshot(dst);
    zqtest::ScopedLogCapture logs;
    // The three optional sizes are null in every row, and none of the expected messages is about
    // them.
    EXPECT_FALSE(Transform::RotateCropResizeCCaliParams(
        &src, c.main, &auxSize, c.rotation, nullptr, nullptr, nullptr, c.nullDst ? nullptr : &dst));
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    // The destination has to stay as it was after a refusal. In the null row its address is not
    // passed at all, so only the return value and the message are tested there.
    EXPECT_TRUE(zqtest::SameRecord(dst, before));
  }
}

}  // namespace
