// The dual-camera pipeline through zq::RTDof in synchronous stage mode with
// double depth, rectification and CoC engines (a constant CoC of 77) and the
// library's blur engine of each blur version: the frames come back
// refocused, also when the caller's setImages-then-run pairs alternate
// between threads (the OpenGL ES 3 blur binds its context to the thread that
// runs it, frame by frame).
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <zq/rtdof.h>

#include "engines/blur/gles/gles_context.h"
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;

struct Version {
  int blurVersion;
  const char* name;
  bool needsGles;
};

class BlurVersionsPipeline : public ::testing::TestWithParam<Version> {};

TEST_P(BlurVersionsPipeline, ThreadsTakingTurnsGetRefocusedFrames) {
  const Version v = GetParam();
  if (v.needsGles && zq::OpenEglDisplay() == EGL_NO_DISPLAY) GTEST_SKIP() << "no EGL display";
#if defined(ZQ_TSAN_BUILD)
  // Neither Mesa's llvmpipe (the GL blur) nor the OpenMP team of two of the
  // CPU blur (luma beside chroma) is instrumented.
  GTEST_SKIP() << "GL driver and OpenMP synchronisation are invisible to ThreadSanitizer";
#endif
  zqtest::PipelineConfig config;
  config.blurVersion = v.blurVersion;
  config.stageRunMode = 1;
  config.kframeWaitFrame = 1;
  zqtest::ScopedPipelineConfig scope(config);
  ASSERT_TRUE(scope.ok());
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedEngineDoubles doubles(probe, true, zqtest::DoubledEngines::kAllButBlur);
  zqtest::TempDir model;

  const int w = 320;
  const int h = 240;
  Image main = zqtest::MakeFrame(w, h);
  Image aux = zqtest::MakeFrame(w, h, Image::NV21, 3, 2);
  const cv::Mat sharp = zqtest::RealFrame(main);
  zq::RTDof rtdof;
  ASSERT_TRUE(rtdof.setModel(model.path().c_str(), nullptr, 0));
  const auto frame = [&](Image& out) {
    rtdof.setImages(main, aux);
    return rtdof.run(w / 2, h / 2, 2.0f, out);
  };
  const auto refocused = [&](const Image& out) {
    const cv::Mat got = zqtest::RealFrame(out);
    return cv::norm(got.rowRange(0, h), sharp.rowRange(0, h), cv::NORM_L1) > 0.0;
  };

  // The first frames set the pipeline up; in synchronous mode a frame's
  // output is that frame's.
  Image first = zqtest::MakeOutput(w, h);
  bool ready = false;
  for (int k = 0; k < 10 && !ready; ++k) {
    ASSERT_TRUE(frame(first));
    ready = refocused(first);
  }
  ASSERT_TRUE(ready);
  const cv::Mat expected = zqtest::RealFrame(first).clone();
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    Image out = zqtest::MakeOutput(w, h);
    bool ok = false;
    if (turn % 2 == 0) {
      std::thread([&] { ok = frame(out); }).join();
    } else {
      ok = frame(out);
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(cv::norm(zqtest::RealFrame(out), expected, cv::NORM_INF), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, BlurVersionsPipeline,
                         ::testing::Values(Version{2, "poisson_down_sample", true},
                                           Version{0, "cpu_blur", false}),
                         [](const ::testing::TestParamInfo<Version>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
