// The shells of the Poisson down-sample blur (blur version 2) and of the
// CPU blur (every other version): null and foreign records answer 1218
// under "RTBLUR" without reaching the engine, which then still works; the
// engine's codes pass through unchanged; entry and exit are logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/blur/blur_test_support.h"
#include "engines/blur/gles/gles_context.h"
#include "engines/blur/kpreview_blur_base_engine.h"
#include "engines/blur/kpreview_blur_pds_engine.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

namespace bt = zqtest::blurtest;

// The foreign records derive straight from the interface's base types, so they convert to the
// pointers Init and Run take without being the KRT records the shells expect.
class ForeignInit : public zq::RTBokehInitParams {};
class ForeignInput : public zq::RTBokehInputImgs {};
class ForeignRuntime : public zq::RTBokehRuntimeParams {};
class ForeignOutput : public zq::RTBokehOutputImgs {};

// The module part is added only when a name is set: module "m" gives "zqlog/m/RTBLUR", an empty
// one "zqlog/RTBLUR".
std::string RtblurTag() {
  std::string tag = "zqlog";
  const std::string module = zq::logging::GetLogModuleName();
  if (!module.empty()) tag += "/" + module;
  return tag + "/RTBLUR";
}

// What differs between the two shells.
struct PdsTraits {
  using Engine = zq::KPreviewBlurPDSEngine;
  static constexpr const char* kName = "KPreviewBlurPDSEngine";
  // Records divides the 64 x 48 region by this, which gives a 32 x 24 map here and 64 x 48 for the
  // base engine.
  static constexpr int kRatio = 2;  // the CoC map is down-sampled
  // Where no EGL display opens, the record test returns after its rejection checks, since a
  // blurred frame cannot be asked for there.
  static bool NeedsGles() { return true; }
  // Whether the engine was ever reached by a frame.
  static bool Reached(const Engine& e) { return e.impl().glInitialised(); }
};
struct BaseTraits {
  using Engine = zq::KPreviewBlurBaseEngine;
  static constexpr const char* kName = "KPreviewBlurBaseEngine";
  static constexpr int kRatio = 1;  // the CoC map has the region's size
  static bool NeedsGles() { return false; }
  // A frame number of 0 counts as no frame run, so a successful run has to leave another value.
  static bool Reached(const Engine& e) { return e.impl().frameNo() != 0; }
};

template <typename Traits>
struct Records {
  // A matching set that both engines accept. The 48 luma rows bring 24 chroma rows, so source and
  // destination are 64 x 72. Tests spoil one value at a time from here.
  Records() {
    const cv::Mat luma = bt::TexturedLuma(cv::Size(64, 48), 2);
    in.src_img = bt::Frame420(luma, 3);
    in.coc_img = bt::RangeCoc(cv::Size(64 / Traits::kRatio, 48 / Traits::kRatio));
    rt.f_number = 2.0f;
    rt.yuv_format = 1;
    rt.frame_idx = 4;
    rt.valid_roi_y = cv::Rect(0, 0, 64, 48);
    // Starts at zero so that a non-zero pixel later proves a write.
    out.dst_img = cv::Mat::zeros(in.src_img.size(), CV_8UC1);
  }
  zq::KRTBokehInputImgs in;
  zq::KRTBokehRuntimeParams rt;
  zq::KRTBokehOutputImgs out;
};

template <typename Traits>
class BlurShellTest : public ::testing::Test {};

using Shells = ::testing::Types<PdsTraits, BaseTraits>;
TYPED_TEST_SUITE(BlurShellTest, Shells);

// One engine goes through every rejection before its first valid Init, so the valid run at the end
// also shows that the rejected calls left no damage.
TYPED_TEST(BlurShellTest, WrongRecordsAnswer1218WithoutReachingTheEngine) {
  using Engine = typename TypeParam::Engine;
  std::unique_ptr<zq::IRealtimeBokehEngine> engine = std::make_unique<Engine>();
  ForeignInit foreignInit;
  // The casts give both list elements one type, which the braced list needs to be deduced.
  for (zq::RTBokehInitParams* p : {static_cast<zq::RTBokehInitParams*>(nullptr),
                                   static_cast<zq::RTBokehInitParams*>(&foreignInit)}) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine->Init(p), 1218);
    EXPECT_NE(logs.Find("init_params type error!", 6, RtblurTag().c_str()), nullptr);
  }
  Records<TypeParam> r;
  ForeignInput fi;
  ForeignRuntime fr;
  ForeignOutput fo;
  struct Case {
    zq::RTBokehInputImgs* in;
    zq::RTBokehRuntimeParams* rt;
    // Each row has one wrong record, null in the first three and foreign in the last three, so the
    // 1218 can only come from that argument.
    zq::RTBokehOutputImgs* out;
  } cases[] = {{nullptr, &r.rt, &r.out}, {&r.in, nullptr, &r.out}, {&r.in, &r.rt, nullptr},
               {&fi, &r.rt, &r.out},     {&r.in, &fr, &r.out},     {&r.in, &r.rt, &fo}};
  for (const Case& c : cases) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine->Run(c.in, c.rt, c.out), 1218);
    EXPECT_NE(logs.Find("input data type error!", 6, RtblurTag().c_str()), nullptr);
  }
  // The same reference is read again after the valid run, where Reached must have turned true.
  const auto& shell = static_cast<Engine&>(*engine);
  EXPECT_FALSE(TypeParam::Reached(shell));
  // The cases share r, so a write to its output by any of them would show here.
  EXPECT_EQ(cv::countNonZero(r.out.dst_img), 0);

  // The engine still works with the right records.
  if (TypeParam::NeedsGles() && zq::OpenEglDisplay() == EGL_NO_DISPLAY) return;
  zq::KRTBokehInitParams init;
  init.downsample_ratio = 2;
  ASSERT_EQ(engine->Init(&init), 0);
  EXPECT_EQ(engine->Run(&r.in, &r.rt, &r.out), 0);
  EXPECT_TRUE(TypeParam::Reached(shell));
  EXPECT_GT(cv::countNonZero(r.out.dst_img), 0);
}

TYPED_TEST(BlurShellTest, CodesOfTheEnginePassThrough) {
  zqtest::LogLevelScope level(3);
  typename TypeParam::Engine engine;
  const std::string name = TypeParam::kName;
  zq::KRTBokehInitParams init;
  init.downsample_ratio = 2;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Init(&init), 0);
    EXPECT_NE(logs.Find("[" + name + "] [enter Init]", 3, RtblurTag().c_str()), nullptr);
    EXPECT_NE(logs.Find("[" + name + "] [exit Init]", 3, RtblurTag().c_str()), nullptr);
  }
  // Each row changes one value of the valid set and keeps the other two. The region of 49 rows is
  // one more than the 48 luma rows.
  const struct {
    const char* what;
    float f;
    cv::Rect roi;
    int layout;
    int code;
  } cases[] = {{"f-number", 17.0f, cv::Rect(0, 0, 64, 48), 1, 1211},
               {"layout", 2.0f, cv::Rect(0, 0, 64, 48), 99, 1207},
               {"region", 2.0f, cv::Rect(0, 0, 64, 49), 1, 1209}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh records keep one case's bad value out of the next, while the engine is shared and must
    // still answer each case with its own code.
    Records<TypeParam> r;
    r.rt.f_number = c.f;
    r.rt.valid_roi_y = c.roi;
    r.rt.yuv_format = c.layout;
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Run(&r.in, &r.rt, &r.out), c.code);
    EXPECT_NE(logs.Find("[" + name + "] [enter Run]", 3), nullptr);
    // The exit line is expected although the run failed, so an early error return must log it too.
    EXPECT_NE(logs.Find("[" + name + "] [exit Run]", 3), nullptr);
  }
}

// The level and the capture are set before the engine exists, and its block closes before the
// search, so the constructor and destructor lines are both caught. Only their presence is checked,
// not their order.
TYPED_TEST(BlurShellTest, ConstructionAndDestructionAreLogged) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  { typename TypeParam::Engine engine; }
  const std::string name = TypeParam::kName;
  for (const std::string& line :
       {"[" + name + "] [enter " + name + "]", "[" + name + "] [exit " + name + "]",
        "[" + name + "] [enter ~" + name + "]", "[" + name + "] [exit ~" + name + "]"}) {
    EXPECT_NE(logs.Find(line, 3, RtblurTag().c_str()), nullptr) << line;
  }
}

}  // namespace
