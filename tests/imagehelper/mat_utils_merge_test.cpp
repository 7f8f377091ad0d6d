// Plane merge and split, with and without alignment.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "image_test_utils.h"
#include "imagehelper/mat_utils.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/scoped_log_capture.h"

namespace {

using zq::Image;
using zq::MatUtils;
using zqtest::kSentinel;
using zqtest::RandomMat;
using zqtest::SameBytes;

// Luma and interleaved chroma arrive as two matrices, and the empty third one marks this storage
// form. The stored height of 1088 is cut to 1080, so 4 of the 544 chroma rows are dropped as well.
TEST(MatUtilsMergeTest, MergeWithAlignStoreModeOneCropsLumaAndChroma) {
  const cv::Mat y = RandomMat(1088, 1920, CV_8UC1, 1);
  const cv::Mat uv = RandomMat(544, 1920, CV_8UC1, 2);
  cv::Mat dst;
  ASSERT_TRUE(
      MatUtils::yuvMergeWithAlign(y, uv, cv::Mat(), Image::NV21, dst, Image::NV21, 1920, 1080));
  ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
  EXPECT_TRUE(SameBytes(dst.rowRange(0, 1080), y.rowRange(0, 1080)));
  // Chroma has to follow the cropped luma directly at row 1080, not at the stored height of 1088.
  EXPECT_TRUE(SameBytes(dst.rowRange(1080, 1620), uv.rowRange(0, 540)));
}

TEST(MatUtilsMergeTest, MergeWithAlignStoreModeTwoInterleavesInTypeOrder) {
  const cv::Mat y = RandomMat(1088, 1920, CV_8UC1, 3);
  const cv::Mat u = RandomMat(544, 960, CV_8UC1, 4);
  const cv::Mat v = RandomMat(544, 960, CV_8UC1, 5);
  for (int type : {Image::NV12, Image::NV21}) {
    SCOPED_TRACE(type);
    cv::Mat dst;
    ASSERT_TRUE(MatUtils::yuvMergeWithAlign(y, u, v, type, dst, type, 1920, 1080));
    ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
    // The expectation is expressed by position in the pair: NV12 has U on the even columns and
    // NV21 has V there.
    const cv::Mat& first = type == Image::NV12 ? u : v;
    const cv::Mat& second = type == Image::NV12 ? v : u;
    // The samples include both edges of the 960 x 540 chroma area. Column 959 maps to output
    // columns 1918 and 1919, the end of the row.
    for (int r : {0, 1, 300, 539}) {
      for (int x : {0, 1, 500, 959}) {
        ASSERT_EQ(dst.at<uint8_t>(1080 + r, 2 * x), first.at<uint8_t>(r, x));
        ASSERT_EQ(dst.at<uint8_t>(1080 + r, 2 * x + 1), second.at<uint8_t>(r, x));
      }
    }
  }
}

TEST(MatUtilsMergeTest, MergeWithAlignPlanarCopiesTheLastOddChromaRow) {
  const cv::Mat y = RandomMat(1088, 1920, CV_8UC1, 6);
  const cv::Mat u = RandomMat(544, 960, CV_8UC1, 7);
  const cv::Mat v = RandomMat(544, 960, CV_8UC1, 8);
  cv::Mat dst;
  // 1078 luma rows give 539 chroma rows, an odd number, so code that copies rows in pairs would
  // miss row 538.
  ASSERT_TRUE(MatUtils::yuvMergeWithAlign(y, u, v, Image::I420, dst, Image::I420, 1920, 1078));
  ASSERT_EQ(dst.size(), cv::Size(1920, 1617));
  const uint8_t* du = dst.ptr(1078);
  // One plane has 960 x 539 = 517440 bytes, which is 269.5 rows of 1920. V therefore starts in the
  // middle of a matrix row and has to be reached by byte offset instead of a row pointer.
  const uint8_t* dv = du + 960 * 539;
  for (int r : {0, 538}) {
    ASSERT_EQ(std::memcmp(du + r * 960, u.ptr(r), 960), 0) << r;
    ASSERT_EQ(std::memcmp(dv + r * 960, v.ptr(r), 960), 0) << r;
  }
}

TEST(MatUtilsMergeTest, MergeWithAlignTwoMatrixOutputs) {
  const cv::Mat frame = RandomMat(72, 64, CV_8UC1, 9);  // 64 x 48 I420
  cv::Mat yOut, chroma;
  // Here the whole frame comes in one matrix, with both chroma inputs empty, and the overload
  // writes luma and chroma to separate outputs.
  ASSERT_TRUE(MatUtils::yuvMergeWithAlign(frame, cv::Mat(), cv::Mat(), Image::I420, yOut, chroma,
                                          Image::I420, 60, 44, false));
  ASSERT_EQ(yOut.size(), cv::Size(60, 44));
  ASSERT_EQ(chroma.size(), cv::Size(60, 22));
  EXPECT_TRUE(SameBytes(yOut, frame(cv::Rect(0, 0, 60, 44))));
  const uint8_t* su = frame.ptr(48);
  // In the source, 24 chroma rows of 32 bytes separate U from V, so V begins 768 bytes after U.
  const uint8_t* sv = su + 32 * 24;
  for (int r = 0; r < 22; ++r) {
    ASSERT_EQ(std::memcmp(chroma.data + r * 30, su + r * 32, 30), 0);
    // The packed target uses rows of 30 bytes, and V starts after 60 x 44 / 4 = 660 bytes, which
    // is 22 rows of U. The source advances by 32 bytes per row, so the 2 cropped columns must be
    // skipped.
    ASSERT_EQ(std::memcmp(chroma.data + 60 * 44 / 4 + r * 30, sv + r * 32, 30), 0);
  }
  // A chroma output of 50 columns cannot hold rows of 60. It must be refused without being written
  // or reallocated.
  cv::Mat y2, narrow(22, 50, CV_8UC1, cv::Scalar(kSentinel));
  EXPECT_FALSE(MatUtils::yuvMergeWithAlign(frame, cv::Mat(), cv::Mat(), Image::I420, y2, narrow,
                                           Image::I420, 60, 44, false));
  EXPECT_TRUE(zqtest::AllBytes(narrow, kSentinel));
}

TEST(MatUtilsMergeTest, MergeWithAlignRefusals) {
  zqtest::ScopedLogCapture logs;
  const cv::Mat y = RandomMat(48, 64, CV_8UC1, 10);
  const cv::Mat c = RandomMat(24, 32, CV_8UC1, 11);
  cv::Mat dst;
  // This function crops and merges but does not reorder chroma, so input and output type must be
  // equal. The numbers 5 and 6 in the message are NV12 and NV21.
  EXPECT_FALSE(MatUtils::yuvMergeWithAlign(y, c, c, Image::NV12, dst, Image::NV21, 64, 48));
  EXPECT_NE(logs.Find("ERROR: Do not suport different type: in: 5, out: 6", 6), nullptr);
  // V without U matches none of the accepted storage forms. This is found before the output is
  // created, so dst is still empty after both refusals.
  EXPECT_FALSE(MatUtils::yuvMergeWithAlign(y, cv::Mat(), c, Image::NV12, dst, Image::NV12, 64, 48));
  EXPECT_NE(logs.Find("ERROR: input main y  mat is empty or uv empty and v not empty", 6), nullptr);
  EXPECT_TRUE(dst.empty());
  // YUYV passes the equality test and fails later, when the layout is chosen. By then dst has its
  // 4:2:0 size of 64 x 72, so a failed call can leave an allocated matrix behind.
  EXPECT_FALSE(MatUtils::yuvMergeWithAlign(y, c, c, Image::YUYV, dst, Image::YUYV, 64, 48));
  EXPECT_NE(logs.Find("MatUtils::yuvMergeWithAlign, not support type: 9!", 6), nullptr);
  EXPECT_EQ(dst.size(), cv::Size(64, 72)) << "the output made before the type test stays";
  // Chroma planes that cannot hold the rows read from them.
  cv::Mat out;
  // 48 luma rows need 24 chroma rows and V has 10. Cloning gives V memory of its own, so there are
  // no further rows of the parent matrix behind it.
  EXPECT_FALSE(MatUtils::yuvMergeWithAlign(y, c, c(cv::Rect(0, 0, 32, 10)).clone(), Image::NV12,
                                           out, Image::NV12, 64, 48));
}

TEST(MatUtilsMergeTest, SplitWithAlignPadsIntoStoredPlanes) {
  const cv::Mat frame = RandomMat(1620, 1920, CV_8UC1, 12);
  // Store mode 1: wrappers of a 1920 x 1088 image keep rows 1080.. and 540..
  cv::Mat y(1088, 1920, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat uv(544, 1920, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat unused;
  // With STORE_Y_UV the third output stays empty, yet its pointer must not be null, as the refusal
  // further down shows.
  ASSERT_TRUE(MatUtils::yuvSplitWithAlign(frame, cv::Mat(), Image::NV12, &y, &uv, &unused,
                                          Image::NV12, Image::STORE_Y_UV, 1920, 1088));
  EXPECT_TRUE(SameBytes(y.rowRange(0, 1080), frame.rowRange(0, 1080)));
  EXPECT_TRUE(SameBytes(uv.rowRange(0, 540), frame.rowRange(1080, 1620)));
  // The split writes the picture and nothing else: 8 luma rows and 4 chroma rows below it keep the
  // sentinel instead of being cleared.
  EXPECT_TRUE(zqtest::AllBytes(y.rowRange(1080, 1088), kSentinel));
  EXPECT_TRUE(zqtest::AllBytes(uv.rowRange(540, 544), kSentinel));
  EXPECT_TRUE(unused.empty());

  // Store mode 2 from a 1916-wide frame.
  const cv::Mat narrow = RandomMat(1620, 1916, CV_8UC1, 13);
  cv::Mat py(1088, 1920, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat pu(544, 960, CV_8UC1, cv::Scalar(kSentinel));
  cv::Mat pv(544, 960, CV_8UC1, cv::Scalar(kSentinel));
  ASSERT_TRUE(MatUtils::yuvSplitWithAlign(narrow, cv::Mat(), Image::NV12, &py, &pu, &pv,
                                          Image::NV12, Image::STORE_Y_U_V, 1920, 1088));
  EXPECT_TRUE(SameBytes(py(cv::Rect(0, 0, 1916, 1080)), narrow.rowRange(0, 1080)));
  // The strip covers the full height, so a copy that used the target width of 1920 would be seen
  // in these four columns.
  EXPECT_TRUE(zqtest::AllBytes(py(cv::Rect(1916, 0, 4, 1088)), kSentinel));
  for (int r : {0, 539}) {
    for (int x : {0, 957}) {
      // Column 957 is the last pair of the narrow frame and comes from source columns 1914 and
      // 1915.
      ASSERT_EQ(pu.at<uint8_t>(r, x), narrow.at<uint8_t>(1080 + r, 2 * x));
      ASSERT_EQ(pv.at<uint8_t>(r, x), narrow.at<uint8_t>(1080 + r, 2 * x + 1));
    }
  }
  EXPECT_TRUE(zqtest::AllBytes(pu(cv::Rect(958, 0, 2, 544)), kSentinel));
  EXPECT_TRUE(zqtest::AllBytes(pv.rowRange(540, 544), kSentinel));

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(MatUtils::yuvSplitWithAlign(frame, cv::Mat(), Image::NV12, &y, &uv, nullptr,
                                           Image::NV12, Image::STORE_Y_UV, 1920, 1088));
  EXPECT_NE(logs.Find("ERROR: output obj is null", 6), nullptr);
  EXPECT_FALSE(MatUtils::yuvSplitWithAlign(cv::Mat(), cv::Mat(), Image::NV12, &y, &uv, &unused,
                                           Image::NV12, Image::STORE_Y_UV, 1920, 1088));
  EXPECT_NE(logs.Find("ERROR: input main mat is empty", 6), nullptr);
  // A supplied output of another element type is not written.
  cv::Mat wide(1088, 1920, CV_16UC1, cv::Scalar(1));
  // The size is right and just the element type differs. Accepting it would put 8-bit samples into
  // 16-bit storage.
  EXPECT_FALSE(MatUtils::yuvSplitWithAlign(frame, cv::Mat(), Image::NV12, &wide, &uv, &unused,
                                           Image::NV12, Image::STORE_Y_UV, 1920, 1088));
}

TEST(MatUtilsMergeTest, MergeAndSplitWithoutAlignment) {
  const cv::Mat y = RandomMat(1080, 1920, CV_8UC1, 14);
  const cv::Mat u = RandomMat(540, 960, CV_8UC1, 15);
  const cv::Mat v = RandomMat(540, 960, CV_8UC1, 16);
  for (int type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(type);
    cv::Mat dst;
    // The planes fit the frame exactly here: 1080 luma rows and 540 rows of chroma give 1620 rows
    // of 1920 bytes.
    ASSERT_TRUE(MatUtils::yuvMerge(y, u, v, dst, type));
    ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
    ASSERT_EQ(dst.type(), CV_8UC1);
    Image img(1920, 1080, dst.data, nullptr, nullptr, static_cast<Image::ImageType>(type),
              Image::DATA_U8, Image::ROTATION_0);
    // The planes are found through Image and planesOf, independently of yuvSplit, so an order
    // error shared by merge and split does not cancel out.
    const imgtest::Planes p = imgtest::planesOf(img);
    EXPECT_TRUE(SameBytes(p.y, y));
    EXPECT_TRUE(SameBytes(p.u, u));
    EXPECT_TRUE(SameBytes(p.v, v));

    cv::Mat sy, su, sv;
    ASSERT_TRUE(MatUtils::yuvSplit(dst, &sy, &su, &sv, type));
    EXPECT_TRUE(SameBytes(sy, y));
    EXPECT_TRUE(SameBytes(su, u));
    EXPECT_TRUE(SameBytes(sv, v));
    cv::Mat one;
    // The single-output overload selects a plane by number: 3 is Y, 4 is U and 5 is V, whatever
    // order the type stores them in.
    ASSERT_TRUE(MatUtils::yuvSplit(dst, one, type, 4));
    EXPECT_TRUE(SameBytes(one, u));
    // Releasing the matrix makes the following call create its output afresh. It matters most
    // before the luma request, which needs 1920 x 1080 where the chroma plane had 960 x 540.
    one.release();
    ASSERT_TRUE(MatUtils::yuvSplit(dst, one, type, 5));
    EXPECT_TRUE(SameBytes(one, v));
    one.release();
    ASSERT_TRUE(MatUtils::yuvSplit(dst, one, type, 3));
    EXPECT_TRUE(SameBytes(one, y));
  }
}

TEST(MatUtilsMergeTest, YV12SplitPutsTheFirstPlaneIntoV) {
  const cv::Mat frame = RandomMat(12, 8, CV_8UC1, 17);  // 8 x 8
  cv::Mat y, u, v;
  ASSERT_TRUE(MatUtils::yuvSplit(frame, &y, &u, &v, Image::YV12));
  // Of the 96 bytes, 64 are luma, bytes 64 to 79 are V and bytes 80 to 95 are U.
  EXPECT_EQ(std::memcmp(v.data, frame.ptr(8), 16), 0);
  EXPECT_EQ(std::memcmp(u.data, frame.ptr(8) + 16, 16), 0);
  cv::Mat c4, c5;
  ASSERT_TRUE(MatUtils::yuvSplit(frame, c4, Image::YV12, 4));
  ASSERT_TRUE(MatUtils::yuvSplit(frame, c5, Image::YV12, 5));
  // Channel 4 still means U although it is stored second, so the number follows the plane's
  // meaning and not its position.
  EXPECT_EQ(std::memcmp(c4.data, frame.ptr(8) + 16, 16), 0);
  EXPECT_EQ(std::memcmp(c5.data, frame.ptr(8), 16), 0);
}

TEST(MatUtilsMergeTest, P010MergeAndSplitKeepSixteenBitSamples) {
  const cv::Mat y = RandomMat(8, 12, CV_16UC1, 18);
  const cv::Mat u = RandomMat(4, 6, CV_16UC1, 19);
  const cv::Mat v = RandomMat(4, 6, CV_16UC1, 20);
  cv::Mat dst;
  ASSERT_TRUE(MatUtils::yuvMerge(y, u, v, dst, Image::P010));
  ASSERT_EQ(dst.type(), CV_16UC1);
  ASSERT_EQ(dst.size(), cv::Size(12, 12));
  // Chroma starts at row 8, right below the luma, with U on even and V on odd sample columns. The
  // last sample of the 12 x 12 frame is V at row 3, column 5.
  EXPECT_EQ(dst.at<uint16_t>(8, 0), u.at<uint16_t>(0, 0));
  EXPECT_EQ(dst.at<uint16_t>(8, 1), v.at<uint16_t>(0, 0));
  EXPECT_EQ(dst.at<uint16_t>(11, 11), v.at<uint16_t>(3, 5));
  cv::Mat sy, su, sv;
  ASSERT_TRUE(MatUtils::yuvSplit(dst, &sy, &su, &sv, Image::P010));
  EXPECT_TRUE(SameBytes(sy, y));
  EXPECT_TRUE(SameBytes(su, u));
  EXPECT_TRUE(SameBytes(sv, v));

  zqtest::ScopedLogCapture logs;
  cv::Mat none;
  // One 8-bit plane among 16-bit ones is enough for a refusal, and it comes before the output is
  // created.
  EXPECT_FALSE(MatUtils::yuvMerge(y, cv::Mat(4, 6, CV_8UC1), v, none, Image::P010));
  EXPECT_NE(logs.Find("ERROR(P010): input obj is not 16bit", 6), nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(MatUtils::yuvSplit(RandomMat(12, 12, CV_8UC1, 1), &sy, &su, &sv, Image::P010));
  EXPECT_NE(logs.Find("ERROR(P010 split): input obj is not 16bit", 6), nullptr);
  cv::Mat untouched;
  // An unknown channel number is logged but not treated as a failure: the call returns true and
  // the output stays empty. The text says NV12 even though the type is P010.
  EXPECT_TRUE(MatUtils::yuvSplit(dst, untouched, Image::P010, 9));
  EXPECT_NE(logs.Find("NV12: undefine split channel: 9!", 6), nullptr);
  EXPECT_TRUE(untouched.empty());
}

TEST(MatUtilsMergeTest, SplitChannelMessagesNameTheLayout) {
  zqtest::ScopedLogCapture logs;
  const cv::Mat frame = RandomMat(12, 8, CV_8UC1, 21);
  const struct {
    int type;
    const char* text;
  } cases[] = {{Image::NV12, "NV12: undefine split channel: 7!"},
               {Image::NV21, "NV21: undefine split channel: 7!"},
               {Image::I420, "I420: undefine split channel: 7!"},
               {Image::YV12, "YV12: undefine split channel: 7!"}};
  for (const auto& c : cases) {
    cv::Mat out;
    // Callers must look at the output as well as the result, since a wrong channel returns true
    // for all four layouts. A wrong type, tested after the loop, returns false.
    EXPECT_TRUE(MatUtils::yuvSplit(frame, out, c.type, 7));
    EXPECT_NE(logs.Find(c.text, 6), nullptr) << c.text;
    EXPECT_TRUE(out.empty());
  }
  cv::Mat out;
  EXPECT_FALSE(MatUtils::yuvSplit(frame, out, Image::YUYV, 3));
  EXPECT_NE(logs.Find("MatUtils::yuvSplit, not support type: 9!", 6), nullptr);
  EXPECT_FALSE(MatUtils::yuvMerge(frame, frame, frame, out, Image::BGR));
  EXPECT_NE(logs.Find("MatUtils::yuvMerge, not support type: 2!", 6), nullptr);
  // The null test covers the luma output too, so Y cannot be left out by passing null.
  EXPECT_FALSE(MatUtils::yuvSplit(frame, nullptr, &out, &out, Image::NV12));
  EXPECT_NE(logs.Find("ERROR(yuv split): out obj is null", 6), nullptr);
}

TEST(MatUtilsMergeTest, MergeAndSplitRefuseOutputsThatCannotHoldTheFrame) {
  const cv::Mat y = RandomMat(8, 8, CV_8UC1, 22);
  const cv::Mat c = RandomMat(4, 4, CV_8UC1, 23);
  cv::Mat small(4, 8, CV_8UC1, cv::Scalar(kSentinel));
  // An 8 x 8 frame takes 12 rows and the supplied matrix has 4. It must be turned down whole,
  // without copying the luma that would fit.
  EXPECT_FALSE(MatUtils::yuvMerge(y, c, c, small, Image::NV12));
  EXPECT_TRUE(zqtest::AllBytes(small, kSentinel));
  EXPECT_FALSE(MatUtils::yuvMerge(y, c(cv::Rect(0, 0, 4, 2)).clone(), c, small, Image::NV12))
      << "a chroma plane smaller than the luma asks for";
  // Odd luma rows: the created frame could not hold the interleaved chroma.
  cv::Mat odd;
  EXPECT_FALSE(MatUtils::yuvMerge(RandomMat(3, 4, CV_8UC1, 1), c, c, odd, Image::NV12));
  EXPECT_TRUE(odd.empty());

  // Semi-planar chroma must fit u and v whole.
  const cv::Mat frame = RandomMat(12, 8, CV_8UC1, 24);
  cv::Mat sy, su(2, 2, CV_8UC1, cv::Scalar(kSentinel)), sv;
  // The 8 x 8 frame has 4 x 4 chroma samples per plane, but the supplied U is 2 x 2. Y and V are
  // empty and could be created, so the one bad output decides the result.
  EXPECT_FALSE(MatUtils::yuvSplit(frame, &sy, &su, &sv, Image::NV21));
  EXPECT_TRUE(zqtest::AllBytes(su, kSentinel));
  // An odd width gives more chroma pairs than the created planes hold.
  cv::Mat oy, ou, ov;
  // Six rows mean 4 of luma and 2 of chroma. Those 2 rows of 5 bytes contain 5 pairs, while planes
  // of 2 x 2 hold 4 samples.
  EXPECT_FALSE(MatUtils::yuvSplit(RandomMat(6, 5, CV_8UC1, 2), &oy, &ou, &ov, Image::NV12));
}

TEST(MatUtilsMergeTest, YAndChromaMergeAndSplit) {
  const cv::Mat y = RandomMat(1080, 1920, CV_8UC1, 25);
  const cv::Mat uv = RandomMat(540, 1920, CV_8UC1, 26);
  cv::Mat dst;
  // This function reports 0 for success and -1 for failure, unlike the neighbouring ones that
  // return true, so its result must not be tested as a boolean.
  EXPECT_EQ(MatUtils::yuvMergeYAndUV(y, uv, dst), 0);
  ASSERT_EQ(dst.size(), cv::Size(1920, 1620));
  EXPECT_TRUE(SameBytes(dst.rowRange(0, 1080), y));
  EXPECT_TRUE(SameBytes(dst.rowRange(1080, 1620), uv));
  // The view has the correct 1920 x 1620 size, but its rows lie 2000 bytes apart. It is refused
  // because the frame needs rows that follow each other without gaps.
  cv::Mat roi = cv::Mat(1700, 2000, CV_8UC1)(cv::Rect(0, 0, 1920, 1620));
  EXPECT_EQ(MatUtils::yuvMergeYAndUV(y, uv, roi), -1);

  const cv::Mat frame = RandomMat(12, 8, CV_8UC1, 27);
  cv::Mat sy, suv;
  ASSERT_TRUE(MatUtils::yuvSplitYAndUV(frame, &sy, &suv, Image::I420));
  EXPECT_TRUE(SameBytes(sy, frame.rowRange(0, 8)));
  ASSERT_EQ(suv.size(), cv::Size(8, 4));
  // For I420 the chroma output is the raw block below the luma, 16 bytes of U followed by 16 of V.
  // It is neither interleaved nor separated further.
  EXPECT_TRUE(SameBytes(suv, frame.rowRange(8, 12)));

  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(MatUtils::yuvSplitYAndUV(frame, &sy, &suv, Image::YUYV));
  EXPECT_NE(logs.Find("Not support format: 9", 6), nullptr);
  EXPECT_FALSE(MatUtils::yuvSplitYAndUV(frame, nullptr, &suv, Image::NV12));
  EXPECT_NE(logs.Find("ERROR(y uv split): out obj is null", 6), nullptr);
}

}  // namespace
