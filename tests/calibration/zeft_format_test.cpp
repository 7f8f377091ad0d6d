// ZEFT calibration format: a byte-built block converted, the bytes outside
// its fields ignored, truncated and corrupted copies refused with the record
// untouched, and the distortion-map converter.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "cali_compare.h"
#include "calibration/cali_params.h"
#include "calibration/transform.h"
#include "format_fixtures.h"
#include "log_match.h"
#include "packed_record_builder.h"
#include "support/scoped_log_capture.h"

namespace {

using zqtest::SameMat;
using zqtest::ZeftFixture;

// Takes both pointer and length from the vector, so the two agree; cases that need a null pointer
// or a false length call the converter directly.
bool Convert(const std::vector<uint8_t>& bytes, CCaliParams* cali) {
  return Transform::CvtZeftToCCaliParams(bytes.data(), static_cast<int>(bytes.size()), cali);
}

TEST(ZeftFormat, BlockIsConverted) {
  const ZeftFixture f;
  // The record is filled before the conversion and a snapshot is kept, so the checks below can
  // tell fields the converter writes from fields it must leave alone.
  CCaliParams cali = zqtest::DistinctCaliParams(2);
  const CCaliParams before = zqtest::Snapshot(cali);
  ASSERT_TRUE(Convert(f.Build(), &cali));
  const float* m = f.main.v;
  const float* a = f.aux.v;
  // The first four block values are fx, fy, cx, cy: v[1] lands on the diagonal at (1,1) and v[2]
  // in the last column of row 0. The tolerance is 0 because these values are copied, not computed.
  EXPECT_TRUE(SameMat("k_main", cali.k_main,
                      (cv::Mat_<float>(3, 3) << m[0], 0.f, m[2], 0.f, m[1], m[3], 0.f, 0.f, 1.f),
                      0));
  EXPECT_TRUE(SameMat("k_aux", cali.k_aux,
                      (cv::Mat_<float>(3, 3) << a[0], 0.f, a[2], 0.f, a[1], a[3], 0.f, 0.f, 1.f),
                      0));
  // Block order k1 k2 k3 k4 p1 p2 -> k1 k2 p1 p2 k3 k4 k5 k6.
  EXPECT_TRUE(SameMat("d_main", cali.d_main,
                      (cv::Mat_<float>(1, 8) << m[4], m[5], m[8], m[9], m[6], m[7], 0.f, 0.f), 0));
  EXPECT_TRUE(SameMat("d_aux", cali.d_aux,
                      (cv::Mat_<float>(1, 8) << a[4], a[5], a[8], a[9], a[6], a[7], 0.f, 0.f), 0));
  cv::Mat r;
  // The block stores the rotation as a three-element vector while the record holds a 3x3 matrix,
  // so the expected value goes through cv::Rodrigues. This is the one comparison here with a
  // tolerance, 1e-6, as the matrix is computed.
  const cv::Mat rvec = (cv::Mat_<float>(3, 1) << f.rvec[0], f.rvec[1], f.rvec[2]);
  cv::Rodrigues(rvec, r);
  EXPECT_TRUE(SameMat("r", cali.r_main_aux, r, 1e-6));
  EXPECT_TRUE(SameMat("t", cali.t_main_aux, (cv::Mat_<float>(3, 1) << f.t[0], f.t[1], f.t[2]), 0));
  // The conversion overwrites the supplier id with 255 but keeps the other module fields compared
  // here; likewise after_sales becomes 0 while ROTATION_FLAG stays.
  EXPECT_EQ(cali.module_params.MODULE_SUPPLIER_ID, 255);
  EXPECT_EQ(cali.module_params.MODULE_NAME, before.module_params.MODULE_NAME);
  EXPECT_EQ(cali.module_params.IMG_WID_MAIN, before.module_params.IMG_WID_MAIN);
  EXPECT_EQ(cali.control_params.after_sales, 0);
  EXPECT_EQ(cali.control_params.ROTATION_FLAG, before.control_params.ROTATION_FLAG);
  // Elements 2 and 3 of quality are set by the conversion; element 4 must keep its earlier value.
  EXPECT_FLOAT_EQ(cali.quality[2], 0.1f);
  EXPECT_FLOAT_EQ(cali.quality[3], 0.1f);
  EXPECT_EQ(cali.quality[4], before.quality[4]);
  EXPECT_EQ(cali.rotation, before.rotation);
  EXPECT_EQ(cali.checksum, before.checksum);
  // Compares the whole struct byte for byte, so a change to any board field, even one added later,
  // fails here.
  EXPECT_EQ(0, std::memcmp(&cali.board_params, &before.board_params, sizeof(cali.board_params)));
  EXPECT_STREQ(cali.version_tag, "0x201905");
}

TEST(ZeftFormat, BytesOutsideTheFieldsDoNotMatter) {
  ZeftFixture f;
  // The reference and each later record start default-constructed, so the full-record comparison
  // also covers fields that the converter does not write.
  CCaliParams reference;
  ASSERT_TRUE(Convert(f.Build(), &reference));
  // A stray read of filler would show up as a float: four 0x00 bytes give 0, four 0xFF bytes a
  // NaN, and four 0x7F bytes a finite value near 3.4e38.
  for (uint8_t fill : {0x00, 0xFF, 0x7F}) {
    SCOPED_TRACE(static_cast<int>(fill));
    f.fill = fill;
    CCaliParams cali;
    ASSERT_TRUE(Convert(f.Build(), &cali));
    EXPECT_TRUE(zqtest::SameRecord(cali, reference));
  }
}

// These cases sit on the accepting side of the range check. Main fx is judged by magnitude: -150
// and 100 pass here, while 99.9 and -99.9 are refused in the next test. An auxiliary fx of 0
// passes because it has no such check.
TEST(ZeftFormat, AcceptedEdges) {
  struct Case {
    const char* name;
    float mainFx;
    float auxFx;
  } cases[] = {{"negative main fx", -150.f, 1400.f},
               {"main fx 100", 100.f, 1400.f},
               {"auxiliary fx is not tested", 3000.f, 0.f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeftFixture f;
    f.main.v[0] = c.mainFx;
    f.aux.v[0] = c.auxFx;
    CCaliParams cali;
    ASSERT_TRUE(Convert(f.Build(), &cali));
    EXPECT_EQ(cali.k_main.at<float>(0, 0), c.mainFx);
  }
  ZeftFixture f;
  // A zero rotation vector has no axis to normalise; it must still give the exact identity, hence
  // the tolerance of 0.
  f.rvec[0] = f.rvec[1] = f.rvec[2] = 0.f;
  CCaliParams cali;
  ASSERT_TRUE(Convert(f.Build(), &cali));
  EXPECT_TRUE(SameMat("identity", cali.r_main_aux, cv::Mat::eye(3, 3, CV_32F), 0));
}

TEST(ZeftFormat, TruncatedAndCorruptedCopiesAreRefused) {
  const std::vector<uint8_t> good = ZeftFixture().Build();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Returns a copy of the good block with four bytes replaced at a byte offset. memcpy is needed
  // because fields need not be aligned for a float: offset 63, used for main fx, is not a multiple
  // of 4.
  auto withFloat = [&](size_t at, float v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // One refused call and the end of the log line it must produce. The row with a null pointer and
  // size 3945 breaks two rules at once and fixes their order: the length message wins. The
  // translation z at 3938 ends at byte 3942, four bytes before the end of the block.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int size;  // -1: the bytes' own
    bool nullData;
    bool nullRecord;
    const char* tail;
  } cases[] = {
      {"3945 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), -1, false, false,
       "] Data length != 3946.\n"},
      {"3947 bytes", longer, -1, false, false, "] Data length != 3946.\n"},
      {"size before the pointer", good, 3945, true, false, "] Data length != 3946.\n"},
      {"null data", good, 3946, true, false, "] ZEFT calib data is nullptr!\n"},
      {"null record", good, -1, false, true, "] ZEFT output data is nullptr!\n"},
      {"main fx 99.9", withFloat(63, 99.9f), -1, false, false, "] ZEFT calib data ERROR!\n"},
      {"main fx -99.9", withFloat(63, -99.9f), -1, false, false, "] ZEFT calib data ERROR!\n"},
      {"NaN main fx", withFloat(63, nan), -1, false, false, "] ZEFT calib data ERROR!\n"},
      {"NaN auxiliary cy", withFloat(1592, nan), -1, false, false, "] ZEFT calib data ERROR!\n"},
      {"infinite translation z", withFloat(3938, inf), -1, false, false,
       "] ZEFT calib data ERROR!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCaliParams cali = zqtest::DistinctCaliParams(1);
    const CCaliParams before = zqtest::Snapshot(cali);
    zqtest::ScopedLogCapture logs;
    const int size = c.size >= 0 ? c.size : static_cast<int>(c.bytes.size());
    EXPECT_FALSE(Transform::CvtZeftToCCaliParams(c.nullData ? nullptr : c.bytes.data(), size,
                                                 c.nullRecord ? nullptr : &cali));
    // The tail begins with the closing bracket, so the text between the "[TF][" prefix and that
    // bracket is left open by this check.
    EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", c.tail));
    // A refusal must come before the first write to the record. In the null-record case the
    // converter never receives cali, so this holds there by itself.
    EXPECT_TRUE(zqtest::SameRecord(cali, before));
  }
}

// ---- Distortion map ------------------------------------------------------------------

struct ZeftMap {
  // Both maps are single-channel floats of 3000 rows by 4000 columns, allocated in one piece, so
  // the pointer to row 0 reaches all elements. The constructor leaves the contents unset; a test
  // must fill them before converting.
  ZeftMap() : x(3000, 4000, CV_32F), y(3000, 4000, CV_32F) {}
  cv::Mat x;
  cv::Mat y;
};

TEST(ZeftFormat, MapToGolden) {
  ZeftMap map;
  for (int r = 0; r < 3000; ++r) {
    float* px = map.x.ptr<float>(r);
    float* py = map.y.ptr<float>(r);
    for (int c = 0; c < 4000; ++c) {
      // Each element maps to its own coordinates, which is a map without distortion, so the fitted
      // coefficients must come out near zero.
      px[c] = static_cast<float>(c);
      py[c] = static_cast<float>(r);
    }
  }
  float camera[12];
  // The value -1 marks elements that the converter did not write.
  std::fill(std::begin(camera), std::end(camera), -1.f);
  ASSERT_TRUE(Transform::CvtZeftMapToGolden(map.x.ptr<float>(), map.y.ptr<float>(), camera));
  EXPECT_FLOAT_EQ(camera[0], 1906.2f);
  EXPECT_FLOAT_EQ(camera[1], 1906.2f);
  EXPECT_FLOAT_EQ(camera[2], 2000.f);
  EXPECT_FLOAT_EQ(camera[3], 1500.f);
  for (int i = 4; i < 12; ++i) EXPECT_NEAR(camera[i], 0.f, 1e-6f) << i;

  // A radial and tangential distortion: the golden block, read in golden
  // order (k1..k6 at 4..9, p1 and p2 at 10 and 11), reproduces the map at the
  // grid points, the only elements the fit reads.
  const cv::Mat k =
      (cv::Mat_<double>(3, 3) << 1906.2, 0.0, 2000.0, 0.0, 1906.2, 1500.0, 0.0, 0.0, 1.0);
  const cv::Mat d = (cv::Mat_<double>(1, 5) << -0.02, 0.004, 0.0004, -0.0003, 0.0);
  std::vector<cv::Point3d> grid;
  for (int r = 0; r < 3000; r += 200) {
    for (int c = 0; c < 4000; c += 200) {
      // Undoes the camera matrix to get normalised points at depth 1: column 0 becomes (0 - 2000)
      // / 1906.2, about -1.049. The steps of 200 give 15 rows of 20 points, 300 in all.
      grid.emplace_back((c - 2000.0) / 1906.2, (r - 1500.0) / 1906.2, 1.0);
    }
  }
  const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
  std::vector<cv::Point2d> truth;
  // Rotation and translation are zero, so the projection applies just the distortion and the
  // camera matrix.
  cv::projectPoints(grid, zero, zero, k, d, truth);
  for (size_t i = 0; i < grid.size(); ++i) {
    // Turns the running index back into a grid position, 20 points to a row: i = 25 gives r = 200
    // and c = 1000. This relies on the grid having been filled row by row.
    const int r = static_cast<int>(i / 20) * 200;
    const int c = static_cast<int>(i % 20) * 200;
    map.x.at<float>(r, c) = static_cast<float>(truth[i].x);
    map.y.at<float>(r, c) = static_cast<float>(truth[i].y);
  }
  ASSERT_TRUE(Transform::CvtZeftMapToGolden(map.x.ptr<float>(), map.y.ptr<float>(), camera));
  // Reorders from golden order to the OpenCV order k1 k2 p1 p2 k3 k4 k5 k6, which is why elements
  // 10 and 11 move to the third and fourth place.
  const cv::Mat fitted = (cv::Mat_<double>(1, 8) << camera[4], camera[5], camera[10], camera[11],
                          camera[6], camera[7], camera[8], camera[9]);
  std::vector<cv::Point2d> again;
  cv::projectPoints(grid, zero, zero, k, fitted, again);
  for (size_t i = 0; i < grid.size(); ++i) {
    // Compares projected points, not coefficients, because different sets of rational coefficients
    // can describe nearly the same distortion. Each point must land within half a pixel.
    EXPECT_LT(cv::norm(again[i] - truth[i]), 0.5) << i;
  }

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(Transform::CvtZeftMapToGolden(nullptr, map.y.ptr<float>(), camera));
  EXPECT_FALSE(Transform::CvtZeftMapToGolden(map.x.ptr<float>(), nullptr, camera));
  EXPECT_EQ(logs.Count("] ZEFT map ERROR!\n", 6), 2u);
}

TEST(ZeftFormat, MapWhoseFitFailsGivesNoCamera) {
  ZeftMap map;
  // NaN in the x map makes the fit fail although both pointers are valid, which takes a different
  // path from the null checks above.
  map.x.setTo(std::numeric_limits<float>::quiet_NaN());
  map.y.setTo(0.f);
  float camera[12];
  std::fill(std::begin(camera), std::end(camera), -1.f);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(Transform::CvtZeftMapToGolden(map.x.ptr<float>(), map.y.ptr<float>(), camera));
  EXPECT_TRUE(zqtest::HasLineMessage(logs, "[TF][", "] transform opt fail.\n"));
  // A failed fit must leave the output as it was: all twelve elements still hold the marker.
  for (float v : camera) EXPECT_EQ(v, -1.f);
}

}  // namespace
