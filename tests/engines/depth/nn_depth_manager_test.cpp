// zq::NNDepthManager: input checks, failures that leave the output alone, the
// green-plant test, and the shaping of the network output (erosion sizes,
// the subject mask decision, flattening, remap), with the segmentation
// library's maps set by its test hooks.
#include "engines/depth/nn_depth_manager.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/segment_standin.h"
#include "support/temp_dir.h"

namespace {

// Runs the manager against a segmentation library whose answers the tests choose, then compares
// the result with one worked out by plain OpenCV calls or with a second run that differs in one
// setting. The fixture writes a 160 x 120 model set and initialises the manager; a test then puts
// maps and a score in force and calls Run, in that order, because the library reports them during
// the run. The maps live in fixture members, since the hooks hold bare pointers to their data.
// Tests outside the fixture cover a manager before its first successful Init and the static green
// test, which needs no instance.
constexpr int kW = 160;
constexpr int kH = 120;

cv::Mat Grey(int w = kW, int h = kH) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 90, 90)); }
// BGR order: hue 60 on OpenCV's 0..179 scale with a saturation of 204, against a saturation of 0
// for the grey above.
cv::Mat Green(int w = kW, int h = kH) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 200, 40)); }

bool Same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws on mats that differ in either. Two
  // empty mats of one type count as equal without a call to norm.
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A manager initialised on a 160 x 120 model set; the library reports the
// maps and score a test sets.
class NNDepthManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zqtest::WriteSegmentModel(dir_.path(), zqtest::SegmentSpec(kW, kH)));
    init_.model_dir = dir_.path().c_str();
    // A level of -1 is outside the accepted range, so Init passes no OpenCL hints to the library
    // and still succeeds.
    init_.qcom_perf_level = -1;
    init_.qcom_priority_level = -1;
    ASSERT_EQ(manager_.Init(init_), 0);
  }

  // Puts two maps and a score in force for the next Run. The maps are cloned into members because
  // the hooks take raw float pointers, which must stay valid until the run has read them; a clone
  // is also continuous, whatever view the caller passed. An empty map becomes a null pointer. A
  // second call replaces both buffers, so Apply has to follow before the manager runs again.
  void Force(const cv::Mat& mask, const cv::Mat& hole, float score) {
    mask_ = mask.clone();
    hole_ = hole.clone();
    hooks_.hooks.mask_map = mask_.empty() ? nullptr : mask_.ptr<float>();
    hooks_.hooks.hole_map = hole_.empty() ? nullptr : hole_.ptr<float>();
    hooks_.hooks.override_scores = 1;
    hooks_.hooks.score = score;
    hooks_.Apply();
  }

  // A rectangle of 10 on 0, and a hole map of 1 over the same rectangle.
  void ForceRectangle(float score, const cv::Rect& r = cv::Rect(40, 30, 60, 50)) {
    cv::Mat mask(kH, kW, CV_32FC1, cv::Scalar(0));
    mask(r).setTo(10.0f);
    // Mask times hole is 10 inside the rectangle and 0 outside, which normalises to 255 and 0,
    // well to either side of the subject limit of 150.
    cv::Mat hole(kH, kW, CV_32FC1, cv::Scalar(0));
    hole(r).setTo(1.0f);
    Force(mask, hole, score);
  }

  // Builds a complete pair, so CheckInput passes for any non-empty left image: the right view is
  // grey and takes its size from the left one. The default empty table means that no remap is
  // done.
  int32_t Run(const cv::Mat& left, const NNDepthRuntimeParams& rt, NNDepthOutputImgs& out,
              const cv::Mat& table = cv::Mat()) {
    NNDepthInputImgs in;
    in.left_img = left;
    in.right_img = cv::Mat(left.rows, left.cols, CV_8UC1, cv::Scalar(90));
    in.remap_table = table;
    return manager_.Run(in, rt, out);
  }

  zqtest::TempDir dir_;
  zqtest::ScopedSegmentHooks hooks_;
  NNDepthInitParams init_;
  // Declared after the hooks, so it is built after them and destroyed before them; the hook scope
  // surrounds the manager's whole life.
  zq::NNDepthManager manager_;
  cv::Mat mask_;
  cv::Mat hole_;
};

// The left view is needed for each count tried, and the right one unless the count is exactly 1.
// The count itself is not judged here: 0 with both views answers 0, and it is the binding that
// refuses such a count later.
TEST_F(NNDepthManagerTest, CheckInputNeedsTheRightViewUnlessThereIsOneImage) {
  struct Case {
    int count;
    bool left, right;
    int32_t want;
  };
  const Case cases[] = {{1, true, false, 0},    {1, false, true, 1001}, {2, true, true, 0},
                        {2, true, false, 1001}, {2, false, true, 1001}, {3, true, false, 1001},
                        {0, true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << c.left << c.right);
    NNDepthInputImgs in;
    if (c.left) in.left_img = Grey();
    if (c.right) in.right_img = Grey();
    NNDepthRuntimeParams rt;
    rt.input_num = c.count;
    EXPECT_EQ(manager_.CheckInput(in, rt), c.want);
  }
}

TEST_F(NNDepthManagerTest, EmptyInputIsRefusedBeforeTheBinding) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  NNDepthInputImgs in;
  in.left_img = Grey();
  // A table is supplied although the run must stop early, so a remap that ran before the input
  // check would show as a changed depth buffer.
  in.remap_table = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(0, 0));
  NNDepthOutputImgs out;
  out.depth_img = cv::Mat(2, 2, CV_8UC1, cv::Scalar(4));
  const uchar* before = out.depth_img.data;
  // Default parameters ask for the right view too, so the left one alone gives 1001.
  EXPECT_EQ(manager_.Run(in, NNDepthRuntimeParams{}, out), 1001);
  EXPECT_NE(logs.Find("ERROR: input empty!", 6), nullptr);
  EXPECT_EQ(hooks_.Record().run_calls, 0);
  EXPECT_EQ(out.depth_img.data, before);
}

// A failed run must not replace, release or clear a field of the caller's record. The last two
// cases are runs that the binding itself answers with 0, leaving the mask slot untouched; the
// manager turns the lack of a mask map into 2005.
TEST_F(NNDepthManagerTest, BindingFailuresLeaveTheOutputAsItWas) {
  struct Case {
    const char* name;
    void (*hooks)(ZyrSegmentStandinHooks&);
    int32_t want;
  };
  const Case cases[] = {
      {"library run fails", [](ZyrSegmentStandinHooks& h) { h.run_result = 3; }, 2005},
      {"no mask map flagged",
       [](ZyrSegmentStandinHooks& h) {
         h.override_flags = 1;
         h.flags[kZyrSegmentFlagHole] = 1;
       },
       2005},
      {"a mask map without data", [](ZyrSegmentStandinHooks& h) { h.null_mask_data = 1; }, 2005},
  };
  zqtest::LogLevelScope level(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case sets only the hooks it needs, so without this the run_result of 3 from the first case
    // would decide the later ones as well.
    hooks_.Clear();
    c.hooks(hooks_.hooks);
    hooks_.Apply();
    zqtest::ScopedLogCapture logs;
    NNDepthOutputImgs out;
    out.raw_output = cv::Mat(2, 2, CV_32FC1, cv::Scalar(1));
    out.depth_img = cv::Mat(2, 2, CV_8UC1, cv::Scalar(2));
    out.mask_img = cv::Mat(2, 2, CV_8UC1, cv::Scalar(3));
    out.mask_valid = true;
    // Copying the record copies Mat headers, not pixels. The shared reference keeps the old
    // buffers allocated, so an equal data pointer below really means the same buffer and not a new
    // one at a reused address.
    const NNDepthOutputImgs before = out;
    EXPECT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out), c.want);
    EXPECT_NE(logs.Find("error: - RTDepth code=" + std::to_string(c.want) + ".", 6), nullptr);
    EXPECT_EQ(out.raw_output.data, before.raw_output.data);
    EXPECT_EQ(out.depth_img.data, before.depth_img.data);
    EXPECT_EQ(out.mask_img.data, before.mask_img.data);
    EXPECT_TRUE(out.mask_valid);
  }
}

TEST(NNDepthManager, RunBeforeInitAnswers2004AndTheModelIsUnknown) {
  zqtest::ScopedSegmentHooks hooks;
  zq::NNDepthManager manager;
  // Starts at 0 so that the -1 values can only have been written by GetModelInfo, which answers 0
  // even when no model is known.
  NNModelInfo info{0, 0, 0, 0};
  EXPECT_EQ(manager.GetModelInfo(&info), 0);
  EXPECT_EQ(info.input_width, -1);
  EXPECT_EQ(info.input_height, -1);
  EXPECT_EQ(info.left_channels, -1);
  EXPECT_EQ(info.right_channels, -1);
  NNDepthInputImgs in;
  in.left_img = Grey();
  in.right_img = Grey();
  NNDepthOutputImgs out;
  // Both views are present, so the input check passes and 2004 comes from the missing Init.
  EXPECT_EQ(manager.Run(in, NNDepthRuntimeParams{}, out), 2004);
  EXPECT_TRUE(out.depth_img.empty());
  EXPECT_EQ(hooks.Record().run_calls, 0);
}

// A failed Init keeps the previous description: first the unknown -1 values after 2002, later the
// 200 x 150 set after 2009.
TEST(NNDepthManager, OnlyASuccessfulInitChangesTheModelDescription) {
  zqtest::ScopedSegmentHooks hooks;
  zqtest::TempDir empty;
  zqtest::TempDir model;
  ASSERT_TRUE(zqtest::WriteSegmentModel(model.path(), zqtest::SegmentSpec(200, 150, 1, 3)));
  zq::NNDepthManager manager;
  NNDepthInitParams init;
  init.model_dir = empty.path().c_str();
  NNModelInfo info;
  EXPECT_EQ(manager.Init(init), 2002);
  manager.GetModelInfo(&info);
  EXPECT_EQ(info.input_width, -1);
  init.model_dir = model.path().c_str();
  EXPECT_EQ(manager.Init(init), 0);
  manager.GetModelInfo(&info);
  EXPECT_EQ(info.input_width, 200);
  EXPECT_EQ(info.input_height, 150);
  EXPECT_EQ(info.left_channels, 1);
  EXPECT_EQ(info.right_channels, 3);
  // Two left channels are refused with 2009. The right count stays at 3 as in the model set, so
  // the left count is the one that would betray a description overwritten too early.
  hooks.hooks.override_model_channels = 1;
  hooks.hooks.left_channels = 2;
  hooks.hooks.right_channels = 3;
  hooks.Apply();
  EXPECT_EQ(manager.Init(init), 2009);
  manager.GetModelInfo(&info);
  EXPECT_EQ(info.left_channels, 1);
}

TEST(NNDepthManager, GreenPlantSceneNeedsMoreThanTheShareOfGreen) {
  // 80 x 32: the band is rows 8..23, shrunk to 10 x 2 samples taken from
  // every eighth column; green columns 0..31 give 8 of 20 samples (0.4).
  auto columns = [](int greenColumns) {
    cv::Mat m = Grey(80, 32);
    m(cv::Rect(0, 0, greenColumns, 32)).setTo(cv::Scalar(40, 200, 40));
    return m;
  };
  struct Case {
    const char* name;
    cv::Mat image;
    bool green;
  };
  // Hue alone does not decide: pale green has hue 60 too, but a saturation of only 38. At 8 x 16
  // the shrunk band still holds one sample, while 7 columns divided by 8 leave none. Formats other
  // than three 8-bit channels answer false and do not throw.
  const Case cases[] = {
      {"green", Green(), true},
      {"grey", Grey(), false},
      {"blue (hue 120 is inside the range)", cv::Mat(kH, kW, CV_8UC3, cv::Scalar(200, 40, 40)),
       true},
      {"red", cv::Mat(kH, kW, CV_8UC3, cv::Scalar(40, 40, 200)), false},
      {"pale green", cv::Mat(kH, kW, CV_8UC3, cv::Scalar(170, 200, 170)), false},
      {"a share of exactly 0.4", columns(32), false},
      {"a share of 0.5", columns(40), true},
      {"only the band green",
       [] {
         cv::Mat m = Grey(80, 32);
         m(cv::Rect(0, 8, 80, 16)).setTo(cv::Scalar(40, 200, 40));
         return m;
       }(),
       true},
      {"green outside the band",
       [] {
         // This image and the one before it each have half of their rows green, a share of 0.5
         // over the whole picture. Only the place of the green differs, so the opposite answers
         // show that nothing outside rows 8..23 counts.
         cv::Mat m = Green(80, 32);
         m(cv::Rect(0, 8, 80, 16)).setTo(cv::Scalar(90, 90, 90));
         return m;
       }(),
       false},
      {"the smallest size", Green(8, 16), true},
      {"seven columns", Green(7, 16), false},
      {"fifteen rows", Green(8, 15), false},
      {"one channel", cv::Mat(kH, kW, CV_8UC1, cv::Scalar(150)), false},
      {"four channels", cv::Mat(kH, kW, CV_8UC4, cv::Scalar(40, 200, 40, 255)), false},
      {"16-bit samples", cv::Mat(kH, kW, CV_16UC3, cv::Scalar(40, 200, 40)), false},
      {"empty", cv::Mat(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zq::NNDepthManager::DetectGreenPlantScene(c.image, 0.4f), c.green);
  }
}

TEST_F(NNDepthManagerTest, ErosionSideFollowsTheSizeAndTheScene) {
  // A score under the threshold: no subject mask, so the depth map is the
  // eroded shaped map alone.
  ForceRectangle(0.1f);
  NNDepthOutputImgs plain;
  NNDepthRuntimeParams rt;
  rt.depth_erode_filter = 0;
  ASSERT_EQ(Run(Grey(), rt, plain), 0);
  NNDepthOutputImgs plainGreen;
  ASSERT_EQ(Run(Green(), rt, plainGreen), 0);
  // With forced maps the colour of the left view does not reach the depth map, so a later
  // difference between green and grey runs can come only from the erosion.
  ASSERT_TRUE(Same(plain.depth_img, plainGreen.depth_img));
  struct Case {
    int size;
    bool green;
    int side;  // 0: no erosion
  };
  // Sizes up to 1 switch erosion off, also for a green scene. Larger sizes are made odd and a
  // green scene adds 2: size 2 gives 3, or 5 when green, and size 5 gives 5 or 7.
  const Case cases[] = {{0, false, 0},  {1, false, 0}, {0, true, 0},  {1, true, 0},
                        {-4, false, 0}, {2, false, 3}, {3, false, 3}, {5, false, 5},
                        {2, true, 5},   {5, true, 7},  {8, false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.green ? " green" : ""));
    rt.depth_erode_filter = c.size;
    NNDepthOutputImgs out;
    ASSERT_EQ(Run(c.green ? Green() : Grey(), rt, out), 0);
    // A clone, because erode writes into it and the plain map is needed unchanged for the next
    // case.
    cv::Mat want = plain.depth_img.clone();
    if (c.side > 0) {
      cv::erode(plain.depth_img, want,
                cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(c.side, c.side)));
    }
    EXPECT_TRUE(Same(out.depth_img, want));
    EXPECT_FALSE(out.mask_valid);
  }
}

TEST_F(NNDepthManagerTest, HugeErosionSizesErodeToTheMinimumWithoutAHugeKernel) {
  cv::Mat mask(kH, kW, CV_32FC1);
  cv::randu(mask, 1.0f, 30.0f);
  Force(mask, cv::Mat(), 0.1f);
  NNDepthRuntimeParams rt;
  NNDepthOutputImgs plain;
  ASSERT_EQ(Run(Grey(), rt, plain), 0);
  double lowest = 0.0, highest = 0.0;
  cv::minMaxLoc(plain.depth_img, &lowest, &highest);
  // On a flat map the check for the minimum would pass without any erosion.
  ASSERT_LT(lowest, highest);
  // A side of 561 has a radius of 280, more than the 199 or so between opposite corners of the
  // map, so each pixel already sees the whole map and a larger kernel could change nothing. The
  // two largest sizes would need a kernel of over 10^18 elements if taken literally.
  for (int size : {2000000001, 1 << 30, 560, 561}) {
    SCOPED_TRACE(size);
    rt.depth_erode_filter = size;
    NNDepthOutputImgs out;
    ASSERT_EQ(Run(Grey(), rt, out), 0);
    EXPECT_EQ(cv::countNonZero(out.depth_img != lowest), 0);
  }
}

TEST_F(NNDepthManagerTest, SubjectMaskIsAttemptedByTheScore) {
  struct Case {
    float score;
    bool attempted;
  };
  // 0.6 is enough and 0.45 is not. A score of -1 still leads to an attempt, while NaN does not, as
  // it fails every ordered comparison.
  const Case cases[] = {{0.6f, true},  {0.45f, false},         {0.3f, false}, {0.0f, false},
                        {-1.0f, true}, {std::nanf(""), false}, {1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    ForceRectangle(c.score);
    NNDepthOutputImgs out;
    // A successful run without a subject mask empties this old image, unlike a failed run, which
    // leaves it in place.
    out.mask_img = cv::Mat(2, 2, CV_8UC1, cv::Scalar(1));
    ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out), 0);
    EXPECT_EQ(out.mask_valid, c.attempted);
    EXPECT_EQ(out.mask_img.empty(), !c.attempted);
    if (c.attempted) {
      EXPECT_EQ(out.mask_img.size(), cv::Size(kW, kH));
      EXPECT_EQ(out.mask_img.type(), CV_8UC1);
    }
  }
  // Without a hole map there is no mask either.
  cv::Mat mask(kH, kW, CV_32FC1, cv::Scalar(1));
  mask(cv::Rect(40, 30, 60, 50)).setTo(5.0f);
  Force(mask, cv::Mat(), 0.9f);
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out), 0);
  EXPECT_FALSE(out.mask_valid);
  EXPECT_TRUE(out.mask_img.empty());
}

TEST_F(NNDepthManagerTest, SubjectIsSetToItsMeanDepthPlus24) {
  // A ramp inside the subject so that its mean is not a whole number.
  cv::Mat mask(kH, kW, CV_32FC1, cv::Scalar(2));
  const cv::Rect subject(40, 30, 60, 50);
  for (int y = subject.y; y < subject.br().y; ++y) {
    for (int x = subject.x; x < subject.br().x; ++x) mask.at<float>(y, x) = 6.0f + 0.05f * x;
  }
  // The background is 0.01 and not 0, so the product there is 0.02. The subject's products run
  // from 8 to 10.95, and the lowest normalises to about 186, so the region above 150 covers the
  // whole ramp.
  cv::Mat hole(kH, kW, CV_32FC1, cv::Scalar(0.01));
  hole(subject).setTo(1.0f);
  Force(mask, hole, 0.1f);
  // The same maps with a low score give the depth map before flattening, from which the mean has
  // to be taken.
  NNDepthOutputImgs flat;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, flat), 0);
  Force(mask, hole, 0.9f);
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out), 0);
  ASSERT_TRUE(out.mask_valid);
  const cv::Mat region = out.mask_img > 150;
  ASSERT_GT(cv::countNonZero(region), 0);
  // The mean is cut to a whole number before 24 is added; rounding it could give a value one
  // higher.
  const int value = static_cast<int>(cv::mean(flat.depth_img, region)[0]) + 24;
  cv::Mat want = flat.depth_img.clone();
  want.setTo(cv::saturate_cast<uchar>(value), region);
  EXPECT_TRUE(Same(out.depth_img, want));
  // The region is the subject's: the mask is the normalised raw x hole map.
  cv::Mat product;
  cv::multiply(out.raw_output, cv::Mat(hole), product);
  cv::Mat wantMask;
  cv::normalize(product, wantMask, 0, 255, cv::NORM_MINMAX, CV_8U);
  EXPECT_TRUE(Same(out.mask_img, wantMask));
}

TEST_F(NNDepthManagerTest, SubjectWithMeanDepth240SaturatesAt255) {
  // Depth 240 around the subject too, so the median leaves its edges alone;
  // a block at 255 and one at 0 pin the normalisation.
  cv::Mat mask(kH, kW, CV_32FC1, cv::Scalar(240));
  mask(cv::Rect(0, 0, 12, 12)).setTo(255.0f);
  mask(cv::Rect(140, 100, 12, 12)).setTo(0.0f);
  const cv::Rect subject(40, 30, 60, 50);
  cv::Mat hole(kH, kW, CV_32FC1, cv::Scalar(0));
  hole(subject).setTo(1.0f);
  Force(mask, hole, 0.9f);
  NNDepthRuntimeParams rt;
  // With a ratio of 1 the shaping is linear, so 240 in a map spanning 0 to 255 stays 240. The
  // subject then becomes 240 + 24 = 264, held at 255 where a plain cast to uchar would wrap to 8.
  rt.pow_ratio_ = 1.0f;
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), rt, out), 0);
  ASSERT_TRUE(out.mask_valid);
  EXPECT_EQ(cv::countNonZero(out.mask_img > 150), subject.area());
  EXPECT_EQ(cv::countNonZero(out.depth_img(subject) != 255), 0);
  // Column 120 lies right of the subject, which ends at 99, so flattening must not touch it.
  EXPECT_EQ(out.depth_img.at<uchar>(60, 120), 240);
}

TEST_F(NNDepthManagerTest, EvenMaskMapGivesAValidEmptyMask) {
  // raw x hole is exactly 1 everywhere: normalised to 0, nothing above 150.
  cv::Mat mask(kH, kW, CV_32FC1, cv::Scalar(2));
  mask(cv::Rect(20, 20, 50, 40)).setTo(4.0f);
  mask(cv::Rect(90, 50, 40, 40)).setTo(8.0f);
  cv::Mat hole;
  // The mask values 2, 4 and 8 have exact float reciprocals, so each product is exactly 1. With
  // equal minimum and maximum, cv::normalize uses a scale of 0.
  cv::divide(1.0, mask, hole);
  Force(mask, hole, 0.9f);
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out), 0);
  Force(mask, hole, 0.1f);
  NNDepthOutputImgs noMask;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, noMask), 0);
  // Valid means that the mask was worked out, not that it holds a subject. With no pixel above 150
  // the depth map equals the one made without a mask.
  EXPECT_TRUE(out.mask_valid);
  ASSERT_EQ(out.mask_img.size(), cv::Size(kW, kH));
  EXPECT_LE(cv::norm(out.mask_img, cv::NORM_INF), 150.0);
  EXPECT_TRUE(Same(out.depth_img, noMask.depth_img));
}

TEST_F(NNDepthManagerTest, RemapTableGivesTheDepthItsSizeAlone) {
  ForceRectangle(0.9f);
  NNDepthOutputImgs plain;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, plain), 0);
  // A table of 200 x 150 that samples the depth map at 0.8 of each position.
  cv::Mat table(150, 200, CV_32FC2);
  for (int y = 0; y < 150; ++y) {
    // The last column samples at 159.2 and the last row at 119.2, past the final pixel at 159 or
    // 119, so the zero border is blended in there and the border mode matters to the comparison.
    for (int x = 0; x < 200; ++x) table.at<cv::Vec2f>(y, x) = cv::Vec2f(0.8f * x, 0.8f * y);
  }
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), NNDepthRuntimeParams{}, out, table), 0);
  cv::Mat want;
  cv::remap(plain.depth_img, want, table, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar(0));
  // The expected map starts from a depth map already flattened, so the remap has to be the last
  // step; the raw map and the mask keep the left image's size.
  EXPECT_TRUE(Same(out.depth_img, want));
  EXPECT_EQ(out.raw_output.size(), cv::Size(kW, kH));
  EXPECT_EQ(out.raw_output.type(), CV_32FC1);
  EXPECT_EQ(out.mask_img.size(), cv::Size(kW, kH));
  EXPECT_TRUE(Same(out.mask_img, plain.mask_img));
}

TEST_F(NNDepthManagerTest, LeftImageSizeIsTheOutputSize) {
  // A left view of twice the model size: the maps come back at its size,
  // the mask values scaled by the height ratio.
  ForceRectangle(0.9f);
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(2 * kW, 2 * kH), NNDepthRuntimeParams{}, out), 0);
  EXPECT_EQ(out.depth_img.size(), cv::Size(2 * kW, 2 * kH));
  EXPECT_EQ(out.depth_img.type(), CV_8UC1);
  EXPECT_EQ(out.mask_img.size(), cv::Size(2 * kW, 2 * kH));
  double hi = 0.0;
  cv::minMaxLoc(out.raw_output, nullptr, &hi);
  // The raw map's peak of 10 is multiplied by 240 / 120 = 2.
  EXPECT_FLOAT_EQ(static_cast<float>(hi), 20.0f);
}

TEST_F(NNDepthManagerTest, DumpsNameTheStagesAfterTheFrame) {
  zqtest::TempDir dumps;
  ASSERT_TRUE(std::filesystem::create_directory(dumps.path() + "/zqDump"));
  zqtest::ScopedProperty path("debug.zq.dump.path", dumps.path());
  zqtest::ScopedProperty dump("debug.zq.dump", std::to_string(zq::kDumpDepthEngine));
  zqtest::ScopedProperty security("debug.zq.dump.security", "off");
  zq::DisableDebugCache();
  ForceRectangle(0.9f);
  NNDepthRuntimeParams rt;
  rt.frame_num = 7;
  // Size 3 brings in the erosion and the score of 0.9 the subject mask, so the stages for both
  // have something to dump.
  rt.depth_erode_filter = 3;
  NNDepthOutputImgs out;
  ASSERT_EQ(Run(Grey(), rt, out), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dumps.path() + "/zqDump")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names.size(), 5u);
  for (const char* stage :
       {"nndepth_input", "nndepth_org", "nndepth_erode", "nndepth_mask", "nndepth_res"}) {
    SCOPED_TRACE(stage);
    // The frame number 7 is padded to four digits. The names hold further text, hence the
    // substring search; the count of 5 above rules out extra files.
    const std::string part = std::string("0007_depth_") + stage;
    bool found = false;
    for (const std::string& n : names) found = found || n.find(part) != std::string::npos;
    EXPECT_TRUE(found);
  }
}

}  // namespace
