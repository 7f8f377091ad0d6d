/*
 * Exercises the zq::RTDof object through its public calls, with fake managers behind it that write
 * what reaches them into one shared log. A test sets switches in that log to make a step fail,
 * drives one or more objects, then compares return values, recorded calls and captured log text.
 * Constructing an object already builds the server, so a switch that affects creation has to be
 * set before the object is declared. Block scopes in the tests are deliberate: they fix when
 * objects die and so when the shared server goes.
 */
#include <zq/rtdof.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "config/mecp_helper.h"
#include "fake_pivot_manager.h"
#include "rt_config_buffer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::FakeManagerLog;
using zqtest::MakeNv21;

constexpr const char* kVersion = "2.0.0.0000.A0000+r21062314.70f67d0e";

// MecpHelper is a process-wide instance, so it is reset on both sides of a test; otherwise a
// configuration loaded by one test would still be in force in the next. GoogleTest constructs the
// members before SetUp() and destroys them after TearDown(), so the fakes are in place during both
// resets.
class RTDofTest : public ::testing::Test {
 protected:
  void SetUp() override { MecpHelper::Instance().Reset(); }
  void TearDown() override { MecpHelper::Instance().Reset(); }
  static FakeManagerLog& log() { return FakeManagerLog::Get(); }
  // Warnings and info messages are written.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "4"};
  zqtest::FakeManagerScope fakes_;
};

// Value initialisation leaves the data pointers null and the sizes zero, which init() takes as
// "not given" rather than as an error.
YRTDofConfig ModelOnly(const char* path) {
  YRTDofConfig config{};
  config.modelPath = path;
  return config;
}

// These offsets hold for 8-byte pointers, where mecpData fills bytes 0 to 7. Reordering or
// inserting a field stops the build here instead of breaking C callers at run time.
static_assert(offsetof(YRTDofConfig, mecpData) == 0, "C layout");
static_assert(offsetof(YRTDofConfig, mecpSize) == 8, "C layout");
static_assert(offsetof(YRTDofConfig, calibData) == 16, "C layout");
static_assert(offsetof(YRTDofConfig, calibSize) == 24, "C layout");
static_assert(offsetof(YRTDofConfig, modelPath) == 32, "C layout");
static_assert(sizeof(YFace) == 16 && offsetof(YFace, bottom) == 12, "C layout");
static_assert(sizeof(zq::RTDof) == sizeof(void*), "one pointer, no virtual functions");

TEST_F(RTDofTest, SeveralObjectsShareOneServerAndGetTheMainFrameBack) {
  {
    zq::RTDof first;
    zq::RTDof second(1920, 1080, 1280, 720, 0);
    zq::RTDof copy(first);
    zq::RTDof assigned;
    assigned = second;
    // Four objects made in four ways (default, with sizes, copied, assigned) still lead to a
    // single creation.
    EXPECT_EQ(log().Count("create 1"), 1u);

    zq::RTDof* all[] = {&first, &second, &copy, &assigned};
    for (zq::RTDof* object : all) EXPECT_TRUE(object->init(ModelOnly("/models")));
    // Sharing the server does not merge the calls: each of the four init() calls hands over its
    // model path again.
    EXPECT_EQ(log().ModelPaths().size(), 4u);

    // The seed advances twice per round, so the main images use 1, 3, 5, 7 and the aux images 2,
    // 4, 6, 8. A frame left over from the previous object would therefore not match.
    uint8_t seed = 1;
    for (zq::RTDof* object : all) {
      SCOPED_TRACE(static_cast<int>(seed));
      zq::Image main = MakeNv21(640, 480, seed++);
      zq::Image aux = MakeNv21(320, 240, seed++);
      zq::Image out = MakeNv21(640, 480, 0);
      object->setImages(main, aux);
      ASSERT_TRUE(object->run(320, 240, 2.8f, out));
      EXPECT_EQ(std::memcmp(out.data1(), main.data1(), main.total()), 0);
    }
    EXPECT_EQ(log().Runs().size(), 4u);
  }
  // The last object took the server with it; a new object builds a new one.
  EXPECT_EQ(log().Count("destroy 1"), 1u);
  zq::RTDof again;
  EXPECT_EQ(log().Count("create 1"), 2u);
  EXPECT_TRUE(again.init(ModelOnly("/models")));
}

TEST_F(RTDofTest, CopiesNeverBuildASecondServer) {
  // The messages counted at the end have priority 3, below the fixture's level of 4, so the level
  // is lowered for this test.
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  {
    zq::RTDof a;
    {
      zq::RTDof b(a);
      zq::RTDof c;
      // Here c lets go of the record it was constructed with, which accounts for the first of the
      // two "Destory!" messages.
      c = b;
      c = c;  // self-assignment keeps the record
      EXPECT_EQ(c.getDetectStatus(), 0);
      // Both sides already share one record, through b. When b and c end, a must still hold it, so
      // no destruction may be logged yet.
      a = c;
    }
    EXPECT_EQ(log().Count("destroy 1"), 0u);
    EXPECT_TRUE(a.reset());
  }
  EXPECT_EQ(log().Count("create 1"), 1u);
  EXPECT_EQ(log().Count("destroy 1"), 1u);
  // Two records (a's and the one c had before the assignment), one server.
  EXPECT_EQ(logs.Count("[Dof][Impl] Destory!", 3), 2u);
  EXPECT_EQ(logs.Count("release ref is descreased to 0, delete the instance", 3), 1u);
}

TEST_F(RTDofTest, InitWithoutConfigurationOrCalibrationHandsOnlyTheModel) {
  zq::RTDof dof;
  zqtest::ScopedLogCapture logs;
  EXPECT_TRUE(dof.init(ModelOnly("/models")));
  EXPECT_NE(logs.Find("don't set mecp data, use default config.", 4), nullptr);
  EXPECT_NE(logs.Find("current is uncalibration mode.", 4), nullptr);
  EXPECT_TRUE(log().CalibSizes().empty());

  log().failModelPath = "/missing";
  EXPECT_FALSE(dof.init(ModelOnly("/missing")));
  EXPECT_FALSE(dof.init(ModelOnly(nullptr)));
  // Three init() calls leave two paths: the refused "/missing" did reach the manager, while the
  // null path was turned down before it.
  EXPECT_EQ(log().ModelPaths(), std::vector<std::string>({"/models", "/missing"}));
}

TEST_F(RTDofTest, InitStopsAtTheFirstFailingStep) {
  zq::RTDof dof;
  char calib[3] = {1, 2, 3};
  struct Case {
    const char* what;
    YRTDofConfig config;
    bool failCalib;
    bool want;
    size_t calibCalls;
    size_t modelCalls;
  };
  // The expected call counts show where init() stopped. A bad size and pointer pair gives 0 and 0,
  // a refused calibration gives 1 and 0 because the model is not tried afterwards, and success
  // gives 1 and 1.
  const Case cases[] = {
      {"mecp size without data", {nullptr, 100, nullptr, 0, "/models"}, false, false, 0, 0},
      {"calib size without data", {nullptr, 0, nullptr, 5, "/models"}, false, false, 0, 0},
      {"calib data without size", {nullptr, 0, calib, 0, "/models"}, false, false, 0, 0},
      {"calib refused", {nullptr, 0, calib, 3, "/models"}, true, false, 1, 0},
      {"calib accepted", {nullptr, 0, calib, 3, "/models"}, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One object serves all rows, so the calls of the previous row must be dropped before this
    // row's are counted.
    log().Clear();
    log().failCalib = c.failCalib;
    EXPECT_EQ(dof.init(c.config), c.want);
    EXPECT_EQ(log().CalibSizes().size(), c.calibCalls);
    EXPECT_EQ(log().ModelPaths().size(), c.modelCalls);
  }
}

TEST_F(RTDofTest, InitWithAConfigurationBufferRebuildsThenHandsCalibrationAndModel) {
  zq::RTDof dof;
  const std::vector<uint8_t> buffer = zqtest::RtConfigBuffer(0);
  char calib[3] = {1, 2, 3};
  YRTDofConfig config{buffer.data(), static_cast<int32_t>(buffer.size()), calib, 3, "/models"};
  EXPECT_TRUE(dof.init(config));
  // The new single-camera manager receives the calibration and the model in
  // the same call.
  EXPECT_EQ(log().Events(),
            std::vector<std::string>({"create 1", "destroy 1", "create 0", "reloadParams 0"}));
  EXPECT_EQ(log().CalibSizes(), std::vector<int>({3}));
  EXPECT_EQ(log().ModelPaths(), std::vector<std::string>({"/models"}));
}

TEST_F(RTDofTest, SettersAndQueriesReachTheServer) {
  zq::RTDof dof;
  char calib[2] = {};
  EXPECT_TRUE(dof.setCalibData(calib, 2));
  EXPECT_FALSE(dof.setCalibData(nullptr, 2));
  EXPECT_TRUE(dof.setModel("/models", nullptr, 0));
  // Data and size must be given together or both left out: null with 0 passes above, while a
  // pointer with size 0 is refused.
  EXPECT_FALSE(dof.setModel("/models", calib, 0));
  const YFace face{1, 2, 11, 22};
  EXPECT_TRUE(dof.setFaces(&face, 1, zq::Image::ROTATION_90));
  EXPECT_FALSE(dof.setFaces(&face, 1, static_cast<zq::Image::Rotation>(45)));
  ASSERT_EQ(log().FaceCalls().size(), 1u);
  // The face holds corners and the manager gets a position and size: {1, 2, 11, 22} becomes width
  // 11 - 1 = 10 and height 22 - 2 = 20. The 45 degree call left no entry.
  EXPECT_EQ(log().FaceCalls()[0].first, std::vector<cv::Rect>({cv::Rect(1, 2, 10, 20)}));

  log().detectStatus = 2;
  EXPECT_EQ(dof.getDetectStatus(), 2);
  EXPECT_EQ(dof.getDistanceFlag(), 7);
  zq::Image mask;
  dof.getMask(mask);
  EXPECT_EQ(log().Count("getMask"), 1u);
  dof.onPause();
  // A second pause in a row is absorbed, so the manager sees one.
  dof.onPause();
  dof.onResume();
  dof.onFocused();
  EXPECT_EQ(log().Count("pause"), 1u);
  EXPECT_EQ(log().Count("resume"), 1u);
  EXPECT_EQ(log().Count("onFocused"), 1u);
}

TEST_F(RTDofTest, NaNFNumberFailsTheFrameAndFreesTheToken) {
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  // NaN is tried with either sign bit, and the second pass also shows that a failed frame does not
  // block the next setImages() on the same thread.
  for (float nan :
       {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
    dof.setImages(main, main);
    EXPECT_FALSE(dof.run(10, 10, nan, out));
  }
  EXPECT_TRUE(log().Runs().empty());
  // The frame runs on another thread because a token still held by this one would show up there as
  // a wait; the time limit turns that wait into a failed check.
  auto other = std::async(std::launch::async, [&] {
    zq::Image otherOut = MakeNv21(64, 48, 0);
    dof.setImages(main, main);
    return dof.run(10, 10, 2.0f, otherOut);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST_F(RTDofTest, SetFacesRefusesANegativeCount) {
  zq::RTDof dof;
  const YFace face{0, 0, 4, 4};
  EXPECT_FALSE(dof.setFaces(&face, -1, zq::Image::ROTATION_0));
  EXPECT_TRUE(log().FaceCalls().empty());
  // The same face with count 1 is accepted, so the count alone caused the refusal.
  EXPECT_TRUE(dof.setFaces(&face, 1, zq::Image::ROTATION_0));
  EXPECT_EQ(log().FaceCalls().size(), 1u);
}

TEST_F(RTDofTest, VersionTexts) {
  zq::RTDof dof;
  const char* version = dof.getVersion();
  EXPECT_STREQ(version, kVersion);
  // This compares addresses, not text: repeated calls, and other objects, must return the same
  // pointer.
  EXPECT_EQ(dof.getVersion(), version);
  zq::RTDof other;
  EXPECT_EQ(other.getVersion(), version);

  const int access = zq::settings::kFullVersionAccessNumber;
  for (int wrong : {0, -1, access + 1, access - 1}) {
    EXPECT_STREQ(dof.getFullVersion(wrong), "1.f") << wrong;
  }
  const std::string full = dof.getFullVersion(access);
  const std::string head =
      std::string(kVersion) + "_TamoHigh.TamoHigh.R1\n21062314\nOnly to OrlethTamo TamoHigh\n";
  ASSERT_EQ(full.compare(0, head.size(), head), 0) << full;
  const std::string closing = full.substr(head.size());
  EXPECT_FALSE(closing.empty());
  // After the fixed head exactly one non-empty line without a newline remains; its wording is left
  // open.
  EXPECT_EQ(closing.find('\n'), std::string::npos);
  EXPECT_EQ(dof.getFullVersion(access), dof.getFullVersion(access));
}

TEST_F(RTDofTest, VersionLineIsLoggedButTheAccessNumberNever) {
  zqtest::ScopedProperty level("debug.zq.log.level", "2");
  zqtest::ScopedLogCapture logs;
  {
    zq::RTDof dof;
    dof.getFullVersion(zq::settings::kFullVersionAccessNumber);
    // A wrong number takes the refusing path, which must not reveal the right one in a message
    // either.
    dof.getFullVersion(12345);
  }
  EXPECT_NE(logs.Find(std::string("<singleton> rtdof ver: ") + kVersion, 8), nullptr);
  const std::string number = std::to_string(zq::settings::kFullVersionAccessNumber);
  for (const auto& record : logs.Records()) {
    EXPECT_EQ(record.text.find(number), std::string::npos) << record.text;
  }
}

TEST_F(RTDofTest, WithoutAServerEveryOperationAnswersItsFallback) {
  log().throwOnCreate = true;  // the pipeline cannot be built
  zqtest::ScopedLogCapture logs;
  zq::RTDof dof;
  // The constructor does not let the exception out; it logs the failure and leaves an object
  // without a server.
  EXPECT_NE(logs.Find("make() failed to build the server: cannot start a stage", 6), nullptr);
  zq::Image image = MakeNv21(64, 48, 1);
  char calib[2] = {};
  EXPECT_FALSE(dof.init(ModelOnly("/models")));
  EXPECT_FALSE(dof.setCalibData(calib, 2));
  EXPECT_FALSE(dof.setModel("/models", nullptr, 0));
  EXPECT_FALSE(dof.setFaces(nullptr, 0, zq::Image::ROTATION_0));
  dof.setImages(image, image);
  EXPECT_FALSE(dof.run(1, 1, 2.0f, image));
  dof.getMask(image);
  dof.onPause();
  dof.onResume();
  dof.onFocused();
  EXPECT_EQ(dof.getDistanceFlag(), 0);
  // The fallback status is 1, whereas an object with a server answered 0 in the copy test, so
  // callers can tell the two apart.
  EXPECT_EQ(dof.getDetectStatus(), 1);
  EXPECT_FALSE(dof.reset());
  EXPECT_STREQ(dof.getVersion(), "1.f");
  EXPECT_STREQ(dof.getFullVersion(zq::settings::kFullVersionAccessNumber), "1.f");
  // Copying and assigning must also work when there is no server to share.
  zq::RTDof copy(dof);
  copy = dof;
  EXPECT_EQ(copy.getDetectStatus(), 1);

  // Once the pipeline can be built again, a new object gets a server.
  log().throwOnCreate = false;
  zq::RTDof working;
  EXPECT_TRUE(working.init(ModelOnly("/models")));
}

TEST_F(RTDofTest, ExceptionInsideAFrameFailsTheRunAndFreesTheToken) {
  zq::RTDof dof;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  log().throwOnRefocus = true;
  zqtest::ScopedLogCapture logs;
  dof.setImages(main, main);
  EXPECT_FALSE(dof.run(1, 1, 2.0f, out));
  EXPECT_NE(logs.Find("run failed: refocus failed", 6), nullptr);
  // The switch is cleared before the second thread starts, so only a token still held could keep
  // that run from succeeding.
  log().throwOnRefocus = false;
  // Another thread is not kept waiting for the token.
  auto other = std::async(std::launch::async, [&] {
    dof.setImages(main, main);
    return dof.run(1, 1, 2.0f, out);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

}  // namespace
