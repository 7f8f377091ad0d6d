// zq::PivotManagerHigh, parameter reload and calibration: document names, the
// rectification mode table, depth divisors, blur-version changes, the failing
// steps, and the calibration intake (packed record, module switch,
// after-sales calibration, the calibration file, other makers' formats and
// the plug-in through the stand-in).
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calib_io.h"
#include "calibration/dual_cam_params.h"
#include "calibration/packed_record_builder.h"
#include "framework/stage/stage_subject.h"
#include "rtdof/pipeline/pivot_manager_high.h"
#include "rtdof/pipeline/rtdof_data.h"
#include "support/engine_doubles.h"
#include "support/kovani_record.h"
#include "support/log_level_scope.h"
#include "support/pipeline_config.h"
#include "support/scoped_log_capture.h"
#include "support/synthetic_frames.h"
#include "support/temp_dir.h"

namespace {

using zq::Image;
using zq::PivotManagerHigh;

// Hands the packed record over as a plain byte vector of kSize chars, so that a test can flip a
// byte in it or pass it to setCalibData as a caller would.
std::vector<char> RecordBytes(const zqtest::PlainRecord& plain) {
  const zq::OursCaliData record = zqtest::BuildRecord(plain);
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
}

// The typical packed record with the module id and after-sales flag given.
std::vector<char> Calibration(int moduleId = 0, int afterSales = 0) {
  // The two slots are filled in before the record is built, so the result still passes the
  // checksum test. Slot 84 carries the module id and slot 47 the after-sales flag, both stored as
  // floats like the rest of the data.
  zqtest::PlainRecord plain = zqtest::TypicalFullRecord();
  plain.data[84] = static_cast<float>(moduleId);
  plain.data[47] = static_cast<float>(afterSales);
  return RecordBytes(plain);
}

// A calibration made on four boards, for the rows of the mode table that expect calibration data
// mode 1. The after-sales flag is cleared because a calibration with that flag counts as
// uncalibrated, which would force rectification mode 1 and hide the board rule. The packing is
// checked with EXPECT since ASSERT cannot be used in a function that returns a value.
std::vector<char> FourBoardCalibration() {
  CCaliParams c = zqtest::DistinctCaliParams(4);
  c.control_params.after_sales = 0;
  zq::OursCaliData record{};
  EXPECT_TRUE(zq::DualCamParams::PackCaliData(&c, &record));
  return std::vector<char>(reinterpret_cast<const char*>(record.bytes),
                           reinterpret_cast<const char*>(record.bytes) + zq::OursCaliData::kSize);
}

// Builds an edit of the camera document that sets the rectification mode and the calibration data
// mode. The lambda captures by value because it is stored in the configuration and run after this
// function has returned.
std::function<void(cJSON*)> RectifyEdit(int rectifyMode, int calibDataMode) {
  return [=](cJSON* root) {
    cJSON* rt = zqtest::RtdofRectify(root);
    zqtest::SetNumber(rt, "RECT_RECTIFY_MODE", rectifyMode);
    zqtest::SetNumber(rt, "RECT_CALIB_DATA_MODE", calibDataMode);
  };
}

// A synchronous manager with test doubles on the given configuration.
struct Rig {
  explicit Rig(zqtest::PipelineConfig config = zqtest::PipelineConfig(), bool withRectify = true)
      : probe(std::make_shared<zqtest::DoubleProbe>()) {
    // As every server does: OpenCV's own loops stay on the calling thread.
    cv::setNumThreads(1);
    // The configuration and the doubles must be in place before the manager exists: its
    // constructor already makes engines, and lastBlurVersion is set before the first frame. With
    // withRectify false the library's own rectification manager is used instead of the double.
    config_ = std::make_unique<zqtest::ScopedPipelineConfig>(config);
    doubles_ = std::make_unique<zqtest::ScopedEngineDoubles>(probe, withRectify);
    manager = std::make_unique<PivotManagerHigh>();
  }
  // The order is explicit because the default one would be wrong here: members are destroyed in
  // reverse order of declaration, so the doubles and the configuration would go before the
  // manager. The manager has to delete its engines while both are still installed.
  ~Rig() {
    manager.reset();
    doubles_.reset();
    config_.reset();
  }
  // Installs another configuration under the living manager.
  void reconfigure(const zqtest::PipelineConfig& config) {
    // The old scope is ended first. A plain assignment would construct the new configuration
    // before destroying the old one, so the old scope's clean-up would run last, on top of the new
    // installation. The manager takes up the new values at its next reload.
    config_.reset();
    config_ = std::make_unique<zqtest::ScopedPipelineConfig>(config);
  }
  // Passes one 4:3 frame pair to addImages without running the stages. On a new manager this is
  // enough to cause the first parameter reload; a null module name leads to the document named
  // default.
  void frame(const char* module = nullptr) {
    Image main = zqtest::MakeFrame(640, 480);
    Image aux = zqtest::MakeFrame(640, 480, Image::NV21, 2);
    main.setExifModuleInfo(module);
    manager->addImages(main, aux);
  }
  // The parameters the manager runs with, after its mode rules have been applied, which may differ
  // from the values written in the document.
  const zq::RectifyParams& rectify() const { return manager->rectifyRunParams().rectify_params_; }
  // Works on a copy, so the caller's bytes stay as they were and can be compared with calibBytes()
  // afterwards. The copy is gone when this returns, so such a comparison reads what the manager
  // has stored itself.
  bool calib(const std::vector<char>& bytes) {
    std::vector<char> copy = bytes;
    return manager->setCalibData(copy.data(), static_cast<int>(copy.size()));
  }

  // Shared by the test and the doubles: the test sets init results in it and reads the call counts
  // back. It is created first, so engines made by the manager's constructor are counted too.
  std::shared_ptr<zqtest::DoubleProbe> probe;
  std::unique_ptr<PivotManagerHigh> manager;

 private:
  std::unique_ptr<zqtest::ScopedPipelineConfig> config_;
  std::unique_ptr<zqtest::ScopedEngineDoubles> doubles_;
};

// ---- Reload ------------------------------------------------------------------------

TEST(PivotManagerReload, DocumentNamesKeepTheirSuffix) {
  Rig rig;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  rig.frame();
  EXPECT_NE(logs.Find("update params. name: default", 3), nullptr);
  rig.frame("MODX");
  EXPECT_NE(logs.Find("update params. name: MODX_v2", 3), nullptr);
  // Cleared so that the next check can be met only by the line that reloadParams itself logs, not
  // by the one from the MODX frame.
  logs.Clear();
  rig.manager->reloadParams();
  EXPECT_NE(logs.Find("update params. name: MODX_v2", 3), nullptr);
  // The newline in the search text makes the match exact: MODX_v2 would not match it, but a reload
  // that had dropped the suffix would.
  EXPECT_EQ(logs.Find("update params. name: MODX\n"), nullptr);
}

TEST(PivotManagerReload, FirstReloadHandsEverythingToTheStages) {
  Rig rig;
  rig.frame();
  EXPECT_EQ(rig.probe->rectifyInits.load(), 1);
  EXPECT_EQ(rig.probe->cocInits.load(), 1);
  EXPECT_EQ(rig.probe->blurInits.load(), 1);
  // The 640 x 480 frame has the ratio 4:3, so the run parameters must hold the rectified size of
  // that entry, 480 x 640.
  const zq::RatioParams& ratio = rig.manager->rectifyRunParams().ratio_params_;
  EXPECT_EQ(ratio.RECT_IMG_WID, 480);
  EXPECT_EQ(ratio.RECT_IMG_HEI, 640);
  EXPECT_FLOAT_EQ(rig.manager->rectifyConfig().module_params_.BASELINE_X, 12.0f);
}

// Each row sets the document's rectification mode, with data mode 3 throughout, and a calibration
// or none. Document mode 1, or no calibration, gives mode 1 and keeps data mode 3. Calibrated
// modes 0 and 2 switch undistortion to 0 and take the data mode from the boards: 0 for one, 1 for
// four. Mode 3 leaves the data mode alone. For example, four boards with document mode 2 turn (2,
// 3) into mode 2, undistorted 0, data mode 1.
TEST(PivotManagerReload, RectificationModeTable) {
  enum Calib { kNone, kBoard1, kBoard4 };
  struct Case {
    const char* name;
    int docMode;
    Calib calib;
    int wantMode, wantUndistorted, wantCalibDataMode;
    bool wantUncalibrated;
  } cases[] = {
      {"mode 1", 1, kBoard1, 1, 1, 3, true},
      {"uncalibrated, mode 0", 0, kNone, 1, 1, 3, true},
      {"uncalibrated, mode 2", 2, kNone, 1, 1, 3, true},
      {"calibrated, mode 0", 0, kBoard1, 0, 0, 0, false},
      {"calibrated, mode 2", 2, kBoard1, 2, 0, 0, false},
      {"calibrated, mode 3", 3, kBoard1, 3, 1, 3, false},
      {"four boards, mode 0", 0, kBoard4, 0, 0, 1, false},
      {"four boards, mode 2", 2, kBoard4, 2, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zqtest::PipelineConfig config;
    config.editCamera = RectifyEdit(c.docMode, 3);
    Rig rig(config);
    // Before the first reload the calibration data mode is 0: packed records.
    if (c.calib == kBoard1) {
      ASSERT_TRUE(rig.calib(Calibration(255)));
    } else if (c.calib == kBoard4) {
      ASSERT_TRUE(rig.calib(FourBoardCalibration()));
    }
    // The calibration goes in before this first frame, because the frame's reload is where the
    // mode rules are applied to it.
    rig.frame();
    EXPECT_EQ(rig.rectify().RECT_RECTIFY_MODE, c.wantMode);
    EXPECT_EQ(rig.rectify().RECT_UNDISTORTED_MODE, c.wantUndistorted);
    EXPECT_EQ(rig.rectify().RECT_CALIB_DATA_MODE, c.wantCalibDataMode);
    EXPECT_EQ(rig.manager->isUncalibrated(), c.wantUncalibrated);
  }
}

// The uncalibrated state outlives the document that caused it. Document mode 1 sets it, and a
// reload with document mode 0 still yields mode 1. An accepted calibration clears it, and the
// reload after that finally gives mode 0 with undistortion 0.
TEST(PivotManagerReload, UncalibratedModeHoldsUntilTheNextCalibration) {
  zqtest::PipelineConfig config;
  config.editCamera = RectifyEdit(1, 0);
  Rig rig(config);
  rig.frame();
  EXPECT_TRUE(rig.manager->isUncalibrated());
  config.editCamera = RectifyEdit(0, 0);
  rig.reconfigure(config);
  rig.manager->reloadParams();
  EXPECT_EQ(rig.rectify().RECT_RECTIFY_MODE, 1);
  ASSERT_TRUE(rig.calib(Calibration(255)));
  EXPECT_FALSE(rig.manager->isUncalibrated());
  rig.manager->reloadParams();
  EXPECT_EQ(rig.rectify().RECT_RECTIFY_MODE, 0);
  EXPECT_EQ(rig.rectify().RECT_UNDISTORTED_MODE, 0);
}

TEST(PivotManagerReload, DepthDivisorsAreReset) {
  zqtest::PipelineConfig config;
  config.editCamera = [](cJSON* root) {
    cJSON* entry = cJSON_GetObjectItem(zqtest::RtdofRectify(root), "4:3");
    // Only the width divisor is edited, yet both divisors must come back as 0: they are reset as a
    // pair. The reset is a warning and not a failure, since the blur engine is still initialised
    // once.
    zqtest::SetNumber(entry, "DEPTH_DIVISOR_WID", 2);
  };
  Rig rig(config);
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  rig.frame();
  EXPECT_NE(logs.Find("Wrong resolution divisor params, re-set it.", 5), nullptr);
  EXPECT_EQ(rig.manager->rectifyRunParams().ratio_params_.DEPTH_DIVISOR_WID, 0);
  EXPECT_EQ(rig.manager->rectifyRunParams().ratio_params_.DEPTH_DIVISOR_HEI, 0);
  EXPECT_EQ(rig.probe->blurInits.load(), 1);
}

TEST(PivotManagerReload, NewBlurVersionGetsANewBlurEngine) {
  zqtest::PipelineConfig config;
  config.blurVersion = 1;
  Rig rig(config);
  // Checked before any frame, so this engine comes from the manager's constructor and not from a
  // reload.
  EXPECT_EQ(rig.probe->lastBlurVersion.load(), 1);
  rig.frame();
  const int made = rig.probe->enginesMade.load();
  config.blurVersion = 3;
  rig.reconfigure(config);
  ASSERT_TRUE(rig.manager->updateParams(nullptr));
  EXPECT_EQ(rig.manager->blurVersion(), 3);
  EXPECT_EQ(rig.probe->lastBlurVersion.load(), 3);
  // Exactly one engine is made and one deleted: the blur engine is exchanged, while the other
  // stages keep theirs.
  EXPECT_EQ(rig.probe->enginesMade.load(), made + 1);
  EXPECT_EQ(rig.probe->enginesDeleted.load(), 1);
  // Same version again: no new engine.
  ASSERT_TRUE(rig.manager->updateParams(nullptr));
  EXPECT_EQ(rig.probe->enginesMade.load(), made + 1);
}

// A reload for frames of another size makes a new blur engine too (its
// buffers and OpenCL set-up belong to the old size); one at the same size
// does not.
TEST(PivotManagerReload, NewFrameSizeGetsANewBlurEngine) {
  Rig rig;
  const auto frameOf = [&rig](int w, int h) {
    Image main = zqtest::MakeFrame(w, h);
    Image aux = zqtest::MakeFrame(w, h, Image::NV21, 2);
    rig.manager->addImages(main, aux);
  };
  frameOf(640, 480);
  const int made = rig.probe->enginesMade.load();
  const int blurInits = rig.probe->blurInits.load();
  ASSERT_TRUE(rig.manager->updateParams(nullptr));  // same frame: same engine
  EXPECT_EQ(rig.probe->enginesMade.load(), made);
  zqtest::LogLevelScope level(3);
  zqtest::ScopedLogCapture logs;
  frameOf(640, 360);  // another ratio: a reload
  EXPECT_EQ(rig.probe->enginesMade.load(), made + 1);
  EXPECT_EQ(rig.probe->enginesDeleted.load(), 1);
  EXPECT_EQ(rig.probe->lastBlurVersion.load(), 1);
  // Two more initialisations since the first frame: one from updateParams, which kept the engine
  // but initialised it again, and one for the new engine of the 640 x 360 frame. Initialising an
  // engine and replacing it are thus separate events.
  EXPECT_EQ(rig.probe->blurInits.load(), blurInits + 2);
  EXPECT_NE(logs.Find("new blur engine: version 1, frame 640x360, ratio 2", 3), nullptr);
}

// The CoC map is sized for the blur engine installed, not for the
// configuration's BLUR_VERSION, which a reload that fails before the blur
// step leaves ahead of the engine.
TEST(PivotManagerReload, CocMapFollowsTheInstalledBlurEngineAfterAFailedReload) {
  zqtest::PipelineConfig config;
  config.blurVersion = 3;  // the CPU engine blurs by a full-size map
  Rig rig(config);
  zqtest::TempDir model;
  ASSERT_TRUE(rig.manager->setModel(model.path().c_str(), nullptr, 0));
  // Runs one frame through the stages and returns the size of the CoC map it published. The run
  // count must rise by one within getRefocusRes, which proves the map belongs to this frame and is
  // not left from an earlier one. With no map the result is an empty size, which fails the
  // comparison.
  const auto cocSizeOfAFrame = [&rig]() {
    rig.frame();
    EXPECT_TRUE(rig.manager->run(320, 240, 2.0f));
    Image out = zqtest::MakeOutput(640, 480);
    const int runs = rig.probe->cocRuns.load();
    EXPECT_TRUE(rig.manager->getRefocusRes(&out));
    EXPECT_EQ(rig.probe->cocRuns.load(), runs + 1);
    const auto coc = StageSubject<zq::RTDofData>::instance().get_data("COC_STAGE");
    return coc != nullptr && !coc->images.empty() ? coc->images[0].size() : cv::Size();
  };
  EXPECT_EQ(cocSizeOfAFrame(), cv::Size(640, 480));

  config.blurVersion = 1;  // would blur by a map down-sampled by 2
  // Without Golden_Params the reload stops while reading the rectification parameters, before the
  // blur step. Version 1 is then configured while the version 3 engine is still installed; a map
  // sized by the configuration would be 320 x 240 instead of 640 x 480.
  config.editCamera = [](cJSON* root) { cJSON_DeleteItemFromObject(root, "Golden_Params"); };
  rig.reconfigure(config);
  zqtest::ScopedLogCapture logs;
  EXPECT_FALSE(rig.manager->updateParams(nullptr));
  ASSERT_NE(logs.Find("get rectify config and params failed!", 6), nullptr);
  EXPECT_EQ(rig.manager->blurVersion(), 3);
  EXPECT_EQ(cocSizeOfAFrame(), cv::Size(640, 480));
}

// Takes the reload's steps in order, with a new rig for each case so that the counts start at
// zero. A failure in reading the parameters or in rectification ends the reload before the next
// stage is initialised. A CoC failure makes the result false too, but the blur engine is still
// initialised.
TEST(PivotManagerReload, FailingSteps) {
  {
    zqtest::PipelineConfig config;
    config.editCamera = [](cJSON* root) { cJSON_DeleteItemFromObject(root, "Golden_Params"); };
    Rig rig(config);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(rig.manager->updateParams(nullptr));
    EXPECT_NE(logs.Find("get rectify config and params failed!", 6), nullptr);
    EXPECT_EQ(rig.probe->rectifyInits.load(), 0);
  }
  {
    Rig rig;
    // Set after construction and still in time, because the stages are first initialised by a
    // reload. A nonzero result counts as a failure.
    rig.probe->rectifyInitResult.store(3);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(rig.manager->updateParams(nullptr));
    EXPECT_NE(logs.Find("init recitify config failed!", 6), nullptr);
    EXPECT_EQ(rig.probe->cocInits.load(), 0);
  }
  {
    // The library's rectification manager takes every configuration.
    Rig rig(zqtest::PipelineConfig(), false);
    zqtest::ScopedLogCapture logs;
    EXPECT_TRUE(rig.manager->updateParams(nullptr));
    EXPECT_EQ(logs.Find("init recitify config failed!", 6), nullptr);
    EXPECT_EQ(rig.probe->cocInits.load(), 1);
  }
  {
    Rig rig;
    rig.probe->cocInitResult.store(3);
    zqtest::ScopedLogCapture logs;
    EXPECT_FALSE(rig.manager->updateParams(nullptr));
    EXPECT_NE(logs.Find("set bokeh config to engine failed!", 6), nullptr);
    EXPECT_EQ(rig.probe->cocInits.load(), 1);
    EXPECT_EQ(rig.probe->blurInits.load(), 1);  // called all the same
  }
}

// ---- Calibration -------------------------------------------------------------------

TEST(PivotManagerCalibration, PackedRecordIsTakenAndABadOneLeavesIt) {
  Rig rig;
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(rig.calib(Calibration(255)));
  EXPECT_NE(logs.Find("calibration data mode: 0", 3), nullptr);
  EXPECT_NE(logs.Find("set calibration data successfully!", 3), nullptr);
  EXPECT_FALSE(rig.manager->isUncalibrated());
  EXPECT_FLOAT_EQ(rig.manager->rectifyConfig().cali_params_.k_main.at<float>(0, 0), 3150.f);
  std::vector<char> bad = Calibration(255);
  // One flipped bit makes the record unacceptable. The focal length of 3150 from the good record
  // must still be there afterwards, so a refused record neither clears nor replaces the stored
  // calibration.
  bad[10] ^= 0x40;  // checksum mismatch
  EXPECT_FALSE(rig.calib(bad));
  EXPECT_NE(logs.Find("set calibration data failed!", 6), nullptr);
  EXPECT_FLOAT_EQ(rig.manager->rectifyConfig().cali_params_.k_main.at<float>(0, 0), 3150.f);
  // An after-sales calibration rectifies uncalibrated.
  ASSERT_TRUE(rig.calib(Calibration(255, 1)));
  EXPECT_TRUE(rig.manager->isUncalibrated());
}

TEST(PivotManagerCalibration, ModuleOfTheCalibrationSwitchesOnce) {
  Rig rig;
  // The frame loads the default document before the log capture starts, so the counts below cover
  // just the reloads caused by the calibrations.
  rig.frame();
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  ASSERT_TRUE(rig.calib(Calibration(0)));
  EXPECT_EQ(rig.manager->moduleName(), "S5K3L6XX03_GC2375H");
  EXPECT_EQ(logs.Count("update params. name: S5K3L6XX03_GC2375H_v2", 3), 1u);
  ASSERT_TRUE(rig.calib(Calibration(0)));
  // Searches for the common start of the message, so a reload under whatever name would raise the
  // count. It stays at 1 when the same module id comes again.
  EXPECT_EQ(logs.Count("update params. name: ", 3), 1u);
  // An id without a built-in document changes nothing.
  ASSERT_TRUE(rig.calib(Calibration(77)));
  EXPECT_EQ(logs.Count("update params. name: ", 3), 1u);
  EXPECT_EQ(rig.manager->moduleName(), "S5K3L6XX03_GC2375H");
}

TEST(PivotManagerCalibration, CalibrationFileReplacesTheBytes) {
  zqtest::TempDir dir;
  const std::string path = dir.File("dualcam_cali.bin");
  zqtest::PipelineConfig config;
  // The path is captured by value, as the edit is run when the configuration is installed. The
  // document then points at a file that does not exist yet.
  config.editCamera = [path](cJSON* root) {
    cJSON* calib = cJSON_GetObjectItemCaseSensitive(root, "Calib_Params");
    zqtest::SetNumber(calib, "CALIB_SAVE_TO_FILE", 1);
    cJSON_ReplaceItemInObjectCaseSensitive(calib, "CALIB_DUALCAM_DATA_PATH",
                                           cJSON_CreateString(path.c_str()));
  };
  Rig rig(config);
  rig.frame();  // reads the calibration settings; the file clears uncalibrated
  EXPECT_FALSE(rig.manager->isUncalibrated());
  zqtest::LogLevelScope level;
  zqtest::ScopedLogCapture logs;
  // These bytes are no packed record. The first call fails because the file is missing, and when
  // the same bytes succeed later, the calibration can only have come from the file.
  std::vector<char> junk(16, 'x');
  EXPECT_FALSE(rig.calib(junk));
  EXPECT_NE(logs.Find("read default calib data failed!", 6), nullptr);
  // Write the file from a packed record, then the bytes are ignored.
  CCaliParams c;
  {
    // A separate DualCamParams object does the parsing, so preparing the file does not go through
    // the shared instance.
    zq::DualCamParams scratch;
    const std::vector<char> bytes = Calibration(255);
    ASSERT_TRUE(scratch.ParseCaliData(bytes.data(), static_cast<int>(bytes.size()), &c));
  }
  ASSERT_TRUE(zq::CalibIO::WriteCaliFile(&c, path.c_str(), 0));
  EXPECT_TRUE(rig.calib(junk));
  EXPECT_NE(logs.Find("read default calib data successfully!", 3), nullptr);
  EXPECT_FLOAT_EQ(rig.manager->rectifyConfig().cali_params_.k_main.at<float>(0, 0), 3150.f);
}

TEST(PivotManagerCalibration, OtherMakersFormatsNeedTheModeBeforeACalibratedReload) {
  // GetInstance returns one object for the whole process, so a plug-in loaded by an earlier test
  // would still be there.
  zq::DualCamParams::GetInstance().UnloadCalibPlugin();
  for (int mode : {2, 3, 4}) {
    SCOPED_TRACE(mode);
    zqtest::PipelineConfig config;
    config.editCamera = RectifyEdit(2, mode);
    Rig rig(config);
    rig.frame();  // uncalibrated: the document's data mode stays
    EXPECT_EQ(rig.rectify().RECT_CALIB_DATA_MODE, mode);
    zqtest::ScopedLogCapture logs;
    const std::vector<char> bytes(600, 'z');
    EXPECT_FALSE(rig.calib(bytes));
    EXPECT_NE(logs.Find("set calibration data failed!", 6), nullptr);
    // Although the calibration is refused, the manager keeps the raw bytes it was given.
    EXPECT_EQ(rig.manager->calibBytes(), bytes);
  }
  // Format 5 through the stand-in plug-in.
  ASSERT_TRUE(zq::DualCamParams::GetInstance().LoadCalibPlugin(ZQ_CALIB_PLUGIN_STANDIN));
  zqtest::PipelineConfig config;
  config.editCamera = RectifyEdit(2, 5);
  Rig rig(config);
  rig.frame();
  // A Kovani record of the module's main camera (3000 x 4000, made on
  // 4000 x 3000 images): the plug-in turns it by 90.
  zqtest::KovaniRecord record = zqtest::TypicalKovaniRecord();
  // 3.56 / 0.00112 is about 3178.57. It is written as the focal length in y and is expected below
  // as element (0, 0) of the main camera matrix, because the turn by 90 swaps the axes. In the
  // same way the translation of -12 appears as +12 in element 1.
  record.v[zq::KovaniCaliData::kMainFy] = 3.56 / 0.00112;
  record.v[zq::KovaniCaliData::kTranslation] = -12.0;
  const std::vector<char> bytes = record.Chars();
  ASSERT_TRUE(rig.calib(bytes));
  EXPECT_EQ(rig.manager->calibBytes(), bytes);
  const CCaliParams& c = rig.manager->rectifyConfig().cali_params_;
  EXPECT_NEAR(c.k_main.at<float>(0, 0), 3.56f / 0.00112f, 0.5f);
  EXPECT_FLOAT_EQ(c.t_main_aux.at<float>(1), 12.0f);
  EXPECT_STREQ(c.version_tag, "0x201909");
  // The next reload is calibrated and replaces the data mode by the board
  // rule: the same bytes are then read as a packed record and refused.
  rig.manager->reloadParams();
  EXPECT_EQ(rig.rectify().RECT_CALIB_DATA_MODE, 0);
  EXPECT_FALSE(rig.calib(bytes));
  // Leaves the shared instance without a plug-in for the tests that follow in this process.
  zq::DualCamParams::GetInstance().UnloadCalibPlugin();
}

}  // namespace
