// Point spread check, texture filter of matched points and gray conversion.

#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "imgproc/img_process.h"

namespace {

using zq::ImgProcess;

// ---- CheckPointsDistribution ----------------------------------------------------

struct Group {
  int count;
  float x, y;
};

// An N x 3 CV_64F point set (x, y, id) from groups of equal points.
cv::Mat PointSet(const std::vector<Group>& groups, int type = CV_64F) {
  cv::Mat points(0, 3, CV_64F);
  int id = 0;
  for (const Group& g : groups) {
    for (int i = 0; i < g.count; ++i) {
      cv::Mat row = (cv::Mat_<double>(1, 3) << g.x, g.y, id++);
      points.push_back(row);
    }
  }
  cv::Mat out;
  points.convertTo(out, type);
  return out;
}

TEST(ImgProcessPointsTest, Distribution) {
  struct Case {
    const char* name;
    std::vector<Group> groups;
    cv::Size size;
    int type;
    int expected;
  };
  const cv::Size vga(640, 480);
  const Case cases[] = {
      {"149 spread points",
       {{38, 100, 100}, {37, 500, 100}, {37, 100, 400}, {37, 500, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsTooFew},
      {"150 all left",
       {{75, 100, 100}, {75, 100, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsUnevenColumns},
      {"150 all upper",
       {{75, 100, 100}, {75, 500, 100}},
       vga,
       CV_64F,
       ImgProcess::kPointsUnevenRows},
      // 60 left, 90 right; 90 above, 60 below.
      {"60/90 by 90/60",
       {{60, 100, 100}, {30, 500, 100}, {60, 500, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsWellSpread},
      {"one moved right",
       {{59, 100, 100}, {31, 500, 100}, {60, 500, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsUnevenColumns},
      // On the half lines (320, 240) a point counts right and below.
      {"on the vertical half line",
       {{59, 100, 100}, {1, 320, 100}, {30, 500, 100}, {60, 500, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsUnevenColumns},
      // 90 above, 59 below and one on the line: below reaches 60 only with it.
      {"on the horizontal half line",
       {{60, 100, 100}, {30, 500, 100}, {1, 500, 240}, {59, 500, 400}},
       vga,
       CV_64F,
       ImgProcess::kPointsWellSpread},
      {"failing both reports columns",
       {{150, 100, 100}},
       vga,
       CV_64F,
       ImgProcess::kPointsUnevenColumns},
      // Integer points against the half width 320.5 of a 641-wide image.
      {"integers, fractional half width",
       {{60, 320, 100}, {30, 600, 100}, {60, 600, 400}},
       {641, 480},
       CV_32S,
       ImgProcess::kPointsWellSpread},
      {"floats",
       {{60, 100, 100}, {30, 500, 100}, {60, 500, 400}},
       vga,
       CV_32F,
       ImgProcess::kPointsWellSpread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImgProcess::CheckPointsDistribution(PointSet(c.groups, c.type), c.size), c.expected);
  }
}

TEST(ImgProcessPointsTest, DistributionReadsOnlyTheFirstTwoColumns) {
  cv::Mat points = PointSet({{60, 100, 100}, {30, 500, 100}, {60, 500, 400}});
  cv::Mat twoColumns = points.colRange(0, 2);  // a view with the row step of three
  EXPECT_EQ(ImgProcess::CheckPointsDistribution(twoColumns, {640, 480}),
            ImgProcess::kPointsWellSpread);
}

// ---- FilterPointsByTexture ---------------------------------------------------------

constexpr int kSide = 200;

// A flat gray image of value 100.
cv::Mat FlatImage() { return cv::Mat(kSide, kSide, CV_8U, cv::Scalar(100)); }

// Puts four pixels at the corners of the 5 x 5 patch around (x, y): +a, +b,
// -b, -a around 100. a = b = 5 gives a deviation of exactly 2.0 (not texture);
// a = 6, b = 5 gives 2.21.
void MarkPatch(cv::Mat& image, int x, int y, int a, int b) {
  image.at<uint8_t>(y - 2, x - 2) = static_cast<uint8_t>(100 + a);
  image.at<uint8_t>(y - 2, x + 2) = static_cast<uint8_t>(100 + b);
  image.at<uint8_t>(y + 2, x - 2) = static_cast<uint8_t>(100 - b);
  image.at<uint8_t>(y + 2, x + 2) = static_cast<uint8_t>(100 - a);
}

struct Fixture {
  cv::Mat image;
  cv::Mat first;              // N x 3 CV_64F
  cv::Mat second;             // N x 3 CV_64F, positions on `image`
  std::vector<int> textured;  // row indices on texture
};

// `onTexture` rows at textured patches and `offTexture` rows on flat ground,
// interleaved; the first matrix's positions are all on flat ground (they must
// not matter).
Fixture MakeFixture(int onTexture, int offTexture) {
  Fixture f;
  f.image = FlatImage();
  f.first = cv::Mat(0, 3, CV_64F);
  f.second = cv::Mat(0, 3, CV_64F);
  int placed = 0;
  for (int i = 0; i < onTexture + offTexture; ++i) {
    const bool onTex = (i % 2 == 0 && placed < onTexture) || i - placed >= offTexture;
    const int x = 10 + (i % 18) * 10;
    const int y = 10 + (i / 18) * 10;
    if (onTex) {
      MarkPatch(f.image, x, y, 6, 5);
      f.textured.push_back(i);
      ++placed;
    }
    f.first.push_back(cv::Mat((cv::Mat_<double>(1, 3) << 1.0 + i, 2.0, i)));
    f.second.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x + 0.7, y + 0.9, 1000 + i)));
  }
  return f;
}

TEST(ImgProcessPointsTest, FilterKeepsRowsOnTextureInOrder) {
  const Fixture f = MakeFixture(60, 40);
  cv::Mat out1;
  cv::Mat out2;
  ImgProcess::FilterPointsByTexture(f.image, f.first, f.second, out1, out2);
  ASSERT_EQ(out1.rows, 60);
  ASSERT_EQ(out2.rows, 60);
  EXPECT_EQ(out1.type(), CV_64F);
  EXPECT_EQ(out1.cols, 3);
  for (int k = 0; k < 60; ++k) {
    const int i = f.textured[k];
    EXPECT_EQ(cv::norm(out1.row(k), f.first.row(i), cv::NORM_INF), 0.0) << k;
    EXPECT_EQ(cv::norm(out2.row(k), f.second.row(i), cv::NORM_INF), 0.0) << k;
  }
  EXPECT_NE(out1.data, f.first.data);
}

struct PassCase {
  const char* name;
  int onTexture, offTexture;
  int expectedRows;  // -1: the inputs come back
};

TEST(ImgProcessPointsTest, FilterFallsBackBelowNineOrSixtyPercent) {
  const PassCase cases[] = {
      {"60 of 100", 60, 40, 60}, {"59 of 100", 59, 41, -1},      {"8 of 10", 8, 2, -1},
      {"9 of 12", 9, 3, 9},      {"none on texture", 0, 50, -1},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = MakeFixture(c.onTexture, c.offTexture);
    cv::Mat out1;
    cv::Mat out2;
    ImgProcess::FilterPointsByTexture(f.image, f.first, f.second, out1, out2);
    if (c.expectedRows < 0) {
      EXPECT_EQ(out1.data, f.first.data);
      EXPECT_EQ(out2.data, f.second.data);
      EXPECT_EQ(out1.rows, f.first.rows);
    } else {
      EXPECT_EQ(out1.rows, c.expectedRows);
      EXPECT_EQ(out2.rows, c.expectedRows);
    }
  }
}

TEST(ImgProcessPointsTest, FilterPatchDeviationMustExceedTwo) {
  // Twelve rows, every one marked; only the marking differs.
  struct Case {
    const char* name;
    int a, b;
    int patchOffset;  // marking moved away from the point by this many pixels
    bool kept;
  };
  const Case cases[] = {
      {"deviation 2.21", 6, 5, 0, true},
      {"deviation exactly 2.0", 5, 5, 0, false},
      {"marking outside the 5 x 5 patch", 6, 5, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image = FlatImage();
    cv::Mat first(0, 3, CV_64F);
    cv::Mat second(0, 3, CV_64F);
    for (int i = 0; i < 12; ++i) {
      const int x = 20 + i * 12;
      const int y = 50;
      MarkPatch(image, x + c.patchOffset, y, c.a, c.b);
      first.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x, y, i)));
      second.push_back(cv::Mat((cv::Mat_<double>(1, 3) << x, y, i)));
    }
    cv::Mat out1;
    cv::Mat out2;
    ImgProcess::FilterPointsByTexture(image, first, second, out1, out2);
    // All kept: new matrices of 12 rows; none kept: the inputs themselves.
    EXPECT_EQ(out1.data == first.data, !c.kept);
    EXPECT_EQ(out1.rows, 12);
  }
}

TEST(ImgProcessPointsTest, FilterNeverKeepsPointsNearTheBorder) {
  // Ten textured interior rows and the positions 4 and side - 5 (x + 5 reaches
  // the edge) on either axis, all marked as texture where the image allows.
  cv::Mat image(kSide, kSide, CV_8U);
  cv::randu(image, 0, 256);  // texture everywhere
  const double edge[][2] = {{4, 50},         {50, 4},   {kSide - 5, 50},
                            {50, kSide - 5}, {4.9, 50}, {50, kSide - 4.3}};
  cv::Mat first(0, 3, CV_64F);
  cv::Mat second(0, 3, CV_64F);
  for (int i = 0; i < 10; ++i) {
    second.push_back(cv::Mat((cv::Mat_<double>(1, 3) << 5 + i, kSide - 6, i)));
  }
  for (const auto& e : edge) second.push_back(cv::Mat((cv::Mat_<double>(1, 3) << e[0], e[1], 99)));
  second.copyTo(first);
  cv::Mat out1;
  cv::Mat out2;
  // 10 of 16 kept (62.5 %).
  ImgProcess::FilterPointsByTexture(image, first, second, out1, out2);
  ASSERT_EQ(out2.rows, 10);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(out2.at<double>(k, 2), k);

  // Two more edge rows: 10 of 18 is below 60 %, the inputs come back.
  for (int i = 0; i < 2; ++i) second.push_back(cv::Mat((cv::Mat_<double>(1, 3) << 0, 0, 99)));
  second.copyTo(first);
  ImgProcess::FilterPointsByTexture(image, first, second, out1, out2);
  EXPECT_EQ(out2.data, second.data);
}

TEST(ImgProcessPointsTest, FilterPassesThroughWhatItCannotFilter) {
  const Fixture f = MakeFixture(60, 40);
  struct Case {
    const char* name;
    cv::Mat image, first, second;
  };
  const Case cases[] = {
      {"empty image", cv::Mat(), f.first, f.second},
      {"one column", f.image, f.first.col(0).clone(), f.second.col(0).clone()},
      {"rows differ", f.image, f.first.rowRange(0, 99).clone(), f.second},
      {"columns differ", f.image, f.first.colRange(0, 2).clone(), f.second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat out1;
    cv::Mat out2;
    ImgProcess::FilterPointsByTexture(c.image, c.first, c.second, out1, out2);
    EXPECT_EQ(out1.data, c.first.data);
    EXPECT_EQ(out2.data, c.second.data);
  }
}

TEST(ImgProcessPointsTest, FilterReadsPositionsByTheMatrixOwnLayout) {
  // The same positions as two-column float matrices, as integer matrices and
  // as views into wider matrices: the same rows are kept.
  const Fixture f = MakeFixture(60, 40);
  cv::Mat wide1(100, 5, CV_64F, cv::Scalar(-1));
  cv::Mat wide2(100, 5, CV_64F, cv::Scalar(-1));
  f.first.copyTo(wide1.colRange(1, 4));
  f.second.copyTo(wide2.colRange(1, 4));
  cv::Mat f32first, f32second, s32first, s32second;
  f.first.colRange(0, 2).convertTo(f32first, CV_32F);
  f.second.colRange(0, 2).convertTo(f32second, CV_32F);
  // Integer positions equal to the truncated fixture positions.
  cv::Mat whole = f.second.clone();
  whole.col(0) -= 0.7;
  whole.col(1) -= 0.9;
  f.first.convertTo(s32first, CV_32S);
  whole.convertTo(s32second, CV_32S);
  struct Case {
    const char* name;
    cv::Mat first, second;
  };
  const Case cases[] = {
      {"N x 2 float", f32first, f32second},
      {"N x 3 int", s32first, s32second},
      {"N x 3 views with a wider row step", wide1.colRange(1, 4), wide2.colRange(1, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat out1;
    cv::Mat out2;
    ImgProcess::FilterPointsByTexture(f.image, c.first, c.second, out1, out2);
    ASSERT_EQ(out2.rows, 60);
    EXPECT_EQ(out2.type(), c.second.type());
    EXPECT_EQ(out2.cols, c.second.cols);
    for (int k = 0; k < 60; ++k) {
      cv::Mat expected;
      c.second.row(f.textured[k]).copyTo(expected);
      EXPECT_EQ(cv::norm(out2.row(k), expected, cv::NORM_INF), 0.0) << k;
    }
  }
}

TEST(ImgProcessPointsTest, FilterMeasuresTextureOnTheGrayOfABgrImage) {
  const Fixture f = MakeFixture(60, 40);
  cv::Mat bgr;
  cv::cvtColor(f.image, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat out1;
  cv::Mat out2;
  ImgProcess::FilterPointsByTexture(bgr, f.first, f.second, out1, out2);
  EXPECT_EQ(out2.rows, 60);
}

// ---- ToGray -----------------------------------------------------------------------

TEST(ImgProcessPointsTest, ToGraySharesSingleChannelInput) {
  cv::Mat gray(4, 6, CV_8U, cv::Scalar(3));
  cv::Mat out = ImgProcess::ToGray(gray);
  EXPECT_EQ(out.data, gray.data);
  out.at<uint8_t>(1, 2) = 77;
  EXPECT_EQ(gray.at<uint8_t>(1, 2), 77);

  cv::Mat floats(4, 6, CV_32F, cv::Scalar(0.5));
  EXPECT_EQ(ImgProcess::ToGray(floats).data, floats.data);
}

TEST(ImgProcessPointsTest, ToGrayConvertsBgrAndBgra) {
  cv::Mat bgr(9, 7, CV_8UC3);
  cv::randu(bgr, 0, 256);
  cv::Mat expected;
  cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);
  cv::Mat out = ImgProcess::ToGray(bgr);
  ASSERT_EQ(out.type(), CV_8UC1);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  EXPECT_EQ(cv::norm(ImgProcess::ToGray(bgra), expected, cv::NORM_INF), 0.0);

  // Two channels are not a colour image: OpenCV's error reaches the caller.
  EXPECT_THROW(ImgProcess::ToGray(cv::Mat(3, 3, CV_8UC2)), cv::Exception);
}

}  // namespace
