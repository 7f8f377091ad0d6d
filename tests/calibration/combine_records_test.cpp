// Combination of calibration records on synthetic three-camera rigs: every
// combine type gives the calibration of the rig's new pair, the baselines
// combine by their rule, turned inputs combine like inputs turned first, and
// the refusals leave the output alone.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::SameMat;

// One camera of a rig: pose in the rig (X_cam = R (X - C)), camera matrix,
// distortion and module block values, all distinct per camera.
struct Camera {
  // Pose and centre are kept in double, so the expected rotation and translation are rounded to
  // float once, at the end of Pair.
  cv::Mat r;  // 3x3 CV_64F
  cv::Mat c;  // 3x1 CV_64F
  cv::Mat k;  // 3x3 CV_32F
  cv::Mat d;  // 1x8 CV_32F
  float focus;
  int width;
  int height;
};

// Derives a camera from its index: 0 has focal length 1000 and 4000x3000 pixels, 1 has 1700 and
// 3200x2400, 2 has 2400 and 2400x1800. These three are landscape, which the rotation tests depend
// on. Even camera 0 is turned and off the origin, so a swapped or transposed pose cannot pass
// unnoticed.
Camera MakeCamera(int i) {
  Camera cam;
  const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.01 * i, -0.015 * i + 0.01, 0.02 - 0.005 * i);
  cv::Rodrigues(rvec, cam.r);
  cam.c = (cv::Mat_<double>(3, 1) << 12.0 * i, 1.5 * i - 2.0, 0.3 * i);
  const float f = 1000.f + 700.f * i;
  cam.width = 4000 - 800 * i;
  cam.height = 3000 - 600 * i;
  // The principal point is shifted from the image centre by the index, in opposite directions:
  // camera 1 has (1601, 1199). This keeps x and y from being mixed up.
  cam.k = (cv::Mat_<float>(3, 3) << f, 0.f, cam.width / 2.f + i, 0.f, f + 3.f, cam.height / 2.f - i,
           0.f, 0.f, 1.f);
  cam.d = cv::Mat::zeros(1, 8, CV_32F);
  for (int j = 0; j < 8; ++j) cam.d.at<float>(j) = 0.001f * (j + 1) * (i + 1);
  cam.focus = 2.0f + i;
  return cam;
}

// The calibration of the pair (main, aux) of a rig, its baseline set to
// `baseline`; board, control and quality values marked by `mark`.
CCaliParams Pair(const Camera& main, const Camera& aux, const cv::Mat& baseline, float mark) {
  // Starts from a filled fixture record, so fields not set below still hold values that a
  // combination could carry over.
  CCaliParams p = zqtest::DistinctCaliParams(1);
  p.k_main = main.k.clone();
  p.k_aux = aux.k.clone();
  p.d_main = main.d.clone();
  p.d_aux = aux.d.clone();
  // From X_cam = R (X - C) for both cameras, X_aux = R_aux R_main^T X_main + R_aux (C_main -
  // C_aux). The second term is t, so its centre difference runs from aux to main.
  const cv::Mat r = aux.r * main.r.t();
  const cv::Mat t = aux.r * (main.c - aux.c);
  r.convertTo(p.r_main_aux, CV_32F);
  t.convertTo(p.t_main_aux, CV_32F);
  zq::ModuleParams& m = p.module_params;
  m.FOCUS_MAIN = main.focus;
  m.IMG_WID_MAIN = main.width;
  m.IMG_HEI_MAIN = main.height;
  m.FOCUS_AUX = aux.focus;
  m.IMG_WID_AUX = aux.width;
  m.IMG_HEI_AUX = aux.height;
  // The baseline is given by the caller and not derived from t, so the tests can check its own
  // combination rule. It must be CV_32F, as Vec makes it.
  m.BASELINE_X = baseline.at<float>(0);
  m.BASELINE_Y = baseline.at<float>(1);
  m.BASELINE_Z = baseline.at<float>(2);
  p.board_params.BOARD_LEN = mark;
  p.control_params.OC_SHIFT = mark;
  p.quality[7] = mark;
  p.checksum = static_cast<int16_t>(mark);
  // The digits after 0x are decimal: a mark of 101 gives "0x000101", which shows in the result
  // which record the tag came from.
  std::snprintf(p.version_tag, sizeof(p.version_tag), "0x%06d", static_cast<int>(mark));
  return p;
}

cv::Mat Vec(float x, float y, float z) { return (cv::Mat_<float>(3, 1) << x, y, z); }

TEST(CombineRecords, EveryTypeOnAThreeCameraRig) {
  const Camera cams[3] = {MakeCamera(0), MakeCamera(1), MakeCamera(2)};
  // Used as indices into cams.
  enum { P = 0, S = 1, Q = 2 };  // P and Q: the outer cameras, S: the shared one
  const cv::Mat b1 = Vec(10.f, 0.5f, -0.25f);
  const cv::Mat b2 = Vec(15.f, -1.f, 0.125f);
  struct Case {
    int type;
    int rec1[2];  // main, aux of record 1
    int rec2[2];
    int want[2];  // main, aux of the result
    // Follow the path from the wanted main camera to the wanted aux camera: a record passed from
    // main to aux adds its baseline, one passed the other way subtracts it. Type 4 goes from P to
    // S against record 1 and from S to Q along record 2, so b2 - b1 = (5, -1.5, 0.375).
    cv::Mat baseline;
  } cases[] = {
      {0, {P, S}, {S, Q}, {P, Q}, b1 + b2},  {1, {P, S}, {S, Q}, {Q, P}, -b1 - b2},
      {2, {S, P}, {Q, S}, {P, Q}, -b1 - b2}, {3, {S, P}, {Q, S}, {Q, P}, b1 + b2},
      {4, {S, P}, {S, Q}, {P, Q}, b2 - b1},  {5, {S, P}, {S, Q}, {Q, P}, b1 - b2},
      {6, {P, S}, {Q, S}, {P, Q}, b1 - b2},  {7, {P, S}, {Q, S}, {Q, P}, b2 - b1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const CCaliParams first = Pair(cams[c.rec1[0]], cams[c.rec1[1]], b1, 101.f);
    const CCaliParams second = Pair(cams[c.rec2[0]], cams[c.rec2[1]], b2, 202.f);
    const CCaliParams firstBefore = zqtest::Snapshot(first);
    // Built straight from the two outer cameras without the shared one, so it is an independent
    // answer. Its mark of 0 is not compared.
    const CCaliParams want = Pair(cams[c.want[0]], cams[c.want[1]], c.baseline, 0.f);
    CCaliParams out;
    // Values that neither input supplies on purpose, so the checks at the end can tell whether the
    // combination wrote to these fields.
    out.rotation = 90;
    out.module_params.MODULE_SUPPLIER_ID = 42;
    out.module_params.MODULE_NAME = "OUT";
    out.module_params.MODULE_DIRCTION = 1;
    ASSERT_TRUE(Transform::CombineCCaliParams(&first, &second, &out, c.type, 0, 0));
    // The main matrix is recomputed through the shared camera and picks up rounding, hence the
    // tolerance. The aux matrix and both distortions must match exactly.
    EXPECT_TRUE(SameMat("k_main", out.k_main, want.k_main, 0.05));
    EXPECT_TRUE(SameMat("k_aux", out.k_aux, want.k_aux, 0));
    EXPECT_TRUE(SameMat("d_main", out.d_main, want.d_main, 0));
    EXPECT_TRUE(SameMat("d_aux", out.d_aux, want.d_aux, 0));
    EXPECT_TRUE(SameMat("r", out.r_main_aux, want.r_main_aux, 1e-5));
    EXPECT_TRUE(SameMat("t", out.t_main_aux, want.t_main_aux, 1e-4));
    const zq::ModuleParams& m = out.module_params;
    EXPECT_EQ(m.FOCUS_MAIN, cams[c.want[0]].focus);
    EXPECT_EQ(m.IMG_WID_MAIN, cams[c.want[0]].width);
    EXPECT_EQ(m.FOCUS_AUX, cams[c.want[1]].focus);
    EXPECT_EQ(m.IMG_HEI_AUX, cams[c.want[1]].height);
    EXPECT_TRUE(SameMat("baseline", Transform::GetBaselineMat(&out), c.baseline, 1e-6));
    // From record 1: board, control, quality, checksum, tag.
    EXPECT_EQ(out.board_params.BOARD_LEN, 101.f);
    EXPECT_EQ(out.control_params.OC_SHIFT, 101.f);
    EXPECT_EQ(out.quality[7], 101.f);
    EXPECT_EQ(out.checksum, 101);
    EXPECT_STREQ(out.version_tag, "0x000101");
    // Not written.
    EXPECT_EQ(out.rotation, 90);
    EXPECT_EQ(m.MODULE_SUPPLIER_ID, 42);
    EXPECT_EQ(m.MODULE_NAME, "OUT");
    EXPECT_EQ(m.MODULE_DIRCTION, 1);
    // The inputs are read only.
    EXPECT_TRUE(zqtest::SameRecord(first, firstBefore));
  }
}

TEST(CombineRecords, MainCameraCorrectedToTheChainedRatio) {
  // The two calibrations disagree on the shared camera's matrix: the result's
  // K_main K_aux^-1 is the ratio chained through both.
  const Camera p = MakeCamera(0), s = MakeCamera(1), q = MakeCamera(2);
  CCaliParams first = Pair(p, s, Vec(10, 0, 0), 1.f);
  const CCaliParams second = Pair(s, q, Vec(15, 0, 0), 2.f);
  // The shared camera now has fx 1740 in the first record and 1700 in the second. Chained through
  // both, the main fx becomes about 1000 * 1700 / 1740 = 977 instead of 1000.
  first.k_aux.at<float>(0, 0) += 40.f;
  first.k_aux.at<float>(1, 2) -= 12.f;
  CCaliParams out;
  ASSERT_TRUE(Transform::CombineCCaliParams(&first, &second, &out, 0, 0, 0));
  const cv::Mat h = Transform::CombineIntrinsicRatio(&first, true, &second, true);
  cv::Mat q64 = cv::Mat(out.k_main) * cv::Mat(out.k_aux).inv();
  // Ratios of camera matrices are compared up to scale, so both sides are divided by their last
  // element first.
  q64 /= q64.at<float>(2, 2);
  cv::Mat hn = h / h.at<float>(2, 2);
  EXPECT_TRUE(SameMat("K_main K_aux^-1", q64, hn, 1e-2));
  // The disagreement is absorbed by the main matrix alone; the aux matrix stays that of the second
  // record.
  EXPECT_TRUE(SameMat("k_aux", out.k_aux, q.k, 0));
}

// In types 6 and 7 both records have the shared camera as aux. With the same record twice, the two
// outer cameras coincide, so rotation is the identity and translation is zero. The baseline is a
// vector minus itself, hence the tolerance of 0. Equal turns of both inputs do not change this.
TEST(CombineRecords, IdenticalInputsOfTypesSixAndSeven) {
  const CCaliParams rec = Pair(MakeCamera(0), MakeCamera(1), Vec(10, 0.5f, 0), 1.f);
  for (int type : {6, 7}) {
    SCOPED_TRACE(type);
    CCaliParams out;
    ASSERT_TRUE(Transform::CombineCCaliParams(&rec, &rec, &out, type, 90, 90));
    EXPECT_TRUE(SameMat("r", out.r_main_aux, cv::Mat::eye(3, 3, CV_32F), 1e-6));
    EXPECT_TRUE(SameMat("t", out.t_main_aux, cv::Mat::zeros(3, 1, CV_32F), 1e-6));
    EXPECT_TRUE(SameMat("baseline", Transform::GetBaselineMat(&out), Vec(0, 0, 0), 0));
  }
}

TEST(CombineRecords, TurnedInputsCombineAsInputsTurnedFirst) {
  const Camera p = MakeCamera(0), s = MakeCamera(1), q = MakeCamera(2);
  const CCaliParams first = Pair(p, s, Vec(10, 0.5f, 0), 1.f);
  const CCaliParams second = Pair(s, q, Vec(15, -1, 0), 2.f);
  for (int r1 : {90, 180, 270}) {
    for (int r2 : {90, 180, 270}) {
      // A quarter turn makes a landscape camera portrait, and inputs of different orientation are
      // refused. Five pairs remain: 90 or 270 with 90 or 270, and 180 with 180.
      if ((r1 / 90) % 2 != (r2 / 90) % 2) continue;
      SCOPED_TRACE(std::to_string(r1) + " " + std::to_string(r2));
      CCaliParams t1;
      CCaliParams t2;
      ASSERT_TRUE(Transform::RotateCCaliParamsByModule(&first, r1, &t1));
      ASSERT_TRUE(Transform::RotateCCaliParamsByModule(&second, r2, &t2));
      CCaliParams direct;
      CCaliParams turned;
      // The two routes are compared with each other and not with the rig, so type 3 need not fit
      // how p, s and q are paired here. The turned records go in with 0 and 0, or they would be
      // turned twice.
      ASSERT_TRUE(Transform::CombineCCaliParams(&first, &second, &direct, 3, r1, r2));
      ASSERT_TRUE(Transform::CombineCCaliParams(&t1, &t2, &turned, 3, 0, 0));
      EXPECT_TRUE(zqtest::SameRecord(direct, turned, 1e-3));
    }
  }
  // The output may be one of the inputs.
  CCaliParams inPlace = zqtest::Snapshot(first);
  CCaliParams separate;
  // Has to run before the in-place call, which overwrites its own first input.
  ASSERT_TRUE(Transform::CombineCCaliParams(&inPlace, &second, &separate, 0, 0, 0));
  ASSERT_TRUE(Transform::CombineCCaliParams(&inPlace, &second, &inPlace, 0, 0, 0));
  // The combination leaves these four fields as it finds them: inPlace still has those of the
  // first record, separate those of a new one. Copying them over limits the comparison to what was
  // computed.
  separate.rotation = inPlace.rotation;
  separate.module_params.MODULE_NAME = inPlace.module_params.MODULE_NAME;
  separate.module_params.MODULE_SUPPLIER_ID = inPlace.module_params.MODULE_SUPPLIER_ID;
  separate.module_params.MODULE_DIRCTION = inPlace.module_params.MODULE_DIRCTION;
  EXPECT_TRUE(zqtest::SameRecord(inPlace, separate, 1e-6));
}

TEST(CombineRecords, Refusals) {
  const CCaliParams first = Pair(MakeCamera(0), MakeCamera(1), Vec(10, 0, 0), 1.f);
  const CCaliParams second = Pair(MakeCamera(1), MakeCamera(2), Vec(15, 0, 0), 2.f);
  struct Case {
    const char* name;
    int type;
    int r1;
    int r2;
    bool nullOut;
    std::string tail;
  } cases[] = {
      {"type 8", 8, 0, 0, false, "] combine calibration data type is error!\n"},
      {"type -1", -1, 0, 0, false, "] combine calibration data type is error!\n"},
      {"first 45", 0, 45, 0, false, "] rotation_1st = 45 != {0, 90, 180, 270}.\n"},
      {"first -90", 0, -90, 0, false, "] rotation_1st = -90 != {0, 90, 180, 270}.\n"},
      {"second 450", 0, 0, 450, false, "] rotation_2nd = 450 != {0, 90, 180, 270}.\n"},
      {"null output", 0, 0, 0, true, "] output data is nullptr!\n"},
      // Both calibrated landscape: turning only one makes it portrait.
      {"orientations differ", 0, 90, 0, false, "] please check input rotation!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with distinct values, so that a partial write before a refusal would show up against
    // the snapshot.
    CCaliParams out = zqtest::DistinctCaliParams(2);
    const CCaliParams before = zqtest::Snapshot(out);
    // A new capture for each case, so a message from an earlier case cannot satisfy the check of a
    // later one.
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CombineCCaliParams(&first, &second, c.nullOut ? nullptr : &out, c.type,
                                               c.r1, c.r2));
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    EXPECT_TRUE(zqtest::SameRecord(out, before));
  }
  CCaliParams out;
  // 360 is accepted although the message lists 0 to 270, while 450 above is refused and not
  // reduced to 90.
  EXPECT_TRUE(Transform::CombineCCaliParams(&first, &second, &out, 0, 360, 0));
  // Different turns, but both make the landscape inputs portrait, so the orientations agree.
  EXPECT_TRUE(Transform::CombineCCaliParams(&first, &second, &out, 0, 90, 270));

  // Singular camera matrices, or a translation of the wrong shape, leave
  // nothing to combine.
  CCaliParams singular = zqtest::Snapshot(first);
  // Assigning zeros of the same shape and type may fill the existing buffer in place. Starting
  // from a snapshot rather than a plain copy keeps the matrices of first intact for the second bad
  // record.
  singular.k_aux = cv::Mat::zeros(3, 3, CV_32F);
  CCaliParams misshapen = zqtest::Snapshot(first);
  misshapen.t_main_aux = cv::Mat::zeros(1, 1, CV_32F);
  for (const CCaliParams* bad : {&singular, &misshapen}) {
    CCaliParams untouched = zqtest::DistinctCaliParams(2);
    const CCaliParams before = zqtest::Snapshot(untouched);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CombineCCaliParams(bad, &second, &untouched, 0, 0, 0));
    EXPECT_TRUE(
        zqtest::HasLineMessage(logs, "[TF][", "] combine calibration data is singular!\n"));
    EXPECT_TRUE(zqtest::SameRecord(untouched, before));
  }
}

// The holder's entry point has its own null check and log message, and otherwise must give the
// same result as Transform.
TEST(CombineRecords, HolderFront) {
  const CCaliParams first = Pair(MakeCamera(0), MakeCamera(1), Vec(10, 0, 0), 1.f);
  const CCaliParams second = Pair(MakeCamera(1), MakeCamera(2), Vec(15, 0, 0), 2.f);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(zq::DualCamParams::CombineCalibData(&first, &second, nullptr, 0, 0, 0));
  EXPECT_NE(logs.Find("<cvt> Calib object is nullptr", 6, "zqlog/NDCamera"), nullptr);
  CCaliParams viaHolder;
  CCaliParams direct;
  // A half turn keeps the first input landscape, so it still fits the unturned second one. Both
  // outputs start as new records, so the fields the combination does not write are equal too.
  ASSERT_TRUE(zq::DualCamParams::CombineCalibData(&first, &second, &viaHolder, 4, 180, 0));
  ASSERT_TRUE(Transform::CombineCCaliParams(&first, &second, &direct, 4, 180, 0));
  EXPECT_TRUE(zqtest::SameRecord(viaHolder, direct));
}

}  // namespace
