/*
 * Runs a KestrinSingleServer on test engines and follows frames from the caller to the output.
 * setImage takes the main image and reloads the parameters when the module or the aspect ratio
 * changes; run checks its arguments, publishes a record on "RTDOF_INPUT" and writes the newest
 * fitting "OUTPUT" image, or else the main image, to the caller. In synchronous mode depth, CoC
 * and blur finish inside run, while in parallel mode worker threads deliver for a later frame. The
 * channels live in the shared SingleSubject, so each fixture test starts with a fresh one.
 */
#include "rtdof/pipeline/kestrin_single_server.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/debug_dump.h"
#include "base/dump_ids.h"
#include "engines/blur/kpreview_blur_base_engine.h"
#include "engines/blur/kpreview_blur_pds_engine.h"
#include "engines/blur/kpreview_blur_ps_engine.h"
#include "engines/coc/preview_compute_coc_nn_engine.h"
#include "engines/depth/rt_nn_depth_engine.h"
#include "rtdof/pipeline/single_engines.h"
#include "single_test_support.h"
#include "support/depth_params_checks.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"
#include "support/temp_dir.h"

namespace {

using singletest::ChannelRecorder;
using singletest::Planes;
using singletest::RealRegionIs;
using singletest::RtSettings;
using singletest::SameRealRegion;
using singletest::ScopedSingleEngines;
using singletest::SingleSubject;
using singletest::TexturedImage;
using zq::singlert::KestrinSingleServer;
using zqtest::SameBytes;

// The constant the test blur engine writes, by which a delivered output is told from a main image.
constexpr int kFill = ScopedSingleEngines::kBlurFill;

std::string Tag() { return singletest::LogTag("SRTKestrin"); }

// Sets or removes an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change below, which may invalidate the pointer from
    // getenv. had_ keeps a variable that was unset apart from one that was empty.
    if (const char* old = getenv(name)) previous_ = old, had_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left behind as an empty one.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string previous_;
  bool had_ = false;
};

class SingleServerTest : public ::testing::Test {
 protected:
  void SetUp() override { singletest::FreshSingleSubject(); }
  void TearDown() override {
    // The server is destroyed first, while the engines and the configuration it uses still exist,
    // and the subject is started again after it.
    server_.reset();
    inputs_.reset();
    SingleSubject::instance().start();
  }

  // A server in the mode of the settings, a recorder of "RTDOF_INPUT" and,
  // with `model`, the depth engine initialised.
  void Build(bool parallel, bool model = true) {
    // Settings are not a parameter here, so a test that needs others calls config_.Set before
    // Build; the configured blur engine already exists when Build returns.
    server_ = std::make_unique<KestrinSingleServer>(parallel);
    inputs_ = std::make_unique<ChannelRecorder>("RTDOF_INPUT");
    if (model) {
      ASSERT_TRUE(server_->init(dir_.path()));
    }
  }

  // setImage and run with the image centre as focus point.
  bool Frame(const zq::Image& main, zq::Image& out, int angle = 0, float f = 2.0f) {
    // A refused setImage ends the frame without a run. Tests that need a run after a failed reload
    // call the two steps themselves.
    if (!server_->setImage(main, angle)) return false;
    return server_->run(main.realWidth() / 2, main.realHeight() / 2, out, f);
  }

  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  singletest::ScopedRtConfig config_{RtSettings{}};
  // Declared before the server and so destroyed after it, which keeps the engine counters readable
  // while the server shuts down.
  ScopedSingleEngines engines_;
  zqtest::TempDir dir_;
  std::unique_ptr<KestrinSingleServer> server_;
  std::unique_ptr<ChannelRecorder> inputs_;
};

TEST(SingleEngines, WithoutTheSeamTheCocEngineIsTheLibraryOne) {
  // No ScopedSingleEngines exists in this test, so the factory returns the real engine. The caller
  // owns the raw pointer.
  std::unique_ptr<zq::IRealtimeBokehEngine> coc(zq::singlert::createCocEngine());
  ASSERT_NE(dynamic_cast<zq::PreviewComputeCocNNEngine*>(coc.get()), nullptr);
  // A working engine: a null init record is refused with its code.
  EXPECT_EQ(coc->Init(nullptr), 1115);
}

TEST(SingleEngines, ResizeFormatAndBlurEngineOfAVersion) {
  // NV12, NV21, I420 and YV12 have formats of their own; the other types listed here fall back to
  // 22, the value of NV21.
  const int table[][2] = {{zq::Image::NV12, 21}, {zq::Image::NV21, 22}, {zq::Image::I420, 23},
                          {zq::Image::YV12, 24}, {zq::Image::GRAY, 22}, {zq::Image::P010, 22},
                          {zq::Image::YUYV, 22}};
  for (const auto& row : table) EXPECT_EQ(zq::singlert::toResizeFormat(row[0]), row[1]);

  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  ScopedSingleEngines engines;
  zqtest::ScopedLogCapture logs;
  std::unique_ptr<zq::IRealtimeBokehEngine> blur(zq::singlert::createBlurEngine(3));
  EXPECT_NE(blur, nullptr);
  // The test engines note each version asked for, in order. Later tests use this list to see
  // whether an engine was replaced.
  EXPECT_EQ(engines.BlurVersions(), std::vector<int>({3}));
  EXPECT_NE(logs.Find("create blur engine, verison: 3", 3, singletest::LogTag("").c_str()),
            nullptr);
  std::unique_ptr<zq::IDepthEngine> depth(zq::singlert::createDepthEngine());
  std::unique_ptr<zq::IRealtimeBokehEngine> coc(zq::singlert::createCocEngine());
  EXPECT_NE(depth, nullptr);
  EXPECT_NE(coc, nullptr);
}

TEST(SingleEngines, WithoutTheSeamTheDepthEngineIsTheNNDepthEngine) {
  std::unique_ptr<zq::IDepthEngine> depth(zq::singlert::createDepthEngine());
  EXPECT_NE(dynamic_cast<zq::RTNNdepthEngine*>(depth.get()), nullptr);
  NNModelInfo info;
  // Set to 0 so that the -1 checked below must come from the call. Without a loaded model the
  // engine reports success and fills the fields with -1.
  info.input_width = 0;
  EXPECT_EQ(depth->GetModelInfo(&info), 0);
  EXPECT_EQ(info.input_width, -1);
  EXPECT_EQ(info.right_channels, -1);
}

TEST(SingleEngines, WithoutTheSeamEachBlurVersionMakesItsEngine) {
  std::unique_ptr<zq::IRealtimeBokehEngine> blur(zq::singlert::createBlurEngine(1));
  std::unique_ptr<zq::IRealtimeBokehEngine> other(zq::singlert::createBlurEngine(1));
  EXPECT_NE(dynamic_cast<zq::KPreviewBlurPSEngine*>(blur.get()), nullptr);
  EXPECT_NE(dynamic_cast<zq::KPreviewBlurPSEngine*>(other.get()), nullptr);
  // Each call makes a new engine, even for the same version, so two owners never share one.
  EXPECT_NE(blur, other);
  EXPECT_EQ(blur->Init(nullptr), 1218);
  std::unique_ptr<zq::IRealtimeBokehEngine> pds(zq::singlert::createBlurEngine(2));
  EXPECT_NE(dynamic_cast<zq::KPreviewBlurPDSEngine*>(pds.get()), nullptr);
  // Versions other than 1 and 2, negative ones included, get the CPU engine and not a null
  // pointer.
  for (int version : {0, 3, 7, -2}) {
    SCOPED_TRACE(version);
    std::unique_ptr<zq::IRealtimeBokehEngine> cpu(zq::singlert::createBlurEngine(version));
    EXPECT_NE(dynamic_cast<zq::KPreviewBlurBaseEngine*>(cpu.get()), nullptr);
  }
}

TEST_F(SingleServerTest, FirstRunWithoutOutputReturnsTheMainImage) {
  Build(false, false);  // no model: the depth stage drops every frame
  const zq::Image main = TexturedImage(160, 120);
  zq::Image out = TexturedImage(160, 120, 0, 0, 9);
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(Frame(main, out));
  EXPECT_NE(logs.Find("out data is invalid, return original image!", 5, Tag().c_str()), nullptr);
  EXPECT_TRUE(SameRealRegion(out, main));
  // The frame is published even though no output comes back; the fallback to the main image
  // happens after publishing.
  EXPECT_EQ(inputs_->Count(), 1u);
}

TEST_F(SingleServerTest, SynchronousFrameRunsEveryStageAndWritesTheBlurredFrame) {
  Build(false);
  const zq::Image main = TexturedImage(160, 120);
  zq::Image out = TexturedImage(160, 120, 0, 0, 9);
  ASSERT_TRUE(server_->setImage(main, 90));
  ASSERT_TRUE(server_->run(40, 30, out, 4.0f));
  EXPECT_TRUE(RealRegionIs(out, kFill));
  // In synchronous mode each stage has run exactly once by the time run returns, so the counters
  // can be read without waiting.
  EXPECT_EQ(engines_.depth->Runs(), 1);
  EXPECT_EQ(engines_.coc->runs.load(), 1);
  EXPECT_EQ(engines_.blur->runs.load(), 1);

  ASSERT_EQ(inputs_->Count(), 1u);
  const std::shared_ptr<zq::singlert::RTDofData> r = inputs_->Last();
  EXPECT_FALSE(r->stop_depth);
  // The counter is advanced before the record is published, so the first frame carries 1.
  EXPECT_EQ(r->frame_count, 1);
  EXPECT_EQ(r->rotation, 90);
  EXPECT_EQ(r->f_number, 4.0f);
  EXPECT_EQ(r->main_real_w, 160);
  EXPECT_EQ(r->main_real_h, 120);
  EXPECT_EQ(r->out_stride_w, 160);
  EXPECT_EQ(r->focus_x, 40);
  EXPECT_EQ(r->focus_y, 30);
  EXPECT_EQ(r->main_type, zq::Image::NV21);
  // Luma and chroma share one matrix: a 160 x 120 frame is 160 columns by 180 rows.
  ASSERT_EQ(r->images.size(), 1u);
  EXPECT_TRUE(zqtest::SameBytes(r->images[0], singletest::Planes(main)));
  // The record holds its own copy of the pixels.
  EXPECT_NE(r->images[0].data, static_cast<uint8_t*>(main.data1()));
}

TEST_F(SingleServerTest, FocusPointAndFNumberAreChecked) {
  Build(false, false);
  const zq::Image main = TexturedImage(160, 120);
  ASSERT_TRUE(server_->setImage(main, 0));
  struct Case {
    int x;
    int y;
    float f;
    bool ok;
  };
  // The limits are inclusive: x from 0 to the width, y from 0 to the height, f-number from 1 to
  // 16. The point (160, 120) is accepted although the last pixel is (159, 119).
  const Case cases[] = {
      {160, 120, 2.0f, true}, {0, 0, 1.0f, true},    {0, 0, 16.0f, true},
      {161, 0, 2.0f, false},  {0, 121, 2.0f, false}, {-1, 0, 2.0f, false},
      {0, -1, 2.0f, false},   {0, 0, 16.5f, false},  {0, 0, 0.5f, false},
  };
  int frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.f);
    zq::Image out = TexturedImage(160, 120);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(server_->run(c.x, c.y, out, c.f), c.ok);
    if (c.ok) ++frames;
    // A call with bad arguments leaves the counter alone, so it ends at 3 after these nine cases.
    EXPECT_EQ(server_->frameCount(), frames);
    EXPECT_EQ(logs.Count("Running failed, invalid input params!", 6, Tag().c_str()),
              c.ok ? 0u : 1u);
  }
}

TEST_F(SingleServerTest, OutputImageMustHoldTheMainImage) {
  Build(false, false);
  const zq::Image main = TexturedImage(160, 120);
  ASSERT_TRUE(server_->setImage(main, 0));
  zq::Image gray;
  gray.create(160, 120, zq::Image::GRAY, zq::Image::DATA_U8, zq::Image::STORE_ONE_BUFFER);
  // The stored size matches the main image but the real width is only 150. The real size decides,
  // so this output is refused.
  zq::Image narrow = TexturedImage(150, 120, 160, 120);
  zq::Image wide = TexturedImage(200, 150, 208, 152);
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(server_->run(0, 0, narrow, 2.0f));
    EXPECT_NE(logs.Find("output image is invalid! osize(160, 120), orsize(150, 120)mrsize(160, "
                        "120), mtype(6), otype(6).",
                        6, Tag().c_str()),
              nullptr);
    // The output image is checked after the counter moves, unlike the focus point and the
    // f-number, whose refusal leaves it unchanged.
    EXPECT_EQ(server_->frameCount(), 1);  // already advanced
    EXPECT_FALSE(server_->run(0, 0, gray, 2.0f));
    EXPECT_NE(logs.Find("mtype(6), otype(0).", 6, Tag().c_str()), nullptr);
  }
  // A larger output of another stored size gets the main image through a
  // matrix, into its real-size region.
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(server_->run(0, 0, wide, 2.0f));
  EXPECT_NE(logs.Find("out data is invalid, return original image!", 5), nullptr);
  const cv::Mat got = singletest::Planes(wide);
  const cv::Mat want = singletest::Planes(main);
  // Only the luma of the 160 x 120 region is compared; the rest of the larger image is not looked
  // at.
  EXPECT_TRUE(zqtest::SameBytes(got(cv::Rect(0, 0, 160, 120)), want(cv::Rect(0, 0, 160, 120))));
}

// An "OUTPUT" record of an earlier frame of another size (a larger and a
// smaller one) is never written into the caller's image: the main image goes
// back. One of the current geometry is written.
TEST_F(SingleServerTest, OutputOfAnotherSizeIsNeverWrittenIntoTheFrame) {
  Build(false, false);  // no model: the stages publish nothing
  const zq::Image main = TexturedImage(160, 120);
  // The expected matrix is 160 wide and 180 high, 120 rows of luma plus 60 of chroma. The sizes
  // are larger on both sides, smaller on both sides, and a single row short.
  const cv::Size stale[] = {{320, 360}, {80, 90}, {160, 179}};
  for (const cv::Size& size : stale) {
    SCOPED_TRACE(testing::Message() << size);
    zq::singlert::RTDofData record;
    record.images.push_back(cv::Mat(size, CV_8UC1, cv::Scalar(kFill)));
    // Published straight onto the channel the server reads its result from. Without a model no
    // stage replaces it, so the run below meets exactly this record.
    SingleSubject::instance().publish("OUTPUT", record);
    zq::Image out = TexturedImage(160, 120, 0, 0, 9);
    zqtest::ScopedLogCapture logs;
    ASSERT_TRUE(Frame(main, out));
    EXPECT_TRUE(SameRealRegion(out, main));
    const std::string differs = "output size(" + std::to_string(size.width) + ", " +
                                std::to_string(size.height) + ") differs from the frame(160, 180).";
    EXPECT_NE(logs.Find(differs, 5, Tag().c_str()), nullptr);
    EXPECT_NE(logs.Find("out data is invalid, return original image!", 5, Tag().c_str()), nullptr);
  }
  zq::singlert::RTDofData current;
  // The matrix constructor takes rows first, so this is 160 wide and 180 high, the reverse of the
  // order in cv::Size above.
  current.images.push_back(cv::Mat(180, 160, CV_8UC1, cv::Scalar(kFill)));
  SingleSubject::instance().publish("OUTPUT", current);
  zq::Image out = TexturedImage(160, 120, 0, 0, 9);
  ASSERT_TRUE(Frame(main, out));
  EXPECT_TRUE(RealRegionIs(out, kFill));
}

// Only 8-bit NV12, NV21, I420 and YV12 frames enter the pipeline; any other
// main image goes back unchanged, after one message, and publishes nothing.
TEST_F(SingleServerTest, FrameTypesOutsideTheFourLayoutsAreRefused) {
  Build(false);
  struct Case {
    zq::Image::ImageType type;
    zq::Image::DataType data;
  };
  const Case cases[] = {{zq::Image::P010, zq::Image::DATA_U16},
                        {zq::Image::YUYV, zq::Image::DATA_U8},
                        {zq::Image::BGR, zq::Image::DATA_U8},
                        {zq::Image::GRAY, zq::Image::DATA_U8},
                        {zq::Image::NV21, zq::Image::DATA_U16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.data);
    zq::Image main;
    ASSERT_TRUE(main.create(64, 48, c.type, c.data, zq::Image::STORE_ONE_BUFFER));
    // One constant byte fills the buffer whatever its type, so the whole image can be compared
    // byte by byte afterwards.
    std::memset(main.data1(), 0x5A, main.total());
    zq::Image out;
    ASSERT_TRUE(out.create(64, 48, c.type, c.data, zq::Image::STORE_ONE_BUFFER));
    zqtest::ScopedLogCapture logs;
    server_->setImage(main, 0);
    EXPECT_TRUE(server_->run(32, 24, out, 2.0f));
    const std::string refused = "unsupported image type: main(" + std::to_string(c.type) + "/" +
                                std::to_string(c.data) + "), main image returned.";
    // Exactly one message for setImage and run together, so the two calls do not both report the
    // frame.
    EXPECT_EQ(logs.Count(refused, 6, Tag().c_str()), 1u);
    EXPECT_EQ(std::memcmp(out.data1(), main.data1(), main.total()), 0);
    // The recorder is shared by all cases, so this zero also covers the earlier ones.
    EXPECT_EQ(inputs_->Count(), 0u);
  }
}

// A frame the bridge cannot turn into the one-matrix layout (odd real size
// of a padded frame) publishes nothing and gives the main image back.
TEST_F(SingleServerTest, FrameThatDoesNotConvertIsNotPublished) {
  Build(false);
  // In these formats two columns and two rows share one chroma sample, so a region of 159 x 119
  // cannot be cut out of the 160 x 120 planes without splitting a sample.
  const zq::Image main = TexturedImage(159, 119, 160, 120);
  zq::Image out = TexturedImage(159, 119, 160, 120, 9);
  zqtest::ScopedLogCapture logs;
  server_->setImage(main, 0);
  EXPECT_TRUE(server_->run(80, 60, out, 2.0f));
  EXPECT_NE(logs.Find("convert input frames failed, main image returned.", 6, Tag().c_str()),
            nullptr);
  EXPECT_EQ(inputs_->Count(), 0u);
  // The whole planes are compared, padding included, and not just the real region as in the other
  // tests.
  EXPECT_TRUE(SameBytes(Planes(out), Planes(main)));
}

TEST_F(SingleServerTest, FrameCountRunsToTenThousandThenStartsAtZero) {
  // Raises the level from the fixture's 3 to 6 for this test, so the messages of ten thousand
  // frames below that level stay out.
  zqtest::ScopedProperty quiet("debug.zq.log.level", "6");
  Build(false, false);
  // The image is set once and run is repeated on it. The counter belongs to run and does not
  // depend on setImage.
  const zq::Image main = TexturedImage(16, 12);
  ASSERT_TRUE(server_->setImage(main, 0));
  zq::Image out = TexturedImage(16, 12);
  ASSERT_TRUE(server_->run(0, 0, out, 2.0f));
  EXPECT_EQ(server_->frameCount(), 1);
  for (int i = 2; i <= 10000; ++i) ASSERT_TRUE(server_->run(0, 0, out, 2.0f));
  // 10000 is still a valid number; the wrap to 0 comes with the next frame, so the counter has
  // 10001 different values.
  EXPECT_EQ(server_->frameCount(), 10000);
  EXPECT_EQ(inputs_->Last()->frame_count, 10000);
  ASSERT_TRUE(server_->run(0, 0, out, 2.0f));
  EXPECT_EQ(inputs_->Last()->frame_count, 0);
  ASSERT_TRUE(server_->run(0, 0, out, 2.0f));
  EXPECT_EQ(inputs_->Last()->frame_count, 1);
}

TEST_F(SingleServerTest, ParametersReloadOnlyOnANewModuleOrRatio) {
  Build(false);
  zq::Image plain43 = TexturedImage(160, 120);
  zq::Image plain169 = TexturedImage(320, 180);
  zq::Image module43 = TexturedImage(160, 120);
  module43.setExifModuleInfo("MOD");
  struct Step {
    const zq::Image* image;
    const char* reload;  // expected name, null: no reload
  };
  // The stored state is a module name and a ratio, and a change of either one reloads. The last
  // step has no module text, but 320 x 180 is 16:9 after a 4:3 frame, so it reloads under the
  // stored "MOD".
  const Step steps[] = {
      {&plain43, "default"},                        // the first image always reloads
      {&plain43, nullptr},                          // same ratio, no module
      {&plain169, "default"},                       // new ratio
      {&module43, "MOD_v2"},                        // new module (and ratio)
      {&module43, nullptr},   {&plain43, nullptr},  // no module text: the stored name stays
      {&plain169, "MOD_v2"},  // new ratio: the stored module's document keeps its suffix
  };
  const std::string prefix = "update params. name: ";
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    SCOPED_TRACE(i);
    zqtest::ScopedLogCapture logs;
    EXPECT_TRUE(server_->setImage(*steps[i].image, 0));
    EXPECT_EQ(logs.Count(prefix, 3, Tag().c_str()), steps[i].reload ? 1u : 0u);
    if (steps[i].reload) {
      const zq_platform::LogRecord* r = logs.Find(prefix);
      ASSERT_NE(r, nullptr);
      // The whole name, not a prefix of it.
      const std::string& text = r->text;
      // Compared from the end of the prefix to the end of the text, so "MOD" without its suffix
      // would fail.
      EXPECT_EQ(text.substr(text.find(prefix) + prefix.size()), steps[i].reload);
    }
  }
  // Every reload handed the bokeh record to both engines.
  EXPECT_EQ(engines_.coc->inits.load(), 4);
  EXPECT_EQ(engines_.blur->inits.load(), 4);
}

TEST_F(SingleServerTest, ReloadHandsTheDepthParametersOfOneCamera) {
  Build(false);
  const zq::Image main = TexturedImage(160, 120);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(main, out));
  // The parameters arrive once for the one frame. The size is checked first because the next line
  // reads element 0.
  ASSERT_EQ(engines_.depth->params.size(), 1u);
  const NNDepthRuntimeParams& p = engines_.depth->params[0];
  // The whole record is compared, so a field that strays from its default fails the test. The
  // frame number is copied over from the actual record and so does not take part.
  NNDepthRuntimeParams want;     // the record's defaults, which the built-in preview keys repeat
  want.frame_num = p.frame_num;  // set by the stage per frame
  want.input_num = 1;            // one camera
  want.reserved = 2;             // downsample_ratio of the 4:3 entry
  EXPECT_TRUE(zqtest::SameDepthParams(p, want));
}

TEST_F(SingleServerTest, MissingPreviewEntryFailsTheReload) {
  Build(false);
  // A 2:3 frame has no entry in the ratio map of the preview parameters.
  const zq::Image main = TexturedImage(120, 180);
  zqtest::ScopedLogCapture logs;
  // A reload that fails makes setImage fail, so the caller learns of it before run.
  EXPECT_FALSE(server_->setImage(main, 0));
  EXPECT_NE(logs.Find("get bokeh config failed!", 6, Tag().c_str()), nullptr);
}

TEST_F(SingleServerTest, NewBlurVersionReplacesTheBlurEngineBeforeInit) {
  RtSettings settings;
  settings.blurVersion = 2;
  config_.Set(settings);
  Build(false);
  // The engine is made with the configured version before any frame has arrived.
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({2}));
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), out));
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({2}));  // unchanged version

  settings.blurVersion = 1;
  config_.Set(settings);
  // The counter sums over all blur engines made so far, so the test looks at the difference.
  const int initsBefore = engines_.blur->inits.load();
  // The changed version is noticed only in a reload, and the step from 4:3 to 16:9 forces one.
  ASSERT_TRUE(server_->setImage(TexturedImage(320, 180), 0));
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({2, 1}));
  // The old engine is freed on replacement and not kept until the server ends.
  EXPECT_EQ(engines_.blur->destroyed.load(), 1);  // the version-2 engine
  EXPECT_EQ(engines_.blur->inits.load(), initsBefore + 1);
}

// A reload for frames of another size replaces the engine too; a frame of
// the size the engine was made for does not.
TEST_F(SingleServerTest, NewFrameSizeReplacesTheBlurEngine) {
  Build(false);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), out));
  // The engine was made before any frame size was known, and the first frame keeps it: the list
  // still has one entry.
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({1}));
  // Forces a reload with nothing changed. The frames are still 160 x 120, so the engine stays.
  ASSERT_TRUE(server_->updateParams(nullptr));
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({1}));
  ASSERT_TRUE(server_->setImage(TexturedImage(320, 180), 0));  // another ratio: a reload
  // The version is the same both times; the new frame size alone caused the second engine.
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({1, 1}));
  EXPECT_EQ(engines_.blur->destroyed.load(), 1);
}

// The CoC map is sized for the blur engine installed, not for the
// configuration's BLUR_VERSION, which a reload that fails before the blur
// step leaves ahead of the engine.
TEST_F(SingleServerTest, CocMapFollowsTheInstalledBlurEngineAfterAFailedReload) {
  RtSettings settings;
  settings.blurVersion = 3;  // the CPU engine blurs by a full-size map
  config_.Set(settings);
  Build(false);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), out));
  {
    std::lock_guard<std::mutex> lock(engines_.coc->mutex);
    // The map has the full frame size because version 3 is installed.
    EXPECT_EQ(engines_.coc->out_coc.size(), cv::Size(160, 120));
  }

  settings.blurVersion = 1;  // would blur by a map down-sampled by 2
  config_.Set(settings);
  // A 2:3 frame has no bokeh entry: the reload stops before the blur step.
  const zq::Image portrait = TexturedImage(120, 180);
  zq::Image out2 = TexturedImage(120, 180);
  zqtest::ScopedLogCapture logs;
  // setImage reports the failure, but the run below still processes this frame, with the engine
  // that was there before.
  EXPECT_FALSE(server_->setImage(portrait, 0));
  ASSERT_NE(logs.Find("get bokeh config failed!", 6, Tag().c_str()), nullptr);
  const int runs = engines_.coc->runs.load();
  ASSERT_TRUE(server_->run(60, 90, out2, 2.0f));
  ASSERT_EQ(engines_.coc->runs.load(), runs + 1);
  EXPECT_EQ(engines_.BlurVersions(), std::vector<int>({3}));
  std::lock_guard<std::mutex> lock(engines_.coc->mutex);
  // The full size of the new frame. A map sized by the configured version 1 would be 60 x 90,
  // which the installed engine does not blur by.
  EXPECT_EQ(engines_.coc->out_coc.size(), cv::Size(120, 180));
}

TEST_F(SingleServerTest, InitOnceForADirectoryAndAgainAfterAFailure) {
  Build(false, false);
  EXPECT_TRUE(server_->init(dir_.path()));
  EXPECT_TRUE(server_->init(dir_.path()));
  // The second call for the same directory succeeds without initialising the engine again.
  EXPECT_EQ(engines_.depth->Inits(), 1);

  // A failed initialisation is tried again on the next call.
  engines_.depthInit.store(5);
  KestrinSingleServer other(false);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(other.init("/models/x"));
  EXPECT_FALSE(other.init("/models/x"));
  // One message for each call: a directory that failed is not remembered as done.
  EXPECT_EQ(logs.Count("init depth engine failed!", 6, Tag().c_str()), 2u);
}

TEST_F(SingleServerTest, MaskIsNeverAvailable) {
  Build(false);
  zq::Image mask = TexturedImage(160, 120);
  zqtest::ScopedLogCapture logs;
  // The result is false even for an image of the right size, because this mode has no mask to
  // give.
  EXPECT_FALSE(server_->getMask(mask));
  EXPECT_NE(logs.Find("mask is invalid for current mode.", 3, Tag().c_str()), nullptr);
}

TEST_F(SingleServerTest, PauseKeepsTheLastOutputAndResetDropsIt) {
  Build(false);
  const zq::Image first = TexturedImage(160, 120);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(first, out));
  ASSERT_TRUE(RealRegionIs(out, kFill));

  server_->pause();
  // Another texture than the first frame, so an old output and the current main image cannot be
  // confused.
  const zq::Image second = TexturedImage(160, 120, 0, 0, -1, 99);
  zq::Image out2 = TexturedImage(160, 120, 0, 0, 9);
  ASSERT_TRUE(Frame(second, out2));
  // A paused frame is still published, marked so that the depth stage skips it. No new output
  // replaces the old one on the channel, and that one is written again.
  EXPECT_TRUE(inputs_->Last()->stop_depth);
  EXPECT_EQ(engines_.depth->Runs(), 1);
  EXPECT_TRUE(RealRegionIs(out2, kFill));  // the newest earlier output

  // The server is still paused, so nothing fills the channel after the reset and the next frame
  // has to return the main image.
  EXPECT_TRUE(server_->reset());
  zq::Image out3 = TexturedImage(160, 120, 0, 0, 9);
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(Frame(second, out3));
  EXPECT_NE(logs.Find("out data is invalid, return original image!", 5), nullptr);
  EXPECT_TRUE(SameRealRegion(out3, second));

  server_->resume();
  ASSERT_TRUE(Frame(second, out3));
  EXPECT_FALSE(inputs_->Last()->stop_depth);
}

TEST_F(SingleServerTest, EnvironmentDecidesTheDepthStopWhenConfigured) {
  RtSettings settings;
  settings.useEnvCtrlPause = 1;
  config_.Set(settings);
  Build(false, false);
  struct Case {
    const char* env;  // null: unset
    bool paused;
    bool stop;
  };
  // With the switch on, a variable that is set decides alone: "1" stops the depth stage and other
  // text does not, even while paused. Only when it is unset does the pause state count.
  const Case cases[] = {
      {"1", false, true},    {"0", true, false},      {"yes", true, false},
      {nullptr, true, true}, {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.env ? c.env : "unset") << " " << c.paused);
    ScopedEnv env("zq.vur.stopDepth", c.env);
    c.paused ? server_->pause() : server_->resume();
    EXPECT_EQ(server_->isStopDepth(), c.stop);
  }
  settings.useEnvCtrlPause = 0;
  // The switch is turned off without a reload, and the variable set to "1" below no longer has an
  // effect.
  config_.Set(settings);
  ScopedEnv env("zq.vur.stopDepth", "1");
  server_->resume();
  EXPECT_FALSE(server_->isStopDepth());
}

TEST_F(SingleServerTest, InputDumpIsNamedAfterTheFrameBeforeItsIncrement) {
  zqtest::TempDir dumps;
  zqtest::ScopedProperty path("debug.zq.dump.path", dumps.path());
  zqtest::ScopedProperty dump("debug.zq.dump", std::to_string(zq::kDumpSingleInput));
  zqtest::ScopedProperty security("debug.zq.dump.security", "off");
  zq::DisableDebugCache();
  Build(false, false);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(server_->setImage(TexturedImage(160, 120), 0));
  ASSERT_TRUE(server_->run(12, 34, out, 2.0f));
  std::vector<std::string> names;
  std::error_code error;
  // With the error code argument a missing directory gives an empty range and not an exception, so
  // the test then fails at the count below.
  for (const auto& e : std::filesystem::directory_iterator(dumps.path() + "/zqDump", error)) {
    names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // The name holds the frame number and the focus point. The first frame is dumped as 0, while the
  // record published for it carries 1.
  EXPECT_NE(names[0].find("main_0_12_34"), std::string::npos) << names[0];
}

TEST_F(SingleServerTest, ParallelStagesDeliverTheBlurredFrameLater) {
  Build(true);
  const zq::Image main = TexturedImage(160, 120);
  bool blurred = false;
  // Frames are repeated until a blurred one arrives, and the limit keeps a pipeline that never
  // delivers from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!blurred && std::chrono::steady_clock::now() < deadline) {
    zq::Image out = TexturedImage(160, 120, 0, 0, 9);
    ASSERT_TRUE(Frame(main, out));
    blurred = RealRegionIs(out, kFill);
    if (!blurred) {
      // Until the first output exists each frame must give back exactly the main image, not a
      // partly written one.
      EXPECT_TRUE(SameRealRegion(out, main));  // the main image while none exists
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_TRUE(blurred);
}

TEST_F(SingleServerTest, DestructionJoinsEveryStageWorker) {
  const char* const workers[] = {"DEPTH_STAGE", "COC_STAGE", "OUTPUT"};
  // The counts below are taken by thread name over the process, so a worker left by an earlier
  // test would spoil them.
  for (const char* w : workers) ASSERT_EQ(singletest::ThreadsNamed(w), 0) << w;
  Build(true);
  for (const char* w : workers) EXPECT_EQ(singletest::WaitForThreadsNamed(w, 1), 1) << w;
  // Each blur takes at least 20 ms, so the server is likely to be destroyed while a frame is still
  // in the stages.
  engines_.blur->run_sleep_us.store(20000);
  zq::Image out = TexturedImage(160, 120);
  ASSERT_TRUE(Frame(TexturedImage(160, 120), out));
  server_.reset();
  for (const char* w : workers) EXPECT_EQ(singletest::WaitForThreadsNamed(w, 0), 0) << w;
  // Each engine is destroyed exactly once, in step with the end of the server that owned it.
  EXPECT_EQ(engines_.depth->destroyed.load(), 1);
  EXPECT_EQ(engines_.coc->destroyed.load(), 1);
  EXPECT_EQ(engines_.blur->destroyed.load(), 1);
}

// Pause, resume and reset from another thread while frames run in parallel
// mode (run under TSan).
TEST_F(SingleServerTest, ConcurrentPauseResumeAndResetDuringParallelFrames) {
  Build(true);
  std::atomic<bool> done{false};
  std::thread control([&] {
    int i = 0;
    while (!done.load()) {
      // The steps rotate: pause, resume, reset. A reset therefore comes right after a resume, and
      // can also drop an output that the main thread is about to read.
      if (i % 3 == 0) server_->pause();
      if (i % 3 == 1) server_->resume();
      if (i % 3 == 2) server_->reset();
      ++i;
      std::this_thread::yield();
    }
  });
  const zq::Image main = TexturedImage(160, 120);
  for (int i = 0; i < 100; ++i) {
    zq::Image out = TexturedImage(160, 120);
    ASSERT_TRUE(Frame(main, out));
    // The timing decides which of the two images comes back, so both are accepted, but it must be
    // one of them whole and not a mixture.
    ASSERT_TRUE(RealRegionIs(out, kFill) || SameRealRegion(out, main));
  }
  done.store(true);
  // The thread uses done and the server by reference, so it has to end before the test body does
  // and before TearDown destroys the server.
  control.join();
}

}  // namespace
