// The Kovani formats: the 288-byte record into CCaliParams (refusals,
// plausibility, turns by the module's orientation, scaling, marks), the
// distortion table as a remap table, the 13-float result record, and the
// stand-in plug-in converting the same record to the same CCaliParams.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "cali_text_fixture.h"
#include "calibration/cali_params.h"
#include "calibration/dual_cam_params.h"
#include "calibration/kovani_cali_data.h"
#include "calibration/transform.h"
#include "log_match.h"
#include "support/kovani_record.h"
#include "support/scoped_log_capture.h"

namespace {

using K = zq::KovaniCaliData;
using zqtest::ExpectMatNear;
using zqtest::HasLineMessage;
using zqtest::KovaniModule;
using zqtest::KovaniRecord;
using zqtest::TypicalKovaniRecord;

// Copying a cv::Mat shares its buffer, so a plain copy of the record would change along with any
// in-place write to the original. The six matrices are cloned; the copy constructor handles the
// remaining fields.
CCaliParams Snapshot(const CCaliParams& c) {
  CCaliParams s(c);
  s.k_main = c.k_main.clone();
  s.k_aux = c.k_aux.clone();
  s.d_main = c.d_main.clone();
  s.d_aux = c.d_aux.clone();
  s.r_main_aux = c.r_main_aux.clone();
  s.t_main_aux = c.t_main_aux.clone();
  return s;
}

// Size and type are compared first so that the byte count taken from `a` also holds for `b`. The
// data is then read as one block, which needs both matrices to be continuous. Being a comparison
// of bits, it tells 0.0 from -0.0.
bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

// Every field, bit for bit.
void ExpectSameRecord(const CCaliParams& a, const CCaliParams& b) {
  EXPECT_TRUE(SameMat(a.k_main, b.k_main)) << a.k_main << "\n" << b.k_main;
  EXPECT_TRUE(SameMat(a.k_aux, b.k_aux)) << a.k_aux << "\n" << b.k_aux;
  EXPECT_TRUE(SameMat(a.d_main, b.d_main)) << a.d_main << "\n" << b.d_main;
  EXPECT_TRUE(SameMat(a.d_aux, b.d_aux)) << a.d_aux << "\n" << b.d_aux;
  EXPECT_TRUE(SameMat(a.r_main_aux, b.r_main_aux)) << a.r_main_aux << "\n" << b.r_main_aux;
  EXPECT_TRUE(SameMat(a.t_main_aux, b.t_main_aux)) << a.t_main_aux << "\n" << b.t_main_aux;
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(std::memcmp(a.quality, b.quality, sizeof(a.quality)), 0);
  EXPECT_EQ(a.module_params.MODULE_SUPPLIER_ID, b.module_params.MODULE_SUPPLIER_ID);
  EXPECT_EQ(a.module_params.MODULE_NAME, b.module_params.MODULE_NAME);
  // The id and the name are compared by value above; the fields from MODULE_DIRCTION on are
  // compared as one run of 64 bytes. The length depends on the layout of ModuleParams, so a change
  // to its fields has to be followed here.
  EXPECT_EQ(std::memcmp(&a.module_params.MODULE_DIRCTION, &b.module_params.MODULE_DIRCTION, 64), 0);
  EXPECT_EQ(std::memcmp(&a.board_params, &b.board_params, sizeof(a.board_params)), 0);
  EXPECT_EQ(std::memcmp(&a.control_params, &b.control_params, sizeof(a.control_params)), 0);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_EQ(std::memcmp(a.version_tag, b.version_tag, sizeof(a.version_tag)), 0);
}

// The camera matrix of the turned, rescaled image (double precision), from
// the table of turns: 90 [fy 0 cy; 0 fx W-cx], 180 [fx 0 W-cx; 0 fy H-cy],
// 270 [fy 0 H-cy; 0 fx cx].
cv::Mat ExpectedCamera(double fx, double cx, double fy, double cy, double w, double h, int turn,
                       double scale) {
  // `w` and `h` are the size before the turn. With a 4000x3000 image, cx = 1990 and cy = 1510, a
  // turn of 90 gives the centre (1510, 4000 - 1990) = (1510, 2010). Any turn other than the three
  // listed leaves the camera as it is.
  double a = fx, b = cx, c = fy, d = cy;
  switch (turn) {
    case 90:
      a = fy, b = cy, c = fx, d = w - cx;
      break;
    case 180:
      b = w - cx, d = h - cy;
      break;
    case 270:
      a = fy, b = h - cy, c = fx, d = cx;
      break;
  }
  // The scale reaches the focal lengths and the centre but not the last row, which must stay 0, 0,
  // 1.
  return (cv::Mat_<double>(3, 3) << a * scale, 0, b * scale, 0, c * scale, d * scale, 0, 0, 1);
}

// (x, y) of a pair turned: 90 (y, -x), 180 (-x, -y), 270 (-y, x).
void TurnPair(double* x, double* y, int turn) {
  // Both values are saved first, because the first assignment of each turn overwrites one that the
  // second still needs. For 90, (3, 1) becomes (1, -3); a turn of 0 changes nothing.
  const double a = *x, b = *y;
  if (turn == 90) *x = b, *y = -a;
  if (turn == 180) *x = -a, *y = -b;
  if (turn == 270) *x = -b, *y = a;
}

TEST(KovaniFormat, LengthAndPointerRefusals) {
  const KovaniRecord record = TypicalKovaniRecord();
  const zq::ModuleParams module = KovaniModule(4000, 3000, 4000, 3000, 0);
  // A default module record, used below as one without image sizes.
  const zq::ModuleParams noSizes;
  const cv::Size calib(4000, 3000);
  const cv::Size zero(0, 3000);
  const struct {
    const char* name;
    // The record is passed as doubles but `length` counts bytes: 288 bytes are 36 doubles, made up
    // of 4 camera values and 8 distortion terms for each camera, 9 rotation entries and 3
    // translation entries.
    const double* data;
    int length;
    const zq::ModuleParams* module;
    bool output;
    const cv::Size* size;
    const char* message;
  } cases[] = {
      {"287 bytes", record.data(), 287, &module, true, &calib, "] Data length != 288.\n"},
      {"289 bytes", record.data(), 289, &module, true, &calib, "] Data length != 288.\n"},
      {"no bytes", record.data(), 0, &module, true, &calib, "] Data length != 288.\n"},
      {"null data", nullptr, 288, &module, true, &calib, "] Kovani calib data is nullptr!\n"},
      {"null output", record.data(), 288, &module, false, &calib,
       "] Kovani output data is nullptr!\n"},
      {"null module", record.data(), 288, nullptr, true, &calib,
       "] Kovani module or calibration size is error!\n"},
      {"module without image sizes", record.data(), 288, &noSizes, true, &calib,
       "] Kovani module or calibration size is error!\n"},
      {"calibration width 0", record.data(), 288, &module, true, &zero,
       "] Kovani module or calibration size is error!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts out filled with sample values, so any partial write before a refusal shows
    // up against the snapshot.
    CCaliParams cali = zqtest::SampleCaliParams();
    const CCaliParams before = Snapshot(cali);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(Transform::CvtKovaniToCCaliParams(c.data, c.length, c.module,
                                                   c.output ? &cali : nullptr, c.size));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", c.message));
    ExpectSameRecord(cali, before);
  }
}

TEST(KovaniFormat, PlausibilityTest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limits are inclusive. A focal length of 10 passes and 9.99 does not; a principal point may
  // lie 500 pixels from the image centre but not 500.5. Each value must also be finite as a float:
  // 1e39 is a valid double but exceeds the float maximum of about 3.4e38, while 1e30 fits.
  const struct {
    const char* name;
    size_t index;
    double value;  // relative to the centre for principal points (kMainCx...)
    bool centre;
    bool ok;
  } cases[] = {
      {"main fx 9.99", K::kMainFx, 9.99, false, false},
      {"main fy 9.99", K::kMainFy, 9.99, false, false},
      {"aux fx 9.99", K::kAuxFx, 9.99, false, false},
      {"aux fy 9.99", K::kAuxFy, 9.99, false, false},
      {"main fx 10", K::kMainFx, 10.0, false, true},
      {"main fx NaN", K::kMainFx, nan, false, false},
      {"main cx +500.5", K::kMainCx, 500.5, true, false},
      {"main cy -500.5", K::kMainCy, -500.5, true, false},
      {"aux cx -500.5", K::kAuxCx, -500.5, true, false},
      {"aux cy +500.5", K::kAuxCy, 500.5, true, false},
      {"main cx +500", K::kMainCx, 500.0, true, true},
      {"aux cy -500", K::kAuxCy, -500.0, true, true},
      {"distortion NaN", K::kMainDistortion + 3, nan, false, false},
      {"translation infinite", K::kTranslation + 2, inf, false, false},
      {"rotation beyond float", K::kRotation + 4, 1e39, false, false},
      {"distortion large but a float", K::kAuxDistortion, 1e30, false, true},
  };
  const zq::ModuleParams module = KovaniModule(4000, 3000, 4000, 3000, 0);
  const cv::Size calib(4000, 3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KovaniRecord record = TypicalKovaniRecord();
    const bool x = c.index == K::kMainCx || c.index == K::kAuxCx;
    // The centre is (2000, 1500), half of the 4000x3000 calibration size, so "main cx +500.5"
    // stores 2500.5 and "main cy -500.5" stores 999.5. Other entries take the value as it stands.
    record.v[c.index] = c.centre ? (x ? 2000.0 : 1500.0) + c.value : c.value;
    CCaliParams cali;
    const CCaliParams before = Snapshot(cali);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(Transform::CvtKovaniToCCaliParams(record.data(), 288, &module, &cali, &calib), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] Kovani calib data is wrong!\n"));
      // Nothing is written before the whole record has been checked.
      ExpectSameRecord(cali, before);
    }
  }
}

TEST(KovaniFormat, TurnedByTheModuleOrientationAndScaled) {
  // The turn follows from the direction and the shape of the main image: direction 0 gives 0 for
  // landscape and 90 for portrait, direction 1 gives 180 and 270. The calibration size is
  // landscape in every case, because it describes the image before the turn.
  const struct {
    const char* name;
    int mainW, mainH, auxW, auxH, direction;
    int turn;
    cv::Size calib;
  } cases[] = {
      {"landscape", 4000, 3000, 4000, 3000, 0, 0, {4000, 3000}},
      {"portrait main: 90", 3000, 4000, 1200, 1600, 0, 90, {4000, 3000}},
      {"direction 1, landscape: 180", 4000, 3000, 1600, 1200, 1, 180, {4000, 3000}},
      {"direction 1, portrait: 270", 3000, 4000, 3000, 4000, 1, 270, {4000, 3000}},
      {"calibration 2000 x 1500, module 4000 x 3000", 4000, 3000, 4000, 3000, 0, 0, {2000, 1500}},
      {"half size, portrait", 1500, 2000, 1200, 1600, 0, 90, {4000, 3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KovaniRecord rec = TypicalKovaniRecord(c.calib.width, c.calib.height);
    const double* d = rec.v;
    const zq::ModuleParams module = KovaniModule(c.mainW, c.mainH, c.auxW, c.auxH, c.direction);
    CCaliParams cali;
    ASSERT_TRUE(Transform::CvtKovaniToCCaliParams(d, 288, &module, &cali, &c.calib));

    const double w = c.calib.width, h = c.calib.height;
    // Scales compare the longer sides, so they do not depend on whether the turn swaps width and
    // height. In the last case the main scale is 2000 / 4000 = 0.5 and the auxiliary scale 1600 /
    // 4000 = 0.4. Both cameras are measured against the one calibration size.
    const double calibLong = std::max(w, h);
    const double mainScale = std::max(c.mainW, c.mainH) / calibLong;
    const double auxScale = std::max(c.auxW, c.auxH) / calibLong;
    ExpectMatNear(cali.k_main,
                  ExpectedCamera(d[K::kMainFx], d[K::kMainCx], d[K::kMainFy], d[K::kMainCy], w, h,
                                 c.turn, mainScale),
                  1e-3, "k_main");
    ExpectMatNear(cali.k_aux,
                  ExpectedCamera(d[K::kAuxFx], d[K::kAuxCx], d[K::kAuxFy], d[K::kAuxCy], w, h,
                                 c.turn, auxScale),
                  1e-3, "k_aux");
    // (p1, p2) turn to (-p2, p1), (-p1, -p2), (p2, -p1); the radial terms stay.
    for (size_t first : {K::kMainDistortion, K::kAuxDistortion}) {
      const double p1 = d[first + 2], p2 = d[first + 3];
      cv::Mat dWant(1, 8, CV_64F);
      // All eight terms are copied first; a turn then replaces entries 2 and 3 from p1 and p2,
      // which were read before the copy.
      for (int k = 0; k < 8; ++k) dWant.at<double>(k) = d[first + static_cast<size_t>(k)];
      // The signs differ from TurnPair because OpenCV's p2 goes with the x axis and p1 with the y
      // axis. It is the pair (p2, p1) that turns like a point: at 90 it becomes (p1, -p2), so the
      // new p1 is -p2 and the new p2 is p1.
      if (c.turn == 90) dWant.at<double>(2) = -p2, dWant.at<double>(3) = p1;
      if (c.turn == 180) dWant.at<double>(2) = -p1, dWant.at<double>(3) = -p2;
      if (c.turn == 270) dWant.at<double>(2) = p2, dWant.at<double>(3) = -p1;
      ExpectMatNear(first == K::kMainDistortion ? cali.d_main : cali.d_aux, dWant, 1e-9,
                    "distortion");
    }

    cv::Mat r(3, 3, CV_64F);
    for (int k = 0; k < 9; ++k) r.at<double>(k / 3, k % 3) = d[K::kRotation + k];
    cv::Mat v;
    // The rotation is turned through its axis vector. The image turns about the z axis, so the
    // vector's x and y turn like a point while its z component, and with it the rotation angle,
    // stays the same. The vector is double because `r` is, which at<double> needs.
    cv::Rodrigues(r, v);
    TurnPair(&v.at<double>(0), &v.at<double>(1), c.turn);
    cv::Mat rWant;
    cv::Rodrigues(v, rWant);
    ExpectMatNear(cali.r_main_aux, rWant, 1e-6, "r_main_aux");
    // The translation follows the same rule as the axis vector: x and y turn and z is passed on
    // unchanged.
    double tx = d[K::kTranslation], ty = d[K::kTranslation + 1];
    TurnPair(&tx, &ty, c.turn);
    ExpectMatNear(cali.t_main_aux, (cv::Mat_<double>(3, 1) << tx, ty, d[K::kTranslation + 2]), 1e-6,
                  "t_main_aux");
    // The record holds doubles, yet the outputs must all be single precision, since readers of the
    // result use at<float>.
    for (const cv::Mat* m : {&cali.k_main, &cali.k_aux, &cali.d_main, &cali.d_aux, &cali.r_main_aux,
                             &cali.t_main_aux}) {
      EXPECT_EQ(m->type(), CV_32F);
    }
    // cv::Size is width by height, so the distortion is a row of eight and the translation on the
    // next line a column of three.
    EXPECT_EQ(cali.d_main.size(), cv::Size(8, 1));
    EXPECT_EQ(cali.t_main_aux.size(), cv::Size(1, 3));
  }
}

// With a 2000x1500 calibration and 4000x3000 images the scale is 4000 / 2000 = 2, and no turn
// applies. The expected values are taken straight from the record, without ExpectedCamera, so the
// two tests do not share one derivation.
TEST(KovaniFormat, DoublesTheCameraOfAHalfSizeCalibration) {
  const KovaniRecord rec = TypicalKovaniRecord(2000, 1500);
  const zq::ModuleParams module = KovaniModule(4000, 3000, 4000, 3000, 0);
  const cv::Size calib(2000, 1500);
  CCaliParams cali;
  ASSERT_TRUE(Transform::CvtKovaniToCCaliParams(rec.data(), 288, &module, &cali, &calib));
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 0), static_cast<float>(2 * rec.v[K::kMainFx]));
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(0, 2), static_cast<float>(2 * rec.v[K::kMainCx]));
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(1, 1), static_cast<float>(2 * rec.v[K::kMainFy]));
  EXPECT_FLOAT_EQ(cali.k_main.at<float>(1, 2), static_cast<float>(2 * rec.v[K::kMainCy]));
  EXPECT_FLOAT_EQ(cali.k_aux.at<float>(1, 2), static_cast<float>(2 * rec.v[K::kAuxCy]));
  // The corner entry must stay 1; a scale applied to the whole matrix would make it 2.
  EXPECT_EQ(cali.k_aux.at<float>(2, 2), 1.0f);
}

TEST(KovaniFormat, MarksOfAConvertedRecord) {
  const KovaniRecord rec = TypicalKovaniRecord();
  zq::ModuleParams module = KovaniModule(3000, 4000, 1200, 1600, 0);
  // An id that differs from the expected one: the conversion must write 255 over it while it takes
  // the image sizes from the same module record.
  module.MODULE_SUPPLIER_ID = 7;
  const cv::Size calib(4000, 3000);
  CCaliParams cali = zqtest::SampleCaliParams();
  const CCaliParams before = Snapshot(cali);
  ASSERT_TRUE(Transform::CvtKovaniToCCaliParams(rec.data(), 288, &module, &cali, &calib));
  EXPECT_EQ(cali.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(cali.module_params.MODULE_NAME, "KOVANI_PAIR");
  EXPECT_EQ(cali.module_params.IMG_WID_MAIN, 3000);
  EXPECT_EQ(cali.module_params.BASELINE_X, 12.0f);
  // The comparison covers nine characters, so the zero that ends the tag is checked along with its
  // text.
  EXPECT_EQ(std::string(cali.version_tag, 9), std::string("0x201909\0", 9));
  EXPECT_EQ(cali.quality[2], 0.1f);
  EXPECT_EQ(cali.quality[3], 0.1f);
  // Entries 2 and 3 are the two the conversion sets. The others must keep the values the caller's
  // record had.
  for (int k = 0; k < CCaliParams::kQualityCount; ++k) {
    if (k != 2 && k != 3) {
      EXPECT_EQ(cali.quality[k], before.quality[k]) << k;
    }
  }
  EXPECT_EQ(cali.control_params.after_sales, 0);
  EXPECT_EQ(cali.control_params.CROP_IMG_WID_MAIN, before.control_params.CROP_IMG_WID_MAIN);
  EXPECT_EQ(std::memcmp(&cali.board_params, &before.board_params, sizeof(cali.board_params)), 0);
  EXPECT_EQ(cali.rotation, before.rotation);
  EXPECT_EQ(cali.checksum, before.checksum);
  // The sample's matrices were replaced, not written in place.
  EXPECT_TRUE(SameMat(before.k_main, zqtest::SampleCaliParams().k_main));

  // The record's own module block as the module: copied onto itself.
  CCaliParams self = zqtest::SampleCaliParams();
  // Here the module argument points into the output record. The conversion reads sizes and
  // direction from the block that it also writes, so it must not clear or overwrite the output
  // before it has finished with the module.
  self.module_params = KovaniModule(4000, 3000, 4000, 3000, 0);
  ASSERT_TRUE(
      Transform::CvtKovaniToCCaliParams(rec.data(), 288, &self.module_params, &self, &calib));
  EXPECT_EQ(self.module_params.MODULE_NAME, "KOVANI_PAIR");
  EXPECT_EQ(self.module_params.MODULE_SUPPLIER_ID, 255);
}

// ---- Distortion table ------------------------------------------------------------------

TEST(KovaniFormat, ZeroDistortionIsTheIdentityMap) {
  const float zeros[11] = {};
  // The map covers an even number of columns and rows, so odd sizes lose one: 7x5 gives a map of
  // 6x4 and 4001x3001 one of 4000x3000.
  for (cv::Size size : {cv::Size(4000, 3000), cv::Size(4001, 3001), cv::Size(7, 5)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    cv::Mat map;
    ASSERT_TRUE(Transform::CvtKovaniDistortToMap(zeros, &map, &size, 11));
    ASSERT_EQ(map.type(), CV_32FC2);
    ASSERT_EQ(map.cols, size.width / 2 * 2);
    ASSERT_EQ(map.rows, size.height / 2 * 2);
    // The largest difference, in pixels, between a map entry and its own position, over both axes
    // and the whole map.
    double worst = 0;
    for (int y = 0; y < map.rows; ++y) {
      for (int x = 0; x < map.cols; ++x) {
        const cv::Vec2f p = map.at<cv::Vec2f>(y, x);
        worst = std::max({worst, std::fabs(double(p[0]) - x), std::fabs(double(p[1]) - y)});
      }
    }
    // Single-precision trigonometry about a centre up to 2500 pixels away.
    EXPECT_LT(worst, 2e-3);
  }
}

TEST(KovaniFormat, DistortionMovesAlongTheRay) {
  const cv::Size size(4000, 3000);
  // One percent everywhere: the top-left corner moves 1 % further out.
  const float ones[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  cv::Mat map;
  ASSERT_TRUE(Transform::CvtKovaniDistortToMap(ones, &map, &size, 11));
  // The corner lies (2000, 1500) from the centre, and 1 % of that is (20, 15), so it maps to (-20,
  // -15), outside the image. Positions are not clamped to the image.
  const cv::Vec2f corner = map.at<cv::Vec2f>(0, 0);
  EXPECT_NEAR(corner[0], -20.0f, 1e-2);
  EXPECT_NEAR(corner[1], -15.0f, 1e-2);
  // at() takes the row first, so this is the bottom right corner. It mirrors the top left one:
  // 3999 - (-20) = 4019.
  const cv::Vec2f far = map.at<cv::Vec2f>(2999, 3999);
  EXPECT_NEAR(far[0], 3999.0f + 20.0f, 1e-2);
  EXPECT_NEAR(far[1], 2999.0f + 15.0f, 1e-2);

  // A table linear in the radius (D = 20 rn percent) is followed exactly
  // between its points: position = centre + (p - centre)(1 + 0.2 rn).
  float linear[11];
  // The eleven entries are percentages at evenly spaced radii from the centre to the corner: entry
  // 0 is 0 % at rn = 0 and entry 10 is 20 % at rn = 1. A straight line keeps interpolation between
  // neighbouring entries free of error.
  for (int i = 0; i < 11; ++i) linear[i] = 2.0f * i;
  ASSERT_TRUE(Transform::CvtKovaniDistortToMap(linear, &map, &size, 11));
  // Half the diagonal, 2500 pixels, is the radius at which rn reaches 1.
  const double rmax = std::hypot(2000.0, 1500.0);
  // The points reach all four quadrants, the outer corner and the innermost pixel of the first
  // quadrant.
  for (cv::Point p : {cv::Point(0, 0), cv::Point(1234, 567), cv::Point(1999, 1499),
                      cv::Point(3000, 2000), cv::Point(100, 2900), cv::Point(2500, 1200)}) {
    // Quadrants other than the first are mirrored about 2 q - 1.
    const double qx = p.x < 2000 ? p.x : 3999 - p.x;
    const double qy = p.y < 1500 ? p.y : 2999 - p.y;
    const double dx = 2000 - qx, dy = 1500 - qy;
    const double rn = std::hypot(dx, dy) / rmax;
    double ex = 2000 - dx * (1 + 0.2 * rn);
    double ey = 1500 - dy * (1 + 0.2 * rn);
    if (p.x >= 2000) ex = 3999 - ex;
    if (p.y >= 1500) ey = 2999 - ey;
    const cv::Vec2f got = map.at<cv::Vec2f>(p.y, p.x);
    EXPECT_NEAR(got[0], ex, 5e-3) << p;
    EXPECT_NEAR(got[1], ey, 5e-3) << p;
  }

  // The four quadrants mirror each other exactly.
  for (cv::Point p : {cv::Point(0, 0), cv::Point(17, 1400), cv::Point(1999, 1499)}) {
    const cv::Vec2f tl = map.at<cv::Vec2f>(p.y, p.x);
    const cv::Vec2f tr = map.at<cv::Vec2f>(p.y, 3999 - p.x);
    const cv::Vec2f bl = map.at<cv::Vec2f>(2999 - p.y, p.x);
    const cv::Vec2f br = map.at<cv::Vec2f>(2999 - p.y, 3999 - p.x);
    // Exact equality is intended: a quadrant computed on its own could differ in the last bits.
    // The x coordinate mirrors about 3999 and y about 2999, so pixel 1999 pairs with pixel 2000.
    EXPECT_EQ(tr[0], 3999.0f - tl[0]);
    EXPECT_EQ(tr[1], tl[1]);
    EXPECT_EQ(bl[0], tl[0]);
    EXPECT_EQ(bl[1], 2999.0f - tl[1]);
    EXPECT_EQ(br[0], 3999.0f - tl[0]);
    EXPECT_EQ(br[1], 2999.0f - tl[1]);
  }
}

TEST(KovaniFormat, DistortionTableRefusals) {
  const float table[11] = {};
  const cv::Size ok(64, 48);
  // One column rounds down to no columns at all, so a width of 1 leaves nothing to map and is
  // refused.
  const cv::Size thin(1, 48);
  const struct {
    const char* name;
    const float* table;
    bool out;
    const cv::Size* size;
    int count;
    const char* message;
  } cases[] = {
      {"10 entries", table, true, &ok, 10, "] Kovani Distort data number error!\n"},
      {"12 entries", table, true, &ok, 12, "] Kovani Distort data number error!\n"},
      {"null table", nullptr, true, &ok, 11, "] Kovani Distort data is nullptr!\n"},
      {"null map", table, false, &ok, 11, "] Kovani Distort data is nullptr!\n"},
      {"width 1", table, true, &thin, 11, "] Kovani Distort image size(1, 48) error!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A small map of another type, whose size must survive each refusal. In the "null map" case it
    // is not passed at all.
    cv::Mat map = cv::Mat::ones(2, 2, CV_8U);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(
        Transform::CvtKovaniDistortToMap(c.table, c.out ? &map : nullptr, c.size, c.count));
    EXPECT_TRUE(HasLineMessage(logs, "[TF][", c.message));
    EXPECT_EQ(map.size(), cv::Size(2, 2));
  }
}

// ---- Result record ------------------------------------------------------------------------

TEST(KovaniFormat, ResultRecord) {
  const CCaliParams cali = zqtest::SampleCaliParams();
  float out[13];
  ASSERT_TRUE(Transform::CvtCCaliParamsToKovaniData(&cali, &cali.board_params, out));
  EXPECT_EQ(out[0], 2000.0f);
  EXPECT_EQ(out[1], 1500.0f);
  const float* q = cali.quality;
  // The five quality values are not in the order of the source array: slots 2 to 6 take entries 3,
  // 5, 0, 1 and 6. Entries 2 and 4 are not among them.
  EXPECT_EQ(out[2], q[3]);
  EXPECT_EQ(out[3], q[5]);
  EXPECT_EQ(out[4], q[0]);
  EXPECT_EQ(out[5], q[1]);
  EXPECT_EQ(out[6], q[6]);
  cv::Mat rvec;
  // The record carries the rotation as a vector of three, not as the 3x3 matrix. It fills slots 7
  // to 9 and the translation slots 10 to 12, which completes the 13 floats.
  cv::Rodrigues(cali.r_main_aux, rvec);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[7 + k], rvec.at<float>(k), 1e-7) << k;
    EXPECT_EQ(out[10 + k], cali.t_main_aux.at<float>(k)) << k;
  }
  // A 64-bit translation is read as floats.
  CCaliParams wide = cali;
  // `wide` shares its matrices with `cali`, but the change of type makes convertTo allocate a new
  // buffer, so the float translation in `cali` is left as it was. Widening to double and narrowing
  // again loses nothing, which allows the byte comparison below.
  cali.t_main_aux.convertTo(wide.t_main_aux, CV_64F);
  float again[13];
  ASSERT_TRUE(Transform::CvtCCaliParamsToKovaniData(&wide, &wide.board_params, again));
  EXPECT_EQ(std::memcmp(again, out, sizeof(out)), 0);

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(Transform::CvtCCaliParamsToKovaniData(&cali, &cali.board_params, nullptr));
  EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] Kovani data is nullptr!\n"));
  CCaliParams vector = cali;
  // A rotation vector in place of the 3x3 matrix: its shape must be refused, not converted.
  vector.r_main_aux = rvec;
  float kept[13] = {};
  EXPECT_FALSE(Transform::CvtCCaliParamsToKovaniData(&vector, &vector.board_params, kept));
  EXPECT_TRUE(HasLineMessage(logs, "[TF][", "] rotation or translation is not 3x3 and 3x1!\n"));
}

// ---- The stand-in plug-in --------------------------------------------------------------------

// The plug-in takes the main image before the module's turn as the
// calibration size.
cv::Size UnturnedMain(const zq::ModuleParams& m) {
  // The longer side becomes the width, so 3000x4000 gives 4000x3000. Landscape and square sizes
  // come back unchanged.
  return m.IMG_WID_MAIN < m.IMG_HEI_MAIN ? cv::Size(m.IMG_HEI_MAIN, m.IMG_WID_MAIN)
                                         : cv::Size(m.IMG_WID_MAIN, m.IMG_HEI_MAIN);
}

TEST(KovaniFormat, PlugInConvertsTheSameRecordToTheSameCaliParams) {
  zq::DualCamParams holder;
  ASSERT_TRUE(holder.LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  const zq::ModuleParams modules[] = {
      KovaniModule(4000, 3000, 4000, 3000, 0), KovaniModule(3000, 4000, 1200, 1600, 0),
      KovaniModule(4000, 3000, 1600, 1200, 1), KovaniModule(3000, 4000, 3000, 4000, 1),
      KovaniModule(2000, 1500, 1000, 750, 0),
  };
  for (const zq::ModuleParams& module : modules) {
    SCOPED_TRACE(std::to_string(module.IMG_WID_MAIN) + "x" + std::to_string(module.IMG_HEI_MAIN) +
                 " direction " + std::to_string(module.MODULE_DIRCTION));
    // The library call needs the same calibration size that the plug-in works out, otherwise the
    // scales would differ. The main scale is therefore 1 throughout, and the auxiliary scale
    // varies: 1600 / 4000 = 0.4 for the second and third modules and 1000 / 2000 = 0.5 for the
    // last.
    const cv::Size calib = UnturnedMain(module);
    const KovaniRecord rec = TypicalKovaniRecord(calib.width, calib.height);
    CCaliParams library = zqtest::SampleCaliParams();
    ASSERT_TRUE(Transform::CvtKovaniToCCaliParams(rec.data(), 288, &module, &library, &calib));
    // Both outputs start from the same sample record, so fields that a conversion leaves alone,
    // such as the checksum, must agree as well.
    CCaliParams plugin = zqtest::SampleCaliParams();
    const std::vector<char> bytes = rec.Chars();
    ASSERT_TRUE(holder.ConvertCalibData(bytes.data(), static_cast<int>(bytes.size()), 5, &module,
                                        nullptr, &plugin));
    ExpectSameRecord(plugin, library);
  }

  // Other lengths and implausible records are refused; the record stays.
  zqtest::ScopedLogCapture logs;
  const zq::ModuleParams module = modules[0];
  KovaniRecord bad = TypicalKovaniRecord();
  // Just below the smallest focal length accepted, 10, so this record has the right length and
  // fails on its content.
  bad.v[K::kAuxFy] = 9.99;
  std::vector<char> longer = TypicalKovaniRecord().Chars();
  longer.push_back(0);
  // `longer` is 289 bytes; leaving off its last two gives 287. The two lengths lie on either side
  // of 288, and the third input is the implausible record.
  const std::vector<char> inputs[] = {std::vector<char>(longer.begin(), longer.end() - 2), longer,
                                      bad.Chars()};
  for (const std::vector<char>& in : inputs) {
    CCaliParams cali = zqtest::SampleCaliParams();
    const CCaliParams before = Snapshot(cali);
    EXPECT_FALSE(holder.ConvertCalibData(in.data(), static_cast<int>(in.size()), 5, &module,
                                         nullptr, &cali));
    // A refusal inside the plug-in must leave the caller's record as it was, just as the library's
    // own conversion does.
    ExpectSameRecord(cali, before);
  }
  EXPECT_EQ(logs.Count("<cvt> cvt oem cali data to ours fail!", 6), 3u);
}

}  // namespace
