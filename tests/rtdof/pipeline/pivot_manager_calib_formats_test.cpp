// The calibration intake end to end through zq::PivotManagerHigh::setCalibData:
// every calibration data mode (0 to 5 and another value) routed to its
// converter with the manager's module record, and the kept bytes of another
// maker's format converted again when the module changes.
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/cali_compare.h"
#include "calibration/dual_cam_params.h"
#include "calibration/format_fixtures.h"
#include "calibration/packed_record_builder.h"
#include "calibration/transform.h"
#include "rtdof/pipeline/pivot_manager_high.h"
#include "support/engine_doubles.h"
#include "support/kovani_record.h"
#include "support/log_level_scope.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/synthetic_frames.h"

namespace {

using zq::Image;
using zq::PivotManagerHigh;

std::vector<char> Chars(const std::vector<uint8_t>& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

std::vector<char> PackedBytes() {
  const zq::OursCaliData record = zqtest::BuildRecord(zqtest::TypicalFullRecord());
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
}

// The plug-in converts a 288-byte Kovani record.
std::vector<char> PluginBytes() { return zqtest::TypicalKovaniRecord().Chars(); }

// A customer table readable behind the all-zero offsets the manager passes:
// the int16 at byte 0 holds the address of all three blocks.
std::vector<char> CustomerAtZeroOffsets() {
  zqtest::CustomerFixture f;
  f.offsets[0] = f.offsets[1] = f.offsets[2] = 0;
  f.addresses[0] = f.addresses[1] = f.addresses[2] = 0;
  return Chars(f.Build());
}

// Rectify mode 2 (the first reload is uncalibrated, so the document's data
// mode stays) with the given calibration data mode.
std::function<void(cJSON*)> DataMode(int mode) {
  return [=](cJSON* root) {
    cJSON* rt = zqtest::RtdofRectify(root);
    zqtest::SetNumber(rt, "RECT_RECTIFY_MODE", 2);
    zqtest::SetNumber(rt, "RECT_CALIB_DATA_MODE", mode);
  };
}

std::function<void(cJSON*)> ModuleEdit(int direction, int mainW, int mainH) {
  return [=](cJSON* root) {
    cJSON* m = cJSON_GetObjectItem(root, "Module_Params");
    zqtest::SetNumber(m, "MODULE_DIRCTION", direction);
    zqtest::SetNumber(m, "IMG_WID_MAIN", mainW);
    zqtest::SetNumber(m, "IMG_HEI_MAIN", mainH);
  };
}

struct Rig {
  explicit Rig(const zqtest::PipelineConfig& config)
      : probe(std::make_shared<zqtest::DoubleProbe>()) {
    cv::setNumThreads(1);
    config_ = std::make_unique<zqtest::ScopedPipelineConfig>(config);
    doubles_ = std::make_unique<zqtest::ScopedEngineDoubles>(probe, true);
    manager = std::make_unique<PivotManagerHigh>();
  }
  ~Rig() {
    manager.reset();
    doubles_.reset();
    config_.reset();
  }
  void frame(const char* module = nullptr) {
    Image main = zqtest::MakeFrame(640, 480);
    Image aux = zqtest::MakeFrame(640, 480, Image::NV21, 2);
    main.setExifModuleInfo(module);
    manager->addImages(main, aux);
  }
  bool calib(const std::vector<char>& bytes) {
    std::vector<char> copy = bytes;
    return manager->setCalibData(copy.data(), static_cast<int>(copy.size()));
  }
  const CCaliParams& calibration() const { return manager->rectifyConfig().cali_params_; }
  const zq::ModuleParams& module() const { return manager->rectifyConfig().module_params_; }

  std::shared_ptr<zqtest::DoubleProbe> probe;
  std::unique_ptr<PivotManagerHigh> manager;

 private:
  std::unique_ptr<zqtest::ScopedPipelineConfig> config_;
  std::unique_ptr<zqtest::ScopedEngineDoubles> doubles_;
};

// What the converter of `mode` gives for `bytes` with the module record.
CCaliParams Converted(int mode, const std::vector<char>& bytes, const zq::ModuleParams& module) {
  CCaliParams c;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  if (mode == 2) {
    EXPECT_TRUE(Transform::CvtZeftToCCaliParams(data, size, &c));
  } else if (mode == 3) {
    EXPECT_TRUE(Transform::CvtRaxoToCCaliParams(data, size, &module, &c));
  }
  return c;
}

TEST(PivotManagerCalibFormats, EveryModeThroughSetCalibData) {
  zq::DualCamParams::GetInstance().UnloadCalibPlugin();
  ASSERT_TRUE(zq::DualCamParams::GetInstance().LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  struct Case {
    const char* name;
    int mode;
    std::vector<char> bytes;
    bool want;
    const char* tag;      // version tag of the result
    const char* message;  // a message of the refusal
  } cases[] = {
      {"mode 0: packed record", 0, PackedBytes(), true, "1x201911", nullptr},
      {"mode 1: packed record", 1, PackedBytes(), true, "1x201911", nullptr},
      {"mode 2: ZEFT", 2, Chars(zqtest::ZeftFixture().Build()), true, "0x201905", nullptr},
      {"mode 3: RAXO", 3, Chars(zqtest::RaxoFixture().Build()), true, "0x201909", nullptr},
      // The manager has no extraction settings: behind the all-zero offsets
      // the blocks are found, but calibration sizes of 0 cannot be scaled.
      {"mode 4: customer table", 4, CustomerAtZeroOffsets(), false, nullptr,
       "<cvt> cvt oem cali data to ours fail!"},
      {"mode 5: plug-in", 5, PluginBytes(), true, "0x201909", nullptr},
      {"mode 7: packed record", 7, PackedBytes(), true, "1x201911", nullptr},
      {"mode 2 with a RAXO block", 2, Chars(zqtest::RaxoFixture().Build()), false, nullptr,
       "] Data length != 3946.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::PipelineConfig config;
    config.editCamera = DataMode(c.mode);
    Rig rig(config);
    rig.frame();
    ASSERT_EQ(rig.manager->rectifyRunParams().rectify_params_.RECT_CALIB_DATA_MODE, c.mode);
    zqtest::LogLevelScope level;
    zqtest::ScopedLogCapture logs;
    const CCaliParams before = zqtest::Snapshot(rig.calibration());
    EXPECT_EQ(rig.calib(c.bytes), c.want);
    if (!c.want) {
      EXPECT_NE(logs.Find(c.message, 6), nullptr);
      EXPECT_NE(logs.Find("set calibration data failed!", 6), nullptr);
      EXPECT_TRUE(zqtest::SameRecord(rig.calibration(), before));
      continue;
    }
    EXPECT_NE(logs.Find("set calibration data successfully!", 3), nullptr);
    EXPECT_STREQ(rig.calibration().version_tag, c.tag);
    if (c.mode == 2 || c.mode == 3) {
      EXPECT_TRUE(zqtest::SameRecord(rig.calibration(), Converted(c.mode, c.bytes, rig.module())));
    }
    // The bytes of other makers' formats are kept, the packed record's not.
    EXPECT_EQ(!rig.manager->calibBytes().empty(), c.mode >= 2);
  }
  zq::DualCamParams::GetInstance().UnloadCalibPlugin();
}

TEST(PivotManagerCalibFormats, KeptBytesFollowAModuleChange) {
  zqtest::PipelineConfig config;
  config.editCamera = DataMode(3);
  // The default document's module is portrait with direction 0 (a quarter
  // turn); MODX: the same document with a landscape module of direction 1 (a
  // half turn).
  config.extraCameras.push_back({"MODX_v2", ModuleEdit(1, 4000, 3000)});
  Rig rig(config);
  rig.frame();
  const std::vector<char> raxo = Chars(zqtest::RaxoFixture().Build());
  ASSERT_TRUE(rig.calib(raxo));
  const CCaliParams atDefault = zqtest::Snapshot(rig.calibration());
  EXPECT_TRUE(zqtest::SameRecord(atDefault, Converted(3, raxo, rig.module())));

  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  rig.frame("MODX");
  ASSERT_EQ(rig.module().MODULE_DIRCTION, 1);
  EXPECT_EQ(logs.Count("convert 3rd-party calib data again for MODX_v2.", 3), 1u);
  const CCaliParams& now = rig.calibration();
  EXPECT_TRUE(zqtest::SameRecord(now, Converted(3, raxo, rig.module())));
  // A half turn keeps fx where the quarter turn had put fy.
  EXPECT_FLOAT_EQ(now.k_main.at<float>(0, 0), atDefault.k_main.at<float>(1, 1));
  // The rectification was handed the converted record.
  EXPECT_GE(rig.probe->rectifyInits.load(), 2);

  // The same module again converts nothing; back to the default document
  // converts once more.
  logs.Clear();
  rig.manager->reloadParams();
  EXPECT_EQ(logs.Count("convert 3rd-party calib data again", 3), 0u);
  rig.frame("OTHER");
  EXPECT_EQ(logs.Count("convert 3rd-party calib data again for OTHER_v2.", 3), 1u);
  EXPECT_TRUE(zqtest::SameRecord(rig.calibration(), atDefault));
}

TEST(PivotManagerCalibFormats, PackedRecordsAreNotConvertedAgain) {
  zqtest::PipelineConfig config;
  config.editCamera = DataMode(1);
  config.extraCameras.push_back({"MODX_v2", ModuleEdit(1, 3000, 4000)});
  Rig rig(config);
  rig.frame();
  ASSERT_TRUE(rig.calib(PackedBytes()));
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  rig.frame("MODX");
  EXPECT_EQ(logs.Count("convert 3rd-party calib data again", 3), 0u);
  EXPECT_STREQ(rig.calibration().version_tag, "1x201911");
}

}  // namespace
