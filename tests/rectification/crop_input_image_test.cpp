// Input crop of the auxiliary frame: the worked examples, orientation and
// square handling, chroma planes and the rejected inputs, with their messages.

#include <string>

#include <gtest/gtest.h>

#include "rectification/crop_input_image.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

// Runs CropInputImage on synthetic frames and checks the view it leaves in the caller's cv::Mat,
// together with the log lines it writes. Positions builds frames whose pixels hold their own
// coordinates, so the first pixel of a result gives the offset of the cut. The fixture sets the
// log level and captures the records, which HasLineMessage then searches. Two tables drive the
// centred cuts and the refused inputs, and the single tests between them cover the other flags, a
// square image and the chroma planes.
constexpr int kDebug = 3;
constexpr int kError = 6;
constexpr char kTag[] = "zqlog/dc_rectification";

// True when a record of the priority reads `head`, a source line, then `tail`.
bool HasLineMessage(zqtest::ScopedLogCapture& logs, const std::string& head,
                    const std::string& tail, int priority) {
  for (const zq_platform::LogRecord& r : logs.Records()) {
    if (r.priority != priority || r.tag != kTag) continue;
    // A text shorter than head also compares unequal, so pos never starts past the end of the
    // text.
    if (r.text.compare(0, head.size(), head) != 0) continue;
    size_t pos = head.size();
    while (pos < r.text.size() && r.text[pos] >= '0' && r.text[pos] <= '9') ++pos;
    // At least one digit must stand between head and tail, and tail must reach the end of the
    // text: "[CROP][12] do not crop image." matches, but the same line with more text behind it
    // does not.
    if (pos > head.size() && r.text.compare(pos, std::string::npos, tail) == 0) return true;
  }
  return false;
}

zq::RatioParams Ratio(int flag, int cropW, int cropH) {
  zq::RatioParams r;
  r.RECT_CROP_FLAG = flag;
  r.CROP_IMG_WID_AUX = cropW;
  r.CROP_IMG_HEI_AUX = cropH;
  return r;
}

// Every pixel holds its own column and row, so a view tells where it starts.
cv::Mat Positions(int rows, int cols) {
  cv::Mat m(rows, cols, CV_16UC2);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) m.at<cv::Vec2w>(y, x) = cv::Vec2w(ushort(x), ushort(y));
  }
  return m;
}

class CropInputImageTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the level is set before the capture starts and
  // before a test makes its first call.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::ScopedLogCapture logs_;
};

struct CropCase {
  const char* name;
  int flag;
  cv::Size crop;
  cv::Size image;
  cv::Size origin;
  // In image pixels. The offset is checked through the value of the first pixel, the size through
  // the view and the output message.
  cv::Rect result;
  bool aspect_message;
  bool exchange_message;
};

class CropInputImageTableTest : public CropInputImageTest,
                                public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropInputImageTableTest, CutsTheCentredView) {
  const CropCase& c = GetParam();
  const cv::Mat frame = Positions(c.image.height, c.image.width);
  // Copies only the header, so frame keeps the full view for comparison while the call narrows
  // image.
  cv::Mat image = frame;
  ASSERT_TRUE(CropInputImage(Ratio(c.flag, c.crop.width, c.crop.height), &image, nullptr, nullptr,
                             c.origin));
  EXPECT_EQ(image.size(), c.result.size());
  EXPECT_EQ(image.at<cv::Vec2w>(0, 0), cv::Vec2w(ushort(c.result.x), ushort(c.result.y)));
  // In a submatrix datastart still points to the start of the whole buffer, while data moves to
  // the first pixel of the cut.
  EXPECT_EQ(image.datastart, frame.datastart);  // a view, no copy
  // Comparing with the flag also fails a case in which the message appears unexpectedly.
  EXPECT_EQ(HasLineMessage(logs_, "[CROP][", "] please check crop size!!!", kError),
            c.aspect_message);
  EXPECT_EQ(HasLineMessage(logs_, "[CROP][", "] crop size direction exchange!", kDebug),
            c.exchange_message);
  EXPECT_TRUE(HasLineMessage(
      logs_, "[CROP][",
      "] output(" + std::to_string(c.result.width) + ", " + std::to_string(c.result.height) + ").",
      kDebug));
}

const cv::Size kImage(1600, 1200);
const cv::Size kOrigin(4000, 3000);
// HalfCrop: 2000 / 4000 x 1600 = 800 wide and 1500 / 3000 x 1200 = 600 high, centred at (1600 -
// 800) / 2 = 400 and (1200 - 600) / 2 = 300. WideCrop keeps the full width and 2250 / 3000 x 1200
// = 900 rows, and its 16:9 shape on a 4:3 image brings the aspect message. These rows use kImage
// and kOrigin, which must stay defined above them to be initialised first.
const CropCase kCropCases[] = {
    {"HalfCrop", -1, {2000, 1500}, kImage, kOrigin, {400, 300, 800, 600}, false, false},
    {"WideCrop", -1, {4000, 2250}, kImage, kOrigin, {0, 150, 1600, 900}, true, false},
    {"AspectOnly", -2, {2000, 1500}, kImage, kOrigin, {0, 0, 1600, 1200}, false, false},
    {"PortraitCrop", -1, {1500, 2000}, kImage, kOrigin, {400, 300, 800, 600}, false, true},
    // A portrait origin: origin and crop are turned to the image's landscape.
    {"PortraitOrigin", -1, {1500, 2000}, kImage, {3000, 4000}, {400, 300, 800, 600}, false, false},
    // A crop of the image's long side needs no scale.
    {"CropOfImageSize", -1, {1600, 1200}, kImage, kOrigin, {0, 0, 1600, 1200}, false, false},
    // 0.501 x 1600 = 801.6 pixels: 801, cleared to 800.
    {"EvenWidth", -1, {2004, 1503}, kImage, kOrigin, {400, 300, 800, 600}, false, false},
    {"PortraitImage",
     -1,
     {1500, 2000},
     {1200, 1600},
     {3000, 4000},
     {300, 400, 600, 800},
     false,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, CropInputImageTableTest, ::testing::ValuesIn(kCropCases),
                         [](const ::testing::TestParamInfo<CropCase>& info) {
                           return std::string(info.param.name);
                         });

// The null image passes here but is refused under flag -1 in the reject table, so the flag has to
// be judged before the image.
TEST_F(CropInputImageTest, OtherFlagsLeaveTheImageAlone) {
  for (int flag : {0, 1, -3}) {
    SCOPED_TRACE(flag);
    // Without this, the message of an earlier flag would satisfy the check for a later one.
    logs_.Clear();
    cv::Mat image = Positions(1200, 1600);
    const uchar* data = image.data;
    EXPECT_TRUE(CropInputImage(Ratio(flag, 2000, 1500), &image, nullptr, nullptr, kOrigin));
    // Unlike datastart, data would move with a cut that starts away from the corner.
    EXPECT_EQ(image.data, data);
    EXPECT_EQ(image.size(), cv::Size(1600, 1200));
    EXPECT_TRUE(HasLineMessage(logs_, "[CROP][", "] do not crop image.", kDebug));
  }
  // Even without an image.
  EXPECT_TRUE(CropInputImage(Ratio(0, 0, 0), nullptr, nullptr, nullptr, cv::Size()));
}

TEST_F(CropInputImageTest, SquareImageTakesTheShorterCropSide) {
  cv::Mat image = Positions(1200, 1200);
  ASSERT_TRUE(CropInputImage(Ratio(-1, 2000, 1500), &image, nullptr, nullptr, kOrigin));
  // 1500 / 3000 = 0.5 of each side, centred.
  EXPECT_EQ(image.size(), cv::Size(600, 600));
  // (1200 - 600) / 2 = 300 on both axes.
  EXPECT_EQ(image.at<cv::Vec2w>(0, 0), cv::Vec2w(300, 300));
  EXPECT_TRUE(
      HasLineMessage(logs_, "[CROP][", "] (1:1) setting error, use min length = 1500!", kDebug));
}

// The planes have half the luma's width and height, so the 800 x 600 cut at (400, 300) becomes 400
// x 300 at (200, 150) in each of them.
TEST_F(CropInputImageTest, ChromaPlanesFollowTheLuma) {
  cv::Mat y = Positions(1200, 1600);
  cv::Mat u = Positions(600, 800);
  cv::Mat v = Positions(600, 800);
  ASSERT_TRUE(CropInputImage(Ratio(-1, 2000, 1500), &y, &u, &v, kOrigin));
  EXPECT_EQ(y.size(), cv::Size(800, 600));
  EXPECT_EQ(u.size(), cv::Size(400, 300));
  EXPECT_EQ(v.size(), cv::Size(400, 300));
  EXPECT_EQ(u.at<cv::Vec2w>(0, 0), cv::Vec2w(200, 150));
  EXPECT_EQ(v.at<cv::Vec2w>(0, 0), cv::Vec2w(200, 150));
}

TEST_F(CropInputImageTest, OnlyOneChromaPlaneLeavesItAlone) {
  cv::Mat y = Positions(1200, 1600);
  cv::Mat u = Positions(600, 800);
  ASSERT_TRUE(CropInputImage(Ratio(-1, 2000, 1500), &y, &u, nullptr, kOrigin));
  EXPECT_EQ(y.size(), cv::Size(800, 600));
  // This is the plane's own uncut size, which happens to equal the size of the cropped luma. A cut
  // plane would be 400 x 300.
  EXPECT_EQ(u.size(), cv::Size(800, 600));
}

struct RejectCase {
  const char* name;
  bool null_image;
  // A default size here, as for u and v, makes the test pass an empty matrix.
  cv::Size image;
  cv::Size u;
  cv::Size v;
  cv::Size crop;
  cv::Size origin;
  const char* tail;  // of "[ERROR][<line>" + tail
};

class CropInputImageRejectTest : public CropInputImageTest,
                                 public ::testing::WithParamInterface<RejectCase> {};

TEST_P(CropInputImageRejectTest, RefusesAndChangesNothing) {
  const RejectCase& c = GetParam();
  cv::Mat image = c.image.area() > 0 ? Positions(c.image.height, c.image.width) : cv::Mat();
  cv::Mat u = c.u.area() > 0 ? Positions(c.u.height, c.u.width) : cv::Mat();
  cv::Mat v = c.v.area() > 0 ? Positions(c.v.height, c.v.width) : cv::Mat();
  // Header copies are enough to notice a cut, because cropping changes the caller's header and not
  // the pixels.
  const cv::Mat image0 = image;
  const cv::Mat u0 = u;
  const cv::Mat v0 = v;
  EXPECT_FALSE(CropInputImage(Ratio(-1, c.crop.width, c.crop.height),
                              c.null_image ? nullptr : &image, &u, &v, c.origin));
  EXPECT_TRUE(HasLineMessage(logs_, "[ERROR][", c.tail, kError)) << c.tail;
  EXPECT_EQ(image.size(), image0.size());
  EXPECT_EQ(image.data, image0.data);
  EXPECT_EQ(u.size(), u0.size());
  EXPECT_EQ(v.size(), v0.size());
}

// The chroma rows miss the required 800 x 600, half of kImage, by a single row or column in one
// plane while the other plane fits. The size rows use both zero and negative sides, since both
// count as empty.
const RejectCase kRejectCases[] = {
    {"NullImage", true, {}, {}, {}, {2000, 1500}, kOrigin, "] input image buffer empty!"},
    {"EmptyImage", false, {}, {}, {}, {2000, 1500}, kOrigin, "] input image buffer empty!"},
    {"NoOriginWidth",
     false,
     kImage,
     {},
     {},
     {2000, 1500},
     {0, 3000},
     "] input aux origin size empty!"},
    {"NegativeOriginHeight",
     false,
     kImage,
     {},
     {},
     {2000, 1500},
     {4000, -1},
     "] input aux origin size empty!"},
    {"NoCropWidth", false, kImage, {}, {}, {0, 1500}, kOrigin, "] input crop size empty!"},
    {"NegativeCropHeight", false, kImage, {}, {}, {2000, -2}, kOrigin, "] input crop size empty!"},
    {"ShortU",
     false,
     kImage,
     {800, 599},
     {800, 600},
     {2000, 1500},
     kOrigin,
     "] input u buffer error!"},
    {"NarrowV",
     false,
     kImage,
     {800, 600},
     {799, 600},
     {2000, 1500},
     kOrigin,
     "] input v buffer error!"},
};

INSTANTIATE_TEST_SUITE_P(Table, CropInputImageRejectTest, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
