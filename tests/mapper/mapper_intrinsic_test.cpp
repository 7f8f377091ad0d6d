// Matrix casts, rotation vectors, camera matrices of resized and cropped
// images, and position-map resizing.

#include <cmath>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "mapper/mapper.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::Mapper;

// The same numbers that LogRecord::priority carries; ExpectOnlyLog compares them directly. The
// fixture sets its level property to "3", the value of kDebug, and several tests expect records of
// that severity.
constexpr int kError = 6;
constexpr int kDebug = 3;
constexpr char kTag[] = "zqlog/dc_common";

// A camera matrix with a skew and a third row that is not (0, 0, 1), so that
// the operations that drop or keep them can be told apart.
cv::Mat SampleK(int type = CV_32F) {
  // The values are written in double and then converted, so the CV_32F and CV_64F variants differ
  // by float rounding in 0.1, 0.2 and 0.9. Comparing one variant with the other therefore needs a
  // small tolerance.
  cv::Mat k = (cv::Mat_<double>(3, 3) << 1000, 2, 2000, 0, 1100, 1500, 0.1, 0.2, 0.9);
  cv::Mat out;
  k.convertTo(out, type);
  return out;
}

// Takes nine values row by row: value i goes to row i / 3, column i % 3, so i = 5 lands at (1, 2).
// The loop reads nine values whatever the list holds, so a shorter list is not allowed.
cv::Mat Matrix(std::initializer_list<double> values, int type = CV_32F) {
  cv::Mat m(3, 3, CV_64F);
  auto it = values.begin();
  for (int i = 0; i < 9; ++i) m.at<double>(i / 3, i % 3) = *it++;
  cv::Mat out;
  m.convertTo(out, type);
  return out;
}

// Same type and size, every element within `tol`.
void ExpectMatNear(const cv::Mat& actual, const cv::Mat& expected, double tol) {
  // Type and size come first because cv::norm throws on matrices that do not match. A failed
  // ASSERT leaves only this helper; the calling test goes on. With tol 0.0 the last check demands
  // equal elements.
  ASSERT_EQ(actual.type(), expected.type());
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), tol) << "actual\n"
                                                           << actual << "\nexpected\n"
                                                           << expected;
}

// gtest builds a new fixture for each test, so no records or property values carry over through
// these members. level_ is declared before logs_, so the property is in place before the capture
// starts and is released after the capture ends.
class MapperTest : public ::testing::Test {
 protected:
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::ScopedLogCapture logs_;

  // Exactly one record, with the severity, the component tag and a text that
  // matches `pattern` in full.
  void ExpectOnlyLog(int priority, const std::string& pattern) {
    // The count is asserted so that Records()[0] is not read from an empty list. Tests that make
    // several logging calls must clear logs_ in between, or earlier records break this count.
    ASSERT_EQ(logs_.Records().size(), 1u);
    const zq_platform::LogRecord& r = logs_.Records()[0];
    EXPECT_EQ(r.priority, priority);
    EXPECT_EQ(r.tag, kTag);
    // regex_match needs the whole text to match, not a part of it. In the raw-string patterns the
    // regex engine reads \n as a newline, so the record must end with one; \d+ leaves the
    // bracketed number open.
    EXPECT_TRUE(std::regex_match(r.text, std::regex(pattern))) << r.text;
  }
};

// ---- ConvertType ------------------------------------------------------------------

TEST_F(MapperTest, ConvertTypeCopiesInTheRequestedDepth) {
  const cv::Mat k = SampleK();
  const cv::Mat same = Mapper::ConvertType(k, CV_32F);
  // Even when the depth already matches, the result must own other memory, so that a caller can
  // change it without touching K.
  EXPECT_NE(same.data, k.data);
  ExpectMatNear(same, k, 0.0);

  // Widening the CV_32F matrix keeps its rounding: 0.9 comes back about 2.4e-8 away from the
  // double, hence a tolerance instead of 0.0.
  const cv::Mat wide = Mapper::ConvertType(k, CV_64F);
  ExpectMatNear(wide, SampleK(CV_64F), 1e-4);

  // Only the depth is converted and both channels stay, so asking for CV_64F yields CV_64FC2. 1.5
  // and -2.25 are exact in float, which lets the values be compared with EXPECT_EQ.
  cv::Mat map(2, 3, CV_32FC2, cv::Scalar(1.5f, -2.25f));
  const cv::Mat map64 = Mapper::ConvertType(map, CV_64F);
  EXPECT_EQ(map64.type(), CV_64FC2);
  EXPECT_EQ(map64.at<cv::Vec2d>(1, 2), cv::Vec2d(1.5, -2.25));

  EXPECT_TRUE(Mapper::ConvertType(cv::Mat(), CV_32F).empty());
  EXPECT_TRUE(logs_.Records().empty());
}

// ---- EulerToMatrix ----------------------------------------------------------------

TEST_F(MapperTest, EulerToMatrixEqualsRodrigues) {
  // Row and column vectors in both depths; with two output types each, the loops below make eight
  // rounds.
  const cv::Mat vectors[] = {
      (cv::Mat_<float>(3, 1) << 0.01f, -0.02f, 0.03f),
      (cv::Mat_<float>(1, 3) << 0.5f, 0.25f, -1.0f),
      (cv::Mat_<double>(3, 1) << 0.001, 0.002, -0.0005),
      (cv::Mat_<double>(1, 3) << 1.2, -0.3, 0.7),
  };
  for (const cv::Mat& v : vectors) {
    for (const int type : {CV_32F, CV_64F}) {
      SCOPED_TRACE(::testing::Message() << v << " as type " << type);
      cv::Mat expected;
      cv::Rodrigues(v, expected);
      // Rodrigues works in the depth of its input, so the conversion to the requested type comes
      // afterwards. A float vector asked for as CV_64F is thus expected to give widened float
      // results, and the exact comparison depends on this order.
      expected.convertTo(expected, type);
      const cv::Mat r = Mapper::EulerToMatrix(v, type);
      ExpectMatNear(r, expected, 0.0);

      // A 3x3 matrix turns back into its 3x1 vector.
      cv::Mat expectedVector;
      // The way back starts from r, not from v, so both sides see identical input and can be
      // compared exactly. The result is a column even where v was a row: cv::Size(1, 3) means
      // width 1, height 3.
      cv::Rodrigues(r, expectedVector);
      ExpectMatNear(Mapper::EulerToMatrix(r, type), expectedVector, 0.0);
      EXPECT_EQ(expectedVector.size(), cv::Size(1, 3));
    }
  }
  EXPECT_TRUE(logs_.Records().empty());
}

TEST_F(MapperTest, EulerToMatrixRejectsWhatRodriguesCannotTake) {
  struct Case {
    const char* name;
    cv::Mat euler;
    const char* pattern;
  };
  // The sizes in the patterns are width first: a matrix of 4 rows and 1 column is reported as (1,
  // 4).
  const Case cases[] = {
      {"2x2", cv::Mat::ones(2, 2, CV_64F), R"(\[MAP\]\[\d+\] euler\.size\(2, 2\)\.\n)"},
      {"4x1", cv::Mat::ones(4, 1, CV_32F), R"(\[MAP\]\[\d+\] euler\.size\(1, 4\)\.\n)"},
      {"empty", cv::Mat(), R"(\[MAP\]\[\d+\] euler\.size\(0, 0\)\.\n)"},
      // Nine or three elements, but not in a shape or depth Rodrigues accepts.
      {"1x9", cv::Mat::zeros(1, 9, CV_64F), R"(\[MAP\]\[\d+\] euler\.size\(9, 1\)\.\n)"},
      {"8-bit vector", cv::Mat::zeros(3, 1, CV_8U), R"(\[MAP\]\[\d+\] euler\.size\(1, 3\)\.\n)"},
      {"three-channel 1x1", cv::Mat(1, 3, CV_32FC3, cv::Scalar::all(0)),
       R"(\[MAP\]\[\d+\] euler\.size\(3, 1\)\.\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    // The identity is CV_32F even when CV_64F was asked for.
    ExpectMatNear(Mapper::EulerToMatrix(c.euler, CV_64F), cv::Mat::eye(3, 3, CV_32F), 0.0);
    ExpectOnlyLog(kError, c.pattern);
  }
}

// ---- AxisRotationToMatrix -------------------------------------------------------------

TEST_F(MapperTest, AxisRotationToMatrix) {
  const cv::Mat z = Mapper::AxisRotationToMatrix('Z', 90.0f);
  // In float the product lies slightly above a quarter turn, so the cosine is a tiny negative
  // number instead of 0. It goes into the expected matrix, which is compared with tolerance 0.0,
  // so the code under test must round in the same way.
  const float c90 = std::cos(90.0f * 0.017453292f);
  EXPECT_NEAR(c90, -4.37e-8f, 1e-9f);
  ExpectMatNear(z, Matrix({c90, -1, 0, 1, c90, 0, 0, 0, 1}), 0.0);

  const float r = 30.0f * 0.017453292f;
  const float c = std::cos(r);
  const float s = std::sin(r);
  // The minus sign tells the axes apart: it sits at (1, 2) for X and at (2, 0) for Y. The
  // tolerance of 1e-7 leaves room for one float step, about 6e-8 near cos 30° = 0.866.
  ExpectMatNear(Mapper::AxisRotationToMatrix('X', 30.0f), Matrix({1, 0, 0, 0, c, -s, 0, s, c}),
                1e-7);
  ExpectMatNear(Mapper::AxisRotationToMatrix('Y', 30.0f), Matrix({c, 0, s, 0, 1, 0, -s, 0, c}),
                1e-7);
  // The axis letter is case-sensitive. Any of these other characters yields a CV_32F identity, and
  // the check after the loop shows that nothing is logged for it.
  for (const char other : {'x', 'y', 'z', 'W', '\0'}) {
    ExpectMatNear(Mapper::AxisRotationToMatrix(other, 30.0f), cv::Mat::eye(3, 3, CV_32F), 0.0);
  }
  EXPECT_TRUE(logs_.Records().empty());
}

// ---- Scaling ----------------------------------------------------------------------------

TEST_F(MapperTest, ScalingsAgainstHandComputedMatrices) {
  struct Case {
    const char* name;
    cv::Mat actual, expected;
  };
  const cv::Mat k = SampleK();
  // Row 0 takes the horizontal factor and row 1 the vertical one, skew and principal point
  // included. Stretching uses 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36, so 1000 becomes 480 and
  // 1100 becomes 396. Resizing to the turned size does not use such ratios, which would be 0.75
  // and 1.33: the first two rows stay as they are.
  const Case cases[] = {
      {"resize 4000x3000 to 1000x750", Mapper::ResizeIntrinsic(k, {4000, 3000}, {1000, 750}),
       Matrix({250, 0.5, 500, 0, 275, 375, 0, 0, 1})},
      {"resize to the turned size changes only row 2",
       Mapper::ResizeIntrinsic(k, {4000, 3000}, {3000, 4000}),
       Matrix({1000, 2, 2000, 0, 1100, 1500, 0, 0, 1})},
      {"resize keeps CV_64F", Mapper::ResizeIntrinsic(SampleK(CV_64F), {4000, 3000}, {2000, 1500}),
       Matrix({500, 1, 1000, 0, 550, 750, 0, 0, 1}, CV_64F)},
      {"scale", Mapper::ScaleIntrinsic(k, 0.5f), Matrix({500, 1, 1000, 0, 550, 750, 0, 0, 1})},
      {"scale xy", Mapper::ScaleIntrinsicXY(k, 0.5f, 2.0f),
       Matrix({500, 1, 1000, 0, 2200, 3000, 0, 0, 1})},
      {"stretch 4000x3000 to 1920x1080", Mapper::StretchIntrinsic(k, {4000, 3000}, {1920, 1080}),
       Matrix({480, 0.96, 960, 0, 396, 540, 0, 0, 1})},
      // fx and fy only; skew, principal point and the third row stay.
      {"focal length", Mapper::ScaleFocalLength(k, 2.0f),
       Matrix({2000, 2, 2000, 0, 2200, 1500, 0.1, 0.2, 0.9})},
      {"focal length of CV_64F is CV_32F", Mapper::ScaleFocalLength(SampleK(CV_64F), 0.5f),
       Matrix({500, 2, 2000, 0, 550, 1500, 0.1, 0.2, 0.9})},
  };
  // The calls under test already ran while the array was being built, so this loop only compares
  // results. The log check at the end covers all of them together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatNear(c.actual, c.expected, 1e-3);
  }
  EXPECT_TRUE(logs_.Records().empty());
}

TEST_F(MapperTest, ScalingsRejectMatricesThatAreNot3x3) {
  const cv::Mat bad = cv::Mat::ones(2, 3, CV_64F);  // 3 columns, 2 rows
  const char* resize = R"(\[MAP\]\[\d+\] resize intrinsic\.\n)";
  const char* size = R"(\[MAP\]\[\d+\] k\.size\(3, 2\) error\.\n)";
  struct Case {
    const char* name;
    // A pointer to a captureless lambda delays the call until the loop has cleared the log. Had
    // the results been stored in the table, all records would have piled up before the first
    // check.
    cv::Mat (*call)(const cv::Mat&);
    const char* pattern;
  };
  const Case cases[] = {
      {"resize",
       [](const cv::Mat& k) {
         return Mapper::ResizeIntrinsic(k, {10, 10}, {5, 5});
       },
       resize},
      {"focal length", [](const cv::Mat& k) { return Mapper::ScaleFocalLength(k, 2.0f); }, resize},
      {"scale", [](const cv::Mat& k) { return Mapper::ScaleIntrinsic(k, 2.0f); }, size},
      {"scale xy", [](const cv::Mat& k) { return Mapper::ScaleIntrinsicXY(k, 2.0f, 3.0f); }, size},
      {"stretch",
       [](const cv::Mat& k) {
         return Mapper::StretchIntrinsic(k, {10, 10}, {5, 5});
       },
       size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    // The identity is 3x3 although the input is 2x3. ScaleFocalLength also returns CV_64F here,
    // while for a valid CV_64F matrix it returns CV_32F.
    ExpectMatNear(c.call(bad), cv::Mat::eye(3, 3, CV_64F), 0.0);  // identity of K's type
    ExpectOnlyLog(kError, c.pattern);
  }
}

// ---- Crops ---------------------------------------------------------------------------------

TEST_F(MapperTest, CropIntrinsic) {
  const cv::Mat k = SampleK();
  cv::Mat out;
  // The crop is centred: (3000 - 2250) / 2 = 375 rows go at the top, so cy falls from 1500 to
  // 1125, while cx stays because the widths agree. Focal lengths are kept, the skew becomes 0 and
  // the third row (0, 0, 1).
  Mapper::CropIntrinsic(k, {4000, 3000}, {4000, 2250}, out);
  ExpectMatNear(out, Matrix({1000, 0, 2000, 0, 1100, 1125, 0, 0, 1}), 1e-3);
  EXPECT_TRUE(logs_.Records().empty());

  // A crop larger than the source is logged and moves the principal point out.
  Mapper::CropIntrinsic(k, {4000, 3000}, {4100, 3000}, out);
  ExpectMatNear(out, Matrix({1000, 0, 2050, 0, 1100, 1500, 0, 0, 1}), 1e-3);
  ExpectOnlyLog(kDebug, R"(\[MAP\]\[\d+\] src size < dst size\.\n)");

  // K's own element type and layout do not matter.
  Mapper::CropIntrinsic(SampleK(CV_64F), {4000, 3000}, {4000, 2250}, out);
  ExpectMatNear(out, Matrix({1000, 0, 2000, 0, 1100, 1125, 0, 0, 1}), 1e-3);
  // The view into the larger matrix has gaps between its rows. Code that read nine floats in a run
  // would pick up the -7 border instead of K.
  cv::Mat big(5, 5, CV_32F, cv::Scalar(-7));
  k.copyTo(big(cv::Rect(1, 1, 3, 3)));
  Mapper::CropIntrinsic(big(cv::Rect(1, 1, 3, 3)), {4000, 3000}, {4000, 2250}, out);
  ExpectMatNear(out, Matrix({1000, 0, 2000, 0, 1100, 1125, 0, 0, 1}), 1e-3);

  // Drops the debug record of the oversized crop, so that the last check can show that a K of the
  // wrong shape is replaced without any record. The identity is CV_32F although that K is CV_64F.
  logs_.Clear();
  Mapper::CropIntrinsic(cv::Mat::ones(2, 2, CV_64F), {4000, 3000}, {4000, 2250}, out);
  ExpectMatNear(out, cv::Mat::eye(3, 3, CV_32F), 0.0);
  EXPECT_TRUE(logs_.Records().empty());
}

TEST_F(MapperTest, CropRatioIntrinsicMovesOnlyThePrincipalPoint) {
  cv::Mat out;
  // cx loses (4000 - 3000) / 2 = 500 and cy loses (3000 - 2000) / 2 = 500. Unlike CropIntrinsic,
  // this call keeps the skew and the third row, and it logs a debug record on success.
  EXPECT_TRUE(Mapper::CropRatioIntrinsic(SampleK(), {4000, 3000}, {3000, 2000}, out));
  ExpectMatNear(out, Matrix({1000, 2, 1500, 0, 1100, 1000, 0.1, 0.2, 0.9}), 1e-3);
  ExpectOnlyLog(kDebug, R"(\[\d+\]Mapper::CropRatioIntrinsic\(\) - END\.\n)");

  // A CV_64F matrix is adjusted in its own type.
  logs_.Clear();
  EXPECT_TRUE(Mapper::CropRatioIntrinsic(SampleK(CV_64F), {4000, 3000}, {3000, 2000}, out));
  // The tolerance is tight enough to notice a detour through float, which would move 0.9 by about
  // 2.4e-8.
  ExpectMatNear(out, Matrix({1000, 2, 1500, 0, 1100, 1000, 0.1, 0.2, 0.9}, CV_64F), 1e-9);

  const char* error = R"(\[ERROR\]\[\d+\]Mapper::CropRatioIntrinsic\(\) - input k is error\.\n)";
  // On failure the output is still overwritten, with an identity in the type of the rejected
  // matrix. A default cv::Mat reports CV_8U, so its case expects an 8-bit identity.
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(cv::Mat::ones(3, 2, CV_32F))}) {
    logs_.Clear();
    EXPECT_FALSE(Mapper::CropRatioIntrinsic(bad, {4000, 3000}, {3000, 2000}, out));
    ExpectMatNear(out, cv::Mat::eye(3, 3, bad.type()), 0.0);
    ExpectOnlyLog(kError, error);
  }
}

TEST_F(MapperTest, CropIntrinsicFromFourThree) {
  struct Case {
    cv::Size size;
    cv::Mat expected;
  };
  // K is taken to belong to the full 4:3 frame around the given size. For 1920x1080 that frame is
  // 1440 high, so cy drops by (1440 - 1080) / 2 = 180 to 1320; in portrait the same 180 comes off
  // cx, giving 1820. Nothing is scaled.
  const Case cases[] = {
      {{1920, 1080}, Matrix({1000, 0, 2000, 0, 1100, 1320, 0, 0, 1})},
      {{1080, 1920}, Matrix({1000, 0, 1820, 0, 1100, 1500, 0, 0, 1})},
      {{4000, 3000}, Matrix({1000, 0, 2000, 0, 1100, 1500, 0, 0, 1})},
      // Narrower than 4:3: d = (640 x 0.75 - 600) / 2 = -60.
      {{640, 600}, Matrix({1000, 0, 2000, 0, 1100, 1560, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size);
    cv::Mat out;
    Mapper::CropIntrinsicFromFourThree(SampleK(), c.size, out);
    ExpectMatNear(out, c.expected, 1e-3);
  }
  cv::Mat out;
  Mapper::CropIntrinsicFromFourThree(cv::Mat::ones(3, 4, CV_32F), {1920, 1080}, out);
  ExpectMatNear(out, cv::Mat::eye(3, 3, CV_32F), 0.0);
  EXPECT_TRUE(logs_.Records().empty());
}

// With cropFlag 1 the crop is sized from `crop` and scaled from the cropped area; with 0 `crop`
// plays no part and may be zero. In both cases the cropped area is centred in `calib`. For the
// 16:9 target the vertical factor is 1080 / 2250 = 0.48 with flag 1, but 1080 / 3000 = 0.36 with
// flag 0.
struct CropResizeCase {
  const char* name;
  int cropFlag;
  cv::Size calib, crop, target;
  cv::Mat expected;
};

TEST_F(MapperTest, CropResizeIntrinsic) {
  // K = [1000 2 2000; 0 1100 1500; ...]; the crop drops the skew and row 2.
  const CropResizeCase cases[] = {
      // r = 1.7777778: crop 4000 x 2250, cy - 375, both rows x 0.48.
      {"crop flag 1, 16:9 target",
       1,
       {4000, 3000},
       {4000, 3000},
       {1920, 1080},
       Matrix({480, 0, 960, 0, 528, 1125 * 0.48, 0, 0, 1})},
      // The same crop, scaled from the calibration size: rows x 0.48 and 0.36.
      {"crop flag 0, 16:9 target",
       0,
       {4000, 3000},
       {0, 0},
       {1920, 1080},
       Matrix({480, 0, 960, 0, 396, 1125 * 0.36, 0, 0, 1})},
      // Square target: the shorter side of the crop size, centred in calib.
      {"square target",
       1,
       {4000, 3000},
       {3000, 2000},
       {1000, 1000},
       Matrix({500, 0, 500, 0, 550, 500, 0, 0, 1})},
      // Portrait base: cw = 0.5625 x 4000 = 2250, cx - 375; both x 0.48.
      {"portrait base",
       1,
       {3000, 4000},
       {3000, 4000},
       {1080, 1920},
       Matrix({480, 0, 1625 * 0.48, 0, 528, 720, 0, 0, 1})},
  };
  for (const CropResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatNear(Mapper::CropResizeIntrinsic(SampleK(), c.cropFlag, c.calib, c.crop, c.target),
                  c.expected, 1e-3);
  }
  EXPECT_TRUE(logs_.Records().empty());
}

TEST_F(MapperTest, CropResizeIntrinsicWithoutPositiveSizesIsIdentity) {
  struct Case {
    const char* name;
    int cropFlag;
    cv::Size calib, crop, target;
  };
  // One side that is not positive is enough for rejection. A zero crop size counts only with crop
  // flag 1; the last case has positive sizes throughout and is refused because the computed crop
  // width is 0, which could not serve as a divisor.
  const Case cases[] = {
      {"zero target height", 1, {4000, 3000}, {4000, 3000}, {1920, 0}},
      {"zero target width", 1, {4000, 3000}, {4000, 3000}, {0, 1080}},
      {"negative target", 0, {4000, 3000}, {4000, 3000}, {-1920, -1080}},
      {"zero crop size with crop flag", 1, {4000, 3000}, {0, 0}, {1920, 1080}},
      {"zero calibration size", 1, {0, 0}, {4000, 3000}, {1920, 1080}},
      {"zero calibration size, crop flag 0", 0, {0, 3000}, {4000, 3000}, {1920, 1080}},
      // cw = (int)(1e-5 x 4000) = 0.
      {"crop rounding to nothing", 1, {10, 4000}, {10, 4000}, {1, 100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const cv::Mat k = Mapper::CropResizeIntrinsic(SampleK(), c.cropFlag, c.calib, c.crop, c.target);
    ExpectMatNear(k, cv::Mat::eye(3, 3, CV_32F), 0.0);
    // The middle of the text is left open because it may differ between cases. The dot does not
    // match a newline, so the message must still fit on one line.
    ExpectOnlyLog(kError, R"(\[MAP\]\[\d+\] crop resize intrinsic: .* error\.\n)");
  }
}

// ---- ResizeMap ---------------------------------------------------------------------------------

// Position map whose element (r, c) is (c, r).
cv::Mat IdentityMap(int rows, int cols) {
  // Channel 0 holds x, the column, and channel 1 holds y, the row. Whole numbers of this size are
  // exact in float, which allows comparisons with tolerance 0.0.
  cv::Mat map(rows, cols, CV_32FC2);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) map.at<cv::Vec2f>(r, c) = cv::Vec2f(c, r);
  }
  return map;
}

// cv::resize with the given interpolation, then x times sx and y times sy.
cv::Mat ReferenceResize(const cv::Mat& map, cv::Size size, int interpolation) {
  cv::Mat out;
  // Resampling changes the grid, but the stored positions still count in source pixels; the
  // factors below turn them into target pixels. For 640 to 480 columns sx is 0.75. Sampling first
  // and multiplying in float afterwards matters for the exact comparison with ResizeMap.
  cv::resize(map, out, size, 0, 0, interpolation);
  const float sx = static_cast<float>(size.width) / static_cast<float>(map.cols);
  const float sy = static_cast<float>(size.height) / static_cast<float>(map.rows);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      out.at<cv::Vec2f>(r, c)[0] *= sx;
      out.at<cv::Vec2f>(r, c)[1] *= sy;
    }
  }
  return out;
}

TEST_F(MapperTest, ResizeMapHalfSizeSamplesNearest) {
  const cv::Mat source = IdentityMap(480, 640);
  // The target must be allocated beforehand, since its size is what tells ResizeMap how large the
  // result should be.
  cv::Mat target(240, 320, CV_32FC2);
  ASSERT_TRUE(Mapper::ResizeMap(source, target, cv::INTER_NEAREST));
  // Nearest takes (2c, 2r), halved: exactly (c, r). Bilinear would add 0.25.
  ExpectMatNear(target, IdentityMap(240, 320), 0.0);
  EXPECT_TRUE(logs_.Records().empty());
}

TEST_F(MapperTest, ResizeMapOtherSizesSampleBilinearly) {
  const cv::Mat source = IdentityMap(480, 640);
  struct Case {
    cv::Size size;
    int expectedInterpolation;
  };
  // The requested INTER_NEAREST is replaced by bilinear sampling only where neither ratio is one
  // half: 480x360 gives 0.75 twice and 960x720 gives 1.5 twice, whereas 320x360 has 0.5 across and
  // 480x240 has 0.5 down.
  const Case cases[] = {
      {{480, 360}, cv::INTER_LINEAR},
      {{960, 720}, cv::INTER_LINEAR},
      // One ratio of one half keeps the caller's interpolation.
      {{320, 360}, cv::INTER_NEAREST},
      {{480, 240}, cv::INTER_NEAREST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size);
    cv::Mat target(c.size, CV_32FC2);
    ASSERT_TRUE(Mapper::ResizeMap(source, target, cv::INTER_NEAREST));
    ExpectMatNear(target, ReferenceResize(source, c.size, c.expectedInterpolation), 0.0);
  }
  // 640 x 480 to 480 x 360: bilinear sampling of the identity map at target
  // column c gives (c + 0.5) / 0.75 - 0.5, times 0.75: c + 0.125.
  cv::Mat target(360, 480, CV_32FC2);
  ASSERT_TRUE(Mapper::ResizeMap(source, target, cv::INTER_NEAREST));
  // Element (100, 200) is row 100, column 200. Nearest sampling would read source column 266 and
  // give 266 x 0.75 = 199.5, so this value shows that bilinear sampling took place.
  EXPECT_NEAR(target.at<cv::Vec2f>(100, 200)[0], 200.125f, 1e-4f);
  EXPECT_NEAR(target.at<cv::Vec2f>(100, 200)[1], 100.125f, 1e-4f);
}

TEST_F(MapperTest, ResizeMapWritesASubMatrixTargetInPlace) {
  const cv::Mat source = IdentityMap(48, 64);
  cv::Mat big(40, 50, CV_32FC2, cv::Scalar(-5.0f, -5.0f));
  // The view covers columns 3 to 34 and rows 4 to 27 of `big`.
  cv::Mat target = big(cv::Rect(3, 4, 32, 24));
  ASSERT_TRUE(Mapper::ResizeMap(source, target, cv::INTER_NEAREST));
  // An unchanged data pointer means that the view was filled and not replaced by a new allocation,
  // which would leave `big` without the result. The three elements checked below lie just above,
  // below and to the right of the view and must keep -5.
  EXPECT_EQ(target.data, big.ptr(4, 3));
  ExpectMatNear(target, IdentityMap(24, 32), 0.0);
  EXPECT_EQ(big.at<cv::Vec2f>(3, 3), cv::Vec2f(-5.0f, -5.0f));
  EXPECT_EQ(big.at<cv::Vec2f>(28, 34), cv::Vec2f(-5.0f, -5.0f));
  EXPECT_EQ(big.at<cv::Vec2f>(27, 35), cv::Vec2f(-5.0f, -5.0f));
}

TEST_F(MapperTest, ResizeMapRejectsEmptyAndNonPositionMaps) {
  struct Case {
    const char* name;
    cv::Mat source, target;
  };
  const Case cases[] = {
      {"empty target", IdentityMap(48, 64), cv::Mat()},
      {"empty source", cv::Mat(), cv::Mat(24, 32, CV_32FC2, cv::Scalar(9, 9))},
      // Rescaling reads two floats per element: one-channel maps are refused.
      {"one-channel source", cv::Mat(48, 64, CV_32FC1, cv::Scalar(1)),
       cv::Mat(24, 32, CV_32FC2, cv::Scalar(9, 9))},
      {"8-bit source", cv::Mat(48, 64, CV_8UC2, cv::Scalar(1, 1)),
       cv::Mat(24, 32, CV_32FC2, cv::Scalar(9, 9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    cv::Mat target = c.target;
    // `target` shares its pixels with c.target, so a write would change both; only a clone can
    // reveal it. The pointer check catches a reallocation, and an empty target has no elements to
    // compare.
    const cv::Mat before = c.target.clone();
    EXPECT_FALSE(Mapper::ResizeMap(c.source, target, cv::INTER_NEAREST));
    EXPECT_EQ(target.data, c.target.data);
    if (!before.empty()) {
      EXPECT_EQ(cv::norm(target, before, cv::NORM_INF), 0.0);
    }
    // The message names dst_map in every case, even where the source is the map that was refused.
    ExpectOnlyLog(kError, R"(\[MAP\]\[\d+\] dst_map is error\.\n)");
  }
}

}  // namespace
