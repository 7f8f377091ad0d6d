// Debug overlays drawn into output images: the focus mark (a "*" centred on
// the focus point, switched by the property "debug.zq.focusmark") and the
// watermark (an icon blended into the image, switched by
// "debug.zq.watermark").
//
// Positions are pixels of the target matrix, x along columns, y along rows.
// Bad input is logged (severity 6, tag "water") and leaves the image as it
// was; nothing is answered.
//
// Thread-safety: reentrant; the properties are read on every call. Two calls
// must not draw into the same matrix at once.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace zq {

// Whether "debug.zq.focusmark" (default "2") reads as 1.
bool IsFocusMarkEnabled();

// Draws "*" centred on (x, y) (see DrawCenteredText).
void DrawFocusMark(cv::Mat* image, int x, int y);

// Draws `text` centred on (x, y) in the Hershey duplex font at the scale
// max(rows, columns) / 648, with the thickness that scale truncated, in the
// colour (79, 213, 255) (a one-channel image takes 79). A point with x in
// [0, columns] and y in [0, rows] is accepted, the right and bottom edges
// included.
void DrawCenteredText(cv::Mat* image, int x, int y, const std::string& text);

// "debug.zq.watermark" (default "2"): 1 gives true, 0 false, any other value
// `first` AND `second`.
bool IsWatermarkEnabled(bool first, bool second);

// Blends `icon` into `image` in place: region = region + 0.8 x logo,
// saturated. The logo is the icon, or with `widthRatio` above 0 the icon
// area-resized to widthRatio x image columns wide at the icon's aspect. The
// position ratios (each in [0, 1]) place the logo's top-left corner within the
// free space, (0, 0) top-left and (1, 1) bottom-right. The logo must have the
// image's type and fit inside it.
void AddWatermark(cv::Mat& image, const cv::Mat& icon, float positionX, float positionY,
                  float widthRatio);

}  // namespace zq
