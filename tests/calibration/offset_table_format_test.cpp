// Customer offset-table calibration format: the extraction follows the
// offset table of byte-built areas, refuses offsets and blocks outside the
// area and corrupted values; the conversion orders the cameras, inverts the
// extrinsics, turns and scales to the module, and checks the baseline.
#include <climits>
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
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::CustomerFixture;
using zqtest::SameMat;

// Extraction tests pass byte areas built by CustomerFixture to Transform::ExtractCustomerCaliData;
// conversion tests start from hand-made records and call Transform::CvtCustomerToCCaliParams, so
// the two steps are checked apart. Results are compared with matrices worked out here, exactly
// where values are only copied and with a tolerance where arithmetic is involved. Tests of refused
// input also look for the logged message, so the log capture has to exist before the call, and
// most compare the record with a snapshot taken beforehand.
bool Extract(const std::vector<uint8_t>& bytes, const CustomerFixture& f, CCaliParams* cali) {
  return Transform::ExtractCustomerCaliData(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                            f.offsets[0], f.offsets[1], f.offsets[2], cali);
}

// Pinhole matrix without skew. The argument order is that of the first four values of a camera
// block, so v[0] to v[3] can be passed straight in.
cv::Mat K(float fx, float fy, float cx, float cy) {
  return (cv::Mat_<float>(3, 3) << fx, 0.f, cx, 0.f, fy, cy, 0.f, 0.f, 1.f);
}

// Rodrigues turns the axis-angle vector (radians) into a 3 x 3 matrix of the same depth as its
// input, here float.
cv::Mat Rotation(float x, float y, float z) {
  cv::Mat r;
  const cv::Mat v = (cv::Mat_<float>(3, 1) << x, y, z);
  cv::Rodrigues(v, r);
  return r;
}

// ---- Extraction --------------------------------------------------------------------------

TEST(OffsetTableExtract, BlocksBehindTheTable) {
  struct Case {
    const char* name;
    CustomerFixture f;
  } cases[3];
  // A block starts at its stored address plus 128, hence 100 gives 228.
  cases[0].name = "addresses 0, 100, 200: blocks at 128, 228, 328";
  cases[1].name = "a negative address: main block at 112";
  cases[1].f.offsets[0] = 6;
  // Addresses are signed: -16 + 128 = 112, still inside the area.
  cases[1].f.addresses[0] = -16;
  cases[2].name = "table behind the blocks";
  cases[2].f.offsets[0] = 390;
  cases[2].f.offsets[1] = 394;
  cases[2].f.offsets[2] = 396;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.f.Build();
    CCaliParams cali = zqtest::DistinctCaliParams(1);
    // Assigning a cv::Mat shares its data, so the reference state must be independent of cali, or
    // an in-place write would change both sides of the comparison.
    const CCaliParams before = zqtest::Snapshot(cali);
    ASSERT_TRUE(Extract(bytes, c.f, &cali));
    const float* m = c.f.main.v;
    const float* a = c.f.aux.v;
    EXPECT_TRUE(SameMat("k_main", cali.k_main, K(m[0], m[1], m[2], m[3]), 0));
    EXPECT_TRUE(SameMat("k_aux", cali.k_aux, K(a[0], a[1], a[2], a[3]), 0));
    // The block keeps its tangential terms last, in v[8] and v[9], while the record uses OpenCV's
    // order k1 k2 p1 p2 k3 k4 k5 k6. They therefore move to columns 2 and 3, and the last two
    // columns are zero.
    EXPECT_TRUE(SameMat("d_main", cali.d_main,
                        (cv::Mat_<float>(1, 8) << m[4], m[5], m[8], m[9], m[6], m[7], 0, 0), 0));
    EXPECT_TRUE(SameMat("d_aux", cali.d_aux,
                        (cv::Mat_<float>(1, 8) << a[4], a[5], a[8], a[9], a[6], a[7], 0, 0), 0));
    // The stored rotation is a vector and goes through Rodrigues, so it gets a tolerance; the
    // copied values above must match exactly.
    EXPECT_TRUE(
        SameMat("r", cali.r_main_aux, Rotation(c.f.rvec[0], c.f.rvec[1], c.f.rvec[2]), 1e-6));
    EXPECT_TRUE(
        SameMat("t", cali.t_main_aux, (cv::Mat_<float>(3, 1) << c.f.t[0], c.f.t[1], c.f.t[2]), 0));
    // Nothing else of the record is touched.
    EXPECT_TRUE(zqtest::SameModule(cali.module_params, before.module_params));
    // Nine bytes cover a tag of eight characters, such as "0x201909", and its terminator.
    EXPECT_EQ(0, std::memcmp(cali.version_tag, before.version_tag, 9));
    EXPECT_EQ(cali.control_params.after_sales, before.control_params.after_sales);
  }
  // Main fx sits at byte 151 for address 0: the bytes are where they should be.
  const CustomerFixture f;
  std::vector<uint8_t> bytes = f.Build();
  float fx;
  // Byte 151 is 23 bytes into the block at 128 and not a multiple of 4, so the float is copied out
  // instead of being read through a cast pointer.
  std::memcpy(&fx, bytes.data() + 151, 4);
  EXPECT_EQ(fx, f.main.v[0]);
}

TEST(OffsetTableExtract, MainFocalLimit) {
  // The limit is on the magnitude and includes 100: -120 and 100 pass, 99.5 below is refused.
  for (float fx : {-120.f, 100.f}) {
    CustomerFixture f;
    f.main.v[0] = fx;
    CCaliParams cali;
    EXPECT_TRUE(Extract(f.Build(), f, &cali)) << fx;
  }
  CustomerFixture f;
  f.main.v[0] = 99.5f;
  f.aux.v[0] = 0.f;  // the auxiliary fx is not tested
  zqtest::ScopedLogCapture logs;
  CCaliParams cali;
  EXPECT_FALSE(Extract(f.Build(), f, &cali));
  EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] calib data ERROR!\n"));
}

TEST(OffsetTableExtract, OutsideOrCorruptedIsRefused) {
  struct Case {
    const char* name;
    CustomerFixture f;
    int size;  // -1: the built area's
  };
  std::vector<Case> cases;
  // Applies one edit to an otherwise default fixture, so each case has a single reason to be
  // refused.
  auto add = [&](const char* name, auto edit, int size = -1) {
    Case c{name, CustomerFixture(), size};
    edit(c.f);
    cases.push_back(c);
  };
  // The extrinsic block starts at 328, which leaves 23 bytes, too few for three rotation and three
  // translation floats.
  add("extrinsic block past the end", [](CustomerFixture& f) { f.size = 351; });
  // 290 + 128 = 418, beyond the 400-byte area.
  add("auxiliary block past the end", [](CustomerFixture& f) { f.addresses[1] = 290; });
  // -129 + 128 = -1, one byte too early.
  add("block before the first byte", [](CustomerFixture& f) { f.addresses[0] = -129; });
  add("most negative address", [](CustomerFixture& f) { f.addresses[2] = SHRT_MIN; });
  // An address takes two bytes, so 398 is the last offset that fits in 400 bytes.
  add("address offset past the end", [](CustomerFixture& f) { f.offsets[2] = 399; });
  add("negative address offset", [](CustomerFixture& f) { f.offsets[1] = -2; });
  // Adding even the size of an address to INT_MAX overflows int, so this also guards how the
  // bounds check is written.
  add("huge address offset", [](CustomerFixture& f) { f.offsets[0] = INT_MAX; });
  add("NaN auxiliary p2",
      [](CustomerFixture& f) { f.aux.v[9] = std::numeric_limits<float>::quiet_NaN(); });
  add("infinite translation",
      [](CustomerFixture& f) { f.t[1] = std::numeric_limits<float>::infinity(); });
  // The buffer really is longer, but the auxiliary block at 228 lies beyond the stated 200 bytes:
  // the size argument is the bound.
  add(
      "size below the data", [](CustomerFixture&) {}, 200);
  // Not -1, which in this table means the built size.
  add(
      "negative size", [](CustomerFixture&) {}, -5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offsets outside the area are not written by the fixture.
    CustomerFixture built = c.f;
    // Only the copy used for building is clamped. The call below still passes c.f.offsets, so 399,
    // -2 and INT_MAX reach the extraction.
    for (int& o : built.offsets) {
      if (o < 0 || o > 398) o = 0;
    }
    const std::vector<uint8_t> bytes = built.Build();
    CCaliParams cali = zqtest::DistinctCaliParams(1);
    const CCaliParams before = zqtest::Snapshot(cali);
    zqtest::ScopedLogCapture logs;
    const int size = c.size != -1 ? c.size : static_cast<int>(bytes.size());
    EXPECT_FALSE(Transform::ExtractCustomerCaliData(bytes.data(), size, nullptr, c.f.offsets[0],
                                                    c.f.offsets[1], c.f.offsets[2], &cali));
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] calib data ERROR!\n"));
    // A refusal must leave the record whole. With the infinite translation the camera blocks are
    // valid, so storing each block as soon as it is read would fail here.
    EXPECT_TRUE(zqtest::SameRecord(cali, before));
  }
  zqtest::ScopedLogCapture logs;
  const std::vector<uint8_t> bytes = CustomerFixture().Build();
  CCaliParams cali;
  EXPECT_FALSE(Transform::ExtractCustomerCaliData(nullptr, 400, nullptr, 0, 2, 4, &cali));
  EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] calib data is nullptr!\n"));
  EXPECT_FALSE(Transform::ExtractCustomerCaliData(bytes.data(), 400, nullptr, 0, 2, 4, nullptr));
  EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] output data is nullptr!\n"));
}

// ---- Conversion ------------------------------------------------------------------------

zq::ModuleParams Module(int direction, int mainW, int mainH, int auxW, int auxH) {
  zq::ModuleParams m;
  m.MODULE_SUPPLIER_ID = 9;
  m.MODULE_NAME = "CUSTOMER";
  m.MODULE_DIRCTION = direction;
  m.IMG_WID_MAIN = mainW;
  m.IMG_HEI_MAIN = mainH;
  m.IMG_WID_AUX = auxW;
  m.IMG_HEI_AUX = auxH;
  return m;
}

// An extracted record: main 4000 x 3000 with fx 3000, aux 1600 x 1200 with the
// given fx, principal points at the image centres.
CCaliParams Extracted(float auxFx, float tx = -12.f) {
  CCaliParams c;
  c.k_main = K(3000.f, 3000.f, 2000.f, 1500.f);
  c.k_aux = K(auxFx, auxFx, 800.f, 600.f);
  c.d_main = (cv::Mat_<float>(1, 8) << -0.1f, 0.02f, 0.001f, -0.002f, 0.003f, 0.0004f, 0, 0);
  c.d_aux = (cv::Mat_<float>(1, 8) << 0.05f, -0.01f, -0.003f, 0.004f, 0.002f, 0.0001f, 0, 0);
  c.r_main_aux = Rotation(0.01f, -0.02f, 0.005f);
  c.t_main_aux = (cv::Mat_<float>(3, 1) << tx, 0.25f, -0.125f);
  // Differs from the 9 in Module() and from the 255 that a successful conversion writes, so the
  // tests can tell which value ended up in the record.
  c.module_params.MODULE_SUPPLIER_ID = 7;
  return c;
}

// Width and height pairs. The conversion may exchange them along with the cameras, so each call
// needs a fresh instance. A crop of 0 x 0 means none is applied.
struct Sizes {
  int32_t main[2] = {4000, 3000};
  int32_t aux[2] = {1600, 1200};
  int32_t mainCrop[2] = {0, 0};
  int32_t auxCrop[2] = {0, 0};
};

bool Convert(const zq::ModuleParams& module, Sizes& s, CCaliParams* cali, uint8_t flag = 0) {
  return Transform::CvtCustomerToCCaliParams(&module, s.main, s.aux, cali, s.mainCrop, s.auxCrop,
                                             flag);
}

TEST(OffsetTableConvert, NoTurnNoScale) {
  const zq::ModuleParams module = Module(0, 4000, 3000, 1600, 1200);
  CCaliParams cali = Extracted(1000.f);
  const CCaliParams before = zqtest::Snapshot(cali);
  Sizes s;
  ASSERT_TRUE(Convert(module, s, &cali));
  EXPECT_TRUE(SameMat("k_main", cali.k_main, before.k_main, 0));
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux, before.k_aux, 0));
  EXPECT_TRUE(SameMat("d_main", cali.d_main, before.d_main, 0));
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, before.t_main_aux, 1e-6));
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, before.r_main_aux, 1e-6));
  // Neither the module's 9 nor the record's 7 survives, whereas the name is taken from the module.
  EXPECT_EQ(cali.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(cali.module_params.MODULE_NAME, "CUSTOMER");
  EXPECT_STREQ(cali.version_tag, "0x201909");
  EXPECT_EQ(cali.d_main.at<float>(6), 0.f);
  EXPECT_EQ(cali.d_aux.at<float>(7), 0.f);
  EXPECT_FLOAT_EQ(cali.quality[2], 0.1f);

  // A module image of 2000 x 1500 halves the main camera.
  CCaliParams half = Extracted(1000.f);
  Sizes s2;
  ASSERT_TRUE(Convert(Module(0, 2000, 1500, 1600, 1200), s2, &half));
  EXPECT_TRUE(SameMat("halved", half.k_main, K(1500.f, 1500.f, 1000.f, 750.f), 1e-3));
}

// The principal point is given in crop coordinates. The 2250 rows sit in the middle of 3000, so
// the top margin (3000 - 2250) / 2 = 375 is added: 1500 + 375 = 1875.
TEST(OffsetTableConvert, CropCentredInTheModuleImage) {
  const zq::ModuleParams module = Module(0, 4000, 3000, 1600, 1200);
  CCaliParams cali = Extracted(1000.f);
  Sizes s;
  s.mainCrop[0] = 4000;
  s.mainCrop[1] = 2250;
  ASSERT_TRUE(Convert(module, s, &cali));
  // Scale 1 (long sides equal), then the crop centred: cy + 375.
  EXPECT_TRUE(SameMat("k_main", cali.k_main, K(3000.f, 3000.f, 2000.f, 1875.f), 1e-3));
}

// The measure is half the image diagonal over fx: 2500 / 3000 = 0.833 for main, 1000 / 1400 =
// 0.714 for aux. The cameras are exchanged when the auxiliary one has the smaller measure, that
// is, the narrower view.
TEST(OffsetTableConvert, CameraOrderAndExtrinsicDirection) {
  const zq::ModuleParams module = Module(0, 4000, 3000, 1600, 1200);
  // Aux fx 1400: measure 0.714 against 0.833 of the main camera: exchanged.
  CCaliParams cali = Extracted(1400.f, 12.f);
  const CCaliParams before = zqtest::Snapshot(cali);
  zqtest::ScopedLogCapture logs;
  {
    zqtest::LogLevelScope level;
    Sizes s;
    ASSERT_TRUE(Convert(module, s, &cali));
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] Customer main and sub is changed!\n", 3));
    // The size pairs were exchanged with the cameras.
    EXPECT_EQ(s.main[0], 1600);
    EXPECT_EQ(s.aux[0], 4000);
  }
  // The old aux camera, scaled from 1600 x 1200 to the 4000 x 3000 module
  // image; the old main scaled from 4000 x 3000 to 1600 x 1200.
  EXPECT_TRUE(SameMat("k_main", cali.k_main, K(3500.f, 3500.f, 2000.f, 1500.f), 1e-2));
  // The scale is 1600 / 4000 = 0.4, so 3000 becomes 1200 and the centre (2000, 1500) becomes (800,
  // 600). The other camera grows by 4000 / 1600 = 2.5, from 1400 to 3500.
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux, K(1200.f, 1200.f, 800.f, 600.f), 1e-2));
  EXPECT_TRUE(SameMat("d_main", cali.d_main, before.d_aux, 0));
  // The inverse of x' = R x + t is x = R^-1 x' - R^-1 t. It is worked out from the snapshot
  // because cali already holds the result.
  const cv::Mat rInv = before.r_main_aux.inv(cv::DECOMP_LU);
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, rInv, 1e-5));
  const cv::Mat t = -rInv * before.t_main_aux;
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, t, 1e-4));

  // With the exchange flag the extrinsics are inverted twice: stored values.
  CCaliParams twice = Extracted(1400.f, -12.f);
  // The stored x of -12 must come back as it was. Comparing with before.r_main_aux is valid
  // because Extracted() builds the same rotation for any arguments.
  Sizes s;
  ASSERT_TRUE(Convert(module, s, &twice, 1));
  EXPECT_TRUE(SameMat("r", twice.r_main_aux, before.r_main_aux, 1e-5));
  EXPECT_TRUE(
      SameMat("t", twice.t_main_aux, (cv::Mat_<float>(3, 1) << -12.f, 0.25f, -0.125f), 1e-4));

  // Aux fx 1000 (measure 1.0): kept in order.
  CCaliParams kept = Extracted(1000.f);
  Sizes s3;
  ASSERT_TRUE(Convert(module, s3, &kept));
  EXPECT_EQ(s3.main[0], 4000);
  EXPECT_FLOAT_EQ(kept.k_main.at<float>(0, 0), 3000.f);
}

TEST(OffsetTableConvert, TurnedToTheModule) {
  // Direction 1 with a portrait module image: 270.
  const zq::ModuleParams module = Module(1, 3000, 4000, 1200, 1600);
  CCaliParams cali = Extracted(1000.f);
  // Unequal focal lengths and an off-centre principal point make a missed swap or flip visible:
  // the new cx is 3000 - 1499 = 1501 and the new cy is the old cx, 2001.
  cali.k_main = K(3000.f, 3010.f, 2001.f, 1499.f);
  Sizes s;
  ASSERT_TRUE(Convert(module, s, &cali));
  // 270: [fy 0 H - cy; 0 fx cx], scale 1.
  EXPECT_TRUE(SameMat("k_main", cali.k_main, K(3010.f, 3000.f, 1501.f, 2001.f), 1e-3));
  // (p1, p2) -> (p2, -p1), translation (x, y) -> (-y, x).
  EXPECT_FLOAT_EQ(cali.d_main.at<float>(2), -0.002f);
  // The input was p1 = 0.001, p2 = -0.002, so the second tangential term becomes -0.001.
  EXPECT_FLOAT_EQ(cali.d_main.at<float>(3), -0.001f);
  // (-12, 0.25) turns into (-0.25, -12).
  EXPECT_NEAR(cali.t_main_aux.at<float>(0), -0.25f, 1e-6);
  EXPECT_NEAR(cali.t_main_aux.at<float>(1), -12.f, 1e-5);
}

TEST(OffsetTableConvert, Refusals) {
  const zq::ModuleParams module = Module(0, 4000, 3000, 1600, 1200);
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*edit)(Sizes&);
    const char* tail;
  } cases[] = {
      {"main crop 3000 x 4000", [](Sizes& s) { s.mainCrop[0] = 3000, s.mainCrop[1] = 4000; },
       "] Crop size is invert!\n"},
      {"aux crop 1 x 2", [](Sizes& s) { s.auxCrop[0] = 1, s.auxCrop[1] = 2; },
       "] Crop size is invert!\n"},
      {"zero calibration sizes", [](Sizes& s) { s.main[0] = s.main[1] = s.aux[0] = s.aux[1] = 0; },
       "] input original size is error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams cali = Extracted(1000.f);
    const CCaliParams before = zqtest::Snapshot(cali);
    Sizes s;
    c.edit(s);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Convert(module, s, &cali));
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    EXPECT_TRUE(zqtest::SameRecord(cali, before));
  }
  // Counterpart to the crop refusals: a landscape crop as large as the whole image is accepted.
  Sizes ok;
  ok.mainCrop[0] = 4000;
  ok.mainCrop[1] = 3000;
  CCaliParams cali = Extracted(1000.f);
  EXPECT_TRUE(Convert(module, ok, &cali));

  // A baseline pointing the wrong way: converted matrices, no marks.
  for (float tx : {10.f, 0.f}) {
    SCOPED_TRACE(tx);
    CCaliParams wrong = Extracted(1000.f, tx);
    Sizes s;
    zqtest::ScopedLogCapture logs;
    // Only a positive x of the converted translation is refused; 0 is the boundary and still
    // passes. One body serves both values, with the expected outcome derived from tx.
    EXPECT_EQ(Convert(module, s, &wrong), tx <= 0.f);
    EXPECT_EQ(zqtest::HasLineMessage(logs, "[TF][", "] Converted result is wrong!\n"), tx > 0.f);
    EXPECT_EQ(std::string(wrong.version_tag) == "0x201909", tx <= 0.f);
    EXPECT_EQ(wrong.module_params.MODULE_SUPPLIER_ID == 255, tx <= 0.f);
  }
}

}  // namespace
