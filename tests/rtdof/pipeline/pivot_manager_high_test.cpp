// zq::PivotManagerHigh, the frame path: the main frame while no output exists,
// the routing of the blurred frame with test-double engines in both stage
// modes, pause, output and mask images (sizes, strides, types, the
// OUTPUT_MASK gate), the frame record, setModel, and the stopping of every
// worker at destruction.
#include "rtdof/pipeline/pivot_manager_high.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/engine_doubles.h"
#include "support/log_level_scope.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;
using zq::PivotManagerHigh;
using Subject = StageSubject<zq::RTDofData>;
using zqtest::ThreadId;

bool SameFrame(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

cv::Mat Inverted(const Image& image) {
  cv::Mat inv;
  cv::bitwise_not(zqtest::RealFrame(image), inv);
  return inv;
}

// One manager in the chosen stage mode, with or without test-double engines,
// on a clean configuration and channel set.
class Pipeline {
 public:
  Pipeline(bool parallel, std::shared_ptr<zqtest::DoubleProbe> probe,
           zqtest::PipelineConfig config = zqtest::PipelineConfig()) {
    config.stageRunMode = parallel ? 0 : 1;
    // As every server does: OpenCV's own loops stay on the calling thread.
    cv::setNumThreads(1);
    config_ = std::make_unique<zqtest::ScopedPipelineConfig>(config);
    if (probe) doubles_ = std::make_unique<zqtest::ScopedEngineDoubles>(probe);
    manager_ = std::make_unique<PivotManagerHigh>();
  }
  ~Pipeline() {
    manager_.reset();
    doubles_.reset();
    config_.reset();
  }
  PivotManagerHigh& m() { return *manager_; }
  void destroy() { manager_.reset(); }

  // setImages + run + getRefocusRes of one frame.
  bool frame(Image& main, Image& aux, Image& out, int fx = 10, int fy = 10, float f = 2.0f) {
    manager_->addImages(main, aux);
    if (!manager_->run(fx, fy, f)) return false;
    return manager_->getRefocusRes(&out);
  }

 private:
  std::unique_ptr<zqtest::ScopedPipelineConfig> config_;
  std::unique_ptr<zqtest::ScopedEngineDoubles> doubles_;
  std::unique_ptr<PivotManagerHigh> manager_;
};

class StageModes : public ::testing::TestWithParam<bool> {
 protected:
  bool parallel() const { return GetParam(); }
};

std::string ModeName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Parallel" : "Synchronous";
}

// ---- Main frame while no output exists ----------------------------------------------

TEST_P(StageModes, FirstFrameReturnsTheMainFrameAndAZeroMask) {
  Pipeline p(parallel(), nullptr);  // the library's engines: none in this build
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(320, 240, Image::NV21, 2, 2);
  Image out = zqtest::MakeOutput(640, 480);
  zqtest::LogLevelScope level(5);
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(p.frame(main, aux, out));
  EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
  EXPECT_NE(logs.Find("return original image!", 5), nullptr);
  Image mask;
  ASSERT_TRUE(p.m().getMask(&mask));
  // The rectified size of the built-in 4:3 entry, 480 x 640.
  EXPECT_EQ(mask.realWidth(), 480);
  EXPECT_EQ(mask.realHeight(), 640);
  EXPECT_EQ(mask.imageType(), Image::GRAY);
  const cv::Mat plane(mask.height(), mask.width(), CV_8UC1, mask.data1());
  EXPECT_EQ(cv::countNonZero(plane), 0);
}

TEST_P(StageModes, RotatedFrameGetsTheTurnedZeroMask) {
  Pipeline p(parallel(), nullptr);
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(320, 240);
  Image rotated(main.width(), main.height(), main.data1(), nullptr, nullptr, Image::NV21,
                Image::DATA_U8, Image::ROTATION_90);
  Image out = zqtest::MakeOutput(640, 480);
  ASSERT_TRUE(p.frame(rotated, aux, out));
  Image mask;
  ASSERT_TRUE(p.m().getMask(&mask));
  EXPECT_EQ(mask.realWidth(), 640);
  EXPECT_EQ(mask.realHeight(), 480);
}

// ---- Routing with test doubles --------------------------------------------------------

TEST_P(StageModes, OutputIsTheBlurEnginesFrame) {
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  // In parallel mode the first depth run waits until the first frame is
  // back, so that frame has no output yet whatever the scheduling.
  probe->depthGateClosed.store(parallel());
  Pipeline p(parallel(), probe);
  zqtest::TempDir model;
  ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(640, 480, Image::NV21, 3, 1);
  Image out = zqtest::MakeOutput(640, 480);
  const cv::Mat expected = Inverted(main);

  ASSERT_TRUE(p.frame(main, aux, out));
  if (!parallel()) {
    EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), expected));
    EXPECT_EQ(probe->depthRuns.load(), 1);
    EXPECT_EQ(probe->blurRuns.load(), 1);
  } else {
    EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
    probe->OpenDepthGate();
    bool converged = false;
    for (int k = 0; k < 400 && !converged; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(p.frame(main, aux, out));
      converged = SameFrame(zqtest::RealFrame(out), expected);
    }
    EXPECT_TRUE(converged);
  }
  // The mask of the output: the depth double's, at the working size.
  Image mask;
  ASSERT_TRUE(p.m().getMask(&mask));
  EXPECT_EQ(mask.realWidth(), 640);
  EXPECT_EQ(mask.realHeight(), 480);
  const cv::Mat plane(mask.height(), mask.width(), CV_8UC1, mask.data1());
  EXPECT_EQ(plane.at<uint8_t>(240, 320), 255);
  EXPECT_EQ(plane.at<uint8_t>(0, 0), 0);
}

TEST_P(StageModes, PausedFramesReturnTheMainFrameAtOnce) {
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  Pipeline p(parallel(), probe);
  zqtest::TempDir model;
  ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
  Image main = zqtest::MakeFrame(640, 480);
  Image aux = zqtest::MakeFrame(640, 480, Image::NV21, 3);
  Image out = zqtest::MakeOutput(640, 480);
  const cv::Mat expected = Inverted(main);
  bool routed = false;
  for (int k = 0; k < 400 && !routed; ++k) {
    ASSERT_TRUE(p.frame(main, aux, out));
    routed = SameFrame(zqtest::RealFrame(out), expected);
    if (!routed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(routed);

  // A depth stage that would block: a paused frame must not wait for it.
  probe->depthGateClosed.store(true);
  p.m().pause();
  const int depthRuns = probe->depthRuns.load();
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(p.frame(main, aux, out));
    EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
  }
  EXPECT_EQ(probe->depthRuns.load(), depthRuns);
  probe->OpenDepthGate();

  // Resume (the server empties the output first).
  p.m().reset();
  p.m().resume();
  routed = false;
  for (int k = 0; k < 400 && !routed; ++k) {
    ASSERT_TRUE(p.frame(main, aux, out));
    routed = SameFrame(zqtest::RealFrame(out), expected);
    if (!routed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(routed);
  // Depth runs again (in parallel mode the blur may have used the old CoC
  // map first).
  for (int k = 0; k < 400 && probe->depthRuns.load() == depthRuns; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(p.frame(main, aux, out));
  }
  EXPECT_GT(probe->depthRuns.load(), depthRuns);
}

TEST_P(StageModes, DestructionJoinsEveryWorkerAndDeletesTheEngines) {
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  probe->blurRunSleepUs.store(2000);
  {
    Pipeline p(parallel(), probe);
    zqtest::TempDir model;
    ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
    Image main = zqtest::MakeFrame(320, 240);
    Image aux = zqtest::MakeFrame(320, 240, Image::NV21, 2);
    Image out = zqtest::MakeOutput(320, 240);
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(p.frame(main, aux, out));
    // Wait until every stage ran once, on its own worker in parallel mode.
    for (int k = 0; k < 400 && probe->blurRuns.load() == 0; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(p.frame(main, aux, out));
    }
    const long workers[] = {probe->depthTid.load(), probe->cocTid.load(), probe->blurTid.load()};
    for (long tid : workers) {
      ASSERT_NE(tid, 0);
      EXPECT_EQ(tid != ThreadId(), parallel());
      EXPECT_TRUE(zqtest::ThreadAlive(tid));
    }
    p.destroy();
    if (parallel()) {
      for (long tid : workers) EXPECT_TRUE(zqtest::ThreadGone(tid)) << tid;
    }
    EXPECT_EQ(probe->enginesDeleted.load(), probe->enginesMade.load());
    const int runs = probe->blurRuns.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probe->blurRuns.load(), runs);
  }
}

INSTANTIATE_TEST_SUITE_P(PivotManagerHigh, StageModes, ::testing::Bool(), ModeName);

// The layouts differ only in the frame conversions, not in the threading:
// one stage mode is enough (the I420 and YV12 conversions run OpenMP loops,
// which ThreadSanitizer cannot follow inside the uninstrumented runtime).
TEST(PivotManagerHighLayouts, EveryPlanarAndSemiPlanarLayoutIsRouted) {
  for (Image::ImageType type : {Image::NV12, Image::NV21, Image::I420, Image::YV12}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto probe = std::make_shared<zqtest::DoubleProbe>();
    Pipeline p(false, probe);
    zqtest::TempDir model;
    ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
    Image main = zqtest::MakeFrame(640, 480, type);
    Image aux = zqtest::MakeFrame(640, 480, type, 3);
    Image out = zqtest::MakeOutput(640, 480, type);
    const cv::Mat expected = Inverted(main);
    ASSERT_TRUE(p.frame(main, aux, out));
    EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), expected));
  }
}

// ---- Output images ------------------------------------------------------------------

TEST(PivotManagerHighOutput, LargerOutputIsWrittenAtItsStride) {
  for (bool withDoubles : {false, true}) {
    SCOPED_TRACE(withDoubles ? "blurred" : "unblurred");
    auto probe = withDoubles ? std::make_shared<zqtest::DoubleProbe>() : nullptr;
    Pipeline p(false, probe);
    zqtest::TempDir model;
    if (withDoubles) {
      ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
    }
    Image main = zqtest::MakeFrame(320, 240);
    Image aux = zqtest::MakeFrame(320, 240, Image::NV21, 2);
    // Stored 384 x 256 and real 352 x 250: larger than main in both.
    Image out = zqtest::MakeOutput(352, 250, Image::NV21, 384, 256, 7);
    ASSERT_TRUE(p.frame(main, aux, out));
    const cv::Mat planes = zqtest::StoredPlanes(out);
    const cv::Mat want = withDoubles ? Inverted(main) : zqtest::RealFrame(main);
    // Luma rows at the output's stride, chroma after its stored luma plane.
    EXPECT_TRUE(SameFrame(planes(cv::Rect(0, 0, 320, 240)).clone(), want.rowRange(0, 240)));
    EXPECT_TRUE(SameFrame(planes(cv::Rect(0, 256, 320, 120)).clone(), want.rowRange(240, 360)));
  }
}

TEST(PivotManagerHighOutput, RefusedOutputImagesPublishNothing) {
  Pipeline p(false, nullptr);
  Image main = zqtest::MakeFrame(320, 240);
  Image aux = zqtest::MakeFrame(320, 240);
  zqtest::ScopedLogCapture logs;
  p.m().addImages(main, aux);
  ASSERT_TRUE(p.m().run(1, 1, 2.0f));
  EXPECT_FALSE(p.m().getRefocusRes(nullptr));
  EXPECT_NE(logs.Find("get refocus failed, input out image object is null!", 6), nullptr);
  Image small = zqtest::MakeOutput(318, 240);
  Image nv12 = zqtest::MakeOutput(320, 240, Image::NV12);
  for (Image* out : {&small, &nv12}) {
    logs.Clear();
    EXPECT_FALSE(p.m().getRefocusRes(out));
    EXPECT_NE(logs.Find("output image is invalid!", 6), nullptr);
  }
  EXPECT_EQ(Subject::instance().get_data("RTDOF_INPUT"), nullptr);
}

TEST(PivotManagerHighOutput, OversizedRectifiedSizeIsRefusedBeforeAnyAllocation) {
  // Regression: a configuration buffer whose rectified size was 65536 x 65536
  // made every frame allocate a 4 GiB zero mask (and hand that working size
  // to the depth stage); found by the function-table fuzz target.
  const struct {
    int width, height;
    bool accepted;
  } cases[] = {{48, 64, true},     {8192, 64, true},      {8193, 64, false},
               {48, 65536, false}, {65536, 65536, false}, {2147483647, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    zqtest::PipelineConfig config;
    config.editCamera = [&c](cJSON* root) {
      cJSON* crop = cJSON_GetObjectItem(zqtest::RtdofRectify(root), "4:3");
      zqtest::SetNumber(crop, "RECT_IMG_WID", c.width);
      zqtest::SetNumber(crop, "RECT_IMG_HEI", c.height);
    };
    Pipeline p(false, nullptr, config);
    Image main = zqtest::MakeFrame(64, 48);
    Image out = zqtest::MakeOutput(64, 48);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(p.frame(main, main, out), c.accepted);
    const std::string refusal =
        "invalid rectify size(" + std::to_string(c.width) + ", " + std::to_string(c.height) + ")";
    EXPECT_EQ(logs.Find(refusal, 6) != nullptr, !c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(Subject::instance().get_data("RTDOF_INPUT"), nullptr);
    }
  }
}

TEST(PivotManagerHighOutput, FrameTypesOutsideTheFourLayoutsAreRefusedOnce) {
  for (Image::ImageType type : {Image::P010, Image::YUYV, Image::BGR}) {
    SCOPED_TRACE(static_cast<int>(type));
    Pipeline p(false, nullptr);
    Image main;
    const Image::DataType data = type == Image::P010 ? Image::DATA_U16 : Image::DATA_U8;
    ASSERT_TRUE(main.create(64, 48, type, data, Image::STORE_ONE_BUFFER));
    std::memset(main.data1(), 0x5A, main.total());
    Image out;
    ASSERT_TRUE(out.create(64, 48, type, data, Image::STORE_ONE_BUFFER));
    std::memset(out.data1(), 0, out.total());
    zqtest::ScopedLogCapture logs;
    p.m().addImages(main, main);
    ASSERT_TRUE(p.m().run(1, 1, 2.0f));
    EXPECT_TRUE(p.m().getRefocusRes(&out));
    EXPECT_EQ(logs.Count("unsupported image type", 6), 1u);
    EXPECT_EQ(logs.Find("return original image!"), nullptr);
    EXPECT_EQ(std::memcmp(out.data1(), main.data1(), main.total()), 0);
    EXPECT_EQ(Subject::instance().get_data("RTDOF_INPUT"), nullptr);
  }
}

TEST(PivotManagerHighOutput, OutputOfAnotherGeometryIsNotWrittenParallel) {
  Pipeline p(true, nullptr);  // parallel, no engines: the stages publish nothing
  Image main = zqtest::MakeFrame(320, 240);
  Image aux = zqtest::MakeFrame(320, 240);
  Image out = zqtest::MakeOutput(320, 240);
  // An output of an earlier frame of another size.
  zq::RTDofData stale;
  stale.images = {cv::Mat(480 * 3 / 2, 640, CV_8UC1, cv::Scalar(9)), cv::Mat()};
  Subject::instance().publish("OUTPUT", stale);
  zqtest::LogLevelScope level(5);
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(p.frame(main, aux, out));
  EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
  EXPECT_NE(logs.Find("return original image!", 5), nullptr);
  // One of the current geometry is written, with its mask.
  zq::RTDofData current;
  current.images = {cv::Mat(240 * 3 / 2, 320, CV_8UC1, cv::Scalar(9)),
                    cv::Mat(60, 80, CV_8UC1, cv::Scalar(3))};
  Subject::instance().publish("OUTPUT", current);
  ASSERT_TRUE(p.frame(main, aux, out));
  EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), current.images[0]));
  Image mask;
  ASSERT_TRUE(p.m().getMask(&mask));
  EXPECT_EQ(mask.realWidth(), 80);
  EXPECT_EQ(mask.realHeight(), 60);
}

TEST(PivotManagerHighOutput, FrameRecordCopiesThePixels) {
  Pipeline p(false, nullptr);
  // Padded main frame: the record holds the real size.
  Image main = zqtest::MakeFrame(320, 240, Image::NV21, 0, 5, 352, 256);
  Image aux = zqtest::MakeFrame(160, 120, Image::NV21, 1, 6);
  Image out = zqtest::MakeOutput(320, 240, Image::NV21, 352, 256);
  ASSERT_TRUE(p.frame(main, aux, out, 100, 50, 4.0f));
  const auto record = Subject::instance().get_data("RTDOF_INPUT");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->frame_count, 1);
  EXPECT_EQ(record->focus_x, 100);
  EXPECT_EQ(record->focus_y, 50);
  EXPECT_FLOAT_EQ(record->f_number, 4.0f);
  EXPECT_EQ(record->main_stride_w, 352);
  EXPECT_EQ(record->main_real_w, 320);
  EXPECT_EQ(record->aux_real_h, 120);
  EXPECT_EQ(record->out_stride_h, 256);
  EXPECT_EQ(record->rect_w, 480);
  EXPECT_EQ(record->rect_h, 640);
  EXPECT_EQ(record->main_type, static_cast<int>(Image::NV21));
  EXPECT_FALSE(record->stop_depth);
  ASSERT_EQ(record->images.size(), 2u);
  EXPECT_TRUE(SameFrame(record->images[0], zqtest::RealFrame(main)));
  EXPECT_TRUE(SameFrame(record->images[1], zqtest::RealFrame(aux)));
  // Neither matrix is a view of the caller's planes.
  const uint8_t* auxBegin = static_cast<const uint8_t*>(aux.data1());
  const uint8_t* auxEnd = auxBegin + aux.total();
  EXPECT_TRUE(record->images[1].data < auxBegin || record->images[1].data >= auxEnd);
  std::memset(aux.data1(), 0, aux.total());
  EXPECT_FALSE(SameFrame(record->images[1], zqtest::RealFrame(aux)));
}

// ---- Mask ---------------------------------------------------------------------------

TEST(PivotManagerHighMask, GateSizesTypesAndStride) {
  Pipeline p(false, nullptr);
  Image main = zqtest::MakeFrame(320, 240);
  Image out = zqtest::MakeOutput(320, 240);
  Image none;
  EXPECT_FALSE(p.m().getMask(&none));  // no frame yet
  ASSERT_TRUE(p.frame(main, main, out));
  zqtest::ScopedLogCapture logs;
  Image small = zqtest::MakeOutput(479, 640, Image::GRAY);
  EXPECT_FALSE(p.m().getMask(&small));
  EXPECT_NE(logs.Find("Mask image size(479, 640) less than actural one(480, 640)!", 6), nullptr);
  Image nv21 = zqtest::MakeOutput(480, 640);
  EXPECT_FALSE(p.m().getMask(&nv21));
  EXPECT_NE(logs.Find("Mask image type should be Gray!", 6), nullptr);
  // GRAY with wider samples: the 8-bit mask would land in the wrong bytes.
  for (Image::DataType wide : {Image::DATA_F32, Image::DATA_U16}) {
    SCOPED_TRACE(static_cast<int>(wide));
    Image gray;
    ASSERT_TRUE(gray.create(480, 640, Image::GRAY, wide, Image::STORE_ONE_BUFFER));
    std::memset(gray.data1(), 0xEE, gray.total());
    logs.Clear();
    EXPECT_FALSE(p.m().getMask(&gray));
    EXPECT_NE(logs.Find("Mask image type should be Gray!", 6), nullptr);
    const cv::Mat bytes(1, static_cast<int>(gray.total()), CV_8UC1, gray.data1());
    EXPECT_EQ(cv::countNonZero(bytes != 0xEE), 0);
  }
  // A larger image is written row by row at its stride; the rest stays.
  Image big;
  ASSERT_TRUE(big.create(500, 700, Image::GRAY, Image::DATA_U8, Image::STORE_ONE_BUFFER));
  std::memset(big.data1(), 0xEE, big.total());
  ASSERT_TRUE(p.m().getMask(&big));
  EXPECT_EQ(big.realWidth(), 480);
  EXPECT_EQ(big.realHeight(), 640);
  const cv::Mat plane(700, 500, CV_8UC1, big.data1());
  EXPECT_EQ(cv::countNonZero(plane(cv::Rect(0, 0, 480, 640))), 0);
  EXPECT_EQ(cv::countNonZero(plane(cv::Rect(480, 0, 20, 700)) != 0xEE), 0);
  EXPECT_EQ(cv::countNonZero(plane(cv::Rect(0, 640, 500, 60)) != 0xEE), 0);
}

TEST(PivotManagerHighMask, SwitchedOffByTheConfiguration) {
  zqtest::PipelineConfig config;
  config.outputMask = false;
  Pipeline p(false, nullptr, config);
  Image main = zqtest::MakeFrame(320, 240);
  Image out = zqtest::MakeOutput(320, 240);
  ASSERT_TRUE(p.frame(main, main, out));
  Image mask = zqtest::MakeOutput(480, 640, Image::GRAY, 0, 0, 0x11);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(p.m().getMask(&mask));
  EXPECT_TRUE(logs.Records().empty());
  const cv::Mat plane(640, 480, CV_8UC1, mask.data1());
  EXPECT_EQ(cv::countNonZero(plane != 0x11), 0);
}

// ---- Model ----------------------------------------------------------------------------

TEST(PivotManagerHighModel, PathIsKeptOnlyOnceTheEngineAcceptedIt) {
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  Pipeline p(false, probe);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(p.m().setModel("/nonexistent/model/dir", nullptr, 0));
  EXPECT_NE(logs.Find("NN model path is invalid!", 6), nullptr);
  EXPECT_EQ(probe->depthInits.load(), 0);
  zqtest::TempDir model;
  probe->depthInitResult.store(5);
  EXPECT_FALSE(p.m().setModel(model.path().c_str(), nullptr, 0));
  EXPECT_NE(logs.Find("init depth engine failed!", 6), nullptr);
  // A retry with the same path tries again.
  probe->depthInitResult.store(0);
  EXPECT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
  EXPECT_EQ(probe->depthInits.load(), 2);
  EXPECT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
  EXPECT_EQ(probe->depthInits.load(), 2);
}

// ---- Concurrency ----------------------------------------------------------------------

TEST(PivotManagerHighConcurrency, QueriesFromAnotherThreadWhileFramesRunParallel) {
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  Pipeline p(true, probe);
  zqtest::TempDir model;
  ASSERT_TRUE(p.m().setModel(model.path().c_str(), nullptr, 0));
  Image main = zqtest::MakeFrame(320, 240);
  Image aux = zqtest::MakeFrame(320, 240, Image::NV21, 2);
  Image out = zqtest::MakeOutput(320, 240);
  std::atomic<bool> done{false};
  std::thread queries([&] {
    while (!done.load()) {
      Image mask;
      p.m().getMask(&mask);
      p.m().getDetectStatus();
      std::this_thread::yield();
    }
  });
  for (int k = 0; k < 200; ++k) {
    ASSERT_TRUE(p.frame(main, aux, out));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (k == 100) p.m().pause();
    if (k == 120) {
      p.m().reset();
      p.m().resume();
    }
  }
  // The stage workers may not have finished one depth, CoC and blur chain yet
  // (slow under a sanitizer): frames go on, with the queries, until the first
  // blur run, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (probe->blurRuns.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(p.frame(main, aux, out));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done.store(true);
  queries.join();
  EXPECT_GT(probe->blurRuns.load(), 0);
}

}  // namespace
