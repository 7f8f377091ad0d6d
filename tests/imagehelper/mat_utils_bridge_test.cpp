// Bridges between zq::Image and cv::Mat: round trips for every 4:2:0 layout
// and store mode, with and without padding, and the documented edge cases.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using imgtest::assemble;
using imgtest::makeYuvImage;
using imgtest::planesOf;
using zq::Image;
using zq::MatUtils;
using zqtest::kSentinel;
using zqtest::SameBytes;

// Stored size w x h of a 4:2:0 image and the real size realW x realH at its top left. The values
// used are even, since chroma planes are half as large in each direction.
struct Geometry {
  int w, h, realW, realH;
};

const int kTypes[] = {Image::NV12, Image::NV21, Image::I420, Image::YV12, Image::P010};
// Stored sizes with and without padding; 70 x 44 keeps the rows off the
// vector block sizes.
// (Stored heights are multiples of 4: the one-matrix alignment refuses frames
// with an odd row count.)
const Geometry kPadded[] = {{64, 48, 60, 44}, {70, 44, 62, 36}};

// Whether the planes of dst equal those of src over the real-size regions and
// hold the sentinel everywhere else.
::testing::AssertionResult realRegionsCopied(const Image& src, const Image& dst, bool padOnly) {
  const imgtest::Planes a = planesOf(src);
  const imgtest::Planes b = planesOf(dst);
  const cv::Rect luma(0, 0, src.realWidth(), src.realHeight());
  const cv::Rect chroma(0, 0, src.realWidth() / 2, src.realHeight() / 2);
  const cv::Mat* pa[] = {&a.y, &a.u, &a.v};
  const cv::Mat* pb[] = {&b.y, &b.u, &b.v};
  for (int p = 0; p < 3; ++p) {
    const cv::Rect r = p == 0 ? luma : chroma;
    ::testing::AssertionResult same = SameBytes((*pa[p])(r), (*pb[p])(r));
    if (!same) return same << " in plane " << p;
    // Padding is compared when the aligned form was used. In the other calls the real size equals
    // the stored size, so the regions already cover the planes whole.
    if (!padOnly) continue;
    cv::Mat outside = pb[p]->clone();
    outside(r).setTo(cv::Scalar::all(0));
    cv::Mat expected(pb[p]->size(), pb[p]->type());
    // Set byte by byte, as fillPlanes does. On the 16-bit P010 planes setTo(kSentinel) would store
    // a 16-bit value with a zero high byte, which would not match.
    std::memset(expected.data, kSentinel, expected.total() * expected.elemSize());
    expected(r).setTo(cv::Scalar::all(0));
    ::testing::AssertionResult kept = SameBytes(outside, expected);
    if (!kept) return kept << " (padding of plane " << p << " was written)";
  }
  return ::testing::AssertionSuccess();
}

// Runs 5 types, 3 store modes, 2 padding choices and 2 geometries, 60 round trips. Each goes from
// image to matrix, back into an image of the same layout, then into an empty image and out again.
// The matrix is judged against planesOf and assemble, which do not use MatUtils, so matching
// mistakes in the two converters cannot cancel out.
TEST(MatUtilsBridgeTest, RoundTripEveryLayoutStoreModeAndPadding) {
  for (int type : kTypes) {
    for (int sm = 0; sm <= 2; ++sm) {
      for (bool padded : {false, true}) {
        for (const Geometry& g0 : kPadded) {
          const Geometry g = padded ? g0 : Geometry{g0.w, g0.h, g0.w, g0.h};
          SCOPED_TRACE(::testing::Message() << imgtest::typeName(type) << " sm " << sm
                                            << (padded ? " padded " : " ") << g.w << "x" << g.h);
          const Image src = makeYuvImage(type, sm, g.w, g.h, g.realW, g.realH, type * 7 + sm);
          cv::Mat frame;
          ASSERT_TRUE(MatUtils::imageToMat(src, frame, padded, 0));
          const cv::Mat expected = assemble(planesOf(src), type, g.realW, g.realH);
          ASSERT_TRUE(SameBytes(frame, expected));
          // Sharing memory needs both conditions: cropped rows have to be packed and separate
          // planes have to be joined, and either one requires a new buffer.
          if (!padded && sm == 0) {
            EXPECT_EQ(frame.data, src.data1()) << "an unpadded one-buffer frame is not copied";
          } else {
            EXPECT_NE(frame.data, src.data1());
          }

          // Back into an image of the same layout: only the real regions change.
          Image dst = makeYuvImage(type, sm, g.w, g.h, g.realW, g.realH, 1);
          imgtest::fillPlanes(dst, kSentinel);
          ASSERT_TRUE(MatUtils::matToImage(frame, dst, type, padded));
          EXPECT_TRUE(realRegionsCopied(src, dst, padded));

          // Into an empty image: one buffer at the matrix's size.
          Image created;
          // The store mode is not taken from src: the created image is one buffer even when src
          // had separate planes. Its height is derived from the matrix rows, for example 66 * 2 /
          // 3 = 44.
          ASSERT_TRUE(MatUtils::matToImage(frame, created, type, false));
          EXPECT_EQ(created.width(), g.realW);
          EXPECT_EQ(created.height(), g.realH);
          EXPECT_EQ(created.storeMode(), Image::STORE_ONE_BUFFER);
          EXPECT_EQ(created.dataType(), type == Image::P010 ? Image::DATA_U16 : Image::DATA_U8);
          cv::Mat again;
          ASSERT_TRUE(MatUtils::imageToMat(created, again, false, 0));
          EXPECT_TRUE(SameBytes(again, expected));
        }
      }
    }
  }
}

// One stored NV21 frame is read twice. The unaligned call gives a header over 1088 * 3 / 2 = 1632
// rows; the aligned one gives a copy of 1080 * 3 / 2 = 1620 rows, without the luma padding rows
// 1080 to 1087 that separate the real luma from the chroma.
TEST(MatUtilsBridgeTest, Nv21StoredFrameGivesHeaderOrAlignedCopy) {
  Image img = makeYuvImage(Image::NV21, 0, 1920, 1088, 1920, 1080, 3);
  cv::Mat header;
  ASSERT_TRUE(MatUtils::imageToMat(img, header, false, 0));
  EXPECT_EQ(header.type(), CV_8UC1);
  EXPECT_EQ(header.rows, 1632);
  EXPECT_EQ(header.cols, 1920);
  EXPECT_EQ(header.data, img.data1());

  cv::Mat aligned;
  ASSERT_TRUE(MatUtils::imageToMat(img, aligned, true, 0));
  EXPECT_EQ(aligned.rows, 1620);
  EXPECT_EQ(aligned.cols, 1920);
  const uint8_t* begin = static_cast<uint8_t*>(img.data1());
  // The data pointer must lie outside the whole buffer; comparing it with begin alone would miss a
  // view that starts further in.
  EXPECT_TRUE(aligned.data < begin || aligned.data >= begin + img.total())
      << "the aligned matrix does not share the image's memory";
  EXPECT_TRUE(SameBytes(aligned(cv::Rect(0, 0, 1920, 1080)), header(cv::Rect(0, 0, 1920, 1080))));
  EXPECT_TRUE(
      SameBytes(aligned(cv::Rect(0, 1080, 1920, 540)), header(cv::Rect(0, 1088, 1920, 540))));
}

// P010 samples take two bytes, so 4500 rows of 4000 samples are 36000000 bytes. Counting samples
// in place of bytes would copy half the frame, which comparing the full byte count detects.
TEST(MatUtilsBridgeTest, LargeP010IsSixteenBitAndCopiedWhole) {
  Image img = makeYuvImage(Image::P010, 0, 4000, 3000, 4000, 3000, 4);
  cv::Mat header;
  ASSERT_TRUE(MatUtils::imageToMat(img, header, false, 0));
  EXPECT_EQ(header.type(), CV_16UC1);
  EXPECT_EQ(header.rows, 4500);
  EXPECT_EQ(header.cols, 4000);
  cv::Mat filled(4500, 4000, CV_16UC1, cv::Scalar(7));
  uint8_t* const before = filled.data;
  ASSERT_TRUE(MatUtils::imageToMat(img, filled, false, 0));
  EXPECT_EQ(filled.data, before);
  EXPECT_EQ(filled.total() * filled.elemSize(), 36000000u);
  EXPECT_EQ(std::memcmp(filled.data, img.data1(), 36000000u), 0);
}

// A non-empty output keeps its shape and gets the image as a flat run of bytes, cut to the smaller
// of the two sizes. Of the 4608 bytes (64 * 72), the 10 x 100 matrix takes 1000; the 100 x 100 one
// takes them all and keeps its last 5392 bytes.
TEST(MatUtilsBridgeTest, FilledOutputOfAnotherSizeReceivesTheSmallerByteCount) {
  Image img = makeYuvImage(Image::NV12, 0, 64, 48, 64, 48, 5);  // 4608 bytes
  struct Case {
    int rows, cols;
  };
  for (const Case c : {Case{10, 100}, Case{100, 100}}) {
    SCOPED_TRACE(c.rows);
    cv::Mat out(c.rows, c.cols, CV_8UC1, cv::Scalar(kSentinel));
    ASSERT_TRUE(MatUtils::imageToMat(img, out, false, 0));
    EXPECT_EQ(out.rows, c.rows);
    EXPECT_EQ(out.cols, c.cols);
    const size_t n = std::min<size_t>(out.total(), img.total());
    EXPECT_EQ(std::memcmp(out.data, img.data1(), n), 0);
    for (size_t i = n; i < out.total(); ++i) ASSERT_EQ(out.data[i], kSentinel) << i;
  }
  // A region of a larger matrix is filled row by row; its neighbours stay.
  cv::Mat parent(20, 300, CV_8UC1, cv::Scalar(kSentinel));
  // The view is 64 columns wide inside rows of 300 bytes, so a single block copy would run over
  // into the parent. View row 1 must hold image bytes 64 to 127, and columns 9 and 74 of parent
  // row 2 are the neighbours just left and right of the view.
  cv::Mat roi = parent(cv::Rect(10, 2, 64, 10));
  ASSERT_TRUE(MatUtils::imageToMat(img, roi, false, 0));
  EXPECT_EQ(std::memcmp(roi.ptr(1), static_cast<uint8_t*>(img.data1()) + 64, 64), 0);
  EXPECT_EQ(parent.at<uint8_t>(2, 9), kSentinel);
  EXPECT_EQ(parent.at<uint8_t>(2, 74), kSentinel);
}

TEST(MatUtilsBridgeTest, PackedImagesOneBuffer) {
  struct Case {
    Image::ImageType type;
    int channels;
    bool alignedKeepsStored;
  };
  // The last field marks the types whose aligned read still returns the stored size: the two
  // four-channel ones keep 40 x 30, while the others are cropped to 36 x 26.
  const Case cases[] = {{Image::GRAY, 1, false}, {Image::BGR, 3, false},  {Image::RGBA, 4, true},
                        {Image::BGRA, 4, true},  {Image::YUYV, 2, false}, {Image::VYUY, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Image img;
    ASSERT_TRUE(img.create(40, 30, c.type, Image::DATA_U8, Image::STORE_ONE_BUFFER));
    const cv::Mat content = zqtest::RandomMat(30, 40, CV_8UC(c.channels), c.type);
    std::memcpy(img.data1(), content.data, img.total());
    img.setImageWH(36, 26);
    cv::Mat out;
    ASSERT_TRUE(MatUtils::imageToMat(img, out, false, 0));
    EXPECT_EQ(out.data, img.data1());
    EXPECT_TRUE(SameBytes(out, content));
    cv::Mat aligned;
    ASSERT_TRUE(MatUtils::imageToMat(img, aligned, true, 0));
    if (c.alignedKeepsStored) {
      EXPECT_TRUE(SameBytes(aligned, content));
    } else {
      EXPECT_TRUE(SameBytes(aligned, content(cv::Rect(0, 0, 36, 26))));
    }
    // And back: a packed matrix is copied into the one buffer.
    Image back;
    ASSERT_TRUE(MatUtils::matToImage(content, back, c.type, false));
    EXPECT_EQ(back.width(), 40);
    EXPECT_EQ(back.height(), 30);
    EXPECT_EQ(std::memcmp(back.data1(), content.data, back.total()), 0);
  }
}

// Layout 1 asks for the luma plane by itself, at the stored size or, with the aligned flag, at the
// real size. Layout 2 returns true without touching the output, so success there does not mean
// that a matrix was delivered.
TEST(MatUtilsBridgeTest, LayoutOneGivesTheLumaAndOtherLayoutsNothing) {
  // (One buffer without the aligned flag is a bounded byte copy instead.)
  for (int sm = 0; sm <= 2; ++sm) {
    for (bool aligned : {false, true}) {
      if (sm == 0 && !aligned) continue;
      SCOPED_TRACE(::testing::Message() << "sm " << sm << " aligned " << aligned);
      const Image img = makeYuvImage(Image::NV12, sm, 64, 48, 60, 44, 9);
      cv::Mat luma;
      ASSERT_TRUE(MatUtils::imageToMat(img, luma, aligned, 1));
      const cv::Mat y = planesOf(img).y;
      EXPECT_TRUE(SameBytes(luma, aligned ? y(cv::Rect(0, 0, 60, 44)) : y));
    }
  }
  // An unpadded image with the aligned flag still delivers its luma.
  const Image plain = makeYuvImage(Image::NV12, 1, 64, 48, 64, 48, 9);
  cv::Mat luma;
  ASSERT_TRUE(MatUtils::imageToMat(plain, luma, true, 1));
  EXPECT_TRUE(SameBytes(luma, planesOf(plain).y));

  const Image img = makeYuvImage(Image::NV12, 0, 64, 48, 64, 48, 10);
  cv::Mat out(3, 3, CV_8UC1, cv::Scalar(kSentinel));
  EXPECT_TRUE(MatUtils::imageToMat(img, out, false, 2));
  EXPECT_TRUE(zqtest::AllBytes(out, kSentinel));
}

TEST(MatUtilsBridgeTest, MatToImageRefusals) {
  zqtest::ScopedLogCapture logs;
  const cv::Mat bgr = zqtest::RandomMat(20, 30, CV_8UC3, 1);
  Image img;
  EXPECT_FALSE(MatUtils::matToImage(bgr, img, Image::BGR, true));
  EXPECT_NE(logs.Find("ERROR: type: 2 not support aligned: 1 or sm: 0", 6), nullptr);
  EXPECT_TRUE(img.empty());

  EXPECT_FALSE(MatUtils::matToImage(bgr, img, 13, false));
  EXPECT_NE(logs.Find("Invalid type: 13 for m to i", 6), nullptr);

  // An image whose planes are smaller than the matrix is left alone.
  // (One buffer without the aligned flag is a bounded byte copy instead.)
  for (int sm = 0; sm <= 2; ++sm) {
    for (bool aligned : {false, true}) {
      if (sm == 0 && !aligned) continue;
      SCOPED_TRACE(::testing::Message() << "sm " << sm << " aligned " << aligned);
      Image small = makeYuvImage(Image::NV12, sm, 32, 16, 32, 16, 2);
      imgtest::fillPlanes(small, kSentinel);
      const cv::Mat big = zqtest::RandomMat(96, 64, CV_8UC1, 3);
      const cv::Mat big16 = zqtest::RandomMat(24, 32, CV_16UC1, 3);
      // big is an NV12 frame of 64 x 64, too large for the 32 x 16 image. big16 has the fitting 24
      // rows and 32 columns, but its 16-bit samples need twice the bytes, so a check of the
      // dimensions alone would let it through.
      const cv::Mat& src = aligned ? big16 : big;  // aligned: samples too wide
      logs.Clear();
      EXPECT_FALSE(MatUtils::matToImage(src, small, Image::NV12, aligned));
      EXPECT_NE(logs.Find("cannot hold mat", 6), nullptr);
      for (int p = 0; p < 3; ++p) {
        void* d = p == 0 ? small.data1() : p == 1 ? small.data2() : small.data3();
        if (d == nullptr) continue;
        const uint8_t* b = static_cast<uint8_t*>(d);
        // Looking at each plane shows that the capacity check comes before the first write; luma
        // copied ahead of a failing chroma check would show up here.
        for (size_t i = 0; i < small.planeBytes(p); ++i) ASSERT_EQ(b[i], kSentinel);
      }
    }
  }
}

// An empty image takes its size and depth from the matrix: 1620 rows of NV21 give a height of 1620
// * 2 / 3 = 1080, and 1920 * 1620 = 3110400 bytes are copied.
TEST(MatUtilsBridgeTest, MatToImageCreatesFromTheMatrix) {
  const cv::Mat frame = zqtest::RandomMat(1620, 1920, CV_8UC1, 11);
  Image img;
  ASSERT_TRUE(MatUtils::matToImage(frame, img, Image::NV21, false));
  EXPECT_EQ(img.width(), 1920);
  EXPECT_EQ(img.height(), 1080);
  EXPECT_EQ(img.dataType(), Image::DATA_U8);
  EXPECT_EQ(img.storeMode(), Image::STORE_ONE_BUFFER);
  ASSERT_EQ(img.total(), 3110400u);
  EXPECT_EQ(std::memcmp(img.data1(), frame.data, 3110400u), 0);

  zqtest::ScopedLogCapture logs;
  // Elements of 8 bytes have no matching data type. The call logs an error but succeeds with 8-bit
  // data, and the 6 x 4 image receives the first 24 raw bytes, which are three doubles and not
  // converted values.
  const cv::Mat doubles = zqtest::RandomMat(4, 6, CV_64FC1, 12, 0, 256);
  Image gray;
  ASSERT_TRUE(MatUtils::matToImage(doubles, gray, Image::GRAY, false));
  EXPECT_NE(logs.Find("ERROR: Not support es1: 8 for 0", 6), nullptr);
  EXPECT_EQ(gray.dataType(), Image::DATA_U8);
  EXPECT_EQ(gray.width(), 6);
  EXPECT_EQ(gray.height(), 4);
  EXPECT_EQ(std::memcmp(gray.data1(), doubles.data, 24), 0);
}

// Colour images reach the three planes by way of YV12, so the result must equal that of bgrTo on
// the same pixels.
TEST(MatUtilsBridgeTest, ImageToMat3OfBgrGivesYv12Planes) {
  const cv::Mat content = zqtest::RandomMat(24, 32, CV_8UC3, 13);
  Image img;
  ASSERT_TRUE(img.create(32, 24, Image::BGR, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  std::memcpy(img.data1(), content.data, img.total());
  cv::Mat y, u, v;
  ASSERT_TRUE(MatUtils::imageToMat3(img, y, u, v, false));
  cv::Mat yv12;
  ASSERT_TRUE(MatUtils::bgrTo(content, yv12, Image::YV12));
  EXPECT_TRUE(SameBytes(y, yv12(cv::Rect(0, 0, 32, 24))));
  ASSERT_EQ(u.size(), cv::Size(16, 12));
  ASSERT_EQ(v.size(), cv::Size(16, 12));
  // YV12 stores V before U. A chroma plane is 16 * 12 = 192 bytes here, so V starts at row 24 and
  // U 192 bytes later.
  EXPECT_EQ(std::memcmp(v.data, yv12.ptr(24), 192), 0);
  EXPECT_EQ(std::memcmp(u.data, yv12.ptr(24) + 192, 192), 0);
}

// u and v are the logical planes whatever the storage order, so NV21 and YV12 must deliver them
// unswapped. Writing them back with the same type has to restore that order, which the plane by
// plane comparison of the images confirms.
TEST(MatUtilsBridgeTest, ImageToMat3AndBackForEveryLayout) {
  for (int type : kTypes) {
    for (int sm = 0; sm <= 2; ++sm) {
      for (bool padded : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << imgtest::typeName(type) << " sm " << sm << " padded " << padded);
        const int realW = padded ? 60 : 64;
        const int realH = padded ? 44 : 48;
        const Image src = makeYuvImage(type, sm, 64, 48, realW, realH, 20 + type + sm);
        cv::Mat y, u, v;
        ASSERT_TRUE(MatUtils::imageToMat3(src, y, u, v, padded));
        const imgtest::Planes p = planesOf(src);
        const cv::Rect luma(0, 0, realW, realH);
        const cv::Rect chroma(0, 0, realW / 2, realH / 2);
        EXPECT_TRUE(SameBytes(y, padded ? p.y(luma) : p.y));
        EXPECT_TRUE(SameBytes(u, padded ? p.u(chroma) : p.u));
        EXPECT_TRUE(SameBytes(v, padded ? p.v(chroma) : p.v));

        Image dst = makeYuvImage(type, sm, 64, 48, realW, realH, 1);
        imgtest::fillPlanes(dst, kSentinel);
        ASSERT_TRUE(MatUtils::mat3ToImage(y, u, v, dst, type, padded));
        EXPECT_TRUE(realRegionsCopied(src, dst, padded));
      }
    }
  }
}

TEST(MatUtilsBridgeTest, ImageToMat3Refusals) {
  zqtest::ScopedLogCapture logs;
  Image yuyv;
  ASSERT_TRUE(yuyv.create(8, 4, Image::YUYV, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  cv::Mat y, u, v;
  EXPECT_FALSE(MatUtils::imageToMat3(yuyv, y, u, v, false));
  EXPECT_NE(logs.Find("ERROR: Invalid YUV422", 6), nullptr);
}

// Starts from separate I420 planes and asks for BGR. The reference is a YV12 frame assembled from
// the same planes, V first, and converted with toBGR, so a swap of U and V would change the
// colours and fail the byte comparison.
TEST(MatUtilsBridgeTest, Mat3ToImageOfColourTypesConvertsThroughYv12) {
  const Image src = makeYuvImage(Image::I420, 2, 32, 24, 32, 24, 30);
  const imgtest::Planes p = planesOf(src);
  Image bgr;
  ASSERT_TRUE(MatUtils::mat3ToImage(p.y, p.u, p.v, bgr, Image::BGR, false));
  ASSERT_EQ(bgr.imageType(), Image::BGR);
  cv::Mat expected;
  ASSERT_TRUE(MatUtils::toBGR(assemble(p, Image::YV12, 32, 24), Image::YV12, expected));
  EXPECT_TRUE(SameBytes(cv::Mat(24, 32, CV_8UC3, bgr.data1()), expected));

  zqtest::ScopedLogCapture logs;
  Image none;
  EXPECT_FALSE(MatUtils::mat3ToImage(p.y, p.u, p.v, none, 299, false));
  EXPECT_NE(logs.Find("Invalid type: 299 for m to i", 6), nullptr);
}

// With one colour throughout, scaling cannot change a pixel, so the test checks layout and colour
// conversion without depending on the resize method. The expected colour comes from converting a 2
// x 2 frame with the same Y, U and V.
TEST(MatUtilsBridgeTest, ImageToBGRResized) {
  // Uniform colour: every output pixel is the colour of the input.
  for (int type : {Image::NV12, Image::NV21}) {
    for (int sm : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << type << " sm " << sm);
      Image img;
      ASSERT_TRUE(img.create(64, 48, static_cast<Image::ImageType>(type), Image::DATA_U8,
                             static_cast<Image::StoreMode>(sm)));
      std::memset(img.data1(), 120, 64 * 48);
      uint8_t* chroma = sm == 1 ? static_cast<uint8_t*>(img.data2())
                                : static_cast<uint8_t*>(img.data1()) + 64 * 48;
      // The pairs mean U = 90 and V = 170 for both types; NV21 stores V first, so its bytes are
      // swapped. Reading them in the wrong order would give a clearly different colour.
      for (int i = 0; i < 64 * 24; i += 2) {
        chroma[i] = type == Image::NV12 ? 90 : 170;
        chroma[i + 1] = type == Image::NV12 ? 170 : 90;
      }
      cv::Mat out;
      ASSERT_TRUE(MatUtils::imageToBGRResized(img, out, cv::Size(32, 20)));
      ASSERT_EQ(out.type(), CV_8UC3);
      ASSERT_EQ(out.size(), cv::Size(32, 20));
      cv::Mat tiny(3, 2, CV_8UC1, cv::Scalar(120));
      tiny.at<uint8_t>(2, 0) = 90;   // U
      tiny.at<uint8_t>(2, 1) = 170;  // V
      cv::Mat ref;                   // the vector converters use the full-range coefficients
      ASSERT_TRUE(MatUtils::yuvToBGR_noCV(tiny.data, Image::NV12, 2, 2, ref));
      const cv::Vec3b c = ref.at<cv::Vec3b>(0, 0);
      for (int r = 0; r < out.rows; ++r) {
        for (int x = 0; x < out.cols; ++x) {
          const cv::Vec3b o = out.at<cv::Vec3b>(r, x);
          for (int k = 0; k < 3; ++k) ASSERT_NEAR(o[k], c[k], 2) << r << "," << x;
        }
      }
    }
  }
  Image gray;
  ASSERT_TRUE(gray.create(40, 30, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  std::memset(gray.data1(), 77, 1200);
  cv::Mat g;
  // A GRAY image is resized but stays single-channel, so callers cannot assume three channels in
  // the output.
  ASSERT_TRUE(MatUtils::imageToBGRResized(gray, g, cv::Size(20, 10)));
  EXPECT_EQ(g.type(), CV_8UC1);
  EXPECT_EQ(g.size(), cv::Size(20, 10));
  EXPECT_TRUE(zqtest::AllBytes(g, 77));

  cv::Mat untouched;
  const Image i420 = makeYuvImage(Image::I420, 0, 64, 48, 64, 48, 1);
  // Three refusals follow: a planar type, an interleaved type in store mode 2, and an odd output
  // width of 31. The shared output shows that none of them allocates it.
  EXPECT_FALSE(MatUtils::imageToBGRResized(i420, untouched, cv::Size(32, 24)));
  const Image sm2 = makeYuvImage(Image::NV21, 2, 64, 48, 64, 48, 1);
  EXPECT_FALSE(MatUtils::imageToBGRResized(sm2, untouched, cv::Size(32, 24)));
  const Image nv21 = makeYuvImage(Image::NV21, 0, 64, 48, 64, 48, 1);
  EXPECT_FALSE(MatUtils::imageToBGRResized(nv21, untouched, cv::Size(31, 24)));
  EXPECT_TRUE(untouched.empty());
}

// A padded packed 4:2:2 frame with the aligned flag gives its real-size crop.
TEST(MatUtilsBridgeTest, PaddedPacked422AlignedGivesTheRealSize) {
  Image img;
  ASSERT_TRUE(img.create(64, 48, Image::UYVY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  const cv::Mat content = zqtest::RandomMat(48, 64, CV_8UC2, 40);
  std::memcpy(img.data1(), content.data, img.total());
  img.setImageWH(60, 44);
  cv::Mat out;
  ASSERT_TRUE(MatUtils::imageToMat(img, out, true, 0));
  EXPECT_TRUE(SameBytes(out, content(cv::Rect(0, 0, 60, 44))));
  // With the real size back at the stored size there is nothing to crop, so even with the aligned
  // flag the result is a header on the image's memory.
  img.setImageWH(64, 48);
  cv::Mat shared;
  ASSERT_TRUE(MatUtils::imageToMat(img, shared, true, 0));
  EXPECT_EQ(shared.data, img.data1());
}

}  // namespace
