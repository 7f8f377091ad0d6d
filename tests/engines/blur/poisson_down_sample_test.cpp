// zq::PoissonDownSample: the blur size table, the input checks, and frames
// through the OpenGL ES 3 filter on the real driver (Mesa's llvmpipe here):
// the luma as the filter blurs it, the chroma copied, a region that is not
// the whole luma copied with an error, a new size setting the filter up
// again, a failing filter leaving the sharp luma with an error, and frames
// from threads taking turns.
#include "engines/blur/poisson_down_sample.h"

#include <gtest/gtest.h>

#include <thread>

#include <opencv2/core.hpp>

#include "engines/blur/blur_codes.h"
#include "engines/blur/blur_test_support.h"
#include "engines/blur/fnumber_step.h"
#include "engines/blur/gles/gles_context.h"
#include "support/dof_filter_reference.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {
namespace {

namespace bt = zqtest::blurtest;

// Agreement of the GL luma with the CPU form of the shaders (see
// tests/engines/blur/gles/possion_dof_filter_test.cpp).
constexpr int kMaxLevelDiff = 4;

bool EglAvailable() {
  static const bool available = OpenEglDisplay() != EGL_NO_DISPLAY;
  return available;
}

struct Records {
  Records(cv::Size luma, int ratio, float fNumber = 2.0f, uint64_t seed = 5) {
    in.src_img = bt::Frame420(bt::TexturedLuma(luma, seed), seed + 1);
    in.coc_img = bt::RangeCoc(cv::Size(luma.width / ratio, luma.height / ratio));
    rt.f_number = fNumber;
    rt.yuv_format = 1;
    rt.valid_roi_y = cv::Rect(0, 0, luma.width, luma.height);
    out.dst_img = cv::Mat::zeros(in.src_img.size(), CV_8UC1);
  }
  cv::Mat Luma(const cv::Mat& frame) const { return frame.rowRange(0, rt.valid_roi_y.height); }
  cv::Mat Chroma(const cv::Mat& frame) const {
    return frame.rowRange(rt.valid_roi_y.height, frame.rows);
  }
  KRTBokehInputImgs in;
  KRTBokehRuntimeParams rt;
  KRTBokehOutputImgs out;
};

KRTBokehInitParams InitParams(int level, int ratio, bool blurUV = false) {
  KRTBokehInitParams init;
  init.blur_level = level;
  init.downsample_ratio = ratio;
  init.b_blur_uv = blurUV;
  return init;
}

TEST(PoissonDownSampleTable, BlurSizeByLevelAndFNumber) {
  struct Case {
    int level;
    float f;
    int size;
  } cases[] = {{1, 2.0f, 8}, {0, 16.0f, 1}, {1, 16.0f, 1}, {2, 16.0f, 1}, {2, 1.39f, 11},
               {0, 1.0f, 9}, {2, 1.4f, 10}, {1, 4.0f, 6},  {0, 14.7f, 2}, {2, 5.6f, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " f/" << c.f);
    EXPECT_EQ(PoissonDownSample::YBlurSize(c.level, c.f), c.size);
  }
  // The f-number steps of both blur size tables.
  const struct {
    float f;
    int step;
  } steps[] = {{1.0f, 0}, {1.39f, 0}, {1.4f, 1},  {2.0f, 2},  {2.8f, 3}, {4.0f, 4},
               {5.6f, 5}, {8.0f, 6},  {11.0f, 7}, {14.7f, 7}, {16.0f, 8}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.f);
    EXPECT_EQ(blur::FNumberStep(s.f), s.step);
  }
}

TEST(PoissonDownSampleParams, LevelIsFoldedIntoTheTable) {
  zqtest::LogLevelScope level(3);
  const struct {
    int configured, stored;
  } cases[] = {{0, 0}, {2, 2}, {4, 1}, {-1, 2}, {-3, 0}, {-7, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    PoissonDownSample blur;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(blur.setRefocusParams(InitParams(c.configured, 4, true)), 0);
    EXPECT_EQ(blur.blurLevel(), c.stored);
    EXPECT_EQ(blur.downsampleRatio(), 4);
    EXPECT_TRUE(blur.blurUV());
    EXPECT_NE(
        logs.Find("blur_level(" + std::to_string(c.stored) + "),b_blur_uv(1), downsample_ratio_(4)",
                  3),
        nullptr);
    // Every level has a row: the blur size is that row's.
    EXPECT_EQ(PoissonDownSample::YBlurSize(c.configured, 1.0f), 9 + c.stored);
  }
}

TEST(PoissonDownSampleCheck, CodesInOrder) {
  PoissonDownSample blur;
  Records r(cv::Size(64, 48), 2);
  const cv::Mat& f = r.in.src_img;
  const cv::Mat& c = r.in.coc_img;
  const cv::Mat& o = r.out.dst_img;
  const cv::Rect roi = r.rt.valid_roi_y;
  struct Case {
    const char* name;
    cv::Mat frame, coc, out;
    cv::Rect roi;
    int layout;
    float f;
    int code;
  } cases[] = {
      {"ok", f, c, o, roi, 1, 2.0f, 0},
      {"f/1 passes", f, c, o, roi, 1, 1.0f, 0},
      {"f/16 passes", f, c, o, roi, 1, 16.0f, 0},
      {"a CoC map of any size passes", f, cv::Mat(5, 7, CV_8UC1), o, roi, 1, 2.0f, 0},
      {"empty frame", cv::Mat(), c, o, roi, 99, 0.0f, blur::kFrameEmpty},
      {"empty coc", f, cv::Mat(), o, roi, 99, 0.0f, blur::kCocEmpty},
      {"empty output", f, c, cv::Mat(), roi, 99, 0.0f, blur::kOutputEmpty},
      {"output of another size", f, c, cv::Mat(71, 64, CV_8UC1), roi, 1, 2.0f, blur::kOutputEmpty},
      {"region beyond the luma", f, c, o, cv::Rect(1, 0, 64, 48), 99, 0.0f, blur::kRoiOutside},
      {"negative region origin", f, c, o, cv::Rect(-2, 0, 40, 48), 1, 2.0f, blur::kRoiOutside},
      {"empty region", f, c, o, cv::Rect(0, 0, 0, 48), 1, 2.0f, blur::kRoiOutside},
      {"f/0.99", f, c, o, roi, 99, 0.99f, blur::kBadFNumber},
      {"f/16.0001", f, c, o, roi, 1, 16.0001f, blur::kBadFNumber},
      {"layout 99 last", f, c, o, roi, 99, 2.0f, blur::kBadLayout},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(blur.CheckInput(k.frame, k.coc, k.out, k.roi, k.layout, k.f), k.code);
  }
}

class PoissonDownSampleGl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EglAvailable()) GTEST_SKIP() << "no EGL display";
  }
};

// The output luma is the filter's blur of the frame (first frame: radius
// scale 1 / (2 x 0.6), maximum radius = the blur size 8 of level 1 at f/2),
// the chroma rows are the input's, whatever b_blur_uv says.
TEST_F(PoissonDownSampleGl, LumaThroughTheFilterChromaCopied) {
  for (bool blurUV : {false, true}) {
    SCOPED_TRACE(blurUV);
    PoissonDownSample blur;
    blur.setRefocusParams(InitParams(1, 2, blurUV));
    Records r(cv::Size(96, 72), 2);
    ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
    EXPECT_TRUE(blur.glInitialised());
    EXPECT_EQ(blur.yblurSize(), 8);
    EXPECT_FLOAT_EQ(blur.filter().maxCocRadius(), 8.0f);
    EXPECT_FLOAT_EQ(blur.filter().radiusScale(), static_cast<float>(1.0 / 1.2));

    const cv::Mat luma = r.Luma(r.in.src_img);
    const cv::Mat expected =
        zqtest::DofFilterReference(luma, r.in.coc_img, static_cast<float>(1.0 / 1.2), 8.0f);
    EXPECT_LE(cv::norm(r.Luma(r.out.dst_img), expected, cv::NORM_INF), kMaxLevelDiff);
    EXPECT_GT(cv::norm(r.Luma(r.out.dst_img), luma, cv::NORM_L1) / luma.total(), 2.0);
    EXPECT_EQ(cv::norm(r.Chroma(r.out.dst_img), r.Chroma(r.in.src_img), cv::NORM_INF), 0.0);
  }
}

// The first frame fixes the maximum radius; a later f-number does not
// reach the filter.
TEST_F(PoissonDownSampleGl, FirstFrameFixesTheMaximumRadius) {
  PoissonDownSample blur;
  blur.setRefocusParams(InitParams(1, 2));
  Records r(cv::Size(64, 48), 2, 2.0f);
  ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
  r.rt.f_number = 1.0f;
  ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
  EXPECT_EQ(blur.yblurSize(), 10);
  EXPECT_FLOAT_EQ(blur.filter().maxCocRadius(), 8.0f);
}

// A region that is not the whole luma plane: the input frame goes out, with
// an error (a blank output published as a blurred frame before).
TEST_F(PoissonDownSampleGl, RegionNotTheWholeLumaCopiesTheInputWithAnError) {
  zqtest::LogLevelScope level(3);
  PoissonDownSample blur;
  blur.setRefocusParams(InitParams(1, 2));
  Records r(cv::Size(64, 48), 2);
  for (const cv::Rect roi :
       {cv::Rect(0, 0, 62, 48), cv::Rect(0, 0, 64, 40), cv::Rect(2, 0, 62, 48)}) {
    SCOPED_TRACE(roi);
    r.rt.valid_roi_y = roi;
    r.out.dst_img.setTo(0);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(blur.Run(r.in, r.rt, r.out), blur::kRoiOutside);
    EXPECT_NE(logs.Find("image shape is error. (64, 48),(" + std::to_string(roi.width) + ", " +
                            std::to_string(roi.height) + ")",
                        6),
              nullptr);
    EXPECT_EQ(cv::norm(r.out.dst_img, r.in.src_img, cv::NORM_INF), 0.0);
  }
  EXPECT_FALSE(blur.glInitialised());
}

// A frame of another CoC size, or of another luma size, sets the filter up
// again (the sharp luma for ever before) and is blurred.
TEST_F(PoissonDownSampleGl, NewSizeSetsTheFilterUpAgain) {
  PoissonDownSample blur;
  blur.setRefocusParams(InitParams(1, 2));
  Records first(cv::Size(64, 48), 2, 2.0f, 3);
  ASSERT_EQ(blur.Run(first.in, first.rt, first.out), 0);
  const struct {
    const char* name;
    cv::Size luma;
    int ratio;
  } cases[] = {{"another CoC size", cv::Size(64, 48), 4},
               {"another luma size", cv::Size(80, 60), 4},
               {"back to the first", cv::Size(64, 48), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records r(c.luma, c.ratio, 4.0f, 9);
    ASSERT_EQ(blur.Run(r.in, r.rt, r.out), 0);
    EXPECT_EQ(blur.filter().sourceSize(), c.luma);
    EXPECT_EQ(blur.filter().smallSize(), r.in.coc_img.size());
    // The maximum radius of the new set-up is this frame's blur size (f/4).
    EXPECT_FLOAT_EQ(blur.filter().maxCocRadius(), 6.0f);
    const cv::Mat luma = r.Luma(r.in.src_img);
    const cv::Mat expected =
        zqtest::DofFilterReference(luma, r.in.coc_img, static_cast<float>(1.0 / 1.2), 6.0f);
    EXPECT_LE(cv::norm(r.Luma(r.out.dst_img), expected, cv::NORM_INF), kMaxLevelDiff);
  }
}

// A filter that cannot be set up (a luma wider than any texture): the sharp
// luma and the chroma go out, with an error, and the next frame of that size
// does not try again.
TEST_F(PoissonDownSampleGl, FailingFilterLeavesTheSharpLumaWithAnError) {
  zqtest::LogLevelScope level(3);
  PoissonDownSample blur;
  blur.setRefocusParams(InitParams(1, 2));
  Records r(cv::Size(40000, 2), 2);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    r.out.dst_img.setTo(0);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(blur.Run(r.in, r.rt, r.out), blur::kLumaBlurFailed);
    EXPECT_NE(logs.Find("blur Y error, return src", 6), nullptr);
    EXPECT_EQ(logs.Find("gl init failed") != nullptr, frame == 0);
    EXPECT_EQ(cv::norm(r.out.dst_img, r.in.src_img, cv::NORM_INF), 0.0);
  }
  EXPECT_FALSE(blur.filter().initialised());
}

// A synchronous pipeline driven from alternating caller threads: every frame
// is blurred, the same way.
TEST_F(PoissonDownSampleGl, ThreadsTakingTurnsEachGetABlurredFrame) {
#if defined(ZQ_TSAN_BUILD)
  // Mesa's llvmpipe is not instrumented: its workers' hand-over is invisible.
  GTEST_SKIP() << "GL driver synchronisation is invisible to ThreadSanitizer";
#endif
  PoissonDownSample blur;
  blur.setRefocusParams(InitParams(1, 2));
  Records r(cv::Size(96, 72), 2);
  int code = -1;
  std::thread([&] { code = blur.Run(r.in, r.rt, r.out); }).join();
  ASSERT_EQ(code, 0);
  const cv::Mat first = r.out.dst_img.clone();
  EXPECT_GT(cv::norm(r.Luma(first), r.Luma(r.in.src_img), cv::NORM_L1), 0.0);
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    r.out.dst_img.setTo(0);
    code = -1;
    if (turn % 2 == 0) {
      code = blur.Run(r.in, r.rt, r.out);
    } else {
      std::thread([&] { code = blur.Run(r.in, r.rt, r.out); }).join();
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(cv::norm(r.out.dst_img, first, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace zq
