// zq::PivotManagerBase: reload triggers of addImages, the checks and frame
// counter of run, the detect status and output reset, the depth-stop
// decision, the stage mode; and the engine factory's blur versions and test
// seam.
#include "rtdof/pipeline/pivot_manager_base.h"

#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "engines/blur/kpreview_blur_base_engine.h"
#include "engines/blur/kpreview_blur_pds_engine.h"
#include "engines/blur/kpreview_blur_ps_engine.h"
#include "engines/coc/preview_compute_coc_nn_engine.h"
#include "engines/depth/rt_nn_depth_engine.h"
#include "engines/i_realtime_bokeh_engine.h"
#include "framework/stage/stage_subject.h"
#include "rectification/rectify_jacobian_manager.h"
#include "rtdof/pipeline/kestrin_engine_factory.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/synthetic_frames.h"

namespace {

using zq::Image;

// A manager that only records its reloads.
class ProbeManager : public zq::PivotManagerBase {
 public:
  bool updateParams(const char* name) override {
    // A std::string must not be built from a null pointer, so null is stored as a marker that the
    // tests can tell from a real name.
    reloads.push_back(name != nullptr ? name : "<null>");
    return true;
  }
  bool setCalibData(char*, int) override { return true; }
  bool setModel(const char*, const void*, int) override { return true; }
  bool getRefocusRes(Image*) override { return true; }
  bool getMask(Image*) override { return false; }

  std::vector<std::string> reloads;
};

class PivotManagerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zqtest::ResetConfiguration();
    // A clean channel set: no output channel, nothing stopped.
    auto& subject = StageSubject<zq::RTDofData>::instance();
    // The subject is a process-wide singleton, so a channel published by one test would still
    // exist in the next. The first reset() in the detect status test needs it gone.
    subject.stop_and_release();
    subject.start();
  }
  void TearDown() override { zqtest::ResetConfiguration(); }
};

// Sets or unsets a variable for one scope and leaves it unset at the end, whatever it held before.
// The name is kept as a pointer and must outlive the object; a string literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(PivotManagerBaseTest, FirstFrameReloadsOnceWithoutModuleInformation) {
  ProbeManager m;
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(320, 240);
  // The first frame reloads even though it carries no module name, and the name is then passed on
  // as null. The identical second frame adds no reload.
  m.addImages(main, aux);
  m.addImages(main, aux);
  ASSERT_EQ(m.reloads.size(), 1u);
  EXPECT_EQ(m.reloads[0], "<null>");
  // The key is height / width with four decimals: 480 / 640 = 0.7500.
  EXPECT_EQ(m.ratioKey(), "0.7500");
  EXPECT_EQ(m.moduleName(), "default");
}

TEST_F(PivotManagerBaseTest, ModuleAndRatioChangesReloadOnceEach) {
  ProbeManager m;
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(320, 240);
  main.setExifModuleInfo("MOD_A");
  // The module and the ratio are both new here, yet they cause one reload together, not two.
  m.addImages(main, aux);
  main.setExifModuleInfo("MOD_B");
  m.addImages(main, aux);
  m.addImages(main, aux);
  // Without module information the stored name stays; a new ratio reloads
  // with a null name.
  Image wide = zqtest::MakeFrame(640, 360);
  m.addImages(wide, aux);
  EXPECT_EQ(m.moduleName(), "MOD_B");
  ASSERT_EQ(m.reloads.size(), 3u);
  EXPECT_EQ(m.reloads[0], "MOD_A");
  EXPECT_EQ(m.reloads[1], "MOD_B");
  EXPECT_EQ(m.reloads[2], "<null>");
  // 360 / 640 = 0.5625 comes from the main image; the auxiliary one is still at 240 / 320 = 0.75.
  EXPECT_EQ(m.ratioKey(), "0.5625");
}

TEST_F(PivotManagerBaseTest, RunChecksPointAndFNumber) {
  ProbeManager m;
  zqtest::ScopedLogCapture logs;
  // No images have been added yet, so this fails before the point or the f-number can matter, with
  // a message of its own.
  EXPECT_FALSE(m.run(10, 10, 2.0f));
  EXPECT_NE(logs.Find("Running failed, empty main or aux image!", 6), nullptr);
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(320, 240);
  m.addImages(main, aux);
  // The limits are inclusive: x may equal the width and y the height, and the f-number runs from 1
  // to 16. Each rejected row steps just outside one limit.
  struct Case {
    int x, y;
    float f;
    bool ok;
  } cases[] = {{640, 480, 2.0f, true}, {641, 10, 2.0f, false}, {10, 481, 2.0f, false},
               {-1, 10, 2.0f, false},  {0, 0, 1.0f, true},     {0, 0, 16.0f, true},
               {0, 0, 0.99f, false},   {0, 0, 16.01f, false}};
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " f" << c.f);
    // Without this, the message of an earlier rejected case would be found again for an accepted
    // one.
    logs.Clear();
    EXPECT_EQ(m.run(c.x, c.y, c.f), c.ok);
    EXPECT_EQ(logs.Find("Running failed, invalid input params!", 6) != nullptr, !c.ok);
    if (c.ok) ++runs;
    // Only accepted runs advance the counter; a rejected one leaves it as it was.
    EXPECT_EQ(m.frameCount(), runs);
  }
}

TEST_F(PivotManagerBaseTest, FrameCounterWrapsAfterTenThousand) {
  ProbeManager m;
  Image main = zqtest::MakeFrame(64, 48);
  Image aux = zqtest::MakeFrame(32, 24);
  m.addImages(main, aux);
  // ASSERT ends the test at the first failure instead of reporting it thousands of times.
  for (int k = 0; k < 10000; ++k) ASSERT_TRUE(m.run(1, 1, 2.0f));
  EXPECT_EQ(m.frameCount(), 10000);
  // The value 10000 is still reached and the next run gives 0, so a full cycle takes 10001 runs.
  ASSERT_TRUE(m.run(1, 1, 2.0f));
  EXPECT_EQ(m.frameCount(), 0);
  ASSERT_TRUE(m.run(1, 1, 2.0f));
  EXPECT_EQ(m.frameCount(), 1);
}

TEST_F(PivotManagerBaseTest, DetectStatusAndResetFollowTheOutputChannel) {
  ProbeManager m;
  EXPECT_EQ(m.getDetectStatus(), 0);
  // No output channel yet.
  EXPECT_FALSE(m.reset());
  zq::RTDofData out;
  out.detect_status = 2;
  // The manager reads the status from the shared output channel, so publishing a record here
  // stands for a finished frame. No images or run are needed.
  StageSubject<zq::RTDofData>::instance().publish("OUTPUT", out);
  EXPECT_EQ(m.getDetectStatus(), 2);
  // Once the channel exists, reset succeeds and the status read from it returns to 0.
  EXPECT_TRUE(m.reset());
  EXPECT_EQ(m.getDetectStatus(), 0);
}

// With environment control on, a set variable decides alone: "1" stops depth and other text such
// as "0" or "yes" does not, even while paused. If the variable is unset or the control is off, the
// pause state decides.
TEST_F(PivotManagerBaseTest, DepthStopDecision) {
  struct Case {
    bool envControl;
    const char* env;  // null: unset
    bool paused;
    bool want;
  } cases[] = {
      {true, "1", false, true},    {true, "0", true, false},      {true, "yes", true, false},
      {true, nullptr, true, true}, {true, nullptr, false, false}, {false, "1", false, false},
      {false, "0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.envControl << " " << (c.env ? c.env : "unset") << " " << c.paused);
    zqtest::PipelineConfig config;
    config.useEnvCtrlPause = c.envControl;
    // Configuration and environment are set up before the manager is constructed and outlive it,
    // so it sees this case's values throughout.
    zqtest::ScopedPipelineConfig scope(config);
    ASSERT_TRUE(scope.ok());
    ScopedEnv env("zq.vur.stopDepth", c.env);
    ProbeManager m;
    if (c.paused) m.pause();
    EXPECT_EQ(m.isStopDepth(), c.want);
    m.resume();
    // Resuming is checked only where the pause state decides. With control on and "1" set, depth
    // stays stopped after resume().
    if (c.env == nullptr || !c.envControl) {
      EXPECT_FALSE(m.isStopDepth());
    }
  }
}

TEST_F(PivotManagerBaseTest, StageModeFromTheConfiguration) {
  {
    // Capture and level come before the manager because the message is written while it is
    // constructed.
    zqtest::ScopedLogCapture logs;
    zqtest::ScopedProperty level("debug.zq.log.level", "3");
    ProbeManager m;  // built-in configuration: KESTRIN_STAGE_RUN_MODE 0
    EXPECT_TRUE(m.isParallel());
    EXPECT_NE(logs.Find("Create PivotManagerBase parallel mode: 1", 3), nullptr);
    level.Set("6");
  }
  zqtest::PipelineConfig config;
  // Of the modes tried, 1 is the synchronous one; 0 above and 2 below both give a parallel
  // manager.
  config.stageRunMode = 1;
  zqtest::ScopedPipelineConfig scope(config);
  ProbeManager sync;
  EXPECT_FALSE(sync.isParallel());
  config.stageRunMode = 2;
  zqtest::ScopedPipelineConfig other(config);
  ProbeManager parallel;
  EXPECT_TRUE(parallel.isParallel());
}

TEST_F(PivotManagerBaseTest, FacesOnlyStoreThePhoneAngle) {
  ProbeManager m;
  // One face is passed, but the angle is the only effect visible here; the remaining queries
  // return fixed answers.
  EXPECT_TRUE(m.setFaces({cv::Rect(1, 2, 3, 4)}, 270));
  EXPECT_EQ(m.phoneAngle(), 270);
  EXPECT_EQ(m.reservedQuery(), 1);
  EXPECT_EQ(m.getDistanceFlag(nullptr), 0);
  EXPECT_TRUE(m.reservedText().empty());
}

// ---- Engine factory -------------------------------------------------------------

class MarkerEngine : public zq::IRealtimeBokehEngine {
 public:
  // Does no work and only remembers the version it was made with, so a test can see what the
  // factory passed to its maker.
  explicit MarkerEngine(int v) : version(v) {}
  int Init(zq::RTBokehInitParams*) override { return 0; }
  int Run(zq::RTBokehInputImgs*, zq::RTBokehRuntimeParams*, zq::RTBokehOutputImgs*) override {
    return 0;
  }
  int version;
};

// The steps depend on their order: library engines first, then replaced makers, then the makers
// cleared so that the real blur versions can be checked. The makers are static state shared by all
// factories, so the existing factory object follows each change.
TEST(KestrinEngineFactory, LibraryEnginesAndTheSeamThatReplacesThem) {
  zq::factory::KestrinEngineFactory factory;
  // The depth engine is the NN depth engine and the CoC engine the library's
  // own, a new one per call; each blur version makes a new engine of its
  // kind: 1 the Poisson-sample blur, 2 the Poisson down-sample blur, every
  // other version the CPU blur.
  std::unique_ptr<zq::IDepthEngine> depth(factory.createDepthEngine());
  // Both engines are alive at once, so different pointers prove separate objects and not a reused
  // address.
  std::unique_ptr<zq::IDepthEngine> other(factory.createDepthEngine());
  EXPECT_NE(dynamic_cast<zq::RTNNdepthEngine*>(depth.get()), nullptr);
  EXPECT_NE(dynamic_cast<zq::RTNNdepthEngine*>(other.get()), nullptr);
  EXPECT_NE(depth, other);
  std::unique_ptr<zq::IRealtimeBokehEngine> coc(factory.createCocEngine());
  std::unique_ptr<zq::IRealtimeBokehEngine> otherCoc(factory.createCocEngine());
  EXPECT_NE(dynamic_cast<zq::PreviewComputeCocNNEngine*>(coc.get()), nullptr);
  EXPECT_NE(dynamic_cast<zq::PreviewComputeCocNNEngine*>(otherCoc.get()), nullptr);
  EXPECT_NE(coc, otherCoc);
  // The rectification manager is the Jacobian manager, a new one in a new
  // holder per call.
  std::unique_ptr<std::shared_ptr<zq::IRectificationManager>> holder(
      factory.createRectifyManager());
  std::unique_ptr<std::shared_ptr<zq::IRectificationManager>> otherHolder(
      factory.createRectifyManager());
  // The holders are dereferenced below, so a null one has to end the test here.
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(otherHolder, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<zq::RectifyJacobianManager>(*holder), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<zq::RectifyJacobianManager>(*otherHolder), nullptr);
  EXPECT_NE(*holder, *otherHolder);

  zq::factory::KestrinEngineFactory::Makers makers;
  makers.blur = [](int v) { return new MarkerEngine(v); };
  zq::factory::KestrinEngineFactory::SetMakersForTesting(makers);
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  for (int v : {0, 1, 2, 3}) {
    SCOPED_TRACE(v);
    std::unique_ptr<zq::IRealtimeBokehEngine> engine(factory.createBlurEngine(&v));
    ASSERT_NE(engine, nullptr);
    // The static_cast is valid because the blur maker set above creates nothing but MarkerEngine
    // objects.
    EXPECT_EQ(static_cast<MarkerEngine*>(engine.get())->version, v);
    // The search text has to match the logged message letter by letter, including its spelling.
    EXPECT_NE(logs.Find("create blur engine, verison: " + std::to_string(v), 3), nullptr);
  }
  // Makers the seam was not given keep the library's answer.
  coc.reset(factory.createCocEngine());
  EXPECT_NE(dynamic_cast<zq::PreviewComputeCocNNEngine*>(coc.get()), nullptr);
  depth.reset(factory.createDepthEngine());
  EXPECT_NE(dynamic_cast<zq::RTNNdepthEngine*>(depth.get()), nullptr);
  // A CoC maker replaces the library's engine.
  makers.coc = [] { return new MarkerEngine(-1); };
  // The makers are handed over again because the CoC maker was added after the first call.
  zq::factory::KestrinEngineFactory::SetMakersForTesting(makers);
  coc.reset(factory.createCocEngine());
  ASSERT_NE(dynamic_cast<MarkerEngine*>(coc.get()), nullptr);
  EXPECT_EQ(static_cast<MarkerEngine*>(coc.get())->version, -1);
  // An empty set brings the library's engines back; the version table below and any later test in
  // this process need that.
  zq::factory::KestrinEngineFactory::SetMakersForTesting({});
  enum Kind { kPs, kPds, kBase };
  const struct {
    int version;
    Kind kind;
  } versions[] = {{1, kPs}, {2, kPds}, {0, kBase}, {3, kBase}, {-1, kBase}, {100, kBase}};
  for (const auto& c : versions) {
    SCOPED_TRACE(c.version);
    std::unique_ptr<zq::IRealtimeBokehEngine> engine(factory.createBlurEngine(&c.version));
    std::unique_ptr<zq::IRealtimeBokehEngine> another(factory.createBlurEngine(&c.version));
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, another);
    // Each cast is checked in both directions, so exactly one of the three may succeed. This also
    // fails if one kind were to derive from another.
    EXPECT_EQ(dynamic_cast<zq::KPreviewBlurPSEngine*>(engine.get()) != nullptr, c.kind == kPs);
    EXPECT_EQ(dynamic_cast<zq::KPreviewBlurPDSEngine*>(engine.get()) != nullptr, c.kind == kPds);
    EXPECT_EQ(dynamic_cast<zq::KPreviewBlurBaseEngine*>(engine.get()) != nullptr, c.kind == kBase);
    // typeid on a dereferenced polymorphic pointer gives the dynamic type, so this compares the
    // real engine classes.
    EXPECT_EQ(typeid(*engine), typeid(*another));
  }
  // A null version pointer yields no engine; it does not fall back to the CPU blur as an unknown
  // version does.
  EXPECT_EQ(factory.createBlurEngine(nullptr), nullptr);
  level.Set("6");
}

}  // namespace
