// The dual-camera pipeline end to end through the exported class zq::RTDof,
// with every stage and test-double engines: init with a configuration
// buffer, a packed calibration and a model directory, the refocused frame and
// mask, pause and resume, the debug dumps of the input and output frames,
// and the end of every worker with the last object.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zq/rtdof.h>

#include "base/dump_ids.h"
#include "calibration/packed_record_builder.h"
#include "support/engine_doubles.h"
#include "support/pipeline_config.h"
#include "support/scoped_property.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;

bool SameFrame(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

bool AnyContains(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& n : names) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

class EndToEnd : public ::testing::TestWithParam<bool> {};

// Frames until the output is the blur double's (inverted) frame.
bool RunUntilRouted(zq::RTDof& rtdof, Image& main, Image& aux, Image& out) {
  cv::Mat expected;
  cv::bitwise_not(zqtest::RealFrame(main), expected);
  for (int k = 0; k < 400; ++k) {
    rtdof.setImages(main, aux);
    if (!rtdof.run(320, 240, 2.8f, out)) return false;
    if (SameFrame(zqtest::RealFrame(out), expected)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_P(EndToEnd, RefocusedFrameMaskPauseAndShutdown) {
  const bool parallel = GetParam();
  zqtest::PipelineConfig config;
  config.stageRunMode = parallel ? 0 : 1;
  zqtest::ScopedPipelineConfig scope(config);
  ASSERT_TRUE(scope.ok());
  auto probe = std::make_shared<zqtest::DoubleProbe>();
  zqtest::ScopedEngineDoubles doubles(probe);
  zqtest::TempDir model;
  const zq::OursCaliData record = zqtest::BuildRecord(zqtest::TypicalFullRecord());
  std::vector<char> calib(reinterpret_cast<const char*>(record.bytes),
                          reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
  long workers[3] = {0, 0, 0};
  {
    zq::RTDof rtdof;
    YRTDofConfig init{};
    init.mecpData = scope.bytes().data();
    init.mecpSize = static_cast<int32_t>(scope.bytes().size());
    init.calibData = calib.data();
    init.calibSize = static_cast<int32_t>(calib.size());
    init.modelPath = model.path().c_str();
    ASSERT_TRUE(rtdof.init(init));
    EXPECT_EQ(probe->depthInits.load(), 1);

    Image main = zqtest::MakeFrame(640, 480);
    Image aux = zqtest::MakeFrame(640, 480, Image::NV21, 4, 2);
    Image out = zqtest::MakeOutput(640, 480);
    ASSERT_TRUE(RunUntilRouted(rtdof, main, aux, out));
    if (!parallel) {
      EXPECT_EQ(probe->blurRuns.load(), 1);  // the very first frame
    }
    Image mask;
    rtdof.getMask(mask);
    ASSERT_FALSE(mask.empty());
    EXPECT_EQ(mask.realWidth(), 640);
    EXPECT_EQ(mask.realHeight(), 480);
    EXPECT_EQ(rtdof.getDetectStatus(), 0);

    rtdof.onPause();
    for (int k = 0; k < 3; ++k) {
      rtdof.setImages(main, aux);
      ASSERT_TRUE(rtdof.run(320, 240, 2.8f, out));
      EXPECT_TRUE(SameFrame(zqtest::RealFrame(out), zqtest::RealFrame(main)));
    }
    rtdof.onResume();
    ASSERT_TRUE(RunUntilRouted(rtdof, main, aux, out));
    workers[0] = probe->depthTid.load();
    workers[1] = probe->cocTid.load();
    workers[2] = probe->blurTid.load();
  }
  // The last object took the server, its manager and its stages with it.
  EXPECT_EQ(probe->enginesDeleted.load(), probe->enginesMade.load());
  if (parallel) {
    for (long tid : workers) EXPECT_TRUE(zqtest::ThreadGone(tid)) << tid;
  }
}

INSTANTIATE_TEST_SUITE_P(RTDofPipeline, EndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Parallel" : "Synchronous";
                         });

TEST(RTDofPipelineDumps, InputAndOutputFramesAreDumpedWhenSwitchedOn) {
  zqtest::TempDir dir;
  // Read once by the server's construction (the dump switches are cached).
  zqtest::ScopedProperty dump("debug.zq.dump", std::to_string(zq::kDumpFrames));
  zqtest::ScopedProperty path("debug.zq.dump.path", dir.path());
  zqtest::PipelineConfig config;
  zqtest::ScopedPipelineConfig scope(config);
  {
    zq::RTDof rtdof;
    Image main = zqtest::MakeFrame(320, 240);
    Image aux = zqtest::MakeFrame(320, 240, Image::NV21, 2);
    Image out = zqtest::MakeOutput(320, 240);
    rtdof.setImages(main, aux);
    ASSERT_TRUE(rtdof.run(10, 20, 2.0f, out));
  }
  const std::vector<std::string> files = FilesIn(dir.path() + "/zqDump");
  EXPECT_TRUE(AnyContains(files, "main_0_10_20")) << files.size();
  EXPECT_TRUE(AnyContains(files, "aux_0"));
  EXPECT_TRUE(AnyContains(files, "output_focus_10_20"));
}

}  // namespace
