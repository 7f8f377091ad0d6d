// zq::PoissonSample: the input checks in their order, and whole frames on the
// installed OpenCL driver: NV21 and I420 at two frame sizes in one engine's
// life (luma as the kernel's CPU reference, chroma as the shared chroma blur
// or copied, nothing written outside the region), a failed OpenCL set-up
// (sharp luma and an error code, no retry), and two engines on two threads.
#include "engines/blur/poisson_sample.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/blur/blur_codes.h"
#include "engines/blur/blur_test_support.h"
#include "engines/blur/chroma_blur.h"
#include "gpu/gpu_test_util.h"
#include "gpu/opencl_loader.h"
#include "support/kernel/mat_checks.h"
#include "support/rt_blur_reference.h"
#include "support/scoped_log_capture.h"

namespace {

namespace bt = zqtest::blurtest;
using zqtest::SameBytes;

// Tests PoissonSample at two depths: CheckInput alone on hand-made images, and whole frames
// through Run. A frame goes from FrameCase through RunFrame, and its output is then judged in
// three parts: the luma region against the CPU reference within one level, the chroma byte for
// byte against WantChroma, and the luma outside the region against the sentinel. The level 4 set
// here is stored as 1 and, with the f/2 of RunFrame, gives blur size 7, hence the pattern index 7
// in the comparisons. Tests that need a device take the lease before they build an engine, so the
// engine is destroyed first.
zq::KRTBokehInitParams Params(bool blurUv, int ratio = 2, int samples = 30) {
  zq::KRTBokehInitParams p;
  p.b_blur_uv = blurUv;
  p.blur_level = 4;
  p.downsample_ratio = ratio;
  p.sample_num = samples;
  return p;
}

// ---- Input checks ------------------------------------------------------------------

struct CheckCase {
  const char* name;
  // These are headers sharing the pixels of the test's images, so a table row copies no frame.
  cv::Mat frame, coc, output;
  cv::Rect roi;
  int layout;
  float fNumber;
  int code;
  const char* log;  // error line expected, or null
};

// Rows with two faults pin the order. An empty frame with layout 99 and f/0.5 answers 1205, so the
// frame is checked before both, and layout 99 with f/0.5 answers 1211, so the f-number comes
// before the layout.
TEST(PoissonSampleCheckInput, ChecksRunInOrderWithTheirCodes) {
  const cv::Mat frame(720, 640, CV_8UC1, cv::Scalar(1));  // 640x480 luma
  const cv::Mat out(720, 640, CV_8UC1);
  // 320x240 is the 640x480 region divided by the ratio 2. The row with 319 columns misses this by
  // one and answers 1210.
  const cv::Mat coc(240, 320, CV_8UC1);
  const cv::Rect roi(0, 0, 640, 480);
  // Comparisons such as f < 1 and f > 16 are both false for NaN, so a range check written that way
  // would let it through.
  const float nan = std::nanf("");
  // The region rows each defeat a simpler test. With x -2 the right edge is 638, and with width -4
  // it is 6, both inside the frame. With y 2 the bottom is 482, inside the 720 stored rows but
  // past the 480 luma rows.
  const CheckCase cases[] = {
      {"good", frame, coc, out, roi, 1, 2.0f, 0, nullptr},
      {"f 1.0", frame, coc, out, roi, 1, 1.0f, 0, nullptr},
      {"f 16.0", frame, coc, out, roi, 1, 16.0f, 0, nullptr},
      {"f 0.99", frame, coc, out, roi, 1, 0.99f, 1211, nullptr},
      {"f 16.01", frame, coc, out, roi, 1, 16.01f, 1211, nullptr},
      {"f NaN", frame, coc, out, roi, 1, nan, 1211, nullptr},
      {"layout 99", frame, coc, out, roi, 99, 2.0f, 1207, nullptr},
      {"layout 99 after the f-number", frame, coc, out, roi, 99, 0.5f, 1211, nullptr},
      {"empty frame", cv::Mat(), coc, out, roi, 99, 0.5f, 1205, nullptr},
      {"colour frame", cv::Mat(720, 640, CV_8UC3), coc, out, roi, 1, 2.0f, 1205, nullptr},
      {"empty CoC", frame, cv::Mat(), out, roi, 1, 2.0f, 1206, nullptr},
      {"empty output", frame, coc, cv::Mat(), roi, 1, 2.0f, 1208, nullptr},
      {"short output", frame, coc, cv::Mat(719, 640, CV_8UC1), roi, 1, 2.0f, 1208, nullptr},
      {"negative x, far corner inside", frame, coc, out, cv::Rect(-2, 0, 640, 480), 1, 2.0f, 1209,
       "[RTERROR] valid_roi_y is error! x:-2, y:0, w:640, h:480"},
      {"reaches the chroma rows", frame, coc, out, cv::Rect(0, 2, 640, 480), 1, 2.0f, 1209,
       "valid_roi_y is error!"},
      {"wider than the frame", frame, coc, out, cv::Rect(2, 0, 640, 480), 1, 2.0f, 1209,
       "valid_roi_y is error!"},
      {"negative width", frame, coc, out, cv::Rect(10, 0, -4, 480), 1, 2.0f, 1209,
       "valid_roi_y is error!"},
      {"CoC one pixel narrower", frame, cv::Mat(240, 319, CV_8UC1), out, roi, 1, 2.0f, 1210,
       "[RTERROR] valid_roi_y(640,480), src_coc(319, 240), scale(2) error!"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each row, so no result depends on the row before it.
    zq::PoissonSample engine;
    engine.setRefocusParams(Params(true));
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.CheckInput(c.frame, c.coc, c.output, c.roi, c.layout, c.fNumber), c.code);
    if (c.log != nullptr) {
      EXPECT_NE(logs.Find(c.log, 6), nullptr);
    }
  }
}

TEST(PoissonSampleCheckInput, RatioZeroFailsEveryFrame) {
  zq::PoissonSample engine;
  // The same sizes pass with ratio 2. Ratio 0 has to come back as a code, since an integer
  // division by it would be undefined.
  engine.setRefocusParams(Params(true, 0));
  const cv::Mat frame(720, 640, CV_8UC1);
  EXPECT_EQ(engine.CheckInput(frame, cv::Mat(240, 320, CV_8UC1), frame.clone(),
                              cv::Rect(0, 0, 640, 480), 1, 2.0f),
            1210);
}

// The C++ remainder keeps the sign of the level, so -4 is stored as -1. PoissonDownSample folds
// negative levels differently: there -1 becomes 2.
TEST(PoissonSample, SetRefocusParamsStoresTheLevelModuloThree) {
  zq::PoissonSample engine;
  EXPECT_EQ(engine.yblurSize(), 1);
  EXPECT_EQ(engine.sampleNum(), 30);
  zq::KRTBokehInitParams p = Params(true, 3, 44);
  for (const auto& [level, stored] : {std::pair<int, int>{4, 1}, {5, 2}, {-4, -1}, {3, 0}}) {
    p.blur_level = level;
    EXPECT_EQ(engine.setRefocusParams(p), 0);
    EXPECT_EQ(engine.blurLevel(), stored);
  }
  EXPECT_TRUE(engine.blurUV());
  EXPECT_EQ(engine.downsampleRatio(), 3);
  EXPECT_EQ(engine.sampleNum(), 44);
  // The count is passed in directly and is independent of the 44 stored above.
  engine.InitSamplePattern(30);
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(engine.samplePatterns().size(), size_t{11});
  EXPECT_EQ(engine.samplePatterns()[0].count, 0);
  EXPECT_EQ(engine.samplePatterns()[1].count, 5);
  EXPECT_EQ(engine.samplePatterns()[2].count, 13);
}

// ---- Frames ------------------------------------------------------------------------

// A frame of `stored` luma size with a region of `real` size at (0, 0), its
// CoC map (half the region) and an output frame full of the sentinel.
struct FrameCase {
  FrameCase(cv::Size stored, cv::Size real, uint64_t seed) : roi(0, 0, real.width, real.height) {
    cv::Mat luma = bt::TexturedLuma(stored, seed);
    frame = bt::Frame420(luma, seed + 1);
    // The CoC map follows the region and not the stored size: 672x496 stored with a 640x480 region
    // gets a 320x240 map, as ratio 2 requires. The remaining 32 columns and 16 rows of luma are
    // the padding that must stay untouched.
    coc = bt::RangeCoc(real / 2);
    output = cv::Mat(frame.size(), CV_8UC1, cv::Scalar(zqtest::kSentinel));
  }
  cv::Mat frame, coc, output;
  cv::Rect roi;
};

// The records take image headers that share pixels with the FrameCase, so what Run writes is read
// back from f.output.
int RunFrame(zq::PoissonSample& engine, FrameCase& f, int layout) {
  zq::KRTBokehInputImgs in;
  in.src_img = f.frame;
  in.coc_img = f.coc;
  zq::KRTBokehRuntimeParams rt;
  rt.f_number = 2.0f;
  rt.yuv_format = layout;
  rt.valid_roi_y = f.roi;
  zq::KRTBokehOutputImgs out;
  out.dst_img = f.output;
  return engine.Run(in, rt, out);
}

// What the output's chroma part must hold.
cv::Mat WantChroma(const FrameCase& f, int layout, bool blurUv) {
  // Holds for even luma heights: 744 rows give 496. For 49 rows it gives 32 and not 33, which is
  // why the odd-height test does its own comparison.
  const int lumaRows = f.frame.rows * 2 / 3;
  const cv::Mat src = f.frame.rowRange(lumaRows, f.frame.rows);
  if (!blurUv) return src.clone();
  cv::Mat dst(src.size(), CV_8UC1);
  cv::Mat odd, even;
  // The expected bytes come from the shared chroma blur itself. The comparison therefore checks
  // which rows, map and settings the engine uses, not the quality of the blur.
  zq::blur::DoBlurUV(src, f.coc, layout, 3, dst, odd, even, "test", zq::blur::ExitLog::kOpt);
  return dst;
}

// Everything of the luma plane outside the region keeps the sentinel.
bool LumaOutsideUntouched(const FrameCase& f) {
  const int lumaRows = f.frame.rows * 2 / 3;
  cv::Mat mask(lumaRows, f.frame.cols, CV_8UC1, cv::Scalar(255));
  mask(f.roi).setTo(0);
  // The comparison yields 255 where the sentinel is gone, and the mask drops the region. A region
  // covering the whole luma leaves an empty mask, so the result is then trivially true.
  return cv::countNonZero((f.output.rowRange(0, lumaRows) != zqtest::kSentinel) & mask) == 0;
}

TEST(PoissonSample, FramesOfTwoSizesInOneEnginesLife) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  for (int layout : {1, 2}) {  // NV21, I420
    for (bool blurUv : {true, false}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " blur uv " << blurUv);
      zq::PoissonSample engine;
      engine.setRefocusParams(Params(blurUv));
      // A small padded frame, a larger one, then a small one without padding: whatever the engine
      // keeps between frames has to cope with growing, shrinking and a changed row length.
      struct Size {
        cv::Size stored, real;
      } sizes[] = {{cv::Size(672, 496), cv::Size(640, 480)},
                   {cv::Size(1280, 720), cv::Size(1280, 720)},
                   {cv::Size(640, 480), cv::Size(640, 480)}};
      uint64_t seed = 100;
      for (const Size& s : sizes) {
        SCOPED_TRACE(zqtest::SizeText(s.stored));
        // The step of 10 keeps the seeds apart, since each FrameCase uses its seed and the next
        // one: 110 and 111, then 120 and 121.
        FrameCase f(s.stored, s.real, seed += 10);
        ASSERT_EQ(RunFrame(engine, f, layout), 0);
        EXPECT_EQ(engine.yblurSize(), 7);
        // The reference borrows the engine's own pattern, so it checks the kernel's arithmetic and
        // not how the pattern was made.
        const cv::Mat want =
            zqtest::RtBlurReference(f.frame(f.roi), f.coc, engine.hpcBlur().patterns()[7]);
        EXPECT_LE(cv::norm(f.output(f.roi), want, cv::NORM_INF), 1.0);
        // Without this, a sharp luma copied through could pass wherever the reference blur is
        // weak.
        EXPECT_GT(cv::norm(f.output(f.roi), f.frame(f.roi), cv::NORM_INF), 10.0);
        EXPECT_TRUE(LumaOutsideUntouched(f));
        const int lumaRows = s.stored.height;
        EXPECT_TRUE(
            SameBytes(f.output.rowRange(lumaRows, f.frame.rows), WantChroma(f, layout, blurUv)));
      }
      EXPECT_TRUE(engine.clInitialised());
    }
  }
}

TEST(PoissonSample, FailedOpenClSetUpKeepsTheSharpLumaWithAnErrorCode) {
  // Nobody may hold the device beforehand, so that the count of 0 at the end speaks for this
  // engine.
  ASSERT_EQ(GPUDevice::userCount(), 0);
  // Declared before the engine, so the override is still in place when the engine is destroyed.
  zq::opencl::ScopedOverride none(nullptr);
  zq::PoissonSample engine;
  engine.setRefocusParams(Params(true));
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    FrameCase f(cv::Size(336, 248), cv::Size(320, 240), 7 + frame);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(RunFrame(engine, f, 1), zq::blur::kLumaBlurFailed);
    EXPECT_TRUE(SameBytes(f.output(f.roi), f.frame(f.roi)));
    EXPECT_TRUE(LumaOutsideUntouched(f));
    // The chroma does not depend on the OpenCL set-up: it is still blurred when the luma falls
    // back to the sharp copy.
    EXPECT_TRUE(SameBytes(f.output.rowRange(248, f.frame.rows), WantChroma(f, 1, true)));
    EXPECT_NE(logs.Find("luma blur failed, the sharp luma is kept", 6), nullptr);
    // The set-up is tried by the first frame only.
    EXPECT_EQ(logs.Find("no OpenCL device for the rt blur", 6) != nullptr, frame == 0);
  }
  // True after a failure as well: the flag says the set-up has been tried, not that it worked.
  EXPECT_TRUE(engine.clInitialised());
  EXPECT_EQ(GPUDevice::userCount(), 0);
}

TEST(PoissonSample, BadInputLeavesTheOutputUntouched) {
  zq::PoissonSample engine;
  engine.setRefocusParams(Params(true));
  FrameCase f(cv::Size(64, 48), cv::Size(64, 48), 3);
  // 31 columns where half of 64 needs 32, so the frame is refused with 1210. No device is needed,
  // because the refusal comes before the OpenCL set-up.
  f.coc = cv::Mat(24, 31, CV_8UC1, cv::Scalar(9));
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(RunFrame(engine, f, 1), 1210);
  EXPECT_NE(logs.Find("[RTERROR] Input, errorCode=1210!", 6), nullptr);
  EXPECT_TRUE(zqtest::AllBytes(f.output, zqtest::kSentinel));
  EXPECT_FALSE(engine.clInitialised());
}

// Odd luma heights: the chroma rows start after the last luma row, so the
// two items never share a row.
TEST(PoissonSample, OddLumaHeightKeepsLumaAndChromaApart) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  zq::PoissonSample engine;
  engine.setRefocusParams(Params(true));
  const cv::Mat luma = bt::TexturedLuma(cv::Size(64, 33), 21);
  // Only the region of this FrameCase is kept. The frame, output and map are replaced below by
  // ones laid out for 33 luma rows.
  FrameCase f(cv::Size(64, 33), cv::Size(64, 33), 21);
  f.frame = cv::Mat(49, 64, CV_8UC1);  // 33 luma rows, 16 chroma rows
  luma.copyTo(f.frame.rowRange(0, 33));
  f.frame.rowRange(33, 49).setTo(77);
  f.output = cv::Mat(49, 64, CV_8UC1, cv::Scalar(zqtest::kSentinel));
  f.coc = bt::RangeCoc(cv::Size(32, 16));
  // Two thirds of 49 is 32.67 and has to round up. Rounding down would hand the last luma row to
  // the chroma.
  EXPECT_EQ(zq::PoissonSample::LumaRows(49), 33);
  ASSERT_EQ(RunFrame(engine, f, 1), 0);
  EXPECT_LE(
      cv::norm(f.output.rowRange(0, 33),
               zqtest::RtBlurReference(luma, f.coc, engine.hpcBlur().patterns()[7]), cv::NORM_INF),
      1.0);
  // A constant chroma stays (nearly) constant: row 32 was not blurred as chroma.
  EXPECT_LE(
      cv::norm(f.output.rowRange(33, 49), cv::Mat(16, 64, CV_8UC1, cv::Scalar(77)), cv::NORM_INF),
      1.0);
}

TEST(PoissonSampleConcurrency, TwoEnginesOnTwoThreadsShareTheDevice) {
  zqtest::DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  constexpr int kFrames = 3;
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  int good[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t, &good] {
      // Chroma copied: no OpenMP team, whose threads the race detector
      // cannot follow inside the uninstrumented runtime.
      zq::PoissonSample engine;
      engine.setRefocusParams(Params(false));
      for (int k = 0; k < kFrames; ++k) {
        FrameCase f(cv::Size(320, 240), cv::Size(320, 240), 500 + 10 * t + k);
        // A failed frame is only left out of the count, and the main thread reports the shortfall
        // after joining.
        if (RunFrame(engine, f, t == 0 ? 1 : 2) != 0) continue;
        const cv::Mat want =
            zqtest::RtBlurReference(f.frame(f.roi), f.coc, engine.hpcBlur().patterns()[7]);
        if (cv::norm(f.output(f.roi), want, cv::NORM_INF) <= 1.0) ++good[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good[0], kFrames);
  EXPECT_EQ(good[1], kFrames);
}

}  // namespace
