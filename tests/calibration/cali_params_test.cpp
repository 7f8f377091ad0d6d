// The calibration record and its parameter records: defaults, byte layout of
// the two records shared with the calibration plug-in, and the copy rules.
#include "calibration/cali_params.h"

#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "calibration/golden_params.h"

namespace {

// The type and size tests guard the last term: `!=` on matrices of different shape throws, and
// `&&` stops before it. The comparison yields a mask that is nonzero where elements differ, so a
// count of zero means equality.
bool IsIdentity(const cv::Mat& m) {
  return m.type() == CV_32F && m.rows == 3 && m.cols == 3 &&
         cv::countNonZero(m != cv::Mat::eye(3, 3, CV_32F)) == 0;
}

// The type test also ensures a single channel, which cv::countNonZero requires.
bool IsZeros(const cv::Mat& m, int rows, int cols) {
  return m.type() == CV_32F && m.rows == rows && m.cols == cols && cv::countNonZero(m) == 0;
}

// Measures the byte distance inside a live object, because offsetof is only guaranteed for
// standard-layout types. `field` must be a member of `object` itself and is taken by reference; a
// copy would have an unrelated address.
template <typename T, typename F>
ptrdiff_t OffsetOf(const T& object, const F& field) {
  return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&object);
}

TEST(CaliParams, FreshRecordHoldsTheDefaults) {
  const CCaliParams p;
  EXPECT_EQ(p.rotation, 0);
  EXPECT_TRUE(IsIdentity(p.k_main));
  EXPECT_TRUE(IsIdentity(p.k_aux));
  EXPECT_TRUE(IsIdentity(p.r_main_aux));
  EXPECT_TRUE(IsZeros(p.d_main, 1, 8));
  EXPECT_TRUE(IsZeros(p.d_aux, 1, 8));
  EXPECT_TRUE(IsZeros(p.t_main_aux, 3, 1));
  // The first two slots start at 0 and the other sixteen at -1, so the array can't be cleared with
  // a single fill value.
  EXPECT_EQ(p.quality[0], 0.0f);
  EXPECT_EQ(p.quality[1], 0.0f);
  for (int k = 2; k < 18; ++k) EXPECT_EQ(p.quality[k], -1.0f) << "quality " << k;
  EXPECT_EQ(p.checksum, 0);
  for (char c : p.version_tag) EXPECT_EQ(c, '\0');
}

TEST(CaliParams, EmbeddedRecordsHoldTheirDefaults) {
  const CCaliParams p;
  const zq::ModuleParams& m = p.module_params;
  EXPECT_EQ(m.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(m.MODULE_NAME, "PHONE");
  EXPECT_EQ(m.MODULE_DIRCTION, 0);
  // The float suffix matters: 0.1f widened to double is not equal to 0.1, so a double literal
  // would fail here.
  EXPECT_EQ(m.FOCUS_MAIN, 0.1f);
  EXPECT_EQ(m.CCD_MAIN, 0.001f);
  EXPECT_EQ(m.ORDER_MAIN, 3);
  EXPECT_EQ(m.SHARP_MAIN, 12.0f);
  EXPECT_EQ(m.IMG_WID_MAIN, 0);
  EXPECT_EQ(m.IMG_HEI_MAIN, 0);
  EXPECT_EQ(m.FOCUS_AUX, 0.1f);
  EXPECT_EQ(m.CCD_AUX, 0.001f);
  EXPECT_EQ(m.ORDER_AUX, 3);
  EXPECT_EQ(m.SHARP_AUX, 12.0f);
  EXPECT_EQ(m.IMG_WID_AUX, 0);
  EXPECT_EQ(m.IMG_HEI_AUX, 0);
  EXPECT_EQ(m.BASELINE_X, 10.0f);
  EXPECT_EQ(m.BASELINE_Y, 0.0f);
  EXPECT_EQ(m.BASELINE_Z, 0.0f);

  const zq::CalibBoardParams& b = p.board_params;
  EXPECT_EQ(b.BOARD_TYPE, 1);
  EXPECT_EQ(b.BOARD_LEN, 25.0f);
  EXPECT_EQ(b.BOARD_COL, 23);
  EXPECT_EQ(b.BOARD_ROW, 31);
  EXPECT_EQ(b.CALIB_DIST, 500.0f);
  EXPECT_EQ(b.CALIB_IMG_WID, 1200);
  EXPECT_EQ(b.CALIB_IMG_HEI, 1600);
  EXPECT_EQ(b.SPACE_A, -1.0f);
  EXPECT_EQ(b.SPACE_B, -1.0f);
  EXPECT_EQ(b.SPACE_C, -1.0f);

  const zq::CalibControlParams& c = p.control_params;
  EXPECT_EQ(c.after_sales, 0);
  EXPECT_EQ(c.ROTATION_FLAG, 0);
  EXPECT_EQ(c.SPACE_D, -1);
  EXPECT_EQ(c.CALIB_IMG_SIZE_FLAG, 0);
  EXPECT_EQ(c.INPUT_CALIB_IMG_WID_MAIN, 0);
  EXPECT_EQ(c.INPUT_CALIB_IMG_HEI_MAIN, 0);
  EXPECT_EQ(c.INPUT_CALIB_IMG_WID_AUX, 0);
  EXPECT_EQ(c.INPUT_CALIB_IMG_HEI_AUX, 0);
  EXPECT_EQ(c.CALIB_CROP_FLAG, 0);
  EXPECT_EQ(c.CROP_IMG_WID_MAIN, 0);
  EXPECT_EQ(c.CROP_IMG_HEI_MAIN, 0);
  EXPECT_EQ(c.CROP_IMG_WID_AUX, 0);
  EXPECT_EQ(c.CROP_IMG_HEI_AUX, 0);
  EXPECT_EQ(c.OPTICAL_ANGLE, 2.0f);
  EXPECT_EQ(c.BLIND_AREAS, 0.08f);
  EXPECT_EQ(c.OC_SHIFT, 200.0f);
  EXPECT_EQ(c.PHONE_SLANT_ANGLE, 5.0f);
  EXPECT_EQ(c.PROJECT_RESID, 0.6f);
  EXPECT_EQ(c.DIST_RANGE, 60.0f);
  EXPECT_EQ(c.LINEAR_CONTROL, 0.3f);
  EXPECT_EQ(c.LINE_POLAR_CONTROL, 0.6f);
  EXPECT_EQ(c.reserved, 5.0f);
  EXPECT_EQ(c.BOARD_RATIO_CONTROL, 0.4f);

  const zq::GoldenParams g;
  // Reads the record as an array from its first checked member, which relies on 24 floats
  // following one another without a gap.
  const float* gv = &g.GOLDEN_MAIN_FX;
  for (int k = 0; k < 24; ++k) EXPECT_EQ(gv[k], 0.0f) << "golden " << k;
}

// The plug-in fills these two records in place. The offsets depend on the
// string and matrix objects of the runtime; with the Android target's 24-byte
// string and OpenCV's 96-byte cv::Mat they are the 96- and 896-byte layouts.
TEST(CaliParams, BinaryLayoutOfThePlugInRecords) {
  // Taking the sizes from the build keeps the checks valid for other runtimes: a 32-byte string
  // gives a module block of 8 + 32 + 64 = 104 bytes instead of 96.
  const size_t s = sizeof(std::string);
  const size_t mat = sizeof(cv::Mat);
  const zq::ModuleParams m;
  EXPECT_EQ(OffsetOf(m, m.MODULE_SUPPLIER_ID), 0);
  // The id takes four bytes; four bytes of padding follow so that the string starts on an 8-byte
  // boundary.
  EXPECT_EQ(OffsetOf(m, m.MODULE_NAME), 8);
  EXPECT_EQ(OffsetOf(m, m.MODULE_DIRCTION), static_cast<ptrdiff_t>(8 + s));
  // Fifteen four-byte fields, from MODULE_DIRCTION to BASELINE_Y, lie before this one: 15 * 4 =
  // 60. With BASELINE_Z itself the run is 64 bytes long.
  EXPECT_EQ(OffsetOf(m, m.BASELINE_Z), static_cast<ptrdiff_t>(8 + s + 60));
  EXPECT_EQ(sizeof(zq::ModuleParams), 8 + s + 64);

  const CCaliParams p;
  const size_t moduleSize = sizeof(zq::ModuleParams);
  EXPECT_EQ(OffsetOf(p, p.rotation), 0);
  EXPECT_EQ(OffsetOf(p, p.k_main), 8);
  EXPECT_EQ(OffsetOf(p, p.k_aux), static_cast<ptrdiff_t>(8 + mat));
  EXPECT_EQ(OffsetOf(p, p.t_main_aux), static_cast<ptrdiff_t>(8 + 5 * mat));
  EXPECT_EQ(OffsetOf(p, p.quality), static_cast<ptrdiff_t>(8 + 6 * mat));
  // The 72 bytes are the 18 floats of `quality`.
  EXPECT_EQ(OffsetOf(p, p.module_params), static_cast<ptrdiff_t>(8 + 6 * mat + 72));
  // With a 24-byte string and a 96-byte matrix this is 8 + 576 + 72 + 96 = 752, which puts the
  // checksum at 752 + 132 = 884 and the end of the record at 752 + 144 = 896.
  const size_t board = 8 + 6 * mat + 72 + moduleSize;
  EXPECT_EQ(OffsetOf(p, p.board_params), static_cast<ptrdiff_t>(board));
  // Ten four-byte board values make the 40; the 23 control values after them take 92 bytes and
  // lead to the checksum at 132. The checksum is two bytes wide, so the tag follows at 134.
  EXPECT_EQ(OffsetOf(p, p.control_params), static_cast<ptrdiff_t>(board + 40));
  EXPECT_EQ(OffsetOf(p, p.checksum), static_cast<ptrdiff_t>(board + 132));
  EXPECT_EQ(OffsetOf(p, p.version_tag), static_cast<ptrdiff_t>(board + 134));
  EXPECT_EQ(sizeof(CCaliParams), board + 144);

  // The absolute numbers hold only for these two sizes; elsewhere the sums above are the whole
  // check.
  if (s == 24 && mat == 96) {
    EXPECT_EQ(sizeof(zq::ModuleParams), 96u);
    EXPECT_EQ(sizeof(CCaliParams), 896u);
    EXPECT_EQ(OffsetOf(p, p.checksum), 884);
  }
}

// Moves some fields of each block off their defaults, so that a copy that skips a block can't pass
// by leaving a fresh record's values in place.
CCaliParams Filled() {
  CCaliParams p;
  p.rotation = 90;
  for (int k = 0; k < 18; ++k) p.quality[k] = 0.5f * k;
  p.module_params.MODULE_SUPPLIER_ID = 7;
  p.module_params.MODULE_NAME = "A_MODULE_NAME_LONGER_THAN_22_CHARS";
  p.module_params.BASELINE_Y = 1.5f;
  p.board_params.BOARD_TYPE = 4;
  p.board_params.SPACE_C = 9.0f;
  p.control_params.after_sales = 1;
  p.control_params.BOARD_RATIO_CONTROL = 0.9f;
  p.checksum = -1234;
  // Nine bytes are the eight characters and the \x07 after them, without the literal's terminating
  // zero. The tag is therefore compared with memcmp and not as a C string, which could hide a
  // difference behind a zero.
  std::memcpy(p.version_tag, "1x201911\x07", 9);
  p.k_main.at<float>(0, 0) = 3000.0f;
  return p;
}

// Leaves the matrices to the callers, which check buffer sharing themselves. Of the module block
// it looks only at the three fields Filled() changes.
void ExpectSameScalars(const CCaliParams& a, const CCaliParams& b) {
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(std::memcmp(a.quality, b.quality, sizeof(a.quality)), 0);
  EXPECT_EQ(a.module_params.MODULE_SUPPLIER_ID, b.module_params.MODULE_SUPPLIER_ID);
  EXPECT_EQ(a.module_params.MODULE_NAME, b.module_params.MODULE_NAME);
  EXPECT_EQ(a.module_params.BASELINE_Y, b.module_params.BASELINE_Y);
  EXPECT_EQ(std::memcmp(&a.board_params, &b.board_params, sizeof(a.board_params)), 0);
  EXPECT_EQ(std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)), 0);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_EQ(std::memcmp(a.version_tag, b.version_tag, sizeof(a.version_tag)), 0);
}

TEST(CaliParams, CopyConstructionCopiesScalarsAndSharesMatrices) {
  const CCaliParams source = Filled();
  CCaliParams copy(source);
  ExpectSameScalars(copy, source);
  // Equal data pointers prove that the buffer is shared; equal elements alone would also fit a
  // deep copy.
  EXPECT_EQ(copy.k_main.data, source.k_main.data);
  EXPECT_EQ(copy.t_main_aux.data, source.t_main_aux.data);

  // In-place element writes show through both records...
  copy.k_main.at<float>(1, 1) = 42.0f;
  EXPECT_EQ(source.k_main.at<float>(1, 1), 42.0f);
  // ...a newly assigned matrix does not.
  const cv::Mat replacement = cv::Mat::eye(3, 3, CV_32F) * 7.0;
  copy.k_main = replacement;
  EXPECT_EQ(copy.k_main.at<float>(0, 0), 7.0f);
  EXPECT_EQ(source.k_main.at<float>(0, 0), 3000.0f);
  EXPECT_EQ(source.k_main.at<float>(1, 1), 42.0f);
}

TEST(CaliParams, CopyAssignmentCopiesEveryFieldAndSurvivesSelfAssignment) {
  const CCaliParams source = Filled();
  CCaliParams target;
  target = source;
  ExpectSameScalars(target, source);
  EXPECT_EQ(target.d_aux.data, source.d_aux.data);

  // Assigning through the reference makes source and target one object. An operator that released
  // or cleared its target before reading would lose the name or the matrices here.
  CCaliParams& alias = target;
  target = alias;
  ExpectSameScalars(target, source);
  EXPECT_EQ(target.k_main.at<float>(0, 0), 3000.0f);
}

TEST(CaliParams, LongModuleNameSurvivesCopies) {
  const CCaliParams source = Filled();
  const std::string name = source.module_params.MODULE_NAME;
  // Stops the test if the name gets shortened: 22 characters still fit inside a 24-byte string
  // object, and only a longer name makes the copies deal with heap storage.
  ASSERT_GT(name.size(), 22u);
  CCaliParams copy(source);
  CCaliParams assigned;
  // The name passes through construction, assignment and a copy of the module block alone, so each
  // of these paths has to duplicate it.
  assigned = copy;
  zq::ModuleParams module = assigned.module_params;
  EXPECT_EQ(copy.module_params.MODULE_NAME, name);
  EXPECT_EQ(module.MODULE_NAME, name);
  // The copies own their names.
  copy.module_params.MODULE_NAME[0] = 'X';
  EXPECT_EQ(source.module_params.MODULE_NAME, name);
}

TEST(CaliParams, ResetScalarsKeepsMatricesChecksumAndTag) {
  CCaliParams p = Filled();
  p.ResetScalars();
  const CCaliParams fresh;
  EXPECT_EQ(p.rotation, 0);
  // A fresh record supplies the expected values, so this test follows the defaults when they
  // change, apart from those written out here.
  EXPECT_EQ(std::memcmp(p.quality, fresh.quality, sizeof(p.quality)), 0);
  EXPECT_EQ(p.module_params.MODULE_NAME, "PHONE");
  EXPECT_EQ(p.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(std::memcmp(&p.board_params, &fresh.board_params, sizeof(p.board_params)), 0);
  EXPECT_EQ(std::memcmp(&p.control_params, &fresh.control_params, sizeof(p.control_params)), 0);
  // 3000 is the value from Filled(); a reset that also rebuilt the matrices would leave the
  // identity's 1 here.
  EXPECT_EQ(p.k_main.at<float>(0, 0), 3000.0f);
  EXPECT_EQ(p.checksum, -1234);
  EXPECT_EQ(std::memcmp(p.version_tag, "1x201911\x07", 9), 0);
}

}  // namespace
