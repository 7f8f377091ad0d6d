// Focus mark and watermark: property switches, placement, scale, blending and
// the refusals of bad input.

#include "imagehelper/watermark.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "support/kernel/mat_checks.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::ScopedLogCapture;
using zqtest::ScopedProperty;

// Builds the log tag the refusal tests expect. The module name is read at run time, so the tests
// hold whatever name is set: an empty name gives "zqlog/water", any other name is put between the
// two parts.
std::string WaterTag() {
  const std::string module = zq::logging::GetLogModuleName();
  return module.empty() ? "zqlog/water" : "zqlog/" + module + "/water";
}

// The case tables write nullptr for an unset property. It has to become nullopt, because building
// a std::string from a null pointer is undefined, and because unset and "" are separate cases.
std::optional<std::string> Opt(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

using zqtest::SameBytes;

// ---- Switches ---------------------------------------------------------------

TEST(FocusMarkTest, SwitchIsTheNumberOne) {
  // The value is read as a leading number and compared with 1. So " 1" and "1x" switch the mark
  // on, while "2" and "-1" do not, although they are not zero.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {" 1", true}, {"1x", true},     {"2", false},
      {"0", false}, {"", false},  {nullptr, false}, {"-1", false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    ScopedProperty property("debug.zq.focusmark", Opt(value));
    EXPECT_EQ(zq::IsFocusMarkEnabled(), expected);
  }
}

TEST(WatermarkTest, SwitchOverridesOrDefersToTheConditions) {
  struct Case {
    const char* value;
    bool first, second, expected;
  };
  // "1" forces the watermark on and "0" forces it off, whatever the conditions are. Unset, empty
  // and other numbers such as "2" or "5" leave the decision to the conditions, and both must then
  // be true. Text without a leading number, "abc", acts like "0": the result is false even with
  // both conditions true.
  const Case cases[] = {
      {"1", false, false, true},     {"0", true, true, false},      {nullptr, true, true, true},
      {nullptr, true, false, false}, {nullptr, false, true, false}, {"2", true, true, true},
      {"5", false, true, false},     {"", true, true, true},        {"abc", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.value ? c.value : "(unset)") << " " << c.first << " " << c.second);
    ScopedProperty property("debug.zq.watermark", Opt(c.value));
    EXPECT_EQ(zq::IsWatermarkEnabled(c.first, c.second), c.expected);
  }
}

// ---- Focus mark ------------------------------------------------------------------

TEST(FocusMarkTest, FullHdMarkUsesTheLongSideScaleAndIsCentred) {
  cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
  zq::DrawFocusMark(&frame, 960, 540);

  // 1920 / 648 = 2.96, thickness 2, centred by the measured text size.
  const double scale = 1920 / 648.0;
  const cv::Size size = cv::getTextSize("*", cv::FONT_HERSHEY_DUPLEX, scale, 2, nullptr);
  cv::Mat expected = cv::Mat::zeros(1080, 1920, CV_8UC3);
  // putText takes the bottom-left corner of the text as its origin. Centring therefore subtracts
  // half the width from x but adds half the height to y.
  cv::putText(expected, "*", cv::Point(960 - size.width / 2, 540 + size.height / 2),
              cv::FONT_HERSHEY_DUPLEX, scale, cv::Scalar(79, 213, 255), 2, cv::LINE_8);
  EXPECT_TRUE(SameBytes(frame, expected));

  // Drawn pixels carry the mark's colour; the glyph is centred horizontally.
  cv::Mat drawn;
  // Equal lower and upper bounds select exactly this colour. The count is compared below with the
  // count of all non-black pixels, so a blended edge pixel, as anti-aliasing would give, fails the
  // test.
  cv::inRange(frame, cv::Scalar(79, 213, 255), cv::Scalar(79, 213, 255), drawn);
  const int count = cv::countNonZero(drawn);
  EXPECT_GT(count, 100);
  cv::Mat any;
  cv::cvtColor(frame, any, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(any), count);
  const cv::Rect box = cv::boundingRect(drawn);
  EXPECT_NEAR(box.x + box.width / 2.0, 960.0, 4.0);
}

TEST(FocusMarkTest, LumaPlaneTakesTheFirstColourValue) {
  cv::Mat luma = cv::Mat::zeros(720, 1280, CV_8UC1);
  zq::DrawFocusMark(&luma, 100, 200);
  double minValue = 0, maxValue = 0;
  cv::minMaxLoc(luma, &minValue, &maxValue);
  // A single-channel image uses only the first value of the colour (79, 213, 255), so the
  // brightest pixel is 79.
  EXPECT_EQ(maxValue, 79.0);
  EXPECT_GT(cv::countNonZero(luma), 20);
}

TEST(FocusMarkTest, PointsOnTheEdgeAreDrawnAndOutsideRefused) {
  struct Case {
    int x, y;
    bool drawn;
  };
  // Both ends of the range are accepted: x may equal the width and y the height, so 1920 is drawn
  // and 1921 is refused. The smallest int is written as a subtraction because 2147483648 does not
  // fit an int literal.
  const Case cases[] = {
      {1920, 1080, true}, {0, 0, true},     {1920, 0, true}, {1921, 0, false},
      {-1, 5, false},     {0, 1081, false}, {5, -1, false},  {-2147483647 - 1, 0, false},
  };
  const std::string tag = WaterTag();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    cv::Mat frame = cv::Mat::zeros(1080, 1920, CV_8UC3);
    ScopedLogCapture logs;
    zq::DrawFocusMark(&frame, c.x, c.y);
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    if (c.drawn) {
      // A mark centred on a corner lies partly outside the frame, so only some drawn pixels are
      // required here, not a full glyph.
      EXPECT_GT(cv::countNonZero(gray), 0);
      EXPECT_EQ(logs.Records().size(), 0u);
    } else {
      EXPECT_EQ(cv::countNonZero(gray), 0);
      const std::string text =
          "invalid focus point " + std::to_string(c.x) + "/" + std::to_string(c.y) + "!";
      const zq_platform::LogRecord* record = logs.Find(text, 6, tag.c_str());
      // A fatal check, since the record is dereferenced next. It also leaves the test, so later
      // cases do not run after a failure.
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->text, text);
    }
  }
}

TEST(FocusMarkTest, MissingImageIsRefused) {
  ScopedLogCapture logs;
  zq::DrawFocusMark(nullptr, 1, 1);
  cv::Mat empty;
  zq::DrawFocusMark(&empty, 0, 0);
  // A null pointer and an empty Mat are refused with the same message, hence one record for each
  // of the two calls.
  EXPECT_EQ(logs.Count("empty input img!", 6, WaterTag().c_str()), 2u);
  EXPECT_TRUE(empty.empty());
}

// OpenCV refuses to draw into an image of more than four channels; the
// refusal is logged and goes no further.
TEST(FocusMarkTest, OpenCvRefusalIsCaught) {
  cv::Mat frame = cv::Mat::zeros(48, 64, CV_8UC(5));
  ScopedLogCapture logs;
  EXPECT_NO_THROW(zq::DrawCenteredText(&frame, 32, 24, "*"));
  EXPECT_NE(logs.Find("draw text failed: ", 6, WaterTag().c_str()), nullptr);
  // countNonZero accepts one channel only, so the five channels are viewed as one wide plane.
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
}

TEST(FocusMarkTest, SmallFramesDrawWithoutFailing) {
  // Below 648 pixels the thickness truncates to 0: OpenCV draws thin lines.
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(1, 1), cv::Size(3, 700)}) {
    SCOPED_TRACE(size);
    // The 3 x 700 frame is the exception on thickness: 700 / 648 = 1.08 truncates to 1. Its mark
    // is scaled by the long side and so has to be clipped to 3 columns.
    cv::Mat frame = cv::Mat::zeros(size, CV_8UC3);
    ScopedLogCapture logs;
    zq::DrawCenteredText(&frame, size.width / 2, size.height / 2, "*");
    EXPECT_EQ(logs.Records().size(), 0u);
  }
}

// ---- Watermark ---------------------------------------------------------------------

struct PlaceCase {
  const char* name;
  cv::Size image;
  cv::Size icon;
  // x and y are shares of the space left beside the icon, from 0 for left or top to 1 for right or
  // bottom. widthRatio is the icon's share of the image width, and 0 keeps the icon's own size.
  float x, y, widthRatio;
  cv::Rect expected;
};

TEST(WatermarkTest, LogoIsScaledPlacedAndBlendedInPlace) {
  // In the centre case the width is 1000 x 0.25 = 250 and the height keeps the icon's proportions,
  // 100 x 250 / 200 = 125. The left edge is (1000 - 250) x 0.5 = 375, and the top is (600 - 125) x
  // 0.5 = 237.5, truncated to 237.
  const PlaceCase cases[] = {
      {"quarter, bottom-right", {1000, 600}, {200, 100}, 1, 1, 0.25f, {750, 475, 250, 125}},
      {"quarter, top-left", {1000, 600}, {200, 100}, 0, 0, 0.25f, {0, 0, 250, 125}},
      {"quarter, centre", {1000, 600}, {200, 100}, 0.5f, 0.5f, 0.25f, {375, 237, 250, 125}},
      {"own size", {1000, 600}, {200, 100}, 1, 1, 0, {800, 500, 200, 100}},
      {"full width", {1000, 600}, {200, 100}, 0, 1, 1, {0, 100, 1000, 500}},
      {"icon size", {800, 600}, {200, 100}, 1, 0, 0.25f, {600, 0, 200, 100}},
      {"whole image", {200, 100}, {200, 100}, 0.5f, 0.5f, 0, {0, 0, 200, 100}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(c.image, CV_8UC3, cv::Scalar::all(10));
    const cv::Mat icon(c.icon, CV_8UC3, cv::Scalar::all(100));
    // A deep copy is needed: const on a Mat does not protect its pixels, and a plain copy would
    // share them and change along with the icon.
    const cv::Mat iconBefore = icon.clone();
    ScopedLogCapture logs;
    zq::AddWatermark(image, icon, c.x, c.y, c.widthRatio);
    EXPECT_EQ(logs.Records().size(), 0u);
    cv::Mat expected(c.image, CV_8UC3, cv::Scalar::all(10));
    expected(c.expected).setTo(cv::Scalar::all(90));  // 10 + 0.8 x 100
    // Comparing the whole image also catches pixels changed outside the expected rectangle.
    EXPECT_TRUE(SameBytes(image, expected));
    EXPECT_TRUE(SameBytes(icon, iconBefore));
  }
}

TEST(WatermarkTest, BlendSaturates) {
  cv::Mat image(50, 80, CV_8UC1, cv::Scalar(100));
  const cv::Mat icon(10, 20, CV_8UC1, cv::Scalar(200));
  zq::AddWatermark(image, icon, 0, 0, 0);
  EXPECT_EQ(image.at<uint8_t>(0, 0), 255);  // 100 + 160
  // at() takes row, then column: (9, 19) is the last pixel under the 20 x 10 icon, and (10, 0) is
  // the first row below it, which must keep its 100.
  EXPECT_EQ(image.at<uint8_t>(9, 19), 255);
  EXPECT_EQ(image.at<uint8_t>(10, 0), 100);
}

TEST(WatermarkTest, BadInputIsLoggedAndLeavesTheImage) {
  // NaN fails every ordered comparison, so a check written as "below 0 or above 1" would let it
  // pass. The NaN rows pin that it is refused for both positions and for the width ratio.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat icon(10, 20, CV_8UC3, cv::Scalar::all(100));
  struct Case {
    cv::Mat image;
    cv::Mat icon;
    float x, y, widthRatio;
    // Compared in full. Ratios appear with six decimals, which hides float rounding: 1.01f is
    // stored slightly below 1.01 but prints as 1.010000.
    const char* message;
  };
  const cv::Mat image(50, 80, CV_8UC3, cv::Scalar::all(10));
  const Case cases[] = {
      {cv::Mat(), icon, 0, 0, 0, "input Mat data is NULL!"},
      {image, cv::Mat(), 0, 0, 0, "input icon Mat data is NULL!"},
      {image, icon, -0.1f, 0, 0, "Invalid watermark position ratio x -0.100000, y: 0.000000!"},
      {image, icon, 0, 1.5f, 0, "Invalid watermark position ratio x 0.000000, y: 1.500000!"},
      {image, icon, 1.01f, 0, 0, "Invalid watermark position ratio x 1.010000, y: 0.000000!"},
      {image, icon, 0, -0.5f, 0, "Invalid watermark position ratio x 0.000000, y: -0.500000!"},
      {image, icon, nan, 0, 0, "Invalid watermark position ratio x nan, y: 0.000000!"},
      {image, icon, 0, nan, 0, "Invalid watermark position ratio x 0.000000, y: nan!"},
      {image, icon, 0, 0, 1.5f, "Invalid watermark width ratio value "},
      {image, icon, 0, 0, -0.1f, "Invalid watermark width ratio value "},
      {image, icon, 0, 0, nan, "Invalid watermark width ratio value "},
  };
  const std::string tag = WaterTag();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The table's Mats share pixels with the image above, so each case works on its own copy and
    // c.image stays as the reference.
    cv::Mat target = c.image.clone();
    ScopedLogCapture logs;
    zq::AddWatermark(target, c.icon, c.x, c.y, c.widthRatio);
    // Exactly one record means that the first failed check ends the call. The check is fatal
    // because the record is indexed next.
    ASSERT_EQ(logs.Records().size(), 1u);
    EXPECT_EQ(logs.Records()[0].text, c.message);
    EXPECT_EQ(logs.Records()[0].priority, 6);
    EXPECT_EQ(logs.Records()[0].tag, tag);
    EXPECT_TRUE(target.empty() ? c.image.empty() : SameBytes(target, c.image));
  }
}

TEST(WatermarkTest, OpenCvRefusalsAreCaught) {
  const cv::Mat image(50, 80, CV_8UC3, cv::Scalar::all(10));
  struct Case {
    const char* name;
    cv::Mat icon;
    float widthRatio;
    // False only skips the log check; the image must stay unchanged in either case.
    bool refusedByOpenCv;
  };
  // The size cases do not fit the 80 x 50 image: an icon 100 wide at its own size, and a 20 x 100
  // icon that ratio 1 scales to 80 x 400.
  const Case cases[] = {
      {"other channel count", cv::Mat(10, 20, CV_8UC1, cv::Scalar(1)), 0, true},
      {"other depth", cv::Mat(10, 20, CV_16UC3, cv::Scalar::all(1)), 0, true},
      {"wider than the image", cv::Mat(10, 100, CV_8UC3, cv::Scalar::all(1)), 0, true},
      {"scaled taller than the image", cv::Mat(100, 20, CV_8UC3, cv::Scalar::all(1)), 1, true},
      // 80 x 0.001 truncates to a width of 0: nothing is blended either way.
      {"scaled to nothing", cv::Mat(10, 20, CV_8UC3, cv::Scalar::all(1)), 0.001f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat target = image.clone();
    ScopedLogCapture logs;
    zq::AddWatermark(target, c.icon, 0, 0, c.widthRatio);
    if (c.refusedByOpenCv) {
      EXPECT_NE(logs.Find("add watermark failed: ", 6), nullptr);
    }
    EXPECT_TRUE(SameBytes(target, image));
  }
}

}  // namespace
