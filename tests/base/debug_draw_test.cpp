/*
 * Checks the debug drawings by their pixels. The tests feed small synthetic views and point rows
 * of x, y and id to the drawing functions, pick out one exact colour as a mask, and compare it
 * with a mask of the same text drawn straight through OpenCV. Two-view pictures put the second
 * view to the right of the first, so its expected positions are shifted by the width of one view.
 * Other tests fix what invalid input returns, and which arguments are changed for the caller.
 */
#include "base/debug_draw.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Channels are in OpenCV's blue, green, red order, so kRed has its 255 last.
const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kAzure(255, 128, 0);
const cv::Vec3b kYellow(0, 255, 255);
const cv::Vec3b kRed(0, 0, 255);

cv::Mat colourMask(const cv::Mat& pic, const cv::Vec3b& c) {
  cv::Mat m;
  // Equal lower and upper bounds select only pixels of exactly this colour. That works because the
  // expected text is drawn without antialiasing and so has no blended edge pixels.
  cv::inRange(pic, cv::Scalar(c[0], c[1], c[2]), cv::Scalar(c[0], c[1], c[2]), m);
  return m;
}

// Where the text lands on a canvas of the given size.
cv::Mat textMask(cv::Size size, const std::string& text, cv::Point org, int thickness) {
  cv::Mat m(size, CV_8UC1, cv::Scalar(0));
  // Font, scale 0.5 and line type must agree with the library's own labels, or every label
  // comparison below fails.
  cv::putText(m, text, org, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255), thickness, cv::LINE_8,
              false);
  return m;
}

// Both masks need the same size and type, since OpenCV raises an error when it compares matrices
// of different sizes.
bool sameMask(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

// Each row is x, y and a third value that serves as the id or label; a negative one marks a
// special or skipped point.
cv::Mat points(std::initializer_list<cv::Vec3d> rows) {
  cv::Mat m(static_cast<int>(rows.size()), 3, CV_64FC1);
  int i = 0;
  for (const cv::Vec3d& r : rows) {
    for (int c = 0; c < 3; ++c) m.at<double>(i, c) = r[c];
    ++i;
  }
  return m;
}

const cv::Mat kBlack(480, 640, CV_8UC1, cv::Scalar(0));

TEST(DrawMatchedFeatures, SideBySideViews) {
  cv::Mat left(480, 640, CV_8UC1), right(480, 640, CV_8UC3);
  cv::randu(left, 0, 256);
  cv::randu(right, 0, 256);
  // A skipped pair (negative id) leaves just the two views.
  const cv::Mat pic =
      zq::DrawMatchedFeatures(left, right, points({{10, 10, -1}}), points({{12, 10, 4}}), 500, 80);
  ASSERT_EQ(pic.size(), cv::Size(1280, 480));
  ASSERT_EQ(pic.type(), CV_8UC3);
  cv::Mat leftBgr;
  cv::cvtColor(left, leftBgr, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(cv::norm(pic(cv::Rect(0, 0, 640, 480)), leftBgr, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(pic(cv::Rect(640, 0, 640, 480)), right, cv::NORM_INF), 0);
}

TEST(DrawMatchedFeatures, InvalidInputGivesTheBlankPicture) {
  const cv::Mat p = points({{10, 10, 1}});
  struct Case {
    const char* what;
    cv::Mat img1, img2, pts1, pts2;
  };
  const Case cases[] = {
      {"views of different sizes", kBlack, cv::Mat(480, 641, CV_8UC1, cv::Scalar(0)), p, p},
      {"empty first view", cv::Mat(), kBlack, p, p},
      {"empty points", kBlack, kBlack, cv::Mat(), cv::Mat()},
      {"two-column points", kBlack, kBlack, p.colRange(0, 2).clone(), p.colRange(0, 2).clone()},
      {"point matrices of different shapes", kBlack, kBlack, p, points({{1, 1, 1}, {2, 2, 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bad sizes or point matrices give a black 320 x 320 picture instead of an error. reshape(1)
    // splits the channels into columns because countNonZero accepts a single channel only.
    const cv::Mat pic = zq::DrawMatchedFeatures(c.img1, c.img2, c.pts1, c.pts2, 500, 80);
    EXPECT_EQ(pic.size(), cv::Size(320, 320));
    EXPECT_EQ(pic.type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(pic.reshape(1)), 0);
  }
}

TEST(DrawMatchedFeatures, CrossColourFollowsTheRowDifference) {
  struct Case {
    double y2;
    cv::Vec3b colour;
  };
  // The sign of the row difference does not matter: 0.98 either way stays green, while 1.0 and 1.1
  // turn azure.
  const Case cases[] = {{100.98, kGreen}, {101.0, kAzure}, {99.02, kGreen}, {98.9, kAzure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y2);
    // The arguments 1, 1 keep the distance label away, so the sampled pixels show the cross alone.
    const cv::Mat pic = zq::DrawMatchedFeatures(kBlack, kBlack, points({{120, 100, 0}}),
                                                points({{100, c.y2, 0}}), 1, 1);
    // Coordinates are cut, not rounded: 100.98 draws at row 100. The cross reaches 3 pixels
    // diagonally, and the right point lies at column 640 + 100 = 740.
    const int iy2 = static_cast<int>(c.y2);
    EXPECT_EQ(pic.at<cv::Vec3b>(100, 120), c.colour);
    EXPECT_EQ(pic.at<cv::Vec3b>(97, 117), c.colour);
    EXPECT_EQ(pic.at<cv::Vec3b>(103, 117), c.colour);
    EXPECT_EQ(pic.at<cv::Vec3b>(iy2, 740), c.colour);
    EXPECT_EQ(pic.at<cv::Vec3b>(iy2 + 3, 737), c.colour);
  }
}

TEST(DrawMatchedFeatures, DistanceAndDisparityLabels) {
  struct Case {
    const char* what;
    float a, b;
    double x2;
    const char* distance;  // null: no distance label
    const char* disparity;
  };
  // The distance is a * b / disparity / 1000: 500 * 80 / 20 gives 2000 and so "2". In the last row
  // the disparity 12.54 is first rounded to 12.5, and 40000 / 12.5 gives "3.2"; the unrounded
  // value would give 3.19. A negative disparity is still labelled, but has no distance.
  const Case cases[] = {
      {"z = 2", 500, 80, 100, "2", "20"},
      {"z = 0.666 keeps two decimals", 500, 80, 60, "0.67", "60"},
      {"z = 8 is too far", 500, 80, 115, nullptr, "5"},
      {"a = 1 never gives a distance", 1, 80, 100, nullptr, "20"},
      {"negative disparity", 500, 80, 140, nullptr, "-20"},
      {"disparity to one decimal", 500, 80, 107.46, "3.2", "12.5"},
  };
  const cv::Size canvas(1280, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat pic = zq::DrawMatchedFeatures(kBlack, kBlack, points({{120, 200, 3}}),
                                                points({{c.x2, 200, 3}}), c.a, c.b);
    const cv::Mat yellow = colourMask(pic, kYellow);
    if (c.distance == nullptr) {
      EXPECT_EQ(cv::countNonZero(yellow), 0);
    } else {
      // The label starts 3 pixels right of and below the point: (120, 200) becomes (123, 203).
      EXPECT_TRUE(sameMask(yellow, textMask(canvas, c.distance, cv::Point(123, 203), 1)));
    }
    const int ix2 = static_cast<int>(c.x2);
    EXPECT_TRUE(sameMask(colourMask(pic, kRed),
                         textMask(canvas, c.disparity, cv::Point(640 + ix2 + 3, 203), 1)));
  }
}

TEST(DrawMatchedFeatures, ViewsThatCannotBeShownRaise) {
  const cv::Mat p = points({{1, 1, 1}});
  // Unlike mismatched sizes, pixel formats that cannot be shown, 16-bit or four-channel, raise an
  // error and give no blank picture.
  EXPECT_THROW(zq::DrawMatchedFeatures(cv::Mat(20, 20, CV_16UC1, cv::Scalar(0)),
                                       cv::Mat(20, 20, CV_16UC1, cv::Scalar(0)), p, p, 2, 2),
               cv::Exception);
  EXPECT_THROW(zq::DrawMatchedFeatures(cv::Mat(20, 20, CV_8UC4, cv::Scalar(0)),
                                       cv::Mat(20, 20, CV_8UC4, cv::Scalar(0)), p, p, 2, 2),
               cv::Exception);
}

TEST(ValueBandColor, Bands) {
  struct Case {
    double value;
    cv::Scalar want;
  };
  // The band is the magnitude divided by the step, cut to a whole number: 1.23 / 0.4 is 3.07, so
  // band 3, and -0.5 falls in band 1 like 0.5. From band 8 on the default colour applies, as for
  // 3.5, and it equals the colour of band 1.
  const Case cases[] = {
      {0.0, {128, 255, 0, 0}}, {0.39, {128, 255, 0, 0}},   {0.4, {255, 255, 0, 0}},
      {0.81, {255, 0, 0, 0}},  {1.23, {128, 255, 255, 0}}, {1.7, {255, 0, 255, 0}},
      {2.1, {0, 0, 255, 0}},   {2.5, {0, 0, 64, 0}},       {3.0, {64, 0, 0, 0}},
      {3.5, {255, 255, 0, 0}}, {-0.2, {128, 255, 0, 0}},   {-0.5, {255, 255, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(zq::ValueBandColor(c.value, 0.4), c.want) << c.value;
  // A step of 0 allows no division into bands and gives the default colour.
  EXPECT_EQ(zq::ValueBandColor(1.0, 0.0), cv::Scalar(255, 255, 0, 0));
}

TEST(DrawValueLabel, TruncatedMagnitudeInItsBand) {
  cv::Mat canvas(100, 400, CV_8UC3, cv::Scalar::all(0));
  // The sign is dropped and the digits are cut, so -1.239 reads "1.23", not "1.24". The flag
  // chooses the half: true draws at x = 10 + 3, false adds half the canvas width, giving 213.
  zq::DrawValueLabel(cv::Point2d(10.7, 50.2), canvas, true, -1.239);
  EXPECT_TRUE(sameMask(colourMask(canvas, cv::Vec3b(128, 255, 255)),
                       textMask(canvas.size(), "1.23", cv::Point(13, 53), 2)));
  cv::Mat right(100, 400, CV_8UC3, cv::Scalar::all(0));
  zq::DrawValueLabel(cv::Point2d(10.7, 50.2), right, false, 3.5);
  EXPECT_TRUE(sameMask(colourMask(right, cv::Vec3b(255, 255, 0)),
                       textMask(right.size(), "3.5", cv::Point(213, 53), 2)));
}

TEST(DrawRectifiedPair, GuideLinesAndLabels) {
  const cv::Mat view(100, 120, CV_8UC1, cv::Scalar(0));
  cv::Mat p1, p2, values;
  const cv::Mat pic = zq::DrawRectifiedPair(view, view, p1, p2, values);
  ASSERT_EQ(pic.size(), cv::Size(240, 100));
  const cv::Mat red = colourMask(pic, kRed);
  for (int y = 0; y < 100; ++y) {
    // Red guide lines cross the full width of both views at rows 4, 8 and so on up to 96; row 0
    // has none.
    const int want = (y % 4 == 0 && y > 0) ? 240 : 0;
    EXPECT_EQ(cv::countNonZero(red.row(y)), want) << y;
  }

  // Left: the disparity 10 (band 25: the default colour); right: the value
  // 1.0 (band 2).
  cv::Mat q1 = points({{30, 50, 1}}), q2 = points({{20, 50, 1}});
  cv::Mat vals = (cv::Mat_<float>(1, 1) << 1.0f);
  const cv::Mat labelled = zq::DrawRectifiedPair(view, view, q1, q2, vals);
  // The values are converted to double in the caller's own matrix, so a float matrix passed in has
  // another type afterwards.
  EXPECT_EQ(vals.type(), CV_64FC1);
  EXPECT_TRUE(sameMask(colourMask(labelled, cv::Vec3b(255, 255, 0)),
                       textMask(labelled.size(), "10", cv::Point(33, 53), 2)));
  EXPECT_TRUE(sameMask(colourMask(labelled, cv::Vec3b(255, 0, 0)),
                       textMask(labelled.size(), "1", cv::Point(143, 53), 2)));

  cv::Mat m1 = points({{1, 1, 1}}), m2 = points({{1, 1, 1}, {2, 2, 2}}),
          mv = cv::Mat::ones(1, 1, CV_64F);
  // When the point counts differ, 1 against 2 here, all three of the caller's matrices are
  // emptied.
  zq::DrawRectifiedPair(view, view, m1, m2, mv);
  EXPECT_TRUE(m1.empty() && m2.empty() && mv.empty());

  const cv::Mat other(50, 120, CV_8UC1, cv::Scalar(0));
  // Views of different sizes give back the first view itself, sharing its pixels, as the equal
  // data pointers show. Drawing on such a result would change the caller's image.
  EXPECT_EQ(zq::DrawRectifiedPair(view, other, q1, q2, vals).data, view.data);
}

TEST(DrawPointValues, LabelsBothViews) {
  const cv::Mat view(60, 100, CV_8UC1, cv::Scalar(0));
  const cv::Mat p1 = points({{10, 30, 0}, {40, 30, -1}});
  const cv::Mat p2 = points({{20, 30, 0}});
  const cv::Mat v1 = (cv::Mat_<double>(2, 1) << 1.0, 9.0), v2 = (cv::Mat_<double>(1, 1) << 2.2);
  // The two sides may hold different numbers of points, unlike in DrawRectifiedPair. The value 1.0
  // falls in band 2 and is blue; 2.2 falls in band 5 and is red, at x = 20 + 100 + 3.
  const cv::Mat pic = zq::DrawPointValues(view, view, p1, p2, v1, v2);
  ASSERT_EQ(pic.size(), cv::Size(200, 60));
  EXPECT_TRUE(sameMask(colourMask(pic, cv::Vec3b(255, 0, 0)),
                       textMask(pic.size(), "1", cv::Point(13, 33), 2)));
  EXPECT_TRUE(sameMask(colourMask(pic, cv::Vec3b(0, 0, 255)),
                       textMask(pic.size(), "2.2", cv::Point(123, 33), 2)));
  EXPECT_EQ(zq::DrawPointValues(view, view, p1.colRange(0, 2), p2, v1, v2).data, view.data);
}

TEST(DrawPoints, MarksLabelsAndScale) {
  std::string name;
  const cv::Mat img(1080, 64, CV_8UC1, cv::Scalar(0));
  const cv::Mat pts = points({{10, 10, -3}, {30, 10, -2}, {50, 10, -1}, {10, 40, 7}});
  // The id sets the colour: -3 magenta, -2 blue, -1 red and 7 green. The empty name is replaced by
  // "image" in the caller's string.
  const cv::Mat pic = zq::DrawPoints(img, pts, name, false, false);
  EXPECT_EQ(pic.size(), img.size());
  EXPECT_EQ(name, "image");
  EXPECT_EQ(pic.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 0, 255));
  EXPECT_EQ(pic.at<cv::Vec3b>(10, 30), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(pic.at<cv::Vec3b>(10, 50), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(pic.at<cv::Vec3b>(40, 10), kGreen);
  EXPECT_EQ(cv::countNonZero(img), 0);  // the caller's image is not drawn on

  const cv::Mat tall(1081, 64, CV_8UC1, cv::Scalar(0));
  name.clear();
  // 1080 rows are still kept whole, while 1081 are halved to 540 and the width to 32. The point at
  // (40, 60) moves along to (20, 30).
  const cv::Mat half = zq::DrawPoints(tall, points({{40, 60, 1}}), name, false, false);
  EXPECT_EQ(half.size(), cv::Size(32, 540));
  EXPECT_EQ(half.at<cv::Vec3b>(30, 20), kGreen);

  // Two columns: labels count from 1.
  cv::Mat blank(50, 80, CV_8UC1, cv::Scalar(0));
  const cv::Mat two =
      zq::DrawPoints(blank, points({{10, 20, 0}}).colRange(0, 2), name, false, false);
  cv::Mat noCross = colourMask(two, kGreen);
  cv::Mat cross(50, 80, CV_8UC1, cv::Scalar(0));
  cv::line(cross, {7, 17}, {13, 23}, 255);
  cv::line(cross, {13, 17}, {7, 23}, 255);
  // The cross and its label share one colour, so the expected mask has to be the union of both.
  EXPECT_TRUE(sameMask(noCross, cross | textMask(cross.size(), "1", cv::Point(13, 23), 1)));
}

TEST(DrawPoints, ShowRaisesWithoutWindowSupport) {
  std::string name;
  const cv::Mat img(20, 20, CV_8UC3, cv::Scalar::all(0));
  // This expects an OpenCV build without a window system. The name is already filled in when the
  // error is raised.
  try {
    zq::DrawPoints(img, points({{5, 5, 1}}), name, false, true);
    ADD_FAILURE() << "no error";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsError);
    EXPECT_NE(e.err.find("not implemented"), std::string::npos);
  }
  EXPECT_EQ(name, "image");
}

TEST(DrawPoints, SaveWritesUnlessTheNameIsImage) {
  // The process id keeps test runs in the same directory from using each other's file.
  const std::string path =
      std::string(ZQ_TEST_BINARY_DIR) + "/draw_points_" + std::to_string(getpid()) + ".png";
  std::remove(path.c_str());
  std::string name = path;
  const cv::Mat img(1200, 30, CV_8UC1, cv::Scalar(0));
  const cv::Mat pic = zq::DrawPoints(img, points({{5, 5, 1}}), name, true, false);
  EXPECT_EQ(pic.size(), img.size());  // saving keeps the full size
  const cv::Mat back = cv::imread(path);
  EXPECT_EQ(back.size(), img.size());
  std::remove(path.c_str());

  std::string image = "image";
  // "image" is also the name that an empty one turns into, so it stands for no file name and
  // nothing is written even with saving on.
  zq::DrawPoints(img, points({{5, 5, 1}}), image, true, false);
  FILE* f = std::fopen("image", "r");
  EXPECT_EQ(f, nullptr);
  if (f != nullptr) std::fclose(f);
}

TEST(DrawPoints, InvalidInputReturnsTheImage) {
  std::string name = "keep";
  const cv::Mat img(20, 20, CV_8UC1, cv::Scalar(3));
  // The show flag is on, yet no window error is raised and the name stays as it was, so the points
  // are checked before either step.
  EXPECT_EQ(zq::DrawPoints(img, cv::Mat(), name, false, true).data, img.data);
  EXPECT_EQ(zq::DrawPoints(img, cv::Mat::zeros(2, 1, CV_64F), name, false, true).data, img.data);
  EXPECT_EQ(name, "keep");
}

// Standard stream output keeps six significant digits and drops trailing zeros, which is why the
// labels above read "2" and "20" without decimals.
TEST(NumberText, DefaultStreamFormatting) {
  EXPECT_EQ(zq::IntToString(-42), "-42");
  EXPECT_EQ(zq::DoubleToString(2.0), "2");
  EXPECT_EQ(zq::DoubleToString(0.67), "0.67");
  EXPECT_EQ(zq::DoubleToString(1.0 / 3.0), "0.333333");
  EXPECT_EQ(zq::DoubleToString(1e-7), "1e-07");
  EXPECT_EQ(zq::DoubleToString(-20.0), "-20");
}

}  // namespace
