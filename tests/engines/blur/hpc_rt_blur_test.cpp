// The OpenCL real-time blur on the installed driver (PoCL here): the kernel
// against its CPU reference on a 1920x1080 frame and on odd, strided
// geometries, the stored program text through both descrambling passes, the
// refused inputs, buffers made again for a larger frame, the timing line and
// the device user it holds.
#include "engines/blur/hpc_rt_blur.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/descrambler.h"
#include "base/embedded_text.h"
#include "engines/blur/blur_test_support.h"
#include "engines/blur/embedded_programs.h"
#include "gpu/gpu_test_util.h"
#include "support/kernel/mat_checks.h"
#include "support/log_level_scope.h"
#include "support/rt_blur_reference.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

namespace bt = zqtest::blurtest;
using zqtest::DeviceLease;

constexpr int kLevel = 7;

// An initialised blur for frames of up to width x height luma pixels.
struct InitBlur {
  InitBlur(int width, int height, int count = 30) { ok = blur.init(width, height * 3 / 2, count); }
  HpcRtBlur blur;
  bool ok = false;
};

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(HpcRtBlur, KernelMatchesTheCpuReferenceOnA1080pFrame) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  InitBlur b(1920, 1080);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.blur.imageBufferBytes(), size_t{1920} * 1620);
  const cv::Mat src = bt::TexturedLuma(cv::Size(1920, 1080), 1);
  const cv::Mat coc = bt::RangeCoc(cv::Size(960, 540));
  cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(zqtest::kSentinel));
  ASSERT_TRUE(b.blur.run(dst, src, coc, kLevel));
  const cv::Mat want = zqtest::RtBlurReference(src, coc, b.blur.patterns()[kLevel]);
  const double diff = MaxDiff(dst, want);
  RecordProperty("max_grey_level_difference", std::to_string(diff));
  EXPECT_LE(diff, 1.0);
  // The blur did something where the CoC is high and nothing where it is 0.
  EXPECT_GT(MaxDiff(dst.colRange(1500, 1900), src.colRange(1500, 1900)), 20.0);
  EXPECT_EQ(MaxDiff(dst.colRange(0, 400), src.colRange(0, 400)), 0.0);
}

// Odd sizes, ratios other than 2, regions of larger frames (row pitch above
// the width) and every level: the kernel stays inside the maps and writes
// only the region.
TEST(HpcRtBlur, OddStridedGeometriesMatchTheReferenceAndKeepTheFrame) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  struct Case {
    int w, h, ratio, level;
  } cases[] = {{67, 33, 2, 3}, {1, 1, 1, 1}, {129, 65, 3, 10}, {640, 481, 2, 7}, {35, 90, 4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ratio " << c.ratio);
    InitBlur b(c.w + 5, c.h + 3);
    ASSERT_TRUE(b.ok);
    zqtest::Framed src = zqtest::MakeFramed(c.h, c.w, CV_8UC1);
    bt::TexturedLuma(cv::Size(c.w, c.h), 7).copyTo(src.roi);
    zqtest::Framed coc =
        zqtest::MakeFramed(std::max(c.h / c.ratio, 1), std::max(c.w / c.ratio, 1), CV_8UC1);
    bt::RangeCoc(coc.roi.size()).copyTo(coc.roi);
    coc.roi.setTo(200, bt::RangeCoc(coc.roi.size()) == 0);  // every pixel blurred
    zqtest::Framed dst = zqtest::MakeFramed(c.h, c.w, CV_8UC1);
    ASSERT_TRUE(b.blur.run(dst.roi, src.roi, coc.roi, c.level));
    const cv::Mat want = zqtest::RtBlurReference(src.roi, coc.roi, b.blur.patterns()[c.level]);
    EXPECT_LE(MaxDiff(dst.roi, want), 1.0);
    EXPECT_TRUE(zqtest::FrameIntact(dst));
  }
}

TEST(HpcRtBlur, ProgramTextSurvivesBothDescramblingPasses) {
  std::ifstream file(std::string(ZQ_TEST_DATA_DIR) + "/../../src/engines/blur/opencl/rt_blur.cl",
                     std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string source((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  const zq::EmbeddedText& stored = zq::internal::kRtBlurProgramText;
  ASSERT_EQ(stored.storedSize, stored.decodedSize + 10);
  // The stored bytes are scrambled: the text does not appear in them.
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(stored.data), stored.storedSize).find("doRtBlur"),
      std::string::npos);
  std::vector<uint8_t> once(stored.decodedSize, 0);
  ASSERT_EQ(zq::DecryptDataU8(stored.data, stored.storedSize, once.data(), once.size()), 1);
  std::vector<uint8_t> twice(once.size(), 0);
  ASSERT_EQ(zq::DecryptDataU8(once.data(), once.size(), twice.data(), twice.size()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(twice.data())), source);
  EXPECT_EQ(zq::DescrambleEmbeddedText(stored), source);
  EXPECT_GT(zq::RtBlurProgramVersion(), 0);
}

TEST(HpcRtBlur, RefusedInputsEnqueueNothing) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  InitBlur b(64, 48);
  ASSERT_TRUE(b.ok);
  const cv::Mat src = bt::TexturedLuma(cv::Size(64, 48), 3);
  const cv::Mat coc(24, 32, CV_8UC1, cv::Scalar(255));
  struct Case {
    const char* name;
    cv::Mat dst, src, coc;
    int level;
    const char* message;
  } cases[] = {
      {"colour source", cv::Mat(48, 64, CV_8UC1), cv::Mat(48, 64, CV_8UC3), coc, kLevel,
       "SRC IS EMPTY OR TYPE IS NOT CV_8UC1"},
      {"empty source", cv::Mat(48, 64, CV_8UC1), cv::Mat(), coc, kLevel,
       "SRC IS EMPTY OR TYPE IS NOT CV_8UC1"},
      {"short destination", cv::Mat(47, 64, CV_8UC1), src, coc, kLevel,
       "DST MAT IS EMPTY OR TYPE IS NOT CV_8UC1"},
      {"level 0", cv::Mat(48, 64, CV_8UC1), src, coc, 0, "has no pattern"},
      {"level 11", cv::Mat(48, 64, CV_8UC1), src, coc, 11, "has no pattern"},
      {"CoC wider than the luma", cv::Mat(48, 64, CV_8UC1), src, cv::Mat(24, 65, CV_8UC1), kLevel,
       "COC MAP OR SRC SIZE NOT USABLE"},
      {"CoC too short", cv::Mat(48, 64, CV_8UC1), src, cv::Mat(20, 32, CV_8UC1), kLevel,
       "DOES NOT COVER THE LUMA"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.dst.setTo(zqtest::kSentinel);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(b.blur.run(c.dst, c.src, c.coc, c.level));
    EXPECT_NE(logs.Find(c.message, 6), nullptr);
    EXPECT_TRUE(zqtest::AllBytes(c.dst, zqtest::kSentinel));
  }
}

TEST(HpcRtBlur, RunWithoutInitFailsAndReleaseIsHarmless) {
  HpcRtBlur blur;
  blur.release();
  const cv::Mat src = bt::TexturedLuma(cv::Size(32, 16), 4);
  cv::Mat dst(16, 32, CV_8UC1, cv::Scalar(zqtest::kSentinel));
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(blur.run(dst, src, cv::Mat(8, 16, CV_8UC1, cv::Scalar(9)), kLevel));
  EXPECT_NE(logs.Find("rt blur is not initialised", 6), nullptr);
  EXPECT_TRUE(zqtest::AllBytes(dst, zqtest::kSentinel));
  blur.release();
}

// The first frame's buffers are too small for a larger one: they are made
// again, and the larger frame is blurred like any other.
TEST(HpcRtBlur, LargerFrameMakesTheBuffersAgain) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  InitBlur b(320, 240);
  ASSERT_TRUE(b.ok);
  const size_t first = b.blur.imageBufferBytes();
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(640, 480), cv::Size(320, 240)}) {
    SCOPED_TRACE(zqtest::SizeText(size));
    // A region of a frame with a pitch larger than the first frame's.
    zqtest::Framed src = zqtest::MakeFramed(size.height, size.width, CV_8UC1);
    bt::TexturedLuma(size, 5).copyTo(src.roi);
    const cv::Mat coc = bt::RangeCoc(size / 2);
    cv::Mat dst(size, CV_8UC1, cv::Scalar(zqtest::kSentinel));
    zqtest::ScopedLogCapture logs;
    ASSERT_TRUE(b.blur.run(dst, src.roi, coc, kLevel));
    EXPECT_LE(MaxDiff(dst, zqtest::RtBlurReference(src.roi, coc, b.blur.patterns()[kLevel])), 1.0);
  }
  EXPECT_GT(b.blur.imageBufferBytes(), first);
  // The 640x480 region's bytes from its first to its last pixel.
  EXPECT_EQ(b.blur.imageBufferBytes(), size_t{479} * 645 + 640);
}

TEST(HpcRtBlur, PatternBufferHoldsTheLargestPattern) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  InitBlur b(64, 64, 100);  // level 5: up to 121 cells of a 200-point set
  ASSERT_TRUE(b.ok);
  size_t largest = 0;
  for (const zq::LevelPattern& p : b.blur.patterns()) largest = std::max(largest, p.offsets.size());
  EXPECT_GE(b.blur.patternBufferBytes(), largest);
  EXPECT_GE(b.blur.patternBufferBytes(), size_t{2 * 100 + 40});
  const cv::Mat src = bt::TexturedLuma(cv::Size(64, 64), 6);
  const cv::Mat coc(32, 32, CV_8UC1, cv::Scalar(255));
  for (int level = 1; level <= HpcRtBlur::kLevelCount; ++level) {
    SCOPED_TRACE(level);
    cv::Mat dst(64, 64, CV_8UC1);
    ASSERT_TRUE(b.blur.run(dst, src, coc, level));
    EXPECT_LE(MaxDiff(dst, zqtest::RtBlurReference(src, coc, b.blur.patterns()[level])), 1.0);
  }
}

TEST(HpcRtBlur, TimingLineNeedsDebugLevelAndTheTimeLogSwitch) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  InitBlur b(32, 32);
  ASSERT_TRUE(b.ok);
  const cv::Mat src = bt::TexturedLuma(cv::Size(32, 32), 8);
  const cv::Mat coc(16, 16, CV_8UC1, cv::Scalar(128));
  for (int level : {3, 6}) {
    for (const char* timeLog : {"0", "1"}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " timelog " << timeLog);
      zqtest::LogLevelScope logLevel(level);
      zqtest::ScopedProperty time("debug.zq.timelog", timeLog);
      zqtest::ScopedLogCapture logs;
      cv::Mat dst(32, 32, CV_8UC1);
      ASSERT_TRUE(b.blur.run(dst, src, coc, kLevel));
      const bool expected = level == 3 && std::strcmp(timeLog, "1") == 0;
      EXPECT_EQ(logs.Find("[HPC_RT_BLUR][TIME_TAG] RUN BLUR:", 3) != nullptr, expected);
    }
  }
}

TEST(HpcRtBlur, HoldsOneDeviceUserFromInitToRelease) {
  DeviceLease lease;
  ZQ_REQUIRE_DEVICE(lease);
  const int before = GPUDevice::userCount();
  {
    HpcRtBlur blur;
    ASSERT_TRUE(blur.init(64, 96, 30));
    EXPECT_EQ(GPUDevice::userCount(), before + 1);
    ASSERT_TRUE(blur.init(64, 96, 30));  // a second init releases the first
    EXPECT_EQ(GPUDevice::userCount(), before + 1);
    EXPECT_EQ(blur.patterns().size(), size_t{HpcRtBlur::kLevelCount + 1});
    EXPECT_EQ(blur.patterns()[0].count, 0);
    blur.release();
    EXPECT_EQ(GPUDevice::userCount(), before);
    EXPECT_TRUE(blur.patterns().empty());
    ASSERT_TRUE(blur.init(64, 96, 30));
  }
  EXPECT_EQ(GPUDevice::userCount(), before);  // the destructor releases
}

TEST(HpcRtBlur, NoDriverFailsInitWithoutEndingTheProcess) {
  // No user may hold the device: the override only acts on a new device.
  ASSERT_EQ(GPUDevice::userCount(), 0);
  zq::opencl::ScopedOverride none(nullptr);
  HpcRtBlur blur;
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(blur.init(64, 96, 30));
  EXPECT_NE(logs.Find("no OpenCL device for the rt blur", 6), nullptr);
  EXPECT_FALSE(blur.ready());
  EXPECT_EQ(GPUDevice::userCount(), 0);
  EXPECT_EQ(blur.patterns().size(), size_t{HpcRtBlur::kLevelCount + 1});
}

}  // namespace
