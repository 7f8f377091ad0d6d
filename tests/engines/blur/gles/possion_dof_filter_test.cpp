// The OpenGL ES 3 depth-of-field filter on the real driver (Mesa's llvmpipe
// here), against the CPU re-implementation of its shaders' arithmetic.
#include "engines/blur/gles/possion_dof_filter.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "engines/blur/gles/gles_context.h"
#include "support/dof_filter_reference.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace zq {
namespace {

// Agreement with the reference: the driver interpolates texels with 8-bit
// weights (llvmpipe; GPUs alike), so even a sample at a texel centre can
// move by a level or two next to a strong edge, and a tap's weight switches
// between 1 and its mix at c0. Measured here: at most 4 levels, a mean of
// 0.19 to 0.27, under 0.8 % of the pixels off by more than 1.
constexpr int kMaxLevelDiff = 4;
constexpr double kMaxMeanDiff = 0.35;
constexpr double kMaxShareOverOne = 0.01;  // share of pixels differing by more than 1

// A luma plane with edges, gradients and fine texture.
cv::Mat MakeLuma(int w, int h, uint32_t seed) {
  cv::Mat luma(h, w, CV_8UC1);
  cv::RNG rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double wave = 60.0 * std::sin(x * 0.31) * std::cos(y * 0.17);
      const int block = ((x / 7 + y / 5) & 1) != 0 ? 40 : -40;
      const int v = 128 + static_cast<int>(wave) + block + rng.uniform(-12, 13);
      luma.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  }
  return luma;
}

// A CoC map: a sharp disc (0) in the centre, a ramp to 255 outside it.
cv::Mat MakeCoc(int w, int h) {
  cv::Mat coc(h, w, CV_8UC1);
  const double cx = w * 0.5;
  const double cy = h * 0.5;
  const double r0 = std::min(w, h) * 0.2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      const double v = d < r0 ? 0.0 : std::min(255.0, (d - r0) * 600.0 / std::max(w, h));
      coc.at<uint8_t>(y, x) = static_cast<uint8_t>(v);
    }
  }
  return coc;
}

// A YUV 4:2:0 frame of luma rows `luma` followed by mid-grey chroma rows.
cv::Mat FrameOf(const cv::Mat& luma) {
  cv::Mat frame(luma.rows * 3 / 2, luma.cols, CV_8UC1, cv::Scalar(128));
  luma.copyTo(frame(cv::Rect(0, 0, luma.cols, luma.rows)));
  return frame;
}

struct DiffStats {
  int max = 0;
  double mean = 0.0;
  double shareOverOne = 0.0;
};

DiffStats Compare(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double maxValue = 0.0;
  cv::minMaxLoc(diff, nullptr, &maxValue);
  DiffStats s;
  s.max = static_cast<int>(maxValue);
  s.mean = cv::mean(diff)[0];
  s.shareOverOne = static_cast<double>(cv::countNonZero(diff > 1)) / diff.total();
  return s;
}

bool EglAvailable() {
  static const bool available = OpenEglDisplay() != EGL_NO_DISPLAY;
  return available;
}

class DofFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!EglAvailable()) GTEST_SKIP() << "no EGL display";
  }
};

struct Case {
  int width, height, ratio;
  float maxRadius;
};

class DofFilterReferenceTest : public DofFilterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DofFilterReferenceTest, MatchesShaderArithmetic) {
  const Case c = GetParam();
  const cv::Mat luma = MakeLuma(c.width, c.height, 7);
  const cv::Mat coc = MakeCoc(c.width / c.ratio, c.height / c.ratio);
  const float radiusScale = static_cast<float>(1.0 / (c.ratio * 0.6));
  PossionDofFilter filter;
  ASSERT_EQ(filter.Init(luma.size(), coc.size(), radiusScale, c.maxRadius), dof::kOk);
  cv::Mat result(luma.size(), CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(filter.RunDOFFilter(result, FrameOf(luma), coc), dof::kOk);

  const cv::Mat expected = zqtest::DofFilterReference(luma, coc, radiusScale, c.maxRadius);
  const DiffStats s = Compare(result, expected);
  RecordProperty("max_diff", s.max);
  EXPECT_LE(s.max, kMaxLevelDiff);
  EXPECT_LE(s.mean, kMaxMeanDiff);
  EXPECT_LE(s.shareOverOne, kMaxShareOverOne);
  // And it is a blur: the out-of-focus part moved away from the sharp luma.
  EXPECT_GT(cv::norm(result, luma, cv::NORM_L1) / luma.total(), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DofFilterReferenceTest,
                         ::testing::Values(Case{160, 120, 2, 8.0f}, Case{101, 77, 2, 11.0f},
                                           Case{128, 96, 4, 5.0f}, Case{64, 64, 1, 3.0f}));

// CoC 0: every tap reads the pixel itself at full weight. The reference keeps
// the luma exactly; the driver within its sub-texel precision.
TEST_F(DofFilterTest, ZeroCocKeepsTheSharpLuma) {
  const cv::Mat luma = MakeLuma(96, 64, 3);
  const cv::Mat coc(32, 48, CV_8UC1, cv::Scalar(0));
  PossionDofFilter filter;
  ASSERT_EQ(filter.Init(luma.size(), coc.size(), 0.8333333f, 8.0f), dof::kOk);
  cv::Mat result(luma.size(), CV_8UC1, cv::Scalar(0));
  ASSERT_EQ(filter.RunDOFFilter(result, FrameOf(luma), coc), dof::kOk);
  EXPECT_EQ(cv::norm(zqtest::DofFilterReference(luma, coc, 0.8333333f, 8.0f), luma, cv::NORM_INF),
            0.0);
  const DiffStats s = Compare(result, luma);
  EXPECT_LE(s.max, 2);
  EXPECT_LE(s.mean, 0.1);
}

// Rows that are not a multiple of four bytes, and padded rows (views into
// wider images), give the same result as continuous planes.
TEST_F(DofFilterTest, PaddedAndOddWidthPlanesUploadLikeContinuousOnes) {
  const cv::Mat luma = MakeLuma(101, 77, 11);
  const cv::Mat coc = MakeCoc(50, 38);
  PossionDofFilter filter;
  ASSERT_EQ(filter.Init(luma.size(), coc.size(), 0.8333333f, 8.0f), dof::kOk);
  cv::Mat continuous(luma.size(), CV_8UC1);
  ASSERT_EQ(filter.RunDOFFilter(continuous, FrameOf(luma), coc), dof::kOk);

  cv::Mat wideFrame(luma.rows * 3 / 2, luma.cols + 27, CV_8UC1, cv::Scalar(255));
  FrameOf(luma).copyTo(wideFrame(cv::Rect(0, 0, luma.cols, luma.rows * 3 / 2)));
  const cv::Mat paddedFrame = wideFrame(cv::Rect(0, 0, luma.cols, luma.rows * 3 / 2));
  cv::Mat wideCoc(coc.rows, coc.cols + 13, CV_8UC1, cv::Scalar(255));
  coc.copyTo(wideCoc(cv::Rect(0, 0, coc.cols, coc.rows)));
  const cv::Mat paddedCoc = wideCoc(cv::Rect(0, 0, coc.cols, coc.rows));
  cv::Mat wideResult(luma.rows, luma.cols + 5, CV_8UC1, cv::Scalar(7));
  cv::Mat paddedResult = wideResult(cv::Rect(0, 0, luma.cols, luma.rows));
  ASSERT_FALSE(paddedFrame.isContinuous());
  ASSERT_EQ(filter.RunDOFFilter(paddedResult, paddedFrame, paddedCoc), dof::kOk);

  EXPECT_EQ(cv::norm(paddedResult, continuous, cv::NORM_INF), 0.0);
  // The padding of the result is not written.
  EXPECT_EQ(cv::countNonZero(wideResult(cv::Rect(luma.cols, 0, 5, luma.rows)) != 7), 0);
  EXPECT_LE(Compare(continuous, zqtest::DofFilterReference(luma, coc, 0.8333333f, 8.0f)).max,
            kMaxLevelDiff);
}

TEST_F(DofFilterTest, CodesOfBadInput) {
  zqtest::LogLevelScope level(3);
  const cv::Size src(64, 48);
  const cv::Size small(32, 24);
  PossionDofFilter filter;
  ASSERT_EQ(filter.Init(src, small, 0.8333333f, 8.0f), dof::kOk);
  const cv::Mat frame = FrameOf(MakeLuma(src.width, src.height, 1));
  const cv::Mat coc(small, CV_8UC1, cv::Scalar(100));
  const cv::Mat result(src, CV_8UC1);

  struct BadCase {
    const char* name;
    cv::Mat result, src, coc;
    int code;
    const char* log;  // expected error line (a part of it), or null
  };
  const BadCase cases[] = {
      {"empty source", result, cv::Mat(), coc, dof::kInputEmpty, nullptr},
      {"empty coc", result, frame, cv::Mat(), dof::kInputEmpty, nullptr},
      {"coc of another size", result, frame, cv::Mat(24, 33, CV_8UC1, cv::Scalar(1)), dof::kCocSize,
       "coc[33,24] or small_size[32,24] not equal init size"},
      {"result of another size", cv::Mat(48, 63, CV_8UC1), frame, coc, dof::kImageMismatch,
       "SRC[64,72] or dst[63,48] not equal init size[64,48]"},
      {"source narrower", result, frame(cv::Rect(0, 0, 60, 72)), coc, dof::kImageMismatch,
       "SRC[60,72] or dst[64,48] not equal init size[64,48]"},
      {"source shorter than the luma", result, frame(cv::Rect(0, 0, 64, 40)), coc,
       dof::kImageMismatch, "SRC[64,40] or dst[64,48]"},
      {"three-channel source", result, cv::Mat(72, 64, CV_8UC3, cv::Scalar(9, 9, 9)), coc,
       dof::kImageMismatch, "TYPE FOR SRC[16],coc[0] AND DST[0] should equal=[0]"},
      {"float coc", result, frame, cv::Mat(small, CV_32FC1, cv::Scalar(0.5)), dof::kImageMismatch,
       "TYPE FOR SRC[0],coc[5] AND DST[0] should equal=[0]"},
  };
  for (const BadCase& bad : cases) {
    SCOPED_TRACE(bad.name);
    zqtest::ScopedLogCapture logs;
    cv::Mat out = bad.result.clone();
    EXPECT_EQ(filter.RunDOFFilter(out, bad.src, bad.coc), bad.code);
    if (bad.log != nullptr) {
      EXPECT_NE(logs.Find(bad.log, 6, "zqlog/RTBLUR_PDS"), nullptr);
    }
  }
  // The filter still works afterwards.
  cv::Mat out(src, CV_8UC1);
  EXPECT_EQ(filter.RunDOFFilter(out, frame, coc), dof::kOk);
}

TEST_F(DofFilterTest, NotInitialisedAnswers1201AndReleaseOnlyLogs) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  PossionDofFilter filter;
  filter.Release();
  EXPECT_NE(logs.Find("[enter Release]"), nullptr);
  EXPECT_NE(logs.Find("[exit Release]"), nullptr);
  const cv::Mat frame(72, 64, CV_8UC1, cv::Scalar(1));
  const cv::Mat coc(24, 32, CV_8UC1, cv::Scalar(1));
  cv::Mat out(48, 64, CV_8UC1);
  EXPECT_EQ(filter.RunDOFFilter(out, frame, coc), dof::kNotInitialised);
  EXPECT_NE(logs.Find("RunDOFFilter do not inited correct", 6), nullptr);
  EXPECT_EQ(filter.RunGauss(frame), dof::kNotInitialised);

  // After a Release the filter is back to not initialised.
  ASSERT_EQ(filter.Init(out.size(), coc.size(), 0.8333333f, 8.0f), dof::kOk);
  EXPECT_EQ(filter.RunDOFFilter(out, frame, coc), dof::kOk);
  filter.Release();
  EXPECT_FALSE(filter.initialised());
  EXPECT_FALSE(filter.hasContext());
  EXPECT_EQ(filter.RunDOFFilter(out, frame, coc), dof::kNotInitialised);
}

// A program that does not build: 1215, the info log is logged, and Init
// leaves nothing behind (no context, nothing current on the thread).
TEST_F(DofFilterTest, ProgramBuildFailureAnswers1215AndFreesWhatInitMade) {
  zqtest::LogLevelScope level(3);
  for (int broken = 0; broken < 2; ++broken) {
    SCOPED_TRACE(broken == 0 ? "dof program" : "gauss program");
    DofProgramTexts texts = BuiltinDofProgramTexts();
    std::string& fragment = broken == 0 ? texts.dofFragment : texts.gaussFragment;
    fragment += "\nvoid broken() { undeclared_name = 1.0; }\n";
    zqtest::ScopedLogCapture logs;
    PossionDofFilter filter(texts);
    EXPECT_EQ(filter.Init(cv::Size(64, 48), cv::Size(32, 24), 0.8333333f, 8.0f),
              dof::kProgramFailed);
    EXPECT_NE(logs.Find("esUtil: Error compiling shader:", 3, "zqlog/REFOCUS_RT"), nullptr);
    EXPECT_NE(logs.Find(broken == 0 ? "load dof shader error" : "load gauss shader error", 6),
              nullptr);
    EXPECT_FALSE(filter.initialised());
    EXPECT_FALSE(filter.hasContext());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    cv::Mat out(48, 64, CV_8UC1);
    EXPECT_EQ(filter.RunDOFFilter(out, cv::Mat(72, 64, CV_8UC1, cv::Scalar(1)),
                                  cv::Mat(24, 32, CV_8UC1, cv::Scalar(1))),
              dof::kNotInitialised);
  }
}

TEST_F(DofFilterTest, ContextIsOpenGlEs3AndNotLeftCurrent) {
  GlesContext ctx;
  ASSERT_TRUE(InitEglPbufferContext(&ctx, 16, 16, 0));
  EXPECT_EQ(eglGetCurrentContext(), ctx.context);
  EGLint clientVersion = 0;
  ASSERT_EQ(eglQueryContext(ctx.display, ctx.context, EGL_CONTEXT_CLIENT_VERSION, &clientVersion),
            EGL_TRUE);
  EXPECT_EQ(clientVersion, 3);
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  EXPECT_EQ(version.rfind("OpenGL ES 3", 0), 0u) << version;
  EXPECT_EQ(HasEglCreateContextKhr(ctx.display), 0x40);
  ReleaseEglContext(&ctx);
  EXPECT_EQ(ctx.context, EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

  // The filter gives the thread back the context the caller had current.
  GlesContext own;
  ASSERT_TRUE(InitEglPbufferContext(&own, 8, 8, 0));
  {
    PossionDofFilter filter;
    ASSERT_EQ(filter.Init(cv::Size(32, 32), cv::Size(16, 16), 0.8333333f, 4.0f), dof::kOk);
    EXPECT_EQ(eglGetCurrentContext(), own.context);
    const cv::Mat luma = MakeLuma(32, 32, 5);
    cv::Mat out(32, 32, CV_8UC1);
    EXPECT_EQ(filter.RunDOFFilter(out, FrameOf(luma), MakeCoc(16, 16)), dof::kOk);
    EXPECT_EQ(eglGetCurrentContext(), own.context);
  }
  EXPECT_EQ(eglGetCurrentContext(), own.context);
  ReleaseEglContext(&own);
}

TEST_F(DofFilterTest, InitAgainTakesTheNewSizes) {
  PossionDofFilter filter;
  ASSERT_EQ(filter.Init(cv::Size(64, 48), cv::Size(32, 24), 0.8333333f, 8.0f), dof::kOk);
  const cv::Mat luma = MakeLuma(80, 60, 9);
  const cv::Mat coc = MakeCoc(40, 30);
  cv::Mat out(luma.size(), CV_8UC1);
  EXPECT_EQ(filter.RunDOFFilter(out, FrameOf(luma), coc), dof::kCocSize);
  ASSERT_EQ(filter.Init(luma.size(), coc.size(), 0.8333333f, 6.0f), dof::kOk);
  EXPECT_EQ(filter.sourceSize(), luma.size());
  ASSERT_EQ(filter.RunDOFFilter(out, FrameOf(luma), coc), dof::kOk);
  EXPECT_LE(Compare(out, zqtest::DofFilterReference(luma, coc, 0.8333333f, 6.0f)).max,
            kMaxLevelDiff);
}

// Set up on one thread, run from others in turn (a synchronous pipeline
// driven from alternating caller threads): every run blurs.
TEST_F(DofFilterTest, ThreadsTakingTurnsEachGetABlurredFrame) {
#if defined(ZQ_TSAN_BUILD)
  // Mesa's llvmpipe is not instrumented: its workers' hand-over is invisible.
  GTEST_SKIP() << "GL driver synchronisation is invisible to ThreadSanitizer";
#endif
  const cv::Mat luma = MakeLuma(96, 72, 21);
  const cv::Mat coc = MakeCoc(48, 36);
  const cv::Mat frame = FrameOf(luma);
  PossionDofFilter filter;
  int initCode = -1;
  std::thread([&] { initCode = filter.Init(luma.size(), coc.size(), 0.8333333f, 8.0f); }).join();
  ASSERT_EQ(initCode, dof::kOk);

  cv::Mat first(luma.size(), CV_8UC1);
  ASSERT_EQ(filter.RunDOFFilter(first, frame, coc), dof::kOk);
  EXPECT_LE(Compare(first, zqtest::DofFilterReference(luma, coc, 0.8333333f, 8.0f)).max,
            kMaxLevelDiff);
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    cv::Mat out(luma.size(), CV_8UC1, cv::Scalar(0));
    int code = -1;
    if (turn % 2 == 0) {
      std::thread([&] { code = filter.RunDOFFilter(out, frame, coc); }).join();
    } else {
      code = filter.RunDOFFilter(out, frame, coc);
    }
    EXPECT_EQ(code, dof::kOk);
    EXPECT_EQ(cv::norm(out, first, cv::NORM_INF), 0.0);
  }
  // Released from yet another thread.
  std::thread([&] { filter.Release(); }).join();
  EXPECT_FALSE(filter.hasContext());
}

TEST(GlesMessageTest, LongTextIsCutToTheBuffer) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  const std::string text(5000, 'x');
  LogGlesMessage("Error compiling shader:\n%s\n", text.c_str());
  const zq_platform::LogRecord* record = logs.Find("esUtil: Error compiling shader:", 3);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->text.size(), std::string("esUtil: ").size() + 1023);
}

}  // namespace
}  // namespace zq
