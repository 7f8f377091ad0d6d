/*
 * Drives the C function table of the handle API, and the exported zq::RTDof class beside it,
 * against a fake pipeline manager that records what reaches it. The fixture resets the
 * configuration singletons and fetches the two tables; a test then creates a handle, calls init or
 * run on it, and checks the answer, the log lines and the manager's record together. Only one
 * pipeline of a kind may be live in the process, so a handle or class object has to go before the
 * next one can be made. The closing tests use threads to pin down which entries may overlap a
 * release or a running frame.
 */
#include <zq/yrtdof_api.h>

#include <zq/rtdof.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/mecp_helper.h"
#include "config/rt_config.h"
#include "config/vur_config.h"
#include "fake_pivot_manager.h"
#include "rt_config_buffer.h"
#include "support/scoped_log_capture.h"
#include "support/scoped_property.h"

namespace {

using zqtest::FakeManagerLog;

// The exact text getVersion must give for a non-null handle; the create log line carries the same
// text after "ver: ".
constexpr const char* kVersion = "2.0.0.0000.A0000+r21062314.70f67d0e";
// The tag is built from the module name "rt" and a component; messages logged with an empty
// component carry kEmptyTag, the same prefix without the last part.
constexpr const char* kApiTag = "zqlog/rt/rtdof_apiv5";
constexpr const char* kEmptyTag = "zqlog/rt";

// A flag one thread raises and another waits for, with a bound.
class Signal {
 public:
  // The flag is set under the mutex, so a waiter cannot miss the wake-up between testing it and
  // going to sleep. It is not lowered again: a Wait that starts after Raise returns true at once.
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  // False when the bound passed first.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers both a Raise that came first and spurious wake-ups. When the bound
    // passes, wait_for answers the flag's value at that moment.
    return cv_.wait_for(lock, bound, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// The YImage handles of one test, released at its end.
class ImageSet {
 public:
  // The table is kept by reference and used again in the destructor, so it must outlive the set;
  // the tests pass the fixture's img_, which outlives their locals.
  explicit ImageSet(const YImageApis& apis) : apis_(apis) {}
  ~ImageSet() {
    // Iterating by reference hands ReleaseHandle the address of the stored pointer. The set owns
    // these handles, so a test must not release one itself.
    for (YImage*& image : images_) apis_.ReleaseHandle(&image);
  }
  ImageSet(const ImageSet&) = delete;
  ImageSet& operator=(const ImageSet&) = delete;

  // An allocated frame of the type, filled with a pattern from `seed`.
  YImage* Frame(int width, int height, uint8_t seed, int type = YIMAGE_TYPE_NV21) {
    // The handle is registered in images_ before memory is allocated for it, so it is released
    // even if the allocation fails.
    YImage* image = Empty();
    EXPECT_EQ(apis_.Allocate(image, width, height, type, YIMAGE_DATA_U8, YIMAGE_STORE_ONE_BUFFER),
              YSUCCESS);
    auto* bytes = static_cast<uint8_t*>(apis_.GetData1(image));
    // Byte i is (seed + 7 * i) modulo 256: seed 9 gives 9, 16, 23 and so on. Frames of equal size
    // with seeds 9 and 0 differ in every byte, so an output equal to the main frame must have been
    // written by the run.
    for (int i = 0; i < apis_.GetTotalSize(image); ++i)
      bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return image;
  }
  YImage* Empty() {
    // The variable starts null because CreateHandle fills it in. The handle has no pixels yet,
    // which is what the refusal cases need.
    YImage* image = nullptr;
    EXPECT_EQ(apis_.CreateHandle(&image), YSUCCESS);
    images_.push_back(image);
    return image;
  }

 private:
  const YImageApis& apis_;
  std::vector<YImage*> images_;
};

YRTDofRunParams Params(float fNumber = 2.0f, int focusX = 10, int focusY = 12) {
  // Zero initialisation leaves the face list null with a count of 0 and the phone angle at 0, so a
  // test sets only the fields it is about.
  YRTDofRunParams params{};
  params.fNumber = fNumber;
  params.focusX = focusX;
  params.focusY = focusY;
  return params;
}

YRTDofConfig ModelOnly(const char* path) {
  // The configuration and calibration fields stay null with size 0. The path is stored as a
  // pointer, so it must live as long as the config is used; the tests pass literals.
  YRTDofConfig config{};
  config.modelPath = path;
  return config;
}

// The order of teardown matters: TearDown releases the handles while the members are still alive,
// so the fake manager is still installed when each server goes. The property and the fakes are
// undone only afterwards.
class RTDofApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MecpHelper::Instance().Reset();
    RtConfig::Instance().Reset();
    // A fatal failure here makes gtest skip the test body, so no test calls through an empty
    // table.
    ASSERT_EQ(zyr_rtdof_get_apis_lite(&dof_, sizeof(dof_), ZYR_APIS_VERSION), 1);
    ASSERT_EQ(zyr_image_get_apis_lite(&img_, sizeof(img_), ZYR_APIS_VERSION), 1);
  }
  void TearDown() override {
    for (_YRTDofHandle*& handle : handles_) {
      // Release nulls the variable it is given, so slots a test has already released, or whose
      // create failed, are skipped.
      if (handle != nullptr) dof_.release(&handle);
    }
    MecpHelper::Instance().Reset();
    RtConfig::Instance().Reset();
  }

  // The reference is not const: tests read the records through it and also set the failure
  // switches and the onEvent hook.
  static FakeManagerLog& log() { return FakeManagerLog::Get(); }

  // A new handle, released at the end of the test unless the test does.
  _YRTDofHandle*& Create() {
    // The slot is pushed as null first, since create refuses a variable that already holds a
    // handle. Returning a reference to the slot itself lets a test's own release clear it, so that
    // TearDown does not release it again.
    handles_.push_back(nullptr);
    EXPECT_EQ(dof_.create(&handles_.back()), YSUCCESS);
    return handles_.back();
  }

  // Several tests look for lines of priority 3, so the level must let those through.
  zqtest::ScopedProperty level_{"debug.zq.log.level", "3"};
  zqtest::FakeManagerScope fakes_;
  YRTDofApis dof_{};
  YImageApis img_{};
  std::deque<_YRTDofHandle*> handles_;  // a deque: Create's references stay valid
};

TEST_F(RTDofApiTest, CreateLogsTheVersionAndRepeatCreateKeepsTheHandle) {
  zqtest::ScopedLogCapture logs;
  _YRTDofHandle*& handle = Create();
  ASSERT_NE(handle, nullptr);
  // Unlike the other lines of this layer, the version line has priority 8 and the tag without a
  // component.
  EXPECT_NE(logs.Find(std::string("yrtdof api 5, ver: ") + kVersion, 8, kEmptyTag), nullptr);
  EXPECT_NE(logs.Find("[RTDOF] handle = 0x", 3, kApiTag), nullptr);
  EXPECT_EQ(log().Count("create 1"), 1u);
  EXPECT_STREQ(dof_.getVersion(handle), kVersion);
  // Both sides are char pointers, so this compares addresses and not characters: repeated calls
  // must give the same storage.
  EXPECT_EQ(dof_.getVersion(handle), dof_.getVersion(handle));  // one text

  _YRTDofHandle* const first = handle;
  // The variable still holds a live handle, so create refuses rather than overwrite it, which
  // would leak the first one. The count below shows that no second manager was made.
  EXPECT_EQ(dof_.create(&handle), YINVALID_HANDLE);
  EXPECT_NE(logs.Find("repeat create handle, you can release and create", 6, kApiTag), nullptr);
  EXPECT_EQ(handle, first);
  EXPECT_EQ(dof_.onFocused(handle), YSUCCESS);  // still valid
  EXPECT_EQ(log().Count("create 1"), 1u);
}

TEST_F(RTDofApiTest, ReleaseClearsTheVariableAndAStaleCopyIsInvalidEverywhere) {
  _YRTDofHandle* handle = nullptr;
  ASSERT_EQ(dof_.create(&handle), YSUCCESS);
  // Keeps the old address after release has nulled the caller's variable, as a host holding a
  // second copy would.
  _YRTDofHandle* const stale = handle;
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(dof_.release(&handle), YSUCCESS);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(logs.Find("release handle, handle ptr: 0x", 3, kApiTag), nullptr);
  EXPECT_NE(logs.Find("remove ptr: 0x", 3, kApiTag), nullptr);
  EXPECT_EQ(log().Count("destroy 1"), 1u);

  logs.Clear();
  // Release takes the address of a variable, so the stale value needs one of its own. A refused
  // release must leave that variable as it was.
  _YRTDofHandle* copy = stale;
  const YRTDofConfig config = ModelOnly("/models");
  const YRTDofRunParams params = Params();
  EXPECT_EQ(dof_.release(&copy), YINVALID_HANDLE);
  EXPECT_EQ(copy, stale);
  EXPECT_EQ(dof_.init(stale, &config), YINVALID_HANDLE);
  EXPECT_EQ(dof_.run(stale, &params, nullptr, nullptr, nullptr), YINVALID_HANDLE);
  EXPECT_EQ(dof_.onFocused(stale), YINVALID_HANDLE);
  // This entry answers a status instead of a result code, so a bad handle is reported as YFAILED
  // and not as YINVALID_HANDLE.
  EXPECT_EQ(dof_.getDetectStatus(stale), YFAILED);
  // One line each for release, init, run, onFocused and getDetectStatus. The version query is not
  // among them: it accepts a stale handle and tells only null apart.
  EXPECT_EQ(logs.Count("invalid handle (0x", 6, kApiTag), 5u);
  EXPECT_STREQ(dof_.getVersion(stale), kVersion);
  EXPECT_TRUE(log().ModelPaths().empty());
  EXPECT_EQ(log().Count("onFocused"), 0u);

  logs.Clear();
  _YRTDofHandle* null = nullptr;
  EXPECT_EQ(dof_.release(nullptr), YINVALID_HANDLE);
  EXPECT_EQ(dof_.release(&null), YINVALID_HANDLE);
  EXPECT_EQ(dof_.create(nullptr), YINVALID_HANDLE);
  EXPECT_EQ(dof_.init(nullptr, &config), YINVALID_HANDLE);
  EXPECT_EQ(dof_.onFocused(nullptr), YINVALID_HANDLE);
  EXPECT_EQ(dof_.getDetectStatus(nullptr), YFAILED);
  // Six calls are refused above but five such lines are expected, so this is not one line per
  // call.
  EXPECT_EQ(logs.Count("nullptr handle", 6, kApiTag), 5u);
  EXPECT_STREQ(dof_.getVersion(nullptr), "v0.0.0");
}

TEST_F(RTDofApiTest, VersionIsTheTextOfTheExportedClass) {
  std::string classVersion;
  {
    // The object must be gone before Create, or the handle would be refused as a second live
    // pipeline. Its text is copied into a string because the object does not outlive the block.
    zq::RTDof object;
    classVersion = object.getVersion();
  }
  _YRTDofHandle*& handle = Create();
  EXPECT_EQ(classVersion, dof_.getVersion(handle));
}

TEST_F(RTDofApiTest, RunThroughAHandleReturnsTheMainFrame) {
  ImageSet images(img_);
  _YRTDofHandle*& handle = Create();
  const YRTDofConfig config = ModelOnly("/models");
  ASSERT_EQ(dof_.init(handle, &config), YSUCCESS);
  YImage* main = images.Frame(64, 48, 9);
  YImage* aux = images.Frame(32, 24, 3);
  YImage* out = images.Frame(64, 48, 0);
  const YRTDofRunParams params = Params(2.5f, 10, 12);

  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(dof_.run(handle, &params, main, aux, out), YSUCCESS);
  // The fake manager gives back the main frame, so equal bytes show that the result travelled all
  // the way into the caller's output image.
  EXPECT_EQ(std::memcmp(img_.GetData1(out), img_.GetData1(main), img_.GetTotalSize(main)), 0);
  ASSERT_EQ(log().Runs().size(), 1u);
  EXPECT_EQ(log().Runs()[0].focusX, 10);
  EXPECT_EQ(log().Runs()[0].focusY, 12);
  EXPECT_EQ(log().Runs()[0].fNumber, 2.5f);
  EXPECT_NE(logs.Find("[RTDOF] main W/H: 64/48, stride[0]/[1]: 64/48, format: 101, orientation: 0.",
                      3, kApiTag),
            nullptr);
  EXPECT_NE(logs.Find("[RTDOF] aux W/H: 32/24, stride[0]/[1]: 32/24, format: 101, orientation: 0.",
                      3, kApiTag),
            nullptr);
  EXPECT_NE(logs.Find("[RTDOF] refocused data W/H: 64/48", 3, kApiTag), nullptr);

  // The server repairs what can be repaired: f-number clamped, focus point
  // outside the output replaced by its centre.
  const YRTDofRunParams wild = Params(40.0f, -3, 5);
  EXPECT_EQ(dof_.run(handle, &wild, main, aux, out), YSUCCESS);
  ASSERT_EQ(log().Runs().size(), 2u);
  // 40 is clamped to 16. Only x = -3 is out of range, yet both coordinates are replaced: 64 / 2 =
  // 32 and 48 / 2 = 24, so the valid y of 5 is dropped too.
  EXPECT_EQ(log().Runs()[1].fNumber, 16.0f);
  EXPECT_EQ(log().Runs()[1].focusX, 32);
  EXPECT_EQ(log().Runs()[1].focusY, 24);

  // A real size smaller than the stored one reaches the server.
  ASSERT_EQ(img_.SetRealSize(out, 40, 30), YSUCCESS);
  EXPECT_EQ(dof_.run(handle, &wild, main, aux, out), YSUCCESS);
  // The centre now comes from the real size and not from the stored 64 x 48: 40 / 2 = 20 and 30 /
  // 2 = 15.
  EXPECT_EQ(log().Runs()[2].focusX, 20);
  EXPECT_EQ(log().Runs()[2].focusY, 15);
}

TEST_F(RTDofApiTest, RunRefusesBadArgumentsBeforeTheFrameReachesTheServer) {
  ImageSet images(img_);
  _YRTDofHandle*& handle = Create();
  YImage* main = images.Frame(64, 48, 9);
  YImage* aux = images.Frame(32, 24, 3);
  YImage* out = images.Frame(64, 48, 0);
  YImage* empty = images.Empty();
  // Allocating with this type code succeeds; it is run that must refuse it. The same holds for the
  // rotation and data type below, whose setters accept the bad values.
  YImage* badType = images.Frame(64, 48, 1, 104);
  YImage* badRotation = images.Frame(64, 48, 1);
  ASSERT_EQ(img_.SetRotation(badRotation, 45), YSUCCESS);
  std::vector<uint8_t> plane(64 * 48 * 3 / 2);
  YImage* badDataType = images.Empty();
  ASSERT_EQ(img_.Prepare(badDataType, 64, 48, plane.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
            YSUCCESS);
  ASSERT_EQ(img_.SetDataType(badDataType, 5), YSUCCESS);
  // Layouts the table converts but no pipeline takes.
  YImage* gray = images.Frame(64, 48, 1, YIMAGE_TYPE_GRAY);
  YImage* p010 = images.Frame(32, 24, 1, YIMAGE_TYPE_P010);
  YImage* bgr = images.Frame(64, 48, 1, YIMAGE_TYPE_BGR);
  YImage* i420 = images.Frame(64, 48, 1, YIMAGE_TYPE_I420);
  YImage* sixteenBit = images.Empty();
  ASSERT_EQ(img_.Prepare(sixteenBit, 64, 48, plane.data(), nullptr, nullptr, YIMAGE_TYPE_NV21),
            YSUCCESS);
  // Only the data type changes; the plane still has 64 * 48 * 3 / 2 = 4608 bytes, too few for
  // 16-bit samples. The refusal therefore has to come before any pixel is read.
  ASSERT_EQ(img_.SetDataType(sixteenBit, YIMAGE_DATA_U16), YSUCCESS);
  const YFace faces[2] = {{1, 2, 11, 22}, {20, 20, 30, 40}};

  // Each case spoils one part of an otherwise good call. The change gets the parameters and the
  // main, aux and out pointers by reference, in that order; message is the log text to look for
  // and priority its level.
  struct Case {
    const char* name;
    std::function<void(YRTDofRunParams&, YImage*&, YImage*&, YImage*&)> change;
    const char* message;
    int priority;
  };
  const Case cases[] = {
      {"null main", [](auto&, auto& m, auto&, auto&) { m = nullptr; },
       "[RTDOF] run.invalid in image handle", 6},
      {"empty aux", [&](auto&, auto&, auto& a, auto&) { a = empty; },
       "[RTDOF] run.invalid in image handle", 6},
      {"empty out", [&](auto&, auto&, auto&, auto& o) { o = empty; },
       "[RTDOF] run.invalid out image handle", 6},
      {"faces null with count 2",
       [](auto& p, auto&, auto&, auto&) {
         p.faceCount = 2;
         p.faces = nullptr;
       },
       "[RTIMPL] input face info invalid!", 6},
      {"count -1",
       [&](auto& p, auto&, auto&, auto&) {
         p.faceCount = -1;
         p.faces = faces;
       },
       "[RTIMPL] input face info invalid!", 6},
      {"phone angle 45", [](auto& p, auto&, auto&, auto&) { p.phoneAngle = 45; },
       "[RTIMPL] invalid phone angle(45).", 3},
      {"count above the maximum",
       [&](auto& p, auto&, auto&, auto&) {
         p.faceCount = YRTDOF_MAX_FACES + 1;
         p.faces = faces;  // two records: reading 257 would overrun
       },
       "run: face count 257 above the maximum 256", 6},
      {"type code 104", [&](auto&, auto& m, auto&, auto&) { m = badType; },
       "(cvt) Do not supported type: 104", 6},
      {"rotation 45", [&](auto&, auto&, auto& a, auto&) { a = badRotation; },
       "ERROR: input YImage rotation error", 6},
      {"data type 5", [&](auto&, auto&, auto&, auto& o) { o = badDataType; },
       "ERROR: input YImage data type error", 6},
      {"NaN f-number",
       [](auto& p, auto&, auto&, auto&) { p.fNumber = std::numeric_limits<float>::quiet_NaN(); },
       "is not a number", 6},
      {"GRAY main", [&](auto&, auto& m, auto&, auto&) { m = gray; },
       "[RTDOF] run.unsupported image: type/data type main 0/0", 6},
      {"P010 aux", [&](auto&, auto&, auto& a, auto&) { a = p010; }, "[RTDOF] run.unsupported image",
       6},
      {"BGR out", [&](auto&, auto&, auto&, auto& o) { o = bgr; }, "[RTDOF] run.unsupported image",
       6},
      {"16-bit out", [&](auto&, auto&, auto&, auto& o) { o = sixteenBit; },
       "[RTDOF] run.unsupported image", 6},
      {"I420 out for an NV21 main", [&](auto&, auto&, auto&, auto& o) { o = i420; },
       "[RTDOF] run.unsupported image", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parameters and image pointers start afresh in each round, so a change made by one case
    // cannot cause the refusal of the next.
    YRTDofRunParams params = Params();
    YImage* m = main;
    YImage* a = aux;
    YImage* o = out;
    c.change(params, m, a, o);
    // A new capture per case is needed because some cases share a message: the line of "null main"
    // would otherwise satisfy "empty aux". The search names no tag, since the refusals come from
    // different layers.
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(dof_.run(handle, &params, m, a, o), YINVALID_PARAM);
    EXPECT_NE(logs.Find(c.message, c.priority), nullptr);
  }
  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(dof_.run(handle, nullptr, main, aux, out), YINVALID_PARAM);
  EXPECT_NE(logs.Find("run: nullptr params", 6, kApiTag), nullptr);

  // Neither the images nor the refocus request of a refused frame may reach the manager, so a
  // half-delivered frame would show up here.
  EXPECT_EQ(log().Count("addImages"), 0u);
  EXPECT_TRUE(log().Runs().empty());
  EXPECT_EQ(log().Count("getRefocusRes"), 0u);

  // The same handle takes a good frame afterwards.
  const YRTDofRunParams good = Params();
  // Init was not called on this handle: with the fake manager, a frame does not depend on a model
  // having been set.
  EXPECT_EQ(dof_.run(handle, &good, main, aux, out), YSUCCESS);
}

TEST_F(RTDofApiTest, FacesAreCopiedUpToTheMaximumAndHandedWithThePhoneAngle) {
  ImageSet images(img_);
  _YRTDofHandle*& handle = Create();
  YImage* main = images.Frame(64, 48, 9);
  YImage* out = images.Frame(64, 48, 0);

  const YFace faces[2] = {{1, 2, 11, 22}, {20, 20, 30, 40}};
  YRTDofRunParams params = Params();
  params.faceCount = 2;
  params.faces = faces;
  params.phoneAngle = 90;
  EXPECT_EQ(dof_.run(handle, &params, main, main, out), YSUCCESS);
  ASSERT_EQ(log().FaceCalls().size(), 1u);
  // A face is given by its corners and handed on as position and size: {1, 2, 11, 22} becomes x 1,
  // y 2, width 11 - 1 = 10 and height 22 - 2 = 20.
  EXPECT_EQ(log().FaceCalls()[0].first,
            std::vector<cv::Rect>({cv::Rect(1, 2, 10, 20), cv::Rect(20, 20, 10, 20)}));
  EXPECT_EQ(log().FaceCalls()[0].second, 90);

  // Exactly the maximum of 256 must still pass; 257 is refused in the test of bad arguments.
  std::vector<YFace> many(YRTDOF_MAX_FACES, YFace{0, 0, 4, 4});
  params.faceCount = YRTDOF_MAX_FACES;
  params.faces = many.data();
  EXPECT_EQ(dof_.run(handle, &params, main, main, out), YSUCCESS);
  ASSERT_EQ(log().FaceCalls().size(), 2u);
  EXPECT_EQ(log().FaceCalls()[1].first.size(), static_cast<size_t>(YRTDOF_MAX_FACES));

  // A list with a count of 0 is no list.
  params.faceCount = 0;
  params.phoneAngle = 180;
  EXPECT_EQ(dof_.run(handle, &params, main, main, out), YSUCCESS);
  ASSERT_EQ(log().FaceCalls().size(), 3u);
  EXPECT_TRUE(log().FaceCalls()[2].first.empty());
  EXPECT_EQ(log().FaceCalls()[2].second, 180);
}

TEST_F(RTDofApiTest, InitMakesAllThreeCallsAndAnswersTheModelStep) {
  _YRTDofHandle*& handle = Create();
  {
    zqtest::ScopedLogCapture logs;
    const YRTDofConfig config = ModelOnly("/models");
    // The configuration and calibration steps both complain about their missing data, but neither
    // stops init or changes its answer, which is that of the model step.
    EXPECT_EQ(dof_.init(handle, &config), YSUCCESS);
    EXPECT_NE(logs.Find("[RTIMPL] input mecp data is invalid!", 6), nullptr);
    EXPECT_NE(logs.Find("[RTIMPL] input cali data info invalid!", 6), nullptr);
    EXPECT_NE(logs.Find("init end", 3, kApiTag), nullptr);
    EXPECT_EQ(log().ModelPaths(), std::vector<std::string>({"/models"}));
  }

  log().failModelPath = "/bad";
  const YRTDofConfig bad = ModelOnly("/bad");
  EXPECT_EQ(dof_.init(handle, &bad), YFAILED);
  const YRTDofConfig noPath{};
  EXPECT_EQ(dof_.init(handle, &noPath), YFAILED);  // refused by the server
  // The manager saw "/models" and "/bad" only; the config without a path did not get that far.
  EXPECT_EQ(log().ModelPaths().size(), 2u);

  // A failed calibration is not reported; the model step still decides.
  const std::vector<uint8_t> mecp = zqtest::RtConfigBuffer(1);
  char calib[8] = {};
  log().failCalib = true;
  YRTDofConfig full = ModelOnly("/models");
  full.mecpData = mecp.data();
  full.mecpSize = static_cast<int32_t>(mecp.size());
  full.calibData = calib;
  full.calibSize = sizeof(calib);
  EXPECT_EQ(dof_.init(handle, &full), YSUCCESS);
  EXPECT_EQ(log().CalibSizes(), std::vector<int>({8}));
  EXPECT_EQ(log().Count("reloadParams 1"), 1u);

  zqtest::ScopedLogCapture logs;
  EXPECT_EQ(dof_.init(handle, nullptr), YINVALID_PARAM);
  EXPECT_NE(logs.Find("init: nullptr config", 6, kApiTag), nullptr);
  // A null config is refused before any of the three steps, so the count stays at the three paths
  // "/models", "/bad" and "/models".
  EXPECT_EQ(log().ModelPaths().size(), 3u);
}

TEST_F(RTDofApiTest, QueriesReachTheHandlesServer) {
  _YRTDofHandle*& handle = Create();
  EXPECT_EQ(dof_.onFocused(handle), YSUCCESS);
  EXPECT_EQ(log().Count("onFocused"), 1u);
  // Status 1 is left out because it is what the exported class answers when its pipeline was
  // refused. The others must come through unchanged.
  for (int status : {0, 2, 3, 4}) {
    log().detectStatus = status;
    EXPECT_EQ(dof_.getDetectStatus(handle), status);
  }
}

TEST_F(RTDofApiTest, ExceptionsInsideBecomeFailures) {
  ImageSet images(img_);
  _YRTDofHandle* handle = nullptr;
  log().throwOnCreate = true;
  zqtest::ScopedLogCapture logs;
  // The manager throws while it is being made; the exception must not cross the C interface, and
  // the caller's variable must stay null.
  EXPECT_EQ(dof_.create(&handle), YFAILED);
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(logs.Find("create failed: cannot start a stage", 6, kApiTag), nullptr);

  // Nothing of the failed handle is left behind: the pipeline is free.
  log().throwOnCreate = false;
  _YRTDofHandle*& good = Create();
  ASSERT_NE(good, nullptr);

  YImage* main = images.Frame(64, 48, 9);
  YImage* out = images.Frame(64, 48, 0);
  const YRTDofRunParams params = Params();
  log().throwOnRefocus = true;
  EXPECT_EQ(dof_.run(good, &params, main, main, out), YFAILED);
  EXPECT_NE(logs.Find("run failed: refocus failed", 6, kApiTag), nullptr);
  log().throwOnRefocus = false;
  EXPECT_EQ(dof_.run(good, &params, main, main, out), YSUCCESS);  // the lock was let go
}

TEST_F(RTDofApiTest, SecondLivePipelineOfAKindIsRefused) {
  _YRTDofHandle*& first = Create();
  _YRTDofHandle* second = nullptr;
  {
    zqtest::ScopedLogCapture logs;
    EXPECT_EQ(dof_.create(&second), YFAILED);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(
        logs.Find("create refused: another handle or zq::RTDof runs the pipeline", 6, kApiTag),
        nullptr);
    // Two layers report the refusal: the API its own line, and the code below it the kind that is
    // already taken.
    EXPECT_NE(logs.Find("a pipeline of kind 1 is already live in this process", 6), nullptr);
  }
  EXPECT_EQ(log().Count("create 1"), 1u);  // the refused server made no manager

  // The exported class beside a handle: refused as well, and it says so
  // through its results.
  {
    zqtest::ScopedLogCapture logs;
    // A constructor has no result to return, so the object exists without a pipeline and shows it
    // through init and getDetectStatus.
    zq::RTDof object;
    EXPECT_FALSE(object.init(ModelOnly("/models")));
    EXPECT_EQ(object.getDetectStatus(), 1);
    EXPECT_NE(logs.Find("make() refused", 6), nullptr);
  }
  EXPECT_EQ(log().Count("create 1"), 1u);
  EXPECT_EQ(dof_.onFocused(first), YSUCCESS);  // the first pipeline is untouched

  ASSERT_EQ(dof_.release(&first), YSUCCESS);
  {
    zq::RTDof object;  // free again
    EXPECT_TRUE(object.init(ModelOnly("/models")));
    // The exclusion works both ways: a live class object blocks a handle just as a handle blocks
    // the class. The object's destructor then frees the pipeline for the third handle.
    EXPECT_EQ(dof_.create(&second), YFAILED);  // now the class holds it
  }
  _YRTDofHandle*& third = Create();
  EXPECT_NE(third, nullptr);
}

TEST_F(RTDofApiTest, ConfigurationIsResetOnlyWhenTheLastServerGoes) {
  _YRTDofHandle*& first = Create();
  const std::vector<uint8_t> single = zqtest::RtConfigBuffer(0);
  YRTDofConfig config = ModelOnly("/models");
  config.mecpData = single.data();
  config.mecpSize = static_cast<int32_t>(single.size());
  ASSERT_EQ(dof_.init(first, &config), YSUCCESS);
  // Create made a manager of kind 1; the buffer selects version 0, so init has to make one of the
  // other kind.
  EXPECT_EQ(log().Count("create 0"), 1u);  // rebuilt for the single-camera pipeline

  // A refused second handle comes and goes: its server must not take the
  // configuration of the live one with it.
  _YRTDofHandle* second = nullptr;
  EXPECT_EQ(dof_.create(&second), YFAILED);
  EXPECT_FALSE(MecpHelper::Instance().IsEmpty());
  VurConfig vur;
  RtConfig::Instance().GetVurConfig(&vur, "default");
  // Reading the version back through RtConfig shows that the live handle's document, which holds
  // 0, is still the one in force.
  EXPECT_EQ(vur.RTDOF_VERSION, 0);

  ASSERT_EQ(dof_.release(&first), YSUCCESS);
  EXPECT_TRUE(MecpHelper::Instance().IsEmpty());
}

TEST_F(RTDofApiTest, ConcurrentCreateReleaseRunAndQueries) {
  // Raises the threshold above the fixture's 3 for this test, so the many priority 3 lines of the
  // loops are dropped; the inner scope ends first and restores the fixture's value.
  zqtest::ScopedProperty quiet("debug.zq.log.level", "6");
  constexpr int kWorkers = 4;
  constexpr int kRounds = 15;
  std::atomic<_YRTDofHandle*> current{nullptr};
  std::atomic<bool> running{true};
  std::atomic<int> created{0};
  std::atomic<int> unexpected{0};
  // The first create of a process sets the log module name, which the logging
  // service keeps in a plain global: a host creates before it queries from
  // other threads, and so does this test.
  {
    _YRTDofHandle* first = nullptr;
    ASSERT_EQ(dof_.create(&first), YSUCCESS);
    ASSERT_EQ(dof_.release(&first), YSUCCESS);
  }

  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      ImageSet images(img_);
      YImage* main = images.Frame(32, 16, static_cast<uint8_t>(w));
      YImage* out = images.Frame(32, 16, 0);
      const YRTDofConfig config = ModelOnly("/models");
      const YRTDofRunParams params = Params(2.0f, 4, 4);
      for (int round = 0; round < kRounds; ++round) {
        _YRTDofHandle* handle = nullptr;
        const int32_t made = dof_.create(&handle);
        // Losing the race is normal, but only in one form: YFAILED with the variable still null.
        // Anything else counts as unexpected.
        if (made != YSUCCESS) {
          // Another worker runs the pipeline.
          if (made != YFAILED || handle != nullptr) ++unexpected;
          std::this_thread::yield();
          continue;
        }
        ++created;
        // The pointer is not cleared after release, so the query threads keep using it while the
        // handle is being destroyed and afterwards. Before the first store they query null.
        current.store(handle);
        if (dof_.init(handle, &config) != YSUCCESS) ++unexpected;
        for (int frame = 0; frame < 3; ++frame) {
          // No other worker can hold a pipeline now, so every frame must succeed, whatever the
          // query threads do to the same handle.
          if (dof_.run(handle, &params, main, main, out) != YSUCCESS) ++unexpected;
          if (std::memcmp(img_.GetData1(out), img_.GetData1(main), img_.GetTotalSize(main)) != 0) {
            ++unexpected;
          }
        }
        if (dof_.release(&handle) != YSUCCESS || handle != nullptr) ++unexpected;
      }
    });
  }
  std::vector<std::thread> queries;
  for (int q = 0; q < 2; ++q) {
    queries.emplace_back([&] {
      while (running) {
        // Often a handle that was released meanwhile: it must be refused, not
        // read.
        _YRTDofHandle* handle = current.load();
        const int32_t focused = dof_.onFocused(handle);
        // Both answers are right, depending on whether the handle was still listed when the call
        // looked; a released address may also have been reused by a newer handle.
        if (focused != YSUCCESS && focused != YINVALID_HANDLE) ++unexpected;
        const int32_t status = dof_.getDetectStatus(handle);
        if (status != 0 && status != YFAILED) ++unexpected;
        if (std::strcmp(dof_.getVersion(handle), handle ? kVersion : "v0.0.0") != 0) ++unexpected;
      }
    });
  }
  // The workers are joined first, so the queries keep running through every create and release;
  // only then is their loop told to stop.
  for (auto& t : workers) t.join();
  running = false;
  for (auto& t : queries) t.join();

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GE(created.load(), 1);
  // The extra one is the create and release made before the threads started. It ran no frame, so
  // the run count below is exactly three per successful create.
  EXPECT_EQ(log().Count("create 1"), static_cast<size_t>(created.load() + 1));
  EXPECT_EQ(log().Count("destroy 1"), static_cast<size_t>(created.load() + 1));
  EXPECT_EQ(log().Runs().size(), static_cast<size_t>(created.load() * 3));
}

TEST_F(RTDofApiTest, ConcurrentReleaseWaitsForAnOnFocusedInsideTheHandle) {
  Signal inside;
  Signal letGo;
  std::atomic<bool> boundPassed{false};
  // The hook holds the onFocused call inside the manager until the test lets go. The bounded wait
  // keeps a failing test from hanging, and boundPassed records that the call left by timeout
  // instead of by the signal.
  log().onEvent = [&](const std::string& event) {
    if (event != "onFocused") return;
    inside.Raise();
    if (!letGo.Wait()) boundPassed = true;
  };
  _YRTDofHandle* handle = nullptr;
  ASSERT_EQ(dof_.create(&handle), YSUCCESS);

  std::future<int32_t> focused =
      std::async(std::launch::async, [&, h = handle] { return dof_.onFocused(h); });
  ASSERT_TRUE(inside.Wait());
  zqtest::ScopedLogCapture logs;
  std::future<int32_t> released =
      std::async(std::launch::async, [&] { return dof_.release(&handle); });
  // The release has taken the handle out of the list but must not begin to
  // destroy it (nor its server) under the running call.
  EXPECT_EQ(released.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(logs.Find("[RTIMPL] destory."), nullptr);
  EXPECT_EQ(log().Count("destroy 1"), 0u);
  // Must come before either get: the release waits for onFocused, which in turn waits for this
  // signal.
  letGo.Raise();
  EXPECT_EQ(focused.get(), YSUCCESS);
  EXPECT_EQ(released.get(), YSUCCESS);
  EXPECT_FALSE(boundPassed);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(log().Count("destroy 1"), 1u);
}

TEST_F(RTDofApiTest, ConcurrentQueriesDoNotWaitForARunningFrame) {
  ImageSet images(img_);
  Signal inRun;
  Signal queried;
  std::atomic<bool> boundPassed{false};
  log().onEvent = [&](const std::string& event) {
    // The name test also keeps this thread's own onFocused from blocking here: it would wait for a
    // signal that only this thread raises.
    if (event != "getRefocusRes") return;
    inRun.Raise();
    if (!queried.Wait()) boundPassed = true;
  };
  _YRTDofHandle*& handle = Create();
  YImage* main = images.Frame(64, 48, 9);
  YImage* out = images.Frame(64, 48, 0);
  const YRTDofRunParams params = Params();
  log().detectStatus = 2;

  std::future<int32_t> ran = std::async(
      std::launch::async, [&, h = handle] { return dof_.run(h, &params, main, main, out); });
  ASSERT_TRUE(inRun.Wait());
  // The frame holds the call lock; these entries do not take it.
  EXPECT_EQ(dof_.onFocused(handle), YSUCCESS);
  EXPECT_EQ(dof_.getDetectStatus(handle), 2);
  EXPECT_STREQ(dof_.getVersion(handle), kVersion);
  queried.Raise();
  EXPECT_EQ(ran.get(), YSUCCESS);
  EXPECT_FALSE(boundPassed);
}

}  // namespace
