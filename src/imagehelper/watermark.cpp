/*
 * Draws text marks and blends an icon into OpenCV images, and reads Android system properties that
 * tell whether these overlays are wanted. The drawing functions do not consult the switches, so
 * the caller has to ask first. They check their arguments before touching the image and catch
 * standard exceptions, so a failed overlay is logged and does not interrupt the caller.
 */
#include "imagehelper/watermark.h"

#include <sys/system_properties.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "base/logging.h"
#include "base/platform_utils.h"
#include "imagehelper/mat_utils.h"

namespace zq {

namespace {

constexpr char kTag[] = "water";

constexpr char kPropFocusMark[] = "debug.zq.focusmark";
constexpr char kPropWatermark[] = "debug.zq.watermark";

// Longer frame side at which the mark is drawn at font scale 1.
constexpr double kMarkReferenceSize = 648.0;
const cv::Scalar kMarkColour(79, 213, 255, 0);

constexpr double kLogoWeight = 0.8;

// atoi gives 0 for text that is not a number, which both switches treat as off.
int ReadIntProperty(const char* name, const char* defaultValue) {
  char value[PROP_VALUE_MAX] = "";
  GetProperty(name, defaultValue, value);
  return atoi(value);
}

// A ratio in [0, 1]; NaN is not.
bool IsUnitRatio(float ratio) { return ratio >= 0.0f && ratio <= 1.0f; }

}  // namespace

bool IsFocusMarkEnabled() { return ReadIntProperty(kPropFocusMark, "2") == 1; }

void DrawFocusMark(cv::Mat* image, int x, int y) { DrawCenteredText(image, x, y, "*"); }

void DrawCenteredText(cv::Mat* image, int x, int y, const std::string& text) {
  if (image == nullptr || image->empty()) {
    ZQ_LOGE(kTag, "empty input img!");
    return;
  }
  if (x < 0 || y < 0 || x > image->cols || y > image->rows) {
    ZQ_LOGE(kTag, "invalid focus point %d/%d!", x, y);
    return;
  }
  // A longer side of 1296 gives scale 2 and thickness 2; 1000 gives scale 1.54 but thickness 1.
  const double scale = std::max(image->rows, image->cols) / kMarkReferenceSize;
  const int thickness = static_cast<int>(scale);
  try {
    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, scale, thickness, &baseline);
    // putText expects the bottom-left corner of the text: for a 40 x 30 text centred on (100, 100)
    // that is (80, 115).
    const cv::Point origin(x - size.width / 2, y + size.height / 2);
    cv::putText(*image, text, origin, cv::FONT_HERSHEY_DUPLEX, scale, kMarkColour, thickness,
                cv::LINE_8, false);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "draw text failed: %s", e.what());
  }
}

bool IsWatermarkEnabled(bool first, bool second) {
  switch (ReadIntProperty(kPropWatermark, "2")) {
    case 1:
      return true;
    case 0:
      return false;
    default:
      return first && second;
  }
}

void AddWatermark(cv::Mat& image, const cv::Mat& icon, float positionX, float positionY,
                  float widthRatio) {
  if (image.data == nullptr) {
    ZQ_LOGE(kTag, "input Mat data is NULL!");
    return;
  }
  if (icon.data == nullptr) {
    ZQ_LOGE(kTag, "input icon Mat data is NULL!");
    return;
  }
  if (!IsUnitRatio(positionX) || !IsUnitRatio(positionY)) {
    ZQ_LOGE(kTag, "Invalid watermark position ratio x %f, y: %f!", positionX, positionY);
    return;
  }
  if (!IsUnitRatio(widthRatio)) {
    ZQ_LOGE(kTag, "Invalid watermark width ratio value ");
    return;
  }
  try {
    cv::Mat logo = icon;
    if (widthRatio != 0.0f) {
      const int width = static_cast<int>(static_cast<float>(image.cols) * widthRatio);
      // Integer arithmetic keeps the icon's aspect: a 200 x 50 icon drawn 300 wide is 50 * 300 /
      // 200 = 75 high. The test avoids dividing by zero.
      const int height = icon.cols != 0 ? icon.rows * width / icon.cols : 0;
      // A fresh matrix: the icon keeps its pixels even when the size is its own.
      cv::Mat resized;
      MatTransformUtils::resizeArea(icon, resized, cv::Size(width, height));
      logo = resized;
    }
    // The ratio scales the free space, not the image width: 1000 columns, a 200-column logo and
    // 0.5 give left = 400. A logo larger than the image makes the crop below throw, which is
    // caught and logged.
    const int left = static_cast<int>(static_cast<float>(image.cols - logo.cols) * positionX);
    const int top = static_cast<int>(static_cast<float>(image.rows - logo.rows) * positionY);
    // A view onto the image's own pixels, so blending into it changes the image itself.
    cv::Mat region = image(cv::Rect(left, top, logo.cols, logo.rows));
    cv::addWeighted(region, 1.0, logo, kLogoWeight, 0.0, region);
  } catch (const std::exception& e) {
    ZQ_LOGE(kTag, "add watermark failed: %s", e.what());
  }
}

}  // namespace zq
