// Plane alignment between stored and real size.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zq::Image;
using zq::MatUtils;
using zqtest::kSentinel;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Debug messages (severity 3) are written for the scope of each test.
class MatUtilsAlignTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the level is set before the
  // capture starts and outlives it.
  zqtest::ScopedProperty level_{"debug.zq.log.level", std::string("3")};
  zqtest::ScopedLogCapture logs_;
};

TEST_F(MatUtilsAlignTest, CropToRealCopiesOrRefuses) {
  const cv::Mat src = RandomMat(1088, 1920, CV_8UC1, 1);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::cropToReal(src, dst, 1920, 1080));
  EXPECT_EQ(dst.size(), cv::Size(1920, 1080));
  EXPECT_TRUE(dst.isContinuous());
  EXPECT_NE(dst.data, src.data);
  EXPECT_TRUE(SameBytes(dst, src(cv::Rect(0, 0, 1920, 1080))));

  // The source has 1088 rows, so a crop to 1090 would read past its end. The sentinel shows that
  // the refusal neither reallocates nor writes the output.
  cv::Mat kept(2, 2, CV_8UC1, cv::Scalar(kSentinel));
  EXPECT_FALSE(MatUtils::cropToReal(src, kept, 1920, 1090));
  EXPECT_EQ(kept.size(), cv::Size(2, 2));
  EXPECT_TRUE(zqtest::AllBytes(kept, kSentinel));
  EXPECT_FALSE(MatUtils::cropToReal(cv::Mat(), kept, 1, 1));

  cv::Mat inPlace = src.clone();
  ASSERT_TRUE(MatUtils::cropToReal(inPlace, 100, 50));
  EXPECT_TRUE(SameBytes(inPlace, src(cv::Rect(0, 0, 100, 50))));
}

// A semi-planar matrix has 3/2 times its luma height in rows: 1088 gives 1632 and 1080 gives 1620.
// The chroma must move up from row 1088 to row 1080; cutting the matrix at row 1620 would leave 8
// rows of luma padding in front of it.
TEST_F(MatUtilsAlignTest, OneMatrixSemiPlanarCropFillsTheRealFrame) {
  const cv::Mat src = RandomMat(1632, 1920, CV_8UC1, 2);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::yuvAlign(src, Image::NV21, dst, Image::NV21, 1920, 1080));
  ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
  EXPECT_TRUE(SameBytes(dst.rowRange(0, 1080), src.rowRange(0, 1080)));
  EXPECT_TRUE(SameBytes(dst.rowRange(1080, 1620), src.rowRange(1088, 1628)));
}

// In a planar frame V follows U without a gap, and both have rows of 960 bytes. Cropping the
// height therefore moves the start of V relative to U, and copying the chroma as one block would
// put U padding at the head of V.
TEST_F(MatUtilsAlignTest, OneMatrixPlanarCropTakesEachPlaneFromItsOwnStart) {
  const cv::Mat src = RandomMat(1632, 1920, CV_8UC1, 3);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::yuvAlign(src, Image::I420, dst, Image::I420, 1920, 1080));
  ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
  const uint8_t* su = src.ptr(1088);
  // Stored V starts 960 * 544 = 522240 bytes after U; in the cropped frame below the distance is
  // 960 * 540 = 518400, which is 4 rows less.
  const uint8_t* sv = su + 960 * 544;
  const uint8_t* du = dst.ptr(1080);
  const uint8_t* dv = du + 960 * 540;
  for (int r = 0; r < 540; ++r) {
    ASSERT_EQ(std::memcmp(du + r * 960, su + r * 960, 960), 0) << "U row " << r;
    ASSERT_EQ(std::memcmp(dv + r * 960, sv + r * 960, 960), 0) << "V row " << r;
  }
}

TEST_F(MatUtilsAlignTest, OneMatrixRefusals) {
  const cv::Mat src = RandomMat(1632, 1920, CV_8UC1, 4);
  struct Case {
    int srcType, dstType, width, height;
    const char* message;
    int severity;
  };
  // The first case breaks two rules at once, differing types and an odd target size, and expects
  // the type message. The next two have one odd dimension each, which cannot be halved for the
  // chroma.
  const Case cases[] = {
      {Image::NV12, Image::NV21, 1921, 1081, "Do not suport different type: in: 5, out: 6", 6},
      {Image::NV21, Image::NV21, 1920, 1081, "yuvAlign, target w/h(1920/1081) not satisfied.", 3},
      {Image::NV21, Image::NV21, 1919, 1080, "yuvAlign, target w/h(1919/1080) not satisfied.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    logs_.Clear();
    cv::Mat dst;
    EXPECT_FALSE(MatUtils::yuvAlign(src, c.srcType, dst, c.dstType, c.width, c.height));
    EXPECT_TRUE(dst.empty());
    EXPECT_NE(logs_.Find(c.message, c.severity), nullptr);
  }
  // An odd source row count (a luma height of 1082 / 2 odd).
  cv::Mat dst;
  // The target is valid here; the source is what fails. Its 1623 rows are 1082 of luma and 541 of
  // chroma, and an odd total is refused.
  EXPECT_FALSE(MatUtils::yuvAlign(RandomMat(1623, 1920, CV_8UC1, 5), Image::NV12, dst, Image::NV12,
                                  1920, 1080));
  EXPECT_NE(logs_.Find("yuvAlign, src w/h(1920/1623) not satisfied.", 3), nullptr);
  EXPECT_TRUE(dst.empty());

  // A supplied output of another type or layout is not written.
  for (cv::Mat out : {cv::Mat(1620, 1920, CV_16UC1, cv::Scalar(1)),
                      cv::Mat(1700, 2000, CV_8UC1, cv::Scalar(1))(cv::Rect(0, 0, 1920, 1620))}) {
    // The second output has the right size and type but is a view into rows of 2000 bytes, so its
    // rows are not packed. A deep copy is needed, since a plain cv::Mat copy would share the bytes
    // being checked.
    const cv::Mat before = out.clone();
    EXPECT_FALSE(MatUtils::yuvAlign(src, Image::NV12, out, Image::NV12, 1920, 1080));
    EXPECT_TRUE(SameBytes(out, before));
  }
}

TEST_F(MatUtilsAlignTest, OneMatrixPaddingWritesOnlyTheRealRegions) {
  for (int type : {Image::NV12, Image::I420}) {
    SCOPED_TRACE(type);
    const cv::Mat real = RandomMat(66, 60, CV_8UC1, 6);      // 60 x 44
    cv::Mat stored(72, 64, CV_8UC1, cv::Scalar(kSentinel));  // 64 x 48
    const uint8_t* before = stored.data;
    ASSERT_TRUE(MatUtils::yuvAlign(real, type, stored, type, 64, 48));
    EXPECT_EQ(stored.data, before);
    // The Image wraps the matrix's memory and planesOf returns clones, so the planes stay valid
    // after the Image is gone. Comparing logical planes lets the same checks serve interleaved and
    // planar chroma.
    const imgtest::Planes got = [&] {
      Image img(64, 48, stored.data, nullptr, nullptr, static_cast<Image::ImageType>(type),
                Image::DATA_U8, Image::ROTATION_0);
      return imgtest::planesOf(img);
    }();
    Image realImg(60, 44, real.data, nullptr, nullptr, static_cast<Image::ImageType>(type),
                  Image::DATA_U8, Image::ROTATION_0);
    const imgtest::Planes want = imgtest::planesOf(realImg);
    EXPECT_TRUE(SameBytes(got.y(cv::Rect(0, 0, 60, 44)), want.y));
    EXPECT_TRUE(SameBytes(got.u(cv::Rect(0, 0, 30, 22)), want.u));
    EXPECT_TRUE(SameBytes(got.v(cv::Rect(0, 0, 30, 22)), want.v));
    // Strips outside the real regions must still hold the sentinel: 4 columns and 4 rows of luma,
    // 2 columns of U and 2 rows of V.
    EXPECT_TRUE(zqtest::AllBytes(got.y(cv::Rect(60, 0, 4, 48)), kSentinel));
    EXPECT_TRUE(zqtest::AllBytes(got.y(cv::Rect(0, 44, 64, 4)), kSentinel));
    EXPECT_TRUE(zqtest::AllBytes(got.u(cv::Rect(30, 0, 2, 24)), kSentinel));
    EXPECT_TRUE(zqtest::AllBytes(got.v(cv::Rect(0, 22, 32, 2)), kSentinel));
  }
}

// When the target equals the matrix's size, an empty output becomes a header on the source memory.
// That works even for YUYV, a type that is refused once the size has to change.
TEST_F(MatUtilsAlignTest, OneMatrixEqualSizeShares) {
  const cv::Mat packed = RandomMat(40, 64, CV_8UC2, 7);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::yuvAlign(packed, Image::YUYV, dst, Image::YUYV, 64, 40));
  EXPECT_EQ(dst.data, packed.data);
  EXPECT_NE(logs_.Find("yuvAlign, target size is equal to src, do nothing.", 3), nullptr);

  cv::Mat other;
  EXPECT_FALSE(MatUtils::yuvAlign(packed, Image::YUYV, other, Image::YUYV, 60, 36));
  EXPECT_NE(logs_.Find("MatUtils::yuvAlign, not support type: 9!", 6), nullptr);

  // An equal-size frame into a supplied matrix is copied into it.
  const cv::Mat frame = RandomMat(72, 64, CV_8UC1, 8);
  // The height passed below is 72, the matrix's row count, and not the luma height 48 of this NV12
  // frame; that makes it an equal-size call.
  cv::Mat out(72, 64, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(MatUtils::yuvAlign(frame, Image::NV12, out, Image::NV12, 64, 72));
  EXPECT_TRUE(SameBytes(out, frame));
}

TEST_F(MatUtilsAlignTest, PlanesAlignInPlaceAndIntoOutputs) {
  cv::Mat y = RandomMat(48, 64, CV_8UC1, 9);
  cv::Mat u, v;
  const uint8_t* data = y.data;
  ASSERT_TRUE(MatUtils::yuvPlanesAlign(y, u, v, 60, 44));
  EXPECT_EQ(y.size(), cv::Size(60, 44));
  EXPECT_EQ(y.data, data) << "a view of the plane";
  // The step stays 64 for 60 columns: the view still walks the stored rows, so its user must not
  // assume continuous memory.
  EXPECT_EQ(y.step[0], 64u);
  EXPECT_TRUE(u.empty());

  // Output form: a plane at the target size leaves its output untouched.
  const cv::Mat atTarget = RandomMat(44, 60, CV_8UC1, 10);
  cv::Mat outY, outU, outV;
  // The call succeeds with outY still empty, so a caller has to go on using the input plane in
  // that case.
  ASSERT_TRUE(MatUtils::yuvPlanesAlign(atTarget, cv::Mat(), cv::Mat(), outY, outU, outV, 60, 44));
  EXPECT_TRUE(outY.empty());

  // Larger planes: copies into empty outputs, packed rows into filled ones.
  const cv::Mat py = RandomMat(48, 64, CV_8UC1, 11);
  const cv::Mat pu = RandomMat(24, 32, CV_8UC1, 12);
  const cv::Mat pv = RandomMat(24, 32, CV_8UC1, 13);
  cv::Mat packedU(22, 30, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(MatUtils::yuvPlanesAlign(py, pu, pv, outY, packedU, outV, 60, 44));
  EXPECT_TRUE(SameBytes(outY, py(cv::Rect(0, 0, 60, 44))));
  EXPECT_TRUE(SameBytes(packedU, pu(cv::Rect(0, 0, 30, 22))));
  EXPECT_TRUE(SameBytes(outV, pv(cv::Rect(0, 0, 30, 22))));

  // A filled output too small for the rows, or a plane larger in one
  // dimension only, is refused.
  cv::Mat tooSmall(10, 10, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat e1, e2;
  EXPECT_FALSE(MatUtils::yuvPlanesAlign(py, cv::Mat(), cv::Mat(), tooSmall, e1, e2, 60, 44));
  EXPECT_TRUE(zqtest::AllBytes(tooSmall, kSentinel));
  cv::Mat e3;
  // The 64 x 48 plane is wider than 60 but shorter than 50, so it would need cropping one way and
  // padding the other.
  EXPECT_FALSE(MatUtils::yuvPlanesAlign(py, cv::Mat(), cv::Mat(), e3, e1, e2, 60, 50));
  EXPECT_TRUE(e3.empty());
}

// Planes are handled separately: luma of 70 x 50 already covers 64 x 48 and is shared, while U of
// 30 x 22 is below the 32 x 24 chroma target and is copied into a new matrix padded with zeros. An
// empty V stays empty.
TEST_F(MatUtilsAlignTest, PlanesPadSharesLargerPlanesAndPadsSmallerOnes) {
  const cv::Mat big = RandomMat(50, 70, CV_8UC1, 14);
  const cv::Mat u = RandomMat(22, 30, CV_8UC1, 15);
  cv::Mat outY, outU, outV;
  ASSERT_TRUE(MatUtils::yuvPlanesPad(big, u, cv::Mat(), outY, outU, outV, 64, 48));
  EXPECT_EQ(outY.data, big.data);
  ASSERT_EQ(outU.size(), cv::Size(32, 24));
  EXPECT_TRUE(SameBytes(outU(cv::Rect(0, 0, 30, 22)), u));
  EXPECT_EQ(cv::countNonZero(outU.colRange(30, 32)), 0);
  EXPECT_EQ(cv::countNonZero(outU.rowRange(22, 24)), 0);
  EXPECT_TRUE(outV.empty());

  // A filled output keeps its bytes outside the copied region.
  cv::Mat filled(24, 32, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat e1, e2;
  ASSERT_TRUE(MatUtils::yuvPlanesPad(cv::Mat(), u, cv::Mat(), e1, filled, e2, 64, 48));
  EXPECT_TRUE(SameBytes(filled(cv::Rect(0, 0, 30, 22)), u));
  EXPECT_TRUE(zqtest::AllBytes(filled.colRange(30, 32), kSentinel));
}

// The result takes the larger of source and target in each dimension: 100 x 100 aligned to 120 x
// 90 gives 120 x 100, with 20 new zero columns.
TEST_F(MatUtilsAlignTest, BgrAlignPadsNeverCrops) {
  const cv::Mat src = RandomMat(100, 100, CV_8UC3, 16);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::bgrAlign(src, &dst, 120, 90));
  ASSERT_EQ(dst.size(), cv::Size(120, 100));
  EXPECT_TRUE(SameBytes(dst(cv::Rect(0, 0, 100, 100)), src));
  EXPECT_EQ(cv::countNonZero(dst.colRange(100, 120).reshape(1)), 0);

  cv::Mat untouched;
  // Both target sides are below 100, so there is nothing to pad. The call returns true without
  // setting the output, so success does not mean that it was filled.
  EXPECT_TRUE(MatUtils::bgrAlign(src, &untouched, 80, 80));
  EXPECT_TRUE(untouched.empty());

  EXPECT_FALSE(MatUtils::bgrAlign(src, nullptr, 120, 90));
  EXPECT_NE(logs_.Find("ERROR(bgr align): output obj is null", 6), nullptr);

  // A filled canvas keeps its other pixels; one smaller than src is refused.
  cv::Mat canvas(110, 130, CV_8UC3, cv::Scalar::all(kSentinel));
  // The canvas of 130 x 110 keeps its size although 120 x 105 is asked for, and columns 100 to 119
  // stay sentinel even though they lie inside the requested width.
  ASSERT_TRUE(MatUtils::bgrAlign(src, &canvas, 120, 105));
  EXPECT_TRUE(SameBytes(canvas(cv::Rect(0, 0, 100, 100)), src));
  EXPECT_TRUE(zqtest::AllBytes(canvas.colRange(100, 130), kSentinel));
  cv::Mat small(50, 50, CV_8UC3, cv::Scalar::all(kSentinel));
  EXPECT_FALSE(MatUtils::bgrAlign(src, &small, 120, 105));
  EXPECT_TRUE(zqtest::AllBytes(small, kSentinel));

  cv::Mat inPlace = src.clone();
  EXPECT_TRUE(MatUtils::bgrAlign(inPlace, 120, 90));
  EXPECT_TRUE(SameBytes(inPlace, dst));
}

TEST_F(MatUtilsAlignTest, ThreePlaneAlignCropsAndPads) {
  const cv::Mat y0 = RandomMat(48, 64, CV_8UC1, 17);
  const cv::Mat u0 = RandomMat(24, 32, CV_8UC1, 18);
  const cv::Mat v0 = RandomMat(24, 32, CV_8UC1, 19);
  cv::Mat y = y0.clone(), u = u0.clone(), v = v0.clone();
  ASSERT_TRUE(MatUtils::yuvAlign(y, u, v, 60, 44));
  EXPECT_TRUE(SameBytes(y, y0(cv::Rect(0, 0, 60, 44))));
  EXPECT_TRUE(SameBytes(u, u0(cv::Rect(0, 0, 30, 22))));
  EXPECT_TRUE(SameBytes(v, v0(cv::Rect(0, 0, 30, 22))));

  ASSERT_TRUE(MatUtils::yuvAlign(y, u, v, 64, 48));
  ASSERT_EQ(y.size(), cv::Size(64, 48));
  ASSERT_EQ(u.size(), cv::Size(32, 24));
  EXPECT_TRUE(SameBytes(y(cv::Rect(0, 0, 60, 44)), y0(cv::Rect(0, 0, 60, 44))));
  // Rows 44 to 47 held random luma before the crop; zeros here show that the second call pads the
  // border and does not widen a view over the old pixels.
  EXPECT_EQ(cv::countNonZero(y.rowRange(44, 48)), 0);
  EXPECT_EQ(cv::countNonZero(v.colRange(30, 32)), 0);

  cv::Mat ey = y0.clone(), eu, ev;
  EXPECT_FALSE(MatUtils::yuvAlign(ey, eu, ev, 60, 44)) << "empty chroma planes";
  EXPECT_FALSE(MatUtils::yuvAlign(ey, eu, ev, 61, 44));
  EXPECT_NE(logs_.Find("yuvAlign, target w/h(61/44) not satisfied.", 3), nullptr);
}

// This overload aligns one chroma plane. The luma argument is passed at the current frame size,
// and its pixels are plain zeros. Channels 4 and 5 both stand for planes of half the size.
TEST_F(MatUtilsAlignTest, OnePlaneAlign) {
  const cv::Mat luma(48, 64, CV_8UC1, cv::Scalar(0));
  const cv::Mat u0 = RandomMat(24, 32, CV_8UC1, 20);
  cv::Mat plane = u0.clone();
  ASSERT_TRUE(MatUtils::yuvAlign(luma, plane, 60, 44, 4));
  EXPECT_TRUE(SameBytes(plane, u0(cv::Rect(0, 0, 30, 22))));

  const cv::Mat realLuma(44, 60, CV_8UC1, cv::Scalar(0));
  ASSERT_TRUE(MatUtils::yuvAlign(realLuma, plane, 64, 48, 5));
  ASSERT_EQ(plane.size(), cv::Size(32, 24));
  EXPECT_TRUE(SameBytes(plane(cv::Rect(0, 0, 30, 22)), u0(cv::Rect(0, 0, 30, 22))));
  EXPECT_EQ(cv::countNonZero(plane.colRange(30, 32)), 0);

  cv::Mat same = u0.clone();
  // An unknown channel logs an error but still returns true with the plane unchanged, so the
  // return value does not reveal it.
  EXPECT_TRUE(MatUtils::yuvAlign(luma, same, 60, 44, 6));
  EXPECT_NE(logs_.Find("yuvAlign: undefine split channel: 6!", 6), nullptr);
  EXPECT_TRUE(SameBytes(same, u0));
}

}  // namespace
