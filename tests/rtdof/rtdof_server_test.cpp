/*
 * Drives zq::RTDofServer through its public calls while a scripted fake stands in for the manager
 * underneath. The fake records events and arguments in a shared log, and the tests compare that
 * log, the return codes (0 accepted, 1 refused) and the captured log text. The first half covers
 * input checks: f-number, focus point, images, model, calibration and faces. The second half
 * covers lifetime: configuration buffers choose pipeline kind 0 or 1, a change of kind rebuilds
 * the manager, and one server at a time holds a kind. The configuration and the fake's log are
 * process-wide, so tests must leave them clean for the next one.
 */
#include "rtdof/rtdof_server.h"

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "fake_pivot_manager.h"
#include "rt_config_buffer.h"
#include "rtdof/rtdof_server_kestrin.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::FakeManagerLog;
using zqtest::MakeNv21;

// MecpHelper and RtConfig are singletons that outlive a test, so they are reset on both sides: a
// buffer left behind would change which kind the next server creates. Servers are locals of the
// test bodies and are therefore gone before TearDown runs.
class RTDofServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MecpHelper::Instance().Reset();
    RtConfig::Instance().Reset();
  }
  void TearDown() override {
    MecpHelper::Instance().Reset();
    RtConfig::Instance().Reset();
  }

  static FakeManagerLog& log() { return FakeManagerLog::Get(); }

  // Warnings and info messages are written.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "4"};
  // Declared after level_, so it is set up second and torn down first; the fakes live entirely
  // under the chosen log level.
  zqtest::FakeManagerScope fakes_;
};

// One row of the repair table: the values handed to run(), the values the manager must receive,
// and which of the two warnings must appear.
struct RepairCase {
  float fNumber;
  int focusX;
  int focusY;
  float wantF;
  int wantX;
  int wantY;
  bool fWarning;
  bool pointWarning;
};

// The f-number is clamped to [1, 16], so 0.5 becomes 1 and 20 becomes 16, and infinities land on
// the matching end. The focus point is replaced as a pair: with x = 1001 on a width of 1000 the
// valid y = 10 is lost too, and (500, 375) is used. A repaired call still returns 0.
TEST_F(RTDofServerTest, RunRepairsFNumberAndFocusPoint) {
  // Output of real size 1000 x 750; the centre is (500, 375).
  const RepairCase cases[] = {
      {0.5f, 10, 10, 1.0f, 10, 10, true, false},
      {20.0f, 10, 10, 16.0f, 10, 10, true, false},
      {1.0f, 10, 10, 1.0f, 10, 10, false, false},
      {16.0f, 10, 10, 16.0f, 10, 10, false, false},
      {2.0f, -1, 10, 2.0f, 500, 375, false, true},
      {2.0f, 10, -1, 2.0f, 500, 375, false, true},
      {2.0f, 1000, 750, 2.0f, 1000, 750, false, false},  // the edges are inside
      {2.0f, 1001, 10, 2.0f, 500, 375, false, true},
      {2.0f, 10, 751, 2.0f, 500, 375, false, true},
      {0.0f, 0, 0, 1.0f, 0, 0, true, false},
      {std::numeric_limits<float>::infinity(), 0, 0, 16.0f, 0, 0, true, false},
      {-std::numeric_limits<float>::infinity(), 0, 0, 1.0f, 0, 0, true, false},
  };
  zq::RTDofServer server;
  zq::Image main = MakeNv21(1000, 750, 1);
  // Half of 750 would be 375, an odd height; 376 lets the NV21 chroma plane, which has half the
  // rows, come out whole.
  zq::Image aux = MakeNv21(500, 376, 2);
  server.setImages(main, aux);
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fNumber << " (" << c.focusX << ", " << c.focusY << ")");
    zq::Image out = MakeNv21(1000, 750, 0);
    // Created inside the loop so that the counts below cover one case and can be compared with 0
    // or 1.
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(server.run(c.focusX, c.focusY, &out, c.fNumber), 0);
    const std::vector<zqtest::RunCall> runs = log().Runs();
    // The run list grows over the cases, so the newest entry belongs to this one. The assertion
    // must come first, because back() on an empty vector is undefined.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().fNumber, c.wantF);
    EXPECT_EQ(runs.back().focusX, c.wantX);
    EXPECT_EQ(runs.back().focusY, c.wantY);
    EXPECT_EQ(logs.Count("is out of range[1,16].", 5), c.fWarning ? 1u : 0u);
    EXPECT_EQ(logs.Count("is error!, use center point", 5), c.pointWarning ? 1u : 0u);
  }
}

// No f-number in [1, 16] stands for a NaN: the frame is refused, not clamped.
TEST_F(RTDofServerTest, RunRefusesANaNFNumberBeforeTheManager) {
  // A valid pair is stored first, so the refusal below cannot come from a missing frame. NaN needs
  // its own check because both range comparisons are false for it, and a plain clamp would let it
  // through.
  zq::RTDofServer server;
  zq::Image main = MakeNv21(64, 48, 1);
  server.setImages(main, main);
  // Both signs are tried, as the sign bit must not affect how a NaN is recognised.
  for (float nan :
       {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()}) {
    zq::Image out = MakeNv21(64, 48, 0);
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(server.run(10, 10, &out, nan), 1);
    EXPECT_EQ(logs.Count("is not a number, frame refused.", 6), 1u);
  }
  EXPECT_TRUE(log().Runs().empty());
  EXPECT_EQ(log().Count("getRefocusRes"), 0u);
}

// The centre comes from integer division of the real size, not the stored 64 x 48: 63 / 2 = 31 and
// 47 / 2 = 23. No pair was stored, so the result of run() is not checked; the fake logs the call
// even when it refuses the frame.
TEST_F(RTDofServerTest, RunCentreOfAnOddOutputRoundsDown) {
  zq::RTDofServer server;
  zq::Image out = MakeNv21(64, 48, 0);
  out.setImageWH(63, 47);
  server.run(-5, -5, &out, 2.0f);
  ASSERT_EQ(log().Runs().size(), 1u);
  EXPECT_EQ(log().Runs()[0].focusX, 31);
  EXPECT_EQ(log().Runs()[0].focusY, 23);
}

// With no pair stored, run() would return 1 in any case. The error text and the empty run list are
// what prove that the output check comes before the manager.
TEST_F(RTDofServerTest, RunRefusesBadOutputImagesBeforeTheManager) {
  zq::RTDofServer server;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(server.run(1, 1, nullptr, 2.0f), 1);
  EXPECT_NE(logs.Find("Ouput img is nullptr", 6), nullptr);

  zq::Image wide = MakeNv21(64, 48, 0);
  wide.setImageWH(65, 48);  // real width above the stored width
  zq::Image empty;
  // The planes exist here, but a real width of 0 leaves nothing to write, so it is refused like an
  // empty image.
  zq::Image zeroReal = MakeNv21(64, 48, 0);
  zeroReal.setImageWH(0, 48);
  for (zq::Image* out : {&wide, &empty, &zeroReal}) {
    EXPECT_EQ(server.run(1, 1, out, 2.0f), 1);
  }
  // The null output has its own message, so this one is counted three times, once for each image
  // in the loop.
  EXPECT_EQ(logs.Count("[RTIMPL] invalid params for output image when Run!", 6), 3u);
  EXPECT_TRUE(log().Runs().empty());
}

TEST_F(RTDofServerTest, RunFailsWhenTheManagerRefusesTheFrame) {
  zq::RTDofServer server;
  zq::Image out = MakeNv21(64, 48, 0);
  EXPECT_EQ(server.run(1, 1, &out, 2.0f), 1);  // no frame stored: the manager says no
  // A refused run must stop there: asking for the result would fetch a frame that was never
  // computed.
  EXPECT_EQ(log().Count("getRefocusRes"), 0u);

  zq::Image main = MakeNv21(64, 48, 9);
  zq::Image aux = MakeNv21(32, 24, 3);
  server.setImages(main, aux);
  EXPECT_EQ(server.run(1, 1, &out, 2.0f), 0);
  // The fake's result is the main image, so equal bytes show that the result reached the caller's
  // buffer.
  EXPECT_EQ(std::memcmp(out.data1(), main.data1(), main.total()), 0);
}

// The digits in the message are the emptiness of each image, so the two orders give different
// texts. A real height of 49 over a stored 48 is refused on either side.
TEST_F(RTDofServerTest, SetImagesRefusesEmptyAndBadlySizedImages) {
  zq::RTDofServer server;
  zq::Image good = MakeNv21(64, 48, 0);
  zq::Image empty;
  zq::Image tall = MakeNv21(64, 48, 0);
  tall.setImageWH(64, 49);
  zqtest::ScopedLogCapture logs;
  server.setImages(empty, good);
  server.setImages(good, empty);
  EXPECT_EQ(logs.Count("main(1) or aux(0) image is empty", 6), 1u);
  EXPECT_EQ(logs.Count("main(0) or aux(1) image is empty", 6), 1u);
  server.setImages(good, tall);
  server.setImages(tall, good);
  EXPECT_EQ(logs.Count("invalid params when setImages!", 6), 2u);
  EXPECT_EQ(log().Count("addImages"), 0u);
  // The same good image passes as both main and aux, which shows that the refusals above came from
  // the bad partner.
  server.setImages(good, good);
  EXPECT_EQ(log().Count("addImages"), 1u);
}

// The caller may free the planes of a pair once a later pair is handed over:
// a refused pair must not leave the old one behind for the next run.
TEST_F(RTDofServerTest, RefusedPairDropsThePairStoredBefore) {
  zq::RTDofServer server;
  zq::Image main = MakeNv21(64, 48, 9);
  zq::Image aux = MakeNv21(32, 24, 3);
  zq::Image out = MakeNv21(64, 48, 0);
  zq::Image empty;
  zq::Image tall = MakeNv21(64, 48, 0);
  tall.setImageWH(64, 49);
  const struct {
    const char* name;
    zq::Image* main;
    zq::Image* aux;
  } refused[] = {{"empty main", &empty, &aux},
                 {"empty aux", &main, &empty},
                 {"real height above the stored one", &main, &tall}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A valid pair is stored again for each case and proven usable by the run, so the failing run
    // after the refusal can only mean that this pair was dropped.
    server.setImages(main, aux);
    ASSERT_EQ(server.run(1, 1, &out, 2.0f), 0);
    // The log is cumulative over the loop, so the check compares with the count taken just before
    // the refused call.
    const size_t drops = log().Count("dropImages");
    server.setImages(*c.main, *c.aux);
    EXPECT_EQ(log().Count("dropImages"), drops + 1);
    EXPECT_EQ(server.run(1, 1, &out, 2.0f), 1);
  }
  // A valid pair needs nothing dropped.
  server.setImages(main, aux);
  // Three refused pairs gave three drops, and the last, valid call added none.
  EXPECT_EQ(log().Count("dropImages"), 3u);
}

// The model buffer is optional, but pointer and size must agree: null with 0, or non-null with a
// positive size. A null path fails even with a valid buffer pair. The two accepted rows are the
// ones that reach the manager.
TEST_F(RTDofServerTest, SetModelChecksPathAndBuffer) {
  zq::RTDofServer server;
  const char buffer[4] = {1, 2, 3, 4};
  struct Case {
    const char* path;
    const void* model;
    int size;
    int want;
  };
  const Case cases[] = {
      {"/models", nullptr, 0, 0}, {"/models", buffer, 4, 0},  {"/models", buffer, 0, 1},
      {"/models", nullptr, 4, 1}, {"/models", buffer, -1, 1}, {"/models", nullptr, -1, 1},
      {nullptr, nullptr, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.path ? c.path : "null") << " " << c.model << " " << c.size);
    EXPECT_EQ(server.setModel(c.path, c.model, c.size), c.want);
  }
  EXPECT_EQ(log().ModelPaths().size(), 2u);
}

// Formatting a null pointer as a string is undefined, so the path check has to come before the
// debug line that prints it. Level 3 switches that line on; at the fixture's level 4 its absence
// would prove nothing.
TEST_F(RTDofServerTest, NullModelPathIsRefusedBeforeItIsLogged) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zq::RTDofServer server;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(server.setModel(nullptr, nullptr, 0), 1);
  EXPECT_NE(logs.Find("[RTIMPL] NULL model path!", 6), nullptr);
  EXPECT_EQ(logs.Count("set model, path"), 0u);
  EXPECT_EQ(server.setModel("/models", nullptr, 0), 0);
  EXPECT_NE(logs.Find("[RTIMPL] set model, path(/models), model(", 3), nullptr);
}

TEST_F(RTDofServerTest, SetCalibDataRefusesMissingBytes) {
  zq::RTDofServer server;
  char bytes[8] = {};
  EXPECT_EQ(server.setCalibData(nullptr, 8), 1);
  EXPECT_EQ(server.setCalibData(bytes, 0), 1);
  EXPECT_EQ(server.setCalibData(bytes, -3), 1);
  EXPECT_TRUE(log().CalibSizes().empty());
  EXPECT_EQ(server.setCalibData(bytes, 8), 0);
  // From here the fake records the call but reports failure. The server must pass that on as 1,
  // and so the size list holds two entries of 8 although one call failed.
  log().failCalib = true;
  EXPECT_EQ(server.setCalibData(bytes, 8), 1);
  EXPECT_EQ(log().CalibSizes(), std::vector<int>({8, 8}));
}

// The angle must be 0, 90, 180 or 270, and the pointer and count must agree. Null with a count of
// 0 is valid and means that there are no faces, so the manager is still told, with an empty list.
TEST_F(RTDofServerTest, SetFacesChecksListAndAngle) {
  zq::RTDofServer server;
  const YFace face{0, 0, 1, 1};
  EXPECT_EQ(server.setFaces(&face, 1, 45), 1);
  EXPECT_EQ(server.setFaces(nullptr, 2, 0), 1);
  EXPECT_EQ(server.setFaces(&face, 0, 0), 1);
  EXPECT_EQ(server.setFaces(&face, -1, 0), 1);
  EXPECT_TRUE(log().FaceCalls().empty());
  for (int angle : {0, 90, 180, 270}) EXPECT_EQ(server.setFaces(&face, 1, angle), 0);
  EXPECT_EQ(server.setFaces(nullptr, 0, 90), 0);  // no faces
  const auto calls = log().FaceCalls();
  // Four angles plus the call without faces make five entries, in call order.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].second, 90);
  EXPECT_TRUE(calls[4].first.empty());
}

// Corners (left, top, right, bottom) become x, y, width and height: 20, 30, 60, 100 gives 60 - 20
// = 40 and 100 - 30 = 70. A face with a negative corner or a size that is not positive is dropped
// alone; the rest keep their order and the call succeeds.
TEST_F(RTDofServerTest, FaceCornersBecomeRectanglesOrAreDropped) {
  zq::RTDofServer server;
  const YFace faces[] = {
      {10, 10, 5, 50},        // right of left: negative width
      {-1, 0, 10, 10},        // negative corner
      {0, 0, 1, 1},           // the smallest face
      {20, 30, 60, 100},      // 40 x 70
      {0, 5, 10, 5},          // empty height
      {0, 0, INT32_MAX, 1},   // widest
      {5, 5, INT32_MIN, 10},  // the width would overflow a 32-bit difference
  };
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(server.setFaces(faces, 7, 180), 0);
  const auto calls = log().FaceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, 180);
  EXPECT_EQ(calls[0].first, std::vector<cv::Rect>({cv::Rect(0, 0, 1, 1), cv::Rect(20, 30, 40, 70),
                                                   cv::Rect(0, 0, INT32_MAX, 1)}));
  EXPECT_EQ(logs.Count("invalid rect point values[", 4), 4u);
  // The message shows the computed size, not the corners: 5 - 10 = -5 and 50 - 10 = 40.
  EXPECT_NE(logs.Find("invalid rect point values[10, 10, -5, 40].", 4), nullptr);

  // Every face dropped: still 0, with an empty list.
  EXPECT_EQ(server.setFaces(faces, 2, 0), 0);
  ASSERT_EQ(log().FaceCalls().size(), 2u);
  EXPECT_TRUE(log().FaceCalls()[1].first.empty());
}

// Repeated calls in the same state are swallowed. The final pause has no reset after it, so the
// reset in the middle belongs to the resume and comes before it.
TEST_F(RTDofServerTest, PauseAndResumeReachTheManagerOncePerTransition) {
  zq::RTDofServer server;
  server.onResume();  // not paused: nothing
  server.onPause();
  server.onPause();
  server.onResume();
  server.onResume();
  server.onPause();
  EXPECT_EQ(log().Events(),
            std::vector<std::string>({"create 1", "pause", "reset", "resume", "pause"}));
}

// The values 3 and 7 are the fake's answers and must come back unchanged. The null mask is refused
// by the server itself, which is why getMask is counted once for two calls.
TEST_F(RTDofServerTest, QueriesPassTheManagerAnswersOn) {
  zq::RTDofServer server;
  log().detectStatus = 3;
  EXPECT_EQ(server.getDetectStatus(), 3);
  EXPECT_EQ(server.getDistanceFlag(nullptr), 7);
  EXPECT_EQ(server.reset(), 0);
  zq::Image mask;
  EXPECT_EQ(server.getMask(nullptr), 1);
  EXPECT_EQ(server.getMask(&mask), 0);
  server.onFocused();
  EXPECT_EQ(log().Count("getMask"), 1u);
  EXPECT_EQ(log().Count("onFocused"), 1u);
}

TEST_F(RTDofServerTest, SetImagesAndRunAreTimed) {
  // The timer lines are written at debug priority 3, which the fixture's level of 4 would hide.
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zq::RTDofServer server;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  zqtest::ScopedLogCapture logs;
  server.setImages(main, main);
  server.run(1, 1, &out, 2.0f);
  EXPECT_NE(logs.Find("enter ScopeTimer <Set Image>", 3), nullptr);
  EXPECT_NE(logs.Find("leave ScopeTimer <Set Image>", 3), nullptr);
  EXPECT_NE(logs.Find("enter ScopeTimer <Run>", 3), nullptr);
  EXPECT_NE(logs.Find("leave ScopeTimer <Run>", 3), nullptr);
}

TEST_F(RTDofServerTest, VersionParts) {
  zq::RTDofServer server;
  EXPECT_STREQ(server.getVersionName(), "2.0.0");
  EXPECT_STREQ(server.getVersionCode(), "0000");
  EXPECT_STREQ(server.getVersionTag(), "A");
  EXPECT_STREQ(server.getSubVersionCode(), "0000");
  EXPECT_EQ(server.getClassName(), "RTDofServer");
}

TEST_F(RTDofServerTest, ConstructionSetsTheOpenMpVariableAndTheFiveNumbersAreLogged) {
  // Removed first, so that the value found afterwards must come from the constructor and not from
  // the environment of the test run.
  unsetenv("KMP_DUPLICATE_LIB_OK");
  // The level and the capture must be in place before the server, because the expected line is
  // written during construction.
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zqtest::ScopedLogCapture logs;
  zq::RTDofServer server(1920, 1080, 1280, 720, 90);
  ASSERT_NE(getenv("KMP_DUPLICATE_LIB_OK"), nullptr);
  EXPECT_STREQ(getenv("KMP_DUPLICATE_LIB_OK"), "TRUE");
  EXPECT_NE(logs.Find("[RTIMPL] init main w/h: 1920/1080, aux w/h: 1280/720, r: 90", 3), nullptr);
}

// A refused buffer must have no side effects: nothing is stored, and the manager is neither
// rebuilt nor told to reload, so its creation stays the sole event.
TEST_F(RTDofServerTest, InvalidMecpBufferLeavesTheConfigurationAlone) {
  zq::RTDofServer server;
  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_EQ(server.setMecpData(MecpBuffer{nullptr, 100}), 1);
  EXPECT_EQ(server.setMecpData(MecpBuffer{junk, 0}), 1);
  EXPECT_TRUE(MecpHelper::Instance().IsEmpty());
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(server.setMecpData(MecpBuffer{junk, sizeof(junk)}), 1);
  EXPECT_NE(logs.Find("[RTIMPL] set external params failed!", 5), nullptr);
  EXPECT_EQ(log().Events(), std::vector<std::string>({"create 1"}));
}

// Without a buffer the version is 1, so the server starts with kind 1. The first update to 0
// rebuilds and then reloads, the repeat of 0 reloads alone, and the return to 1 destroys kind 0
// and creates kind 1 a second time.
TEST_F(RTDofServerTest, MecpUpdateSwitchingTheVersionRebuildsTheManager) {
  zqtest::ScopedProperty level("debug.zq.log.level", "3");
  zq::RTDofServer server;
  const std::vector<uint8_t> single = zqtest::RtConfigBuffer(0);
  const std::vector<uint8_t> dual = zqtest::RtConfigBuffer(1);

  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(single)), 0);
  // The old pipeline is gone before the new one is built.
  EXPECT_EQ(log().Events(),
            std::vector<std::string>({"create 1", "destroy 1", "create 0", "reloadParams 0"}));
  EXPECT_EQ(logs.Count("Manager has been reset.", 3), 1u);
  EXPECT_NE(logs.Find("Mecp data updated, new version: 0", 3), nullptr);

  // The same version again: only a reload.
  logs.Clear();
  EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(single)), 0);
  EXPECT_EQ(log().Events().back(), "reloadParams 0");
  EXPECT_EQ(log().Count("create 0"), 1u);
  EXPECT_EQ(logs.Count("Manager has been reset."), 0u);

  EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(dual)), 0);
  EXPECT_EQ(log().Count("destroy 0"), 1u);
  EXPECT_EQ(log().Count("create 1"), 2u);
}

// Version 1 is kind 1 and the other tested values are kind 0. The server must compare kinds
// consistently: if it compared the raw version 2 with the live kind 0, each update would rebuild.
// Here the first update rebuilds and reloads, and the second one just reloads.
TEST_F(RTDofServerTest, OtherVersionValuesSelectTheSingleCameraKindEverywhere) {
  EXPECT_EQ(zq::RTDofServerKestrin::KindOfVersion(1), 1);
  for (int v : {0, -1, 2, 7}) EXPECT_EQ(zq::RTDofServerKestrin::KindOfVersion(v), 0) << v;

  zq::RTDofServer server;
  // MecpBuffer holds a pointer and a size. The temporary vector behind it lives until the end of
  // the full expression, so the bytes stay valid during the call.
  EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(2))), 0);
  EXPECT_EQ(log().Count("create 0"), 1u);
  // A buffer that keeps the value never rebuilds.
  EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(2))), 0);
  EXPECT_EQ(log().Count("create 0"), 1u);
  EXPECT_EQ(log().Count("reloadParams 0"), 2u);
}

// The order of destruction matters because a manager may still read its configuration while it
// goes down. The hook runs inside the fake's destruction and looks at both singletons from there.
TEST_F(RTDofServerTest, DestructionDeletesThePipelineBeforeTheConfigurationGoes) {
  // Declared outside the inner block, since the hook writes to it while the server is being
  // destroyed at the closing brace.
  bool bufferStillThere = false;
  {
    zq::RTDofServer server;
    EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(0))), 0);
    log().onDestroy = [&] {
      bufferStillThere = !MecpHelper::Instance().IsEmpty();
      VurConfig vur;
      RtConfig::Instance().GetVurConfig(&vur, "default");
      EXPECT_EQ(vur.RTDOF_VERSION, 0);
    };
  }
  EXPECT_TRUE(bufferStillThere);
  EXPECT_TRUE(MecpHelper::Instance().IsEmpty());

  // A new server starts from the built-in configuration (dual camera).
  log().onDestroy = nullptr;
  // The hook was cleared because this server is destroyed too, and the hook's check for version 0
  // would fail under the built-in version 1.
  zq::RTDofServer next;
  EXPECT_EQ(log().Events().back(), "create 1");
}

// Three threads call the manager while the main thread keeps replacing it, so a query that used a
// manager after its deletion would show up as a crash or under a race detector. Query results are
// ignored, as they depend on timing.
TEST_F(RTDofServerTest, RaceOfUnlockedQueriesWithManagerRebuilds) {
  zq::RTDofServer server;
  const std::vector<uint8_t> single = zqtest::RtConfigBuffer(0);
  const std::vector<uint8_t> dual = zqtest::RtConfigBuffer(1);
  std::atomic<bool> running{true};
  std::vector<std::thread> queries;
  for (int t = 0; t < 3; ++t) {
    queries.emplace_back([&] {
      zq::Image mask;
      while (running) {
        server.getDetectStatus();
        server.getDistanceFlag(nullptr);
        server.getMask(&mask);
        server.onPause();
        server.reset();
        server.onResume();
        server.onFocused();
      }
    });
  }
  // The server starts with kind 1, even rounds ask for 0 and odd rounds for 1, so each of the 40
  // updates is a switch. That gives 20 creations of kind 0 and 20 destructions, ending on kind 1.
  for (int i = 0; i < 40; ++i) {
    // EXPECT rather than ASSERT: leaving the test here would destroy joinable threads, which ends
    // the process.
    EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(i % 2 == 0 ? single : dual)), 0);
  }
  running = false;
  for (auto& t : queries) t.join();
  EXPECT_EQ(log().Count("create 0"), 20u);
  EXPECT_EQ(log().Count("destroy 0"), 20u);
}

// Both servers start with kind 1, and the first one built takes it. A server without a pipeline
// stays a valid object whose calls fail, and it tries again when it is given a new configuration.
TEST_F(RTDofServerTest, SecondServerOfAKindRunsNoPipelineUntilARebuildFindsItFree) {
  zq::RTDofServer first;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  {
    zqtest::ScopedLogCapture logs;
    zq::RTDofServer second;
    EXPECT_TRUE(first.holdsPipeline());
    EXPECT_FALSE(second.holdsPipeline());
    EXPECT_NE(logs.Find("a pipeline of kind 1 is already live in this process", 6), nullptr);
    EXPECT_EQ(log().Count("create 1"), 1u);  // no second manager on the same channels
    second.setImages(main, main);
    EXPECT_EQ(second.run(1, 1, &out, 2.0f), 1);
    EXPECT_EQ(second.setModel("/models", nullptr, 0), 1);

    // The first server moves to the single-camera pipeline: the dual-camera
    // kind is free, and the second server's rebuild takes it.
    EXPECT_EQ(first.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(0))), 0);
    // The first server's update changed the shared configuration but did not touch this server; it
    // claims the free kind through its own call.
    EXPECT_EQ(second.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(1))), 0);
    EXPECT_TRUE(second.holdsPipeline());
    EXPECT_EQ(log().Count("create 1"), 2u);
    // The pair must be handed over again, because the earlier one was given when there was no
    // manager to take it.
    second.setImages(main, main);
    EXPECT_EQ(second.run(1, 1, &out, 2.0f), 0);

    // Asking for the kind the second server holds leaves the first with none
    // (its own kind let go).
    EXPECT_EQ(first.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(1))), 0);
    // The update itself returned 0, so its result does not tell whether a pipeline is held;
    // holdsPipeline() does.
    EXPECT_FALSE(first.holdsPipeline());
    EXPECT_EQ(log().Count("destroy 0"), 1u);
    EXPECT_EQ(log().Count("create 1"), 2u);
  }
  // The second server went, the first is still live: the configuration stays.
  EXPECT_FALSE(MecpHelper::Instance().IsEmpty());
}

// A throwing constructor gets no destructor call, so whatever it had claimed must be undone on the
// way out. A slot left taken would deny the next server its pipeline, and a count left too high
// would keep the configuration from being reset at the end.
TEST_F(RTDofServerTest, FailedConstructionLeavesNeitherSlotNorServerCount) {
  log().throwOnCreate = true;
  EXPECT_THROW(zq::RTDofServer failed, std::runtime_error);
  log().throwOnCreate = false;
  {
    zq::RTDofServer server;
    EXPECT_TRUE(server.holdsPipeline());
    // Stores a buffer on purpose: without it the configuration would be empty anyway, and the last
    // check would prove nothing.
    EXPECT_EQ(server.setMecpData(zqtest::AsMecpBuffer(zqtest::RtConfigBuffer(1))), 0);
  }
  // The last live server went: the configuration was reset.
  EXPECT_TRUE(MecpHelper::Instance().IsEmpty());
}

TEST_F(RTDofServerTest, ConcurrentConstructionsAndDestructions) {
  // Handles of the function table build their servers on the callers'
  // threads, outside any lock of the table: the process-wide settings of the
  // construction must not race.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> ready{0};
  std::atomic<int> holding{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A start gate: the threads spin until all four have arrived, so that the constructions
      // really overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        zq::RTDofServer server;
        // Overlapping servers may find the kind taken and run without a pipeline, so the number of
        // holders varies from run to run. It must still equal the creations and destructions, and
        // it is at least 1 because the first claim finds the kind free.
        if (server.holdsPipeline()) ++holding;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(holding.load(), 1);
  EXPECT_EQ(log().Count("create 1"), static_cast<size_t>(holding.load()));
  EXPECT_EQ(log().Count("destroy 1"), static_cast<size_t>(holding.load()));
}

// Uses TEST, not the fixture, because the fixture's fakes would supply a manager. The calls must
// fail or do nothing without dereferencing a null manager.
TEST(RTDofServerWithoutManagers, EveryCallNeedingAManagerFails) {
  // A factory that makes no manager for the pipeline kind.
  struct NoManagers {
    // The setter returns the maker it replaces, which is kept and put back by the destructor, so
    // later tests get their own maker even if an assertion leaves this one early.
    NoManagers()
        : previous(zq::PivotManagerFactory::SetMakerForTesting(
              [](int) -> zq::IPivotManager* { return nullptr; })) {}
    ~NoManagers() { zq::PivotManagerFactory::SetMakerForTesting(previous); }
    zq::PivotManagerFactory::Maker previous;
  } noManagers;
  const std::vector<uint8_t> single = zqtest::RtConfigBuffer(0);
  const MecpBuffer buffer = zqtest::AsMecpBuffer(single);
  // Stored before the server is built, so that its constructor already asks for kind 0 and gets
  // null.
  ASSERT_TRUE(MecpHelper::Instance().SetData(&buffer));
  RtConfig::Instance().Reset();
  // Declared after noManagers and therefore destroyed before the previous maker is restored.
  zq::RTDofServer server;
  zq::Image main = MakeNv21(64, 48, 1);
  zq::Image out = MakeNv21(64, 48, 0);
  char calib[4] = {};
  server.setImages(main, main);
  EXPECT_EQ(server.run(1, 1, &out, 2.0f), 1);
  EXPECT_EQ(server.setModel("/models", nullptr, 0), 1);
  EXPECT_EQ(server.setCalibData(calib, 4), 1);
  // An empty face list is still accepted with 0, unlike the calls around it. The two queries below
  // fall back to 0, while reset reports 1.
  EXPECT_EQ(server.setFaces(nullptr, 0, 0), 0);
  EXPECT_EQ(server.getMask(&out), 1);
  EXPECT_EQ(server.reset(), 1);
  EXPECT_EQ(server.getDetectStatus(), 0);
  EXPECT_EQ(server.getDistanceFlag(nullptr), 0);
  // These return nothing, so coming back without a crash is the whole check.
  server.onPause();
  server.onResume();
  server.onFocused();
}

}  // namespace
