// Size, rectangle and rotation arithmetic and the focus window.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imgproc/img_process.h"

namespace {

using zq::ImgProcess;

// ---- Comparisons ------------------------------------------------------------------

TEST(ImgProcessGeometryTest, SameOrientation) {
  struct Case {
    cv::Size a, b;
    bool expected;
  };
  // The expected values fit the sign of the product of (width / height - 1) over both sizes. 640 x
  // 480 gives 0.33 and 480 x 640 gives -0.25, so the product is negative and they disagree. A
  // square gives 0 and agrees with either orientation. In these rows 0 x 0 agrees with nothing,
  // whichever argument it is.
  const Case cases[] = {
      {{0, 0}, {640, 480}, false},
      {{640, 480}, {0, 0}, false},
      {{480, 480}, {480, 640}, true},
      {{640, 480}, {480, 640}, false},
      {{640, 480}, {1920, 1080}, true},
      {{480, 640}, {1080, 1920}, true},
      // Not empty (one side only is 0): 0 x infinity is undefined and agrees,
      // -1 x infinity disagrees.
      {{480, 480}, {640, 0}, true},
      {{0, 480}, {640, 0}, false},
  };
  for (const Case& c : cases) {
    // The rows have no name, so the trace prints the inputs. EXPECT rather than ASSERT lets the
    // remaining rows run after a mismatch.
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(ImgProcess::IsSameOrientation(c.a, c.b), c.expected);
  }
}

TEST(ImgProcessGeometryTest, SameSizeByMode) {
  struct Case {
    cv::Size a, b;
    // Mode 1 accepts swapped sides, while mode 2 wants width and height equal as they stand. The
    // rows for 0 and 7 fit a comparison of the longer sides alone: 640 x 480 matches both 480 x
    // 640 and 640 x 360.
    int mode;
    bool expected;
  };
  // The empty pair is refused although its sides are equal, 0 against 0. On the swapped pair, the
  // out-of-range mode 7 acts like 0.
  const Case cases[] = {
      {{640, 480}, {480, 640}, 1, true}, {{640, 480}, {480, 640}, 2, false},
      {{640, 480}, {480, 640}, 0, true}, {{640, 480}, {480, 640}, 7, true},
      {{640, 480}, {640, 360}, 0, true}, {{640, 480}, {640, 360}, 1, false},
      {{640, 480}, {640, 480}, 2, true}, {{0, 0}, {0, 0}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b << " mode " << c.mode);
    EXPECT_EQ(ImgProcess::IsSameSize(c.a, c.b, c.mode), c.expected);
  }
}

TEST(ImgProcessGeometryTest, SidesAndRatios) {
  EXPECT_EQ(ImgProcess::GetMaxSide({640, 480}), 640);
  EXPECT_EQ(ImgProcess::GetMinSide({640, 480}), 480);
  // The ratio is first over second, and each size supplies its own longer side: 640 is a width,
  // 1920 a height. Dividing width by width would give 640 / 480 instead.
  EXPECT_FLOAT_EQ(ImgProcess::GetMaxSideRatio({640, 480}, {480, 1920}), 640.0f / 1920.0f);
  EXPECT_FLOAT_EQ(ImgProcess::GetMinSideRatio({640, 480}, {1920, 1080}), 480.0f / 1080.0f);
}

// ---- Sizes --------------------------------------------------------------------------

TEST(ImgProcessGeometryTest, DerivedSizes) {
  struct Case {
    const char* name;
    // The actual size is computed while the table is built, so these calls have run before the
    // loop sets its first trace.
    cv::Size actual, expected;
  };
  // The rotated rows fit a swap when angle / 90, in integer division, is odd: 45 gives 0 and keeps
  // the sides, 135 gives 1 and -90 gives -1, and both swap. In the GetSize4x3 rows a square
  // supplies the short side, 300 x 4 / 3 = 400, and a non-square the long one, 640 x 0.5 = 320
  // with 320 x 3 / 4 = 240. A computed long side is truncated, 401.33 to 401, but a computed short
  // side is rounded, 225.75 to 226.
  const Case cases[] = {
      {"MatchOrientation against empty swaps",
       ImgProcess::MatchOrientation({640, 480}, {0, 0}),
       {480, 640}},
      {"MatchOrientation keeps agreeing",
       ImgProcess::MatchOrientation({640, 480}, {320, 240}),
       {640, 480}},
      {"MatchOrientation empty stays", ImgProcess::MatchOrientation({0, 0}, {320, 240}), {0, 0}},
      {"rotated 45", ImgProcess::GetRotatedSize({640, 480}, 45), {640, 480}},
      {"rotated 135", ImgProcess::GetRotatedSize({640, 480}, 135), {480, 640}},
      {"rotated -90", ImgProcess::GetRotatedSize({640, 480}, -90), {480, 640}},
      {"rotated 180", ImgProcess::GetRotatedSize({640, 480}, 180), {640, 480}},
      {"half rotated 270", ImgProcess::GetHalfRotatedSize({641, 481}, 270), {240, 320}},
      {"ScaleByMaxSide",
       ImgProcess::ScaleByMaxSide({101, 51}, {640, 480}, {480, 320}),
       {76, 38}},  // 101 x 0.75 = 75.75, 51 x 0.75 = 38.25
      {"ScaleSize rounds halves away", ImgProcess::ScaleSize({5, 5}, 0.5f), {3, 3}},
      {"ScaleSize", ImgProcess::ScaleSize({640, 480}, 0.3f), {192, 144}},
      {"ScaleToMaxSide same", ImgProcess::ScaleToMaxSide({641, 479}, 641), {641, 479}},
      {"ScaleToMaxSide", ImgProcess::ScaleToMaxSide({4000, 3000}, 1000), {1000, 750}},
      {"ScaleToMaxSide portrait", ImgProcess::ScaleToMaxSide({1080, 1920}, 640), {360, 640}},
      {"4x3 square", ImgProcess::GetSize4x3({300, 300}, 1, 1.0f), {400, 300}},
      {"4x3 portrait", ImgProcess::GetSize4x3({640, 400}, 0, 0.5f), {240, 320}},
      {"4x3 square truncates long", ImgProcess::GetSize4x3({301, 301}, 1, 1.0f), {401, 301}},
      {"4x3 rounds short", ImgProcess::GetSize4x3({301, 200}, 1, 1.0f), {301, 226}},
      // Non-square: max sides, 1920 / 640 x 640 = 1920; portrait c.
      {"scaled 4x3 portrait c",
       ImgProcess::GetScaledSize4x3({640, 480}, {640, 480}, {1080, 1920}),
       {1440, 1920}},
      {"scaled 4x3 landscape c",
       ImgProcess::GetScaledSize4x3({640, 480}, {1280, 960}, {640, 360}),
       {320, 240}},
      // Square a: min sides, 360 / 480 x 480 = 360 is the short side.
      {"scaled 4x3 square a",
       ImgProcess::GetScaledSize4x3({480, 480}, {640, 480}, {640, 360}),
       {480, 360}},
      {"scaled 4x3 zero height c is portrait",
       ImgProcess::GetScaledSize4x3({640, 480}, {640, 480}, {640, 0}),
       {480, 640}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// ---- Rectangles -----------------------------------------------------------------------

TEST(ImgProcessGeometryTest, Rectangles) {
  struct Case {
    const char* name;
    cv::Rect actual, expected;
  };
  // At 90 and 270 the crop is transposed and centred in the transposed image: 240 x 320 in 480 x
  // 640 starts at (480 - 240) / 2 = 120 and (640 - 320) / 2 = 160. A negative ratio gives the full
  // image, but 0 gives an empty rectangle at the centre. In the symmetric rows that are not full
  // size, the height drops to a multiple of 16 and the width to an even number, then the result is
  // centred: (640 - 148) / 2 = 246.
  const Case cases[] = {
      {"center crop 90",
       ImgProcess::GetCenterCropRect({640, 480}, {320, 240}, 90),
       {120, 160, 240, 320}},
      {"center crop 0",
       ImgProcess::GetCenterCropRect({640, 480}, {320, 240}, 0),
       {160, 120, 320, 240}},
      {"center crop too wide",
       ImgProcess::GetCenterCropRect({640, 480}, {700, 240}, 0),
       {0, 0, 640, 480}},
      // The fit test compares untransposed sizes.
      {"center crop 90 too wide",
       ImgProcess::GetCenterCropRect({640, 480}, {240, 600}, 90),
       {0, 0, 640, 480}},
      {"ratio 1.0", ImgProcess::GetRatioCropRect({640, 480}, 0, 1.0f), {0, 0, 640, 480}},
      {"ratio negative", ImgProcess::GetRatioCropRect({640, 480}, 0, -0.1f), {0, 0, 640, 480}},
      {"ratio 0.5", ImgProcess::GetRatioCropRect({640, 480}, 0, 0.5f), {160, 120, 320, 240}},
      {"ratio 0.5 at 270",
       ImgProcess::GetRatioCropRect({640, 480}, 270, 0.5f),
       {120, 160, 240, 320}},
      {"ratio 0", ImgProcess::GetRatioCropRect({640, 480}, 0, 0.0f), {320, 240, 0, 0}},
      {"ScaleRect truncates", ImgProcess::ScaleRect({3, 3, 5, 5}, 0.5f), {1, 1, 2, 2}},
      {"symmetric roi touching x = 0",
       ImgProcess::GetSymmetricRoi({640, 480}, {0, 100, 50, 50}),
       {0, 0, 640, 480}},
      {"symmetric roi touching bottom",
       ImgProcess::GetSymmetricRoi({640, 480}, {100, 100, 50, 380}),
       {0, 0, 640, 480}},
      // cx 320, cy 240; dx = max(20, 80) = 80, dy = max(40, 10) = 40; a = 60;
      // height 2 x 60 = 120 -> 112; width 112 x 4 / 3 = 149.33 -> 149 -> 148.
      {"symmetric roi",
       ImgProcess::GetSymmetricRoi({640, 480}, {300, 200, 100, 50}),
       {246, 184, 148, 112}},
      // Region reaching far right: dx 319, a = 239.25 -> 239; height 478 -> 464;
      // width 618.67 -> 619 -> 618.
      {"symmetric roi large",
       ImgProcess::GetSymmetricRoi({640, 480}, {310, 230, 329, 10}),
       {11, 8, 618, 464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// ---- Rotation angles --------------------------------------------------------------------

TEST(ImgProcessGeometryTest, RotationAngle) {
  struct Case {
    int angle, c;
    cv::Size size;
    // -1 means the input was refused, here for an angle that is no multiple of 90 or lies outside
    // 0 to 360, c = 2, a square or a zero side.
    int expected;
  };
  // With c = 0 the landscape rows fit (360 - angle) mod 360: 90 gives 270, and 0 and 360 both give
  // 0. Portrait starts from another base, so 180 gives 90 there.
  const Case cases[] = {
      {90, 2, {640, 480}, -1},  {45, 0, {640, 480}, -1},   {-90, 0, {640, 480}, -1},
      {450, 0, {640, 480}, -1}, {90, 0, {480, 480}, -1},   {90, 0, {0, 480}, -1},
      {360, 0, {640, 480}, 0},  {0, 0, {640, 480}, 0},     {90, 0, {640, 480}, 270},
      {0, 1, {480, 640}, 90},   {270, 1, {640, 480}, 270}, {180, 0, {480, 640}, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.angle << " c " << c.c << " " << c.size);
    EXPECT_EQ(ImgProcess::GetRotationAngle(c.angle, c.c, c.size), c.expected);
  }
}

TEST(ImgProcessGeometryTest, RotationFromPoints) {
  // Ordered comparisons with NaN are false, so this value pins down where such a point ends up: at
  // 90, the same result as for (1, 1).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // The first point is the origin, so the second one is also the direction between them. A
    // single point has no direction and gives -1.
    std::vector<cv::Point2f> points;
    int c;
    cv::Size size;
    int expected;
  };
  // Landscape, c = 0: base 90, result (360 - angle) mod 360.
  const Case cases[] = {
      {{{0, 0}, {1, 1}}, 0, {640, 480}, 90},     // angle 270
      {{{0, 0}, {1, -1}}, 0, {640, 480}, 0},     // angle 0
      {{{0, 0}, {-1, 1}}, 0, {640, 480}, 180},   // angle 180
      {{{0, 0}, {-1, -1}}, 0, {640, 480}, 270},  // angle 90
      {{{0, 0}, {nan, nan}}, 0, {640, 480}, 90}, {{{0, 0}}, 0, {640, 480}, -1},
      {{{0, 0}, {1, 1}}, 2, {640, 480}, -1},     {{{0, 0}, {1, 1}}, 0, {480, 480}, -1},
      {{{0, 0}, {1, 1}}, 0, {640, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.points.size() << " points c " << c.c << " " << c.size);
    EXPECT_EQ(ImgProcess::GetRotationFromPoints(c.points, c.c, c.size), c.expected);
  }
}

// ---- RotatePoint ---------------------------------------------------------------------------

TEST(ImgProcessGeometryTest, RotatePoint) {
  struct Case {
    cv::Point p;
    int rotation;
    float scale;
    cv::Point expected;
  };
  // This is the size before rotation. At 90 and 180 the width is what x is subtracted from, and at
  // 180 and 270 the height is what y is subtracted from.
  const cv::Size size(640, 480);
  // At 90, (x, y) becomes (y, width - x) and is then scaled: (10, 20) gives (20, 630), halved to
  // (10, 315). The full width is used, not width - 1, so (0, 0) lands on 640. 135 acts as 90,
  // while -90 leaves the point alone, unlike in GetRotatedSize. Halves are cut off: 5.5 becomes 5.
  const Case cases[] = {
      {{10, 20}, 90, 0.5f, {10, 315}},   {{10, 20}, 0, 0.5f, {5, 10}},
      {{10, 20}, 180, 1.0f, {630, 460}}, {{10, 20}, 270, 1.0f, {460, 10}},
      {{0, 0}, 90, 1.0f, {0, 640}},      {{10, 20}, 360, 1.0f, {10, 20}},
      {{10, 20}, -90, 1.0f, {10, 20}},   {{10, 20}, 135, 1.0f, {20, 630}},
      {{11, 21}, 0, 0.5f, {5, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p << " by " << c.rotation);
    EXPECT_EQ(ImgProcess::RotatePoint(c.p, c.rotation, size, c.scale), c.expected);
  }
}

// ---- GetFocusWindow ---------------------------------------------------------------------------

struct FocusCase {
  const char* name;
  // Given in unscaled image pixels: (600, 20) at scale 0.5 gives the same result as (300, 10) at
  // scale 1.
  cv::Point focus;
  cv::Size image;
  float sx, sy;
  // In pixels of the scaled image.
  cv::Rect window;
  // Relative to the window's origin, not the image: focus x 300 less window x 217 is 83, the
  // middle of the columns 80 to 86.
  cv::Rect focusRect;
};

TEST(ImgProcessGeometryTest, FocusWindow) {
  // The "middle" window starts at 160 - 50 - 1 = 109, and at the right edge the origin stops at
  // 320 - 100 - 3 = 217. If either scaled side is shorter than the window, the whole scaled image
  // is used and the focus point is ignored: for 90 x 120 the rectangle is centred, 45 - 3 = 42 and
  // 60 - 3 = 57.
  const FocusCase cases[] = {
      {"depth-stage example", {300, 10}, {320, 240}, 1.0f, 1.0f, {217, 0, 100, 100}, {80, 7, 7, 7}},
      {"middle", {160, 120}, {320, 240}, 1.0f, 1.0f, {109, 69, 100, 100}, {48, 48, 7, 7}},
      {"top-left corner", {0, 0}, {320, 240}, 1.0f, 1.0f, {0, 0, 100, 100}, {2, 2, 7, 7}},
      {"scaled", {600, 20}, {640, 480}, 0.5f, 0.5f, {217, 0, 100, 100}, {80, 7, 7, 7}},
      {"window larger than image",
       {10, 10},
       {90, 120},
       1.0f,
       1.0f,
       {0, 0, 90, 120},
       {42, 57, 7, 7}},
      {"window larger than scaled image",
       {10, 10},
       {320, 240},
       0.25f,
       0.5f,
       {0, 0, 80, 120},
       {37, 57, 7, 7}},
      // The focus point clamped to 5 from the right and bottom edges would put
      // the 7 x 7 rectangle at (95, 95), two pixels past the window: it is moved
      // back to (93, 93).
      {"bottom-right corner",
       {319, 239},
       {320, 240},
       1.0f,
       1.0f,
       {217, 137, 100, 100},
       {93, 93, 7, 7}},
      {"right edge", {320, 120}, {320, 240}, 1.0f, 1.0f, {217, 69, 100, 100}, {93, 48, 7, 7}},
      {"bottom edge", {160, 240}, {320, 240}, 1.0f, 1.0f, {109, 137, 100, 100}, {48, 93, 7, 7}},
      // Images up to two pixels larger than the window: the origin stays at 0.
      {"image 101 wide, right edge",
       {100, 50},
       {101, 101},
       1.0f,
       1.0f,
       {0, 0, 100, 100},
       {93, 47, 7, 7}},
      {"image 102, bottom-right",
       {101, 101},
       {102, 102},
       1.0f,
       1.0f,
       {0, 0, 100, 100},
       {93, 93, 7, 7}},
      {"image 100, bottom-right",
       {99, 99},
       {100, 100},
       1.0f,
       1.0f,
       {0, 0, 100, 100},
       {92, 92, 7, 7}},
      // Tiny scaled image: the whole of it, the rectangle cut to it.
      {"tiny image", {1, 1}, {4, 3}, 1.0f, 1.0f, {0, 0, 4, 3}, {0, 0, 4, 3}},
  };
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -1, so a call that left the output untouched would fail.
    cv::Rect focusRect(-1, -1, -1, -1);
    const cv::Rect window =
        ImgProcess::GetFocusWindow(c.focus, cv::Size(100, 100), c.image, focusRect, c.sx, c.sy);
    EXPECT_EQ(window, c.window);
    EXPECT_EQ(focusRect, c.focusRect);
  }
}

TEST(ImgProcessGeometryTest, FocusRectangleStaysInsideWindowForEveryPoint) {
  // What the distance detection does with the result: cut the window out of
  // its depth map, then the focus rectangle out of the window. Every focus
  // point, including those on and beyond the edges, must measure.
  for (const cv::Size image :
       {cv::Size(320, 240), cv::Size(101, 102), cv::Size(100, 100), cv::Size(240, 320)}) {
    // The content is uniform because only the bounds matter here.
    const cv::Mat depth(image, CV_8U, cv::Scalar(7));
    for (int y = -3; y <= image.height + 3; ++y) {
      for (int x = -3; x <= image.width + 3; ++x) {
        cv::Rect focusRect;
        const cv::Rect window =
            ImgProcess::GetFocusWindow({x, y}, cv::Size(100, 100), image, focusRect, 1.0f, 1.0f);
        // The intersection equals the window only if no part of it sticks out. An empty window at
        // the origin would pass too, but the size check on the focus rectangle catches that.
        ASSERT_EQ(window & cv::Rect(0, 0, image.width, image.height), window)
            << image << " " << x << "," << y;
        ASSERT_EQ(focusRect & cv::Rect(0, 0, window.width, window.height), focusRect)
            << image << " " << x << "," << y;
        // Both sides of these images are at least 100, so the rectangle must never be cut as it is
        // for the tiny image.
        ASSERT_EQ(focusRect.size(), cv::Size(7, 7));
        // Taking a region outside a cv::Mat throws, so this exercises both cuts for real. The mean
        // itself is not checked.
        ASSERT_NO_THROW(cv::mean(depth(window)(focusRect)));
      }
    }
  }
}

}  // namespace
