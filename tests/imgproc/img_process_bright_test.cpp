// Brightness: radial fall-off correction with its sample filter and gain fit,
// and matching by maximum, mean and histogram.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgproc/img_process.h"
#include "support/kernel/mat_checks.h"
#include "support/kernel/random_mat.h"
#include "support/kernel/thread_limit.h"

namespace {

using zq::ImgProcess;
using Sample = zq::ImgProcess::BrightSample;

// ---- AdjustImageBright ---------------------------------------------------------

// Luma falling linearly from `centre` at the image centre by `drop` at the
// corners.
cv::Mat Vignetted(cv::Size size, int centre, int drop) {
  cv::Mat img(size, CV_8UC1);
  const double cx = size.width / 2.0;
  const double cy = size.height / 2.0;
  const double reach = std::sqrt(cx * cx + cy * cy);
  for (int r = 0; r < img.rows; ++r) {
    for (int c = 0; c < img.cols; ++c) {
      const double d = std::sqrt((c - cx) * (c - cx) + (r - cy) * (r - cy));
      img.at<uint8_t>(r, c) = static_cast<uint8_t>(std::lround(centre - drop * d / reach));
    }
  }
  return img;
}

TEST(AdjustImageBrightTest, UniformImageTakesTheAutomaticTarget) {
  // Target (int)(100 / 1.1) = 90; every sample falls below the first
  // threshold, the gain stays 1 and the target caps every pixel.
  cv::Mat image(120, 160, CV_8UC1, cv::Scalar(100));
  EXPECT_EQ(ImgProcess::AdjustImageBright(image, 0), 0);
  EXPECT_TRUE(zqtest::AllBytes(image, 90));
}

TEST(AdjustImageBrightTest, FallingLumaGetsAFlatGain) {
  // Centre 200, inner-half minimum about 185: only the first sample stays,
  // the profile is extended with it and the fitted gain is 181 / 200.
  const cv::Mat original = Vignetted({640, 480}, 200, 30);
  cv::Mat image = original.clone();
  ImgProcess::AdjustImageBright(image, 0);
  cv::Mat expected(image.size(), CV_8UC1);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      const float scaled = 0.905f * static_cast<float>(original.at<uint8_t>(r, c));
      expected.at<uint8_t>(r, c) = static_cast<uint8_t>(std::min(181, static_cast<int>(scaled)));
    }
  }
  EXPECT_TRUE(zqtest::NearMat(image, expected, 1.0));
  EXPECT_EQ(image.at<uint8_t>(240, 320), 181);
}

TEST(AdjustImageBrightTest, GivenTargetCapsEveryPixel) {
  cv::Mat image = Vignetted({320, 240}, 200, 30);
  ImgProcess::AdjustImageBright(image, 128);
  double maxValue = 0.0;
  cv::minMaxLoc(image, nullptr, &maxValue);
  // The centre's gain is 128 / 200 (the truncated product may end one below).
  EXPECT_LE(maxValue, 128.0);
  EXPECT_GE(maxValue, 127.0);
}

TEST(AdjustImageBrightTest, GainsAboveOneSaturate) {
  // Uniform 250 with one dark sample on the diagonal (of 128 x 170, h = 64 and
  // w = 85: row h + 4, column w + 5): min 100, so the first threshold lets 250
  // pass and every kept sample has the gain 400 / 250 = 1.6.
  cv::Mat image(128, 170, CV_8UC1, cv::Scalar(250));
  image.at<uint8_t>(68, 90) = 100;
  ImgProcess::AdjustImageBright(image, 400);
  EXPECT_EQ(image.at<uint8_t>(0, 0), 255);         // 400, not its low byte 144
  EXPECT_NEAR(image.at<uint8_t>(68, 90), 160, 1);  // the fit in single precision
  EXPECT_EQ(cv::countNonZero(image == 255), 128 * 170 - 1);
}

TEST(AdjustImageBrightTest, ColourBecomesGrayAndTinyImagesStay) {
  cv::Mat bgr(40, 60, CV_8UC3, cv::Scalar(100, 100, 100));
  ImgProcess::AdjustImageBright(bgr, 0);
  EXPECT_EQ(bgr.type(), CV_8UC1);
  EXPECT_EQ(bgr.size(), cv::Size(60, 40));
  EXPECT_TRUE(zqtest::AllBytes(bgr, 90));

  // One row: no samples, gain 1, no pixel touched (whatever the target).
  const cv::Mat row = zqtest::RandomMat(1, 50, CV_8UC1, 4);
  cv::Mat image = row.clone();
  ImgProcess::AdjustImageBright(image, 10);
  EXPECT_TRUE(zqtest::SameBytes(image, row));
  // Only 8-bit gray is adjusted: a 16-bit image stays as it is.
  const cv::Mat wide = zqtest::RandomMat(40, 60, CV_16UC1, 5);
  cv::Mat wideCopy = wide.clone();
  EXPECT_EQ(ImgProcess::AdjustImageBright(wideCopy, 0), 0);
  EXPECT_TRUE(zqtest::SameBytes(wideCopy, wide));
  // Odd sizes: the last row and column are not touched.
  cv::Mat odd(41, 61, CV_8UC1, cv::Scalar(100));
  ImgProcess::AdjustImageBright(odd, 0);
  EXPECT_TRUE(zqtest::AllBytes(odd(cv::Rect(0, 0, 60, 40)), 90));
  EXPECT_TRUE(zqtest::AllBytes(odd.row(40), 100));
  EXPECT_TRUE(zqtest::AllBytes(odd.col(60), 100));
}

TEST(AdjustImageBrightTest, ViewAdjustedInPlaceLikeACopy) {
  const cv::Mat source = Vignetted({200, 160}, 190, 60);
  cv::Mat copy = source.clone();
  ImgProcess::AdjustImageBright(copy, 0);

  zqtest::Framed framed = zqtest::MakeFramed(160, 200, CV_8UC1);
  source.copyTo(framed.roi);
  cv::Mat view = framed.roi;
  ImgProcess::AdjustImageBright(view, 0);
  EXPECT_EQ(view.data, framed.roi.data);
  EXPECT_TRUE(zqtest::SameBytes(framed.roi, copy));
  EXPECT_TRUE(zqtest::FrameIntact(framed));
}

TEST(AdjustImageBrightTest, ParallelQuartersEqualOneThread) {
#if defined(ZQ_TSAN_BUILD)
  // libgomp is not instrumented: the race detector sees the team's work but
  // not the barriers that order it.
  GTEST_SKIP() << "OpenMP synchronisation is invisible to ThreadSanitizer";
#endif
  const cv::Mat source = Vignetted({1280, 720}, 220, 90);
  cv::Mat serial = source.clone();
  {
    const zqtest::ScopedThreadLimit one(1);
    ImgProcess::AdjustImageBright(serial, 0);
  }
  const zqtest::ScopedThreadLimit four(4);
  cv::Mat parallel = source.clone();
  ImgProcess::AdjustImageBright(parallel, 0);
  EXPECT_TRUE(zqtest::SameBytes(parallel, serial));
}

// ---- FilterBrightSamples and FitBrightGain ---------------------------------------

std::vector<Sample> Profile(const std::vector<float>& values) {
  std::vector<Sample> p;
  for (size_t i = 0; i < values.size(); ++i) {
    p.push_back({static_cast<float>(16 * i * i), values[i], 0.0f});
  }
  return p;
}

TEST(FilterBrightSamplesTest, ValueTestsThenGainJumps) {
  // Target 100, low 0, high 100: the threshold starts at 50 and becomes half
  // of the last kept value. The first five kept samples keep whatever gain;
  // from the sixth on a gain more than 0.3 from the mean of the five before
  // is dropped.
  std::vector<Sample> p = Profile({100, 40, 80, 200, 100, 100, 100 / 1.31f, 100 / 1.29f});
  ImgProcess::FilterBrightSamples(p, 100, 0.0f, 100.0f);
  // 40 is below the threshold (50) and below 3/4 of high. Then kept: 100, 80,
  // 200, 100, 100 (gains 1, 1.25, 0.5, 1, 1): mean 0.95; 1.31 is 0.36 away,
  // 1.29 is 0.34 away: both dropped.
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(p[0].value, 100.0f);
  EXPECT_EQ(p[1].value, 80.0f);
  EXPECT_FLOAT_EQ(p[1].gain, 1.25f);
  EXPECT_EQ(p[2].value, 200.0f);
  EXPECT_FLOAT_EQ(p[2].gain, 0.5f);

  // Gains exactly around a mean of 1: 0.31 away dropped, 0.29 away kept.
  std::vector<Sample> q = Profile({100, 100, 100, 100, 100, 100 / 1.31f, 100 / 1.29f});
  ImgProcess::FilterBrightSamples(q, 100, 0.0f, 100.0f);
  ASSERT_GE(q.size(), 6u);
  EXPECT_FLOAT_EQ(q[5].gain, 1.29f);
  EXPECT_EQ(q[5].distance, 16.0f * 36);
}

TEST(FilterBrightSamplesTest, ExtendsToTheFormerReach) {
  // Ten samples at 16 i^2 (last 1296, step 129); the last four are too dark.
  std::vector<Sample> p = Profile({100, 100, 100, 100, 100, 100, 20, 20, 20, 20});
  ImgProcess::FilterBrightSamples(p, 50, 0.0f, 100.0f);
  std::vector<float> distances;
  for (const Sample& s : p) distances.push_back(s.distance);
  EXPECT_EQ(distances,
            (std::vector<float>{0, 16, 64, 144, 256, 400, 529, 658, 787, 916, 1045, 1174}));
  for (const Sample& s : p) {
    EXPECT_EQ(s.value, 100.0f);
    EXPECT_FLOAT_EQ(s.gain, 0.5f);
  }
}

TEST(FilterBrightSamplesTest, NoEndlessExtensionForCloseSamples) {
  // Distances below the sample count give a step of 0: no extension.
  std::vector<Sample> p = {{0, 100, 0}, {1, 100, 0}, {2, 20, 0}};
  ImgProcess::FilterBrightSamples(p, 100, 0.0f, 100.0f);
  EXPECT_EQ(p.size(), 2u);
  // Negative distances likewise.
  std::vector<Sample> n = {{-50, 100, 0}};
  ImgProcess::FilterBrightSamples(n, 100, 0.0f, 100.0f);
  EXPECT_EQ(n.size(), 1u);
  std::vector<Sample> empty;
  ImgProcess::FilterBrightSamples(empty, 100, 0.0f, 100.0f);
  EXPECT_TRUE(empty.empty());
}

TEST(FitBrightGainTest, QuadraticInTheSquaredDistance) {
  EXPECT_EQ(ImgProcess::FitBrightGain({{0, 1, 2}, {1, 1, 3}}), cv::Vec3f(0, 0, 1));
  std::vector<Sample> p;
  for (int d = 0; d < 10; ++d) {
    const float x = static_cast<float>(d);
    p.push_back({x, 100, 0.002f * x * x - 0.01f * x + 1.5f});
  }
  const cv::Vec3f g = ImgProcess::FitBrightGain(p);
  EXPECT_NEAR(g[0], 0.002f, 1e-4);
  EXPECT_NEAR(g[1], -0.01f, 1e-3);
  EXPECT_NEAR(g[2], 1.5f, 1e-3);
  // All samples at one distance: a singular system inverts to zeros.
  EXPECT_EQ(ImgProcess::FitBrightGain({{4, 1, 1}, {4, 1, 1}, {4, 1, 1}}), cv::Vec3f(0, 0, 0));
}

// ---- ScaleToMaxBright and MatchMeanBright ------------------------------------------

template <typename T>
cv::Mat Row(std::initializer_list<int> values) {
  cv::Mat m(1, static_cast<int>(values.size()), cv::DataType<T>::type);
  int i = 0;
  for (int v : values) m.at<T>(i++) = static_cast<T>(v);
  return m;
}

TEST(ScaleToMaxBrightTest, MaximumBecomes212) {
  cv::Mat first = Row<uint8_t>({0, 1, 53, 106});
  cv::Mat second = Row<uint16_t>({100, 500, 1060});
  EXPECT_EQ(ImgProcess::ScaleToMaxBright(first, second), 0);
  EXPECT_TRUE(zqtest::SameBytes(first, Row<uint8_t>({0, 2, 106, 212})));
  EXPECT_TRUE(zqtest::SameBytes(second, Row<uint16_t>({20, 100, 212})));
  // Rounded: 212 / 200 = 1.06.
  cv::Mat third = Row<uint8_t>({100, 200});
  cv::Mat black(2, 2, CV_8UC1, cv::Scalar(0));
  ImgProcess::ScaleToMaxBright(third, black);
  EXPECT_TRUE(zqtest::SameBytes(third, Row<uint8_t>({106, 212})));
  // A black image is left as it is.
  EXPECT_TRUE(zqtest::AllBytes(black, 0));
}

TEST(MatchMeanBrightTest, CodesAndScaling) {
  const cv::Mat reference(4, 4, CV_8UC1, cv::Scalar(100));
  struct Case {
    const char* name;
    cv::Mat reference;
    cv::Mat image;
    bool nullImage;
    int expected;
  };
  const Case cases[] = {
      {"null image", reference, cv::Mat(), true, 1},
      {"empty reference", cv::Mat(), cv::Mat(4, 4, CV_8UC1), false, 1},
      {"sizes differ", reference, cv::Mat(4, 5, CV_8UC1, cv::Scalar(1)), false, 2},
      {"three channels", cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC3), false, 3},
      {"16-bit image", reference, cv::Mat(4, 4, CV_16UC1, cv::Scalar(1)), false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image = c.image;
    EXPECT_EQ(ImgProcess::MatchMeanBright(c.reference, c.nullImage ? nullptr : &image), c.expected);
    EXPECT_EQ(ImgProcess::MatchHistBright(c.reference, c.nullImage ? nullptr : &image), c.expected);
  }
  cv::Mat image = Row<uint8_t>({20, 40, 60, 80});  // mean 50
  EXPECT_EQ(ImgProcess::MatchMeanBright(cv::Mat(1, 4, CV_8UC1, cv::Scalar(100)), &image), 0);
  EXPECT_TRUE(zqtest::SameBytes(image, Row<uint8_t>({40, 80, 120, 160})));
  // A black image is left as it is.
  cv::Mat black(2, 2, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(ImgProcess::MatchMeanBright(cv::Mat(2, 2, CV_8UC1, cv::Scalar(100)), &black), 0);
  EXPECT_TRUE(zqtest::AllBytes(black, 0));
}

// ---- Histograms ----------------------------------------------------------------------

TEST(CalcCumHistTest, CumulativeAndWeights) {
  cv::Mat cum;
  const cv::Mat noise = zqtest::RandomMat(30, 40, CV_8UC1, 8);
  EXPECT_EQ(ImgProcess::CalcCumHist(noise, &cum, true, nullptr), 0);
  ASSERT_EQ(cum.size(), cv::Size(256, 1));
  ASSERT_EQ(cum.type(), CV_32FC1);
  EXPECT_NEAR(cum.at<float>(255), 1.0f, 1e-5);
  EXPECT_EQ(ImgProcess::CalcCumHist(noise, &cum, false, nullptr), 0);
  EXPECT_EQ(cum.at<float>(255), 1200.0f);

  // 16-bit: 1024 bins, values from 1024 on not counted.
  cv::Mat wide(10, 10, CV_16UC1, cv::Scalar(1023));
  wide.rowRange(0, 3).setTo(2000);
  EXPECT_EQ(ImgProcess::CalcCumHist(wide, &cum, false, nullptr), 0);
  ASSERT_EQ(cum.cols, 1024);
  EXPECT_EQ(cum.at<float>(1023), 70.0f);
  EXPECT_EQ(cum.at<float>(1022), 0.0f);

  // Weights: a bin's pixel count over 15, 0 below 3, 1 from 15.
  cv::Mat levels(1, 100, CV_8UC1, cv::Scalar(250));
  levels.colRange(0, 2).setTo(1);    // 2 pixels
  levels.colRange(2, 7).setTo(2);    // 5
  levels.colRange(7, 17).setTo(3);   // 10
  levels.colRange(17, 37).setTo(4);  // 20
  cv::Mat weights;
  EXPECT_EQ(ImgProcess::CalcCumHist(levels, &cum, true, &weights), 0);
  ASSERT_EQ(weights.size(), cv::Size(256, 1));
  EXPECT_EQ(weights.at<float>(0), 0.0f);
  EXPECT_EQ(weights.at<float>(1), 0.0f);
  EXPECT_NEAR(weights.at<float>(2), 1.0f / 3.0f, 1e-5);
  EXPECT_NEAR(weights.at<float>(3), 2.0f / 3.0f, 1e-5);
  EXPECT_EQ(weights.at<float>(4), 1.0f);
  EXPECT_EQ(weights.at<float>(250), 1.0f);

  EXPECT_EQ(ImgProcess::CalcCumHist(cv::Mat(4, 4, CV_32FC1), &cum, true, nullptr), 2);
  EXPECT_EQ(ImgProcess::CalcCumHist(cv::Mat(4, 4, CV_8UC3), &cum, true, nullptr), 2);
  EXPECT_EQ(ImgProcess::CalcCumHist(noise, nullptr, true, nullptr), 1);
  EXPECT_EQ(ImgProcess::CalcCumHist(cv::Mat(), &cum, true, nullptr), 1);
}

TEST(CalcCumHistTest, MultiSumsImagesButWeighsByOne) {
  cv::Mat a(1, 100, CV_8UC1, cv::Scalar(200));
  a.colRange(0, 5).setTo(7);
  const cv::Mat images[] = {a, a.clone()};
  cv::Mat cum, weights;
  EXPECT_EQ(ImgProcess::CalcCumHistMulti(images, &cum, 2, true, &weights), 0);
  EXPECT_NEAR(cum.at<float>(255), 1.0f, 1e-6);
  EXPECT_NEAR(cum.at<float>(7), 0.05f, 1e-6);
  // 10 pixels of level 7 over both images, normalised by 200 pixels, but
  // weighed as if in one image of 100: 5 / 15.
  EXPECT_NEAR(weights.at<float>(7), 1.0f / 3.0f, 1e-5);
  EXPECT_EQ(ImgProcess::CalcCumHistMulti(images, &cum, 0, true, nullptr), 1);
  EXPECT_EQ(ImgProcess::CalcCumHistMulti(nullptr, &cum, 2, true, nullptr), 1);
}

TEST(HistMatchTest, TableMapsLevelsToTheReference) {
  // Reference levels 0..199 once each; the image is the reference plus 50.
  cv::Mat reference(1, 200, CV_8UC1);
  for (int i = 0; i < 200; ++i) reference.at<uint8_t>(i) = static_cast<uint8_t>(i);
  const cv::Mat image = reference + 50;
  cv::Mat table;
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(reference, image, &table, false, false, false), 0);
  ASSERT_EQ(table.size(), cv::Size(256, 1));
  ASSERT_EQ(table.type(), CV_16SC1);
  for (int k = 50; k < 250; ++k) ASSERT_EQ(table.at<int16_t>(k), k - 50) << k;
  // Offsets: the level's shift.
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(reference, image, &table, true, false, false), 0);
  EXPECT_EQ(table.at<int16_t>(120), -50);
  // Levels below the image's first have cumulative 0: the first reference
  // level (0) at cumulative 1 / 200 is the nearest.
  EXPECT_EQ(table.at<int16_t>(10), -10);

  cv::Mat matched = image.clone();
  EXPECT_EQ(ImgProcess::MatchHistBright(reference, &matched), 0);
  EXPECT_TRUE(zqtest::SameBytes(matched, reference));
}

TEST(HistMatchTest, ItselfIsTheIdentityOnItsLevels) {
  const cv::Mat image = zqtest::RandomMat(50, 60, CV_8UC1, 9);
  cv::Mat same = image.clone();
  EXPECT_EQ(ImgProcess::MatchHistBright(image, &same), 0);
  EXPECT_TRUE(zqtest::SameBytes(same, image));
  // A table of the right size and type is reused.
  cv::Mat table(1, 256, CV_16SC1, cv::Scalar(-1));
  const void* data = table.data;
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(image, image, &table, true, false, false), 0);
  EXPECT_EQ(table.data, data);
  cv::Mat wrong(1, 256, CV_32FC1);
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(image, image, &wrong, true, false, false), 0);
  EXPECT_EQ(wrong.type(), CV_16SC1);
}

TEST(HistMatchTest, WeightedAndSmoothedTables) {
  // Reference 0..199; the image has 20 pixels on each of levels 100..109 and
  // 2 pixels (weight 0) on level 30.
  cv::Mat reference(1, 200, CV_8UC1);
  for (int i = 0; i < 200; ++i) reference.at<uint8_t>(i) = static_cast<uint8_t>(i);
  cv::Mat image(1, 202, CV_8UC1);
  for (int i = 0; i < 200; ++i) image.at<uint8_t>(i) = static_cast<uint8_t>(100 + i / 20);
  image.at<uint8_t>(200) = 30;
  image.at<uint8_t>(201) = 30;
  cv::Mat plain, weighted, smooth;
  ASSERT_EQ(ImgProcess::CalcHistMatchLut(reference, image, &plain, false, false, false), 0);
  ASSERT_EQ(ImgProcess::CalcHistMatchLut(reference, image, &weighted, false, false, true), 0);
  ASSERT_EQ(ImgProcess::CalcHistMatchLut(reference, image, &smooth, false, true, false), 0);
  // Level 30 (2 pixels) stays itself when weighted; level 105 (20 pixels, weight
  // 1) keeps its match.
  EXPECT_NE(plain.at<int16_t>(30), 30);
  EXPECT_EQ(weighted.at<int16_t>(30), 30);
  EXPECT_EQ(weighted.at<int16_t>(105), plain.at<int16_t>(105));
  // Smoothing is a 40-level box filter of the plain table.
  cv::Mat expected;
  cv::blur(plain, expected, cv::Size(40, 1), cv::Point(-1, -1), cv::BORDER_DEFAULT);
  EXPECT_TRUE(zqtest::SameBytes(smooth, expected));
}

TEST(HistMatchTest, CodesAndSixteenBits) {
  const cv::Mat a = zqtest::RandomMat(8, 8, CV_8UC1, 1);
  cv::Mat table;
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(a, a, nullptr, false, false, false), 1);
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(cv::Mat(), a, &table, false, false, false), 1);
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(a, cv::Mat(8, 8, CV_16UC1), &table, false, false, false),
            2);
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(cv::Mat(8, 8, CV_32FC1), cv::Mat(8, 8, CV_32FC1), &table,
                                         false, false, false),
            3);
  const cv::Mat wide = zqtest::RandomMat(8, 8, CV_16UC1, 2, 0, 1024);
  EXPECT_EQ(ImgProcess::CalcHistMatchLut(wide, wide, &table, true, false, false), 0);
  EXPECT_EQ(table.size(), cv::Size(1024, 1));

  // The multi-image form over two copies equals the single-image form.
  const cv::Mat refs[] = {a, a};
  const cv::Mat b = zqtest::RandomMat(8, 8, CV_8UC1, 3);
  const cv::Mat imgs[] = {b, b};
  for (bool weighted : {false, true}) {
    SCOPED_TRACE(weighted);
    cv::Mat single, multi;
    ASSERT_EQ(ImgProcess::CalcHistMatchLut(a, b, &single, false, false, weighted), 0);
    ASSERT_EQ(ImgProcess::CalcHistMatchLutMulti(refs, imgs, &multi, 2, false, false, weighted), 0);
    EXPECT_TRUE(zqtest::SameBytes(single, multi));
  }
  cv::Mat multi;
  EXPECT_EQ(ImgProcess::CalcHistMatchLutMulti(refs, imgs, &multi, 0, false, false, false), 1);
  EXPECT_EQ(ImgProcess::CalcHistMatchLutMulti(nullptr, imgs, &multi, 2, false, false, false), 1);
}

}  // namespace
