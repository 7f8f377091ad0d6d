// Debug image dumps: file names, JPEG pictures of every image type, raw plane
// files and their refusals.

#include "imagehelper/image_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "base/debug_dump.h"
#include "base/logging_fixture.h"
#include "base/platform_utils.h"
#include "dc_base/image.h"
#include "support/dump_fixture.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zq::Image;
using zqtest::DumpTag;
using zqtest::ScopedEnv;
using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// Adds nothing of its own. The switches persist_, security_ and path_, the temporary folder dir_
// and helpers such as EnableAll and OnlyDumpFile come from the base fixture.
class ImageDumpTest : public zqtest::DumpTest {};

// Reads a dump back as raw bytes; the braces stand for the end-of-stream iterator. A file that
// cannot be opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ImageDumpTest, NoBaseGivesAnEmptyPathAndRefusedDumps) {
  ScopedEnv external("EXTERNAL_STORAGE", std::nullopt);
  path_.Set(std::nullopt);
  // With the variable and the property both unset, the storage lookup may still find a folder on
  // some hosts, and then the case without a base cannot be produced.
  if (zq::GetStorageDir() != nullptr) GTEST_SKIP() << "this host has a writable storage folder";
  EnableAll();
  ScopedLogCapture logs;
  EXPECT_STREQ(zq::GetDumpPath(), "");
  EXPECT_NE(logs.Find("dump path is NULL!", 6), nullptr);

  // The picture and the image below are valid and the switches are on, so the absent path is the
  // one reason left for a refusal.
  const cv::Mat bgr(8, 8, CV_8UC3, cv::Scalar::all(9));
  EXPECT_FALSE(zq::DumpMat(bgr, 0x200, "x", true, 0, Image::BGR));
  EXPECT_NE(logs.Find("undefine dump mat path", 6), nullptr);
  Image image;
  ASSERT_TRUE(image.create(8, 8, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(zq::DumpImage(image, 0x200, "x", true, false));
  EXPECT_NE(logs.Find("undefine dump image path", 6), nullptr);
}

// ---- DumpMat: names ---------------------------------------------------------------

struct MatNameCase {
  // Selects the name prefix. The cases show that the lowest hex digit and the top bit do not
  // change it, and that 0x30, with two group bits set, falls back to DUMP_.
  int id;
  // May be null: DumpMat then leaves out the suffix together with its underscore, and logs that
  // once.
  const char* suffix;
  int rotation;
  bool withFrame;
  // Counts only when withFrame is set, and even then 0 adds no _f tag.
  size_t frameIndex;
  const char* prefix;
  const char* tail;  // after the stamp
};

TEST_F(ImageDumpTest, MatFileNamesFollowIdSuffixRotationAndFrame) {
  EnableAll();
  // The rotation text is cut at seven characters counting its "_r", so 123456789 leaves the five
  // digits 12345.
  const MatNameCase cases[] = {
      {0x20, "depth", 90, true, 7, "DEPTH_", "_r90_depth_f7.jpg"},
      {0x20, "depth", 90, true, 0, "DEPTH_", "_r90_depth.jpg"},
      {0x20, "depth", 90, false, 7, "DEPTH_", "_r90_depth.jpg"},
      {0x2F, "input_left", 0, false, 0, "DEPTH_", "_r0_input_left.jpg"},
      {0x202, "0003_Disp_depth", 270, false, 0, "RTDOF_", "_r270_0003_Disp_depth.jpg"},
      {0x20F, "out_mask", 0, false, 0, "RTDOF_", "_r0_out_mask.jpg"},
      {static_cast<int>(0x80000200u), "hi", 0, false, 0, "RTDOF_", "_r0_hi.jpg"},
      {0x30, "two", 0, false, 0, "DUMP_", "_r0_two.jpg"},
      {0x200, nullptr, 180, true, 3, "RTDOF_", "_r180_f3.jpg"},
      {0x200, "", 0, false, 0, "RTDOF_", "_r0_.jpg"},
      {0x200, "cut", 123456789, false, 0, "RTDOF_", "_r12345_cut.jpg"},  // 7 characters
  };
  const cv::Mat bgr(16, 16, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::string tag = DumpTag();
  for (const MatNameCase& c : cases) {
    SCOPED_TRACE(c.tail);
    ScopedLogCapture logs;
    ASSERT_TRUE(zq::DumpMat(bgr, c.id, c.suffix, true, c.rotation, Image::BGR, 0, c.withFrame,
                            c.frameIndex));
    // Without an argument the helper also takes the file away, so the next case again finds a
    // single dump.
    const std::string name = OnlyDumpFile();
    // The stamp is 14 digits whose value is unknown here, so the name is matched by pattern. The
    // dots of the tail are escaped, or they would match any character.
    const std::regex pattern(std::string(c.prefix) + "[0-9]{14}" +
                             std::regex_replace(c.tail, std::regex("\\."), "\\."));
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    EXPECT_NE(logs.Find("Dump path: " + DumpDir() + "/" + name, 4, tag.c_str()), nullptr);
    EXPECT_NE(logs.Find("refresh dump time buf.", 3, tag.c_str()), nullptr);
    EXPECT_NE(logs.Find("[START to dump]", 3, tag.c_str()), nullptr);
    EXPECT_NE(logs.Find("[END dump]", 3, tag.c_str()), nullptr);
    EXPECT_EQ(logs.Count("No path suffix set.", 4, tag.c_str()), c.suffix == nullptr ? 1u : 0u);
  }
}

TEST_F(ImageDumpTest, DumpsWithoutRefreshShareTheLastStamp) {
  EnableAll();
  const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(5));
  ASSERT_TRUE(zq::DumpMat(gray, 0x200, "a", true, 0, Image::GRAY));
  Image image;
  ASSERT_TRUE(image.create(4, 4, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  // The capture starts after the first dump, so that dump's refresh line is not in it and the
  // search below must find none.
  ScopedLogCapture logs;
  ASSERT_TRUE(zq::DumpImage(image, 0x200, "b", false, false));
  // Another group than the two dumps before: the stamp is shared across prefixes, not kept per
  // group.
  ASSERT_TRUE(zq::DumpMat(gray, 0x40, "c", false, 0, Image::GRAY));
  EXPECT_EQ(logs.Find("refresh dump time buf."), nullptr);

  // The checks below expect name order, not writing order: DOF_ sorts before RTDOF_, and after the
  // equal stamp "_4x4" sorts before "_r0".
  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 3u);
  std::smatch m;
  const std::string first = files[1];  // RTDOF_<stamp>_4x4_...
  ASSERT_TRUE(std::regex_search(first, m, std::regex("^RTDOF_([0-9]{14})_4x4")));
  // Taken from the raw dump, then required in the names of both pictures. The first dump alone
  // asked for a new stamp.
  const std::string stamp = m[1];
  EXPECT_EQ(files[0], "DOF_" + stamp + "_r0_c.jpg");
  EXPECT_EQ(files[1], "RTDOF_" + stamp + "_4x4_4x4_r0_b.GRAY");
  EXPECT_EQ(files[2], "RTDOF_" + stamp + "_r0_a.jpg");
}

TEST_F(ImageDumpTest, NameTextsCannotLeaveTheDumpFolder) {
  EnableAll();
  const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(5));
  // Each slash in the suffix turns into an underscore while the dots stay, so "../../escape" ends
  // up as ".._.._escape" within one file name.
  ASSERT_TRUE(zq::DumpMat(gray, 0x200, "../../escape", true, 0, Image::GRAY));
  Image image;
  ASSERT_TRUE(image.create(4, 4, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  ASSERT_TRUE(zq::DumpImage(image, 0x200, "/../x/../../y", false, false));

  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("_4x4_r0__.._x_.._.._y.GRAY"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("_r0_.._.._escape.jpg"), std::string::npos) << files[1];
  // Nothing beside the folder, nor above the base.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    top.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(top, std::vector<std::string>{"zqDump"});
  // Two levels up from zqDump is the parent of the temporary folder, where an unchanged "../../"
  // would lead.
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "escape.jpg"));
}

TEST_F(ImageDumpTest, NamesLongerThanTheBufferAreRefused) {
  EnableAll();
  const std::string longName(600, 'n');
  const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(5));
  ScopedLogCapture logs;
  EXPECT_FALSE(zq::DumpMat(gray, 0x200, longName.c_str(), true, 0, Image::GRAY));
  Image image;
  ASSERT_TRUE(image.create(4, 4, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  EXPECT_FALSE(zq::DumpImage(image, 0x200, longName.c_str(), false, false));
  // One line for DumpMat and one for DumpImage: both build the path under the same limit.
  EXPECT_EQ(logs.Count("dump file name too long: ", 6), 2u);
  EXPECT_TRUE(DumpFiles().empty());

  // The longest name that fits is written; one character more is refused. A
  // long base (from the storage variable: property values end at 91
  // characters) keeps the file's own name below the file-system limit.
  const std::string base = dir_.File(std::string(120, 'a') + "/" + std::string(120, 'b'));
  ASSERT_TRUE(fs::create_directories(base));
  ScopedEnv external("EXTERNAL_STORAGE", base);
  // With the property unset, the base has to come from the storage variable set above.
  path_.Set(std::nullopt);
  // rmdir takes only an empty folder, so this also needs the refused dumps above to have left
  // nothing behind. Once the folder is gone, GetDumpPath has to look for a base again.
  ASSERT_EQ(rmdir(DumpDir().c_str()), 0);  // the path in use stops being usable
  const std::string dumpDir = base + "/zqDump";
  ASSERT_EQ(std::string(zq::GetDumpPath()), dumpDir);
  // The characters of the path apart from the suffix. The date is a sample of 14 digits that
  // counts by its width alone.
  const size_t fixed = dumpDir.size() + std::string("/RTDOF_20240101000000_r0_.jpg").size();
  // The subtractions below are unsigned; a temporary folder with a very long path would make them
  // wrap round to a huge count.
  ASSERT_LT(fixed, 511u);
  // Fills the path to exactly 512 characters, one more than fits.
  const std::string tooLong(512 - fixed, 'n');
  EXPECT_FALSE(zq::DumpMat(gray, 0x200, tooLong.c_str(), true, 0, Image::GRAY));
  // For a temporary folder path of 20 characters, dumpDir has 269 and fixed is 298, so 213 letters
  // fit. The file's own name then has 241 characters, below the usual limit of 255.
  const std::string fitting(511 - fixed, 'n');
  EXPECT_TRUE(zq::DumpMat(gray, 0x200, fitting.c_str(), false, 0, Image::GRAY));
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dumpDir)) {
    // Folder, one slash and name together use the full 511 characters, so the name was not cut.
    EXPECT_EQ(dumpDir.size() + 1 + entry.path().filename().string().size(), 511u);
    ++count;
  }
  // A single file proves that the refused name was not written in a shortened form either.
  EXPECT_EQ(count, 1u);
}

// ---- DumpMat: refusals ---------------------------------------------------------

TEST_F(ImageDumpTest, MatRefusalsAreLoggedAndWriteNothing) {
  const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(5));
  {
    SCOPED_TRACE("feature off");
    persist_.Set("0");
    ScopedLogCapture logs;
    EXPECT_FALSE(zq::DumpMat(gray, 0x200, "x", true, 0, Image::GRAY));
    EXPECT_NE(logs.Find("Feature off to dump Mat", 6), nullptr);
  }
  {
    SCOPED_TRACE("security refuses silently");
    // -1 has all bits set, which switches every dump group on, so the refusal that follows comes
    // from the security switch.
    persist_.Set("-1");
    security_.Set("on");
    ScopedLogCapture logs;
    logs.Clear();
    EXPECT_FALSE(zq::DumpMat(gray, 0x202, "x", true, 0, Image::GRAY));
    EXPECT_EQ(logs.Count("", 6), 0u);
    EXPECT_EQ(logs.Find("Feature off"), nullptr);
  }
  // Security is lifted, so the cases below can only be refused by the checks on the picture
  // itself.
  security_.Set("off");
  // A mat with 0 rows and 5 columns counts as empty too. The last case has one byte per pixel
  // where packed YUV needs two. The message texts are compared as logged, so their spelling has to
  // follow the code under test.
  const std::pair<const char*, std::pair<cv::Mat, int>> cases[] = {
      {"Input image is empty!", {cv::Mat(), Image::GRAY}},
      {"Input image is empty!", {cv::Mat(0, 5, CV_8UC1), Image::GRAY}},
      {"Not a supportted image type!", {gray, 13}},
      {"Not a supportted image type!", {gray, -1}},
      {"Not a supportted image type!", {gray, 299}},
      {"Packed YUV image needs 2 bytes per pixel", {gray, Image::YUYV}},
  };
  for (const auto& [message, input] : cases) {
    SCOPED_TRACE(message);
    ScopedLogCapture logs;
    EXPECT_FALSE(zq::DumpMat(input.first, 0x200, "x", true, 0, input.second));
    EXPECT_NE(logs.Find(message, 6), nullptr);
  }
  EXPECT_TRUE(DumpFiles().empty());
}

TEST_F(ImageDumpTest, WriterExceptionIsCaughtAndAnsweredFalse) {
  EnableAll();
  // Two channels cannot be written as JPEG: OpenCV raises, the dump answers false.
  const cv::Mat twoChannels(8, 8, CV_8UC2, cv::Scalar(1, 2));
  ScopedLogCapture logs;
  // The two channels are not caught by the checks on the input, so this mat gets as far as the
  // JPEG writer.
  EXPECT_FALSE(zq::DumpMat(twoChannels, 0x200, "x", true, 0, Image::BGR));
  EXPECT_NE(logs.Find("fail to write dump image: ", 6), nullptr);
}

// ---- DumpMat: pictures ------------------------------------------------------------

// A saturated red (Y 81, U 90, V 240) in every layout of the converters.
constexpr uint8_t kY = 81, kU = 90, kV = 240;

// Builds a 4:2:0 frame in one mat: luma rows first, then half as many rows of chroma. At 64 x 48
// that is 72 rows, 3072 luma bytes and 1536 chroma bytes, 768 each for U and V. Width and height
// must be even. A type outside the switch would keep the luma value in its chroma.
cv::Mat Red420(int type, int width, int height) {
  cv::Mat frame(height * 3 / 2, width, CV_8UC1, cv::Scalar(kY));
  // Valid because a newly allocated mat has no gaps between its rows.
  uint8_t* chroma = frame.data + width * height;
  const int quarter = width * height / 4;
  for (int i = 0; i < quarter; ++i) {
    switch (type) {
      case Image::NV12:
        // NV12 and NV21 interleave the chroma bytes and differ in which comes first; I420 and YV12
        // keep two separate quarters and differ in their order.
        chroma[2 * i] = kU;
        chroma[2 * i + 1] = kV;
        break;
      case Image::NV21:
        chroma[2 * i] = kV;
        chroma[2 * i + 1] = kU;
        break;
      case Image::I420:
        chroma[i] = kU;
        chroma[quarter + i] = kV;
        break;
      case Image::YV12:
        chroma[i] = kV;
        chroma[quarter + i] = kU;
        break;
    }
  }
  return frame;
}

// Builds a packed 4:2:2 frame. Four bytes carry two pixels, with a luma value each and one shared
// U and V, so the pattern repeats every four bytes. The width must be even for rows to begin on a
// whole group: 64 pixels are 128 bytes, or 32 groups.
cv::Mat Red422(int type, int width, int height) {
  cv::Mat frame(height, width, CV_8UC2);
  uint8_t order[4];
  switch (type) {
    case Image::YUYV:
      order[0] = kY;
      order[1] = kU;
      order[2] = kY;
      order[3] = kV;
      break;
    case Image::YVYU:
      order[0] = kY;
      order[1] = kV;
      order[2] = kY;
      order[3] = kU;
      break;
    case Image::UYVY:
      order[0] = kU;
      order[1] = kY;
      order[2] = kV;
      order[3] = kY;
      break;
    default:
      order[0] = kV;
      order[1] = kY;
      order[2] = kU;
      order[3] = kY;
      break;  // VYUY
  }
  for (size_t i = 0; i < frame.total() * 2; ++i) frame.data[i] = order[i % 4];
  return frame;
}

struct PictureCase {
  const char* name;
  // The pixels in the layout that imageType names; for the 4:2:0 types the mat has half as many
  // rows again as the picture.
  cv::Mat mat;
  int imageType;
  int dataType;
  cv::Size size;      // of the decoded picture
  cv::Scalar colour;  // expected B, G, R (or grey) at the centre; -1: a red check
};

// Samples every seventh pixel in both directions. Seven does not divide the 8-pixel JPEG block, so
// the samples fall on different places within the blocks. A failed ASSERT leaves this helper only;
// the calling test goes on.
void ExpectRed(const cv::Mat& picture) {
  // The whole frame is one colour; JPEG keeps it close.
  for (int y = 0; y < picture.rows; y += 7) {
    for (int x = 0; x < picture.cols; x += 7) {
      // Reads three bytes per pixel without a conversion, so the picture must be CV_8UC3.
      const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
      ASSERT_LT(p[0], 80) << "B at " << x << "," << y;
      ASSERT_LT(p[1], 80) << "G at " << x << "," << y;
      ASSERT_GT(p[2], 150) << "R at " << x << "," << y;
    }
  }
}

TEST_F(ImageDumpTest, PicturesOfEveryTypeDecodeAsBgr) {
  EnableAll();
  cv::Mat p010;
  // P010 keeps its ten bits at the top of a 16-bit word. Luma 81 becomes 81 * 256 = 20736, which
  // is the ten-bit value 324 shifted up by six.
  Red420(Image::NV12, 64, 48).convertTo(p010, CV_16U, 256);
  // Luma is now 20836. Rounded back to eight bits it is still 81, as 100 is less than half of 256.
  p010 += cv::Scalar(100);  // low bits below the rounding point
  // No mean colour is negative, so -1 can mark the cases that go through ExpectRed instead.
  const cv::Scalar red(-1);
  // RGB and BGR get the same bytes 200, 30, 10. imread answers in B, G, R order, so the RGB rows
  // expect them reversed and the BGR rows unchanged; a forgotten or extra swap fails one of the
  // two. The alpha value 7 must not reach the picture.
  const PictureCase cases[] = {
      {"GRAY u8", cv::Mat(48, 64, CV_8UC1, cv::Scalar(100)), Image::GRAY, 0, {64, 48}, {100}},
      {"RGB",
       cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 30, 10)),
       Image::RGB,
       0,
       {64, 48},
       {10, 30, 200}},
      {"RGBA",
       cv::Mat(48, 64, CV_8UC4, cv::Scalar(200, 30, 10, 7)),
       Image::RGBA,
       0,
       {64, 48},
       {10, 30, 200}},
      {"BGR",
       cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 30, 10)),
       Image::BGR,
       0,
       {64, 48},
       {200, 30, 10}},
      {"BGRA",
       cv::Mat(48, 64, CV_8UC4, cv::Scalar(200, 30, 10, 7)),
       Image::BGRA,
       0,
       {64, 48},
       {200, 30, 10}},
      {"NV12", Red420(Image::NV12, 64, 48), Image::NV12, 0, {64, 48}, red},
      {"NV21", Red420(Image::NV21, 64, 48), Image::NV21, 0, {64, 48}, red},
      {"I420", Red420(Image::I420, 64, 48), Image::I420, 0, {64, 48}, red},
      {"YV12", Red420(Image::YV12, 64, 48), Image::YV12, 0, {64, 48}, red},
      {"YUYV", Red422(Image::YUYV, 64, 48), Image::YUYV, 0, {64, 48}, red},
      {"YVYU", Red422(Image::YVYU, 64, 48), Image::YVYU, 0, {64, 48}, red},
      {"UYVY", Red422(Image::UYVY, 64, 48), Image::UYVY, 0, {64, 48}, red},
      {"VYUY", Red422(Image::VYUY, 64, 48), Image::VYUY, 0, {64, 48}, red},
      {"P010", p010, Image::P010, 2, {64, 48}, red},
      {"NV21 1280x720", Red420(Image::NV21, 1280, 720), Image::NV21, 0, {1280, 720}, red},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(zq::DumpMat(c.mat, 0x200, c.name, true, 0, c.imageType, c.dataType));
    // The file has to stay for imread, hence false; it is removed by hand below, before any check
    // can leave the loop.
    const std::string file = DumpDir() + "/" + OnlyDumpFile(false);
    // Unchanged keeps the channel count of the file, so a grey JPEG is not widened to three
    // channels.
    const cv::Mat picture = cv::imread(file, cv::IMREAD_UNCHANGED);
    fs::remove(file);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.size(), c.size);
    if (c.colour[0] < 0) {
      ASSERT_EQ(picture.type(), CV_8UC3);
      ExpectRed(picture);
      continue;
    }
    const cv::Scalar mean = cv::mean(picture);
    // A grey picture has one channel and is compared with the first value alone. The tolerance of
    // 3 leaves room for JPEG loss.
    for (int i = 0; i < picture.channels(); ++i) EXPECT_NEAR(mean[i], c.colour[i], 3.0) << i;
  }
}

TEST_F(ImageDumpTest, GrayFloatAndShortAreStretchedToTheFullRange) {
  EnableAll();
  // The left half holds the minimum and the right half the maximum, so the stretch has to map -1
  // to 0 and 3 to 255.
  cv::Mat f32(48, 64, CV_32FC1, cv::Scalar(-1.0f));
  f32(cv::Rect(32, 0, 32, 48)).setTo(3.0f);
  // The same picture in shorts: 1000 has to become 0 and 5000 to become 255. Merely cutting the
  // values to eight bits would leave both halves at 255.
  cv::Mat u16(48, 64, CV_16UC1, cv::Scalar(1000));
  u16(cv::Rect(32, 0, 32, 48)).setTo(5000);
  for (const auto& [mat, dataType] : {std::pair<cv::Mat, int>{f32, Image::DATA_F32},
                                      std::pair<cv::Mat, int>{u16, Image::DATA_U16}}) {
    SCOPED_TRACE(dataType);
    ASSERT_TRUE(zq::DumpMat(mat, 0x200, "stretch", true, 0, Image::GRAY, dataType));
    const std::string file = DumpDir() + "/" + OnlyDumpFile(false);
    const cv::Mat picture = cv::imread(file, cv::IMREAD_UNCHANGED);
    fs::remove(file);
    ASSERT_EQ(picture.type(), CV_8UC1);
    // The two measured strips end 8 pixels away from the step at column 32, so JPEG ringing at the
    // edge does not disturb the means.
    EXPECT_NEAR(cv::mean(picture(cv::Rect(0, 0, 24, 48)))[0], 0.0, 3.0);
    EXPECT_NEAR(cv::mean(picture(cv::Rect(40, 0, 24, 48)))[0], 255.0, 3.0);
  }
}

TEST_F(ImageDumpTest, RegionOfALargerFrameIsWrittenAsItsOwnPixels) {
  EnableAll();
  // An NV21 frame of 64 x 48 inside rows of 96 bytes whose tail holds blue.
  cv::Mat wide(72, 96, CV_8UC1, cv::Scalar(kY));
  // Rows 0 to 47 are luma, rows 48 to 71 the interleaved chroma.
  for (int r = 48; r < 72; ++r) {
    for (int x = 0; x < 96; x += 2) {
      // The tail has U and V swapped, which makes blue, so a dump that ignored the row step would
      // bring foreign colour into the picture.
      const bool inside = x < 64;
      wide.at<uint8_t>(r, x) = inside ? kV : kU;      // V
      wide.at<uint8_t>(r, x + 1) = inside ? kU : kV;  // U
    }
  }
  // Shares the pixels of the wide mat and its row step of 96 bytes, though only 64 of them belong
  // to the region.
  const cv::Mat region = wide(cv::Rect(0, 0, 64, 72));
  // Guards the purpose of the test: with continuous rows it would prove nothing about the step.
  ASSERT_FALSE(region.isContinuous());
  ASSERT_TRUE(zq::DumpMat(region, 0x200, "region", true, 0, Image::NV21));
  const cv::Mat picture = cv::imread(DumpDir() + "/" + OnlyDumpFile(false));
  ASSERT_EQ(picture.size(), cv::Size(64, 48));
  ExpectRed(picture);
}

// ---- DumpImage --------------------------------------------------------------------

TEST_F(ImageDumpTest, Nv21FullHdWritesLumaThenChromaUnderItsSizes) {
  EnableAll();
  // 1920 * 1080 = 2073600 luma bytes, and half as many for chroma; the checks on the file below
  // count on these sizes.
  std::vector<uint8_t> y(1920 * 1080, 0x11);
  std::vector<uint8_t> uv(1920 * 540, 0x22);
  // Two planes and a null third give the Y_UV store mode, as the next line confirms.
  Image image(1920, 1080, y.data(), uv.data(), nullptr, Image::NV21, Image::DATA_U8,
              Image::ROTATION_90);
  ASSERT_EQ(image.storeMode(), Image::STORE_Y_UV);
  // Smaller than the buffer. The name carries both sizes, this one first, while the file still
  // holds the full 1920 x 1080 planes.
  image.setImageWH(1916, 1076);
  // DumpImage has no frame argument; the number after _f is this timestamp.
  image.setExifTimestamp(123456789);
  ScopedLogCapture logs;
  ASSERT_TRUE(zq::DumpImage(image, 0x200, "main_1_2_3", true, true));
  const std::string name = OnlyDumpFile(false);
  EXPECT_TRUE(std::regex_match(
      name, std::regex("RTDOF_[0-9]{14}_1916x1076_1920x1080_r90_main_1_2_3_f123456789\\.NV21")))
      << name;
  const std::vector<uint8_t> bytes = ReadBytes(DumpDir() + "/" + name);
  ASSERT_EQ(bytes.size(), 3110400u);
  // Counting over each range checks the order as well as the amount: a chroma byte among the first
  // 2073600 would lower the count.
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 2073600, 0x11), 2073600);
  EXPECT_EQ(std::count(bytes.begin() + 2073600, bytes.end(), 0x22), 1036800);
  const std::string tag = DumpTag();
  EXPECT_NE(logs.Find("Dump path: " + DumpDir() + "/" + name, 4, tag.c_str()), nullptr);
  EXPECT_NE(logs.Find("[END dump]", 3, tag.c_str()), nullptr);
}

struct PlaneCase {
  const char* name;
  Image::ImageType type;
  Image::DataType dataType;
  Image::StoreMode storeMode;
  int width, height;
  const char* extension;
  // Planes count as Y, U, V from 0. Only YV12 with three separate planes departs from that order,
  // as its file puts V ahead of U.
  std::vector<int> order;  // planes in the order of the file (fill value = plane + 1)
};

TEST_F(ImageDumpTest, PlanesAreWrittenInFileOrderWithTheTypeExtension) {
  EnableAll();
  // As an example, YV12 at 6 x 4 with three planes has to give 24 bytes of 1, then 6 of 3, then 6
  // of 2.
  const PlaneCase cases[] = {
      {"GRAY", Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".GRAY", {0}},
      {"GRAY f32", Image::GRAY, Image::DATA_F32, Image::STORE_ONE_BUFFER, 6, 4, ".GRAY", {0}},
      {"RGB", Image::RGB, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".RGB", {0}},
      {"BGR", Image::BGR, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".BGR", {0}},
      {"RGBA", Image::RGBA, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".RGBA", {0}},
      {"BGRA", Image::BGRA, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".BGRA", {0}},
      {"NV12 0", Image::NV12, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".NV12", {0}},
      {"NV12 1", Image::NV12, Image::DATA_U8, Image::STORE_Y_UV, 6, 4, ".NV12", {0, 1}},
      {"NV21 2", Image::NV21, Image::DATA_U8, Image::STORE_Y_U_V, 6, 4, ".NV21", {0, 1, 2}},
      {"I420 2", Image::I420, Image::DATA_U8, Image::STORE_Y_U_V, 6, 4, ".I420", {0, 1, 2}},
      {"I420 1", Image::I420, Image::DATA_U8, Image::STORE_Y_UV, 6, 4, ".I420", {0, 1}},
      {"YV12 2", Image::YV12, Image::DATA_U8, Image::STORE_Y_U_V, 6, 4, ".YV12", {0, 2, 1}},
      {"YV12 1", Image::YV12, Image::DATA_U8, Image::STORE_Y_UV, 6, 4, ".YV12", {0, 1}},
      {"P010 1", Image::P010, Image::DATA_U16, Image::STORE_Y_UV, 6, 4, ".P010", {0, 1}},
      {"P010 2", Image::P010, Image::DATA_U16, Image::STORE_Y_U_V, 6, 4, ".P010", {0, 1, 2}},
      {"YUYV", Image::YUYV, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".YUYV", {0}},
      {"YVYU", Image::YVYU, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".YVYU", {0}},
      {"UYVY", Image::UYVY, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".UYVY", {0}},
      {"VYUY", Image::VYUY, Image::DATA_U8, Image::STORE_ONE_BUFFER, 6, 4, ".VYUY", {0}},
      // Odd sizes: every plane is written whole and nothing past it is read.
      {"NV21 odd 1", Image::NV21, Image::DATA_U8, Image::STORE_Y_UV, 5, 3, ".NV21", {0, 1}},
      {"I420 odd 2", Image::I420, Image::DATA_U8, Image::STORE_Y_U_V, 5, 3, ".I420", {0, 1, 2}},
  };
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves as a ruler: its planeBytes and total give the sizes for the buffers and for the
    // expected file.
    Image image;
    ASSERT_TRUE(image.create(c.width, c.height, c.type, c.dataType, c.storeMode));
    // Planes in exact-size buffers of their own, so a read past one shows.
    std::vector<std::vector<uint8_t>> planes;
    void* data[3] = {nullptr, nullptr, nullptr};
    for (int p = 0; p < 3; ++p) {
      const size_t bytes = image.planeBytes(p);
      // A plane the store mode lacks stays null, since the constructor below works out the mode
      // from the pointers it gets.
      if (bytes == 0) continue;
      planes.emplace_back(bytes, static_cast<uint8_t>(p + 1));
      // Stays valid when planes grows, because moving the inner vectors does not move their
      // buffers.
      data[p] = planes.back().data();
    }
    Image external(c.width, c.height, data[0], data[1], data[2], c.type, c.dataType,
                   Image::ROTATION_0);
    // Makes sure the wrapped image has the layout of the case before its file is judged.
    ASSERT_EQ(external.storeMode(), c.storeMode);
    ASSERT_TRUE(zq::DumpImage(external, 0x200, "planes", true, false));
    const std::string name = OnlyDumpFile(false);
    EXPECT_EQ(name.substr(name.size() - std::string(c.extension).size()), c.extension);
    const std::vector<uint8_t> bytes = ReadBytes(DumpDir() + "/" + name);
    fs::remove(DumpDir() + "/" + name);
    std::vector<uint8_t> expected;
    for (int p : c.order) {
      // Appends one run per plane, in file order, with the fill value of that plane; a wrong order
      // or a wrong length both show in the comparison.
      expected.insert(expected.end(), image.planeBytes(p), static_cast<uint8_t>(p + 1));
    }
    EXPECT_EQ(bytes.size(), image.total());
    EXPECT_EQ(bytes, expected);
  }
}

TEST_F(ImageDumpTest, TypesWithoutChromaPlanesInSplitStoreModes) {
  EnableAll();
  std::vector<uint8_t> first(6 * 4 * 3, 7);
  std::vector<uint8_t> second(6 * 4 * 3, 8);
  {
    SCOPED_TRACE("BGR: empty file, still true");
    // A second pointer puts a packed type into a split store mode, which create was not asked for
    // in the cases above.
    Image bgr(6, 4, first.data(), second.data(), nullptr, Image::BGR, Image::DATA_U8,
              Image::ROTATION_0);
    ASSERT_EQ(bgr.storeMode(), Image::STORE_Y_UV);
    ScopedLogCapture logs;
    // The file is opened before the store mode is found unfit, so an empty file remains. The
    // answer is still true, and the closing log line still comes.
    EXPECT_TRUE(zq::DumpImage(bgr, 0x200, "bgr", true, false));
    EXPECT_NE(logs.Find("not a correct storeMode under this image type.", 6), nullptr);
    EXPECT_NE(logs.Find("[END dump]"), nullptr);
    const std::string name = OnlyDumpFile(false);
    EXPECT_EQ(fs::file_size(DumpDir() + "/" + name), 0u);
    fs::remove(DumpDir() + "/" + name);
  }
  {
    SCOPED_TRACE("GRAY: the first plane alone");
    // Three pointers, though grey has one plane. The other two hold the value 8, which would show
    // in the file if they were written.
    Image gray(6, 4, first.data(), second.data(), second.data(), Image::GRAY, Image::DATA_U8,
               Image::ROTATION_0);
    ASSERT_EQ(gray.storeMode(), Image::STORE_Y_U_V);
    ScopedLogCapture logs;
    EXPECT_TRUE(zq::DumpImage(gray, 0x200, "gray", true, false));
    // Unlike the BGR case, this path answers true without the closing log line, so that line
    // cannot be taken as the sign of success.
    EXPECT_EQ(logs.Find("[END dump]"), nullptr);
    const std::vector<uint8_t> bytes = ReadBytes(DumpDir() + "/" + OnlyDumpFile(false));
    // 6 * 4 = 24 bytes of the first plane, although its buffer holds 72.
    EXPECT_EQ(bytes, std::vector<uint8_t>(24, 7));
  }
}

TEST_F(ImageDumpTest, ImageFrameTagAndSuffix) {
  EnableAll();
  Image image;
  ASSERT_TRUE(image.create(4, 2, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  struct Case {
    // 0 means no frame: the tag is left out even when withFrame is set.
    uint64_t timestamp;
    bool withFrame;
    const char* suffix;
    const char* tail;
  };
  // The largest 64-bit value must print as unsigned; a signed format would give -1. A null suffix
  // keeps its underscore here, so the frame tag follows two of them, whereas DumpMat drops it.
  const Case cases[] = {
      {77, true, "aux_3", "_4x2_4x2_r0_aux_3_f77.GRAY"},
      {77, false, "aux_3", "_4x2_4x2_r0_aux_3.GRAY"},
      {0, true, "aux_3", "_4x2_4x2_r0_aux_3.GRAY"},
      {18446744073709551615u, true, "big", "_4x2_4x2_r0_big_f18446744073709551615.GRAY"},
      {77, true, nullptr, "_4x2_4x2_r0__f77.GRAY"},
      {0, false, nullptr, "_4x2_4x2_r0_.GRAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // One image serves all cases; only its timestamp changes between the dumps.
    image.setExifTimestamp(c.timestamp);
    ScopedLogCapture logs;
    ASSERT_TRUE(zq::DumpImage(image, 0x200, c.suffix, true, c.withFrame));
    const std::string name = OnlyDumpFile();
    EXPECT_TRUE(std::regex_match(
        name, std::regex("RTDOF_[0-9]{14}" + std::regex_replace(c.tail, std::regex("\\."), "\\."))))
        << name;
    EXPECT_EQ(logs.Count("No path suffix set.", 4), c.suffix == nullptr ? 1u : 0u);
  }
}

TEST_F(ImageDumpTest, ImageRefusalsAreLogged) {
  Image image;
  ASSERT_TRUE(image.create(4, 2, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  {
    ScopedLogCapture logs;
    // EnableAll has not been called in this test, so the feature is still off.
    EXPECT_FALSE(zq::DumpImage(image, 0x200, "off", true, false));
    EXPECT_NE(logs.Find("Feature off to dump image", 6), nullptr);
  }
  persist_.Set("-1");
  {
    ScopedLogCapture logs;
    // The same switches let 0x200 through below; 0x204 needs security to be explicitly off and is
    // refused without an error line.
    EXPECT_FALSE(zq::DumpImage(image, 0x204, "secure", true, false));  // security unset
    EXPECT_EQ(logs.Count("", 6), 0u);
  }
  {
    ScopedLogCapture logs;
    EXPECT_FALSE(zq::DumpImage(Image(), 0x200, "empty", true, false));
    EXPECT_NE(logs.Find("Input image is empty!", 6), nullptr);
  }
  EXPECT_TRUE(DumpFiles().empty());

  // A folder in the way of the file name: the open fails.
  ASSERT_TRUE(zq::DumpImage(image, 0x200, "x", true, false));
  // The helper returns the name and takes the file away, which frees the name for the folder made
  // next.
  const std::string taken = DumpDir() + "/" + OnlyDumpFile();
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  ScopedLogCapture logs;
  // Without a refresh the stamp stays, so the dump aims at exactly the path that is now a folder.
  EXPECT_FALSE(zq::DumpImage(image, 0x200, "x", false, false));
  EXPECT_NE(logs.Find("fail to dump data to file, file not accessable! details: ", 6), nullptr);
}

// ---- Threads ----------------------------------------------------------------------

// Raw dumps share the path and stamp state with the picture dumps; pictures
// stay out of the threads because the first JPEG write initialises OpenCV's
// codec registry, whose GDAL reader trips ThreadSanitizer's lock-order check
// inside GDAL itself.
TEST_F(ImageDumpTest, ConcurrentSwitchTestsAndDumps) {
  EnableAll();
  zq::EnableDebugCache();
  constexpr int kThreads = 4;
  constexpr int kRounds = 16;
  Image image;
  // Small raw planes keep the rounds short. The threads only read the image and share it without a
  // lock.
  ASSERT_TRUE(image.create(4, 4, Image::NV21, Image::DATA_U8, Image::STORE_Y_UV));
  // One slot per thread, so the counts need no lock. They are compared after the join, on the main
  // thread.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread and round make the name unique, so dumps under the same stamp do not overwrite
        // each other.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        // Walks through 0x200, 0x210, 0x220 and 0x230, so the threads ask about different group
        // bits at the same time.
        if (!zq::IsDumpEnabled(0x200 + (i % 4) * 0x10)) ++failures[t];
        if (!zq::IsDumpAllowed(0x202 + t)) ++failures[t];
        if (std::string(zq::GetDumpPath()) != DumpDir()) ++failures[t];
        // Even rounds renew the shared stamp while odd rounds use the current one, so writes and
        // reads of it meet across threads.
        if (!zq::DumpImage(image, 0x202, name.c_str(), i % 2 == 0, false)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // 4 * 16 = 64 files; fewer would mean that a dump was lost or two of them shared a name.
  EXPECT_EQ(DumpFiles().size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
