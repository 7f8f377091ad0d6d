// zq::KPreviewBlurPSEngine: the record checks of the shell (null and foreign
// records answer 1218 under "RTBLUR" without reaching the engine, which then
// still works), codes passed through, and the entry and exit lines.
#include "engines/blur/kpreview_blur_ps_engine.h"

#include <memory>

#include <gtest/gtest.h>

#include "engines/blur/blur_test_support.h"
#include "gpu/gpu_test_util.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

namespace bt = zqtest::blurtest;

// Hands the shell records it must refuse, then records it must pass on, and tells from return
// codes, log lines and the output pixels how far each call got. The four empty subclasses share
// only a base with the real records, so they are valid pointers of the wrong type. Records
// supplies a consistent good frame, and a test spoils one part of it at a time.
class ForeignInit : public zq::RTBokehInitParams {};
class ForeignInput : public zq::RTBokehInputImgs {};
class ForeignRuntime : public zq::RTBokehRuntimeParams {};
class ForeignOutput : public zq::RTBokehOutputImgs {};

// Built from the module name at each call. An empty name gives "zqlog/RTBLUR", a module "cam"
// would give "zqlog/cam/RTBLUR".
std::string RtblurTag() {
  std::string tag = "zqlog";
  const std::string module = zq::logging::GetLogModuleName();
  if (!module.empty()) tag += "/" + module;
  return tag + "/RTBLUR";
}

struct Records {
  Records() {
    const cv::Mat luma = bt::TexturedLuma(cv::Size(64, 48), 2);
    in.src_img = bt::Frame420(luma, 3);
    // 24 rows by 32 columns, half of the 64x48 luma each way, which matches the downsample_ratio
    // of 2 set before the frames are run.
    in.coc_img = cv::Mat(24, 32, CV_8UC1, cv::Scalar(180));
    rt.f_number = 2.0f;
    rt.yuv_format = 1;
    rt.valid_roi_y = cv::Rect(0, 0, 64, 48);
    // Zeros, so that a count of nonzero pixels tells whether a call wrote to the output.
    out.dst_img = cv::Mat::zeros(in.src_img.size(), CV_8UC1);
  }
  zq::KRTBokehInputImgs in;
  zq::KRTBokehRuntimeParams rt;
  zq::KRTBokehOutputImgs out;
};

TEST(KPreviewBlurPSEngine, WrongRecordsAnswer1218WithoutReachingTheEngine) {
  std::unique_ptr<zq::IRealtimeBokehEngine> engine = std::make_unique<zq::KPreviewBlurPSEngine>();
  ForeignInit foreignInit;
  // Both entries are cast to the base pointer because a braced list in a range-for needs one
  // common type.
  for (zq::RTBokehInitParams* p : {static_cast<zq::RTBokehInitParams*>(nullptr),
                                   static_cast<zq::RTBokehInitParams*>(&foreignInit)}) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine->Init(p), 1218);
    EXPECT_NE(logs.Find("init_params type error!", 6, RtblurTag().c_str()), nullptr);
  }
  Records r;
  ForeignInput fi;
  ForeignRuntime fr;
  ForeignOutput fo;
  // Each row spoils exactly one of the three records, first with null and then with a foreign
  // type, so a check missing for one argument fails its own row.
  struct Case {
    zq::RTBokehInputImgs* in;
    zq::RTBokehRuntimeParams* rt;
    zq::RTBokehOutputImgs* out;
  } cases[] = {{nullptr, &r.rt, &r.out}, {&r.in, nullptr, &r.out}, {&r.in, &r.rt, nullptr},
               {&fi, &r.rt, &r.out},     {&r.in, &fr, &r.out},     {&r.in, &r.rt, &fo}};
  for (const Case& c : cases) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine->Run(c.in, c.rt, c.out), 1218);
    EXPECT_NE(logs.Find("input data type error!", 6, RtblurTag().c_str()), nullptr);
  }
  // Nothing reached the engine: its OpenCL blur was never set up.
  const auto& shell = static_cast<zq::KPreviewBlurPSEngine&>(*engine);
  EXPECT_FALSE(shell.impl().clInitialised());
  EXPECT_EQ(cv::countNonZero(r.out.dst_img), 0);
}

TEST(KPreviewBlurPSEngine, CodesOfTheEnginePassThrough) {
  // The entry and exit lines are looked up at level 3, so that level has to be let through before
  // the engine is built.
  zqtest::LogLevelScope level(3);
  zq::KPreviewBlurPSEngine engine;
  zq::KRTBokehInitParams init;
  init.downsample_ratio = 2;
  init.sample_num = 30;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Init(&init), 0);
    EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [enter Init]", 3), nullptr);
    EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [exit Init]", 3), nullptr);
  }
  Records r;
  // 17 lies above the f/16 limit. This refusal is tested before the device lease, so it also runs
  // on a machine without OpenCL.
  r.rt.f_number = 17.0f;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Run(&r.in, &r.rt, &r.out), 1211);
    EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [exit Run]", 3), nullptr);
  }
  zqtest::DeviceLease lease;
  if (lease.Absent()) return;
  // The same engine gets a good f-number after the refused frame, which shows that the refusal
  // does not stick.
  r.rt.f_number = 2.0f;
  EXPECT_EQ(engine.Run(&r.in, &r.rt, &r.out), 0);
  EXPECT_GT(cv::countNonZero(r.out.dst_img), 0);
}

TEST(KPreviewBlurPSEngine, ConstructionAndDestructionAreLogged) {
  zqtest::LogLevelScope level(3);
  // The capture opens before the engine's own block and outlives it, so it holds the constructor's
  // and the destructor's lines.
  zqtest::ScopedLogCapture logs;
  { zq::KPreviewBlurPSEngine engine; }
  EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [enter KPreviewBlurPSEngine]", 3), nullptr);
  EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [exit KPreviewBlurPSEngine]", 3), nullptr);
  EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [enter ~KPreviewBlurPSEngine]", 3), nullptr);
  EXPECT_NE(logs.Find("[KPreviewBlurPSEngine] [exit ~KPreviewBlurPSEngine]", 3), nullptr);
}

}  // namespace
