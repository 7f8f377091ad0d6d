// zq::PreviewComputeCocNNEngine: the record type checks and their code, the
// codes of the calculator passed through, the calculator's state untouched by
// a refused call, and the shell's entry and exit lines.
#include "engines/coc/preview_compute_coc_nn_engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "engines/coc/coc_codes.h"
#include "engines/coc/coc_test_support.h"
#include "support/log_level_scope.h"
#include "support/scoped_log_capture.h"

namespace {

// Feeds the engine wrong and right records through their base types and uses the calculator's
// blend over frames as a probe: what an engine has seen before shows in its next map. Engines set
// up alike and given the same frames must give identical maps, so a refused call that leaked
// through would show as a difference. Refusals are logged under the RTBLUR tag, the shell's entry
// and exit lines under RTCOC.
const std::string kDebugTag = coctest::LogTag("RTCOC");
const std::string kErrorTag = coctest::LogTag("RTBLUR");

class ForeignInit : public zq::RTBokehInitParams {};
class ForeignInput : public zq::RTBokehInputImgs {};
class ForeignRuntime : public zq::RTBokehRuntimeParams {};
class ForeignOutput : public zq::RTBokehOutputImgs {};

// One parameter set for all the engines compared below, so that their maps can differ only through
// the frames they were given.
zq::KRTBokehInitParams InitRecord() {
  zq::KRTBokehInitParams p;
  p.max_blur_size = 255;
  p.edge_filter_size = 1;
  p.bg_cut_ratio = 0.88f;
  p.bg_pow_ratio = 0.5f;
  p.last_coc_ratio = 0.75f;
  p.max_weight = 1.0f;
  p.b_smooth_coc = true;
  return p;
}

struct Records {
  zq::KRTBokehInputImgs in;
  zq::KRTBokehRuntimeParams rt;
  zq::KRTBokehOutputImgs out;

  // The left 32 columns hold depth 200 and the right 32 hold far. The focus point (10, 24) lies in
  // the left half, so changing far alters the background and leaves the focused depth alone.
  explicit Records(int far) {
    in.depth_img = cv::Mat(48, 64, CV_8UC1, cv::Scalar(far));
    in.depth_img.colRange(0, 32).setTo(200);
    rt.tpos = {10, 24};
    rt.valid_roi_y = cv::Rect(0, 0, 64, 48);
    rt.disp_update = true;
    out.coc_img = cv::Mat::zeros(48, 64, CV_8UC1);
  }
};

TEST(PreviewComputeCocNNEngine, WrongRecordsAnswer1115) {
  // The entry and exit lines are looked up at level 3, below the level 6 of the errors.
  zqtest::LogLevelScope level(3);
  zq::PreviewComputeCocNNEngine engine;
  zq::KRTBokehInitParams init = InitRecord();
  ForeignInit foreignInit;
  for (zq::RTBokehInitParams* bad : {static_cast<zq::RTBokehInitParams*>(nullptr),
                                     static_cast<zq::RTBokehInitParams*>(&foreignInit)}) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Init(bad), zq::coc::kRecordType);
    EXPECT_NE(logs.Find("init_params type error!", 6, kErrorTag.c_str()), nullptr);
    EXPECT_NE(logs.Find("[RefocusComputeCocEngine] [enter Init]", 3, kDebugTag.c_str()), nullptr);
    // A refused call returns before the exit line, so an entry without an exit marks it in the
    // log.
    EXPECT_EQ(logs.Find("[RefocusComputeCocEngine] [exit Init]"), nullptr);
  }
  // Init succeeds on the engine that has just refused two records, so a refusal leaves it usable.
  ASSERT_EQ(engine.Init(&init), 0);

  // A good frame first, so that the blend shows whether a refused call
  // reached the calculator.
  Records first(60);
  ASSERT_EQ(engine.Run(&first.in, &first.rt, &first.out), 0);
  ForeignInput fi;
  ForeignRuntime fr;
  ForeignOutput fo;
  // The refused calls carry this depth of 120, so one that reached the calculator would pull its
  // blend away from the 60 of the first frame.
  Records second(120);
  struct Case {
    zq::RTBokehInputImgs* in;
    zq::RTBokehRuntimeParams* rt;
    zq::RTBokehOutputImgs* out;
  } cases[] = {
      {nullptr, &second.rt, &second.out}, {&second.in, nullptr, &second.out},
      {&second.in, &second.rt, nullptr},  {&fi, &second.rt, &second.out},
      {&second.in, &fr, &second.out},     {&second.in, &second.rt, &fo},
  };
  for (const Case& c : cases) {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(engine.Run(c.in, c.rt, c.out), zq::coc::kRecordType);
    EXPECT_NE(logs.Find("input data type error!", 6, kErrorTag.c_str()), nullptr);
    EXPECT_EQ(logs.Find("[RefocusComputeCocEngine] [exit Run]"), nullptr);
  }
  // The calculator saw none of them: the next frame blends with the first.
  zq::PreviewComputeCocNNEngine fresh;
  // This engine sees 120 with no earlier frame and shows the map without any history.
  fresh.Init(&init);
  Records alone(120);
  ASSERT_EQ(fresh.Run(&alone.in, &alone.rt, &alone.out), 0);
  Records once(60);
  // This engine sees 60 and then 120 with nothing between, which is the history the tested engine
  // should have.
  zq::PreviewComputeCocNNEngine twice;
  twice.Init(&init);
  twice.Run(&once.in, &once.rt, &once.out);
  Records again(120);
  twice.Run(&again.in, &again.rt, &again.out);

  zqtest::ScopedLogCapture logs;
  ASSERT_EQ(engine.Run(&second.in, &second.rt, &second.out), 0);
  // Equal to the uninterrupted pair, so the six refused calls left no trace.
  EXPECT_EQ(cv::norm(second.out.coc_img, again.out.coc_img, cv::NORM_INF), 0.0);
  // Guards the line above: if the first frame had no effect on the second, equality would prove
  // nothing.
  EXPECT_GT(cv::norm(second.out.coc_img, alone.out.coc_img, cv::NORM_INF), 0.0);
  EXPECT_NE(logs.Find("[RefocusComputeCocEngine] [exit Run]", 3, kDebugTag.c_str()), nullptr);
}

TEST(PreviewComputeCocNNEngine, CalculatorCodesPassThrough) {
  zq::PreviewComputeCocNNEngine engine;
  zq::KRTBokehInitParams init = InitRecord();
  ASSERT_EQ(engine.Init(&init), 0);
  Records r(60);
  // Releasing the image leaves an empty one, with all other inputs still good.
  r.in.depth_img.release();
  EXPECT_EQ(engine.Run(&r.in, &r.rt, &r.out), zq::coc::kDepthEmpty);
  Records outside(60);
  // One past the 64 columns of the region, on an engine that has just returned another error.
  outside.rt.tpos = {65, 0};
  EXPECT_EQ(engine.Run(&outside.in, &outside.rt, &outside.out), zq::coc::kFocusOutside);
}

TEST(PreviewComputeCocNNEngine, LifetimeLines) {
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  {
    // Held through the interface, so the destructor lines also show that deleting by the base
    // pointer runs the engine's own destructor.
    std::unique_ptr<zq::IRealtimeBokehEngine> engine =
        std::make_unique<zq::PreviewComputeCocNNEngine>();
  }
  // These lines carry the class name, while Init and Run log under RefocusComputeCocEngine. Each
  // line is only looked for; their order is not checked.
  for (const char* text : {"[PreviewComputeCocNNEngine] [enter PreviewComputeCocNNEngine]",
                           "[PreviewComputeCocNNEngine] [exit PreviewComputeCocNNEngine]",
                           "[PreviewComputeCocNNEngine] [enter ~PreviewComputeCocNNEngine]",
                           "[PreviewComputeCocNNEngine] [exit ~PreviewComputeCocNNEngine]"}) {
    EXPECT_NE(logs.Find(text, 3, kDebugTag.c_str()), nullptr) << text;
  }
}

}  // namespace
